// The web view wrapper and the chart page in a real Qt WebEngine view
// (offscreen): the page folders, page loads, refused navigation, the drawing
// of posted flights and error texts, and the chart screen in both themes.
#include "flight_maps.h"

#include "support/chart_scripts.h"
#include "support/page_evaluate.h"
#include "support/web_input.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"
#include "l10n/app_localizations.h"
#include "services/prefs/theme_service.h"
#include "views/chart/chart_page_assets.h"
#include "views/chart/common_web_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "modules/webengine/web_page_host.h"
#include "widgets/app_theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {
// Waits until the script evaluates to the expected value.
bool waitForValue(WebPageHost *page, const QString &script, const QVariant &expected, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (evaluate(page, script) == expected)
            return true;
        QTest::qWait(50);
    }
    qWarning("%s gave %s", qPrintable(script), qPrintable(evaluate(page, script).toString()));
    return false;
}

QJsonObject flight(int dataVersion, int samples)
{
    QJsonArray records;
    for (int i = 0; i < samples; ++i) {
        const double t = i * 100.0;
        const int altitude = int(1500 * std::sin(i * M_PI / samples) + 20 * std::sin(i / 7.0));
        const int throttle = i < samples / 10 ? 1900 : 1000;
        if (dataVersion == 300)
            records.append(QJsonArray{i, t, altitude, throttle, i / 10, i < samples / 10 ? 250 : 3, 126 - i / 100});
        else
            records.append(QJsonArray{i, t, altitude, throttle, throttle * 10 - 500});
    }
    return QJsonObject{{"FLTnum", 12},
                       {"data_ver", dataVersion},
                       {"F5J_millis", 9000},
                       {"F5J_height", 1473},
                       {"throttle_shut_millis", 9000},
                       {"landing_millis", (samples - 5) * 100},
                       {"flight_mins", (samples / 10) / 60},
                       {"flight_secs", (samples / 10) % 60},
                       {"takeoff_localsecs", 1718000000},
                       {"records", records}};
}

const QString kTraceNames = QStringLiteral("Array.from(document.getElementById('chart').data || [], t => t.name).join()");

// The legend as drawn: each entry's name, the middle of its tap area (page pixels, which are the view's)
// and whether it is greyed.
struct LegendEntry {
    QString name;
    QPoint at;
    bool greyed = false;
};

QList<LegendEntry> legendOf(WebPageHost *page)
{
    const QString script = QStringLiteral(
        "JSON.stringify(document.getElementById('legend').hidden ? [] :"
        " Array.from(document.querySelectorAll('#legend .entry'), e => { const r = e.getBoundingClientRect();"
        " return [e.textContent, r.left + r.width / 2, r.top + r.height / 2, Number(getComputedStyle(e).opacity) < 1]; }))");
    QList<LegendEntry> entries;
    for (const QJsonValue &e : QJsonDocument::fromJson(evaluate(page, script).toString().toUtf8()).array()) {
        const QJsonArray entry = e.toArray();
        entries.append({entry[0].toString(), QPoint(qRound(entry[1].toDouble()), qRound(entry[2].toDouble())),
                        entry[3].toBool()});
    }
    return entries;
}

// Where each legend entry is, by name.
QMap<QString, QPoint> legendPlaces(WebPageHost *page)
{
    QMap<QString, QPoint> places;
    for (const LegendEntry &e : legendOf(page))
        places.insert(e.name, e.at);
    return places;
}

// Whether every entry is within 3 px of its place, and the legend has those entries alone.
bool legendStays(WebPageHost *page, const QMap<QString, QPoint> &places)
{
    const QMap<QString, QPoint> now = legendPlaces(page);
    bool stays = now.keys() == places.keys();
    for (auto it = places.cbegin(); stays && it != places.cend(); ++it) {
        const QPoint moved = now.value(it.key()) - it.value();
        stays = qAbs(moved.x()) <= 3 && qAbs(moved.y()) <= 3;
    }
    if (!stays) {
        QStringList said;
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            said << QStringLiteral("%1 at %2,%3 (was %4,%5)").arg(it.key()).arg(it.value().x()).arg(it.value().y())
                        .arg(places.value(it.key()).x()).arg(places.value(it.key()).y());
        qWarning("legend moved: %s", qPrintable(said.join(QStringLiteral(", "))));
    }
    return stays;
}

// The legend entry that a tap at the point reaches (its name), or what is there instead.
QString entryUnder(WebPageHost *page, QPoint at)
{
    return evaluate(page, QStringLiteral("(() => { const e = document.elementFromPoint(%1, %2);"
                                         " const entry = e && e.closest('#legend .entry');"
                                         " return entry ? entry.textContent : e ? e.tagName + '.' + e.className : 'nothing'; })()")
                              .arg(at.x())
                              .arg(at.y()))
        .toString();
}

// What the chart shows of its series: the shown ones, each with the y axis it
// is drawn on, and the y axes the layout has ("Altitude:y,Throttle In:y2|yaxis,yaxis2").
const QString kShownSeries = QStringLiteral(
    "(() => { const c = document.getElementById('chart');"
    " return c.data.filter(t => t.visible === true || t.visible === undefined).map(t => t.name + ':' + t.yaxis).join()"
    " + '|' + Object.keys(c.layout).filter(k => /^yaxis\\d*$/.test(k) && c.layout[k]).sort().join(); })()");

// kShownSeries of a chart that shows the series `shown` says: each on its own
// axis (named by its place among the series), Altitude on the left one.
QString shownSeries(const QStringList &series, const QMap<QString, bool> &shown)
{
    QStringList traces;
    QStringList axes{QStringLiteral("yaxis")};
    for (qsizetype i = 0; i < series.size(); ++i) {
        if (!shown.value(series[i]))
            continue;
        traces << series[i] + (i == 0 ? QStringLiteral(":y") : QStringLiteral(":y%1").arg(i + 1));
        if (i > 0)
            axes << QStringLiteral("yaxis%1").arg(i + 1);
    }
    axes.sort();
    return traces.join(u',') + u'|' + axes.join(u',');
}

const QStringList kSeries200{"Altitude", "Throttle In", "Throttle Out"};
const QStringList kSeries300{"Altitude", "Throttle In", "Voltage", "Current", "Energy"};

// The series a flight starts with: Altitude and Throttle In.
QMap<QString, bool> shownAtFirst(const QStringList &series)
{
    QMap<QString, bool> shown;
    for (const QString &name : series)
        shown[name] = name == QStringLiteral("Altitude") || name == QStringLiteral("Throttle In");
    return shown;
}

struct OpenedView {
    std::unique_ptr<CommonWebView> view;
    CommonWebViewController *controller = nullptr;
    int finished = 0;
    QStringList notices;

    explicit OpenedView(const QString &assetPath = WebViewPlotlyView::kAssetPath)
    {
        view = std::make_unique<CommonWebView>(assetPath, [this](CommonWebViewController &c) {
            controller = &c;
            c.onPageFinished = [this] { ++finished; };
            c.onPageNotice = [this](const QString &notice) { notices << notice; };
        });
        view->resize(900, 500);
        view->show();
    }
    WebPageHost *page() const { return view->impl()->page(); }
};
} // namespace

class ChartWebPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachOpeningCopiesThePageIntoAFolderOfItsOwn();
    void missingAssetLogsAndOpensNothing();
    void disposeBeforeInitIsHarmless();
    void pageDrawsMessagesAndShowsErrorsAsText();
    void navigationAwayIsRefused();
    void pageHasTheThemeColoursBeforeTheChartLibrary_data();
    void pageHasTheThemeColoursBeforeTheChartLibrary();
    void pageMirrorsTheNativeChart();
    void pageDrawsWhatItsPixelsShow();
    void loadedPageHoldsNoChartAndHidesTimeLabelsPastItsEdges();
    void aFlightThatComesDuringTheRehearsalIsDrawn();
    void gestureDrawsItsSamplesInOneDraw_data();
    void gestureDrawsItsSamplesInOneDraw();
    void legendTapsHideAndShowEverySeries_data();
    void legendTapsHideAndShowEverySeries();
    void legendEntriesStayUnderThePointer_data();
    void legendEntriesStayUnderThePointer();
    void legendLiesAboveADragsCover();
    void eventLabelsStayInsideThePlot();
    void eventLabelsFollowTheFieldRanges_data();
    void eventLabelsFollowTheFieldRanges();
    void pageSaysAFlightHasNoSamples_data();
    void pageSaysAFlightHasNoSamples();
    void screenDrawsItsFlight_data();
    void screenDrawsItsFlight();
    void cleanupTestCase();

private:
    std::unique_ptr<OpenedView> m_shared;
};

void ChartWebPageTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || geteuid() != 0,
             "root needs QTWEBENGINE_DISABLE_SANDBOX=1");
    m_shared = std::make_unique<OpenedView>();
    QTRY_VERIFY_WITH_TIMEOUT(m_shared->finished == 1, 30000);
}

void ChartWebPageTest::eachOpeningCopiesThePageIntoAFolderOfItsOwn()
{
    OpenedView second;
    QTRY_VERIFY_WITH_TIMEOUT(second.finished == 1, 20000);
    const QStringList firstFolders = m_shared->view->impl()->pageFolders();
    const QStringList secondFolders = second.view->impl()->pageFolders();
    QCOMPARE(firstFolders.size(), 1);
    QCOMPARE(secondFolders.size(), 1);
    QVERIFY(firstFolders.first() != secondFolders.first());
    for (const QString &folder : {firstFolders.first(), secondFolders.first()}) {
        QVERIFY(QFileInfo(folder).fileName().startsWith(QStringLiteral("altrova_webview_")));
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 6);
        for (const QString &asset : chartPageAssets(WebViewPlotlyView::kAssetPath)) {
            QFile original(asset);
            QFile copy(folder + u'/' + QFileInfo(asset).fileName());
            QVERIFY2(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly), qPrintable(copy.fileName()));
            QVERIFY(original.readAll() == copy.readAll());
        }
    }
    QCOMPARE(second.page()->url(), pageFileUrl(secondFolders.first(), QStringLiteral("plotly.html")));
    QCOMPARE(QFileInfo(QStringLiteral(":/assets/js/plotly-2.35.2.min.js")).size(), qint64(4558696));

    // Every completed load is reported, a reload included.
    second.page()->reload();
    QTRY_VERIFY_WITH_TIMEOUT(second.finished == 2, 20000);

    // The folder goes with its view; the other view's stays.
    second.view.reset();
    QVERIFY(!QFileInfo::exists(secondFolders.first()));
    QVERIFY(QFileInfo::exists(firstFolders.first()));
}

void ChartWebPageTest::missingAssetLogsAndOpensNothing()
{
    LogCapture log;
    OpenedView broken(QStringLiteral("assets/js/missing.html"));
    QTRY_VERIFY_WITH_TIMEOUT(!log.linesWith(QStringLiteral("Error loading asset on Windows: ")).isEmpty(), 20000);
    QVERIFY(broken.controller); // created before the page is opened
    QVERIFY(broken.view->impl()->pageFolders().isEmpty());
    QVERIFY(broken.page()->url().isEmpty());
    QCOMPARE(broken.finished, 0);
}

void ChartWebPageTest::disposeBeforeInitIsHarmless()
{
    bool created = false;
    {
        CommonWebView view(WebViewPlotlyView::kAssetPath, [&](CommonWebViewController &) { created = true; });
        view.show();
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!created);
}

void ChartWebPageTest::pageDrawsMessagesAndShowsErrorsAsText()
{
    WebPageHost *page = m_shared->page();
    CommonWebViewController &controller = *m_shared->controller;

    m_shared->notices.clear();
    controller.runJavaScript(WebViewPlotlyView::plotScript(flight(200, 600)));
    // The page says when the chart is drawn, and then it is.
    QTRY_COMPARE_WITH_TIMEOUT(m_shared->notices, QStringList{QStringLiteral("drawn")}, 20000);
    QCOMPARE(evaluate(page, kTraceNames).toString(), QStringLiteral("Altitude,Throttle In,Throttle Out"));
    QCOMPARE(evaluate(page, QStringLiteral("document.getElementById('chart').layout.xaxis.title.text")).toString(),
             QStringLiteral("Seconds"));
    // Throttle Out starts hidden, and has no axis until it is shown.
    QCOMPARE(evaluate(page, QStringLiteral("String(document.getElementById('chart').data[2].visible)")).toString(),
             QStringLiteral("legendonly"));
    QCOMPARE(evaluate(page, QStringLiteral("'yaxis3' in document.getElementById('chart').layout")).toBool(), false);
    QCOMPARE(evaluate(page, QStringLiteral("Object.keys(document.getElementById('chart')._fullLayout._plots).join()"))
                 .toString(),
             QStringLiteral("xy,xy2"));
    // A drawn chart: the lines are in the document.
    QVERIFY(evaluate(page, QStringLiteral("document.querySelectorAll('#chart .scatterlayer .js-line').length")).toInt() >= 2);
    QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('a[href], .modebar-btn--logo').length")).toInt(), 0);

    // The next message replaces the chart; it names its drawing, and so does its notice.
    controller.runJavaScript(WebViewPlotlyView::plotScript(flight(300, 300), 7));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));
    // The legend names the series of the chart it is drawn for.
    const auto legendNames = [&] {
        QStringList names;
        for (const LegendEntry &e : legendOf(page))
            names << e.name;
        return names;
    };
    QCOMPARE(legendNames(), kSeries300);
    // Its notice comes once the view has the frame, a moment after the document has the chart.
    QTRY_COMPARE_WITH_TIMEOUT(m_shared->notices, (QStringList{QStringLiteral("drawn"), QStringLiteral("drawn:7")}), 20000);

    // An error is shown as text in place of the chart.
    controller.runJavaScript(WebViewPlotlyView::errorScript(QStringLiteral("<b>x</b> it's\r\nbad")));
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('error').textContent"),
                         QStringLiteral("<b>x</b> it's  bad")));
    QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('#error *').length")).toInt(), 0);
    QCOMPARE(evaluate(page, QStringLiteral("document.getElementById('chart').hidden")).toBool(), true);
    QCOMPARE(legendOf(page).size(), 0);
    // A flight the page cannot draw ends in its error text, and it says so too.
    m_shared->notices.clear();
    controller.runJavaScript(WebViewPlotlyView::plotScript(QJsonObject{{"records", QJsonArray{QJsonArray{0, "x", 1, 2}}}}, 8));
    QTRY_COMPARE_WITH_TIMEOUT(m_shared->notices, QStringList{QStringLiteral("drawn:8")}, 20000);
    QVERIFY(evaluate(page, QStringLiteral("document.getElementById('error').textContent")).toString().startsWith(
        QStringLiteral("Error: ")));

    // And a plot clears the error again. The app's flight is handed to the
    // page without a message's clone; any other message is still posted.
    evaluate(page, QStringLiteral("window.seen = []; window.addEventListener('message', function (e) {"
                                  " window.seen.push(e.data['function']); }); 0"));
    controller.runJavaScript(WebViewPlotlyView::plotScript(flight(200, 50)));
    controller.runJavaScript(QStringLiteral("window.postMessage({ function: 'other' }, '*');"));
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('error').hidden"), true));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Throttle Out")));
    QCOMPARE(legendNames(), kSeries200);
    QVERIFY(waitForValue(page, QStringLiteral("window.seen.join()"), QStringLiteral("other")));
}

void ChartWebPageTest::navigationAwayIsRefused()
{
    WebPageHost *page = m_shared->page();
    const QUrl before = page->url();
    LogCapture log;
    evaluate(page, QStringLiteral("window.stayed = 1; location.href = 'file:///etc/hostname';"));
    const QString refused = QStringLiteral("WebView: refused navigation to ");
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(refused).size(), 1, 20000);
    QCOMPARE(log.linesWith(refused), QStringList{refused + QStringLiteral("file:///etc/hostname")});
    QCOMPARE(page->url(), before);
    QCOMPARE(evaluate(page, QStringLiteral("window.stayed")).toInt(), 1);
    QCOMPARE(log.linesWith(QStringLiteral("Error loading asset")), QStringList());
}

void ChartWebPageTest::pageHasTheThemeColoursBeforeTheChartLibrary_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A frame can be drawn while the charting library at the end of the body
// loads: the body has the theme's colour by then. The probe notes the body's
// colour when the library's script sets window.Plotly.
void ChartWebPageTest::pageHasTheThemeColoursBeforeTheChartLibrary()
{
    QFETCH(bool, dark);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    const QString probe = QStringLiteral(
        "(function () { var plotly; Object.defineProperty(window, 'Plotly', { configurable: true,"
        " get: function () { return plotly; },"
        " set: function (v) { if (window.bodyAtLibrary === undefined) {"
        "   var s = getComputedStyle(document.body); window.bodyAtLibrary = s.backgroundColor + ' ' + s.color; }"
        "   plotly = v; } }); })();");
    int finished = 0;
    CommonWebView view(WebViewPlotlyView::kAssetPath, [&](CommonWebViewController &c) {
        c.onPageFinished = [&] { ++finished; };
        view.impl()->page()->setStartScript(QStringLiteral("probe"), probe);
    });
    view.resize(600, 400);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(finished == 1, 20000);
    const auto css = [](const QColor &c) { return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); };
    const AppColors &colors = dark ? AppColors::dark() : AppColors::light();
    const QPalette palette = AppTheme::paletteFor(colors);
    QCOMPARE(evaluate(view.impl()->page(), QStringLiteral("window.bodyAtLibrary")).toString(),
             css(palette.color(QPalette::Window)) + u' ' + css(palette.color(QPalette::WindowText)));
    QVERIFY(palette.color(QPalette::Window) != QColor(Qt::white));
    QCOMPARE(evaluate(view.impl()->page(), QStringLiteral("typeof Plotly.newPlot")).toString(), QStringLiteral("function"));
}

void ChartWebPageTest::pageMirrorsTheNativeChart()
{
    WebPageHost *page = m_shared->page();
    CommonWebViewController &controller = *m_shared->controller;
    // Each trace: name, y axis, colour, width, shown at first; each y axis: title, side, ink, title size.
    const QString figure = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); return JSON.stringify({"
        " traces: c.data.map(t => [t.name, t.yaxis, t.line.color, t.line.width,"
        "   String(t.visible === undefined ? true : t.visible)]),"
        " axes: Object.keys(c.layout).filter(k => /^yaxis\\d*$/.test(k)).sort().map(k => [k,"
        "   c.layout[k].title.text, c.layout[k].side, c.layout[k].tickfont.color,"
        "   c.layout[k].title.font.size || 0, c.layout[k].visible !== false]),"
        " labels: (c.layout.annotations || []).map(a => [a.text, a.xshift, a.yshift]) }); })()");

    controller.runJavaScript(WebViewPlotlyView::plotScript(flight(300, 600)));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));
    const QString expected = QString::fromUtf8(
                 R"j({"traces":[["Altitude","y","#194BAF",2,"true"],["Throttle In","y2","#095409",1.5,"true"],)j"
                 R"j(["Voltage","y","#00ACC7",2,"legendonly"],["Current","y","#FF6F00",2,"legendonly"],)j"
                 R"j(["Energy","y","#9A0000",2,"legendonly"]],)j"
                 R"j("axes":[["yaxis","Meters","left","#194BAF",0,true],["yaxis2","PWM In (µs)","right","#095409",10,true]],)j"
                 R"j("labels":[["<b>F5J: 147.3m</b>",20,30],["<b>Motor Off: 00:09</b>",-40,-40],)j"
                 R"j(["<b>Landing: 01:00</b>",-40,40]]})j");
    QCOMPARE(evaluate(page, figure).toString(), expected);

    // A legend tap (a restyle) gives the series its axis, and takes it away again.
    const QString voltageAxis = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); return !!c.layout.yaxis3 && c.layout.yaxis3.visible !== false"
        " && c._fullLayout.yaxis3.overlaying === 'y' && c.data[2].yaxis === 'y3'; })()");
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: true}, [2]); 0"));
    QVERIFY(waitForValue(page, voltageAxis, true));
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: 'legendonly'}, [2]); 0"));
    QVERIFY(waitForValue(page, voltageAxis, false));

    // Input and output pulses share one scale: 950..1900 widened by 5 % of the span.
    controller.runJavaScript(WebViewPlotlyView::plotScript(flight(200, 600)));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Throttle Out")));
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: true}, [2]); 0"));
    QVERIFY(waitForValue(page, voltageAxis, true)); // the output's axis, here
    const QString ranges = QStringLiteral(
        "(() => { const l = document.getElementById('chart').layout;"
        " return [l.yaxis2.range, l.yaxis3.range].map(r => r.map(v => v.toFixed(1)).join('..')).join(); })()");
    QCOMPARE(evaluate(page, ranges).toString(), QStringLiteral("902.5..1947.5,902.5..1947.5"));

    // The altitude axis steps 1-2-5 as the native one does (130 m: every 50 m, top 200 m); a null
    // flight duration reads as zero.
    QJsonObject small{{"data_ver", 200}, {"landing_millis", 1000}, {"flight_mins", QJsonValue::Null},
                      {"records", QJsonArray{QJsonArray{0, 0, 0, 1000}, QJsonArray{1, 1000, 1300, 1000}}}};
    controller.runJavaScript(WebViewPlotlyView::plotScript(small));
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('chart').data[0].y.length"), 2));
    const QString altitude = QStringLiteral(
        "(() => { const l = document.getElementById('chart').layout;"
        " return [l.yaxis.dtick, l.yaxis.range.join('..'), l.annotations.map(a => a.text).join()].join(); })()");
    QCOMPARE(evaluate(page, altitude).toString(), QStringLiteral("50,0..200,<b>Landing: 00:00</b>"));
}

// A long flight is drawn from a part of its samples: those that make the
// picture at the plot's width, chosen again for every view of the time axis.
// What is drawn, and what a hover reads, are samples of the flight.
void ChartWebPageTest::pageDrawsWhatItsPixelsShow()
{
    WebPageHost *page = m_shared->page();
    CommonWebViewController &controller = *m_shared->controller;
    QJsonObject map = flight(300, 20000); // a sample every 100 ms, 2000 s
    QJsonArray records = map.value("records").toArray();
    QJsonArray spike = records[12345].toArray();
    spike[6] = 999; // one voltage sample far above the rest
    records[12345] = spike;
    map["records"] = records;
    controller.runJavaScript(QStringLiteral("window.testRecords = %1;")
                                 .arg(QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact))));
    controller.runJavaScript(WebViewPlotlyView::plotScript(map));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));

    // Every drawn point of every trace is the sample at its time: [drawn, wrong] per trace.
    const QString drawn = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); const col = [2, 3, 6, 5, 4];"
        " const scale = [10, 1, 10, 10, 10];"
        " return JSON.stringify(c.data.map((t, k) => [t.x.length, t.x.filter((x, j) => {"
        "   const r = window.testRecords[Math.round(x * 10)];"
        "   return !r || r[1] / 1000 !== x || r[col[k]] / scale[k] !== t.y[j]; }).length])); })()");
    const auto pointsOf = [&](int trace) {
        const QJsonArray all = QJsonDocument::fromJson(evaluate(page, drawn).toString().toUtf8()).array();
        for (const QJsonValue &t : all)
            if (t.toArray()[1].toInt() != 0)
                qWarning("wrong points: %s", qPrintable(evaluate(page, drawn).toString()));
        return all[trace].toArray()[0].toInt();
    };
    const QString xRange = QStringLiteral(
        "(() => { const x = document.getElementById('chart').data[0].x; return x[0] + '..' + x[x.length - 1]; })()");
    const int overview = pointsOf(0);
    QVERIFY2(overview > 100 && overview < 20000 / 3, qPrintable(QString::number(overview)));
    QCOMPARE(evaluate(page, xRange).toString(), QStringLiteral("0..1999.9"));

    // A legend tap on Voltage: its spike is drawn, at the same times as the altitude's samples.
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: true}, [2]); 0"));
    const QString spikeDrawn = QStringLiteral("document.getElementById('chart').data[2].y.includes(99.9)");
    QVERIFY(waitForValue(page, spikeDrawn, true));
    const QString axisRange = QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.range.join('..')");
    const QVariant firstRange = evaluate(page, axisRange);
    const int withVoltage = pointsOf(0);
    QCOMPARE(evaluate(page, QStringLiteral("(() => { const d = document.getElementById('chart').data;"
                                           " return d[0].x === d[2].x || d[0].x.join() === d[2].x.join(); })()"))
                 .toBool(),
             true);

    // A hover reads the samples of one time in every shown series.
    const QString hover = QStringLiteral(
        "JSON.stringify((document.getElementById('chart')._hoverdata || []).map(p => [p.data.name, p.x, p.y]))");
    for (const double at : {123.45, 1234.5, 1500.0}) {
        // Plotly takes one hover per 50 ms.
        QTest::qWait(100);
        evaluate(page, QStringLiteral("Plotly.Fx.hover('chart', {xval: %1}, 'xy'); 0").arg(at));
        QTest::qWait(100);
        const QString said = evaluate(page, hover).toString();
        QMap<QString, QPair<double, double>> points;
        for (const QJsonValue &p : QJsonDocument::fromJson(said.toUtf8()).array())
            points.insert(p[0].toString(), {p[1].toDouble(), p[2].toDouble()});
        QCOMPARE(points.keys(), (QStringList{"Altitude", "Throttle In", "Voltage"}));
        const double x = points["Altitude"].first;
        QVERIFY2(qAbs(x - at) < 2000.0 / 700, qPrintable(said));
        const QJsonArray sample = records[qRound(x * 10)].toArray();
        QCOMPARE(points["Altitude"], qMakePair(x, sample[2].toDouble() / 10));
        QCOMPARE(points["Throttle In"], qMakePair(x, sample[3].toDouble()));
        QCOMPARE(points["Voltage"], qMakePair(x, sample[6].toDouble() / 10));
    }

    // Zoomed in to fewer samples than pixels: every sample of the view is drawn.
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [500, 520]}); 0"));
    const QString inView = QStringLiteral(
        "document.getElementById('chart').data[0].x.filter(x => x >= 500 && x <= 520).length");
    QVERIFY(waitForValue(page, inView, 201));
    QCOMPARE(pointsOf(0) < withVoltage + 1000, true);
    // The rest of the flight stays, for a pan and for the reset, in outline: a zoom's draws walk
    // every point the traces hold, seen or not.
    QCOMPARE(evaluate(page, xRange).toString(), QStringLiteral("0..1999.9"));
    const int outside = pointsOf(0) - 201;
    QVERIFY2(outside > 50 && outside < withVoltage / 3,
             qPrintable(QStringLiteral("%1 of %2").arg(outside).arg(withVoltage)));

    // Two seconds shown: whole seconds along the axis, each once.
    const QString ticks = QStringLiteral(
        "Array.from(document.querySelectorAll('#chart .xtick text'), t => t.textContent).join()");
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [34.2, 36.4]}); 0"));
    QVERIFY(waitForValue(page, ticks, QStringLiteral("35,36")));
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [30, 60]}); 0"));
    QVERIFY(waitForValue(page, ticks, QStringLiteral("30,35,40,45,50,55,60")));

    // The reset draws the whole flight as at first, the spike included.
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.autorange': true}); 0"));
    QVERIFY(waitForValue(page, axisRange, firstRange));
    QVERIFY2(qAbs(pointsOf(0) - withVoltage) < withVoltage / 10, qPrintable(QString::number(pointsOf(0))));
    QCOMPARE(evaluate(page, spikeDrawn).toBool(), true);
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: 'legendonly'}, [2]); 0"));
    QVERIFY(waitForValue(page, QStringLiteral("'yaxis3' in document.getElementById('chart').layout"), false));
}

// The page draws and zooms a flight of its own while it loads (Plotly's code
// compiles as it first runs), and keeps nothing of it. A time label that would
// reach past the page's edges is hidden, as Plotly's 'hide past div' would.
void ChartWebPageTest::aFlightThatComesDuringTheRehearsalIsDrawn()
{
    OpenedView view;
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    WebPageHost *page = view.page();
    // The rehearsal hides the chart while it runs.
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('chart').style.visibility"),
                         QStringLiteral("hidden")));
    // Every time range the flight's chart shows, read between the page's tasks.
    evaluate(page, QStringLiteral("window.shownRanges = []; setInterval(() => {"
                                  " const c = document.getElementById('chart');"
                                  " if (c.data && c.data.length === 3) {"
                                  "   const r = c._fullLayout.xaxis.range.map(v => v.toFixed(2)).join();"
                                  "   if (window.shownRanges[window.shownRanges.length - 1] !== r)"
                                  "     window.shownRanges.push(r); } }, 1); 0"));
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(200, 900)));
    QVERIFY(waitForValue(page, QStringLiteral("window.rehearsalOver === true"), true));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Throttle Out")));
    // Its own whole range, shown, and never one of the rehearsal's zooms.
    const QString state = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); const r = c._fullLayout.xaxis.range;"
        " return [c.style.visibility, r[0] <= 0.5, r[1] >= 89 && r[1] < 120].join(); })()");
    QVERIFY(waitForValue(page, state, QStringLiteral(",true,true")));
    QTest::qWait(1500);
    QCOMPARE(evaluate(page, QStringLiteral("window.shownRanges.length")).toInt(), 1);
}

void ChartWebPageTest::loadedPageHoldsNoChartAndHidesTimeLabelsPastItsEdges()
{
    OpenedView view;
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    WebPageHost *page = view.page();
    // Its rehearsal of Plotly's code runs after the load and leaves nothing.
    QVERIFY(waitForValue(page, QStringLiteral("window.rehearsalOver === true"), true));
    QCOMPARE(evaluate(page, QStringLiteral("(() => { const c = document.getElementById('chart');"
                                           " return [c.data === undefined, c.childElementCount, c.style.visibility,"
                                           " document.querySelectorAll('.js-line').length,"
                                           " document.getElementById('legend').hidden].join(); })()"))
                 .toString(),
             QStringLiteral("true,0,,0,true"));

    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(300, 2000)));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));
    // Throttle In hidden: no axis on the right; with no margin there, the label at the plot's right
    // end sticks out of the page by half its width.
    const QString labels = QStringLiteral(
        "Array.from(document.querySelectorAll('#chart .xtick text'), t => t.textContent + ':'"
        " + (t.style.opacity || '1')).join()");
    evaluate(page, QStringLiteral("Plotly.restyle('chart', {visible: 'legendonly'}, [1]); 0"));
    QVERIFY(waitForValue(page, QStringLiteral("'yaxis2' in document.getElementById('chart').layout"), false));
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'margin.r': 0, 'xaxis.automargin': false,"
                                  " 'xaxis.range': [0, 100]}); 0"));
    QVERIFY(waitForValue(page, labels, QStringLiteral("0:1,20:1,40:1,60:1,80:1,100:0")));
    // Inside again after a zoom: shown.
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [0, 120]}); 0"));
    QVERIFY(waitForValue(page, labels, QStringLiteral("0:1,20:1,40:1,60:1,80:1,100:1,120:0")));
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [0, 110]}); 0"));
    QVERIFY(waitForValue(page, labels, QStringLiteral("0:1,20:1,40:1,60:1,80:1,100:1")));
}

void ChartWebPageTest::gestureDrawsItsSamplesInOneDraw_data()
{
    // Mouse events on the plot's drag cover, at fractions of its width.
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("whole");
    const QString helpers = QStringLiteral(
        "const cover = document.querySelector('#chart .draglayer .nsewdrag');"
        " const box = cover.getBoundingClientRect(); const y = box.top + box.height / 2;"
        " const at = f => box.left + box.width * f;"
        " const mouse = (target, type, f) => target.dispatchEvent(new MouseEvent(type,"
        "   {bubbles: true, cancelable: true, clientX: at(f), clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1}));");
    QTest::newRow("drag zoom") << helpers + QStringLiteral(
        "mouse(cover, 'mousedown', 0.5); mouse(document, 'mousemove', 0.51); mouse(document, 'mousemove', 0.52);"
        " mouse(document, 'mouseup', 0.52);") << false;
    QTest::newRow("wheel zoom") << helpers + QStringLiteral(
        "for (let i = 0; i < 50; i++) cover.dispatchEvent(new WheelEvent('wheel',"
        "   {bubbles: true, cancelable: true, clientX: at(0.3), clientY: y, deltaY: -100}));") << false;
    QTest::newRow("double-click reset") << helpers + QStringLiteral(
        "for (let i = 0; i < 2; i++) { mouse(cover, 'mousedown', 0.5); mouse(document, 'mouseup', 0.5); }") << true;
}

// A zoom by the mouse and the reset end in one draw of the traces, with the samples of the new
// range: where the relayout drew the old ones first, each line was drawn twice.
void ChartWebPageTest::gestureDrawsItsSamplesInOneDraw()
{
    QFETCH(QString, gesture);
    QFETCH(bool, whole);
    WebPageHost *page = m_shared->page();
    m_shared->controller->runJavaScript(WebViewPlotlyView::plotScript(flight(300, 20000)));
    QVERIFY(waitForValue(page, kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));
    const QString points = QStringLiteral("document.getElementById('chart').data[0].x.length");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, points).toInt() > 100, 20000);
    const int overview = evaluate(page, points).toInt();
    if (whole) {
        evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [500, 520]}); 0"));
        QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('chart').data[0].x.includes(510.1)"), true));
        QTest::qWait(300);
    }
    // Counts each line's drawings from the gesture on.
    evaluate(page, QStringLiteral(
        "window.lineDraws = 0; window.lineWatch && window.lineWatch.disconnect();"
        " window.lineWatch = new MutationObserver(records => records.forEach(r => {"
        "   if (r.type === 'attributes' && r.target.classList.contains('js-line')) window.lineDraws++;"
        "   r.addedNodes.forEach(n => { if (n.classList && n.classList.contains('js-line')) window.lineDraws++; }); }));"
        " window.lineWatch.observe(document.querySelector('#chart .cartesianlayer'),"
        "   {subtree: true, childList: true, attributes: true, attributeFilter: ['d']}); 0"));
    evaluate(page, QStringLiteral("(() => { %1 })(); 0").arg(gesture));
    QTest::qWait(1000); // the wheel's redraw waits for the wheel to rest
    const QString range = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); const r = c._fullLayout.xaxis.range;"
        " const x = c.data[0].x; const lo = Math.min(r[0], r[1]), hi = Math.max(r[0], r[1]);"
        " return JSON.stringify({ lo, hi, auto: c._fullLayout.xaxis.autorange, first: x[0], last: x[x.length - 1],"
        "   all: x.length, inView: x.filter(t => t >= lo && t <= hi).length, drawn: c.calcdata[0].length,"
        "   drawnLast: c.calcdata[0][c.calcdata[0].length - 1].x, lineDraws: window.lineDraws }); })()");
    const QString said = evaluate(page, range).toString();
    const QJsonObject figures = QJsonDocument::fromJson(said.toUtf8()).object();
    // What the traces hold is what Plotly drew.
    QCOMPARE(figures["drawn"].toInt(), figures["all"].toInt());
    QCOMPARE(figures["drawnLast"].toDouble(), figures["last"].toDouble());
    QCOMPARE(figures["first"].toDouble(), 0.0);
    QCOMPARE(figures["last"].toDouble(), 1999.9);
    if (whole) {
        QCOMPARE(figures["auto"].toBool(), true);
        QCOMPARE(figures["all"].toInt(), overview);
    } else {
        // Fewer samples than pixels in view: every one of them is drawn.
        const double lo = figures["lo"].toDouble(), hi = figures["hi"].toDouble();
        QVERIFY2(hi - lo > 1 && hi - lo < 60, qPrintable(said));
        const int samples = int(std::floor(hi * 10)) - int(std::ceil(lo * 10)) + 1;
        QCOMPARE(figures["inView"].toInt(), samples);
        // A hover reads the sample at its time.
        QTest::qWait(100);
        evaluate(page, QStringLiteral("Plotly.Fx.hover('chart', {xval: %1}, 'xy'); 0").arg((lo + hi) / 2));
        QTest::qWait(100);
        const QString hovered = evaluate(page, QStringLiteral(
            "JSON.stringify((document.getElementById('chart')._hoverdata || []).filter(p => p.data.name === 'Altitude')"
            ".map(p => [p.x, p.y]))")).toString();
        const QJsonArray point = QJsonDocument::fromJson(hovered.toUtf8()).array().at(0).toArray();
        const int i = qRound(point.at(0).toDouble() * 10);
        QVERIFY2(point.size() == 2 && qAbs(point.at(0).toDouble() - (lo + hi) / 2) < 0.2, qPrintable(hovered));
        QCOMPARE(point.at(1).toDouble(), int(1500 * std::sin(i * M_PI / 20000) + 20 * std::sin(i / 7.0)) / 10.0);
    }
    // Altitude and throttle in are shown: one drawing of each line.
    QVERIFY2(figures["lineDraws"].toInt() == 2, qPrintable(said));
}

void ChartWebPageTest::legendTapsHideAndShowEverySeries_data()
{
    QTest::addColumn<int>("dataVersion");
    QTest::addColumn<QStringList>("series");
    QTest::newRow("data version 200") << 200 << kSeries200;
    QTest::newRow("data version 300") << 300 << kSeries300;
}

// Real clicks on the legend: every series stays in it, greyed while hidden, and
// every tap hides or shows its series (with its axis), quick ones, the first
// one on the next flight and those after a reset included; no entry moves.
void ChartWebPageTest::legendTapsHideAndShowEverySeries()
{
    QFETCH(int, dataVersion);
    QFETCH(QStringList, series);
    // A page of its own: a page keeps the choice for its next flights.
    OpenedView view;
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    WebPageHost *page = view.page();
    QWidget *input = webInputTarget(page);
    QVERIFY(input);
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(dataVersion, 3000), 1));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:1")), 20000);

    QMap<QString, bool> shown = shownAtFirst(series);
    // Every tap is at the place its entry had on the first flight's chart: no
    // entry moves, this flight or the next.
    const QMap<QString, QPoint> places = legendPlaces(page);
    const auto legendMatches = [&] {
        const QList<LegendEntry> entries = legendOf(page);
        QStringList names;
        QStringList greyed;
        for (const LegendEntry &e : entries) {
            names << e.name;
            if (e.greyed)
                greyed << e.name;
        }
        QStringList hidden;
        for (const QString &name : series)
            if (!shown[name])
                hidden << name;
        if (names == series && greyed == hidden)
            return legendStays(page, places);
        qWarning("legend %s, greyed %s", qPrintable(names.join(u',')), qPrintable(greyed.join(u',')));
        return false;
    };
    const auto tap = [&](const QString &name) {
        const QString under = entryUnder(page, places.value(name));
        if (under != name) {
            qWarning("under the entry %s: %s", qPrintable(name), qPrintable(under));
            return false;
        }
        QTest::mouseClick(input, Qt::LeftButton, {}, places.value(name));
        shown[name] = !shown[name];
        return true;
    };
    const auto settled = [&] { return waitForValue(page, kShownSeries, shownSeries(series, shown)) && legendMatches(); };
    QVERIFY(settled());

    // Each series hidden and shown again, one tap at a time, in the legend's
    // order and then backwards; then all of them hidden, and shown again.
    for (const QString &name : series) {
        QVERIFY(tap(name));
        QVERIFY2(settled(), qPrintable(name));
    }
    for (auto it = series.crbegin(); it != series.crend(); ++it) {
        QVERIFY(tap(*it));
        QVERIFY2(settled(), qPrintable(*it));
    }
    for (const QString &name : series) {
        if (shown[name]) {
            QVERIFY(tap(name));
            QVERIFY2(settled(), qPrintable(name));
        }
    }
    QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('#chart .scatterlayer .js-line').length")).toInt(), 0);
    for (const QString &name : series) {
        QVERIFY(tap(name));
        QVERIFY2(settled(), qPrintable(name));
    }

    // Quick taps count one by one: two on different entries, two on the same.
    QVERIFY(tap(series[1]));
    QVERIFY(tap(series[2]));
    QVERIFY(settled());
    QVERIFY(tap(series[0]));
    QVERIFY(tap(series[0]));
    QVERIFY(tap(series[2]));
    QVERIFY(settled());

    // A zoom and the reset by a double-click on the plot keep the choice.
    const QString range = QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.range.map(Math.round).join()");
    // The whole flight (its event labels widen the range a little).
    const QString whole = QStringLiteral(
        "(() => { const xa = document.getElementById('chart')._fullLayout.xaxis;"
        " return xa.autorange === true && xa.range[0] <= 0 && xa.range[1] >= 299.9; })()");
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [100, 140]}); 0"));
    QVERIFY(waitForValue(page, range, QStringLiteral("100,140")));
    QVERIFY(settled());
    QVERIFY(tap(series[1]));
    QVERIFY(settled());
    const QPoint plotMiddle = [&] {
        const QStringList at = evaluate(page, QStringLiteral(
            "(() => { const r = document.querySelector('#chart .draglayer .nsewdrag').getBoundingClientRect();"
            " return (r.left + r.width / 2) + ',' + (r.top + r.height / 2); })()")).toString().split(u',');
        return QPoint(qRound(at.value(0).toDouble()), qRound(at.value(1).toDouble()));
    }();
    QTest::mouseClick(input, Qt::LeftButton, {}, plotMiddle);
    QTest::mouseClick(input, Qt::LeftButton, {}, plotMiddle);
    QVERIFY(waitForValue(page, whole, true));
    QVERIFY(settled());
    QVERIFY(tap(series[1]));
    QVERIFY(settled());

    // A tap while a wheel zoom waits for the wheel to rest: both hold.
    for (int i = 0; i < 5; ++i) {
        QWheelEvent wheel(plotMiddle, input->mapToGlobal(plotMiddle), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(input, &wheel);
    }
    QVERIFY(tap(series[1]));
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.autorange"), false));
    QTest::qWait(500);
    QVERIFY(settled());
    QCOMPARE(evaluate(page, QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.autorange")).toBool(),
             false);
    QVERIFY(tap(series[1]));
    QVERIFY(settled());

    // The next flight keeps the choice of the series besides the altitude,
    // which starts shown as on the native chart; its first tap counts.
    QVERIFY(tap(series[0]));
    QVERIFY(tap(series.last()));
    QVERIFY(settled());
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(dataVersion, 2000), 2));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:2")), 20000);
    shown[series[0]] = true;
    QVERIFY(settled());
    QVERIFY(tap(series.last()));
    QVERIFY(settled());
    QVERIFY(tap(series[0]));
    QVERIFY(settled());

    // A tap as the next flight comes counts once, on the flight it reaches
    // or carried over to the next one.
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(dataVersion, 2500), 3));
    QVERIFY(tap(series[1]));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:3")), 20000);
    shown[series[0]] = true;
    QVERIFY(settled());
    QCOMPARE(evaluate(page, QStringLiteral("document.getElementById('chart').data[0].x.length > 1000")).toBool(), true);

    // A press before the next flight is drawn and its release after it are
    // one tap, on the flight drawn.
    const QPoint at = places.value(series[1]);
    QCOMPARE(entryUnder(page, at), series[1]);
    QTest::mousePress(input, Qt::LeftButton, {}, at);
    QVERIFY(waitForValue(page, QStringLiteral("document.querySelectorAll('#legend .entry:active').length"), 1));
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(dataVersion, 2600), 4));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:4")), 20000);
    QTest::mouseRelease(input, Qt::LeftButton, {}, at);
    shown[series[0]] = true;
    shown[series[1]] = !shown[series[1]];
    QVERIFY(settled());
}

void ChartWebPageTest::legendEntriesStayUnderThePointer_data()
{
    QTest::addColumn<int>("dataVersion");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("taps");
    QTest::newRow("200, in order") << 200 << 900
                                   << QStringList{"Altitude", "Throttle In", "Throttle Out", "Throttle In",
                                                  "Throttle Out", "Altitude"};
    QTest::newRow("200, backwards, 800 px")
        << 200 << 800 << QStringList{"Throttle Out", "Throttle In", "Throttle In", "Altitude", "Throttle Out", "Altitude"};
    QTest::newRow("300, an axis at every tap")
        << 300 << 900
        << QStringList{"Altitude", "Throttle In", "Voltage", "Current", "Voltage", "Energy", "Throttle In"};
    QTest::newRow("300, backwards, 800 px")
        << 300 << 800
        << QStringList{"Energy", "Current", "Voltage", "Throttle In", "Altitude", "Energy", "Current", "Voltage"};
    // The window's narrowest: the legend in rows.
    QTest::newRow("300, in rows, 360 px")
        << 300 << 360 << QStringList{"Voltage", "Current", "Energy", "Throttle In", "Energy", "Voltage", "Current"};
}

// Taps at the places the entries had when the flight was drawn: before each,
// the point belongs to its entry; after each, every entry is where it was,
// however many axes the shown series have.
void ChartWebPageTest::legendEntriesStayUnderThePointer()
{
    QFETCH(int, dataVersion);
    QFETCH(int, width);
    QFETCH(QStringList, taps);
    OpenedView view;
    view.view->resize(width, 500);
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    WebPageHost *page = view.page();
    QWidget *input = webInputTarget(page);
    QVERIFY(input);
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(dataVersion, 3000), 1));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:1")), 20000);
    const QStringList series = dataVersion == 300 ? kSeries300 : kSeries200;
    QMap<QString, bool> shown = shownAtFirst(series);
    QVERIFY(waitForValue(page, kShownSeries, shownSeries(series, shown)));
    const QMap<QString, QPoint> places = legendPlaces(page);
    QCOMPARE(places.size(), series.size());

    for (qsizetype i = 0; i < taps.size(); ++i) {
        const QString &name = taps[i];
        const QByteArray step = QStringLiteral("tap %1 on %2").arg(i + 1).arg(name).toUtf8();
        QCOMPARE(entryUnder(page, places.value(name)), name);
        QTest::mouseClick(input, Qt::LeftButton, {}, places.value(name));
        shown[name] = !shown[name];
        QVERIFY2(waitForValue(page, kShownSeries, shownSeries(series, shown)), step.constData());
        QVERIFY2(legendStays(page, places), step.constData());
    }
}

// A drag's cover that outlives its drag (the page never got the release) lies
// over the whole page until the next release; the legend lies above it, so the
// next tap counts. A drag that ends on the legend zooms and toggles nothing.
void ChartWebPageTest::legendLiesAboveADragsCover()
{
    OpenedView view;
    view.view->resize(900, 500);
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    WebPageHost *page = view.page();
    QWidget *input = webInputTarget(page);
    QVERIFY(input);
    view.controller->runJavaScript(WebViewPlotlyView::plotScript(flight(300, 3000), 1));
    QTRY_VERIFY_WITH_TIMEOUT(view.notices.contains(QStringLiteral("drawn:1")), 20000);
    QMap<QString, bool> shown = shownAtFirst(kSeries300);
    QVERIFY(waitForValue(page, kShownSeries, shownSeries(kSeries300, shown)));
    const QMap<QString, QPoint> places = legendPlaces(page);
    const QStringList area = evaluate(page, QStringLiteral(
        "(() => { const r = document.querySelector('#chart .draglayer .nsewdrag').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height].join(); })()")).toString().split(u',');
    const QPoint plotMiddle(qRound(area.value(0).toDouble() + area.value(2).toDouble() / 2),
                            qRound(area.value(1).toDouble() + area.value(3).toDouble() / 2));
    const QString covers = QStringLiteral("document.querySelectorAll('.dragcover').length");

    QTest::mousePress(input, Qt::LeftButton, {}, plotMiddle);
    QVERIFY(waitForValue(page, covers, 1));
    QCOMPARE(entryUnder(page, places.value(QStringLiteral("Voltage"))), QStringLiteral("Voltage"));
    QTest::mouseClick(input, Qt::LeftButton, {}, places.value(QStringLiteral("Voltage")));
    shown[QStringLiteral("Voltage")] = true;
    QVERIFY(waitForValue(page, kShownSeries, shownSeries(kSeries300, shown)));
    QVERIFY(waitForValue(page, covers, 0));

    const QString autorange = QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.autorange");
    QCOMPARE(evaluate(page, autorange).toBool(), true);
    const QPoint end = places.value(QStringLiteral("Current"));
    QTest::mousePress(input, Qt::LeftButton, {}, plotMiddle);
    for (int step = 1; step <= 8; ++step) {
        const QPoint to = plotMiddle + (end - plotMiddle) * step / 8;
        QMouseEvent move(QEvent::MouseMove, to, input->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &move);
        QTest::qWait(20);
    }
    QTest::mouseRelease(input, Qt::LeftButton, {}, end);
    QVERIFY(waitForValue(page, autorange, false));
    QVERIFY(waitForValue(page, covers, 0));
    QTest::qWait(300);
    QCOMPARE(evaluate(page, kShownSeries).toString(), shownSeries(kSeries300, shown));
    QVERIFY(legendStays(page, places));
}

// Zoomed so that a label's point is near an edge of the plot, the label stays
// inside the plot (it covered the "Meters" title on the left, the throttle's
// on the right), at every zoom, at every move of a pan and after the reset.
void ChartWebPageTest::eventLabelsStayInsideThePlot()
{
    WebPageHost *page = m_shared->page();
    QWidget *input = webInputTarget(page);
    QVERIFY(input);
    m_shared->notices.clear();
    // Throttle In shown: an axis on either side. F5J and motor off at 9 s, landing at 299.5 s.
    m_shared->controller->runJavaScript(WebViewPlotlyView::plotScript(flight(300, 3000), 21));
    QTRY_VERIFY_WITH_TIMEOUT(m_shared->notices.contains(QStringLiteral("drawn:21")), 20000);
    QVERIFY(waitForValue(page, kShownSeries, QStringLiteral("Altitude:y,Throttle In:y2|yaxis,yaxis2")));
    // Each drawn event label (Plotly leaves an empty group for a label whose
    // point is off the axes), and whether its box lies inside the plot ("F5J: 147.3m:in").
    const QString placed = QStringLiteral(
        "(() => { const c = document.getElementById('chart'); const fl = c._fullLayout;"
        " const p = fl._paper.node().getBoundingClientRect();"
        " const l = p.left + fl._size.l, t = p.top + fl._size.t, r = l + fl._size.w, b = t + fl._size.h;"
        " return Array.from(c.querySelectorAll('.infolayer g.annotation rect.bg'), r => r.closest('g.annotation')).map(g => {"
        "   const box = g.getBoundingClientRect(); const a = fl.annotations[Number(g.getAttribute('data-index'))];"
        "   return a.text.replace(/<[^>]+>/g, '') + ':' + (box.left >= l - 0.5 && box.right <= r + 0.5"
        "     && box.top >= t - 0.5 && box.bottom <= b + 0.5 ? 'in' : 'out'); }).join(); })()");
    const QString early = QStringLiteral("F5J: 147.3m:in,Motor Off: 00:09:in");
    const QString late = QStringLiteral("Landing: 05:00:in");
    const QString all = early + u',' + late;
    QVERIFY(waitForValue(page, placed, all));

    const QString range = QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.range.map(v => v.toFixed(1)).join()");
    const auto zoom = [&](double lo, double hi) {
        evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [%1, %2]}); 0").arg(lo).arg(hi));
        return waitForValue(page, range, QStringLiteral("%1,%2").arg(lo, 0, 'f', 1).arg(hi, 0, 'f', 1));
    };
    // The points of the early labels just inside the left edge, of the landing
    // just inside the right one; and well inside.
    QVERIFY(zoom(8.8, 30));
    QVERIFY(waitForValue(page, placed, early));
    QVERIFY(zoom(-20, 9.2));
    QVERIFY(waitForValue(page, placed, early));
    QVERIFY(zoom(299.3, 320));
    QVERIFY(waitForValue(page, placed, late));
    QVERIFY(zoom(280, 299.7));
    QVERIFY(waitForValue(page, placed, late));
    QVERIFY(zoom(0, 150));
    QVERIFY(waitForValue(page, placed, early));

    // A pan (a drag with Shift) that carries the early labels' point to the
    // left edge and beyond: inside at every move, gone once the point is.
    const QStringList area = evaluate(page, QStringLiteral(
        "(() => { const r = document.querySelector('#chart .draglayer .nsewdrag').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height].join(); })()")).toString().split(u',');
    const QPoint from(qRound(area[0].toDouble() + area[2].toDouble() * 0.5),
                      qRound(area[1].toDouble() + area[3].toDouble() * 0.5));
    QTest::mousePress(input, Qt::LeftButton, Qt::ShiftModifier, from);
    const double pixelsPerSecond = area[2].toDouble() / 150;
    for (const double seconds : {4.0, 8.0, 8.5, 8.9, 9.5}) {
        const QPoint to = from - QPoint(qRound(seconds * pixelsPerSecond), 0);
        QMouseEvent move(QEvent::MouseMove, to, input->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QCoreApplication::sendEvent(input, &move);
        const QString expected = seconds < 9 ? early : QString();
        QVERIFY2(waitForValue(page, placed, expected), qPrintable(QString::number(seconds)));
    }
    const QPoint back = from - QPoint(qRound(8.5 * pixelsPerSecond), 0);
    QMouseEvent move(QEvent::MouseMove, back, input->mapToGlobal(back), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(input, &move);
    QTest::mouseRelease(input, Qt::LeftButton, Qt::ShiftModifier, back);
    QVERIFY(waitForValue(page, placed, early));
    QVERIFY(!evaluate(page, range).toString().startsWith(QStringLiteral("0.0,")));

    // A wheel zoom towards the left edge, and the reset by a double-click.
    const QPoint edge(qRound(area[0].toDouble() + 2), from.y());
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(edge, input->mapToGlobal(edge), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(input, &wheel);
        QVERIFY(waitForValue(page, placed, early));
    }
    // Plotly draws a wheel zoom's samples once the wheel has rested (a reset
    // before that is followed by a wheel step's zoom).
    QTest::qWait(500);
    QTest::mouseClick(input, Qt::LeftButton, {}, from);
    QTest::mouseClick(input, Qt::LeftButton, {}, from);
    QVERIFY(waitForValue(page, QStringLiteral("document.getElementById('chart')._fullLayout.xaxis.autorange"), true));
    QVERIFY(waitForValue(page, placed, all));
}

// The page's event labels by the rule of the fields (the same table as the
// native chart's).
void ChartWebPageTest::eventLabelsFollowTheFieldRanges_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QStringList>("labels");
    for (const flightmaps::EventLabelCase &c : flightmaps::eventLabelCases())
        QTest::newRow(c.name) << flightmaps::eventLabelFlight(c.fields) << c.labels;
}

void ChartWebPageTest::eventLabelsFollowTheFieldRanges()
{
    QFETCH(QJsonObject, map);
    static quint64 drawing = 1000;
    ++drawing;
    m_shared->notices.clear();
    m_shared->controller->runJavaScript(WebViewPlotlyView::plotScript(map, drawing));
    const QString drawn = QStringLiteral("drawn:%1").arg(drawing);
    QTRY_VERIFY_WITH_TIMEOUT(m_shared->notices.contains(drawn), 20000);
    const QString texts = QStringLiteral(
        "(document.getElementById('chart').layout.annotations || []).map(a => a.text.replace(/<[^>]+>/g, '')).join('|')");
    QTEST(evaluate(m_shared->page(), texts).toString().split(u'|', Qt::SkipEmptyParts), "labels");
}

void ChartWebPageTest::pageSaysAFlightHasNoSamples_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("de") << QStringLiteral("de");
}

// The page gets its texts in the app's language when it opens.
void ChartWebPageTest::pageSaysAFlightHasNoSamples()
{
    QFETCH(QString, language);
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(language)));
    const QString said = AppLocalizations::of().flightNoData();
    OpenedView view;
    QTRY_VERIFY_WITH_TIMEOUT(view.finished == 1, 20000);
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    const QString notes = QStringLiteral(
        "(() => { const l = document.getElementById('chart').layout;"
        " return l ? (l.annotations || []).filter(a => a.xref === 'paper').map(a => a.text).join('|') : 'none'; })()");
    const auto plot = [&](const QJsonObject &map) {
        view.notices.clear();
        view.controller->runJavaScript(WebViewPlotlyView::plotScript(map));
        return QTest::qWaitFor([&] { return !view.notices.isEmpty(); }, 20000);
    };
    // Every text the chart draws: event labels, tick labels, axis titles, the legend's names.
    const QString everyText = QStringLiteral(
        "Array.from(document.querySelectorAll('#chart svg text'), t => t.textContent)"
        ".concat(document.getElementById('legend').hidden ? []"
        "  : Array.from(document.querySelectorAll('#legend .entry'), e => e.textContent))"
        ".filter(t => t).join('|')");
    // The page's pixels that are not its background, outside the note's box.
    const auto inkedBesideTheNote = [&] {
        const QStringList box = evaluate(view.page(), QStringLiteral(
            "(() => { const a = document.querySelector('#chart .infolayer g.annotation');"
            " const r = a ? a.getBoundingClientRect() : {left: 0, top: 0, right: 0, bottom: 0};"
            " return [r.left, r.top, r.right, r.bottom].join(); })()")).toString().split(u',');
        const QRect note = QRect(QPoint(int(box.value(0).toDouble()), int(box.value(1).toDouble())),
                                 QPoint(int(box.value(2).toDouble()), int(box.value(3).toDouble()))).adjusted(-3, -3, 3, 3);
        const QImage image = view.view->grab().toImage();
        const QColor background = image.pixelColor(1, 1);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                inked += !note.contains(x, y) && (qAbs(c.red() - background.red()) > 24
                                                  || qAbs(c.green() - background.green()) > 24
                                                  || qAbs(c.blue() - background.blue()) > 24);
            }
        return inked;
    };
    // A flight with samples first: the next, empty one keeps nothing of its chart.
    QVERIFY(plot(flight(200, 50)));
    QVERIFY(evaluate(view.page(), everyText).toString().contains(QStringLiteral("Meters")));
    QTRY_VERIFY_WITH_TIMEOUT(inkedBesideTheNote() > 1000, 5000);
    // No records, an empty list, and records too short to hold a sample; with
    // an F5J launch logged, which has no line to be placed on.
    for (const QJsonObject &map : {QJsonObject{{"data_ver", 300}, {"F5J_millis", 35000}, {"F5J_height", 1200}},
                                   QJsonObject{{"records", QJsonArray{}}},
                                   QJsonObject{{"records", QJsonArray{QJsonArray{0, 100, 20}}}, {"F5J_millis", 0}}}) {
        QVERIFY(plot(map));
        QCOMPARE(evaluate(view.page(), notes).toString(), said);
        // The note alone: no event label, no numbers along the axes, no axis
        // title, no legend; and no line (an axis, the grid) beside it.
        QCOMPARE(evaluate(view.page(), everyText).toString(), said);
        QTRY_COMPARE_WITH_TIMEOUT(inkedBesideTheNote(), 0, 5000);
        QCOMPARE(evaluate(view.page(), QStringLiteral("document.getElementById('error').hidden")).toBool(), true);
        // Drawn as text on the plot, not as markup.
        QVERIFY(evaluate(view.page(), QStringLiteral("document.getElementById('chart').textContent")).toString().contains(said));
    }
    // The plot fills the page beside the legend, shown again above it.
    const QString fills = QStringLiteral(
        "(() => { const c = document.getElementById('chart'), l = document.getElementById('legend');"
        " return c._fullLayout.height === c.clientHeight && c.getBoundingClientRect().bottom === window.innerHeight"
        " && c._fullLayout._size.t + c.getBoundingClientRect().top === (l.hidden ? 8 : l.getBoundingClientRect().bottom); })()");
    QCOMPARE(evaluate(view.page(), fills).toBool(), true);
    QVERIFY(plot(flight(200, 50)));
    QCOMPARE(evaluate(view.page(), notes).toString(), QString());
    QCOMPARE(legendOf(view.page()).size(), 3);
    QCOMPARE(evaluate(view.page(), fills).toBool(), true);
    QVERIFY(evaluate(view.page(), everyText).toString().contains(QStringLiteral("Seconds")));
}

void ChartWebPageTest::screenDrawsItsFlight_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("chart-web-light") << false;
    QTest::newRow("chart-web-dark") << true;
}

void ChartWebPageTest::screenDrawsItsFlight()
{
    QFETCH(bool, dark);
    LogCapture log;
    ShellRegistry shell;
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);

    WebViewPlotlyView screen(shell.registry, flight(300, 3000), QStringLiteral("12"), QStringLiteral("Last flight"),
                             QStringList{"13", "12", "11"});
    screen.resize(1100, 620);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTRY_VERIFY_WITH_TIMEOUT(screen.isReady(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!screen.coverShown(), 20000);
    QCOMPARE(withoutDrawing(screen.lastScript().value_or(QString())), WebViewPlotlyView::plotScript(flight(300, 3000)));
    auto *web = screen.findChild<CommonWebView *>();
    QVERIFY(web);
    QVERIFY(waitForValue(web->impl()->page(), kTraceNames, QStringLiteral("Altitude,Throttle In,Voltage,Current,Energy")));
    QVERIFY(waitForValue(web->impl()->page(),
                         QStringLiteral("document.querySelectorAll('#chart .scatterlayer .js-line').length > 0"), true));
    // The inks of the native chart: as named on the light theme, lifted to a readable lightness
    // with their hue kept on the dark one; each axis in its series' ink (all series shown).
    const QString plots = QStringLiteral("Object.keys(document.getElementById('chart')._fullLayout._plots).length");
    evaluate(web->impl()->page(), QStringLiteral("Plotly.restyle('chart', {visible: true}); 0"));
    QVERIFY(waitForValue(web->impl()->page(), plots, 5));
    const QStringList inks = evaluate(web->impl()->page(),
                                      QStringLiteral("(() => { const c = document.getElementById('chart');"
                                                     " return c.data.map((t, i) => t.line.color + ' '"
                                                     " + c.layout[i ? 'yaxis' + (i + 1) : 'yaxis'].tickfont.color)"
                                                     ".join(); })()"))
                                 .toString()
                                 .split(u',');
    const QList<QRgb> named{0xFF194BAF, 0xFF095409, 0xFF00ACC7, 0xFFFF6F00, 0xFF9A0000};
    QCOMPARE(inks.size(), named.size());
    for (qsizetype i = 0; i < inks.size(); ++i) {
        const QStringList pair = inks[i].split(u' ');
        QCOMPARE(pair.value(1), pair.value(0));
        const QColor drawn(pair.value(0));
        const QColor want(named[i]);
        if (!dark) {
            QCOMPARE(drawn, want);
            continue;
        }
        QVERIFY2(qAbs(drawn.lightness() - 150) <= 2, qPrintable(inks[i]));
        QVERIFY2(qAbs(drawn.hslHue() - want.hslHue()) <= 2, qPrintable(inks[i]));
    }
    evaluate(web->impl()->page(), QStringLiteral("Plotly.restyle('chart', {visible: 'legendonly'}, [2, 3, 4]); 0"));
    QVERIFY(waitForValue(web->impl()->page(), plots, 2));
    // The event labels: white boxes with the navy label ink on the light
    // theme; on the dark one the page's own colour, the ink lifted.
    const QStringList boxes = evaluate(web->impl()->page(),
                                       QStringLiteral("document.getElementById('chart').layout.annotations"
                                                      ".map(a => [a.bgcolor, a.bordercolor, a.font.color].join(';')).join('|')"))
                                  .toString()
                                  .split(u'|');
    QCOMPARE(boxes.size(), 3);
    const QColor window = AppTheme::paletteFor(dark ? AppColors::dark() : AppColors::light()).color(QPalette::Window);
    for (const QString &box : boxes) {
        const QStringList parts = box.split(u';');
        if (!dark) {
            QCOMPARE(parts, (QStringList{"rgba(255, 255, 255, 0.75)", "#d0d0d0", "#011B50"}));
            continue;
        }
        QCOMPARE(parts.value(0),
                 QStringLiteral("rgba(%1, %2, %3, 0.75)").arg(window.red()).arg(window.green()).arg(window.blue()));
        QCOMPARE(parts.value(1), QStringLiteral("rgba(228, 226, 230, 0.3)"));
        const QColor ink(parts.value(2));
        QVERIFY2(qAbs(ink.lightness() - 150) <= 2, qPrintable(box));
        QVERIFY2(qAbs(ink.hslHue() - QColor(0xFF011B50).hslHue()) <= 2, qPrintable(box));
    }
    // And so they are drawn: the box's fill is the page's colour.
    const QString fill = evaluate(web->impl()->page(),
                                  QStringLiteral("getComputedStyle(document.querySelector('#chart .annotation rect.bg')).fill"))
                             .toString();
    QCOMPARE(fill, dark ? QStringLiteral("rgb(%1, %2, %3)").arg(window.red()).arg(window.green()).arg(window.blue())
                        : QStringLiteral("rgb(255, 255, 255)"));
    QTest::qWait(300); // let the compositor hand over a frame

    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString file = dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    const QImage image = screen.grab().toImage();
    QVERIFY(image.save(file));
    qInfo("saved %s", qPrintable(file));
    // Some of the altitude line's blue is on the picture.
    int blue = 0;
    for (int y = 60; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            blue += (qAbs(c.red() - 0x19) < 40 && qAbs(c.green() - 0x4B) < 40 && qAbs(c.blue() - 0xAF) < 40);
        }
    QVERIFY2(blue > 100, qPrintable(QString::number(blue)));

    // Altitude hidden and Voltage shown by taps on the legend; then zoomed so
    // that the early labels' point (9 s) is at the left edge, the landing's
    // (299.5 s) at the right one.
    WebPageHost *page = web->impl()->page();
    QWidget *input = webInputTarget(page);
    QVERIFY(input);
    for (const QString &name : {QStringLiteral("Altitude"), QStringLiteral("Voltage")}) {
        for (const LegendEntry &e : legendOf(page))
            if (e.name == name)
                QTest::mouseClick(input, Qt::LeftButton, {}, e.at);
    }
    QVERIFY(waitForValue(page, kShownSeries, QStringLiteral("Throttle In:y2,Voltage:y3|yaxis,yaxis2,yaxis3")));
    const auto save = [&](const QString &suffix) {
        QTest::qWait(300);
        const QString file = dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + suffix + QStringLiteral(".png");
        QVERIFY(screen.grab().save(file));
        qInfo("saved %s", qPrintable(file));
    };
    save(QStringLiteral("-hidden"));
    for (const QString &name : {QStringLiteral("Altitude"), QStringLiteral("Voltage")}) {
        for (const LegendEntry &e : legendOf(page))
            if (e.name == name)
                QTest::mouseClick(input, Qt::LeftButton, {}, e.at);
    }
    QVERIFY(waitForValue(page, kShownSeries, QStringLiteral("Altitude:y,Throttle In:y2|yaxis,yaxis2")));
    const QString labelsDrawn = QStringLiteral("document.querySelectorAll('#chart .infolayer g.annotation rect.bg').length");
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [8.8, 40]}); 0"));
    QVERIFY(waitForValue(page, labelsDrawn, 2));
    save(QStringLiteral("-zoomed-left"));
    evaluate(page, QStringLiteral("Plotly.relayout('chart', {'xaxis.range': [280, 299.7]}); 0"));
    QVERIFY(waitForValue(page, labelsDrawn, 1));
    save(QStringLiteral("-zoomed-right"));
    // The page's own scripts ran without a fault.
    QCOMPARE(log.linesWith(QStringLiteral("Uncaught")), QStringList());
}

void ChartWebPageTest::cleanupTestCase()
{
    const QStringList folders = m_shared->view->impl()->pageFolders();
    QCOMPARE(folders.size(), 1);
    m_shared.reset();
    QVERIFY(!QFileInfo::exists(folders.first()));
}

QTEST_MAIN(ChartWebPageTest)
#include "tst_chart_web_page.moc"
