// The Wi-Fi firmware upload against the fake logger's update page on the
// manual clock: framing, slices and pacing, the logger's answers, failures
// before and after the whole body, and the part header's file name.
#include "fakes/fake_logger_update.h"
#include "services/device/firmware_upload.h"
#include "support/api_fixture.h"
#include "support/async_drive.h"
#include "support/python_run.h"
#include "utils/failures.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;
using Behaviour = FakeLoggerUpdate::Behaviour;

namespace {

// Bytes that hold line breaks and boundary-like runs, as real images do.
QByteArray image(qsizetype size)
{
    // The bytes come from a fixed-seed generator, so the same size gives the same image in every
    // run and a failing upload can be repeated.
    QByteArray out(size, '\0');
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat with short
        // periods.
        out[i] = char(x >> 24);
    }
    // The run put in at offset 10 is 8 bytes long and replaces 8 bytes, so the size stays as
    // asked. The size check keeps the one-byte image from being altered.
    if (size > 64)
        out.replace(10, 8, "\r\n--\r\n--");
    return out;
}

QString md5(const QByteArray &bytes)
{
    // Lower-case hex, the form that both the "[OTA] start" log line and Python's hexdigest use, so
    // the results compare as plain text.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The first capture of the pattern in the first line that matches; -1 when none does.
qint64 msIn(const QStringList &lines, const QString &pattern)
{
    // The pattern needs one capture group around a number. Zero is a possible time, which is why a
    // missing line gives -1.
    const QRegularExpression re(pattern);
    for (const QString &line : lines) {
        const auto m = re.match(line);
        if (m.hasMatch())
            return m.captured(1).toLongLong();
    }
    return -1;
}

// Reads a whole message from standard input with Python's own email parser and prints one JSON
// object. It gives a second opinion on the framing that shares no code with the upload or the fake
// logger.
const char kPythonEmail[] = R"(import sys, json, hashlib, email, email.policy
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.HTTP)
parts = []
for part in msg.iter_parts():
    payload = part.get_payload(decode=True)
    parts.append({"name": part.get_param("name", header="content-disposition"),
                  "filename": part.get_filename(), "type": part.get_content_type(),
                  "size": len(payload), "md5": hashlib.md5(payload).hexdigest()})
print(json.dumps({"multipart": msg.is_multipart(), "defects": len(msg.defects), "parts": parts}))
)";

} // namespace

// QTest::addColumn and QFETCH carry column values as meta-types, so the enum has to be declared as
// one, at global scope.
Q_DECLARE_METATYPE(Behaviour)

class FirmwareUploadTest : public QObject, protected ApiFixture {
    Q_OBJECT

    std::unique_ptr<FakeLoggerUpdate> logger;
    // The fractions handed to the progress callback in upload(), in order of arrival. init()
    // empties the list, so no data row sees another row's values.
    QList<double> progress;

    DrivenTask<void> upload(const QByteArray &bytes, const QString &fileName = QStringLiteral("Altrova_fw_3.41.bin"))
    {
        // The callback writes to this fixture's list, so the fixture has to live as long as the
        // upload. Nothing is awaited here: the caller moves the clock with run() and then takes
        // the outcome with result().
        return DrivenTask<void>(api->uploadFirmware(bytes, fileName, [this](double p) { progress << p; }));
    }
    QStringList wifiLines() const { return log->linesWith(QStringLiteral("[OTA-WiFi] ")); }
    qint64 flushedAt() const
    {
        // The milliseconds in the log line, counted from the start of the upload. The result is -1
        // when the body was never sent in full, which replies() uses for the close at half.
        return msIn(wifiLines(), QStringLiteral(R"(^\[OTA-WiFi\] all \d+ bytes flushed in (\d+) ms — awaiting device response…$)"));
    }

private slots:
    void init()
    {
        // Runs before every data row. setUpApi() has to come first, since the lines after it use
        // the server and the api.
        setUpApi();
        logger = std::make_unique<FakeLoggerUpdate>();
        server->serveUpdate(logger.get());
        api->setDeviceIp(server->address());
        progress.clear();
    }
    void cleanup()
    {
        registry.reset();
        logger.reset();
        tearDownApi();
    }

    void slices_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<double>>("expectedProgress");
        QTest::addColumn<QList<int>>("loggedPercents");
        // With slices of 16384 bytes, 40000 bytes go out as 16384, 32768 and 40000, hence 0.4096,
        // 0.8192 and 1.0. The log cuts the percentage down to a whole number: 40.96 becomes 40.
        QTest::newRow("40,000 bytes") << 40000 << QList<double>{0.4096, 0.8192, 1.0} << QList<int>{40, 81, 100};
        QTest::newRow("one whole slice") << 16384 << QList<double>{1.0} << QList<int>{100};
        QTest::newRow("one byte") << 1 << QList<double>{1.0} << QList<int>{100};
        // 13 slices: 8, 16, 24 ... 49, ... 98 %: one line per new ten.
        QTest::newRow("200,000 bytes") << 200000 << QList<double>{} << QList<int>{16, 24, 32, 40, 57, 65, 73, 81, 90, 100};
    }

    void slices()
    {
        QFETCH(int, size);
        QFETCH(QList<double>, expectedProgress);
        QFETCH(QList<int>, loggedPercents);
        const QByteArray bytes = image(size);
        // A quote and a letter outside ASCII: the header carries one byte per character.
        const QString name = QStringLiteral("Altrova_fw_é\"1.bin");
        // Has to be read before the upload starts: the boundary expected below ends in the clock's
        // milliseconds at that moment, and run() moves the clock on.
        const qint64 startedAt = clock.now().toMSecsSinceEpoch();
        auto task = upload(bytes, name);
        QVERIFY(task.run(clock));
        // Throws if the upload failed, so the checks below only run after a success.
        task.result();

        // Division rounded up: 40000 bytes give 56383 / 16384 = 3 slices, and exactly 16384 bytes
        // give 1, with no empty slice after it.
        const qsizetype slices = (size + FirmwareUpload::kSliceBytes - 1) / FirmwareUpload::kSliceBytes;
        QCOMPARE(progress.size(), slices);
        QCOMPARE(progress.last(), 1.0);
        if (!expectedProgress.isEmpty())
            QCOMPARE(progress, expectedProgress);

        QCOMPARE(logger->uploads().size(), 1);
        const FakeLoggerUpdate::Upload &u = logger->uploads().first();
        QCOMPARE(u.requestLine, QByteArray("POST /update HTTP/1.1"));
        const QByteArray boundary = "----AltrovaBoundary" + QByteArray::number(startedAt);
        QCOMPARE(u.header("content-type"), "multipart/form-data; boundary=" + boundary);
        QVERIFY(u.complete);
        QVERIFY(!u.overrun);
        // The announced length covers the whole multipart body, with part headers and closing
        // boundary, and not just the image.
        QCOMPARE(u.contentLength, u.body.size());
        QVERIFY(u.wellFormed);
        QCOMPARE(u.boundary, boundary);
        // The quote would end the quoted file name early, so it turns into an underscore.
        // toLatin1() makes é the single byte that the header is expected to carry.
        QCOMPARE(u.partHeaders, QStringLiteral("Content-Disposition: form-data; name=\"update\"; filename=\"Altrova_fw_é_1.bin\"\r\n"
                                               "Content-Type: application/octet-stream").toLatin1());
        // The image holds line breaks followed by dashes, so this also shows that such bytes are
        // not taken for the end of the part.
        QCOMPARE(u.content, bytes);

        // The log keeps the file name as it was given, quote included. Only the part header gets
        // the cleaned name.
        QVERIFY(log->lines().contains(QStringLiteral("[OTA] start filename=%1 size=%2 md5=%3 transport=WiFi")
                                          .arg(name)
                                          .arg(size)
                                          .arg(md5(bytes))));
        const QStringList lines = wifiLines();
        QCOMPARE(lines.first(), QStringLiteral("[OTA-WiFi] POST http://%1/update contentLength=%2")
                                    .arg(server->address())
                                    .arg(u.body.size()));
        QList<int> percents;
        QList<qint64> at;
        static const QRegularExpression sentLine(QStringLiteral(R"(^\[OTA-WiFi\] sent (\d+)/(\d+) \((\d+)%\) @ (\d+) ms$)"));
        for (const QString &line : lines) {
            const auto m = sentLine.match(line);
            if (!m.hasMatch())
                continue;
            // The total in the "sent" lines is the image size, while contentLength in the first
            // line also counts the framing.
            QCOMPARE(m.captured(2).toInt(), size);
            percents << m.captured(3).toInt();
            at << m.captured(4).toLongLong();
        }
        QCOMPARE(percents, loggedPercents);
        // 100 ms after every slice, the last one included.
        QVERIFY2(flushedAt() >= 100 * slices, qPrintable(QString::number(flushedAt())));
        // Only this row has several slices with a line for each, so neighbouring times are one
        // slice apart. The percentages compared above make sure that at holds three entries.
        if (size == 40000)
            QVERIFY(at[1] - at[0] >= 100 && at[2] - at[1] >= 100);
        // A missing line gives -1, which is below any flush time, so this checks both that the
        // answer was logged and that it came after the last byte.
        QVERIFY(msIn(lines, QStringLiteral(R"(^\[OTA-WiFi\] device responded status=200 in (\d+) ms body="OK"$)")) >= flushedAt());
        QCOMPARE(lines.last(), QStringLiteral("[OTA-WiFi] SUCCESS — device accepted update and is rebooting."));
    }

    void pythonReadsTheBody()
    {
        const QByteArray bytes = image(40000);
        auto task = upload(bytes, QStringLiteral("Altrova_fw_3.41.bin"));
        QVERIFY(task.run(clock));
        task.result();
        const FakeLoggerUpdate::Upload &u = logger->uploads().first();
        // The body names no boundary of its own to the parser. The request's content type has to
        // stand before it as a message header, closed by a blank line.
        const QByteArray message = "Content-Type: " + u.header("content-type") + "\r\n\r\n" + u.body;
        const QJsonObject read = QJsonDocument::fromJson(runPython(kPythonEmail, {}, message)).object();
        QCOMPARE(read.value("multipart").toBool(), true);
        // The default of -1 keeps a script that printed nothing usable from passing as one that
        // found no defects.
        QCOMPARE(read.value("defects").toInt(-1), 0);
        const QJsonArray parts = read.value("parts").toArray();
        QCOMPARE(parts.size(), 1);
        const QJsonObject part = parts.first().toObject();
        QCOMPARE(part.value("name").toString(), QStringLiteral("update"));
        QCOMPARE(part.value("filename").toString(), QStringLiteral("Altrova_fw_3.41.bin"));
        QCOMPARE(part.value("type").toString(), QStringLiteral("application/octet-stream"));
        QCOMPARE(part.value("size").toInt(), 40000);
        QCOMPARE(part.value("md5").toString(), md5(bytes));
    }

    void replies_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: success
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<int>("waitAfterBody"); // ms of silence before the outcome; -1: not checked
        const QString ok = QStringLiteral("[OTA-WiFi] SUCCESS — device accepted update and is rebooting.");
        const QString rejected = QStringLiteral("Device rejected update (HTTP %1): %2");
        // The failure and the last log line share one text, so each row gives the raw body and
        // what should be left of it after trimming.
        auto rejectedRow = [&](const char *name, int status, const QByteArray &body, const QString &trimmed) {
            const QString message = rejected.arg(status).arg(trimmed);
            QTest::newRow(name) << Behaviour::answer << status << body << "FirmwareRejectedException: " + message
                                << "[OTA-WiFi] REJECTED by device: " + message << -1;
        };
        QTest::newRow("200 OK") << Behaviour::answer << 200 << QByteArray("OK") << "" << ok << -1;
        QTest::newRow("200, empty body") << Behaviour::answer << 200 << QByteArray() << "" << ok << -1;
        // Status 200 alone is no success: these three bodies report a failure and have to be taken
        // as a rejection.
        rejectedRow("200 Update Failed", 200, "Update Failed", "Update Failed");
        rejectedRow("200 ERROR, trimmed", 200, "  ERROR: md5 mismatch\n", "ERROR: md5 mismatch");
        rejectedRow("200 Invalid", 200, "Invalid image", "Invalid image");
        rejectedRow("500 OK", 500, "OK", "OK");
        rejectedRow("202 OK: only 200 is taken", 202, "OK", "OK");
        // Once the whole body is out, a dropped connection counts as the reboot into the new
        // firmware, so the row expects success. The pattern has no end anchor because the socket's
        // own error text follows.
        QTest::newRow("close after the epilogue")
            << Behaviour::closeAfterBody << 0 << QByteArray() << ""
            << "^\\[OTA-WiFi\\] socket dropped after full upload \\(\\d+ ms\\) — treating as device reboot: connectionError: " << -1;
        // Half of 40000 is 20000, which lies in the second slice. That slice ends at 32768, the
        // offset the log line gives. The failure ends in a colon and a space, so only its start is
        // compared.
        QTest::newRow("close at 50 %")
            << Behaviour::closeAtHalf << 0 << QByteArray() << "HttpFailure: "
            << "^\\[OTA-WiFi\\] ABORTED mid-transfer at 32768/40000 bytes \\(\\d+ ms\\): connectionError: " << -1;
        // The head has already decided the outcome here. The rest of the body is waited for 10 s,
        // and then a 200 still counts as success, while the 500 in the next row is rejected with a
        // placeholder for the body.
        QTest::newRow("head, then silence") << Behaviour::headOnly << 200 << QByteArray("O") << "" << ok << 10000;
        QTest::newRow("head of a 500, then silence")
            << Behaviour::headOnly << 500 << QByteArray("O") << "FirmwareRejectedException: " + rejected.arg(500).arg("<body read timeout>")
            << "[OTA-WiFi] REJECTED by device: " + rejected.arg(500).arg("<body read timeout>") << 10000;
        // With the body sent and no head within 30 s, the upload also assumes a reboot and
        // succeeds. The log line is the only place where the timeout shows.
        QTest::newRow("no head") << Behaviour::silent << 0 << QByteArray() << ""
                                 << "^\\[OTA-WiFi\\] socket dropped after full upload \\(\\d+ ms\\) — treating as device reboot: "
                                    "TimeoutException: No HTTP response 30s after upload$"
                                 << 30000;
    }

    void replies()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(QString, lastLine);
        QFETCH(int, waitAfterBody);
        logger->setScript({behaviour, status, body});
        const qint64 startedAt = clock.elapsedMs();
        auto task = upload(image(40000));
        // The longest row stays silent for 30 s after the body, so the time allowed has to be well
        // above that.
        QVERIFY(task.run(clock, 2min));
        QString got;
        try {
            task.result();
        } catch (const std::exception &e) {
            got = failureText(e);
        }
        // An empty expectation has to be compared exactly, because every text starts with an empty
        // one and a failure would go unnoticed.
        if (failure.isEmpty() || !failure.endsWith(QLatin1String(": ")))
            QCOMPARE(got, failure);
        else
            QVERIFY2(got.startsWith(failure), qPrintable(got));
        const QString last = wifiLines().last();
        // A leading caret marks the expected line as a pattern, for lines that hold times or
        // socket errors. The others have to match to the letter.
        if (lastLine.startsWith(u'^'))
            QVERIFY2(QRegularExpression(lastLine).match(last).hasMatch(), qPrintable(last));
        else
            QCOMPARE(last, lastLine);
        if (behaviour == Behaviour::answer) {
            // The body is escaped because it becomes part of a pattern, and trimmed because the
            // log shows it without outer white space.
            const QString responded = QStringLiteral(R"(^\[OTA-WiFi\] device responded status=%1 in \d+ ms body="%2"$)")
                                          .arg(status)
                                          .arg(QRegularExpression::escape(QString::fromUtf8(body).trimmed()));
            bool found = false;
            for (const QString &line : wifiLines())
                found = found || QRegularExpression(responded).match(line).hasMatch();
            QVERIFY2(found, qPrintable(wifiLines().join(u'\n')));
        }
        if (behaviour == Behaviour::closeAtHalf) {
            // No flush line may appear, as the third slice never went out. Two slices give a
            // progress of 0.8192, below the limit checked next.
            QCOMPARE(flushedAt(), -1);
            QVERIFY(progress.last() < 0.9); // the update flow would take more for a reboot
        }
        if (waitAfterBody > 0) {
            // flushedAt() counts from the start of the upload, so both it and the start are taken
            // off. If the body was out after 300 ms and the upload ended at 10300 ms, the wait was
            // 10000 ms. The 200 ms of slack allow for the clock moving in steps.
            const qint64 waited = clock.elapsedMs() - startedAt - flushedAt();
            QVERIFY2(waited >= waitAfterBody && waited < waitAfterBody + 200, qPrintable(QString::number(waited)));
        }
    }

    void failuresBeforeTheBody_data()
    {
        QTest::addColumn<int>("where"); // 0: refused, 1: handshake never completes, 2: no address
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<int>("elapsed");
        QTest::newRow("refused") << 0 << "HttpFailure: Connection error: Connection refused"
                                 << R"(^\[OTA-WiFi\] ABORTED mid-transfer at 0/1000 bytes \((\d+) ms\): connectionError: Connection error: Connection refused$)"
                                 << 0;
        QTest::newRow("no answer to connect: 10 s") << 1 << "HttpFailure: Connection timed out"
                                                    << R"(^\[OTA-WiFi\] ABORTED mid-transfer at 0/1000 bytes \((\d+) ms\): connectionTimeout: Connection timed out$)"
                                                    << 10000;
        // An elapsed value of -1 stands for no Wi-Fi log lines at all, since this upload fails
        // before it has an address to post to.
        QTest::newRow("no address") << 2 << "DeviceDisconnectedException: no WiFi IP and no BLE link" << "" << -1;
    }

    void failuresBeforeTheBody()
    {
        QFETCH(int, where);
        QFETCH(QString, failure);
        QFETCH(QString, lastLine);
        QFETCH(int, elapsed);
        // Declared before the task, so that its port stays taken until the task is gone.
        FullBacklogListener backlog;
        if (where == 0)
            api->setDeviceIp(QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort()));
        else if (where == 1)
            api->setDeviceIp(QStringLiteral("127.0.0.1:%1").arg(backlog.port()));
        else
            api->setDeviceIp(QString());
        // Passes an empty progress callback, which the upload has to accept. The 1000 bytes are
        // the total that the expected log lines name.
        DrivenTask<void> task(api->uploadFirmware(image(1000), QStringLiteral("fw.bin"), {}));
        // Small steps, so that the 10 s show to the millisecond.
        QVERIFY(task.run(clock, 1min, 1ms));
        QString got;
        try {
            task.result();
        } catch (const std::exception &e) {
            got = failureText(e);
        }
        QCOMPARE(got, failure);
        if (elapsed < 0) {
            QVERIFY(wifiLines().isEmpty());
            return;
        }
        // The pattern checks the wording and captures the time in one go. A missing line gives -1
        // and fails even where the expected time is 0.
        const qint64 took = msIn(wifiLines(), lastLine);
        QVERIFY2(took >= elapsed && took < elapsed + 50, qPrintable(wifiLines().join(u'\n')));
    }

    void emptyImageIsRefused_data()
    {
        QTest::addColumn<bool>("overBle");
        QTest::newRow("Wi-Fi") << false;
        QTest::newRow("Bluetooth") << true;
    }

    void emptyImageIsRefused()
    {
        QFETCH(bool, overBle);
        FakeBleLink ble;
        // With a Bluetooth link attached the same call has to refuse the image too, so the check
        // cannot belong to the Wi-Fi path alone.
        if (overBle)
            api->attachBleForOta(&ble);
        auto task = upload(QByteArray());
        QVERIFY(task.run(clock));
        QVERIFY(task.failed());
        QCOMPARE(failureText(task.error()), QStringLiteral("Exception: The firmware image is empty"));
        // No command, no connection and no log line: the image is refused before either transport
        // is touched. The prefix without its closing bracket covers both "[OTA]" and "[OTA-WiFi]".
        QVERIFY(ble.commands.isEmpty());
        QCOMPARE(server->connectionCount(), 0);
        QVERIFY(log->linesWith(QStringLiteral("[OTA")).isEmpty());
    }

    void uploadOutlivesItsService()
    {
        const QByteArray bytes = image(40000);
        auto task = upload(bytes);
        // Stops at the first progress report, with a bound of 1000 steps of 10 ms. The clock only
        // moves the timers; processEvents() lets the real sockets send and receive in between.
        for (int i = 0; i < 1000 && progress.isEmpty(); ++i) {
            clock.advance(10ms);
            QCoreApplication::processEvents();
        }
        // One slice of three is out, so the reset below hits an upload that still has work to do.
        // Had it finished already, the test would prove nothing.
        QCOMPARE(progress.size(), 1);
        // Drops the services while the upload is pending. The remaining slices and the answer have
        // to get by with what the upload itself keeps alive.
        registry.reset();
        QVERIFY(task.run(clock));
        task.result();
        QCOMPARE(logger->uploads().first().content, bytes);
    }

    void headerFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("header");
        QTest::newRow("plain") << "Altrova_fw_3.41.bin" << "Altrova_fw_3.41.bin";
        QTest::newRow("quote") << "a\"b.bin" << "a_b.bin";
        // Each of the two characters becomes an underscore. Left in, they would end the header
        // line and let the file name add a header of its own.
        QTest::newRow("line breaks") << "a\r\nContent-Type: x.bin" << "a__Content-Type: x.bin";
        // The literal is split after \x7f because a hex escape takes every hex digit that follows,
        // and the c would become part of it.
        QTest::newRow("controls") << QString::fromUtf8("t\tb\x7f" "c\u0085.bin") << "t_b_c_.bin";
        QTest::newRow("Latin-1 kept") << "Café ÿ.bin" << "Café ÿ.bin";
        QTest::newRow("outside Latin-1") << QString::fromUtf8("固件€.bin") << "___.bin";
        // A QString holds this character as two UTF-16 units, yet it gives one underscore, so the
        // name has to be walked by character and not by unit.
        QTest::newRow("outside the BMP: one character") << QString::fromUtf8("fw\U0001F680.bin") << "fw_.bin";
    }

    void headerFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, header);
        QCOMPARE(FirmwareUpload::headerFileName(name), header);
    }
};

// Sets up a QCoreApplication, which the sockets and processEvents() need, without requiring a
// display.
QTEST_GUILESS_MAIN(FirmwareUploadTest)
#include "tst_firmware_upload.moc"
