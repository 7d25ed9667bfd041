// The competition selection without a screen, over the real services, a fake
// cloud and a logger on loopback, and a user that answers as the test set it.

#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_scoring_server.h"
#include "flows/competition/competition_flow.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/async_drive.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/score_probe.h"
#include "support/wait_loaded.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

// The data tables have columns of this type; addColumn and QFETCH need it known to the meta-type
// system.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// The second entry uses the other set of keys and has an escaped byte-order mark before its name,
// so one reply covers both spellings and the trimming of the mark.
const QByteArray kList = R"([{"id":"31","name":"F5J Spring Cup","location":"Lucca","date":"2026-04-12","folder":"f5j"},
                             {"id":"32","nombre":"\ufeffALES Open","lugar":"Gorizia","fecha":"2026-05-01"}])";

// Stands in for the dialogs: it answers the code question at once or when the test says so, and
// records what the flow tells it, so that a test can also prove that a call did not come.
class AnsweringUser : public CompetitionFlow::Screen {
public:
    bool shown = true;
    // The answer given at once when hold is off; none means the user entered no code.
    std::optional<QString> code;
    // Held codes, when hold is set: the test completes them.
    bool hold = false;
    std::deque<Completer<std::optional<QString>>> held;
    // One entry for each message about the code, true when a code was given.
    QList<bool> told;
    QStringList assigned;

    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<QString>> askCode() override
    {
        if (!hold) {
            const std::optional<QString> answer = code; // a copy: co_return moves from a member
            co_return answer;
        }
        const Completer<std::optional<QString>> answer;
        // The queued copy and the local one must share one result: the test completes the copy,
        // and the wait below ends with it.
        held.push_back(answer);
        co_return co_await answer.future();
    }
    void tellCode(bool given) override { told << given; }
    // What each reload that showed no list said: its failure, or "none" for an empty list.
    QStringList notShown;
    void tellListNotShown(std::optional<QString> failure) override { notShown << failure.value_or(QStringLiteral("none")); }
    QCoro::Task<void> assignPilot(QString serial) override
    {
        assigned << serial;
        co_return;
    }
};

// Ties the real services to servers on loopback. Members are destroyed in reverse order, so the
// flow goes before the user, the servers and the registry it was built on; keep that order when
// adding a member.
struct FlowFixture {
    QTemporaryDir dir;
    ServiceRegistry registry;
    FakeCloudServer cloud;
    FakeLoggerHttp logger;
    FakeScoringServer scoring;
    AnsweringUser user;
    std::unique_ptr<CompetitionFlow> flow;
    // Selections the test set off without waiting for them.
    std::vector<std::unique_ptr<DrivenTask<void>>> running;

    // The store has to be in the registry before the settings are asked for, and the cloud's
    // address is set before the flow exists, so that its first request already goes to the fake.
    FlowFixture()
    {
        registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        if (!settleLoaded(settings()))
            qWarning("settings did not load");
        blockingWait(settings().updateTessaroUrl(cloud.baseUrl()));
        flow = std::make_unique<CompetitionFlow>(registry, user);
    }
    // Answers the open questions first, since a selection still waiting for its code could not
    // end, then waits for the selections, and then drops the flow and lets queued events run while
    // the registry is alive.
    ~FlowFixture()
    {
        // Their steps on the services (storing, the pilots) end while the
        // services exist; in the app the services outlive every flow.
        for (auto &code : user.held)
            code.complete(std::nullopt);
        // With no selection started this holds at once; otherwise ten seconds bound the wait, and
        // a selection that hangs gives a warning instead of blocking the run.
        const bool ended = QTest::qWaitFor(
            [this] { return std::all_of(running.cbegin(), running.cend(), [](const auto &t) { return t->isDone(); }); },
            10000);
        if (!ended)
            qWarning("a selection did not end");
        flow.reset();
        QCoreApplication::processEvents();
    }

    // Returns while the selection may still be waiting for a code or a reply. The task is kept in
    // running so that the tests and the destructor can wait for it.
    void selectInBackground(CompetitionFlow &of, const Competition &competition)
    {
        running.push_back(std::make_unique<DrivenTask<void>>(of.select(competition)));
    }

    ApiService &api() { return registry.get<ApiService>(); }
    SettingsService &settings() { return registry.get<SettingsService>(); }

    // Writes the choice straight to the settings, past the flow, as if it had been made in an
    // earlier run.
    void store(const QString &id, const std::optional<QString> &code)
    {
        blockingWait(settings().updateCompetition(id, QStringLiteral("Spring Cup"), QStringLiteral("f5j"), code));
    }
    // Sets the logger's replies first and then blocks until its status is read. Its serial,
    // AV2-000742, is what the pilots' "models" are matched against: a list naming it has this
    // logger's pilot.
    void connectLogger()
    {
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json(R"({"FirmwareVersion":"4.1.36","FwType":"0","hw_type":1,"SerialID":"AV2-000742"})"));
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("RTC OK"));
        api().setDeviceIp(logger.address());
        blockingWait(api().fetchDeviceStatus());
    }
    QStringList names() const
    {
        QStringList out;
        for (const Competition &c : flow->competitions())
            out << c.name;
        return out;
    }
    // The logger flies for pilot 5 of competition 9, the choice before.
    void pilotOfAnEarlierChoice()
    {
        blockingWait(settings().updateCompetitionMode(true));
        blockingWait(settings().updateVenteloUrl(scoring.baseUrl()));
        store(QStringLiteral("9"), QStringLiteral("u-9"));
        connectLogger();
        // Handed in under competition 9 rather than fetched, so the lookup below finds pilot 5
        // without a pilots route on the cloud.
        api().setPilotsList({QJsonObject{{QStringLiteral("pilot_number"), QStringLiteral("5")},
                                         {QStringLiteral("models"), QJsonArray{QStringLiteral("AV2-000742")}}}},
                            QStringLiteral("9"));
        blockingWait(api().updateCurrentPilotInfo(registry.get<NimbraService>(), settings()));
    }
    // Sends a score with whatever competition and pilot the services hold at this moment, and
    // returns what the scoring server got or why nothing was sent.
    SentScore score() { return sendProbeScore(registry.get<VenteloService>(), api(), settings(), scoring); }
    // True when nothing was started, so a test has to start its selection before waiting on this.
    bool allEnded() const
    {
        return std::all_of(running.cbegin(), running.cend(), [](const auto &t) { return t->isDone(); });
    }
    // The list loaded, the test's way.
    void load()
    {
        blockingWait(flow->loadCompetitions());
        if (flow->competitions().isEmpty())
            qWarning("no competitions");
    }
};
} // namespace

// Each test builds a fresh fixture, sets the cloud's routes, drives the flow and then reads the
// settings, the logger service and the recorded calls. Where the order of replies matters, the
// fake holds them back until release(), and pausedReplies() tells that a request has got that far,
// so the order does not hang on timing.
class TstCompetitionFlow : public QObject {
    Q_OBJECT
private slots:
    void startLoadsOnlyWithoutAChoice();
    void loadFailures_data();
    void loadFailures();
    void selection_data();
    void selection();
    void screenLeftDuringASelection();
    void aLaterSelectionWins();
    void removeClearsAndReloads();
    void scoresWhileTheChoiceChanges_data();
    void scoresWhileTheChoiceChanges();
    void aChoiceWhosePilotsFailToLoad();
    void loadingEndsWithTheLoad();
    void aChoiceWhoseLoggerWasReplaced_data();
    void aChoiceWhoseLoggerWasReplaced();
};

// A stored choice keeps start() from asking the cloud; once the choice is cleared, the same call
// loads the list.
void TstCompetitionFlow::startLoadsOnlyWithoutAChoice()
{
    FlowFixture f;
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.store(QStringLiteral("17"), QStringLiteral("u-17"));
    f.flow->start();
    QVERIFY(!f.flow->isLoading());
    QVERIFY(!f.flow->showsList());
    // Nothing marks a request that does not come, so a wrong one gets 50 ms to arrive before the
    // count is read.
    QTest::qWait(50);
    QVERIFY(f.cloud.requests().isEmpty());

    blockingWait(f.settings().updateCompetition(std::nullopt, std::nullopt, std::nullopt));
    QVERIFY(f.flow->showsList());
    QSignalSpy changes(f.flow.get(), &CompetitionFlow::changed);
    f.flow->start();
    // Checked before any event runs: loading has to be on when start() returns, or the screen
    // would show an empty list for a moment.
    QVERIFY(f.flow->isLoading() && !f.flow->error());
    QTRY_VERIFY(!f.flow->isLoading());
    QCOMPARE(f.names(), (QStringList{"F5J Spring Cup", "ALES Open"})); // the byte-order mark goes
    QCOMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
    // Two signals for the whole load, during which isLoading() turned on and off again.
    QCOMPARE(changes.size(), 2);
}

// One row fails in the transport, the other in the content, and each has its own kind of message.
void TstCompetitionFlow::loadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // its start
    QTest::newRow("cloud fails") << 500 << QByteArray("{}")
                                 << "Exception: Network error fetching competitions: Bad response (status 500)";
    // The first item is valid, yet the list must stay empty: one bad item fails the whole load
    // rather than being skipped.
    QTest::newRow("an item that is no object") << 200 << QByteArray(R"([{"id":"1","name":"A"}, 7])")
                                               << "FormatException: Expected a competition object, got: 7";
}

// A failed load has to end the loading, leave its message and keep the list view up, from where
// the user can load again.
void TstCompetitionFlow::loadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    FlowFixture f;
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(body, status));
    blockingWait(f.flow->loadCompetitions());
    QVERIFY(!f.flow->isLoading());
    QVERIFY(f.flow->error());
    // Just the start is compared, as more text may follow it.
    QVERIFY2(f.flow->error()->startsWith(error), qPrintable(*f.flow->error()));
    QVERIFY(f.flow->competitions().isEmpty());
    QVERIFY(f.flow->showsList());
    // Loaded again: the failure goes.
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    // The route now answers with the good list, so this load must both fill the list and clear the
    // old message.
    f.load();
    QVERIFY(!f.flow->error());
    QCOMPARE(f.flow->competitions().size(), 2);
}

// The rows vary three things: the code entered, a code stored before, and whether a connected
// logger appears in the pilots' list. An assignment is expected in the single case where a code is
// given, a logger is connected and no pilot has it.
void TstCompetitionFlow::selection_data()
{
    QTest::addColumn<std::optional<QString>>("storedBefore");
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<bool>("logger");
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<std::optional<QString>>("storedAfter");
    QTest::addColumn<bool>("assigns");
    QTest::addColumn<std::optional<QString>>("pilotNumber");
    using T = std::optional<QString>;
    // The two lists differ just in the model's serial: this one names the connected logger, the
    // next one another.
    const QByteArray ours = R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])";
    const QByteArray others = R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])";
    QTest::newRow("no code, none stored, no logger") << T() << T() << false << ours << T() << false << T();
    QTest::newRow("no code keeps the stored one") << T("old") << T() << false << ours << T("old") << false << T();
    QTest::newRow("a code, no logger") << T() << T("ABC") << false << ours << T("ABC") << false << T();
    QTest::newRow("the logger is a pilot's") << T() << T("ABC") << true << ours << T("ABC") << false << T("4");
    QTest::newRow("the logger is no pilot's") << T() << T("ABC") << true << others << T("ABC") << true << T();
}

// Runs one choice to its end with an immediate answer, then checks what was stored, asked of the
// cloud and told to the user.
void TstCompetitionFlow::selection()
{
    QFETCH(std::optional<QString>, storedBefore);
    QFETCH(std::optional<QString>, code);
    QFETCH(bool, logger);
    QFETCH(QByteArray, pilots);
    QFETCH(std::optional<QString>, storedAfter);
    QFETCH(bool, assigns);
    QFETCH(std::optional<QString>, pilotNumber);
    FlowFixture f;
    if (storedBefore) {
        f.store(QStringLiteral("9"), storedBefore);
        // Writes competition 9 again without naming a code. The row's "old" has to last through
        // this call and through a choice without a code.
        blockingWait(f.settings().updateCompetition(QStringLiteral("9"), std::nullopt, std::nullopt));
    }
    if (logger) {
        blockingWait(f.settings().updateCompetitionMode(true));
        f.connectLogger();
    }
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(pilots));
    f.load();
    f.user.code = code;
    blockingWait(f.flow->select(f.flow->competitions().first()));

    // Told exactly once, also when no code was given.
    QCOMPARE(f.user.told, QList<bool>{code.has_value()});
    QCOMPARE(f.settings().competitionId(), std::optional<QString>("31"));
    QCOMPARE(f.settings().competitionName(), std::optional<QString>("F5J Spring Cup"));
    QCOMPARE(f.settings().competitionUuid(), storedAfter);
    // The list the choice loads answers the lookup: one request, none without a code.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), storedAfter ? 1 : 0);
    // With the list naming AV2-1 the logger has no pilot, so its serial is offered for assignment;
    // with the list naming AV2-000742 pilot 4 is found instead.
    QCOMPARE(f.user.assigned, assigns ? QStringList{"AV2-000742"} : QStringList());
    QCOMPARE(f.api().pilotNumber(), pilotNumber);
    // Without a logger nothing of the pilots stays.
    QCOMPARE(f.api().pilots().isEmpty(), !logger);
    // The chosen competition replaces the list.
    QVERIFY(f.flow->competitions().isEmpty());
    QVERIFY(!f.flow->showsList());
}

// Leaves in two ways while the code question is open: first the screen is hidden but the flow
// lives on, then the flow itself is destroyed. The stored choice must come through in both.
void TstCompetitionFlow::screenLeftDuringASelection()
{
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])"));
    f.load();
    f.user.hold = true;
    f.selectInBackground(*f.flow, f.flow->competitions().first());
    // Checked without waiting: select() reaches the question before it first gives up control.
    QCOMPARE(f.user.held.size(), size_t(1));
    // Left while the code dialog was up: the service steps still run, the screen's do not.
    f.user.shown = false;
    f.user.held.front().complete(std::optional<QString>("ABC"));
    // The code is stored and the pilots are fetched after the screen was left, so both are waited
    // for.
    QTRY_COMPARE(f.settings().competitionUuid(), std::optional<QString>("ABC"));
    QTRY_COMPARE(f.api().pilots().size(), 1);
    // Leaves time for a message or an assignment that should not come; the list here lacks the
    // logger, so a shown screen would have been offered one.
    QTest::qWait(50);
    QVERIFY(f.user.told.isEmpty());
    QVERIFY(f.user.assigned.isEmpty());
    // The list is emptied for a shown screen, as selection() checks; a hidden one keeps its two
    // entries.
    QCOMPARE(f.flow->competitions().size(), 2);

    // The flow itself gone mid-wait: the selection still lands.
    f.user.shown = true;
    // Drops the answered question, so that front() below is the one of the second selection.
    f.user.held.clear();
    f.selectInBackground(*f.flow, f.flow->competitions().last());
    // The selection is suspended in askCode at this point; its remaining steps must not touch the
    // destroyed flow. The fixture keeps the user and the services alive for them.
    f.flow.reset();
    f.user.held.front().complete(std::optional<QString>("K"));
    QTRY_COMPARE(f.settings().competitionId(), std::optional<QString>("32"));
    QCOMPARE(f.settings().competitionUuid(), std::optional<QString>("K"));
}

// Two flows share one set of services. The first chooses competition 31 and waits for its code,
// the second chooses 32 and finishes, and the late code must then change nothing.
void TstCompetitionFlow::aLaterSelectionWins()
{
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    // Answers by the code in the request, so the pilot number tells whose list ended up in use: 7
    // for "first", 3 for "second".
    f.cloud.on("POST", QStringLiteral("/api/pilots"), [](const FakeCloudServer::Request &request) {
        const QString code = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("comp_uuid")).toString();
        return FakeCloudServer::json(code == QLatin1String("first")
                                         ? QByteArray(R"([{"pilot_number":"7","models":["AV2-000742"]}])")
                                         : QByteArray(R"([{"pilot_number":"3","models":["AV2-000742"]}])"));
    });
    f.load();
    // A second screen's flow, as after the tab was left and opened again.
    AnsweringUser otherUser;
    // Same registry, so both flows read and write the same stored choice, but each has its own
    // list and its own user.
    CompetitionFlow other(f.registry, otherUser);
    blockingWait(other.loadCompetitions());
    f.user.hold = true;
    f.selectInBackground(*f.flow, f.flow->competitions().first());
    otherUser.code = QStringLiteral("second");
    // The first's code comes after the second chose.
    blockingWait(other.select(other.competitions().last()));
    f.user.held.front().complete(std::optional<QString>("first"));
    // The right outcome is that nothing happens, so there is no state to wait for, just a fixed
    // time for a wrong write to show.
    QTest::qWait(100);
    QCOMPARE(f.settings().competitionId(), std::optional<QString>("32"));
    QCOMPARE(f.settings().competitionUuid(), std::optional<QString>("second"));
    QCOMPARE(f.api().pilotNumber(), std::optional<QString>("3"));
    // The overtaken selection tells its user nothing, although that screen is still shown. The
    // second flow's message went to otherUser.
    QVERIFY(f.user.told.isEmpty());
}

// Loading the list over a stored choice must leave that choice alone; removing it clears the code
// and the pilots and fetches the list again.
void TstCompetitionFlow::removeClearsAndReloads()
{
    FlowFixture f;
    f.store(QStringLiteral("17"), QStringLiteral("u-17"));
    f.api().setPilotsList({QJsonObject{{QStringLiteral("LastName"), QStringLiteral("Rossi")}}}, QStringLiteral("17"));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("[]"));
    // Change: the list is fetched, the choice stays, and with none offered its card shows again.
    blockingWait(f.flow->loadCompetitions());
    QVERIFY(!f.flow->showsList());
    QCOMPARE(f.settings().competitionId(), std::optional<QString>("17"));

    // Loading and the empty pilots are checked right after the call, while the stored id is waited
    // for, since the settings are written asynchronously.
    f.flow->removeCompetition();
    QVERIFY(f.flow->isLoading());
    QVERIFY(f.api().pilots().isEmpty());
    QTRY_VERIFY(!f.settings().competitionId());
    QVERIFY(!f.settings().competitionUuid());
    QTRY_VERIFY(!f.flow->isLoading());
    // One request from the load above and one from the removal.
    QCOMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 2);
    QVERIFY(f.flow->showsList());
}

namespace {
// The failure the probe reports when no pilot number is held. The tests read it as proof that no
// score went out under a stale pilot.
const QString kNoPilot = QStringLiteral("Exception: Pilot number not found or not saved in memory");

// Folds both outcomes into one list so a single comparison covers them: {"31", "7"} for a score
// that was sent, one entry with the message for one that was not.
QStringList sentAs(const SentScore &score)
{
    return score.sent ? QStringList{score.competition, score.pilot} : QStringList{score.failure};
}
} // namespace

// The fourth combination is left out, since the order of a second reply means nothing without a
// second choice.
void TstCompetitionFlow::scoresWhileTheChoiceChanges_data()
{
    QTest::addColumn<bool>("second");     // another choice follows while the first's pilots load
    QTest::addColumn<bool>("secondLast"); // and its pilots come after the first's
    QTest::newRow("one choice") << false << false;
    QTest::newRow("a second choice, its pilots first") << true << false;
    QTest::newRow("a second choice, its pilots last") << true << true;
}

// Probes the score at each stage of a change. At no point may the competition of one choice go
// with the pilot of another: either both match or the score is refused.
void TstCompetitionFlow::scoresWhileTheChoiceChanges()
{
    QFETCH(bool, second);
    QFETCH(bool, secondLast);
    FlowFixture f;
    f.pilotOfAnEarlierChoice();
    // The starting point: scores do go out for the earlier choice, so a refusal further on comes
    // from the change and not from the setup.
    QCOMPARE(sentAs(f.score()), (QStringList{"9", "5"}));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    // Competition 31 ("first") has the logger as pilot 7, 32 ("second") as pilot 3.
    f.cloud.on("POST", QStringLiteral("/api/pilots"), [secondLast](const FakeCloudServer::Request &request) {
        // The code in the request tells which choice asks, so each gets its own pilot and its own
        // pauses.
        const bool first =
            QJsonDocument::fromJson(request.body).object().value(QStringLiteral("comp_uuid")).toString() == "first";
        FakeCloudServer::Reply reply = FakeCloudServer::json(
            first ? QByteArray(R"([{"pilot_number":"7","models":["AV2-000742"]}])")
                  : QByteArray(R"([{"pilot_number":"3","models":["AV2-000742"]}])"));
        if (first)
            reply.pauses = {0};
        else if (secondLast)
            reply.pauses = {0, 1}; // one release() more than the first's
        return reply;
    });
    f.load();
    const QList<Competition> offered = f.flow->competitions();
    // Read when the flow asks, so it has to be set before each selection starts.
    f.user.code = QStringLiteral("first");
    f.selectInBackground(*f.flow, offered.first());
    // One held reply means that the first choice is stored and waits for its pilots, which is the
    // gap to be probed.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // The earlier choice's pilot and list are gone: its pilot never goes with the new competition.
    QVERIFY(!f.api().pilotNumber());
    QVERIFY(f.api().pilots().isEmpty());
    QCOMPARE(sentAs(f.score()), QStringList{kNoPilot});
    if (!second) {
        f.cloud.release();
        QTRY_VERIFY(f.allEnded());
        QCOMPARE(sentAs(f.score()), (QStringList{"31", "7"}));
        return;
    }

    // The first selection has its own copy of the code by now, so changing it here affects just
    // the second.
    f.user.code = QStringLiteral("second");
    f.selectInBackground(*f.flow, offered.last());
    if (secondLast) {
        QTRY_COMPARE(f.cloud.pausedReplies(), 2);
        QCOMPARE(sentAs(f.score()), QStringList{kNoPilot});
        // One release frees the first's reply, which had one pause, and moves the second's from
        // its first pause to its second, so the second's pilots are still out.
        f.cloud.release(); // the first's pilots come in, for a choice no longer made
        QTRY_VERIFY(f.running.front()->isDone());
        QCOMPARE(sentAs(f.score()), QStringList{kNoPilot});
    } else {
        // The second's reply has no pause here and arrives while the first's is still held.
        QTRY_VERIFY(f.running.back()->isDone());
        QCOMPARE(sentAs(f.score()), (QStringList{"32", "3"}));
    }
    // Both orders meet here: this lets in the last reply. When that is the first's, its pilot 7
    // must not take the place of pilot 3.
    f.cloud.release();
    QTRY_VERIFY(f.allEnded());
    QCOMPARE(sentAs(f.score()), (QStringList{"32", "3"}));
    QCOMPARE(f.api().pilotNumber(), std::optional<QString>("3"));
}

void TstCompetitionFlow::aChoiceWhosePilotsFailToLoad()
{
    FlowFixture f;
    f.pilotOfAnEarlierChoice();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json("{}", 500));
    f.load();
    f.user.code = QStringLiteral("first");
    blockingWait(f.flow->select(f.flow->competitions().first()));
    // No list of competition 31: the lookup does not ask again (the failure
    // is what the screens show) and finds no pilot; whether the logger has
    // one is not known, so no assignment is offered unasked.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
    // The state is kept per competition and tells a failed load from a list without the logger;
    // that difference decides about the assignment.
    QCOMPARE(f.api().pilotsState(QStringLiteral("31")), ApiService::PilotsState::failed);
    QVERIFY(f.user.assigned.isEmpty());
    QCOMPARE(sentAs(f.score()), QStringList{kNoPilot});
}

// Loading is the load's: it ends with it, also one the screen no longer
// sees; a later load (Retry, Remove) is not ended by the earlier one.
void TstCompetitionFlow::loadingEndsWithTheLoad()
{
    // Three loads through one flow: the first ends unseen by its screen, then an earlier and a
    // later one overlap, and just the later may end the loading and fill the list.
    FlowFixture f;
    FakeCloudServer::Reply held = FakeCloudServer::json(kList);
    // The route keeps this reply for each request until it is replaced, so the first and the
    // earlier load are both held.
    held.pauses = {0};
    f.cloud.on("GET", QStringLiteral("/api/list"), held);
    DrivenTask<void> first(f.flow->loadCompetitions());
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.flow->isLoading());
    QVERIFY(!f.flow->hasLoaded());
    // Hidden before the reply comes: loading has to end all the same, or the screen would find it
    // running for good when it returns.
    f.user.shown = false;
    f.cloud.release();
    QTRY_VERIFY(first.isDone());
    QVERIFY(!f.flow->isLoading());

    f.user.shown = true;
    DrivenTask<void> earlier(f.flow->loadCompetitions());
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // Set once the earlier request is already held with the old reply, so just the later load gets
    // this list.
    FakeCloudServer::Reply second = FakeCloudServer::json(R"([{"id":"40","name":"Later"}])");
    second.pauses = {0, 1}; // one release() more than the earlier one's
    f.cloud.on("GET", QStringLiteral("/api/list"), second);
    DrivenTask<void> later(f.flow->loadCompetitions());
    QTRY_COMPARE(f.cloud.pausedReplies(), 2);
    // Ends the earlier load and moves the later one to its second pause.
    f.cloud.release();
    QTRY_VERIFY(earlier.isDone());
    // The earlier load has ended, but loading stays on and its two entries are not shown, because
    // a newer load is under way.
    QVERIFY(f.flow->isLoading());
    QVERIFY(f.flow->competitions().isEmpty());
    f.cloud.release();
    QTRY_VERIFY(later.isDone());
    QVERIFY(!f.flow->isLoading());
    QVERIFY(f.flow->hasLoaded());
    // One name, so the later list stands alone and is not added to the earlier one.
    QCOMPARE(f.names(), QStringList{"Later"});
}

// The choice's lookup waits for its pilots; a connection meanwhile (another
// logger, or a search that cleared it) looks its own pilot up, and the choice
// ends on the chosen competition's card without an assignment for the old one.
void TstCompetitionFlow::aChoiceWhoseLoggerWasReplaced_data()
{
    QTest::addColumn<int>("status"); // of the pilots reply
    QTest::newRow("the list comes") << 200;
    QTest::newRow("the list fails") << 500;
}

void TstCompetitionFlow::aChoiceWhoseLoggerWasReplaced()
{
    QFETCH(int, status);
    FlowFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    // Names another logger. With an unchanged connection this list would bring an assignment, as
    // the last row of selection_data shows, so its absence below comes from the replaced session.
    FakeCloudServer::Reply held = FakeCloudServer::json(R"([{"pilot_number":"8","models":["AV2-1"]}])", status);
    held.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), held);
    f.load();
    f.user.code = QStringLiteral("ABC");
    f.selectInBackground(*f.flow, f.flow->competitions().first());
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // Starts a new session between the pilots' request and its reply, which is the moment the test
    // is about.
    f.api().startSession();
    f.cloud.release();
    QTRY_VERIFY(f.allEnded());
    QVERIFY(f.user.assigned.isEmpty());
    QVERIFY(!f.flow->showsList());
    // The overtaken choice does not ask for the pilots a second time, also when the reply was a
    // failure.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

QTEST_MAIN(TstCompetitionFlow)
#include "tst_competition_flow.moc"
