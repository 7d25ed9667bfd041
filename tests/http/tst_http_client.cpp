#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/task_results.h"
#include "utils/http/http_client.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Reply = FakeLoggerHttp::Reply;
using Framing = FakeLoggerHttp::Framing;

Q_DECLARE_METATYPE(FakeLoggerHttp::Reply)
Q_DECLARE_METATYPE(HttpFailureKind)

namespace {
HttpClient::Options loggerOptions()
{
    HttpClient::Options o;
    o.connectTimeout = 10s;
    o.receiveTimeout = 30s;
    return o;
}

HttpFailure failureFrom(const std::exception_ptr &error)
{
    HttpFailure storage(HttpFailureKind::unknown, {});
    if (!as(error, storage))
        qFatal("expected an HttpFailure");
    return storage;
}
} // namespace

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
        QCOMPARE(get.header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toLatin1());

        const HttpResponse posted = blockingWait(
            client.post(server.url("/saveKestoConfig"), "a=1&b=2", "application/x-www-form-urlencoded", {}));
        QCOMPARE(posted.text(), QStringLiteral("saved"));
        const auto post = server.lastRequest();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.body, QByteArray("a=1&b=2"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(post.header("Content-Length"), QByteArray("7"));
    }

    void bodyFramings_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = "0123456789abcdefghijklmnopqrstuvwxyz\nline two";

        Reply r = FakeLoggerHttp::text(text);
        QTest::newRow("content-length") << r << text;
        r.noClose = true;
        QTest::newRow("content-length, no close") << r << text;
        QTest::newRow("chunked") << FakeLoggerHttp::chunked(text, 7) << text;
        QTest::newRow("chunked, blanks after size") << FakeLoggerHttp::chunked(text, 5, {}, "  ") << text;
        r = FakeLoggerHttp::text(text);
        r.framing = Framing::closeDelimited;
        QTest::newRow("close-delimited") << r << text;
        r = FakeLoggerHttp::chunked(text, 4);
        r.dripBytes = 3;
        r.dripIntervalMs = 1;
        QTest::newRow("slow drip") << r << text;
        QTest::newRow("204") << FakeLoggerHttp::text("", 204) << QByteArray();
        QTest::newRow("utf-8 body") << FakeLoggerHttp::text("Žluťoučký kůň") << QByteArray("Žluťoučký kůň");
    }

    void bodyFramings()
    {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, body);
        FakeLoggerHttp server;
        server.on("/f", reply);
        HttpClient client(clock, loggerOptions());

        qint64 lastReceived = 0;
        HttpRequest extra;
        extra.onReceiveProgress = [&](qint64 received, qint64) { lastReceived = received; };
        const HttpResponse response = blockingWait(client.get(server.url("/f"), extra));
        QCOMPARE(response.status, reply.status);
        QCOMPARE(response.body, body);
        QCOMPARE(lastReceived, qint64(body.size()));
    }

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
        for (qsizetype i = 1; i < calls.size(); ++i)
            QVERIFY(calls[i].first > calls[i - 1].first);

        calls.clear();
        blockingWait(client.get(server.url("/chunked"), extra));
        QCOMPARE(calls.last(), (QPair<qint64, qint64>(1000, -1)));
    }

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
        Reply reply = FakeLoggerHttp::text(status == 204 ? "" : "page body", status);
        if (status == 302)
            reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        server.on("/s", reply);
        HttpClient client(clock, loggerOptions());

        HttpRequest extra;
        extra.followRedirects = followRedirects;
        if (belowFourHundred)
            extra.acceptStatus = [](int s) { return s > 0 && s < 400; };
        const auto error = errorOf(client.get(server.url("/s"), extra));
        QCOMPARE(error == nullptr, accepted);
        if (!accepted) {
            const HttpFailure f = failureFrom(error);
            QCOMPARE(f.kind(), HttpFailureKind::badResponse);
            QCOMPARE(f.status(), status);
            QCOMPARE(f.responseBody(), QByteArray("page body"));
            QVERIFY(f.requestSent());
            QVERIFY(!f.isTimeout());
        }
    }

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

    void parserRefusesQuirkyReplies_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("blanks before chunk size") << FakeLoggerHttp::chunked("abcdefghij", 4, "  ");
        Reply broken = FakeLoggerHttp::chunked("abcdefghij", 4);
        broken.brokenChunkLine = true;
        QTest::newRow("broken chunk-size line") << broken;
        Reply garbled;
        garbled.raw = "HTTX/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok";
        QTest::newRow("garbled status line") << garbled;
        Reply cut = FakeLoggerHttp::text("only part");
        cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly part";
        QTest::newRow("closed inside the body") << cut;
    }

    void parserRefusesQuirkyReplies()
    {
        QFETCH(Reply, reply);
        FakeLoggerHttp server;
        server.on("/q", reply);
        HttpClient client(clock, loggerOptions());

        const HttpFailure f = failureFrom(errorOf(client.get(server.url("/q"))));
        QVERIFY2(f.message().startsWith(QLatin1String(kHttpParseFailureText)), qPrintable(f.message()));
        QVERIFY(f.detailText().contains(QLatin1String(kHttpParseFailureText)));
        QCOMPARE(f.kind(), HttpFailureKind::unknown);
        QVERIFY(f.requestSent());
    }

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
        QVERIFY(!f.message().contains(QLatin1String(kHttpParseFailureText)));
    }

    void connectTimeoutNeedsTheWholeWait()
    {
        FullBacklogListener listener;
        QVERIFY(listener.isValid());
        HttpClient client(clock, loggerOptions());

        auto task = client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port())));
        QTest::qWait(30);
        clock.advance(9999ms);
        QTest::qWait(10);
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        const HttpFailure f = failureFrom(errorOf(std::move(task)));
        QCOMPARE(f.kind(), HttpFailureKind::connectionTimeout);
        QVERIFY(f.isTimeout());
        QVERIFY(!f.requestSent());
    }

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
        const QByteArray body(64 * 1024 * 1024, 'u');
        auto task = client.post(QUrl(QStringLiteral("http://127.0.0.1:%1/update").arg(listener.port())), body,
                                "application/octet-stream", extra);
        QTest::qWait(100);
        QVERIFY(!task.isReady()); // stalled in the send buffers
        clock.advance(4s);
        const HttpFailure f = failureFrom(errorOf(std::move(task)));
        QCOMPARE(f.kind(), HttpFailureKind::sendTimeout);
        QVERIFY(f.isTimeout());
        QVERIFY(!f.requestSent());
    }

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
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
