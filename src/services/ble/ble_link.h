#pragma once

#include "services/ble/ble_types.h"
#include "utils/failures.h"
#include "utils/notifier.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>

// What the device data service needs of the Bluetooth link. BleService is the
// implementation; tests hand a fake. Every change of the link state ends with
// changed().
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

    // Ends the link for good and forgets the logger. Never fails.
    virtual QCoro::Task<void> disconnect() = 0;
    // The "hwstatus" and "config_get" commands: the reply as a JSON object.
    virtual QCoro::Task<QJsonObject> hwStatus() = 0;
    virtual QCoro::Task<QJsonObject> configGet() = 0;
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

private:
    static QCoro::Task<void> notSupported()
    {
        throw GeneralException(QStringLiteral("not supported"));
        co_return;
    }
};
