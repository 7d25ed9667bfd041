#pragma once

#include "services/ble/av_ble_device.h"
#include "services/ble/ble_types.h"
#include "utils/bin/flight_data_map.h"
#include "utils/failures.h"
#include "utils/notifier.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>

#include <optional>

// What the device data service needs of the Bluetooth link. BleService is the
// implementation; tests hand a fake. Every change of the link state ends with
// changed(); rxProgressChanged() follows the bytes of the reply being received.
class BleLink : public Notifier {
    Q_OBJECT
public:
    using Notifier::Notifier;
    // Request keys in the order they are written after "cmd".
    using Fields = nlohmann::ordered_json;
    // Share of the image sent so far, 0 to 1.
    using Progress = std::function<void(double)>;

    virtual BleConnState connState() const = 0;
    // A logger is remembered to reconnect to.
    virtual bool canReconnect() const = 0;
    virtual const std::optional<AvBleDevice> &connectedDevice() const = 0;
    // Bytes of the reply being received.
    virtual int rxProgress() const = 0;

    // Returns at once when connected, else reconnects to the remembered logger.
    virtual QCoro::Task<void> ensureConnected() = 0;
    // Ends the link for good and forgets the logger. Never fails.
    virtual QCoro::Task<void> disconnect() = 0;
    // The "hwstatus" and "config_get" commands: the reply as a JSON object.
    virtual QCoro::Task<QJsonObject> hwStatus() = 0;
    virtual QCoro::Task<QJsonObject> configGet() = 0;
    // The flights list CSV as the logger sends it.
    virtual QCoro::Task<QString> flightsList() = 0;
    // One flight as a flight data map (0: the latest flight).
    virtual QCoro::Task<FlightDataMap> flightTelemetry(int id) = 0;
    virtual QCoro::Task<QJsonObject> version() = 0;
    // "flash_status", each attempt waiting up to the timeout for its reply,
    // and "last_flight" read as a query string: the logger's state as a
    // connection reads it.
    virtual QCoro::Task<QJsonObject> flashStatus(std::chrono::milliseconds timeout) = 0;
    virtual QCoro::Task<QMap<QString, QString>> lastFlight() = 0;
    virtual QCoro::Task<QJsonObject> rtcStatus() = 0;
    // "set_time" with secs since 1970 UTC and their millisecond part.
    virtual QCoro::Task<QJsonObject> setTime(int ms, qint64 secs) = 0;
    // A learned logger name, kept for the device list.
    virtual void cacheDeviceName(const QString &id, const QString &name) = 0;
    // The commands below fail with "not supported" until the link implements them.

    // "config_set" / "wifi_set" with the given keys after "cmd"; done when the
    // logger answers "ok" true, else fails with its "err" text.
    virtual QCoro::Task<void> configSet(Fields /*values*/) { return notSupported(); }
    virtual QCoro::Task<void> wifiSet(Fields /*values*/) { return notSupported(); }
    // "erase" (a lost link or a time-out counts as done) and "sleep"; the
    // logger drops the link afterwards, which the link expects.
    virtual QCoro::Task<void> erase() { return notSupported(); }
    virtual QCoro::Task<void> sleep() { return notSupported(); }
    // Firmware or web-UI image (target "fw" or "ui"); completes once the logger
    // confirmed the end of the upload.
    virtual QCoro::Task<void> otaUpload(QByteArray /*image*/, QString /*md5*/, Progress /*onProgress*/,
                                        QString /*target*/)
    {
        return notSupported();
    }
    // Stops the running upload before its next block or its "ota_end": the
    // logger keeps its firmware and the upload fails. Nothing when none runs.
    virtual void abortOtaUpload() {}

signals:
    void rxProgressChanged(int bytes);

private:
    static QCoro::Task<void> notSupported()
    {
        throw GeneralException(QStringLiteral("not supported"));
        co_return;
    }
};
