#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_backend.h"
#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_link.h"
#include "services/ble/ble_link_session.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/json_text.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
class ServiceRegistry;

// The app's one Bluetooth LE link to a logger, seen from outside: the link
// session, the command channel on top of it, and the logger commands built on
// the channel. Every change of the link or scan state ends with changed().
class BleService : public BleLink {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using Request = BleCommandChannel::Request;
    using Fields = BleLink::Fields;     // keys in the caller's order, written after "cmd"
    using Progress = BleLink::Progress; // share of the image sent so far, 0 to 1

    static constexpr Duration kFlashStatusTimeout{6000};
    static constexpr Duration kOtaAckTimeout{15000};

    explicit BleService(ServiceRegistry &registry);
    // Without a store the name and short-id caches live in memory only.
    BleService(std::unique_ptr<BleBackend> backend, Clock &clock, PreferencesStore *store = nullptr);
    ~BleService() override;

    // A user's connection: true when the link is up, false with lastError set.
    QCoro::Task<bool> connect(AvBleDevice device);
    // Returns at once when connected, else reconnects to the remembered logger.
    QCoro::Task<void> ensureConnected();
    QCoro::Task<void> disconnect() override;
    void dispose();

    // Scan: never fail; errors go to lastError.
    QCoro::Task<void> startScan();
    QCoro::Task<void> stopScan();
    bool isScanning() const { return m_isScanning; }
    // Loggers of the latest scan result, first seen first.
    QList<AvBleDevice> devices() const { return m_devices; }
    void removeDevice(const AvBleDevice &device);
    // A learned name (trimmed) or short id, kept in the preferences store.
    void cacheDeviceName(const QString &id, const QString &name);
    void cacheMacId(const QString &id, const QString &macId);

    BleConnState connState() const override { return m_link->connState(); }
    bool canReconnect() const override { return m_link->canReconnect(); }
    std::optional<QString> lastError() const { return m_link->lastError(); }
    const std::optional<AvBleDevice> &connectedDevice() const { return m_link->connectedDevice(); }
    const std::optional<AvBleDevice> &reconnectTarget() const { return m_link->reconnectTarget(); }
    int rxProgress() const { return m_channel->rxProgress(); }
    int mtu() const { return m_link->mtu(); }

    // The parts, for the logger commands and the firmware upload built on them.
    BleLinkSession &link() { return *m_link; }
    BleCommandChannel &channel() { return *m_channel; }

    // Logger commands.
    QCoro::Task<QString> flightsList();
    // The flight's blob, decoded into a flight data map (0: the latest flight).
    QCoro::Task<QJsonObject> flightTelemetry(int id);
    QCoro::Task<QJsonObject> configGet() override;
    QCoro::Task<void> configSet(Fields values) override;
    QCoro::Task<QJsonObject> hwStatus() override;
    QCoro::Task<QJsonObject> rtcStatus();
    // "set_time" with secs since 1970 UTC and their millisecond part.
    QCoro::Task<QJsonObject> setTime(int ms, qint64 secs);
    // The same with UTC now from the clock.
    QCoro::Task<QJsonObject> setTime();
    QCoro::Task<QJsonObject> version();
    // The reply read as a URL query string.
    QCoro::Task<QMap<QString, QString>> lastFlight();
    QCoro::Task<void> sleep() override;
    // A lost link or a time-out counts as done: the logger restarts.
    QCoro::Task<void> erase() override;
    QCoro::Task<void> wifiSet(Fields values) override;
    // Also learns the connected logger's short id from "serial".
    QCoro::Task<QJsonObject> flashStatus(Duration timeout = kFlashStatusTimeout);

    // Firmware ("fw") or web-UI ("ui") image in acknowledged blocks.
    QCoro::Task<void> otaUpload(QByteArray image, QString md5, Progress onProgress, QString target) override;

    // The short id "AV-" + 8 hex digits, or "" when the serial has not that form.
    static QString macIdFromSerial(const std::optional<QString> &serial);
    // The reply of "last_flight" as a map (form-encoded query string).
    static QMap<QString, QString> parseLastFlight(const QString &reply);

signals:
    void rxProgressChanged(int bytes);

private:
    // Sends a text command and reads its reply as a JSON object.
    QCoro::Task<QJsonObject> jsonCommand(Request request, int maxAttempts = 3,
                                         Duration timeout = BleCommandChannel::kTextIdleTimeout);

    // Sends a text command whose reply must carry "ok" true.
    QCoro::Task<QJsonObject> okCommand(Request request, QString failedText, int maxAttempts = 3,
                                       Duration timeout = BleCommandChannel::kTextIdleTimeout);
    // "cmd" first, then the caller's keys in their order.
    static Request withFields(const char *cmd, const Fields &values);
    QCoro::Task<void> uploadBlocks(QByteArray image, Progress onProgress, qint64 chunk);

    QCoro::Task<void> scan();
    void onScanResults(const QList<BleScanResult> &results);
    void loadCaches();
    void persistCache(const QString &key, const QHash<QString, QString> &cache);
    void maybeResolveNames();
    QCoro::Task<void> resolveName(AvBleDevice device);

    std::unique_ptr<BleBackend> m_backend;
    Clock &m_clock;
    PreferencesStore *m_store = nullptr;
    std::unique_ptr<BleLinkSession> m_link;
    std::unique_ptr<BleCommandChannel> m_channel;
    bool m_isScanning = false;
    bool m_disposed = false;

    QList<AvBleDevice> m_devices;
    QHash<QString, QString> m_nameCache;
    QHash<QString, QString> m_macIdCache;
    bool m_cachesLoaded = false;
    bool m_learnedBeforeLoad = false;
    QSet<QString> m_nameTried;
    QSet<QString> m_nameUnreachable; // tried, but the connection failed
    std::optional<Completer<void>> m_resolving;
    int m_connectsWaiting = 0; // user connections waiting for a resolution to end
    QMetaObject::Connection m_scanSub;
    QMetaObject::Connection m_scanErrorSub;
    QMetaObject::Connection m_scanStateSub;
};
