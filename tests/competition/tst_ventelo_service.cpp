// The scoring client against a fake scoring service on loopback.
#include "support/async_drive.h"
#include "support/log_capture.h"
#include "support/python_run.h"
#include "support/scoring_fixture.h"
#include "support/task_results.h"
#include "utils/failures.h"

#include <QTest>

// Sends scores through VenteloService::updateScore to a fake server on loopback and checks the
// exact request, the failure text and the log line that come out. Most tests build a
// ScoringFixture, connect a pilot, start a LogCapture and then run send(), in that order, so that
// only the sending itself is captured. Competition id and base address come from the fixture's
// settings and the pilot number from its api object, while the Score supplies the rest. The time
// limits run on the fixture's own clock, so ten seconds pass without waiting. The two metatypes
// let LandingValue and optional strings serve as columns in the data tables.
Q_DECLARE_METATYPE(LandingValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// The defaults equal the first row of queryAsSent_data. No test changes group, so each expected
// query holds GR=2.
struct Score {
    int round = 3;
    int group = 2;
    int time = 1203;
    int height = 123;
    LandingValue landing = 10.0;
    bool gt75m = false;
    int penalty = 0;
};

// The coroutine keeps a reference to the fixture, which must therefore outlive the task. The score
// is taken by value and lives in the coroutine frame, so passing a temporary is fine.
QCoro::Task<void> send(ScoringFixture &f, Score s = Score())
{
    co_await f.ventelo->updateScore(*f.api, s.round, s.group, s.time, s.height, s.landing, s.gt75m, s.penalty,
                                    *f.cloud.settings);
}

// The same pairs form-encoded by Python's own library.
QByteArray pythonEncoded(const QStringList &pairs)
{
    // Names and values alternate in the arguments: a[0::2] picks the names, a[1::2] the values.
    // "P", "1+2 3" becomes P=1%2B2+3. write() adds no line break, so the output can be compared
    // byte for byte.
    const char *script = "import sys, urllib.parse\n"
                         "a = sys.argv[1:]\n"
                         "sys.stdout.write(urllib.parse.urlencode(list(zip(a[0::2], a[1::2]))))\n";
    return runPython(script, pairs);
}
} // namespace

class TstVenteloService : public QObject {
    Q_OBJECT
private slots:
    void landingText_data();
    void landingText();
    void queryAsSent_data();
    void queryAsSent();
    void baseUrl_data();
    void baseUrl();
    void nothingSentWithoutItsData_data();
    void nothingSentWithoutItsData();
    void replies_data();
    void replies();
    void timeLimits_data();
    void timeLimits();
    void noHeadersOfItsOwn();
};

void TstVenteloService::landingText_data()
{
    QTest::addColumn<LandingValue>("landing");
    QTest::addColumn<QString>("text");
    // A LandingValue remembers whether it holds an integer or a real number, and the text shows
    // it: integer 0 gives "0", real 0 gives "0.0".
    QTest::newRow("integer 0") << LandingValue(0) << "0";
    QTest::newRow("real 0") << LandingValue(0.0) << "0.0";
    QTest::newRow("whole metres") << LandingValue(10.0) << "10.0";
    QTest::newRow("half metre") << LandingValue(7.5) << "7.5";
    QTest::newRow("shortest form") << LandingValue(0.1) << "0.1";
    // Default number formatting would switch to an exponent at such sizes. The text must stay
    // plain digits, here a 1 with 21 zeros and ".0".
    QTest::newRow("no exponent when large") << LandingValue(1e21) << "1000000000000000000000.0";
    QTest::newRow("no exponent when small") << LandingValue(0.00001) << "0.00001";
}

void TstVenteloService::landingText()
{
    QFETCH(LandingValue, landing);
    QFETCH(QString, text);
    QCOMPARE(VenteloService::landingText(landing), text);
}

void TstVenteloService::queryAsSent_data()
{
    QTest::addColumn<QString>("pilot");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("height");
    QTest::addColumn<LandingValue>("landing");
    QTest::addColumn<bool>("gt75m");
    QTest::addColumn<int>("penalty");
    QTest::addColumn<int>("round");
    QTest::addColumn<QByteArray>("query");
    // The time is a plain number of hours and minutes, so 12:03 is 1203. It is sent without
    // padding: 945 goes out as T=945 and 0 as T=0.
    QTest::newRow("12:03, 10 m, 123 m")
        << "17" << 1203 << 123 << LandingValue(10.0) << false << 0 << 3
        << QByteArray("ACTION=ImportScore&ID=42&RD=3&GR=2&P=17&T=1203&H=123&LDG=10.0&GT75m=N&PLTY=0");
    // In form encoding a bare plus means a blank, so a real plus has to go out as %2B and the
    // blank as +.
    QTest::newRow("beyond 75 m, plus and blank in the number, next round, minus penalty")
        << "1+2 3" << 0 << 0 << LandingValue(0) << true << -50 << 99
        << QByteArray("ACTION=ImportScore&ID=42&RD=99&GR=2&P=1%2B2+3&T=0&H=0&LDG=0&GT75m=Y&PLTY=-50");
    // The number contains the query's own separators, which would split the value if sent raw. The
    // last letter takes two UTF-8 bytes, C3 and A9.
    QTest::newRow("number with other signs") << "7/&=é" << 945 << 88 << LandingValue(2.5) << false << 10 << 1
                                             << QByteArray("ACTION=ImportScore&ID=42&RD=1&GR=2&P=7%2F%26%3D%C3%A9"
                                                           "&T=945&H=88&LDG=2.5&GT75m=N&PLTY=10");
}

void TstVenteloService::queryAsSent()
{
    QFETCH(QString, pilot);
    QFETCH(int, time);
    QFETCH(int, height);
    QFETCH(LandingValue, landing);
    QFETCH(bool, gt75m);
    QFETCH(int, penalty);
    QFETCH(int, round);
    QFETCH(QByteArray, query);
    ScoringFixture f;
    f.connectPilot(pilot);
    LogCapture capture;
    Score s;
    s.time = time;
    s.height = height;
    s.landing = landing;
    s.gt75m = gt75m;
    s.penalty = penalty;
    s.round = round;
    QCOMPARE(failureOf(send(f, s)), QString());

    // Comparing the whole list pins three things at once: one request only, the order of the
    // parameters and their encoding.
    QCOMPARE(f.scoring.requestLines(), QList<QByteArray>{"GET /scoringdatamanage.aspx?" + query + " HTTP/1.1"});
    QStringList pairs;
    // Splitting before decoding is what keeps the pairs intact: separators inside a value are
    // still percent-encoded here. Likewise + is turned into a blank before the percent decoding,
    // or the plus from %2B would become a blank too.
    for (const QByteArray &pair : query.split('&')) {
        const QList<QByteArray> kv = pair.split('=');
        pairs << QString::fromUtf8(kv[0])
              << QUrl::fromPercentEncoding(QByteArray(kv[1]).replace('+', ' '));
    }
    // Names sit at even places and values at odd ones. P is the fifth pair, so its value is at 2 *
    // 4 + 1 = 9.
    QCOMPARE(pairs.value(9), pilot);
    // This checks the expected text in the table itself: an independent encoder must build the
    // same query from the decoded pairs.
    QCOMPARE(pythonEncoded(pairs), query);
    QCOMPARE(capture.all(), QStringList{QStringLiteral("Score updated successfully: ") + f.scoring.baseUrl()
                                        + QStringLiteral("/scoringdatamanage.aspx?") + QString::fromLatin1(query)});
}

void TstVenteloService::baseUrl_data()
{
    QTest::addColumn<QString>("setting"); // %1: the fake's base
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QByteArray>("path");
    // With both given, the setting wins. A request to the fallback address would not reach the
    // server under test.
    QTest::newRow("setting") << "%1" << "http://127.0.0.1:9" << QByteArray("/scoringdatamanage.aspx");
    // The path is appended to the setting as it stands, so a trailing slash there yields a double
    // one.
    QTest::newRow("setting with a slash") << "%1/" << "" << QByteArray("//scoringdatamanage.aspx");
    QTest::newRow("setting below a folder") << "%1/cup" << "" << QByteArray("/cup/scoringdatamanage.aspx");
    QTest::newRow("empty setting: the fallback") << "" << "%1" << QByteArray("/scoringdatamanage.aspx");
}

void TstVenteloService::baseUrl()
{
    QFETCH(QString, setting);
    QFETCH(QString, fallback);
    QFETCH(QByteArray, path);
    FakeScoringServer server;
    // arg() warns when the text has no %1, so it is called only for texts that have one. The
    // separate server lets the test tell the chosen address from the fixture's own scoring server,
    // which must stay unused.
    ScoringFixture f(fallback.contains(QLatin1String("%1")) ? fallback.arg(server.baseUrl()) : fallback);
    blockingWait(f.cloud.settings->updateVenteloUrl(setting.contains(QLatin1String("%1")) ? setting.arg(server.baseUrl())
                                                                                            : setting));
    f.connectPilot(QStringLiteral("17"));
    LogCapture capture;
    QCOMPARE(failureOf(send(f)), QString());
    QCOMPARE(server.requestLines().size(), 1);
    QVERIFY(f.scoring.requestLines().isEmpty());
    // The question mark right after the path proves that nothing was put between them. The full
    // query is covered by queryAsSent.
    QVERIFY2(server.requestLines().first().startsWith("GET " + path + "?ACTION=ImportScore&ID=42&"),
             server.requestLines().first().constData());
    QCOMPARE(capture.all().size(), 1);
    QVERIFY2(capture.all().first().startsWith(QStringLiteral("Score updated successfully: ") + server.baseUrl()
                                              + QString::fromLatin1(path) + QStringLiteral("?ACTION=ImportScore&ID=42&")),
             qPrintable(capture.all().first()));
}

void TstVenteloService::nothingSentWithoutItsData_data()
{
    QTest::addColumn<std::optional<QString>>("competitionId");
    QTest::addColumn<std::optional<QString>>("pilot"); // none: no pilot found
    QTest::addColumn<bool>("withUrl");
    QTest::addColumn<QString>("failure");
    using T = std::optional<QString>;
    const T id = QStringLiteral("42");
    const T pilot = QStringLiteral("17");
    // The stored pilot belongs to competition 42 and so cannot match here either, yet the failure
    // names the competition: that check comes first.
    QTest::newRow("no competition") << T() << pilot << true << "Exception: Competition ID not configured";
    QTest::newRow("empty competition id") << T(QString()) << pilot << true << "Exception: Competition ID not configured";
    QTest::newRow("no pilot") << id << T() << true << "Exception: Pilot number not found or not saved in memory";
    QTest::newRow("empty pilot number") << id << T(QString()) << true
                                        << "Exception: Pilot number not found or not saved in memory";
    // Its pilot is competition 42's: with 43 it would land on somebody else.
    QTest::newRow("another competition's pilot") << T("43") << pilot << true
                                                 << "Exception: Pilot number not found or not saved in memory";
    QTest::newRow("no base URL and no fallback") << id << pilot << false << "Exception: Ventelo URL not configured";
}

void TstVenteloService::nothingSentWithoutItsData()
{
    QFETCH(std::optional<QString>, competitionId);
    QFETCH(std::optional<QString>, pilot);
    QFETCH(bool, withUrl);
    QFETCH(QString, failure);
    ScoringFixture f;
    if (!withUrl)
        blockingWait(f.cloud.settings->updateVenteloUrl(QString()));
    // The logger flies for pilot 17 of competition 42; then the competition
    // changes. An empty id stays stored as such; none clears the competition.
    f.connectPilot(pilot.value_or(QStringLiteral("17")));
    blockingWait(f.cloud.settings->updateCompetition(competitionId, QStringLiteral("Cup"), QStringLiteral("f")));
    // Clearing the pilot leaves the logger's serial id in place, so the missing pilot alone
    // accounts for the failure.
    if (!pilot) {
        f.api->clearPilotInfo();
        QVERIFY(f.api->serialId());
    }
    // Changing the competition does not drop the stored number. In the row with competition 43 it
    // still reads 17, so the refusal must come from comparing competitions, not from an absent
    // number.
    QCOMPARE(f.api->pilotNumber(), pilot);
    LogCapture capture;
    QCOMPARE(failureOf(send(f)), failure);
    // A request sent by mistake would reach the fake server only through the event loop. Without
    // this turn the next check could pass too early.
    QCoreApplication::processEvents();
    QVERIFY(f.scoring.requestLines().isEmpty());
    // Unlike the failures in replies(), these are raised without a log line.
    QVERIFY(capture.all().isEmpty());
}

void TstVenteloService::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: accepted
    QTest::addColumn<QString>("logged");  // after "Error in updateScore: "
    // Blanks and line breaks around the reply are trimmed before it is compared, but the case of
    // the word counts, as the next row shows.
    QTest::newRow("200, the word with blanks and a line break")
        << 200 << QByteArray(" ScoreUpdated\n") << QString() << QString();
    QTest::newRow("200, lower case") << 200 << QByteArray("scoreupdated") << "Exception: scoreupdated"
                                     << "Exception: scoreupdated";
    QTest::newRow("200, another text") << 200 << QByteArray("  Pilot 17 not in group 2 \r\n")
                                       << "Exception: Pilot 17 not in group 2" << "Exception: Pilot 17 not in group 2";
    // A 201 comes back as an ordinary response and fails the service's own check for 200, even
    // with the accepted word in the body.
    QTest::newRow("201") << 201 << QByteArray("ScoreUpdated") << "Exception: Error updating score. Status code: 201"
                         << "Exception: Error updating score. Status code: 201";
    // Here the transport itself fails. The log shows the original HttpFailure, while the caller
    // gets it wrapped in a network error text; in the other failing rows both texts are the same.
    QTest::newRow("500") << 500 << QByteArray("ScoreUpdated")
                         << "Exception: Network error sending score to Ventelo: Bad response (status 500)"
                         << "HttpFailure: Bad response (status 500)";
}

void TstVenteloService::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(QString, logged);
    ScoringFixture f;
    f.connectPilot(QStringLiteral("17"));
    FakeScoringServer::Answer answer;
    answer.status = status;
    answer.body = body;
    f.scoring.answer(answer);
    LogCapture capture;
    QCOMPARE(failureOf(send(f)), failure);
    QCOMPARE(f.scoring.requestLines().size(), 1);
    if (failure.isEmpty()) {
        QCOMPARE(capture.all().size(), 1);
        // The port differs from run to run, so only the start of the line is compared.
        QVERIFY(capture.all().first().startsWith(QStringLiteral("Score updated successfully: http://127.0.0.1:")));
    } else {
        QCOMPARE(capture.all(), QStringList{QStringLiteral("Error in updateScore: ") + logged});
    }
    // Nothing is kept: the same score goes again, once.
    f.scoring.answer(FakeScoringServer::Answer());
    QCOMPARE(failureOf(send(f)), QString());
    QCOMPARE(f.scoring.requestLines().size(), 2);
    QCOMPARE(f.scoring.query(1), f.scoring.query(0));
}

void TstVenteloService::timeLimits_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("failure");
    QTest::newRow("no connection within 10 s") << true
                                               << "Exception: Network error sending score to Ventelo: Connection timeout";
    QTest::newRow("no reply within 10 s") << false
                                          << "Exception: Network error sending score to Ventelo: Receive timeout";
}

void TstVenteloService::timeLimits()
{
    QFETCH(bool, unreachable);
    QFETCH(QString, failure);
    ScoringFixture f;
    // Declared before the task so that the port stays occupied while the connection attempt is
    // pending.
    FullBacklogListener backlog;
    if (unreachable) {
        QVERIFY(backlog.isValid());
        blockingWait(f.cloud.settings->updateVenteloUrl(QStringLiteral("http://127.0.0.1:%1").arg(backlog.port())));
    }
    f.connectPilot(QStringLiteral("17"));
    FakeScoringServer::Answer stall;
    stall.stall = true;
    f.scoring.answer(stall);

    // The send is started without blocking, because the test has to move the clock while it is
    // under way.
    DrivenTask<void> task(send(f));
    if (!unreachable) {
        // Once the request is out the receive limit runs from then on.
        f.cloud.clock.advance(std::chrono::seconds(1));
        // Socket traffic takes real time although the clock is simulated, so both conditions are
        // polled. The second before tells the limits apart: one counted from the start would have
        // 9000 ms left, not 10000.
        QTRY_COMPARE(f.scoring.requestLines().size(), 1);
        QTRY_COMPARE(f.cloud.clock.msUntilNext(), 10000);
    }
    // 9999 ms must not end the task and one more must, which pins the limit to 10000 ms. In the
    // unreachable case the connect limit has to be running already when send() first suspends.
    f.cloud.clock.advance(std::chrono::milliseconds(9999));
    QCoreApplication::processEvents();
    QVERIFY(!task.isDone());
    f.cloud.clock.advance(std::chrono::milliseconds(1));
    QTRY_VERIFY(task.isDone());
    QCOMPARE(failureText(task.error()), failure);
}

void TstVenteloService::noHeadersOfItsOwn()
{
    ScoringFixture f;
    f.connectPilot(QStringLiteral("17"));
    QCOMPARE(failureOf(send(f)), QString());
    QCOMPARE(f.scoring.requestLines().size(), 1);
    // The transport's own headers (host, connection, its any-type accept) only.
    const FakeScoringServer::Headers headers = f.scoring.headers(0);
    // With no headers recorded the loop below would check nothing and still pass.
    QVERIFY(!headers.isEmpty());
    for (const auto &[name, value] : headers) {
        QVERIFY2(name.compare("Content-Type", Qt::CaseInsensitive) != 0, value.constData());
        QVERIFY2(!value.contains("application/json"), name.constData());
    }

    // The cloud's requests still carry the JSON headers.
    f.cloud.cloud->on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("[]"));
    blockingWait(f.cloud.nimbra->getCompetitions(*f.cloud.settings));
    QCOMPARE(f.cloud.cloud->requests().size(), 1);
    QCOMPARE(f.cloud.cloud->requests().first().header("Accept"), QByteArray("application/json"));
    QCOMPARE(f.cloud.cloud->requests().first().header("Content-Type"), QByteArray("application/json"));
}

// Runs the tests under a QCoreApplication, whose event loop the sockets need, without requiring a
// display.
QTEST_GUILESS_MAIN(TstVenteloService)
#include "tst_ventelo_service.moc"
