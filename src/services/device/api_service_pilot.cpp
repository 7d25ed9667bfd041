// The pilot of the connected logger, looked up in the competition's pilots list.
#include "services/device/api_service.h"

#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/async/lifetime_guard.h"

#include <QJsonArray>
#include <QPointer>

namespace {
QString pilotNameOf(const QJsonObject &pilot)
{
    QStringList parts;
    for (const QString &key : {QStringLiteral("LastName"), QStringLiteral("FirstName")}) {
        const QJsonValue v = pilot.value(key);
        const QString text = v.isNull() ? QString() : jsonText(v);
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QStringLiteral(", "));
}

QString pilotNumberOf(const QJsonObject &pilot)
{
    const QJsonValue v = pilot.value(QStringLiteral("pilot_number"));
    return v.isNull() ? QString() : jsonText(v);
}
} // namespace

bool ApiService::holdsPilotsOf(const std::optional<QString> &competitionId) const
{
    return competitionId && !competitionId->isEmpty() && m_pilotsCompetition == competitionId;
}

QList<QJsonObject> ApiService::pilotsIn(const std::optional<QString> &competitionId) const
{
    return holdsPilotsOf(competitionId) ? m_pilots : QList<QJsonObject>();
}

std::optional<QString> ApiService::pilotNumberIn(const std::optional<QString> &competitionId) const
{
    return holdsPilotsOf(competitionId) ? m_pilotNumber : std::nullopt;
}

std::optional<QString> ApiService::pilotNameIn(const std::optional<QString> &competitionId) const
{
    return holdsPilotsOf(competitionId) ? m_pilotName : std::nullopt;
}

std::optional<QJsonObject> ApiService::getPilotForSerial(const QString &serial) const
{
    if (m_pilots.isEmpty())
        return std::nullopt;
    const QString wanted = serial.toLower().trimmed();
    for (const QJsonObject &pilot : m_pilots) {
        // Absent, null or not a list: the pilot owns no logger.
        for (const QJsonValue &model : pilot.value(QStringLiteral("models")).toArray()) {
            QString text = model.isNull() ? QString() : jsonText(model);
            if (text.remove(u'"').trimmed().toLower() == wanted)
                return pilot;
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> ApiService::getPilotForSerial(const QString &serial,
                                                         const std::optional<QString> &competitionId) const
{
    return holdsPilotsOf(competitionId) ? getPilotForSerial(serial) : std::nullopt;
}

ApiService::PilotsState ApiService::pilotsState(const std::optional<QString> &competitionId) const
{
    if (!competitionId || competitionId->isEmpty())
        return PilotsState::notAsked;
    if (m_pilotsLoad && m_pilotsLoad->competition == competitionId)
        return PilotsState::loading;
    // A list held from before a failed reload is not what the cloud says now.
    if (m_pilotsFailedFor == competitionId)
        return PilotsState::failed;
    if (holdsPilotsOf(competitionId))
        return PilotsState::present;
    return PilotsState::notAsked;
}

QString ApiService::pilotsFailure(const std::optional<QString> &competitionId) const
{
    return competitionId && m_pilotsFailedFor == competitionId ? m_pilotsFailure : QString();
}

QCoro::Task<bool> ApiService::updateCurrentPilotInfo(NimbraService &cloud, SettingsService &settings)
{
    if (!m_serialId)
        co_return false;
    const LifetimeGuard self(this);
    const LifetimeGuard settingsAlive(&settings);
    const SessionToken token = session();
    const std::optional<QString> competition = settings.competitionId();
    const std::optional<QString> code = settings.competitionUuid();
    // Only the selected competition's list counts: a list left from another
    // one (its load failed, or is still on its way) would give its pilot.
    std::optional<QJsonObject> pilot = getPilotForSerial(*m_serialId, competition);
    if (!pilot && settings.isCompetitionMode() && competition && !competition->isEmpty()) {
        // Another competition chosen while the list was on its way: the list
        // and the pilot in it are not that competition's.
        const auto stillChosen = [&settings, &settingsAlive, &competition, &code] {
            return settingsAlive && settings.competitionId() == competition && settings.competitionUuid() == code;
        };
        // Not in the list held: the logger may have been given a pilot since
        // (from another device, by the organiser), so the list is asked for
        // again, joining a load on its way. A list that failed to load stays
        // failed here: the screens show the failure, and asking again is the
        // user's (the assignment's refresh).
        const PilotsFetch fetch = pilotsState(competition) == PilotsState::failed ? PilotsFetch::joinRunning
                                                                                  : PilotsFetch::fresh;
        try {
            co_await loadPilots(cloud, settings, fetch);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Error refreshing pilots list: ") + failureText(e));
        }
        // The logger may have gone (or changed) while the list was on its way;
        // the list is the competition's and stays.
        if (!self || !isCurrent(token) || !m_serialId || !stillChosen())
            co_return false;
        pilot = getPilotForSerial(*m_serialId, competition);
    }
    setPilotFrom(pilot);
    notifyListeners();
    co_return pilot.has_value();
}

QCoro::Task<void> ApiService::loadPilots(NimbraService &cloud, SettingsService &settings, PilotsFetch fetch)
{
    const std::optional<QString> competition = settings.competitionId();
    const std::optional<QString> code = settings.competitionUuid();
    if (!competition || competition->isEmpty())
        co_return;
    if (m_pilotsLoad && m_pilotsLoad->competition == competition && m_pilotsLoad->code == code) {
        const Completer<void> running = m_pilotsLoad->done;
        co_await running;
        co_return;
    }
    if (fetch == PilotsFetch::joinRunning || (fetch == PilotsFetch::ifNotLoaded && holdsPilotsOf(competition)))
        co_return;

    const LifetimeGuard self(this);
    const LifetimeGuard settingsAlive(&settings);
    const Attempts::Token load = m_pilotsLoads.start();
    Completer<void> done;
    m_pilotsLoad = PilotsLoad{competition, code, done};
    notifyListeners();
    QList<QJsonObject> pilots;
    std::exception_ptr failure;
    try {
        pilots = co_await cloud.getPilots(settings);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_pilotsLoads.isCurrent(load)) {
        m_pilotsLoad.reset();
        // A list that comes for a competition (or code) no longer chosen is nobody's.
        const bool stillChosen =
            settingsAlive && settings.competitionId() == competition && settings.competitionUuid() == code;
        if (stillChosen && !failure) {
            storeLoadedPilots(std::move(pilots), *competition);
        } else {
            if (stillChosen) {
                m_pilotsFailedFor = competition;
                m_pilotsFailure = failureText(failure);
            }
            notifyListeners();
        }
    }
    // Everyone who joined hears the outcome; none of them resumes inside this call.
    if (failure) {
        done.fail(failure);
        std::rethrow_exception(failure);
    }
    done.complete();
}

void ApiService::storeLoadedPilots(QList<QJsonObject> pilots, const QString &competitionId)
{
    if (m_pilotsCompetition != competitionId)
        setPilotFrom(std::nullopt);
    m_pilots = std::move(pilots);
    m_pilotsCompetition = competitionId;
    m_pilotsFailedFor.reset();
    m_pilotsFailure.clear();
    // The list and the connected logger's pilot in it change together: no
    // screen sees the one without the other.
    if (m_serialId)
        setPilotFrom(getPilotForSerial(*m_serialId));
    notifyListeners();
}

void ApiService::setPilotFrom(const std::optional<QJsonObject> &pilot)
{
    if (pilot) {
        m_pilotName = pilotNameOf(*pilot);
        m_pilotNumber = pilotNumberOf(*pilot);
    } else {
        m_pilotName.reset();
        m_pilotNumber.reset();
    }
}

void ApiService::setPilotsList(QList<QJsonObject> pilots, std::optional<QString> competitionId)
{
    if (competitionId != m_pilotsCompetition)
        setPilotFrom(std::nullopt);
    m_pilots = std::move(pilots);
    m_pilotsCompetition = std::move(competitionId);
    m_pilotsFailedFor.reset();
    m_pilotsFailure.clear();
    notifyListeners();
}

void ApiService::clearPilotInfo()
{
    setPilotFrom(std::nullopt);
    m_pilots = {};
    m_pilotsCompetition.reset();
    // A load on its way is nobody's now; whoever waits for it still hears its end.
    m_pilotsLoads.end();
    m_pilotsLoad.reset();
    m_pilotsFailedFor.reset();
    m_pilotsFailure.clear();
    notifyListeners();
}
