// The first web chart of a run opens in a window that is already shown. That
// window must keep its native window: Qt destroys and re-creates a top-level
// window when the first OpenGL-drawn child joins it, and the re-created one
// shows black until it has painted again. Its own executable, so that the
// chart here is the first web view of the process.
#include "flight_maps.h"

#include "support/shell_fixture.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "webengine/web_engine_loader.h"
#include "widgets/page_stack.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

class WebChartWindowTest : public QObject {
    Q_OBJECT
private slots:
    void firstChartKeepsTheNativeWindow();
};

void WebChartWindowTest::firstChartKeepsTheNativeWindow()
{
    QVERIFY2(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || geteuid() != 0,
             "root needs QTWEBENGINE_DISABLE_SANDBOX=1");
    QVERIFY2(QGuiApplication::platformName() != QStringLiteral("offscreen"),
             "the offscreen platform never re-creates a window: run this on an X server (xvfb-run)");
    ShellRegistry shell;
    QVERIFY(shell.loadedSettings().usePlotly());
    QWidget window;
    window.resize(1000, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(new QWidget, &window);
    layout->addWidget(stack);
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
    QVERIFY(!chart->coverShown());

    QVERIFY(handle);
    QCOMPARE(window.windowHandle(), handle.data());
    QCOMPARE(window.winId(), nativeWindow);
    QVERIFY(window.isVisible());
}

QTEST_MAIN(WebChartWindowTest)
#include "tst_web_chart_window.moc"
