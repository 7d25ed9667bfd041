/*
 * Handles the plot's pointer input and keeps the visible time span inside the flight. Drag, wheel,
 * zoom rectangle, double-click and pinch end in a range change of xAxis, whose signal leads to
 * clampRange, which corrects the range against m_full. Press and move also run the long-press
 * timer and report the pointer's place before QCustomPlot gets the event.
 */
#include "views/chart/flight_plot.h"

#include <QGestureEvent>
#include <QPinchGesture>

#include <algorithm>

FlightPlot::FlightPlot(Clock &clock, QWidget *parent) : QCustomPlot(parent), m_clock(clock)
{
    setMouseTracking(true);
    grabGesture(Qt::PinchGesture);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    axisRect()->setRangeDragAxes(xAxis, nullptr);
    axisRect()->setRangeZoomAxes(xAxis, nullptr);
    selectionRect()->setPen(QPen(QColor(0xFF194BAF), 1));
    selectionRect()->setBrush(QColor(0x40194BAF));
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, &FlightPlot::clampRange);
}

void FlightPlot::setFullRange(const QCPRange &range)
{
    // Stored first, because setRange triggers clampRange, which would otherwise hold the new range
    // to the old limits.
    m_full = range;
    xAxis->setRange(range);
}

// Limits the span first, then shifts the range inside the flight. For a flight of 0 to 600, a
// range of -50 to 250 keeps its span of 300 and becomes 0 to 300; the span goes no lower than 6.
void FlightPlot::clampRange(const QCPRange &range)
{
    if (m_clamping)
        return;
    const double full = m_full.size();
    const double span = std::clamp(range.size(), full * kMaxZoom, full);
    double lower = range.center() - span / 2;
    lower = std::clamp(lower, m_full.lower, m_full.upper - span);
    const QCPRange clamped(lower, lower + span);
    if (clamped.lower != range.lower || clamped.upper != range.upper) {
        // setRange emits rangeChanged again; the flag stops that nested call.
        m_clamping = true;
        xAxis->setRange(clamped);
        m_clamping = false;
    }
}

void FlightPlot::zoomTime(double factor, double centreTime)
{
    xAxis->scaleRange(factor, centreTime);
    replot(rpQueuedReplot);
}

void FlightPlot::mousePressEvent(QMouseEvent *event)
{
    // Set before the base handler runs, as that one reads the mode to decide whether this press
    // starts a rectangle.
    setSelectionRectMode(event->modifiers() & Qt::ShiftModifier ? QCP::srmZoom : QCP::srmNone);
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position();
        const QPointF at = m_pressPos;
        m_longPress = m_clock.singleShot(kLongPress, [this, at] {
            m_longPress.reset();
            emit longPressed(at);
        });
    }
    emit pointerAt(event->position());
    QCustomPlot::mousePressEvent(event);
}

void FlightPlot::mouseMoveEvent(QMouseEvent *event)
{
    if (m_longPress && (event->position() - m_pressPos).manhattanLength() > kLongPressSlop)
        m_longPress.reset();
    emit pointerAt(event->position());
    QCustomPlot::mouseMoveEvent(event);
}

void FlightPlot::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPress.reset();
    QCustomPlot::mouseReleaseEvent(event);
}

void FlightPlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_longPress.reset();
    // Halves the visible span around the time under the pointer: in 0 to 600, a double-click at
    // 100 gives 50 to 350.
    if (axisRect()->rect().contains(event->position().toPoint()))
        zoomTime(0.5, xAxis->pixelToCoord(event->position().x()));
    QCustomPlot::mouseDoubleClickEvent(event);
}

void FlightPlot::leaveEvent(QEvent *event)
{
    emit pointerLeft();
    QCustomPlot::leaveEvent(event);
}

bool FlightPlot::event(QEvent *event)
{
    if (event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            m_longPress.reset();
            // A factor of 0 would divide by zero. Spreading the fingers by 1.25 narrows the span
            // to 0.8 of its width.
            if (pinch->scaleFactor() > 0) {
                const QPointF centre = mapFromGlobal(pinch->centerPoint().toPoint());
                zoomTime(1 / pinch->scaleFactor(), xAxis->pixelToCoord(centre.x()));
            }
            gestures->accept(pinch);
            return true;
        }
    }
    return QCustomPlot::event(event);
}
