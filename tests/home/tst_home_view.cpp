// The home view over the real services: the cloud, a logger's web server and
// LAN discovery on loopback, Bluetooth through the fake central, a manual clock.
#include "support/answering_ble_logger.h"
#include "support/refused_port.h"
#include "support/clock_run.h"
#include "support/async_drive.h"
#include "support/log_capture.h"
#include "support/score_probe.h"
#include "support/screenshot.h"
#include "support/shell_fixture.h"
#include "support/stored_prefs.h"

#include "app/altrova_app.h"
#include "fakes/fake_ble_central.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_discovery_network.h"
#include "fakes/fake_scoring_server.h"
#include "fakes/manual_clock.h"
#include "screens/main_screen.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "services/cloud/nimbra_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "views/home/home_device_list.h"
#include "views/home/home_view.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using Area = HomeView::Area;

namespace {
// The same logger in two spellings: the fake central is given the upper-case address, and the
// Bluetooth service names the device by the lower-case one. Comparisons with a device's id need
// kBleId.
const QString kBleAddress = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString kBleId = QStringLiteral("aa:bb:cc:dd:ee:01");
// The serial number ties the tests together: a logger counts as assigned when a pilot's "models"
// list holds AV2-000742, and the tests' AV2-1 is deliberately another logger.
const QByteArray kStatus = R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})";
// FwType 255 marks the recovery firmware, so a connection to this logger ends in the recovery
// dialog and not in the connected callback.
const QByteArray kRecoveryStatus = R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"255"})";

// Counts how often a widget is shown.
class ShowCounter : public QObject {
public:
    // A widget that is already visible gets no new Show event, so a message that replaces one
    // still on screen would not be counted.
    int shows = 0;

protected:
    // The filter watches without taking part: QObject's own filter returns false, so the widget
    // still gets the event.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

// The app's services over fakes, with a home view on top. The clock and the servers are declared
// before the shell and so are destroyed after it: the registry's services refer to them until they
// go. A test sets its replies and settings, calls show(), and then drives the view through the
// helpers below.
struct HomeFixture {
    ManualClock clock;
    FakeCloudServer cloud;
    FakeLoggerHttp wifi; // the logger on the local network
    FakeScoringServer scoring;
    // Shared with the discovery's fake network, which is how the constructor gives that network
    // its port and interfaces.
    std::shared_ptr<FakeDiscoveryNetwork::Script> net = std::make_shared<FakeDiscoveryNetwork::Script>();
    ShellRegistry shell;
    // Not owned: the central belongs to the Bluetooth backend, so this pointer holds as long as
    // the registry keeps the service.
    FakeBleCentral *central = nullptr;
    std::unique_ptr<QWidget> window;
    // The view belongs to its window's layout or, in some tests, to the main screen. The guarded
    // pointer turns null when the view is deleted, which the tests of a view that is left check.
    QPointer<HomeView> view;
    ShowCounter snackShows;
    // Raised by the callbacks that show() and revisit() give to the view: this one when a
    // connection went through, the next when the user chose the firmware update for a logger in
    // recovery.
    int connectedCalls = 0;
    int maintenanceCalls = 0;

    HomeFixture()
    {
        // The manual clock goes into the registry before the services below are built, and they
        // are given the same one, so one clock drives all their waits.
        shell.registry.setClock(&clock);
        // An empty firmware listing by default: every search checks for firmware, and an archive
        // found would open a dialog over the view. Tests that want the dialog replace this reply
        // before show().
        cloud.on("GET", QStringLiteral("/api/listFw"), FakeCloudServer::json("[]"));
        // The cloud's address is stored before any view exists, so the first search already asks
        // the loopback server.
        blockingWait(settings().updateTessaroUrl(cloud.baseUrl()));
        // Replaces the cloud service with one on the manual clock that keeps its documents under
        // the shell's own directory, so downloaded archives land there.
        shell.registry.set<NimbraService>(
            std::make_unique<NimbraService>(*shell.store, clock, shell.dir.filePath(QStringLiteral("Documents"))));
        // The discovery's probes are sent to the fake logger's port, so each one shows up in
        // wifi.requests().
        net->port = wifi.port();
        net->interfaces = FakeDiscoveryNetwork::interfaces({QStringLiteral("127.0.0.2")});
        auto discovery = std::make_unique<MdnsDiscoveryService>(clock, std::make_unique<FakeDiscoveryNetwork>(net),
                                                                QStringLiteral("logger.test"));
        // The app's lookup: the competition's pilots list.
        discovery->setPilotLookup([](ApiService &api, const QString &serial, const QString &competition) {
            // The pilot found here titles the logger's row: a row "Blue Glider" turns into "Rossi"
            // once the pilots list holds its serial number.
            return api.getPilotForSerial(serial, competition);
        });
        // Registered after its lookup is set, so no search can run without it.
        shell.registry.set<MdnsDiscoveryService>(std::move(discovery));
        // Known short ids: the scan connects to no logger in the background.
        storeValue(*shell.store, QStringLiteral("ble_macid_cache"),
                   QStringLiteral(R"({"aa:bb:cc:dd:ee:01":"AV-0000C0DE","aa:bb:cc:dd:ee:02":"AV-0000BEEF",)"
                                  R"("aa:bb:cc:dd:ee:03":"AV-00000FAB"})"));
        // The raw pointer is taken before the move below, after which the unique_ptr is empty and
        // the backend owns the central.
        auto c = std::make_unique<FakeBleCentral>(clock);
        central = c.get();
        shell.registry.set<BleService>(std::make_unique<BleService>(
            std::make_unique<PlatformBleBackend>(std::move(c), clock), clock, shell.store));
        // Runs what the services queued for time zero, so that a test starts with the clock at 0
        // ms and no start-up work due.
        clock.runDue();
    }

    // The order matters: the window goes first, so that no view reacts while Bluetooth shuts down;
    // then the service is disposed of, and the clock settles what still waits while the objects it
    // refers to exist. The members are destroyed after that.
    ~HomeFixture()
    {
        window.reset();
        ble().dispose();
        clock.settle();
    }

    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.loadedSettings(); }
    MdnsDiscoveryService &discovery() { return shell.registry.get<MdnsDiscoveryService>(); }
    BleService &ble() { return shell.registry.get<BleService>(); }

    // Answers the discovery's requests as well as the connection's. A later wifi.on() for one path
    // replaces that reply alone, which is how tests hold or spoil the status and keep the rest.
    void serveLan(const QByteArray &status = kStatus)
    {
        wifi.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(status));
        // The name after the colon becomes the LAN row's title and the connected logger's name.
        wifi.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        wifi.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        wifi.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("OK"));
    }

    // A Bluetooth logger that answers the connection's commands.
    FakeBleLogger &addBleLogger(const QString &address = kBleAddress, const QString &name = QStringLiteral("Kestrel"),
                                int fwType = 5, const QByteArray &lastFlight = "flight_mins=3&flight_secs=7&from_NVS=0")
    {
        // The result refers to the central's own logger, so a test can change it afterwards:
        // silence it, slow its replies or rename it between two scans.
        return addAnsweringBleLogger(*central, address, name, fwType, lastFlight);
    }

    // Puts the view alone in a window, without the main screen around it. Settings and replies
    // that the first search should meet must be in place before this call, as the search starts in
    // its last line.
    void show(int width = 900, int height = 700)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HomeView(
            shell.registry, [this] { ++connectedCalls; }, [this] { ++maintenanceCalls; });
        layout->addWidget(view);
        // The snack bar belongs to the window and not to the view, so the counter goes on working
        // when revisit() replaces the view.
        SnackBarHost::of(window.get())->installEventFilter(&snackShows);
        window->show();
        // A QVERIFY in a helper returns from the helper alone: the test is marked as failed, but
        // its next line still runs.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents(); // the first frame: the search starts
    }

    // Leaves the home view as the main screen does (hidden now, deleted later)
    // and comes back to a new one.
    void revisit()
    {
        // The view is left in the main screen's order: hidden at once, deleted by the event loop.
        // What its search had started in the services goes on over the same registry.
        QPointer<HomeView> old = view;
        old->hide();
        old->deleteLater();
        // processEvents() does not carry out a deleteLater() called at this level; the deletion
        // has to be asked for by its event type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!old);
        view = new HomeView(
            shell.registry, [this] { ++connectedCalls; }, [this] { ++maintenanceCalls; });
        window->layout()->addWidget(view);
        view->show();
        QCoreApplication::processEvents(); // the new view's first frame: its own search starts
    }

    // Moves the clock in small steps, letting the event loop run between them.
    void runFor(std::chrono::milliseconds span, std::chrono::milliseconds step = 10ms) { runClockFor(clock, span, step); }
    // Returns false when the budget is used up with done() still false, so callers wrap it in
    // QVERIFY. done() is called again on each pass, and some tests use that to record what the
    // view shows on the way.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds budget = 60s)
    {
        return runClockUntil(clock, done, budget);
    }

    // Past the search's wait for the competition, its discovery and its scan.
    void finishSearch()
    {
        // 1000 ms is the whole wait for a competition id: at 990 ms nothing has started yet.
        runFor(1000ms);
        // The discovery talks over real sockets, so this waits in real time. An empty pending list
        // means that the details of the loggers found have also come or failed. The Bluetooth scan
        // is not covered: callers wait for isScanning() themselves.
        QVERIFY(QTest::qWaitFor([this] { return !discovery().isSearching() && discovery().pendingIps().isEmpty(); }, 10000));
    }

    // Shows the view, ends the search, and lets the scan list the logger
    // (rows: the list's length once it is there).
    bool listAdvertised(const FakeBleLogger &logger, int rows)
    {
        // The logger is advertised once the scan runs. The row count includes LAN rows: with a
        // logger on the network as well, one advertised logger makes 2.
        show();
        finishSearch();
        if (!runUntil([this] { return ble().isScanning(); }))
            return false;
        central->advertise(logger);
        return runUntil([this, rows] { return view->deviceModel()->rowCount() == rows; });
    }

    // Replaces the whole text, including the logger's host name that the field starts with.
    void typeAddress(const QString &text) { view->addressField()->lineEdit()->setText(text); }
    void clickConnect() { QTest::mouseClick(view->connectButton(), Qt::LeftButton); }

    QPoint rowCentre(int row) const
    {
        // The point is in the viewport's coordinates, so clicks have to go to the viewport and not
        // to the list widget around it.
        QListView *list = view->deviceList();
        return list->visualRect(list->model()->index(row, 0)).center();
    }
    void tapRow(int row) { QTest::mouseClick(view->deviceList()->viewport(), Qt::LeftButton, {}, rowCentre(row)); }
    QStringList rowTitles() const
    {
        // Read from the model, so the titles say nothing about what is on screen: rows can exist
        // while another page covers them.
        QStringList titles;
        for (const HomeDeviceRow &row : view->deviceModel()->rows())
            titles << row.texts.title;
        return titles;
    }

    SnackBarHost *snack() const { return SnackBarHost::of(window.get()); }
    bool connectRingShown() const
    {
        // A view without the ring gives false, the same as one whose ring is hidden.
        auto *ring = view->findChild<CircularProgress *>(QStringLiteral("connectRing"));
        return ring && ring->isVisible();
    }
    // Gives the visible dialog of that name or null. Visibility is checked because a closed dialog
    // can remain the window's child until it is deleted.
    template <class T = AppDialog>
    T *openDialog(const QString &name) const
    {
        for (T *dialog : window->findChildren<T *>(name)) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    void clickIn(QWidget *dialog, const char *button)
    {
        // The check below returns before a missing button is used and prints the name that was
        // looked for; the events processed at the end let the click's effect, such as a closing
        // dialog, take place before the caller looks.
        auto *b = dialog->findChild<QAbstractButton *>(QString::fromLatin1(button));
        QVERIFY2(b, button);
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
};
} // namespace

// Each test builds its own HomeFixture, so no state passes from one to the next. Two kinds of time
// are at work. Replies of the cloud and of the logger's web server come over real sockets, and the
// QTRY macros wait for them. Waits and limits inside the app follow the manual clock, which stands
// still until runFor() or runUntil() moves it, so a QTRY alone cannot get past the search's first
// second.
class TstHomeView : public QObject {
    Q_OBJECT
    std::optional<LogCapture> m_log; // one per test
private slots:
    void init();

    // search and device list
    void searchWaitsForTheCompetitionThenClears();
    void searchWithACompetitionLoadsThePilotsAtOnce();
    void aLatePilotsPreFetchIsDropped();
    void searchListsLoggersWhileThePilotsLoad();
    void oneConnectionAsksForThePilotsOnce_data();
    void oneConnectionAsksForThePilotsOnce();
    void searchDisconnectsBluetoothBeforeTheScan();
    void deviceAreaCases();
    void rowsReplacedUnderTheMouseStillTakeTheTap();
    void firmwareCheckJoinsTheRunningOne();
    void firmwareResultDialog_data();
    void firmwareResultDialog();

    // Wi-Fi
    void wifiConnect();
    void wifiRecovery_data();
    void wifiRecovery();
    void wifiRefused();
    void emptyAddressDoesNothing();
    void secondConnectWhileBusyDoesNothing();
    void connectDuringTheSearchKeepsTheLogger();
    void connectFromANewViewStopsTheOldSearch_data();
    void connectFromANewViewStopsTheOldSearch();
    void competitionWithoutPilotOpensTheDialogFirst();
    void pilotDialogOnlyForAnUnassignedLoggerInCompetition_data();
    void pilotDialogOnlyForAnUnassignedLoggerInCompetition();

    // Bluetooth
    void bleConnect();
    void bleRefusedOnceRetriesOnTheRescannedEntry();
    void bleRefusedTwiceShowsTheLastError();
    void bleStatusLimitsAreFourThenSixSeconds();
    void bleClockSetShowsTheSnackBar();
    void bleViewLeftDuringAnAttempt();
    void nothingFoundOnlyOnceTheDiscoveryIsOver_data();
    void nothingFoundOnlyOnceTheDiscoveryIsOver();
    void searchCutOffByAFailedConnectLooksAfterIt();
    void searchCutOffBeforeItLookedClaimsNothing();
    void stalledConnectEndsWhenASearchReplacesIt();
    void focusComesBackAfterAFailedConnect_data();
    void focusComesBackAfterAFailedConnect();
    void searchDuringAConnectEndsInTheIdleForm_data();
    void searchDuringAConnectEndsInTheIdleForm();

    void screenshots_data();
    void screenshots();
    void dialogScreenshots_data();
    void dialogScreenshots();
};

// QtTest calls init() before every test function and every data row. emplace() destroys the former
// capture first, so capturedLines() holds no line of an earlier test.
void TstHomeView::init()
{
    m_log.emplace();
}

// --- search and device list

void TstHomeView::searchWaitsForTheCompetitionThenClears()
{
    HomeFixture f;
    f.serveLan();
    // A logger connected before the search makes its clearing step visible: the serial number must
    // last through the wait and be gone when the wait ends.
    LoggerOnLoopback before;
    before.connect(f.api());
    f.show();
    QCOMPARE(f.view->addressText(), MdnsDiscoveryService::loggerHostName());
    // One check asks for two listings, one of them with a query. They arrive although the clock
    // still stands at 0 ms: the check does not wait with the search.
    QTRY_COMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 2); // the check started at once

    // 990 ms and the 10 ms further down meet the limit exactly: nothing may start before 1000 ms,
    // and at 1000 ms the old connection is dropped and the discovery runs.
    f.runFor(990ms);
    QVERIFY(f.api().serialId()); // still waiting for a competition id
    QVERIFY(!f.discovery().isSearching());
    QVERIFY(!f.ble().isScanning());
    // Nothing is searched for yet, and nothing found is not yet the answer.
    QCOMPARE(f.view->shownArea(), Area::searching);
    f.runFor(10ms);
    QVERIFY(!f.api().serialId());
    QVERIFY(f.discovery().isSearching());
    QVERIFY(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).isEmpty()); // not in competition mode
    QTRY_VERIFY(f.ble().isScanning());
    QTRY_COMPARE(f.rowTitles(), QStringList{"Blue Glider"});
}

// With a competition chosen there is no id to wait for: the search goes straight to the pilots,
// the discovery and the scan while the clock stays at 0 ms.
void TstHomeView::searchWithACompetitionLoadsThePilotsAtOnce()
{
    HomeFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                QStringLiteral("u-17")));
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])"));
    // An old list for the same competition: finding Rossi below shows that the search replaced the
    // list and did not keep it as already loaded.
    f.api().setPilotsList({QJsonObject{{"LastName", "Old"}}}, QStringLiteral("17"));
    f.show();
    // No wait: the list is emptied and the competition's pilots are asked for.
    QCOMPARE(f.clock.elapsedMs(), 0);
    QTRY_COMPARE(f.api().pilots().size(), 1);
    QCOMPARE(f.api().pilots().first().value("LastName").toString(), QStringLiteral("Rossi"));
    QCOMPARE(f.clock.elapsedMs(), 0);
    QTRY_VERIFY(f.ble().isScanning());

    // A pilots list that cannot be loaded is logged; the search goes on.
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json("{}", 500));
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    QTRY_VERIFY(capturedLines().join(u'\n').contains(QStringLiteral("Error pre-fetching pilots: Exception: Network error fetching pilots: ")));
    // The failed load leaves an empty list, not Rossi's from the search before.
    QVERIFY(f.api().pilots().isEmpty());
    QTRY_VERIFY(f.ble().isScanning());
}

void TstHomeView::aLatePilotsPreFetchIsDropped()
{
    HomeFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    // The scoring server is needed at the end, where a sent score tells which competition and
    // pilot the app really uses.
    blockingWait(f.settings().updateVenteloUrl(f.scoring.baseUrl()));
    blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                QStringLiteral("u-17")));
    // Competition 17 has the logger as pilot 4, competition 18 as pilot 9; 17's list waits for release().
    f.cloud.on("POST", QStringLiteral("/api/pilots"), [](const FakeCloudServer::Request &request) {
        // The request's body names the competition, so one handler can serve both lists and hold
        // back 17's alone.
        const bool of17 =
            QJsonDocument::fromJson(request.body).object().value(QStringLiteral("comp_uuid")).toString() == "u-17";
        FakeCloudServer::Reply reply =
            FakeCloudServer::json(of17 ? QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])")
                                       : QByteArray(R"([{"LastName":"Verdi","pilot_number":"9","models":["AV2-000742"]}])"));
        // With pauses set to {0} the reply waits for release(), and pausedReplies() counts it
        // while it waits.
        if (of17)
            reply.pauses = {0};
        return reply;
    });
    f.show();
    // Competition 17's request must be on its way before the competition changes; otherwise there
    // would be no late reply to drop.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // Competition 18 chosen meanwhile, with its pilots, as the competition tab leaves them.
    blockingWait(f.settings().updateCompetition(QStringLiteral("18"), QStringLiteral("Open"), QStringLiteral("f"),
                                                QStringLiteral("u-18")));
    const QList<QJsonObject> of18 = {QJsonObject{{"LastName", "Verdi"},
                                                 {"pilot_number", "9"},
                                                 {"models", QJsonArray{"AV2-000742"}}}};
    f.api().setPilotsList(of18, QStringLiteral("18"));
    // 17's list arrives last. Stored without a look at its competition, it would replace 18's, and
    // the logger would fly as pilot 4 in place of 9.
    f.cloud.release();
    QTRY_VERIFY(f.ble().isScanning()); // the search is past its pilots
    QCOMPARE(f.api().pilotsIn(QStringLiteral("18")), of18);

    f.serveLan();
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    // A score sent after connecting takes its competition and pilot from the app's state, so a
    // mixture, such as competition 18 with pilot 4, would show here.
    const SentScore score = sendProbeScore(f.shell.registry.get<VenteloService>(), f.api(), f.settings(), f.scoring);
    QCOMPARE((QStringList{score.competition, score.pilot}), (QStringList{"18", "9"}));
    // The one request is the search's for 17. The connection found the logger in 18's list and did
    // not ask again.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

// A cloud slow with the pilots holds neither the device list nor its
// indicator: what the search finds is listed as soon as it is found.
void TstHomeView::searchListsLoggersWhileThePilotsLoad()
{
    HomeFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                QStringLiteral("u-17")));
    FakeCloudServer::Reply pilots =
        FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])");
    // Held until release(), so everything checked before that call happened without the pilots.
    pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    f.serveLan();
    f.show();
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QTRY_COMPARE(f.rowTitles(), QStringList{"Blue Glider"});
    QCOMPARE(f.view->shownArea(), Area::found);
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    // The reply is still held at this point: the row and the scan did not come after a list that
    // had slipped through.
    QCOMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.api().pilots().isEmpty());

    f.cloud.release();
    QTRY_COMPARE(f.api().pilotsIn(QStringLiteral("17")).size(), 1);
    // The logger found before its pilot's list came is titled by its pilot now.
    QTRY_COMPARE(f.rowTitles(), QStringList{"Rossi"});
}

// One connection, from the search to the pilot's lookup, asks the cloud for
// the competition's pilots once, and once more when the search's list has no
// pilot for the logger (it may have been given one since).
void TstHomeView::oneConnectionAsksForThePilotsOnce_data()
{
    QTest::addColumn<bool>("listed"); // the logger is a pilot's
    QTest::addColumn<bool>("whileLoading"); // connected while the search's list is on its way
    QTest::newRow("the logger is a pilot's") << true << false;
    QTest::newRow("the logger is no pilot's") << false << false;
    QTest::newRow("connected while the list loads") << true << true;
    QTest::newRow("connected while the list loads, no pilot's") << false << true;
}

// Covers four ways through one connection. The pilots are asked for a second time in one of them:
// the list was already loaded when the connection started and has no pilot for the logger.
void TstHomeView::oneConnectionAsksForThePilotsOnce()
{
    QFETCH(bool, listed);
    QFETCH(bool, whileLoading);
    HomeFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                QStringLiteral("u-17")));
    // Both lists hold one pilot. The second gives him AV2-1, so the logger is unassigned although
    // the list is not empty.
    FakeCloudServer::Reply pilots = FakeCloudServer::json(
        listed ? QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])")
               : QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])"));
    if (whileLoading)
        pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    f.serveLan();
    f.show();
    // The connection starts either while the search's request is held or after its list has been
    // stored; the two cases must not blur, as the number of requests depends on it.
    if (whileLoading)
        QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    else
        QTRY_COMPARE(f.api().pilotsIn(QStringLiteral("17")).size(), 1);
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    if (whileLoading) {
        // Time for the logger itself to answer, so that the list is all the connection still waits
        // for.
        f.runFor(500ms);
        QVERIFY(f.view->isBusy());
        // The logger has answered: what the ring waits for is the list.
        QCOMPARE(f.view->shownStatusText(), QStringLiteral("Loading pilots\u2026"));
        // Whether the logger has a pilot is not known before the list is there, so the dialog must
        // not open yet.
        QVERIFY(!f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog")));
        f.cloud.release();
    }
    // Closing the dialog without a choice lets the connection go on, and the pilot's number stays
    // empty.
    if (!listed) {
        QTRY_VERIFY(f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog")));
        f.clickIn(f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog")), "closeButton");
    }
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    QCOMPARE(f.api().pilotNumber(), listed ? std::optional<QString>("4") : std::nullopt);
    // Connected while the search's list loads, the lookup waits for that one.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), listed || whileLoading ? 1 : 2);
}

void TstHomeView::searchDisconnectsBluetoothBeforeTheScan()
{
    HomeFixture f;
    f.addBleLogger();
    QVERIFY(f.listAdvertised(*f.central->logger(kBleAddress), 1));
    f.tapRow(0);
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    QCOMPARE(f.ble().connState(), BleConnState::connected);

    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    // The link outlasts the search's wait for a competition id: at 990 ms nothing has been
    // disconnected.
    f.runFor(990ms);
    QCOMPARE(f.ble().connState(), BleConnState::connected);
    QCOMPARE(f.central->disconnectCalls, 0);
    // Crosses the limit at 1000 ms. The link is given up once, and the logger's serial number goes
    // with it.
    f.runFor(20ms);
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    QCOMPARE(f.ble().connState(), BleConnState::disconnected);
    QCOMPARE(f.central->disconnectCalls, 1);
    QVERIFY(!f.api().serialId());
}

void TstHomeView::deviceAreaCases()
{
    HomeFixture f;
    // The probe is held: the search runs with nothing found.
    f.wifi.on(QStringLiteral("getFlashStatus"), [](const FakeLoggerHttp::Request &) {
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(kStatus);
        reply.hold = true;
        return reply;
    });
    f.wifi.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
    FakeBleLogger &kestrel = f.addBleLogger();
    FakeBleLogger &recovering = f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("Falco"), 255);
    // One page of the device area on screen at a time.
    const auto shownPages = [&] {
        // Collects the names of all visible pages, so a second page left on screen would fail the
        // comparison as much as a missing one.
        QStringList names;
        for (const char *name : {"busyPage", "searchingPage", "foundPage", "nothingPage"}) {
            if (f.view->findChild<QWidget *>(QLatin1String(name))->isVisible())
                names << QLatin1String(name);
        }
        return names;
    };
    f.show();
    // The search waits for a competition before it starts the discovery and
    // the scan: searching already, not nothing found.
    QCOMPARE(f.view->shownArea(), Area::searching);
    QCOMPARE(shownPages(), QStringList{"searchingPage"});
    f.runFor(1000ms);
    QCOMPARE(f.view->shownArea(), Area::searching);
    QCOMPARE(shownPages(), QStringList{"searchingPage"});
    QTRY_COMPARE(f.wifi.requests().size(), 1);

    // Found: LAN rows first, then Bluetooth rows, each in its service's order.
    f.wifi.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(kStatus));
    f.wifi.release();
    QTRY_COMPARE(f.rowTitles(), QStringList{"Blue Glider"});
    QCOMPARE(f.view->shownArea(), Area::found);
    QCOMPARE(shownPages(), QStringList{"foundPage"});
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    f.central->advertise(recovering);
    f.central->advertise(kestrel);
    QVERIFY(f.runUntil([&] { return f.view->deviceModel()->rowCount() == 3; }));
    QCOMPARE(f.rowTitles(), (QStringList{"Blue Glider", "Falco", "Kestrel"}));
    const HomeDeviceRow &falco = f.view->deviceModel()->rows().at(1);
    QCOMPARE(falco.texts.subtitle, QStringLiteral("RECOVERY"));
    // This short id comes from the cache that the fixture stores for the address ending in 02.
    QCOMPARE(falco.texts.detail, QStringLiteral("AV-0000BEEF"));
    auto *foundRing = f.view->findChild<CircularProgress *>(QStringLiteral("foundRing"));
    QVERIFY(foundRing->isVisible()); // still scanning

    // The scan ends by itself: the rows stay, the small ring goes.
    QVERIFY(f.runUntil([&] { return !f.ble().isScanning(); }, 20s));
    QCOMPARE(f.view->shownArea(), Area::found);
    QVERIFY(!foundRing->isVisible());

    // Nothing found and no search: the Help button and its dialog.
    f.discovery().clearDevices();
    // Index 0 twice: the list moves up after the first removal, so the second call takes the other
    // logger.
    f.ble().removeDevice(f.ble().devices().at(0));
    f.ble().removeDevice(f.ble().devices().at(0));
    QCOMPARE(f.view->shownArea(), Area::nothing);
    auto *help = f.view->findChild<AppButton *>(QStringLiteral("helpButton"));
    QVERIFY(help->isVisible());
    QCOMPARE(help->text(), QStringLiteral("Help"));
    QTest::mouseClick(help, Qt::LeftButton);
    AppDialog *dialog = f.openDialog(QStringLiteral("troubleshootDialog"));
    QVERIFY(dialog);
    QStringList titles;
    for (int i = 1; i <= 5; ++i) {
        QWidget *step = dialog->findChild<QWidget *>(QStringLiteral("troubleshootStep%1").arg(i));
        QVERIFY(step);
        // The second label of each step carries its text, which is what the first and last steps
        // are compared with.
        titles << step->findChildren<PlainLabel *>().at(1)->text();
    }
    QCOMPARE(titles.first(), QStringLiteral("Device is powered on and in WiFi mode"));
    QCOMPARE(titles.last(), QStringLiteral("No WiFi available? Try Bluetooth (BLE)"));
    QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("troubleshootTip")));
    f.clickIn(dialog, "okButton");
    QVERIFY(!f.openDialog(QStringLiteral("troubleshootDialog")));

    // Busy hides every row, whatever the lists hold.
    f.serveLan();
    // A new search brings one row back, so that the busy page is tested against a list that is not
    // empty.
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    f.finishSearch();
    QTRY_COMPARE(f.view->deviceModel()->rowCount(), 1);
    f.wifi.on(QStringLiteral("getFlashStatus"), [](const FakeLoggerHttp::Request &) {
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(kStatus);
        reply.hold = true;
        return reply;
    });
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    // Checked directly after the click, with no events processed in between: the view must turn
    // busy within the click itself.
    QCOMPARE(f.view->shownArea(), Area::busy);
    QCOMPARE(shownPages(), QStringList{"busyPage"});
    QCOMPARE(f.view->shownStatusText(), QStringLiteral("Reading data..."));
    f.wifi.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(kStatus));
    f.wifi.release();
    // On a failure the snack bar's text is printed, as it names the reason when a connection
    // fails.
    QTRY_VERIFY2(f.connectedCalls == 1, qPrintable(f.snack()->text()));
    QVERIFY(f.view->shownArea() != Area::busy);
}

void TstHomeView::rowsReplacedUnderTheMouseStillTakeTheTap()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("Falco"));
    QVERIFY(f.listAdvertised(kestrel, 1));

    // Pressed on Kestrel; a scan result rebuilds the list before the release.
    QWidget *viewport = f.view->deviceList()->viewport();
    const QPoint at = f.rowCentre(0);
    // Press and release are sent apart, so that the list can be rebuilt while the button is down.
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    f.central->advertise(*f.central->logger(QStringLiteral("AA:BB:CC:DD:EE:02")));
    QVERIFY(f.runUntil([&] { return f.view->deviceModel()->rowCount() == 2; }));
    // Kestrel is still in row 0 after the rebuild, so the tap belongs to the same logger, although
    // the rows are new ones.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(f.view->isBusy(), true);
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    QCOMPARE(f.ble().connectedDevice()->id, kBleId);

    // A press on one logger and a release on another is no tap.
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    f.finishSearch();
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    f.central->advertise(kestrel);
    f.central->advertise(*f.central->logger(QStringLiteral("AA:BB:CC:DD:EE:02")));
    QVERIFY(f.runUntil([&] { return f.view->deviceModel()->rowCount() == 2; }));
    QTest::mousePress(viewport, Qt::LeftButton, {}, f.rowCentre(0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.rowCentre(1));
    QVERIFY(!f.view->isBusy());
}

void TstHomeView::firmwareCheckJoinsTheRunningOne()
{
    HomeFixture f;
    // Captures the fixture because the archive's address contains the server's port, which is
    // known at run time. The listing asked for with a query is empty, so one archive is on offer.
    f.cloud.on("GET", QStringLiteral("/api/listFw"), [&f](const FakeCloudServer::Request &r) {
        if (!r.query.isEmpty())
            return FakeCloudServer::json("[]");
        return FakeCloudServer::json(R"([{"file":")" + f.cloud.url(QStringLiteral("/fw/a.zip")).toUtf8()
                                     + R"(","hash":"h1","date":"2025-03-14","beta":false}])");
    });
    FakeCloudServer::Reply slow;
    slow.pauses = {0};
    f.cloud.serveArchive(QStringLiteral("/fw/a.zip"), QByteArray(3000, 'z'), slow);

    // The main screen's own check is downloading when the home view starts its search.
    DrivenTask<QString> mainCheck(f.shell.registry.get<NimbraService>().checkAndDownloadFirmwareUpdate(f.settings()));
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    f.show();
    f.cloud.release();
    QTRY_VERIFY(mainCheck.isDone());
    QCOMPARE(mainCheck.result(), QStringLiteral("2025-03-14"));
    QTRY_VERIFY(f.openDialog(QStringLiteral("firmwareDownloadDialog")));
    AppDialog *dialog = f.openDialog(QStringLiteral("firmwareDownloadDialog"));
    // The dialog shortens the date to month and year: 2025-03-14 becomes 03/2025, while the
    // check's result keeps the full date.
    QCOMPARE(dialog->findChild<PlainLabel *>(QStringLiteral("firmwareDownloadText"))->text(),
             QStringLiteral("Version 03/2025 saved locally"));
    // A single download for two callers: the second check took the first one's result, and the
    // view still showed its dialog.
    QCOMPARE(f.cloud.downloadCount(QStringLiteral("/fw/a.zip")), 1);
}

void TstHomeView::firmwareResultDialog_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("shown"); // empty: no dialog
    QTest::newRow("nothing new") << QByteArray("[]") << QString();
    QTest::newRow("the check fails") << QByteArray("{}") << QString();
    // {url} is a placeholder: the server's address does not exist until the test has made its
    // fixture, and the test puts it in then.
    QTest::newRow("a dated archive") << QByteArray(R"([{"file":"{url}","hash":"h1","date":"2025-03-14T10:00:00Z","beta":false}])")
                                     << "Version 03/2025 saved locally";
    // Without a date the dialog falls back to the last part of the archive's address.
    QTest::newRow("an undated archive: its file name")
        << QByteArray(R"([{"file":"{url}","hash":"h1","date":"","beta":false}])") << "Version a.zip saved locally";
}

void TstHomeView::firmwareResultDialog()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, shown);
    HomeFixture f;
    const QString url = f.cloud.serveArchive(QStringLiteral("/fw/a.zip"), QByteArray(100, 'z'));
    listing.replace("{url}", url.toUtf8());
    f.cloud.on("GET", QStringLiteral("/api/listFw"), [listing](const FakeCloudServer::Request &r) {
        return r.query.isEmpty() ? FakeCloudServer::json(listing) : FakeCloudServer::json("[]");
    });
    f.show();
    QTRY_COMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 2);
    // That no dialog opens cannot be waited for: the next check would pass at once, before a wrong
    // dialog had time to appear. Those rows get 200 ms of real time first.
    QTest::qWait(shown.isEmpty() ? 200 : 0);
    QTRY_VERIFY(!shown.isEmpty() == bool(f.openDialog(QStringLiteral("firmwareDownloadDialog"))));
    if (shown.isEmpty())
        return;
    AppDialog *dialog = f.openDialog(QStringLiteral("firmwareDownloadDialog"));
    QCOMPARE(dialog->titleKind(), MessageKind::success);
    auto *text = dialog->findChild<PlainLabel *>(QStringLiteral("firmwareDownloadText"));
    QCOMPARE(text->text(), shown);
    // The shown text can contain a file name from the server's listing, so it must be displayed as
    // it is and not read as markup.
    QCOMPARE(text->textFormat(), Qt::PlainText);
    // Only its button closes it.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(dialog->isVisible());
    f.clickIn(dialog, "okButton");
    QVERIFY(!f.openDialog(QStringLiteral("firmwareDownloadDialog")));
}

// --- Wi-Fi

void TstHomeView::wifiConnect()
{
    HomeFixture f;
    f.serveLan();
    f.show();
    f.finishSearch();
    QTRY_COMPARE(f.rowTitles(), QStringList{"Blue Glider"});

    // A tap on the LAN row: the address goes into the field and the row leaves.
    f.tapRow(0);
    QCOMPARE(f.view->addressText(), f.wifi.address());
    QVERIFY(f.discovery().devices().isEmpty());
    QVERIFY(f.view->isBusy());
    QVERIFY(f.connectRingShown());
    QTRY_COMPARE(f.connectedCalls, 1);
    QVERIFY(!f.view->isBusy());
    QVERIFY(!f.connectRingShown());
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(f.wifi.address()));
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
    QCOMPARE(f.api().deviceName(), std::optional<QString>("Blue Glider"));
    QVERIFY(f.discovery().devices().isEmpty());
    QVERIFY(capturedLines().contains(QStringLiteral("[WiFi] connected: AV2-000742")));
    // A Wi-Fi connection that works opens the next view and shows no message.
    QCOMPARE(f.snackShows.shows, 0);

    // Typed and submitted with Enter.
    f.typeAddress(f.wifi.address());
    // Enter takes the same way as the button, also with a logger already connected: the flow runs
    // again and reports a second time.
    QTest::keyClick(f.view->addressField()->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(f.connectedCalls, 2);
}

void TstHomeView::wifiRecovery_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("maintenance");
    QTest::newRow("Cancel stays home") << QByteArray("cancelButton") << 0;
    QTest::newRow("Firmware Update opens maintenance") << QByteArray("firmwareUpdateButton") << 1;
}

// A logger in recovery does connect, but the flow ends in a dialog: the connected callback is not
// called, and the view is no longer busy while the dialog is open.
void TstHomeView::wifiRecovery()
{
    QFETCH(QByteArray, button);
    QFETCH(int, maintenance);
    HomeFixture f;
    f.serveLan(kRecoveryStatus);
    f.show();
    f.finishSearch();
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_VERIFY(f.openDialog(QStringLiteral("recoveryDialog")));
    AppDialog *dialog = f.openDialog(QStringLiteral("recoveryDialog"));
    QVERIFY(!f.view->isBusy());
    QCOMPARE(f.connectedCalls, 0);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3)); // outside the card
    QVERIFY(dialog->isVisible());
    // Both buttons close the dialog; the maintenance count tells them apart.
    f.clickIn(dialog, button.constData());
    QVERIFY(!f.openDialog(QStringLiteral("recoveryDialog")));
    QCOMPARE(f.maintenanceCalls, maintenance);
    QCOMPARE(f.connectedCalls, 0);
    QVERIFY(f.api().serialId()); // still connected
}

void TstHomeView::wifiRefused()
{
    HomeFixture f;
    f.show();
    f.finishSearch();
    LoggerOnLoopback before; // the logger connected before is dropped, not kept
    before.connect(f.api());
    // Nothing listens on this port, so the connection is refused and does not run into a time
    // limit.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(refusedPort());
    f.typeAddress(address);
    f.clickConnect();
    // The former logger is gone directly after the click, before the new connection has an
    // outcome.
    QVERIFY(!f.api().serialId());
    QVERIFY(f.connectRingShown());
    QVERIFY(f.runUntil([&] { return !f.view->isBusy(); }));
    QCOMPARE(f.snackShows.shows, 1);
    QVERIFY2(f.snack()->text().startsWith(QStringLiteral("Connection error: ")), qPrintable(f.snack()->text()));
    QVERIFY(f.snack()->findChild<PlainLabel *>()->textFormat() == Qt::PlainText);
    // The point near the top edge reads the bar's background and not its text; an error has its
    // own colour.
    QCOMPARE(f.snack()->grab().toImage().pixelColor(f.snack()->width() / 2, 4), AppTheme::colors().error);
    QVERIFY(!f.connectRingShown());
    QCOMPARE(f.connectedCalls, 0);
    QCOMPARE(f.view->addressText(), address);
    // The address that failed is kept as the logger's address, but without a serial number there
    // is no connected logger.
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(address));
    QVERIFY(!f.api().serialId());
    // Five seconds on, the count is unchanged: the failure is told once and no further attempt
    // adds a message.
    f.runFor(5s);
    QCOMPARE(f.snackShows.shows, 1);
}

void TstHomeView::emptyAddressDoesNothing()
{
    HomeFixture f;
    f.show();
    f.finishSearch();
    // Makes the check below meaningful: a flow started with blanks would have dropped this logger
    // first.
    LoggerOnLoopback before;
    before.connect(f.api());
    f.typeAddress(QStringLiteral("   "));
    f.clickConnect();
    QTest::keyClick(f.view->addressField()->lineEdit(), Qt::Key_Return);
    QVERIFY(!f.view->isBusy());
    QVERIFY(f.api().serialId()); // nothing was cleared
    QCOMPARE(f.snackShows.shows, 0);
}

void TstHomeView::secondConnectWhileBusyDoesNothing()
{
    HomeFixture f;
    f.serveLan();
    f.show();
    f.finishSearch();
    f.wifi.on(QStringLiteral("getFlashStatus"), [](const FakeLoggerHttp::Request &) {
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(kStatus);
        reply.hold = true;
        return reply;
    });
    // The discovery has already sent requests to this server, so the connection's are counted from
    // here.
    const int before = f.wifi.requests().size();
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_COMPARE(f.wifi.requests().size(), before + 1);
    // The button is still drawn enabled; neither it nor Enter starts a second flow.
    QVERIFY(f.view->connectButton()->isEnabled());
    QMetaObject::invokeMethod(f.view->connectButton(), "click");
    QTest::keyClick(f.view->addressField()->lineEdit(), Qt::Key_Return);
    // Real time for a second request to arrive, if one had been sent.
    QTest::qWait(50);
    QCOMPARE(f.wifi.requests().size(), before + 1);
    f.wifi.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(kStatus));
    f.wifi.release();
    QTRY_COMPARE(f.connectedCalls, 1);
    QTest::qWait(50);
    QCOMPARE(f.connectedCalls, 1);
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
}

void TstHomeView::connectDuringTheSearchKeepsTheLogger()
{
    HomeFixture f;
    f.serveLan();
    f.show();
    // The search waits for a competition id; the user connects meanwhile.
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_COMPARE(f.connectedCalls, 1);
    // Takes the clock past the 1000 ms at which the search would have dropped the connection and
    // started looking. It must notice that the logger was connected meanwhile and stop.
    f.runFor(1500ms);
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(f.wifi.address()));
    QVERIFY(!f.discovery().isSearching());
    QVERIFY(!f.ble().isScanning());

    // A search started after the connection runs all its steps.
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    // Shows that the stopped search left nothing behind: a new one again drops the logger after
    // its full wait.
    f.runFor(1000ms);
    QVERIFY(!f.api().serialId());
}

// The search of a home view that was left goes on without it, but not into
// a connection made from the home view that replaced it.
void TstHomeView::connectFromANewViewStopsTheOldSearch_data()
{
    QTest::addColumn<bool>("competition"); // the old search waits for the pilots, else for a competition id
    QTest::newRow("waiting for a competition id") << false;
    QTest::newRow("waiting for the pilots") << true;
}

void TstHomeView::connectFromANewViewStopsTheOldSearch()
{
    QFETCH(bool, competition);
    // Outlives the fixture: the fake cloud's handler counts into it.
    int asked = 0;
    HomeFixture f;
    f.serveLan();
    if (competition) {
        blockingWait(f.settings().updateCompetitionMode(true));
        blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                    QStringLiteral("u-17")));
        // The searches' list (two pilots) waits for release().
        f.cloud.on("POST", QStringLiteral("/api/pilots"), [&asked](const FakeCloudServer::Request &) {
            ++asked;
            const QByteArray rossi = R"({"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]})";
            // Two pilots, one of them without number or loggers, so the size checked at the end
            // tells the whole list from a part of it.
            FakeCloudServer::Reply reply = FakeCloudServer::json("[" + rossi + R"(,{"LastName":"Bianchi"}])");
            reply.pauses = {0};
            return reply;
        });
    }
    f.show();
    // The old search is half-way through its wait when its view goes; the new view's search starts
    // its own wait 500 ms later.
    if (!competition)
        f.runFor(500ms); // the old search waits for a competition id
    f.revisit();
    if (competition)
        QTRY_COMPARE(f.cloud.pausedReplies(), 1); // the second search joins the first's load
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    if (competition) {
        // The connection's lookup joins it too, and waits for it.
        f.runFor(500ms);
        QCOMPARE(f.connectedCalls, 0);
        QVERIFY(f.view->isBusy());
        f.cloud.release();
    }
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    // Long enough for both searches to reach the end of their waits; either could drop the
    // connection there if it went on.
    f.runFor(1500ms);
    if (competition) {
        // One list for both searches and the connection: the competition's.
        QCOMPARE(asked, 1);
        // Both pilots are there, so the shared list was neither emptied nor cut short by the
        // search that was left.
        QCOMPARE(f.api().pilots().size(), 2);
        QCOMPARE(f.api().pilotName(), std::optional<QString>("Rossi"));
    }
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(f.wifi.address()));
    QVERIFY(!f.discovery().isSearching());
    // With a competition the searches were past their scan before the connection.
    if (!competition)
        QVERIFY(!f.ble().isScanning());
}

void TstHomeView::competitionWithoutPilotOpensTheDialogFirst()
{
    HomeFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                QStringLiteral("u-17")));
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])"));
    f.serveLan();
    f.show();
    QTRY_VERIFY(f.ble().isScanning());
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_VERIFY(f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog")));
    auto *dialog = f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog"));
    QCOMPARE(dialog->serial(), QStringLiteral("AV2-000742"));
    // The flow is paused and not ended: the view stays busy and the callback waits until the
    // dialog is closed.
    QVERIFY(f.view->isBusy());
    QCOMPARE(f.connectedCalls, 0);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(dialog->isVisible());
    // Leaving the logger without a pilot is allowed: closing the dialog finishes the connection.
    f.clickIn(dialog, "closeButton");
    QTRY_COMPARE(f.connectedCalls, 1);
    QVERIFY(!f.view->isBusy());
}

void TstHomeView::pilotDialogOnlyForAnUnassignedLoggerInCompetition_data()
{
    QTest::addColumn<bool>("competitionMode");
    QTest::addColumn<bool>("competitionChosen");
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<QString>("pilotNumber");
    // Whether the pilots are asked for at all: it takes both the competition mode and a chosen
    // competition.
    QTest::addColumn<bool>("pilotsLoaded");
    const QByteArray unassigned = R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])";
    QTest::newRow("normal mode, competition chosen") << false << true << unassigned << QString() << false;
    QTest::newRow("competition mode, none chosen") << true << false << unassigned << QString() << false;
    QTest::newRow("competition mode, logger assigned")
        << true << true << QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])")
        << QStringLiteral("4") << true;
}

void TstHomeView::pilotDialogOnlyForAnUnassignedLoggerInCompetition()
{
    QFETCH(bool, competitionMode);
    QFETCH(bool, competitionChosen);
    QFETCH(QByteArray, pilots);
    QFETCH(QString, pilotNumber);
    QFETCH(bool, pilotsLoaded);
    HomeFixture f;
    if (competitionMode)
        blockingWait(f.settings().updateCompetitionMode(true));
    if (competitionChosen)
        blockingWait(f.settings().updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), QStringLiteral("f"),
                                                    QStringLiteral("u-17")));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(pilots));
    f.serveLan();
    f.show();
    f.finishSearch();
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_COMPARE(f.connectedCalls, 1);
    QVERIFY(!f.openDialog<PilotAssignmentDialog>(QStringLiteral("pilotAssignmentDialog")));
    // An absent number and an empty one compare equal here; the table writes both as an empty
    // string.
    QCOMPARE(f.api().pilotNumber().value_or(QString()), pilotNumber);
    QCOMPARE(!f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).isEmpty(), pilotsLoaded);
}

// --- Bluetooth

void TstHomeView::bleConnect()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    f.serveLan(); // a logger on the network too: its row goes once connected
    QVERIFY(f.listAdvertised(kestrel, 2));
    // Keeps the first attempt open, so that the status text and the removed row can be checked
    // before the link is up.
    f.central->connectDelayMs = 100;
    f.tapRow(1); // LAN rows come first
    QCOMPARE(f.view->statusText(), std::optional<QString>("Connecting\u2026"));
    QVERIFY(f.ble().devices().isEmpty()); // the row left the list
    QCOMPARE(f.discovery().devices().size(), 1);
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    QVERIFY(!f.view->isBusy());
    QVERIFY(!f.view->statusText());
    // Over Bluetooth the serial number is the short id, here the one that the fixture's cache
    // holds for this address.
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV-0000C0DE"));
    QCOMPARE(f.api().ble(), &f.ble());
    QCOMPARE(f.central->connectCalls, 1);
    // The order of the first two commands counts: the status is read before the last flight. What
    // follows them is left open.
    QCOMPARE(kestrel.commands().mid(0, 2), (QStringList{"flash_status", "last_flight"}));
    QCOMPARE(f.snackShows.shows, 0); // the logger did not ask for its clock
    QVERIFY(!f.ble().isScanning());
    QVERIFY(f.discovery().devices().isEmpty());
}

void TstHomeView::bleRefusedOnceRetriesOnTheRescannedEntry()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    // Every reply takes 5 s: within the second attempt's 6 s limit.
    kestrel.replyDelayMs = 5000;
    QVERIFY(f.listAdvertised(kestrel, 1));
    // The first connection is refused and the second accepted.
    f.central->connectFailures = 1;
    f.tapRow(0);

    QStringList statuses;
    // Called on each pass of runUntil(), it notes a status when it differs from the last one and
    // returns false, so that the condition after it decides when to stop.
    const auto record = [&] {
        const QString s = f.view->statusText().value_or(QStringLiteral("<none>"));
        if (statuses.isEmpty() || statuses.last() != s)
            statuses << s;
        return false;
    };
    // The rescan looks for the logger for up to 10 x 500 ms.
    QVERIFY(f.runUntil([&] { return record() || f.ble().isScanning(); }));
    // Well inside the rescan's 5 s, and the scan must still be running: it has not given up before
    // the logger is heard.
    f.runFor(1200ms);
    QVERIFY(f.ble().isScanning());
    kestrel.name = QStringLiteral("Kestrel II"); // the rescanned entry is the one connected to
    f.central->advertise(kestrel);
    QVERIFY(f.runUntil([&] { return record() || f.connectedCalls == 1; }));
    // The whole way in order; a status skipped or shown twice would change the list.
    QCOMPARE(statuses, (QStringList{"Connecting\u2026", "Retrying connection\u2026", "Reading data...", "<none>"}));
    QVERIFY(capturedLines().contains(QStringLiteral("[BLE] retry: reconnecting to ") + kBleId
                                   + QStringLiteral(" after a failed first attempt")));
    QCOMPARE(f.central->connectCalls, 2);
    QCOMPARE(kestrel.commands().count(QStringLiteral("flash_status")), 1); // no time-out at 6 s
    QCOMPARE(f.ble().connectedDevice()->name, QStringLiteral("Kestrel II"));
    QCOMPARE(f.snackShows.shows, 0);
}

void TstHomeView::bleStatusLimitsAreFourThenSixSeconds()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    kestrel.silent = true; // the status command never gets an answer
    QVERIFY(f.listAdvertised(kestrel, 1));
    f.tapRow(0);
    // The four unanswered requests alone take 2 x 4 s + 2 x 6 s = 20 s of clock time, and the
    // rescan between the attempts comes on top.
    QVERIFY(f.runUntil([&] { return !f.view->isBusy(); }, 120s));
    QCOMPARE(f.central->connectCalls, 2);
    QCOMPARE(f.snackShows.shows, 1);
    // Each attempt's status command is asked twice by the channel; the second
    // ask follows the first one's time-out: 4 s on attempt 1, 6 s on attempt 2.
    QList<qint64> asked;
    // The two lists run in step: entry i of writeTimes is the time of entry i of writes.
    for (qsizetype i = 0; i < kestrel.writes.size(); ++i) {
        if (kestrel.writes.at(i).contains("flash_status"))
            asked << kestrel.writeTimes.at(i);
    }
    QCOMPARE(asked.size(), 4);
    // Requests 0 and 1 belong to the first attempt, 2 and 3 to the second. The gap in each pair is
    // that attempt's limit, with up to a second allowed for the way between them.
    const qint64 first = asked[1] - asked[0];
    const qint64 second = asked[3] - asked[2];
    QVERIFY2(first >= 4000 && first < 5000, qPrintable(QString::number(first)));
    QVERIFY2(second >= 6000 && second < 7000, qPrintable(QString::number(second)));
    // The user is told it failed: the link does not hold the logger.
    QCOMPARE(f.ble().connState(), BleConnState::disconnected);
    QVERIFY(!f.ble().canReconnect());
}

void TstHomeView::bleRefusedTwiceShowsTheLastError()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    QVERIFY(f.listAdvertised(kestrel, 1));
    // Both attempts are refused, and as nothing is advertised during the rescan, the second one
    // has no newer entry to use.
    f.central->connectFailures = 2;
    f.tapRow(0);
    // Not found by the rescan: the tapped entry is tried again after 10 passes.
    QVERIFY(f.runUntil([&] { return !f.view->isBusy(); }));
    QCOMPARE(f.central->connectCalls, 2);
    QVERIFY(f.ble().lastError());
    QCOMPARE(f.snackShows.shows, 1);
    // The message carries the service's own last error word for word, behind a fixed beginning.
    QCOMPARE(f.snack()->text(), QStringLiteral("Connection error: Exception: ") + *f.ble().lastError());
    QVERIFY(!f.view->statusText());
    QCOMPARE(f.connectedCalls, 0);
    QVERIFY(!f.ble().isScanning()); // the scan is not restarted
    // The tapped row left the list when the attempt began and does not come back after the
    // failure.
    QVERIFY(f.view->deviceModel()->rows().isEmpty());
}

void TstHomeView::bleClockSetShowsTheSnackBar()
{
    HomeFixture f;
    FakeBleLogger &kestrel =
        f.addBleLogger(kBleAddress, QStringLiteral("Kestrel"), 5, "flight_mins=3&from_NVS=1&RTCtimed=0");
    QVERIFY(f.listAdvertised(kestrel, 1));
    f.tapRow(0);
    QVERIFY(f.runUntil([&] { return f.snackShows.shows == 1; }));
    QCOMPARE(f.snack()->text(), QStringLiteral("Device connected"));
    // The bar's timer holds the display time: this short notice stays for 2 s.
    QCOMPARE(f.snack()->findChild<QTimer *>()->interval(), 2000);
    // The last-flight reply with from_NVS=1 and RTCtimed=0 leads to the clock being set; the
    // default reply, with from_NVS=0, brings no message.
    QVERIFY(kestrel.commands().contains(QStringLiteral("set_time")));
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
}

void TstHomeView::bleViewLeftDuringAnAttempt()
{
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    QVERIFY(f.listAdvertised(kestrel, 1));
    f.central->connectFailures = 2;
    // With a delay of 1000 ms the attempt is still open at 300 ms, when the user leaves.
    f.central->connectDelayMs = 1000;
    f.tapRow(0);
    f.runFor(300ms);
    // The user chooses another view, as the main screen does it.
    f.view->hide();
    f.view->deleteLater();
    f.runFor(2s); // the attempt fails while the view waits for its deletion
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!f.view);
    // Longer than the rescan before a retry could take, so a second attempt would have begun by
    // now. The connect count of 1 shows that the flow ended with its view.
    f.runFor(10s);
    QCOMPARE(f.central->connectCalls, 1);
    QCOMPARE(f.snackShows.shows, 0);
    QVERIFY(!capturedLines().join(u'\n').contains(QStringLiteral("[BLE] retry")));
}

// Without Bluetooth, a logger that answered the probe but whose details are
// still on their way is no "No devices found": the discovery is not over.
void TstHomeView::nothingFoundOnlyOnceTheDiscoveryIsOver_data()
{
    QTest::addColumn<bool>("detailsFail");
    QTest::newRow("the details come") << false;
    QTest::newRow("the details fail") << true;
}

void TstHomeView::nothingFoundOnlyOnceTheDiscoveryIsOver()
{
    QFETCH(bool, detailsFail);
    HomeFixture f;
    // Without an adapter there is no scan, so the discovery alone decides how long the view says
    // that it is searching.
    f.central->initFailure = QStringLiteral("no adapter");
    // The probe answers at once; the details' status request waits.
    int asked = 0;
    f.wifi.on(QStringLiteral("getFlashStatus"), [&asked, detailsFail](const FakeLoggerHttp::Request &) {
        // The count is raised before it is compared: request 1 is the probe and gets the good
        // status, while request 2 asks for the details and can fail with 503. The hold below uses
        // the raised count, so it starts with request 2.
        FakeLoggerHttp::Reply reply = ++asked > 1 && detailsFail ? FakeLoggerHttp::text("busy", 503)
                                                                 : FakeLoggerHttp::json(kStatus);
        reply.hold = asked > 1;
        return reply;
    });
    f.wifi.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
    f.show();
    f.runFor(1000ms);
    // The probing is over, but one address still waits for its details; that state must not look
    // like the end of the search.
    QTRY_VERIFY(!f.discovery().isSearching() && f.discovery().pendingIps().size() == 1);
    QVERIFY(!f.ble().isScanning());
    QCOMPARE(f.view->shownArea(), Area::searching);
    QTRY_COMPARE(asked, 2); // the details' request is held at the logger
    QCOMPARE(f.view->shownArea(), Area::searching);
    f.wifi.release();
    QTRY_VERIFY(f.discovery().pendingIps().isEmpty());
    // Details that fail remove the last hope of a row, and the view may then say that nothing was
    // found.
    QCOMPARE(f.view->shownArea(), detailsFail ? Area::nothing : Area::found);
}

// Enter at once after the start, the address field still holding its first
// text: the connection cuts the search off before its discovery and scan, and
// when it fails, the search's look follows; "No devices found" never shows.
void TstHomeView::searchCutOffByAFailedConnectLooksAfterIt()
{
    HomeFixture f;
    f.serveLan(); // a logger on the local network
    f.show();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(refusedPort());
    f.typeAddress(address);
    // The clock has not moved since show(), so the search is still in its first wait when the
    // connection cuts it off.
    QTest::keyClick(f.view->addressField()->lineEdit(), Qt::Key_Return);
    QVERIFY(f.view->isBusy());
    QList<Area> shown;
    // Records the area on every pass, not just at the end, so that a short "nothing found" between
    // the failure and the new look would be caught.
    QVERIFY(f.runUntil([&] {
        shown << f.view->shownArea();
        return f.rowTitles() == QStringList{"Blue Glider"};
    }));
    QVERIFY(!shown.contains(Area::nothing));
    QVERIFY(shown.contains(Area::searching));
    QCOMPARE(f.snackShows.shows, 1); // the failure is told
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    // The search that follows the failure lists the logger but leaves the address the user typed
    // in the field.
    QCOMPARE(f.view->addressText(), address);
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(address));
}

// A search whose session another step took before it looked has found
// nothing because it never looked: the area claims nothing; a search that
// looked and found nothing says so.
void TstHomeView::searchCutOffBeforeItLookedClaimsNothing()
{
    HomeFixture f;
    f.central->initFailure = QStringLiteral("no adapter");
    f.show();
    QCOMPARE(f.view->shownArea(), Area::searching);
    // A new session stands for any other step that takes over; the waiting search sees that its
    // own session is no longer the current one.
    f.api().startSession();
    QCoreApplication::processEvents();
    QCOMPARE(f.view->shownArea(), Area::idle); // at once, not after the search's wait
    // Past the 1000 ms at which the search would have started looking: still no discovery, and no
    // probe at the logger.
    f.runFor(1100ms);
    QVERIFY(!f.discovery().isSearching());
    QVERIFY(f.wifi.requests().isEmpty());
    QCOMPARE(f.view->shownArea(), Area::idle);
    QVERIFY(f.view->findChild<QWidget *>(QStringLiteral("idlePage"))->isVisible());
    QVERIFY(!f.view->findChild<QWidget *>(QStringLiteral("noDevicesText"))->isVisible());

    // The counterpart: this search keeps its session, sends its probe, and may therefore say that
    // it found nothing.
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    QVERIFY(f.runUntil([&] { return f.view->shownArea() == Area::nothing; }));
    QVERIFY(f.view->findChild<QWidget *>(QStringLiteral("noDevicesText"))->isVisible());
    QVERIFY(!f.wifi.requests().isEmpty()); // the discovery's probe
}

// The logger took the status request and never answers; Search takes the
// logger's session, which ends the connection's ring and text at once (not
// at the request's time-out), and the next connection is not refused.
void TstHomeView::stalledConnectEndsWhenASearchReplacesIt()
{
    HomeFixture f;
    f.show();
    f.finishSearch();
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    FakeLoggerHttp::Reply stalled = FakeLoggerHttp::json(kStatus);
    // A silent reply never comes, unlike a held one that release() lets go, so nothing but the
    // request's own time limit could end it.
    stalled.silent = true;
    f.wifi.on(QStringLiteral("getFlashStatus"), stalled);
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_COMPARE(f.wifi.requests().size(), 1);
    QCOMPARE(f.view->shownArea(), Area::busy);

    const auto session = f.api().session();
    QTest::mouseClick(f.view->searchButton(), Qt::LeftButton);
    // The search takes the session over after its 1000 ms wait, not at the click, which is why the
    // budget is 1100 ms.
    QVERIFY(f.runUntil([&] { return !f.api().isCurrent(session); }, 1100ms));
    // A mere 20 ms after the change of session the ring must be gone, which rules out that the
    // request's time limit ended it.
    QVERIFY(f.runUntil([&] { return !f.view->isBusy(); }, 20ms));
    QVERIFY(f.view->shownArea() != Area::busy);
    QVERIFY(!f.connectRingShown());

    // A new connection while the stalled request still waits.
    f.serveLan();
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QVERIFY(f.view->isBusy());
    QCOMPARE(f.view->shownStatusText(), QStringLiteral("Reading data..."));
    QVERIFY(f.runUntil([&] { return f.connectedCalls == 1; }));
    // The replaced connection reports no error, neither at the time nor later.
    QCOMPARE(f.snackShows.shows, 0);
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
}

// The keyboard focus of the control that started a connection comes back to
// it when the connection failed, also when the control was hidden meanwhile;
// the focus of a row whose logger left the list stays in the view.
void TstHomeView::focusComesBackAfterAFailedConnect_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("inApp"); // in the main screen, else alone in a window
    QTest::newRow("Enter in the address field") << "field" << false;
    QTest::newRow("Space on the connect button") << "button" << false;
    QTest::newRow("Enter on a Bluetooth row, another row left") << "row" << false;
    QTest::newRow("Enter on the only row, in the main screen") << "only row" << true;
}

void TstHomeView::focusComesBackAfterAFailedConnect()
{
    QFETCH(QString, start);
    QFETCH(bool, inApp);
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    FakeBleLogger &falco = f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("Falco"));
    // Declared after the fixture and so destroyed before it, while the registry it runs on still
    // exists.
    std::unique_ptr<AltrovaApp> app;
    if (inApp) {
        app = std::make_unique<AltrovaApp>(f.shell.registry, AltrovaApp::Options{});
        app->theme().finishTransition();
        app->window()->resize(1100, 760);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->window()));
        QCoreApplication::processEvents();
        // The fixture's view pointer is set to the main screen's home view, so helpers that need
        // no more than the view work in both cases. Those that use the fixture's window do not, as
        // there is none here.
        f.view = qobject_cast<HomeView *>(app->mainScreen()->currentView());
        QVERIFY(f.view);
        SnackBarHost::of(app->window())->installEventFilter(&f.snackShows);
    } else {
        f.show();
    }
    f.finishSearch();
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    f.central->advertise(kestrel);
    if (start != "only row")
        f.central->advertise(falco);
    QVERIFY(f.runUntil([&] { return f.view->deviceModel()->rowCount() == (start == "only row" ? 1 : 2); }));
    // Together with the refused port below, this makes every way of starting fail: the field and
    // the button over Wi-Fi, the rows over both Bluetooth attempts.
    f.central->connectFailures = 2;
    f.typeAddress(QStringLiteral("127.0.0.1:%1").arg(refusedPort()));
    QWidget *control = start == "field"    ? static_cast<QWidget *>(f.view->addressField()->lineEdit())
                       : start == "button" ? static_cast<QWidget *>(f.view->connectButton())
                                           : static_cast<QWidget *>(f.view->deviceList());
    control->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), control);
    if (start.endsWith("row")) {
        // Enter acts on the list's current row, so one has to be chosen first.
        f.view->deviceList()->setCurrentIndex(f.view->deviceModel()->index(0));
        QTest::keyClick(control, Qt::Key_Return);
    } else {
        QTest::keyClick(control, start == "button" ? Qt::Key_Space : Qt::Key_Return);
    }
    QVERIFY(f.view->isBusy());
    if (start == "row") {
        // The rescan before the second attempt hears the other logger again.
        QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
        f.central->advertise(falco);
    }
    QVERIFY(f.runUntil([&] { return !f.view->isBusy(); }));
    QCOMPARE(f.snackShows.shows, 1);
    if (start == "only row") {
        QVERIFY(f.view->deviceModel()->rows().isEmpty());
        // The row is gone and the list is empty, so the focus cannot return to where it was. It
        // must still stay inside the home view and not move to another part of the main screen.
        QVERIFY2(QApplication::focusWidget() && f.view->isAncestorOf(QApplication::focusWidget()),
                 QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "no focus");
    } else {
        // The very same widget has the focus again, although the busy page may have hidden it in
        // between.
        QCOMPARE(QApplication::focusWidget(), control);
    }
}

// The search button while a connection waits: the connection that failed
// afterwards ends in the idle form, without a word, and the next one works.
void TstHomeView::searchDuringAConnectEndsInTheIdleForm_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<bool>("dark");
    QTest::newRow("home-interrupted-wifi-light") << false << false;
    QTest::newRow("home-interrupted-wifi-dark") << false << true;
    QTest::newRow("home-interrupted-ble-light") << true << false;
    QTest::newRow("home-interrupted-ble-dark") << true << true;
}

void TstHomeView::searchDuringAConnectEndsInTheIdleForm()
{
    QFETCH(bool, ble);
    QFETCH(bool, dark);
    HomeFixture f;
    FakeBleLogger &kestrel = f.addBleLogger();
    FakeBleLogger &falco = f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("Falco"));
    auto &theme = f.shell.registry.get<ThemeService>();
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    AltrovaApp app(f.shell.registry, {});
    app.theme().finishTransition();
    app.window()->resize(1100, 760);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QCoreApplication::processEvents();
    QPointer<HomeView> view = qobject_cast<HomeView *>(app.mainScreen()->currentView());
    QVERIFY(view);
    SnackBarHost::of(app.window())->installEventFilter(&f.snackShows);
    f.finishSearch();
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    f.central->advertise(kestrel);
    f.central->advertise(falco);
    QVERIFY(f.runUntil([&] { return view->deviceModel()->rowCount() == 2; }));

    // The logger takes its time: a held, garbled status, or a Bluetooth status never answered.
    f.wifi.on(QStringLiteral("getFlashStatus"), [](const FakeLoggerHttp::Request &) {
        // A status cut off in the middle: once released it cannot be read, so the old connection
        // really fails and does not succeed late.
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::json("{\"Serial");
        reply.hold = true;
        return reply;
    });
    kestrel.silent = true;
    if (ble) {
        QTest::mouseClick(view->deviceList()->viewport(), Qt::LeftButton, {},
                          view->deviceList()->visualRect(view->deviceModel()->index(0)).center());
        // Waits until the command has been sent, so that the search interrupts a connection
        // waiting for its answer and not one still being set up.
        QVERIFY(f.runUntil([&] { return kestrel.commands().contains(QStringLiteral("flash_status")); }));
    } else {
        const qsizetype before = f.wifi.requests().size();
        view->addressField()->lineEdit()->setText(f.wifi.address());
        QTest::mouseClick(view->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(f.wifi.requests().size(), before + 1);
    }
    QVERIFY(view->isBusy());
    // The session is noted before the click; its replacement marks the moment when the new search
    // has taken over.
    const auto session = f.api().session();
    QTest::mouseClick(view->searchButton(), Qt::LeftButton);
    QVERIFY(f.runUntil([&] { return !f.api().isCurrent(session); }));
    // The garbled status arrives after the takeover. Its failure belongs to a connection the user
    // has given up, so no message may follow.
    f.wifi.release();
    QVERIFY(f.runUntil([&] { return !view->isBusy(); }));
    QVERIFY(view->shownArea() != Area::busy);
    QVERIFY(!view->findChild<CircularProgress *>(QStringLiteral("connectRing"))->isVisible());
    QCOMPARE(f.snackShows.shows, 0);
    // The new search's scan lists the loggers again.
    f.central->advertise(falco);
    QVERIFY(f.runUntil([&] { return view->shownArea() == Area::found; }));
    // Real time for the window to be laid out and painted before the picture is taken.
    QTest::qWait(50);
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));

    // The next connection goes through.
    f.serveLan();
    kestrel.silent = false;
    view->addressField()->lineEdit()->setText(f.wifi.address());
    QTest::mouseClick(view->connectButton(), Qt::LeftButton);
    // In the whole app a connection that went through makes the main screen leave the home view.
    // That change is the sign here, as the fixture's callback counters are not connected.
    QVERIFY(f.runUntil([&] { return app.mainScreen()->currentView() != view; }));
    QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
    QCOMPARE(f.snackShows.shows, 0);
}

// --- the screen

void TstHomeView::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::newRow("home-rows-light") << false << 1100;
    QTest::newRow("home-rows-dark") << true << 1100;
    QTest::newRow("home-rows-dark-narrow") << true << 440;
}

void TstHomeView::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    HomeFixture f;
    f.serveLan();
    FakeBleLogger &kestrel = f.addBleLogger();
    FakeBleLogger &falco = f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("Falco"), 255);
    // No name and type 12: this row shows how the view titles an unnamed logger, next to a named
    // one and one in recovery.
    FakeBleLogger &ninth = f.addBleLogger(QStringLiteral("AA:BB:CC:DD:EE:03"), QString(), 12);
    ninth.fwMajor = 3;
    ninth.fwMinor = 40;
    auto &theme = f.shell.registry.get<ThemeService>();
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));

    AltrovaApp app(f.shell.registry, {});
    app.theme().finishTransition();
    app.window()->resize(width, 760);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QCoreApplication::processEvents();
    auto *view = qobject_cast<HomeView *>(app.mainScreen()->currentView());
    QVERIFY(view);
    f.runFor(1000ms);
    QTRY_VERIFY(f.discovery().devices().size() == 1 && !f.discovery().isSearching());
    QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    f.central->advertise(kestrel);
    f.central->advertise(falco);
    f.central->advertise(ninth);
    // One LAN row and three Bluetooth rows.
    QVERIFY(f.runUntil([&] { return view->deviceModel()->rowCount() == 4; }));
    QTest::qWait(50);
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // The data row's name is the file's name, so renaming a row renames its picture.
    const QString path = dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    QVERIFY(app.window()->grab().save(path));

    // The same window while connecting, and with nothing found.
    if (width > 600) {
        // The busy picture is taken at the wide size; the narrow row of the table has the list
        // alone.
        view->addressField()->lineEdit()->setText(f.wifi.address());
        f.wifi.on(QStringLiteral("getFlashStatus"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(kStatus);
            // Holds the status so that the busy page stays on screen until the picture has been
            // taken.
            reply.hold = true;
            return reply;
        });
        QMetaObject::invokeMethod(view->connectButton(), "click");
        QTest::qWait(50);
        // Cuts off ".png" to put the suffix before it: home-rows-dark.png becomes
        // home-rows-dark-busy.png.
        QVERIFY(app.window()->grab().save(path.chopped(4) + QStringLiteral("-busy.png")));
        // Lets the held reply go, so that the connection is not left hanging when the test ends.
        f.wifi.release();
    }
}

void TstHomeView::dialogScreenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TstHomeView::dialogScreenshots()
{
    QFETCH(bool, dark);
    HomeFixture f;
    auto &theme = f.shell.registry.get<ThemeService>();
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    // The view stands alone in its window here, without the app object that the other screenshots
    // use, so the test sets the colours itself before the view is made.
    AppTheme appTheme;
    appTheme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    f.show(900, 720);
    f.finishSearch();
    // With no logger answering and none advertised, the view reaches its empty state when the scan
    // ends by itself, within 20 s of clock time.
    QVERIFY(f.runUntil([&] { return f.view->shownArea() == Area::nothing; }, 20s));
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(f.window->grab().save(dir + QStringLiteral("/home-nothing-") + tag + QStringLiteral(".png")));

    QTest::mouseClick(f.view->findChild<AppButton *>(QStringLiteral("helpButton")), Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(f.window->grab().save(dir + QStringLiteral("/home-troubleshoot-") + tag + QStringLiteral(".png")));
    // Closed before the next step, so that the recovery picture does not show two dialogs.
    f.clickIn(f.openDialog(QStringLiteral("troubleshootDialog")), "okButton");

    // Served after the search has ended: earlier, the discovery would have found this logger, and
    // the empty state above would not have come.
    f.serveLan(kRecoveryStatus);
    f.typeAddress(f.wifi.address());
    f.clickConnect();
    QTRY_VERIFY(f.openDialog(QStringLiteral("recoveryDialog")));
    QTest::qWait(50);
    QVERIFY(f.window->grab().save(dir + QStringLiteral("/home-recovery-") + tag + QStringLiteral(".png")));
}

// With Qt Widgets in the build this creates a QApplication, which the windows, the focus and the
// mouse events in these tests need.
QTEST_MAIN(TstHomeView)
#include "tst_home_view.moc"
