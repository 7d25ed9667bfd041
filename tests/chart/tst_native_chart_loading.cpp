// QCustomPlot (and Qt PrintSupport under it) come with the first native chart,
// not with the app. This executable exports none of its symbols, so the module
// cannot bind to the app here: the chart screen must say so, not crash.
#include "flight_maps.h"

#include "support/blocking_wait.h"
#include "support/mapped_libraries.h"
#include "support/shell_fixture.h"

#include "nativechart/native_chart_loader.h"
#include "services/prefs/settings_service.h"
#include "views/chart/plotly_view.h"
#include "widgets/app_theme.h"
#include "widgets/page_stack.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// Runs the app's chart page in a process where opening the native chart module fails, and checks
// what the user sees. Qt Test calls the slots in declaration order, so the check for unloaded
// libraries runs before the other test builds a chart page and triggers a load attempt. The error
// test runs once per data row, in light and then dark colours, with its own shell, window and page
// each time.
class NativeChartLoadingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingOfTheNativeChartAtStart();
    void moduleThatCannotOpenShowsAnError_data();
    void moduleThatCannotOpenShowsAnError();
};

void NativeChartLoadingTest::initTestCase()
{
    // A skip in initTestCase skips the remaining tests as well, so none of them runs without the
    // maps file.
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        QSKIP("needs /proc/self/maps to see the loaded libraries");
}

void NativeChartLoadingTest::nothingOfTheNativeChartAtStart()
{
    QVERIFY(!mappedLibraries(QStringLiteral("libQt6Core.so")).isEmpty()); // the check itself sees libraries
    QCOMPARE(mappedLibraries(QStringLiteral("libQCustomPlot")), QStringList());
    QCOMPARE(mappedLibraries(QStringLiteral("libQt6PrintSupport")), QStringList());
    QVERIFY(!nativeChartLoaded());
}

void NativeChartLoadingTest::moduleThatCannotOpenShowsAnError_data()
{
    QTest::addColumn<bool>("dark");
    // The row names also become the screenshot file names, so they must stay distinct and valid as
    // file names.
    QTest::newRow("native-chart-unavailable-light") << false;
    QTest::newRow("native-chart-unavailable-dark") << true;
}

void NativeChartLoadingTest::moduleThatCannotOpenShowsAnError()
{
    QFETCH(bool, dark);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    ShellRegistry shell;
    // Waits for the setting to be stored before the page is built further down.
    blockingWait(shell.loadedSettings().updateUsePlotly(false));
    // Declared after the shell, so it is destroyed first, along with its child widgets.
    QWidget window;
    window.resize(800, 500);
    auto *layout = new QVBoxLayout(&window);
    auto *stack = new PageStack(new QWidget, &window);
    layout->addWidget(stack);
    window.show();
    // QPointer turns null once the page is deleted, which the last check relies on.
    QPointer<PlotlyView> page = new PlotlyView(shell.registry, flightmaps::flight(300, 600), QStringLiteral("12"),
                                               QStringLiteral("Last flight"), QStringList{"12", "11"});
    stack->push(page);

    QVERIFY(!nativeChartLoaded());
    QVERIFY(page->renderer());
    auto *text = page->renderer()->findChild<QLabel *>(QStringLiteral("nativeChartError"));
    QVERIFY(text);
    QVERIFY2(text->text().startsWith(QStringLiteral("Error: the chart could not be opened (")), qPrintable(text->text()));
    // The prefix alone is 38 characters, so an empty reason closed by a bracket gives 39 and
    // fails.
    QVERIFY(text->text().size() > 40); // with the loader's reason
    // Needs the window shown above, since a widget with a hidden ancestor does not count as
    // visible.
    QVERIFY(text->isVisible());
    QCOMPARE(text->palette().color(QPalette::WindowText), AppTheme::colors().error);
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    // Saving an image does not create missing folders.
    QDir().mkpath(dir);
    QVERIFY(window.grab().save(dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png")));

    // Its back arrow still leaves the chart.
    auto *back = page->renderer()->findChild<QAbstractButton *>(QStringLiteral("backButton"));
    QVERIFY(back);
    back->click();
    // Keeps the event loop running while it waits, so a deferred deletion can happen; merely
    // hiding the page would not pass.
    QTRY_VERIFY(!page);
}

QTEST_MAIN(NativeChartLoadingTest)
#include "tst_native_chart_loading.moc"
