#include "flows/competition/competition_flow.h"

#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/background_task.h"
#include "utils/async/step_hold.h"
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
    const Attempts::Token load = m_loads.start();
    // Only the latest load shows; a later one (Retry, Remove) replaces it.
    const StepGuard guard = StepGuard(ScreenGuard(this, m_screen)).with(m_loads, load);
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    m_isLoading = true;
    m_error.reset();
    emit changed();
    // Loading ends at every ending of this load, also one the screen no longer sees.
    StepHold loading(LifetimeGuard(this), [this, load] {
        if (!m_loads.isCurrent(load))
            return;
        m_isLoading = false;
        emit changed();
    });
    std::optional<QString> failure;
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
        m_loaded = true;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    m_error = failure;
    loading.release();
    // With a competition chosen the list card gives way to its card: say
    // why the list asked for is not there.
    if (!showsList())
        m_screen.tellListNotShown(failure);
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
    // The logger connected now; a connection made meanwhile looks its own pilot up.
    const ApiService::SessionToken session = api.session();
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
        bool loadedNow = false;
        if (storedCode && !storedCode->isEmpty()) {
            try {
                co_await api.loadPilots(cloud, settings, ApiService::PilotsFetch::fresh);
                loadedNow = true;
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("Error loading pilots from UUID: ") + failureText(e));
            }
            if (!stored)
                co_return;
        }
        const std::optional<QString> serial = api.serialId();
        if (!api.isCurrent(session)) {
            // Another connection (or a search) meanwhile: the logger and its
            // pilot are that one's; the choice only ends on its card.
        } else if (!serial) {
            api.clearPilotInfo();
        } else {
            bool found = false;
            if (loadedNow) {
                // The list has just come, with the logger's pilot looked up
                // in it: the lookup would only ask the cloud for it again.
                found = api.getPilotForSerial(*serial, settings.competitionId()).has_value();
            } else {
                found = co_await api.updateCurrentPilotInfo(cloud, settings);
                if (!stored)
                    co_return;
            }
            // Offered unasked only when a list that loaded has no pilot for
            // the logger: after a failed load that is not known.
            const bool unlisted = api.pilotsState(settings.competitionId()) == ApiService::PilotsState::present;
            if (!found && unlisted && shown && api.isCurrent(session))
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
