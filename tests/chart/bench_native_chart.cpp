// The native chart on a generated 100,000-sample data_ver 300 flight,
// offscreen: time from the flight data map to the first finished paint, and
// the mean and worst wheel-zoom step over 50 steps. Prints the figures; not a
// pass/fail test. Aim: first draw under 500 ms, every zoom step under 20 ms.
#include "flight_maps.h"

#include "flows/chart/flight_chart_data.h"
#include "utils/async/clock.h"
#include "views/chart/flight_chart.h"
#include "widgets/app_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

namespace {

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::loadFonts();
    const QJsonObject map = flightmaps::flight(300, 100000);
    const QMap<QString, bool> visible{{"Throttle In", true}, {"Voltage", true}, {"Current", true}, {"Energy", true}};

    FlightChart chart(Clock::system());
    chart.resize(1400, 800);
    chart.show();
    QCoreApplication::processEvents();

    for (const bool animate : {false, true}) {
        QElapsedTimer timer;
        timer.start();
        const ParsedFlight parsed = FlightChartData::parseFlight(map);
        const qint64 parsedMs = timer.elapsed();
        chart.build(parsed, visible, animate);
        chart.updateMarks(true, MeasureState());
        chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
        chart.repaint();
        std::printf("first paint%s: %lld ms (reading the map %lld ms)\n", animate ? " with the animate-in" : "",
                    timer.elapsed(), parsedMs);
    }
    // Zoom and pan never animate: the animate-in is over by now.
    chart.finishAnimation();
    QCoreApplication::processEvents();

    FlightPlot *plot = chart.plot();
    // A step is what the user waits for: the wheel event replots the chart
    // and paints it; any queued work is run before the clock stops.
    PaintCounter paints;
    plot->installEventFilter(&paints);
    const QPointF at(plot->axisRect()->center());
    qint64 total = 0;
    qint64 worst = 0;
    for (int i = 0; i < 50; ++i) {
        // In for 25 steps, out for 25.
        const int delta = i < 25 ? 120 : -120;
        const int paintsBefore = paints.count;
        QElapsedTimer timer;
        timer.start();
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        QCoreApplication::processEvents();
        if (paints.count == paintsBefore)
            plot->repaint();
        const qint64 ns = timer.nsecsElapsed();
        if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
            std::printf("  step %d: %.2f ms, span %.1f s\n", i, ns / 1e6, plot->xAxis->range().size());
        total += ns;
        worst = std::max(worst, ns);
    }
    std::printf("wheel-zoom step over 50 steps: mean %.2f ms, worst %.2f ms\n", total / 50 / 1e6, worst / 1e6);
    return 0;
}
