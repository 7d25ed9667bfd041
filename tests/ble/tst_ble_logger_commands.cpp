/*
 * Drives the logger's BLE commands against a simulated logger and a test clock, and checks the
 * request bytes, the outcome, the number of attempts and the elapsed time. A test builds its own
 * BleParts fixture, connects it where the case needs a link, scripts the fake logger's reply or
 * fault, then runs the returned task until it yields a value or a failure text. Time is read from
 * the fixture's clock, so time-outs of many seconds compare exactly to the millisecond. Faults are
 * scripted before the command is driven, because the fake logger consults them while it answers.
 */
#include "bin/flight_image_builder.h"
#include "support/ble_fixture.h"
#include "services/ble/ble_failure_texts.h"
#include "support/stored_prefs.h"
#include "utils/bin/flight_data_decoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Fields = BleLoggerCommands::Fields;
using TextMap = QMap<QString, QString>;

// A flight blob whose bytes hold the three wire bytes 0x02, 0x03 and 0x7D.
QByteArray blobWithWireBytes()
{
    // The three values are picked for their bytes, not as plausible flight data: 0x7D03 supplies
    // 0x7D and 0x03, 0x0203 supplies 0x02 and 0x03. Since both bytes of each value matter and not
    // their order, the blob holds them in either byte order.
    flightimage::Slot slot;
    slot.fltNum = 7;
    slot.f5jHeight = 0x7D03;
    slot.takeOffMillis = 0x0203;
    QList<QByteArray> blocks;
    // Three blocks with indexes 0 to 2 and times 10000, 10100 and 10200, all carrying the slot's
    // flight number 7. The altitude 0x027D repeats two of the wire bytes within the blocks, so
    // they occur in the slot and in the flight data.
    for (int i = 0; i < 3; ++i) {
        flightimage::Full f;
        f.flightNumber = 7;
        f.index = quint16(i);
        f.timeMillis = 10000 + 100 * i;
        f.altitude = 0x027D;
        blocks.append(flightimage::packBlock(f));
    }
    return flightimage::packBlob(slot, blocks);
}

} // namespace

// Qt Test runs the private slots one after another and pairs a test with the slot of the same name
// plus "_data", calling the test once for each row. Renaming one of a pair without the other
// leaves QFETCH without its columns. No fixture is kept in the class, so rows don't influence each
// other.
class TstBleLoggerCommands : public QObject {
    Q_OBJECT
private slots:
    void requestBytes_data();
    void requestBytes();
    void okReplies_data();
    void okReplies();
    void attemptsAndIdleTimeouts_data();
    void attemptsAndIdleTimeouts();
    void eraseWithoutLogger();
    void telemetryFallback_data();
    void telemetryFallback();
    void lastFlight_data();
    void lastFlight();
    void flightsListWaitsOutLongSilences();
    void flashStatusLearnsShortId();
    void flashStatusNotAnObject();
    void readersParseJsonObjects_data();
    void readersParseJsonObjects();
};

// Rows give the exact bytes of the first request, so key order, number format and the absence of
// spaces count as part of the protocol.
void TstBleLoggerCommands::requestBytes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("setTime from the clock") << "setTime"
                                            << QByteArray(R"({"cmd":"set_time","secs":1704067205,"ms":250})");
    QTest::newRow("flightTelemetry(7)") << "flightTelemetry"
                                        << QByteArray(R"({"cmd":"flight_telemetry","id":7,"fmt":"cobs"})");
    // The keys are not in alphabetical order, so a container that sorts its keys would send alpha,
    // mid, zeta and fail this row. The values also cover text, an integer and a fraction.
    QTest::newRow("configSet keeps the caller's order")
        << "configSet" << QByteArray(R"({"cmd":"config_set","zeta":"b","alpha":10,"mid":1.5})");
    QTest::newRow("wifiSet keeps the caller's order")
        << "wifiSet" << QByteArray(R"({"cmd":"wifi_set","ssid":"Field","pass":"x","ap":true})");
    QTest::newRow("flightsList") << "flightsList" << QByteArray(R"({"cmd":"flights_list"})");
    QTest::newRow("flashStatus") << "flashStatus" << QByteArray(R"({"cmd":"flash_status"})");
}

// Starts a command, looks at its request while the command still waits for an answer, then lets it
// run out.
void TstBleLoggerCommands::requestBytes()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, request);
    // The clock starts at 2024-01-01 00:00:05.250 UTC. Midnight is 1704067200 s since the epoch,
    // so setTime must send secs 1704067205 and ms 250.
    BleParts f(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 5, 250), Qt::UTC));
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    // Without an answer the command stays pending, and the request can be checked before any reply
    // is handled.
    f.logger->silent = true;

    // Declared after the fixture, so it is destroyed first and the running task does not outlive
    // the parts it uses.
    std::optional<DrivenTask<void>> running;
    auto launch = [&](auto task) {
        // The commands return tasks of different result types, and this coroutine wraps each as a
        // Task<void> that drops the result. The task comes in as a parameter because parameters
        // are kept in the coroutine's frame; a lambda capture would dangle once the lambda is gone
        // and the coroutine is still suspended.
        auto body = [](decltype(task) t) -> QCoro::Task<void> { co_await std::move(t); };
        running.emplace(body(std::move(task)));
    };
    if (command == "setTime") {
        launch(ble.setTime());
    } else if (command == "flightTelemetry") {
        launch(ble.flightTelemetry(7));
    } else if (command == "configSet") {
        Fields values = Fields::object();
        values["zeta"] = "b";
        values["alpha"] = 10;
        values["mid"] = 1.5;
        launch(ble.configSet(values));
    } else if (command == "wifiSet") {
        Fields values = Fields::object();
        values["ssid"] = "Field";
        values["pass"] = "x";
        values["ap"] = true;
        launch(ble.wifiSet(values));
    } else if (command == "flightsList") {
        launch(ble.flightsList());
    } else {
        launch(ble.flashStatus());
    }
    // Work already due on the test clock must run first; the request may then still need turns of
    // the real event loop, hence the polling check.
    f.clock->runDue();
    QTRY_VERIFY(!f.logger->requests.isEmpty());
    // Only the first request is compared, as a silent logger can make a command send it again.
    QCOMPARE(f.logger->requests.first(), request);
    // The command is driven to its end on the test clock, so no suspended coroutine is left when
    // the fixture goes away.
    QVERIFY(running->run(*f.clock));
}

// Rows cover how a reply with "ok" is judged and whether the logger stays remembered. Only a JSON
// true is a success: the text "true" and the number 0 both fail. A failure takes its text from
// "err" if there is one, otherwise from the command name.
void TstBleLoggerCommands::okReplies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply"); // empty: the logger stays silent; "lost": the link drops
    QTest::addColumn<QString>("failure");  // empty: done
    QTest::addColumn<bool>("remembered");  // the logger is still remembered afterwards
    QTest::addColumn<int>("requests");

    QTest::newRow("sleep ok") << "sleep" << QByteArray(R"({"ok":true})") << "" << false << 1;
    QTest::newRow("sleep refused") << "sleep" << QByteArray(R"({"ok":false})") << "Exception: sleep failed" << true << 1;
    QTest::newRow("sleep busy") << "sleep" << QByteArray(R"({"ok":false,"err":"busy"})") << "Exception: busy" << true << 1;
    QTest::newRow("ok as text is no success")
        << "sleep" << QByteArray(R"({"ok":"true"})") << "Exception: sleep failed" << true << 1;
    QTest::newRow("config_set refused")
        << "configSet" << QByteArray(R"({"ok":0})") << "Exception: config_set failed" << true << 1;
    QTest::newRow("wifi_set without restart") << "wifiSet" << QByteArray(R"({"ok":true})") << "" << true << 1;
    // The restart flag makes the app forget the logger only together with an ok reply; the refused
    // row below carries the same flag and the logger stays remembered.
    QTest::newRow("wifi_set with restart") << "wifiSet" << QByteArray(R"({"ok":true,"restart":true})") << "" << false << 1;
    QTest::newRow("wifi_set refused")
        << "wifiSet" << QByteArray(R"({"ok":false,"restart":true})") << "Exception: wifi_set failed" << true << 1;
    QTest::newRow("erase ok") << "erase" << QByteArray(R"({"ok":true})") << "" << false << 1;
    // Unlike a refused sleep, a refused erase still leaves the logger forgotten.
    QTest::newRow("erase refused") << "erase" << QByteArray(R"({"ok":false})") << "Exception: erase failed" << false << 1;
    QTest::newRow("erase err") << "erase" << QByteArray(R"({"ok":false,"err":"locked"})") << "Exception: locked" << false
                               << 1;
    QTest::newRow("erase silent counts as started") << "erase" << QByteArray() << "" << false << 1;
    // Neither silence nor a lost link is repeated for erase: one request is expected, and the
    // missing answer is taken as a started erase.
    QTest::newRow("erase link lost counts as started") << "erase" << QByteArray("lost") << "" << false << 1;
}

// Sets up one reply, runs the command and checks failure text, reconnect state and request count
// together.
void TstBleLoggerCommands::okReplies()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    QFETCH(bool, remembered);
    QFETCH(int, requests);
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    // The fake logger is keyed by the command name on the wire, which differs from the method name
    // for two commands; sleep and erase are the same in both.
    const QString cmd = command == "configSet" ? "config_set" : command == "wifiSet" ? "wifi_set" : command;
    if (reply.isEmpty()) {
        f.logger->silent = true;
    } else if (reply == "lost") {
        // A valid reply is needed here so that there is something to cut: the link drops after 3
        // of its bytes, once.
        f.logger->setTextReply(cmd, R"({"ok":true})");
        f.logger->linkLossReplies = 1;
        f.logger->linkLossAfterBytes = 3;
    } else {
        f.logger->setTextReply(cmd, reply);
    }

    // Taken after connecting, so the time spent on the connection is not counted.
    const qint64 started = f.clock->elapsedMs();
    QString text;
    if (command == "sleep")
        text = failureOf(*f.clock, ble.sleep());
    else if (command == "erase")
        text = failureOf(*f.clock, ble.erase());
    else if (command == "configSet")
        text = failureOf(*f.clock, ble.configSet(Fields::object()));
    else
        text = failureOf(*f.clock, ble.wifiSet(Fields::object()));
    QCOMPARE(text, failure);
    QCOMPARE(f.link->canReconnect(), remembered);
    QCOMPARE(f.logger->requests.size(), requests);
    if (command == "erase" && reply.isEmpty())
        QCOMPARE(f.clock->elapsedMs() - started, qint64(4000)); // one attempt of 4 s
    // The row with the lost link has no connection left and skips this part. In the other rows
    // that forget the logger, a still open link must no longer be polled.
    if (!remembered && f.link->connState() == BleConnState::connected) {
        // The logger goes away now: the keepalive has stopped.
        const int reads = f.logger->keepaliveReads;
        // The read count is taken before the clock moves 10 s on; an equal count afterwards shows
        // that no keepalive read ran in between.
        f.clock->advance(10s);
        QCOMPARE(f.logger->keepaliveReads, reads);
    }
}

// Each command's attempts and idle time-out against a silent logger.
void TstBleLoggerCommands::attemptsAndIdleTimeouts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("idleMs");
    QTest::newRow("flights_list") << "flightsList" << 3 << qint64(30000);
    QTest::newRow("config_get") << "configGet" << 3 << qint64(8000);
    QTest::newRow("config_set") << "configSet" << 3 << qint64(8000);
    QTest::newRow("hwstatus") << "hwStatus" << 3 << qint64(8000);
    QTest::newRow("rtc_status") << "rtcStatus" << 3 << qint64(8000);
    QTest::newRow("set_time") << "setTime" << 3 << qint64(8000);
    QTest::newRow("version") << "version" << 3 << qint64(8000);
    QTest::newRow("last_flight") << "lastFlight" << 3 << qint64(8000);
    QTest::newRow("sleep") << "sleep" << 3 << qint64(8000);
    QTest::newRow("wifi_set") << "wifiSet" << 3 << qint64(8000);
    // The default idle time of flash_status; a caller may pass another one, as later tests do with
    // 4 s.
    QTest::newRow("flash_status") << "flashStatus" << 2 << qint64(6000);
}

// Lets each command exhaust its attempts, then derives the total duration from the row and
// compares it exactly.
void TstBleLoggerCommands::attemptsAndIdleTimeouts()
{
    QFETCH(QString, command);
    QFETCH(int, attempts);
    QFETCH(qint64, idleMs);
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    f.logger->silent = true;
    const qint64 started = f.clock->elapsedMs();
    QString text;
    if (command == "flightsList")
        text = failureOf(*f.clock, ble.flightsList());
    else if (command == "configGet")
        text = failureOf(*f.clock, ble.configGet());
    else if (command == "configSet")
        text = failureOf(*f.clock, ble.configSet(Fields::object()));
    else if (command == "hwStatus")
        text = failureOf(*f.clock, ble.hwStatus());
    else if (command == "rtcStatus")
        text = failureOf(*f.clock, ble.rtcStatus());
    else if (command == "setTime")
        text = failureOf(*f.clock, ble.setTime());
    else if (command == "version")
        text = failureOf(*f.clock, ble.version());
    else if (command == "lastFlight")
        text = failureOf(*f.clock, ble.lastFlight());
    else if (command == "sleep")
        text = failureOf(*f.clock, ble.sleep());
    else if (command == "wifiSet")
        text = failureOf(*f.clock, ble.wifiSet(Fields::object()));
    else
        text = failureOf(*f.clock, ble.flashStatus());
    // Only the start is compared, because the text ends with the name of the command.
    QVERIFY2(text.startsWith(QStringLiteral("TimeoutException: Sin respuesta a ")), qPrintable(text));
    QCOMPARE(f.logger->requests.size(), attempts);
    // i x 500 ms after time-out i; nothing was received, so the link stays.
    qint64 pauses = 0;
    // The last attempt has no pause after it. With 3 attempts of 8000 ms the pauses are 500 +
    // 1000, so 24000 + 1500 = 25500 ms pass; flash_status with 2 attempts takes 12000 + 500 =
    // 12500 ms.
    for (int i = 1; i < attempts; ++i)
        pauses += i * 500;
    QCOMPARE(f.clock->elapsedMs() - started, attempts * idleMs + pauses);
    QCOMPARE(f.link->connState(), BleConnState::connected);
}

// The fixture is left unconnected on purpose: the command must fail at once with the "not
// connected" text and write no request. This keeps a missing link apart from a link lost during an
// erase, which counts as started.
void TstBleLoggerCommands::eraseWithoutLogger()
{
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QCOMPARE(failureOf(*f.clock, ble.erase()), "Bad state: " + BleFailureTexts::notConnected);
    QVERIFY(f.logger->requests.isEmpty());
}

// Rows list the formats requested in order. "cobs" gets up to two attempts, and "bin" follows only
// when both ended with a lost link; silence or a blob that can't be decoded ends the command
// without it.
void TstBleLoggerCommands::telemetryFallback_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");     // empty: the flight decodes
    QTest::addColumn<QStringList>("formats"); // "fmt" of every request, in order
    QTest::newRow("stuffed blob") << "" << "" << QStringList{"cobs"};
    QTest::newRow("silent twice: time-out, no bin")
        << "silent" << "TimeoutException: Sin respuesta a flight_telemetry" << QStringList{"cobs", "cobs"};
    QTest::newRow("link lost twice: bin follows")
        << "lost" << "" << QStringList{"cobs", "cobs", "bin"};
    QTest::newRow("bin with bad Base64")
        << "badBase64" << "FormatException: flight_telemetry: Base64 inválido" << QStringList{"cobs", "cobs", "bin"};
    QTest::newRow("undecodable blob") << "undecodable" << "FormatException" << QStringList{"cobs"};
    QTest::newRow("bin with a line end") << "base64Crlf" << "" << QStringList{"cobs", "cobs", "bin"};
    QTest::newRow("bin silent: two attempts of 10 s")
        << "binSilent" << "TimeoutException: Sin respuesta a flight_telemetry"
        << QStringList{"cobs", "cobs", "bin", "bin"};
}

// Runs flightTelemetry(7) under one fault and compares both the sequence of formats and the
// decoded flight with a direct decoding of the same blob.
void TstBleLoggerCommands::telemetryFallback()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    QFETCH(QStringList, formats);
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    // Five bytes are too few for a flight but still hold the three wire bytes, so the transfer
    // works and the decoding is what fails.
    const QByteArray blob = fault == "undecodable" ? QByteArray("\x02\x03\x7D\x01\x02", 5) : blobWithWireBytes();
    QVERIFY(blob.contains('\x02') && blob.contains('\x03') && blob.contains('\x7D'));
    f.logger->setFlightBlob(7, blob);
    if (fault == "silent") {
        // Just the two cobs requests go unanswered. A third request would get its reply, so the
        // missing "bin" in this row comes from the command and not from the logger.
        f.logger->silentRequests = 2;
    } else if (fault == "lost" || fault == "badBase64" || fault == "base64Crlf" || fault == "binSilent") {
        // The first two replies break off after 40 bytes, which uses up both cobs attempts; the
        // third request, in format bin, gets a whole reply unless the branches below change it.
        f.logger->linkLossReplies = 2;
        f.logger->linkLossAfterBytes = 40;
        if (fault == "badBase64") {
            // The asterisk is outside the Base64 alphabet, so a strict decoder must reject the
            // text instead of skipping the character.
            f.logger->base64Override = "AAAA*AAA";
            f.logger->frameShortReplies = true;
        } else if (fault == "base64Crlf") {
            // A correct Base64 text with a trailing line end, which must decode to the same
            // flight.
            f.logger->base64Override = blob.toBase64() + "\r\n";
        } else if (fault == "binSilent") {
            // Answers cobs with the blob, so the two link losses above still have a reply to cut,
            // and stays silent for bin. The blob is captured by value because the handler is
            // stored in the fake logger.
            f.logger->handler = [blob](const QJsonObject &request, const QByteArray &) {
                return request.value("fmt").toString() == "bin" ? FakeBleLogger::Reply::silence()
                                                                 : FakeBleLogger::Reply::ofBinary(blob);
            };
        }
    }

    FlightDataMap map;
    QString text;
    try {
        map = drive(*f.clock, ble.flightTelemetry(7));
    } catch (const AppFailure &e) {
        text = e.toString();
    }
    QStringList seen;
    // The format is read back from the raw requests, so the order also shows when the fallback
    // took place.
    for (const QByteArray &r : f.logger->requests)
        seen << QJsonDocument::fromJson(r).object().value("fmt").toString();
    QCOMPARE(seen, formats);
    if (failure.isEmpty()) {
        QCOMPARE(text, QString());
        QCOMPARE(map, DecodedFlightFile::decodeSingleFlightBlob(blob).toFlightDataJson());
        // Two empty maps would also compare equal, so the flight must hold data.
        QVERIFY(!map.isEmpty());
    } else {
        QVERIFY2(text.startsWith(failure), qPrintable(text));
    }
    // Indexes 2 and 3 are the two bin requests. Their distance is 10000 ms of silence plus 500 ms,
    // hence 10500.
    if (fault == "binSilent") // one request a write: 10 s idle, then the 500 ms pause
        QCOMPARE(f.logger->writeTimes.at(3) - f.logger->writeTimes.at(2), qint64(10500));
}

// Rows describe the parsing of a query string into a map, mainly where input is incomplete or
// badly escaped.
void TstBleLoggerCommands::lastFlight_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<TextMap>("map");
    QTest::newRow("two keys") << "FLTnum=12&F5J_height=853"
                              << TextMap{{"FLTnum", "12"}, {"F5J_height", "853"}};
    // Traced by piece: "a=1" sets a, the empty piece is skipped, "b" gets an empty value, "=3" is
    // dropped for lack of a key, and "a=2" replaces the first a.
    QTest::newRow("empty pieces, no value, no key, repeat")
        << "a=1&&b&=3&a=2" << TextMap{{"a", "2"}, {"b", ""}};
    // Splitting comes before unescaping. Otherwise %3D and %26 would act as separators, and the
    // key "x=y" and the value "a&b" would fall apart. A plus becomes a space.
    QTest::newRow("plus and UTF-8 escapes") << "pilot=J%C3%B6rg+M%C3%BCller&x%3Dy=a%26b"
                                            << TextMap{{"pilot", "Jörg Müller"}, {"x=y", "a&b"}};
    QTest::newRow("value keeps its later =") << "k=a=b" << TextMap{{"k", "a=b"}};
    QTest::newRow("malformed escapes stay literal")
        << "a=%ZZ&b=50%&c=%4" << TextMap{{"a", "%ZZ"}, {"b", "50%"}, {"c", "%4"}};
    // The escape takes exactly two digits, so %FF is one invalid byte and the B after it remains a
    // letter.
    QTest::newRow("invalid UTF-8 becomes U+FFFD") << "n=A%FFB" << TextMap{{"n", "A\uFFFDB"}};
}

// Feeds one query string through the whole command and compares the resulting map; odd input must
// not cost the connection either.
void TstBleLoggerCommands::lastFlight()
{
    QFETCH(QString, reply);
    QFETCH(TextMap, map);
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    f.logger->frameShortReplies = true; // a query string is no JSON: it travels framed
    f.logger->setTextReply("last_flight", reply.toUtf8());
    QCOMPARE(drive(*f.clock, ble.lastFlight()), map);
    QCOMPARE(f.link->connState(), BleConnState::connected);
}

// The delay of 29000 ms lies just below the 30000 ms idle time of flights_list. The single request
// shows that the command waited for the answer and did not ask again; the 8000 ms of most other
// commands would have timed out first.
void TstBleLoggerCommands::flightsListWaitsOutLongSilences()
{
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    f.logger->frameShortReplies = true;
    f.logger->setTextReply("flights_list", "1;F5J\n");
    f.logger->replyDelayMs = 29000; // the logger reads its flash before it answers
    QCOMPARE(drive(*f.clock, ble.flightsList()), QStringLiteral("1;F5J\n"));
    QCOMPARE(f.logger->requests.size(), 1);
}

// A serial of four hex pairs teaches the app a short id: "1a:2b:3c:4d" loses its colons, is put in
// upper case and is stored as "AV-1A2B3C4D" under the address of the connected logger.
void TstBleLoggerCommands::flashStatusLearnsShortId()
{
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    f.logger->setTextReply("flash_status", R"({"used":3,"serial":"1a:2b:3c:4d"})");
    const QJsonObject reply = drive(*f.clock, ble.flashStatus(4s));
    QCOMPARE(reply.value("used").toInt(), 3);
    // The reply may be back before the id is in the store, so due work runs first and the check
    // then polls.
    f.clock->runDue();
    QTRY_COMPARE(storedString(*f.store, "ble_macid_cache"),
                 std::optional<QString>(QStringLiteral(R"({"aa:bb:cc:dd:ee:01":"AV-1A2B3C4D"})")));

    // A serial of another form teaches nothing.
    f.logger->setTextReply("flash_status", R"({"serial":123456789})");
    // The serial is a JSON number here. The command itself must still succeed, and the entry
    // learned before must neither change nor vanish.
    drive(*f.clock, ble.flashStatus());
    f.clock->runDue();
    QCOMPARE(storedString(*f.store, "ble_macid_cache"),
             std::optional<QString>(QStringLiteral(R"({"aa:bb:cc:dd:ee:01":"AV-1A2B3C4D"})")));
}

// An array is valid JSON but no object, so it is refused with a message that quotes the reply. The
// second half reuses the connection to check the time-out with an idle time set by the caller.
void TstBleLoggerCommands::flashStatusNotAnObject()
{
    BleParts f;
    BleLoggerCommands &ble = f.commands();
    QVERIFY(f.connectLogger());
    f.logger->frameShortReplies = true;
    f.logger->setTextReply("flash_status", "[1,2]");
    QCOMPARE(failureOf(*f.clock, ble.flashStatus()), QStringLiteral("FormatException: flash_status no devolvió JSON: [1,2]"));

    // Two attempts of the given idle time each, 500 ms apart.
    f.logger->silent = true;
    const qint64 started = f.clock->elapsedMs();
    QCOMPARE(failureOf(*f.clock, ble.flashStatus(4s)), QStringLiteral("TimeoutException: Sin respuesta a flash_status"));
    // 4000 ms, a pause of 500 ms and another 4000 ms give 8500; the default of 6000 ms would give
    // 12500.
    QCOMPARE(f.clock->elapsedMs() - started, qint64(8500));
}

// Both readers get a good object and one bad reply, once JSON of the wrong kind and once no JSON
// at all.
void TstBleLoggerCommands::readersParseJsonObjects_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("hwstatus") << "hwstatus" << QByteArray("{\"bat\":87}") << true;
    QTest::newRow("config_get") << "config_get" << QByteArray("{\"bat\":87}") << true;
    QTest::newRow("hwstatus not an object") << "hwstatus" << QByteArray("[1,2]") << false;
    QTest::newRow("config_get not JSON") << "config_get" << QByteArray("bat=87") << false;
}

// Checks that the reader returns the parsed object or names its command and the reply in the
// failure.
void TstBleLoggerCommands::readersParseJsonObjects()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    BleParts f;
    BleLoggerCommands &commands = f.commands();
    f.logger->frameShortReplies = true;
    QVERIFY(f.connectLogger());
    f.logger->setTextReply(command, reply);
    // Both commands return the same task type, so one variable can hold either; it is moved into
    // drive because the task is handed over to be run.
    auto task = command == "hwstatus" ? commands.hwStatus() : commands.configGet();
    if (ok) {
        QCOMPARE(drive(*f.clock, std::move(task)), (QJsonObject{{"bat", 87}}));
    } else {
        // Caught by hand and not through failureOf, since the exception type matters and message()
        // lacks the "FormatException: " prefix of the full text.
        try {
            drive(*f.clock, std::move(task));
            QFAIL("expected a failure");
        } catch (const FormatException &e) {
            QCOMPARE(e.message(), command + QStringLiteral(" no devolvió JSON: ") + QString::fromUtf8(reply));
        }
    }
    // One command in either case: a reply that arrived but can't be parsed is not requested again.
    QCOMPARE(f.logger->commands(), QStringList{command});
}

// Runs on a core application without a display. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstBleLoggerCommands)
#include "tst_ble_logger_commands.moc"
