#pragma once

#include "services/ble/ble_types.h"
#include "utils/notifier.h"

#include <QJsonObject>

#include <QCoro/QCoroTask>

// What the device data service needs of the Bluetooth link. BleService is the
// implementation; tests hand a fake. Every change of the link state ends with
// changed().
class BleLink : public Notifier {
    Q_OBJECT
public:
    using Notifier::Notifier;

    virtual BleConnState connState() const = 0;
    // A logger is remembered to reconnect to.
    virtual bool canReconnect() const = 0;

    // Ends the link for good and forgets the logger. Never fails.
    virtual QCoro::Task<void> disconnect() = 0;
    // The "hwstatus" and "config_get" commands: the reply as a JSON object.
    virtual QCoro::Task<QJsonObject> hwStatus() = 0;
    virtual QCoro::Task<QJsonObject> configGet() = 0;
};
