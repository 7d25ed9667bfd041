/*
 * Runs an HTTP client against scripted servers and stalling listeners on loopback, checking what
 * goes out on the wire, how replies are decoded, and how each failure is reported. A test sets up
 * its peer, builds a client on the fixture's manual clock and starts a request as a task. It then
 * either blocks until the task ends, or keeps it pending, moves the clock by hand and looks at the
 * outcome. Limits of many seconds therefore pass without a real wait. Before the clock moves, a
 * test lets the event loop catch up or waits for a sign from the server, so that the limit being
 * tested is already running.
 */
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/event_settle.h"
#include "support/task_results.h"
#include "utils/http/http_client.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Reply = FakeLoggerHttp::Reply;
using Framing = FakeLoggerHttp::Framing;

// The data tables hand Reply and HttpParseFault values from the _data slots to QFETCH by their
// meta-type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeLoggerHttp::Reply)
Q_DECLARE_METATYPE(HttpFailureKind)
Q_DECLARE_METATYPE(HttpParseFault)

namespace {
// The timeout tests step right up to these two values: 9999 ms and then 1 ms for connecting, 29 s
// and 30 s for receiving. A change here means changing those steps as well.
HttpClient::Options loggerOptions()
{
    HttpClient::Options o;
    o.connectTimeout = 10s;
    o.receiveTimeout = 30s;
    return o;
}

// Takes the HttpFailure out of a task's error so that a test can look at its fields. An error of
// another type ends the whole test program through qFatal, so callers use the result without a
// check of their own.
HttpFailure failureFrom(const std::exception_ptr &error)
{
    HttpFailure storage(HttpFailureKind::unknown, {});
    if (!as(error, storage))
        qFatal("expected an HttpFailure");
    return storage;
}
} // namespace

// QTest runs each private slot as a test and feeds a slot from the one with the same name plus
// _data, once per row. The clock belongs to the fixture and is not set back between tests, so the
// tests rely on how far they advance it, not on its absolute time.
class HttpClientTest : public QObject {
    Q_OBJECT

    ManualClock clock;

private slots:
    void requestIsWrittenAsGiven()
    {
        FakeLoggerHttp server;
        server.on("/saveKestoConfig", FakeLoggerHttp::text("saved"));
        server.on("/getFlashStatus", FakeLoggerHttp::json("{}"));
        HttpClient client(clock, loggerOptions());

        // The query holds an escaped blank to show that the URL goes out as written: the server
        // must see x=a%20b, neither decoded nor escaped a second time.
        HttpRequest extra;
        extra.headers = {{"X-Test", "1"}};
        const HttpResponse got = blockingWait(
            client.get(server.url("/getFlashStatus?flight=7&x=a%20b"), extra));
        QCOMPARE(got.status, 200);
        QVERIFY(got.isJson());
        const auto get = server.lastRequest();
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.path, QByteArray("/getFlashStatus"));
        QCOMPARE(get.query, QByteArray("flight=7&x=a%20b"));
        QCOMPARE(get.header("X-Test"), QByteArray("1"));
        // Host has to carry the port, since the fake server does not listen on the default one for
        // HTTP.
        QCOMPARE(get.header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toLatin1());

        const HttpResponse posted = blockingWait(
            client.post(server.url("/saveKestoConfig"), "a=1&b=2", "application/x-www-form-urlencoded", {}));
        QCOMPARE(posted.text(), QStringLiteral("saved"));
        const auto post = server.lastRequest();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.body, QByteArray("a=1&b=2"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The caller gives no length: the client counts the 7 bytes of "a=1&b=2" itself.
        QCOMPARE(post.header("Content-Length"), QByteArray("7"));
    }

    // Each row pairs a way of framing a reply with the body that must come out of it. Streaming r
    // into a row stores a copy, so r can be changed and used again for the next row.
    void bodyFramings_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = "0123456789abcdefghijklmnopqrstuvwxyz\nline two";

        Reply r = FakeLoggerHttp::text(text);
        QTest::newRow("content-length") << r << text;
        // With the connection left open, only Content-Length can tell the client that the body has
        // ended.
        r.noClose = true;
        QTest::newRow("content-length, no close") << r << text;
        QTest::newRow("chunked") << FakeLoggerHttp::chunked(text, 7) << text;
        QTest::newRow("chunked, blanks after size") << FakeLoggerHttp::chunked(text, 5, {}, "  ") << text;
        r = FakeLoggerHttp::text(text);
        r.framing = Framing::closeDelimited;
        QTest::newRow("close-delimited") << r << text;
        r = FakeLoggerHttp::chunked(text, 4);
        // Three bytes at a time are fewer than one 4-byte chunk, so chunk data is split between
        // writes and the reader has to carry its state from one read to the next.
        r.dripBytes = 3;
        r.dripIntervalMs = 1;
        QTest::newRow("slow drip") << r << text;
        QTest::newRow("204") << FakeLoggerHttp::text("", 204) << QByteArray();
        QTest::newRow("utf-8 body") << FakeLoggerHttp::text("Žluťoučký kůň") << QByteArray("Žluťoučký kůň");
        // Whatever follows a complete reply on the socket is not part of it.
        r = Reply();
        // A fresh Reply drops the chunked framing and drip settings of the rows above. The length
        // of 4 ends the body after "okok", and the two line ends behind it must not show up in the
        // result. The status check in bodyFramings also needs the default status of a Reply to
        // match the 200 written here.
        r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nokok\r\n\r\n";
        QTest::newRow("bytes after a length-framed reply") << r << QByteArray("okok");
        r.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nokok\r\n0\r\n\r\ntrailing";
        QTest::newRow("bytes after the last chunk") << r << QByteArray("okok");
    }

    void bodyFramings()
    {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, body);
        FakeLoggerHttp server;
        server.on("/f", reply);
        HttpClient client(clock, loggerOptions());

        // Starting at 0 lets the empty 204 row pass even if progress is never reported.
        qint64 lastReceived = 0;
        HttpRequest extra;
        extra.onReceiveProgress = [&](qint64 received, qint64) { lastReceived = received; };
        const HttpResponse response = blockingWait(client.get(server.url("/f"), extra));
        QCOMPARE(response.status, reply.status);
        QCOMPARE(response.body, body);
        QCOMPARE(lastReceived, qint64(body.size()));
    }

    // Progress carries the bytes received so far and the announced total. A chunked reply
    // announces no total, which is reported as -1.
    void progressReportsTheAnnouncedLength()
    {
        FakeLoggerHttp server;
        server.on("/big", FakeLoggerHttp::text(QByteArray(200000, 'x')));
        server.on("/chunked", FakeLoggerHttp::chunked(QByteArray(1000, 'y'), 100));
        HttpClient client(clock, loggerOptions());

        QList<QPair<qint64, qint64>> calls;
        HttpRequest extra;
        extra.onReceiveProgress = [&](qint64 r, qint64 t) { calls.append({r, t}); };
        blockingWait(client.get(server.url("/big"), extra));
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.last(), (QPair<qint64, qint64>(200000, 200000)));
        // The count must grow strictly, so a repeated report of the same amount fails. A body that
        // arrives in a single report passes, as there is nothing to compare.
        for (qsizetype i = 1; i < calls.size(); ++i)
            QVERIFY(calls[i].first > calls[i - 1].first);

        // The callback in extra still appends to the same list, so the first reply's calls have to
        // go before the second request.
        calls.clear();
        blockingWait(client.get(server.url("/chunked"), extra));
        QCOMPARE(calls.last(), (QPair<qint64, qint64>(1000, -1)));
    }

    // The default rule takes 200 and 204 and refuses 302, 404 and 500. The belowFourHundred rows
    // replace it with a rule of the caller's own, which turns an unfollowed 302 into a success but
    // still refuses 404.
    void statusRules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("followRedirects");
        QTest::addColumn<bool>("belowFourHundred");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("200") << 200 << true << false << true;
        QTest::newRow("204") << 204 << true << false << true;
        QTest::newRow("404") << 404 << true << false << false;
        QTest::newRow("500") << 500 << true << false << false;
        QTest::newRow("302 not followed, default rule") << 302 << false << false << false;
        QTest::newRow("302 not followed, below 400") << 302 << false << true << true;
        QTest::newRow("404, below 400") << 404 << false << true << false;
    }

    void statusRules()
    {
        QFETCH(int, status);
        QFETCH(bool, followRedirects);
        QFETCH(bool, belowFourHundred);
        QFETCH(bool, accepted);
        FakeLoggerHttp server;
        // A 204 reply has no body, so that row must not send one.
        Reply reply = FakeLoggerHttp::text(status == 204 ? "" : "page body", status);
        if (status == 302)
            reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        server.on("/s", reply);
        HttpClient client(clock, loggerOptions());

        HttpRequest extra;
        extra.followRedirects = followRedirects;
        if (belowFourHundred)
            extra.acceptStatus = [](int s) { return s > 0 && s < 400; };
        // errorOf gives null when the request succeeds, so the comparison below covers both
        // accepted and refused rows.
        const auto error = errorOf(client.get(server.url("/s"), extra));
        QCOMPARE(error == nullptr, accepted);
        if (!accepted) {
            const HttpFailure f = failureFrom(error);
            QCOMPARE(f.kind(), HttpFailureKind::badResponse);
            QCOMPARE(f.status(), status);
            // The body of a refused reply is still read and kept in the failure, so a caller can
            // show what the logger said.
            QCOMPARE(f.responseBody(), QByteArray("page body"));
            QVERIFY(f.requestSent());
            QVERIFY(!f.isTimeout());
        }
    }

    // Redirects are followed without asking for it, as no HttpRequest is passed. Location holds
    // only a path and a query, so it has to be resolved against the first URL. Two requests on the
    // server and x=1 in the last one show that the target was really fetched.
    void redirectIsFollowed()
    {
        FakeLoggerHttp server;
        Reply moved = FakeLoggerHttp::text("", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/target?x=1")));
        server.on("/start", moved);
        server.on("/target", FakeLoggerHttp::text("arrived"));
        HttpClient client(clock, loggerOptions());

        const HttpResponse r = blockingWait(client.get(server.url("/start")));
        QCOMPARE(r.text(), QStringLiteral("arrived"));
        QCOMPARE(server.requestCount(), 2);
        QCOMPARE(server.lastRequest().query, QByteArray("x=1"));
    }

    void parseFaults_data()
    {
        // Malformed replies may be read again the forgiving way; cut ones never.
        QTest::addColumn<Reply>("reply");
        // The text column is a part of the failure's detail text, not the whole of it.
        QTest::addColumn<HttpParseFault>("fault");
        QTest::addColumn<QString>("text");
        // Blanks before the size are refused here, while bodyFramings accepts blanks after it.
        QTest::newRow("blanks before chunk size") << FakeLoggerHttp::chunked("abcdefghij", 4, "  ")
                                                  << HttpParseFault::malformed << "chunk size";
        Reply broken = FakeLoggerHttp::chunked("abcdefghij", 4);
        broken.brokenChunkLine = true;
        QTest::newRow("broken chunk-size line") << broken << HttpParseFault::malformed << "chunk size";
        Reply raw;
        // The status code is spelled with two letters O in place of zeros, and the protocol name
        // is wrong too.
        raw.raw = "HTTX/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok";
        QTest::newRow("garbled status line") << raw << HttpParseFault::malformed << "Malformed HTTP reply";
        raw.raw = "HTTP/1.1 200 OK\r\nServer AV\r\nContent-Length: 2\r\n\r\nok";
        QTest::newRow("head line without a colon") << raw << HttpParseFault::malformed << "header";
        // "only part" is 9 bytes long, which gives the "9 of 50" in the expected text.
        raw.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly part";
        QTest::newRow("closed inside the body") << raw << HttpParseFault::truncated << "9 of 50 body bytes";
        // The second chunk announces 4 bytes and the connection closes after 2.
        raw.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n4\r\nef";
        QTest::newRow("chunked, closed before the last chunk") << raw << HttpParseFault::truncated << "last chunk";
        // The one chunk here is whole, but without the closing chunk of size 0 the reader cannot
        // know that the body has ended, so this counts as cut off too.
        raw.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n";
        QTest::newRow("chunked, closed between chunks") << raw << HttpParseFault::truncated << "last chunk";
        raw.raw = "HTTP/1.1 200 OK\r\nContent-Le";
        QTest::newRow("closed inside the head") << raw << HttpParseFault::truncated << "inside the head";
    }

    // A reply that cannot be read has no failure kind of its own: kind() stays unknown, and
    // parseFault() tells malformed from truncated.
    void parseFaults()
    {
        QFETCH(Reply, reply);
        QFETCH(HttpParseFault, fault);
        QFETCH(QString, text);
        FakeLoggerHttp server;
        server.on("/q", reply);
        HttpClient client(clock, loggerOptions());

        const HttpFailure f = failureFrom(errorOf(client.get(server.url("/q"))));
        QCOMPARE(f.parseFault(), fault);
        QVERIFY2(f.detailText().contains(text), qPrintable(f.detailText()));
        QCOMPARE(f.kind(), HttpFailureKind::unknown);
        QVERIFY(f.requestSent());
    }

    // The limit is 1000 bytes. Ten chunks of 100 fill it exactly and are accepted, so the limit is
    // inclusive; at 1001 bytes the eleventh chunk, holding a single byte, goes over. The
    // close-delimited row has no announced length, so only counting the received bytes can catch
    // it.
    void bodyLimit_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("refused");
        QTest::newRow("announced length over the limit") << FakeLoggerHttp::text(QByteArray(1001, 'x')) << true;
        QTest::newRow("chunks over the limit") << FakeLoggerHttp::chunked(QByteArray(1001, 'x'), 100) << true;
        Reply closeDelimited = FakeLoggerHttp::text(QByteArray(1001, 'x'));
        closeDelimited.framing = Framing::closeDelimited;
        QTest::newRow("close-delimited over the limit") << closeDelimited << true;
        QTest::newRow("exactly the limit") << FakeLoggerHttp::chunked(QByteArray(1000, 'x'), 100) << false;
    }

    void bodyLimit()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, refused);
        FakeLoggerHttp server;
        server.on("/big", reply);
        HttpClient client(clock, loggerOptions());
        HttpRequest extra;
        extra.maxBodyBytes = 1000;
        qint64 received = 0;
        extra.onReceiveProgress = [&](qint64 r, qint64) { received = r; };
        const auto error = errorOf(client.get(server.url("/big"), extra));
        QCOMPARE(error != nullptr, refused);
        if (refused) {
            QCOMPARE(failureFrom(error).parseFault(), HttpParseFault::tooLarge);
            QVERIFY(received <= 1000); // nothing past the limit was kept
        }
    }

    void receiveLimitRestartsOnEveryBlock()
    {
        // Ten blocks 20 s apart take 200 s, far past the 30 s limit, but the
        // reply is never silent for 30 s: it must arrive whole.
        FakeLoggerHttp server;
        Reply slow = FakeLoggerHttp::text(QByteArray(1000, 's'));
        // Holds the reply back from its first byte, so that the test decides when each part leaves
        // the server.
        slow.holdAfterBytes = 0;
        server.on("/slow", slow);
        HttpClient client(clock, loggerOptions());
        qint64 received = 0;
        HttpRequest extra;
        extra.onReceiveProgress = [&](qint64 r, qint64) { received = r; };
        auto task = client.get(server.url("/slow"), extra);
        QTRY_COMPARE(server.requestCount(), 1);
        // The built reply is the head plus 1000 body bytes, so the rest is the size of the head.
        // Releasing exactly that much first makes each later release of 100 bytes pure body.
        const qint64 head = FakeLoggerHttp::buildReply(slow).size() - 1000;
        server.release(head);
        for (int i = 1; i <= 10; ++i) {
            clock.advance(20s);
            // The last round passes -1 to let go of all that is left, which is the final 100
            // bytes.
            server.release(i < 10 ? 100 : -1);
            // The block has to reach the client before the clock moves again. Otherwise two steps
            // of 20 s could add up to 40 s of silence and trip the 30 s limit.
            QTRY_COMPARE(received, qint64(i * 100));
        }
        QCOMPARE(blockingWait(std::move(task)).body, QByteArray(1000, 's'));
    }

    // The request went out but no byte came back, so there is nothing to parse: this is a
    // connection error without a parse fault, unlike a reply cut off midway.
    void closeWithoutReplyIsAConnectionError()
    {
        FakeLoggerHttp server;
        Reply r;
        r.closeWithoutReply = true;
        server.on("/c", r);
        HttpClient client(clock, loggerOptions());

        const HttpFailure f = failureFrom(errorOf(client.get(server.url("/c"))));
        QCOMPARE(f.kind(), HttpFailureKind::connectionError);
        QVERIFY(f.requestSent());
        QCOMPARE(f.parseFault(), HttpParseFault::none);
    }

    // The listener's full backlog keeps the connection from being made. At 9999 ms the task must
    // still be pending, and the last millisecond completes the 10 s and ends it. Nothing was
    // written by then, so requestSent() is false.
    void connectTimeoutNeedsTheWholeWait()
    {
        FullBacklogListener listener;
        QVERIFY(listener.isValid());
        HttpClient client(clock, loggerOptions());

        auto task = client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port())));
        settleEvents();
        clock.advance(9999ms);
        settleEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        const HttpFailure f = failureFrom(errorOf(std::move(task)));
        QCOMPARE(f.kind(), HttpFailureKind::connectionTimeout);
        QVERIFY(f.isTimeout());
        QVERIFY(!f.requestSent());
    }

    // The clock never moves here, so the failure must come from the refused connection itself and
    // not from a time limit.
    void refusedConnectionFailsAtOnce()
    {
        HttpClient client(clock, loggerOptions());
        const HttpFailure f = failureFrom(
            errorOf(client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(unusedLoopbackPort())))));
        QCOMPARE(f.kind(), HttpFailureKind::connectionError);
        QVERIFY(!f.isTimeout());
        QVERIFY(!f.requestSent());
        QVERIFY(!f.underlyingError().isEmpty());
    }

    // The limit runs on silence while waiting for the reply: 29 s stay below it, 30 s reach it. In
    // both halves the wait for the request count makes sure the request has arrived before time
    // passes.
    void receiveTimeoutCountsSilence()
    {
        FakeLoggerHttp server;
        Reply late = FakeLoggerHttp::text("late but fine");
        late.hold = true;
        server.on("/late", late);
        Reply silent;
        silent.silent = true;
        server.on("/silent", silent);
        HttpClient client(clock, loggerOptions());

        // 29 s of silence, then the reply: still read.
        auto lateTask = client.get(server.url("/late"));
        QTRY_COMPARE(server.requestCount(), 1);
        clock.advance(29s);
        server.release();
        QCOMPARE(blockingWait(std::move(lateTask)).text(), QStringLiteral("late but fine"));

        auto silentTask = client.get(server.url("/silent"));
        // The count goes on from the first half of the test, so the second request brings it to 2.
        QTRY_COMPARE(server.requestCount(), 2);
        clock.advance(30s);
        const HttpFailure f = failureFrom(errorOf(std::move(silentTask)));
        QCOMPARE(f.kind(), HttpFailureKind::receiveTimeout);
        QVERIFY(f.isTimeout());
        QVERIFY(f.requestSent());
    }

    void sendTimeoutWhenTheLoggerStopsReading()
    {
        NeverReadingListener listener;
        QVERIFY(listener.isValid());
        HttpClient client(clock, loggerOptions());
        HttpRequest extra;
        extra.sendTimeout = 4s;
        // 64 MiB are meant to be more than the socket buffers on both sides take in, so the write
        // stalls while the peer does not read.
        const QByteArray body(64 * 1024 * 1024, 'u');
        auto task = client.post(QUrl(QStringLiteral("http://127.0.0.1:%1/update").arg(listener.port())), body,
                                "application/octet-stream", extra);
        settleEvents();
        QVERIFY(!task.isReady()); // stalled in the send buffers
        // 4 s is the limit set for this request and lies well below the 10 s for connecting, so a
        // wrong kind would show which limit had fired. The request never went out in full, so
        // requestSent() stays false.
        clock.advance(4s);
        const HttpFailure f = failureFrom(errorOf(std::move(task)));
        QCOMPARE(f.kind(), HttpFailureKind::sendTimeout);
        QVERIFY(f.isTimeout());
        QVERIFY(!f.requestSent());
    }

    // The server never answers and the clock stands still, so only close() can end the task, and
    // it has to end as cancelled rather than stay pending.
    void closeCancelsRunningRequests()
    {
        FakeLoggerHttp server;
        Reply silent;
        silent.silent = true;
        server.on("/silent", silent);
        HttpClient client(clock, loggerOptions());

        auto task = client.get(server.url("/silent"));
        QTRY_COMPARE(server.requestCount(), 1);
        client.close();
        QCOMPARE(failureFrom(errorOf(std::move(task))).kind(), HttpFailureKind::cancel);
    }

    void rawExchangeEnds()
    {
        // The peer closes, the caller finds the reply complete, or silence ends it.
        FakeLoggerHttp server;
        Reply open = FakeLoggerHttp::text("0123456789");
        open.noClose = true;
        server.on("/open", open);
        server.on("/closed", FakeLoggerHttp::text("abc"));
        HttpClient client(clock, loggerOptions());
        RawExchange exchange;
        exchange.url = server.url("/closed");
        exchange.request = "GET /closed HTTP/1.0\r\n\r\n";
        RawReplyBytes got = blockingWait(client.exchangeRaw(exchange));
        QCOMPARE(got.end, RawReplyBytes::End::closed);
        QVERIFY(got.bytes.endsWith("\r\n\r\nabc"));
        QCOMPARE(server.lastRequest().version, QByteArray("HTTP/1.0"));

        // The URL still names /closed, yet /open is what gets served: the exchange takes the host
        // and port from the URL and sends the request bytes as they are.
        exchange.request = "GET /open HTTP/1.1\r\n\r\n";
        // This reply leaves the connection open, so the exchange ends because the predicate sees
        // the bytes end with the last digits of the body.
        exchange.isComplete = [](const QByteArray &bytes) { return bytes.endsWith("789"); };
        got = blockingWait(client.exchangeRaw(exchange));
        QCOMPARE(got.end, RawReplyBytes::End::complete);

        // Without the predicate, and with the connection left open, only 5 s of silence can end
        // the next exchange.
        exchange.isComplete = {};
        exchange.idleTimeout = 5s;
        qint64 total = 0;
        exchange.onReceived = [&](qint64 t) { total = t; };
        auto silent = client.exchangeRaw(exchange);
        const qint64 size = FakeLoggerHttp::buildReply(open).size();
        // The whole reply has to be in before the clock moves, so that the silence is counted from
        // its last byte.
        QTRY_COMPARE(total, size);
        settleEvents();
        clock.advance(4999ms);
        settleEvents();
        QVERIFY(!silent.isReady());
        clock.advance(1ms);
        got = blockingWait(std::move(silent));
        QCOMPARE(got.end, RawReplyBytes::End::silence);
        QCOMPARE(got.bytes.size(), size);

        // One byte less than the reply's size, head included, makes the same exchange fail instead
        // of returning what it has read.
        exchange.maxBytes = size - 1;
        QCOMPARE(failureFrom(errorOf(client.exchangeRaw(exchange))).parseFault(), HttpParseFault::tooLarge);
    }

    // A raw exchange sets no connect limit here, so the client's 10 s apply to it as well, while
    // the send limit is its own.
    void rawExchangeHasTheClientsLimits()
    {
        HttpClient client(clock, loggerOptions());
        FullBacklogListener backlog;
        QVERIFY(backlog.isValid());
        RawExchange exchange;
        exchange.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(backlog.port()));
        exchange.request = "GET / HTTP/1.0\r\n\r\n";
        auto connecting = client.exchangeRaw(exchange);
        settleEvents();
        clock.advance(9999ms);
        settleEvents();
        QVERIFY(!connecting.isReady());
        clock.advance(1ms);
        QCOMPARE(failureFrom(errorOf(std::move(connecting))).kind(), HttpFailureKind::connectionTimeout);

        NeverReadingListener stalled;
        QVERIFY(stalled.isValid());
        exchange.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(stalled.port()));
        // These bytes are not an HTTP request at all. That does not matter, as the peer never
        // reads them and only the stalled write counts.
        exchange.request = QByteArray(64 * 1024 * 1024, 'r');
        exchange.sendTimeout = 4s;
        auto sending = client.exchangeRaw(exchange);
        settleEvents();
        QVERIFY(!sending.isReady());
        clock.advance(4s);
        QCOMPARE(failureFrom(errorOf(std::move(sending))).kind(), HttpFailureKind::sendTimeout);
    }

    // One exchange waits for a reply and the other is still connecting when the client closes, and
    // both must end as cancelled.
    void closeCancelsRawExchanges()
    {
        FakeLoggerHttp server;
        Reply silent;
        silent.silent = true;
        server.on("/silent", silent);
        FullBacklogListener backlog;
        HttpClient client(clock, loggerOptions());
        RawExchange reading;
        reading.url = server.url("/silent");
        reading.request = "GET /silent HTTP/1.0\r\n\r\n";
        reading.idleTimeout = 300s;
        // The copy keeps the request and the idle limit; only the target changes, to a listener
        // that does not let the connection through.
        RawExchange connecting = reading;
        connecting.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(backlog.port()));
        auto read = client.exchangeRaw(reading);
        auto connect = client.exchangeRaw(connecting);
        // Only the reading exchange can reach this server, so one request is all there is to wait
        // for.
        QTRY_COMPARE(server.requestCount(), 1);
        client.close();
        QCOMPARE(failureFrom(errorOf(std::move(read))).kind(), HttpFailureKind::cancel);
        QCOMPARE(failureFrom(errorOf(std::move(connect))).kind(), HttpFailureKind::cancel);
    }
};

// Sockets need an event loop but no GUI, so a core application is enough. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
