// The first web chart of a run opens in a window that is already shown. That
// window must keep its native window: Qt destroys and re-creates a top-level
// window when the first OpenGL-drawn child joins it, and the re-created one
// shows black until it has painted again. Its own executable, so that the
// chart here is the first web view of the process.
#include "flight_maps.h"

#include "fakes/manual_clock.h"
#include "support/pinned_libraries.h"
#include "support/shell_fixture.h"
#include "views/chart/common_web_view.h"
#include "modules/webengine/web_page_host.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "modules/webengine/web_engine_loader.h"
#include "widgets/page_stack.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

class WebChartWindowTest : public QObject {
    Q_OBJECT
private slots:
    void firstChartKeepsTheNativeWindow();
    void coverGoesWhenTheChartHasDrawn();
    void cleanupTestCase();
};

namespace {
// At the cover's first hide, asks the page how many traces its chart has. The
// question is sent then and there, so it reaches the page before any script
// the screen sends after taking the cover away.
struct CoverWatch : QObject {
    WebPageHost *page = nullptr;
    bool hidden = false;
    QVariant traces;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !hidden && page) {
            hidden = true;
            page->runJavaScript(QStringLiteral("document.querySelectorAll('#chart .scatterlayer .trace').length"),
                                [this](const QVariant &result) { traces = result; });
        }
        return QObject::eventFilter(watched, event);
    }
};

// A window that holds only a page stack, as the main screen's does.
struct StackWindow {
    QWidget window;
    PageStack *stack = new PageStack(new QWidget, &window);

    StackWindow()
    {
        window.resize(1000, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
    }
};
} // namespace

void WebChartWindowTest::firstChartKeepsTheNativeWindow()
{
    QVERIFY2(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || geteuid() != 0,
             "root needs QTWEBENGINE_DISABLE_SANDBOX=1");
    QVERIFY2(QGuiApplication::platformName() != QStringLiteral("offscreen"),
             "the offscreen platform never re-creates a window: run this on an X server (xvfb-run)");
    ShellRegistry shell;
    QVERIFY(shell.loadedSettings().usePlotly());
    StackWindow shown;
    QWidget &window = shown.window;
    PageStack *stack = shown.stack;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!webEngineLoaded());
    const WId nativeWindow = window.winId();
    const QPointer<QWindow> handle = window.windowHandle();

    auto *page = new PlotlyView(shell.registry, flightmaps::flight(300, 600), QStringLiteral("12"),
                                QStringLiteral("Last flight"), QStringList{"12", "11"});
    stack->push(page);
    auto *chart = qobject_cast<WebViewPlotlyView *>(page->renderer());
    QVERIFY(chart);
    QVERIFY(webEngineLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(chart->isReady(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->coverShown(), 30000);

    QVERIFY(handle);
    QCOMPARE(window.windowHandle(), handle.data());
    QCOMPARE(window.winId(), nativeWindow);
    QVERIFY(window.isVisible());
}

// A large flight takes a while to draw: the cover stays until it has.
void WebChartWindowTest::coverGoesWhenTheChartHasDrawn()
{
    ManualClock clock; // the 3 s fallback stays out of it
    ShellRegistry shell;
    shell.registry.setClock(&clock);
    QVERIFY(shell.loadedSettings().usePlotly());
    StackWindow shown;
    QWidget &window = shown.window;
    PageStack *stack = shown.stack;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *page = new PlotlyView(shell.registry, flightmaps::flight(300, 100000), QStringLiteral("12"),
                                QStringLiteral("Last flight"), std::nullopt);
    stack->push(page);
    auto *chart = qobject_cast<WebViewPlotlyView *>(page->renderer());
    QVERIFY(chart);
    auto *cover = chart->findChild<QWidget *>(QStringLiteral("cover"));
    QVERIFY(cover);
    CoverWatch watch;
    watch.page = chart->findChild<CommonWebView *>()->impl()->page();
    QVERIFY(watch.page);
    cover->installEventFilter(&watch);
    QVERIFY(chart->coverShown());

    QTRY_VERIFY_WITH_TIMEOUT(watch.traces.isValid(), 60000);
    QVERIFY(chart->isReady());
    QVERIFY(!chart->coverShown());
    // What the user sees as the cover goes.
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(window.grab().save(dir + QStringLiteral("/chart-web-large-as-the-cover-goes.png")));
    QVERIFY2(watch.traces.toInt() >= 2, qPrintable(watch.traces.toString()));

    // Esc leaves the chart.
    QTest::keyClick(chart, Qt::Key_Escape);
    QTRY_VERIFY(stack->top() != page);
}

// The X server's GL libraries, loaded for the web view's window, are unloaded
// with Qt's GL integration before the leak check; kept loaded, a leak of
// theirs is named (and suppressed by name) instead of hiding among ours.
void WebChartWindowTest::cleanupTestCase()
{
    const QStringList pinned = pinLoadedLibraries({QStringLiteral("libGLX_mesa.so"), QStringLiteral("_dri.so")});
    qInfo("kept loaded: %s", qPrintable(pinned.join(QStringLiteral(", "))));
}

QTEST_MAIN(WebChartWindowTest)
#include "tst_web_chart_window.moc"
