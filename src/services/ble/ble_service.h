#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_backend.h"
#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_firmware_upload.h"
#include "services/ble/ble_link.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_logger_commands.h"
#include "services/ble/ble_name_cache.h"
#include "services/ble/ble_name_resolver.h"
#include "services/ble/ble_scanner.h"
#include "utils/async/clock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <memory>
#include <optional>

class PreferencesStore;
class ServiceRegistry;

// The app's one Bluetooth LE link to a logger, seen from outside: it wires the
// link session, the command channel, the scanner, the name cache and resolver,
// the logger commands and the firmware upload, and hands each call to its
// part. Every change of the link, scan or cache state ends with changed().
class BleService : public BleLink {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using Fields = BleLink::Fields;     // keys in the caller's order, written after "cmd"
    using Progress = BleLink::Progress; // share of the image sent so far, 0 to 1

    static constexpr Duration kFlashStatusTimeout = BleLoggerCommands::kFlashStatusTimeout;

    explicit BleService(ServiceRegistry &registry);
    // Without a store the name and short-id caches live in memory only.
    BleService(std::unique_ptr<BleBackend> backend, Clock &clock, PreferencesStore *store = nullptr);
    ~BleService() override;

    // A user's connection: true when the link is up, false with lastError set.
    QCoro::Task<bool> connect(AvBleDevice device);
    // Returns at once when connected, else reconnects to the remembered logger.
    QCoro::Task<void> ensureConnected() override { return m_link->ensureConnected(); }
    QCoro::Task<void> disconnect() override { return m_link->disconnect(); }
    void dispose();

    // Scan: never fail; errors go to lastError.
    QCoro::Task<void> startScan();
    QCoro::Task<void> stopScan() { return m_scanner->stopScan(); }
    bool isScanning() const { return m_scanner->isScanning(); }
    // Loggers of the latest scan result, first seen first.
    QList<AvBleDevice> devices() const { return m_scanner->devices(); }
    void removeDevice(const AvBleDevice &device) { m_scanner->removeDevice(device); }
    // A learned name (trimmed) or short id, kept in the preferences store.
    void cacheDeviceName(const QString &id, const QString &name) override { m_names->setName(id, name); }
    void cacheMacId(const QString &id, const QString &macId) { m_names->setMacId(id, macId); }

    BleConnState connState() const override { return m_link->connState(); }
    bool canReconnect() const override { return m_link->canReconnect(); }
    std::optional<QString> lastError() const { return m_link->lastError(); }
    const std::optional<AvBleDevice> &connectedDevice() const override { return m_link->connectedDevice(); }
    const std::optional<AvBleDevice> &reconnectTarget() const { return m_link->reconnectTarget(); }
    int rxProgress() const override { return m_channel->rxProgress(); }
    int mtu() const { return m_link->mtu(); }

    // Logger commands.
    QCoro::Task<QString> flightsList() override { return m_commands->flightsList(); }
    // The flight's blob, decoded into a flight data map (0: the latest flight).
    QCoro::Task<FlightDataMap> flightTelemetry(int id) override { return m_commands->flightTelemetry(id); }
    QCoro::Task<QJsonObject> configGet() override { return m_commands->configGet(); }
    QCoro::Task<void> configSet(Fields values) override { return m_commands->configSet(std::move(values)); }
    QCoro::Task<QJsonObject> hwStatus() override { return m_commands->hwStatus(); }
    QCoro::Task<QJsonObject> rtcStatus() override { return m_commands->rtcStatus(); }
    // "set_time" with secs since 1970 UTC and their millisecond part.
    QCoro::Task<QJsonObject> setTime(int ms, qint64 secs) override { return m_commands->setTime(ms, secs); }
    // The same with UTC now from the clock.
    QCoro::Task<QJsonObject> setTime() { return m_commands->setTime(); }
    QCoro::Task<QJsonObject> version() override { return m_commands->version(); }
    // The reply read as a URL query string.
    QCoro::Task<QMap<QString, QString>> lastFlight() override { return m_commands->lastFlight(); }
    QCoro::Task<void> sleep() override { return m_commands->sleep(); }
    // A lost link or a time-out counts as done: the logger restarts.
    QCoro::Task<void> erase() override { return m_commands->erase(); }
    QCoro::Task<void> wifiSet(Fields values) override { return m_commands->wifiSet(std::move(values)); }
    // Also learns the connected logger's short id from "serial".
    QCoro::Task<QJsonObject> flashStatus(Duration timeout = kFlashStatusTimeout) override
    {
        return m_commands->flashStatus(timeout);
    }

    // Firmware ("fw") or web-UI ("ui") image in acknowledged blocks.
    QCoro::Task<void> otaUpload(QByteArray image, QString md5, Progress onProgress, QString target) override
    {
        return m_upload->otaUpload(std::move(image), std::move(md5), std::move(onProgress), std::move(target));
    }
    void abortOtaUpload() override { m_upload->abort(); }

private:
    std::unique_ptr<BleBackend> m_backend;
    std::unique_ptr<BleLinkSession> m_link;
    std::unique_ptr<BleCommandChannel> m_channel;
    std::unique_ptr<BleNameCache> m_names;
    std::unique_ptr<BleScanner> m_scanner;
    std::unique_ptr<BleLoggerCommands> m_commands;
    std::unique_ptr<BleFirmwareUpload> m_upload;
    std::unique_ptr<BleNameResolver> m_resolver;
    bool m_disposed = false;
};
