#pragma once

#include "flows/chart/flight_chart_data.h"
#include "utils/async/clock.h"
#include "views/chart/chart_label_item.h"
#include "views/chart/flight_plot.h"

#include <qcustomplot.h>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class ChartLegend;
class QVariantAnimation;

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
    // A text in the middle of the plot (none when empty): what a flight
    // without samples says.
    void setNote(const QString &text);
    QString note() const;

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
    struct AxisSpec;
    struct SeriesSpec;
    static constexpr int kSecondaryAxisCount = 5;
    static constexpr int kSeriesCount = 6;
    // Secondary axes in the order they are added, right of the plot.
    static const AxisSpec kSecondaryAxes[kSecondaryAxisCount];
    // Drawing order: later ones on top.
    static const SeriesSpec kSeries[kSeriesCount];
    static QString seriesOfAxis(const QString &axis);

    void addSecondaryAxis(const AxisSpec &def, const QMap<QString, bool> &visible,
                          const std::optional<std::pair<double, double>> &throttle);
    void addSeries(const SeriesSpec &def, const QMap<QString, bool> &visible);
    void padSecondaryAxis(const AxisSpec &def, bool throttleFixed);
    void scaleAltitudeAxis();
    void scaleTimeAxis();
    void startReveal(bool animate);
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
    ChartLabelItem *m_note = nullptr;
    QList<QCPAbstractItem *> m_marks;
    double m_reveal = 1;
    QPointer<QVariantAnimation> m_animation;
};
