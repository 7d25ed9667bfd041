/*
 * Draws a slider and turns mouse and key input into whole values. Input goes through moveTo(),
 * which clamps, drops an unchanged value and emits valueChanged; setValue() stores a value without
 * snapping or signal. Mouse positions are turned into steps by snappedAt(), the reverse of the
 * mapping in thumbCenter(). The value bubble is a child of the window, made when first needed; a
 * left press shows it, and release or hiding the slider hides it.
 */
#include "widgets/step_slider.h"

#include "widgets/app_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int kThumb = 20;
constexpr int kTrack = 4;
// Half the thumb and 4 more, 14 in all, so that the thumb fits inside the widget at both ends of
// the track.
constexpr int kSidePad = kThumb / 2 + 4;
} // namespace

// The value bubble lives on the window so that it may rise above the slider.
class StepSlider::Bubble : public QWidget {
public:
    explicit Bubble(QWidget *window) : QWidget(window)
    {
        // The bubble lies over other widgets of the window, so mouse events must pass through it
        // to them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("sliderValueIndicator"));
        hide();
    }
    void setText(const QString &text)
    {
        m_text = text;
        const QFontMetrics fm(AppTheme::font(13, QFont::DemiBold));
        // The text gets 10 on both sides. The height of 40 holds the body of 30 and the tip, which
        // ends at 37.
        resize(std::max(36, fm.horizontalAdvance(text) + 20), 40);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body(0, 0, width(), 30);
        QPainterPath path;
        path.addRoundedRect(body, 15, 15);
        QPolygonF tip;
        tip << QPointF(width() / 2.0 - 6, 29) << QPointF(width() / 2.0 + 6, 29) << QPointF(width() / 2.0, 37);
        path.addPolygon(tip);
        // The tip overlaps the body by 1. simplified() joins the two shapes; without it the path's
        // odd-even fill would leave the overlap empty.
        p.fillPath(path.simplified(), c.primary);
        p.setPen(c.onPrimary);
        p.setFont(AppTheme::font(13, QFont::DemiBold));
        p.drawText(body, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// A maximum not above the minimum becomes minimum + 1, which keeps the divisor in thumbCenter()
// above zero.
StepSlider::StepSlider(int minimum, int maximum, int divisions, QWidget *parent)
    : QWidget(parent), m_min(minimum), m_max(std::max(maximum, minimum + 1)), m_divisions(std::max(divisions, 1)),
      m_value(minimum)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

StepSlider::~StepSlider()
{
    // The window owns the bubble, so it would outlive the slider. If the window has deleted it
    // already, the QPointer is null and nothing happens.
    delete m_bubble;
}

void StepSlider::setValue(int value)
{
    m_value = std::clamp(value, m_min, m_max);
    if (m_bubble && m_bubble->isVisible())
        showBubble(true);
    update();
}

void StepSlider::setLabelFunction(std::function<QString(int)> label)
{
    m_label = std::move(label);
    update();
}

QString StepSlider::valueLabel() const
{
    return m_label ? m_label(m_value) : QString::number(m_value);
}

bool StepSlider::isValueIndicatorShown() const
{
    return m_bubble && m_bubble->isVisible();
}

double StepSlider::trackLeft() const
{
    return kSidePad;
}

double StepSlider::trackRight() const
{
    return width() - kSidePad;
}

QPoint StepSlider::thumbCenter(int value) const
{
    // With a range of 0 to 10 and a width of 228, the track runs from 14 to 214, and the value 5
    // sits at 114.
    const double share = double(value - m_min) / double(m_max - m_min);
    return QPoint(int(std::lround(trackLeft() + share * (trackRight() - trackLeft()))), height() / 2);
}

int StepSlider::snappedAt(double x) const
{
    // At least 1, so a slider narrower than its padding does not divide by zero. For 0 to 100 in
    // 10 divisions on a track from 14 to 214, x = 77 is a share of 0.315, which rounds to 3 steps
    // and gives 30.
    const double span = std::max(1.0, trackRight() - trackLeft());
    const double share = std::clamp((x - trackLeft()) / span, 0.0, 1.0);
    const long steps = std::lround(share * m_divisions);
    return m_min + int(steps) * step();
}

void StepSlider::moveTo(int value)
{
    // The arrow keys may ask for a value past either end. At the minimum, Left is clamped back to
    // the same value and so emits nothing.
    value = std::clamp(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    update();
    if (isValueIndicatorShown())
        showBubble(true);
    // Comes last, so a slot that calls setValue() finds the new state in place and is not
    // overwritten here.
    emit valueChanged(m_value);
}

void StepSlider::showBubble(bool shown)
{
    QWidget *w = window();
    if (!shown || !w || w == this) {
        if (m_bubble)
            m_bubble->hide();
        return;
    }
    if (!m_bubble || m_bubble->parentWidget() != w)
        m_bubble = new Bubble(w);
    // The text goes first, since it sets the width by which the bubble is centred. The tip then
    // ends 1 above the thumb.
    m_bubble->setText(valueLabel());
    const QPoint thumb = mapTo(w, thumbCenter(m_value));
    m_bubble->move(thumb.x() - m_bubble->width() / 2, thumb.y() - kThumb / 2 - m_bubble->height() + 2);
    m_bubble->show();
    m_bubble->raise();
}

void StepSlider::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    const double left = trackLeft();
    const double right = trackRight();
    const double thumbX = thumbCenter(m_value).x();
    QColor active = isEnabled() ? c.primary : c.outline;
    QColor inactive = c.primary;
    inactive.setAlpha(c.isDark ? 70 : 50);

    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    // The pale track runs the whole length; the filled part is painted over it up to the thumb.
    p.drawRoundedRect(QRectF(left, cy - kTrack / 2.0, right - left, kTrack), kTrack / 2.0, kTrack / 2.0);
    p.setBrush(active);
    p.drawRoundedRect(QRectF(left, cy - kTrack / 2.0, thumbX - left, kTrack), kTrack / 2.0, kTrack / 2.0);

    // A dot at every step, light on the filled part.
    for (int i = 0; i <= m_divisions; ++i) {
        const double x = left + (right - left) * i / m_divisions;
        QColor dot = x <= thumbX ? c.onPrimary : c.primary;
        dot.setAlpha(x <= thumbX ? 160 : 140);
        p.setBrush(dot);
        p.drawEllipse(QPointF(x, cy), 1.5, 1.5);
    }

    if (isEnabled() && (m_hover || m_dragging || hasFocus())) {
        QColor halo = c.primary;
        halo.setAlpha(m_dragging ? 50 : 30);
        p.setBrush(halo);
        p.drawEllipse(QPointF(thumbX, cy), kThumb, kThumb);
    }
    p.setBrush(active);
    p.drawEllipse(QPointF(thumbX, cy), kThumb / 2.0, kThumb / 2.0);
}

void StepSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // Shown before the move, because moveTo() returns early when the press does not change the
    // value.
    showBubble(true);
    moveTo(snappedAt(event->position().x()));
    update();
}

void StepSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        moveTo(snappedAt(event->position().x()));
}

void StepSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        showBubble(false);
        update();
    }
}

void StepSlider::keyPressEvent(QKeyEvent *event)
{
    // From a value between steps, the keys go to the neighbouring step.
    const int s = step();
    // Integer division rounds down to a step: from 0 in steps of 10, 37 gives 30, so Left goes to
    // 30 and Right to 40. From 30 itself, Left goes to 20.
    const int below = m_min + (m_value - m_min) / s * s;
    const bool onStep = (m_value - m_min) % s == 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        moveTo(onStep ? m_value - s : below);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        moveTo(below + s);
        break;
    case Qt::Key_Home:
        moveTo(m_min);
        break;
    case Qt::Key_End:
        moveTo(m_max);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void StepSlider::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void StepSlider::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void StepSlider::hideEvent(QHideEvent *event)
{
    // A slider hidden during a drag may get no release, so the drag ends here. The bubble belongs
    // to the window and would otherwise stay on screen.
    m_dragging = false;
    showBubble(false);
    QWidget::hideEvent(event);
}
