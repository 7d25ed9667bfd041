/*
 * Shows the main screen in a real window and drives it by clicks, recorded view callbacks and
 * changes to the service state, then reads back which view, navigation, card, header and message
 * strip result. The Screen fixture loads the settings first and then builds the screen with a
 * factory that records each view made and the callbacks it was given. A test that sets its own
 * clock, cloud service or moment of loading builds the registry and the screen itself. Deletions
 * and some updates arrive through the event loop, so tests flush or poll it before they compare.
 */
#include "support/blocking_wait.h"
#include "support/shell_fixture.h"
#include "support/stored_prefs.h"

#include "fakes/fake_ble_link.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/manual_clock.h"
#include "l10n/app_localizations.h"
#include "screens/main_header_bar.h"
#include "screens/main_screen.h"
#include "screens/pilot_competition_card.h"
#include "services/device/api_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/buttons.h"
#include "widgets/navigation.h"
#include "widgets/navigation_lock.h"
#include "widgets/page_stack.h"
#include "widgets/placeholder_page.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

// QTest data columns store their values as QVariant, so the enum and its vector have to be known
// to the meta-type system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(MainViewKind)
Q_DECLARE_METATYPE(QVector<MainViewKind>)

namespace {
// Counts the cloud firmware checks that reach it.
class CountingNimbra : public NimbraService {
public:
    using NimbraService::NimbraService;
    int checks = 0;
    // The body never suspends, so the count has already risen when the call returns and no network
    // or settings are touched.
    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &) override
    {
        ++checks;
        co_return QStringLiteral("Actualizado");
    }
};

// Destroys at once the objects handed to deleteLater. A plain processEvents() call leaves such
// deletions pending until control returns to the outer event loop, so a count of live views or a
// QPointer check without this flush would still see the replaced widgets.
void dropDeletedViews()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts the widgets below the screen that carry a view's object name, hidden ones included. A
// result of 1 therefore means the former view is gone, not just out of sight. A kind added to the
// enum has to be added to this list too, or its views go uncounted.
int liveViews(QWidget *screen)
{
    int n = 0;
    for (MainViewKind k : {MainViewKind::home, MainViewKind::flight, MainViewKind::flightList, MainViewKind::competition,
                           MainViewKind::maintenance, MainViewKind::usb, MainViewKind::settings})
        n += int(screen->findChildren<QWidget *>(mainViewName(k)).size());
    return n;
}

// Goes through the real mouse handling of the rail or bar, unlike selectDestination(). The item
// needs its laid-out rectangle, so the tests show the window before they click.
void click(NavigationBase *nav, int index)
{
    QTest::mouseClick(nav, Qt::LeftButton, {}, nav->itemRect(index).center());
}
} // namespace

// The main screen on a registry with loaded settings and a recording view factory.
struct Screen {
    // The order of these members matters: they are destroyed from the last to the first, so the
    // window takes the screen down while the recorder and the registry that the screen was given
    // still exist.
    ShellRegistry shell;
    ViewRecorder views;
    std::unique_ptr<PageStack> window;
    MainScreen *screen = nullptr;

    // The mode is stored before the screen exists, so the screen starts in it on Home. Switching
    // afterwards would count as a change of mode and move the screen to the settings view. The
    // default width of 1000 lies above the 600 breakpoint, so the rail is the navigation in use.
    explicit Screen(bool competitionMode = false, int width = 1000)
    {
        auto &settings = shell.loadedSettings();
        if (competitionMode)
            blockingWait(settings.updateCompetitionMode(true));
        make(width);
    }
    // The stack takes over the screen, so resetting window also ends it and leaves the raw screen
    // pointer dangling.
    void make(int width)
    {
        screen = new MainScreen(shell.registry, views.factory());
        window = std::make_unique<PageStack>(screen);
        window->resize(width, 700);
    }
    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.registry.get<SettingsService>(); }
    // Dereferences without a check, so a view has to be shown already.
    MainViewKind shown() const { return *screen->currentKind(); }
    // Holds something useful only once a view of that kind has been made, so the tests select the
    // view first.
    const MainViewCallbacks &callbacksOf(MainViewKind kind) { return views.callbacks[kind]; }
};

// QTest runs these slots in the order of declaration. A slot whose name ends in _data is not a
// test itself: it fills the table for the slot of the same name, which then runs once for each
// row.
class MainScreenTest : public QObject {
    Q_OBJECT
private slots:
    void viewsAndDestinations_data();
    void viewsAndDestinations();
    void navigationShowsOnlyTheChosenView();
    void choosingHomeClearsTheLoggerOnlyFromAnotherView();
    void viewCallbacks_data();
    void viewCallbacks();
    void flightReturnHomeDisconnectsBluetoothAndClears();
    void returnHomeClosesDialogsAndPagesAndShowsAFreshHome();
    void returnHomeFollowsTheMessageDelay();
    void navigationLockKeepsTheShownView();
    void storedCompetitionModeStartsOnHome();
    void modeChangeShowsSettingsWithoutAnInterimView_data();
    void modeChangeShowsSettingsWithoutAnInterimView();
    void railOrBarAtTheBreakpoint_data();
    void railOrBarAtTheBreakpoint();
    void railLabelsFitInEveryLanguage();
    void snackBarStaysInTheContentArea_data();
    void snackBarStaysInTheContentArea();
    void snackBarTakesTheWindowOverAPushedPage();
    void firmwareCheckStartsOnceAfterTheFirstFrame();
    void cardFollowsCompetitionLoggerAndView_data();
    void cardFollowsCompetitionLoggerAndView();
    void competitionCardPilotLine_data();
    void competitionCardPilotLine();
    void competitionCardOpensThePilotDialog();
    void headerShowsFirmwareVersion();
    void viewNotBuiltYetShowsItsPlaceholder();
};

void MainScreenTest::viewsAndDestinations_data()
{
    QTest::addColumn<bool>("competition");
    QTest::addColumn<QVector<MainViewKind>>("kinds");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("icons");
    QTest::addColumn<QStringList>("selectedIcons");
    using K = MainViewKind;
    // The positions in this list are used as bare indexes by other tests: 2 is the flights list, 3
    // maintenance, 4 USB and 5 settings.
    QTest::newRow("normal") << false
                            << QVector<K>{K::home, K::flight, K::flightList, K::maintenance, K::usb, K::settings}
                            << QStringList{"Home", "Flight", "List Flights", "Maintenance", "USB", "Settings"}
                            << QStringList{"home", "flight", "list_alt", "build", "usb", "settings"}
                            << QStringList{"home", "flight", "list_alt-fill", "build-fill", "usb-fill", "settings"};
    // Competition mode has one entry fewer: the competition view takes index 2 from the flights
    // list and maintenance is left out, so USB moves from 4 to 3 and settings from 5 to 4.
    QTest::newRow("competition") << true << QVector<K>{K::home, K::flight, K::competition, K::usb, K::settings}
                                 << QStringList{"Home", "Flight", "Competition", "USB", "Settings"}
                                 << QStringList{"home", "flight", "trophy", "usb", "settings"}
                                 << QStringList{"home", "flight", "trophy-fill", "usb-fill", "settings"};
}

void MainScreenTest::viewsAndDestinations()
{
    QFETCH(bool, competition);
    QFETCH(QVector<MainViewKind>, kinds);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, icons);
    QFETCH(QStringList, selectedIcons);
    QCOMPARE(mainViewKinds(competition), kinds);
    const auto dests = mainDestinations(competition, AppLocalizations::of());
    // A failed QCOMPARE leaves the test function, so the loop below cannot index past the expected
    // labels. The two icon lists have to be as long as the labels in each row.
    QCOMPARE(dests.size(), labels.size());
    for (int i = 0; i < dests.size(); ++i) {
        QCOMPARE(dests[i].label, labels[i]);
        QCOMPARE(dests[i].icon, icons[i]);
        QCOMPARE(dests[i].selectedIcon, selectedIcons[i]);
        QVERIFY2(Icons::exists(dests[i].icon) && Icons::exists(dests[i].selectedIcon), qPrintable(icons[i]));
    }
    // The screen hands the same lists to both navigations.
    Screen s(competition);
    QCOMPARE(s.screen->viewKinds(), kinds);
    QCOMPARE(s.screen->rail()->destinations(), dests);
    QCOMPARE(s.screen->bottomBar()->destinations(), dests);
}

void MainScreenTest::navigationShowsOnlyTheChosenView()
{
    Screen s;
    s.window->show();
    // Views are made when they are first needed: showing the window has built Home and nothing
    // else.
    QCOMPARE(s.views.created, (QVector<MainViewKind>{MainViewKind::home}));
    const auto kinds = s.screen->viewKinds();
    // Starts at 1 because Home is on show already and clicking it would change nothing.
    for (int i = 1; i < kinds.size(); ++i) {
        click(s.screen->rail(), i);
        // The view just replaced may still be waiting for its deferred deletion, and liveViews()
        // would then count two.
        dropDeletedViews();
        QCOMPARE(s.screen->selectedIndex(), i);
        QCOMPARE(s.shown(), kinds[i]);
        QCOMPARE(s.screen->rail()->selectedIndex(), i);
        QCOMPARE(liveViews(s.screen), 1);
        QCOMPARE(s.screen->currentView()->objectName(), mainViewName(kinds[i]));
    }
    // Choosing the shown destination again keeps the view as it is.
    QWidget *settingsView = s.screen->currentView();
    click(s.screen->rail(), int(kinds.size()) - 1);
    QCOMPARE(s.screen->currentView(), settingsView);
    // A view shown again starts afresh.
    click(s.screen->rail(), 1);
    // The loop made the first flight view at index 1 and this click makes the second, so the old
    // one was not kept for reuse.
    QCOMPARE(s.views.created.count(MainViewKind::flight), 2);
}

void MainScreenTest::choosingHomeClearsTheLoggerOnlyFromAnotherView()
{
    Screen s;
    s.window->show();
    LoggerOnLoopback logger;
    logger.connect(s.api());
    QVERIFY(s.api().serialId());

    click(s.screen->rail(), 0); // Home while Home is shown
    QVERIFY(s.api().serialId());
    // The click on the shown Home made no second view either; one creation is the one from
    // start-up.
    QCOMPARE(s.views.created.size(), 1);

    click(s.screen->rail(), 1);
    QVERIFY(s.api().serialId()); // other destinations keep the logger
    click(s.screen->rail(), 0);
    QVERIFY(!s.api().serialId());
    QVERIFY(!s.api().firmwareVersion());
    QCOMPARE(s.shown(), MainViewKind::home);
}

void MainScreenTest::viewCallbacks_data()
{
    QTest::addColumn<bool>("competition");
    QTest::addColumn<MainViewKind>("from");
    QTest::addColumn<QString>("callback");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<MainViewKind>("expectedKind");
    using K = MainViewKind;
    QTest::newRow("home connected") << false << K::home << "onConnected" << 1 << K::flight;
    QTest::newRow("home recovery") << false << K::home << "onOpenMaintenance" << 3 << K::maintenance;
    // Index 3 is maintenance in the normal list but USB in the competition list, which has no
    // maintenance entry. The same callback therefore ends on a different view in each mode, and
    // onListFlights does likewise at index 2.
    QTest::newRow("home recovery, competition") << true << K::home << "onOpenMaintenance" << 3 << K::usb;
    QTest::newRow("flight list") << false << K::flight << "onListFlights" << 2 << K::flightList;
    QTest::newRow("flight list, competition") << true << K::flight << "onListFlights" << 2 << K::competition;
    QTest::newRow("flight return") << false << K::flight << "onReturnHome" << 0 << K::home;
    QTest::newRow("competition done") << true << K::competition << "onDone" << 1 << K::flight;
    QTest::newRow("maintenance home") << false << K::maintenance << "onGoHome" << 0 << K::home;
    QTest::newRow("maintenance saved") << false << K::maintenance << "onSettingsSaved" << 1 << K::flight;
}

void MainScreenTest::viewCallbacks()
{
    QFETCH(bool, competition);
    QFETCH(MainViewKind, from);
    QFETCH(QString, callback);
    QFETCH(int, expectedIndex);
    QFETCH(MainViewKind, expectedKind);

    Screen s(competition);
    s.window->show();
    // indexOf() gives -1 for a kind the mode lacks. The comparison that follows stops such a row
    // before a callback is used.
    s.screen->selectDestination(int(s.screen->viewKinds().indexOf(from)));
    QCOMPARE(s.shown(), from);
    const MainViewCallbacks cb = s.callbacksOf(from);
    // A data row can only name its callback as text, so this table turns the name into the
    // function. The name has to match a key exactly, since at() throws for an unknown one.
    const std::map<QString, std::function<void()>> byName{
        {"onConnected", cb.onConnected}, {"onOpenMaintenance", cb.onOpenMaintenance},
        {"onReturnHome", cb.onReturnHome}, {"onListFlights", cb.onListFlights},
        {"onDone", cb.onDone},           {"onGoHome", cb.onGoHome},
        {"onSettingsSaved", cb.onSettingsSaved}};
    // Calling an empty std::function throws, so a callback the screen left unset is reported here
    // as a plain failure.
    QVERIFY(byName.at(callback));
    byName.at(callback)();
    QCOMPARE(s.screen->selectedIndex(), expectedIndex);
    QCOMPARE(s.shown(), expectedKind);
    QCOMPARE(s.screen->rail()->selectedIndex(), expectedIndex);

    // A callback that outlives the screen does nothing.
    const auto late = byName.at(callback);
    // Destroys the window and the screen in it while the registry lives on. The copied function is
    // then called with its screen gone.
    s.window.reset();
    late();
}

void MainScreenTest::flightReturnHomeDisconnectsBluetoothAndClears()
{
    Screen s;
    s.window->show();
    FakeBleLink link;
    s.api().attachBleForOta(&link);
    QVERIFY(s.api().isBleConnected());
    s.screen->selectDestination(1);
    s.callbacksOf(MainViewKind::flight).onReturnHome();
    // Comparing the whole list also proves that the link was told once, not twice.
    QCOMPARE(link.commands, QStringList{"disconnect"});
    QVERIFY(!s.api().ble()); // the attachment is dropped with the device data
    QCOMPARE(s.shown(), MainViewKind::home);

    // Without a connected link nothing is disconnected.
    FakeBleLink idle;
    idle.state = BleConnState::disconnected;
    s.api().attachBleForOta(&idle);
    s.screen->selectDestination(1);
    s.callbacksOf(MainViewKind::flight).onReturnHome();
    QVERIFY(idle.commands.isEmpty());
    QVERIFY(!s.api().ble()); // cleared all the same
}

void MainScreenTest::returnHomeClosesDialogsAndPagesAndShowsAFreshHome()
{
    Screen s;
    s.window->show();
    FakeBleLink link;
    s.api().attachBleForOta(&link);
    s.screen->selectDestination(2);

    // A pushed page (the chart screen, say) with a dialog over it that a coroutine waits on.
    auto *page = new QWidget;
    QPointer<QWidget> pageGuard(page);
    s.window->push(page);
    auto *dialog = new AppDialog(page, QStringLiteral("Export"));
    std::optional<int> result;
    // The dialog and the result are passed as parameters, not captured. Parameters are kept in the
    // coroutine's own frame, while captures would belong to the lambda object, which is destroyed
    // at the end of this statement with the coroutine still suspended. The reference stays valid
    // because result is a local of the test.
    auto waiting = [](QDialog *d, std::optional<int> &out) -> QCoro::Task<void> { out = co_await openDialog(d); }(
        dialog, result);
    QVERIFY(dialog->isVisible());

    // A request is a change of this number, not a particular value, so adding one makes it differ
    // from whatever was there before.
    s.api().returnHomeRequests().setValue(s.api().returnHomeRequests().value() + 1);

    // The waiting coroutine has to resume with an answer when its dialog is closed from outside.
    // An empty result would mean it was left hanging, and polling gives it time to run.
    QTRY_COMPARE(result, std::optional<int>(QDialog::Rejected));
    QCOMPARE(s.window->pushedCount(), 0);
    QCOMPARE(link.commands, QStringList{"disconnect"});
    QVERIFY(!s.api().ble());
    QCOMPARE(s.screen->selectedIndex(), 0);
    QCOMPARE(s.shown(), MainViewKind::home);
    // The QPointer turns null only when the page is really destroyed, which may still be pending
    // after it has left the stack.
    dropDeletedViews();
    QVERIFY(!pageGuard);

    // Already on Home: the request still starts a new home view (and so a new
    // search), and clears the device data also when no link was up.
    LoggerOnLoopback logger;
    logger.connect(s.api());
    QVERIFY(s.api().serialId());
    // Taken as a base because Home was already made at the start and again by the first request.
    // Only the increase by one matters.
    const int homes = int(s.views.created.count(MainViewKind::home));
    s.api().returnHomeRequests().setValue(s.api().returnHomeRequests().value() + 1);
    QCOMPARE(s.views.created.count(MainViewKind::home), homes + 1);
    QVERIFY(!s.api().serialId());
}

void MainScreenTest::returnHomeFollowsTheMessageDelay()
{
    // Declared before the registry, which is given its address, so the clock is destroyed after
    // it. It is also set before the settings, the screen and the device service are fetched, so
    // that whatever they take from the registry is this clock.
    ManualClock clock;
    ShellRegistry shell;
    shell.registry.setClock(&clock);
    shell.loadedSettings();
    ViewRecorder views;
    auto *screen = new MainScreen(shell.registry, views.factory());
    PageStack window(screen);
    window.show();
    screen->selectDestination(2);
    auto &api = shell.registry.get<ApiService>();
    api.returnToHomeAfterMessage();
    // The delay is 3000 ms: at 2999 the flights list at index 2 is still shown, and one more
    // millisecond brings Home. Time moves only through advance(), so the test does not really
    // wait.
    clock.advance(std::chrono::milliseconds(2999));
    QCOMPARE(screen->selectedIndex(), 2);
    clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(screen->selectedIndex(), 0);
    QCOMPARE(*screen->currentKind(), MainViewKind::home);
}

// Work that must be seen to its end (an upload, a reflash) holds the lock:
// neither a return home nor a change of mode replaces its view meanwhile.
void MainScreenTest::navigationLockKeepsTheShownView()
{
    Screen s;
    s.window->show();
    LoggerOnLoopback logger;
    logger.connect(s.api());
    s.screen->selectDestination(4); // USB
    QPointer<QWidget> usb = s.screen->currentView();
    // The hold is tied to the USB view and blocks navigation from set(true) until set(false).
    auto hold = std::make_unique<NavigationHold>(usb.data());
    hold->set(true);
    QPointer<AppDialog> dialog = new AppDialog(usb, QStringLiteral("Flavor"));
    openDialog(dialog);
    QVERIFY(dialog->isVisible());
    // Emptied so that the later checks see just the views made while the lock is held and after
    // its release.
    s.views.created.clear();

    s.api().returnHomeRequests().setValue(s.api().returnHomeRequests().value() + 1);
    // The setting itself is stored despite the lock; what waits is the screen's reaction. The rail
    // therefore still lists the normal destinations below, and the view, the dialog and the logger
    // data stay untouched.
    blockingWait(s.settings().updateCompetitionMode(true));
    dropDeletedViews();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(s.screen->currentView(), usb.data());
    QVERIFY(s.views.created.isEmpty());
    QVERIFY(s.api().serialId());
    QCOMPARE(s.screen->selectedIndex(), 4);
    QCOMPARE(s.screen->rail()->destinations(), mainDestinations(false, AppLocalizations::of()));

    // Released, the change of mode follows: the settings view of the new mode.
    dialog->reject();
    hold->set(false);
    // The kind has to be checked along with the index: 4 was USB in the normal list and is
    // settings in the competition list, so the number is the same before and after the switch.
    QTRY_COMPARE(s.shown(), MainViewKind::settings);
    QCOMPARE(s.screen->selectedIndex(), 4);
    QCOMPARE(s.screen->rail()->destinations(), mainDestinations(true, AppLocalizations::of()));
    QCOMPARE(s.views.created, (QVector<MainViewKind>{MainViewKind::settings}));
    QVERIFY(s.api().serialId()); // the dropped return home stays dropped
}

void MainScreenTest::storedCompetitionModeStartsOnHome()
{
    ShellRegistry shell;
    // Written straight into the store, before the settings service exists, as if an earlier run
    // had left it there.
    storeValue(*shell.store, QStringLiteral("isCompetitionMode"), true);
    ViewRecorder views;
    // The screen is built before the stored settings arrive.
    auto &settings = shell.registry.get<SettingsService>();
    QVERIFY(!settings.isLoaded());
    MainScreen screen(shell.registry, views.factory());
    // Loading turns the mode on under a screen that is already built. That must not pass for a
    // change by the user, which would move the screen to settings, so index 0 and a single Home
    // view are expected.
    waitLoaded(settings);
    QVERIFY(screen.isCompetitionMode());
    QCOMPARE(screen.selectedIndex(), 0);
    QCOMPARE(views.created, (QVector<MainViewKind>{MainViewKind::home}));
    QCOMPARE(screen.rail()->destinations().size(), 5);

    // A real change afterwards is one.
    blockingWait(settings.updateCompetitionMode(false));
    QCOMPARE(screen.selectedIndex(), 5);
}

// The expected index is where settings stands in the new list: 4 after switching competition mode
// on, 5 after switching it off, wherever the screen was before.
void MainScreenTest::modeChangeShowsSettingsWithoutAnInterimView_data()
{
    QTest::addColumn<bool>("startInCompetition");
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("expectedIndex");
    QTest::newRow("on, from settings") << false << 5 << 4;
    QTest::newRow("on, from flights list") << false << 2 << 4;
    QTest::newRow("off, from settings") << true << 4 << 5;
    QTest::newRow("off, from home") << true << 0 << 5;
}

void MainScreenTest::modeChangeShowsSettingsWithoutAnInterimView()
{
    QFETCH(bool, startInCompetition);
    QFETCH(int, startIndex);
    QFETCH(int, expectedIndex);
    Screen s(startInCompetition);
    s.window->show();
    s.screen->selectDestination(startIndex);
    s.views.created.clear();

    blockingWait(s.settings().updateCompetitionMode(!startInCompetition));
    QCOMPARE(s.screen->selectedIndex(), expectedIndex);
    QCOMPARE(s.shown(), MainViewKind::settings);
    // Only the final view was made: no view of the old index in the new list
    // (the USB view, for one, starts a worker when it is made).
    QVERIFY(s.views.created.size() <= 1);
    // A screen that already stood on settings (index 4 in competition mode, 5 in normal mode) may
    // keep that view or make it anew, so only the upper bound of one applies to it. From any other
    // start exactly one settings view has to be made.
    if (startIndex != (startInCompetition ? 4 : 5))
        QCOMPARE(s.views.created, (QVector<MainViewKind>{MainViewKind::settings}));
    QCOMPARE(s.screen->rail()->selectedIndex(), expectedIndex);
}

// 599 and 600 are the two sides of the breakpoint: the rail needs a width of at least 600, and
// anything less gets the bottom bar.
void MainScreenTest::railOrBarAtTheBreakpoint_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("599") << 599 << false;
    QTest::newRow("600") << 600 << true;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("1280") << 1280 << true;
}

void MainScreenTest::railOrBarAtTheBreakpoint()
{
    QFETCH(int, width);
    QFETCH(bool, wide);
    Screen s(false, 1000);
    s.window->show();
    // Resizing after the window is shown makes the screen switch its navigation while in use, not
    // just choose it when built.
    s.window->resize(width, 700);
    // Fails if a minimum width of some child kept the window wider than asked, which would make
    // the checks below test the wrong width.
    QCOMPARE(s.screen->width(), width);
    QCOMPARE(s.screen->isWide(), wide);
    QCOMPARE(s.screen->rail()->isVisible(), wide);
    QCOMPARE(s.screen->bottomBar()->isVisible(), !wide);
    QCOMPARE(s.screen->headerBar()->title()->font().pixelSize(),
             wide ? MainHeaderBar::kWideTitleSize : MainHeaderBar::kNarrowTitleSize);
    // The bar works like the rail.
    if (!wide) {
        click(s.screen->bottomBar(), 4);
        QCOMPARE(s.shown(), MainViewKind::usb);
        QCOMPARE(s.screen->bottomBar()->selectedIndex(), 4);
    }
}

void MainScreenTest::snackBarStaysInTheContentArea_data()
{
    QTest::addColumn<QSize>("size");
    // The size the message is shown at, and the one the window then takes.
    QTest::addColumn<QSize>("resized");
    QTest::newRow("800x600") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("1280x800") << QSize(1280, 800) << QSize(1280, 800);
    QTest::newRow("600x600, the narrowest with the rail") << QSize(600, 600) << QSize(600, 600);
    QTest::newRow("599x600, the bar") << QSize(599, 600) << QSize(599, 600);
    QTest::newRow("420x700") << QSize(420, 700) << QSize(420, 700);
    QTest::newRow("shown wide, made narrow") << QSize(800, 600) << QSize(500, 600);
    QTest::newRow("shown narrow, made wide") << QSize(500, 600) << QSize(800, 600);
}

void MainScreenTest::snackBarStaysInTheContentArea()
{
    QFETCH(QSize, size);
    QFETCH(QSize, resized);
    Screen s(false, size.width());
    s.window->resize(size);
    SnackBarHost *host = SnackBarHost::of(s.window.get());
    s.window->show();
    // Positions are dependable only once the window is on screen and laid out, so the message is
    // shown after this.
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    SnackBarHost::show(s.window.get(), MessageKind::neutral,
                       QStringLiteral("Der Befehl Speichern wurde erfolgreich gesendet"));
    s.window->resize(resized);
    // The window system may apply the new size later, so it is polled; the next line then lets the
    // pending layout work finish before positions are read.
    QTRY_COMPARE(s.screen->size(), resized);
    QCoreApplication::processEvents();

    // The strip's geometry is read as window coordinates, so the content area and the navigation
    // are mapped into the same system before they are compared.
    const auto inWindow = [&s](QWidget *w) { return QRect(w->mapTo(s.window.get(), QPoint(0, 0)), w->size()); };
    const QRect snack = host->geometry();
    const QRect content = inWindow(s.screen->contentArea());
    QVERIFY(host->isShowing());
    QVERIFY2(content.contains(snack), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5,%6 %7x%8")
                                                      .arg(snack.x()).arg(snack.y()).arg(snack.width())
                                                      .arg(snack.height()).arg(content.x()).arg(content.y())
                                                      .arg(content.width()).arg(content.height())));
    // The casts give both branches one common type, which the conditional operator needs for two
    // unrelated pointer types.
    NavigationBase *nav = s.screen->isWide() ? static_cast<NavigationBase *>(s.screen->rail())
                                             : static_cast<NavigationBase *>(s.screen->bottomBar());
    QVERIFY(nav->isVisible());
    QVERIFY(!snack.intersects(inWindow(nav)));
    // Centred in that area, 16 clear of its bottom.
    QVERIFY(qAbs(snack.center().x() - content.center().x()) <= 1);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. Both
    // sides share that offset, so the difference is the true gap of 16.
    QCOMPARE(content.bottom() - snack.bottom(), 16);
}

// A page over the main screen (a chart) has no rail: the strip takes the window.
void MainScreenTest::snackBarTakesTheWindowOverAPushedPage()
{
    Screen s(false, 800);
    s.window->resize(800, 600);
    SnackBarHost *host = SnackBarHost::of(s.window.get());
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    SnackBarHost::show(s.window.get(), MessageKind::neutral, QStringLiteral("Kept"));
    const QRect overMain = host->geometry();
    s.window->push(new QWidget);
    QCoreApplication::processEvents();
    QCOMPARE(host->geometry().center().x(), s.window->rect().center().x());
    // In a window 600 high, rect().bottom() is 599 and the strip has to end at 583.
    QCOMPARE(host->geometry().bottom(), s.window->rect().bottom() - 16);
    s.window->pop();
    QCoreApplication::processEvents();
    // Popping the page has to bring back the exact place recorded before the push, beside the rail
    // again.
    QCOMPARE(host->geometry(), overMain);
}

// Measures each label as a single line in the rail's own font. The tables are looked up directly,
// so the current language is left alone, and both modes are tried because each has labels the
// other lacks.
void MainScreenTest::railLabelsFitInEveryLanguage()
{
    const QFontMetrics fm(NavigationRail::labelFont());
    for (const QString &code : AppLocalizations::supportedLanguageCodes()) {
        const auto table = lookupAppLocalizations(QLocale(code));
        for (bool competition : {false, true}) {
            for (const NavDestination &d : mainDestinations(competition, *table))
                QVERIFY2(fm.horizontalAdvance(d.label) <= NavigationRail::labelWidth(),
                         qPrintable(code + QStringLiteral(": ") + d.label));
        }
    }
}

void MainScreenTest::firmwareCheckStartsOnceAfterTheFirstFrame()
{
    ShellRegistry shell;
    // Replaces the service before the screen is built, so the screen finds the counting one in the
    // registry.
    auto &nimbra = shell.registry.set<NimbraService>(std::make_unique<CountingNimbra>(shell.registry));
    ViewRecorder views;
    auto *screen = new MainScreen(shell.registry, views.factory());
    PageStack window(screen);
    QSignalSpy started(screen, &MainScreen::firmwareCheckStarted);
    QCoreApplication::processEvents();
    QCOMPARE(nimbra.checks, 0); // nothing before the screen is shown
    window.show();
    // QSignalSpy::wait() reports only a signal that arrives while it waits. The check therefore
    // has to start from the event loop after show() returns, not inside it.
    QVERIFY(started.wait(2000));
    QCOMPARE(nimbra.checks, 1);
    // Hiding and showing gives the screen a second show event, and the short wait leaves a
    // repeated check time to reach the counter.
    window.hide();
    window.show();
    QTest::qWait(20);
    QCOMPARE(nimbra.checks, 1);

    // A screen that goes away before its first frame starts nothing.
    auto *second = new MainScreen(shell.registry, views.factory());
    second->show();
    // Deleted before the event loop runs again, so a start already scheduled by show() has to
    // vanish with the screen.
    delete second;
    QTest::qWait(20);
    QCOMPARE(nimbra.checks, 1);
}

void MainScreenTest::cardFollowsCompetitionLoggerAndView_data()
{
    QTest::addColumn<bool>("competition");
    QTest::addColumn<bool>("competitionSelected");
    QTest::addColumn<bool>("loggerKnown");
    QTest::addColumn<QVector<int>>("visibleAt");
    // The hidden places differ by mode: index 2 and 3 here are the flights list and maintenance,
    // while in competition mode the competition view at 2 and USB at 3 go without the card. A
    // selected competition and a known logger are both required, as the last two rows show.
    QTest::newRow("normal") << false << true << true << QVector<int>{0, 1, 4, 5};
    QTest::newRow("competition mode") << true << true << true << QVector<int>{0, 1, 4};
    QTest::newRow("no competition") << false << false << true << QVector<int>{};
    QTest::newRow("no logger") << true << true << false << QVector<int>{};
}

void MainScreenTest::cardFollowsCompetitionLoggerAndView()
{
    QFETCH(bool, competition);
    QFETCH(bool, competitionSelected);
    QFETCH(bool, loggerKnown);
    QFETCH(QVector<int>, visibleAt);
    Screen s(competition);
    s.window->show();
    if (competitionSelected)
        blockingWait(s.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"),
                                                      QStringLiteral("f5j")));
    LoggerOnLoopback logger;
    if (loggerKnown)
        logger.connect(s.api());
    for (int i = 0; i < s.screen->viewKinds().size(); ++i) {
        if (i > 0) // Home would clear the logger
            s.screen->selectDestination(i);
        const PilotCompetitionCard *card = s.screen->card();
        // A card not yet made counts as hidden, so the null pointer is tested before isVisible().
        QCOMPARE(card && card->isVisible(), visibleAt.contains(i));
    }
    // A card that is never shown is never made (it costs start-up time).
    if (visibleAt.isEmpty())
        QVERIFY(!s.screen->card());
    if (loggerKnown && competitionSelected && !competition) {
        // The logger's name, else its serial, in a card that does not react to taps.
        QCOMPARE(s.screen->card()->titleLabel()->text(), QStringLiteral("Blue Glider"));
        QVERIFY(!s.screen->card()->isTappable());
    }
}

// The pilot line draws the competition's pilots list as it is: "not found"
// only from a list that loaded, never while it loads or after it failed.
void MainScreenTest::competitionCardPilotLine_data()
{
    QTest::addColumn<QString>("list"); // of competition 17: none asked, held, listed, unlisted, failed
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("alert");
    QTest::addColumn<bool>("ring");
    QTest::newRow("nothing asked") << "none" << "" << false << false;
    QTest::newRow("the list loads") << "held" << "Loading pilots…" << false << true;
    QTest::newRow("the logger is a pilot's") << "listed" << "4: Rossi, Luca" << false << false;
    QTest::newRow("the logger is no pilot's") << "unlisted" << "Pilot not found in Master File" << true << false;
    QTest::newRow("the list failed to load") << "failed" << "Error loading pilots" << true << false;
}

void MainScreenTest::competitionCardPilotLine()
{
    QFETCH(QString, list);
    QFETCH(QString, line);
    QFETCH(bool, alert);
    QFETCH(bool, ring);
    Screen s(true);
    FakeCloudServer cloud;
    blockingWait(s.settings().updateTessaroUrl(cloud.baseUrl()));
    // The connected logger has the serial AV2-000742. The unlisted row gives the only pilot
    // another model, so no entry matches. The failed row sends the matching list with status 500,
    // so the error has to come from the status and not from the content.
    FakeCloudServer::Reply pilots = FakeCloudServer::json(
        list == "unlisted" ? QByteArray(R"([{"LastName":"Rossi","FirstName":"Luca","pilot_number":4,"models":["AV2-1"]}])")
                           : QByteArray(R"([{"LastName":"Rossi","FirstName":"Luca","pilot_number":4,"models":["AV2-000742"]}])"),
        list == "failed" ? 500 : 200);
    pilots.pauses = {0};
    cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    s.window->show();
    blockingWait(s.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"), QStringLiteral("f5j"),
                                                QStringLiteral("u-17")));
    LoggerOnLoopback logger;
    logger.connect(s.api());
    QStringList opened;
    // Replaces the opening of the dialog by a record of the serial, so the click at the end can be
    // checked without a dialog on screen.
    s.screen->setPilotAssignmentOpener([&](QWidget *, const QString &serial) { opened << serial; });
    if (list != "none") {
        s.api().loadPilots(s.shell.registry.get<NimbraService>(), s.settings(), ApiService::PilotsFetch::fresh);
        // Waits until the request has reached the server and its reply is held. The held row stays
        // in this state, which keeps the loading text and ring on show for the checks; the other
        // rows release the reply and go on to their final line.
        QTRY_COMPARE(cloud.pausedReplies(), 1);
        if (list != "held")
            cloud.release();
    }
    PilotCompetitionCard *card = s.screen->card();
    QVERIFY(card->isVisible());
    QCOMPARE(card->iconName(), QStringLiteral("trophy"));
    QCOMPARE(card->titleLabel()->text(), QStringLiteral("Spring Cup"));
    QTRY_COMPARE(card->subtitleLabel()->text(), line);
    QCOMPARE(card->showsPilotAlert(), alert);
    QCOMPARE(card->loadingRing()->isVisible(), ring);
    QVERIFY(card->isTappable());
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    QCOMPARE(opened, QStringList{"AV2-000742"});
    // Lets go of the reply the held row still has open, and the next line waits until none is left
    // before the server is destroyed.
    cloud.release();
    QTRY_COMPARE(cloud.pausedReplies(), 0);
}

void MainScreenTest::competitionCardOpensThePilotDialog()
{
    Screen s(true);
    s.window->show();
    blockingWait(
        s.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"), QStringLiteral("f5j")));
    LoggerOnLoopback logger;
    logger.connect(s.api());
    PilotCompetitionCard *card = s.screen->card();
    QVERIFY(card->isTappable());
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    QDialog *dialog = nullptr;
    // The macro evaluates its expression again on each try, so the assignment inside it looks for
    // the dialog anew until it exists and is visible.
    QTRY_VERIFY((dialog = s.window->findChild<QDialog *>(QStringLiteral("pilotAssignmentDialog"))) && dialog->isVisible());
    auto *serial = dialog->findChild<QLabel *>(QStringLiteral("pilotAssignmentSerial"));
    QVERIFY(serial && serial->text().contains(QStringLiteral("AV2-000742")));
    // Closes the dialog before the window is destroyed; the count also confirms that it was
    // registered as open.
    QVERIFY(closeOpenDialogs(s.window.get()) >= 1);
}

void MainScreenTest::headerShowsFirmwareVersion()
{
    Screen s;
    s.window->show();
    QVERIFY(!s.screen->headerBar()->firmwareLabel()->isVisible());
    // The label is compared with the version the service holds, not with this text, so the test
    // does not fix what becomes of the leading space. The tags have to reach the label exactly as
    // the service keeps them.
    LoggerOnLoopback logger(" 4.1.36 <b>x</b>");
    logger.connect(s.api());
    QVERIFY(s.screen->headerBar()->firmwareLabel()->isVisible());
    QCOMPARE(s.screen->headerBar()->firmwareLabel()->text(), s.api().firmwareVersion().value());
    s.api().clearDeviceData();
    QVERIFY(!s.screen->headerBar()->firmwareLabel()->isVisible());
    QCOMPARE(s.screen->headerBar()->title()->text(), QStringLiteral("Altrova"));
    QCOMPARE(s.screen->headerBar()->infoButton()->toolTip(), QStringLiteral("App Info"));
}

void MainScreenTest::viewNotBuiltYetShowsItsPlaceholder()
{
    ShellRegistry shell;
    const MainViewCallbacks none;
    // Calls the real factory, not the recorder. The view has no parent, so the unique_ptr owns it,
    // and empty callbacks are enough because nothing here triggers one.
    const std::unique_ptr<QWidget> view(createMainView(MainViewKind::maintenance, none, shell.registry));
    auto *page = qobject_cast<PlaceholderPage *>(view.get());
    // Once the factory returns another kind of widget for maintenance, the placeholder checks no
    // longer apply and the test is skipped instead of failing.
    if (!page)
        QSKIP("the maintenance view is built");
    QCOMPARE(page->objectName(), mainViewName(MainViewKind::maintenance));
    QCOMPARE(page->title(), AppLocalizations::of().navBuild());
    // The title follows the language in force.
    const auto before = std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    // The page already exists when the language changes, so its title has to be looked up on each
    // call or refreshed by the change. The current language is shared by the whole process, which
    // is why English is set again at the end.
    AppLocalizations::setCurrent(
        std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(QLocale(QStringLiteral("de")))));
    QCOMPARE(page->title(), lookupAppLocalizations(QLocale(QStringLiteral("de")))->navBuild());
    AppLocalizations::setCurrent(before);
}

// Supplies main() with the application object that widgets need. The generated moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(MainScreenTest)
#include "tst_main_screen.moc"
