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

#include <QLineEdit>

using namespace std::chrono_literals;

namespace {
constexpr auto kFirstStatusTimeout = 4000ms;
constexpr auto kSecondStatusTimeout = 6000ms;
constexpr int kRescanPasses = 10;
constexpr auto kRescanPause = 500ms;
constexpr int kClockSnackMs = 2000;
} // namespace

bool HomeView::bindsToLoggerNetwork(const QString &address)
{
    return address.startsWith(QStringLiteral("192.168.4."));
}

void HomeView::beginConnection()
{
    ++*m_connectionCount;
}

void HomeView::showConnectionError(const QString &failureText)
{
    SnackBarOptions options;
    options.background = AppTheme::colors().error;
    SnackBarHost::show(this, AppLocalizations::of(this).connectionError(failureText), options);
}

void HomeView::finishConnected()
{
    // Either call may replace this view: nothing of it is touched afterwards.
    if (m_api.isRecovery())
        showRecoveryDialog();
    else if (m_onConnected)
        m_onConnected();
}

QCoro::Task<void> HomeView::checkPilot(QPointer<HomeView> self, Services s)
{
    const std::optional<QString> serial = s.api->serialId();
    if (!s.settings->isCompetitionMode() || !serial || !s.settings->competitionId())
        co_return;
    const bool found = co_await s.api->updateCurrentPilotInfo(*s.nimbra, *s.settings);
    if (!found && isMounted(self) && s.alive())
        co_await PilotAssignmentDialog::show(self, *serial, *s.api, *s.nimbra, *s.settings);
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

    QPointer<HomeView> self(this);
    const Services s = services();
    const auto gone = [&s] { return !s.alive(); };

    beginConnection();
    s.api->clearDeviceData();
    s.api->setDeviceIp(address);
    setBusy(true);

    if (bindsToLoggerNetwork(address))
        (void)co_await NetworkBindingService::bindToWifi();
    else
        co_await NetworkBindingService::unbind();

    std::exception_ptr failure;
    try {
        if (gone())
            co_return;
        co_await s.api->fetchDeviceStatus();
        if (gone())
            co_return;
        debugPrint(QStringLiteral("[WiFi] connected: ") + s.api->serialId().value_or(QStringLiteral("null")));
        if (!isMounted(self))
            co_return;
        co_await checkPilot(self, s);
        if (isMounted(self) && !gone())
            s.discovery->clearDevices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isMounted(self) || gone())
        co_return;
    if (failure)
        showConnectionError(failureText(failure));
    setBusy(false);
    if (!failure)
        finishConnected();
}

// --- Bluetooth

QCoro::Task<std::optional<AvBleDevice>> HomeView::rescanFor(QPointer<HomeView> self, QPointer<BleService> ble,
                                                            Clock &clock, AvBleDevice device)
{
    co_await ble->startScan();
    for (int pass = 0; pass < kRescanPasses && isMounted(self) && ble; ++pass) {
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
    QPointer<HomeView> self(this);
    const Services s = services();
    Clock &clock = m_clock;
    // Services gone (the app is closing) end the flow like a view that is gone.
    const auto requireServices = [&s] {
        if (!s.alive())
            throw StateError(QStringLiteral("closing"));
    };

    beginConnection();
    m_statusText = AppLocalizations::of(this).bleStatusConnecting();
    setBusy(true);
    s.ble->removeDevice(device);
    co_await s.ble->stopScan();

    std::exception_ptr lastFailure;
    bool connected = false;
    for (int attempt = 1; attempt <= 2 && !connected; ++attempt) {
        try {
            requireServices();
            BleService &ble = *s.ble;
            AvBleDevice target = device;
            if (attempt == 2) {
                debugPrint(QStringLiteral("[BLE] retry: reconnecting to ") + device.id
                           + QStringLiteral(" after a failed first attempt"));
                if (isMounted(self))
                    self->setStatusText(AppLocalizations::of(self).bleStatusRetrying());
                co_await ble.disconnect();
                requireServices();
                if (std::optional<AvBleDevice> found = co_await rescanFor(self, s.ble, clock, device))
                    target = *found;
                requireServices();
            }
            if (!co_await ble.connect(target)) {
                requireServices();
                const std::optional<QString> error = ble.lastError();
                throw GeneralException(error && !error->isEmpty() ? *error : QStringLiteral("No se pudo conectar"));
            }
            requireServices();
            if (isMounted(self))
                self->setStatusText(AppLocalizations::of(self).readingData());
            const auto limit = attempt == 1 ? kFirstStatusTimeout : kSecondStatusTimeout;
            QJsonObject status = co_await ble.flashStatus(limit);
            requireServices();
            QMap<QString, QString> last = co_await ble.lastFlight();
            requireServices();
            s.api->clearDeviceData();
            std::function<void()> onClockSynced = [self] {
                if (!isMounted(self))
                    return;
                SnackBarOptions options;
                options.durationMs = kClockSnackMs;
                SnackBarHost::show(self, AppLocalizations::of(self).bleDeviceTimeUpdated(), options);
            };
            co_await s.api->loadFromBle(&ble, status, last, onClockSynced);
            requireServices();
            co_await checkPilot(self, s);
            requireServices();
            s.discovery->clearDevices();
            connected = true;
        } catch (...) {
            lastFailure = std::current_exception();
            // The user has left: no second attempt, no message.
            if (!isMounted(self) || !s.alive())
                co_return;
        }
    }

    if (!isMounted(self))
        co_return;
    if (connected) {
        self->m_statusText.reset();
        self->setBusy(false);
        self->finishConnected();
        co_return;
    }
    self->showConnectionError(failureText(lastFailure));
    self->m_statusText.reset();
    self->setBusy(false);
}
