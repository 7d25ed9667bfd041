// The send-score submission without a screen, over the real services, a fake
// cloud, a fake scoring service and a logger on loopback.

#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_scoring_server.h"
#include "flows/competition/score_submission.h"
#include "services/cloud/nimbra_service.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/async_drive.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/wait_loaded.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// A line of column names and one flight, matched by position. flight_mins 3 and flight_secs 7 are
// the 03:07 that the tests send, and F5J_height 853 is their height.
const QByteArray kLastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                               "takeoff_localsecs;Firm_ver\n3;3;7;853;10000;70300;1709579600;4105\n";

// An entry that is not an object becomes an empty one, and text that does not parse gives an empty
// list, so a typing error in the test data shows up only in later checks.
QList<QJsonObject> pilotsOf(const QByteArray &json)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        out << v.toObject();
    return out;
}

struct Result {
    bool success = false;
    QString message;
};

// Plays the form for the flow and writes down each call. Its coroutines return at once, as if the
// user had closed each dialog immediately, so the flow never waits for the screen and a test sees
// the outcome in the lists and counters.
class RecordingScreen : public ScoreSubmission::Screen {
public:
    // A test sets this to false to play a form that is hidden but still alive.
    bool shown = true;
    int warned = 0;
    QStringList assigned;
    QList<Result> results;
    // Separate from the results: a failed cloud copy gives a result without success and still
    // counts as sent, because the score itself was accepted.
    int sentCount = 0;

    bool isShown() const override { return shown; }
    QCoro::Task<void> warnFlightClosed() override
    {
        ++warned;
        co_return;
    }
    QCoro::Task<void> assignPilot(QString serial) override
    {
        // The serial comes by value, so it lives in the coroutine's own frame and not with the
        // caller.
        assigned << serial;
        co_return;
    }
    QCoro::Task<void> showResultDialog(bool success, QString message) override
    {
        Result result;
        result.success = success;
        result.message = message;
        results << result;
        co_return;
    }
    void sent() override { ++sentCount; }
};

// The screen owns its flow, as the form does.
struct ScreenWithFlow : RecordingScreen {
    std::shared_ptr<ScoreSubmission> flow;
    // The flow gets a reference to the screen that owns it. The recording base is complete before
    // this initialiser runs, and the flow member is released before the base is taken down.
    explicit ScreenWithFlow(ServiceRegistry &registry) : flow(std::make_shared<ScoreSubmission>(registry, *this)) {}
};

// The members are destroyed in reverse order: the screen with its flow goes first, then the
// servers, then the registry with its services, and the folder with the settings file last.
struct Fixture {
    QTemporaryDir dir;
    ServiceRegistry registry;
    FakeCloudServer cloud;
    FakeScoringServer scoring;
    FakeLoggerHttp logger;
    std::unique_ptr<ScreenWithFlow> screen;

    Fixture()
    {
        // The store is registered before settings() is first used and writes into the fixture's
        // temporary folder, so no test sees the settings of another.
        registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        if (!settleLoaded(settings()))
            qWarning("settings did not load");
        // Both service addresses point to the local fakes before the flow is built, so nothing the
        // flow sends leaves the machine.
        blockingWait(settings().updateTessaroUrl(cloud.baseUrl()));
        blockingWait(settings().updateVenteloUrl(scoring.baseUrl()));
        screen = std::make_unique<ScreenWithFlow>(registry);
    }
    ~Fixture()
    {
        // A send that a test left held is let go first and given time to finish while the services
        // and the servers still exist. Only then does the screen go, and the last events are
        // handled before the members are destroyed.
        scoring.release();
        QTest::qWait(50);
        screen.reset();
        QCoreApplication::processEvents();
    }

    ApiService &api() { return registry.get<ApiService>(); }
    SettingsService &settings() { return registry.get<SettingsService>(); }
    // Needs the screen. After a test has reset it, this must not be called.
    ScoreSubmission &flow() { return *screen->flow; }

    void select(const QString &id, const QString &code)
    {
        blockingWait(settings().updateCompetition(id, QStringLiteral("Spring Cup"), QStringLiteral("f5j"), code));
    }
    // A logger with its last flight, flying for pilot 12 of competition 17
    // (the one selected) unless another competition is given.
    void connect(const QString &pilotsOf = QStringLiteral("17"))
    {
        // The order matters from here on: the competition is selected, the logger's answers are
        // set before its status is fetched, and the pilot is worked out last, since that needs
        // both the serial number and the list.
        select(QStringLiteral("17"), QStringLiteral("u-17"));
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json(R"({"FirmwareVersion":"4.1.36","FwType":"0","hw_type":1,"SerialID":"AV2-000742"})"));
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("RTC OK"));
        logger.on(QStringLiteral("last_flt_csvString.txt"), FakeLoggerHttp::text(kLastFlight));
        api().setDeviceIp(logger.address());
        blockingWait(api().fetchDeviceStatus());
        // Stored under the competition given. With "9" the selected competition 17 has no list,
        // and the logger has a pilot only elsewhere. The parameter hides the function pilotsOf()
        // here, so the list is written out as objects.
        api().setPilotsList({QJsonObject{{QStringLiteral("pilot_number"), QStringLiteral("12")},
                                         {QStringLiteral("models"), QJsonArray{QStringLiteral("AV2-000742")}}}},
                            pilotsOf);
        blockingWait(api().updateCurrentPilotInfo(registry.get<NimbraService>(), settings()));
    }
    // The landing picked and the score sent, held by the scoring service
    // until released.
    void sendHeld()
    {
        FakeScoringServer::Answer held;
        held.hold = true;
        scoring.answer(held);
        // A landing has to be chosen before the score can be sent. indexOf() gives -1 for a text
        // that is not among the options, so the text must match one of the defaults exactly.
        flow().selectLanding(int(flow().landingOptions().indexOf(QStringLiteral("> 15m"))));
        // The returned task is dropped: the send has already started and goes on by itself until
        // it waits for the held answer.
        flow().sendData(QStringLiteral("03:07"), QStringLiteral("853"), QStringLiteral("-5"));
        // A failing check leaves only this helper, so each caller asks currentTestFailed() before
        // it goes on.
        QTRY_COMPARE(scoring.requestLines().size(), 1);
        QVERIFY(flow().isSending());
        QVERIFY(!flow().canSend());
    }
    qsizetype copies() const { return cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).size(); }
};
} // namespace

// The tests share nothing through this class: each builds its own Fixture, with its own settings,
// servers and flow.
class TstScoreSubmission : public QObject {
    Q_OBJECT
private slots:
    void statusSetsTheChoices_data();
    void statusSetsTheChoices();
    void statusFailureKeepsTheDefaults();
    void pilotCheck_data();
    void pilotCheck();
    void pilotCheckWaitsForTheList_data();
    void pilotCheckWaitsForTheList();
    void sends_data();
    void sends();
    void screenGoneWhileScoring_data();
    void screenGoneWhileScoring();
    void competitionChangedWhileScoring();
    void statusAfterASendChoosesNothing_data();
    void statusAfterASendChoosesNothing();
    void oneSendAtATime();
};

void TstScoreSubmission::statusSetsTheChoices_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("open") << true;
    QTest::newRow("closed: one warning") << false;
}

void TstScoreSubmission::statusSetsTheChoices()
{
    QFETCH(bool, open);
    Fixture f;
    f.connect();
    // Round 3 lies above max_round 2, and no current_group is given. The checks below expect the
    // round to be taken as it comes and the group to stay at its default, 99.
    f.cloud.on("POST", QStringLiteral("/api/status"),
               FakeCloudServer::json(QByteArray(R"({"current_round":"3","max_round":2,"max_group":4,)"
                                                R"("landing_points":["5","10"],"is_open":)")
                                     + (open ? "true}" : "false}")));
    // A landing the competition does not offer goes.
    f.flow().selectLanding(int(f.flow().landingOptions().indexOf(QStringLiteral("> 15m"))));
    // The starting point for the last check: with a pilot and a landing the form can send, so a
    // later refusal comes from the status.
    QVERIFY(f.flow().canSend());
    // Set up after the landing was chosen, so that this earlier change is not counted with the two
    // of the load.
    QSignalSpy changes(&f.flow(), &ScoreSubmission::changed);
    blockingWait(f.flow().loadStatus());
    // The load begins; the status applies, and the load ends, in one change.
    QCOMPARE(changes.size(), 2);
    QVERIFY(!f.flow().showsStatusLoading());
    QCOMPARE(f.flow().selectedRound(), QStringLiteral("3"));
    QCOMPARE(f.flow().selectedGroup(), QStringLiteral("99"));
    QCOMPARE(f.flow().maxRound(), std::optional<int>(2));
    QCOMPARE(f.flow().maxGroup(), std::optional<int>(4));
    // The points 5 and 10 become "5 m" and "10 m", followed by "> 10.0m" and "> 75m". The "> 15m"
    // chosen before is not among them, which is why the choice is empty next.
    QCOMPARE(f.flow().landingOptions(), (QStringList{"5 m", "10 m", "> 10.0m", "> 75m"}));
    QCOMPARE(f.flow().selectedLanding(), std::nullopt);
    // Without a landing the form cannot send, so losing the choice also turns sending off.
    QVERIFY(!f.flow().canSend());
    // Leaves time for the warning, and for a second one that should not come.
    QTest::qWait(50);
    QCOMPARE(f.screen->warned, open ? 0 : 1);
}

void TstScoreSubmission::statusFailureKeepsTheDefaults()
{
    LogCapture capture;
    Fixture f;
    // The failing answer says that the flight is closed. That no warning follows shows that the
    // body of a failed answer is not acted on.
    f.cloud.on("POST", QStringLiteral("/api/status"), FakeCloudServer::json(R"({"is_open":false})", 500));
    blockingWait(f.flow().loadStatus());
    QVERIFY(!capture.all().filter(QStringLiteral("Failed to load competition status: ")).isEmpty());
    QCOMPARE(f.flow().selectedRound(), QStringLiteral("99"));
    QCOMPARE(f.flow().landingOptions(), ScoreSubmission::defaultLandingOptions());
    QTest::qWait(50);
    QCOMPARE(f.screen->warned, 0);
}

void TstScoreSubmission::pilotCheck_data()
{
    QTest::addColumn<QByteArray>("held"); // competition 17's list held; null: none (another's only)
    QTest::addColumn<int>("cloudStatus");  // of a load of 17's list
    QTest::addColumn<QByteArray>("cloudList");
    QTest::addColumn<bool>("assigns");
    QTest::addColumn<int>("requests");
    const QByteArray listed = R"([{"pilot_number":"12","models":["AV2-000742"]}])";
    const QByteArray unlisted = R"([{"pilot_number":"3","models":["AV2-1"]}])";
    // When a list is held, the cloud's list says the opposite. If the check asked the cloud, the
    // outcome would be turned round as well as the count of requests.
    QTest::newRow("a pilot in the list held") << listed << 200 << unlisted << false << 0;
    QTest::newRow("the list held has none for the logger") << unlisted << 200 << listed << true << 0;
    // A pilot only in another competition: this one's list is loaded first.
    QTest::newRow("the list loaded has none for the logger") << QByteArray() << 200 << unlisted << true << 1;
    QTest::newRow("the list loaded gives the logger a pilot") << QByteArray() << 200 << listed << false << 1;
    // Whether the logger has a pilot is not known: no assignment offered.
    QTest::newRow("the list fails to load") << QByteArray() << 500 << listed << false << 1;
}

void TstScoreSubmission::pilotCheck()
{
    QFETCH(QByteArray, held);
    QFETCH(int, cloudStatus);
    QFETCH(QByteArray, cloudList);
    QFETCH(bool, assigns);
    QFETCH(int, requests);
    Fixture f;
    // Files the first list under competition 9, so the selected 17 starts without one unless the
    // row brings it.
    f.connect(QStringLiteral("9"));
    if (!held.isNull()) {
        f.api().setPilotsList(pilotsOf(held), QStringLiteral("17"));
        // Storing a list is not enough: the logger's pilot has to be worked out again from the new
        // list before the check.
        blockingWait(f.api().updateCurrentPilotInfo(f.registry.get<NimbraService>(), f.settings()));
    }
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(cloudList, cloudStatus));
    blockingWait(f.flow().checkPilot());
    QCOMPARE(f.screen->assigned, assigns ? QStringList{"AV2-000742"} : QStringList());
    // Zero when a list was held, even one without the logger, and one when it had to be loaded. A
    // failed load is not tried again.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), requests);
}

// While the competition's pilots load the logger has no pilot number yet:
// the form waits for the list before it offers the assignment or sends.
void TstScoreSubmission::pilotCheckWaitsForTheList_data()
{
    QTest::addColumn<QString>("outcome"); // of the competition's pilots load
    QTest::addColumn<bool>("assigns");
    QTest::addColumn<int>("note"); // afterwards
    using Note = ScoreSubmission::PilotsNote;
    QTest::newRow("the logger's pilot comes") << "listed" << false << int(Note::none);
    QTest::newRow("no pilot for the logger") << "unlisted" << true << int(Note::none);
    QTest::newRow("the load fails") << "fails" << false << int(Note::failed);
    // The reply would name a pilot for the logger, but the logger data is cleared before it
    // arrives. The check then ends without an assignment and without a note.
    QTest::newRow("another connection meanwhile") << "session" << false << int(Note::none);
}

void TstScoreSubmission::pilotCheckWaitsForTheList()
{
    QFETCH(QString, outcome);
    QFETCH(bool, assigns);
    QFETCH(int, note);
    Fixture f;
    f.connect(QStringLiteral("9")); // a pilot only in another competition
    FakeCloudServer::Reply pilots = FakeCloudServer::json(
        outcome == "unlisted" ? QByteArray(R"([{"pilot_number":"3","models":["AV2-1"]}])")
                              : QByteArray(R"([{"pilot_number":"12","models":["AV2-000742"]}])"),
        outcome == "fails" ? 500 : 200);
    pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    // As the competition tab's choice loads them.
    DrivenTask<void> load(f.api().loadPilots(f.registry.get<NimbraService>(), f.settings(),
                                             ApiService::PilotsFetch::fresh));
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // Chosen first, so that the pilots still loading are the only reason left why the form cannot
    // send.
    f.flow().selectLanding(int(f.flow().landingOptions().indexOf(QStringLiteral("5 m"))));
    QCOMPARE(f.flow().pilotsNote(), ScoreSubmission::PilotsNote::loading);
    QVERIFY(!f.flow().canSend());
    // Returns although the reply is still held: a send during the load is dropped, not kept for
    // later. The checks after it find no request at the scoring service.
    blockingWait(f.flow().sendData(QStringLiteral("03:07"), QStringLiteral("853"), QStringLiteral("0")));
    QVERIFY(f.scoring.requestLines().isEmpty());
    QVERIFY(!f.flow().isSending());

    DrivenTask<void> check(f.flow().checkPilot());
    QTest::qWait(50);
    // The check must still be waiting after the pause, with nothing offered: whether the logger
    // has a pilot is not known yet.
    QVERIFY(!check.isDone());
    QVERIFY(f.screen->assigned.isEmpty());
    // Cleared while the load waits, so the list arrives for a logger session that is over.
    if (outcome == "session")
        f.api().clearDeviceData();
    f.cloud.release();
    // Both tasks wait for the same reply and may end in either order.
    QTRY_VERIFY(check.isDone() && load.isDone());
    QCOMPARE(f.screen->assigned, assigns ? QStringList{"AV2-000742"} : QStringList());
    QCOMPARE(int(f.flow().pilotsNote()), note);
    QCOMPARE(f.flow().pilotsFailure().isEmpty(), outcome != "fails");
    // Holds in all four cases, also after a failed load: only the loading itself keeps the form
    // from sending, not the lack of a pilot.
    QVERIFY(f.flow().canSend());
    // The check waited for the load that was already running and made no request of its own.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

void TstScoreSubmission::sends_data()
{
    QTest::addColumn<QByteArray>("scoringBody");
    QTest::addColumn<int>("cloudStatus");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message"); // %1: the cloud's base URL
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("sent");
    QTest::newRow("accepted") << QByteArray() << 200 << true << "Data sent successfully" << 1 << 1;
    // The score was accepted, so it counts as sent although the result is not a success. The
    // message then has one line for each of the two services.
    QTest::newRow("the cloud copy fails")
        << QByteArray() << 500 << false
        << "Ventelo: Data sent successfully\nNimbra: Network error sending flight data: Bad response (status 500) "
           "[%1/api/flightdata]"
        << 1 << 1;
    // After a refusal nothing goes to the cloud: the copy is made only of a score that was
    // accepted.
    QTest::newRow("refused") << QByteArray("Round closed") << 200 << false << "Ventelo: Round closed" << 0 << 0;
}

void TstScoreSubmission::sends()
{
    QFETCH(QByteArray, scoringBody);
    QFETCH(int, cloudStatus);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(int, copies);
    QFETCH(int, sent);
    Fixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}", cloudStatus));
    FakeScoringServer::Answer answer;
    // An empty body in the data keeps the fake's own answer, which the flow takes as accepted.
    if (!scoringBody.isEmpty())
        answer.body = scoringBody;
    f.scoring.answer(answer);
    f.flow().selectLanding(int(f.flow().landingOptions().indexOf(QStringLiteral("10 m"))));
    f.flow().selectRound(QStringLiteral("2"));
    f.flow().selectGroup(QStringLiteral("3"));
    blockingWait(f.flow().sendData(QStringLiteral("03:07"), QStringLiteral("853"), QStringLiteral("-5")));
    // The time 03:07 becomes T=307, the minutes followed by two digits of seconds, not 187
    // seconds. "10 m" becomes LDG=10.0 with GT75m=N, and P=12 is the pilot who has this logger in
    // the list.
    QCOMPARE(f.scoring.query(),
             QByteArray("ACTION=ImportScore&ID=17&RD=2&GR=3&P=12&T=307&H=853&LDG=10.0&GT75m=N&PLTY=-5"));
    // One dialog for both services, whatever each of them said.
    QCOMPARE(f.screen->results.size(), 1);
    QCOMPARE(f.screen->results[0].success, success);
    QCOMPARE(f.screen->results[0].message, message.contains(QLatin1String("%1")) ? message.arg(f.cloud.baseUrl()) : message);
    QCOMPARE(f.copies(), copies);
    // A refused score has no copy, and first() must not be called on an empty list.
    if (copies) {
        const QJsonObject copy =
            QJsonDocument::fromJson(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).first().body).object();
        QCOMPARE(copy.value(QStringLiteral("comp_id")).toString(), QStringLiteral("17"));
        // toInt() gives 0 for text, so this also checks that the pilot number is sent as a JSON
        // number, while comp_id has to be text.
        QCOMPARE(copy.value(QStringLiteral("pilot_number")).toInt(), 12);
    }
    QCOMPARE(f.screen->sentCount, sent);
    QVERIFY(!f.flow().isSending());
    // The landing is kept after each outcome, so the form can send again without a new choice.
    QVERIFY(f.flow().canSend());
}

void TstScoreSubmission::screenGoneWhileScoring_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("hidden") << false;
    QTest::newRow("destroyed with its flow") << true;
}

void TstScoreSubmission::screenGoneWhileScoring()
{
    QFETCH(bool, destroyed);
    // Made before the fixture, so it also takes the lines written while the fixture is being taken
    // down.
    LogCapture capture;
    Fixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    f.sendHeld();
    if (QTest::currentTestFailed())
        return;
    // Valid only while the screen lives. In the destroyed case it dangles after the reset and is
    // not used again.
    RecordingScreen *screen = f.screen.get();
    // The screen and its hold on the flow go while the answer is still awaited, so the send has to
    // finish without either of them.
    if (destroyed)
        f.screen.reset();
    else
        screen->shown = false;
    f.scoring.release();
    // The score was accepted: its copy still goes to the cloud, and the
    // outcome nobody saw is in the log.
    QTRY_COMPARE(f.copies(), 1);
    QTRY_VERIFY(capture.contains(QStringLiteral("Score sent while its form was closed: Data sent successfully")));
    // Time for a result dialog or a sent() call that should not come.
    QTest::qWait(100);
    // With the screen destroyed there is nothing left to ask: flow() would go through a null
    // pointer.
    if (!destroyed) {
        QVERIFY(screen->results.isEmpty());
        QCOMPARE(screen->sentCount, 0);
        // The step has ended: its sending flag with it.
        QVERIFY(!f.flow().isSending());
    }
}

void TstScoreSubmission::competitionChangedWhileScoring()
{
    Fixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    f.sendHeld();
    if (QTest::currentTestFailed())
        return;
    // Shows that the score went out for competition 17 and pilot 12 before the selection changes.
    QVERIFY(f.scoring.query().contains("ID=17&") && f.scoring.query().contains("&P=12&"));
    // Changed while the answer is held, so at the time of the copy the settings already name
    // competition 18.
    f.select(QStringLiteral("18"), QStringLiteral("u-18"));
    f.scoring.release();
    QTRY_COMPARE(f.screen->results.size(), 1);
    // The copy goes out, under the competition the score was sent under.
    QVERIFY(f.screen->results[0].success);
    QCOMPARE(f.screen->results[0].message, QStringLiteral("Data sent successfully"));
    QCOMPARE(f.copies(), 1);
    const QJsonObject copy =
        QJsonDocument::fromJson(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).first().body).object();
    // Id, code and pilot all have to be those from the moment of sending. Reading the settings
    // again for the copy would give 18 and u-18.
    QCOMPARE(copy.value(QStringLiteral("comp_id")).toString(), QStringLiteral("17"));
    QCOMPARE(copy.value(QStringLiteral("comp_uuid")).toString(), QStringLiteral("u-17"));
    QCOMPARE(copy.value(QStringLiteral("pilot_number")).toInt(), 12);
    QCOMPARE(f.screen->sentCount, 1);
}

// A status that comes after Send was pressed chooses nothing: the form keeps
// the round, group and landing the score went out with.
void TstScoreSubmission::statusAfterASendChoosesNothing_data()
{
    QTest::addColumn<QString>("landing");
    QTest::addColumn<bool>("optionsReplaced"); // by the status's landing points
    // "10 m" is both a default option and one the status offers, while "12 m" in the next row is
    // only a default. The two rows differ in whether the new options can keep the choice.
    QTest::newRow("a landing the status offers too") << "10 m" << true;
    QTest::newRow("a landing the status does not offer") << "12 m" << false;
}

void TstScoreSubmission::statusAfterASendChoosesNothing()
{
    QFETCH(QString, landing);
    QFETCH(bool, optionsReplaced);
    Fixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    // Round 5 and group 3 differ from the defaults of 99, so it would show if the late status
    // changed the selection.
    FakeCloudServer::Reply status = FakeCloudServer::json(
        R"({"current_round":"5","current_group":"3","max_round":6,"landing_points":["5","10"],"is_open":true})");
    status.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/status"), status);
    // Started and left waiting: the status is held while the score is sent.
    DrivenTask<void> loading(f.flow().loadStatus());
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.flow().showsStatusLoading());
    f.flow().selectLanding(int(f.flow().landingOptions().indexOf(landing)));
    blockingWait(f.flow().sendData(QStringLiteral("03:07"), QStringLiteral("853"), QStringLiteral("0")));
    // The status has not arrived yet, so the score goes out with the defaults for round and group.
    QVERIFY(f.scoring.query().contains("&RD=99&GR=99&"));
    QCOMPARE(f.screen->results.size(), 1);
    // Sending ends the loading display even though the status is still held by the cloud.
    QVERIFY(!f.flow().showsStatusLoading());

    f.cloud.release();
    QTRY_VERIFY(loading.isDone());
    QCOMPARE(f.flow().selectedRound(), QStringLiteral("99"));
    QCOMPARE(f.flow().selectedGroup(), QStringLiteral("99"));
    QCOMPARE(f.flow().selectedLanding(), std::optional<QString>(landing));
    // What the status offers comes, as far as it keeps the choice.
    QCOMPARE(f.flow().maxRound(), std::optional<int>(6));
    const QStringList offered{"5 m", "10 m", "> 10.0m", "> 75m"};
    // For "12 m" the new options would drop the landing that was sent, so the old list stays
    // whole. The highest round is taken over in both cases, as it touches no choice.
    QCOMPARE(f.flow().landingOptions(), optionsReplaced ? offered : ScoreSubmission::defaultLandingOptions());
}

void TstScoreSubmission::oneSendAtATime()
{
    Fixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    f.sendHeld();
    if (QTest::currentTestFailed())
        return;
    // Returns at once although the first send is still held. If the second one also went to the
    // scoring service, this wait would not end.
    blockingWait(f.flow().sendData(QStringLiteral("03:07"), QStringLiteral("853"), QStringLiteral("0")));
    QTest::qWait(50);
    QCOMPARE(f.scoring.requestLines().size(), 1);
    f.scoring.release();
    QTRY_COMPARE(f.screen->sentCount, 1);
    // Asked again after the first send has finished, which shows that the second was dropped and
    // not put off until the way was free.
    QCOMPARE(f.scoring.requestLines().size(), 1);
    QCOMPARE(f.copies(), 1);
    QCOMPARE(f.screen->results.size(), 1);
}

// The moc output follows because the class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TstScoreSubmission)
#include "tst_score_submission.moc"
