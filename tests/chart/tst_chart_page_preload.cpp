// The chart page a window opens ahead of the first tap, on the real web
// engine: when it is opened, how a chart screen takes it (loaded or still
// loading), and what is not handed over (another theme's page, a failed page)
// or not opened at all (the setting off).
#include "support/chart_scripts.h"
#include "support/page_evaluate.h"
#include "flight_maps.h"

#include "fakes/manual_clock.h"
#include "modules/webengine/web_engine_loader.h"
#include "modules/webengine/web_page_host.h"
#include "support/shell_fixture.h"
#include "views/chart/chart_page_preload.h"
#include "views/chart/common_web_view.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_impl.h"
#include "views/chart/web_view_plotly_view.h"
#include "views/flights/chart_opener.h"
#include "views/flights/flight_list_view.h"
#include "views/flights/flight_view.h"
#include "widgets/app_theme.h"
#include "widgets/page_stack.h"

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <unistd.h>

namespace {
constexpr int kLoadMs = 60000;

// A window with a page stack and the preload, as the program's, over a plain
// root page that stands for the tab the user taps in.
struct PreloadWindow {
    ManualClock clock; // the preload's delay and the chart's 3 s fallback
    ShellRegistry shell;
    QWidget window;
    QWidget *root = new QWidget;
    QPointer<QWidget> tab = new QWidget(root);
    PageStack *pages = new PageStack(root, &window);
    ChartPagePreload *preload = nullptr;

    PreloadWindow()
    {
        shell.registry.setClock(&clock);
        preload = ChartPagePreload::install(*pages, shell.registry);
        shell.loadedSettings();
        window.resize(900, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pages);
        window.show();
    }
    ~PreloadWindow() { clock.settle(); }

    // The tab is shown: the page opens after the delay.
    WebViewImpl *tabShown()
    {
        ChartPagePreload::prepare(tab);
        clock.advance(ChartPagePreload::kDelay);
        return preload->page();
    }

    // A tap on flight 12, from a widget of the root page.
    WebViewPlotlyView *tap()
    {
        pushChartPage(shell.registry)(root, flightmaps::flight(300, 600), QStringLiteral("12"),
                                      QStringLiteral("Last flight"), QStringList{"12", "11"});
        auto *page = qobject_cast<PlotlyView *>(pages->top());
        return page ? qobject_cast<WebViewPlotlyView *>(page->renderer()) : nullptr;
    }
};

WebViewImpl *pageOf(WebViewPlotlyView *chart)
{
    auto *view = chart ? chart->findChild<CommonWebView *>() : nullptr;
    return view ? view->impl() : nullptr;
}

// At the cover's first hide, notes whether the chart was ready and what the
// web view shows under the cover (the share of its pixels that are not the
// page's background), and asks the page how many traces it has drawn: the
// question reaches the page before anything the screen sends after.
struct CoverWatch : QObject {
    WebViewPlotlyView *chart = nullptr;
    WebPageHost *page = nullptr;
    bool hidden = false;
    bool readyAtHide = false;
    double inkAtHide = 0;
    QVariant traces;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !hidden && page) {
            hidden = true;
            readyAtHide = chart->isReady();
            const QImage shown = page->widget()->grab().toImage();
            const QRgb background = page->pageBackground().rgb();
            qint64 ink = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x)
                    ink += (shown.pixel(x, y) & 0xffffff) != (background & 0xffffff);
            }
            inkAtHide = shown.isNull() ? 0 : double(ink) / (qint64(shown.width()) * shown.height());
            page->runJavaScript(QStringLiteral("document.querySelectorAll('#chart .scatterlayer .trace').length"),
                                [this](const QVariant &result) { traces = result; });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class ChartPagePreloadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void viewsThatOpenChartsAskForThePage_data();
    void viewsThatOpenChartsAskForThePage();
    void chartTakesThePageLoadedAhead_data();
    void chartTakesThePageLoadedAhead();
    void tapBeforeThePageLoaded();
    void secondTapWhileTheFirstPageLoads();
    void tapBeforeThePageWasOpened();
    void pageOfAnotherThemeOpensAgain();
    void failedPageIsNotHandedOver();
    void settingOffOpensNothingAndDropsTheKeptPage();
};

void ChartPagePreloadTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || geteuid() != 0,
             "root needs QTWEBENGINE_DISABLE_SANDBOX=1");
    AppTheme::loadFonts();
}

void ChartPagePreloadTest::viewsThatOpenChartsAskForThePage_data()
{
    QTest::addColumn<bool>("flightTab");
    QTest::newRow("flight tab") << true;
    QTest::newRow("flights list") << false;
}

void ChartPagePreloadTest::viewsThatOpenChartsAskForThePage()
{
    QFETCH(bool, flightTab);
    PreloadWindow w;
    QWidget *view = flightTab ? static_cast<QWidget *>(new FlightView(w.shell.registry, [] {}, [] {}))
                              : static_cast<QWidget *>(new FlightListView(w.shell.registry));
    w.pages->push(view);
    QVERIFY(view->isVisible());
    // Its first frame comes before the module holds the loop.
    QVERIFY(w.preload->isPending());
    QVERIFY(!w.preload->page());
    w.clock.advance(ChartPagePreload::kDelay);
    QVERIFY(w.preload->page());
    QVERIFY(webEngineLoaded());
    // Shown again: the page kept serves.
    WebViewImpl *kept = w.preload->page();
    view->hide();
    view->show();
    QVERIFY(!w.preload->isPending());
    QCOMPARE(w.preload->page(), kept);
}

void ChartPagePreloadTest::chartTakesThePageLoadedAhead_data()
{
    QTest::addColumn<bool>("tabLeftBeforeTheLoad");
    QTest::newRow("tab left after the page loaded") << false;
    QTest::newRow("tab left before the page loaded") << true;
}

void ChartPagePreloadTest::chartTakesThePageLoadedAhead()
{
    QFETCH(bool, tabLeftBeforeTheLoad);
    PreloadWindow w;
    QPointer<WebViewImpl> kept = w.tabShown();
    QVERIFY(kept);
    if (tabLeftBeforeTheLoad) {
        QVERIFY(!kept->pageLoaded());
        delete w.tab.data();
    }
    QTRY_VERIFY_WITH_TIMEOUT(kept->pageLoaded(), kLoadMs);
    delete w.tab.data();
    QVERIFY(kept->isHidden());

    WebViewPlotlyView *chart = w.tap();
    QVERIFY(chart);
    QCOMPARE(pageOf(chart), kept.data());
    QVERIFY(!w.preload->page());
    CoverWatch watch;
    watch.chart = chart;
    watch.page = kept->page();
    chart->findChild<QWidget *>(QStringLiteral("cover"))->installEventFilter(&watch);
    QVERIFY(chart->coverShown());

    // Ready from the load that completed before the tap, with no 3 s fallback
    // (the clock stands) and no second load.
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), kLoadMs);
    QCOMPARE(withoutDrawing(chart->lastScript().value_or(QString())), WebViewPlotlyView::plotScript(flightmaps::flight(300, 600)));
    QTRY_VERIFY_WITH_TIMEOUT(watch.traces.isValid(), kLoadMs);
    QVERIFY(watch.readyAtHide);
    // The view has the chart's frame as the cover goes, not the empty page.
    QVERIFY2(watch.inkAtHide > 0.01, qPrintable(QString::number(watch.inkAtHide)));
    QVERIFY2(watch.traces.toInt() >= 2, qPrintable(watch.traces.toString()));
    QCOMPARE(kept->pageFolders().size(), 1);
}

void ChartPagePreloadTest::tapBeforeThePageLoaded()
{
    PreloadWindow w;
    QPointer<WebViewImpl> kept = w.tabShown();
    QVERIFY(kept);
    QVERIFY(!kept->pageLoaded());
    WebViewPlotlyView *chart = w.tap();
    QCOMPARE(pageOf(chart), kept.data());
    QVERIFY(!w.preload->page());
    // Its load completes once, into this chart.
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), kLoadMs);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->coverShown(), kLoadMs);
    QCOMPARE(kept->pageFolders().size(), 1);
}

// Back from a chart whose page is still loading, and a tap again at once:
// the first page goes with its chart, the second chart opens its own.
void ChartPagePreloadTest::secondTapWhileTheFirstPageLoads()
{
    PreloadWindow w;
    QPointer<WebViewImpl> kept = w.tabShown();
    QPointer<WebViewPlotlyView> first = w.tap();
    QCOMPARE(pageOf(first), kept.data());
    QVERIFY(!kept->pageLoaded());
    QVERIFY(w.pages->pop());
    ChartPagePreload::prepare(w.tab); // the tab is shown again
    QPointer<WebViewPlotlyView> second = w.tap();
    QVERIFY(second && second != first);
    QVERIFY(pageOf(second) != kept.data());
    QTRY_VERIFY_WITH_TIMEOUT(!first && !kept, kLoadMs);
    QTRY_VERIFY_WITH_TIMEOUT(second->isReady(), kLoadMs);
    QTRY_VERIFY_WITH_TIMEOUT(!second->coverShown(), kLoadMs);
    QVERIFY(!w.preload->page());
}

void ChartPagePreloadTest::tapBeforeThePageWasOpened()
{
    PreloadWindow w;
    ChartPagePreload::prepare(w.tab);
    QVERIFY(w.preload->isPending());
    WebViewPlotlyView *chart = w.tap();
    QVERIFY(pageOf(chart));
    // The page asked for is not opened behind the chart that made its own.
    QVERIFY(!w.preload->isPending());
    w.clock.advance(ChartPagePreload::kDelay);
    QVERIFY(!w.preload->page());
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), kLoadMs);
}

void ChartPagePreloadTest::pageOfAnotherThemeOpensAgain()
{
    AppTheme theme;
    theme.setTarget(AppColors::light(), false);
    PreloadWindow w;
    QPointer<WebViewImpl> kept = w.tabShown();
    QTRY_VERIFY_WITH_TIMEOUT(kept->pageLoaded(), kLoadMs);
    QCOMPARE(evaluate(kept->page(), QStringLiteral("window.altrovaTheme.dark")), QVariant(false));

    theme.setTarget(AppColors::dark(), false);
    WebViewPlotlyView *chart = w.tap();
    QCOMPARE(pageOf(chart), kept.data());
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), kLoadMs);
    QCOMPARE(evaluate(kept->page(), QStringLiteral("window.altrovaTheme.dark")), QVariant(true));
    QCOMPARE(kept->page()->pageBackground(), AppColors::dark().background);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->coverShown(), kLoadMs);
    theme.setTarget(AppColors::light(), false);
}

void ChartPagePreloadTest::failedPageIsNotHandedOver()
{
    PreloadWindow w;
    QPointer<WebViewImpl> kept = w.tabShown();
    QVERIFY(kept);
    // The page's files go before the engine has read them.
    QVERIFY(QDir(kept->pageFolders().value(0)).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(kept->pageFailed(), kLoadMs);
    QVERIFY(!kept->pageLoaded());

    WebViewPlotlyView *chart = w.tap();
    QVERIFY(!kept); // dropped
    QVERIFY(pageOf(chart));
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), kLoadMs);
    QVERIFY(pageOf(chart)->pageLoaded());
}

void ChartPagePreloadTest::settingOffOpensNothingAndDropsTheKeptPage()
{
    PreloadWindow w;
    SettingsService &settings = w.shell.loadedSettings();
    blockingWait(settings.updateUsePlotly(false));
    QVERIFY(!w.tabShown());
    QVERIFY(!w.preload->isPending());

    blockingWait(settings.updateUsePlotly(true));
    QPointer<WebViewImpl> kept = w.tabShown();
    QVERIFY(kept);
    blockingWait(settings.updateUsePlotly(false));
    QVERIFY(!kept);
    QVERIFY(!w.preload->page());
    // The native chart, and no page for it.
    pushChartPage(w.shell.registry)(w.root, flightmaps::flight(300, 60), QStringLiteral("12"), QStringLiteral("x"),
                                    std::nullopt);
    auto *page = qobject_cast<PlotlyView *>(w.pages->top());
    QVERIFY(page && !page->usesWebRenderer());
}

QTEST_MAIN(ChartPagePreloadTest)
#include "tst_chart_page_preload.moc"
