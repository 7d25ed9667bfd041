#include "flows/connection/connection_flow.h"

#include "flows/connection/connection_rules.h"
#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "services/wifi/network_binding_service.h"
#include "utils/async/background_task.h"
#include "utils/async/clock.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {
constexpr int kCompetitionWaitSteps = 10;
constexpr auto kCompetitionWaitStep = 100ms;
constexpr auto kFirstStatusTimeout = 4000ms;
constexpr auto kSecondStatusTimeout = 6000ms;
constexpr int kRescanPasses = 10;
constexpr auto kRescanPause = 500ms;
} // namespace

// What a step works with after a wait, and what it checks, each in one call:
// the services (they outlive the flow in the app, not always in tests), the
// session the step works in, and the screen with the flow.
class ConnectionFlow::Step {
public:
    explicit Step(ConnectionFlow &flow)
        : api(flow.m_api),
          ble(flow.m_ble),
          discovery(flow.m_discovery),
          settings(flow.m_settings),
          nimbra(flow.m_nimbra),
          clock(flow.m_clock),
          m_flow(&flow),
          m_flowAlive(&flow),
          m_guard(&flow, flow.m_screen),
          m_session(flow.m_api.session()),
          m_services{LifetimeGuard(&api), LifetimeGuard(&ble), LifetimeGuard(&discovery), LifetimeGuard(&settings),
                     LifetimeGuard(&nimbra)}
    {
    }

    bool servicesAlive() const
    {
        for (const LifetimeGuard &service : m_services) {
            if (!service)
                return false;
        }
        return true;
    }
    // The services are there and the session is still the step's.
    bool isCurrent() const { return servicesAlive() && api.isCurrent(m_session); }
    // The flow, while it and its screen exist and the screen is shown; else null.
    ConnectionFlow *flow() const { return m_guard ? m_flow : nullptr; }
    // The flow while it exists, its screen shown or not.
    ConnectionFlow *owner() const { return m_flowAlive ? m_flow : nullptr; }
    const ScreenGuard &screenGuard() const { return m_guard; }
    ApiService::SessionToken session() const { return m_session; }
    // After a change of session the step made itself: the busy state it holds follows.
    void follow()
    {
        m_session = api.session();
        if (ConnectionFlow *flow = owner())
            flow->followSession(*this);
    }
    // The text below the ring, while the step holds the busy state.
    void showStatus(std::optional<QString> text) const
    {
        if (ConnectionFlow *flow = this->flow(); flow && m_busy)
            flow->setStatusText(*m_busy, std::move(text));
    }

    ApiService &api;
    BleService &ble;
    MdnsDiscoveryService &discovery;
    SettingsService &settings;
    NimbraService &nimbra;
    Clock &clock;

private:
    friend class ConnectionFlow;
    ConnectionFlow *m_flow;
    LifetimeGuard m_flowAlive;
    ScreenGuard m_guard;
    ApiService::SessionToken m_session;
    LifetimeGuard m_services[5];
    // Set while the step holds the busy state, or a search run.
    std::optional<Attempts::Token> m_busy;
    std::optional<quint64> m_search;
};

ConnectionFlow::ConnectionFlow(ServiceRegistry &registry, Screen &screen, QObject *parent)
    : QObject(parent),
      m_api(registry.get<ApiService>()),
      m_ble(registry.get<BleService>()),
      m_discovery(registry.get<MdnsDiscoveryService>()),
      m_settings(registry.get<SettingsService>()),
      m_nimbra(registry.get<NimbraService>()),
      m_clock(registry.clock()),
      m_screen(screen)
{
    // Queued: the signal comes before the old session's state is cleared.
    connect(
        &m_api, &ApiService::sessionStarted, this,
        [this, apiAlive = LifetimeGuard(&m_api)] {
            if (apiAlive)
                onSessionStarted();
        },
        Qt::QueuedConnection);
}

ConnectionFlow::~ConnectionFlow() = default;

void ConnectionFlow::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

void ConnectionFlow::setStatusText(Attempts::Token holder, std::optional<QString> text)
{
    if (!m_busy || !m_busyHolders.isCurrent(holder) || m_statusText == text)
        return;
    m_statusText = std::move(text);
    emit changed();
}

StepHold ConnectionFlow::holdBusy(Step &step, std::optional<QString> statusText)
{
    const Attempts::Token holder = m_busyHolders.start();
    step.m_busy = holder;
    m_busySession = step.session();
    m_statusText = std::move(statusText);
    setBusy(true);
    return StepHold(LifetimeGuard(this), [this, holder] {
        if (m_busyHolders.isCurrent(holder))
            endBusy();
    });
}

void ConnectionFlow::endBusy()
{
    m_busyHolders.end();
    m_statusText.reset();
    setBusy(false);
}

StepHold ConnectionFlow::holdSearching(Step &step)
{
    const quint64 id = ++m_lastSearchRun;
    step.m_search = id;
    m_searchRuns.append(SearchRun{id, step.session()});
    emit changed();
    return StepHold(LifetimeGuard(this), [this, id] {
        if (m_searchRuns.removeIf([id](const SearchRun &run) { return run.id == id; }) > 0)
            emit changed();
    });
}

void ConnectionFlow::followSession(const Step &step)
{
    if (m_busy && step.m_busy && m_busyHolders.isCurrent(*step.m_busy))
        m_busySession = step.session();
    for (SearchRun &run : m_searchRuns) {
        if (step.m_search == run.id)
            run.session = step.session();
    }
}

void ConnectionFlow::onSessionStarted()
{
    // A search or another connection took the logger: the ring and text of a
    // connection, and the ring of a search, end now, not when its late reply
    // or its next wait comes (which its next check then drops).
    const qsizetype searchesEnded =
        m_searchRuns.removeIf([this](const SearchRun &run) { return !m_api.isCurrent(run.session); });
    if (m_busy && !m_api.isCurrent(m_busySession))
        endBusy();
    else if (searchesEnded > 0)
        emit changed();
}

StepHold ConnectionFlow::followPilotsList(const Step &step, std::optional<QString> competition)
{
    if (!step.m_busy)
        return {};
    const Attempts::Token holder = *step.m_busy;
    const std::optional<QString> before = m_statusText;
    const auto follow = [this, holder, competition, before] {
        if (m_api.pilotsState(competition) == ApiService::PilotsState::loading)
            setStatusText(holder, AppLocalizations::of().loadingPilots());
        else
            setStatusText(holder, before);
    };
    // A load already on its way is joined without a word from the service.
    follow();
    const QMetaObject::Connection listening = connect(&m_api, &Notifier::changed, this, follow);
    return StepHold(LifetimeGuard(this), [this, listening, holder, before] {
        disconnect(listening);
        setStatusText(holder, before);
    });
}

void ConnectionFlow::finishConnected()
{
    // Either call may replace the screen and this flow: nothing of either is touched afterwards.
    if (m_api.isRecovery())
        m_screen.showRecovery();
    else
        m_screen.showConnected();
}

// --- search

namespace {
QCoro::Task<void> prefetchPilots(ApiService &api, NimbraService &cloud, SettingsService &settings,
                                 MdnsDiscoveryService &discovery)
{
    const LifetimeGuard apiAlive(&api), settingsAlive(&settings), discoveryAlive(&discovery);
    try {
        co_await api.loadPilots(cloud, settings, ApiService::PilotsFetch::fresh);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error pre-fetching pilots: ") + failureText(e));
        co_return;
    }
    // The loggers the search found meanwhile carry their pilots' names now.
    if (!apiAlive || !settingsAlive || !discoveryAlive)
        co_return;
    const std::optional<QString> competition = settings.competitionId();
    if (api.holdsPilotsOf(competition))
        discovery.retitleByPilots(api, *competition);
}
} // namespace

QCoro::Task<void> ConnectionFlow::search()
{
    // Every step after a wait goes on without the screen (it may be gone), but
    // only in the session it began in: a connection made meanwhile, from this
    // screen or a later one, keeps its logger and the rest is skipped.
    Step step(*this);
    const StepHold searching = holdSearching(step);

    m_screen.showAddress(MdnsDiscoveryService::loggerHostName());

    co_await NetworkBindingService::unbind();
    if (!step.isCurrent())
        co_return;

    reportFirmwareCheck(this, step.screenGuard(), step.nimbra, step.settings);

    for (int i = 0; i < kCompetitionWaitSteps && step.servicesAlive() && !step.settings.competitionId(); ++i)
        co_await step.clock.sleep(kCompetitionWaitStep);

    if (!step.isCurrent())
        co_return;
    step.api.clearDeviceData();
    step.follow();
    step.api.setPilotsList({}, std::nullopt);
    // Beside discovery and the scan: the device list never waits for the
    // pilots. The list is the competition's, not the session's: a connection
    // made meanwhile joins this load instead of sending its own.
    const std::optional<QString> competition = step.settings.competitionId();
    if (step.settings.isCompetitionMode() && competition && !competition->isEmpty())
        prefetchPilots(step.api, step.nimbra, step.settings, step.discovery);

    co_await look(step);
}

QCoro::Task<void> ConnectionFlow::look(const Step &step)
{
    if (ConnectionFlow *flow = step.owner()) {
        for (SearchRun &run : flow->m_searchRuns) {
            if (step.m_search == run.id)
                run.looking = true;
        }
        flow->m_looked = true;
        flow->m_lookOwed = false;
        emit flow->changed();
    }
    runInBackground(step.discovery.startDiscovery(step.api, step.settings), QStringLiteral("startDiscovery"));

    if (step.ble.connState() != BleConnState::disconnected)
        co_await step.ble.disconnect();

    if (!step.isCurrent())
        co_return;
    // Awaited, so that the search is over only once the scan runs (or failed to start).
    co_await runInBackground(step.ble.startScan(), QStringLiteral("startScan"));
}

QCoro::Task<void> ConnectionFlow::lookIfOwed(Step &step)
{
    // Only in the failed connection's session: a step that took the logger since keeps it.
    if (!m_lookOwed || !step.isCurrent())
        co_return;
    const StepHold searching = holdSearching(step);
    co_await look(step);
}

bool ConnectionFlow::cutsOffASearch() const
{
    return std::any_of(m_searchRuns.cbegin(), m_searchRuns.cend(), [](const SearchRun &run) { return !run.looking; });
}

QCoro::Task<void> ConnectionFlow::reportFirmwareCheck(ConnectionFlow *flow, ScreenGuard guard,
                                                      FirmwareUpdateCheck &check, SettingsService &settings)
{
    QString result;
    try {
        result = co_await check.checkAndDownloadFirmwareUpdate(settings);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in checkAndDownloadFirmwareUpdate: ") + failureText(e));
        co_return;
    }
    const std::optional<QString> shown = ConnectionRules::firmwareResultShown(result);
    if (!shown || !guard)
        co_return;
    co_await flow->m_screen.tellFirmwareSaved(*shown);
}

// --- pilot

QCoro::Task<void> ConnectionFlow::checkPilot(const Step &step)
{
    const std::optional<QString> serial = step.api.serialId();
    const std::optional<QString> competition = step.settings.competitionId();
    if (!step.settings.isCompetitionMode() || !serial || !competition)
        co_return;
    // The logger has answered; what the lookup waits for now is the pilots list.
    StepHold pilotsText;
    if (ConnectionFlow *flow = step.flow())
        pilotsText = flow->followPilotsList(step, competition);
    const bool found = co_await step.api.updateCurrentPilotInfo(step.nimbra, step.settings);
    pilotsText.release();
    // Offered unasked only when a list that loaded has no pilot for the
    // logger: after a failed load that is not known.
    if (found || step.api.pilotsState(competition) != ApiService::PilotsState::present)
        co_return;
    ConnectionFlow *flow = step.flow();
    if (flow && step.isCurrent())
        co_await flow->m_screen.assignPilot(*serial);
}

// --- Wi-Fi

QCoro::Task<void> ConnectionFlow::connectToDevice(QString address)
{
    if (m_busy)
        co_return;
    m_discovery.removeByIp(address);
    m_screen.showAddress(address);
    co_await connectWifi(address);
}

QCoro::Task<void> ConnectionFlow::connectWifi(QString address)
{
    if (m_busy)
        co_return;
    address = address.trimmed();
    if (address.isEmpty())
        co_return;

    if (cutsOffASearch())
        m_lookOwed = true;
    // A new session: every step of an earlier one stops at its next check.
    m_api.startSession();
    m_api.clearDeviceData();
    m_api.setDeviceIp(address);
    Step step(*this);
    StepHold busy = holdBusy(step, std::nullopt);

    if (ConnectionRules::bindsToLoggerNetwork(address))
        (void)co_await NetworkBindingService::bindToWifi();
    else
        co_await NetworkBindingService::unbind();
    if (!step.isCurrent())
        co_return;

    std::exception_ptr failure;
    try {
        co_await step.api.fetchDeviceStatus();
        if (step.isCurrent()) {
            debugPrint(QStringLiteral("[WiFi] connected: ") + step.api.serialId().value_or(QStringLiteral("null")));
            if (step.flow()) {
                co_await checkPilot(step);
                if (step.isCurrent() && step.flow())
                    step.discovery.clearDevices();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A later connection or a search owns the logger now, or the screen is out
    // of sight: this one ends in the idle form without a word, also after a
    // failure.
    if (!step.isCurrent() || !step.flow())
        co_return;
    if (!failure) {
        m_lookOwed = false;
        busy.release();
        finishConnected();
        co_return;
    }
    m_screen.tellConnectionError(failureText(failure));
    busy.release();
    co_await lookIfOwed(step);
}

// --- Bluetooth

QCoro::Task<std::optional<AvBleDevice>> ConnectionFlow::rescanFor(const Step &step, AvBleDevice device)
{
    co_await step.ble.startScan();
    // A pass only in the step's session: a search or a connection started
    // meanwhile has its own scan, which this one neither waits for nor stops.
    for (int pass = 0; pass < kRescanPasses && step.flow() && step.isCurrent(); ++pass) {
        const QList<AvBleDevice> seen = step.ble.devices();
        for (const AvBleDevice &entry : seen) {
            if (entry.id == device.id) {
                co_await step.ble.stopScan();
                co_return entry;
            }
        }
        co_await step.clock.sleep(kRescanPause);
    }
    if (step.isCurrent())
        co_await step.ble.stopScan();
    co_return std::nullopt;
}

QCoro::Task<ConnectionFlow::BleAttempt> ConnectionFlow::attemptBle(Step &step, AvBleDevice device, int attempt)
{
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    BleService &ble = step.ble;
    AvBleDevice target = device;
    if (attempt == 2) {
        debugPrint(QStringLiteral("[BLE] retry: reconnecting to ") + device.id
                   + QStringLiteral(" after a failed first attempt"));
        step.showStatus(AppLocalizations::of().bleStatusRetrying());
        co_await ble.disconnect();
        if (!step.isCurrent())
            co_return BleAttempt::stale;
        const std::optional<AvBleDevice> found = co_await rescanFor(step, device);
        if (found)
            target = *found;
        if (!step.isCurrent())
            co_return BleAttempt::stale;
    }
    // Named first: GCC 12 resumes a freed frame after a co_await in a condition.
    const bool linked = co_await ble.connect(target);
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    if (!linked) {
        const std::optional<QString> error = ble.lastError();
        throw GeneralException(error && !error->isEmpty() ? *error : QStringLiteral("No se pudo conectar"));
    }
    step.showStatus(AppLocalizations::of().readingData());
    const auto limit = attempt == 1 ? kFirstStatusTimeout : kSecondStatusTimeout;
    QJsonObject status = co_await ble.flashStatus(limit);
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    QMap<QString, QString> last = co_await ble.lastFlight();
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    step.api.clearDeviceData();
    step.follow();
    const Step told = step;
    std::function<void()> onClockSynced = [told] {
        if (ConnectionFlow *flow = told.flow())
            flow->m_screen.tellClockSynced();
    };
    // The load starts its session before its first wait.
    auto loading = step.api.loadFromBle(&ble, status, last, onClockSynced);
    step.follow();
    co_await std::move(loading);
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    co_await checkPilot(step);
    if (!step.isCurrent())
        co_return BleAttempt::stale;
    step.discovery.clearDevices();
    co_return BleAttempt::connected;
}

QCoro::Task<void> ConnectionFlow::connectBle(AvBleDevice device)
{
    if (m_busy)
        co_return;
    if (cutsOffASearch())
        m_lookOwed = true;
    // A new session: every step of an earlier one stops at its next check.
    m_api.startSession();
    // The connection goes on without the screen (a connection is finished for
    // the app), reaching the screen only while the step's guard holds.
    Step step(*this);
    StepHold busy = holdBusy(step, AppLocalizations::of().bleStatusConnecting());

    step.ble.removeDevice(device);
    co_await step.ble.stopScan();

    std::exception_ptr lastFailure;
    bool connected = false;
    for (int attempt = 1; attempt <= 2 && !connected; ++attempt) {
        try {
            const BleAttempt outcome = co_await attemptBle(step, device, attempt);
            // A later connection or a search owns the link now: this one ends
            // in the idle form without a word.
            if (outcome == BleAttempt::stale)
                co_return;
            connected = true;
        } catch (...) {
            lastFailure = std::current_exception();
            // The session moved on, or the user has left: no second attempt, no message.
            if (!step.isCurrent() || !step.flow())
                break;
        }
    }

    if (!step.isCurrent())
        co_return;
    // A link nobody will use holds the logger, which then stops advertising.
    if (!connected && step.ble.connState() != BleConnState::disconnected)
        co_await step.ble.disconnect();
    if (!step.flow())
        co_return;
    if (connected) {
        m_lookOwed = false;
        busy.release();
        finishConnected();
        co_return;
    }
    m_screen.tellConnectionError(failureText(lastFailure));
    busy.release();
    co_await lookIfOwed(step);
}
