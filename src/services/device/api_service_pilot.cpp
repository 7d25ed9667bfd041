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

QCoro::Task<bool> ApiService::updateCurrentPilotInfo(NimbraService &cloud, SettingsService &settings)
{
    if (!m_serialId)
        co_return false;
    const LifetimeGuard self(this);
    const SessionToken token = session();
    const std::optional<QString> competition = settings.competitionId();
    const std::optional<QString> code = settings.competitionUuid();
    // Only the selected competition's list counts: a list left from another
    // one (its load failed, or is still on its way) would give its pilot.
    std::optional<QJsonObject> pilot = getPilotForSerial(*m_serialId, competition);
    if (!pilot && settings.isCompetitionMode() && competition && !competition->isEmpty()) {
        // Another competition chosen while the list was on its way: the list
        // and the pilot in it are not that competition's.
        const auto stillChosen = [&settings, &competition, &code] {
            return settings.competitionId() == competition && settings.competitionUuid() == code;
        };
        try {
            QList<QJsonObject> pilots = co_await cloud.getPilots(settings);
            if (self && stillChosen())
                setPilotsList(std::move(pilots), competition);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Error refreshing pilots list: ") + failureText(e));
        }
        // The logger may have gone (or changed) while the list was on its way;
        // the list is the competition's and stays.
        if (!self || !isCurrent(token) || !m_serialId || !stillChosen())
            co_return false;
        pilot = getPilotForSerial(*m_serialId, competition);
    }
    if (pilot) {
        m_pilotName = pilotNameOf(*pilot);
        m_pilotNumber = pilotNumberOf(*pilot);
    } else {
        m_pilotName.reset();
        m_pilotNumber.reset();
    }
    notifyListeners();
    co_return pilot.has_value();
}

void ApiService::setPilotsList(QList<QJsonObject> pilots, std::optional<QString> competitionId)
{
    if (competitionId != m_pilotsCompetition) {
        m_pilotName.reset();
        m_pilotNumber.reset();
    }
    m_pilots = std::move(pilots);
    m_pilotsCompetition = std::move(competitionId);
    notifyListeners();
}

void ApiService::clearPilotInfo()
{
    m_pilotName.reset();
    m_pilotNumber.reset();
    m_pilots = {};
    m_pilotsCompetition.reset();
    notifyListeners();
}
