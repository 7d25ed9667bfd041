/*
 * Runs the logger HTTP API against a fake logger on a loopback port and checks results, failure
 * texts, request lines and log lines. Many tests turn on two paths: a strict HTTP read comes
 * first, and a reply its parser refuses is asked for again over a raw socket, which shows as a
 * second request. Time-outs run on a manual clock, so a test first waits until the bytes have been
 * sent and read, then moves the clock to just before a limit and on to it. Each data row gets a
 * new server, API and log capture from init.
 */
#include "support/log_capture.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/wifi/logger_http_api.h"
#include "services/wifi/network_binding_service.h"
#include "support/event_settle.h"
#include "support/task_results.h"
#include "utils/http/raw_reply.h"
#include "utils/debug_print.h"
#include "utils/log_phrases.h"
#include "utils/value_notifier.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTest>

using namespace std::chrono_literals;
using Reply = FakeLoggerHttp::Reply;

// QTest columns carry their values in a QVariant, which needs the type declared. The macro has to
// stand outside any namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(FakeLoggerHttp::Reply)

namespace {


// Names the text-returning calls, so that one table can drive them all through runText.
enum class TextOp { config, configForIp, version, rtc, lastFlight, flightsCsv };
// The three rows with a raw-socket fallback.
enum class Row { flightsCsv, flightData, flash };

// Wraps a body in chunks whose size lines carry blanks. The strict parser refuses such a line and
// the raw reader accepts it, so this is the usual way here to force the fallback. The default of 7
// bytes puts {"a":1} into a single chunk.
Reply padded(QByteArray body, int chunk = 7)
{
    return FakeLoggerHttp::chunked(std::move(body), chunk, "  ", " ");
}

// Sends bytes as they stand, so the caller writes the status line, the head and the framing
// itself. Used for replies that are malformed or cut short on purpose.
Reply rawReply(QByteArray raw)
{
    Reply r;
    r.raw = std::move(raw);
    return r;
}

// Gives the image download the same task type as the text calls, so that both fit one conditional
// expression. The image is dropped, but an exception still passes through the await.
QCoro::Task<QString> withoutResult(QCoro::Task<QByteArray> task)
{
    co_await std::move(task);
    co_return QString();
}

// QJsonObject keeps its keys sorted, so expected strings must list them in that order whatever
// order the logger sent.
QString jsonText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

// TextOp and Row are used as column types as well. They live in the anonymous namespace, so they
// can be declared only after it.
Q_DECLARE_METATYPE(TextOp)
Q_DECLARE_METATYPE(Row)

class LoggerHttpApiTest : public QObject {
    Q_OBJECT

    ManualClock clock;
    // The API reports through this object, so it has to outlive api. It does: members are
    // destroyed in reverse order and api is declared later.
    IntValueNotifier progress;
    // The API gets this through a lambda that returns the current value, so a test can change or
    // clear the address after init has built the API.
    std::optional<QString> ip;
    std::unique_ptr<FakeLoggerHttp> server;
    std::unique_ptr<LoggerHttpApi> api;
    std::optional<LogCapture> m_log; // one per test

    QCoro::Task<QString> runText(TextOp op)
    {
        // There is no default label, so a compiler that checks enum switches can report a new
        // value left out here. The last case leaves the switch to give the function a return on
        // each path.
        switch (op) {
        case TextOp::config: return api->getAltrovaConfig();
        case TextOp::configForIp: return api->getAltrovaConfigForIp(server->address());
        case TextOp::version: return api->getFirmwareVersion();
        case TextOp::rtc: return api->getRtcStatus();
        case TextOp::lastFlight: return api->getLastFlightCsv();
        case TextOp::flightsCsv: break;
        }
        return api->fetchFlightsCsv();
    }

    // Runs one of the fallback rows; its result as text (the image as its size).
    QCoro::Task<QString> runRow(Row row)
    {
        switch (row) {
        case Row::flightsCsv: return api->fetchFlightsCsv();
        // The task is passed as a parameter, not captured. A parameter is moved into the
        // coroutine's own frame, while a capture would belong to the temporary lambda, which is
        // gone before the coroutine resumes.
        case Row::flightData: return [](QCoro::Task<QJsonObject> t) -> QCoro::Task<QString> {
                co_return jsonText(co_await std::move(t));
            }(api->fetchFlightData(QStringLiteral("4")));
        case Row::flash: break;
        }
        return [](QCoro::Task<QByteArray> t) -> QCoro::Task<QString> {
            const QByteArray image = co_await std::move(t);
            // The size stands in for the image, so a 3000-byte download compares as "3000 bytes"
            // in the same text column as the other rows.
            co_return QStringLiteral("%1 bytes").arg(image.size());
        }(api->downloadFlash());
    }
    static QString rowPath(Row row)
    {
        return row == Row::flightsCsv ? QStringLiteral("/FLT_records.txt")
            : row == Row::flightData  ? QStringLiteral("/structsaved.json")
                                      : QStringLiteral("/downloadFlash");
    }
    // Waits until the fake has written all it will and the client has read it,
    // so that moving the clock next fires exactly the timers the test means.
    void settleAfterWrites()
    {
        // The request count rules out a pass before the client has asked for anything. On failure
        // the macro returns from this helper only, so the calling test goes on to its next line.
        QTRY_VERIFY(server->requestCount() > 0 && server->allWritten());
        settleEvents();
    }

private slots:

    void init()
    {
        // Replaces the capture of the previous test, so lines logged earlier cannot satisfy a
        // check in this one.
        m_log.emplace();
        progress.setValue(0);
        // The server has to exist before its address can be taken, and it listens on a port of its
        // own for each data row.
        server = std::make_unique<FakeLoggerHttp>();
        ip = server->address();
        api = std::make_unique<LoggerHttpApi>(clock, [this] { return ip; }, progress);
    }
    void cleanup()
    {
        // The client goes first, so that it is not left with connections to a server that has
        // already been deleted.
        api.reset();
        server.reset();
    }

    void textRows_data()
    {
        // One row is a call, the path it must ask for, the fake's reply and the outcome. In the
        // outcome a leading "!" marks a failure text, and "%1" stands for the server's address.
        QTest::addColumn<TextOp>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected"); // result, or "!" + failure text

        QTest::newRow("config") << TextOp::config << "/AltrovaConfig"
                                << FakeLoggerHttp::text("name_in_kesto: Blue\r\nTimeForConnect: 20\r\n")
                                << "name_in_kesto: Blue\r\nTimeForConnect: 20\r\n";
        QTest::newRow("config 500") << TextOp::config << "/AltrovaConfig" << FakeLoggerHttp::text("x", 500)
                                    << "!Exception: Network error getting configuration: The reply has status 500";
        QTest::newRow("config for ip") << TextOp::configForIp << "/AltrovaConfig"
                                       << FakeLoggerHttp::text("NameInKesto: A") << "NameInKesto: A";
        QTest::newRow("config for ip 500")
            << TextOp::configForIp << "/AltrovaConfig" << FakeLoggerHttp::text("", 500)
            << "!Exception: Network error getting configuration for %1: The reply has status 500";
        QTest::newRow("version") << TextOp::version << "/version.txt" << FakeLoggerHttp::text("UI_2.1.bin")
                                 << "UI_2.1.bin";
        QTest::newRow("version 404") << TextOp::version << "/version.txt" << FakeLoggerHttp::text("no", 404)
                                     << "!Exception: Network error getting version: The reply has status 404";
        QTest::newRow("rtc") << TextOp::rtc << "/RTCstatus" << FakeLoggerHttp::text("RTC OK") << "RTC OK";
        QTest::newRow("rtc 500") << TextOp::rtc << "/RTCstatus" << FakeLoggerHttp::text("", 500)
                                 << "!Exception: Network error getting RTC status: The reply has status 500";
        QTest::newRow("last flight") << TextOp::lastFlight << "/last_flt_csvString.txt"
                                     << FakeLoggerHttp::text("FLTnum;F5J_height\n3;123\n") << "FLTnum;F5J_height\n3;123\n";
        QTest::newRow("last flight 404")
            << TextOp::lastFlight << "/last_flt_csvString.txt" << FakeLoggerHttp::text("", 404)
            << "!Exception: Network error getting last flight CSV: The reply has status 404";
        QTest::newRow("flights csv") << TextOp::flightsCsv << "/FLT_records.txt"
                                     << FakeLoggerHttp::text("a;b\n1;2\n") << "a;b\n1;2\n";
        // An empty body with status 200 is a result, not a failure: the caller gets an empty text.
        QTest::newRow("flights csv empty") << TextOp::flightsCsv << "/FLT_records.txt" << FakeLoggerHttp::text("")
                                           << "";
        QTest::newRow("flights csv 404")
            << TextOp::flightsCsv << "/FLT_records.txt" << FakeLoggerHttp::text("", 404)
            << "!Exception: Network error getting flight logs CSV: The reply has status 404";
        // The fallback trims its text. The blanks at both ends and the last line end are gone from
        // the result, whereas the direct "flights csv" row above keeps its final line end.
        QTest::newRow("flights csv, padded chunks: raw fallback")
            << TextOp::flightsCsv << "/FLT_records.txt" << padded("  FLTnum;dur\n1;60\n2;75\n  ", 5)
            << "FLTnum;dur\n1;60\n2;75";
        // The body goes out in chunks of 4. The first, "abcd", is kept, and the unreadable size
        // line after it counts as the end of the body, so the call succeeds with part of the text.
        QTest::newRow("flights csv, broken chunk line: fallback keeps what came before")
            << TextOp::flightsCsv << "/FLT_records.txt" << [] {
                   Reply r = FakeLoggerHttp::chunked("abcdefghij", 4);
                   r.brokenChunkLine = true;
                   return r;
               }() << "abcd";
        // The strict parser gives up on the chunk line, so the status is judged by the fallback
        // and the failure carries the fallback's wording.
        QTest::newRow("flights csv, error page in quirky chunks")
            << TextOp::flightsCsv << "/FLT_records.txt" << [] {
                   Reply r = padded("<html>busy</html>");
                   r.status = 500;
                   return r;
               }() << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid response for flight logs CSV, status: 500";
        // The status holds two letters O where digits belong. With no number to report, the
        // failure quotes the whole status line.
        QTest::newRow("flights csv, garbled status line")
            << TextOp::flightsCsv << "/FLT_records.txt"
            << rawReply("HTTP/1.1 2OO OK\r\nContent-Type: text/plain\r\n\r\n1;2")
            << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid response for flight logs CSV, status: HTTP/1.1 2OO OK";
        // "Server AV" has no colon, which sends the read to the fallback. There the missing blank
        // line leaves nothing that separates head from body.
        QTest::newRow("flights csv, no blank line after the head")
            << TextOp::flightsCsv << "/FLT_records.txt" << rawReply("HTTP/1.1 200 OK\r\nServer AV\r\nContent-Type: text")
            << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid HTTP response";
        // The announced 7 bytes are exactly "x;y\n1;2". What follows on the same connection must
        // not turn into another row.
        QTest::newRow("flights csv, fallback reads no further than the announced length")
            << TextOp::flightsCsv << "/FLT_records.txt"
            << rawReply("HTTP/1.1 200 OK\r\nServer AV\r\nContent-Length: 7\r\n\r\nx;y\n1;2\r\n3;4")
            << "x;y\n1;2";
        // The byte f3 followed by "t" is not valid UTF-8, so the fallback reads the text as
        // Latin-1 and gets the accented letter. The next row shows that valid UTF-8 is still read
        // as UTF-8.
        QTest::newRow("flights csv, Latin-1 bytes in the fallback")
            << TextOp::flightsCsv << "/FLT_records.txt" << padded("Pil\xf3t;1") << QStringLiteral("Pilót;1");
        QTest::newRow("flights csv, UTF-8 bytes in the fallback")
            << TextOp::flightsCsv << "/FLT_records.txt" << padded("Kůň;1", 3) << QStringLiteral("Kůň;1");
    }

    void textRows()
    {
        QFETCH(TextOp, op);
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        server->on(path, reply);

        if (op == TextOp::configForIp) // the session's own address must not be used
            ip = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());
        QString result;
        QString failure;
        try {
            result = blockingWait(runText(op));
        } catch (const std::exception &e) {
            failure = failureText(e);
        }
        // The address cannot be written into the table: QTest calls the data function before init,
        // when there is no server for the row yet.
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(server->address());
        if (expected.startsWith(u'!'))
            QCOMPARE(failure, expected.mid(1));
        else {
            QCOMPARE(failure, QString());
            QCOMPARE(result, expected);
        }
        // The fallback rows send a second request, so the count is only a lower bound and the
        // checks look at the first request.
        QVERIFY(server->requestCount() >= 1);
        QCOMPARE(QString::fromLatin1(server->requests().first().path), path);
        QCOMPARE(server->requests().first().method, QByteArray("GET"));
    }

    void fallbackIsAnnounced_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("cause");
        // The cause column holds the parser's own complaint. The two replies fail in different
        // places, one in a chunk size line and one in the head, so a fixed text in the
        // announcement would fail one of them.
        QTest::newRow("padded chunk lines") << padded("a;b\n1;2") << "invalid character in chunk size header";
        QTest::newRow("head line without a colon")
            << rawReply("HTTP/1.1 200 OK\r\nServer AV\r\nContent-Length: 7\r\n\r\na;b\n1;2")
            << "invalid character in header";
    }

    void fallbackIsAnnounced()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, cause);
        server->on("/FLT_records.txt", reply);
        QCOMPARE(blockingWait(api->fetchFlightsCsv()), QStringLiteral("a;b\n1;2"));
        // Request 0 is the strict read and request 1 the raw one. The raw socket writes its own
        // head, so its lines are checked separately; its Host line carries no port.
        QCOMPARE(server->requestCount(), 2);
        const auto first = server->requests().at(0);
        QCOMPARE(first.header("Connection"), QByteArray("close"));
        QCOMPARE(first.header("Accept-Encoding"), QByteArray("identity"));
        const auto raw = server->requests().at(1);
        QCOMPARE(raw.version, QByteArray("HTTP/1.1"));
        QCOMPARE(raw.header("Connection"), QByteArray("close"));
        QCOMPARE(raw.header("Accept"), QByteArray("*/*"));
        QCOMPARE(raw.header("Host"), QByteArray("127.0.0.1"));
        // One fallback must give one announcement, which starts with the shared phrase and ends by
        // naming what was being read.
        const QStringList announced = capturedLines().filter(QLatin1String(kHttpParserFailedPhrase));
        QCOMPARE(announced.size(), 1);
        QVERIFY(announced.first().startsWith(QLatin1String(kHttpParserFailedPhrase)));
        QVERIFY(announced.first().endsWith(QLatin1String("for CSV.")));
        // It names what the parser refused, not a guess.
        QVERIFY2(announced.first().contains(cause), qPrintable(announced.first()));
        if (!reply.raw.isEmpty()) // not chunked at all
            QVERIFY(!announced.first().contains(QLatin1String("chunk")));
    }

    void completeReplyEndsTheRawReadAtOnce_data()
    {
        QTest::addColumn<Row>("row");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        Reply r = padded(R"({"a":1})");
        // With noClose the fake leaves the connection open after its last byte, so the reader has
        // to find the end from the framing and not from a close.
        r.noClose = true;
        QTest::newRow("flight data, chunks") << Row::flightData << r << R"({"a":1})";
        r = rawReply("HTTP/1.1 200 OK\r\nServer AV\r\nContent-Length: 7\r\n\r\nx;y\n1;2");
        r.noClose = true;
        QTest::newRow("flights list, length") << Row::flightsCsv << r << "x;y\n1;2";
        // Here the length directly follows the status line, ahead of the malformed line. The raw
        // reader must find it in that place too.
        r = rawReply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nServer AV\r\n\r\nx;y\n1;2");
        r.noClose = true;
        QTest::newRow("flights list, length as the first head line") << Row::flightsCsv << r << "x;y\n1;2";
        // 3000 bytes in chunks of 512 make five full chunks and a last one of 440.
        r = padded(QByteArray(3000, 'f'), 512);
        r.noClose = true;
        QTest::newRow("flash image, chunks") << Row::flash << r << "3000 bytes";
    }

    void completeReplyEndsTheRawReadAtOnce()
    {
        // A logger that keeps the connection open after a complete reply costs no wait.
        QFETCH(Row, row);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        server->on(rowPath(row), reply);
        // The manual clock is not moved in this test, so an idle limit could not end the read. The
        // result can only come from the reader seeing that the reply is complete.
        QCOMPARE(blockingWait(runRow(row)), expected);
        QCOMPARE(server->requestCount(), 2);
        QVERIFY(capturedLines().filter(QStringLiteral("Socket read timeout")).isEmpty());
    }

    void silenceEndsAnUnframedRawRead_data()
    {
        QTest::addColumn<Row>("row");
        // The exact limit in milliseconds, after which the raw read gives up waiting. The test
        // also checks the moment 1 ms before it.
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<QString>("expected"); // result, or "!" + failure
        // For the two text rows, silence after an unframed reply is taken as its end and the text
        // that came is returned. For the image the same silence is a failure, as the row below
        // shows.
        QTest::newRow("flights list") << Row::flightsCsv << 5000 << "x;y\n1;2";
        QTest::newRow("flight data") << Row::flightData << 5000 << R"({"x":2})";
        // No length and no close: the image may go on, so silence is no end.
        QTest::newRow("flash image") << Row::flash << 300000
                                     << "!Exception: Network error downloading flash: Exception: Reply cut short: "
                                        "no data for 300 s and the connection still open";
    }

    void silenceEndsAnUnframedRawRead()
    {
        QFETCH(Row, row);
        QFETCH(int, idleMs);
        QFETCH(QString, expected);
        const QByteArray body = row == Row::flightsCsv ? "x;y\n1;2" : row == Row::flightData ? R"({"x":2})" : "img";
        // The head has neither a length nor chunks, and the connection stays open, so nothing in
        // the reply tells where the body ends.
        Reply r = rawReply("HTTP/1.1 200 OK\r\nServer AV\r\n\r\n" + body);
        r.noClose = true;
        server->on(rowPath(row), r);
        auto task = runRow(row);
        // The second request is the raw one. Moving the clock before it has gone out would not
        // measure the raw read's idle time.
        QTRY_COMPARE(server->requestCount(), 2);
        settleAfterWrites();
        // Stops 1 ms short of the limit and lets pending events run, so a timer set too short
        // would show as a finished task. The next millisecond must end the read.
        clock.advance(std::chrono::milliseconds(idleMs - 1));
        settleEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QString got;
        try {
            got = blockingWait(std::move(task));
        } catch (const std::exception &e) {
            got = u'!' + failureText(e);
        }
        QCOMPARE(got, expected);
        if (row == Row::flightsCsv)
            QVERIFY(capturedLines().contains(QStringLiteral("Socket read timeout for CSV.")));
        if (row == Row::flightData)
            QVERIFY(capturedLines().contains(QStringLiteral("Socket read timeout (expected if server doesn't close)")));
    }

    void cutReplyIsAFailureOnBothPaths_data()
    {
        QTest::addColumn<Row>("row");
        QTest::addColumn<Reply>("reply");
        // Tells the test to run out the idle limit itself, because a connection that stays open
        // gives the reader no other signal.
        QTest::addColumn<bool>("silent"); // cut by silence, not by the close
        QTest::addColumn<QString>("expected");
        // 3000 bytes against an announced 5000, the two figures the expected failure quotes.
        const QByteArray part(3000, 'c');
        const QByteArray lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
        const QByteArray quirkyHead = "HTTP/1.1 200 OK\r\nServer AV\r\nContent-Length: 5000\r\n\r\n";
        // Two chunks of 4 bytes and then no closing 0 chunk. The strict path counts the 8 body
        // bytes in its failure; the raw path says only that the last chunk is missing.
        const QByteArray chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n";
        const QByteArray paddedChunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n 4 \r\nabcd\r\n 4 \r\nefgh\r\n";
        const QString lengthCut = QStringLiteral("Reply cut short: 3000 of 5000 body bytes arrived");
        const QString chunkCut = QStringLiteral("Reply cut short: the chunked body ended before its last chunk");
        const QString strictChunkCut =
            QStringLiteral("Reply cut short: the connection closed before the last chunk (8 body bytes)");

        // Crosses the three rows with five ways of cutting a reply, which makes 15 cases. Each row
        // has its own prefix for the direct path and for the fallback, so a failure also shows
        // which path raised it.
        for (Row row : {Row::flightsCsv, Row::flightData, Row::flash}) {
            const char *name = row == Row::flightsCsv ? "list" : row == Row::flightData ? "flight" : "flash";
            const QString direct = row == Row::flightsCsv ? QStringLiteral("Exception: Network error getting flight logs CSV: ")
                : row == Row::flightData ? QStringLiteral("Exception: Network error getting flight data: ")
                                         : QStringLiteral("Exception: Network error downloading flash: HttpFailure: ");
            const QString raw = row == Row::flightsCsv
                ? QStringLiteral("Exception: Network error (Raw Socket Fallback CSV): Exception: ")
                : row == Row::flightData ? QStringLiteral("Exception: Network error (Raw Socket Fallback): Exception: ")
                                         : QStringLiteral("Exception: Network error downloading flash: Exception: ");
            QTest::addRow("%s: length, closed early", name) << row << rawReply(lengthHead + part) << false
                                                             << direct + QStringLiteral("Reply cut short: 3000 of 5000 body bytes arrived");
            QTest::addRow("%s: chunks, closed before the last", name) << row << rawReply(chunks) << false
                                                                       << direct + strictChunkCut;
            QTest::addRow("%s: fallback, length, closed early", name) << row << rawReply(quirkyHead + part) << false
                                                                       << raw + lengthCut;
            QTest::addRow("%s: fallback, padded chunks, closed before the last", name)
                << row << rawReply(paddedChunks) << false << raw + chunkCut;
            // Silence inside a chunked body must give the same failure as a close there. The short
            // idle limit of the text rows may end an unframed body, but not one whose framing says
            // that more is due.
            Reply open = rawReply(paddedChunks);
            open.noClose = true;
            QTest::addRow("%s: fallback, padded chunks, silent before the last", name) << row << open << true
                                                                                        << raw + chunkCut;
        }
    }

    void cutReplyIsAFailureOnBothPaths()
    {
        QFETCH(Row, row);
        QFETCH(Reply, reply);
        QFETCH(bool, silent);
        QFETCH(QString, expected);
        server->on(rowPath(row), reply);
        auto task = runRow(row);
        if (silent) {
            QTRY_COMPARE(server->requestCount(), 2);
            settleAfterWrites();
            // The limits differ by row: the image waits out the flash receive limit, the two text
            // rows the shorter raw idle limit.
            clock.advance(row == Row::flash ? LoggerHttpApi::kFlashReceiveTimeout : LoggerHttpApi::kRawIdleTimeout);
        }
        QCOMPARE(failureOf(std::move(task)), expected);
        // Only the malformed reply is read again.
        QCOMPARE(server->requestCount(), reply.raw.contains(" 4 ") || reply.raw.contains("Server AV") ? 2 : 1);
    }

    void closeCancelsTheFallback_data()
    {
        QTest::addColumn<Row>("row");
        QTest::newRow("flights list") << Row::flightsCsv;
        QTest::newRow("flight data") << Row::flightData;
        QTest::newRow("flash image") << Row::flash;
    }

    void closeCancelsTheFallback()
    {
        QFETCH(Row, row);
        // The strict request gets the quirky reply; the raw one never hears back.
        auto first = std::make_shared<bool>(true);
        // The handler runs once per request. The first call sees true and answers with padded
        // chunks; the second sees false and stays silent. The flag is shared because the server
        // keeps the handler, and the handler has to change state between calls.
        server->on(rowPath(row), [first](const FakeLoggerHttp::Request &) {
            Reply reply = padded(R"({"a":1})");
            reply.silent = !*first;
            *first = false;
            return reply;
        });
        auto task = runRow(row);
        QTRY_COMPARE(server->requestCount(), 2);
        // Closed only after the second request has arrived, so the cancellation hits the raw read.
        // The clock stands still, so a time-out cannot be what ends the task.
        api->httpClient().close();
        QVERIFY(failureOf(std::move(task)).contains(QLatin1String("Request cancelled")));
    }

    void fallbackConnectHasTheRowsLimit()
    {
        // The logger answers the strict request, then stops taking connections.
        Reply r = padded("a;b");
        // The reply is held back until the listener has been exchanged. Without the hold the raw
        // connection could be made while the fake still accepts.
        r.hold = true;
        server->on("/FLT_records.txt", r);
        auto task = api->fetchFlightsCsv();
        QTRY_COMPARE(server->requestCount(), 1);
        const quint16 port = server->port();
        server->stopListening();
        // Takes over the same port with a full queue, so the raw connect is neither accepted nor
        // refused and just hangs. The strict connection is already open and is not affected.
        FullBacklogListener hanging(port);
        QVERIFY(hanging.isValid());
        server->release();
        // The announcement shows that the strict read has failed. Settling after it lets the raw
        // connect start, so that the clock moves with its timer running.
        QTRY_VERIFY(capturedLines().filter(QLatin1String(kHttpParserFailedPhrase)).size() == 1);
        settleEvents();
        // The connect limit is 10 s: at 9999 ms the task must still wait, and 1 ms later it must
        // fail as a connection time-out inside the fallback's own wording.
        clock.advance(9999ms);
        settleEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QCOMPARE(failureOf(std::move(task)),
                 QStringLiteral("Exception: Network error (Raw Socket Fallback CSV): HttpFailure: Connection timed out"));
    }

    void dechunk_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        // Whether the decoder saw an end of the body. It is false when the input just stops, which
        // is what lets a caller tell a cut reply from a finished one.
        QTest::addColumn<bool>("complete");
        const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz";
        // Sizes are hexadecimal: 1a is 26, the whole alphabet. The blank after the number must not
        // spoil it.
        QTest::newRow("1a with a blank, then 0") << "1a \r\n" + alphabet + "\r\n0\r\n\r\n" << alphabet << true;
        QTest::newRow("blanks both sides") << QByteArray("  5  \r\nhello\r\n 1 \r\n!\r\n0\r\n\r\n") << QByteArray("hello!")
                                           << true;
        // A line that is not a size ends the body and counts as complete, so "def" is dropped even
        // though a proper 0 line follows.
        QTest::newRow("xyz stops, keeps what came") << QByteArray("3\r\nabc\r\nxyz\r\ndef\r\n0\r\n") << QByteArray("abc")
                                                    << true;
        QTest::newRow("empty size lines skipped") << QByteArray("\r\n\r\n2\r\nab\r\n\r\n2\r\ncd\r\n0\r\n")
                                                  << QByteArray("abcd") << true;
        QTest::newRow("blank-only size lines skipped") << QByteArray(" \r\n2\r\nab\r\n\t \r\n2\r\ncd\r\n0\r\n")
                                                       << QByteArray("abcd") << true;
        // The size a means 10 bytes and 3 arrive: they are kept, and the body is reported as
        // incomplete.
        QTest::newRow("last chunk shorter than announced") << QByteArray("a\r\nabc") << QByteArray("abc") << false;
        QTest::newRow("no size line after the last chunk") << QByteArray("3\r\nabc\r\n") << QByteArray("abc") << false;
        // Adding this size to a position would overflow a signed 64-bit number. The decoder has to
        // limit it to the bytes present, so the later "1" line comes out as data.
        QTest::newRow("size line near 2^63") << QByteArray("7fffffffffffffff\r\nabc\r\n1\r\nz\r\n")
                                             << QByteArray("abc\r\n1\r\nz\r\n") << false;
        QTest::newRow("no line end at all") << QByteArray("1a") << QByteArray() << false;
        // The four data bytes are themselves two line ends. The decoder must go by the announced
        // count and not look for the next line end.
        QTest::newRow("binary bytes with CR LF inside") << QByteArray("4\r\n\r\n\r\n\r\n0\r\n\r\n")
                                                        << QByteArray("\r\n\r\n") << true;
    }

    void dechunk()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QFETCH(bool, complete);
        const RawReply::Dechunked got = RawReply::dechunk(body);
        QCOMPARE(got.data, expected);
        QCOMPARE(got.complete, complete);
        // Fed one byte at a time, the tracker finds the end at the same place.
        const QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
        RawReply::Tracker tracker;
        QByteArray gathered;
        bool done = false;
        // The tracker gets the whole text gathered so far each time, not just the new byte. "done"
        // keeps the last answer, so a tracker that has found the end must go on saying so when
        // more bytes follow, as in the xyz row.
        for (char c : reply) {
            gathered += c;
            done = tracker.update(gathered);
        }
        QCOMPARE(done, complete);
        QCOMPARE(RawReply(reply).isComplete(), complete);
    }

    void flashStatus_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("forIp");
        QTest::addColumn<QString>("expected"); // compact JSON, or "!" + failure text

        QTest::newRow("json") << FakeLoggerHttp::json(R"({"SerialID":"AV1","hw_type":3})") << false
                              << R"({"SerialID":"AV1","hw_type":3})";
        // The body decides, not the content type: an object sent as text/html is accepted.
        QTest::newRow("json as text") << FakeLoggerHttp::text(R"({"a":1})", 200, "text/html") << false << R"({"a":1})";
        QTest::newRow("204") << FakeLoggerHttp::text("", 204) << false << "!Exception: Invalid response from server";
        QTest::newRow("204 for ip") << FakeLoggerHttp::text("", 204) << true
                                    << "!Exception: Invalid response from server";
        // An array is valid JSON but not an object, so it is an invalid response. Text that is not
        // JSON at all gives the format failure of the next row.
        QTest::newRow("json array") << FakeLoggerHttp::json("[1,2]") << false
                                    << "!Exception: Invalid response from server";
        QTest::newRow("text, not json") << FakeLoggerHttp::text("hello") << false << "!FormatException: illegal value";
        QTest::newRow("500") << FakeLoggerHttp::json("{}", 500) << false
                             << "!Exception: Network error getting flash status: The reply has status 500";
        QTest::newRow("500 for ip") << FakeLoggerHttp::json("{}", 500) << true
                                    << "!Exception: Network error getting flash status for %1: The reply has status 500";
    }

    void flashStatus()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, forIp);
        QFETCH(QString, expected);
        server->on("/getFlashStatus", reply);
        if (forIp)
            ip.reset(); // the by-address form does not need the session's address
        QString got;
        try {
            got = jsonText(blockingWait(forIp ? api->getFlashStatusForIp(server->address()) : api->getFlashStatus()));
        } catch (const std::exception &e) {
            got = u'!' + failureText(e);
        }
        QCOMPARE(got, expected.contains(u'%') ? expected.arg(server->address()) : expected);
        QCOMPARE(server->lastRequest().path, QByteArray("/getFlashStatus"));
        const bool logged = !capturedLines().filter(QStringLiteral("[WiFi flash_status] ")).isEmpty();
        // The status is logged for the session's own logger and not for a read by address. A reply
        // refused for its status 500 is not logged, but a 204 or a body that is no object is.
        QCOMPARE(logged, !forIp && reply.status != 500);
    }

    void flightData_data()
    {
        // Without an id the request has no query and asks for the latest flight; with "12" the
        // query is flight=12.
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");

        const QByteArray flight = R"({"FLTnum":12,"rows":[1,2,3]})";
        QTest::newRow("by id") << std::optional<QString>("12") << FakeLoggerHttp::text(flight) << QString(flight);
        QTest::newRow("latest") << std::optional<QString>() << FakeLoggerHttp::json(flight) << QString(flight);
        QTest::newRow("padded chunks: raw fallback") << std::optional<QString>("12") << padded(flight)
                                                     << QString(flight);
        QTest::newRow("204") << std::optional<QString>("1") << FakeLoggerHttp::text("", 204)
                             << "!Exception: Invalid response for flight data, status: 204";
        QTest::newRow("404") << std::optional<QString>("1") << FakeLoggerHttp::text("", 404)
                             << "!Exception: Network error getting flight data: The reply has status 404";
        // The body is longer than the quoted part, so the row shows that the failure carries only
        // the first 100 of its 250 characters.
        const QByteArray garbage(250, 'g');
        QTest::newRow("250 characters of no JSON")
            << std::optional<QString>("1") << FakeLoggerHttp::text(garbage)
            << "!Exception: Invalid JSON format: illegal value\nData snippet: " + QString(garbage.left(100));
        QTest::newRow("fallback: no JSON")
            << std::optional<QString>("1") << padded("not json")
            << "!Exception: Network error (Raw Socket Fallback): Exception: Raw Socket JSON Parse Error: illegal value";
        QTest::newRow("fallback: error page") << std::optional<QString>("1") << [] {
            Reply r = padded("{\"err\":1}");
            r.status = 404;
            return r;
        }() << "!Exception: Network error (Raw Socket Fallback): Exception: Invalid response for flight data, status: 404";
        QTest::newRow("fallback: no blank line")
            << std::optional<QString>("1") << rawReply("HTTP/1.1 2x0 OK\r\n")
            << "!Exception: Network error (Raw Socket Fallback): Exception: Invalid HTTP response: No headers end found";
    }

    void flightData()
    {
        QFETCH(std::optional<QString>, id);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        server->on("/structsaved.json", reply);
        // init leaves the value at 0, where a reset would be no change to observe. From 1048576
        // the reset to 0 must come first in the list of values seen.
        progress.setValue(1 << 20); // above anything this reply could reach
        QList<qint64> seen;
        connect(&progress, &IntValueNotifier::valueChanged, this, [&](qint64 v) { seen << v; });

        QString got;
        try {
            got = jsonText(blockingWait(api->fetchFlightData(id)));
        } catch (const std::exception &e) {
            got = u'!' + failureText(e);
        }
        QCOMPARE(got, expected);
        for (const auto &request : server->requests()) {
            QCOMPARE(request.path, QByteArray("/structsaved.json"));
            // This covers both requests of a fallback, so the raw one must ask for the same flight
            // as the strict one.
            QCOMPARE(request.query, id ? QByteArray("flight=") + id->toUtf8() : QByteArray());
        }
        QCOMPARE(server->requests().first().header("Accept-Encoding"), QByteArray("identity"));
        // The lambda refers to the local list, while the notifier is a member and lives on after
        // this function.
        disconnect(&progress, nullptr, this, nullptr);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), 0); // reset before the request
        if (!got.startsWith(u'!')) {
            // Body bytes on the direct path, every byte (head included) on the fallback.
            const bool fallback = server->requestCount() == 2;
            QCOMPARE(progress.value(), fallback ? FakeLoggerHttp::buildReply(reply).size() : reply.body.size());
            // Progress may not step back, also not when the raw read takes over from the strict
            // one.
            QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        }
    }

    void downloadFlash_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected"); // "" when the image comes back, else the failure

        QByteArray image(4096, '\0');
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats. CR, LF and
        // 0 are among them, and a reader that treats the image as text would change it.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7);
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("image") << FakeLoggerHttp::text(image, 200, "application/octet-stream") << "" << image;
        QTest::newRow("quirky chunks: raw fallback de-chunks") << padded(image, 1000) << "" << image;
        // 204 passes the strict client as a success status, but it brings no image, so the
        // download refuses it by itself.
        QTest::newRow("204") << FakeLoggerHttp::text("", 204)
                             << "Exception: Network error downloading flash: Exception: Invalid response for downloadFlash, status: 204"
                             << QByteArray();
        QTest::newRow("500") << FakeLoggerHttp::text("oops", 500)
                             << "Exception: Network error downloading flash: HttpFailure: The reply has status 500"
                             << QByteArray();
        QTest::newRow("garbled status line: the fallback refuses it too")
            << rawReply("HTTP/1.1 5OO Oops\r\nContent-Length: 3\r\n\r\nabc")
            << "Exception: Network error downloading flash: Exception: Invalid response for downloadFlash, status: HTTP/1.1 5OO Oops"
            << QByteArray();
        QTest::newRow("error page in quirky chunks") << [] {
            Reply r = padded("<html>no</html>");
            r.status = 404;
            return r;
        }() << "Exception: Network error downloading flash: Exception: Invalid response for downloadFlash, status: 404"
            << QByteArray();
        // The head never ends: there is no blank line before the close. The image row has its own
        // wording for this, unlike the text rows.
        QTest::newRow("no head end") << rawReply("HTTP/1.1 200 OK\r\nServer AV\r\n")
                                     << "Exception: Network error downloading flash: Exception: Failed to read HTTP headers from device"
                                     << QByteArray();
    }

    void downloadFlash()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        QFETCH(QByteArray, image);
        server->on("/downloadFlash", reply);
        QByteArray got;
        QString failure;
        try {
            got = blockingWait(api->downloadFlash());
        } catch (const std::exception &e) {
            failure = failureText(e);
        }
        QCOMPARE(failure, expected);
        QCOMPARE(got, image);
        QCOMPARE(server->requests().first().header("Connection"), QByteArray("close"));
    }

    void flashRequestLines()
    {
        server->on("/downloadFlash", padded(QByteArray(100, 'i'), 30));
        QCOMPARE(blockingWait(api->downloadFlash()), QByteArray(100, 'i'));
        QCOMPARE(server->requestCount(), 2);
        const auto strict = server->requests().at(0);
        QCOMPARE(strict.version, QByteArray("HTTP/1.1"));
        QCOMPARE(strict.header("Accept-Encoding"), QByteArray("identity"));
        const auto raw = server->requests().at(1);
        QCOMPARE(raw.method, QByteArray("GET"));
        QCOMPARE(raw.path, QByteArray("/downloadFlash"));
        // The raw request for the image goes out as HTTP/1.0, while the one for the flights list
        // uses 1.1. The chunked reply has to be decoded all the same.
        QCOMPARE(raw.version, QByteArray("HTTP/1.0"));
        QCOMPARE(raw.header("Host"), QByteArray("127.0.0.1"));
        QCOMPARE(raw.header("Connection"), QByteArray("close"));
        // The exact count pins the head to Host and Connection, so a header added to the raw
        // request fails here.
        QCOMPARE(raw.headers.size(), 2); // no Accept, nothing else
        const QStringList announced = capturedLines().filter(QLatin1String(kHttpParserFailedPhrase));
        QCOMPARE(announced.size(), 1);
        QVERIFY(announced.first().endsWith(QLatin1String("; using the raw socket for the flash image.")));
    }

    void flashWaitsOutAPauseShorterThanItsLimit_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<int>("pauseMs");
        // 6.5 s lies above the 5 s idle limit of the text rows and 299 s just below the image's
        // own 300 s. An image read under the wrong limit would stop at the shorter pause.
        QTest::newRow("direct, 6.5 s") << false << 6500;
        QTest::newRow("direct, 299 s") << false << 299000;
        QTest::newRow("fallback, 6.5 s") << true << 6500;
        QTest::newRow("fallback, 299 s") << true << 299000;
    }

    void flashWaitsOutAPauseShorterThanItsLimit()
    {
        // A logger that pauses half-way through its image: the whole image, never half.
        QFETCH(bool, fallback);
        QFETCH(int, pauseMs);
        QByteArray image(256 * 1024, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 13);
        Reply r = fallback ? padded(image, 4096) : FakeLoggerHttp::text(image, 200, "application/octet-stream");
        // With the connection left open, the end of the image has to come from its length or its
        // last chunk.
        r.noClose = true;
        const QByteArray bytes = FakeLoggerHttp::buildReply(r);
        // Half of the whole reply, with head and chunk lines counted, so the pause falls inside
        // the body. On the fallback the strict read has already given up at the first chunk line,
        // and the raw one is left waiting.
        r.holdAfterBytes = int(bytes.size() / 2);
        server->on("/downloadFlash", r);
        auto task = api->downloadFlash();
        QTRY_COMPARE(server->requestCount(), fallback ? 2 : 1);
        settleAfterWrites();
        clock.advance(std::chrono::milliseconds(pauseMs));
        settleEvents();
        // Half an image must not be handed over as a result; the task has to wait until release
        // lets the rest through.
        QVERIFY(!task.isReady());
        server->release();
        QCOMPARE(blockingWait(std::move(task)), image);
    }

    void flashSilenceBeforeTheEndIsAFailure_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("expected");
        // Both paths give up after the same time but word it differently: the direct one reports
        // the receive time-out, the raw one says what the framing was still missing.
        QTest::newRow("direct") << false
                                << "Exception: Network error downloading flash: HttpFailure: Receiving data timed out";
        QTest::newRow("fallback") << true
                                  << "Exception: Network error downloading flash: Exception: Reply cut short: the "
                                     "chunked body ended before its last chunk";
    }

    void flashSilenceBeforeTheEndIsAFailure()
    {
        QFETCH(bool, fallback);
        QFETCH(QString, expected);
        const QByteArray image(64 * 1024, 'h');
        Reply r = fallback ? padded(image, 4096) : FakeLoggerHttp::text(image, 200, "application/octet-stream");
        r.noClose = true;
        r.holdAfterBytes = int(FakeLoggerHttp::buildReply(r).size() / 2);
        server->on("/downloadFlash", r);
        auto task = api->downloadFlash();
        QTRY_COMPARE(server->requestCount(), fallback ? 2 : 1);
        settleAfterWrites();
        // The limit counts from the last byte received, which is why the test first lets the half
        // reply arrive in full. Moving the clock earlier could measure something else.
        clock.advance(LoggerHttpApi::kFlashReceiveTimeout - 1ms);
        settleEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QCOMPARE(failureOf(std::move(task)), expected);
    }

    void flashKeepsNoMoreThan64MiB_data()
    {
        QTest::addColumn<Reply>("reply");
        // One byte over the limit, the smallest image that has to be refused.
        const QByteArray tooBig(LoggerHttpApi::kMaxFlashImageBytes + 1, 'f');
        QTest::newRow("direct, announced") << FakeLoggerHttp::text(tooBig, 200, "application/octet-stream");
        // With chunks there is no announced length to refuse. The size shows only while counting:
        // 64 chunks of 1 MiB reach the limit, and the last byte passes it.
        QTest::newRow("direct, chunked") << FakeLoggerHttp::chunked(tooBig, 1 << 20);
        QTest::newRow("fallback") << padded(tooBig, 1 << 20);
    }

    void flashKeepsNoMoreThan64MiB()
    {
        QFETCH(Reply, reply);
        server->on("/downloadFlash", reply);
        const QString failure = failureOf(api->downloadFlash());
        // The three paths must give the same text, so a caller cannot tell from it whether the
        // size was announced or counted, or which reader found it.
        QCOMPARE(failure, QStringLiteral("Exception: Network error downloading flash: Exception: Flash image larger "
                                         "than 67108864 bytes"));
    }

    // The strict reads refuse a body past their bound, announced or received,
    // before it fills memory, and say so.
    void strictReadsHaveABodyLimit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        // Claims a large length but sends just "{}". The refusal has to come from the head; a
        // reader that waited for the body would report a reply cut short instead.
        const auto announced = [](qsizetype length) {
            return rawReply("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n{}");
        };
        const QString list = QStringLiteral("%1").arg(LoggerHttpApi::kMaxFlightsListBytes);
        const QString flight = QStringLiteral("%1").arg(LoggerHttpApi::kMaxFlightDataBytes);
        const QString status = QStringLiteral("%1").arg(LoggerHttpApi::kMaxStatusBytes);
        QTest::newRow("flights list, announced")
            << "/FLT_records.txt" << announced(LoggerHttpApi::kMaxFlightsListBytes + 1)
            << "Exception: Network error getting flight logs CSV: Reply larger than " + list + " bytes";
        QTest::newRow("flight data, announced")
            << "/structsaved.json" << announced(LoggerHttpApi::kMaxFlightDataBytes + 1)
            << "Exception: Network error getting flight data: Reply larger than " + flight + " bytes";
        QTest::newRow("status, announced")
            << "/getFlashStatus" << announced(LoggerHttpApi::kMaxStatusBytes + 1)
            << "Exception: Network error getting flash status: Reply larger than " + status + " bytes";
        // No length is announced here, so the bound has to be applied to the bytes as they arrive,
        // in pieces of 4096.
        QTest::newRow("status, chunks past the bound")
            << "/getFlashStatus" << FakeLoggerHttp::chunked(QByteArray(LoggerHttpApi::kMaxStatusBytes + 1, ' '), 4096)
            << "Exception: Network error getting flash status: Reply larger than " + status + " bytes";
    }

    void strictReadsHaveABodyLimit()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        server->on(path, reply);
        QString failure;
        if (path == QLatin1String("/FLT_records.txt"))
            failure = failureOf(api->fetchFlightsCsv());
        else if (path == QLatin1String("/structsaved.json"))
            failure = failureOf(api->fetchFlightData(QStringLiteral("4")));
        else
            failure = failureOf(api->getFlashStatus());
        QCOMPARE(failure, expected);
        QCOMPARE(server->requestCount(), 1); // a refused body is not read again the raw way
    }

    // Just under the bound is a status like any other.
    void statusAtItsBound()
    {
        QByteArray body = R"({"SerialID":"AV-1"})";
        // Blanks fill the body to exactly kMaxStatusBytes, the largest size that is accepted; the
        // table above refuses one byte more. JSON allows white space after the object, so the body
        // still parses.
        body.append(QByteArray(LoggerHttpApi::kMaxStatusBytes - body.size(), ' '));
        server->on("/getFlashStatus", FakeLoggerHttp::json(body));
        QCOMPARE(blockingWait(api->getFlashStatus()).value("SerialID").toString(), QStringLiteral("AV-1"));
    }

    void writeOnlyRows_data()
    {
        // Erase and the Wi-Fi settings: the logger restarts while answering, so
        // anything after the request went out counts as done.
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");

        // Both calls follow the same rule, so they share six scenarios and differ only in the
        // prefix of the failure.
        for (bool wifi : {false, true}) {
            const QString fail = wifi ? QStringLiteral("Exception: Failed to save WiFi settings: ")
                                      : QStringLiteral("Exception: Failed to reach device to erase: ");
            const char *name = wifi ? "saveWifi" : "erase";
            QTest::addRow("%s ok", name) << wifi << "ok" << "";
            // Even a 500 counts as done, since the request has reached the logger.
            QTest::addRow("%s 500", name) << wifi << "500" << "";
            QTest::addRow("%s closed without reply", name) << wifi << "close" << "";
            QTest::addRow("%s no reply in 4 s", name) << wifi << "silent" << "";
            // Refused and timed-out connects are the real failures: the logger was not reached, so
            // nothing can have been erased or saved.
            QTest::addRow("%s refused", name) << wifi << "refused" << fail + "Connection error: Connection refused";
            QTest::addRow("%s connect time-out", name) << wifi << "backlog" << fail + "Connection timed out";
        }
    }

    void writeOnlyRows()
    {
        QFETCH(bool, wifi);
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        const QString path = wifi ? QStringLiteral("/saveWifi") : QStringLiteral("/erase");
        Reply reply = FakeLoggerHttp::text("OK");
        if (scenario == "500")
            reply.status = 500;
        reply.closeWithoutReply = scenario == "close";
        reply.silent = scenario == "silent";
        server->on(path, reply);
        // A listener that lets connects hang. It is set up for each row, but only the "backlog"
        // scenario points the address at it.
        FullBacklogListener backlog;
        if (scenario == "refused")
            ip = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());
        if (scenario == "backlog")
            ip = QStringLiteral("127.0.0.1:%1").arg(backlog.port());

        auto task = wifi ? api->saveWifi({{"SSID", "home"}, {"WifiPass", ""}}) : api->erase();
        if (scenario == "silent") {
            // The request must have arrived first, so that the 4 s run against the missing answer
            // and not against the connect.
            QTRY_COMPARE(server->requestCount(), 1);
            clock.advance(4s);
        } else if (scenario == "backlog") {
            // Lets the connect attempt start, so that its 10 s timer is already running when the
            // clock moves.
            settleEvents();
            clock.advance(10s);
        }
        QCOMPARE(failureOf(std::move(task)), expected);
        if (scenario != "refused" && scenario != "backlog")
            QCOMPARE(QString::fromLatin1(server->lastRequest().path), path);
    }

    void forms()
    {
        server->on("/saveKestoConfig", [] {
            Reply r = FakeLoggerHttp::text("", 302);
            r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/")));
            return r;
        }());
        // One field of each kind. The list becomes the same key twice, 2.0 is written as 2, a
        // blank becomes + and the & inside the name is escaped so that it does not start a new
        // field.
        const FormFields form = {{"idCompMode", QStringList{"Training", "AltitudeSwitch"}},
                                 {"idLedBrightness", 80},
                                 {"idTimeTrigger", 2.0},
                                 {"name_in_kesto", "My Blue&Co"}};
        QCOMPARE(failureOf(api->saveAltrovaConfig(form)), QString());
        QCOMPARE(server->requestCount(), 1); // the redirect is not followed
        const auto saved = server->lastRequest();
        QCOMPARE(saved.method, QByteArray("POST"));
        QCOMPARE(saved.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(saved.body, QByteArray("idCompMode=Training&idCompMode=AltitudeSwitch&idLedBrightness=80"
                                        "&idTimeTrigger=2&name_in_kesto=My+Blue%26Co"));

        // The same call on the same path: a 302 is accepted as saved, a 404 is a failure.
        server->on("/saveKestoConfig", FakeLoggerHttp::text("", 404));
        QCOMPARE(failureOf(api->saveAltrovaConfig(form)),
                 QStringLiteral("Exception: Failed to save configuration: The reply has status 404"));

        server->on("/saveWifi", FakeLoggerHttp::text("OK"));
        // Empty values are still sent, as in "SSID1=", and the fields go out in the order of this
        // list.
        const FormFields wifi = {{"NameInKesto", "Blue"}, {"NickInKesto", "JB"},  {"SSID", "home"},
                                 {"WifiPass", "p w"},     {"SSID1", ""},          {"WifiPass1", ""},
                                 {"TimeForConnect", "20"}};
        QCOMPARE(failureOf(api->saveWifi(wifi)), QString());
        QCOMPARE(server->lastRequest().body,
                 QByteArray("NameInKesto=Blue&NickInKesto=JB&SSID=home&WifiPass=p+w&SSID1=&WifiPass1=&TimeForConnect=20"));
        // The password must not appear in the captured log in its plain form.
        QVERIFY(capturedLines().filter(QStringLiteral("p w")).isEmpty());
    }

    void commandsAndStatusReads()
    {
        server->on("/AVSleep", FakeLoggerHttp::text("sleeping"));
        QCOMPARE(failureOf(api->sendCommand()), QString());
        QCOMPARE(server->lastRequest().path, QByteArray("/AVSleep"));
        server->on("/AVSleep", FakeLoggerHttp::text("", 500));
        QCOMPARE(failureOf(api->sendCommand()),
                 QStringLiteral("Exception: Failed to execute command AVSleep: The reply has status 500"));

        server->on("/hwstatus", FakeLoggerHttp::text(R"({"bat":3.9})"));
        QCOMPARE(jsonText(blockingWait(api->getHwStatus())), QStringLiteral(R"({"bat":3.9})"));
        Reply silent;
        silent.silent = true;
        server->on("/hwstatus", silent);
        auto hw = api->getHwStatus();
        // The count runs on from the calls above: two for /AVSleep, one answered /hwstatus and now
        // the silent one.
        QTRY_COMPARE(server->requestCount(), 4);
        clock.advance(4s);
        // The hardware and repartition reads pass on the client's failure as it is, without the
        // "Exception: Network error" text that other rows put in front.
        QVERIFY(failureOf(std::move(hw)).startsWith(QLatin1String("HttpFailure: ")));

        server->on("/status", FakeLoggerHttp::text(R"({"ready":true})"));
        QCOMPARE(jsonText(blockingWait(api->getRepartitionStatus())), QStringLiteral(R"({"ready":true})"));
        QVERIFY(capturedLines().contains(QStringLiteral("[Repartition] GET http://%1/status").arg(server->address())));
        QVERIFY(capturedLines().contains(QStringLiteral(R"([Repartition] HTTP 200 body={"ready":true})")));
        server->on("/status", FakeLoggerHttp::text("", 503));
        QCOMPARE(failureOf(api->getRepartitionStatus()), QStringLiteral("HttpFailure: The reply has status 503"));
    }

    void failureTextOfTransferRows_data()
    {
        // The flights list and flight data quote the socket's own error; the other rows the client's message.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("expected");
        QTest::newRow("flights list") << "csv" << "Exception: Network error getting flight logs CSV: Connection refused";
        QTest::newRow("flight data") << "flight" << "Exception: Network error getting flight data: Connection refused";
        QTest::newRow("rtc status")
            << "rtc" << "Exception: Network error getting RTC status: Connection error: Connection refused";
    }

    void failureTextOfTransferRows()
    {
        QFETCH(QString, op);
        QFETCH(QString, expected);
        // Nothing listens on this port, so the connect is refused at once and the clock need not
        // move.
        ip = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());
        if (op == "csv")
            QCOMPARE(failureOf(api->fetchFlightsCsv()), expected);
        else if (op == "flight")
            QCOMPARE(failureOf(api->fetchFlightData(QStringLiteral("3"))), expected);
        else
            QCOMPARE(failureOf(api->getRtcStatus()), expected);
        // A refused connection is not a malformed reply, so it must not start the raw fallback.
        QVERIFY(capturedLines().filter(QLatin1String(kHttpParserFailedPhrase)).isEmpty());
    }

    void receiveTimeouts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default 30 s") << "/version.txt" << 30
                                      << "Exception: Network error getting version: Receiving data timed out";
        QTest::newRow("flash image 300 s")
            << "/downloadFlash" << 300
            << "Exception: Network error downloading flash: HttpFailure: Receiving data timed out";
    }

    void receiveTimeouts()
    {
        QFETCH(QString, path);
        QFETCH(int, seconds);
        QFETCH(QString, expected);
        Reply silent;
        silent.silent = true;
        server->on(path, silent);
        // Both branches have to be the same task type, which is why the image goes through
        // withoutResult.
        auto task = path == "/downloadFlash" ? withoutResult(api->downloadFlash()) : api->getFirmwareVersion();
        QTRY_COMPARE(server->requestCount(), 1);
        // Checks the limit from both sides: 29.999 s must leave the default read waiting and 30 s
        // must end it, and likewise at 300 s for the image.
        clock.advance(std::chrono::seconds(seconds) - 1ms);
        settleEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QCOMPARE(failureOf(std::move(task)), expected);
        // A time-out is final: neither a retry nor the raw fallback may send a second request.
        QCOMPARE(server->requestCount(), 1);
    }

    void networkBindingTouchesNothing()
    {
        // On the desktop binding is a no-op that reports success: the proxy
        // settings stay, and the logger is reached the same way before and after.
        server->on("/version.txt", FakeLoggerHttp::text("UI_1"));
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(blockingWait(NetworkBindingService::bindToWifi()), true);
        QCOMPARE(QNetworkProxy::applicationProxy(), proxy);
        QCOMPARE(blockingWait(api->getFirmwareVersion()), QStringLiteral("UI_1"));
        QCOMPARE(blockingWait(NetworkBindingService::getCurrentSsid()), std::nullopt);
        blockingWait(NetworkBindingService::unbind());
        QCOMPARE(QNetworkProxy::applicationProxy(), proxy);
        QCOMPARE(blockingWait(api->getFirmwareVersion()), QStringLiteral("UI_1"));
        // The two version reads use one connection each, so a total of 2 leaves no room for one
        // opened by the binding calls.
        QCOMPARE(server->connectionCount(), 2); // nothing else was opened on the way
    }

    void noAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("address");
        // A null text stands for no address at all and clears the optional. The second row puts an
        // empty text into it, which has to be treated the same way.
        QTest::newRow("none") << QString();
        QTest::newRow("empty") << QStringLiteral("");
    }

    void noAddressSendsNothing()
    {
        QFETCH(QString, address);
        if (address.isNull())
            ip.reset();
        else
            ip = address;
        // Expected unchanged from each call: the missing address is reported before any request,
        // without the prefix a row adds to its network failures.
        const QString disconnected = QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link");
        QCOMPARE(failureOf(api->getFlashStatus()), disconnected);
        QCOMPARE(failureOf(api->getAltrovaConfig()), disconnected);
        QCOMPARE(failureOf(api->getHwStatus()), disconnected);
        QCOMPARE(failureOf(api->getRepartitionStatus()), disconnected);
        QCOMPARE(failureOf(api->getFirmwareVersion()), disconnected);
        QCOMPARE(failureOf(api->getRtcStatus()), disconnected);
        QCOMPARE(failureOf(api->getLastFlightCsv()), disconnected);
        QCOMPARE(failureOf(api->fetchFlightsCsv()), disconnected);
        QCOMPARE(failureOf(api->fetchFlightData(QStringLiteral("1"))), disconnected);
        QCOMPARE(failureOf(api->downloadFlash()), disconnected);
        QCOMPARE(failureOf(api->erase()), disconnected);
        QCOMPARE(failureOf(api->sendCommand()), disconnected);
        QCOMPARE(failureOf(api->saveAltrovaConfig({})), disconnected);
        QCOMPARE(failureOf(api->saveWifi({})), disconnected);
        // A failure text alone would not show that nothing was sent, so the server's connection
        // count has to stay at 0.
        QCOMPARE(server->connectionCount(), 0);
    }
};

// Generates a main with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LoggerHttpApiTest)
#include "tst_logger_http_api.moc"
