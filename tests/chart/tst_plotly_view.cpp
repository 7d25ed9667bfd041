// The chart screen as the openers push it: the real page on the real page
// stack, with either renderer (the web one in a real WebEngine view).
#include "flight_maps.h"

#include "support/blocking_wait.h"
#include "support/shell_fixture.h"
#include "support/web_input.h"

#include "l10n/app_localizations.h"
#include "services/prefs/settings_service.h"
#include "views/chart/common_web_view.h"
#include "modules/webengine/web_page_host.h"
#include "views/chart/flight_chart.h"
#include "views/chart/flight_plot.h"
#include "views/chart/grafino_plotly_view.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/page_stack.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// Builds the chart screen inside a shown window and leaves it again by synthetic clicks and keys.
// ChartPage stores the renderer choice in the settings, puts a PageStack in the window and pushes
// a PlotlyView on it. The tests then send input to the widget that takes it over the chart, web or
// native. Leaving is checked in two steps: the stack's count drops at once, and the QPointer to
// the page goes null when the page is deleted later. Tests that look at colours set the AppTheme
// before they build a ChartPage, because the first frame counts.
enum class Way { arrow, escape, backKey, mouseBack };

// A window with a page stack, the chart screen pushed on it with a flight in hand.
struct ChartPage {
    // Declared first so that it is destroyed last: the page below the window was given
    // shell.registry and must be gone before it.
    ShellRegistry shell;
    std::unique_ptr<QWidget> window;
    // Belongs to the window, whose layout takes it as a child; not deleted here.
    PageStack *stack = nullptr;
    QPointer<PlotlyView> page;

    explicit ChartPage(bool web, const QJsonObject &flight = flightmaps::flight(300, 600))
    {
        // The setting must be stored before the PlotlyView is built below, as the tests expect the
        // page's renderer to follow it.
        blockingWait(shell.loadedSettings().updateUsePlotly(web));
        window = std::make_unique<QWidget>();
        window->resize(1000, 600);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The plain widget is the page at the bottom of the stack. It is not in pushedCount(), so
        // one open chart gives 1, and leaving it gives 0 with currentIndex() back at 0.
        stack = new PageStack(new QWidget, window.get());
        layout->addWidget(stack);
        window->show();
        // The flight's id, "12", is the first entry of the list of ids.
        page = new PlotlyView(shell.registry, flight, QStringLiteral("12"),
                              QStringLiteral("Last flight"), QStringList{"12", "11"});
        stack->push(page);
    }

    // The widget that has the keyboard and the pointer over the chart: the
    // web view's own input widget, or the native plot.
    QWidget *inputTarget() const
    {
        // With the native renderer no WebViewImpl is found and the search goes on to the plot. The
        // result is null if neither is there, so callers check it before they send input.
        auto *impl = page->renderer()->findChild<WebViewImpl *>();
        if (impl && impl->page())
            return webInputTarget(impl->page());
        return page->renderer()->findChild<FlightPlot *>();
    }
};

} // namespace

// addColumn<Way> and QFETCH pass the value through Qt's meta-type system. The macro specialises a
// template of Qt's, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Way)

class PlotlyViewTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the fonts are there when the first window is laid out.
    void initTestCase() { AppTheme::loadFonts(); }
    void everyWayBackLeavesTheChart_data();
    void everyWayBackLeavesTheChart();
    void escapeInADialogOverTheChartClosesOnlyTheDialog_data();
    void escapeInADialogOverTheChartClosesOnlyTheDialog();
    void webChartOpensUnderItsCoverOnTheThemeBackground_data();
    void webChartOpensUnderItsCoverOnTheThemeBackground();
    void flightWithoutSamplesSaysSo_data();
    void flightWithoutSamplesSaysSo();
};

// Two renderers by four ways make eight rows.
void PlotlyViewTest::everyWayBackLeavesTheChart_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<Way>("way");
    for (const bool web : {true, false}) {
        const char *renderer = web ? "web" : "native";
        // addRow formats the row's name in printf style, giving for example "web: the back arrow".
        QTest::addRow("%s: the back arrow", renderer) << web << Way::arrow;
        QTest::addRow("%s: Esc", renderer) << web << Way::escape;
        QTest::addRow("%s: the platform back key", renderer) << web << Way::backKey;
        QTest::addRow("%s: the mouse's back button", renderer) << web << Way::mouseBack;
    }
}

void PlotlyViewTest::everyWayBackLeavesTheChart()
{
    QFETCH(bool, web);
    QFETCH(Way, way);
    ChartPage f(web);
    // Input is sent once the window is on the screen, as a user's would be.
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QCOMPARE(f.page->usesWebRenderer(), web);
    QCOMPARE(f.stack->pushedCount(), 1);

    QWidget *target = f.inputTarget();
    QVERIFY(target);
    target->setFocus();
    switch (way) {
    // The arrow is clicked as a button, found by its object name; the other three ways go to the
    // widget over the chart and have to find their way from there to the stack.
    case Way::arrow: {
        auto *back = f.page->renderer()->findChild<QAbstractButton *>(QStringLiteral("backButton"));
        QVERIFY(back);
        back->click();
        break;
    }
    case Way::escape:
        QTest::keyClick(target, Qt::Key_Escape);
        break;
    case Way::backKey:
        QTest::keyClick(target, Qt::Key_Back);
        break;
    case Way::mouseBack:
        QTest::mouseClick(target, Qt::BackButton, {}, target->rect().center());
        break;
    }
    // No waiting here: the page must be off the stack by the time the click or key call returns.
    // Its deletion comes later from the event loop, which is why the last check retries.
    QCOMPARE(f.stack->pushedCount(), 0);
    QCOMPARE(f.stack->currentIndex(), 0);
    QTRY_VERIFY(!f.page);
}

void PlotlyViewTest::escapeInADialogOverTheChartClosesOnlyTheDialog_data()
{
    QTest::addColumn<bool>("web");
    QTest::newRow("web") << true;
    QTest::newRow("native") << false;
}

void PlotlyViewTest::escapeInADialogOverTheChartClosesOnlyTheDialog()
{
    QFETCH(bool, web);
    ChartPage f(web);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QVERIFY(f.inputTarget());
    // The QPointer shows the dialog's deletion, not just its hiding; the wait below ends when it
    // is null.
    QPointer<AppDialog> dialog = new AppDialog(f.page, QStringLiteral("Over the chart"));
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted);
    // open() returns at once, where exec() would hold the test in the dialog's own loop.
    dialog->open();
    dialog->setFocus();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog);
    // Still 1: the Esc that closed the dialog did not go on to the stack and pop the chart.
    QCOMPARE(f.stack->pushedCount(), 1);
    QVERIFY(f.page);
}

void PlotlyViewTest::webChartOpensUnderItsCoverOnTheThemeBackground_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void PlotlyViewTest::webChartOpensUnderItsCoverOnTheThemeBackground()
{
    QFETCH(bool, dark);
    AppTheme theme;
    // Set before the ChartPage is built, since the checks on the first frame run right after its
    // constructor.
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    const QColor background = AppTheme::colors().background;
    ChartPage f(true);
    auto *renderer = qobject_cast<WebViewPlotlyView *>(f.page->renderer());
    QVERIFY(renderer);
    auto *web = renderer->findChild<CommonWebView *>();
    QVERIFY(web);

    // The first frame: the cover over the body, and whatever the engine shows
    // of the page before it has drawn is the theme's background.
    QVERIFY(renderer->coverShown());
    QCOMPARE(web->impl()->page()->pageBackground(), background);
    // The parent is grabbed, not the body, so that what lies over the body is in the picture too.
    const QImage first = renderer->body()->parentWidget()->grab().toImage();
    // Two opposite corners, 8 pixels in: for an image 1000 wide the second point is at x = 992.
    QCOMPARE(first.pixelColor(8, 8), background);
    QCOMPARE(first.pixelColor(first.width() - 8, first.height() - 8), background);

    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // Starting the engine and loading the page can outlast the 5 s that QTRY_VERIFY allows by
    // default.
    QTRY_VERIFY_WITH_TIMEOUT(renderer->isReady(), 20000);
    QCOMPARE(web->impl()->page()->pageBackground(), background);
}

// The row names become the names of the screenshot files. The ways back are spread over the rows,
// not crossed with the renderers and themes.
void PlotlyViewTest::flightWithoutSamplesSaysSo_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<Way>("way");
    QTest::newRow("chart-web-light-nosamples") << true << false << Way::arrow;
    QTest::newRow("chart-web-dark-nosamples") << true << true << Way::mouseBack;
    QTest::newRow("chart-native-light-nosamples") << false << false << Way::escape;
    QTest::newRow("chart-native-dark-nosamples") << false << true << Way::mouseBack;
}

// Either renderer says on the chart screen that the flight has no samples,
// and the screen is left as any other.
void PlotlyViewTest::flightWithoutSamplesSaysSo()
{
    QFETCH(bool, web);
    QFETCH(bool, dark);
    QFETCH(Way, way);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    const QString said = AppLocalizations::of().flightNoData();
    // The empty records array is what leaves the flight without samples. The takeoff time is late
    // enough for the title to carry a date.
    ChartPage f(web, QJsonObject{{"FLTnum", 12}, {"data_ver", 300}, {"takeoff_localsecs", 1718000000}, {"records", QJsonArray{}}});
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    if (web) {
        auto *renderer = qobject_cast<WebViewPlotlyView *>(f.page->renderer());
        QVERIFY(renderer);
        QTRY_VERIFY_WITH_TIMEOUT(renderer->isReady() && !renderer->coverShown(), 30000);
        WebPageHost *host = renderer->findChild<CommonWebView *>()->impl()->page();
        // The page may have counted as ready by the fallback, before it drew.
        QString text;
        // The page answers through a callback, so each try spins the event loop until the answer
        // is in. The outer wait repeats the question until the text appears, and "text" keeps the
        // last answer for the failure message.
        const auto says = [&] {
            bool answered = false;
            host->runJavaScript(QStringLiteral("document.getElementById('chart').textContent"), [&](const QVariant &v) {
                text = v.toString();
                answered = true;
            });
            const bool got = QTest::qWaitFor([&] { return answered; }, 20000);
            return got && text.contains(said);
        };
        QVERIFY2(QTest::qWaitFor(says, 20000), qPrintable(text));
        QTest::qWait(300); // let the compositor hand over a frame
    } else {
        auto *renderer = qobject_cast<GrafinoPlotlyView *>(f.page->renderer());
        QVERIFY(renderer);
        // The note is read after loading has ended, and error() must be empty: a flight without
        // samples is not a failure.
        QTRY_VERIFY(!renderer->isLoading());
        QVERIFY(!renderer->error());
        QCOMPARE(renderer->chart()->note(), said);
        // Brings the chart to its final state, so the picture does not catch it halfway.
        renderer->chart()->finishAnimation();
        // The title's new width (with the date) is laid out by a posted request.
        QCoreApplication::processEvents();
        // Draws now instead of queueing, so the grab below sees the new layout.
        renderer->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    // mkpath also succeeds when the folder is already there.
    QDir().mkpath(dir);
    QVERIFY(f.window->grab().save(dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png")));

    QWidget *target = f.inputTarget();
    QVERIFY(target);
    target->setFocus();
    if (way == Way::arrow)
        f.page->renderer()->findChild<QAbstractButton *>(QStringLiteral("backButton"))->click();
    else if (way == Way::escape)
        QTest::keyClick(target, Qt::Key_Escape);
    else
        QTest::mouseClick(target, Qt::BackButton, {}, target->rect().center());
    QCOMPARE(f.stack->pushedCount(), 0);
    QTRY_VERIFY(!f.page);
}

QTEST_MAIN(PlotlyViewTest)
#include "tst_plotly_view.moc"
