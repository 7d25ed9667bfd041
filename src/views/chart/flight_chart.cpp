/*
 * Draws a flight as up to six series over one time axis, with a legend, event labels, measure
 * lines and a trackball. build() discards the former chart, makes the right-hand axes, then the
 * series that need them, and sets the ranges last. The animate-in afterwards changes only
 * m_reveal, which the series read while painting. m_axes, m_series and m_samples, keyed by name,
 * connect the tables with the live plot objects and serve the legend, the theme and the trackball
 * until the next build.
 */
#include "views/chart/flight_chart.h"

#include "views/chart/chart_legend.h"
#include "views/chart/summarised_graph.h"
#include "widgets/app_theme.h"

#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

const QColor kAltitudeColor(0xFF194BAF);
const QColor kGridColor(0xFFD2DFF9);
const QColor kLabelText(0xFF011B50);
const QColor kMeasureRed(Qt::red);
constexpr qsizetype kSmoothSamples = 20000;

bool isThrottleAxis(const QString &axis)
{
    return axis == u"throttleIn" || axis == u"throttleOut";
}

// A series drawn only left of the animate-in's front.
template <class Base>
class Revealing : public Base {
public:
    // The front is shared by pointer: one write to the chart's m_reveal takes effect in each
    // series at the next replot.
    Revealing(QCPAxis *key, QCPAxis *value, const double *reveal) : Base(key, value), m_reveal(reveal) {}

protected:
    void draw(QCPPainter *painter) override
    {
        if (*m_reveal >= 1) {
            Base::draw(painter);
            return;
        }
        const QRect area = this->keyAxis()->axisRect()->rect();
        QRect shown = area;
        // Rounded up so that a pixel once begun is shown: a quarter of 601 pixels is 150.25, which
        // gives 151.
        shown.setWidth(int(std::ceil(area.width() * *m_reveal)));
        painter->save();
        // Narrows the clip already set instead of replacing it, so the series still cannot paint
        // outside the plot; save and restore keep the narrow clip from reaching whatever is
        // painted next.
        painter->setClipRect(shown, Qt::IntersectClip);
        Base::draw(painter);
        painter->restore();
    }

private:
    const double *m_reveal;
};

// The chart's named colours are dark inks for a light page; on the dark theme
// they are lifted to a readable lightness, keeping their hue.
QColor inTheme(QColor color)
{
    if (!AppTheme::colors().isDark)
        return color;
    const QColor hsl = color.toHsl();
    // The altitude blue has red 25 and blue 175 as its extremes, so its HSL lightness is (25 +
    // 175) / 2 = 100 and it is lifted to 150. Colours already that light stay as they are.
    if (hsl.lightness() >= 150)
        return color;
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), 150, color.alpha());
}

QFont pixelFont(int size, int weight = QFont::Normal)
{
    return AppTheme::font(size, weight);
}

} // namespace

// One right-hand axis. The name is its key in m_axes and must equal the axis name of a row in
// kSeries, or no series is found for it and the axis is never made.
struct FlightChart::AxisSpec {
    const char *name;
    const char *title;
    QRgb color;
    bool wholeNumbers;
};

const FlightChart::AxisSpec FlightChart::kSecondaryAxes[kSecondaryAxisCount] = {
    {"throttleIn", "PWM In (\u00B5s)", 0xFF095409, true},
    {"voltage", "Voltage (V)", 0xFF00ACC7, false},
    {"current", "Current (A)", 0xFFFF6F00, false},
    {"energy", "Energy (W\u00B7min)", 0xFF9A0000, false},
    {"throttleOut", "PWM Out (\u00B5s)", 0xFF9A0000, true},
};

// One series. Its samples field is a pointer to a member, so a loop over the table can read the
// matching list from the current flight.
struct FlightChart::SeriesSpec {
    const char *name;
    const char *axis;
    QRgb color;
    double width;
    QList<FlightPoint> ParsedFlight::*samples;
};

// The order here is also that of the legend entries, of the lines in the trackball's tip and of
// painting, where a later series lies over an earlier one.
const FlightChart::SeriesSpec FlightChart::kSeries[kSeriesCount] = {
    {"Altitude", "altitude", 0xFF194BAF, 2, &ParsedFlight::altitude},
    {"Throttle In", "throttleIn", 0xFF095409, 1.5, &ParsedFlight::throttleIn},
    {"Voltage", "voltage", 0xFF00ACC7, 2, &ParsedFlight::voltage},
    {"Current", "current", 0xFFFF6F00, 2, &ParsedFlight::current},
    {"Energy", "energy", 0xFF9A0000, 2, &ParsedFlight::energy},
    {"Throttle Out", "throttleOut", 0xFF9A0000, 2, &ParsedFlight::throttleOut},
};

// Each axis name occurs once in kSeries, so the first match is the only one. A name without a
// series, such as "time", gives an empty string.
QString FlightChart::seriesOfAxis(const QString &axis)
{
    for (const SeriesSpec &s : kSeries) {
        if (axis == QLatin1String(s.axis))
            return QString::fromUtf8(s.name);
    }
    return {};
}

FlightChart::FlightChart(Clock &clock, QWidget *parent)
    : QWidget(parent), m_plot(new FlightPlot(clock, this)), m_legend(new ChartLegend(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 4);
    layout->setSpacing(2);
    layout->addWidget(m_legend);
    layout->addWidget(m_plot, 1);

    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setPlottingHint(QCP::phCacheLabels, true);
    // Solid series lines segment by segment, not as one stroked polyline: far quicker on long flights.
    m_plot->setPlottingHint(QCP::phFastPolylines, true);
    m_plot->addLayer(QStringLiteral("marks"), m_plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    // Two paint buffers, each cleared and composed on every replot: the chart,
    // and the trackball on top so that a pointer move redraws only its own.
    m_plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    m_plot->addLayer(QStringLiteral("trackball"), m_plot->layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    m_marksLayer = m_plot->layer(QStringLiteral("marks"));
    m_trackLayer = m_plot->layer(QStringLiteral("trackball"));
    m_trackLayer->setMode(QCPLayer::lmBuffered);

    // These two axes come with the plot and stay for the chart's whole life; clearChart() takes
    // only the secondary ones out of the map.
    m_axes.insert(QStringLiteral("time"), m_plot->xAxis);
    m_axes.insert(QStringLiteral("altitude"), m_plot->yAxis);
    m_plot->xAxis->setLabel(QStringLiteral("Seconds"));
    m_plot->xAxis->setNumberFormat(QStringLiteral("f"));
    m_plot->xAxis->setNumberPrecision(0);
    m_plot->yAxis->setLabel(QStringLiteral("Meters"));
    m_plot->xAxis2->setVisible(false);
    m_plot->yAxis2->setVisible(false);
    QPen timeGrid(kGridColor, 0.7);
    // Dash lengths count in pen widths, so dividing by the width of 0.7 gives dashes of 6 pixels
    // and gaps of 4.
    timeGrid.setDashPattern({6 / 0.7, 4 / 0.7});
    QPen altitudeGrid(kGridColor, 0.7);
    altitudeGrid.setDashPattern({4 / 0.7, 4 / 0.7});
    m_plot->xAxis->grid()->setPen(timeGrid);
    m_plot->yAxis->grid()->setPen(altitudeGrid);
    m_plot->xAxis->grid()->setZeroLinePen(Qt::NoPen);
    m_plot->yAxis->grid()->setZeroLinePen(Qt::NoPen);

    // New items go onto the current layer, so it is switched before they are made and set back to
    // "main" afterwards for the series.
    m_plot->setCurrentLayer(m_marksLayer);
    m_note = new ChartLabelItem(m_plot);
    // Coordinates are shares of the plot area, so 0.5 and 0.5 keep the note in the middle at any
    // zoom.
    m_note->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_note->position->setAxisRect(m_plot->axisRect());
    m_note->position->setCoords(0.5, 0.5);
    m_note->setFont(pixelFont(15));
    m_note->setPadding({24, 8, 24, 8});
    m_note->setVisible(false);

    m_plot->setCurrentLayer(m_trackLayer);
    m_trackLine = new QCPItemStraightLine(m_plot);
    m_trackTip = new ChartLabelItem(m_plot);
    m_trackTip->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_trackTip->position->setAxisRect(m_plot->axisRect());
    m_trackTip->setFont(pixelFont(12));
    m_trackTip->setPadding({8, 6, 8, 6});
    m_plot->setCurrentLayer(QStringLiteral("main"));
    // Items are visible when created, and these have nothing to show until the pointer comes.
    hideTrackball();

    connect(m_plot, &FlightPlot::pointerAt, this, &FlightChart::showTrackball);
    connect(m_plot, &FlightPlot::pointerLeft, this, &FlightChart::hideTrackball);
    connect(m_plot, &FlightPlot::longPressed, this, &FlightChart::longPressed);
    connect(m_legend, &ChartLegend::itemClicked, this, &FlightChart::legendClicked);
    // Comes last because it sets pens and colours on the note and the trackball items made above.
    applyTheme();
}

FlightChart::~FlightChart() = default;

void FlightChart::clearChart()
{
    // A reveal still running would go on writing m_reveal while the next chart is shown.
    if (m_animation)
        m_animation->stop();
    // removeItem() deletes the item, so the pointers in the list are dead until it is cleared
    // below.
    for (QCPAbstractItem *item : std::as_const(m_marks))
        m_plot->removeItem(item);
    m_marks.clear();
    m_plot->clearPlottables();
    m_series.clear();
    m_samples.clear();
    m_seriesOrder.clear();
    for (const AxisSpec &def : kSecondaryAxes) {
        // An axis is missing when the flight had no samples for it; take() then gives null.
        if (QCPAxis *axis = m_axes.take(QString::fromUtf8(def.name)))
            m_plot->axisRect()->removeAxis(axis);
    }
    m_legend->clear();
    hideTrackball();
}

void FlightChart::build(const ParsedFlight &flight, const QMap<QString, bool> &visible, bool animate)
{
    clearChart();
    // Assigned only after clearChart() has emptied m_samples, whose entries point at the lists
    // inside m_flight.
    m_flight = flight;
    // One range serves both throttle axes, so the input and output curves can be compared by
    // height.
    const auto throttle = FlightChartData::throttleRange(m_flight.throttleIn, m_flight.throttleOut);
    for (const AxisSpec &def : kSecondaryAxes)
        addSecondaryAxis(def, visible, throttle);
    for (const SeriesSpec &def : kSeries)
        addSeries(def, visible);
    // Padding has to wait for the series: addSeries() fits the automatic ranges to the samples,
    // and a pad added earlier would be overwritten.
    for (const AxisSpec &def : kSecondaryAxes)
        padSecondaryAxis(def, throttle.has_value());
    scaleAltitudeAxis();
    scaleTimeAxis();
    // A flight without samples has nothing to measure: no scale and no grid
    // (its empty series has no legend entry), only the plot's note.
    const bool empty = m_flight.altitude.isEmpty();
    m_plot->xAxis->setVisible(!empty);
    m_plot->yAxis->setVisible(!empty);
    // Sets m_reveal before the first paint, so an animated chart does not flash up complete.
    startReveal(animate);
    // Queued replots requested before the event loop runs again are merged into one.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// A secondary axis exists only for a series with samples, right of the plot in table order.
void FlightChart::addSecondaryAxis(const AxisSpec &def, const QMap<QString, bool> &visible,
                                   const std::optional<std::pair<double, double>> &throttle)
{
    const QString name = QString::fromUtf8(def.name);
    const QString seriesName = seriesOfAxis(name);
    bool hasSamples = false;
    for (const SeriesSpec &s : kSeries) {
        if (seriesName == QLatin1String(s.name))
            hasSamples = !(m_flight.*s.samples).isEmpty();
    }
    if (!hasSamples)
        return;
    QCPAxis *axis = m_plot->axisRect()->addAxis(QCPAxis::atRight);
    axis->setLabel(QString::fromUtf8(def.title));
    const QColor color = inTheme(QColor(def.color));
    axis->setLabelColor(color);
    axis->setTickLabelColor(color);
    axis->setLabelFont(pixelFont(10));
    axis->setTickLabelFont(pixelFont(10));
    axis->setBasePen(QPen(color, 1));
    axis->setTickPen(QPen(color, 1));
    axis->setSubTickPen(QPen(color, 1));
    // Only the time and altitude axes draw a grid; one more for each axis would cross theirs at
    // other heights.
    axis->grid()->setVisible(false);
    if (def.wholeNumbers) {
        axis->setNumberFormat(QStringLiteral("f"));
        axis->setNumberPrecision(0);
    }
    if (throttle && isThrottleAxis(name))
        axis->setRange(throttle->first, throttle->second);
    // A series missing from the map starts hidden, and its axis with it.
    axis->setVisible(visible.value(seriesName, false));
    m_axes.insert(name, axis);
}

void FlightChart::addSeries(const SeriesSpec &def, const QMap<QString, bool> &visible)
{
    const QString name = QString::fromUtf8(def.name);
    const QList<FlightPoint> &samples = m_flight.*def.samples;
    const bool isAltitude = name == u"Altitude";
    // Altitude is added even without samples, so onAltitudeSeries is called on each build and the
    // trackball finds a list to test.
    if (!isAltitude && samples.isEmpty())
        return;
    // Always found: addSecondaryAxis() has made an axis for each series with samples, and the
    // altitude axis is permanent.
    QCPAxis *valueAxis = m_axes.value(QString::fromUtf8(def.axis));
    QCPAbstractPlottable *plottable = nullptr;
    if (FlightChartData::isTimeOrdered(samples)) {
        auto *graph = new Revealing<SummarisedGraph>(m_plot->xAxis, valueAxis, &m_reveal);
        QVector<QCPGraphData> data;
        data.reserve(samples.size());
        for (const FlightPoint &p : samples)
            data.append({p.time, p.value});
        graph->setSamples(data);
        plottable = graph;
    } else {
        // Times that go back: a curve keeps the record order.
        auto *curve = new Revealing<QCPCurve>(m_plot->xAxis, valueAxis, &m_reveal);
        QVector<QCPCurveData> data;
        data.reserve(samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i)
            data.append({double(i), samples[i].time, samples[i].value});
        // A curve sorts by its first value, here the record index, so points stay joined in record
        // order even where time runs backwards. The flag says the data is already in that order.
        curve->data()->set(data, true);
        plottable = curve;
    }
    plottable->setName(name);
    plottable->setPen(QPen(inTheme(QColor(def.color)), def.width));
    // Long flights are dense enough to look smooth without antialiasing, which halves a zoom step.
    plottable->setAntialiased(samples.size() <= kSmoothSamples);
    const bool on = isAltitude || visible.value(name, false);
    plottable->setVisible(on);
    // The altitude and throttle axes get their ranges elsewhere. rescale() counts hidden series
    // too, so an axis switched on later already fits its samples.
    if (!isAltitude && !isThrottleAxis(QString::fromUtf8(def.axis)))
        valueAxis->rescale(); // automatic range, with some room added below
    m_series.insert(name, plottable);
    m_samples.insert(name, &(m_flight.*def.samples));
    m_seriesOrder << name;
    if (!samples.isEmpty())
        m_legend->addItem(name, inTheme(QColor(def.color)), on);
    // Runs in the middle of build(), before the axes are scaled. The plottable is deleted by the
    // next clearChart(), so the receiver must not use the pointer beyond that.
    if (isAltitude && onAltitudeSeries)
        onAltitudeSeries(plottable);
}

// Automatic ranges get five percent of room at either end.
void FlightChart::padSecondaryAxis(const AxisSpec &def, bool throttleFixed)
{
    const QString name = QString::fromUtf8(def.name);
    QCPAxis *axis = m_axes.value(name);
    // A shared throttle range is kept as given, so that both axes still match.
    if (!axis || (throttleFixed && isThrottleAxis(name)))
        return;
    const QCPRange range = axis->range();
    // A range of 10 to 12 gets a pad of 0.1 and becomes 9.9 to 12.1. A range without size takes
    // five percent of its value instead, and at least 1, so the axis never ends up with no height.
    const double pad = range.size() > 0 ? range.size() * 0.05 : std::max(std::abs(range.lower) * 0.05, 1.0);
    axis->setRange(range.lower - pad, range.upper + pad);
}

void FlightChart::scaleAltitudeAxis()
{
    if (const auto scale = FlightChartData::altitudeScale(m_flight.altitude)) {
        auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
        ticker->setTickStep(scale->step);
        // Keeps the step exactly as given at any range; the other strategies may change it to get
        // a better number of ticks.
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
        m_plot->yAxis->setTicker(ticker);
        m_plot->yAxis->setRange(scale->lower, scale->upper);
    } else {
        // The ticker outlives a build, so a fixed step left by the former flight must be replaced.
        m_plot->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
        m_plot->yAxis->setRange(0, 100);
    }
}

// The whole flight: from the first to the last time of any drawn series.
void FlightChart::scaleTimeAxis()
{
    double firstTime = 0;
    double lastTime = 0;
    bool anyTime = false;
    for (const QString &name : std::as_const(m_seriesOrder)) {
        // Looks at each sample, not just the ends, because the times of a series may go back.
        // Hidden series count too, so showing one later needs no new range.
        for (const FlightPoint &p : *m_samples.value(name)) {
            firstTime = anyTime ? std::min(firstTime, p.time) : p.time;
            lastTime = anyTime ? std::max(lastTime, p.time) : p.time;
            anyTime = true;
        }
    }
    // An axis needs a range with some length: samples all at 12 s give 12 to 13, and a flight
    // without samples gives 0 to 60.
    if (!anyTime || lastTime <= firstTime)
        lastTime = firstTime + (anyTime ? 1 : 60);
    m_plot->setFullRange(QCPRange(firstTime, lastTime));
}

void FlightChart::startReveal(bool animate)
{
    if (!animate) {
        m_reveal = 1;
        return;
    }
    m_reveal = 0;
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_reveal = v.toDouble();
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // Exactly 1 is the value at which the series stop clipping.
        m_reveal = 1;
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool FlightChart::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void FlightChart::finishAnimation()
{
    // Jumps to the end so that the handlers run as after a full reveal and m_reveal reaches 1;
    // stop() would leave the chart partly hidden.
    if (m_animation)
        m_animation->setCurrentTime(m_animation->duration());
}

// Changes the axes only; the series are switched in legendClicked(). An axis whose series is not
// in the map is hidden.
void FlightChart::syncAxes(const QMap<QString, bool> &visible)
{
    for (const AxisSpec &def : kSecondaryAxes) {
        if (QCPAxis *axis = m_axes.value(QString::fromUtf8(def.name)))
            axis->setVisible(visible.value(seriesOfAxis(QString::fromUtf8(def.name)), false));
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void FlightChart::legendClicked(const QString &name)
{
    QCPAbstractPlottable *series = m_series.value(name);
    if (!series)
        return;
    series->setVisible(!series->visible());
    if (LegendItem *item = m_legend->item(name))
        item->setOn(series->visible());
    // Called after the switch, so the listener finds the series in its new state. The matching
    // axis is not touched here; that is the work of syncAxes().
    if (onLegendTap)
        onLegendTap(name);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// The marks also hold lines and circles; the cast lets only the text labels through.
QList<ChartLabelItem *> FlightChart::labels() const
{
    QList<ChartLabelItem *> out;
    for (QCPAbstractItem *item : m_marks) {
        if (auto *label = qobject_cast<ChartLabelItem *>(item))
            out << label;
    }
    return out;
}

// Makes all marks anew from the flight and the measure state. build() removes the marks without
// restoring them, so labels return only when this is called after it.
void FlightChart::updateMarks(bool showLabels, const MeasureState &measure)
{
    for (QCPAbstractItem *item : std::as_const(m_marks))
        m_plot->removeItem(item);
    m_marks.clear();
    m_plot->setCurrentLayer(m_marksLayer);
    QCPAxis *x = m_plot->xAxis;
    QCPAxis *y = m_plot->yAxis;

    const auto addLabel = [&](const QString &text, double time, double height) {
        auto *label = new ChartLabelItem(m_plot);
        label->position->setAxes(x, y);
        label->position->setCoords(time, height);
        label->setText(text);
        label->setClipToAxisRect(true);
        m_marks << label;
        return label;
    };
    // The offset is in pixels with y growing downwards: {20, -30} puts the centre of the box 20 to
    // the right of the event and 30 above it.
    const auto eventLabel = [&](const QString &text, double time, double height, QPointF offset) {
        ChartLabelItem *label = addLabel(text, time, height);
        label->setFont(pixelFont(11, QFont::Bold));
        label->setColor(kLabelText);
        label->setBox(QColor(255, 255, 255, 191), QPen(QColor(0xFFCFCFCF), 0.8), 4);
        label->setOffset(offset);
        label->setKeepInside(true);
    };
    // A flight without samples shows its note alone: an event has no line to be placed on.
    if (showLabels && !m_flight.altitude.isEmpty()) {
        const ParsedFlight &f = m_flight;
        // The label needs its time, height and text; if one is missing, it is left out.
        if (f.f5jTime && f.f5jHeight && f.f5jLabel)
            eventLabel(*f.f5jLabel, *f.f5jTime, *f.f5jHeight, {20, -30});
        if (f.motorOffTime && f.motorOffAltitude && f.motorOffLabel)
            eventLabel(*f.motorOffLabel, *f.motorOffTime, *f.motorOffAltitude, {-40, 40});
        if (f.landingTime && f.landingAltitude)
            eventLabel(f.landingLabel, *f.landingTime, *f.landingAltitude, {-40, -40});
    }

    // Measure overlays: run, rise, line, then the markers.
    const auto addLine = [&](const QList<FlightPoint> &points, double width, bool dashed) {
        // A line that is not there yet comes as a list with fewer than two points; of a longer
        // list only the first two count.
        if (points.size() < 2)
            return;
        auto *line = new QCPItemLine(m_plot);
        line->start->setAxes(x, y);
        line->end->setAxes(x, y);
        line->start->setCoords(points[0].time, points[0].value);
        line->end->setCoords(points[1].time, points[1].value);
        QPen pen(kMeasureRed, width);
        if (dashed)
            pen.setDashPattern({4 / width, 4 / width});
        line->setPen(pen);
        m_marks << line;
    };
    // Later items of a layer are painted over earlier ones, so the markers made last cover the
    // ends of the lines.
    addLine(measure.run, 1, true);
    addLine(measure.rise, 1, true);
    addLine(measure.line, 2, false);
    for (const FlightPoint &p : measure.markers) {
        auto *marker = new QCPItemTracer(m_plot);
        marker->position->setAxes(x, y);
        marker->position->setCoords(p.time, p.value);
        marker->setStyle(QCPItemTracer::tsCircle);
        marker->setSize(9);
        marker->setPen(QPen(kMeasureRed, 1));
        marker->setBrush(kMeasureRed);
        m_marks << marker;
    }
    // Two markers and three optional texts are read below without further tests, so hasLabels()
    // must hold only when all of them are there.
    if (measure.hasLabels()) {
        const FlightPoint a = measure.markers[0];
        const FlightPoint b = measure.markers[1];
        const double midTime = (a.time + b.time) / 2;
        const double midHeight = (a.value + b.value) / 2;
        const auto measureLabel = [&](const QString &text, double time, double height, Qt::Alignment alignment,
                                      bool boxed) {
            ChartLabelItem *label = addLabel(text, time, height);
            label->setFont(pixelFont(boxed ? 14 : 12, QFont::Bold));
            label->setColor(kMeasureRed);
            label->setAlignment(alignment);
            if (boxed)
                label->setBox(Qt::white, QPen(kMeasureRed, 1), 4);
            else
                label->setPadding({4, 2, 4, 2});
        };
        // For markers at 10 s, 50 m and 20 s, 80 m: the time stands above the point (15, 50), the
        // height ends at (20, 65), left of the rise, and the boxed rate is centred on (15, 65).
        measureLabel(*measure.time + u's', midTime, std::min(a.value, b.value), Qt::AlignHCenter | Qt::AlignBottom,
                     false);
        measureLabel(*measure.height + u'm', b.time, midHeight, Qt::AlignRight | Qt::AlignVCenter, false);
        measureLabel(*measure.rate + QStringLiteral(" m/s"), midTime, midHeight, Qt::AlignCenter, true);
    }
    m_plot->setCurrentLayer(QStringLiteral("main"));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void FlightChart::setNote(const QString &text)
{
    // An unchanged note costs no replot.
    if (text == m_note->text() && m_note->visible() == !text.isEmpty())
        return;
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QString FlightChart::note() const
{
    return m_note->visible() ? m_note->text() : QString();
}

void FlightChart::resetZoom()
{
    // Only the time axis goes back to the full range; the value axes keep theirs.
    m_plot->xAxis->setRange(m_plot->fullRange());
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void FlightChart::showTrackball(QPointF position)
{
    const QList<FlightPoint> *altitude = m_samples.value(QStringLiteral("Altitude"));
    // Altitude sets the times the trackball can stop at, so without altitude samples there is no
    // trackball.
    if (!altitude || altitude->isEmpty() || !m_plot->axisRect()->rect().contains(position.toPoint())) {
        hideTrackball();
        return;
    }
    const double x = m_plot->xAxis->pixelToCoord(position.x());
    const int index = FlightChartData::nearestIndex(*altitude, x);
    const double time = (*altitude)[index].time;
    QStringList lines{QString::number(time, 'f', 1) + QStringLiteral(" s")};
    for (const QString &name : std::as_const(m_seriesOrder)) {
        if (!m_series.value(name)->visible())
            continue;
        const QList<FlightPoint> &samples = *m_samples.value(name);
        // Series may be sampled at different times, so each is looked up at the altitude sample's
        // time, not at the pointer's. A negative index means there is nothing to show.
        const int i = FlightChartData::nearestIndex(samples, time);
        if (i >= 0)
            lines << name + QStringLiteral(": ") + QString::number(samples[i].value, 'f', 1);
    }
    m_trackLine->point1->setAxes(m_plot->xAxis, m_plot->yAxis);
    m_trackLine->point2->setAxes(m_plot->xAxis, m_plot->yAxis);
    // The line runs on without end through both points, so equal times make it vertical and the
    // two heights need only differ.
    m_trackLine->point1->setCoords(time, 0);
    m_trackLine->point2->setCoords(time, 1);
    m_trackTip->setText(lines.join(u'\n'));
    // The tip follows the time axis sideways, while its height is a share of the plot area: 0.5
    // keeps it half way up at any zoom.
    m_trackTip->position->setAxes(m_plot->xAxis, nullptr);
    m_trackTip->position->setTypeX(QCPItemPosition::ptPlotCoords);
    m_trackTip->position->setCoords(time, 0.5);
    // Beside the line, on the side with room.
    const double linePixel = m_plot->xAxis->coordToPixel(time);
    const bool leftSide = linePixel > m_plot->axisRect()->center().x();
    m_trackTip->setAlignment((leftSide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    m_trackTip->setOffset({leftSide ? -10.0 : 10.0, 0});
    m_trackLine->setVisible(true);
    m_trackTip->setVisible(true);
    // Redraws this layer's own buffer; the series are not painted again.
    m_trackLayer->replot();
}

void FlightChart::hideTrackball()
{
    // Saves a repaint when nothing is shown, as on a rebuild without a pointer over the plot.
    if (!m_trackLine->visible() && !m_trackTip->visible())
        return;
    m_trackLine->setVisible(false);
    m_trackTip->setVisible(false);
    m_trackLayer->replot();
}

void FlightChart::applyTheme()
{
    const AppColors &c = AppTheme::colors();
    m_plot->setBackground(c.surface);
    m_plot->axisRect()->setBackground(c.surface);
    for (QCPAxis *axis : {m_plot->xAxis, m_plot->yAxis}) {
        axis->setBasePen(QPen(c.outline, 1));
        axis->setTickPen(QPen(c.outline, 1));
        axis->setSubTickPen(QPen(c.outline, 1));
        axis->setLabelFont(pixelFont(12));
        axis->setTickLabelFont(pixelFont(11));
    }
    m_plot->xAxis->setLabelColor(c.onSurface);
    m_plot->xAxis->setTickLabelColor(c.onSurfaceVariant);
    m_plot->yAxis->setLabelColor(inTheme(kAltitudeColor));
    m_plot->yAxis->setTickLabelColor(inTheme(kAltitudeColor));
    for (const SeriesSpec &def : kSeries) {
        const QString name = QString::fromUtf8(def.name);
        const QColor color = inTheme(QColor(def.color));
        // Looked up by name because a series may be absent: none exists before the first build,
        // and later only those the flight has.
        if (QCPAbstractPlottable *series = m_series.value(name))
            series->setPen(QPen(color, def.width));
        if (LegendItem *item = m_legend->item(name))
            item->setColor(color);
    }
    for (const AxisSpec &def : kSecondaryAxes) {
        if (QCPAxis *axis = m_axes.value(QString::fromUtf8(def.name))) {
            const QColor color = inTheme(QColor(def.color));
            axis->setLabelColor(color);
            axis->setTickLabelColor(color);
            axis->setBasePen(QPen(color, 1));
            axis->setTickPen(QPen(color, 1));
            axis->setSubTickPen(QPen(color, 1));
        }
    }
    QColor grid = kGridColor;
    if (c.isDark)
        grid.setAlpha(60);
    for (QCPAxis *axis : {m_plot->xAxis, m_plot->yAxis}) {
        // Starts from the current pen so that width and dash pattern survive; only the colour
        // changes.
        QPen pen = axis->grid()->pen();
        pen.setColor(grid);
        axis->grid()->setPen(pen);
    }
    QColor tipBorder = c.outlineVariant;
    m_trackLine->setPen(QPen(c.onSurfaceVariant, 1));
    m_trackTip->setColor(c.onSurface);
    m_note->setColor(c.onSurfaceVariant);
    QColor tipFill = c.surface;
    tipFill.setAlpha(235);
    m_trackTip->setBox(tipFill, QPen(tipBorder, 1), 6);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void FlightChart::changeEvent(QEvent *event)
{
    // The colours were copied into pens and brushes, so they must be set again when the
    // application's palette changes.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}
