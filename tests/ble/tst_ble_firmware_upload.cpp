/*
 * Runs firmware uploads against a simulated logger on a manual clock and checks the bytes sent,
 * the progress reported and the failure each fault leads to. An upload sends ota_begin, then the
 * image in blocks with an acknowledgement awaited between them, then ota_end. The tests set the
 * simulated logger's replies first, start the upload through startUpload, advance the clock to the
 * moment of interest and read the outcome with failureText. They then check what the upload leaves
 * behind: the link state, the remembered logger and a channel free for the next command.
 */
#include "support/ble_fixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using AckMode = FakeBleLogger::AckMode;

// Within 256 bytes the factor 7 yields each byte value once, and i / 256 shifts the pattern for
// the next 256. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. A block that is repeated or
// out of place therefore shows up in the comparison, at least for the image sizes used here.
QByteArray imageOf(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 256) & 0xFF); // holds 0x02, 0x03, 0x7B and 0x7D
    return b;
}

QString md5Of(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

// Lives on the heap because the progress callback keeps a plain pointer to it. The task is
// declared last and so is destroyed first, while the list its callback appends to still exists.
struct Upload {
    QList<double> progress;
    std::unique_ptr<DrivenTask<void>> task;
};

// Over the upload part alone or over the whole service.
template <class Uploader>
std::unique_ptr<Upload> startUpload(Uploader &ble, const QByteArray &image, const QString &target = "fw")
{
    auto up = std::make_unique<Upload>();
    // The pointer stays valid when the unique_ptr is returned, since moving that does not move the
    // object. The caller must keep the Upload for as long as the task can report progress.
    BleFirmwareUpload::Progress onProgress = [p = up.get()](double v) { p->progress.append(v); };
    up->task = std::make_unique<DrivenTask<void>>(ble.otaUpload(image, md5Of(image), onProgress, target));
    return up;
}

// Drives the upload to its end and turns the outcome into text: empty for success, otherwise the
// failure's type and message. It may be called on a task that is already done. Exceptions that are
// not an AppFailure pass through to the test.
QString failureText(Upload &up, ManualClock &clock)
{
    if (!up.task->run(clock))
        return QStringLiteral("did not finish");
    try {
        up.task->result();
    } catch (const AppFailure &e) {
        return e.toString();
    }
    return {};
}

} // namespace

class TstBleFirmwareUpload : public QObject {
    Q_OBJECT
private slots:
    void blocks_data();
    void blocks();
    void failures_data();
    void failures();
    void ackTimeoutAfter15s();
    void writeFailureInDataPhase();
    void linkLossInDataPhase();
    void otaEndRestart_data();
    void otaEndRestart();
    void otherCommandsFailDuringUpload();
    void invalidChunk_data();
    void invalidChunk();
    void serviceDestroyedWhileWaitingForAck();
};

void TstBleFirmwareUpload::blocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("chunk"); // as the logger writes it; empty: absent
    QTest::addColumn<int>("ackMode");
    QTest::addColumn<QList<double>>("progress");
    QTest::addColumn<int>("acks");
    // The blocks end at 4096, 8192 and 10000, which gives the three progress values. The last
    // block is not acknowledged, so three blocks mean two acknowledgements.
    QTest::newRow("10000 in 4096") << 10000 << QByteArray("4096") << int(AckMode::unframed)
                                   << QList<double>{0.4096, 0.8192, 1.0} << 2;
    QTest::newRow("framed acks") << 10000 << QByteArray("4096") << int(AckMode::framed)
                                 << QList<double>{0.4096, 0.8192, 1.0} << 2;
    // An exact multiple must not add an empty third block: 8192 bytes are two blocks, with one
    // acknowledgement between them.
    QTest::newRow("multiple of the chunk: no ack after the last")
        << 8192 << QByteArray("4096") << int(AckMode::unframed) << QList<double>{0.5, 1.0} << 1;
    // Without a chunk in the reply the blocks are 4096 bytes long, so 5000 bytes split into 4096
    // and 904.
    QTest::newRow("no chunk: 4096") << 5000 << QByteArray() << int(AckMode::unframed)
                                    << QList<double>{4096.0 / 5000, 1.0} << 1;
    // The fraction is cut, not rounded: 500.9 gives blocks of 500, so 1000 bytes take exactly two.
    QTest::newRow("fraction cut") << 1000 << QByteArray("500.9") << int(AckMode::unframed)
                                  << QList<double>{0.5, 1.0} << 1;
    // The logger sends no acknowledgement in this row, and the upload still succeeds, because a
    // single block is also the last one and nothing is awaited after it.
    QTest::newRow("chunk beyond the image: one block")
        << 3000 << QByteArray("100000") << int(AckMode::never) << QList<double>{1.0} << 0;
}

void TstBleFirmwareUpload::blocks()
{
    QFETCH(int, size);
    QFETCH(QByteArray, chunk);
    QFETCH(int, ackMode);
    QFETCH(QList<double>, progress);
    QFETCH(int, acks);
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    f.logger->ota.chunkJson = chunk;
    // The table stores the mode as an int, which needs no meta-type of its own, and it is turned
    // back here.
    f.logger->ota.ack = AckMode(ackMode);
    const QByteArray image = imageOf(size);

    auto up = startUpload(ble, image, "ui");
    QCOMPARE(failureText(*up, *f.clock), QString());
    // Compares the raw bytes, so the order of the keys and the absence of spaces are part of what
    // is checked.
    QCOMPARE(f.logger->requests.first(),
             QByteArray(R"({"cmd":"ota_begin","target":"ui","size":)") + QByteArray::number(size)
                 + R"(,"md5":")" + md5Of(image).toLatin1() + R"("})");
    QCOMPARE(f.logger->ota.image, image);
    QVERIFY(f.logger->ota.md5Matched);
    QCOMPARE(f.logger->ota.acksSent, acks);
    QCOMPARE(up->progress, progress);
    // The image contains delimiter and brace bytes. Seeing only these two commands shows that none
    // of them was taken for a request.
    QCOMPARE(f.logger->commands(), (QStringList{"ota_begin", "ota_end"}));
    // Data slices are the MTU's slice size, unframed.
    const int slice = BleCommandChannel::chunkSizeFor(f.logger->mtu);
    // The first and last writes are the ota_begin and ota_end requests, so the loop covers just
    // the image slices between them.
    for (qsizetype i = 1; i + 1 < f.logger->writes.size(); ++i)
        QVERIFY(f.logger->writes.at(i).size() <= slice);
    QVERIFY(f.link->canReconnect());
}

// An empty reply means that the simulated logger keeps its default one. The last column tells two
// kinds of failure apart: after a refused ota_begin the keepalive reads go on, while after a
// failure in or behind the data phase they stay off.
void TstBleFirmwareUpload::failures_data()
{
    QTest::addColumn<QByteArray>("beginReply");
    QTest::addColumn<QByteArray>("endReply");
    QTest::addColumn<int>("ackMode");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("keepaliveRuns");
    // Without an err text the message names the command; with one, as in the next row, the
    // logger's own text is shown.
    QTest::newRow("begin refused") << QByteArray(R"({"ok":false})") << QByteArray() << int(AckMode::unframed)
                                   << "Exception: ota_begin failed" << true;
    QTest::newRow("begin refused with err") << QByteArray(R"({"ok":false,"err":"low battery"})") << QByteArray()
                                            << int(AckMode::unframed) << "Exception: low battery" << true;
    QTest::newRow("wrong ack") << QByteArray() << QByteArray() << int(AckMode::wrong)
                               << R"(Exception: Unexpected OTA response: {"status":"busy"})" << false;
    // The logger refuses the image itself.
    QTest::newRow("end refused") << QByteArray() << QByteArray(R"({"ok":false})") << int(AckMode::unframed)
                                 << "FirmwareRejectedException: ota_end failed" << false;
    QTest::newRow("end refused with err") << QByteArray() << QByteArray(R"({"ok":false,"err":"md5"})")
                                          << int(AckMode::unframed) << "FirmwareRejectedException: md5" << false;
}

void TstBleFirmwareUpload::failures()
{
    QFETCH(QByteArray, beginReply);
    QFETCH(QByteArray, endReply);
    QFETCH(int, ackMode);
    QFETCH(QString, failure);
    QFETCH(bool, keepaliveRuns);
    BleParts f;
    BleLoggerCommands &commands = f.commands();
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    if (!beginReply.isEmpty())
        f.logger->ota.beginReply = beginReply;
    if (!endReply.isEmpty())
        f.logger->ota.endReply = endReply;
    f.logger->ota.ack = AckMode(ackMode);

    auto up = startUpload(ble, imageOf(10000));
    QCOMPARE(failureText(*up, *f.clock), failure);
    QCOMPARE(f.link->connState(), BleConnState::connected);
    const int reads = f.logger->keepaliveReads;
    // Ten seconds span two keepalive periods, enough for at least one read if they are running.
    f.clock->advance(10s);
    QCOMPARE(f.logger->keepaliveReads > reads, keepaliveRuns);
    // The channel is free again: the next command is written (a logger left
    // in its data phase may take it for image bytes; nothing tells it the
    // upload was abandoned).
    const qsizetype writes = f.logger->writes.size();
    DrivenTask<QJsonObject> next(commands.hwStatus());
    f.clock->runDue();
    QTRY_VERIFY(f.logger->writes.size() > writes);
    // Only the end of the command is required, not its success, since the simulated logger may
    // still be taking bytes as image data.
    QVERIFY(next.run(*f.clock));
}

void TstBleFirmwareUpload::ackTimeoutAfter15s()
{
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    // Without a connection the upload fails before it writes anything, so no ota_begin may be
    // recorded.
    QCOMPARE(failureOf(*f.clock, ble.otaUpload(imageOf(10), md5Of(imageOf(10)), {}, "fw")),
             QStringLiteral("Bad state: BLE no conectado"));
    QVERIFY(f.logger->requests.isEmpty());

    QVERIFY(f.connectLogger());
    f.logger->ota.ack = AckMode::never;
    auto up = startUpload(ble, imageOf(10000));
    // Stops when the first whole block has arrived. That is when the wait for its acknowledgement
    // begins, so the 15 s are measured from here.
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->ota.image.size() == 4096; }));
    const qint64 written = f.clock->elapsedMs();
    // One millisecond short of the limit the upload must still be waiting, and the next
    // millisecond must end it. The pair pins the limit from both sides.
    f.clock->advance(14999ms);
    QVERIFY(!up->task->isDone());
    f.clock->advance(1ms);
    QTRY_VERIFY(up->task->isDone());
    QCOMPARE(f.clock->elapsedMs() - written, qint64(15000));
    // The offset counts the bytes already sent, so it names the end of the unacknowledged block
    // and not its start.
    QCOMPARE(failureText(*up, *f.clock), QStringLiteral("TimeoutException: OTA ack timeout at offset 4096"));
    QCOMPARE(f.link->connState(), BleConnState::connected);
    QVERIFY(f.channel->isIdle()); // the next command is not refused as "Otro comando en curso"
}

void TstBleFirmwareUpload::writeFailureInDataPhase()
{
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    // Delayed replies leave a gap between the logger entering its data phase and the first block
    // going out. The writes are made to fail inside that gap, which is why the image must be empty
    // at the end.
    f.logger->replyDelayMs = 50;
    auto up = startUpload(ble, imageOf(10000));
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->inOtaData(); }));
    f.central->writesFail = true; // the platform refuses the first block, the link stays
    QCOMPARE(failureText(*up, *f.clock), QStringLiteral("Exception: write failed"));
    QCOMPARE(f.link->connState(), BleConnState::connected);
    QVERIFY(f.logger->ota.image.isEmpty());
    // The acknowledgement of a block that never went out is awaited no more.
    QVERIFY(f.channel->isIdle());
}

// A loss of the link ends the upload instead of resuming it: ota_begin is not sent again and
// ota_end is never sent. The logger stays remembered, so a later command or upload can reconnect.
void TstBleFirmwareUpload::linkLossInDataPhase()
{
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    f.logger->ota.ack = AckMode::never;
    auto up = startUpload(ble, imageOf(10000));
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->ota.image.size() == 4096; }));
    f.central->loseLink(BleFixture::kAddress);
    QCOMPARE(failureText(*up, *f.clock), "Bad state: " + BleFailureTexts::disconnected);
    QCOMPARE(f.link->connState(), BleConnState::disconnected);
    QVERIFY(f.link->canReconnect());
    QCOMPARE(f.logger->commands(), QStringList{"ota_begin"});
}

// The flag is set in the simulated logger before the upload. It decides whether the loss that
// follows ota_end is an expected restart or an ordinary break.
void TstBleFirmwareUpload::otaEndRestart_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("no restart: the logger stays remembered") << false;
    QTest::newRow("restart: the coming loss is final") << true;
}

void TstBleFirmwareUpload::otaEndRestart()
{
    QFETCH(bool, restart);
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    f.logger->ota.restart = restart;
    auto up = startUpload(ble, imageOf(5000));
    QCOMPARE(failureText(*up, *f.clock), QString());
    // Checked before the link is lost, because the logger must already be forgotten when the
    // restart cuts the connection. Otherwise a command could try to reconnect to a logger that is
    // just restarting.
    QCOMPARE(f.link->canReconnect(), !restart);
    f.central->loseLink(BleFixture::kAddress);
    // A loss is reported only after 1500 ms, so an earlier check would still find the link
    // connected.
    f.clock->advance(1500ms);
    QCOMPARE(f.link->connState(), BleConnState::disconnected);
    QCOMPARE(f.link->canReconnect(), !restart);
}

void TstBleFirmwareUpload::otherCommandsFailDuringUpload()
{
    BleParts f;
    BleLoggerCommands &commands = f.commands();
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    f.logger->setTextReply("hwstatus", R"({"bat":1})");
    // Gives the telemetry command something to read, so that its failure can only come from the
    // running upload and not from missing data.
    f.logger->setFlightBlob(3, QByteArray(64, '\x01'));
    // Keeps ota_begin unanswered long enough for the first round of commands to meet it.
    f.logger->replyDelayMs = 50;
    const QByteArray image = imageOf(8192);
    auto up = startUpload(ble, image);

    // While "ota_begin" waits for its reply, in the data phase and after the
    // last block (no acknowledgement pending) until the reply of "ota_end",
    // every other command fails at once and writes nothing.
    QStringList failures;
    // Tries a text command, a telemetry read, the flight list and a second upload. An upload must
    // be refused as well, since its ota_begin would otherwise land inside the image.
    auto tryCommands = [&] {
        failures << failureOf(*f.clock, commands.hwStatus());
        failures << failureOf(*f.clock, commands.flightTelemetry(3));
        failures << failureOf(*f.clock, commands.flightsList());
        failures << failureOf(*f.clock, ble.otaUpload(image, md5Of(image), {}, "fw"));
    };
    tryCommands();
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->inOtaData(); }));
    tryCommands();
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->ota.image.size() > 4096; }));
    tryCommands();
    QCOMPARE(failureText(*up, *f.clock), QString());
    // Four attempts at three moments give twelve equal failures.
    QCOMPARE(failures, QStringList(12, "Bad state: " + BleFailureTexts::otherCommandRunning));
    QVERIFY(f.logger->ota.requestsInsideImage.isEmpty());
    QCOMPARE(f.logger->ota.image, image);
    QVERIFY(f.logger->ota.md5Matched);
    QCOMPARE(f.logger->commands(), (QStringList{"ota_begin", "ota_end"}));

    // After the reply of "ota_end" commands run again.
    QCOMPARE(drive(*f.clock, commands.hwStatus()).value("bat").toInt(), 1);
}

// A chunk that is present but unusable is refused, unlike an absent one, which means 4096. The
// value 0.5 is cut to 0 and falls below one, whereas 500.9 is accepted as 500. A JSON null counts
// as present.
void TstBleFirmwareUpload::invalidChunk_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-512");
    QTest::newRow("below one") << QByteArray("0.5");
    QTest::newRow("text") << QByteArray("\"4096\"");
    QTest::newRow("null") << QByteArray("null");
}

void TstBleFirmwareUpload::invalidChunk()
{
    QFETCH(QByteArray, chunk);
    BleParts f;
    BleFirmwareUpload &ble = f.upload();
    QVERIFY(f.connectLogger());
    f.logger->ota.chunkJson = chunk;
    auto up = startUpload(ble, imageOf(5000));
    QVERIFY(up->task->run(*f.clock, 1min));
    QCOMPARE(failureText(*up, *f.clock), QStringLiteral("Exception: ota_begin: invalid chunk"));
    // The reply is checked before the data phase, so not one image byte goes out and no progress
    // is reported.
    QVERIFY(f.logger->ota.image.isEmpty());
    QVERIFY(up->progress.isEmpty());
    QCOMPARE(f.logger->commands(), QStringList{"ota_begin"});
}

// The upload task outlives the service it runs on. Destroying the service has to fail the pending
// wait, or the task would stay suspended for good.
void TstBleFirmwareUpload::serviceDestroyedWhileWaitingForAck()
{
    BleFixture f;
    BleService &ble = f.start();
    QVERIFY(f.connectLogger());
    f.logger->ota.ack = AckMode::never;
    auto up = startUpload(ble, imageOf(10000));
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->ota.image.size() == 4096; }));
    // From here on the reference ble points to a destroyed object and must not be used. Only the
    // task, the clock and the simulated logger remain usable.
    f.service.reset();
    QCOMPARE(failureText(*up, *f.clock), "Bad state: " + BleFailureTexts::disconnected);
    QCOMPARE(up->progress, QList<double>{0.4096});
    f.clock->advance(20s); // the ack limit has nothing left to touch
}

QTEST_GUILESS_MAIN(TstBleFirmwareUpload)
#include "tst_ble_firmware_upload.moc"
