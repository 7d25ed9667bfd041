/*
 * Tests the Bluetooth link session and the command channel above it, from connecting and cutting
 * requests into writes to reading replies, time-outs, retries and reconnection. Each test gets a
 * newly built set of parts from init: a manual clock, a simulated central and logger, the link and
 * the channel. A test first sets the simulated faults and replies, then starts a coroutine and
 * advances the clock until it ends, so waits are exact in simulated milliseconds. Most results are
 * read from the counters and write times of the simulated parts, the captured log lines and the
 * link's state. Timings recur throughout: a loss is reported after 1500 ms, and a reconnection
 * pauses 600 ms first.
 */
#include "support/ble_fixture.h"
#include "support/log_capture.h"
#include "services/ble/ble_failure_texts.h"
#include "utils/debug_print.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kAddress = BleParts::kAddress;
const QString kId = BleParts::kId;

BleCommandChannel::Request cmd(const char *name)
{
    return bleCommand(name);
}

// Plain letters are one byte each in UTF-8 and contain no delimiter or escape, so n is also the
// exact number of bytes on the wire.
QByteArray filler(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char('a' + i % 26));
    return b;
}

} // namespace

// The link session and the command channel on top of it, built alone over
// the fake central (each needs the other: replies, clean-up, keepalive).
class TstBleLinkSession : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // link
    void connectSequence();
    void connectFailures_data();
    void connectFailures();
    void ensureConnectedWithoutTarget();
    void ensureConnectedPausesThenReconnects();
    void shortLossIsInvisible();
    void lossKeepsTargetDisconnectForgetsIt();
    void keepaliveSkippedWhileWaiting();

    // framing and replies
    void chunkSize_data();
    void chunkSize();
    void requestFraming_data();
    void requestFraming();
    void requestKeyOrderAndUtf8();
    void notifications_data();
    void notifications();
    void cobsDecode_data();
    void cobsDecode();
    void longTextReplyRoundTrip_data();
    void longTextReplyRoundTrip();
    void binaryReplyRoundTrip();
    void duplicatedReplyIsDropped();
    void restOfNotificationIsNotTheNextReply();
    void binaryWaiterIgnoresUnframedJson();
    void replyPastTheFrameBoundFails_data();
    void replyPastTheFrameBoundFails();

    // watchdog and retries
    void silentLoggerRetrySchedule();
    void stalledReplyDropsLinkBeforeRetry();
    void rawRetriesDropLinkEachTime();
    void replyStreamingForeverEndsAt300s();
    void nestedUnframedReplyEndsByWatchdog();
    void linkLossDuringCommandReconnectsAndResends();
    void linkLossOnLastAttemptIsGeneralFailure();
    void disconnectDuringWaitEndsWithNoConectado();
    void intentionalDisconnectIsFinal();
    void otherCommandPendingFailsAtOnce();
    void commandLockKeepsOrder();
    void failedWriteCountsAsLinkDown();
    void rawReplyPendingAtLossFailsAtOnce();
    void rejectedWriteCountsAsLinkDown();
    void keepaliveReadsDoNotPileUp();
    void rxProgressStartsAtZero();
    void ensureConnectedJoinsAttemptInProgress();
    void userConnectDuringReconnect();
    void replacedConnectChangesNothing();
    void lossWhileConnectingEndsTheSequence();
    void connectMarksTheUserConnection();
    void disconnectEndsAConnectInProgress();

private:
    bool connectLogger();
    // The link states listeners see, one entry per change.
    const QList<BleConnState> &recordStateChanges();
    // Filled by recordStateChanges, which hands out a reference to it. Tests therefore see entries
    // added after that call.
    QList<BleConnState> m_states;

    // Owns the parts that the plain pointers below refer to. Those pointers are valid from init
    // until cleanup.
    std::unique_ptr<BleParts> f;
    ManualClock *clock = nullptr;
    FakeBleCentral *central = nullptr;
    FakeBleLogger *logger = nullptr;
    BleLinkSession *link = nullptr;
    BleCommandChannel *channel = nullptr;
    // A parsed scan result of the simulated logger, ready to be passed to connect.
    AvBleDevice device;
    std::optional<LogCapture> m_log; // one per test
};

void TstBleLinkSession::init()
{
    // Replaces the capture of the test before, and comes first so that lines logged while the
    // parts are built are caught as well.
    m_log.emplace();
    f = std::make_unique<BleParts>();
    clock = f->clock.get();
    central = f->central;
    logger = f->logger;
    link = f->link.get();
    channel = f->channel.get();
    // The first two bytes are left out because the company id is already the key of the entry, and
    // the block itself has to start with the logger's letters.
    BleScanResult result{kId, QStringLiteral("Kestrel"), -60, {{0xFFFF, logger->manufacturerData().mid(2)}}};
    device = *AvBleDevice::tryParse(result);
}

void TstBleLinkSession::cleanup()
{
    // Destroys the parts while the log capture still exists. The link goes with them, and so do
    // the signal connections the test made to it.
    f.reset();
}

const QList<BleConnState> &TstBleLinkSession::recordStateChanges()
{
    // Call this once per test. Every call adds another connection, and two of them would enter the
    // same change twice.
    m_states.clear();
    // The last state is shared with the handler, which outlives this function. It starts at the
    // present state, so a changed signal sent for another reason adds no entry.
    auto last = std::make_shared<BleConnState>(link->connState());
    connect(link, &BleLinkSession::changed, this, [this, last] {
        if (link->connState() != *last)
            m_states.append(*last = link->connState());
    });
    return m_states;
}

bool TstBleLinkSession::connectLogger()
{
    return drive(*clock, link->connect(device));
}

// ---- link ----

void TstBleLinkSession::connectSequence()
{
    QList<BleConnState> states;
    // The signal also reports things other than the state, so repeats are skipped. Leaving out
    // disconnected limits the list to the way up.
    connect(link, &BleLinkSession::changed, this, [&] {
        if (link->connState() != BleConnState::disconnected
            && (states.isEmpty() || states.last() != link->connState()))
            states.append(link->connState());
    });
    QVERIFY(connectLogger());
    QCOMPARE(states, (QList<BleConnState>{BleConnState::connecting, BleConnState::connected}));
    QCOMPARE(link->mtu(), 247);
    QCOMPARE(link->connectedDevice()->id, kId);
    QVERIFY(link->canReconnect());
    QVERIFY(!link->lastError());
    // The time is 0 ms because the simulated central answers at once and the manual clock moves
    // only when it is advanced.
    QVERIFY(capturedLines().contains(QStringLiteral("[BLE] connected: MTU 247 (requested 512), RSSI n/a, in 0ms")));

    // Reads come every 5 s while the link is idle, so 15 s give exactly three.
    clock->advance(15s);
    QCOMPARE(logger->keepaliveReads, 3);
}

// Each row makes one step of the sequence fail. Steps that are refused end it in the same instant;
// steps that hang are ended by a 15 s limit, whichever step it is.
void TstBleLinkSession::connectFailures_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("errorPart");
    QTest::addColumn<qint64>("failsAfterMs");
    QTest::newRow("missing characteristic") << "missing" << "Servicio Altrova no encontrado" << qint64(0);
    QTest::newRow("refused") << "refused" << "Exception: connection refused" << qint64(0);
    QTest::newRow("connect hangs") << "connectHangs" << "TimeoutException" << qint64(15000);
    QTest::newRow("listing hangs") << "servicesHang" << "TimeoutException" << qint64(15000);
    QTest::newRow("subscription hangs") << "subscribeHangs" << "TimeoutException" << qint64(15000);
    QTest::newRow("subscription refused") << "subscribeFails" << "Exception: CCCD write refused" << qint64(0);
}

void TstBleLinkSession::connectFailures()
{
    QFETCH(QString, knob);
    QFETCH(QString, errorPart);
    QFETCH(qint64, failsAfterMs);
    if (knob == "missing")
        logger->missingCharacteristics = {BleUuids::command};
    else if (knob == "refused")
        central->connectFailures = 1;
    else if (knob == "connectHangs")
        central->connectHangs = true;
    else if (knob == "servicesHang")
        central->servicesHang = true;
    else if (knob == "subscribeHangs")
        central->subscribeHangs = true;
    else
        central->subscribeFailure = QStringLiteral("CCCD write refused");

    const qint64 start = clock->elapsedMs();
    QVERIFY(!connectLogger());
    QCOMPARE(clock->elapsedMs() - start, failsAfterMs);
    QCOMPARE(link->connState(), BleConnState::disconnected);
    QVERIFY(link->lastError()->startsWith(QStringLiteral("Error de conexión: ")));
    QVERIFY2(link->lastError()->contains(errorPart), qPrintable(*link->lastError()));
    // A failed connection still remembers its logger, so a retry is possible although no device is
    // connected.
    QVERIFY(link->canReconnect());
    QVERIFY(!link->connectedDevice());
    // Whatever radio link came up is closed again.
    QVERIFY(!central->isConnected(kAddress));
    QVERIFY(capturedLines().last().startsWith(QStringLiteral("[BLE] connect failed after ")));
}

void TstBleLinkSession::ensureConnectedWithoutTarget()
{
    try {
        drive(*clock, link->ensureConnected());
        QFAIL("expected a failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), BleFailureTexts::notConnected);
    }
    // With no logger remembered the call fails before it reaches the central. No attempt is made,
    // and no old connection is closed first.
    QCOMPARE(central->connectCalls, 0);
    QCOMPARE(central->disconnectCalls, 0);
}

void TstBleLinkSession::ensureConnectedPausesThenReconnects()
{
    QVERIFY(connectLogger());
    central->loseLink(kAddress);
    // The loss has to be reported before ensureConnected has anything to do; until 1500 ms have
    // passed the link still counts as connected.
    clock->advance(1500ms);
    QCOMPARE(link->connState(), BleConnState::disconnected);
    QVERIFY(link->canReconnect());

    DrivenTask<void> reconnect(link->ensureConnected());
    // The 600 ms pause comes before the attempt. After 599 ms the central has seen only the first
    // connection, and one more millisecond brings the second.
    clock->advance(599ms);
    QCOMPARE(central->connectCalls, 1);
    clock->advance(1ms);
    QCOMPARE(central->connectCalls, 2);
    QVERIFY(reconnect.run(*clock));
    reconnect.result();
    QCOMPARE(link->connState(), BleConnState::connected);

    // A reconnection that fails ends with "No se pudo reconectar".
    central->loseLink(kAddress);
    clock->advance(1500ms);
    central->connectFailure = QStringLiteral("gone");
    try {
        drive(*clock, link->ensureConnected());
        QFAIL("expected a failure");
    } catch (const StateError &e) {
        // The caller gets a general reconnection failure, while the reason stays available in
        // lastError.
        QCOMPARE(e.message(), BleFailureTexts::reconnectFailed);
    }
    QVERIFY(link->lastError());
    // The next attempt starts without the old error.
    central->connectFailure.reset();
    drive(*clock, link->ensureConnected());
    QCOMPARE(link->connState(), BleConnState::connected);
    QCOMPARE(link->lastError(), std::nullopt);
}

void TstBleLinkSession::shortLossIsInvisible()
{
    QVERIFY(connectLogger());
    int changes = 0;
    connect(link, &BleLinkSession::changed, this, [&] { ++changes; });
    central->loseLink(kAddress);
    // One second is within the 1500 ms debounce. The 10 s after the restoration would reveal a
    // loss report that had not been cancelled.
    clock->advance(1s);
    central->restoreLink(kAddress);
    clock->advance(10s);
    QCOMPARE(changes, 0);
    QCOMPARE(link->connState(), BleConnState::connected);
}

// The two ways to lose a connection differ in what is remembered. A loss keeps the logger for a
// reconnection, while disconnect forgets it, even when the link is already down.
void TstBleLinkSession::lossKeepsTargetDisconnectForgetsIt()
{
    QVERIFY(connectLogger());
    central->loseLink(kAddress);
    clock->advance(1500ms);
    QCOMPARE(link->connState(), BleConnState::disconnected);
    QVERIFY(capturedLines().contains(QStringLiteral("BLE disconnected: connection lost")));
    // Lets work that is due now run, so the connected device is looked at after the clean-up and
    // not in the middle of it.
    clock->runDue();
    QVERIFY(!link->connectedDevice());
    QVERIFY(link->canReconnect());

    drive(*clock, link->disconnect());
    QVERIFY(!link->canReconnect());
    QCOMPARE(link->connState(), BleConnState::disconnected);
}

void TstBleLinkSession::keepaliveSkippedWhileWaiting()
{
    QVERIFY(connectLogger());
    logger->silent = true;
    DrivenTask<QString> waiting(channel->sendCommand(cmd("hwstatus"), 1, 30s));
    // Four keepalive periods pass without a read because a reply is awaited. After the command has
    // timed out, 5 s bring the first one.
    clock->advance(20s);
    QCOMPARE(logger->keepaliveReads, 0);
    QVERIFY(waiting.run(*clock));
    QVERIFY(waiting.failed());
    clock->advance(5s);
    QCOMPARE(logger->keepaliveReads, 1);

    // Nor while a binary reply is awaited.
    DrivenTask<QByteArray> raw(channel->sendCommandRaw(cmd("flight_telemetry")));
    // Nine seconds cover one keepalive period and stay below the 10 s watchdog of a binary
    // command, so the first wait is still running.
    clock->advance(9s);
    QCOMPARE(logger->keepaliveReads, 1);
    QVERIFY(raw.run(*clock));
    QVERIFY(raw.failed());
}

// ---- framing and replies ----

void TstBleLinkSession::chunkSize_data()
{
    // Three bytes of the MTU are not available for data: 247 gives 244. The result is kept between
    // 20 and 512, so 10 gives 20 and 600 gives 512 instead of 597.
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("chunk");
    QTest::newRow("23") << 23 << 20;
    QTest::newRow("below 23") << 10 << 20;
    QTest::newRow("185") << 185 << 182;
    QTest::newRow("247") << 247 << 244;
    QTest::newRow("515") << 515 << 512;
    QTest::newRow("600") << 600 << 512;
}

void TstBleLinkSession::chunkSize()
{
    QFETCH(int, mtu);
    QTEST(BleCommandChannel::chunkSizeFor(mtu), "chunk");
}

void TstBleLinkSession::requestFraming_data()
{
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("payload");
    QTest::addColumn<QList<int>>("writeSizes");
    // {"cmd":"<name>"} is 10 bytes plus the name.
    QTest::newRow("20 bytes at MTU 23") << 23 << 20 << QList<int>{20};
    QTest::newRow("21 bytes at MTU 23") << 23 << 21 << QList<int>{20, 3};
    QTest::newRow("182 at MTU 185") << 185 << 182 << QList<int>{182};
    // The delimiters count towards the cut: 600 + 2 = 602 bytes are 244 + 244 + 114.
    QTest::newRow("600 at MTU 247") << 247 << 600 << QList<int>{244, 244, 114};
    QTest::newRow("1100 at MTU 600") << 600 << 1100 << QList<int>{512, 512, 78};
}

void TstBleLinkSession::requestFraming()
{
    QFETCH(int, mtu);
    QFETCH(int, payload);
    QFETCH(QList<int>, writeSizes);
    logger->mtu = mtu;
    QVERIFY(connectLogger());
    // The wrapping JSON takes 10 bytes, so this name makes the request exactly as long as the row
    // asks.
    const QByteArray name = filler(payload - 10);
    logger->setTextReply(QString::fromLatin1(name), "{\"ok\":true}");

    QCOMPARE(drive(*clock, channel->sendCommand(BleCommandChannel::Request{{"cmd", name.toStdString()}})),
             QStringLiteral("{\"ok\":true}"));
    QList<int> sizes;
    for (const auto &w : logger->writes)
        sizes.append(int(w.size()));
    QCOMPARE(sizes, writeSizes);
    if (writeSizes.size() > 1) {
        QCOMPARE(logger->writes.first().at(0), '\x02');
        QCOMPARE(logger->writes.last().back(), '\x03');
        // Consecutive slices of one request are spaced 30 ms apart.
        for (int i = 1; i < logger->writeTimes.size(); ++i)
            QCOMPARE(logger->writeTimes[i] - logger->writeTimes[i - 1], qint64(30));
    }
    QCOMPARE(logger->requests.size(), 1);
    // The simulated logger has put the slices together and removed the delimiters, so the length
    // is that of the JSON alone.
    QCOMPARE(logger->requests[0].size(), payload);
}

void TstBleLinkSession::requestKeyOrderAndUtf8()
{
    QVERIFY(connectLogger());
    logger->setTextReply(QStringLiteral("config_set"), "{\"ok\":true}");
    BleCommandChannel::Request r{{"cmd", "config_set"}};
    // The keys are added out of alphabetical order on purpose. A container that sorts its keys
    // would send alpha before zeta and fail the comparison, and the accented text must go out as
    // UTF-8 and not as escapes.
    r["zeta"] = "Žluťoučký";
    r["alpha"] = 10;
    drive(*clock, channel->sendCommand(r));
    QCOMPARE(logger->requests[0], QString("{\"cmd\":\"config_set\",\"zeta\":\"Žluťoučký\",\"alpha\":10}").toUtf8());
}

void TstBleLinkSession::notifications_data()
{
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("progressAfterFirst");

    // The literal is split after \x02 because A and B are hexadecimal digits and would be read as
    // part of the escape. Progress is 2, since the delimiter is not counted.
    QTest::newRow("split frame") << QList<QByteArray>{"\x02" "AB", "C\x03"} << true << "ABC" << 2;
    // An opening delimiter inside a frame discards what was collected, so the A is lost and the
    // frame starts over.
    QTest::newRow("second STX restarts") << QList<QByteArray>{QByteArray("\x02" "A\x02" "B\x03")} << true << "B" << 0;
    QTest::newRow("ETX without frame") << QList<QByteArray>{QByteArray("A\x03")} << false << "" << 0;
    QTest::newRow("flat unframed JSON") << QList<QByteArray>{"{\"ok\":true,\"n\":2}"} << true << "{\"ok\":true,\"n\":2}"
                                        << 0;
    QTest::newRow("unframed with tail") << QList<QByteArray>{"{\"a\":1}junk"} << true << "{\"a\":1}" << 0;
    // An unframed object is taken only when it is flat. The same nesting inside a frame is
    // accepted, as the last row shows.
    QTest::newRow("nested unframed ignored") << QList<QByteArray>{"{\"a\":{\"b\":1}}"} << false << "" << 0;
    QTest::newRow("unframed split ignored") << QList<QByteArray>{"{\"a\":", "1}"} << false << "" << 0;
    QTest::newRow("not JSON ignored") << QList<QByteArray>{"{nope}"} << false << "" << 0;
    // C3 28 is no valid sequence: C3 becomes U+FFFD and 28 stays an opening bracket. The frame
    // still completes the reply.
    QTest::newRow("invalid UTF-8 frame") << QList<QByteArray>{QByteArray("\x02" "A\xC3\x28" "B\x03")} << true
                                         << QString("A\uFFFD(B") << 0;
    QTest::newRow("frame spans three") << QList<QByteArray>{"\x02{\"x\":", "{\"y\":1}", "}\x03"} << true
                                       << "{\"x\":{\"y\":1}}" << 5;
}

void TstBleLinkSession::notifications()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(bool, completes);
    QFETCH(QString, text);
    QFETCH(int, progressAfterFirst);

    // Waits for a reply without sending a command, so the bytes can be fed straight into the
    // channel and no connection is needed.
    auto waiter = channel->expectTextReply();
    for (int i = 0; i < parts.size(); ++i) {
        channel->onResponse(parts[i]);
        // Progress is checked only while a reply is still in pieces. For rows with a single
        // notification the column has no effect.
        if (i == 0 && parts.size() > 1)
            QCOMPARE(channel->rxProgress(), progressAfterFirst);
    }
    QCOMPARE(waiter.isCompleted(), completes);
    if (completes) {
        // The completer is a parameter and not a capture, because parameters are kept in the
        // coroutine's frame while a temporary lambda's captures are not.
        DrivenTask<QString> value([](Completer<QString> w) -> QCoro::Task<QString> { co_return co_await w; }(waiter));
        QCOMPARE(value.result(), text);
    }
}

void TstBleLinkSession::cobsDecode_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    // Whatever its name suggests, the decoding drops each 7D and flips bit 0x20 of the byte after
    // it: 22 becomes 02 and 5D becomes 7D.
    QTest::newRow("7D 22") << QByteArray::fromHex("7d22") << QByteArray::fromHex("02");
    QTest::newRow("7D 23") << QByteArray::fromHex("7d23") << QByteArray::fromHex("03");
    QTest::newRow("7D 5D") << QByteArray::fromHex("7d5d") << QByteArray::fromHex("7d");
    QTest::newRow("zero passes") << QByteArray::fromHex("4100") << QByteArray::fromHex("4100");
    // The input 01, 7D 22, 7D 5D, 7D gives 01 02 7D. The last escape has no byte to act on and is
    // dropped without a failure.
    QTest::newRow("trailing escape dropped") << QByteArray::fromHex("017d227d5d7d") << QByteArray::fromHex("01027d");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstBleLinkSession::cobsDecode()
{
    QFETCH(QByteArray, in);
    QTEST(BleCommandChannel::cobsDecode(in), "out");
}

void TstBleLinkSession::longTextReplyRoundTrip_data()
{
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("notificationSize");
    // A notification size of 0 leaves the pieces at the slice size of the MTU, here 20 bytes.
    QTest::newRow("MTU 23") << 23 << 0;
    QTest::newRow("MTU 247") << 247 << 0;
    QTest::newRow("odd pieces") << 247 << 7;
}

void TstBleLinkSession::longTextReplyRoundTrip()
{
    QFETCH(int, mtu);
    QFETCH(int, notificationSize);
    logger->mtu = mtu;
    logger->notificationSize = notificationSize;
    logger->notificationGapMs = 5;
    QVERIFY(connectLogger());
    QString csv;
    // The last field takes two bytes in UTF-8, so a cut between notifications can fall inside it.
    // The text comes out right only if the whole frame is decoded at once.
    for (int i = 0; i < 120; ++i)
        csv += QStringLiteral("%1;F5J;2026-06-01 12:%2;ÿ\n").arg(i).arg(i % 60, 2, 10, QLatin1Char('0'));
    logger->setTextReply(QStringLiteral("flights_list"), csv.toUtf8());
    int maxProgress = 0;
    connect(channel, &BleCommandChannel::rxProgressChanged, this, [&](int n) { maxProgress = std::max(maxProgress, n); });
    QCOMPARE(drive(*clock, channel->sendCommand(cmd("flights_list"), 3, 30s)), csv);
    // Progress counts the frame up to its last notification (the one holding ETX).
    const int size = int(csv.toUtf8().size());
    const int piece = notificationSize > 0 ? notificationSize : BleCommandChannel::chunkSizeFor(mtu);
    // The closing notification ends the frame before it is counted. The text has 3250 bytes, so at
    // MTU 23 the frame has 3252: 162 pieces of 20 and a last one of 12. The highest count is 3240
    // less the opening delimiter, which is 3239.
    QVERIFY2(maxProgress >= size - piece && maxProgress < size, qPrintable(QString::number(maxProgress)));
}

void TstBleLinkSession::binaryReplyRoundTrip()
{
    logger->notificationSize = 13; // escapes get split from their byte
    QVERIFY(connectLogger());
    QByteArray blob;
    // Multiplying by 7 yields each byte value 16 times over 4096 bytes, so delimiters and escapes
    // occur throughout. The bytes appended afterwards place several of them side by side at the
    // very end.
    for (int i = 0; i < 4096; ++i)
        blob.append(char(i * 7 % 256));
    blob.append(QByteArray::fromHex("0203027d7d03"));
    logger->setBinaryReply(QStringLiteral("flight_telemetry"), blob);
    BleCommandChannel::Request r{{"cmd", "flight_telemetry"}, {"id", 7}, {"fmt", "cobs"}};
    // The raw command returns the bytes as they were sent, still stuffed. Decoding is left to the
    // caller, and the success line in the log counts the stuffed bytes as well.
    const QByteArray stuffed = drive(*clock, channel->sendCommandRaw(r));
    QCOMPARE(stuffed, FakeBleLogger::escape(blob));
    QCOMPARE(BleCommandChannel::cobsDecode(stuffed), blob);
    QCOMPARE(logger->requests[0], QByteArray("{\"cmd\":\"flight_telemetry\",\"id\":7,\"fmt\":\"cobs\"}"));
    QVERIFY(std::any_of(capturedLines().cbegin(), capturedLines().cend(), [&](const QString &l) {
        return l.startsWith(QStringLiteral("BLE \u2713 flight_telemetry %1 bytes in ").arg(stuffed.size()));
    }));
}

void TstBleLinkSession::duplicatedReplyIsDropped()
{
    logger->duplicateReplies = true;
    logger->frameShortReplies = true;
    logger->replyDelayMs = 100;
    QVERIFY(connectLogger());
    logger->handler = [](const QJsonObject &request, const QByteArray &) {
        return FakeBleLogger::Reply::ofText("{\"for\":\"" + request.value("cmd").toString().toUtf8() + "\"}");
    };
    // Issued together: the second command waits on the lock while the first
    // reply and its copy arrive in two notifications of the same instant. The
    // copy is nobody's: the second command must get its own reply.
    DrivenTask<QString> first(channel->sendCommand(cmd("version")));
    DrivenTask<QString> second(channel->sendCommand(cmd("rtc_status")));
    // The second command can finish only after the first has released the lock, so running it to
    // its end completes both.
    QVERIFY(second.run(*clock));
    QCOMPARE(first.result(), QStringLiteral("{\"for\":\"version\"}"));
    QCOMPARE(second.result(), QStringLiteral("{\"for\":\"rtc_status\"}"));
    QCOMPARE(logger->commands(), (QStringList{"version", "rtc_status"}));
}

void TstBleLinkSession::restOfNotificationIsNotTheNextReply()
{
    auto first = channel->expectTextReply();
    // A shared holder lets the coroutine hand over the waiter it creates, whichever of the
    // coroutine and the test ends first.
    auto next = std::make_shared<std::optional<Completer<QString>>>();
    // The continuation of the first reply starts the next command at once.
    auto chained = [](BleCommandChannel *s, Completer<QString> w, std::shared_ptr<std::optional<Completer<QString>>> out)
        -> QCoro::Task<QString> {
        QString text = co_await w;
        *out = s->expectTextReply();
        co_return text;
    };
    DrivenTask<QString> reader(chained(channel, first, next));
    // Both frames come in one call. The first completes the waiter, and its continuation may
    // register a new one before the second frame is handed out, which is the case under test.
    channel->onResponse(QByteArray("\x02" "A\x03\x02" "B\x03"));
    QTRY_VERIFY(reader.isDone());
    QCOMPARE(reader.result(), QStringLiteral("A"));
    QVERIFY(next->has_value());
    QVERIFY(!(*next)->isCompleted()); // "B" belonged to nobody
}

void TstBleLinkSession::binaryWaiterIgnoresUnframedJson()
{
    QVERIFY(connectLogger());
    // The logger answers a binary command with a short, unframed JSON object
    // first, and with the frame only when asked again.
    int asked = 0;
    logger->handler = [&](const QJsonObject &, const QByteArray &) {
        // The second answer is the single byte 02, which travels as 7D 22 and is expected below in
        // that form.
        return ++asked == 1 ? FakeBleLogger::Reply::ofText("{\"ok\":true}")
                            : FakeBleLogger::Reply::ofBinary(QByteArray::fromHex("02"));
    };
    const qint64 start = clock->elapsedMs();
    QCOMPARE(drive(*clock, channel->sendCommandRaw(cmd("flight_telemetry"))), QByteArray::fromHex("7d22"));
    // The first attempt ran into its 10 s watchdog: the JSON was no reply for it.
    QCOMPARE(logger->writeTimes.size(), 2);
    // The sum is the 10 s watchdog, the 400 ms pause before the retry and the 600 ms pause of the
    // reconnection.
    QCOMPARE(logger->writeTimes[1] - start, qint64(10000 + 400 + 600));
}

// A reply that grows past the deframer's bound ends its command with a
// clear failure at once, not with a watchdog time-out or all of memory.
void TstBleLinkSession::replyPastTheFrameBoundFails_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("text command") << false;
    QTest::newRow("binary command") << true;
}

void TstBleLinkSession::replyPastTheFrameBoundFails()
{
    QFETCH(bool, raw);
    QVERIFY(connectLogger());
    // The simulated logger stays quiet so that the reply can be fed by hand. The command is still
    // sent and creates the waiter that the overflow has to fail.
    logger->silent = true;
    std::optional<DrivenTask<QString>> text;
    std::optional<DrivenTask<QByteArray>> binary;
    if (raw)
        binary.emplace(channel->sendCommandRaw(cmd("flight_telemetry")));
    else
        text.emplace(channel->sendCommand(cmd("flights_list"), 1, 30s));
    // Lets the request go out and the command begin to wait before the first bytes arrive.
    clock->advance(100ms);
    QCoreApplication::processEvents();
    const QByteArray block(1024 * 1024, 'x');
    channel->onResponse("\x02");
    // The condition includes the bound itself, so 17 blocks of 1 MiB are fed, 17825792 bytes
    // against a bound of 16777216. The closing delimiter is not sent.
    for (qsizetype fed = 0; fed <= BleReplyDeframer::kMaxFrameBytes; fed += block.size())
        channel->onResponse(block);
    const qint64 failedAt = clock->elapsedMs();
    // One second is far below both watchdogs. It also shows that the binary command does not spend
    // its second attempt on an oversized reply.
    QVERIFY(raw ? binary->run(*clock, 1s) : text->run(*clock, 1s));
    QString failure;
    try {
        if (raw)
            binary->result();
        else
            text->result();
    } catch (const AppFailure &e) {
        failure = e.toString();
    }
    QCOMPARE(failure, QStringLiteral("FormatException: reply larger than 16777216 bytes"));
    QVERIFY(clock->elapsedMs() - failedAt < 1000);
    // The failed command must leave no waiter behind, or the following command would be refused.
    QVERIFY(channel->isIdle());
}

// ---- watchdog and retries ----

void TstBleLinkSession::silentLoggerRetrySchedule()
{
    QVERIFY(connectLogger());
    logger->silent = true;
    const qint64 start = clock->elapsedMs();
    try {
        drive(*clock, channel->sendCommand(cmd("hwstatus")));
        QFAIL("expected a time-out");
    } catch (const TimeoutException &e) {
        QCOMPARE(e.message(), QStringLiteral("Sin respuesta a hwstatus"));
    }
    QList<qint64> at;
    for (qint64 t : logger->writeTimes)
        at.append(t - start);
    // 8 s idle, 500 ms, 8 s, 1000 ms, 8 s; nothing received, so the link stays.
    QCOMPARE(at, (QList<qint64>{0, 8500, 17500}));
    QCOMPARE(clock->elapsedMs() - start, qint64(25500));
    QCOMPARE(central->disconnectCalls, 0);
    QVERIFY(capturedLines().contains(QStringLiteral(
        "BLE \u2717 hwstatus attempt 1/3 timed out after 8s idle (0 bytes received in 8.0s, 0.00 KB/s)")));
}

void TstBleLinkSession::stalledReplyDropsLinkBeforeRetry()
{
    QVERIFY(connectLogger());
    logger->setTextReply(QStringLiteral("flights_list"), filler(5000));
    // The limit includes the opening delimiter, so the log counts 3000 bytes.
    logger->stallAfterBytes = 3001; // STX + 3000 bytes
    DrivenTask<QString> task(channel->sendCommand(cmd("flights_list")));
    // Ends exactly at the watchdog. The link is still up at this moment, as it is dropped only
    // after the pause, just before the next attempt.
    clock->advance(8s);
    QCOMPARE(central->disconnectCalls, 0);
    // Lets the second attempt receive the whole reply. Dropping the link first keeps the rest of
    // the stalled reply from mixing with it.
    logger->stallAfterBytes.reset();
    QVERIFY(task.run(*clock));
    QCOMPARE(task.result(), QString::fromLatin1(filler(5000)));
    QCOMPARE(central->disconnectCalls, 2); // the drop, then the reconnection's own
    QCOMPARE(central->connectCalls, 2);
    QVERIFY(std::any_of(capturedLines().cbegin(), capturedLines().cend(), [](const QString &l) {
        return l.startsWith(QStringLiteral("BLE \u2717 flights_list attempt 1/3 timed out after 8s idle (3000 bytes"));
    }));
    QCOMPARE(logger->requests.size(), 2);
}

// A binary command drops the link before its retry even when no byte has arrived, unlike a text
// command, which keeps it in that case. It also has two attempts by default instead of three.
void TstBleLinkSession::rawRetriesDropLinkEachTime()
{
    QVERIFY(connectLogger());
    logger->silent = true;
    const qint64 start = clock->elapsedMs();
    QVERIFY_THROWS_EXCEPTION(TimeoutException,
                             drive(*clock, channel->sendCommandRaw(cmd("flight_telemetry"))));
    // 10 s, 400 ms, drop and reconnect (600 ms), 10 s.
    QCOMPARE(logger->writeTimes.size(), 2);
    QCOMPARE(logger->writeTimes[1] - start, qint64(10000 + 400 + 600));
    QCOMPARE(central->connectCalls, 2);
    QVERIFY(capturedLines().contains(QStringLiteral(
        "BLE \u2717 flight_telemetry attempt 2/2 timed out after 10s idle (0 bytes received in 10.0s, 0.00 KB/s)")));
}

void TstBleLinkSession::replyStreamingForeverEndsAt300s()
{
    QVERIFY(connectLogger());
    logger->notificationGapMs = 1000;
    logger->notificationSize = 20;
    // The 8000 bytes and two delimiters make 401 notifications of up to 20 bytes, one per second.
    // The reply would need about 400 s, longer than the overall limit.
    logger->setTextReply(QStringLiteral("flights_list"), filler(20 * 400));
    const qint64 start = clock->elapsedMs();
    QVERIFY_THROWS_EXCEPTION(TimeoutException,
                             drive(*clock, channel->sendCommand(cmd("flights_list"), 1, 8s)));
    // Each notification restarts the 8 s idle watchdog, so that one does not fire. Only the limit
    // of 300 s for the whole reply can end this attempt.
    QCOMPARE(clock->elapsedMs() - start, qint64(300000));
    // Progress lines every 5 s while bytes arrive.
    QVERIFY(std::any_of(capturedLines().cbegin(), capturedLines().cend(), [](const QString &l) {
        return l.startsWith(QStringLiteral("BLE \u2026 flights_list ")) && l.contains(QStringLiteral("bytes in 5.0s"));
    }));
}

void TstBleLinkSession::nestedUnframedReplyEndsByWatchdog()
{
    QVERIFY(connectLogger());
    // A short reply goes out unframed, and an unframed nested object is not recognised. The single
    // attempt therefore runs its full 8 s although the bytes did arrive.
    logger->setTextReply(QStringLiteral("config_get"), "{\"a\":{\"b\":1}}");
    const qint64 start = clock->elapsedMs();
    QVERIFY_THROWS_EXCEPTION(TimeoutException,
                             drive(*clock, channel->sendCommand(cmd("config_get"), 1)));
    QCOMPARE(clock->elapsedMs() - start, qint64(8000));
}

void TstBleLinkSession::linkLossDuringCommandReconnectsAndResends()
{
    QVERIFY(connectLogger());
    // The first two requests get no answer, so both of those attempts are still waiting when the
    // link is lost. The third one is answered.
    logger->silentRequests = 2;
    logger->setTextReply(QStringLiteral("version"), "{\"fw\":\"1.34\"}");
    DrivenTask<QString> task(channel->sendCommand(cmd("version")));
    clock->advance(1s);
    const qint64 lost = clock->elapsedMs();
    central->loseLink(kAddress);
    // The first three parts lead up to the second request, and the last second puts the clock well
    // inside its wait.
    clock->advance(1500ms + 400ms + 600ms + 1s);
    const qint64 lostAgain = clock->elapsedMs();
    central->loseLink(kAddress);
    QVERIFY(task.run(*clock));
    QCOMPARE(task.result(), QStringLiteral("{\"fw\":\"1.34\"}"));
    QCOMPARE(logger->commands(), (QStringList{"version", "version", "version"}));
    QCOMPARE(central->connectCalls, 3);
    QVERIFY(capturedLines().contains(QStringLiteral("BLE \u2717 version attempt 1/3 link down (reason=connection lost)")));
    // Each loss is reported after the 1500 ms debounce, then i x 400 ms, then
    // the reconnection's 600 ms.
    QCOMPARE(logger->writeTimes.size(), 3);
    QCOMPARE(logger->writeTimes[1] - lost, qint64(1500 + 400 + 600));
    // The pause after a link loss grows by 400 ms with the attempt, so the second one is 800 ms. A
    // time-out of a text command uses steps of 500 ms instead.
    QCOMPARE(logger->writeTimes[2] - lostAgain, qint64(1500 + 800 + 600));
    QCOMPARE(link->connState(), BleConnState::connected);
}

void TstBleLinkSession::linkLossOnLastAttemptIsGeneralFailure()
{
    QVERIFY(connectLogger());
    logger->silent = true;
    DrivenTask<QString> task(channel->sendCommand(cmd("version"), 1));
    clock->advance(1s);
    central->loseLink(kAddress);
    const int disconnects = central->disconnectCalls;
    // The allowed time covers the 1500 ms debounce but no pause or reconnection after it, so a
    // needless retry would not fit.
    QVERIFY(task.run(*clock, 1600ms));
    try {
        task.result();
        QFAIL("expected a failure");
    } catch (const GeneralException &e) {
        QCOMPARE(e.message(), BleFailureTexts::linkLost);
    }
    QCOMPARE(central->disconnectCalls, disconnects); // no drop after the last attempt
    QCOMPARE(central->connectCalls, 1);
}

void TstBleLinkSession::disconnectDuringWaitEndsWithNoConectado()
{
    QVERIFY(connectLogger());
    logger->silent = true;
    DrivenTask<QString> task(channel->sendCommand(cmd("version")));
    clock->advance(1s);
    // Disconnecting forgets the logger. The command still has attempts left, but its retry finds
    // nothing to reconnect to and ends with the not-connected failure, without a second request.
    drive(*clock, link->disconnect());
    QVERIFY(task.run(*clock));
    try {
        task.result();
        QFAIL("expected a failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), BleFailureTexts::notConnected);
    }
    QCOMPARE(logger->requests.size(), 1);
}

void TstBleLinkSession::intentionalDisconnectIsFinal()
{
    QVERIFY(connectLogger());
    // Announces that the coming loss is wanted. The logger is forgotten at once, before the link
    // goes, so no command can start a reconnection in between.
    link->expectIntentionalDisconnect();
    QVERIFY(!link->canReconnect());
    central->loseLink(kAddress);
    clock->advance(2s);
    QCOMPARE(link->connState(), BleConnState::disconnected);
    try {
        drive(*clock, channel->sendCommand(cmd("version")));
        QFAIL("expected a failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), BleFailureTexts::notConnected);
    }
    QCOMPARE(central->connectCalls, 1);
}

void TstBleLinkSession::otherCommandPendingFailsAtOnce()
{
    QVERIFY(connectLogger());
    // Leaves a reply awaited without a command holding the lock. Commands issued through the
    // channel queue up for the lock, but a waiter they find already in place makes them fail
    // instead of replacing it.
    auto parked = channel->expectTextReply();
    try {
        drive(*clock, channel->sendCommand(cmd("version")));
        QFAIL("expected a failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), BleFailureTexts::otherCommandRunning);
    }
    // The refusal has to come before the write, since a request already sent would bring an answer
    // that could reach the parked waiter.
    QVERIFY(logger->requests.isEmpty());
    // A binary command also refuses while a text reply is awaited.
    QVERIFY_THROWS_EXCEPTION(StateError, drive(*clock, channel->sendCommandRaw(cmd("flight_telemetry"))));
}

void TstBleLinkSession::commandLockKeepsOrder()
{
    QVERIFY(connectLogger());
    logger->replyDelayMs = 200;
    logger->handler = [](const QJsonObject &request, const QByteArray &) {
        const QString c = request.value("cmd").toString();
        if (c == "erase")
            return FakeBleLogger::Reply::silence();
        return FakeBleLogger::Reply::ofText("{\"for\":\"" + c.toUtf8() + "\"}");
    };
    DrivenTask<QString> a(channel->sendCommand(cmd("version")));
    // A failing command sits in the middle of the queue on purpose. If it kept the lock after its
    // time-out, the two behind it would not run.
    DrivenTask<QString> b(channel->sendCommand(cmd("erase"), 1, 4s)); // fails, releases the lock
    DrivenTask<QString> c(channel->sendCommand(cmd("hwstatus")));
    DrivenTask<QString> d(channel->sendCommand(cmd("rtc_status")));
    // The last command in the queue ends last, so driving it alone is enough for the other three.
    QVERIFY(d.run(*clock));
    QVERIFY(a.isDone() && b.isDone() && c.isDone());
    QCOMPARE(a.result(), QStringLiteral("{\"for\":\"version\"}"));
    QVERIFY_THROWS_EXCEPTION(TimeoutException, b.result());
    QCOMPARE(c.result(), QStringLiteral("{\"for\":\"hwstatus\"}"));
    QCOMPARE(d.result(), QStringLiteral("{\"for\":\"rtc_status\"}"));
    QCOMPARE(logger->commands(), (QStringList{"version", "erase", "hwstatus", "rtc_status"}));
}

void TstBleLinkSession::failedWriteCountsAsLinkDown()
{
    QVERIFY(connectLogger());
    // The link still looks connected, but a failed write is handled like a loss: drop the link,
    // reconnect and send again. The reason in the log tells it apart from a real loss.
    central->writesFail = true;
    QVERIFY_THROWS_EXCEPTION(GeneralException, drive(*clock, channel->sendCommand(cmd("version"), 2)));
    QVERIFY(capturedLines().contains(QStringLiteral("BLE \u2717 version attempt 1/2 link down (reason=write failed: write failed)")));
    QCOMPARE(central->connectCalls, 2); // dropped and reconnected once, between the attempts
    central->writesFail = false;
    logger->setTextReply(QStringLiteral("version"), "{\"fw\":1}");
    // After the last attempt the link is not dropped, so this command can use it once writes work
    // again.
    QCOMPARE(drive(*clock, channel->sendCommand(cmd("version"))), QStringLiteral("{\"fw\":1}"));
}

void TstBleLinkSession::rawReplyPendingAtLossFailsAtOnce()
{
    QVERIFY(connectLogger());
    // Only the first request goes unanswered. The retry after the reconnection gets the binary
    // reply.
    logger->silentRequests = 1;
    logger->setBinaryReply(QStringLiteral("flight_telemetry"), QByteArray::fromHex("0102"));
    DrivenTask<QByteArray> task(channel->sendCommandRaw(cmd("flight_telemetry")));
    clock->advance(1s);
    const qint64 lost = clock->elapsedMs();
    central->loseLink(kAddress);
    QVERIFY(task.run(*clock));
    QCOMPARE(BleCommandChannel::cobsDecode(task.result()), QByteArray::fromHex("0102"));
    // The clean-up failed the waiter at the loss; no 10 s watchdog was waited out.
    QCOMPARE(logger->writeTimes.size(), 2);
    QCOMPARE(logger->writeTimes[1] - lost, qint64(1500 + 400 + 600));
}

void TstBleLinkSession::rejectedWriteCountsAsLinkDown()
{
    QVERIFY(connectLogger());
    // The write is taken at first and refused afterwards, so the failure arrives while the command
    // may already be waiting for its reply. It must end that wait instead of leaving it to the
    // watchdog.
    central->writesRejectedLater = true;
    const qint64 start = clock->elapsedMs();
    try {
        drive(*clock, channel->sendCommand(cmd("version"), 2));
        QFAIL("expected a failure");
    } catch (const GeneralException &e) {
        QCOMPARE(e.message(), BleFailureTexts::linkLost);
    }
    QVERIFY(capturedLines().contains(QStringLiteral("BLE \u2717 version attempt 1/2 link down (reason=write failed: write rejected)")));
    // Pause 400 ms and reconnection 600 ms, not two 8 s watchdogs.
    QCOMPARE(clock->elapsedMs() - start, qint64(400 + 600));
    QCOMPARE(central->connectCalls, 2);
}

void TstBleLinkSession::keepaliveReadsDoNotPileUp()
{
    QVERIFY(connectLogger());
    central->readsHang = true;
    // Reads would be due at 5, 10, 15 and 20 s. The first one hangs, and as long as it is pending
    // no other is started.
    clock->advance(21s);
    QCOMPARE(logger->keepaliveReads, 1);
}

// The reply counter starts again at every request and at a link clean-up.
void TstBleLinkSession::rxProgressStartsAtZero()
{
    QVERIFY(connectLogger());
    logger->setTextReply(QStringLiteral("flights_list"), filler(1000));
    logger->setTextReply(QStringLiteral("version"), filler(1000));
    logger->stallAfterBytes = 501; // STX + 500
    DrivenTask<QString> first(channel->sendCommand(cmd("flights_list"), 1));
    QVERIFY(first.run(*clock));
    QVERIFY(first.failed());
    QCOMPARE(channel->rxProgress(), 500); // the cut reply stays counted

    logger->stallAfterBytes = 201;
    logger->replyDelayMs = 100;
    DrivenTask<QString> second(channel->sendCommand(cmd("version"), 1));
    // The request is out, but its reply is delayed by 100 ms. A count of zero here means that the
    // 500 bytes of the cut reply were cleared by the new request and not by new data.
    clock->advance(50ms);
    QCOMPARE(logger->requests.size(), 2);
    QCOMPARE(channel->rxProgress(), 0);
    clock->advance(100ms);
    // The stall limit of 201 includes the opening delimiter, which is not counted.
    QCOMPARE(channel->rxProgress(), 200);
    central->loseLink(kAddress);
    QVERIFY(second.run(*clock));
    QVERIFY(second.failed());
    // No new request follows the single attempt, so only the clean-up after the loss can have set
    // the count back.
    QCOMPARE(channel->rxProgress(), 0);
}

void TstBleLinkSession::ensureConnectedJoinsAttemptInProgress()
{
    QVERIFY(connectLogger());
    central->loseLink(kAddress);
    clock->advance(1500ms);
    DrivenTask<void> a(link->ensureConnected());
    // Half of the 600 ms pause has passed, so the second caller meets a reconnection that has not
    // reached the central yet. It must share that attempt and its result.
    clock->advance(300ms);
    DrivenTask<void> b(link->ensureConnected());
    QVERIFY(b.run(*clock));
    QVERIFY(a.run(*clock));
    a.result();
    b.result();
    QCOMPARE(central->connectCalls, 2); // the first connection and one reconnection
    QCOMPARE(link->connState(), BleConnState::connected);
}

void TstBleLinkSession::userConnectDuringReconnect()
{
    QVERIFY(connectLogger());
    central->loseLink(kAddress);
    clock->advance(1500ms);
    // Recording starts after the loss was reported, so the list holds only what the reconnection
    // does.
    const QList<BleConnState> &states = recordStateChanges();
    logger->setTextReply(QStringLiteral("version"), "{\"fw\":1}");
    // A command reconnects; the user connects meanwhile.
    DrivenTask<QString> command(channel->sendCommand(cmd("version")));
    clock->advance(300ms);
    // The user's connect falls into the pause of the reconnection started by the command. Both
    // must end connected over a single new connection, without an extra state change for
    // listeners.
    DrivenTask<bool> user(link->connect(device));
    QVERIFY(command.run(*clock));
    QVERIFY(user.run(*clock));
    QCOMPARE(command.result(), QStringLiteral("{\"fw\":1}"));
    QVERIFY(user.result());
    QCOMPARE(states, (QList<BleConnState>{BleConnState::connecting, BleConnState::connected}));
    QVERIFY(!link->lastError());
    QCOMPARE(central->connectCalls, 2);
}

void TstBleLinkSession::replacedConnectChangesNothing()
{
    // Gives the first connection a duration, so that the second call can overtake it after 300 ms.
    central->connectDelayMs = 1000;
    const QList<BleConnState> &states = recordStateChanges();
    DrivenTask<bool> first(link->connect(device));
    clock->advance(300ms);
    DrivenTask<bool> second(link->connect(device));
    QVERIFY(second.run(*clock));
    QVERIFY(first.run(*clock));
    // The replaced call returns false, but it sets no error and reports no disconnected state.
    // Those would otherwise spoil the newer attempt, which is the one that counts.
    QVERIFY(!first.result());
    QVERIFY(second.result());
    QCOMPARE(states, (QList<BleConnState>{BleConnState::connecting, BleConnState::connected}));
    QVERIFY(!link->lastError());
    QCOMPARE(link->connState(), BleConnState::connected);
}

void TstBleLinkSession::lossWhileConnectingEndsTheSequence()
{
    // Holds the sequence at its last step, when the radio link is already up and can be lost.
    central->subscribeHangs = true;
    const QList<BleConnState> &states = recordStateChanges();
    const auto disconnectedNotices = [&] { return states.count(BleConnState::disconnected); };
    DrivenTask<bool> connecting(link->connect(device));
    clock->advance(100ms);
    QCOMPARE(link->connState(), BleConnState::connecting);
    central->loseLink(kAddress);
    QVERIFY(connecting.run(*clock, 1600ms)); // the debounce, not the 15 s limit
    QVERIFY(!connecting.result());
    QCOMPARE(disconnectedNotices(), 1);
    QVERIFY2(link->lastError()->contains(QStringLiteral("link lost while connecting")),
             qPrintable(*link->lastError()));
    // Passes the 15 s limit of the abandoned step, which must not report a second disconnection.
    clock->advance(20s);
    QCOMPARE(disconnectedNotices(), 1);
}

void TstBleLinkSession::connectMarksTheUserConnection()
{
    QVERIFY(!link->userConnecting());
    central->connectHangs = true;
    DrivenTask<bool> connecting(link->connect(device));
    // Read without advancing the clock: the mark must be set by the call itself, so that other
    // code can see it right away.
    QVERIFY(link->userConnecting());
    // Runs the hanging attempt into its time limit, so the task has ended before cleanup takes the
    // link away.
    QVERIFY(connecting.run(*clock));
}

void TstBleLinkSession::disconnectEndsAConnectInProgress()
{
    // Keeps the connection unfinished, so disconnect meets it halfway. It has to end the waiting
    // step as well as the radio link.
    central->subscribeHangs = true;
    DrivenTask<bool> connecting(link->connect(device));
    clock->advance(300ms);
    QCOMPARE(link->connState(), BleConnState::connecting);
    drive(*clock, link->disconnect());
    QVERIFY(connecting.run(*clock, 100ms)); // at once, not at the connection's time limit
    QVERIFY(!connecting.result());
    QCOMPARE(link->lastError(), std::nullopt); // the user's own ending is no connection error
    // Gives leftovers of the ended sequence time to act. None of them may bring back the device,
    // the remembered logger or the radio link.
    clock->advance(5s);
    QCOMPARE(link->connState(), BleConnState::disconnected);
    QVERIFY(!link->connectedDevice());
    QVERIFY(!link->canReconnect());
    QVERIFY(!central->isConnected(kAddress));
}

QTEST_GUILESS_MAIN(TstBleLinkSession)
#include "tst_ble_link_session.moc"
