#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_backend.h"
#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_link.h"
#include "services/ble/ble_link_session.h"
#include "utils/async/clock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <memory>
#include <optional>

class ServiceRegistry;

// The app's one Bluetooth LE link to a logger, seen from outside: the link
// session, the command channel on top of it, and the logger commands built on
// the channel. Every change of the link or scan state ends with changed().
class BleService : public BleLink {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using Request = BleCommandChannel::Request;

    explicit BleService(ServiceRegistry &registry);
    BleService(std::unique_ptr<BleBackend> backend, Clock &clock);
    ~BleService() override;

    // A user's connection: true when the link is up, false with lastError set.
    QCoro::Task<bool> connect(AvBleDevice device);
    // Returns at once when connected, else reconnects to the remembered logger.
    QCoro::Task<void> ensureConnected();
    QCoro::Task<void> disconnect() override;
    void dispose();

    QCoro::Task<void> stopScan();
    bool isScanning() const { return m_isScanning; }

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
    QCoro::Task<QJsonObject> hwStatus() override;
    QCoro::Task<QJsonObject> configGet() override;

    // The short id "AV-" + 8 hex digits, or "" when the serial has not that form.
    static QString macIdFromSerial(const std::optional<QString> &serial);

signals:
    void rxProgressChanged(int bytes);

private:
    // Sends a text command and reads its reply as a JSON object.
    QCoro::Task<QJsonObject> jsonCommand(Request request, int maxAttempts = 3,
                                         Duration timeout = BleCommandChannel::kTextIdleTimeout);

    std::unique_ptr<BleBackend> m_backend;
    Clock &m_clock;
    std::unique_ptr<BleLinkSession> m_link;
    std::unique_ptr<BleCommandChannel> m_channel;
    bool m_isScanning = false;
    bool m_disposed = false;
};
