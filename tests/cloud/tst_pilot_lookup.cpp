/*
 * Runs an ApiService against a fake logger and a fake cloud server to pin down whose pilot the
 * connected logger belongs to, when the pilots list is asked for, and what outlives a clear, a
 * failure or a late reply. Each test builds its own PilotFixture, so nothing carries over between
 * tests or data rows. The usual order is to connect the logger, register the cloud's reply or
 * store a list, and only then start the lookup or load. Tests about overlapping work hold the
 * reply back, act while the request is open, then release it and look at every waiter.
 */
#include "support/async_drive.h"
#include "fakes/fake_logger_http.h"
#include "services/device/api_service.h"
#include "support/cloud_fixture.h"
#include "support/log_capture.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {
// Text that is not a JSON array gives an empty list, and an element that is not an object becomes
// an empty object, so the result has one entry per array element.
QList<QJsonObject> pilotsOf(const QByteArray &json)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        out << v.toObject();
    return out;
}

QString shown(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("<none>");
}

// A device data service with a logger on loopback that reports the serial.
struct PilotFixture {
    // Members are destroyed in reverse order, so the service goes first, while the logger, the
    // registry and the clock inside cloud still exist. Keep api last.
    CloudFixture cloud;
    ServiceRegistry registry;
    FakeLoggerHttp logger;
    std::unique_ptr<ApiService> api;

    PilotFixture()
    {
        // The registry holds a pointer to the fixture's clock, and gets it before the service is
        // built from that registry.
        registry.setClock(&cloud.clock);
        api = std::make_unique<ApiService>(registry);
        // Competition 17 with code X9 is the starting point; tests that select nothing themselves
        // rely on it.
        cloud.selectCompetition(QStringLiteral("17"), QStringLiteral("X9"));
    }

    // The serial is put into the JSON text unescaped, so it must hold no quotes or backslashes.
    // The default is the serial that the owner lists in the tests below carry as a model.
    void connectLogger(const QByteArray &serial = "AV2-000742")
    {
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json(R"({"SerialID":")" + serial + R"(","FirmwareVersion":"4.1.36"})"));
        // The reply must be registered and the address set before the status is fetched. The wait
        // makes the serial known to the service by the time this returns.
        api->setDeviceIp(logger.address());
        blockingWait(api->fetchDeviceStatus());
    }
};
} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data, so the two names must be changed together.
class TstPilotLookup : public QObject {
    Q_OBJECT
private slots:
    void pilotForSerial_data();
    void pilotForSerial();
    void pilotNameAndNumber_data();
    void pilotNameAndNumber();
    void updateCurrentPilotInfo_data();
    void updateCurrentPilotInfo();
    void loggerGoneWhileThePilotsLoad();
    void clearingKeepsOrDropsTheList();
    void oneRequestForEveryoneWhoAsksMeanwhile();
    void aLookupOfAnUnlistedLoggerJoinsAReload();
    void aFailedLoadIsFailedForEveryone();
    void aLoadThatComesTooLate_data();
    void aLoadThatComesTooLate();
};

// The rows fix the matching rules: quotes, case and surrounding blanks do not count, and the list
// is searched pilot by pilot until one model fits.
void TstPilotLookup::pilotForSerial_data()
{
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected"); // the found pilot's LastName, or <none>

    // The model is stored with quotes inside the string, "AV2-00ABC", and the serial comes as
    // av2-00abc with a blank behind it; both reduce to the same text.
    QTest::newRow("quoted capitals match a trailing blank") << QByteArray(R"([{"LastName":"A","models":["\"AV2-00ABC\""]}])")
                                                            << "av2-00abc " << "A";
    QTest::newRow("a later model of the pilot") << QByteArray(R"([{"LastName":"A","models":["x"," AV2-7 "]}])") << "AV2-7" << "A";
    QTest::newRow("the first of two pilots wins")
        << QByteArray(R"([{"LastName":"A","models":["s1"]},{"LastName":"B","models":["s1"]}])") << "s1" << "A";
    // Pilot A is looked at first, but neither s9 nor s2 is s1, so the search goes on to B. That
    // B's model sorts first plays no part.
    QTest::newRow("list order, not model order")
        << QByteArray(R"([{"LastName":"A","models":["s9","s2"]},{"LastName":"B","models":["s1"]}])") << "s1" << "B";
    // An empty serial must not match a pilot just because that pilot has no models.
    QTest::newRow("no models") << QByteArray(R"([{"LastName":"A"}])") << "" << "<none>";
    // Null models only rule out pilot A; the search must still reach B.
    QTest::newRow("null models") << QByteArray(R"([{"LastName":"A","models":null},{"LastName":"B","models":["s1"]}])")
                                 << "s1" << "B";
    // A bare string is not taken as a list of one, even though it equals the serial.
    QTest::newRow("models that are no list") << QByteArray(R"([{"LastName":"A","models":"s1"}])") << "s1" << "<none>";
    // The JSON number 742 is compared by its text, so it matches the serial "742".
    QTest::newRow("a number as a model") << QByteArray(R"([{"LastName":"A","models":[742]}])") << "742" << "A";
    QTest::newRow("nobody owns it") << QByteArray(R"([{"LastName":"A","models":["s2"]}])") << "s1" << "<none>";
    QTest::newRow("empty list") << QByteArray("[]") << "s1" << "<none>";
}

void TstPilotLookup::pilotForSerial()
{
    QFETCH(QByteArray, pilots);
    QFETCH(QString, serial);
    QFETCH(QString, expected);
    PilotFixture f;
    // No logger is connected here: this search needs only a stored list and a serial.
    f.api->setPilotsList(pilotsOf(pilots), QStringLiteral("17"));
    const auto pilot = f.api->getPilotForSerial(serial);
    QCOMPARE(pilot ? pilot->value(QStringLiteral("LastName")).toString() : QStringLiteral("<none>"), expected);
}

// The rows fix how a pilot's JSON becomes display text. The comma appears only when both names are
// there, and a number given as text keeps its leading zero.
void TstPilotLookup::pilotNameAndNumber_data()
{
    QTest::addColumn<QByteArray>("pilot"); // a pilot that owns the logger
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::newRow("both names, number") << QByteArray(R"({"LastName":"Novak","FirstName":"Jan","pilot_number":7})")
                                        << "Novak, Jan" << "7";
    QTest::newRow("last name only, number as text") << QByteArray(R"({"LastName":"Novak","pilot_number":"07"})")
                                                    << "Novak" << "07";
    QTest::newRow("first name only") << QByteArray(R"({"FirstName":"Jan","pilot_number":12.5})") << "Jan" << "12.5";
    QTest::newRow("no names, no number") << QByteArray(R"({"LastName":"","FirstName":null})") << "" << "";
    QTest::newRow("null number") << QByteArray(R"({"LastName":"N","pilot_number":null})") << "N" << "";
    // A real without a fraction loses its decimals, so 7.0 shows as 7, while 12.5 above keeps
    // them.
    QTest::newRow("number as a whole real") << QByteArray(R"({"LastName":"N","pilot_number":7.0})") << "N" << "7";
}

void TstPilotLookup::pilotNameAndNumber()
{
    QFETCH(QByteArray, pilot);
    QFETCH(QString, name);
    QFETCH(QString, number);
    PilotFixture f;
    f.connectLogger();
    QJsonObject owner = QJsonDocument::fromJson(pilot).object();
    // Added here so that the rows need not repeat the serial; without it the lookup would find no
    // owner.
    owner.insert(QStringLiteral("models"), QJsonArray{QStringLiteral("AV2-000742")});
    f.api->setPilotsList({owner}, QStringLiteral("17"));
    // No cloud reply is registered, because the stored list already names the logger.
    QVERIFY(blockingWait(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings)));
    QCOMPARE(shown(f.api->pilotName()), name);
    QCOMPARE(shown(f.api->pilotNumber()), number);
}

// Each row gives the state before the lookup, the cloud's answer and the expected outcome.
// Notifications are 0 without a logger, 1 when the lookup ends without a load, and 3 when it
// loads, whether that load succeeds or fails.
void TstPilotLookup::updateCurrentPilotInfo_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QByteArray>("localList");
    QTest::addColumn<QString>("listOf"); // the competition the local list was fetched for
    QTest::addColumn<bool>("competitionMode");
    QTest::addColumn<QString>("competitionId");
    QTest::addColumn<int>("cloudStatus");
    QTest::addColumn<QByteArray>("cloudList");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<QString>("log");

    // The first list names the serial that connectLogger() reports, the second does not. Which of
    // them is held and which the cloud sends decides most rows.
    const QByteArray owner = R"([{"LastName":"Novak","FirstName":"Jan","pilot_number":7,"models":["AV2-000742"]}])";
    const QByteArray other = R"([{"LastName":"Berg","models":["AV2-1"]}])";
    // The server's address is known only at run time, so {url} is filled in by the test.
    const QString failed = QStringLiteral("Error refreshing pilots list: Exception: Network error fetching pilots: "
                                          "Bad response (status 500) [{url}]");
    // An empty listOf: no list held (not asked).
    QTest::newRow("no logger connected") << false << owner << "17" << true << "17" << 200 << owner << false << "<none>"
                                         << 0 << 0 << "";
    QTest::newRow("listed") << true << owner << "17" << true << "17" << 200 << other << true << "Novak, Jan" << 0 << 1
                            << "";
    // Not in the list held: the logger may have been given a pilot since, so
    // the list is loaded again and looked at once more.
    QTest::newRow("not in the list loaded, given a pilot since")
        << true << other << "17" << true << "17" << 200 << owner << true << "Novak, Jan" << 1 << 3 << "";
    QTest::newRow("not in the list loaded, nor in the cloud's") << true << other << "17" << true << "17" << 200
                                                                << other << false << "<none>" << 1 << 3 << "";
    // The error reply carries a list with the right pilot, yet nothing is found: with status 500
    // the body does not count.
    QTest::newRow("not in the list loaded, the cloud fails") << true << other << "17" << true << "17" << 500 << owner
                                                             << false << "<none>" << 1 << 3 << failed;
    // Outside competition mode the cloud is not asked, although its list would have the pilot.
    QTest::newRow("not listed, pilot mode") << true << other << "17" << false << "17" << 200 << owner << false
                                            << "<none>" << 0 << 1 << "";
    QTest::newRow("not listed, no competition id") << true << other << "17" << true << "" << 200 << owner << false
                                                   << "<none>" << 0 << 1 << "";
    // Loading, the list with the pilot, the lookup's own notice.
    QTest::newRow("no list yet: loaded from the cloud") << true << QByteArray() << "" << true << "17" << 200 << owner
                                                        << true << "Novak, Jan" << 1 << 3 << "";
    QTest::newRow("no list yet, not in the cloud's list either") << true << QByteArray() << "" << true << "17" << 200
                                                                 << other << false << "<none>" << 1 << 3 << "";
    QTest::newRow("no list yet, the cloud fails") << true << QByteArray() << "" << true << "17" << 500 << owner << false
                                                  << "<none>" << 1 << 3 << failed;
    // A list of another competition is never read: its pilot would get this competition's scores.
    QTest::newRow("another competition's list, the cloud's lists it not")
        << true << owner << "16" << true << "17" << 200 << other << false << "<none>" << 1 << 3 << "";
    // Even when the load fails, the lookup does not fall back on competition 16's list, which does
    // name this logger.
    QTest::newRow("another competition's list, the cloud fails")
        << true << owner << "16" << true << "17" << 500 << other << false << "<none>" << 1 << 3 << failed;
    QTest::newRow("another competition's list, pilot mode")
        << true << owner << "16" << false << "17" << 200 << owner << false << "<none>" << 0 << 1 << "";
}

void TstPilotLookup::updateCurrentPilotInfo()
{
    QFETCH(bool, connected);
    QFETCH(QByteArray, localList);
    QFETCH(QString, listOf);
    QFETCH(bool, competitionMode);
    QFETCH(QString, competitionId);
    QFETCH(int, cloudStatus);
    QFETCH(QByteArray, cloudList);
    QFETCH(bool, found);
    QFETCH(QString, name);
    QFETCH(int, requests);
    QFETCH(int, notifications);
    QFETCH(QString, log);

    PilotFixture f;
    if (connected)
        f.connectLogger();
    blockingWait(f.cloud.settings->updateCompetitionMode(competitionMode));
    // Registered for the rows that expect no request too, so there the request count alone shows
    // that the cloud was left alone.
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(cloudList, cloudStatus));
    // The list is stored while its own competition is selected, and the row's competition is
    // chosen afterwards. With listOf 16 and competitionId 17 this leaves a list of 16 in hand
    // while 17 is current.
    if (!listOf.isEmpty()) {
        f.cloud.selectCompetition(listOf, QStringLiteral("X9"));
        f.api->setPilotsList(pilotsOf(localList), listOf);
    }
    f.cloud.selectCompetition(competitionId, QStringLiteral("X9"));
    // Created after the setup, so that signals from connecting and from storing the list are not
    // counted.
    QSignalSpy changed(f.api.get(), &Notifier::changed);
    LogCapture capture;

    QCOMPARE(blockingWait(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings)), found);
    QCOMPARE(shown(f.api->pilotName()), name);
    const std::optional<QString> selected = f.cloud.settings->competitionId();
    // A number exists for the selected competition exactly when the lookup succeeded; a pilot left
    // from another competition would show up here.
    QCOMPARE(f.api->pilotNumberIn(selected).has_value(), found);
    QCOMPARE(f.cloud.cloud->requests().size(), requests);
    QCOMPARE(changed.size(), notifications);
    if (!log.isEmpty())
        QVERIFY(capture.contains(log.replace(QStringLiteral("{url}"), f.cloud.cloud->url(QStringLiteral("/api/pilots")))));
    // A successful load replaces the list held and ties it to the selected competition, even when
    // the logger is not in it.
    if (requests > 0 && cloudStatus == 200) {
        QCOMPARE(f.api->pilots(), pilotsOf(cloudList));
        QCOMPARE(f.api->pilotsCompetition(), selected);
    }
}

// The device data is cleared between the request and its reply, so the lookup resumes with a list
// but without a logger.
void TstPilotLookup::loggerGoneWhileThePilotsLoad()
{
    PilotFixture f;
    f.connectLogger();
    blockingWait(f.cloud.settings->updateCompetitionMode(true));
    f.cloud.selectCompetition(QStringLiteral("17"), QStringLiteral("X9"));
    FakeCloudServer::Reply reply = FakeCloudServer::json(R"([{"LastName":"Novak","models":["AV2-000742"]}])");
    reply.pauses = {0};
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), reply);

    DrivenTask<bool> lookup(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings));
    // The request has to be open before the data is cleared; otherwise the lookup could stop for
    // want of a logger and never reach the case meant here.
    QTRY_COMPARE(f.cloud.cloud->pausedReplies(), 1);
    f.api->clearDeviceData();
    f.cloud.cloud->release();
    QTRY_VERIFY(lookup.isDone());
    // The list arrived for a logger that is no longer there: no pilot is set for it.
    QCOMPARE(lookup.result(), false);
    QCOMPARE(shown(f.api->pilotName()), QStringLiteral("<none>"));
    // The list itself is still stored, since it does not depend on the logger.
    QCOMPARE(f.api->pilots().size(), 1);
}

// Tells the two clears apart: clearDeviceData() drops the pilot but keeps the list,
// clearPilotInfo() drops the pilot, the list and its competition.
void TstPilotLookup::clearingKeepsOrDropsTheList()
{
    PilotFixture f;
    f.connectLogger();
    f.api->setPilotsList(pilotsOf(R"([{"LastName":"Novak","pilot_number":7,"models":["AV2-000742"]}])"),
                         QStringLiteral("17"));
    QVERIFY(blockingWait(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings)));

    f.api->clearDeviceData();
    QCOMPARE(shown(f.api->pilotNumber()), QStringLiteral("<none>"));
    QCOMPARE(f.api->pilots().size(), 1);

    // The first clear took the logger away, and without one the lookup finds nobody. No list is
    // stored again, so the next success comes from the one that was kept.
    f.connectLogger();
    QVERIFY(blockingWait(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings)));
    QSignalSpy changed(f.api.get(), &Notifier::changed);
    f.api->clearPilotInfo();
    // Pilot and list go in one step with a single signal, so listeners see no state in between.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(shown(f.api->pilotName()), QStringLiteral("<none>"));
    QCOMPARE(shown(f.api->pilotNumber()), QStringLiteral("<none>"));
    QVERIFY(f.api->pilots().isEmpty());
    QVERIFY(!f.api->pilotsCompetition());

    // The pilot is its list's competition's: a refreshed list of the same one
    // keeps it, another competition's list drops it.
    const QList<QJsonObject> novak = pilotsOf(R"([{"LastName":"Novak","pilot_number":7,"models":["AV2-000742"]}])");
    f.api->setPilotsList(novak, QStringLiteral("17"));
    QVERIFY(blockingWait(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings)));
    // No lookup follows this second store, so the number read next shows that the pilot survived
    // it.
    f.api->setPilotsList(novak, QStringLiteral("17"));
    QCOMPARE(shown(f.api->pilotNumberIn(QStringLiteral("17"))), QStringLiteral("7"));
    // The pilot and the list answer only for their own competition: asked for 18, both say there
    // is none, though the serial fits.
    QCOMPARE(shown(f.api->pilotNumberIn(QStringLiteral("18"))), QStringLiteral("<none>"));
    QVERIFY(!f.api->getPilotForSerial(QStringLiteral("AV2-000742"), QStringLiteral("18")));
    // The content is the same and names the connected logger, but it now belongs to 18, so the
    // pilot set under 17 has to go.
    f.api->setPilotsList(novak, QStringLiteral("18"));
    QCOMPARE(shown(f.api->pilotNumber()), QStringLiteral("<none>"));
    QCOMPARE(f.api->pilotsIn(QStringLiteral("18")), novak);
}

namespace {
using Fetch = ApiService::PilotsFetch;
using State = ApiService::PilotsState;
// Names the serial that connectLogger() reports by default, so loading this list gives the
// connected logger a pilot with number 7.
const QByteArray kNovak = R"([{"LastName":"Novak","FirstName":"Jan","pilot_number":7,"models":["AV2-000742"]}])";

// A pilots reply that waits for release().
FakeCloudServer::Reply held(const QByteArray &body, int status = 200)
{
    FakeCloudServer::Reply reply = FakeCloudServer::json(body, status);
    reply.pauses = {0};
    return reply;
}
} // namespace

// One load is held open while three more callers arrive, which must all end with it and cause no
// request of their own.
void TstPilotLookup::oneRequestForEveryoneWhoAsksMeanwhile()
{
    PilotFixture f;
    blockingWait(f.cloud.settings->updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), held(kNovak));
    NimbraService &cloud = *f.cloud.nimbra;
    SettingsService &settings = *f.cloud.settings;
    QCOMPARE(f.api->pilotsState(QStringLiteral("17")), State::notAsked);

    DrivenTask<void> first(f.api->loadPilots(cloud, settings, Fetch::fresh));
    // Makes sure the first load is really under way, so that the later callers have something to
    // join.
    QTRY_COMPARE(f.cloud.cloud->pausedReplies(), 1);
    QCOMPARE(f.api->pilotsState(QStringLiteral("17")), State::loading);
    // The state is kept per competition: loading 17 says nothing about 18.
    QCOMPARE(f.api->pilotsState(QStringLiteral("18")), State::notAsked);
    // Everyone who asks meanwhile joins it: the lookup of a connection, a
    // screen that waits, a second search.
    DrivenTask<bool> lookup(f.api->updateCurrentPilotInfo(cloud, settings));
    DrivenTask<void> waiting(f.api->loadPilots(cloud, settings, Fetch::joinRunning));
    // Even a fresh load joins the one under way instead of starting a second.
    DrivenTask<void> again(f.api->loadPilots(cloud, settings, Fetch::fresh));
    // Gives a stray second request time to reach the server; without the pause the count of 1
    // could be right merely because it was read too early.
    QTest::qWait(50);
    QCOMPARE(f.cloud.cloud->requests().size(), 1);
    QVERIFY(!lookup.isDone() && !waiting.isDone() && !again.isDone());

    // The list and the logger's pilot in it arrive as one change.
    QList<QStringList> seen;
    // Notes the list size and the pilot's number at each signal, as a listener would see them at
    // that moment.
    connect(f.api.get(), &Notifier::changed, this, [&] {
        seen << QStringList{QString::number(f.api->pilots().size()), shown(f.api->pilotNumber())};
    });
    f.cloud.cloud->release();
    QTRY_VERIFY(first.isDone() && lookup.isDone() && waiting.isDone() && again.isDone());
    QVERIFY(!first.failed() && !waiting.failed() && !again.failed());
    QVERIFY(lookup.result());
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), (QStringList{"1", "7"}));
    QCOMPARE(f.api->pilotsState(QStringLiteral("17")), State::present);
    QCOMPARE(f.cloud.cloud->requests().size(), 1);

    // Loaded: asked for when missing only; a fresh load asks again.
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(kNovak));
    // The reply was registered anew without a pause, as a held one would keep blockingWait() from
    // ending. With a list present and nothing running, neither this call nor the next sends a
    // request.
    blockingWait(f.api->loadPilots(cloud, settings, Fetch::ifNotLoaded));
    blockingWait(f.api->loadPilots(cloud, settings, Fetch::joinRunning));
    QCOMPARE(f.cloud.cloud->requests().size(), 1);
    blockingWait(f.api->loadPilots(cloud, settings, Fetch::fresh));
    QCOMPARE(f.cloud.cloud->requests().size(), 2);
}

// The list held does not have the logger and a reload is on its way (a
// search's): the lookup waits for that one instead of asking again.
void TstPilotLookup::aLookupOfAnUnlistedLoggerJoinsAReload()
{
    PilotFixture f;
    // Needed for the lookup to care about a reload: outside competition mode it settles for the
    // list it holds.
    blockingWait(f.cloud.settings->updateCompetitionMode(true));
    f.connectLogger();
    f.api->setPilotsList(pilotsOf(R"([{"LastName":"Berg","models":["AV2-1"]}])"), QStringLiteral("17"));
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), held(kNovak));
    DrivenTask<void> reload(f.api->loadPilots(*f.cloud.nimbra, *f.cloud.settings, Fetch::fresh));
    QTRY_COMPARE(f.cloud.cloud->pausedReplies(), 1);
    DrivenTask<bool> lookup(f.api->updateCurrentPilotInfo(*f.cloud.nimbra, *f.cloud.settings));
    QTest::qWait(50);
    // Still open, so it did not answer "not found" from the list with Berg alone.
    QVERIFY(!lookup.isDone());
    f.cloud.cloud->release();
    QTRY_VERIFY(reload.isDone() && lookup.isDone());
    QVERIFY(lookup.result());
    QCOMPARE(shown(f.api->pilotNumber()), QStringLiteral("7"));
    QCOMPARE(f.cloud.cloud->requests().size(), 1);
}

// A failed load must reach all its waiters, keep the older list, and stay on record until a later
// load succeeds.
void TstPilotLookup::aFailedLoadIsFailedForEveryone()
{
    PilotFixture f;
    f.connectLogger();
    NimbraService &cloud = *f.cloud.nimbra;
    SettingsService &settings = *f.cloud.settings;
    // A list of the competition from before.
    f.api->setPilotsList(pilotsOf(R"([{"LastName":"Berg","models":["AV2-1"]}])"), QStringLiteral("17"));
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), held("{}", 500));
    DrivenTask<void> first(f.api->loadPilots(cloud, settings, Fetch::fresh));
    QTRY_COMPARE(f.cloud.cloud->pausedReplies(), 1);
    // A list for 17 is held, yet this call does not settle for it: while a load is running it
    // waits for that one and shares its failure.
    DrivenTask<void> joined(f.api->loadPilots(cloud, settings, Fetch::ifNotLoaded));
    f.cloud.cloud->release();
    QTRY_VERIFY(first.isDone() && joined.isDone());
    QVERIFY(first.failed() && joined.failed());
    QCOMPARE(failureText(joined.error()), failureText(first.error()));
    // The list from before stays, but it is not what the cloud says now.
    QCOMPARE(f.api->pilotsState(QStringLiteral("17")), State::failed);
    // Only the start is compared, because the text goes on with the address of the server.
    QVERIFY2(f.api->pilotsFailure(QStringLiteral("17"))
                 .startsWith(QStringLiteral("Exception: Network error fetching pilots: Bad response (status 500)")),
             qPrintable(f.api->pilotsFailure(QStringLiteral("17"))));
    QVERIFY(f.api->pilotsFailure(QStringLiteral("18")).isEmpty());
    QCOMPARE(f.api->pilots().size(), 1);
    // The lookup does not ask again: the failure is what the screens show.
    blockingWait(f.cloud.settings->updateCompetitionMode(true));
    // In competition mode a list without the logger normally leads to a reload. After a failed
    // load it does not, so the request count below stays at 1.
    QVERIFY(!blockingWait(f.api->updateCurrentPilotInfo(cloud, settings)));
    QCOMPARE(f.cloud.cloud->requests().size(), 1);

    // A load that succeeds ends the failure.
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(kNovak));
    blockingWait(f.api->loadPilots(cloud, settings, Fetch::fresh));
    QCOMPARE(f.api->pilotsState(QStringLiteral("17")), State::present);
    QVERIFY(f.api->pilotsFailure(QStringLiteral("17")).isEmpty());
    // No lookup was started after this load: storing the new list is enough to set the pilot of
    // the connected logger.
    QCOMPARE(shown(f.api->pilotNumber()), QStringLiteral("7"));
}

// Each row names what happens while the reply is held. A list that no longer fits the current
// choice is dropped, and the state then returns to notAsked, not to failed.
void TstPilotLookup::aLoadThatComesTooLate_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("state"); // of competition 17 afterwards
    QTest::newRow("nothing") << "nothing" << true << int(State::present);
    // The list is the competition's, not the logger's: clearing the device data keeps it.
    QTest::newRow("another connection") << "session" << true << int(State::present);
    QTest::newRow("the pilot info cleared") << "clear" << false << int(State::notAsked);
    QTest::newRow("another competition chosen") << "competition" << false << int(State::notAsked);
    // The id stays 17, but the list was asked for under code X9, so a change of code alone makes
    // it outdated.
    QTest::newRow("the same competition with another code") << "code" << false << int(State::notAsked);
}

void TstPilotLookup::aLoadThatComesTooLate()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, stored);
    QFETCH(int, state);
    PilotFixture f;
    f.cloud.cloud->on("POST", QStringLiteral("/api/pilots"), held(kNovak));
    DrivenTask<void> load(f.api->loadPilots(*f.cloud.nimbra, *f.cloud.settings, Fetch::fresh));
    // The change below must hit an open request, so the test first waits until the server holds
    // the reply.
    QTRY_COMPARE(f.cloud.cloud->pausedReplies(), 1);
    DrivenTask<void> joined(f.api->loadPilots(*f.cloud.nimbra, *f.cloud.settings, Fetch::joinRunning));
    if (meanwhile == "session")
        f.api->clearDeviceData();
    else if (meanwhile == "clear")
        f.api->clearPilotInfo();
    else if (meanwhile == "competition")
        f.cloud.selectCompetition(QStringLiteral("18"), QStringLiteral("X9"));
    else if (meanwhile == "code")
        f.cloud.selectCompetition(QStringLiteral("17"), QStringLiteral("Y1"));
    // The open request was made for 17, so 18 must not look as if it were loading, least of all in
    // the row that switches to it.
    if (meanwhile != "nothing")
        QVERIFY(f.api->pilotsState(QStringLiteral("18")) != State::loading);
    f.cloud.cloud->release();
    // Whoever waited hears the end, stored or not.
    QTRY_VERIFY(load.isDone() && joined.isDone());
    // Dropping an outdated list is no error: both tasks end normally, and callers have to read the
    // state to learn whether a list was stored.
    QVERIFY(!load.failed() && !joined.failed());
    QCOMPARE(f.api->pilotsIn(QStringLiteral("17")).size(), stored ? 1 : 0);
    QCOMPARE(int(f.api->pilotsState(QStringLiteral("17"))), state);
    // In the row that switches to 18, the late reply must not end up as the list of the new
    // competition.
    QVERIFY(f.api->pilotsIn(QStringLiteral("18")).isEmpty());
}

// Gives the tests an event loop, which the network replies need, without a display. The moc file
// included below is needed because the test class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstPilotLookup)
#include "tst_pilot_lookup.moc"
