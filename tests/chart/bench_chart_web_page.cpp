// A 100,000-sample data_ver 300 flight posted to the chart page in an
// offscreen web view, beside the same series in QCustomPlot (the native
// chart's toolkit). Prints figures; not a pass/fail test.
// - First draw: from the plot script until Plotly's first "plotly_afterplot",
//   and until every Plotly call it set off has resolved and two frames passed.
// - Zoom step (8, each halving the time range): from the Plotly.relayout of
//   the time axis, as a drag or wheel zoom ends, until every Plotly call that
//   it set off (the page's own event handlers included) has resolved and two
//   frames have passed. Work that starts later still counts (the step waits a
//   quiet 300 ms for it): the user waits for it too. Each step's parts are
//   printed: the relayout's own run, until its calls resolved, the frames.
// - The renderer process's resident memory and the page's JS heap with the
//   page loaded, after the first draw and after the zoom steps.
// Aims: first draw under 150 ms, every zoom step under 50 ms.

#include "views/chart/common_web_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "modules/webengine/web_page_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#ifdef ALTROVA_BENCH_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {
constexpr int kSamples = 100000;
constexpr int kZoomSteps = 8;
constexpr double kFirstDrawAim = 150;
constexpr double kZoomStepAim = 50;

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

// Asks the page every 100 ms: a question is a task on the page's thread, and
// frequent ones would delay what is measured.
bool waitFor(WebPageHost *page, const QString &condition, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (evaluate(page, condition).toBool())
            return true;
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return false;
}

// Follows every call of Plotly's API (the page's and the bench's own) and
// notes the time of each chart's first "plotly_afterplot". __settle() waits
// until no call is running, then two frames, then a quiet 300 ms in which no
// call may start (else it waits for that one too), and gives the time after
// the frames that followed the last call.
const char *kHook = R"JS(
(function () {
  var pending = new Set();
  var started = 0;
  ['newPlot', 'react', 'restyle', 'relayout', 'update', 'redraw', 'addTraces', 'deleteTraces',
   'extendTraces', 'prependTraces', 'animate'].forEach(function (name) {
    var original = Plotly[name];
    if (typeof original !== 'function') { return; }
    Plotly[name] = function (gd) {
      started++;
      var result = original.apply(Plotly, arguments);
      if (name === 'newPlot') {
        var chart = typeof gd === 'string' ? document.getElementById(gd) : gd;
        var note = function () { if (window.__afterplot === null) { window.__afterplot = performance.now(); } };
        if (chart && chart.on) { chart.on('plotly_afterplot', note); }
        result = result.then(function (r) { note(); return r; });
      }
      if (result && typeof result.then === 'function') {
        var tracked = result.then(function () {}, function () {});
        pending.add(tracked);
        tracked.then(function () { pending.delete(tracked); });
      }
      return result;
    };
  });
  var frames = function () {
    return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(function () { r(); }); }); });
  };
  var quiet = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  window.__started = function () { return started; };
  window.__settle = async function () {
    for (;;) {
      while (pending.size > 0) { await Promise.all(Array.from(pending)); }
      if (window.__marks && !('resolved' in window.__marks)) { window.__marks.resolved = performance.now(); }
      var mark = started;
      await frames();
      var end = performance.now();
      if (started !== mark || pending.size > 0) { continue; }
      await quiet(300);
      if (started === mark && pending.size === 0) { return end; }
    }
  };
  window.__afterplot = null;

  // Where a first draw's time goes: the first time of each mark after the
  // clock started (window.__marks is reset with it), and the time spent in
  // the reduction.
  var mark = function (name) {
    var marks = window.__marks;
    if (marks && !(name in marks)) { marks[name] = performance.now(); }
  };
  var spend = function (name, ms) {
    var marks = window.__marks;
    if (marks) { marks[name] = (marks[name] || 0) + ms; }
  };
  var timed = function (owner, name, total) {
    var original = owner[name];
    owner[name] = function () {
      var t = performance.now();
      try { return original.apply(this, arguments); } finally { spend(total, performance.now() - t); }
    };
  };
  var post = window.postMessage;
  window.postMessage = function () {
    mark('literal');
    var result = post.apply(window, arguments);
    mark('posted');
    return result;
  };
  var plot = window.plotFlightData;
  window.plotFlightData = function () {
    mark('plotStart');
    var result = plot.apply(this, arguments);
    mark('plotReturned');
    return result;
  };
  var D = window.altrovaDecimate;
  var decimate = D.decimate;
  D.decimate = function () { mark('reduceStart'); return decimate.apply(this, arguments); };
  timed(D, 'decimate', 'decimateMs');
  timed(D, 'pick', 'pickMs');
  ['newPlot', 'react'].forEach(function (name) {
    var wrapped = Plotly[name];
    Plotly[name] = function () { mark('plotlyStart'); return wrapped.apply(Plotly, arguments); };
  });
})();
true;
)JS";

// Runs the plot script (given as %1) with the page clock started before it,
// waits for the first Plotly call it makes and then for the chart to settle.
const char *kFirstDraw = R"JS(
window.__afterplot = null; window.__first = null;
(async function () {
  var before = window.__started();
  window.__marks = {};
  window.__t0 = performance.now();
  %1
  while (window.__started() === before) { await new Promise(function (r) { setTimeout(r, 1); }); }
  var end = await window.__settle();
  var marks = {};
  for (var name in window.__marks) {
    marks[name] = /Ms$/.test(name) ? window.__marks[name] : window.__marks[name] - window.__t0;
  }
  window.__first = { afterplot: window.__afterplot - window.__t0, settled: end - window.__t0, marks: marks };
})();
true;
)JS";

const char *kZoom = R"JS(
(async function () {
  var chart = document.getElementById('chart');
  var full = chart._fullLayout.xaxis.range.slice();
  var lo = full[0], hi = full[1];
  var steps = [];
  var parts = [];
  for (var i = 0; i < %1; i++) {
    var mid = (lo + hi) / 2, half = (hi - lo) / 4;
    lo = mid - half; hi = mid + half;
    window.__marks = {};
    var t0 = performance.now();
    Plotly.relayout(chart, { 'xaxis.range': [lo, hi] });
    var returned = performance.now();
    var end = await window.__settle();
    steps.push(end - t0);
    var m = window.__marks;
    parts.push({ returned: returned - t0, resolved: m.resolved - t0, decimateMs: m.decimateMs || 0, pickMs: m.pickMs || 0 });
  }
  window.__zoomParts = parts;
  window.__zoomSteps = steps;
})();
true;
)JS";

// performance.memory (precise with the engine flag main sets), in MB.
const char *kHeap = R"JS(
(function () {
  var m = performance.memory;
  return m ? [m.usedJSHeapSize / 1048576, m.totalJSHeapSize / 1048576] : [];
})();
)JS";

// The resident memory of the web engine's renderer processes below this one,
// in MB: those forked by its zygote (they keep the zygote's command line).
double rendererRssMb()
{
    std::map<qint64, qint64> parentOf;
    std::map<qint64, bool> engine;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf[pid] = fields[1].toLongLong();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        engine[pid] = cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("QtWebEngineProcess");
    }
    double total = 0;
    for (const auto &[pid, isEngine] : engine) {
        const qint64 parent = parentOf.count(pid) ? parentOf[pid] : 0;
        if (!isEngine || !engine.count(parent) || !engine[parent])
            continue;
        qint64 up = parent;
        for (int depth = 0; depth < 16 && up > 1 && up != getpid(); ++depth)
            up = parentOf.count(up) ? parentOf[up] : 0;
        if (up != getpid())
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &row : status.readAll().split('\n'))
            if (row.startsWith("VmRSS:"))
                total += row.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return total;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.mid(0, 3).join(' ');
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void printRow(const char *what, double web, double native)
{
    if (native >= 0)
        std::printf("%-40s %10.1f ms %14.1f ms\n", what, web, native);
    else
        std::printf("%-40s %10.1f ms %17s\n", what, web, "-");
}

// Each first draw's steps, from the page's marks: the time from the previous
// mark (or the clock's start) to each one, and the time spent in the
// reduction's two functions.
void printFirstDrawBreakdown(const std::vector<QVariantMap> &runs)
{
    struct Step {
        const char *mark;
        const char *what;
    };
    static const Step steps[] = {
        {"literal", "script: the flight's object built"},
        {"posted", "postMessage (the clone written)"},
        {"plotStart", "its task: the message, its data read"},
        {"reduceStart", "build: samples to typed arrays"},
        {"plotlyStart", "reduction (decimate + pick)"},
        {"afterplot", "Plotly newPlot/react to afterplot"},
    };
    std::printf("\nfirst draw, step by step (ms)            ");
    for (std::size_t run = 0; run < runs.size(); ++run)
        std::printf("   run %zu", run + 1);
    std::printf("\n");
    for (const Step &step : steps) {
        std::printf("%-40s", step.what);
        for (const QVariantMap &marks : runs) {
            double previous = 0;
            for (const Step &before : steps) {
                if (&before == &step)
                    break;
                if (marks.contains(QLatin1String(before.mark)))
                    previous = marks.value(QLatin1String(before.mark)).toDouble();
            }
            if (marks.contains(QLatin1String(step.mark)))
                std::printf(" %7.1f", marks.value(QLatin1String(step.mark)).toDouble() - previous);
            else
                std::printf(" %7s", "-");
        }
        std::printf("\n");
    }
    static const Step spent[] = {
        {"decimateMs", "  of which decimate"},
        {"pickMs", "  of which pick"},
    };
    for (const Step &step : spent) {
        std::printf("%-40s", step.what);
        for (const QVariantMap &marks : runs)
            std::printf(" %7.1f", marks.value(QLatin1String(step.mark)).toDouble());
        std::printf("\n");
    }
}

// Each zoom step's parts: the relayout's own (synchronous) run, the
// reduction inside it, until its calls resolved, and the frames after.
void printZoomBreakdown(const QVariantList &parts, const std::vector<double> &steps)
{
    std::printf("\nzoom step, part by part (ms)            ");
    for (int i = 0; i < parts.size(); ++i)
        std::printf(" %6d", i + 1);
    std::printf("\n");
    const auto row = [&](const char *what, const auto &value) {
        std::printf("%-40s", what);
        for (int i = 0; i < parts.size(); ++i)
            std::printf(" %6.1f", value(parts[i].toMap(), i));
        std::printf("\n");
    };
    row("relayout call returned", [](const QVariantMap &m, int) { return m.value("returned").toDouble(); });
    row("  of which decimate + pick", [](const QVariantMap &m, int) {
        return m.value("decimateMs").toDouble() + m.value("pickMs").toDouble();
    });
    row("its calls resolved, after that", [](const QVariantMap &m, int) {
        return m.value("resolved").toDouble() - m.value("returned").toDouble();
    });
    row("two frames, after that", [&](const QVariantMap &m, int i) {
        return (std::size_t(i) < steps.size() ? steps[std::size_t(i)] : 0) - m.value("resolved").toDouble();
    });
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
    // performance.memory as it is, not rounded and held for minutes.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-precise-memory-info");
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
    // The app opens the page ahead of the tap: the page's rehearsal of
    // Plotly's code (after its load) is over before a flight comes.
    QElapsedTimer rehearsal;
    rehearsal.start();
    while (evaluate(page, QStringLiteral("window.rehearsalOver === true")) != QVariant(true)
           && rehearsal.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("page loaded to its rehearsal over: %lld ms\n", qint64(rehearsal.elapsed()));
    evaluate(page, QString::fromUtf8(kHook));
    const QByteArray loadBefore = loadAverage();
    struct Memory {
        const char *when;
        double rss;
        QVariantList heap;
    };
    std::vector<Memory> memory;
    const auto noteMemory = [&](const char *when) {
        memory.push_back({when, rendererRssMb(), evaluate(page, QString::fromUtf8(kHeap)).toList()});
    };
    noteMemory("page loaded, no chart");

    std::printf("flight: %d samples, data_ver 300, plot script %.1f MB\n", kSamples, script.size() / 1e6);
    std::vector<double> firstDraws;
    std::vector<double> shownDraws;
    std::vector<QVariantMap> firstMarks;
    for (int run = 0; run < 3; ++run) {
        evaluate(page, QString::fromUtf8(kFirstDraw).arg(script));
        if (!waitFor(page, QStringLiteral("window.__first !== null"))) {
            std::fprintf(stderr, "no draw\n");
            return 1;
        }
        const QVariantMap first = evaluate(page, QStringLiteral("window.__first")).toMap();
        firstDraws.push_back(first.value(QStringLiteral("afterplot")).toDouble());
        shownDraws.push_back(first.value(QStringLiteral("settled")).toDouble());
        QVariantMap marks = first.value(QStringLiteral("marks")).toMap();
        marks.insert(QStringLiteral("afterplot"), firstDraws.back());
        firstMarks.push_back(marks);
    }
    noteMemory("after the first draws");

    evaluate(page, QString::fromUtf8(kZoom).arg(kZoomSteps));
    if (!waitFor(page, QStringLiteral("Array.isArray(window.__zoomSteps)"))) {
        std::fprintf(stderr, "no zoom\n");
        return 1;
    }
    std::vector<double> zoom;
    for (const QVariant &v : evaluate(page, QStringLiteral("window.__zoomSteps")).toList())
        zoom.push_back(v.toDouble());
    noteMemory("after the zoom steps");
    const QVariantList zoomParts = evaluate(page, QStringLiteral("window.__zoomParts")).toList();

    double nativeFirst = -1;
    std::vector<double> nativeZoom;
#ifdef ALTROVA_BENCH_QCUSTOMPLOT
    const NativeFigures native = measureNative(map);
    nativeFirst = native.firstDraw;
    nativeZoom = native.zoomSteps;
#endif

    std::printf("%-40s %13s %17s\n", "", "chart page", "QCustomPlot");
    printRow("first draw to afterplot, best of 3", *std::min_element(firstDraws.begin(), firstDraws.end()),
             nativeFirst);
    printRow("first draw + 2 frames, best of 3", *std::min_element(shownDraws.begin(), shownDraws.end()), -1);
    printRow("first draw + 2 frames, worst of 3", *std::max_element(shownDraws.begin(), shownDraws.end()), -1);
    for (std::size_t i = 0; i < zoom.size(); ++i) {
        const QByteArray label = QByteArrayLiteral("zoom step ") + QByteArray::number(qulonglong(i + 1))
                                 + " (x range / 2)";
        printRow(label.constData(), zoom[i], i < nativeZoom.size() ? nativeZoom[i] : -1);
    }
    const auto over = [](const std::vector<double> &steps) {
        return int(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms >= kZoomStepAim; }));
    };
    const double zoomWorst = zoom.empty() ? -1 : *std::max_element(zoom.begin(), zoom.end());
    printRow("zoom steps, median", median(zoom), median(nativeZoom));
    printRow("zoom steps, worst", zoomWorst,
             nativeZoom.empty() ? -1 : *std::max_element(nativeZoom.begin(), nativeZoom.end()));
    std::printf("%-40s %10d of %d %11d of %d\n", "zoom steps at or over 50 ms", over(zoom), int(zoom.size()),
                over(nativeZoom), int(nativeZoom.size()));
    printFirstDrawBreakdown(firstMarks);
    printZoomBreakdown(zoomParts, zoom);
    std::printf("\nrenderer memory           resident (MB)   JS heap used / total (MB)\n");
    for (const Memory &m : memory) {
        if (m.heap.size() == 2)
            std::printf("%-26s %10.1f %14.1f / %.1f\n", m.when, m.rss, m.heap[0].toDouble(), m.heap[1].toDouble());
        else
            std::printf("%-26s %10.1f %17s\n", m.when, m.rss, "-");
    }
    const double firstBest = *std::min_element(shownDraws.begin(), shownDraws.end());
    std::printf("\nload average %s at the start, %s at the end\n", loadBefore.constData(), loadAverage().constData());
    std::printf("aim: first draw under %.0f ms (%s), every zoom step under %.0f ms (%s)\n", kFirstDrawAim,
                firstBest < kFirstDrawAim ? "met" : "missed", kZoomStepAim,
                !zoom.empty() && over(zoom) == 0 ? "met" : "missed");
    return 0;
}
