// The chart screen's script sequences on a recording controller and the
// manual clock: readiness, the fallback, navigation, the unreachable logger,
// fetch failures and the escaping of error texts.
#include "support/chart_scripts.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "support/flight_json.h"
#include "utils/service_registry.h"
#include "views/chart/chart_page_assets.h"
#include "views/chart/flight_export_button.h"
#include "views/chart/web_view_plotly_view.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {
// Runs WebViewPlotlyView without a web engine: a controller that writes down each script stands in
// for the page, and a plain widget for the web view. Screen ties these to a ManualClock and a
// service registry. A test opens the view, calls webViewCreated() to hand over the controller,
// then plays the page's part with finishLoad() and notice(), or advances the clock to reach the
// fallback. Flights that are not given come from a FakeLoggerHttp over real requests, so those
// results are waited for with QTRY macros, while clock steps take effect at once.
class RecordingController : public CommonWebViewController {
public:
    QStringList scripts;
    int loads = 0;
    // Completes without suspending, so the script is in the list when the call returns and tests
    // can check it without waiting.
    QCoro::Task<void> runJavaScript(QString script) override
    {
        scripts << script;
        co_return;
    }
    // Counts the call and reports no finish; a test decides with finishLoad() when the page has
    // loaded.
    QCoro::Task<void> loadAsset() override
    {
        ++loads;
        co_return;
    }
    // The handler is empty until the view has been given the controller and has set it.
    void finishLoad()
    {
        if (onPageFinished)
            onPageFinished();
    }
    // The page's word that the answer to the last script is on the screen:
    // "drawn:" and the drawing the script named.
    void notice(QString word = QString())
    {
        // Without an argument the word answers the last script; a given word is sent as it is.
        if (word.isNull()) {
            // A script ending in "drawing: 42 }, '*');" gives "drawn:42". An error script has no
            // number and gives plain "drawn". With no script sent yet, value(-1) yields an empty
            // string, so the word is plain "drawn" too.
            const QRegularExpressionMatch named =
                QRegularExpression(QStringLiteral("drawing: (\\d+) }")).match(scripts.value(scripts.size() - 1));
            word = QStringLiteral("drawn") + (named.hasMatch() ? QStringLiteral(":") + named.captured(1) : QString());
        }
        if (onPageNotice)
            onPageNotice(word);
    }
    // The scripts without their drawing numbers.
    QStringList plainScripts() const { return withoutDrawings(scripts); }
};

// A small flight of two records. The default takeoff is after 2021-02-01, so its title gets a
// date.
QJsonObject flight(int number, qint64 takeoff = 1700000000)
{
    return QJsonObject{{"FLTnum", number},
                       {"data_ver", 200},
                       {"takeoff_localsecs", takeoff},
                       {"records", QJsonArray{QJsonArray{0, 0, 10, 1000, 10000}, QJsonArray{1, 100, 25, 1500, 15000}}}};
}

// One screen on a recording controller; the web view "comes up" when the test says.
struct Screen {
    // The members are in order of dependence: the view is last and goes first, while the
    // controller, registry and clock it uses are still there.
    ManualClock clock;
    ServiceRegistry registry;
    RecordingController controller;
    // Kept from the factory in open() until webViewCreated() calls it, so a test can choose the
    // moment the web view comes up.
    WebViewImpl::CreatedCallback created;
    std::unique_ptr<WebViewPlotlyView> view;

    Screen() { registry.setClock(&clock); }
    ~Screen() { view.reset(); }

    ApiService &api() { return registry.get<ApiService>(); }

    // With data the flight is plotted without a request; without it, the flight is fetched by its
    // id. The list of ids, newest first, is what the arrows step through.
    void open(std::optional<QJsonObject> data, std::optional<QString> id, std::optional<QStringList> ids = {})
    {
        view = std::make_unique<WebViewPlotlyView>(
            registry, std::move(data), std::move(id), QStringLiteral("Last flight"), std::move(ids),
            [this](QWidget *parent, WebViewImpl::CreatedCallback onCreated) {
                // Stores the callback instead of calling it, and returns an empty widget as the
                // web view.
                created = std::move(onCreated);
                return new QWidget(parent);
            });
        view->resize(900, 500);
    }
    // The web view comes up after the screen has been shown.
    void webViewCreated()
    {
        // The order matters: a screen that is not shown ignores the page's load and the fallback,
        // and would send no script.
        view->show();
        created(controller);
    }
    // Null when the screen has no such arrow, as with a list of one flight.
    QAbstractButton *arrow(const char *name) { return view->findChild<QAbstractButton *>(QLatin1String(name)); }
};

QString disconnectedScript()
{
    return WebViewPlotlyView::errorScript(AppLocalizations::of().deviceDisconnected());
}
} // namespace

class WebViewPlotlyViewTest : public QObject {
    Q_OBJECT
private slots:
    void pageLoadBeforeFallbackPlotsOnce();
    void fallbackScriptIsSentAgainAtALateLoad_data();
    void fallbackScriptIsSentAgainAtALateLoad();
    void fetchRunningAtLateLoadSendsItsScriptOnce();
    void reloadRepeatsLastScript();
    void stepBeforeReadyRunsNotReadyScriptThenReadinessPlotsTheChosenFlight();
    void givenMapServesItsFlightAgainWhenNavigationReturns();
    void fetchFailures_data();
    void fetchFailures();
    void screenClosedDuringFetchSendsNothing();
    void screenLeftBeforeThePageSendsNothing_data();
    void screenLeftBeforeThePageSendsNothing();
    void coverAndByteLine();
    void coverStaysUntilThePageHasDrawn();
    void coverAtTheFallbackAndOnErrors();
    void arrowsFollowThePosition();
    void titleDate_data();
    void titleDate();
    void escaping_data();
    void escaping();
    void scriptsAreExact();
    void pageUrl_data();
    void pageUrl();
};

// The page loads after 1 s, ahead of the 3 s fallback, and gets one plot script. Advancing to 4 s
// in all passes the fallback's time and must not send a second.
void WebViewPlotlyViewTest::pageLoadBeforeFallbackPlotsOnce()
{
    Screen s;
    s.open(flight(12), QStringLiteral("12"));
    s.webViewCreated();
    QVERIFY(s.controller.scripts.isEmpty());
    s.clock.advance(std::chrono::seconds(1));
    s.controller.finishLoad();
    QCOMPARE(s.controller.plainScripts(), QStringList{WebViewPlotlyView::plotScript(flight(12))});
    s.clock.advance(std::chrono::seconds(3));
    QCOMPARE(s.controller.scripts.size(), 1);
    QVERIFY(s.view->isReady());
}

void WebViewPlotlyViewTest::fallbackScriptIsSentAgainAtALateLoad_data()
{
    QTest::addColumn<bool>("givenMap");
    QTest::newRow("plot from the given map") << true;
    QTest::newRow("no logger: the disconnected text") << false;
}

// Pins the fallback to the millisecond: nothing at 2999 ms, the script at 3000 ms. A load after
// that sends the same script once more, whether it is a plot or an error text.
void WebViewPlotlyViewTest::fallbackScriptIsSentAgainAtALateLoad()
{
    QFETCH(bool, givenMap);
    Screen s;
    s.open(givenMap ? std::optional(flight(7)) : std::nullopt, QStringLiteral("7"));
    s.webViewCreated();
    s.clock.advance(std::chrono::milliseconds(2999));
    QVERIFY(s.controller.scripts.isEmpty());
    s.clock.advance(std::chrono::milliseconds(1));
    // No device address is set, so without a given map the screen can only report the lost logger.
    const QString expected = givenMap ? WebViewPlotlyView::plotScript(flight(7)) : disconnectedScript();
    QCOMPARE(s.controller.plainScripts(), QStringList{expected});

    s.controller.finishLoad();
    QCOMPARE(s.controller.plainScripts(), (QStringList{expected, expected}));

    // Without a logger the app goes home 3 s after the message.
    const qint64 before = s.api().returnHomeRequests().value();
    s.clock.advance(ApiService::kReturnHomeDelay);
    QCOMPARE(s.api().returnHomeRequests().value(), before + (givenMap ? 0 : 1));
}

// At the fallback the screen starts a fetch instead of sending a script. A page load in the middle
// of it must neither start a second fetch nor send something early.
void WebViewPlotlyViewTest::fetchRunningAtLateLoadSendsItsScriptOnce()
{
    Screen s;
    FakeLoggerHttp logger;
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(flightJson(flight(4)));
    // The logger takes the request but holds its answer until release(), which keeps the fetch
    // running for as long as the test needs.
    reply.hold = true;
    logger.on(QStringLiteral("/structsaved.json"), reply);
    s.api().setDeviceIp(logger.address());
    s.open(std::nullopt, QStringLiteral("4"));
    s.webViewCreated();
    s.clock.advance(WebViewPlotlyView::kReadyFallback);
    // The request travels through the real event loop, which the manual clock does not drive.
    QTRY_COMPARE(logger.requestCount(), 1);
    QVERIFY(s.view->isLoading());
    s.controller.finishLoad(); // nothing sent yet, so nothing to repeat
    QVERIFY(s.controller.scripts.isEmpty());
    logger.release();
    QTRY_COMPARE(s.controller.scripts.size(), 1);
    QCOMPARE(s.controller.plainScripts().first(), WebViewPlotlyView::plotScript(flight(4)));
    // The id given to open() goes to the logger as the "flight" query item.
    QCOMPARE(logger.requests().first().query, QByteArray("flight=4"));
    QCOMPARE(s.view->shownFlightData(), std::optional(flight(4)));
}

// One script per load: the first load plots, the two after it send the same plot again.
void WebViewPlotlyViewTest::reloadRepeatsLastScript()
{
    Screen s;
    s.open(flight(3), QStringLiteral("3"));
    s.webViewCreated();
    s.controller.finishLoad();
    s.controller.finishLoad();
    s.controller.finishLoad();
    QCOMPARE(s.controller.plainScripts(), QStringList(3, WebViewPlotlyView::plotScript(flight(3))));
}

// A step before the page is ready changes the chosen flight at once but only sends the not-ready
// text, without a request. Readiness then fetches flight 11 and plots it, not the given flight 12.
void WebViewPlotlyViewTest::stepBeforeReadyRunsNotReadyScriptThenReadinessPlotsTheChosenFlight()
{
    Screen s;
    FakeLoggerHttp logger;
    logger.on(QStringLiteral("/structsaved.json"), FakeLoggerHttp::json(flightJson(flight(11))));
    s.api().setDeviceIp(logger.address());
    s.open(flight(12), QStringLiteral("12"), QStringList{"12", "11", "10"});
    s.webViewCreated();
    s.arrow("olderArrow")->click();
    QCOMPARE(s.view->flightId(), std::optional<QString>(QStringLiteral("11")));
    QCOMPARE(s.controller.plainScripts(), QStringList{WebViewPlotlyView::notReadyScript()});
    QCOMPARE(logger.requestCount(), 0);

    s.controller.finishLoad();
    QTRY_COMPARE(s.controller.scripts.size(), 2);
    QCOMPARE(s.controller.plainScripts().at(1), WebViewPlotlyView::plotScript(flight(11)));
    QCOMPARE(logger.requests().first().query, QByteArray("flight=11"));
}

// The map given to open() stays tied to its flight. Going from 12 to 11 costs one request; coming
// back to 12 costs none and plots the given map again.
void WebViewPlotlyViewTest::givenMapServesItsFlightAgainWhenNavigationReturns()
{
    Screen s;
    FakeLoggerHttp logger;
    logger.on(QStringLiteral("/structsaved.json"), FakeLoggerHttp::json(flightJson(flight(11))));
    s.api().setDeviceIp(logger.address());
    s.open(flight(12), QStringLiteral("12"), QStringList{"12", "11"});
    s.webViewCreated();
    s.controller.finishLoad();
    QCOMPARE(s.controller.scripts.size(), 1);
    QCOMPARE(logger.requestCount(), 0);

    // The arrows stay under the pointer: the next flight loads without its date.
    QCoreApplication::processEvents();
    // Taken after the layout has settled, with the date in the title. The same position is then
    // compared while flight 11 loads, and again when it is there.
    const QPoint newerAt = s.arrow("newerArrow")->mapTo(s.view.get(), QPoint());
    s.arrow("olderArrow")->click();
    QCoreApplication::processEvents();
    QCOMPARE(s.arrow("newerArrow")->mapTo(s.view.get(), QPoint()), newerAt);
    QTRY_COMPARE(s.controller.scripts.size(), 2);
    QCOMPARE(s.arrow("newerArrow")->mapTo(s.view.get(), QPoint()), newerAt);
    QCOMPARE(s.controller.plainScripts().at(1), WebViewPlotlyView::plotScript(flight(11)));
    QCOMPARE(logger.requestCount(), 1);

    s.arrow("newerArrow")->click();
    // No waiting: without a fetch the script is sent within the click.
    QCOMPARE(s.controller.scripts.size(), 3);
    QCOMPARE(s.controller.plainScripts().at(2), WebViewPlotlyView::plotScript(flight(12)));
    QCOMPARE(logger.requestCount(), 1);
    QCOMPARE(s.view->shownFlightData(), std::optional(flight(12)));
}

// The first row fails by its status, the second has a good status but a body that is not JSON.
// Both end in the same text.
void WebViewPlotlyViewTest::fetchFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("HTTP error: the error text") << 500 << QStringLiteral("window.displayError('Error fetching data: ");
    QTest::newRow("not JSON: the error text") << 200 << QStringLiteral("window.displayError('Error fetching data: ");
}

void WebViewPlotlyViewTest::fetchFailures()
{
    QFETCH(int, status);
    QFETCH(QString, prefix);
    Screen s;
    FakeLoggerHttp logger;
    // The body has an apostrophe and a line break, both of which would end a quoted JavaScript
    // string if they reached the script unescaped.
    logger.on(QStringLiteral("/structsaved.json"), FakeLoggerHttp::text("it's\r\nbroken", status));
    s.api().setDeviceIp(logger.address());
    s.open(std::nullopt, QStringLiteral("5"), QStringList{"6", "5"});
    s.webViewCreated();
    s.controller.finishLoad();
    QTRY_COMPARE(s.controller.scripts.size(), 1);
    const QString script = s.controller.scripts.first();
    QVERIFY2(script.startsWith(prefix), qPrintable(script));
    QVERIFY(script.endsWith(QStringLiteral("');")));
    // A raw line break inside the quotes would be a syntax error in the page, and the message
    // would not show.
    QVERIFY(!script.contains(u'\n') && !script.contains(u'\r'));
    QVERIFY(!s.view->isLoading());
    // An error text needs no notice from the page to take the cover away.
    QVERIFY(!s.view->coverShown());
    // No flight was fetched, so there is nothing to export.
    QVERIFY(!s.view->findChild<FlightExportButton *>()->isEnabled());
    // The user may move on; only a lost link leads home.
    QVERIFY(s.arrow("newerArrow")->isEnabled());
    s.clock.advance(ApiService::kReturnHomeDelay);
    QCOMPARE(s.api().returnHomeRequests().value(), 0);
}

// The view is destroyed while the logger still holds its answer. The answer then arrives and must
// not lead to a script for the closed screen.
void WebViewPlotlyViewTest::screenClosedDuringFetchSendsNothing()
{
    Screen s;
    FakeLoggerHttp logger;
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(flightJson(flight(2)));
    reply.hold = true;
    logger.on(QStringLiteral("/structsaved.json"), reply);
    s.api().setDeviceIp(logger.address());
    s.open(std::nullopt, QStringLiteral("2"));
    s.webViewCreated();
    s.controller.finishLoad();
    QTRY_COMPARE(logger.requestCount(), 1);
    // Deletes the view only; the service and the controller live on, so a late script would be
    // recorded.
    s.view.reset();
    logger.release();
    // The fetch still completes inside the service; its result is dropped.
    QTRY_COMPARE(s.api().wifiProgress().value(), qint64(flightJson(flight(2)).size()));
    // A few more rounds of the event loop, so that a script queued behind the finished fetch would
    // show up before the check.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QVERIFY(s.controller.scripts.isEmpty());
}

void WebViewPlotlyViewTest::screenLeftBeforeThePageSendsNothing_data()
{
    QTest::addColumn<bool>("pageLoads");
    QTest::newRow("the page loads") << true;
    QTest::newRow("the fallback fires") << false;
}

// A popped chart screen is hidden at once and deleted later: what comes in
// between (the page's load, the fallback, a notice) finds it no longer shown.
void WebViewPlotlyViewTest::screenLeftBeforeThePageSendsNothing()
{
    // Hiding stands for the pop. The view still exists and still receives the calls, but must send
    // nothing and must not become ready.
    QFETCH(bool, pageLoads);
    Screen s;
    s.open(flight(5), QStringLiteral("5"));
    s.webViewCreated();
    s.view->hide();
    if (pageLoads)
        s.controller.finishLoad();
    else
        s.clock.advance(WebViewPlotlyView::kReadyFallback);
    // No script was sent, so this is the plain "drawn".
    s.controller.notice();
    QVERIFY(s.controller.scripts.isEmpty());
    QVERIFY(!s.view->isReady());
}

// Follows one fetch through the cover: shown from the start, with a byte count once progress comes
// in, still shown when the data has arrived, and gone when the page says it has drawn.
void WebViewPlotlyViewTest::coverAndByteLine()
{
    Screen s;
    FakeLoggerHttp logger;
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(flightJson(flight(8)));
    reply.hold = true;
    logger.on(QStringLiteral("/structsaved.json"), reply);
    s.api().setDeviceIp(logger.address());
    s.open(std::nullopt, QStringLiteral("8"));
    s.view->show();
    // Found by object name; hidden as long as no bytes have been counted.
    auto *bytes = s.view->findChild<QLabel *>(QStringLiteral("byteLine"));
    QVERIFY(s.view->coverShown());
    s.webViewCreated();
    s.controller.finishLoad();
    QTRY_COMPARE(logger.requestCount(), 1);
    QVERIFY(s.view->coverShown());
    QVERIFY(s.view->body()->isVisible()); // the web view stays shown under the cover
    QVERIFY(bytes->isHidden());
    // Set by hand, as the held reply has sent nothing: 1536 / 1024 gives "1.5 KB".
    s.api().wifiProgress().setValue(1536);
    QCOMPARE(bytes->text(), QStringLiteral("1.5 KB"));
    QVERIFY(!bytes->isHidden());
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(s.view->grab().save(dir + QStringLiteral("/chart-web-cover.png")));
    logger.release();
    // Loading ends with the data, drawing ends later; the export button follows the first and the
    // cover the second.
    QTRY_VERIFY(!s.view->isLoading());
    QVERIFY(s.view->findChild<FlightExportButton *>()->isEnabled());
    // The fetched flight is on its way into the chart: the cover waits for it.
    QVERIFY(s.view->coverShown());
    QVERIFY(bytes->isHidden());
    s.controller.notice();
    QVERIFY(!s.view->coverShown());
}

// The cover goes only for a notice that names the drawing sent last. An unknown word, the number
// of an earlier drawing and a "drawn" without a number each leave it in place.
void WebViewPlotlyViewTest::coverStaysUntilThePageHasDrawn()
{
    Screen s;
    FakeLoggerHttp logger;
    logger.on(QStringLiteral("/structsaved.json"), FakeLoggerHttp::json(flightJson(flight(11))));
    s.api().setDeviceIp(logger.address());
    s.open(flight(12), QStringLiteral("12"), QStringList{"12", "11"});
    s.view->show();
    s.webViewCreated();
    s.controller.finishLoad();
    QCOMPARE(s.controller.plainScripts(), QStringList{WebViewPlotlyView::plotScript(flight(12))});
    QVERIFY(s.view->isReady());
    QVERIFY(s.view->coverShown());
    // A word that is not about drawing is ignored.
    s.controller.notice(QStringLiteral("something else"));
    QVERIFY(s.view->coverShown());
    s.controller.notice();
    QVERIFY(!s.view->coverShown());
    // A word that comes again changes nothing.
    s.controller.notice();
    QVERIFY(!s.view->coverShown());

    // The next flight: fetched, then drawn. The first chart's notice, late,
    // is not the second one's.
    const QString firstDrawn = QStringLiteral("drawn:") + s.controller.scripts.first().section(QStringLiteral("drawing: "), 1).section(u' ', 0, 0);
    s.arrow("olderArrow")->click();
    // The cover is back within the click, before the fetch has answered, so the old chart is not
    // seen under the new flight's title.
    QVERIFY(s.view->coverShown());
    QTRY_COMPARE(s.controller.scripts.size(), 2);
    QVERIFY(!s.view->isLoading());
    QVERIFY(s.view->coverShown());
    s.controller.notice(firstDrawn);
    QVERIFY(s.view->coverShown());
    // Without a number the word cannot be matched to the drawing that is awaited.
    s.controller.notice(QStringLiteral("drawn"));
    QVERIFY(s.view->coverShown());
    s.controller.notice();
    QVERIFY(!s.view->coverShown());

    // A reload draws the chart again behind the cover.
    s.controller.finishLoad();
    // The notice below answers this third script, since notice() reads the number from the last
    // one recorded.
    QCOMPARE(s.controller.scripts.size(), 3);
    QVERIFY(s.view->coverShown());
    s.controller.notice();
    QVERIFY(!s.view->coverShown());
}

void WebViewPlotlyViewTest::coverAtTheFallbackAndOnErrors()
{
    {
        // The page has not loaded by the fallback: nothing will say it drew,
        // so the cover goes as the page counts as ready.
        Screen s;
        s.open(flight(7), QStringLiteral("7"));
        s.view->show();
        s.webViewCreated();
        s.clock.advance(WebViewPlotlyView::kReadyFallback);
        QCOMPARE(s.controller.scripts.size(), 1);
        // No notice was sent; the fallback itself has removed the cover.
        QVERIFY(!s.view->coverShown());
        // It loads late: the chart sent again is waited for.
        s.controller.finishLoad();
        QCOMPARE(s.controller.scripts.size(), 2);
        QVERIFY(s.view->coverShown());
        s.controller.notice();
        QVERIFY(!s.view->coverShown());
    }
    {
        // An error text takes the cover away at once.
        Screen s;
        // Neither a map nor a logger address, so readiness leads straight to the disconnected
        // text.
        s.open(std::nullopt, QStringLiteral("7"));
        s.view->show();
        s.webViewCreated();
        s.controller.finishLoad();
        QCOMPARE(s.controller.plainScripts(), QStringList{disconnectedScript()});
        QVERIFY(!s.view->coverShown());
    }
}

// The arrows depend on the id's place in the list: older goes towards the end, newer towards the
// start. They are set by open() alone, before a web view has come up.
void WebViewPlotlyViewTest::arrowsFollowThePosition()
{
    {
        Screen s;
        // Second of four, so there is a flight on both sides.
        s.open(flight(11), QStringLiteral("11"), QStringList{"12", "11", "10", "9"});
        QVERIFY(s.arrow("olderArrow")->isEnabled());
        QVERIFY(s.arrow("newerArrow")->isEnabled());
    }
    {
        Screen s; // the last entry: nothing older
        s.open(flight(9), QStringLiteral("9"), QStringList{"12", "11", "10", "9"});
        QVERIFY(!s.arrow("olderArrow")->isEnabled());
        QVERIFY(s.arrow("newerArrow")->isEnabled());
    }
    {
        Screen s; // not in the list: both shown, both disabled
        s.open(flight(3), QStringLiteral("3"), QStringList{"12", "11"});
        QVERIFY(!s.arrow("olderArrow")->isEnabled());
        QVERIFY(!s.arrow("newerArrow")->isEnabled());
    }
    {
        Screen s; // a list of one: no arrows
        s.open(flight(1), QStringLiteral("1"), QStringList{"1"});
        QVERIFY(!s.arrow("olderArrow"));
        QVERIFY(!s.arrow("newerArrow"));
    }
}

// The boundary is 1612137600, midnight UTC at the start of 2021-02-01; one second less gives no
// date. The last row has no id, which changes the head of the title but not the date.
void WebViewPlotlyViewTest::titleDate_data()
{
    QTest::addColumn<std::optional<QString>>("id");
    QTest::addColumn<qint64>("takeoff");
    QTest::addColumn<bool>("dated");
    QTest::newRow("before 2021-02-01: no date") << std::optional<QString>("12") << qint64(1612137599) << false;
    QTest::newRow("2021-02-01: a date") << std::optional<QString>("12") << qint64(1612137600) << true;
    QTest::newRow("no number: the given title") << std::optional<QString>() << qint64(1612137600) << true;
}

// The title starts without a date even though the map was given, and gets it when the flight is
// plotted.
void WebViewPlotlyViewTest::titleDate()
{
    QFETCH(std::optional<QString>, id);
    QFETCH(qint64, takeoff);
    QFETCH(bool, dated);
    Screen s;
    s.open(flight(12, takeoff), id);
    // With an id the head is the localised word and the number; without one it is the title passed
    // to open().
    const QString head = id ? AppLocalizations::of().flightNumber() + QStringLiteral(" 12") : QStringLiteral("Last flight");
    QCOMPARE(s.view->titleText(), head);
    s.webViewCreated();
    s.controller.finishLoad();
    const auto date = FlightNav::extractDate(flight(12, takeoff));
    // Checks extractDate() against the row first, because the title below is compared with what it
    // returns.
    QCOMPARE(date.has_value(), dated);
    QCOMPARE(s.view->titleText(), dated ? head + QStringLiteral(" · ") + *date : head);
}

// Covers what would break a single-quoted JavaScript string: backslashes and apostrophes get a
// backslash, line breaks become blanks.
void WebViewPlotlyViewTest::escaping_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("apostrophe, backslash, line feed")
        << QStringLiteral("it's C:\\logs\nnext") << QStringLiteral("it\\'s C:\\\\logs next");
    // Each of the two characters becomes its own blank, so CR LF leaves two.
    QTest::newRow("carriage return") << QStringLiteral("HTTP 500\r\nbody") << QStringLiteral("HTTP 500  body");
    // The two characters \' become \\\': the backslash is doubled and the apostrophe gets one of
    // its own. The backslashes have to be handled first, or the one added for the apostrophe would
    // be doubled as well.
    QTest::newRow("escaped apostrophe") << QStringLiteral("\\'") << QStringLiteral("\\\\\\'");
    // Double quotes and angle brackets mean nothing inside single quotes and pass unchanged.
    QTest::newRow("markup unchanged") << QStringLiteral("<b>x</b> \"q\"") << QStringLiteral("<b>x</b> \"q\"");
}

void WebViewPlotlyViewTest::escaping()
{
    QFETCH(QString, message);
    QFETCH(QString, escaped);
    QCOMPARE(WebViewPlotlyView::escapeForScript(message), escaped);
}

// Compares whole scripts character by character, since the page reads exactly this form.
void WebViewPlotlyViewTest::scriptsAreExact()
{
    // The JSON is compact and its keys are sorted, as QJsonObject keeps them, so the text is the
    // same each time. Without a drawing number the field is left out.
    QCOMPARE(WebViewPlotlyView::plotScript(QJsonObject{{"FLTnum", 3}, {"records", QJsonArray{QJsonArray{0, 1}}}}),
             QStringLiteral("window.postMessage({ function: 'plotFlightData', args: [{\"FLTnum\":3,\"records\":[[0,1]]}] }, '*');"));
    // The number follows the arguments as its own field; the page names it again in its
    // "drawn:42".
    QCOMPARE(WebViewPlotlyView::plotScript(QJsonObject{{"FLTnum", 3}}, 42),
             QStringLiteral("window.postMessage({ function: 'plotFlightData', args: [{\"FLTnum\":3}], drawing: 42 }, '*');"));
    // Texts beyond ASCII reach the page as they are.
    QCOMPARE(WebViewPlotlyView::plotScript(QJsonObject{{"serialnumber", QString::fromUtf8("Zürich ✈ \"a\\b\"")}}),
             QString::fromUtf8("window.postMessage({ function: 'plotFlightData', args: [{\"serialnumber\":"
                               "\"Zürich ✈ \\\"a\\\\b\\\"\"}] }, '*');"));
    QCOMPARE(WebViewPlotlyView::errorScript(QStringLiteral("Device disconnected")),
             QStringLiteral("window.displayError('Device disconnected');"));
    QCOMPARE(WebViewPlotlyView::notReadyScript(),
             QStringLiteral("window.displayError('WebView or Plotly is not ready to display data.');"));
}

// The folder has to become a file URL that leads back to the same folder, whatever characters it
// holds.
void WebViewPlotlyViewTest::pageUrl_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("url");
    QTest::newRow("backslashes") << QStringLiteral("C:\\Temp\\altrova_webview_x1")
                                 << QStringLiteral("file:///C:/Temp/altrova_webview_x1/plotly.html");
    QTest::newRow("plain") << QStringLiteral("/tmp/altrova_webview_a1") << QStringLiteral("file:///tmp/altrova_webview_a1/plotly.html");
    // An unescaped # would start the URL's fragment and cut the path there, and a bare % would be
    // read as an escape. They become %23 and %25, the blank %20.
    QTest::newRow("hash, percent, blank") << QStringLiteral("/tmp/my #1 100%/altrova_webview_b2")
                                          << QStringLiteral("file:///tmp/my%20%231%20100%25/altrova_webview_b2/plotly.html");
}

void WebViewPlotlyViewTest::pageUrl()
{
    QFETCH(QString, folder);
    QFETCH(QString, url);
    const QUrl page = pageFileUrl(folder, QStringLiteral("plotly.html"));
    // FullyEncoded keeps the escapes in the text; the default form would show some of them
    // decoded.
    QCOMPARE(page.toString(QUrl::FullyEncoded), url);
    // The way back to a local path is checked for the folders that start with a slash, not for the
    // one with a drive letter.
    if (folder.startsWith(u'/'))
        QCOMPARE(page.toLocalFile(), folder + QStringLiteral("/plotly.html"));
}

QTEST_MAIN(WebViewPlotlyViewTest)
#include "tst_web_view_plotly_view.moc"
