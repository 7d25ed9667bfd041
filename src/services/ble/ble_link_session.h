#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_backend.h"
#include "utils/async/attempts.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/timer_group.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BleCommandChannel;

// The one Bluetooth LE link to a logger: the connection sequence, the
// keepalive, link loss and the reconnection that commands rely on. One
// connection attempt owns the link state at a time; a newer attempt replaces
// it, and a replaced attempt changes nothing shared any more.
class BleLinkSession : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kConnectTimeout{15000};
    static constexpr Duration kKeepaliveInterval{5000};
    static constexpr Duration kReconnectPause{600};

    BleLinkSession(BleBackend &backend, Clock &clock, QObject *parent = nullptr);
    ~BleLinkSession() override;

    // The channel (it attaches itself) whose waiters the link's clean-up fails
    // and whose idleness the keepalive asks; the scan to stop first, wired by the owner.
    void setChannel(BleCommandChannel *channel) { m_channel = channel; }
    void setStopScan(std::function<QCoro::Task<void>()> stopScan) { m_stopScan = std::move(stopScan); }

    // A user's connection: true when the link is up, false with lastError set.
    QCoro::Task<bool> connect(AvBleDevice device);
    // The connection sequence alone (background name resolution): no user mark.
    QCoro::Task<bool> connectInternal(AvBleDevice device);
    // Returns at once when connected; joins a connection attempt in progress;
    // else reconnects to the remembered logger.
    QCoro::Task<void> ensureConnected();
    // Ends the link for good and forgets the logger. Never fails.
    QCoro::Task<void> disconnect();
    // Before a retry: like disconnect() but the logger stays remembered.
    QCoro::Task<void> dropLink();
    // The coming link loss is final (sleep, erase, restart).
    void expectIntentionalDisconnect();
    // The firmware upload stops the keepalive for good.
    void stopKeepalive() { m_keepaliveTimer.reset(); }
    void dispose();

    BleConnState connState() const { return m_connState; }
    bool canReconnect() const { return m_reconnectTarget.has_value(); }
    bool userConnecting() const { return m_userConnecting; }
    void setUserConnecting(bool connecting) { m_userConnecting = connecting; }
    // A connection sequence (user, reconnection or resolution) is under way.
    bool attemptRunning() const { return m_attempt != nullptr; }
    std::optional<QString> lastError() const { return m_lastError; }
    // The scan shares the link's last error text.
    void setLastError(std::optional<QString> text) { m_lastError = std::move(text); }
    const std::optional<AvBleDevice> &connectedDevice() const { return m_connectedDevice; }
    const std::optional<AvBleDevice> &reconnectTarget() const { return m_reconnectTarget; }
    int mtu() const { return m_mtu; }
    // Why the link last went down ("null" in log lines when unknown).
    std::optional<QString> disconnectReason() const { return m_disconnectReason; }
    void setDisconnectReason(const QString &reason) { m_disconnectReason = reason; }

    QString rssiLabel() const;
    QCoro::Task<void> refreshRssi();

signals:
    // Every change of the link state.
    void changed();

private:
    struct Attempt;

    std::shared_ptr<Attempt> beginAttempt(const AvBleDevice &device);
    void abandonAttempt();
    QCoro::Task<bool> runSequence(std::shared_ptr<Attempt> attempt);
    void keepalive();
    void onDisconnected();
    QCoro::Task<void> cleanupConnection();
    QCoro::Task<void> endLink(bool forget);

    BleBackend &m_backend;
    Clock &m_clock;
    BleCommandChannel *m_channel = nullptr;
    std::function<QCoro::Task<void>()> m_stopScan;
    TimerGroup m_timers;

    BleConnState m_connState = BleConnState::disconnected;
    std::optional<AvBleDevice> m_connectedDevice;
    std::optional<AvBleDevice> m_reconnectTarget;
    std::optional<QString> m_lastError;
    std::optional<QString> m_disconnectReason;
    std::optional<int> m_rssi;
    int m_mtu = 23;
    bool m_userConnecting = false;
    bool m_disposed = false;
    // The attempt under way, if any; only the current one changes the link state.
    Attempts m_attempts;
    std::shared_ptr<Attempt> m_attempt;
    QMetaObject::Connection m_connSub;
    QMetaObject::Connection m_notifySub;
    Timer m_keepaliveTimer;
    bool m_keepaliveInFlight = false;
};
