/*
 * Runs the app shell under Qt Test: start-up, language, theme, fonts, the first window's geometry
 * and the firmware version rule for BLE. A test that needs the shell makes its own ShellRegistry,
 * puts stored values or fakes into it, and only then creates the app, directly or through the
 * start-up functions, because services are looked up from that point on. AltrovaApp::Options
 * replaces the view factory and the platform's answers, so most cases depend on neither real views
 * nor the machine's settings. Palette, font and default locale belong to the process and carry
 * over from one test to the next.
 */
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"
#include "support/stored_prefs.h"

#include "fakes/fake_ble_central.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_discovery_network.h"
#include "fakes/manual_clock.h"
#include "l10n/app_localizations.h"
#include "app/altrova_app.h"
#include "app/app_startup.h"
#include "screens/main_screen.h"
#include "services/debug_log_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/locale_service.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "services/cloud/nimbra_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "services/prefs/theme_service.h"
#include "utils/debug_print.h"
#include "utils/firmware_version.h"
#include "utils/language_resolution.h"
#include "widgets/app_theme.h"
#include "widgets/navigation.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>
#include <string>

// Qt Test runs the private slots in the order they are declared here. A slot ending in _data is
// not a test of its own: it supplies the rows for the slot with the same name before the suffix.
class AppShellTest : public QObject {
    Q_OBJECT
private slots:
    void startUpOrder();
    void startUpReturnsWithTheWindowShown();
    void firmwareCheckAtStartAsksTheStoredCloud();
    void failedStartUpReturnsNoWindow();
    void languageResolution_data();
    void languageResolution();
    void chosenLanguageWinsOverTheSystem();
    void languageSwitchesLive();
    void systemLanguageChangeIsFollowed();
    void themeSwitchesLiveWithATransition();
    void uprightWeights_data();
    void uprightWeights();
    void textFacesComeFromTheSystemWhereItHasThem();
    void systemThemeFollowsThePlatform();
    void storedThemeAppliesWithoutATransition();
    void bleFirmwareVersion_data();
    void bleFirmwareVersion();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void windowFrameCountsAgainstTheScreen();
};

// Follows the start step by step: what exists while the start is suspended, what the first view
// can read, and which services have been created by the time the firmware check starts.
void AppShellTest::startUpOrder()
{
    DebugLog::instance().resetForTests();
    ShellRegistry shell;
    ViewRecorder views;
    QString deviceIdAtFirstView;
    bool idStoredAtFirstView = true;
    bool windowExistedBeforeDevice = false;
    AltrovaApp::Options options;
    options.viewFactory = [&](MainViewKind kind, const MainViewCallbacks &cb, ServiceRegistry &r) {
        // Sampled at the first view only, so that a view made later, when the id may already be on
        // disk, cannot overwrite what the first one saw.
        if (views.created.isEmpty()) {
            deviceIdAtFirstView = r.get<DeviceService>().deviceId();
            idStoredAtFirstView = storedString(*shell.store, QStringLiteral("device_uuid")).has_value();
        }
        return views.factory()(kind, cb, r);
    };

    // A QCoro task runs at once up to its first suspension, so the checks below see the state at
    // that wait. The event loop has not been run yet, and nothing can resume the task before
    // blockingWait.
    auto task = startApplication(shell.registry, options);
    // The installation id is still being read: no screen exists yet.
    for (QWidget *w : QApplication::topLevelWidgets())
        windowExistedBeforeDevice |= w->findChild<MainScreen *>() != nullptr;
    QVERIFY(!windowExistedBeforeDevice);
    QVERIFY(views.created.isEmpty());

    std::unique_ptr<AltrovaApp> app = blockingWait(std::move(task));
    QVERIFY(app);
    QVERIFY(app->window()->isVisible());
    QVERIFY(!deviceIdAtFirstView.isEmpty());
    // The spy can only be attached once the start has handed over the main screen, so the check
    // has to begin from the event loop afterwards.
    QSignalSpy started(app->mainScreen(), &MainScreen::firmwareCheckStarted);
    // A new id waits for the disk only after the window is up, then is stored.
    QVERIFY(!idStoredAtFirstView);
    QTRY_VERIFY(storedString(*shell.store, QStringLiteral("device_uuid")).has_value());

    // The capture is installed first: a link line printed now is kept.
    debugPrint(QStringLiteral("[BLE] start-up probe"));
    QVERIFY(DebugLog::instance().lines().join(QLatin1Char('\n')).contains(QStringLiteral("[BLE] start-up probe")));

    // Services come into being at their first lookup: the shell's look first,
    // then what the main screen reads; nothing else yet.
    QVERIFY(started.count() > 0 || started.wait(2000));
    const auto &order = shell.registry.creationOrder();
    // Gives the index of the first created service whose name contains the text, or -1 when there
    // is none. The three comparisons with -1 below rely on that to show that the start has not
    // created those services.
    const auto position = [&](const char *name) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].find(name) != std::string::npos)
                return int(i);
        return -1;
    };
    QVERIFY(position("PreferencesStore") < position("DeviceService"));
    QVERIFY(position("DeviceService") < position("ThemeService"));
    QVERIFY(position("ThemeService") < position("LocaleService"));
    QVERIFY(position("LocaleService") < position("ApiService"));
    QVERIFY(position("ApiService") < position("SettingsService"));
    QVERIFY(position("SettingsService") < position("NimbraService"));
    QCOMPARE(position("BleService"), -1);
    QCOMPARE(position("MdnsDiscoveryService"), -1);
    QCOMPARE(position("VenteloService"), -1);
    // Each entry is made once and the registry knows all of them.
    QCOMPARE(&shell.registry.get<NimbraService>(), &shell.registry.get<NimbraService>());
    QVERIFY(shell.registry.find<DeviceService>() != nullptr);
}

void AppShellTest::startUpReturnsWithTheWindowShown()
{
    ShellRegistry shell;
    ViewRecorder views;
    AltrovaApp::Options options;
    options.viewFactory = views.factory();
    // Nothing else runs the loop here: the start-up waits on a loop of its own.
    std::unique_ptr<AltrovaApp> app = runStartUp(shell.registry, std::move(options));
    QVERIFY(app);
    QVERIFY(app->window()->isVisible());
    // Comparing the whole list also proves that no second view was made during the start.
    QCOMPARE(views.created, QVector<MainViewKind>{MainViewKind::home});
}

// A start with the cloud's address stored by an earlier run: the firmware
// checks of the first frame (the main screen's and the home view's search)
// ask that cloud, the one joining the other, and the archive is cached.
void AppShellTest::firmwareCheckAtStartAsksTheStoredCloud()
{
    FakeCloudServer cloud;
    // The listing holds one release that is not a beta, and its file address points back at this
    // same fake server, so the download can be counted too.
    const QByteArray listing = R"([{"file":")" + cloud.url(QStringLiteral("/fw/a.zip")).toUtf8()
                               + R"(","hash":"h1","date":"2025-03-14","beta":false}])";
    cloud.serveArchive(QStringLiteral("/fw/a.zip"), QByteArray(100, 'z'));
    // Only the request without a query gets the release; a request with a query gets an empty
    // list, so the same release is not offered twice.
    cloud.on("GET", QStringLiteral("/api/listFw"), [listing](const FakeCloudServer::Request &r) {
        return FakeCloudServer::json(r.query.isEmpty() ? listing : QByteArray("[]"));
    });
    // Declared before the shell because the registry is given its address: locals are destroyed in
    // reverse order, so the clock outlives the registry.
    ManualClock clock;
    ShellRegistry shell;
    shell.registry.setClock(&clock);
    storeValue(*shell.store, QStringLiteral("tessaroUrl"), cloud.baseUrl());
    // The archive goes to the test's folder; the search stays on loopback fakes.
    shell.registry.set<NimbraService>(
        std::make_unique<NimbraService>(*shell.store, clock, shell.dir.filePath(QStringLiteral("Documents"))));
    shell.registry.set<MdnsDiscoveryService>(std::make_unique<MdnsDiscoveryService>(
        clock, std::make_unique<FakeDiscoveryNetwork>(std::make_shared<FakeDiscoveryNetwork::Script>()),
        QStringLiteral("logger.test")));
    auto &ble = shell.registry.set<BleService>(std::make_unique<BleService>(
        std::make_unique<PlatformBleBackend>(std::make_unique<FakeBleCentral>(clock), clock), clock, shell.store));

    // No recording factory here, because the home view's own firmware check is part of what is
    // tested.
    std::unique_ptr<AltrovaApp> app = runStartUp(shell.registry, {});
    QVERIFY(app);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 2, 3000);
    // The hash must be the one from the listing, h1, which ties the stored state to the release
    // that was offered.
    QTRY_COMPARE(storedString(*shell.store, QStringLiteral("downloaded_fw_hash")), std::optional<QString>("h1"));
    QCOMPARE(cloud.downloadCount(QStringLiteral("/fw/a.zip")), 1);
    // The home view's check had joined: its news is shown.
    const auto newsShown = [&] {
        // The dialog is searched by object name through the whole window, and one that exists but
        // is hidden does not count as shown.
        for (QWidget *dialog : app->window()->findChildren<QWidget *>(QStringLiteral("firmwareDownloadDialog"))) {
            if (dialog->isVisible())
                return true;
        }
        return false;
    };
    QTRY_VERIFY(newsShown());
    // The count is taken again after the dialog is up: still two, so the check that joined sent no
    // requests of its own.
    QCOMPARE(cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 2);

    // The app goes first, so that its widgets are gone before the BLE service they could use is
    // disposed of. The registry still owns that service, which keeps the reference valid here.
    app.reset();
    ble.dispose();
    clock.settle();
}

// An exception from the view factory must not leave runStartUp: the caller gets a null pointer,
// and the exception's text ends up in the log behind a fixed prefix. The capture is therefore
// created before the start.
void AppShellTest::failedStartUpReturnsNoWindow()
{
    LogCapture log;
    ShellRegistry shell;
    AltrovaApp::Options options;
    options.viewFactory = [](MainViewKind, const MainViewCallbacks &, ServiceRegistry &) -> QWidget * {
        throw std::runtime_error("no home view");
    };
    QVERIFY(!runStartUp(shell.registry, std::move(options)));
    QVERIFY(log.lines().contains(QStringLiteral("Error in startApplication: no home view")));
}

// Preferences are tried in order by their language part alone, whether a hyphen or an underscore
// follows it. With pt-BR and de-AT, pt is not supported and is passed over, then de matches. When
// nothing matches the answer is en.
void AppShellTest::languageResolution_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pt-BR then de-AT") << QStringList{"pt-BR", "de-AT"} << "de";
    QTest::newRow("only Portuguese") << QStringList{"pt-PT"} << "en";
    QTest::newRow("nothing preferred") << QStringList{} << "en";
    QTest::newRow("first match wins") << QStringList{"it_IT", "fr-FR"} << "it";
    QTest::newRow("script ignored") << QStringList{"cs-Latn-CZ"} << "cs";
    QTest::newRow("plain code") << QStringList{"es"} << "es";
    QTest::newRow("empty entries skipped") << QStringList{"", "fr"} << "fr";
}

void AppShellTest::languageResolution()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    QCOMPARE(resolveLanguage(preferred), expected);
    // The lists must agree in order as well as content. A code known only to the resolver would
    // choose a language that has no table of texts.
    QCOMPARE(supportedLanguages(), AppLocalizations::supportedLanguageCodes());
}

// An absent choice means following the system. A stored choice that is not supported falls to
// English and not to the system's language: pt gives en here although the system prefers de.
void AppShellTest::chosenLanguageWinsOverTheSystem()
{
    const QStringList system{"de-AT"};
    QCOMPARE(AltrovaApp::languageFor(QStringLiteral("fr"), system), QStringLiteral("fr"));
    QCOMPARE(AltrovaApp::languageFor(std::nullopt, system), QStringLiteral("de"));
    QCOMPARE(AltrovaApp::languageFor(QStringLiteral("pt"), system), QStringLiteral("en"));
}

// Goes through the supported languages on a running window and checks that texts change in place,
// while the view stays the same object.
void AppShellTest::languageSwitchesLive()
{
    ShellRegistry shell;
    auto &locale = shell.registry.get<LocaleService>();
    waitLoaded(locale);
    ViewRecorder views;
    AltrovaApp::Options options;
    options.viewFactory = views.factory();
    options.systemLanguages = [] { return QStringList{"pt-BR", "it-IT"}; };
    AltrovaApp app(shell.registry, options);
    app.show();
    // The system list is pt-BR then it-IT; pt has no table, so the second entry decides.
    QCOMPARE(app.language(), QStringLiteral("it"));
    QWidget *view = app.mainScreen()->currentView();

    const QString englishHome = lookupAppLocalizations(QLocale(QStringLiteral("en")))->navHome();
    const QStringList codes{"cs", "de", "en", "es", "fr", "it"};
    for (const QString &code : codes) {
        blockingWait(locale.setLocale(code));
        QCOMPARE(app.language(), code);
        // A table looked up separately for the code is the reference, so the test repeats no
        // translated text.
        const auto table = lookupAppLocalizations(QLocale(code));
        QCOMPARE(AppLocalizations::of().navSettings(), table->navSettings());
        // Both navigations show the new texts, and no view was started again.
        QCOMPARE(app.mainScreen()->rail()->destinations().first().label, table->navHome());
        QCOMPARE(app.mainScreen()->bottomBar()->destinations().last().label, table->navSettings());
        QCOMPARE(app.mainScreen()->currentView(), view);
    }
    // The loop ends with it, and the default QLocale must have moved along, since number and date
    // formatting use it. Only the first two letters are compared because the name also carries a
    // territory.
    QCOMPARE(QLocale().name().left(2), QStringLiteral("it"));
    blockingWait(locale.setLocale(QStringLiteral("sys")));
    QCOMPARE(app.language(), QStringLiteral("it"));
    blockingWait(locale.setLocale(QStringLiteral("en")));
    QCOMPARE(app.mainScreen()->rail()->destinations().first().label, englishHome);
    QCOMPARE(views.created.size(), 1);
}

void AppShellTest::systemLanguageChangeIsFollowed()
{
    ShellRegistry shell;
    auto &locale = shell.registry.get<LocaleService>();
    QVERIFY(QTest::qWaitFor([&] { return locale.isLoaded(); }, 2000));
    ViewRecorder views;
    QStringList system{"de-DE"};
    AltrovaApp::Options options;
    options.viewFactory = views.factory();
    // Captured by reference: assigning to the local list changes what the app reads the next time
    // it asks for the system's languages.
    options.systemLanguages = [&] { return system; };
    AltrovaApp app(shell.registry, options);
    QCOMPARE(app.language(), QStringLiteral("de"));

    // "System": the new system language takes over.
    system = {"fr-CA", "en-US"};
    QEvent change(QEvent::LocaleChange);
    // sendEvent delivers before it returns, so the language can be compared at once. It does not
    // take ownership either, which is why the same event on the stack can be sent again below.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    QCOMPARE(app.language(), QStringLiteral("fr"));
    QCOMPARE(AppLocalizations::of().navSettings(), lookupAppLocalizations(QLocale(QStringLiteral("fr")))->navSettings());

    // A chosen language does not move with the system.
    blockingWait(locale.setLocale(QStringLiteral("cs")));
    system = {"it-IT"};
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    QCOMPARE(app.language(), QStringLiteral("cs"));
    // The system list became it-IT while cs was chosen. Returning to the system must read the list
    // afresh and not fall back to the fr seen earlier.
    blockingWait(locale.setLocale(QStringLiteral("sys")));
    QCOMPARE(app.language(), QStringLiteral("it"));
}

// Switches to dark and back on a running window. The first change is cut short by hand and the
// second runs out on its own, so both ways of ending a transition must land on the exact colours.
void AppShellTest::themeSwitchesLiveWithATransition()
{
    ShellRegistry shell;
    auto &theme = shell.registry.get<ThemeService>();
    waitLoaded(theme);
    ViewRecorder views;
    AltrovaApp::Options options;
    options.viewFactory = views.factory();
    AltrovaApp app(shell.registry, options);
    app.show();
    QVERIFY(!app.isDark());
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xF1F5F9));
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(Qt::white));
    QWidget *view = app.mainScreen()->currentView();

    blockingWait(theme.updateThemeMode(ThemeMode::dark));
    QVERIFY(app.isDark());
    QVERIFY(app.theme().isAnimating()); // 200 ms from the old colours to the new
    // Read right after the change: a palette that is already the final dark colour would mean that
    // the switch jumped instead of fading.
    const QColor halfway = QApplication::palette().color(QPalette::Window);
    QVERIFY(halfway != QColor(0x0F172A));
    app.theme().finishTransition();
    QVERIFY(!app.theme().isAnimating());
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0F172A));
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(0x1E293B));
    QCOMPARE(AppTheme::colors().primary, QColor(0x00B050));
    QCOMPARE(AppTheme::colors().snackBackground, QColor(0x00B050));
    // A theme change recolours the existing view; a new view would lose whatever state the old one
    // had.
    QCOMPARE(app.mainScreen()->currentView(), view);

    blockingWait(theme.updateThemeMode(ThemeMode::light));
    QTRY_VERIFY_WITH_TIMEOUT(!app.theme().isAnimating(), 2000);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xF1F5F9));
    QCOMPARE(views.created.size(), 1);
    QCOMPARE(QApplication::font().family(), QStringLiteral("Inter"));
    // QFontInfo tells which face was really matched, whereas QFont::family() only repeats what was
    // asked for.
    QVERIFY(QFontInfo(AppTheme::font(14)).family().startsWith(QStringLiteral("Inter")));
}

// The answer is true only when the family has each weight asked for: DejaVu Sans passes with 400
// and 700 but fails with 400 and 500, as one missing weight is enough.
void AppShellTest::uprightWeights_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<bool>("present");
    QTest::newRow("Inter, the bundled weights") << QStringLiteral("Inter") << AppTheme::bundledWeights() << true;
    QTest::newRow("DejaVu Sans, regular and bold") << QStringLiteral("DejaVu Sans") << QList<int>{400, 700} << true;
    QTest::newRow("DejaVu Sans has no medium") << QStringLiteral("DejaVu Sans") << QList<int>{400, 500} << false;
    QTest::newRow("a family not installed") << QStringLiteral("No Such Family") << QList<int>{400} << false;
}

void AppShellTest::uprightWeights()
{
    QFETCH(QString, family);
    QFETCH(QList<int>, weights);
    QFETCH(bool, present);
    // Only rows that expect the family are skipped. A row that expects false holds just as well
    // when the family is missing.
    if (!QFontDatabase::hasFamily(family) && present)
        QSKIP("the family is not installed here");
    QCOMPARE(AppTheme::hasUprightWeights(family, weights), present);
}

void AppShellTest::textFacesComeFromTheSystemWhereItHasThem()
{
    if (!AppTheme::hasUprightWeights(AppTheme::textFamily(), AppTheme::bundledWeights()))
        QSKIP("Inter is not installed here");
    AppTheme::loadFonts();
    // Nothing registered twice: the system's faces are the bundled ones.
    QVERIFY(QFontDatabase::applicationFontFamilies(0).isEmpty());
    for (const int weight : AppTheme::bundledWeights()) {
        const QFontInfo info(AppTheme::font(14, weight));
        QCOMPARE(info.family(), QStringLiteral("Inter"));
        QCOMPARE(info.weight(), weight);
    }
    // Where the system lacks them, the bundle has all four.
    QCOMPARE(AppTheme::registerBundledFaces(), 4);
    // The ids 0 to 3 belong to the bundled faces only because nothing was registered before them.
    for (int id = 0; id < 4; ++id)
        QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Inter")));
}

void AppShellTest::systemThemeFollowsThePlatform()
{
    ShellRegistry shell;
    // Stored before the service is first looked up, so that its load finds the value.
    storeValue(*shell.store, QStringLiteral("theme_mode"), QStringLiteral("system"));
    auto &theme = shell.registry.get<ThemeService>();
    waitLoaded(theme);
    QCOMPARE(theme.themeMode(), ThemeMode::system);
    AltrovaApp::Options options;
    // Stands in for the platform's setting, so the result does not depend on the desktop running
    // the test.
    options.systemPrefersDark = [] { return true; };
    AltrovaApp app(shell.registry, options);
    QVERIFY(app.isDark());
}

void AppShellTest::storedThemeAppliesWithoutATransition()
{
    ShellRegistry shell;
    storeValue(*shell.store, QStringLiteral("theme_mode"), QStringLiteral("dark"));
    AltrovaApp app(shell.registry);
    auto &theme = shell.registry.get<ThemeService>();
    // Guards the premise: the app was built while the stored mode was still unread, so the dark
    // mode reaches it as a change from the default.
    QVERIFY(!theme.isLoaded());
    waitLoaded(theme);
    // No fade from the light default at every start.
    QVERIFY(app.isDark());
    // The first loaded value is applied at once, unlike a later updateThemeMode(), which fades.
    QVERIFY(!app.theme().isAnimating());
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0F172A));
}

// The preferred size of 1200x800 is cut to the available area and centred in it. On 1920x1080 that
// gives (1920-1200)/2 = 360 and (1080-800)/2 = 140. On the second screen the offset (1366-1200)/2
// = 83 is added to its left edge, 1920, which makes 2003.
void AppShellTest::firstWindowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("window");
    QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(360, 140, 1200, 800);
    QTest::newRow("1280x800 above a task bar") << QRect(0, 0, 1280, 760) << QRect(40, 0, 1200, 760);
    QTest::newRow("a second screen at the right") << QRect(1920, 0, 1366, 728) << QRect(2003, 0, 1200, 728);
    QTest::newRow("a task bar at the left") << QRect(48, 0, 1024, 768) << QRect(48, 0, 1024, 768);
    // Below the window's minimum: its top left stays in view.
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 320, 400) << QRect(0, 0, 360, 480);
}

// The window opens at its preferred size where it fits, else at the screen's
// available area, on that area.
void AppShellTest::firstWindowFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QRect, window);
    ShellRegistry shell;
    ViewRecorder views;
    AltrovaApp::Options options;
    options.viewFactory = views.factory();
    options.availableGeometry = [available] { return available; };
    AltrovaApp app(shell.registry, options);
    // Before the show the frame is not known.
    QCOMPARE(app.window()->geometry(), window);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // The frame's size is known only once the window is up, so pending events are handled before
    // the geometry is read.
    QCoreApplication::processEvents();
    // The platform's frame (the offscreen one has a thin one) fits too.
    const QRect frame = app.window()->frameGeometry();
    const QRect client = app.window()->geometry();
    const QSize frameSize = frame.size() - client.size();
    // What is left for the client area once the frame has taken its share.
    const QSize room = available.size() - frameSize;
    // True just when the room is at least the minimum in both directions. With 320x400 the
    // expansion to 360x480 changes the size, so the window cannot fit and only its top left corner
    // is checked.
    if (room.expandedTo(AltrovaApp::kMinimumSize) == room)
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    else
        QCOMPARE(frame.topLeft(), available.topLeft());
    // The order matters: the size is first cut to the room and then raised to the minimum, so the
    // minimum wins on a screen that is too small.
    QCOMPARE(client.size(), AltrovaApp::kPreferredSize.boundedTo(room).expandedTo(AltrovaApp::kMinimumSize));
}

// Once the frame is known, the frame fits, not only the client area.
void AppShellTest::windowFrameCountsAgainstTheScreen()
{
    // Left, top, right and bottom: the frame adds 16 to the width and 39 to the height.
    const QMargins frame(8, 31, 8, 8);
    // The client area starts inside the frame at 8,31 and gets 800-16 = 784 by 600-39 = 561.
    QCOMPARE(AltrovaApp::firstWindowGeometry(QRect(0, 0, 800, 600), frame), QRect(8, 31, 784, 561));
    // The outer size of 1216x839 is what gets centred: (1920-1216)/2 = 352 plus the left margin 8
    // is 360, and (1040-839)/2, rounded down to 100, plus the top margin 31 is 131.
    QCOMPARE(AltrovaApp::firstWindowGeometry(QRect(0, 0, 1920, 1040), frame), QRect(360, 131, 1200, 800));
}

// Only the number after the last dot decides, and it must be 33 or more: 1.40.5 fails on its 5
// despite the 40. Blanks around the number are accepted, but other text, a missing number or a
// missing dot gives false.
void AppShellTest::bleFirmwareVersion_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<bool>("ble");
    QTest::newRow("absent") << std::optional<QString>() << false;
    QTest::newRow("empty") << std::optional<QString>(QString()) << false;
    QTest::newRow("no dot") << std::optional<QString>("433") << false;
    QTest::newRow("33") << std::optional<QString>("4.33") << true;
    QTest::newRow("32") << std::optional<QString>("4.32") << false;
    QTest::newRow("last dot counts") << std::optional<QString>("1.40.5") << false;
    QTest::newRow("three parts") << std::optional<QString>("2.1.36") << true;
    QTest::newRow("blanks after the dot") << std::optional<QString>("4. 35 ") << true;
    QTest::newRow("not a number") << std::optional<QString>("4.3x") << false;
    QTest::newRow("dot at the end") << std::optional<QString>("4.") << false;
    QTest::newRow("large") << std::optional<QString>("5.100") << true;
    // 4294967296 is 2 to the power of 32 and would wrap to 0 in a 32-bit integer, turning a large
    // version into a refused one.
    QTest::newRow("beyond 32 bits") << std::optional<QString>("5.4294967296") << true;
    QTest::newRow("negative") << std::optional<QString>("5.-40") << false;
}

void AppShellTest::bleFirmwareVersion()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(bool, ble);
    QCOMPARE(isBleFwVersion(version), ble);
}

// Creates the one application object that all the tests share. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AppShellTest)
#include "tst_app_shell.moc"
