// Connecting from the home view: over Wi-Fi to the address in the field, over
// Bluetooth to a logger of the scan list.
#include "views/home/home_view.h"

#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "services/wifi/network_binding_service.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QLineEdit>

using namespace std::chrono_literals;

namespace {
constexpr auto kFirstStatusTimeout = 4000ms;
constexpr auto kSecondStatusTimeout = 6000ms;
constexpr int kRescanPasses = 10;
constexpr auto kRescanPause = 500ms;
constexpr int kClockSnackMs = 2000;

// Thrown inside a connection flow whose session was replaced.
struct StaleSession {};
} // namespace

bool HomeView::bindsToLoggerNetwork(const QString &address)
{
    return address.startsWith(QStringLiteral("192.168.4."));
}

void HomeView::showConnectionError(const QString &failureText)
{
    SnackBarHost::show(this, MessageKind::failure, AppLocalizations::of(this).connectionError(failureText));
}

void HomeView::finishConnected()
{
    // Either call may replace this view: nothing of it is touched afterwards.
    if (m_api.isRecovery())
        showRecoveryDialog();
    else if (m_onConnected)
        m_onConnected();
}

QCoro::Task<void> HomeView::checkPilot(HomeView *view, ViewGuard guard, Session s)
{
    const std::optional<QString> serial = s.api->serialId();
    if (!s.settings->isCompetitionMode() || !serial || !s.settings->competitionId())
        co_return;
    const bool found = co_await s.api->updateCurrentPilotInfo(*s.nimbra, *s.settings);
    if (!found && guard && s.isCurrent())
        co_await PilotAssignmentDialog::show(view, *serial, *s.api, *s.nimbra, *s.settings);
}

// --- Wi-Fi

QCoro::Task<void> HomeView::connectToDevice(QString address)
{
    if (m_busy)
        co_return;
    m_discovery.removeByIp(address);
    m_address->lineEdit()->setText(address);
    co_await fetchStatus();
}

QCoro::Task<void> HomeView::fetchStatus()
{
    // One connection at a time: a second one would mix two loggers' data.
    if (m_busy)
        co_return;
    const QString address = addressText().trimmed();
    if (address.isEmpty())
        co_return;

    ViewGuard guard(this);
    // A new session: every flow of an earlier one stops at its next check.
    m_api.startSession();
    m_api.clearDeviceData();
    m_api.setDeviceIp(address);
    Session s = session();
    setBusy(true);

    if (bindsToLoggerNetwork(address))
        (void)co_await NetworkBindingService::bindToWifi();
    else
        co_await NetworkBindingService::unbind();

    std::exception_ptr failure;
    try {
        if (!s.isCurrent())
            throw StaleSession();
        co_await s.api->fetchDeviceStatus();
        if (!s.isCurrent())
            throw StaleSession();
        debugPrint(QStringLiteral("[WiFi] connected: ") + s.api->serialId().value_or(QStringLiteral("null")));
        if (!guard)
            co_return;
        co_await checkPilot(this, guard, s);
        if (!s.isCurrent())
            throw StaleSession();
        if (guard)
            s.discovery->clearDevices();
    } catch (const StaleSession &) {
        // A later connection owns the logger now: this one ends without a word.
        if (guard)
            setBusy(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || !s.isCurrent())
        co_return;
    if (failure)
        showConnectionError(failureText(failure));
    setBusy(false);
    if (!failure)
        finishConnected();
}

// --- Bluetooth

QCoro::Task<std::optional<AvBleDevice>> HomeView::rescanFor(ViewGuard guard, QPointer<BleService> ble, Clock &clock,
                                                            AvBleDevice device)
{
    co_await ble->startScan();
    for (int pass = 0; pass < kRescanPasses && guard && ble; ++pass) {
        const QList<AvBleDevice> seen = ble->devices();
        for (const AvBleDevice &entry : seen) {
            if (entry.id == device.id) {
                co_await ble->stopScan();
                co_return entry;
            }
        }
        co_await clock.sleep(kRescanPause);
    }
    if (ble)
        co_await ble->stopScan();
    co_return std::nullopt;
}

QCoro::Task<void> HomeView::connectBle(AvBleDevice device)
{
    if (m_busy)
        co_return;
    ViewGuard guard(this);
    // The flow goes on without the view (a connection is finished for the
    // app), reaching it only while the guard holds.
    // A new session: every flow of an earlier one stops at its next check.
    m_api.startSession();
    Session s = session();
    Clock &clock = m_clock;
    // Services gone (the app is closing) or a later connection end the flow
    // like a view that is gone.
    const auto requireSession = [&s] {
        if (!s.isCurrent())
            throw StaleSession();
    };

    m_statusText = AppLocalizations::of(this).bleStatusConnecting();
    setBusy(true);
    s.ble->removeDevice(device);
    co_await s.ble->stopScan();

    std::exception_ptr lastFailure;
    bool connected = false;
    bool stale = false;
    for (int attempt = 1; attempt <= 2 && !connected; ++attempt) {
        try {
            requireSession();
            BleService &ble = *s.ble;
            AvBleDevice target = device;
            if (attempt == 2) {
                debugPrint(QStringLiteral("[BLE] retry: reconnecting to ") + device.id
                           + QStringLiteral(" after a failed first attempt"));
                if (guard)
                    setStatusText(AppLocalizations::of(this).bleStatusRetrying());
                co_await ble.disconnect();
                requireSession();
                const std::optional<AvBleDevice> found = co_await rescanFor(guard, s.ble, clock, device);
                if (found)
                    target = *found;
                requireSession();
            }
            // Named first: GCC 12 resumes a freed frame after a co_await in a condition.
            const bool linked = co_await ble.connect(target);
            if (!linked) {
                requireSession();
                const std::optional<QString> error = ble.lastError();
                throw GeneralException(error && !error->isEmpty() ? *error : QStringLiteral("No se pudo conectar"));
            }
            requireSession();
            if (guard)
                setStatusText(AppLocalizations::of(this).readingData());
            const auto limit = attempt == 1 ? kFirstStatusTimeout : kSecondStatusTimeout;
            QJsonObject status = co_await ble.flashStatus(limit);
            requireSession();
            QMap<QString, QString> last = co_await ble.lastFlight();
            requireSession();
            s.api->clearDeviceData();
            s.follow();
            std::function<void()> onClockSynced = [this, guard] {
                if (!guard)
                    return;
                SnackBarOptions options;
                options.durationMs = kClockSnackMs;
                SnackBarHost::show(this, MessageKind::neutral, AppLocalizations::of(this).bleDeviceTimeUpdated(), options);
            };
            // The load starts its session before its first wait.
            auto loading = s.api->loadFromBle(&ble, status, last, onClockSynced);
            s.follow();
            co_await std::move(loading);
            requireSession();
            co_await checkPilot(this, guard, s);
            requireSession();
            s.discovery->clearDevices();
            connected = true;
        } catch (const StaleSession &) {
            stale = true;
            break;
        } catch (...) {
            lastFailure = std::current_exception();
            // The user has left: no second attempt, no message.
            if (!guard)
                break;
        }
    }

    if (stale) {
        // A later connection owns the link now: this one ends without a word.
        if (guard) {
            m_statusText.reset();
            setBusy(false);
        }
        co_return;
    }
    // A link nobody will use holds the logger, which then stops advertising.
    if (!connected && s.isCurrent() && s.ble->connState() != BleConnState::disconnected)
        co_await s.ble->disconnect();
    if (!guard)
        co_return;
    if (connected) {
        m_statusText.reset();
        setBusy(false);
        finishConnected();
        co_return;
    }
    showConnectionError(failureText(lastFailure));
    m_statusText.reset();
    setBusy(false);
}
