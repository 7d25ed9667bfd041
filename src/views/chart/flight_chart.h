#pragma once

#include "utils/async/clock.h"
#include "views/chart/flight_chart_data.h"

#include <qcustomplot.h>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ChartLegend;
class QVariantAnimation;

// A text in a rounded box, placed at a position of the plot, shifted by a
// pixel offset and aligned to it; clipped to the plot area.
class ChartLabelItem : public QCPAbstractItem {
    Q_OBJECT
public:
    explicit ChartLabelItem(QCustomPlot *plot);

    QCPItemPosition *const position;

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    void setFont(const QFont &font) { m_font = font; }
    void setColor(const QColor &color) { m_color = color; }
    void setBox(const QBrush &fill, const QPen &border, qreal radius);
    void setOffset(QPointF offset) { m_offset = offset; }
    QPointF offset() const { return m_offset; }
    // Which side of the box sits on the anchor (centred by default).
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setPadding(QMarginsF padding) { m_padding = padding; }
    // While its anchor lies in the plot area, the box is moved inwards as far
    // as it would reach past the area's edges.
    void setKeepInside(bool keepInside) { m_keepInside = keepInside; }
    bool isBoxed() const { return m_border.style() != Qt::NoPen; }
    // The box in widget pixels as drawn.
    QRectF boxRect() const;

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    QBrush m_fill = Qt::NoBrush;
    QPen m_border = Qt::NoPen;
    qreal m_radius = 0;
    QPointF m_offset;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    QMarginsF m_padding{6, 3, 6, 3};
    bool m_keepInside = false;
};

// A time-ordered series that keeps the lowest and highest value of every
// block of kBlock samples beside its samples. Where many samples fall on each
// pixel, the line's clusters are found from those blocks instead of from every
// sample: the same points as the plot's own adaptive sampling, from a
// fraction of the work. Values are finite, as flights give them.
class SummarisedGraph : public QCPGraph {
public:
    static constexpr qsizetype kBlock = 16;

    using QCPGraph::QCPGraph;

    // Sets the series' samples (sorted by time) and their block extremes.
    void setSamples(const QVector<QCPGraphData> &samples);
    qsizetype blockCount() const { return m_blockLow.size(); }

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData, const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;

private:
    // The lowest and highest value of the samples [first, end).
    std::pair<double, double> valueRange(qsizetype first, qsizetype end) const;

    QVector<double> m_blockLow;
    QVector<double> m_blockHigh;
};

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

// The native flight chart: the legend above the plot, a time axis, the
// altitude axis and the secondary axes, event labels, the trackball, zoom and
// pan and the measure tool's overlays.
class FlightChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 1500;

    explicit FlightChart(Clock &clock, QWidget *parent = nullptr);
    ~FlightChart() override;

    // Builds the chart of a flight anew. Series start as visible says
    // ("Altitude" always shown); each secondary axis follows its entry.
    void build(const ParsedFlight &flight, const QMap<QString, bool> &visible, bool animate);
    // Shows exactly the secondary axes whose entries are true.
    void syncAxes(const QMap<QString, bool> &visible);
    // Event labels (while showLabels) and the measure overlays and labels.
    void updateMarks(bool showLabels, const MeasureState &measure);
    void resetZoom();
    void applyTheme();

    FlightPlot *plot() const { return m_plot; }
    ChartLegend *legend() const { return m_legend; }
    // "time", "altitude", "throttleIn", "voltage", "current", "energy", "throttleOut".
    QCPAxis *axis(const QString &name) const { return m_axes.value(name); }
    // By legend name.
    QCPAbstractPlottable *series(const QString &name) const { return m_series.value(name); }
    QStringList seriesNames() const { return m_seriesOrder; }
    QList<ChartLabelItem *> labels() const;
    bool isAnimating() const;
    // Jumps to the end of a running animate-in.
    void finishAnimation();
    // The share of the time axis drawn so far by the animate-in (1 when done).
    double reveal() const { return m_reveal; }

    // Handed the altitude series when it is created (the measure tool's controller).
    std::function<void(QCPAbstractPlottable *)> onAltitudeSeries;
    // A legend item was tapped; the chart has already flipped the series.
    std::function<void(const QString &)> onLegendTap;

signals:
    void longPressed(QPointF position);

protected:
    void changeEvent(QEvent *event) override;

private:
    void clearChart();
    void showTrackball(QPointF position);
    void hideTrackball();
    void legendClicked(const QString &name);

    FlightPlot *m_plot;
    ChartLegend *m_legend;
    QCPLayer *m_marksLayer = nullptr;
    QCPLayer *m_trackLayer = nullptr;
    QMap<QString, QCPAxis *> m_axes;
    QMap<QString, QCPAbstractPlottable *> m_series;
    QMap<QString, const QList<FlightPoint> *> m_samples;
    QStringList m_seriesOrder;
    ParsedFlight m_flight;
    QCPItemStraightLine *m_trackLine = nullptr;
    ChartLabelItem *m_trackTip = nullptr;
    QList<QCPAbstractItem *> m_marks;
    double m_reveal = 1;
    QPointer<QVariantAnimation> m_animation;
};
