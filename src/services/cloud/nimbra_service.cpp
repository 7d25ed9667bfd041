/*
 * Turns each cloud operation into one HTTP request and its outcome into decoded data or an
 * exception with that operation's own wording. Most calls take the same path: cloudUrl() joins the
 * stored base and a path, a body builder writes the JSON if there is any, m_http sends it, and the
 * reply passes a status check and then decodeJson(). Client failures go through diagnoseDio() and
 * networkFailure(). Two calls read some replies differently: updatePilotModel() turns status 409
 * into a conflict, and getCompetitionStatus() takes an unreadable reply as an empty status.
 */
#include "services/cloud/nimbra_service.h"

#include "services/prefs/settings_service.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariantMap>

namespace {

// The texts one operation fails and logs with.
struct Operation {
    QString name;
    // Both message texts end in a space because the status number or the diagnostic is appended
    // directly.
    QString statusMessage;
    QString networkMessage;
    // Concerns failures other than HttpFailure, such as a wrong status or JSON shape. Network
    // failures are logged by networkFailure() whatever this says.
    bool logsOtherFailures;
};

const Operation kFirmwareList{QStringLiteral("getFirmwareList"),
                              QStringLiteral("Error fetching firmware list. Status code: "),
                              QStringLiteral("Network error fetching firmware list: "), false};
const Operation kDownload{QStringLiteral("downloadFirmware"), QStringLiteral("Error downloading firmware. Status code: "),
                          QStringLiteral("Network error downloading firmware: "), false};
const Operation kCompetitions{QStringLiteral("getCompetitions"),
                              QStringLiteral("Error fetching competitions. Status code: "),
                              QStringLiteral("Network error fetching competitions: "), true};
const Operation kPilots{QStringLiteral("getPilots"), QStringLiteral("Error fetching pilots. Status code: "),
                        QStringLiteral("Network error fetching pilots: "), true};
const Operation kStatus{QStringLiteral("getCompetitionStatus"),
                        QStringLiteral("Error fetching competition status. Status code: "),
                        QStringLiteral("Network error fetching competition status: "), true};
const Operation kPilotModel{QStringLiteral("updatePilotModel"), QStringLiteral("Error updating pilot model. Status code: "),
                            QStringLiteral("Network error updating pilot model: "), true};
const Operation kFlightData{QStringLiteral("sendFlightData"), QStringLiteral("Error sending flight data. Status: "),
                            QStringLiteral("Network error sending flight data: "), false};

// Anything but 200 (within 200..299; the rest are client failures) fails with the status message.
void requireStatus200(const Operation &op, const CloudReply &reply)
{
    // A 204 passes the client as a success but fails here, with a text ending in "204".
    if (reply.status != 200)
        throw GeneralException(op.statusMessage + QString::number(reply.status));
}

void logFailure(const Operation &op, const std::exception &error)
{
    if (op.logsOtherFailures)
        debugPrint(QStringLiteral("Error in ") + op.name + QStringLiteral(": ") + failureText(error));
}

// Shared by getPilots() and getCompetitionStatus(). Handing a body to the client is also what
// makes those two requests POSTs.
QByteArray competitionBody(const SettingsService &settings)
{
    OrderedJson body = OrderedJson::object();
    body["comp_id"] = jsonOf(settings.competitionId());
    body["comp_uuid"] = jsonOf(settings.competitionUuid());
    return jsonBytes(body);
}

QByteArray pilotModelBody(const QString &serial, const QString &modelId, const QString &pilotNumber,
                          const SettingsService &settings)
{
    OrderedJson body = OrderedJson::object();
    body["comp_id"] = jsonOf(settings.competitionId());
    body["comp_uuid"] = jsonOf(settings.competitionUuid());
    body["pilot_number"] = jsonOf(pilotNumber);
    body["model_id"] = jsonOf(modelId);
    // The cloud is told not to replace an existing assignment. A serial that a pilot already holds
    // comes back as status 409, which updatePilotModel() handles.
    body["overwrite"] = false;
    body["device_name"] = "Altrova";
    body["device_serial_number"] = jsonOf(serial);
    return jsonBytes(body);
}

// Reads nothing but the record, so settings changed after the flight cannot alter what is sent.
QByteArray flightDataBody(const FlightScoreRecord &r)
{
    OrderedJson body = OrderedJson::object();
    body["comp_id"] = jsonOf(r.competitionId);
    body["comp_uuid"] = jsonOf(r.competitionUuid);
    body["pilot_number"] = r.pilotNumber;
    body["serial_id"] = jsonOf(r.serialId);
    body["round"] = r.round;
    body["group"] = r.group;
    body["re_flight_no"] = 0;
    // Not a count of seconds: 9 minutes 58 seconds is stored and sent as 9 * 100 + 58 = 958.
    body["time"] = r.time;
    body["height"] = r.height;
    // Assigns whichever alternative the variant holds, so an int is written as an integer and a
    // double as a real number. Converting both to double first would lose that difference.
    std::visit([&body](auto landing) { body["landing"] = landing; }, r.landing);
    body["gt75m"] = jsonOf(r.gt75m);
    body["penalty"] = r.penalty;
    body["hw_model"] = jsonOf(r.hwModel);
    body["fw_version"] = jsonOf(r.fwVersion);
    body["motor_time"] = r.motorTime;
    if (r.takeoffDatetime)
        body["takeoff_datetime"] = jsonOf(*r.takeoffDatetime);
    body["date_sent"] = jsonOf(r.dateSent);
    body["mobile_id"] = jsonOf(r.deviceId);
    if (r.judgeName)
        body["timekeeper_id"] = jsonOf(*r.judgeName);
    return jsonBytes(body);
}

// A URL as texts and log lines show it: a password in it stays out.
QString shownUrl(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QJsonArray requireArray(const QJsonValue &json, const QString &path)
{
    // An empty body also fails here, since decodeJson() gives null for it. The quoted reply is cut
    // to 200 characters to keep the message short.
    if (!json.isArray())
        throw FormatException(QStringLiteral("Expected a JSON array from ") + path + QStringLiteral(", got: ")
                              + jsonText(json).left(200));
    return json.toArray();
}

} // namespace

NimbraService::NimbraService(ServiceRegistry &registry)
    : NimbraService(registry.get<PreferencesStore>(), registry.clock())
{
}

// The store is kept by reference and must outlive the service.
NimbraService::NimbraService(PreferencesStore &store, Clock &clock, QString documentsDir)
    : m_store(store), m_documentsDir(std::move(documentsDir)), m_http(clock)
{
}

// Requests still waiting end with a cancel failure when m_http goes. The operations in this source
// can then finish without the service, because after their wait they use only locals, free
// functions and static members.
NimbraService::~NimbraService() = default;

// The parts are joined as plain text, so the path must bring its own leading slash. Callers build
// the URL before their try block, so a missing base address reaches them unlogged and without the
// network wording.
QUrl NimbraService::cloudUrl(const SettingsService &settings, const QString &pathAndQuery)
{
    const QString base = settings.tessaroUrl();
    if (base.isEmpty())
        throw GeneralException(QStringLiteral("Tessaro URL not configured"));
    return QUrl(base + pathAndQuery);
}

QJsonValue NimbraService::decodeJson(const CloudReply &reply)
{
    if (reply.body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    // Wrapped so that a bare text or number at the top decodes as well.
    QJsonParseError error{};
    // A body of 5 becomes an array holding 5, whose only element is returned. A body of 1,2 also
    // parses inside the brackets but gives two elements, so the size must be checked as well. A
    // blank body would give none, which is why it is dealt with above.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + reply.body + "\n]", &error);
    // Thrown as an HttpFailure so that the operations' network handlers catch it: an HTML page
    // sent with status 200 is reported as a network error that gives this reason.
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw CloudHttpFailure(HttpFailureKind::unknown, QStringLiteral("Reply is not valid JSON (%1)")
                                                             .arg(error.error != QJsonParseError::NoError
                                                                      ? error.errorString()
                                                                      : QStringLiteral("more than one value")));
    return doc.array().first();
}

QString NimbraService::diagnoseDio(const HttpFailure &failure, const QUrl &url)
{
    QString text;
    // A failure that is not a CloudHttpFailure has no underlying kind and is described by its
    // HttpFailureKind alone.
    const auto *cloud = dynamic_cast<const CloudHttpFailure *>(&failure);
    const CloudUnderlyingError under = cloud ? cloud->underlyingKind() : CloudUnderlyingError::none;
    // The underlying cause is looked at before the kind because it says more. A reply cut short,
    // for example, is marked as a socket failure by the client and is described as one whatever
    // its kind.
    if (under == CloudUnderlyingError::tlsHandshake) {
        text = QStringLiteral("TLS handshake failed (server certificate expired/invalid?): ") + failure.underlyingError();
    } else if (under == CloudUnderlyingError::socket) {
        // The network layer does not tell the operating system's error number.
        text = QStringLiteral("Socket error: ") + failure.underlyingError();
    } else {
        switch (failure.kind()) {
        case HttpFailureKind::connectionTimeout: text = QStringLiteral("Connection timeout"); break;
        case HttpFailureKind::sendTimeout: text = QStringLiteral("Send timeout"); break;
        case HttpFailureKind::receiveTimeout: text = QStringLiteral("Receive timeout"); break;
        case HttpFailureKind::badCertificate: text = QStringLiteral("Bad TLS certificate"); break;
        case HttpFailureKind::badResponse:
            text = QStringLiteral("Bad response (status %1)").arg(failure.status());
            break;
        case HttpFailureKind::cancel: text = QStringLiteral("Request cancelled"); break;
        case HttpFailureKind::connectionError:
            text = QStringLiteral("Connection error: ")
                + (!failure.underlyingError().isEmpty() ? failure.underlyingError()
                   : !failure.message().isEmpty()       ? failure.message()
                                                        : QStringLiteral("unknown"));
            break;
        case HttpFailureKind::unknown:
            // The message goes before the underlying text here, the reverse of connectionError,
            // because decodeJson() and the client's URL check put their reason in the message.
            text = !failure.message().isEmpty()           ? failure.message()
                : !failure.underlyingError().isEmpty() ? failure.underlyingError()
                                                       : QStringLiteral("unknown error");
            break;
        }
    }
    return text + QStringLiteral(" [") + shownUrl(url) + u']';
}

namespace {
// Logs a client failure and turns it into the operation's network failure.
GeneralException networkFailure(const Operation &op, const QString &diagnostic)
{
    // This is the only log line for a network failure: callers throw the result from inside a
    // catch block, and such an exception does not enter the std::exception handler beside it.
    debugPrint(QStringLiteral("Error in ") + op.name + QStringLiteral(": ") + diagnostic);
    return GeneralException(op.networkMessage + diagnostic);
}
} // namespace

// The order here is ble, then beta, while the cache methods take beta first. Both are bool, so
// swapped arguments compile and fetch the list of another variant.
QCoro::Task<QJsonArray> NimbraService::getFirmwareList(bool ble, bool beta, SettingsService &settings)
{
    // Both flags give "?ble&beta", and neither leaves the path without a question mark.
    QStringList flags;
    if (ble)
        flags << QStringLiteral("ble");
    if (beta)
        flags << QStringLiteral("beta");
    // Bare keys without values, built by hand.
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/listFw")
                                            + (flags.isEmpty() ? QString() : u'?' + flags.join(u'&')));
    try {
        const CloudReply reply = co_await m_http.send(url);
        requireStatus200(kFirmwareList, reply);
        co_return requireArray(decodeJson(reply), QStringLiteral("/api/listFw"));
    } catch (const HttpFailure &f) {
        throw networkFailure(kFirmwareList, diagnoseDio(f, url));
    }
}

// The address is used as it stands and is not joined to the cloud's base URL. One without an http
// or https scheme is refused by the client and reported as a network error.
QCoro::Task<QByteArray> NimbraService::downloadFirmware(QString address)
{
    const QUrl url(address);
    try {
        // Allows 300 seconds of silence instead of the usual 30. The limit starts again with each
        // block, so it bounds a stall and not the whole download.
        CloudReply reply = co_await m_http.send(url, std::nullopt, kDownloadReceiveTimeout);
        // An empty archive counts as a failure even with status 200. Otherwise
        // checkAndCacheVariant() would replace a good cached archive with an empty file.
        if (reply.status != 200 || reply.body.isEmpty())
            throw GeneralException(kDownload.statusMessage + QString::number(reply.status));
        co_return std::move(reply.body);
    } catch (const HttpFailure &f) {
        throw networkFailure(kDownload, diagnoseDio(f, url));
    }
}

QCoro::Task<QJsonArray> NimbraService::getCompetitions(SettingsService &settings)
{
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/list"));
    try {
        const CloudReply reply = co_await m_http.send(url);
        requireStatus200(kCompetitions, reply);
        co_return requireArray(decodeJson(reply), QStringLiteral("/api/list"));
    } catch (const HttpFailure &f) {
        throw networkFailure(kCompetitions, diagnoseDio(f, url));
    } catch (const std::exception &e) {
        // Failures of the reply checks arrive here, such as an object where the list should be.
        // They are logged and passed on unchanged.
        logFailure(kCompetitions, e);
        throw;
    }
}

QCoro::Task<QList<QJsonObject>> NimbraService::getPilots(SettingsService &settings)
{
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/pilots"));
    try {
        const CloudReply reply = co_await m_http.send(url, competitionBody(settings));
        requireStatus200(kPilots, reply);
        QList<QJsonObject> pilots;
        for (const QJsonValue &v : requireArray(decodeJson(reply), QStringLiteral("/api/pilots"))) {
            // One element of another type fails the whole call, so the caller gets either the full
            // list or none of it.
            if (!v.isObject())
                throw FormatException(QStringLiteral("Expected pilot objects from /api/pilots, got: ")
                                      + jsonText(v).left(200));
            pilots << v.toObject();
        }
        co_return pilots;
    } catch (const HttpFailure &f) {
        throw networkFailure(kPilots, diagnoseDio(f, url));
    } catch (const std::exception &e) {
        logFailure(kPilots, e);
        throw;
    }
}

QCoro::Task<CompetitionStatus> NimbraService::getCompetitionStatus(SettingsService &settings)
{
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/status"));
    try {
        const CloudReply reply = co_await m_http.send(url, competitionBody(settings));
        requireStatus200(kStatus, reply);
        // Any reply that is not a JSON object, text that is no JSON included, means "no status".
        QJsonValue json;
        // Needs its own try: without it the outer handler would report text that is not JSON as a
        // network error. A blank body decodes to null and takes the same way out below.
        try {
            json = decodeJson(reply);
        } catch (const HttpFailure &) {
            json = QJsonValue();
        }
        if (!json.isObject()) {
            debugPrint(QStringLiteral("Unexpected response format from /api/status: ") + QString::fromUtf8(reply.body));
            co_return CompetitionStatus{};
        }
        co_return CompetitionStatus::fromJson(json.toObject());
    } catch (const HttpFailure &f) {
        throw networkFailure(kStatus, diagnoseDio(f, url));
    } catch (const std::exception &e) {
        logFailure(kStatus, e);
        throw;
    }
}

namespace {
// The pilots of a 409 reply that already hold the serial; a reply that is no
// JSON object names none.
QVariantList conflictPilots(const QByteArray &body)
{
    // Parsed directly and not with decodeJson(), which would throw on malformed text. Here such a
    // body gives an empty list, and the conflict is still reported, just without names.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {};
    const QJsonValue list = doc.object().value(QStringLiteral("conflict_pilots"));
    // A missing key and a null both mean that no pilots were named; a value of any other type than
    // a list is an error.
    if (list.isUndefined() || list.isNull())
        return {};
    if (!list.isArray())
        throw FormatException(QStringLiteral("\"conflict_pilots\" must be a list, got: ") + jsonText(list).left(200));
    QVariantList pilots;
    for (const QJsonValue &v : list.toArray()) {
        // Elements that are not objects are skipped, so one odd entry does not hide the other
        // pilots.
        if (v.isObject())
            pilots << QVariant(v.toObject().toVariantMap());
    }
    return pilots;
}
} // namespace

QCoro::Task<void> NimbraService::updatePilotModel(QString serial, QString modelId, QString pilotNumber,
                                                  SettingsService &settings)
{
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/pilots/models"));
    try {
        const CloudReply reply = co_await m_http.send(url, pilotModelBody(serial, modelId, pilotNumber, settings));
        requireStatus200(kPilotModel, reply);
        debugPrint(QStringLiteral("Pilot model updated successfully: ") + shownUrl(reply.finalUrl));
    } catch (const HttpFailure &f) {
        // Only a 409 means a conflict; every other client failure takes the usual network path.
        if (f.kind() != HttpFailureKind::badResponse || f.status() != 409)
            throw networkFailure(kPilotModel, diagnoseDio(f, url));
        QVariantList pilots;
        // An exception leaving this handler would bypass the std::exception handler below, so a
        // malformed pilot list has to be logged here.
        try {
            pilots = conflictPilots(f.responseBody());
        } catch (const std::exception &e) {
            logFailure(kPilotModel, e);
            throw;
        }
        debugPrint(QStringLiteral("Error in updatePilotModel: serial conflict ") + valueText(pilots));
        throw PilotModelConflictException(pilots);
    } catch (const std::exception &e) {
        logFailure(kPilotModel, e);
        throw;
    }
}

// The settings supply only the base URL; the competition comes from the record.
QCoro::Task<void> NimbraService::sendFlightData(FlightScoreRecord record, SettingsService &settings)
{
    const QUrl url = cloudUrl(settings, QStringLiteral("/api/flightdata"));
    try {
        const CloudReply reply = co_await m_http.send(url, flightDataBody(record));
        requireStatus200(kFlightData, reply);
    } catch (const HttpFailure &f) {
        // There is no second handler here, so a status such as 204 reaches the caller without a
        // log line.
        throw networkFailure(kFlightData, diagnoseDio(f, url));
    }
}
