// The web engine comes with the first web page, not with the app: its
// libraries load then, behind the context sharing it needs.
#include "support/mapped_libraries.h"
#include "views/chart/common_web_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "modules/webengine/web_engine_loader.h"
#include "modules/webengine/web_page_host.h"

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QTest>

#include <unistd.h>

// Compares the process before and after its first CommonWebView, by the libraries mapped into it,
// Qt's context sharing and webEngineLoaded(). This state belongs to the whole process, so the
// order of the slots matters: the check at start must run before the test that builds a view. That
// second test then loads the chart page and asks it for Plotly.
class WebEngineLoadingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingOfTheWebEngineAtStart();
    void firstPageOpensTheModule();
};

void WebEngineLoadingTest::initTestCase()
{
    // Skipping in initTestCase skips the tests of the whole class.
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        QSKIP("needs /proc/self/maps to see the loaded libraries");
}

void WebEngineLoadingTest::nothingOfTheWebEngineAtStart()
{
    QVERIFY(!mappedLibraries(QStringLiteral("libQt6Core.so")).isEmpty()); // the check itself sees libraries
    QCOMPARE(mappedLibraries(QStringLiteral("libQt6WebEngine")), QStringList());
    QCOMPARE(mappedLibraries(QStringLiteral("libQt6Quick")), QStringList());
    QCOMPARE(mappedLibraries(QStringLiteral("libQt6Qml")), QStringList());
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QVERIFY(!QOpenGLContext::globalShareContext());
    QVERIFY(!webEngineLoaded());
}

void WebEngineLoadingTest::firstPageOpensTheModule()
{
    // Chromium does not start as root with its sandbox on, so this stops early with a readable
    // reason.
    QVERIFY2(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || geteuid() != 0,
             "root needs QTWEBENGINE_DISABLE_SANDBOX=1");
    CommonWebViewController *controller = nullptr;
    int finished = 0;
    // The callback hands over the controller; the finish handler is set there, before the page is
    // waited for.
    CommonWebView view(WebViewPlotlyView::kAssetPath, [&](CommonWebViewController &c) {
        controller = &c;
        c.onPageFinished = [&] { ++finished; };
    });
    // No event loop has run yet: building the view must itself have loaded the module.
    QVERIFY(webEngineLoaded());
    QVERIFY(QOpenGLContext::globalShareContext());
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QVERIFY(!mappedLibraries(QStringLiteral("libQt6WebEngineCore")).isEmpty());

    view.resize(600, 400);
    view.show();
    // The event loop delivers the finished load, and exactly one is expected.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 30000);
    QVERIFY(controller);
    QVariant title;
    // "object" shows that the page's script library ran; a page without it would answer
    // "undefined".
    view.impl()->page()->runJavaScript(QStringLiteral("typeof Plotly"), [&](const QVariant &v) { title = v; });
    QTRY_COMPARE_WITH_TIMEOUT(title.toString(), QStringLiteral("object"), 20000);

    // A second page comes from the module already open.
    CommonWebView second(WebViewPlotlyView::kAssetPath, [](CommonWebViewController &) {});
    QVERIFY(second.impl()->page());
}

QTEST_MAIN(WebEngineLoadingTest)
#include "tst_web_engine_loading.moc"
