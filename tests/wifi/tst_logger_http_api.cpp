#include "support/log_capture.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/wifi/logger_http_api.h"
#include "support/task_results.h"
#include "utils/debug_print.h"
#include "utils/log_phrases.h"
#include "utils/value_notifier.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using Reply = FakeLoggerHttp::Reply;

Q_DECLARE_METATYPE(FakeLoggerHttp::Reply)

namespace {

QStringList &g_log = capturedLog();

enum class TextOp { config, configForIp, version, rtc, lastFlight, flightsCsv };

Reply padded(QByteArray body, int chunk = 7)
{
    return FakeLoggerHttp::chunked(std::move(body), chunk, "  ", " ");
}

Reply rawReply(QByteArray raw)
{
    Reply r;
    r.raw = std::move(raw);
    return r;
}

QCoro::Task<QString> withoutResult(QCoro::Task<QByteArray> task)
{
    co_await std::move(task);
    co_return QString();
}

QString jsonText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

Q_DECLARE_METATYPE(TextOp)

class LoggerHttpApiTest : public QObject {
    Q_OBJECT

    ManualClock clock;
    IntValueNotifier progress;
    std::optional<QString> ip;
    std::unique_ptr<FakeLoggerHttp> server;
    std::unique_ptr<LoggerHttpApi> api;
    DebugPrintFunction previousPrint = nullptr;

    QCoro::Task<QString> runText(TextOp op)
    {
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

    // Lets the fake write everything, then moves the clock past a raw read's idle limit.
    void letRawReadGoIdle()
    {
        QTRY_VERIFY(server->requestCount() > 0 && server->allWritten());
        QTest::qWait(50);
        clock.advance(LoggerHttpApi::kRawIdleTimeout);
    }

private slots:
    void initTestCase() { previousPrint = setDebugPrintFunction(&captureLog); }
    void cleanupTestCase() { setDebugPrintFunction(previousPrint); }

    void init()
    {
        g_log.clear();
        progress.setValue(0);
        server = std::make_unique<FakeLoggerHttp>();
        ip = server->address();
        api = std::make_unique<LoggerHttpApi>(clock, [this] { return ip; }, progress);
    }
    void cleanup()
    {
        api.reset();
        server.reset();
    }

    void textRows_data()
    {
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
        QTest::newRow("flights csv empty") << TextOp::flightsCsv << "/FLT_records.txt" << FakeLoggerHttp::text("")
                                           << "";
        QTest::newRow("flights csv 404")
            << TextOp::flightsCsv << "/FLT_records.txt" << FakeLoggerHttp::text("", 404)
            << "!Exception: Network error getting flight logs CSV: The reply has status 404";
        QTest::newRow("flights csv, padded chunks: raw fallback")
            << TextOp::flightsCsv << "/FLT_records.txt" << padded("  FLTnum;dur\n1;60\n2;75\n  ", 5)
            << "FLTnum;dur\n1;60\n2;75";
        QTest::newRow("flights csv, broken chunk line: fallback keeps what came before")
            << TextOp::flightsCsv << "/FLT_records.txt" << [] {
                   Reply r = FakeLoggerHttp::chunked("abcdefghij", 4);
                   r.brokenChunkLine = true;
                   return r;
               }() << "abcd";
        QTest::newRow("flights csv, error page in quirky chunks")
            << TextOp::flightsCsv << "/FLT_records.txt" << [] {
                   Reply r = padded("<html>busy</html>");
                   r.status = 500;
                   return r;
               }() << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid response for flight logs CSV, status: 500";
        QTest::newRow("flights csv, garbled status line")
            << TextOp::flightsCsv << "/FLT_records.txt"
            << rawReply("HTTP/1.1 2OO OK\r\nContent-Type: text/plain\r\n\r\n1;2")
            << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid response for flight logs CSV, status: HTTP/1.1 2OO OK";
        QTest::newRow("flights csv, no blank line after the head")
            << TextOp::flightsCsv << "/FLT_records.txt" << rawReply("HTTX/1.1 200 OK\r\nContent-Type: text")
            << "!Exception: Network error (Raw Socket Fallback CSV): Exception: Invalid HTTP response";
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

        QString result;
        QString failure;
        try {
            result = blockingWait(runText(op));
        } catch (const std::exception &e) {
            failure = failureText(e);
        }
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(server->address());
        if (expected.startsWith(u'!'))
            QCOMPARE(failure, expected.mid(1));
        else {
            QCOMPARE(failure, QString());
            QCOMPARE(result, expected);
        }
        QVERIFY(server->requestCount() >= 1);
        QCOMPARE(QString::fromLatin1(server->requests().first().path), path);
        QCOMPARE(server->requests().first().method, QByteArray("GET"));
    }

    void flightsListFallbackIsAnnounced()
    {
        server->on("/FLT_records.txt", padded("a;b\n1;2"));
        QCOMPARE(blockingWait(api->fetchFlightsCsv()), QStringLiteral("a;b\n1;2"));
        QCOMPARE(server->requestCount(), 2);
        const auto first = server->requests().at(0);
        QCOMPARE(first.header("Connection"), QByteArray("close"));
        QCOMPARE(first.header("Accept-Encoding"), QByteArray("identity"));
        const auto raw = server->requests().at(1);
        QCOMPARE(raw.header("Connection"), QByteArray("close"));
        QCOMPARE(raw.header("Accept"), QByteArray("*/*"));
        QCOMPARE(raw.header("Host"), QByteArray("127.0.0.1"));
        const QStringList announced = g_log.filter(QLatin1String(kHttpParserFailedPhrase));
        QCOMPARE(announced.size(), 1);
        QVERIFY(announced.first().startsWith(QLatin1String(kHttpParserFailedPhrase)));
        QVERIFY(announced.first().endsWith(QLatin1String("for CSV.")));
    }

    void rawReadEndsOnSilence()
    {
        Reply r = padded("x;y\n1;2");
        r.noClose = true;
        server->on("/FLT_records.txt", r);
        auto task = api->fetchFlightsCsv();
        QTRY_COMPARE(server->requestCount(), 2);
        QTRY_VERIFY(server->allWritten());
        QTest::qWait(50);
        clock.advance(LoggerHttpApi::kRawIdleTimeout - 1ms);
        QTest::qWait(20);
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QCOMPARE(blockingWait(std::move(task)), QStringLiteral("x;y\n1;2"));
        QVERIFY(g_log.contains(QStringLiteral("Socket read timeout for CSV.")));
    }

    void dechunk_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("1a with a blank, then 0") << "1a \r\n" + alphabet + "\r\n0\r\n\r\n" << alphabet;
        QTest::newRow("blanks both sides") << QByteArray("  5  \r\nhello\r\n 1 \r\n!\r\n0\r\n\r\n") << QByteArray("hello!");
        QTest::newRow("xyz stops, keeps what came") << QByteArray("3\r\nabc\r\nxyz\r\ndef\r\n0\r\n") << QByteArray("abc");
        QTest::newRow("empty size lines skipped") << QByteArray("\r\n\r\n2\r\nab\r\n\r\n2\r\ncd\r\n0\r\n") << QByteArray("abcd");
        QTest::newRow("last chunk shorter than announced") << QByteArray("a\r\nabc") << QByteArray("abc");
        QTest::newRow("size line near 2^63") << QByteArray("7fffffffffffffff\r\nabc\r\n1\r\nz\r\n") << QByteArray("abc\r\n1\r\nz\r\n");
        QTest::newRow("no line end at all") << QByteArray("1a") << QByteArray();
        QTest::newRow("binary bytes with CR LF inside") << QByteArray("4\r\n\r\n\r\n\r\n0\r\n\r\n")
                                                        << QByteArray("\r\n\r\n");
    }

    void dechunk()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(LoggerHttpApi::dechunk(body), expected);
    }

    void flashStatus_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("forIp");
        QTest::addColumn<QString>("expected"); // compact JSON, or "!" + failure text

        QTest::newRow("json") << FakeLoggerHttp::json(R"({"SerialID":"AV1","hw_type":3})") << false
                              << R"({"SerialID":"AV1","hw_type":3})";
        QTest::newRow("json as text") << FakeLoggerHttp::text(R"({"a":1})", 200, "text/html") << false << R"({"a":1})";
        QTest::newRow("204") << FakeLoggerHttp::text("", 204) << false << "!Exception: Invalid response from server";
        QTest::newRow("204 for ip") << FakeLoggerHttp::text("", 204) << true
                                    << "!Exception: Invalid response from server";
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
        const bool logged = !g_log.filter(QStringLiteral("[WiFi flash_status] ")).isEmpty();
        QCOMPARE(logged, !forIp && reply.status != 500);
    }

    void flightData_data()
    {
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
        progress.setValue(77);

        QString got;
        try {
            got = jsonText(blockingWait(api->fetchFlightData(id)));
        } catch (const std::exception &e) {
            got = u'!' + failureText(e);
        }
        QCOMPARE(got, expected);
        for (const auto &request : server->requests()) {
            QCOMPARE(request.path, QByteArray("/structsaved.json"));
            QCOMPARE(request.query, id ? QByteArray("flight=") + id->toUtf8() : QByteArray());
        }
        QCOMPARE(server->requests().first().header("Accept-Encoding"), QByteArray("identity"));
        if (!got.startsWith(u'!')) {
            // Body bytes on the direct path, every byte (head included) on the fallback.
            QVERIFY(progress.value() >= reply.body.size());
        }
    }

    void flightDataFallbackEndsOnSilence()
    {
        Reply r = padded(R"({"a":1})");
        r.noClose = true;
        server->on("/structsaved.json", r);
        auto task = api->fetchFlightData(QStringLiteral("4"));
        QTRY_COMPARE(server->requestCount(), 2);
        letRawReadGoIdle();
        QCOMPARE(jsonText(blockingWait(std::move(task))), QStringLiteral(R"({"a":1})"));
        QVERIFY(g_log.contains(QStringLiteral("Socket read timeout (expected if server doesn't close)")));
    }

    void downloadFlash_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected"); // "" when the image comes back, else the failure

        QByteArray image(4096, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7);
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("image") << FakeLoggerHttp::text(image, 200, "application/octet-stream") << "" << image;
        QTest::newRow("quirky chunks: raw fallback de-chunks") << padded(image, 1000) << "" << image;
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
        QTest::newRow("no head end") << rawReply("HTXP")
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

    void flashFallbackEndsOnSilence()
    {
        Reply r = padded(QByteArray(3000, 'f'), 512);
        r.noClose = true;
        server->on("/downloadFlash", r);
        auto task = api->downloadFlash();
        QTRY_COMPARE(server->requestCount(), 2);
        letRawReadGoIdle();
        QCOMPARE(blockingWait(std::move(task)), QByteArray(3000, 'f'));
    }

    void flashFallbackKeepsNoMoreThan64MiB()
    {
        server->on("/downloadFlash", padded(QByteArray(LoggerHttpApi::kMaxFlashImageBytes + 1024, 'f'), 1 << 20));
        const QString failure = failureOf(api->downloadFlash());
        QCOMPARE(failure, QStringLiteral("Exception: Network error downloading flash: Exception: Flash image larger "
                                         "than 67108864 bytes"));
    }

    void writeOnlyRows_data()
    {
        // Erase and the Wi-Fi settings: the logger restarts while answering, so
        // anything after the request went out counts as done.
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");

        for (bool wifi : {false, true}) {
            const QString fail = wifi ? QStringLiteral("Exception: Failed to save WiFi settings: ")
                                      : QStringLiteral("Exception: Failed to reach device to erase: ");
            const char *name = wifi ? "saveWifi" : "erase";
            QTest::addRow("%s ok", name) << wifi << "ok" << "";
            QTest::addRow("%s 500", name) << wifi << "500" << "";
            QTest::addRow("%s closed without reply", name) << wifi << "close" << "";
            QTest::addRow("%s no reply in 4 s", name) << wifi << "silent" << "";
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
        FullBacklogListener backlog;
        if (scenario == "refused")
            ip = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());
        if (scenario == "backlog")
            ip = QStringLiteral("127.0.0.1:%1").arg(backlog.port());

        auto task = wifi ? api->saveWifi({{"SSID", "home"}, {"WifiPass", ""}}) : api->erase();
        if (scenario == "silent") {
            QTRY_COMPARE(server->requestCount(), 1);
            clock.advance(4s);
        } else if (scenario == "backlog") {
            QTest::qWait(30);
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

        server->on("/saveKestoConfig", FakeLoggerHttp::text("", 404));
        QCOMPARE(failureOf(api->saveAltrovaConfig(form)),
                 QStringLiteral("Exception: Failed to save configuration: The reply has status 404"));

        server->on("/saveWifi", FakeLoggerHttp::text("OK"));
        const FormFields wifi = {{"NameInKesto", "Blue"}, {"NickInKesto", "JB"},  {"SSID", "home"},
                                 {"WifiPass", "p w"},     {"SSID1", ""},          {"WifiPass1", ""},
                                 {"TimeForConnect", "20"}};
        QCOMPARE(failureOf(api->saveWifi(wifi)), QString());
        QCOMPARE(server->lastRequest().body,
                 QByteArray("NameInKesto=Blue&NickInKesto=JB&SSID=home&WifiPass=p+w&SSID1=&WifiPass1=&TimeForConnect=20"));
        QVERIFY(g_log.filter(QStringLiteral("p w")).isEmpty());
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
        QTRY_COMPARE(server->requestCount(), 4);
        clock.advance(4s);
        QVERIFY(failureOf(std::move(hw)).startsWith(QLatin1String("HttpFailure: ")));

        server->on("/status", FakeLoggerHttp::text(R"({"ready":true})"));
        QCOMPARE(jsonText(blockingWait(api->getRepartitionStatus())), QStringLiteral(R"({"ready":true})"));
        QVERIFY(g_log.contains(QStringLiteral("[Repartition] GET http://%1/status").arg(server->address())));
        QVERIFY(g_log.contains(QStringLiteral(R"([Repartition] HTTP 200 body={"ready":true})")));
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
        ip = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());
        if (op == "csv")
            QCOMPARE(failureOf(api->fetchFlightsCsv()), expected);
        else if (op == "flight")
            QCOMPARE(failureOf(api->fetchFlightData(QStringLiteral("3"))), expected);
        else
            QCOMPARE(failureOf(api->getRtcStatus()), expected);
        QVERIFY(g_log.filter(QLatin1String(kHttpParserFailedPhrase)).isEmpty());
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
        auto task = path == "/downloadFlash" ? withoutResult(api->downloadFlash()) : api->getFirmwareVersion();
        QTRY_COMPARE(server->requestCount(), 1);
        clock.advance(std::chrono::seconds(seconds) - 1ms);
        QTest::qWait(20);
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QCOMPARE(failureOf(std::move(task)), expected);
        QCOMPARE(server->requestCount(), 1);
    }

    void noAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("address");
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
        QCOMPARE(server->connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(LoggerHttpApiTest)
#include "tst_logger_http_api.moc"
