#include "flows/competition/score_submission.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/competition/flight_score.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/clock.h"
#include "utils/async/step_hold.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/formatters.h"
#include "utils/service_registry.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

ScoreSubmission::ScoreSubmission(ServiceRegistry &registry, Screen &screen, QObject *parent)
    : QObject(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_cloud(registry.get<NimbraService>()),
      m_scoring(registry.get<VenteloService>()),
      m_device(registry.get<DeviceService>()),
      m_screen(screen),
      m_landingOptions(defaultLandingOptions())
{
    // The pilots list and the logger's pilot decide what Send may do.
    connect(&m_api, &Notifier::changed, this, &ScoreSubmission::changed);
}

namespace {
// The form was gone before the outcome came: at least the log keeps it.
void logUnshownResult(const QString &message)
{
    debugPrint(QStringLiteral("Score sent while its form was closed: ") + message);
}
} // namespace

ScoreSubmission::PilotsNote ScoreSubmission::pilotsNote() const
{
    const std::optional<QString> competition = m_settings.competitionId();
    const std::optional<QString> number = m_api.pilotNumberIn(competition);
    if (number && !number->isEmpty())
        return PilotsNote::none;
    switch (m_api.pilotsState(competition)) {
    case ApiService::PilotsState::loading: return PilotsNote::loading;
    case ApiService::PilotsState::failed: return PilotsNote::failed;
    default: return PilotsNote::none;
    }
}

QString ScoreSubmission::pilotsFailure() const
{
    return m_api.pilotsFailure(m_settings.competitionId());
}

QStringList ScoreSubmission::defaultLandingOptions()
{
    QStringList options;
    for (int metres = 1; metres <= 15; ++metres)
        options << QString::number(metres) + QStringLiteral(" m");
    options << QStringLiteral("> 15m") << FlightScore::kBeyond75m;
    return options;
}

std::optional<QStringList> ScoreSubmission::landingOptionsFor(const QStringList &landingPoints)
{
    if (landingPoints.isEmpty())
        return std::nullopt;
    QStringList options;
    double largest = 0;
    for (const QString &point : landingPoints) {
        options << point + QStringLiteral(" m");
        bool ok = false;
        const double metres = point.trimmed().toDouble(&ok);
        if (ok && std::isfinite(metres))
            largest = std::max(largest, metres);
    }
    options << QStringLiteral("> ") + Formatters::decimalText(largest) + u'm';
    options << FlightScore::kBeyond75m;
    return options;
}

void ScoreSubmission::selectRound(const QString &round)
{
    m_selectedRound = round;
    emit changed();
}

void ScoreSubmission::selectGroup(const QString &group)
{
    m_selectedGroup = group;
    emit changed();
}

void ScoreSubmission::selectLanding(int index)
{
    if (index >= 0 && index < m_landingOptions.size())
        m_selectedLanding = m_landingOptions[index];
    emit changed();
}

QCoro::Task<void> ScoreSubmission::loadStatus()
{
    const ScreenGuard guard(this, m_screen);
    NimbraService &cloud = m_cloud;
    SettingsService &settings = m_settings;
    m_statusLoading = true;
    emit changed();
    const StepHold loading(LifetimeGuard(this), [this] {
        if (!m_statusLoading)
            return;
        m_statusLoading = false;
        emit changed();
    });
    std::optional<CompetitionStatus> status;
    QString failure;
    try {
        status = co_await cloud.getCompetitionStatus(settings);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    if (!status) {
        debugPrint(QStringLiteral("Failed to load competition status: ") + failure);
        co_return;
    }
    // Loaded: it ends with the change that applies it.
    m_statusLoading = false;
    applyStatus(*status);
    if (!status->isOpen) {
        // After the next frame, and only while the form is still shown.
        const ScreenGuard shown(this, m_screen);
        QTimer::singleShot(0, this, [this, shown] {
            if (shown)
                m_screen.warnFlightClosed();
        });
    }
}

void ScoreSubmission::applyStatus(const CompetitionStatus &status)
{
    // After a send the form shows what was sent (and what a resend after a
    // refusal would send): the status offers its items, it chooses nothing.
    const bool keepChoices = m_sendStarted;
    if (keepChoices) {
        debugPrint(QStringLiteral("Competition status arrived after a send: the form keeps its round, group and landing"));
    } else if (status.currentRound && !status.currentRound->isEmpty()) {
        m_selectedRound = *status.currentRound;
        m_selectedGroup = status.currentGroup.value_or(QStringLiteral("99"));
    } else {
        m_selectedRound = QStringLiteral("99");
        m_selectedGroup = QStringLiteral("99");
    }
    m_maxRound = status.maxRound;
    m_maxGroup = status.maxGroup;
    if (const std::optional<QStringList> options = landingOptionsFor(status.landingPoints)) {
        const bool dropsLanding = m_selectedLanding && !options->contains(*m_selectedLanding);
        if (!keepChoices || !dropsLanding) {
            m_landingOptions = *options;
            if (dropsLanding)
                m_selectedLanding.reset();
        }
    }
    emit changed();
}

QCoro::Task<void> ScoreSubmission::checkPilot()
{
    const ScreenGuard guard(this, m_screen);
    ApiService &api = m_api;
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    const auto hasNumber = [&api, &settings] {
        const std::optional<QString> number = api.pilotNumberIn(settings.competitionId());
        return number && !number->isEmpty();
    };
    const std::optional<QString> serial = api.serialId();
    if (hasNumber() || !serial)
        co_return;
    const ApiService::PilotsState state = api.pilotsState(settings.competitionId());
    const std::optional<QString> code = settings.competitionUuid();
    const bool askable = code && !code->isEmpty();
    if (state == ApiService::PilotsState::loading || (state == ApiService::PilotsState::notAsked && askable)) {
        // No pilot yet because the list is on its way, or nobody asked for
        // it yet (as the assignment would): the assignment waits for it.
        const ApiService::SessionToken session = api.session();
        const ApiService::PilotsFetch fetch = state == ApiService::PilotsState::loading
                                                  ? ApiService::PilotsFetch::joinRunning
                                                  : ApiService::PilotsFetch::ifNotLoaded;
        try {
            co_await api.loadPilots(cloud, settings, fetch);
        } catch (const std::exception &) {
            // The failure is the list's: the form and the assignment show it.
        }
        if (!guard || !api.isCurrent(session) || hasNumber())
            co_return;
    }
    // No number to send the score with: the logger gets a pilot first. Offered
    // unasked only when a list that loaded has none for the logger; while it
    // loads, or after its load failed, that is not known.
    if (api.pilotsState(settings.competitionId()) != ApiService::PilotsState::present)
        co_return;
    m_screen.assignPilot(*serial);
}

QCoro::Task<void> ScoreSubmission::sendData(QString time, QString height, QString penalty)
{
    if (!canSend())
        co_return;
    // The result and the end of the form are the screen's; the copy of an
    // accepted score runs to its end without it, on the services alone.
    const ScreenGuard guard(this, m_screen);
    ApiService &api = m_api;
    SettingsService &settings = m_settings;
    VenteloService &scoring = m_scoring;
    NimbraService &cloud = m_cloud;
    const AppLocalizations &t = AppLocalizations::of();

    // Read once: a change of the form or of the chosen competition meanwhile
    // does not alter the score on its way, nor where its copy goes.
    const ScoreFormTexts form{time, height, m_selectedLanding, penalty, m_selectedRound, m_selectedGroup};
    const std::optional<QString> competition = settings.competitionId();
    ScoreSources sources;
    sources.competitionId = competition;
    sources.competitionUuid = settings.competitionUuid();
    sources.pilotNumber = api.pilotNumberIn(competition);
    sources.serialId = api.serialId();
    sources.isLumo = api.isLumo();
    sources.firmwareVersion = api.firmwareVersion();
    sources.lastFlight = api.lastFlight();
    sources.deviceId = m_device.deviceId();
    sources.judgeName = settings.judgeName();
    sources.now = m_registry.clock().now();
    const std::optional<FlightScoreRecord> score = FlightScore::compute(form, sources);
    if (!score)
        co_return;
    const bool gt75m = score->gt75m == QLatin1String("Y");

    m_sendStarted = true;
    m_isSending = true;
    emit changed();
    // Sending ends at every ending of the step while the flow is there.
    StepHold sending(LifetimeGuard(this), [this] {
        m_isSending = false;
        emit changed();
    });
    std::optional<QString> scoringError;
    try {
        co_await scoring.updateScore(api, score->round, score->group, score->time, score->height, score->landing,
                                     gt75m, score->penalty, settings);
    } catch (const std::exception &e) {
        scoringError = withoutExceptionPrefix(failureText(e));
    }
    if (scoringError) {
        const QString message = QStringLiteral("Ventelo: ") + *scoringError;
        if (!guard) {
            logUnshownResult(message);
            co_return;
        }
        sending.release();
        co_await m_screen.showResultDialog(false, message);
        co_return;
    }

    // Accepted: the copy goes to the cloud, under the competition the score
    // was sent under, even when the form or the choice has changed meanwhile.
    std::optional<QString> cloudError;
    try {
        co_await cloud.sendFlightData(*score, settings);
    } catch (const std::exception &e) {
        cloudError = withoutExceptionPrefix(failureText(e));
    }
    const QString message = cloudError ? QStringLiteral("Ventelo: ") + t.dataSentSuccessfully()
                                             + QStringLiteral("\nNimbra: ") + *cloudError
                                       : t.dataSentSuccessfully();
    if (!guard) {
        logUnshownResult(message);
        co_return;
    }
    sending.release();
    co_await m_screen.showResultDialog(!cloudError, message);
    if (!guard)
        co_return;
    m_screen.sent();
}
