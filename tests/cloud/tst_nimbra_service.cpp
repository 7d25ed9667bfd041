/*
 * Calls the cloud service against a local fake HTTP server and checks what comes back, what is
 * logged and what the server received. An Op selects one service call: routeOf gives the route to
 * register on the fake, run makes the call and renders its result as text, and outcome waits for
 * it and renders an exception as text too, so one table column can hold a success or a failure.
 * Tests about time limits hold the call in a DrivenTask and move the fixture's clock by hand.
 * Routes and the base URL have to be set before the call starts, and a LogCapture has to exist by
 * then to see its lines.
 */
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "support/async_drive.h"
#include "support/cloud_fixture.h"
#include "support/event_settle.h"
#include "support/log_capture.h"
#include "utils/failures.h"
#include "utils/json_text.h"

#include <QJsonArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

namespace {

// Used as a table column, so that one test body can serve several calls. A new value needs a case
// in both routeOf and run: their code after the switch belongs to flightData and would silently
// take it over.
enum class Op { firmwareList, download, competitions, pilots, status, pilotModel, flightData };

struct Route {
    QByteArray method;
    QString path;
};

// The last enumerator leaves the switch and reaches the final return, so there is a return value
// on every path without a default label that would hide a forgotten case from compiler warnings.
Route routeOf(Op op)
{
    switch (op) {
    case Op::firmwareList: return {"GET", QStringLiteral("/api/listFw")};
    case Op::download: return {"GET", QStringLiteral("/fw/altrova_4_2.zip")};
    case Op::competitions: return {"GET", QStringLiteral("/api/list")};
    case Op::pilots: return {"POST", QStringLiteral("/api/pilots")};
    case Op::status: return {"POST", QStringLiteral("/api/status")};
    case Op::pilotModel: return {"POST", QStringLiteral("/api/pilots/models")};
    case Op::flightData: break;
    }
    return {"POST", QStringLiteral("/api/flightdata")};
}

// A score with its optional take-off time and judge filled in. The competition fields are not set
// here; requestBodies fills them when a row asks for a selected competition. The names differ in
// the request: deviceId is expected as "mobile_id" and judgeName as "timekeeper_id".
FlightScoreRecord fullScore()
{
    FlightScoreRecord r;
    r.pilotNumber = 7;
    r.serialId = QStringLiteral("AV2-000742");
    r.round = 3;
    r.group = 99;
    r.time = 958;
    r.height = 142;
    // The request is expected to carry this as 10.0, decimal included, while the 0 of
    // beyond75mScore is expected as a plain 0.
    r.landing = 10.0;
    r.gt75m = QStringLiteral("N");
    r.penalty = 0;
    r.hwModel = QStringLiteral("AV V2");
    r.fwVersion = QStringLiteral("4.1.36");
    r.motorTime = 31;
    r.takeoffDatetime = QStringLiteral("2025-06-01T10:15:00");
    r.dateSent = QStringLiteral("2025-06-01T10:30:12");
    r.deviceId = QStringLiteral("PC-abcd1234");
    r.judgeName = QStringLiteral("Eva");
    return r;
}

// Starts from fullScore, so pilot, round and device stay the same and only the flight values
// change. The two reset optionals are expected to vanish from the request body, unlike a missing
// competition, which is sent as null.
FlightScoreRecord beyond75mScore()
{
    FlightScoreRecord r = fullScore();
    r.time = 0;
    r.height = 0;
    r.landing = 0;
    r.gt75m = QStringLiteral("Y");
    r.takeoffDatetime.reset();
    r.judgeName.reset();
    return r;
}

// Joins the fields in a fixed order with "-" for an absent one, for example
// "4|B|8|-|open|0,5,10.5". A status with nothing set gives "-|-|-|-|closed|", where the empty end
// is the empty list of landing points.
QString statusText(const CompetitionStatus &s)
{
    return QStringList{s.currentRound.value_or(QStringLiteral("-")), s.currentGroup.value_or(QStringLiteral("-")),
                       s.maxRound ? QString::number(*s.maxRound) : QStringLiteral("-"),
                       s.maxGroup ? QString::number(*s.maxGroup) : QStringLiteral("-"),
                       s.isOpen ? QStringLiteral("open") : QStringLiteral("closed"), s.landingPoints.join(u',')}
        .join(u'|');
}

// Runs one operation; its result as a short text.
QCoro::Task<QString> run(CloudFixture &f, Op op, FlightScoreRecord score = fullScore())
{
    // The coroutine holds f by reference, so the fixture must outlive the task. The score is a
    // copy in the coroutine's own frame, so passing a temporary is fine.
    switch (op) {
    case Op::firmwareList: co_return jsonText(co_await f.nimbra->getFirmwareList(false, false, *f.settings));
    case Op::download: {
        // This call takes a complete URL and no settings, so the path from routeOf has to be
        // joined to the fake's address first.
        const QByteArray bytes = co_await f.nimbra->downloadFirmware(f.cloud->url(routeOf(op).path));
        // Latin-1 maps each byte to one character, so the binary bytes 03 04 after "PK" survive
        // for the comparison with the expected text.
        co_return QString::fromLatin1(bytes);
    }
    case Op::competitions: co_return jsonText(co_await f.nimbra->getCompetitions(*f.settings));
    case Op::pilots: {
        QJsonArray out;
        // The pilots arrive as separate objects and are gathered into one array, so the expected
        // column can be written as ordinary JSON.
        for (const QJsonObject &p : co_await f.nimbra->getPilots(*f.settings))
            out << p;
        co_return jsonText(out);
    }
    case Op::status: co_return statusText(co_await f.nimbra->getCompetitionStatus(*f.settings));
    case Op::pilotModel:
        // The arguments are serial number, model and pilot number. They are expected in the body
        // as "device_serial_number", "model_id" and "pilot_number", the last one staying the text
        // "7".
        co_await f.nimbra->updatePilotModel(QStringLiteral("AV2-000742"), QStringLiteral("B"), QStringLiteral("7"),
                                            *f.settings);
        // There is no result to show, so this word only says that the call ended without throwing.
        co_return QStringLiteral("done");
    case Op::flightData: break;
    }
    co_await f.nimbra->sendFlightData(score, *f.settings);
    co_return QStringLiteral("done");
}

// Works for tasks of QByteArray and of types that convert to QString. Exceptions not derived from
// std::exception pass through and fail the test.
template <class T>
QString outcome(QCoro::Task<T> task)
{
    try {
        // QByteArray has its own branch because its implicit conversion to QString decodes UTF-8,
        // which would alter bytes above 7F. The branch not taken is discarded for each T.
        if constexpr (std::is_same_v<T, QByteArray>)
            return QString::fromLatin1(blockingWait(std::move(task)));
        else
            return blockingWait(std::move(task));
    } catch (const std::exception &e) {
        return failureText(e);
    }
}

// The fake's self-signed certificate is trusted while this lives.
struct TrustedCertificate {
    // Read before the constructor body installs the changed configuration, so the destructor can
    // put back exactly what was there.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    // Stays false when the PEM text yields no certificate. Tests check it first, so that a
    // handshake failure further on cannot come from a certificate that was not loaded.
    bool added = false;

    // Takes the running server's own certificate, so the fixture comes first, and the object must
    // be made before the request whose connection should use it.
    explicit TrustedCertificate(const FakeCloudServer &server)
    {
        QSslConfiguration trusting = before;
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(server.certificatePem());
        trusting.addCaCertificates(certificates);
        added = !certificates.isEmpty();
        // The default configuration belongs to the whole process. Without the reset in the
        // destructor, later tests would accept this certificate as well, and the untrusted case
        // would depend on test order.
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(before); }
};

// The tables are built before a test has its server, so they write {url} where the address will
// be. The text is taken by value because replace changes it in place.
QString withUrl(QString text, const QString &url)
{
    return text.replace(QStringLiteral("{url}"), url);
}

} // namespace

// addColumn and QFETCH pass values through the meta-type system. The macro has to stand outside
// the anonymous namespace and ahead of the first use of Op as a column.
Q_DECLARE_METATYPE(Op)

class TstNimbraService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test and pairs it by name with the slot ending in _data,
    // calling it once for each row. Renaming just one of a pair separates the test from its rows.
    void replies_data();
    void replies();
    void firmwareListQuery_data();
    void firmwareListQuery();
    void requestBodies_data();
    void requestBodies();
    void emptyBaseUrlSendsNothing_data();
    void emptyBaseUrlSendsNothing();
    void downloadOnlyFetchesHttp_data();
    void downloadOnlyFetchesHttp();
    void transportFailures_data();
    void transportFailures();
    void droppedRequestIsNotSentAgain_data();
    void droppedRequestIsNotSentAgain();
    void tlsChecksTheCertificate_data();
    void tlsChecksTheCertificate();
    void redirectToPlainHttpIsRefused();
    void receiveLimitRestartsWithEveryBlock();
    void downloadWaitsLongerForData();
    void serviceDestroyedMidRequest();
    void passwordInTheUrlIsNotShown();
};

// The rows show where statuses part: 201, 202 and 204 reach a "Status code" or "Status" message
// without a URL, while 300 and above become a "Bad response" network error that names it. For the
// former, firmware list and flight data log nothing, while pilots, status and pilot model log the
// exception too.
void TstNimbraService::replies_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // the result, or the failure's text form
    QTest::addColumn<QStringList>("log");

    // Conflicting pilots are rendered without quotes around keys or texts, and the same rendering
    // is expected in the exception and in the log.
    const QString conflictAnn = QStringLiteral("[{name: Ann, pilot_number: 3}]");

    // The keys go in as file, beta and come out as beta, file, because QJsonObject keeps its keys
    // sorted.
    QTest::newRow("firmware list") << Op::firmwareList << 200 << QByteArray(R"([{"file":"u","beta":false}])")
                                   << R"([{"beta":false,"file":"u"}])" << QStringList();
    QTest::newRow("firmware list 204") << Op::firmwareList << 204 << QByteArray()
                                       << "Exception: Error fetching firmware list. Status code: 204" << QStringList();
    QTest::newRow("firmware list 500")
        << Op::firmwareList << 500 << QByteArray("{}")
        << "Exception: Network error fetching firmware list: Bad response (status 500) [{url}]"
        << QStringList{"Error in getFirmwareList: Bad response (status 500) [{url}]"};
    QTest::newRow("download") << Op::download << 200 << QByteArray("PK\x03\x04zip") << "PK\x03\x04zip" << QStringList();
    // Status 200 alone is not enough for a download: an empty body fails, with the 200 in the
    // message and no log line.
    QTest::newRow("download of an empty body") << Op::download << 200 << QByteArray()
                                               << "Exception: Error downloading firmware. Status code: 200" << QStringList();
    QTest::newRow("download 404") << Op::download << 404 << QByteArray("missing")
                                  << "Exception: Network error downloading firmware: Bad response (status 404) [{url}]"
                                  << QStringList{"Error in downloadFirmware: Bad response (status 404) [{url}]"};
    QTest::newRow("competitions") << Op::competitions << 200 << QByteArray(R"([{"id":"1"},{"id":"2"}])")
                                  << R"([{"id":"1"},{"id":"2"}])" << QStringList();
    // Valid JSON of the wrong shape is a FormatException that quotes the body and the API path. It
    // is not wrapped as a network error, so the full URL does not appear.
    QTest::newRow("competitions that are no list")
        << Op::competitions << 200 << QByteArray(R"({"id":"1"})")
        << R"(FormatException: Expected a JSON array from /api/list, got: {"id":"1"})"
        << QStringList{R"(Error in getCompetitions: FormatException: Expected a JSON array from /api/list, got: {"id":"1"})"};
    QTest::newRow("competitions 300")
        << Op::competitions << 300 << QByteArray("[]")
        << "Exception: Network error fetching competitions: Bad response (status 300) [{url}]"
        << QStringList{"Error in getCompetitions: Bad response (status 300) [{url}]"};
    QTest::newRow("pilots") << Op::pilots << 200 << QByteArray(R"([{"LastName":"Novak","models":["AV2-1"]}])")
                            << R"([{"LastName":"Novak","models":["AV2-1"]}])" << QStringList();
    QTest::newRow("pilots 201") << Op::pilots << 201 << QByteArray("[]")
                                << "Exception: Error fetching pilots. Status code: 201"
                                << QStringList{"Error in getPilots: Exception: Error fetching pilots. Status code: 201"};
    QTest::newRow("pilots 404") << Op::pilots << 404 << QByteArray()
                                << "Exception: Network error fetching pilots: Bad response (status 404) [{url}]"
                                << QStringList{"Error in getPilots: Bad response (status 404) [{url}]"};
    // For pilots, unreadable JSON is a network error. The status call treats the same body
    // differently, as its own row further down shows.
    QTest::newRow("pilots, not JSON")
        << Op::pilots << 200 << QByteArray("<html>busy</html>")
        << "Exception: Network error fetching pilots: Reply is not valid JSON (illegal number) [{url}]"
        << QStringList{"Error in getPilots: Reply is not valid JSON (illegal number) [{url}]"};
    // The outer array is accepted and its elements are checked one by one, so a text inside it
    // fails the whole call.
    QTest::newRow("pilots, a list of texts")
        << Op::pilots << 200 << QByteArray(R"(["Ann"])")
        << R"(FormatException: Expected pilot objects from /api/pilots, got: Ann)"
        << QStringList{R"(Error in getPilots: FormatException: Expected pilot objects from /api/pilots, got: Ann)"};
    // Types are converted on the way: the number 4 becomes the text "4" and the text "8" becomes a
    // number. The absent max_group shows as "-", and the landing points keep 0 and 5 without
    // decimals beside 10.5.
    QTest::newRow("status") << Op::status << 200
                            << QByteArray(R"({"current_round":4,"current_group":"B","max_round":"8","is_open":true,"landing_points":[0,5,10.5]})")
                            << "4|B|8|-|open|0,5,10.5" << QStringList();
    // A status reply that is not an object, or not JSON at all, does not fail: the caller gets an
    // empty, closed status and the body is written to the log.
    QTest::newRow("status that is no object")
        << Op::status << 200 << QByteArray("[1,2]") << "-|-|-|-|closed|"
        << QStringList{"Unexpected response format from /api/status: [1,2]"};
    QTest::newRow("status, not JSON")
        << Op::status << 200 << QByteArray("<html>busy</html>") << "-|-|-|-|closed|"
        << QStringList{"Unexpected response format from /api/status: <html>busy</html>"};
    // Tolerance ends inside the object: a field of the wrong type throws instead of falling back
    // to a default.
    QTest::newRow("status with a wrong type")
        << Op::status << 200 << QByteArray(R"({"is_open":"yes"})")
        << R"(FormatException: CompetitionStatus field "is_open" must be a boolean, got "yes")"
        << QStringList{R"(Error in getCompetitionStatus: FormatException: CompetitionStatus field "is_open" must be a boolean, got "yes")"};
    QTest::newRow("status 202") << Op::status << 202 << QByteArray("{}")
                                << "Exception: Error fetching competition status. Status code: 202"
                                << QStringList{"Error in getCompetitionStatus: Exception: Error fetching competition status. Status code: 202"};
    // The body is not JSON and the call still succeeds, so success rests on the status alone. This
    // is the one successful call in the table that logs a line.
    QTest::newRow("pilot model") << Op::pilotModel << 200 << QByteArray("not json, not needed") << "done"
                                 << QStringList{"Pilot model updated successfully: {url}"};
    // A 409 has its own message here instead of "Bad response". Entries of conflict_pilots that
    // are not objects, here "stray" and 7, are skipped, which leaves only Ann.
    QTest::newRow("pilot model conflict")
        << Op::pilotModel << 409
        << QByteArray(R"({"conflict_pilots":[{"name":"Ann","pilot_number":3},"stray",7]})")
        << "Serial number already assigned to another pilot: " + conflictAnn
        << QStringList{"Error in updatePilotModel: serial conflict " + conflictAnn};
    // No list, a null list and an unreadable body all end as the same conflict with []. The caller
    // still learns of the conflict when the details are missing.
    QTest::newRow("pilot model conflict without pilots")
        << Op::pilotModel << 409 << QByteArray(R"({"error":"taken"})")
        << "Serial number already assigned to another pilot: []"
        << QStringList{"Error in updatePilotModel: serial conflict []"};
    QTest::newRow("pilot model conflict with a null list")
        << Op::pilotModel << 409 << QByteArray(R"({"conflict_pilots":null})")
        << "Serial number already assigned to another pilot: []"
        << QStringList{"Error in updatePilotModel: serial conflict []"};
    QTest::newRow("pilot model conflict, not JSON")
        << Op::pilotModel << 409 << QByteArray("Conflict") << "Serial number already assigned to another pilot: []"
        << QStringList{"Error in updatePilotModel: serial conflict []"};
    // A list that is present with another type is not treated as empty: the FormatException
    // replaces the conflict message.
    QTest::newRow("pilot model conflict with a text for the list")
        << Op::pilotModel << 409 << QByteArray(R"({"conflict_pilots":"Ann"})")
        << R"(FormatException: "conflict_pilots" must be a list, got: Ann)"
        << QStringList{R"(Error in updatePilotModel: FormatException: "conflict_pilots" must be a list, got: Ann)"};
    QTest::newRow("pilot model 400")
        << Op::pilotModel << 400 << QByteArray("{}")
        << "Exception: Network error updating pilot model: Bad response (status 400) [{url}]"
        << QStringList{"Error in updatePilotModel: Bad response (status 400) [{url}]"};
    QTest::newRow("pilot model 201") << Op::pilotModel << 201 << QByteArray("{}")
                                     << "Exception: Error updating pilot model. Status code: 201"
                                     << QStringList{"Error in updatePilotModel: Exception: Error updating pilot model. Status code: 201"};
    QTest::newRow("flight data") << Op::flightData << 200 << QByteArray("OK") << "done" << QStringList();
    QTest::newRow("flight data 201") << Op::flightData << 201 << QByteArray("{}")
                                     << "Exception: Error sending flight data. Status: 201" << QStringList();
    // Only the pilot model call interprets a conflict. Here the same status and key give the
    // ordinary network error.
    QTest::newRow("flight data 409")
        << Op::flightData << 409 << QByteArray(R"({"conflict_pilots":[]})")
        << "Exception: Network error sending flight data: Bad response (status 409) [{url}]"
        << QStringList{"Error in sendFlightData: Bad response (status 409) [{url}]"};
}

void TstNimbraService::replies()
{
    QFETCH(Op, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QFETCH(QStringList, log);

    CloudFixture f;
    const Route route = routeOf(op);
    f.cloud->on(route.method, route.path, FakeCloudServer::json(body, status));
    // Created after the route is set up and before the call, so the lines compared below are those
    // logged from here on.
    LogCapture capture;
    const QString url = f.cloud->url(route.path);

    QCOMPARE(outcome(run(f, op)), withUrl(expected, url));
    QStringList expectedLog;
    for (const QString &line : log)
        expectedLog << withUrl(line, url);
    // Compares the whole list in order, so a row with an empty log also proves that nothing was
    // written.
    QCOMPARE(capture.all(), expectedLog);
    QCOMPARE(f.cloud->requestsTo(route.method, route.path).size(), 1); // no retries
}

// The flags are expected as bare names without values, ble before beta, and with neither set the
// query is empty.
void TstNimbraService::firmwareListQuery_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("neither") << false << false << QByteArray();
    QTest::newRow("ble") << true << false << QByteArray("ble");
    QTest::newRow("beta") << false << true << QByteArray("beta");
    QTest::newRow("both, ble first") << true << true << QByteArray("ble&beta");
}

void TstNimbraService::firmwareListQuery()
{
    QFETCH(bool, ble);
    QFETCH(bool, beta);
    QFETCH(QByteArray, query);
    CloudFixture f;
    f.cloud->on("GET", QStringLiteral("/api/listFw"), FakeCloudServer::json("[]"));
    blockingWait(f.nimbra->getFirmwareList(ble, beta, *f.settings));

    // QCOMPARE leaves the function when it fails, so first() below is not reached with an empty
    // list.
    QCOMPARE(f.cloud->requests().size(), 1);
    const auto request = f.cloud->requests().first();
    QCOMPARE(request.path, QByteArray("/api/listFw"));
    QCOMPARE(request.query, query);
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    // Expected although a GET carries no body here.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
}

// Bodies are compared byte for byte, so key order, spacing and number form are part of the
// expectation. The adjacent raw strings join into one line of JSON.
void TstNimbraService::requestBodies_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("competitionSelected");
    QTest::addColumn<bool>("beyond75m");
    QTest::addColumn<QByteArray>("body");

    // Without a selection both ids are still sent, as null, and not left out.
    QTest::newRow("pilots without a competition") << Op::pilots << false << false
                                                  << QByteArray(R"({"comp_id":null,"comp_uuid":null})");
    QTest::newRow("status of the selected competition") << Op::status << true << false
                                                        << QByteArray(R"({"comp_id":"17","comp_uuid":"X9"})");
    QTest::newRow("pilot model, number as text")
        << Op::pilotModel << true << false
        << QByteArray(R"({"comp_id":"17","comp_uuid":"X9","pilot_number":"7","model_id":"B","overwrite":false,)"
                      R"("device_name":"Altrova","device_serial_number":"AV2-000742"})");
    // Here pilot_number is the number 7, while the pilot model row expects the text "7". The ids
    // are 17 and X9 although the test has selected another competition by the time it sends.
    // re_flight_no is 0 without being set by fullScore.
    QTest::newRow("flight score, real landing points")
        << Op::flightData << true << false
        << QByteArray(R"({"comp_id":"17","comp_uuid":"X9","pilot_number":7,"serial_id":"AV2-000742","round":3,)"
                      R"("group":99,"re_flight_no":0,"time":958,"height":142,"landing":10.0,"gt75m":"N","penalty":0,)"
                      R"("hw_model":"AV V2","fw_version":"4.1.36","motor_time":31,"takeoff_datetime":"2025-06-01T10:15:00",)"
                      R"("date_sent":"2025-06-01T10:30:12","mobile_id":"PC-abcd1234","timekeeper_id":"Eva"})");
    QTest::newRow("flight score beyond 75 m, no take-off time, judge or competition")
        << Op::flightData << false << true
        << QByteArray(R"({"comp_id":null,"comp_uuid":null,"pilot_number":7,"serial_id":"AV2-000742","round":3,)"
                      R"("group":99,"re_flight_no":0,"time":0,"height":0,"landing":0,"gt75m":"Y","penalty":0,)"
                      R"("hw_model":"AV V2","fw_version":"4.1.36","motor_time":31,)"
                      R"("date_sent":"2025-06-01T10:30:12","mobile_id":"PC-abcd1234"})");
}

void TstNimbraService::requestBodies()
{
    QFETCH(Op, op);
    QFETCH(bool, competitionSelected);
    QFETCH(bool, beyond75m);
    QFETCH(QByteArray, body);

    CloudFixture f;
    FlightScoreRecord score = beyond75m ? beyond75mScore() : fullScore();
    if (competitionSelected) {
        f.selectCompetition(QStringLiteral("17"), QStringLiteral("X9"));
        // A score carries the competition it was sent under: one chosen since
        // does not move its copy.
        score.competitionId = QStringLiteral("17");
        score.competitionUuid = QStringLiteral("X9");
        // If sending read the current selection, the body would show 18 and Z2 instead of 17 and
        // X9. The other calls take their competition from the settings, so for them the selection
        // stays at 17.
        if (op == Op::flightData)
            f.selectCompetition(QStringLiteral("18"), QStringLiteral("Z2"));
    }
    const Route route = routeOf(op);
    // The status call reads an object and the list calls need an array. An array does no harm to
    // the calls that ignore the body of a 200.
    f.cloud->on(route.method, route.path, FakeCloudServer::json(op == Op::status ? "{}" : "[]"));
    // Success gives "[]", "done" or "-|-|-|-|closed|", none with a colon, while failure texts have
    // one after the exception's name. This stops the test before it looks at a request from a
    // failed call.
    QCOMPARE(outcome(run(f, op, score)).contains(u':'), false);

    QCOMPARE(f.cloud->requests().size(), 1);
    const auto request = f.cloud->requests().first();
    QCOMPARE(request.method, route.method);
    QCOMPARE(request.path, route.path.toUtf8());
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
}

void TstNimbraService::emptyBaseUrlSendsNothing_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("expected");
    const QString refused = QStringLiteral("Exception: Tessaro URL not configured");
    QTest::newRow("firmware list") << Op::firmwareList << refused;
    QTest::newRow("competitions") << Op::competitions << refused;
    QTest::newRow("pilots") << Op::pilots << refused;
    QTest::newRow("status") << Op::status << refused;
    QTest::newRow("pilot model") << Op::pilotModel << refused;
    QTest::newRow("flight data") << Op::flightData << refused;
    // With no base URL the download still works, because its caller supplies the whole address;
    // the result is the body served by the test.
    QTest::newRow("download takes a full URL") << Op::download << QStringLiteral("PK");
}

void TstNimbraService::emptyBaseUrlSendsNothing()
{
    QFETCH(Op, op);
    QFETCH(QString, expected);
    CloudFixture f;
    // Every route answers, so a request sent by mistake would be counted and would change the
    // outcome instead of merely failing.
    for (Op o : {Op::firmwareList, Op::download, Op::competitions, Op::pilots, Op::status, Op::pilotModel, Op::flightData})
        f.cloud->on(routeOf(o).method, routeOf(o).path, FakeCloudServer::json("PK"));
    // Waits for the settings to be updated before the call under test starts, since the fixture
    // begins with a usable URL.
    blockingWait(f.settings->updateTessaroUrl(QString()));

    QCOMPARE(outcome(run(f, op)), expected);
    QCOMPARE(f.cloud->requests().size(), op == Op::download ? 1 : 0);
}

// Each row is something other than http or https that a general URL loader might open, including
// local files and built-in resources.
void TstNimbraService::downloadOnlyFetchesHttp_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("a local file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("a resource") << QStringLiteral("qrc:/assets/firmware/x.zip");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/fw.zip");
    QTest::newRow("no scheme") << QStringLiteral("/etc/hostname");
}

void TstNimbraService::downloadOnlyFetchesHttp()
{
    QFETCH(QString, url);
    CloudFixture f;
    LogCapture capture;
    // The URL appears in brackets exactly as it was passed in, and the exception and the log line
    // are built on the same text.
    const QString diagnostic = QStringLiteral("Unsupported URL (only http and https are fetched) [") + url + u']';
    QCOMPARE(outcome(f.nimbra->downloadFirmware(url)),
             QStringLiteral("Exception: Network error downloading firmware: ") + diagnostic);
    QCOMPARE(capture.all(), QStringList{QStringLiteral("Error in downloadFirmware: ") + diagnostic});
}

// Names the way a connection fails. The fake server has a Transport type of its own, which only
// chooses between http and tls, hence the qualified name where both are used.
enum class Transport { refused, connectTimeout, silent, dropped, tls };
Q_DECLARE_METATYPE(Transport)

void TstNimbraService::transportFailures_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QString>("diagnostic"); // its start; the URL in brackets follows
    QTest::newRow("refused port") << Transport::refused << QStringLiteral("Socket error: Connection refused");
    QTest::newRow("no answer to the handshake") << Transport::connectTimeout << QStringLiteral("Connection timeout");
    QTest::newRow("silent server") << Transport::silent << QStringLiteral("Receive timeout");
    // Only the start is fixed, because the system's wording for a closed connection may vary.
    QTest::newRow("dropped connection") << Transport::dropped << QStringLiteral("Socket error: ");
    // This row makes no TrustedCertificate, so the fake's self-signed certificate is rejected.
    QTest::newRow("untrusted certificate")
        << Transport::tls << QStringLiteral("TLS handshake failed (server certificate expired/invalid?): ");
}

void TstNimbraService::transportFailures()
{
    QFETCH(Transport, transport);
    QFETCH(QString, diagnostic);

    CloudFixture f(transport == Transport::tls ? FakeCloudServer::Transport::tls : FakeCloudServer::Transport::http);
    QVERIFY(f.cloud->isListening());
    // Exists for each row but is used only for the connect timeout, where its full queue leaves a
    // new connection unanswered.
    FullBacklogListener backlog;
    // The silent, dropped and tls rows keep the fake's own address; the two rows below replace it
    // with a port where the fake is not listening.
    QString base = f.cloud->baseUrl();
    if (transport == Transport::refused)
        base = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
    if (transport == Transport::connectTimeout) {
        QVERIFY(backlog.isValid());
        base = QStringLiteral("http://127.0.0.1:%1").arg(backlog.port());
    }
    blockingWait(f.settings->updateTessaroUrl(base));
    FakeCloudServer::Reply reply = FakeCloudServer::json("[]");
    reply.silent = transport == Transport::silent;
    reply.drop = transport == Transport::dropped;
    f.cloud->on("GET", QStringLiteral("/api/list"), reply);
    LogCapture capture;

    // Starts the call without waiting for it, so the clock can be moved while it is pending.
    DrivenTask<QString> task(run(f, Op::competitions));
    if (transport == Transport::connectTimeout) {
        // The limit is 30,000 ms: at 29,999 the task must still be open, and the last millisecond
        // ends it. Events are processed in between so that an early timeout would show.
        f.clock.advance(std::chrono::milliseconds(29999));
        QCoreApplication::processEvents();
        QVERIFY(!task.isDone());
        f.clock.advance(std::chrono::milliseconds(1));
    } else if (transport == Transport::silent) {
        // Once the request is out the receive limit runs from then on. The
        // connect and send limits are 30 s too: only once the server has the
        // request and the client's send has ended is the pending one the read's.
        f.clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(f.cloud->requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
        settleEvents();
        // A limit set before the clock moved would have 29,000 ms left, so the full 30,000 can
        // only belong to one that started after that second.
        QCOMPARE(f.clock.msUntilNext(), 30000);
        f.clock.advance(std::chrono::milliseconds(29999));
        QCoreApplication::processEvents();
        QVERIFY(!task.isDone());
        f.clock.advance(std::chrono::milliseconds(1));
    }
    QTRY_VERIFY(task.isDone());
    QVERIFY(task.failed());

    const QString url = base + QStringLiteral("/api/list");
    const QString text = failureText(task.error());
    const QString prefix = QStringLiteral("Exception: Network error fetching competitions: ");
    QVERIFY2(text.startsWith(prefix + diagnostic), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" [") + url + u']'), qPrintable(text));
    // Cutting the prefix off leaves the diagnostic with its URL, so the log has to contain word
    // for word what the exception says.
    QCOMPARE(capture.all(), QStringList{QStringLiteral("Error in getCompetitions: ") + text.mid(prefix.size())});
}

void TstNimbraService::droppedRequestIsNotSentAgain_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("networkMessage");
    // HTTP lets a client repeat a GET by itself after a lost connection, so the rule is checked
    // for a GET and not just for requests that change data.
    QTest::newRow("GET") << Op::competitions << QStringLiteral("Network error fetching competitions: ");
    QTest::newRow("POST") << Op::pilotModel << QStringLiteral("Network error updating pilot model: ");
    QTest::newRow("POST of a score") << Op::flightData << QStringLiteral("Network error sending flight data: ");
}

// A server that reads the request and closes before answering may have acted on
// it: the request fails and is never sent a second time.
void TstNimbraService::droppedRequestIsNotSentAgain()
{
    QFETCH(Op, op);
    QFETCH(QString, networkMessage);
    CloudFixture f;
    const Route route = routeOf(op);
    FakeCloudServer::Reply reply;
    reply.drop = true;
    f.cloud->on(route.method, route.path, reply);

    const QString text = outcome(run(f, op));
    QVERIFY2(text.startsWith(QStringLiteral("Exception: ") + networkMessage + QStringLiteral("Socket error: ")),
             qPrintable(text));
    QTest::qWait(50); // a resend would be on its way by now
    QCOMPARE(f.cloud->requestsTo(route.method, route.path).size(), 1);
    // Together with the count for the route, this shows that nothing was sent to another path
    // either.
    QCOMPARE(f.cloud->requests().size(), 1);
}

void TstNimbraService::tlsChecksTheCertificate_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected"); // the failure text's start, or the result
    // Both rows reach the same server with a trusted certificate and differ only in the host name,
    // so the second fails on the name check alone.
    QTest::newRow("trusted, for this address") << QStringLiteral("127.0.0.1") << QStringLiteral("[]");
    QTest::newRow("trusted, for another name")
        << QStringLiteral("localhost")
        << QStringLiteral("Exception: Network error fetching competitions: TLS handshake failed "
                          "(server certificate expired/invalid?): ");
}

void TstNimbraService::tlsChecksTheCertificate()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    CloudFixture f(FakeCloudServer::Transport::tls);
    QVERIFY(f.cloud->isListening());
    const TrustedCertificate trust(*f.cloud);
    QVERIFY(trust.added);
    const QString base = QStringLiteral("https://%1:%2").arg(host).arg(f.cloud->port());
    blockingWait(f.settings->updateTessaroUrl(base));
    f.cloud->on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("[]"));
    f.cloud->on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json("{}"));

    const QString text = outcome(run(f, Op::competitions));
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    // The good row goes on to a POST, to show that a request body also arrives over TLS.
    if (expected == QLatin1String("[]")) {
        QCOMPARE(outcome(run(f, Op::pilotModel)), QStringLiteral("done"));
        QCOMPARE(f.cloud->requests().size(), 2);
        QCOMPARE(f.cloud->requests().last().body.isEmpty(), false);
    } else {
        QVERIFY2(text.endsWith(QStringLiteral(" [") + base + QStringLiteral("/api/list]")), qPrintable(text));
        // The handshake failed, so no request, and no data with it, reached the server.
        QCOMPARE(f.cloud->requests().size(), 0);
    }
}

void TstNimbraService::redirectToPlainHttpIsRefused()
{
    CloudFixture f(FakeCloudServer::Transport::tls);
    QVERIFY(f.cloud->isListening());
    // The certificate has to be accepted here, or the call would end in the handshake and the
    // redirect would not be seen.
    const TrustedCertificate trust(*f.cloud);
    QVERIFY(trust.added);
    FakeCloudServer plain;
    // This server would answer with a valid list, so following the redirect would give "[]" and a
    // request counted here.
    plain.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("[]"));
    FakeCloudServer::Reply moved = FakeCloudServer::json("", 302);
    moved.headers = {{"Location", plain.url(QStringLiteral("/api/list")).toUtf8()}};
    f.cloud->on("GET", QStringLiteral("/api/list"), moved);

    QCOMPARE(outcome(run(f, Op::competitions)),
             QStringLiteral("Exception: Network error fetching competitions: Redirect from https to plain http refused [")
                 + f.cloud->url(QStringLiteral("/api/list")) + u']');
    QCOMPARE(f.cloud->requests().size(), 1);
    QCOMPARE(plain.requests().size(), 0);
}

void TstNimbraService::receiveLimitRestartsWithEveryBlock()
{
    CloudFixture f;
    // JSON ignores the 300 spaces. They stretch the body to 312 bytes, which leaves room for two
    // pauses before the closing bracket.
    const QByteArray body = '[' + QByteArray(300, ' ') + "{\"id\":\"1\"}]";
    FakeCloudServer::Reply reply = FakeCloudServer::json(body);
    reply.pauses = {150, 250}; // both inside the body
    f.cloud->on("GET", QStringLiteral("/api/list"), reply);

    DrivenTask<QString> task(run(f, Op::competitions));
    QTRY_COMPARE(f.cloud->pausedReplies(), 1);
    // Moves the clock while the reply is held, so 10 s of the limit remain. The release then has
    // to bring it back to the full 30.
    f.clock.advance(std::chrono::seconds(20));
    f.cloud->release();
    // The block that arrives starts the limit again.
    QTRY_COMPARE(f.clock.msUntilNext(), 30000);
    f.clock.advance(std::chrono::seconds(20)); // 40 s since the request, 20 s since the last block
    QCoreApplication::processEvents();
    QVERIFY(!task.isDone());
    f.cloud->release();
    QTRY_VERIFY(task.isDone());
    QCOMPARE(task.result(), QStringLiteral(R"([{"id":"1"}])"));
}

void TstNimbraService::downloadWaitsLongerForData()
{
    CloudFixture f;
    FakeCloudServer::Reply reply;
    reply.silent = true;
    const QString url = f.cloud->serveArchive(QStringLiteral("/fw/a.zip"), "PK", reply);

    DrivenTask<QByteArray> task(f.nimbra->downloadFirmware(url));
    f.clock.advance(std::chrono::seconds(1));
    // 300,000 ms is five minutes, ten times the connect and send limits, so seeing this value is
    // enough to know that the receive limit is running.
    QTRY_COMPARE(f.clock.msUntilNext(), 300000);
    // With the second above this makes 300 s since the start but 299 s since the receive limit
    // began, so the task must still be open; one more second ends it.
    f.clock.advance(std::chrono::seconds(299));
    QCoreApplication::processEvents();
    QVERIFY(!task.isDone());
    f.clock.advance(std::chrono::seconds(1));
    QTRY_VERIFY(task.isDone());
    QCOMPARE(failureText(task.error()),
             QStringLiteral("Exception: Network error downloading firmware: Receive timeout [") + url + u']');
}

void TstNimbraService::serviceDestroyedMidRequest()
{
    CloudFixture f;
    FakeCloudServer::Reply reply;
    reply.silent = true;
    f.cloud->on("GET", QStringLiteral("/api/list"), reply);
    DrivenTask<QJsonArray> task(f.nimbra->getCompetitions(*f.settings));
    // The service may be destroyed only after the server has the request, or the test would cover
    // a call that is still connecting.
    QTRY_COMPARE(f.cloud->requests().size(), 1);
    // The task outlives the service. It has to end with a failure of its own instead of waiting
    // for a reply that will not come.
    f.nimbra.reset();
    QTRY_VERIFY(task.isDone());
    QVERIFY(failureText(task.error()).contains(QStringLiteral("Request cancelled")));
}

// A base URL may carry credentials: the texts and log lines name the URL without its password.
void TstNimbraService::passwordInTheUrlIsNotShown()
{
    CloudFixture f;
    const QString base = f.cloud->baseUrl().replace(QStringLiteral("://"), QStringLiteral("://judge:s3cret@"));
    blockingWait(f.settings->updateTessaroUrl(base));
    f.cloud->on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("{}", 500));
    f.cloud->on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json("{}"));
    LogCapture capture;

    // The user name stays in the shown form and only the password is dropped.
    const QString shown = f.cloud->baseUrl().replace(QStringLiteral("://"), QStringLiteral("://judge@"));
    QCOMPARE(outcome(run(f, Op::competitions)),
             QStringLiteral("Exception: Network error fetching competitions: Bad response (status 500) [") + shown
                 + QStringLiteral("/api/list]"));
    QCOMPARE(outcome(run(f, Op::pilotModel)), QStringLiteral("done"));
    // One capture covers both calls, so the lines stand in call order: the error line of the
    // failed GET, then the success line of the POST, which names a URL as well.
    QCOMPARE(capture.all(),
             (QStringList{QStringLiteral("Error in getCompetitions: Bad response (status 500) [") + shown
                              + QStringLiteral("/api/list]"),
                          QStringLiteral("Pilot model updated successfully: ") + shown
                              + QStringLiteral("/api/pilots/models")}));
}

// Gives the tests a QCoreApplication, whose event loop the network code needs, without a display.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TstNimbraService)
#include "tst_nimbra_service.moc"
