/*
 * Drives the device data service through whole Bluetooth sessions and checks which commands reach
 * the logger, in what order, and which fields and load states result. Before a test, init()
 * connects a logger with canned replies, moves the clock to a fixed instant and empties the
 * request log, so command lists start with the test's own traffic. Tests then load a session or
 * call the service directly, and step the manual clock to let timers, prefetches and reconnects
 * happen. Work that is already due runs without moving time, which lets a test look at a state
 * between two timed steps.
 */
#include "bin/flight_image_builder.h"
#include "support/api_fixture.h"
#include "services/device/device_failure_texts.h"
#include "support/blocking_wait.h"
#include "support/event_settle.h"
#include "support/logger_status.h"
#include "fakes/fake_ble_link.h"
#include "services/device/api_service.h"
#include "utils/bin/flight_data_decoder.h"
#include "utils/debug_print.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {


using TextMap = QMap<QString, QString>;
using OptText = std::optional<QString>;

// Packs a flight of three blocks at 10000, 10100 and 10200 ms with altitudes 500, 501 and 502. The
// number goes into the slot and into the blocks, cut to 16 bits, so it must stay below 65536.
// Equal numbers give equal blobs, which lets tests build the expected flight a second time.
QByteArray flightBlob(int number)
{
    flightimage::Slot slot;
    slot.fltNum = quint16(number);
    QList<QByteArray> blocks;
    for (int i = 0; i < 3; ++i) {
        flightimage::Full f;
        f.flightNumber = quint16(number);
        f.index = quint16(i);
        f.timeMillis = 10000 + 100 * i;
        f.altitude = 500 + i;
        blocks.append(flightimage::packBlock(f));
    }
    return flightimage::packBlob(slot, blocks);
}

// Malformed text or a JSON array gives an empty object, not an error, so a typing mistake in a
// literal shows up only as absent keys.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Runs the task with the clock standing still: only what is due now fires.
template <class T>
T settleTask(ManualClock &clock, QCoro::Task<T> task)
{
    DrivenTask<T> driven(std::move(task));
    // One round may finish a step that makes the next one due, hence the loop. The bound of 2000
    // rounds turns a task that waits for a later instant into an error instead of a hang.
    for (int i = 0; i < 2000 && !driven.isDone(); ++i) {
        clock.runDue();
        settleEvents();
    }
    if (!driven.isDone())
        throw std::runtime_error("task did not finish without moving the clock");
    // Reached only when the task is done; a failure inside the task comes out here, as
    // linkDropThenDisconnect() relies on for its own driven task.
    return driven.result();
}

} // namespace

// Test data columns of optional text need this registration. It has to stand at global scope,
// outside the unnamed namespace, and it serves OptText too because an alias is the same type.
Q_DECLARE_METATYPE(std::optional<QString>)

// The device data service over the real Bluetooth service, the fake central
// and the fake logger, on the manual clock.
class BleSessionTest : public QObject, public ApiFixture {
    Q_OBJECT

    // 2024-01-01 00:00:05.250 UTC, as the computer's clock at +02:00 shows it.
    static inline const QDateTime kStart = QDateTime(QDate(2024, 1, 1), QTime(2, 0, 5, 250), Qt::OffsetFromUTC, 7200);

    // Both pointers are borrowed from the fixture and taken anew in init(), so they must not be
    // used after cleanup() has torn the fixture down.
    BleFixture *f = nullptr;
    BleService *ble = nullptr;

    // Runs a fixed 50 rounds with no check that things have gone quiet. Timers set for a later
    // instant stay pending, so a test that needs them must advance the clock first.
    void settle()
    {
        for (int i = 0; i < 50; ++i) {
            f->clock->runDue();
            settleEvents();
        }
    }

    // Waits for the load itself, then settles, because the load leaves work running behind it: the
    // flights list is fetched ahead after the task has ended. Time does not move in either step.
    void load(const QJsonObject &status, const TextMap &last, std::function<void()> onClockSynced = {})
    {
        settleTask(*f->clock, api->loadFromBle(ble, status, last, std::move(onClockSynced)));
        settle();
    }

private slots:

    // Qt Test calls this before each test function and again for each data row, so a row may
    // change replies without affecting the next one.
    void init()
    {
        setUpApiOverBle(kStart);
        f = realBle.get();
        ble = f->service.get();
        FakeBleLogger &logger = *f->logger;
        logger.setTextReply("version", R"({"ui":"UI_2.1.bin"})");
        // The spaces around this value and around the name below are there to be trimmed: the
        // tests expect "RTC OK 12:00" and "Blue 7".
        logger.setTextReply("rtc_status", R"({"rtc":" RTC OK 12:00 "})");
        logger.setTextReply("config_get", R"({"name_in_kesto":" Blue 7 "})");
        logger.setTextReply("set_time", R"({"ok":true})");
        logger.setTextReply("flights_list", "FLTnum;flight_mins\n7;4\n");
        logger.setFlightBlob(7, flightBlob(7));
        logger.frameShortReplies = true; // the flights list is no JSON object: it must come framed
        // A failed check here makes Qt Test skip the test function, so tests can take the
        // connection for granted.
        QVERIFY(f->connectLogger());
        // A fixed instant for the clock rows: one minute after the start.
        f->clock->advance(std::chrono::milliseconds(60000 - f->clock->elapsedMs()));
        // Lets whatever the advance made due run before the log is emptied; otherwise such
        // requests could land in the test's own command list.
        settle();
        // Tests compare complete command lists and pick requests by index, so traffic from
        // connecting must not remain.
        logger.requests.clear();
    }
    void cleanup() { tearDownApi(); }

    // The first row is the baseline; the others change one or two inputs and the results that
    // depend on them. A default optional in an expected column means the field must be empty.
    void loadFromBleFields_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<TextMap>("last");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("rtc");
        QTest::addColumn<OptText>("serial");
        QTest::addColumn<OptText>("ui");
        QTest::addColumn<OptText>("rtcStatus");
        QTest::addColumn<QString>("height");

        // The version keeps its outer spaces because the test wants it untrimmed in the status map
        // but trimmed in the service's own field.
        const QByteArray status = R"({"ver":" 3.41 ","serial":"AV-1234ABCD","fwtype":5,"hw_type":1,)"
                                  R"("recordsUsed":10,"maxRecords":100,"currentFlight":3,"maxFlights":50})";
        const TextMap last{{"FLTnum", "12"}, {"F5J_height", "853"}, {"name", " Kestrel "}};
        const QByteArray version = R"({"ui":"UI_2.1.bin"})";
        const QByteArray rtc = R"({"rtc":" RTC OK 12:00 "})";
        const OptText serial("AV-1234ABCD"), ui("UI_2.1"), rtcText("RTC OK 12:00");

        QTest::newRow("full replies") << status << last << version << rtc << serial << ui << rtcText << "85.3";
        QTest::newRow("serial and counters absent")
            << QByteArray(R"({"ver":" 3.41 ","fwtype":5})") << last << version << rtc << OptText() << ui << rtcText
            << "85.3";
        // 3000000001 is above the signed 32-bit limit of 2147483647, so the serial must pass
        // through a wider number and still come out as plain digits.
        QTest::newRow("numeric serial") << QByteArray(R"({"ver":"3.41","serial":3000000001})") << last << version
                                        << rtc << OptText("3000000001") << ui << rtcText << "85.3";
        // The file ending is cut off whatever its case, and the outer spaces go as well: "
        // UI_2.2.BIN " becomes "UI_2.2".
        QTest::newRow(".BIN ui") << status << last << QByteArray(R"({"ui":" UI_2.2.BIN "})") << rtc << serial
                                 << OptText("UI_2.2") << rtcText << "85.3";
        // An empty name means no version at all, not a version with empty text.
        QTest::newRow("empty ui") << status << last << QByteArray(R"({"ui":""})") << rtc << serial << OptText()
                                  << rtcText << "85.3";
        // A reply of blanks counts as empty after trimming. The last flight's RTCtimed of "1" then
        // stands in for it and gives "RTC OK"; the next row shows that without it the status is
        // empty.
        QTest::newRow("RTCtimed with an empty rtc")
            << status << TextMap{{"RTCtimed", "1"}, {"F5J_height", "853"}} << version << QByteArray(R"({"rtc":" "})")
            << serial << ui << OptText("RTC OK") << "85.3";
        QTest::newRow("no RTCtimed, empty rtc") << status << last << version << QByteArray(R"({"rtc":""})") << serial
                                                << ui << OptText() << "85.3";
        // Heights arrive in tenths: 853 becomes "85.3" and -5 becomes "-0.5". Whole-number
        // division would turn -5 into 0 and lose the sign, which this row catches.
        QTest::newRow("height -5") << status << TextMap{{"F5J_height", "-5"}} << version << rtc << serial << ui
                                   << rtcText << "-0.5";
        // Zero is a measured height and shows as "0.0", unlike an absent one, which shows as a
        // dash.
        QTest::newRow("height 0") << status << TextMap{{"F5J_height", "0"}} << version << rtc << serial << ui
                                  << rtcText << "0.0";
        // Text that is not a whole number is not converted, even when it reads as a number, and
        // gives the same dash as an absent height.
        QTest::newRow("height 12.0") << status << TextMap{{"F5J_height", "12.0"}} << version << rtc << serial << ui
                                     << rtcText << "-";
        QTest::newRow("height absent") << status << TextMap{{"FLTnum", "12"}} << version << rtc << serial << ui
                                       << rtcText << "-";
    }

    void loadFromBleFields()
    {
        QFETCH(QByteArray, status);
        QFETCH(TextMap, last);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, rtc);
        QFETCH(OptText, serial);
        QFETCH(OptText, ui);
        QFETCH(OptText, rtcStatus);
        QFETCH(QString, height);
        f->logger->setTextReply("version", version);
        f->logger->setTextReply("rtc_status", rtc);
        // Fields of an earlier session, so that the load must set or clear each one.
        FakeLoggerHttp earlier;
        // This session over Wi-Fi fills six fields with "old". A load that forgot to clear one
        // would leave that word behind and fail the comparisons below.
        earlier.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("name_in_kesto: old\r\n"));
        earlier.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("old"));
        earlier.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("old"));
        connectOverWifi(*api, earlier, {QStringLiteral("old"), QStringLiteral("old"), QStringLiteral("old")});
        // Proves the starting point: if a field were empty here, the later check that it is
        // cleared would pass without showing anything.
        for (const auto &field : {api->firmwareVersion(), api->fwType(), api->uiVersion(), api->serialId(),
                                  api->deviceName(), api->rtcStatus()})
            QCOMPARE(field, OptText("old"));
        api->setDeviceIp(QStringLiteral("127.0.0.1:9"));
        const QJsonObject reply = object(status);

        // Created after the earlier session and the address are set, so the notifications of that
        // preparation are not counted.
        QSignalSpy changed(api, &Notifier::changed);
        load(reply, last);
        // The complete load, with what settle() runs after it, may announce exactly two changes; a
        // notification for each field would exceed that.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(api->deviceIp(), std::nullopt);
        QCOMPARE(api->ble(), ble);
        QCOMPARE(api->serialId(), serial);
        QCOMPARE(api->uiVersion(), ui);
        QCOMPARE(api->rtcStatus(), rtcStatus);
        QCOMPARE(api->lastFlight()->value("F5J_height"), height);
        QCOMPARE(api->deviceName(), OptText("Blue 7")); // config_get wins over the last flight's name
        // The number 5 becomes the text "5". The numeric serial row has no fwtype, so there the
        // field must end up empty instead of keeping "old".
        QCOMPARE(api->fwType(), reply.contains("fwtype") ? OptText("5") : OptText());

        const QJsonObject map = *api->flashStatus();
        const QString ver = reply.value("ver").toString();
        QCOMPARE(map.value("FirmwareVersion").toString(), ver); // untrimmed
        QCOMPARE(api->firmwareVersion(), OptText(ver.trimmed()));
        // Asking for a key that is absent yields an undefined value, not null, so presence is
        // checked apart from content.
        QVERIFY(map.contains("SerialID"));
        // A missing serial is stored as JSON null. A numeric one is stored here as text, while the
        // reply's own "serial" key below keeps the number.
        QCOMPARE(map.value("SerialID"), serial ? QJsonValue(*serial) : QJsonValue());
        QCOMPARE(map.value("serial"), reply.value("serial")); // the reply's own keys stay
        // Pairs the status map's key with the reply's key: recordsUsed of 10 must appear as
        // numberOfRecordsUsed of 10. A counter absent from the reply still gets its key, holding
        // null.
        const QList<QPair<QString, QString>> counters{{"numberOfRecordsUsed", "recordsUsed"},
                                                      {"maxRecordsAllowed", "maxRecords"},
                                                      {"currentFlight", "currentFlight"},
                                                      {"maxFlightsAllowed", "maxFlights"}};
        for (const auto &[key, from] : counters) {
            QVERIFY2(map.contains(key), qPrintable(key));
            QCOMPARE(map.value(key), reply.contains(from) ? reply.value(from) : QJsonValue());
        }
        QVERIFY(map.contains("FwType"));
        QVERIFY(api->hasDeviceSession());
    }

    void clockSync_data()
    {
        QTest::addColumn<QString>("fromNvs");
        QTest::addColumn<QByteArray>("setTimeReply");
        QTest::addColumn<int>("callbacks");
        QTest::addColumn<QStringList>("commands");

        // The clock is set before its status is read, so rtc_status reports the state after the
        // correction.
        const QStringList withClock{"version", "set_time", "rtc_status", "config_get", "flights_list"};
        QTest::newRow("from_NVS 0") << "0" << QByteArray(R"({"ok":true})") << 0
                                    << QStringList{"version", "rtc_status", "config_get", "flights_list"};
        QTest::newRow("from_NVS 1") << "1" << QByteArray(R"({"ok":true})") << 1 << withClock;
        // The command is still sent and the steps after it still run, but the callback must stay
        // silent because the clock was not set.
        QTest::newRow("from_NVS 1, set_time failing") << "1" << QByteArray("not json") << 0 << withClock;
    }

    void clockSync()
    {
        QFETCH(QString, fromNvs);
        QFETCH(QByteArray, setTimeReply);
        QFETCH(int, callbacks);
        QFETCH(QStringList, commands);
        f->logger->setTextReply("set_time", setTimeReply);
        int synced = 0;
        load(object(R"({"ver":"3.41","serial":"AV-1234ABCD"})"), TextMap{{"from_NVS", fromNvs}}, [&] { ++synced; });
        QCOMPARE(synced, callbacks);
        QCOMPARE(f->logger->commands(), commands);
        // Index 1 is the command after version. Midnight UTC on 2024-01-01 is 1704067200; the
        // start adds 5 seconds and init() one minute, giving 1704067265 with 250 ms left over. The
        // +02:00 offset must not enter. The value is exact because the load runs with the clock
        // standing still.
        if (fromNvs == "1")
            QCOMPARE(f->logger->requests.at(1), QByteArray(R"({"cmd":"set_time","secs":1704067265,"ms":250})"));
        // A reply that begins with a brace is the good one, so only the failing row expects a log
        // line, and exactly one.
        QCOMPARE(capturedLines().filter("BLE setTime() failed: ").size(), setTimeReply.startsWith('{') ? 0 : 1);
        // The steps after a failing set_time still run.
        QCOMPARE(api->rtcStatus(), OptText("RTC OK 12:00"));
        // The list the load fetched ahead is the one a user then gets: the logger is not asked again.
        DrivenTask<QString> list(api->getAllFlightRecordsCsv(false));
        QVERIFY2(list.run(*f->clock, 5s), qPrintable(capturedLines().join("\n")));
        QCOMPARE(list.result(), QStringLiteral("FLTnum;flight_mins\n7;4\n"));
        QCOMPARE(f->logger->commands().count(QStringLiteral("flights_list")), 1);
    }

    // Each later step only logs its failure and the next one runs.
    void laterStepsOnlyLog()
    {
        // These three replies cannot be parsed, while flights_list keeps its good one, so the list
        // of commands below shows whether the load got to its end.
        for (const char *cmd : {"version", "rtc_status", "config_get"})
            f->logger->setTextReply(cmd, "not json");
        load(object(R"({"ver":"3.41"})"), TextMap{{"RTCtimed", "1"}, {"name", "Kestrel"}});
        // The interface version has no substitute in the last flight. The clock status and the
        // name do, through RTCtimed and name, so those two are filled despite the failed commands.
        QCOMPARE(api->uiVersion(), std::nullopt);
        QCOMPARE(api->rtcStatus(), OptText("RTC OK"));
        QCOMPARE(api->deviceName(), OptText("Kestrel"));
        for (const char *line : {"BLE version() failed: ", "BLE rtcStatus() failed: ", "BLE configGet() failed: "})
            QCOMPARE(capturedLines().filter(line).size(), 1);
        QCOMPARE(f->logger->commands(), (QStringList{"version", "rtc_status", "config_get", "flights_list"}));
    }

    // The session begins with the list and the last flight fetched ahead, over the real link.
    void prefetchAfterLoad()
    {
        // Attaching first makes the progress notifier exist before the load, so the spy can be
        // connected in time to see the prefetch.
        api->attachBleForOta(ble);
        IntValueNotifier *notifier = api->fetchProgressNotifier();
        QVERIFY(notifier);
        QSignalSpy progress(notifier, &IntValueNotifier::valueChanged);
        load(object(R"({"ver":"3.41"})"), TextMap{{"FLTnum", "7"}});
        // The load must keep the same notifier object; a replacement would leave earlier listeners
        // connected to one that no longer reports progress.
        QCOMPARE(api->fetchProgressNotifier(), notifier);
        // The flight's prefetch does not start while time stands still, so the clock is moved
        // until its command appears. The load was given 7 as the last flight number.
        QVERIFY(advanceUntil(*f->clock, [&] { return f->logger->commands().contains("flight_telemetry"); }));
        // Asked for while it is fetched ahead (or after), flight 7 is not asked for again.
        DrivenTask<FlightDataMap> flight(api->getFlightData("7"));
        QVERIFY(flight.run(*f->clock, 60s));
        // The first three commands are version, rtc_status and config_get. A second
        // flight_telemetry here would mean that the user's request had not joined the prefetch.
        QCOMPARE(f->logger->commands().mid(3), (QStringList{"flights_list", "flight_telemetry"}));
        // The expected value goes through the same decoder, so this checks that the bytes arrive
        // whole over the link, not that decoding is right.
        QCOMPARE(flight.result(), DecodedFlightFile::decodeSingleFlightBlob(flightBlob(7)).toFlightDataJson());
        QVERIFY(progress.count() > 0);
        // Both now come from the caches.
        QCOMPARE(settleTask(*f->clock, api->getAllFlightRecordsCsv(false)), QStringLiteral("FLTnum;flight_mins\n7;4\n"));
        QCOMPARE(settleTask(*f->clock, api->getFlightData("7")).isEmpty(), false);
        // Three commands of the load plus the list and one flight; a cache miss in the two reads
        // above would raise the number.
        QCOMPARE(f->logger->commands().size(), 5);
    }

    void listenerOnceAfterTwoLoads()
    {
        // Two loads on the same link must leave one listener on it. With two, a single loss would
        // be logged twice.
        load(object(R"({"ver":"3.41","serial":"AV-1"})"), {});
        load(object(R"({"ver":"3.41","serial":"AV-1"})"), {});
        int downNotifications = 0;
        connect(ble, &Notifier::changed, this, [&] {
            if (ble->connState() == BleConnState::disconnected)
                ++downNotifications;
        });
        f->central->loseLink(BleFixture::kAddress);
        f->clock->advance(1500ms);
        settle();
        QVERIFY(downNotifications > 0);
        // Compares with the test's own count instead of a fixed number, since one loss may be
        // announced more than once while the link is down.
        QCOMPARE(capturedLines().filter("ApiService: BLE link lost").size(), downNotifications);
    }

    // A lost link whose logger is remembered: its reconnect reads the logger
    // again. Until then every read loads (none of the state of before is
    // shown); a reconnect that fails leaves them failed, without trying again
    // by itself, and a reload then reads the logger whole.
    void lostLinkReadsTheLoggerAgain_data()
    {
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("the logger answers again") << true;
        QTest::newRow("the reconnect is refused") << false;
    }

    void lostLinkReadsTheLoggerAgain()
    {
        QFETCH(bool, reconnects);
        FakeBleLogger &logger = *f->logger;
        // The first load gets its status and last flight as arguments, so this reply and the next
        // matter only when the service reads the logger by itself.
        logger.setTextReply("flash_status", R"({"ver":"3.41","serial":"AV-1","recordsUsed":5,"maxRecords":10})");
        logger.setTextReply("last_flight", "FLTnum=9&flight_mins=4&flight_secs=2&F5J_height=853");
        // Flight 8 is handed in while the logger answers 9, so seeing 9 later proves a fresh read
        // instead of restored old data.
        load(object(R"({"ver":"3.41","serial":"AV-1"})"), TextMap{{"FLTnum", "8"}});
        // Waits for the flight prefetch to start and then gives it five seconds, to keep its
        // traffic out of the command list taken after the loss.
        QVERIFY(advanceUntil(*f->clock, [&] { return logger.commands().contains("flight_telemetry"); }));
        f->clock->advance(5s);
        settle();
        QCOMPARE(api->uiVersionState(), LoadState::present);
        const int connects = f->central->connectCalls;
        logger.requests.clear();

        // Set before the link is lost, so that the very first reconnect is already refused.
        if (!reconnects)
            f->central->connectFailure = QStringLiteral("out of range");
        f->central->loseLink(BleFixture::kAddress);
        f->clock->advance(1500ms);
        // Only due timers run here, not settle(), because the states must be read between the loss
        // and the end of the reconnect.
        f->clock->runDue();
        QCOMPARE(ble->connState(), BleConnState::disconnected);
        for (const LoadState state : {api->lastFlightState(), api->rtcState(), api->uiVersionState()})
            QCOMPARE(state, LoadState::loading);
        QCOMPARE(api->serialId(), std::nullopt);
        QCOMPARE(api->lastFlight(), std::nullopt);

        // True once none of the three reads is loading. It accepts present as well as failed, so
        // both rows can wait on it and check the outcome afterwards.
        const auto settled = [&] {
            return api->lastFlightState() != LoadState::loading && api->rtcState() != LoadState::loading
                   && api->uiVersionState() != LoadState::loading;
        };
        QVERIFY2(advanceUntil(*f->clock, settled), qPrintable(capturedLines().join("\n")));
        // One attempt in both rows: the answered reconnect needs no second one and the refused one
        // is not repeated.
        QCOMPARE(f->central->connectCalls, connects + 1);
        if (reconnects) {
            // Here flash_status and last_flight come first, as nobody hands them in. The list and
            // the flight have not been asked for by this point.
            QCOMPARE(logger.commands(), (QStringList{"flash_status", "last_flight", "version", "rtc_status", "config_get"}));
            QCOMPARE(api->lastFlightState(), LoadState::present);
            QCOMPARE(api->uiVersionState(), LoadState::present);
            QCOMPARE(api->rtcState(), LoadState::present);
            QCOMPARE(api->serialId(), OptText("AV-1"));
            QCOMPARE(api->lastFlight()->value("FLTnum"), QStringLiteral("9"));
            QCOMPARE(api->lastFlight()->value("F5J_height"), QStringLiteral("85.3"));
            QCOMPARE(api->flashStatus()->value("numberOfRecordsUsed").toInt(), 5);
            QCOMPARE(api->uiVersion(), OptText("UI_2.1"));
            QCOMPARE(api->deviceName(), OptText("Blue 7"));
            return;
        }
        for (const LoadState state : {api->lastFlightState(), api->rtcState(), api->uiVersionState()})
            QCOMPARE(state, LoadState::failed);
        QCOMPARE(api->serialId(), std::nullopt);
        QVERIFY(logger.commands().isEmpty());
        // No reconnect of its own after that.
        f->clock->advance(60s);
        settle();
        QCOMPARE(f->central->connectCalls, connects + 1);

        // The logger is back: a reload reconnects and reads it whole.
        f->central->connectFailure.reset();
        DrivenTask<void> reload(api->reloadDeviceStatus());
        // A QCoro task runs at once up to its first wait, so the state has to change from failed
        // to loading before the clock moves.
        QCOMPARE(api->lastFlightState(), LoadState::loading);
        QVERIFY(reload.run(*f->clock, 60s));
        QVERIFY(!reload.failed());
        QCOMPARE(logger.commands(), (QStringList{"flash_status", "last_flight", "version", "rtc_status", "config_get"}));
        QCOMPARE(api->lastFlightState(), LoadState::present);
        QCOMPARE(api->rtcState(), LoadState::present);
        QCOMPARE(api->serialId(), OptText("AV-1"));
    }

    // After reading it again failed, a reconnect made for another request
    // (a flight asked for) reads the logger too; a link the repartition flow
    // attached is never read by itself.
    void laterReconnectReadsTheLoggerAgain()
    {
        FakeBleLogger &logger = *f->logger;
        logger.setTextReply("flash_status", R"({"ver":"3.41","serial":"AV-1"})");
        logger.setTextReply("last_flight", "FLTnum=9");
        load(object(R"({"ver":"3.41","serial":"AV-1"})"), TextMap{{"FLTnum", "8"}});
        QVERIFY(advanceUntil(*f->clock, [&] { return logger.commands().contains("flight_telemetry"); }));
        f->clock->advance(5s);
        settle();
        f->central->connectFailure = QStringLiteral("out of range");
        f->central->loseLink(BleFixture::kAddress);
        // The refused reconnect must have run its course first; otherwise the flight request below
        // could meet one still under way.
        QVERIFY(advanceUntil(*f->clock, [&] { return api->lastFlightState() == LoadState::failed; }));
        logger.requests.clear();

        f->central->connectFailure.reset();
        DrivenTask<FlightDataMap> flight(api->getFlightData("7"));
        QVERIFY(flight.run(*f->clock, 60s));
        // The flight and the reading of the logger are separate tasks, so the flight being done
        // does not mean the fields are filled yet.
        QVERIFY(advanceUntil(*f->clock, [&] { return api->lastFlightState() == LoadState::present; }));
        QVERIFY(logger.commands().contains("flash_status"));
        QCOMPARE(api->serialId(), OptText("AV-1"));

        // The repartition flow's link: lost and back, nothing is sent for the flight tab.
        api->attachBleForOta(ble);
        logger.requests.clear();
        f->central->loseLink(BleFixture::kAddress);
        f->clock->advance(1500ms);
        settle();
        // The attachment leaves this link without reads of its own, so after the loss the state is
        // notAsked instead of loading or failed.
        QCOMPARE(api->lastFlightState(), LoadState::notAsked);
        // Half a minute gives a wrongly started read time to reach the log before its absence is
        // checked.
        f->clock->advance(30s);
        settle();
        QVERIFY2(!logger.commands().contains("flash_status"), qPrintable(logger.commands().join(',')));
    }

    // A drop while the logger is remembered keeps the attachment and the queued
    // download; disconnect() then ends the session and fails the waiting caller.
    void linkDropThenDisconnect()
    {
        FakeBleLogger &logger = *f->logger;
        // Leaving the list unanswered keeps the queue busy, which is what makes the flight request
        // below wait. Other commands get a plain success so that the load can reach the list.
        logger.handler = [](const QJsonObject &request, const QByteArray &) {
            if (request.value("cmd") == "flights_list")
                return FakeBleLogger::Reply::silence(); // the list prefetch stays running
            return FakeBleLogger::Reply::ofText(R"({"ok":true})");
        };
        load(object(R"({"ver":"3.41","serial":"AV-1"})"), {});
        QCOMPARE(logger.commands().last(), QStringLiteral("flights_list"));

        // Flight 7 waits behind the list in hand.
        DrivenTask<FlightDataMap> waiting(api->getFlightData("7"));
        settle();
        QVERIFY(!waiting.isDone());
        QVERIFY(!logger.commands().contains("flight_telemetry"));

        f->central->loseLink(BleFixture::kAddress);
        f->clock->advance(1500ms);
        settle();
        QCOMPARE(ble->connState(), BleConnState::disconnected);
        QVERIFY(capturedLines().contains("ApiService: BLE link lost — clearing device data (session kept for reconnect)"));
        QCOMPARE(api->serialId(), std::nullopt);
        QCOMPARE(api->ble(), ble);
        QVERIFY(api->hasBleSession());
        QVERIFY(!waiting.isDone()); // still queued: a cleared queue fails its callers

        // An ordered disconnect ends the session, unlike the drop above: the attachment goes and
        // the queue is cleared, which fails the waiting caller.
        settleTask(*f->clock, ble->disconnect());
        settle();
        QVERIFY(waiting.isDone());
        try {
            // Reading the result throws the task's failure. Without an exception the next line
            // fails the test, so a caller that quietly got an empty flight would be noticed.
            waiting.result();
            QFAIL("the queued caller must fail");
        } catch (const AppFailure &e) {
            QCOMPARE(e.toString(), "Bad state: " + DeviceFailureTexts::disconnected);
        }
        QCOMPARE(api->ble(), nullptr);
        // The request failed while still queued, so it must not have reached the logger at any
        // time.
        QVERIFY(!logger.commands().contains("flight_telemetry"));
        QVERIFY(capturedLines().contains("ApiService: BLE link lost — clearing device data"));
    }

    // A load whose session ends while it waits (the user went home, another
    // logger connected) stops: it neither sends the rest nor fills the fields.
    void loadStopsWhenItsSessionEnds()
    {
        // Silence on the first command holds the load at its first step. The other commands would
        // return usable values, so a load that went on would visibly fill the name and the clock
        // status.
        f->logger->handler = [](const QJsonObject &request, const QByteArray &) {
            if (request.value("cmd") == "version")
                return FakeBleLogger::Reply::silence();
            return FakeBleLogger::Reply::ofText(R"({"ok":true,"rtc":"RTC OK","name_in_kesto":"Blue 7"})");
        };
        DrivenTask<void> loading(api->loadFromBle(ble, object(R"({"ver":"3.41","serial":"AV-1"})"),
                                                  TextMap{{"from_NVS", "1"}}, {}));
        settle();
        QCOMPARE(f->logger->commands(), QStringList{"version"});
        api->clearDeviceData();
        // The load is still waiting for the silent command, so time has to pass before it can end.
        // It must end normally, since a session that is over is no failure for its caller.
        QVERIFY(loading.run(*f->clock, 60s));
        QVERIFY(!loading.failed());
        // The pattern matches entries other than exactly "version", so a repeated version request
        // is tolerated while a later step, set_time included, is not.
        QCOMPARE(f->logger->commands().filter(QRegularExpression("^(?!version$)")), QStringList());
        QCOMPARE(api->deviceName(), std::nullopt);
        QCOMPARE(api->rtcStatus(), std::nullopt);
        QCOMPARE(api->ble(), nullptr);
    }

    void configNameCachedForTheConnectedLogger()
    {
        // This test uses a bare link object instead of the service from init(), because it records
        // the names handed to it for caching.
        FakeBleLink link;
        link.configGetReply = object(R"({"name_in_kesto":" Blue 7 "})");
        AvBleDevice device;
        device.id = QStringLiteral("aa:bb:cc:dd:ee:09");
        link.device = device;
        // The configured name wins over "Old" from the last flight, and it is the trimmed form
        // that is cached under the device's id.
        blockingWait(api->loadFromBle(&link, {}, TextMap{{"name", "Old"}}, {}));
        QCOMPARE(api->deviceName(), OptText("Blue 7"));
        QCOMPARE(link.cachedNames, (QList<QPair<QString, QString>>{{"aa:bb:cc:dd:ee:09", "Blue 7"}}));
        // Without a connected device there is no id to store a name under, so the second load must
        // leave the list of cached names at one entry.
        link.device.reset();
        blockingWait(api->loadFromBle(&link, {}, {}, {}));
        QCOMPARE(link.cachedNames.size(), 1);
        // The link has no version reply set, so each of the two loads logs one failure and still
        // goes on to the name.
        QCOMPARE(capturedLines().filter("BLE version() failed: ").size(), 2);
        // The link is a local object, so the service has to let go of it before this function
        // returns and destroys it.
        api->clearDeviceData();
    }

    // The queue over the real link: a user's flight removes the queued
    // prefetches and follows the running one after its 300 ms pause.
    void userFlightOvertakesPrefetchesOverTheLink()
    {
        FakeBleLogger &logger = *f->logger;
        for (int n : {3, 4, 5})
            logger.setFlightBlob(n, flightBlob(n));
        // Flight replies are held until releaseHeld(), which keeps flight 3 running while the
        // user's request arrives.
        logger.heldCommands = {"flight_telemetry"};
        // Lists the flight ids in the order they were sent. A request without an id would show as
        // 0, so unexpected commands are noticed too.
        const auto ids = [&] {
            QList<int> out;
            for (const QByteArray &r : logger.requests)
                out << object(r).value("id").toInt();
            return out;
        };
        // Attaching without a load sends none of the load's commands, so the id list holds flights
        // alone.
        api->attachBleForOta(ble);
        api->prefetchFlights({"3", "4", "5"});
        settle();
        DrivenTask<FlightDataMap> user(api->getFlightData("7"));
        settle();
        QCOMPARE(ids(), QList<int>{3});
        logger.releaseHeld();
        settle();
        // The two steps of 299 ms and 1 ms pin the pause from both sides: nothing may be sent
        // before 300 ms, and flight 7 must go out at exactly that point.
        f->clock->advance(299ms);
        settle();
        QCOMPARE(ids(), QList<int>{3});
        f->clock->advance(1ms);
        settle();
        QCOMPARE(ids(), (QList<int>{3, 7}));
        // Flight 7 was held like flight 3, so it needs its own release.
        logger.releaseHeld();
        settle();
        QVERIFY(user.isDone());
        QCOMPARE(user.result(), DecodedFlightFile::decodeSingleFlightBlob(flightBlob(7)).toFlightDataJson());
        // One second is longer than three pauses of 300 ms, enough for flights 4 and 5 to be sent
        // if they were still queued.
        f->clock->advance(1s);
        settle();
        QCOMPARE(ids(), (QList<int>{3, 7})); // the prefetches of 4 and 5 went
        // The prefetched flight 3 comes from the cache.
        QCOMPARE(settleTask(*f->clock, api->getFlightData("3")),
                 DecodedFlightFile::decodeSingleFlightBlob(flightBlob(3)).toFlightDataJson());
        QCOMPARE(ids(), (QList<int>{3, 7}));
    }
};

// Supplies a main function with an application object that needs no display. The generated moc
// code is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(BleSessionTest)
#include "tst_ble_session.moc"
