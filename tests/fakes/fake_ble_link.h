#pragma once

#include "services/ble/ble_link.h"
#include "utils/failures.h"

#include <QJsonObject>
#include <QStringList>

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
};
