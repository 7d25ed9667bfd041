// The connection without a screen, over the real services: the cloud, a
// logger's web server and LAN discovery on loopback, Bluetooth through the
// fake central, a manual clock, and a screen that records what it was told.
#include "fakes/fake_ble_central.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_discovery_network.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "flows/connection/connection_flow.h"
#include "flows/connection/connection_rules.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "support/answering_ble_logger.h"
#include "support/refused_port.h"
#include "support/clock_run.h"
#include "support/async_drive.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/stored_prefs.h"
#include "support/wait_loaded.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Qt Test keeps data columns as QVariant values, so std::optional<QString> has to be a declared
// metatype before addColumn() and QFETCH can use it. The macro specialises a Qt template and must
// therefore stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// The default reply of the fake logger. kRecoveryStatus carries the same serial but another FwType
// and no hw_type, so a test that tells the two apart cannot do it by the serial.
const QByteArray kStatus = R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})";
const QByteArray kRecoveryStatus = R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"255"})";
// Upper case on purpose: the tests give the flow the same address in lower case, and the short id
// cached by the fixture is keyed in lower case too.
const QString kBleAddress = QStringLiteral("AA:BB:CC:DD:EE:01");

// Counts or lists each call instead of drawing anything. The two coroutine methods finish without
// suspending, so the flow is never held up by a dialog, and a test can read the result as soon as
// the connecting task is done. A test flips shown to stand for a screen that goes out of sight.
class RecordingScreen : public ConnectionFlow::Screen {
public:
    bool shown = true;
    QStringList addresses;
    QStringList firmwareSaved;
    QStringList assigned;
    QStringList errors;
    int clockSynced = 0;
    int recoveries = 0;
    int connections = 0;

    bool isShown() const override { return shown; }
    void showAddress(const QString &address) override { addresses << address; }
    // The parameter hides the member of the same name: the text goes into firmwareSaved, and the
    // visibility flag is not involved.
    QCoro::Task<void> tellFirmwareSaved(QString shown) override
    {
        firmwareSaved << shown;
        co_return;
    }
    QCoro::Task<void> assignPilot(QString serial) override
    {
        assigned << serial;
        co_return;
    }
    void tellClockSynced() override { ++clockSynced; }
    void tellConnectionError(const QString &failureText) override { errors << failureText; }
    void showRecovery() override { ++recoveries; }
    void showConnected() override { ++connections; }
    // Anything at all told.
    bool toldNothing() const
    {
        return firmwareSaved.isEmpty() && assigned.isEmpty() && errors.isEmpty() && clockSynced == 0
               && recoveries == 0 && connections == 0;
    }
};

// Members are destroyed in reverse order, so the order of declaration matters: the clock comes
// first because the services in the registry hold on to it, and the directory outlives the
// registry whose preferences file lies in it. The flow comes last, as it refers to both the
// registry and the screen.
struct FlowFixture {
    ManualClock clock;
    QTemporaryDir dir;
    ServiceRegistry registry;
    FakeCloudServer cloud;
    FakeLoggerHttp wifi;
    std::shared_ptr<FakeDiscoveryNetwork::Script> net = std::make_shared<FakeDiscoveryNetwork::Script>();
    FakeBleCentral *central = nullptr;
    std::unique_ptr<RecordingScreen> screen = std::make_unique<RecordingScreen>();
    std::unique_ptr<ConnectionFlow> flow;

    // Builds the services from the bottom up. The clock is in the registry before any service is
    // asked for, the preferences store before the settings are read, and the flow comes last, when
    // what it looks up is in place.
    FlowFixture()
    {
        registry.setClock(&clock);
        auto &store =
            registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        // A load that does not settle only warns. The test goes on and shows the trouble later as
        // a failed check, so look for this line first when many tests fail together.
        if (!settleLoaded(settings()))
            qWarning("settings did not load");
        // The default answer is an empty firmware list, scripted before the settings point to this
        // server. A search then finds nothing to download unless a test scripts another listing.
        cloud.on("GET", QStringLiteral("/api/listFw"), FakeCloudServer::json("[]"));
        blockingWait(settings().updateTessaroUrl(cloud.baseUrl()));
        registry.set<NimbraService>(
            std::make_unique<NimbraService>(store, clock, dir.filePath(QStringLiteral("Documents"))));
        // Discovery has to look for the logger on the port the fake web server really got, so the
        // port is copied from it instead of being fixed.
        net->port = wifi.port();
        net->interfaces = FakeDiscoveryNetwork::interfaces({QStringLiteral("127.0.0.2")});
        registry.set<MdnsDiscoveryService>(std::make_unique<MdnsDiscoveryService>(
            clock, std::make_unique<FakeDiscoveryNetwork>(net), QStringLiteral("logger.test")));
        // A known short id: the scan connects to no logger in the background.
        storeValue(store, QStringLiteral("ble_macid_cache"), QStringLiteral(R"({"aa:bb:cc:dd:ee:01":"AV-0000C0DE"})"));
        // Ownership moves into the backend and on into the BleService. The raw pointer is taken
        // before the move and is good only as long as the registry keeps that service.
        auto c = std::make_unique<FakeBleCentral>(clock);
        central = c.get();
        registry.set<BleService>(
            std::make_unique<BleService>(std::make_unique<PlatformBleBackend>(std::move(c), clock), clock, &store));
        // Work that the services have due at the present clock time runs here, before the flow
        // exists, so that it does not mix with what a test observes.
        clock.runDue();
        flow = std::make_unique<ConnectionFlow>(registry, *screen);
    }
    ~FlowFixture()
    {
        // The flow goes before the screen it refers to. Bluetooth is then shut down and the clock
        // settled while the services are still alive, because the members are destroyed only after
        // this body.
        flow.reset();
        screen.reset();
        ble().dispose();
        clock.settle();
    }

    ApiService &api() { return registry.get<ApiService>(); }
    SettingsService &settings() { return registry.get<SettingsService>(); }
    BleService &ble() { return registry.get<BleService>(); }
    MdnsDiscoveryService &discovery() { return registry.get<MdnsDiscoveryService>(); }

    void serveLan(const QByteArray &status = kStatus, bool hold = false) { serveLogger(wifi, status, hold); }
    // hold: the status reply waits for release().
    static void serveLogger(FakeLoggerHttp &logger, const QByteArray &status = kStatus, bool hold = false)
    {
        // The handler runs long after this function has returned, so status and hold are captured
        // by value. Only this reply can be held; the three below answer at once, which makes the
        // status the single point where a connection can be stopped midway.
        logger.on(QStringLiteral("getFlashStatus"), [status, hold](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(status);
            reply.hold = hold;
            return reply;
        });
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("OK"));
    }
    // Only the id and the code differ between tests. They are separate arguments because a changed
    // code under an unchanged id must also count as another choice.
    void chooseCompetition(const QString &id, const QString &code)
    {
        blockingWait(settings().updateCompetition(id, QStringLiteral("Cup"), QStringLiteral("f"), code));
    }
    // The screen leaves, and its flow with it, as the home view does.
    void leave()
    {
        // The same order as in the destructor. Both pointers are null afterwards, so a test must
        // not use flow or screen again; the resets in the destructor then do nothing.
        flow.reset();
        screen.reset();
    }
    void runFor(std::chrono::milliseconds span) { runClockFor(clock, span); }
    // The result says whether the condition came true within the budget, so callers wrap it in
    // QVERIFY. Waits that end only by a time-out may need more than the default; the status fetch
    // without an answer passes 120s.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds budget = 60s)
    {
        return runClockUntil(clock, done, budget);
    }
};
} // namespace

// Qt Test runs the private slots in the order of declaration and feeds each one from the slot with
// the same name plus _data. Each row builds its own FlowFixture, so no settings, servers or
// sessions carry over between rows.
class TstConnectionFlow : public QObject {
    Q_OBJECT
    std::optional<LogCapture> m_log; // one per test
private slots:
    // Called before each data row, not once per function. emplace() destroys the previous capture
    // before it makes the new one, so there are never two at a time.
    void init() { m_log.emplace(); }

    // rules
    void firmwareResult_data();
    void firmwareResult();
    void bindRule_data();
    void bindRule();

    // search
    void searchOutlivingTheServicesStops();
    void pilotsPreFetchStoresForTheCompetitionAndSessionNow_data();
    void pilotsPreFetchStoresForTheCompetitionAndSessionNow();
    void firmwareNewsOnlyToAShownScreen_data();
    void firmwareNewsOnlyToAShownScreen();

    // Wi-Fi
    void statusFetch_data();
    void statusFetch();
    void statusFetchInterrupted_data();
    void statusFetchInterrupted();
    void replacedConnectionLeavesTheNextOneItsState();
    void pilotAssignedInCompetition_data();
    void pilotAssignedInCompetition();
    void waitForThePilotsIsShown_data();
    void waitForThePilotsIsShown();

    // Bluetooth
    void bleSessionReplacedMidAttempt_data();
    void bleSessionReplacedMidAttempt();
    void bleConnectInterrupted_data();
    void bleConnectInterrupted();
};

// --- rules

void TstConnectionFlow::firmwareResult_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<std::optional<QString>>("shown"); // none: no dialog
    // An empty optional means that no dialog appears. It is not the same as an empty text, which
    // is why the column is optional and not a plain string.
    const std::optional<QString> none;
    QTest::newRow("nothing new") << "Actualizado" << none;
    QTest::newRow("check failed") << "Error comprobación: Exception: Network error" << none;
    QTest::newRow("any error text") << "Error" << none;
    QTest::newRow("calendar date") << "2025-03-14" << std::optional<QString>("03/2025");
    QTest::newRow("date and time") << "2025-11-02T08:15:00" << std::optional<QString>("11/2025");
    QTest::newRow("date, time and zone") << "2024-01-31 23:59:59.250+02:00" << std::optional<QString>("01/2024");
    // The month is taken as written. Converted to local time west of Greenwich, this moment would
    // fall on 30 June and give 06/2025.
    QTest::newRow("UTC time") << "2025-07-01T00:00Z" << std::optional<QString>("07/2025");
    QTest::newRow("file name") << "altrova_fw_2025.zip" << std::optional<QString>("altrova_fw_2025.zip");
    // Without a day it does not count as a date and is shown unchanged, unlike 2025-03-14, which
    // becomes 03/2025.
    QTest::newRow("month only") << "2025-03" << std::optional<QString>("2025-03");
    // The shape of a date is not enough. 30 February does not exist, so the text is treated like a
    // name and shown unchanged.
    QTest::newRow("no such day") << "2025-02-30" << std::optional<QString>("2025-02-30");
    // The word for "nothing new" has to match as a whole. A search inside the text would swallow
    // the news of a file with this name.
    QTest::newRow("'Actualizado' inside a name") << "Actualizado.zip" << std::optional<QString>("Actualizado.zip");
}

void TstConnectionFlow::firmwareResult()
{
    QFETCH(QString, result);
    QFETCH(std::optional<QString>, shown);
    QCOMPARE(ConnectionRules::firmwareResultShown(result), shown);
}

void TstConnectionFlow::bindRule_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("binds");
    QTest::newRow("logger's access point") << "192.168.4.1" << true;
    // A port after the address does not change the answer; what counts is the network in front of
    // it.
    QTest::newRow("another address there") << "192.168.4.22:8080" << true;
    QTest::newRow("home network") << "192.168.1.40" << false;
    QTest::newRow("look-alike") << "192.168.40.1" << false;
    QTest::newRow("host name") << "altrova.local" << false;
    QTest::newRow("loopback") << "127.0.0.1:8080" << false;
}

void TstConnectionFlow::bindRule()
{
    QFETCH(QString, address);
    QFETCH(bool, binds);
    QCOMPARE(ConnectionRules::bindsToLoggerNetwork(address), binds);
}

// --- search

void TstConnectionFlow::searchOutlivingTheServicesStops()
{
    ManualClock later; // the clock outlives the registry
    {
        FlowFixture f;
        f.registry.setClock(&later);
        // The fixture's own flow was built with the fixture's clock. A new one is made after
        // setClock() so that the timer of the search lies on the clock that survives the block.
        f.flow = std::make_unique<ConnectionFlow>(f.registry, *f.screen);
        // The returned task is dropped, yet the search goes on by itself. It is this detached
        // coroutine that outlives the flow, the screen and the services.
        f.flow->search();
        QTRY_COMPARE(later.pendingTimers(), 1); // the search waits for a competition id
    }
    // Fires the timer after everything the search worked with is gone. It has to notice that on
    // waking and return; a new timer would show that it went on waiting, and a look into the
    // registry would read freed memory.
    later.advance(1000ms);
    QCoreApplication::processEvents();
    QCOMPARE(later.pendingTimers(), 0);
}

// The search's pilots list loads beside discovery and the scan, and is stored
// only for the competition chosen when it comes: it is the competition's, so
// a connection made meanwhile keeps it; the store needs no screen.
void TstConnectionFlow::pilotsPreFetchStoresForTheCompetitionAndSessionNow_data()
{
    // What happens while the pilots reply is paused on the server; stored tells whether the list
    // of competition 17 holds the one pilot afterwards.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("stored");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("the screen and its flow gone") << "leave" << true;
    QTest::newRow("the screen hidden") << "hide" << true;
    QTest::newRow("another competition chosen") << "competition" << false;
    // The id stays 17 and only the code moves from u-17 to u-17b, so comparing ids alone would
    // wrongly keep the reply.
    QTest::newRow("the same competition with another code") << "code" << false;
    QTest::newRow("a connection started") << "session" << true;
}

void TstConnectionFlow::pilotsPreFetchStoresForTheCompetitionAndSessionNow()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, stored);
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    FakeCloudServer::Reply pilots = FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4"}])");
    // The server stops in this reply until release(), which gives the test a fixed window for the
    // change under test, without depending on timing.
    pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    // Filed under the same competition that is chosen, so the old list must go because a new load
    // starts and not because its id no longer fits.
    f.api().setPilotsList({QJsonObject{{"LastName", "Old"}}}, QStringLiteral("17"));

    DrivenTask<void> search(f.flow->search());
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.api().pilots().isEmpty()); // the old list went before the load
    // Beside the load: discovery and the scan do not wait for it.
    QVERIFY(search.run(f.clock));
    QVERIFY(f.ble().isScanning());
    QCOMPARE(f.cloud.pausedReplies(), 1);
    if (meanwhile == "leave")
        f.leave();
    else if (meanwhile == "hide")
        f.screen->shown = false;
    else if (meanwhile == "competition")
        f.chooseCompetition(QStringLiteral("18"), QStringLiteral("u-18"));
    else if (meanwhile == "code")
        f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17b"));
    else if (meanwhile == "session")
        f.api().startSession();
    f.cloud.release();
    QTRY_COMPARE(f.cloud.pausedReplies(), 0);
    // When nothing may be stored, the size is 0 from the start and this check passes at once. The
    // short real wait and the second check below catch a store that comes late.
    QTRY_COMPARE(f.api().pilotsIn(QStringLiteral("17")).size(), stored ? 1 : 0);
    QTest::qWait(20);
    QCOMPARE(f.api().pilotsIn(QStringLiteral("17")).size(), stored ? 1 : 0);
    // The reply was asked for 17, so it must not be filed under the competition that is chosen
    // when it arrives.
    if (meanwhile == "competition")
        QVERIFY(f.api().pilotsIn(QStringLiteral("18")).isEmpty());
    // Choosing another competition during the load does not make the search ask a second time.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

void TstConnectionFlow::firmwareNewsOnlyToAShownScreen_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("hidden during the check") << false;
}

void TstConnectionFlow::firmwareNewsOnlyToAShownScreen()
{
    QFETCH(bool, shown);
    FlowFixture f;
    const QString url = f.cloud.serveArchive(QStringLiteral("/fw/a.zip"), QByteArray(100, 'z'));
    FakeCloudServer::Reply listing =
        FakeCloudServer::json(R"([{"file":")" + url.toUtf8() + R"(","hash":"h1","date":"2025-03-14","beta":false}])");
    listing.pauses = {0};
    // Replaces the fixture's empty listing. Only the request without a query gets the entry; the
    // others get an empty list, so the archive is offered once and the download count can be
    // compared with exactly 1.
    f.cloud.on("GET", QStringLiteral("/api/listFw"), [listing](const FakeCloudServer::Request &r) {
        return r.query.isEmpty() ? listing : FakeCloudServer::json("[]");
    });
    f.flow->search();
    // Checked without running the clock or the event loop: search() shows the host name before its
    // first wait.
    QCOMPARE(f.screen->addresses, QStringList{MdnsDiscoveryService::loggerHostName()});
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // The screen changes while the listing is paused, after the search has started. This proves
    // that visibility is read when the news is ready and not remembered from the start.
    f.screen->shown = shown;
    f.cloud.release();
    // The archive is downloaded in both rows; a hidden screen suppresses only the message. The
    // 100ms after it leave room for a message that follows the download.
    QVERIFY(f.runUntil([&] { return f.cloud.downloadCount(QStringLiteral("/fw/a.zip")) == 1 && f.ble().isScanning(); }));
    f.runFor(100ms);
    // The listing's date 2025-03-14 passes through the rule tested in firmwareResult and arrives
    // as 03/2025.
    QCOMPARE(f.screen->firmwareSaved, shown ? QStringList{"03/2025"} : QStringList());
}

// --- Wi-Fi

void TstConnectionFlow::statusFetch_data()
{
    QTest::addColumn<QString>("logger"); // "refused": nothing listens
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("recoveries");
    QTest::addColumn<bool>("failed");
    QTest::newRow("a logger") << "normal" << 1 << 0 << false;
    QTest::newRow("a logger in recovery") << "recovery" << 0 << 1 << false;
    QTest::newRow("nothing listens") << "refused" << 0 << 0 << true;
    QTest::newRow("a garbled status") << "garbled" << 0 << 0 << true;
}

void TstConnectionFlow::statusFetch()
{
    QFETCH(QString, logger);
    QFETCH(int, connections);
    QFETCH(int, recoveries);
    QFETCH(bool, failed);
    FlowFixture f;
    // The garbled reply is JSON cut off inside its first key. The request itself succeeds and only
    // the parsing fails, which makes it a different failure from the refused port.
    f.serveLan(logger == "recovery" ? kRecoveryStatus : logger == "garbled" ? QByteArray("{\"Serial") : kStatus);
    const QString address =
        logger == "refused" ? QStringLiteral("127.0.0.1:%1").arg(refusedPort()) : f.wifi.address();
    int busyChanges = 0;
    QObject::connect(f.flow.get(), &ConnectionFlow::changed, [&] { ++busyChanges; });

    // The spaces around the address test the trimming; deviceIp() is compared with the bare
    // address below.
    DrivenTask<void> connecting(f.flow->connectWifi(QStringLiteral("  ") + address + QStringLiteral(" ")));
    QVERIFY(f.flow->isBusy());
    QVERIFY(connecting.run(f.clock));
    QVERIFY(!connecting.failed());
    QVERIFY(!f.flow->isBusy());
    // One change when the connection becomes busy and one when it ends. Outside competition mode
    // there is no text change in between, and a failure adds none either.
    QCOMPARE(busyChanges, 2);
    // The address is kept in all rows, also when the connection fails, whereas the serial is known
    // only after a readable status.
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(address));
    QCOMPARE(f.screen->connections, connections);
    QCOMPARE(f.screen->recoveries, recoveries);
    QCOMPARE(f.screen->errors.size(), failed ? 1 : 0);
    if (failed) {
        QVERIFY2(f.screen->errors.first().startsWith(QStringLiteral("Exception: ")) ||
                     f.screen->errors.first().contains(QStringLiteral("Exception: ")),
                 qPrintable(f.screen->errors.first()));
        QVERIFY(!f.api().serialId());
    } else {
        // The recovery row comes here too: its serial is stored and the connected line is logged,
        // although the screen is told showRecovery() and not showConnected().
        QCOMPARE(f.api().serialId(), std::optional<QString>("AV2-000742"));
        QVERIFY(capturedLines().contains(QStringLiteral("[WiFi] connected: AV2-000742")));
    }

    // An empty address starts nothing.
    f.screen = std::make_unique<RecordingScreen>();
    f.flow = std::make_unique<ConnectionFlow>(f.registry, *f.screen);
    const auto session = f.api().session();
    DrivenTask<void> empty(f.flow->connectWifi(QStringLiteral("   ")));
    // Done without the clock being run, so a blank address returns before the first wait. It must
    // also leave the session alone, or typing nothing would drop a working connection.
    QVERIFY(empty.isDone());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(f.api().isCurrent(session));
    QVERIFY(f.screen->toldNothing());
}

// A status fetch held while something else happens, in competition mode with
// the logger assigned to no pilot; then the status comes, garbled or not, or
// never (the client's time-out).
void TstConnectionFlow::statusFetchInterrupted_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QByteArray>("status"); // empty: no answer
    // Depends on two things: the session must still be current and the status readable. A hidden
    // or departed screen does not end the session, so a good status is stored even then; a
    // replaced session drops it.
    QTest::addColumn<bool>("storedStatus"); // the status reached the device data service
    const QByteArray garbled("{\"Serial");
    QTest::newRow("another connection starts") << "session" << kStatus << false;
    QTest::newRow("another connection starts, then a garbled status") << "session" << garbled << false;
    QTest::newRow("another connection starts, then no answer") << "session" << QByteArray() << false;
    QTest::newRow("the search button") << "search" << kStatus << false;
    QTest::newRow("the search button, then a garbled status") << "search" << garbled << false;
    QTest::newRow("the search button, then no answer") << "search" << QByteArray() << false;
    QTest::newRow("the screen hidden") << "hide" << kStatus << true;
    QTest::newRow("the screen hidden, then a garbled status") << "hide" << garbled << false;
    QTest::newRow("the screen and its flow gone") << "leave" << kStatus << true;
}

void TstConnectionFlow::statusFetchInterrupted()
{
    QFETCH(QString, meanwhile);
    QFETCH(QByteArray, status);
    QFETCH(bool, storedStatus);
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // The pilot's model AV2-1 does not match the logger AV2-000742. Left alone, the connection
    // would offer an assignment, so there is really something to tell that the interrupted one
    // must hold back.
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])"));
    // An empty status is served as a good one that is held and never released, so the fetch can
    // end only by its time-out.
    f.serveLan(status.isEmpty() ? kStatus : status, true);
    // Turns null when the flow is deleted, which proves in the leave row that the waiting
    // coroutine does not keep it alive. The plain screen pointer below must not be used in that
    // row, which returns early.
    const QPointer<ConnectionFlow> flow = f.flow.get();
    RecordingScreen *screen = f.screen.get();
    DrivenTask<void> connecting(f.flow->connectWifi(f.wifi.address()));
    // The request must have reached the logger first; otherwise the interruption would come before
    // the fetch and test something else.
    QTRY_COMPARE(f.wifi.requests().size(), 1);
    // A second connection while busy is refused.
    DrivenTask<void> second(f.flow->connectToDevice(QStringLiteral("127.0.0.9")));
    QVERIFY(second.isDone());
    // The refused call returned before showing its address, so the screen does not name a device
    // that is not being connected.
    QCOMPARE(f.screen->addresses, QStringList());

    std::optional<DrivenTask<void>> search;
    if (meanwhile == "session") {
        f.api().startSession();
    } else if (meanwhile == "search") {
        const auto before = f.api().session();
        search.emplace(f.flow->search());
        // The search replaces the session only after some steps of its own, so the test waits for
        // that moment. The task is kept in the optional because it is finished further down.
        QVERIFY(f.runUntil([&] { return !f.api().isCurrent(before); }));
    } else if (meanwhile == "hide") {
        f.screen->shown = false;
    } else {
        f.leave();
    }
    if (meanwhile == "session" || meanwhile == "search") {
        // Replaced: the ring and its text end now, while the request still waits.
        QCoreApplication::processEvents();
        QVERIFY(!connecting.isDone());
        QVERIFY(!f.flow->isBusy());
        QVERIFY(!f.flow->statusText());
    }
    if (status.isEmpty())
        QVERIFY(f.runUntil([&] { return connecting.isDone(); }, 120s));
    else
        f.wifi.release();
    QVERIFY(connecting.run(f.clock));
    QVERIFY(!connecting.failed());
    QCOMPARE(bool(f.api().serialId()), storedStatus);
    // The pilot is looked up only for a screen that can assign one (a search
    // pre-fetches the competition's list itself).
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), meanwhile == "search" ? 1 : 0);
    if (meanwhile == "leave") {
        QVERIFY(!flow);
        return;
    }
    // A connection whose session moved on, or whose screen went out of sight,
    // ends in the idle form without a word.
    QVERIFY(screen->toldNothing());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(!f.flow->statusText());

    // A later connection works.
    if (search)
        QVERIFY(search->run(f.clock));
    f.screen->shown = true;
    // Drops the held or garbled handler, so that the connection below gets a plain status at once.
    f.wifi.clearScript();
    f.serveLan();
    DrivenTask<void> again(f.flow->connectWifi(f.wifi.address()));
    QVERIFY(again.run(f.clock));
    // The count covers both connections: the interrupted one added nothing and the later one added
    // 1.
    QCOMPARE(screen->connections, 1);
    QVERIFY(screen->errors.isEmpty());
    QVERIFY(!f.flow->isBusy());
}

// A connection whose session another one took ends its busy state at once;
// when its late reply comes, it leaves the state of the connection after it.
void TstConnectionFlow::replacedConnectionLeavesTheNextOneItsState()
{
    FlowFixture f;
    f.serveLan(kStatus, true);
    DrivenTask<void> first(f.flow->connectWifi(f.wifi.address()));
    QTRY_COMPARE(f.wifi.requests().size(), 1);
    f.api().startSession();
    QCoreApplication::processEvents();
    QVERIFY(!f.flow->isBusy());

    // The next connection is not refused while the first one still waits.
    FakeLoggerHttp other;
    // A second logger with its own held reply lets both fetches wait at once, and the test decides
    // which one ends first.
    FlowFixture::serveLogger(other, kStatus, true);
    DrivenTask<void> second(f.flow->connectWifi(other.address()));
    QVERIFY(f.flow->isBusy());
    QTRY_COMPARE(other.requests().size(), 1);
    f.wifi.release();
    QVERIFY(first.run(f.clock));
    // The late end of the first connection must not clear a busy flag that now belongs to the
    // second. An end that reset the state without checking whose it is would fail here.
    QVERIFY(f.flow->isBusy());
    QVERIFY(!second.isDone());

    other.release();
    QVERIFY(second.run(f.clock));
    QVERIFY(!f.flow->isBusy());
    // Both replies were good, but only the second belongs to the current session, so one
    // connection is announced and its address is the one kept.
    QCOMPARE(f.screen->connections, 1);
    QVERIFY(f.screen->errors.isEmpty());
    QCOMPARE(f.api().deviceIp(), std::optional<QString>(other.address()));
}

// The assignment is offered at a connection only when the list that loaded
// has no pilot for the logger; after a failed load that is not known.
void TstConnectionFlow::pilotAssignedInCompetition_data()
{
    QTest::addColumn<int>("pilotsStatus");
    QTest::addColumn<bool>("offered");
    QTest::newRow("no pilot for the logger") << 200 << true;
    QTest::newRow("the pilots fail to load") << 500 << false;
}

void TstConnectionFlow::pilotAssignedInCompetition()
{
    QFETCH(int, pilotsStatus);
    QFETCH(bool, offered);
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // The body is the same in both rows and only the HTTP status differs. With 500 the list counts
    // as unknown, so the missing match must not be read as "no pilot".
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])", pilotsStatus));
    f.serveLan();
    DrivenTask<void> connecting(f.flow->connectWifi(f.wifi.address()));
    QVERIFY(connecting.run(f.clock));
    QCOMPARE(f.screen->assigned, offered ? QStringList{"AV2-000742"} : QStringList());
    // Holds in both rows: a pilots list that fails to load costs the offer, not the connection.
    QCOMPARE(f.screen->connections, 1);
}

// In competition mode the connection waits for the competition's pilots list
// once the logger has answered; meanwhile the text below the ring says so, and
// it comes back when the list is in. A list held already costs no wait.
void TstConnectionFlow::waitForThePilotsIsShown_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<bool>("listHeld");
    QTest::addColumn<QStringList>("texts"); // while busy, in turn
    const QString reading = QStringLiteral("Reading data...");
    const QString pilots = QStringLiteral("Loading pilots\u2026");
    const QString connecting = QStringLiteral("Connecting\u2026");
    // A Wi-Fi connection has no text of its own, so the pilots text comes from nothing and goes
    // back to nothing. Over Bluetooth it replaces the reading text and must restore exactly that
    // one.
    QTest::newRow("Wi-Fi, the list loads") << false << false << QStringList{"<none>", pilots, "<none>"};
    QTest::newRow("Wi-Fi, the list held") << false << true << QStringList{"<none>"};
    QTest::newRow("Bluetooth, the list loads") << true << false << QStringList{connecting, reading, pilots, reading};
    QTest::newRow("Bluetooth, the list held") << true << true << QStringList{connecting, reading};
}

void TstConnectionFlow::waitForThePilotsIsShown()
{
    QFETCH(bool, ble);
    QFETCH(bool, listHeld);
    QFETCH(QStringList, texts);
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // The pilot has two models: the serial of the Wi-Fi status and the short id the fixture caches
    // for the Bluetooth address. One list thus yields pilot number 4 over either link.
    const QByteArray list = R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742","AV-0000C0DE"]}])";
    FakeCloudServer::Reply pilots = FakeCloudServer::json(list);
    pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    if (listHeld) {
        // The list is filed under the chosen competition, as otherwise it would not count as held.
        // The scripted reply stays paused and is not released in these rows, so a needless load
        // would leave the connection waiting.
        f.api().setPilotsList({QJsonDocument::fromJson(list).array().first().toObject()}, QStringLiteral("17"));
    }
    f.serveLan();
    FakeBleLogger &kestrel = addAnsweringBleLogger(*f.central, kBleAddress);
    QStringList seen;
    QObject::connect(f.flow.get(), &ConnectionFlow::changed, [&] {
        const QString text = f.flow->statusText().value_or(QStringLiteral("<none>"));
        // Folds repeats in a row only, so a text that returns later is recorded again, as the
        // second "Reading data..." is. Changes after the busy state has ended are ignored.
        if (f.flow->isBusy() && (seen.isEmpty() || seen.last() != text))
            seen << text;
    });

    AvBleDevice device;
    device.id = kBleAddress.toLower();
    device.name = kestrel.name;
    // Starts the task after the recorder is attached; the first text is set as soon as the
    // connection begins and would otherwise be missed.
    DrivenTask<void> connecting(ble ? f.flow->connectBle(device) : f.flow->connectWifi(f.wifi.address()));
    if (!listHeld) {
        QVERIFY(f.runUntil([&] { return f.cloud.pausedReplies() == 1; }));
        QVERIFY(f.api().serialId()); // the logger has answered
        QCOMPARE(f.flow->statusText(), std::optional<QString>("Loading pilots\u2026"));
        f.cloud.release();
    }
    QVERIFY(connecting.run(f.clock));
    QCOMPARE(seen, texts);
    QCOMPARE(f.screen->connections, 1);
    QCOMPARE(f.api().pilotNumber(), std::optional<QString>("4"));
}

// --- Bluetooth

// Another connection takes the logger while the link is being made.
void TstConnectionFlow::bleSessionReplacedMidAttempt_data()
{
    QTest::addColumn<bool>("linkRefused");
    QTest::newRow("the link is refused") << true;
    QTest::newRow("the link is made") << false;
}

void TstConnectionFlow::bleSessionReplacedMidAttempt()
{
    QFETCH(bool, linkRefused);
    FlowFixture f;
    // A logger without the scripted answers of the other Bluetooth tests: none are needed, since
    // no command may reach it.
    FakeBleLogger &kestrel = f.central->addLogger(kBleAddress, QStringLiteral("Kestrel"));
    // The delay keeps the link in the making for a second of clock time, and that is the window in
    // which the session is replaced.
    f.central->connectDelayMs = 1000;
    f.central->connectFailures = linkRefused ? 1 : 0;
    AvBleDevice device;
    device.id = kBleAddress.toLower();
    device.name = kestrel.name;
    DrivenTask<void> connecting(f.flow->connectBle(device));
    QCOMPARE(f.flow->statusText(), std::optional<QString>("Connecting\u2026"));
    QVERIFY(f.flow->isBusy());
    QVERIFY(f.runUntil([&] { return f.central->connectCalls == 1; }));
    f.api().startSession();
    QVERIFY(connecting.run(f.clock));
    // No second attempt, no command to the logger, nothing told.
    QCOMPARE(f.central->connectCalls, 1);
    QVERIFY(!capturedLines().join(u'\n').contains(QStringLiteral("[BLE] retry")));
    // Matters most when the link is made: the attempt succeeds for a session that is gone, so the
    // flow has to check again before it sends its first command.
    QCOMPARE(kestrel.commands(), QStringList());
    QVERIFY(f.screen->toldNothing());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(!f.flow->statusText());
}

// Each wait of the Bluetooth connection with its session replaced (another
// connection, or the search button) or its screen hidden, then the wait fails
// or times out: the connection ends at once in the idle form, without a word
// and without a further attempt, and a later one works.
void TstConnectionFlow::bleConnectInterrupted_data()
{
    QTest::addColumn<QString>("during"); // the wait that is interrupted
    QTest::addColumn<QString>("meanwhile");
    // Five waits by three interruptions, less the one skipped pair, give 14 rows. The names are
    // parsed by the test through their first and last words, so renaming a wait changes what it
    // sets up.
    for (const char *during : {"first link", "first status", "rescan", "second link", "second status"}) {
        for (const char *meanwhile : {"session", "search", "hide"}) {
            // Out of sight, the connection goes on after its rescan.
            if (QByteArray(during) == "rescan" && QByteArray(meanwhile) == "hide")
                continue;
            QTest::addRow("%s, %s", during, meanwhile) << QString::fromLatin1(during) << QString::fromLatin1(meanwhile);
        }
    }
}

void TstConnectionFlow::bleConnectInterrupted()
{
    QFETCH(QString, during);
    QFETCH(QString, meanwhile);
    FlowFixture f;
    // A chosen competition: the search clears the session without its wait.
    f.chooseCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    FakeBleLogger &kestrel = addAnsweringBleLogger(*f.central, kBleAddress);
    const bool second = during.startsWith(QStringLiteral("second"));
    // Together with second this gives the number of refused links: "first link" and "rescan" need
    // 1, "second link" needs 1 + 1 = 2, "second status" needs 1 and "first status" none.
    const bool link = during.endsWith(QStringLiteral("link"));
    // The first link is refused before the rescan and the second attempt; the
    // link of the interrupted attempt is refused, its status never answered.
    f.central->connectFailures = (second || during == QStringLiteral("rescan") ? 1 : 0) + (link ? 1 : 0);
    // Only the link rows need a slow link, to be interrupted while it is being made. In the others
    // it would merely delay the wait they are after.
    f.central->connectDelayMs = link ? 1000 : 0;
    kestrel.silent = during.endsWith(QStringLiteral("status"));
    AvBleDevice device;
    device.id = kBleAddress.toLower();
    device.name = kestrel.name;

    DrivenTask<void> connecting(f.flow->connectBle(device));
    // The number of the attempt that is interrupted. It is compared again at the end, where a
    // higher count would mean that the connection tried once more.
    const int calls = second ? 2 : 1;
    if (during == QStringLiteral("rescan"))
        QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
    else if (link)
        QVERIFY(f.runUntil([&] { return f.central->connectCalls == calls; }));
    else
        QVERIFY(f.runUntil([&] {
            // The command shows that the link is up and the status is being waited for. The call
            // count alone would already be right while the link was still being made.
            return f.central->connectCalls == calls && kestrel.commands().contains(QStringLiteral("flash_status"));
        }));
    // Makes sure that the interruption meets a running wait; a connection that had already ended
    // would pass the checks below for the wrong reason.
    QVERIFY(!connecting.isDone());

    std::optional<DrivenTask<void>> search;
    if (meanwhile == QStringLiteral("session")) {
        f.api().startSession();
    } else if (meanwhile == QStringLiteral("search")) {
        const auto before = f.api().session();
        search.emplace(f.flow->search());
        QVERIFY(f.runUntil([&] { return !f.api().isCurrent(before); }));
    } else {
        f.screen->shown = false;
    }
    if (meanwhile != QStringLiteral("hide")) {
        // Replaced: the ring and its text end now, while the wait goes on.
        QCoreApplication::processEvents();
        QVERIFY(!connecting.isDone());
        QVERIFY(!f.flow->isBusy());
        QVERIFY(!f.flow->statusText());
    }
    // A rescan stops at its next pass; the other waits end by their failure.
    QVERIFY(f.runUntil([&] { return connecting.isDone(); }, during == QStringLiteral("rescan") ? 1s : 60s));
    QVERIFY(!connecting.failed());
    QCOMPARE(f.central->connectCalls, calls);
    QVERIFY(f.screen->toldNothing());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(!f.flow->statusText());
    if (search) {
        // The search's own scan is left running.
        QVERIFY(search->run(f.clock));
        QVERIFY(f.runUntil([&] { return f.ble().isScanning(); }));
        // Time for a late clean-up of the ended connection to show itself: if it stopped scanning
        // on its way out, it would take the search's scan with it.
        f.runFor(6s);
        QVERIFY(f.ble().isScanning());
    }

    // A later connection works.
    f.screen->shown = true;
    f.central->connectFailures = 0;
    f.central->connectDelayMs = 0;
    kestrel.silent = false;
    // Clears what is left over from the silent stretch, so that an old reply cannot be taken for
    // an answer to the new connection.
    kestrel.cancelPendingReplies();
    DrivenTask<void> again(f.flow->connectBle(device));
    QVERIFY(again.run(f.clock));
    QCOMPARE(f.screen->connections, 1);
    QVERIFY(f.screen->errors.isEmpty());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(!f.flow->statusText());
}

// Supplies main() with the Qt application object that the event loop and the sockets need. The moc
// output is included after it because a class with Q_OBJECT defined in a .cpp file has no header
// through which its meta-object code could be built.
QTEST_MAIN(TstConnectionFlow)
#include "tst_connection_flow.moc"
