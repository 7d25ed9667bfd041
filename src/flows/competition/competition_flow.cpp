#include "flows/competition/competition_flow.h"

#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/service_registry.h"

#include <QJsonArray>

CompetitionFlow::CompetitionFlow(ServiceRegistry &registry, Screen &screen, QObject *parent)
    : QObject(parent),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_cloud(registry.get<NimbraService>()),
      m_screen(screen)
{
    connect(&m_settings, &Notifier::changed, this, &CompetitionFlow::changed);
}

bool CompetitionFlow::showsList() const
{
    return !m_settings.competitionId() || m_isLoading || !m_competitions.isEmpty();
}

void CompetitionFlow::start()
{
    if (!m_settings.competitionId())
        loadCompetitions();
}

QCoro::Task<void> CompetitionFlow::loadCompetitions()
{
    const ScreenGuard guard(this, m_screen);
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    m_isLoading = true;
    m_error.reset();
    emit changed();
    QString failure;
    try {
        const QJsonArray list = co_await cloud.getCompetitions(settings);
        QList<Competition> competitions;
        for (const QJsonValue &item : list) {
            if (!item.isObject())
                throw FormatException(QStringLiteral("Expected a competition object, got: ") + jsonText(item).left(200));
            competitions << Competition::fromJson(item.toObject());
        }
        if (!guard)
            co_return;
        m_competitions = competitions;
        m_isLoading = false;
        emit changed();
        co_return;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    m_error = failure;
    m_isLoading = false;
    emit changed();
}

QCoro::Task<void> CompetitionFlow::select(Competition competition)
{
    ApiService &api = m_api;
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    // Storing the choice, its pilots and the logger's pilot run to their end
    // even when the screen is left (else the pilot of the previous competition
    // stays); only the screen's own steps need it shown. A later choice wins.
    const Attempts::Token choice = settings.startCompetitionChoice();
    const auto latest = &SettingsService::isCurrentCompetitionChoice;
    const StepGuard stored = StepGuard().with(settings, latest, choice);
    // The user's own steps need the screen too.
    const StepGuard shown = StepGuard(ScreenGuard(this, m_screen)).with(settings, latest, choice);
    // Until the new competition's pilots are in (and for good when they fail
    // to load) no score may go out with the previous competition's pilot.
    api.clearPilotInfo();
    try {
        const std::optional<QString> code = co_await m_screen.askCode();
        if (!stored)
            co_return;
        if (shown)
            m_screen.tellCode(code.has_value());
        co_await settings.updateCompetition(competition.id, competition.name, competition.folder, code);
        if (!stored)
            co_return;
        const std::optional<QString> storedCode = settings.competitionUuid();
        if (storedCode && !storedCode->isEmpty()) {
            try {
                QList<QJsonObject> pilots = co_await cloud.getPilots(settings);
                if (!stored)
                    co_return;
                api.setPilotsList(std::move(pilots), competition.id);
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("Error loading pilots from UUID: ") + failureText(e));
            }
            if (!stored)
                co_return;
        }
        const std::optional<QString> serial = api.serialId();
        if (!serial) {
            api.clearPilotInfo();
        } else {
            const bool found = co_await api.updateCurrentPilotInfo(cloud, settings);
            if (!stored)
                co_return;
            if (!found && shown)
                co_await m_screen.assignPilot(*serial);
        }
        if (!shown)
            co_return;
        m_competitions.clear();
        emit changed();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error selecting competition: ") + failureText(e));
    }
}

void CompetitionFlow::removeCompetition()
{
    // A selection still on its way must not bring its pilots back.
    m_settings.startCompetitionChoice();
    runInBackground(m_settings.updateCompetition(std::nullopt, std::nullopt, std::nullopt),
                    QStringLiteral("updateCompetition"));
    m_api.clearPilotInfo();
    loadCompetitions();
}
