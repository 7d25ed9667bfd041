#pragma once

#include "utils/async/clock.h"

#include <qcustomplot.h>

#include <QPointF>

#include <chrono>

// The plot with the chart screen's pointer handling: zoom and pan on the time
// axis only, Shift+drag for a zoom rectangle, double-click zoom, pinch, the
// trackball on hover and press, and the long press of the measure tool (timed
// on the Clock, every event still reaches the plot).
class FlightPlot : public QCustomPlot {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPress{500};
    static constexpr int kLongPressSlop = 6; // pixels the pointer may wander
    static constexpr double kMaxZoom = 0.01;  // the visible span shrinks to 1 % of the flight

    FlightPlot(Clock &clock, QWidget *parent = nullptr);

    // The whole flight on the time axis; zoom and pan stay inside it.
    void setFullRange(const QCPRange &range);
    QCPRange fullRange() const { return m_full; }
    void zoomTime(double factor, double centreTime);

signals:
    void longPressed(QPointF position);
    void pointerAt(QPointF position); // hover, press or drag over the plot
    void pointerLeft();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void clampRange(const QCPRange &range);

    Clock &m_clock;
    Timer m_longPress;
    QPointF m_pressPos;
    QCPRange m_full{0, 1};
    bool m_clamping = false;
};
