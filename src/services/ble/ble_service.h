#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_backend.h"
#include "utils/async/async_lock.h"
#include "utils/async/completer.h"
#include "utils/async/clock.h"
#include "utils/notifier.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ServiceRegistry;

// The one Bluetooth LE link to a logger and its framed JSON command channel.
class BleService : public Notifier {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using Request = nlohmann::ordered_json;

    static constexpr Duration kConnectTimeout{15000};
    static constexpr Duration kKeepaliveInterval{5000};
    static constexpr Duration kReconnectPause{600};
    static constexpr Duration kSliceGap{30};
    static constexpr Duration kWatchdogTick{500};
    static constexpr Duration kTextIdleTimeout{8000};
    static constexpr Duration kRawIdleTimeout{10000};
    static constexpr Duration kMaxAttemptTime{300000};

    explicit BleService(ServiceRegistry &registry);
    BleService(std::unique_ptr<BleBackend> backend, Clock &clock);
    ~BleService() override;

    // A user's connection: true when the link is up, false with lastError set.
    QCoro::Task<bool> connect(AvBleDevice device);
    // Returns at once when connected, else reconnects to the remembered logger.
    QCoro::Task<void> ensureConnected();
    // Ends the link for good and forgets the logger. Never fails.
    QCoro::Task<void> disconnect();
    void dispose();

    QCoro::Task<void> stopScan();
    bool isScanning() const { return m_isScanning; }

    BleConnState connState() const { return m_connState; }
    bool canReconnect() const { return m_reconnectTarget.has_value(); }
    std::optional<QString> lastError() const { return m_lastError; }
    const std::optional<AvBleDevice> &connectedDevice() const { return m_connectedDevice; }
    const std::optional<AvBleDevice> &reconnectTarget() const { return m_reconnectTarget; }
    int rxProgress() const { return m_rxProgress; }
    int mtu() const { return m_mtu; }

    // The short id "AV-" + 8 hex digits, or "" when the serial has not that form.
    static QString macIdFromSerial(const std::optional<QString> &serial);
    // Largest request slice the MTU allows: mtu - 3, within 20..512.
    static int chunkSizeFor(int mtu);
    // Reverses the reply's byte stuffing (0x7D escapes the next byte XOR 0x20).
    static QByteArray cobsDecode(const QByteArray &bytes);

signals:
    void rxProgressChanged(int bytes);

private:
    friend class BleServiceTestAccess;
    template <class T>
    struct AttemptResult;

    QCoro::Task<bool> connectInternal(AvBleDevice device);
    void keepalive();
    void onDisconnected();
    QCoro::Task<void> dropLink();
    QCoro::Task<void> cleanupConnection();
    void expectIntentionalDisconnect();

    QCoro::Task<QString> sendCommand(Request request, int maxAttempts = 3, Duration timeout = kTextIdleTimeout);
    QCoro::Task<QByteArray> sendCommandRaw(Request request);
    template <class T>
    QCoro::Task<T> withCommandLock(std::function<QCoro::Task<T>()> action);
    // Connects when needed; fails with the link-down signal when that does not work.
    QCoro::Task<void> connectForAttempt();
    // Clears the receive state and writes the request whose reply waiter is armed;
    // a failed write drops that waiter (raw or text) and reports the link down.
    QCoro::Task<void> writeRequest(Request request, bool raw);
    QCoro::Task<QString> sendOnce(Request request, Duration timeout);
    QCoro::Task<QByteArray> sendOnceRaw(Request request);
    QCoro::Task<void> writeCommand(QByteArray bytes);
    void onResponse(const QByteArray &bytes);
    template <class T>
    QCoro::Task<T> awaitWithIdleTimeout(Completer<T> waiter, Duration timeout, QString cmd,
                                        std::function<void()> onTimeout);

    static QString rate(qint64 bytes, qint64 ms);
    static QString secs(qint64 ms);
    qint64 attemptElapsed() const;
    QString rssiLabel() const;
    QCoro::Task<void> refreshRssi();
    void setRxProgress(int bytes);
    bool textPending() const { return m_pendingText && !m_pendingText->isCompleted(); }
    bool rawPending() const { return m_pendingRaw && !m_pendingRaw->isCompleted(); }

    std::unique_ptr<BleBackend> m_backend;
    Clock &m_clock;

    BleConnState m_connState = BleConnState::disconnected;
    std::optional<AvBleDevice> m_connectedDevice;
    std::optional<AvBleDevice> m_reconnectTarget;
    std::optional<QString> m_lastError;
    QMetaObject::Connection m_connSub;
    QMetaObject::Connection m_notifySub;
    Timer m_keepaliveTimer;
    bool m_isScanning = false;
    bool m_disposed = false;

    int m_mtu = 23;
    QByteArray m_rxBuf;
    bool m_inFrame = false;
    std::optional<Completer<QString>> m_pendingText;
    std::optional<Completer<QByteArray>> m_pendingRaw;
    qint64 m_lastRxAt = 0;
    std::optional<qint64> m_attemptStart;
    AsyncLock m_commandLock;
    int m_rxProgress = 0;
    std::optional<int> m_rssi;
    std::optional<QString> m_disconnectReason;
};
