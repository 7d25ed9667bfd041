// Every screen with a back arrow, opened as the app opens it: Escape, the
// keyboard's Back key and the mouse's back button do what the arrow does,
// also when they are aimed at a text field inside it.
#include "support/blocking_wait.h"
#include "support/shell_fixture.h"
#include "support/window_dialogs.h"

#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "views/chart/plotly_view.h"
#include "views/competition/send_flight_data_view.h"
#include "views/firmware/firmware_update_flow.h"
#include "views/flights/flight_view.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/advanced_functions_view.h"
#include "views/maintenance/sub_view_router.h"
#include "views/maintenance/wifi_setup_form.h"
#include "views/repartition/repartition_flow_widget.h"
#include "widgets/back_request.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/navigation_lock.h"
#include "widgets/page_stack.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Fixture::open has one case for each value. The two data functions that run over the screens list
// them by hand, so a new value is tested only once it is added to open and to both tables.
enum class Screen { sendScore, chart, wifiForm, advanced, firmwareUpdate, repartition };
// request() turns each value into input events. The arrow rows are the measure for the others: all
// four must end in the same state.
enum class Way { arrow, escape, backKey, mouseBack };
// What comes before the keys: a dialog that opens over the send-score form as
// it opens, or a click on the form beside its controls.
enum class Over { nothing, flightClosedWarning, pilotAssignment, clickBeside };

// What a row acts on: the screen, where the request is aimed, its arrow, and
// whether the user is back where the arrow leads.
struct Opened {
    // Guarded pointers, because going back deletes the screen and the test waits for this one to
    // turn null. They are also null when open() could not bring the screen up, so a test checks
    // them before it uses them.
    QPointer<QWidget> screen;
    QPointer<QWidget> target;
    QPointer<QAbstractButton> arrow;
    // Holds a pointer to the Fixture that made it, so it must not be called after that Fixture is
    // gone. It is empty when open() breaks off early, and calling an empty std::function throws;
    // the check of screen therefore comes first in each test.
    std::function<bool()> left;
};

// Gives the first visible descendant of type W, or null when there is none. An empty name matches
// any name. A widget counts as visible only when its parents are shown too, so the window has to
// be shown before this is of use.
template <class W = QWidget>
W *visibleChild(QWidget *in, const QString &name = {})
{
    // Views hidden behind the current one are still in the widget tree, and names such as
    // backButton are used in more than one of them. Visibility picks the one the user sees.
    for (W *w : in->findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Needs a widget that is not null, since its rect is read to find the centre.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The surroundings of one row: settings, a fake logger, a fake cloud and the window under test. A
// row calls open() once, which prepares the replies and settings, builds and shows the window, and
// then takes the route a user would take to the screen.
struct Fixture {
    ShellRegistry shell;
    FakeLoggerHttp logger;
    FakeCloudServer cloud;
    std::unique_ptr<PageStack> window;
    QPointer<FlightView> flightView;
    // The maintenance tab's part: its list and the views in its place.
    QWidget *tab = nullptr;
    QWidget *list = nullptr;
    SubViewRouter *router = nullptr;

    Fixture()
    {
        // Done before open() builds a view, so that requests to the cloud go to the fake server
        // from the first one on.
        blockingWait(shell.loadedSettings().updateTessaroUrl(cloud.baseUrl()));
        // An empty JSON array is a valid answer with no entries. With it the firmware update gets
        // as far as its list, which open() waits for, without needing a firmware file.
        cloud.on("GET", QStringLiteral("/api/listFw"), [](const FakeCloudServer::Request &) {
            return FakeCloudServer::json("[]");
        });
    }
    // The order matters: dialogs are closed while their window exists, the window goes while the
    // registry and the fake servers its views use are still there, and the events left over run
    // before those members are destroyed. The window is null if the row never opened a screen.
    ~Fixture()
    {
        if (window)
            closeOpenDialogs(window.get());
        window.reset();
        QCoreApplication::processEvents();
    }

    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.loadedSettings(); }

    // A logger with a last flight.
    void connectLogger()
    {
        // The replies are set before the address is given and the status is fetched, since that
        // fetch may ask for them. The SerialID AV2-000742 is what the pilots list in open() is
        // matched against.
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})"));
        logger.on(QStringLiteral("AltrovaConfig"),
                  FakeLoggerHttp::text("name_in_kesto: Blue Glider\nSSID: Home\nTimeForConnect: 15\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("RTC OK"));
        // One header line and one flight: number 3, lasting 3 minutes 7 seconds, with 70300 -
        // 10000 = 60300 ms between take_off_millis and throttle_shut_millis.
        logger.on(QStringLiteral("last_flt_csvString.txt"),
                  FakeLoggerHttp::text("FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;"
                                       "throttle_shut_millis;takeoff_localsecs;Firm_ver\n"
                                       "3;3;7;853;10000;70300;1709579600;4105\n"));
        // The fetch goes to the address set just before it. Waiting for it here means that a view
        // built afterwards finds the logger already connected.
        api().setDeviceIp(logger.address());
        blockingWait(api().fetchDeviceStatus());
    }

    // Takes the page at the bottom of the stack and waits until the window is really on the
    // screen, because the visibility checks and the focus depend on it. A failed QVERIFY leaves
    // only this function; open() still goes on after it.
    void showWindow(QWidget *root)
    {
        window = std::make_unique<PageStack>(root);
        window->resize(900, 760);
        SnackBarHost::of(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The flight view is the bottom page, so the chart is pushed over it while the send form shows
    // inside it. Its two callbacks do nothing, as no row leaves the flight view itself.
    void showFlightView()
    {
        flightView = new FlightView(shell.registry, [] {}, [] {});
        showWindow(flightView);
    }

    // Builds the part of the maintenance tab that the router works on: a stacked layout with the
    // list as its first page. The layout shows one page at a time, so a visible list means that no
    // sub-view covers it.
    void showMaintenanceTab()
    {
        tab = new QWidget;
        auto *stack = new QStackedLayout(tab);
        list = new QWidget(tab);
        list->setObjectName(QStringLiteral("systemList"));
        stack->addWidget(list);
        // The hooks do nothing. A back request that went home instead of to the list would
        // therefore leave backOnTheList() false, and the row would fail.
        SubViewRouter::Hooks hooks;
        hooks.goHome = [] {};
        hooks.startRepartition = [] {};
        hooks.uploadBinFile = [](bool) {};
        router = new SubViewRouter(shell.registry, MaintenanceSubViews{}, hooks, stack, list, tab);
        showWindow(tab);
    }
    // Asks both the router's own state and what is really visible, so that the two cannot disagree
    // unnoticed.
    std::function<bool()> backOnTheList()
    {
        return [this] { return router->shown() == SubViewRouter::Shown::list && list->isVisible(); };
    }

    // Brings up one screen and says how to act on it. Settings and replies come before the view
    // that reads them. When a screen does not come up, the result keeps a null screen and the test
    // fails on its first check. The parameter over changes only the send-score case.
    Opened open(Screen screen, Over over = Over::nothing)
    {
        Opened o;
        switch (screen) {
        case Screen::sendScore: {
            // The mode and the chosen competition are stored before the flight view is made, so
            // that its secondCard leads to the send form. The number 17 is used again for the
            // pilots list below; the two have to agree.
            blockingWait(settings().updateCompetitionMode(true));
            blockingWait(settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"),
                                                      QStringLiteral("f5j")));
            connectLogger();
            // Set before the card is tapped, because the form asks for the status as it opens, and
            // is_open false is what brings up the warning.
            if (over == Over::flightClosedWarning)
                cloud.on("POST", QStringLiteral("/api/status"), [](const FakeCloudServer::Request &) {
                    return FakeCloudServer::json(R"({"current_round":"1","is_open":false})");
                });
            // The logger flies for a pilot of the competition: no assignment opens over the form.
            const QString model = over == Over::pilotAssignment ? QStringLiteral("AV2-1") : QStringLiteral("AV2-000742");
            // Pilot 5 normally has the model AV2-000742, the SerialID that connectLogger()
            // reports, so the update below can find the logger's pilot. For pilotAssignment the
            // list has AV2-1 instead and the update is left out, so the form opens with no pilot
            // for this logger.
            api().setPilotsList({QJsonObject{{QStringLiteral("pilot_number"), QStringLiteral("5")},
                                             {QStringLiteral("models"), QJsonArray{model}}}},
                                QStringLiteral("17"));
            if (over != Over::pilotAssignment)
                blockingWait(api().updateCurrentPilotInfo(shell.registry.get<NimbraService>(), settings()));
            showFlightView();
            tap(visibleChild(flightView, QStringLiteral("secondCard")));
            auto *form = visibleChild<SendFlightDataView>(flightView);
            o.screen = form;
            // The text field inside the form is the harder target: it gets the key or click first,
            // and the request has to reach the form from there.
            o.target = form ? form->penaltyField()->lineEdit() : nullptr;
            o.arrow = form ? form->backButton() : nullptr;
            // The flight view must say that the form is gone, and no form may be visible in it
            // either.
            o.left = [this] { return !flightView->showsSendForm() && !visibleChild<SendFlightDataView>(flightView); };
            break;
        }
        case Screen::chart: {
            // The page is a PlotlyView with this setting off as well, which the cast below relies
            // on.
            blockingWait(settings().updateUsePlotly(false));
            connectLogger();
            showFlightView();
            tap(visibleChild(flightView, QStringLiteral("plotCard")));
            // If the tap pushed nothing, the top page is still the flight view. The cast then
            // gives null and the row fails on its checks instead of acting on the wrong page.
            auto *page = qobject_cast<PlotlyView *>(window->top());
            o.screen = page;
            o.target = page;
            o.arrow = page ? visibleChild<QAbstractButton>(page, QStringLiteral("backButton")) : nullptr;
            // Nothing is pushed any more, and the page underneath shows again.
            o.left = [this] { return window->pushedCount() == 0 && flightView->isVisible(); };
            break;
        }
        case Screen::wifiForm: {
            connectLogger();
            showMaintenanceTab();
            router->openWifiForm();
            auto *form = visibleChild<WifiSetupForm>(tab);
            // The form is ready for the test only after it has loaded. The lambda also covers a
            // form that was not found: the wait then runs out and the screen stays null.
            if (!QTest::qWaitFor([form] { return form && !form->isLoading(); }))
                break;
            o.screen = form;
            o.target = form->nameField()->lineEdit();
            o.arrow = visibleChild<QAbstractButton>(form, QStringLiteral("backButton"));
            o.left = backOnTheList();
            break;
        }
        case Screen::advanced: {
            // This view needs no logger, so none is connected.
            showMaintenanceTab();
            router->openAdvanced();
            auto *view = visibleChild<AdvancedFunctionsView>(tab);
            o.screen = view;
            o.target = view ? static_cast<QWidget *>(view->firmwareCard()) : nullptr;
            o.arrow = view ? visibleChild<QAbstractButton>(view, QStringLiteral("backButton")) : nullptr;
            o.left = backOnTheList();
            break;
        }
        case Screen::firmwareUpdate: {
            connectLogger();
            showMaintenanceTab();
            router->openFirmwareUpdate(false);
            auto *view = visibleChild<FirmwareUpdateFlow>(tab);
            // The list of the cloud's (no) firmware, with its arrow.
            if (!QTest::qWaitFor([view] { return view && view->shown() == FirmwareUpdateFlow::Shown::list; }))
                break;
            o.screen = view;
            o.target = visibleChild(view, QStringLiteral("firmwareList"));
            o.arrow = view->backButton();
            o.left = backOnTheList();
            break;
        }
        case Screen::repartition: {
            // No logger: phase 1 fails at once, and its error has a way back.
            showMaintenanceTab();
            router->openRepartition();
            auto *view = visibleChild<RepartitionFlowWidget>(tab);
            // The error page is what holds the target, so it is looked up only after this phase is
            // reached; before that visibleChild() could find nothing.
            if (!QTest::qWaitFor([view] { return view && view->flow().phase() == RepartitionPhase::error; }))
                break;
            o.screen = view;
            o.target = visibleChild(view, QStringLiteral("repartitionError"));
            o.arrow = view->backButton();
            o.left = backOnTheList();
            break;
        }
        }
        return o;
    }
};

// The arrow is clicked itself; the other ways are aimed at the target. Keys and clicks that a
// widget does not accept go on to its parent, which is how a request made in a child can reach the
// screen around it.
void request(Way way, QWidget *target, QAbstractButton *arrow)
{
    switch (way) {
    case Way::arrow:
        tap(arrow);
        break;
    case Way::escape:
        // The focus is put on the target first, so that it stands as it would when a user presses
        // the key there.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        break;
    case Way::backKey:
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Back);
        break;
    case Way::mouseBack:
        QTest::mouseClick(target, Qt::BackButton, {}, target->rect().center());
        break;
    }
}

} // namespace

// Lets the test data carry the enums as column values. The macro has to stand at global scope, so
// it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Over)

class BackRequestsTest : public QObject {
    Q_OBJECT
private slots:
    void refusedWhileTheNavigationIsHeld();
    // Qt Test runs the function without the suffix once for each row that its _data partner adds;
    // the names have to match.
    void everyWayBackDoesWhatTheArrowDoes_data();
    void everyWayBackDoesWhatTheArrowDoes();
    void dialogsTakeTheMouseBackButtonAsEscape_data();
    void dialogsTakeTheMouseBackButtonAsEscape();
    void keysReachEveryPushedScreenAtOnce_data();
    void keysReachEveryPushedScreenAtOnce();
    void innermostShownScreenAnswers_data();
    void innermostShownScreenAnswers();
};

// While a job in the window holds its navigation, no back request leaves a
// screen (whichever widget holds it), as the rail and the tabs are held; a
// dialog opened meanwhile still takes the mouse's back button as its Escape.
void BackRequestsTest::refusedWhileTheNavigationIsHeld()
{
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    auto *screen = new QWidget(&window);
    auto *field = new TextField(QStringLiteral("Penalty"), screen);
    (new QVBoxLayout(screen))->addWidget(field);
    // The job is a sibling of the screen, not its parent or child. The hold therefore has to work
    // for the whole window.
    auto *job = new QWidget(&window);
    layout->addWidget(screen);
    layout->addWidget(job);
    int backs = 0;
    new BackRequestHandler(screen, [&backs] { ++backs; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Three requests, all aimed at the text field inside the screen, so a handler that answers
    // each once counts 3.
    const auto everyRequest = [field] {
        QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
        QTest::keyClick(field->lineEdit(), Qt::Key_Back);
        QTest::mouseClick(field->lineEdit(), Qt::BackButton, {}, QPoint(4, 4));
    };

    // Made after the window, so it is destroyed before the window and the job it refers to.
    NavigationHold hold(job);
    hold.set(true);
    everyRequest();
    QCOMPARE(backs, 0);
    // Opened while the hold is still on: rejected must reach 1 although the same click on the
    // screen was refused a moment before.
    QPointer<AppDialog> dialog = new AppDialog(&window, QStringLiteral("Flavor"));
    int rejected = 0;
    QObject::connect(dialog, &QDialog::rejected, [&rejected] { ++rejected; });
    dialog->open();
    QTest::mouseClick(dialog, Qt::BackButton, {}, QPoint(4, 4));
    QCOMPARE(rejected, 1);

    // The count goes from 0 to exactly 3. Requests refused during the hold are dropped, not kept
    // for later, or the count would be 6.
    hold.set(false);
    everyRequest();
    QCOMPARE(backs, 3);
}

void BackRequestsTest::everyWayBackDoesWhatTheArrowDoes_data()
{
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<Way>("way");
    const std::pair<const char *, Screen> screens[] = {
        {"send-score form", Screen::sendScore},   {"chart", Screen::chart},
        {"Wi-Fi form", Screen::wifiForm},         {"advanced functions", Screen::advanced},
        {"firmware update", Screen::firmwareUpdate}, {"repartition", Screen::repartition},
    };
    const std::pair<const char *, Way> ways[] = {
        {"the arrow", Way::arrow},
        {"Escape", Way::escape},
        {"the Back key", Way::backKey},
        {"the mouse's back button", Way::mouseBack},
    };
    // Six screens by four ways make 24 rows, each with a name such as "chart: Escape".
    for (const auto &[screenName, screen] : screens)
        for (const auto &[wayName, way] : ways)
            QTest::addRow("%s: %s", screenName, wayName) << screen << way;
}

void BackRequestsTest::everyWayBackDoesWhatTheArrowDoes()
{
    QFETCH(Screen, screen);
    QFETCH(Way, way);
    Fixture f;
    // Declared after the fixture and so destroyed before it, which o.left needs.
    const Opened o = f.open(screen);
    QVERIFY(o.screen && o.screen->isVisible());
    QVERIFY(o.target && o.target->isVisible());
    QVERIFY(o.arrow && o.arrow->isEnabled());
    // Without this a left() that is true from the start would let the row pass with no request at
    // all.
    QVERIFY(!o.left());
    request(way, o.target, o.arrow);
    QTRY_VERIFY(o.left());
    // Leaving must also delete the screen, not just hide it. The macro keeps the event loop
    // running, so a deletion that is put off can take place.
    QTRY_VERIFY(!o.screen);
}

void BackRequestsTest::dialogsTakeTheMouseBackButtonAsEscape_data()
{
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<bool>("refusesEscape");
    QTest::addColumn<bool>("overAField");
    QTest::newRow("dialog") << false << false << false;
    QTest::newRow("dialog, over its text field") << false << false << true;
    QTest::newRow("dialog that Escape does not close") << false << true << false;
    QTest::newRow("dialog that Escape does not close, over its text field") << false << true << true;
    // The sheet has one row only, because the test does not look at the other two flags when sheet
    // is set.
    QTest::newRow("bottom sheet") << true << false << false;
}

namespace {
// A dialog that swallows Escape: the key never reaches the base class, which would close the
// dialog. Other keys are handled as usual.
class SteadyDialog : public AppDialog {
public:
    using AppDialog::AppDialog;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        AppDialog::keyPressEvent(event);
    }
};
} // namespace

void BackRequestsTest::dialogsTakeTheMouseBackButtonAsEscape()
{
    QFETCH(bool, sheet);
    QFETCH(bool, refusesEscape);
    QFETCH(bool, overAField);
    QWidget window;
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QDialog *dialog = nullptr;
    QWidget *target = nullptr;
    if (sheet) {
        auto *s = new BottomSheet(&window);
        // The row returned by addRow is the target, so the click lands on a child of the sheet and
        // not on the sheet itself.
        target = s->addRow(QStringLiteral("wifi"), QStringLiteral("Home"));
        dialog = s;
    } else {
        auto *d = refusesEscape ? new SteadyDialog(&window, QStringLiteral("Wait")) : new AppDialog(&window, QStringLiteral("Name"));
        auto *field = new TextField(QStringLiteral("Name"), d->card());
        d->contentLayout()->addWidget(field);
        target = overAField ? static_cast<QWidget *>(field->lineEdit()) : d->card();
        dialog = d;
    }
    // The dialog is expected to delete itself when it closes, so after the click only this guard
    // may be asked, except in the branch where the dialog has stayed open.
    const QPointer<QDialog> guard(dialog);
    // Empty means that the dialog has not finished. QDialog::Rejected is 0, so a plain int
    // starting at 0 could not tell the two apart.
    std::optional<int> result;
    QObject::connect(dialog, &QDialog::finished, [&result](int r) { result = r; });
    dialog->open();
    QVERIFY(target->isVisible());
    QTest::mouseClick(target, Qt::BackButton, {}, target->rect().center());
    QCoreApplication::processEvents();
    if (refusesEscape) {
        QVERIFY(guard && guard->isVisible());
        QVERIFY(!result);
        // Nor does Escape: the two stay one request.
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(guard && guard->isVisible());
        // Ends the dialog directly, without the key it refuses, so that none is left open when the
        // window goes.
        dialog->reject();
        return;
    }
    QCOMPARE(result, std::optional<int>(QDialog::Rejected));
    QTRY_VERIFY(!guard);
}

void BackRequestsTest::keysReachEveryPushedScreenAtOnce_data()
{
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<Over>("over");
    QTest::addColumn<int>("key");
    const std::pair<const char *, Screen> screens[] = {
        {"send-score form", Screen::sendScore},   {"chart", Screen::chart},
        {"Wi-Fi form", Screen::wifiForm},         {"advanced functions", Screen::advanced},
        {"firmware update", Screen::firmwareUpdate}, {"repartition", Screen::repartition},
    };
    for (const auto &[screenName, screen] : screens) {
        // Two keys for each of six screens make 12 rows; the three send-score rows below bring
        // them to 15. The key is stored as an int and turned back into a Qt::Key in the test.
        QTest::addRow("%s: Escape", screenName) << screen << Over::nothing << int(Qt::Key_Escape);
        QTest::addRow("%s: the Back key", screenName) << screen << Over::nothing << int(Qt::Key_Back);
    }
    QTest::newRow("send-score form, after the flight-closed warning: Escape")
        << Screen::sendScore << Over::flightClosedWarning << int(Qt::Key_Escape);
    QTest::newRow("send-score form, after the pilot assignment: Escape")
        << Screen::sendScore << Over::pilotAssignment << int(Qt::Key_Escape);
    QTest::newRow("send-score form, after a click beside its controls: Escape")
        << Screen::sendScore << Over::clickBeside << int(Qt::Key_Escape);
}

// As the keyboard sends them, to wherever the focus is, without a click or a
// Tab first: a pushed screen has the keys as soon as it shows, and again when
// a dialog over it has closed.
void BackRequestsTest::keysReachEveryPushedScreenAtOnce()
{
    QFETCH(Screen, screen);
    QFETCH(Over, over);
    QFETCH(int, key);
    Fixture f;
    const Opened o = f.open(screen, over);
    QVERIFY(o.screen && o.screen->isVisible());
    if (over == Over::clickBeside) {
        // From a focus gone nowhere, the click gives the form the keys.
        if (QWidget *focus = f.window->focusWidget())
            focus->clearFocus();
        // Two pixels inside the form's corner, turned into window coordinates because the click is
        // sent to the window.
        const QPoint corner = o.screen->mapTo(f.window.get(), QPoint(2, 2));
        const QWidget *under = f.window->childAt(corner);
        // The point must hit the form itself or something that takes no focus. A control lying
        // there could take the focus and the row would prove nothing about the form.
        QVERIFY(under == o.screen || under->focusPolicy() == Qt::NoFocus);
        QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, corner);
    } else if (over != Over::nothing) {
        const QString name = over == Over::flightClosedWarning ? QStringLiteral("flightClosedDialog")
                                                               : QStringLiteral("pilotAssignmentDialog");
        AppDialog *dialog = nullptr;
        // The inner parentheses hold an assignment: the search is repeated until the dialog shows,
        // and the pointer found is kept for the next line.
        QTRY_VERIFY((dialog = visibleDialog(f.window.get(), name)));
        tap(dialog->findChild<AppButton *>(QStringLiteral("closeButton")));
        // The key may be sent only after the dialog is gone, or the dialog would take it.
        QTRY_VERIFY(!visibleDialog(f.window.get(), name));
    }
    // Closing the dialog must not have left the form already; the key below has to do that.
    QVERIFY(!o.left());
    // Sent to the window and not to a widget, so Qt passes it to whatever has the focus. If the
    // pushed screen did not take the focus, the key does not arrive there and the row fails.
    QTest::keyClick(f.window->windowHandle(), Qt::Key(key));
    QTRY_VERIFY(o.left());
}

void BackRequestsTest::innermostShownScreenAnswers_data()
{
    QTest::addColumn<bool>("innerFirst");
    QTest::newRow("the inner one made first") << true;
    QTest::newRow("the outer one made first") << false;
}

// A screen inside another (the send-score form inside the flight tab, say):
// only the inner one answers, whichever was made first, and while its arrow
// is disabled nothing else takes the request either.
void BackRequestsTest::innermostShownScreenAnswers()
{
    QFETCH(bool, innerFirst);
    QWidget window;
    window.resize(600, 400);
    auto *outer = new QWidget(&window);
    (new QVBoxLayout(&window))->addWidget(outer);
    auto *inner = new QWidget(outer);
    (new QVBoxLayout(outer))->addWidget(inner);
    auto *arrow = new IconButton(QStringLiteral("arrow_back"), inner);
    auto *field = new TextField(QStringLiteral("Penalty"), inner);
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->addWidget(arrow);
    innerLayout->addWidget(field);
    int innerBacks = 0;
    int outerBacks = 0;
    // Counts clicks on the arrow itself, so it shows that a request to the inner screen ends as a
    // press of its arrow.
    QObject::connect(arrow, &QAbstractButton::clicked, [&innerBacks] { ++innerBacks; });
    // One of this and the later check holds in each row, so the inner handler is made once, either
    // before or after the outer one.
    if (innerFirst)
        BackRequestHandler::forArrow(inner, arrow);
    new BackRequestHandler(outer, [&outerBacks] { ++outerBacks; });
    if (!innerFirst)
        BackRequestHandler::forArrow(inner, arrow);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(field->lineEdit(), Qt::BackButton, {}, QPoint(4, 4));
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    // One mouse click and one Escape make 2, and the outer screen must not have seen either.
    QCOMPARE(innerBacks, 2);
    QCOMPARE(outerBacks, 0);

    // Both counts must stay as they were: the inner screen still takes the request, and the
    // disabled arrow does nothing with it.
    arrow->setEnabled(false);
    QTest::mouseClick(field->lineEdit(), Qt::BackButton, {}, QPoint(4, 4));
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    QCOMPARE(innerBacks, 2);
    QCOMPARE(outerBacks, 0);

    // A hidden screen answers nothing: the one around it does.
    inner->hide();
    // The arrow is still disabled here, so it is the hiding alone that lets the outer screen
    // answer.
    QTest::keyClick(outer, Qt::Key_Escape);
    QCOMPARE(outerBacks, 1);
    QCOMPARE(innerBacks, 2);
}

QTEST_MAIN(BackRequestsTest)
#include "tst_back_requests.moc"
