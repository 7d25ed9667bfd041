#pragma once

#include "services/ble/ble_link.h"
#include "utils/async/completer.h"
#include "utils/failures.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <deque>
#include <optional>

// A Bluetooth link whose state and replies the test sets; records the commands.
class FakeBleLink : public BleLink {
    Q_OBJECT
public:
    using BleLink::BleLink;

    BleConnState state = BleConnState::connected;
    bool reconnect = true;
    std::optional<QJsonObject> hwStatusReply; // none: the command fails
    std::optional<QJsonObject> configGetReply;
    QStringList commands;

    BleConnState connState() const override { return state; }
    bool canReconnect() const override { return reconnect; }
    const std::optional<AvBleDevice> &connectedDevice() const override { return device; }
    int rxProgress() const override { return progress; }

    // Moves the link to a state and tells the listeners.
    void setState(BleConnState s, bool canReconnectAfter)
    {
        state = s;
        reconnect = canReconnectAfter;
        notifyListeners();
    }

    QCoro::Task<void> disconnect() override
    {
        commands << QStringLiteral("disconnect");
        reconnect = false;
        state = BleConnState::disconnected;
        notifyListeners();
        co_return;
    }
    QCoro::Task<QJsonObject> hwStatus() override
    {
        commands << QStringLiteral("hwstatus");
        if (!hwStatusReply)
            throw GeneralException(QStringLiteral("Sin respuesta a hwstatus"));
        co_return *hwStatusReply;
    }
    QCoro::Task<QJsonObject> configGet() override
    {
        commands << QStringLiteral("config_get");
        if (!configGetReply)
            throw GeneralException(QStringLiteral("Sin respuesta a config_get"));
        co_return *configGetReply;
    }

    // --- session commands and transfers
    std::optional<AvBleDevice> device;
    int progress = 0;
    std::optional<QJsonObject> versionReply; // none: the command fails
    std::optional<QJsonObject> rtcStatusReply;
    std::optional<QJsonObject> setTimeReply;
    std::optional<QString> flightsListReply;
    QMap<int, QJsonObject> flights; // flight number -> map; others fail
    bool reconnectSucceeds = true;
    QList<QPair<QString, QString>> cachedNames;
    // While set, every transfer (flights_list, flight_telemetry) waits for release().
    bool holdTransfers = false;

    int heldTransfers() const { return int(m_held.size()); }
    // Lets the oldest held transfer answer.
    void release()
    {
        if (m_held.empty())
            return;
        Completer<void> gate = m_held.front();
        m_held.pop_front();
        gate.complete();
    }
    void setProgress(int bytes)
    {
        progress = bytes;
        emit rxProgressChanged(bytes);
    }

    QCoro::Task<void> ensureConnected() override
    {
        commands << QStringLiteral("ensure_connected");
        if (state == BleConnState::connected)
            co_return;
        if (!reconnect || !reconnectSucceeds)
            throw StateError(QStringLiteral("No se pudo reconectar"));
        setState(BleConnState::connected, true);
    }
    QCoro::Task<QString> flightsList() override
    {
        commands << QStringLiteral("flights_list");
        co_await gate();
        if (!flightsListReply)
            throw TimeoutException(QStringLiteral("Sin respuesta a flights_list"));
        co_return *flightsListReply;
    }
    QCoro::Task<QJsonObject> flightTelemetry(int id) override
    {
        commands << QStringLiteral("flight_telemetry %1").arg(id);
        co_await gate();
        if (!flights.contains(id))
            throw TimeoutException(QStringLiteral("Sin respuesta a flight_telemetry"));
        co_return flights.value(id);
    }
    QCoro::Task<QJsonObject> version() override
    {
        commands << QStringLiteral("version");
        if (!versionReply)
            throw GeneralException(QStringLiteral("Sin respuesta a version"));
        co_return *versionReply;
    }
    QCoro::Task<QJsonObject> rtcStatus() override
    {
        commands << QStringLiteral("rtc_status");
        if (!rtcStatusReply)
            throw GeneralException(QStringLiteral("Sin respuesta a rtc_status"));
        co_return *rtcStatusReply;
    }
    QCoro::Task<QJsonObject> setTime(int ms, qint64 secs) override
    {
        commands << QStringLiteral("set_time %1 %2").arg(secs).arg(ms);
        if (!setTimeReply)
            throw GeneralException(QStringLiteral("Sin respuesta a set_time"));
        co_return *setTimeReply;
    }
    void cacheDeviceName(const QString &id, const QString &name) override { cachedNames.append({id, name}); }

signals:
    void rxProgressChanged(int bytes);

private:
    QCoro::Task<void> gate()
    {
        if (!holdTransfers)
            co_return;
        Completer<void> released;
        m_held.push_back(released);
        co_await released;
    }

    std::deque<Completer<void>> m_held;
};
