// A 100,000-sample data_ver 300 flight posted to the chart page in an
// offscreen web view: the time from the plot script to the chart's first
// completed draw (Plotly's "plotly_afterplot"), and per zoom step of the time
// axis. Beside them the same series in QCustomPlot, the native chart's
// toolkit. Prints figures; not a pass/fail test. Aim: first draw under 2 s,
// zoom steps under 250 ms.

#include "views/chart/common_web_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "modules/webengine/web_page_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#ifdef ALTROVA_BENCH_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
constexpr int kSamples = 100000;
constexpr int kZoomSteps = 8;

QJsonObject generatedFlight()
{
    QJsonArray records;
    for (int i = 0; i < kSamples; ++i) {
        const int altitude = int(1500 * std::sin(i * M_PI / kSamples) + 40 * std::sin(i / 50.0));
        records.append(QJsonArray{i, qint64(i) * 100, altitude, i < kSamples / 20 ? 1900 : 1000, i / 10,
                                  i < kSamples / 20 ? 250 : 3, 126 - i / 2000});
    }
    return QJsonObject{{"FLTnum", 12},         {"data_ver", 300},           {"F5J_millis", 30000},
                       {"F5J_height", 1834},   {"throttle_shut_millis", 30000}, {"landing_millis", 999000},
                       {"flight_mins", 166},   {"flight_secs", 40},         {"takeoff_localsecs", 1700000000},
                       {"records", records}};
}

QVariant evaluate(WebPageHost *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result;
}

bool waitFor(WebPageHost *page, const QString &condition, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (evaluate(page, condition).toBool())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

// Notes the time of each chart's first "plotly_afterplot". Plotly makes the
// chart an event emitter inside newPlot; when the draw finished within that
// call, the event has passed already and newPlot's completion stands for it.
const char *kHook = R"JS(
(function () {
  var original = Plotly.newPlot;
  Plotly.newPlot = function (gd) {
    window.__afterplot = null;
    var note = function () { if (window.__afterplot === null) { window.__afterplot = performance.now(); } };
    var result = original.apply(Plotly, arguments);
    var chart = typeof gd === 'string' ? document.getElementById(gd) : gd;
    if (chart && chart.on) { chart.on('plotly_afterplot', note); }
    return result.then(function (r) { note(); return r; });
  };
})();
true;
)JS";

const char *kZoom = R"JS(
(async function () {
  var chart = document.getElementById('chart');
  var full = chart.layout.xaxis.range || [0, %1];
  var lo = full[0], hi = full[1];
  var steps = [];
  for (var i = 0; i < %2; i++) {
    var mid = (lo + hi) / 2, half = (hi - lo) / 4;
    lo = mid - half; hi = mid + half;
    var t0 = performance.now();
    await Plotly.relayout(chart, { 'xaxis.range': [lo, hi] });
    await new Promise(function (r) { requestAnimationFrame(function () { r(); }); });
    steps.push(performance.now() - t0);
  }
  window.__zoomSteps = steps;
})();
true;
)JS";

void printRow(const char *what, double web, double native)
{
    if (native >= 0)
        std::printf("%-34s %10.1f ms %14.1f ms\n", what, web, native);
    else
        std::printf("%-34s %10.1f ms %17s\n", what, web, "-");
}

#ifdef ALTROVA_BENCH_QCUSTOMPLOT
struct NativeFigures {
    double firstDraw = -1;
    std::vector<double> zoomSteps;
};

NativeFigures measureNative(const QJsonObject &map)
{
    NativeFigures figures;
    QCustomPlot plot;
    plot.resize(1200, 700);
    plot.show();
    QElapsedTimer timer;
    timer.start();
    const QJsonArray records = map.value("records").toArray();
    QVector<double> t, altitude, throttle, energy, current, voltage;
    for (const QJsonValue &v : records) {
        const QJsonArray r = v.toArray();
        t << r[1].toDouble() / 1000;
        altitude << r[2].toDouble() / 10;
        throttle << r[3].toDouble();
        energy << r[4].toDouble() / 10;
        current << r[5].toDouble() / 10;
        voltage << r[6].toDouble() / 10;
    }
    QCPAxis *throttleAxis = plot.axisRect()->addAxis(QCPAxis::atRight);
    plot.addGraph(plot.xAxis, plot.yAxis)->setData(t, altitude, true);
    plot.addGraph(plot.xAxis, throttleAxis)->setData(t, throttle, true);
    for (const auto *series : {&energy, &current, &voltage}) {
        QCPGraph *g = plot.addGraph(plot.xAxis, plot.axisRect()->addAxis(QCPAxis::atRight));
        g->setData(t, *series, true);
        g->setVisible(false);
    }
    plot.rescaleAxes();
    plot.replot(QCustomPlot::rpImmediateRefresh);
    figures.firstDraw = timer.nsecsElapsed() / 1e6;

    double lo = plot.xAxis->range().lower, hi = plot.xAxis->range().upper;
    for (int i = 0; i < kZoomSteps; ++i) {
        const double mid = (lo + hi) / 2, half = (hi - lo) / 4;
        lo = mid - half;
        hi = mid + half;
        timer.restart();
        plot.xAxis->setRange(lo, hi);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        figures.zoomSteps.push_back(timer.nsecsElapsed() / 1e6);
    }
    return figures;
}
#endif
} // namespace

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    const QJsonObject map = generatedFlight();
    const QString script = WebViewPlotlyView::plotScript(map);

    CommonWebViewController *controller = nullptr;
    bool loaded = false;
    CommonWebView view(WebViewPlotlyView::kAssetPath, [&](CommonWebViewController &c) {
        controller = &c;
        c.onPageFinished = [&] { loaded = true; };
    });
    view.resize(1200, 700);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!loaded && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!loaded) {
        std::fprintf(stderr, "the chart page did not load\n");
        return 1;
    }
    WebPageHost *page = view.impl()->page();
    evaluate(page, QString::fromUtf8(kHook));

    std::printf("flight: %d samples, data_ver 300, plot script %.1f MB\n", kSamples, script.size() / 1e6);
    std::vector<double> firstDraws;
    std::vector<double> wallDraws;
    for (int run = 0; run < 3; ++run) {
        evaluate(page, QStringLiteral("window.__afterplot = null; window.__t0 = undefined; true;"));
        QElapsedTimer wall;
        wall.start();
        // The page clock starts inside the plot script, before the message is posted.
        controller->runJavaScript(QStringLiteral("window.__t0 = performance.now();") + script);
        if (!waitFor(page, QStringLiteral("window.__afterplot !== null && window.__t0 !== undefined"))) {
            std::fprintf(stderr, "no draw\n");
            return 1;
        }
        wallDraws.push_back(wall.nsecsElapsed() / 1e6);
        firstDraws.push_back(evaluate(page, QStringLiteral("window.__afterplot - window.__t0")).toDouble());
    }

    evaluate(page, QString::fromUtf8(kZoom).arg(kSamples / 10).arg(kZoomSteps));
    if (!waitFor(page, QStringLiteral("Array.isArray(window.__zoomSteps)"))) {
        std::fprintf(stderr, "no zoom\n");
        return 1;
    }
    const QVariantList zoom = evaluate(page, QStringLiteral("window.__zoomSteps")).toList();

    double nativeFirst = -1;
    std::vector<double> nativeZoom(kZoomSteps, -1);
#ifdef ALTROVA_BENCH_QCUSTOMPLOT
    const NativeFigures native = measureNative(map);
    nativeFirst = native.firstDraw;
    nativeZoom = native.zoomSteps;
#endif

    std::printf("%-34s %13s %17s\n", "", "chart page", "QCustomPlot");
    printRow("first draw, best of 3 (page clock)", *std::min_element(firstDraws.begin(), firstDraws.end()),
             nativeFirst);
    printRow("first draw, best of 3 (wall clock)", *std::min_element(wallDraws.begin(), wallDraws.end()), -1);
    for (int i = 0; i < zoom.size(); ++i) {
        const QByteArray label = QByteArrayLiteral("zoom step ") + QByteArray::number(i + 1) + " (x range / 2)";
        printRow(label.constData(), zoom.at(i).toDouble(), i < int(nativeZoom.size()) ? nativeZoom[i] : -1);
    }
    std::printf("aim: first draw under 2000 ms, zoom steps under 250 ms\n");
    return 0;
}
