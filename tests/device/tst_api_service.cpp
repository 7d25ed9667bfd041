/*
 * Drives the device service through a fake HTTP logger and fake Bluetooth links, and checks what
 * it stores, caches, sends and reports. The service `api`, the `server`, the `link`, the `clock`
 * and the `log` come from ApiFixture and are shared by the tests. A typical test registers replies
 * on the server, sets the address, runs a task to its end with blockingWait() or failureOf(), and
 * then compares the getters and the request count. Tests of overlapping work hold one reply or
 * transfer, change the session meanwhile, and release it afterwards. Others call the status rules
 * and the configuration text functions directly, with no logger involved.
 */
#include "support/api_fixture.h"
#include "support/cloud_fixture.h"
#include "support/event_settle.h"
#include "services/device/altrova_config_text.h"
#include "services/device/device_failure_texts.h"
#include "services/device/device_status_rules.h"
#include "support/task_results.h"
#include "utils/debug_print.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using TextMap = QMap<QString, QString>;

// Gives an absent value a visible form, so that a comparison tells "no value" from an empty string
// and a failed one prints something readable.
QString text(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("<none>");
}

} // namespace

// QTest::addColumn and QFETCH pass their values through Qt's meta-type system, which has to know
// these two types before they can be column types.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(LoadState)

class ApiServiceTest : public QObject, protected ApiFixture {
    Q_OBJECT


    // A logger that answers every status request.
    void serveLogger(const QByteArray &status = R"({"SerialID":"AV-17","FirmwareVersion":" 3.41 ","FwType":"5","hw_type":"1"})")
    {
        // The blanks around the version and the CR LF line ends are deliberate input: the tests
        // expect "3.41" and "Blue 7" back, without them.
        server->on("/getFlashStatus", FakeLoggerHttp::json(status));
        server->on("/AltrovaConfig", FakeLoggerHttp::text("TimeForConnect: 20\r\nname_in_kesto: Blue 7\r\nSSID: x\r\n"));
        server->on("/version.txt", FakeLoggerHttp::text("UI_1.9"));
        server->on("/RTCstatus", FakeLoggerHttp::text("RTC OK"));
        // The height is given in decimetres, so 853 is expected back as "85.3" metres.
        server->on("/last_flt_csvString.txt", FakeLoggerHttp::text("FLTnum;F5J_height;flight_mins\r\n12;853;4\r\n"));
    }

    // Alternates due timers and pending events, since either may lead to more of the other and a
    // single pass could stop halfway down a queue. The clock is not moved forward here.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            settleEvents();
        }
    }

    // The Bluetooth transfers the link was asked for so far.
    QStringList transfers() const
    {
        // Keeps the list and flight transfers and drops commands such as "config_get" or
        // "version", so that comparisons show just the order of the transfer queue.
        return link->commands.filter(QRegularExpression(QStringLiteral("^(flight_telemetry|flights_list)")));
    }

    // The list and the latest flight fetched over Wi-Fi from the fake logger,
    // so that both caches hold them.
    void fillCachesOverWifi()
    {
        server->on("/FLT_records.txt", FakeLoggerHttp::text("FLTnum\n1"));
        server->on("/structsaved.json", FakeLoggerHttp::json(R"({"FLTnum":1})"));
        // Setting the address drops what was cached before, so both calls below have to reach the
        // server; the count going up by exactly two confirms that they did.
        api->setDeviceIp(server->address());
        const int before = server->requestCount();
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("FLTnum\n1"));
        QCOMPARE(blockingWait(api->getFlightData()), (QJsonObject{{"FLTnum", 1}}));
        QCOMPARE(server->requestCount(), before + 2);
    }

    // Nothing cached: the list and the flight are asked of the fake logger again.
    bool cachesEmpty()
    {
        // The list reply is set again because a caller may have left it failing with status 500.
        // The flight reply is the one fillCachesOverWifi() registered, so that has to have run
        // first. Asking also fills the caches again, so a second call straight after this one
        // would return false.
        server->on("/FLT_records.txt", FakeLoggerHttp::text("FLTnum\n1"));
        const int before = server->requestCount();
        blockingWait(api->getAllFlightRecordsCsv(false));
        blockingWait(api->getFlightData());
        return server->requestCount() == before + 2;
    }

    // The failure text a driven task ended with ("" when it succeeded).
    template <class T>
    static QString failedWith(DrivenTask<T> &task)
    {
        // The exception kept in the task comes out of result(), and failureText() turns it into
        // the text to compare. The tests call this after the task has ended.
        try {
            task.result();
        } catch (const std::exception &e) {
            return failureText(e);
        }
        return {};
    }

private slots:

    // Qt Test runs init() and cleanup() around each test function, and around each data row of it,
    // so a row does not build on what the row before it left in the service.
    void init() { setUpApi(); }
    void cleanup() { tearDownApi(); }

    void setDeviceIp_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks and scheme") << "  http://192.168.4.1 \n" << "192.168.4.1";
        QTest::newRow("scheme twice") << "http://http://av.local" << "av.local";
        QTest::newRow("scheme in the middle") << "10.0.0.5http://" << "10.0.0.5";
        QTest::newRow("other case stays") << "HTTP://av.local" << "HTTP://av.local";
        QTest::newRow("host and port") << "127.0.0.1:8080" << "127.0.0.1:8080";
    }

    void setDeviceIp()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        // An older address is set before the spy exists, so the single signal counted below
        // belongs to the replacement alone.
        api->setDeviceIp(QStringLiteral("old.local"));
        QSignalSpy changed(api, &Notifier::changed);
        api->setDeviceIp(input);
        QCOMPARE(api->deviceIp(), std::optional<QString>(stored));
        QCOMPARE(changed.count(), 1);
    }

    // Setting the address again (the same logger reached anew) drops what
    // was cached: the list and the flight are asked for again.
    void setDeviceIpDropsTheCaches()
    {
        fillCachesOverWifi();
        QCOMPARE(server->requestCount(), 2);
        // The address is the same as before; the caches have to go even though nothing in the text
        // changed.
        api->setDeviceIp(server->address());
        QVERIFY(cachesEmpty());

        // Nor does the link answer with the list of before when Wi-Fi fails.
        fillCachesOverWifi();
        api->setDeviceIp(server->address());
        // From here the list can come just from the link. Getting "FLTnum\n1" instead would mean
        // that the cached list had outlived the new address.
        server->on("/FLT_records.txt", FakeLoggerHttp::text("", 500));
        link->flightsListReply = QStringLiteral("list over the link");
        api->attachBleForOta(link.get());
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("list over the link"));
    }

    void clearDeviceDataFailsQueuedRequests_data()
    {
        QTest::addColumn<bool>("keepBleSession");
        QTest::newRow("plain") << false;
        QTest::newRow("keep Bluetooth session") << true;
    }

    void clearDeviceDataFailsQueuedRequests()
    {
        QFETCH(bool, keepBleSession);
        // Transfers now wait for release(), so the first one stays in hand and the later ones are
        // still queued when clearDeviceData() runs.
        link->holdTransfers = true;
        link->flightsListReply = QStringLiteral("FLTnum\n2");
        for (int n : {2, 7, 8})
            link->flights.insert(n, QJsonObject{{"FLTnum", n}});
        api->attachBleForOta(link.get());
        // Over Bluetooth only: flight 2 in hand, flight 7 and a prefetch of 8 queued.
        DrivenTask<FlightDataMap> inHand(api->getFlightData(QStringLiteral("2")));
        DrivenTask<FlightDataMap> flight(api->getFlightData(QStringLiteral("7")));
        api->prefetchFlights({QStringLiteral("8")});
        // Then a Wi-Fi address whose failing list falls back to the link (queued
        // at the head), and the caches filled over Wi-Fi.
        server->on("/FLT_records.txt", FakeLoggerHttp::text("", 500));
        api->setDeviceIp(server->address());
        DrivenTask<QString> list(api->getAllFlightRecordsCsv(false));
        // The fallback enters the queue once the Wi-Fi reply has failed, so the test waits for its
        // log line. Going on at once could let fillCachesOverWifi() replace the 500 reply before
        // it was used, and no fallback would be queued.
        QTRY_COMPARE(log->lines().filter(QStringLiteral("WiFi list fetch failed")).size(), 1);
        fillCachesOverWifi();
        api->setPilotsList({QJsonObject{{"LastName", "Novak"}}}, QStringLiteral("17"));
        // One transfer has started so far; the list, flight 7 and flight 8 are waiting behind it.
        QCOMPARE(transfers(), QStringList{"flight_telemetry 2"});

        api->clearDeviceData(keepBleSession);
        settle();
        // The address and the pilots list outlast the clearing in both rows; what differs is the
        // attached link and the queue that belongs to it.
        QCOMPARE(text(api->deviceIp()), server->address());
        QCOMPARE(api->pilots().size(), 1);
        QCOMPARE(api->ble() == link.get(), keepBleSession);
        // When the session is not kept, the queued callers end right away, while flight 2 is still
        // held. They must not have to wait for a transfer that may never finish.
        QCOMPARE(flight.isDone(), !keepBleSession);
        QCOMPARE(list.isDone(), !keepBleSession);
        // Kept, the queue goes on behind the transfer in hand; else only that
        // transfer answers, its own caller.
        for (int i = 0; i < 4; ++i) {
            // One release each for flight 2, the list, flight 7 and flight 8. settle() in between
            // lets the queue start the next transfer before the next release.
            link->release();
            settle();
        }
        // The transfer in hand belongs to a caller who asked before the clearing, so it still gets
        // its flight in both rows.
        QCOMPARE(inHand.result(), (QJsonObject{{"FLTnum", 2}}));
        if (keepBleSession) {
            // The list ran ahead of flight 7 although it was asked for later, because a Wi-Fi
            // fallback is queued at the head. The prefetch of flight 8 stays last.
            QCOMPARE(transfers(), (QStringList{"flight_telemetry 2", "flights_list", "flight_telemetry 7",
                                               "flight_telemetry 8"}));
            QCOMPARE(flight.result(), (QJsonObject{{"FLTnum", 7}}));
            QCOMPARE(list.result(), QStringLiteral("FLTnum\n2"));
        } else {
            QCOMPARE(transfers(), QStringList{"flight_telemetry 2"});
            QCOMPARE(failedWith(flight), "Bad state: " + DeviceFailureTexts::disconnected);
            QCOMPARE(failedWith(list), "Bad state: " + DeviceFailureTexts::disconnected);
        }
        // With the session kept, the list has just come over the link, and yet the list and the
        // latest flight are asked of the server again.
        QVERIFY(cachesEmpty());
    }

    void fetchDeviceStatusFillsTheLogger()
    {
        serveLogger();
        api->setDeviceIp(server->address());
        // The spy starts after setDeviceIp(), which signals a change of its own. The whole fetch,
        // with its five requests, then has to give a single signal.
        QSignalSpy changed(api, &Notifier::changed);
        // failureOf() gives an empty string for a task that succeeded, so comparing with QString()
        // means "no failure".
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        QCOMPARE(changed.count(), 1);

        QCOMPARE(text(api->firmwareVersion()), QStringLiteral("3.41"));
        QCOMPARE(text(api->serialId()), QStringLiteral("AV-17"));
        QCOMPARE(text(api->fwType()), QStringLiteral("5"));
        QVERIFY(!api->isLumo()); // hw_type 1 wins over the version
        QCOMPARE(text(api->deviceName()), QStringLiteral("Blue 7"));
        QCOMPARE(text(api->uiVersion()), QStringLiteral("UI_1.9"));
        QCOMPARE(text(api->rtcStatus()), QStringLiteral("RTC OK"));
        QCOMPARE(api->lastFlight(),
                 std::optional<TextMap>(TextMap{{"FLTnum", "12"}, {"F5J_height", "85.3"}, {"flight_mins", "4"}}));
        QCOMPARE(api->flashStatus()->value("SerialID").toString(), QStringLiteral("AV-17"));
        QVERIFY(api->hasDeviceSession());

        QStringList paths;
        for (const auto &r : server->requests())
            paths << QString::fromLatin1(r.path);
        // The reads go out one after another in this order. Tests that hold one reply depend on it
        // to know which values are already in and which are still open.
        QCOMPARE(paths, (QStringList{"/getFlashStatus", "/AltrovaConfig", "/version.txt", "/RTCstatus",
                                     "/last_flt_csvString.txt"}));
    }

    void fetchDeviceStatusLaterStepsOnlyLog()
    {
        // Four fetches follow on the same service, each with changed replies, so that every one
        // starts from the values the one before it left.
        serveLogger();
        api->setDeviceIp(server->address());
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        QCOMPARE(text(api->deviceName()), QStringLiteral("Blue 7"));

        // No name line leaves the name as it was.
        server->on("/AltrovaConfig", FakeLoggerHttp::text("no name here\r\nSSID: x\r\n"));
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        QCOMPARE(text(api->deviceName()), QStringLiteral("Blue 7"));

        // Header only: the last flight stays; the other steps fail and take their fallback values.
        server->on("/last_flt_csvString.txt", FakeLoggerHttp::text("FLTnum;F5J_height\n"));
        server->on("/AltrovaConfig", FakeLoggerHttp::text("", 500));
        server->on("/version.txt", FakeLoggerHttp::text("", 404));
        server->on("/RTCstatus", FakeLoggerHttp::text("", 500));
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        // Compare with the fetch before: a configuration that arrives without a name line keeps
        // the old name, while one that fails to arrive clears it.
        QCOMPARE(api->deviceName(), std::nullopt);
        QCOMPARE(text(api->uiVersion()), QStringLiteral("Unknown"));
        QCOMPARE(text(api->rtcStatus()), QStringLiteral("Error"));
        // This is still the flight from the first fetch. A header with no values is a valid answer
        // and does not replace it.
        QCOMPARE(api->lastFlight()->value("FLTnum"), QStringLiteral("12"));
        QVERIFY(log->lines().contains(QStringLiteral(
            "Error fetching name_in_kesto: Exception: Network error getting configuration: The reply has status 500")));

        server->on("/last_flt_csvString.txt", FakeLoggerHttp::text("", 500));
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        // A failed reply, unlike the header-only one, clears the last flight.
        QCOMPARE(api->lastFlight(), std::nullopt);
    }

    // A slow Wi-Fi status overtaken by a Bluetooth connection to another
    // logger: the rest of it belongs to no session and is dropped.
    void fetchDeviceStatusOvertakenByAnotherLogger_data()
    {
        // Each row stalls the fetch at a different step, since the check for a changed session has
        // to hold after each of these waits. The bodies differ from what the Bluetooth logger
        // reports, so a late write would show.
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<QByteArray>("heldBody");
        QTest::newRow("status") << "/getFlashStatus"
                                << QByteArray(R"({"SerialID":"AV-17","FirmwareVersion":"3.41","FwType":"5"})");
        QTest::newRow("configuration") << "/AltrovaConfig" << QByteArray("name_in_kesto: Wi-Fi logger\r\n");
        QTest::newRow("web-UI version") << "/version.txt" << QByteArray("UI_1.9");
        QTest::newRow("last flight") << "/last_flt_csvString.txt" << QByteArray("FLTnum;flight_mins\r\n12;4\r\n");
    }

    void fetchDeviceStatusOvertakenByAnotherLogger()
    {
        QFETCH(QString, heldPath);
        QFETCH(QByteArray, heldBody);
        serveLogger();
        FakeLoggerHttp::Reply held = heldPath == QLatin1String("/getFlashStatus") ? FakeLoggerHttp::json(heldBody)
                                                                                  : FakeLoggerHttp::text(heldBody);
        held.hold = true;
        server->on(heldPath, held);
        api->setDeviceIp(server->address());
        auto slow = api->fetchDeviceStatus();
        // Once the held path is the last request, the steps before it are finished and the fetch
        // is waiting on exactly this reply.
        QTRY_VERIFY(!server->requests().isEmpty() && server->requests().last().path == heldPath.toLatin1());

        FakeBleLink other;
        other.versionReply = QJsonObject{{"ui", "ui_7.bin"}};
        other.rtcStatusReply = QJsonObject{{"rtc", "RTC BLE"}};
        other.configGetReply = QJsonObject{{"name_in_kesto", "Bluetooth logger"}};
        const QJsonObject status{{"serial", "AV-99"}, {"ver", "9.9"}, {"fwtype", "7"}};
        // The Bluetooth logger is loaded to the end while the Wi-Fi reply is still held, so its
        // values are all in place before the old fetch wakes up.
        blockingWait(api->loadFromBle(&other, status, {{"FLTnum", "0"}}, {}));
        // Taken before the release, so that a command sent later by the old fetch would make the
        // counts at the end differ.
        const QStringList linkCommands = other.commands;
        server->release();
        // The overtaken fetch ends without a failure: it drops its remaining work quietly, and its
        // caller sees no error.
        QCOMPARE(failureOf(std::move(slow)), QString());

        QCOMPARE(text(api->serialId()), QStringLiteral("AV-99"));
        QCOMPARE(text(api->firmwareVersion()), QStringLiteral("9.9"));
        QCOMPARE(text(api->fwType()), QStringLiteral("7"));
        QCOMPARE(api->flashStatus()->value("SerialID").toString(), QStringLiteral("AV-99"));
        QCOMPARE(text(api->deviceName()), QStringLiteral("Bluetooth logger"));
        QCOMPARE(text(api->uiVersion()), QStringLiteral("ui_7"));
        QCOMPARE(text(api->rtcStatus()), QStringLiteral("RTC BLE"));
        QCOMPARE(api->lastFlight()->value("FLTnum"), QStringLiteral("0"));
        // Loading from Bluetooth also removed the address of the Wi-Fi logger. A configuration
        // read by the old fetch would therefore have gone to the new link, which the count below
        // rules out.
        QCOMPARE(api->deviceIp(), std::nullopt);
        // Nothing of the old status went over the new logger's link.
        QCOMPARE(other.commands.count(QStringLiteral("config_get")), linkCommands.count(QStringLiteral("config_get")));
    }

    // A value read for the screens is loading, read or failed: a reply the
    // logger did not give is never its "nothing".
    void readStates_data()
    {
        QTest::addColumn<QString>("path"); // its reply replaced; empty: all answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<LoadState>("ui");
        QTest::addColumn<LoadState>("rtc");
        QTest::addColumn<LoadState>("last");
        QTest::addColumn<bool>("lastFlight");
        const LoadState read = LoadState::present;
        const LoadState failed = LoadState::failed;
        QTest::newRow("all read") << QString() << QByteArray() << 200 << read << read << read << true;
        QTest::newRow("version fails") << "/version.txt" << QByteArray() << 404 << failed << read << read << true;
        QTest::newRow("clock fails") << "/RTCstatus" << QByteArray() << 500 << read << failed << read << true;
        QTest::newRow("last flight fails") << "/last_flt_csvString.txt" << QByteArray() << 500 << read << read << failed
                                           << false;
        // Only a header: the logger's answer that it has nothing to tell.
        QTest::newRow("last flight header only") << "/last_flt_csvString.txt" << QByteArray("FLTnum;F5J_height\n") << 200
                                                 << read << read << read << false;
    }
    void readStates()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(LoadState, ui);
        QFETCH(LoadState, rtc);
        QFETCH(LoadState, last);
        QFETCH(bool, lastFlight);
        serveLogger();
        // Comes after serveLogger(), because the reply registered last for a path is the one
        // given.
        if (!path.isEmpty())
            server->on(path, FakeLoggerHttp::text(body, status));
        api->setDeviceIp(server->address());
        // Setting an address starts no read, so the state is notAsked and not loading.
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);
        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        QCOMPARE(api->uiVersionState(), ui);
        QCOMPARE(api->rtcState(), rtc);
        QCOMPARE(api->lastFlightState(), last);
        // State and value are checked apart. In the header-only row the state is present although
        // there is no flight: the logger answered, and this first fetch has no older flight to
        // keep.
        QCOMPARE(api->lastFlight().has_value(), lastFlight);

        // Clearing takes present and failed alike back to notAsked, so an old failure is not shown
        // for a logger that has not been asked yet.
        api->clearDeviceData();
        QCOMPARE(api->uiVersionState(), LoadState::notAsked);
        QCOMPARE(api->rtcState(), LoadState::notAsked);
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);
    }

    // The logger answers its status, then goes while the clock status is on
    // its way: the reads still open fail, and the service says so.
    void loggerGoneMidFetch()
    {
        serveLogger();
        FakeLoggerHttp::Reply held = FakeLoggerHttp::text("RTC OK");
        held.hold = true;
        server->on("/RTCstatus", held);
        api->setDeviceIp(server->address());
        QSignalSpy changed(api, &Notifier::changed);
        auto fetch = api->fetchDeviceStatus();
        QTRY_VERIFY(!server->requests().isEmpty() && server->requests().last().path == "/RTCstatus");
        // The version comes before the clock in the reading order, so it is already in when the
        // clock reply is held.
        QCOMPARE(api->uiVersionState(), LoadState::present);
        QCOMPARE(api->rtcState(), LoadState::loading);
        // The last flight has not been requested yet but counts as loading too: the fetch marks
        // reads that are still to come, not just the one on its way.
        QCOMPARE(api->lastFlightState(), LoadState::loading);

        // Listening stops first, so that the service cannot connect again once its open
        // connections are closed. The closing fails the clock read, and the last-flight request
        // then finds no server.
        server->stopListening();
        server->closeAll();
        // The status itself had arrived, so losing the later reads does not fail the fetch; it
        // shows in their states.
        QCOMPARE(failureOf(std::move(fetch)), QString());
        QCOMPARE(api->rtcState(), LoadState::failed);
        QCOMPARE(api->lastFlightState(), LoadState::failed);
        QCOMPARE(api->lastFlight(), std::nullopt);
        QCOMPARE(changed.count(), 1);
    }

    // A status that fails ends the fetch before its reads: they stay as they
    // were (and nothing is left loading), and the screens are told.
    void statusFailureLeavesTheReads()
    {
        serveLogger();
        // The first fetch leaves a mixture, a failed clock beside a present version and last
        // flight, so the checks after the failing status can show that each state stays as it was.
        server->on("/RTCstatus", FakeLoggerHttp::text("", 500));
        api->setDeviceIp(server->address());
        blockingWait(api->fetchDeviceStatus());
        QCOMPARE(api->rtcState(), LoadState::failed);

        server->on("/getFlashStatus", FakeLoggerHttp::text("", 500));
        QSignalSpy changed(api, &Notifier::changed);
        QVERIFY(!failureOf(api->fetchDeviceStatus()).isEmpty());
        QCOMPARE(api->rtcState(), LoadState::failed);
        QCOMPARE(api->lastFlightState(), LoadState::present);
        QCOMPARE(api->uiVersionState(), LoadState::present);
        // The failing fetch gives one signal too, although none of the three read states changed.
        QCOMPARE(changed.count(), 1);

        // A first fetch that fails so leaves nothing read.
        api->clearDeviceData();
        api->setDeviceIp(server->address());
        QVERIFY(!failureOf(api->fetchDeviceStatus()).isEmpty());
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);
        QCOMPARE(api->rtcState(), LoadState::notAsked);
    }

    // Another logger comes while a fetch waits: nothing of the old fetch stays
    // loading, and its late end changes nothing of the new session.
    void readsOfAnEndedSessionDoNotStay()
    {
        serveLogger();
        FakeLoggerHttp::Reply held = FakeLoggerHttp::text("RTC OK");
        held.hold = true;
        server->on("/RTCstatus", held);
        api->setDeviceIp(server->address());
        auto slow = api->fetchDeviceStatus();
        QTRY_VERIFY(!server->requests().isEmpty() && server->requests().last().path == "/RTCstatus");

        // This logger answers its status and fails the last flight. It has no reply for the clock,
        // so that read has to end as failed as well.
        FakeLoggerHttp other;
        other.on("/getFlashStatus", FakeLoggerHttp::json(R"({"SerialID":"AV-99","FirmwareVersion":"3.41"})"));
        other.on("/last_flt_csvString.txt", FakeLoggerHttp::text("", 500));
        api->setDeviceIp(other.address());
        // The new address itself takes the open reads from loading back to notAsked. The old fetch
        // is still waiting at this point and could not do it.
        QCOMPARE(api->rtcState(), LoadState::notAsked);
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);
        QCOMPARE(api->uiVersionState(), LoadState::present); // read before, and still what the fields hold
        server->release();
        // The old fetch now receives "RTC OK" and ends without an error. If it wrote its result,
        // the clock would turn present under a logger that was never asked for it.
        QCOMPARE(failureOf(std::move(slow)), QString());
        QCOMPARE(api->rtcState(), LoadState::notAsked);
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);

        QCOMPARE(failureOf(api->fetchDeviceStatus()), QString());
        QCOMPARE(text(api->serialId()), QStringLiteral("AV-99"));
        QCOMPARE(api->lastFlightState(), LoadState::failed);
        QCOMPARE(api->rtcState(), LoadState::failed);
    }

    // Over Bluetooth the last flight comes with the connection; the version and
    // the clock are read after it, and a clock the last flight called good stays good.
    void bluetoothReads_data()
    {
        // A false in the first two columns leaves that reply unset on the fake link, which makes
        // the read fail. The third puts "RTCtimed" into the last flight.
        QTest::addColumn<bool>("versionAnswers");
        QTest::addColumn<bool>("clockAnswers");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<LoadState>("ui");
        QTest::addColumn<LoadState>("rtc");
        QTest::addColumn<QString>("rtcText");
        const LoadState read = LoadState::present;
        const LoadState failed = LoadState::failed;
        QTest::newRow("all answer") << true << true << false << read << read << "RTC BLE";
        QTest::newRow("version fails") << false << true << false << failed << read << "RTC BLE";
        QTest::newRow("clock fails") << true << false << false << read << failed << "<none>";
        // With "RTCtimed" set to "1" the clock counts as read and its text is "RTC OK", even
        // though the link gave no clock reply. The row above, without it, ends as failed with no
        // text.
        QTest::newRow("clock fails, timed") << true << false << true << read << read << "RTC OK";
    }
    void bluetoothReads()
    {
        QFETCH(bool, versionAnswers);
        QFETCH(bool, clockAnswers);
        QFETCH(bool, timed);
        QFETCH(LoadState, ui);
        QFETCH(LoadState, rtc);
        QFETCH(QString, rtcText);
        FakeBleLink ble;
        if (versionAnswers)
            ble.versionReply = QJsonObject{{"ui", "ui_7.bin"}};
        if (clockAnswers)
            ble.rtcStatusReply = QJsonObject{{"rtc", "RTC BLE"}};
        ble.configGetReply = QJsonObject{{"name_in_kesto", "Blue"}};
        const QJsonObject status{{"serial", "AV-99"}, {"ver", "4.1.36"}};
        TextMap last{{"FLTnum", "4"}};
        if (timed)
            last.insert("RTCtimed", "1");
        // The last flight is handed in as an argument, so it is present whether or not the version
        // and the clock can be read.
        QCOMPARE(failureOf(api->loadFromBle(&ble, status, last, {})), QString());
        QCOMPARE(api->lastFlightState(), LoadState::present);
        QCOMPARE(api->uiVersionState(), ui);
        QCOMPARE(api->rtcState(), rtc);
        QCOMPARE(text(api->rtcStatus()), rtcText);

        // Read again over the link: the two reads are asked again, the last flight stays.
        ble.versionReply = QJsonObject{{"ui", "ui_8.bin"}};
        ble.rtcStatusReply = QJsonObject{{"rtc", "RTC OK"}};
        // Forgets the commands of the first load, so the list compared below holds what the reload
        // sent.
        ble.commands.clear();
        QCOMPARE(failureOf(api->reloadDeviceStatus()), QString());
        // No configuration or flight command is among them: the reload repeats two reads and
        // leaves the name and the last flight alone.
        QCOMPARE(ble.commands, (QStringList{"version", "rtc_status"}));
        QCOMPARE(api->uiVersionState(), LoadState::present);
        QCOMPARE(api->rtcState(), LoadState::present);
        // The ".bin" of the reported file name is dropped, so "ui_8.bin" becomes "ui_8".
        QCOMPARE(text(api->uiVersion()), QStringLiteral("ui_8"));
        QCOMPARE(api->lastFlight()->value("FLTnum"), QStringLiteral("4"));
    }

    void reloadWithoutALogger()
    {
        // With neither an address nor a link there is no route to choose, and the task fails
        // before anything reaches the server.
        QCOMPARE(failureOf(api->reloadDeviceStatus()),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QCOMPARE(server->requestCount(), 0);
    }

    void fetchDeviceStatusFailsOnlyOnTheStatus()
    {
        api->setDeviceIp(server->address());
        server->on("/getFlashStatus", FakeLoggerHttp::text("", 500));
        QCOMPARE(failureOf(api->fetchDeviceStatus()),
                 QStringLiteral("Exception: Network error getting flash status: The reply has status 500"));
        // One request means that the fetch stopped at the status and sent none of the later reads.
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(api->flashStatus(), std::nullopt);

        // The JSON is well formed, but the version is a number where a text is needed. That fails
        // as a format error, not a network error, and again ends the fetch after one request.
        server->on("/getFlashStatus", FakeLoggerHttp::json(R"({"FirmwareVersion":3.41})"));
        QVERIFY(failureOf(api->fetchDeviceStatus()).startsWith(QLatin1String("FormatException: ")));
        QCOMPARE(server->requestCount(), 2);
    }

    // Over Wi-Fi the list is cached for its address until a forced refresh; a flight is
    // cached under its id, an empty id meaning the latest flight.
    void flightsListAndFlightsOverWifi()
    {
        QCOMPARE(failureOf(api->getAllFlightRecordsCsv(false)),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QCOMPARE(failureOf(api->getFlightData(QStringLiteral("3"))),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        // Progress belongs to a route. Without an address or a link there is no notifier, so
        // callers have to expect a null pointer.
        QCOMPARE(api->fetchProgressNotifier(), nullptr);

        api->setDeviceIp(server->address());
        server->on("/FLT_records.txt", FakeLoggerHttp::text("FLTnum;flight_mins\r\n1;4\r\n"));
        // "flight=" has seven characters, so mid(7) leaves the id: "flight=5" is answered with
        // "5". A request without a query asks for the latest flight, which is "9" here.
        server->on("/structsaved.json", [](const FakeLoggerHttp::Request &r) {
            return FakeLoggerHttp::json("{\"FLTnum\":\"" + (r.query.isEmpty() ? QByteArray("9") : r.query.mid(7)) + "\"}");
        });
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("FLTnum;flight_mins\r\n1;4\r\n"));
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("FLTnum;flight_mins\r\n1;4\r\n"));
        // Two calls and one request: the second call got the cached list.
        QCOMPARE(server->requestCount(), 1);
        QVERIFY(log->lines().contains(QStringLiteral("Returning cached flight records for ") + server->address()));
        // The reply is changed first, so the new text shows that the forced call went to the
        // server and did not return the cached list.
        server->on("/FLT_records.txt", FakeLoggerHttp::text("FLTnum\r\n2\r\n"));
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(true)), QStringLiteral("FLTnum\r\n2\r\n"));
        QCOMPARE(server->requestCount(), 2);

        server->clearRequests();
        QCOMPARE(blockingWait(api->getFlightData(QStringLiteral("5"))).value("FLTnum").toString(), QStringLiteral("5"));
        QCOMPARE(blockingWait(api->getFlightData(QString())).value("FLTnum").toString(), QStringLiteral("9"));
        QCOMPARE(blockingWait(api->getFlightData()).value("FLTnum").toString(), QStringLiteral("9"));
        QCOMPARE(blockingWait(api->getFlightData(QStringLiteral("5"))).value("FLTnum").toString(), QStringLiteral("5"));
        // Four calls, two requests. Flight 5 is fetched once and cached under its id; the call
        // with an empty id fetches the latest flight, and the call without an argument finds it in
        // the cache.
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(server->requests().at(0).query, QByteArray("flight=5"));
        QCOMPARE(server->requests().at(1).query, QByteArray());
        // With an address and no link attached, the progress shown is that of the Wi-Fi transfer.
        QCOMPARE(api->fetchProgressNotifier(), &api->wifiProgress());
    }

    // The reply progress follows the attached link only; a replaced link's reports are dropped.
    void bleProgressFollowsTheAttachedLink()
    {
        FakeBleLink first;
        FakeBleLink second;
        api->attachBleForOta(&first);
        // The notifier is fetched once and used for both links, so a screen may keep the pointer
        // while links are exchanged.
        IntValueNotifier *progress = api->fetchProgressNotifier();
        QVERIFY(progress);
        first.setProgress(120);
        QCOMPARE(progress->value(), 120);
        // Set directly on the field, before attaching. The 7 seen after the attachment is
        // therefore the link's current value, taken over at once and not through a report.
        second.progress = 7;
        api->attachBleForOta(&second);
        QCOMPARE(progress->value(), 7);
        first.setProgress(999);
        QCOMPARE(progress->value(), 7);
        second.setProgress(40);
        QCOMPARE(progress->value(), 40);
        // Detaching leaves the last value, 40, in place; the 41 reported afterwards no longer
        // arrives.
        api->attachBleForOta(nullptr);
        second.setProgress(41);
        QCOMPARE(progress->value(), 40);
    }

    void noAddressNoRequest()
    {
        // The server would answer everything, so the failures below can come just from the missing
        // address.
        serveLogger();
        QCOMPARE(failureOf(api->fetchDeviceStatus()),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        // The blanks are trimmed away, and the empty address that remains counts as none.
        api->setDeviceIp(QStringLiteral("  "));
        QCOMPARE(failureOf(api->fetchDeviceStatus()),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QCOMPARE(failureOf(api->getFlashStatus()),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        // getHwStatus() differs from the calls above: it writes the failure to the log and gives
        // no value, so its caller sees no exception.
        QCOMPARE(blockingWait(api->getHwStatus()), std::nullopt);
        QVERIFY(log->lines().contains(
            QStringLiteral("[hwstatus] error: DeviceDisconnectedException: no WiFi IP and no BLE link")));
        QCOMPARE(server->connectionCount(), 0);
        QVERIFY(!api->hasDeviceSession());
    }

    void isRecovery_data()
    {
        // Two fields can mark recovery, and they differ in type: "FwType" as the text "255", or
        // "fw_type" as the number 255. The text "255" under "fw_type" does not count.
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("recovery");
        QTest::newRow("FwType 255") << QByteArray(R"({"FwType":"255"})") << true;
        QTest::newRow("fw_type number 255") << QByteArray(R"({"FwType":"3","fw_type":255})") << true;
        QTest::newRow("fw_type text 255") << QByteArray(R"({"FwType":"3","fw_type":"255"})") << false;
        QTest::newRow("neither") << QByteArray(R"({"FwType":"0","fw_type":0})") << false;
    }

    void isRecovery()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, recovery);
        serveLogger(status);
        api->setDeviceIp(server->address());
        blockingWait(api->fetchDeviceStatus());
        QCOMPARE(api->isRecovery(), recovery);
    }

    void smallEdition_data()
    {
        // A usable hw_type decides alone: 2 and 3 are small, 1 is not, whatever the version says.
        // It may be a number or a numeric text. Otherwise the version decides: "3.41" and "13.0"
        // are small, while "2.40" is not, nor is a version without a full stop or without a digit
        // in front of it.
        QTest::addColumn<QJsonValue>("hwType");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("small");
        QTest::newRow("hw_type 3, any version") << QJsonValue(3) << "1.10" << true;
        QTest::newRow("hw_type 2") << QJsonValue(2) << "" << true;
        QTest::newRow("hw_type 1 beats a 3.x version") << QJsonValue(1) << "3.41" << false;
        QTest::newRow("hw_type as text") << QJsonValue("3") << "1.0" << true;
        QTest::newRow("hw_type 3.0 is whole") << QJsonValue(3.0) << "1.0" << true;
        QTest::newRow("hw_type not whole: version decides") << QJsonValue(2.5) << "3.1" << true;
        QTest::newRow("hw_type text not a number") << QJsonValue("x") << "3.41" << true;
        QTest::newRow("no hw_type, 3.41") << QJsonValue() << "3.41" << true;
        QTest::newRow("no hw_type, 2.40") << QJsonValue() << "2.40" << false;
        QTest::newRow("no hw_type, .5") << QJsonValue() << ".5" << false;
        QTest::newRow("no hw_type, no full stop") << QJsonValue() << "341" << false;
        QTest::newRow("no hw_type, letter before the stop") << QJsonValue() << "va.1" << false;
        QTest::newRow("no hw_type, 13.0") << QJsonValue() << "13.0" << true;
    }

    void smallEdition()
    {
        QFETCH(QJsonValue, hwType);
        QFETCH(QString, version);
        QFETCH(bool, small);
        QCOMPARE(DeviceStatusRules::isSmallEdition(hwType, version), small);
    }

    void smallEditionFromStatus()
    {
        // The status has no hw_type, so the version makes it the small edition. The missing serial
        // number leaves that field without a value and does not fail the fetch.
        serveLogger(R"({"FirmwareVersion":"3.41"})");
        api->setDeviceIp(server->address());
        blockingWait(api->fetchDeviceStatus());
        QVERIFY(api->isLumo());
        QCOMPARE(api->serialId(), std::nullopt);
    }

    void lastFlightCsv_data()
    {
        // The first line gives the names and the second the values, paired by position with blanks
        // trimmed. F5J_height is turned from decimetres to metres, so "123" becomes "12.3", and
        // "-" if it is not a whole number.
        QTest::addColumn<QString>("csv");
        QTest::addColumn<std::optional<TextMap>>("expected");
        QTest::newRow("two lines") << "FLTnum; F5J_height ;x\r\n7;123; y \r\n"
                                   << std::optional<TextMap>(TextMap{{"FLTnum", "7"}, {"F5J_height", "12.3"}, {"x", "y"}});
        QTest::newRow("negative height") << "F5J_height\n-5" << std::optional<TextMap>(TextMap{{"F5J_height", "-0.5"}});
        QTest::newRow("height abc") << "F5J_height;a\nabc;1"
                                    << std::optional<TextMap>(TextMap{{"F5J_height", "-"}, {"a", "1"}});
        QTest::newRow("height with decimals") << "F5J_height\n12.0" << std::optional<TextMap>(TextMap{{"F5J_height", "-"}});
        // The names beyond the last value are left out of the map: "c" gets no entry, not even an
        // empty one.
        QTest::newRow("longer header") << "a;b;c\n1;2" << std::optional<TextMap>(TextMap{{"a", "1"}, {"b", "2"}});
        // No value at all, which is not the same as an empty map: this is how the service can tell
        // "nothing to report" from a flight.
        QTest::newRow("header only") << "a;b\n" << std::optional<TextMap>();
        QTest::newRow("empty") << "" << std::optional<TextMap>();
    }

    void lastFlightCsv()
    {
        QFETCH(QString, csv);
        QFETCH(std::optional<TextMap>, expected);
        QCOMPARE(DeviceStatusRules::parseLastFlightCsv(csv), expected);
    }

    void heightMetres_data()
    {
        QTest::addColumn<QString>("dm");
        QTest::addColumn<QString>("m");
        QTest::newRow("123") << "123" << "12.3";
        // The sign needs care here: -5 divided by 10 as a whole number is 0, which has no sign, so
        // the minus has to be put in front separately to give "-0.5".
        QTest::newRow("-5") << "-5" << "-0.5";
        QTest::newRow("-15") << "-15" << "-1.5";
        QTest::newRow("0") << "0" << "0.0";
        QTest::newRow("7") << "7" << "0.7";
        QTest::newRow("empty") << "" << "-";
        QTest::newRow("abc") << "abc" << "-";
        // The logger's height field is a signed 32-bit number of decimetres: anything past it is no height.
        QTest::newRow("highest 32-bit") << "2147483647" << "214748364.7";
        // The negative of this number does not fit into 32 bits, so code that drops the sign first
        // has to do it in a wider type.
        QTest::newRow("lowest 32-bit") << "-2147483648" << "-214748364.8";
        QTest::newRow("past 32 bits") << "2147483648" << "-";
        // This one still parses as a 64-bit number and has to be refused by the range check. The
        // next row does not even fit into 64 bits.
        QTest::newRow("lowest 64-bit") << "-9223372036854775808" << "-";
        QTest::newRow("past 64 bits") << "99999999999999999999" << "-";
    }

    void heightMetres()
    {
        QFETCH(QString, dm);
        QFETCH(QString, m);
        QCOMPARE(DeviceStatusRules::heightMetres(dm), m);
    }

    void configName_data()
    {
        // Either spelling of the name key is accepted, and the first matching line wins, so "X" is
        // found before "Y". CR, LF and CR LF each end a line. The value stops at the next colon:
        // "My:Blue" gives "My".
        QTest::addColumn<QString>("config");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("two colons") << "name_in_kesto: My:Blue" << std::optional<QString>("My");
        QTest::newRow("NameInKesto, CR LF") << "SSID: a\r\nNameInKesto :  Blue 7 \r\n" << std::optional<QString>("Blue 7");
        QTest::newRow("CR only") << "SSID: a\rname_in_kesto:X\rNameInKesto:Y" << std::optional<QString>("X");
        QTest::newRow("no colon lines skipped") << "\n\nname_in_kesto\nname_in_kesto:Z" << std::optional<QString>("Z");
        // An empty name is a value, unlike the last row, where no line holds the key and the
        // result has no value.
        QTest::newRow("empty name") << "name_in_kesto:" << std::optional<QString>("");
        QTest::newRow("none") << "nick_in_kesto: JB" << std::optional<QString>();
    }

    void configName()
    {
        QFETCH(QString, config);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(configTextName(config), name);
    }

    // The Bluetooth status under the Wi-Fi names: texts as texts, absent as null.
    void flashStatusFromBle()
    {
        const QJsonObject full{{"ver", 1.34}, {"serial", "AV-1"}, {"fwtype", 5}, {"recordsUsed", 7},
                               {"maxRecords", 90}, {"currentFlight", 3}, {"maxFlights", 40}, {"hw_type", 2}};
        // The Wi-Fi names are added beside the Bluetooth ones, which stay in the object. The
        // numeric version 1.34 becomes the text "1.34", while the counts stay numbers.
        QJsonObject expected = full;
        expected.insert("FirmwareVersion", "1.34");
        expected.insert("SerialID", "AV-1");
        expected.insert("FwType", "5");
        expected.insert("numberOfRecordsUsed", 7);
        expected.insert("maxRecordsAllowed", 90);
        expected.insert("currentFlight", 3);
        expected.insert("maxFlightsAllowed", 40);
        QCOMPARE(DeviceStatusRules::flashStatusFromBle(full), expected);

        // The version is the exception among absent fields: without "ver", FirmwareVersion is an
        // empty text and not null.
        const QJsonObject empty{{"serial", QJsonValue()}};
        const QJsonObject none{{"serial", QJsonValue()}, {"FirmwareVersion", ""}, {"SerialID", QJsonValue()},
                               {"FwType", QJsonValue()}, {"numberOfRecordsUsed", QJsonValue()},
                               {"maxRecordsAllowed", QJsonValue()}, {"currentFlight", QJsonValue()},
                               {"maxFlightsAllowed", QJsonValue()}};
        QCOMPARE(DeviceStatusRules::flashStatusFromBle(empty), none);
    }

    void renderBluetoothConfig()
    {
        // The keys are out of order on purpose: the lines follow a fixed order of their own.
        // "fai_mode" is 1 and not true, so it is written as "n". Keys the reply lacks get no line,
        // and neither does "pass".
        const QJsonObject reply = QJsonDocument::fromJson(
            R"({"av_orientation":"3","fai_mode":1,"training":true,"name_in_kesto":"Blue 7","pass":"secret"})").object();
        QCOMPARE(renderConfigGetReply(reply),
                 QStringLiteral("name_in_kesto: Blue 7\nTraining: y\nFAImode: n\nAVOrientation: flat\n"));
        // The orientation is accepted as a number here and as a text above.
        QCOMPARE(renderConfigGetReply(QJsonDocument::fromJson(R"({"led_brightness":80,"av_orientation":2})").object()),
                 QStringLiteral("LedBrightness: 80\nAVOrientation: vertical\n"));
        QCOMPARE(renderConfigGetReply({}), QString());
    }

    void clearDeviceDataKeeps_data()
    {
        QTest::addColumn<bool>("keepBleSession");
        QTest::newRow("plain") << false;
        QTest::newRow("keep Bluetooth session") << true;
    }

    void clearDeviceDataKeeps()
    {
        QFETCH(bool, keepBleSession);
        // Type "255" marks recovery, and version 3.1 without a hw_type marks the small edition.
        // After the clearing the first has to remain and the second has to be gone.
        serveLogger(R"({"SerialID":"AV-1","FirmwareVersion":"3.1","FwType":"255"})");
        api->setDeviceIp(server->address());
        blockingWait(api->fetchDeviceStatus());
        FakeBleLink ble;
        // Attaching a link that is already disconnected does not count as losing it: the status
        // just fetched is still there, as isLumo() shows below.
        ble.state = BleConnState::disconnected;
        api->attachBleForOta(&ble);
        QVERIFY(api->isLumo());
        CloudFixture cloud;
        cloud.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
        // The serial under "models" is the one this logger reported in its status above.
        api->setPilotsList({QJsonObject{{"LastName", "Novak"},
                                        {"FirstName", "Jan"},
                                        {"pilot_number", 17},
                                        {"models", QJsonArray{"AV-1"}}}},
                           QStringLiteral("17"));
        QVERIFY(blockingWait(api->updateCurrentPilotInfo(*cloud.nimbra, *cloud.settings)));
        QCOMPARE(text(api->pilotName()), QStringLiteral("Novak, Jan"));
        QCOMPARE(text(api->pilotNumber()), QStringLiteral("17"));

        QSignalSpy changed(api, &Notifier::changed);
        api->clearDeviceData(keepBleSession);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(text(api->deviceIp()), server->address());
        QCOMPARE(text(api->fwType()), QStringLiteral("255"));
        QVERIFY(api->isRecovery()); // by the kept firmware type
        for (const auto &field : {api->firmwareVersion(), api->uiVersion(), api->serialId(), api->deviceName(),
                                  api->rtcStatus(), api->pilotName(), api->pilotNumber()})
            QCOMPARE(field, std::nullopt);
        QCOMPARE(api->flashStatus(), std::nullopt);
        QCOMPARE(api->lastFlight(), std::nullopt);
        // The small edition is worked out from the status and the version, and both have been
        // cleared, so it falls back to false.
        QVERIFY(!api->isLumo());
        QCOMPARE(api->ble() == &ble, keepBleSession);

        // The listener goes with the attachment.
        api->setDeviceIp(server->address());
        // Fetches the status again, so there is a serial number that a reported loss could clear.
        blockingWait(api->fetchDeviceStatus());
        // If the session was kept, the service still listens to this link and the report clears
        // the serial number. If not, the link was detached, the report reaches nobody and the
        // number stays.
        ble.setState(BleConnState::disconnected, true);
        QCOMPARE(api->serialId().has_value(), !keepBleSession);
    }

    void bluetoothRoute()
    {
        serveLogger();
        api->setDeviceIp(server->address());
        FakeBleLink ble;
        ble.hwStatusReply = QJsonObject{{"bat", 4.1}};
        ble.configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}, {"dark_mode", true}};
        // An address and a connected link are both there now, and the hardware status and the
        // configuration go over the link. The flight list differs:
        // clearDeviceDataFailsQueuedRequests() shows it trying Wi-Fi first.
        api->attachBleForOta(&ble);
        QVERIFY(api->isBleConnected());
        QVERIFY(api->hasBleSession());

        QCOMPARE(blockingWait(api->getFlashStatus()), QJsonObject()); // nothing stored yet, nothing sent
        QCOMPARE(blockingWait(api->getHwStatus()), std::optional<QJsonObject>(QJsonObject{{"bat", 4.1}}));
        QCOMPARE(blockingWait(api->getAltrovaConfig()), QStringLiteral("name_in_kesto: Blue 7\nDarkMode: y\n"));
        QCOMPARE(server->requestCount(), 0);

        // The status refresh itself is always Wi-Fi; the name comes by the transport rule.
        ble.configGetReply = QJsonObject{{"name_in_kesto", "Over BLE"}};
        blockingWait(api->fetchDeviceStatus());
        QCOMPARE(text(api->deviceName()), QStringLiteral("Over BLE"));
        // The call returns the status stored by the fetch, where it gave an empty object before.
        QCOMPARE(blockingWait(api->getFlashStatus()).value("SerialID").toString(), QStringLiteral("AV-17"));
        for (const auto &r : server->requests())
            QVERIFY(r.path != "/AltrovaConfig");

        // A connected link that gives no answer means no value and a log line. The call does not
        // turn to Wi-Fi for a second try.
        ble.hwStatusReply.reset();
        QCOMPARE(blockingWait(api->getHwStatus()), std::nullopt);
        QCOMPARE(log->lines().filter(QStringLiteral("[hwstatus] error: Exception: Sin respuesta a hwstatus")).size(), 1);

        // A link that is not connected sends over Wi-Fi.
        ble.state = BleConnState::connecting;
        server->on("/hwstatus", FakeLoggerHttp::text(R"({"bat":3.7})"));
        QCOMPARE(blockingWait(api->getHwStatus()), std::optional<QJsonObject>(QJsonObject{{"bat", 3.7}}));
        // The second config_get is the name read within fetchDeviceStatus(), and the second
        // hwstatus is the unanswered one. The last hardware status is missing here, because it
        // went over Wi-Fi.
        QCOMPARE(ble.commands, (QStringList{"hwstatus", "config_get", "config_get", "hwstatus"}));
    }

    // Neither route lets a line break reach the logger: the form is refused
    // before anything is sent.
    void savesRefuseControlCharacters_data()
    {
        QTest::addColumn<bool>("bluetooth");
        QTest::newRow("Wi-Fi") << false;
        QTest::newRow("Bluetooth") << true;
    }
    void savesRefuseControlCharacters()
    {
        QFETCH(bool, bluetooth);
        // Both save paths would answer "OK", so zero requests at the end means the form was
        // refused and not that the server lacked a reply.
        server->on("/saveWifi", FakeLoggerHttp::text("OK"));
        server->on("/saveKestoConfig", FakeLoggerHttp::text("OK"));
        api->setDeviceIp(server->address());
        FakeBleLink ble;
        if (bluetooth)
            api->attachBleForOta(&ble);
        // Written out as "key: value" text, this value would become two lines, and the second
        // would look like a setting of its own: "WiFiSSID: Evil".
        const FormFields wifi{{"NameInKesto", "Blue 7"}, {"SSID", "Home\nWiFiSSID: Evil"}, {"TimeForConnect", "20"}};
        QCOMPARE(failureOf(api->saveWifi(wifi)),
                 QStringLiteral("Exception: The field SSID holds a line break or another control character"));
        // A carriage return and the line separator U+2028 stand in two different fields. The save
        // stops with one failure, which names idAltitudeTrigger.
        const FormFields settings{{"idAltitudeTrigger", "5\rLedBrightness: 7"}, {"name_in_kesto", "a\u2028b"}};
        QCOMPARE(failureOf(api->saveAltrovaConfig(settings)),
                 QStringLiteral("Exception: The field idAltitudeTrigger holds a line break or another control character"));
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(ble.requests.empty());
    }

    void linkLoss()
    {
        serveLogger();
        api->setDeviceIp(server->address());
        blockingWait(api->fetchDeviceStatus());
        FakeBleLink ble;
        api->attachBleForOta(&ble);

        ble.setState(BleConnState::connecting, true); // not a loss
        QCOMPARE(text(api->serialId()), QStringLiteral("AV-17"));

        // A loss that nobody asked for clears the device data but leaves the link attached, so the
        // same link can bring the session back.
        ble.setState(BleConnState::disconnected, true);
        QCOMPARE(api->serialId(), std::nullopt);
        QCOMPARE(api->ble(), &ble);
        QVERIFY(api->hasBleSession());
        QVERIFY(log->lines().contains(
            QStringLiteral("ApiService: BLE link lost — clearing device data (session kept for reconnect)")));

        // disconnectBle ends the link for good: the next report detaches.
        blockingWait(api->disconnectBle());
        QCOMPARE(ble.commands, QStringList{"disconnect"});
        QCOMPARE(api->ble(), nullptr);
        QVERIFY(log->lines().contains(QStringLiteral("ApiService: BLE link lost — clearing device data")));
        // Safe to call with no link: the command list below still holds the one "disconnect" sent
        // before.
        blockingWait(api->disconnectBle()); // nothing attached: nothing happens
        QCOMPARE(ble.commands, QStringList{"disconnect"});
    }

    void sessionGetters()
    {
        QVERIFY(!api->hasDeviceSession());
        FakeBleLink ble;
        ble.state = BleConnState::disconnected;
        // With no connection and no reconnecting there is no session. Either of the two is enough
        // for one: the checks below first turn on reconnecting alone, then the connection alone.
        ble.reconnect = false;
        api->attachBleForOta(&ble);
        QVERIFY(!api->isBleConnected());
        QVERIFY(!api->hasBleSession());
        QVERIFY(!api->hasDeviceSession());
        ble.reconnect = true;
        QVERIFY(api->hasBleSession());
        QVERIFY(api->hasDeviceSession());
        ble.reconnect = false;
        ble.state = BleConnState::connected;
        QVERIFY(api->isBleConnected());
        QVERIFY(api->hasDeviceSession());
    }

    // Each call starts its own three-second wait, and a later call neither restarts nor replaces
    // an earlier one.
    void returnHomeCounter()
    {
        QSignalSpy requests(&api->returnHomeRequests(), &IntValueNotifier::valueChanged);
        api->returnToHomeAfterMessage();
        clock.advance(1s);
        api->returnToHomeAfterMessage();
        // The calls came at 0 s and 1 s, and the time is now 2.999 s, so nothing is due. One
        // millisecond more completes the first wait, and the second follows at 4 s.
        clock.advance(1999ms);
        QCOMPARE(api->returnHomeRequests().value(), 0);
        clock.advance(1ms);
        QCOMPARE(api->returnHomeRequests().value(), 1);
        clock.advance(1s);
        QCOMPARE(api->returnHomeRequests().value(), 2);
        QCOMPARE(requests.count(), 2);
        api->clearDeviceData(); // clearing keeps the counter and cancels nothing
        api->returnToHomeAfterMessage();
        clock.advance(3s);
        QCOMPARE(api->returnHomeRequests().value(), 3);
        // No timer is left over, so each request fired once and does not repeat.
        QCOMPARE(clock.pendingTimers(), 0);
    }
};

// Runs the tests with an event loop but without a GUI, so no display is needed. The class with
// Q_OBJECT is defined in a .cpp file, which is why its moc output has to be included below.
QTEST_GUILESS_MAIN(ApiServiceTest)
#include "tst_api_service.moc"
