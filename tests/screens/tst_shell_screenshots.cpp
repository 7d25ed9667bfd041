// Renders the window in both themes and both widths and saves the pictures
// under the build folder, for a look by eye.
#include "support/shell_fixture.h"

#include "screens/pilot_competition_card.h"
#include "support/blocking_wait.h"
#include "widgets/plain_label.h"

#include "app/altrova_app.h"
#include "screens/main_screen.h"
#include "views/home/home_view.h"
#include "services/device/api_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/theme_service.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "support/screenshot.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QScrollArea>
#include <QTest>

// Both tests keep one order. Theme, language and settings are stored first, so the app is built
// with them. Then the theme transition is finished, the logger on loopback is connected and the
// window is shown, and the picture is taken last. Each row builds its own registry, app and logger
// as locals. The registry is declared before the app and so outlives it.
class ShellScreenshots : public QObject {
    Q_OBJECT
private slots:
    void window_data();
    void window();
    void wifiFormInTheWindow_data();
    void wifiFormInTheWindow();
};

void ShellScreenshots::window_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("competition");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("competitionName");
    const QString cup = QStringLiteral("F5J Spring Cup 2026 - Round 3");
    const QString longCup = QStringLiteral("F5J Spring Cup 2026 of the Northern Thermal Soaring League - Round 3, "
                                           "Group B, second day with a very long name");
    // The row name becomes the file name of the picture, as in light-wide.png, so two rows of the
    // same name would overwrite each other's picture.
    QTest::newRow("light-wide") << false << 1200 << false << false << QString("en") << 0 << cup;
    QTest::newRow("dark-wide") << true << 1200 << false << false << QString("en") << 0 << cup;
    QTest::newRow("light-narrow") << false << 420 << false << false << QString("en") << 0 << cup;
    QTest::newRow("dark-narrow") << true << 420 << false << false << QString("en") << 0 << cup;
    QTest::newRow("light-wide-competition") << false << 1200 << true << false << QString("en") << 0 << cup;
    QTest::newRow("dark-narrow-competition") << true << 420 << true << false << QString("en") << 0 << cup;
    QTest::newRow("light-wide-info") << false << 1200 << false << true << QString("en") << 0 << cup;
    QTest::newRow("dark-narrow-info") << true << 420 << false << true << QString("en") << 0 << cup;
    QTest::newRow("light-wide-german") << false << 1200 << false << false << QString("de") << 0 << cup;
    QTest::newRow("dark-wide-czech-competition") << true << 1200 << true << false << QString("cs") << 0 << cup;
    // Destination 5 is the settings screen while the competition mode is off. The index depends on
    // the mode, so a row that turns the mode on needs another number for the same screen.
    QTest::newRow("light-wide-settings") << false << 1200 << false << false << QString("en") << 5 << cup;
    QTest::newRow("dark-narrow-flights-list") << true << 420 << false << false << QString("en") << 2 << cup;
    // This name has 111 characters against 29 for the usual one. That puts it over the limit of 80
    // at which window() also checks the two-line title.
    QTest::newRow("light-narrow-long-name") << false << 420 << true << false << QString("en") << 0 << longCup;
    // Width 0: the window as it opens on a screen of 800 x 600.
    QTest::newRow("light-800x600-german") << false << 0 << false << false << QString("de") << 0 << cup;
    QTest::newRow("dark-800x600-german") << true << 0 << false << false << QString("de") << 0 << cup;
    QTest::newRow("dark-800x600-german-competition") << true << 0 << true << false << QString("de") << 0 << cup;
}

void ShellScreenshots::window()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    QFETCH(bool, competition);
    QFETCH(bool, dialog);
    QFETCH(QString, language);
    QFETCH(int, index);
    QFETCH(QString, competitionName);

    ShellRegistry shell;
    auto &settings = shell.loadedSettings();
    // The name is stored in every row, but the mode is turned on only where the row asks for it,
    // and after the name, so the mode starts with its competition already set.
    blockingWait(settings.updateCompetition(QStringLiteral("17"), competitionName, QStringLiteral("f5j")));
    if (competition)
        blockingWait(settings.updateCompetitionMode(true));
    auto &theme = shell.registry.get<ThemeService>();
    // The stored theme has to be read before the row's own is set, so that a late load cannot come
    // after the choice made here.
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));

    auto &locale = shell.registry.get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(language));

    AltrovaApp::Options options;
    // The app sizes its own window from this rectangle in place of the real screen, which makes
    // the row independent of the machine it runs on. Such rows are not resized below.
    if (width == 0)
        options.availableGeometry = [] { return QRect(0, 0, 800, 600); };
    AltrovaApp app(shell.registry, options);
    // Ends the change of colours at once. The pixel checks compare exact values and would fail on
    // a colour halfway between two themes.
    app.theme().finishTransition();
    LoggerOnLoopback logger;
    logger.connect(shell.registry.get<ApiService>());
    if (width != 0)
        app.window()->resize(width, 760);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTest::qWait(20);
    // The pixel checks count from the right edge, so they need the width the app chose. Left at 0,
    // they would ask for x = -120, which is outside the picture.
    if (width == 0)
        width = app.window()->width();
    if (index != 0)
        app.mainScreen()->selectDestination(index);
    // A row shows either the dialog or a snack bar. The snack bar rows are the ones whose colours
    // are checked afterwards.
    if (dialog)
        app.mainScreen()->showInfoDialog();
    else
        SnackBarHost::show(app.window(), MessageKind::neutral, QStringLiteral("Connected to Blue Glider"));
    QTest::qWait(50);

    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    const QImage image = app.window()->grab().toImage();
    QVERIFY(image.save(file));
    if (!dialog) {
        // The header band and the page carry the theme's colours.
        const QColor page = dark ? QColor(0x0F172A) : QColor(0xF1F5F9);
        // At a width of 1200 the points are (1080, 6) in the header and (1160, 400) on the page.
        // At 420 they are (300, 6) and (380, 400). Text or a card moved under one of these points
        // breaks the check.
        QCOMPARE(image.pixelColor(width - 120, 6), QColor(0x194BAF));
        QCOMPARE(image.pixelColor(width - 40, 400), page);
    }
    if (competitionName.size() > 80) {
        // A long competition name takes its two lines, none of them clipped.
        ElidedLabel *title = app.mainScreen()->card()->titleLabel();
        // One line break in the shown text means two lines. The height check after it asks for
        // room for both at the title's own font.
        QCOMPARE(title->shownText().count(QLatin1Char('\n')), 1);
        QVERIFY(title->height() >= 2 * QFontMetrics(title->font()).height());
    }
    qInfo("saved %s", qPrintable(file));
    // An info dialog may still be open here. It is closed while the window and the services behind
    // it still exist.
    closeOpenDialogs(app.window());
}

void ShellScreenshots::wifiFormInTheWindow_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("wifi-form-800x600-german-light") << false;
    QTest::newRow("wifi-form-800x600-german-dark") << true;
}

// The Wi-Fi form where the app shows it, on a screen of 800 x 600 in German
// (its longest floating labels); then left by Escape and by the rail.
void ShellScreenshots::wifiFormInTheWindow()
{
    QFETCH(bool, dark);
    ShellRegistry shell;
    // Called for the loading alone; this test needs none of the settings it returns.
    shell.loadedSettings();
    auto &theme = shell.registry.get<ThemeService>();
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = shell.registry.get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(QStringLiteral("de")));
    AltrovaApp::Options options;
    options.availableGeometry = [] { return QRect(0, 0, 800, 600); };
    AltrovaApp app(shell.registry, options);
    app.theme().finishTransition();
    LoggerOnLoopback logger;
    // The device's answer is registered before the logger is connected, so a request made right
    // after connecting already finds it. It carries two networks and a connect time, which gives
    // the form values to show.
    logger.http.on(QStringLiteral("AltrovaConfig"),
                   FakeLoggerHttp::text("name_in_kesto: Blue Glider\nnick_in_kesto: BG\nSSID: Home\nWifiPass: h0me\n"
                                        "SSID1: Club\nWifiPass1: c1ub\nTimeForConnect: 15\n"));
    logger.connect(shell.registry.get<ApiService>());
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    MainScreen *screen = app.mainScreen();
    // mainViewIndex() turns the kind into a rail position. The false stands for the competition
    // mode being off, as it is in this test.
    screen->selectDestination(mainViewIndex(MainViewKind::maintenance, false));
    QWidget *card = screen->findChild<QWidget *>(QStringLiteral("deviceConfigurationCard"));
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    QWidget *connectTime = nullptr;
    // The form appears some time after the click, so the search is repeated until the field exists
    // and is visible. The pointer is assigned inside the condition, and the lines below use the
    // one found last.
    QTRY_VERIFY((connectTime = screen->findChild<QWidget *>(QStringLiteral("connectTimeField"))) && connectTime->isVisible());
    // The last field in view, its label floating over it.
    connectTime->setFocus();
    auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("wifiSetupScroll"));
    QVERIFY(scroll);
    // The margin of 60 pixels above and below leaves room for the floating label, which a scroll
    // to the bare field could cut off.
    scroll->ensureWidgetVisible(connectTime, 0, 60);
    QTest::qWait(50);
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));

    // Escape takes the list back; the rail leaves the screen.
    QTest::keyClick(connectTime, Qt::Key_Escape);
    // Waits until the form is really gone. The pointer to its field must not be used after this,
    // while the card belongs to the list and is clicked again.
    QTRY_VERIFY(!screen->findChild<QWidget *>(QStringLiteral("wifiSetupForm")));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("wifiSetupForm")));
    QTest::mouseClick(screen->rail(), Qt::LeftButton, {}, screen->rail()->itemRect(0).center());
    QCOMPARE(screen->currentKind(), std::optional<MainViewKind>(MainViewKind::home));
    // The home view's searches run on the real clock, the first one on without
    // its view: they end before the app goes.
    auto *home = screen->findChild<HomeView *>();
    QVERIFY(home);
    // The start is awaited before the end. Waiting only for "not searching" could succeed before
    // the search had begun. The end gets 10 seconds, as a search on the real clock can outlast the
    // usual 5 seconds of these macros.
    QTRY_VERIFY(home->flow().isSearching());
    QTRY_VERIFY_WITH_TIMEOUT(!home->flow().isSearching(), 10000);
}

QTEST_MAIN(ShellScreenshots)
#include "tst_shell_screenshots.moc"
