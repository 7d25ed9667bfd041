#pragma once

#include "fakes/fake_logger_http.h"
#include "services/ble/ble_link.h"
#include "services/device/api_service.h"
#include "support/blocking_wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a status read tells of the connected logger. A field left out is left
// out of the reply too. hw_type 1 is the full edition, whatever the version says.
struct LoggerStatus {
    std::optional<QString> serial = std::nullopt;
    std::optional<QString> version = std::nullopt;
    std::optional<QString> fwType = std::nullopt;
    int hwType = 1;
};

// The logger's /getFlashStatus reply.
inline QByteArray flashStatusJson(const LoggerStatus &status)
{
    QJsonObject map{{"hw_type", status.hwType}};
    if (status.serial)
        map.insert(QStringLiteral("SerialID"), *status.serial);
    if (status.version)
        map.insert(QStringLiteral("FirmwareVersion"), *status.version);
    if (status.fwType)
        map.insert(QStringLiteral("FwType"), *status.fwType);
    return QJsonDocument(map).toJson(QJsonDocument::Compact);
}

// The status a Bluetooth connection hands to loadFromBle.
inline QJsonObject bleStatusReply(const LoggerStatus &status)
{
    QJsonObject map{{"hw_type", status.hwType}};
    if (status.serial)
        map.insert(QStringLiteral("serial"), *status.serial);
    if (status.version)
        map.insert(QStringLiteral("ver"), *status.version);
    if (status.fwType)
        map.insert(QStringLiteral("fwtype"), *status.fwType);
    return map;
}

// The fake logger reports that status and the service reads it over Wi-Fi, as
// after a connection; the address stays as it is. The other status pages are
// the fake's as scripted (404 when not).
inline void readStatusOverWifi(ApiService &api, FakeLoggerHttp &logger, const LoggerStatus &status)
{
    logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(flashStatusJson(status)));
    blockingWait(api.fetchDeviceStatus());
}

// "Logger X with firmware Y connected over Wi-Fi": the fake logger's address
// set and its status read.
inline void connectOverWifi(ApiService &api, FakeLoggerHttp &logger, const LoggerStatus &status)
{
    api.setDeviceIp(logger.address());
    readStatusOverWifi(api, logger, status);
}

// "Logger X with firmware Y connected over Bluetooth": the link attached and
// the status loaded as a Bluetooth connection does (no Wi-Fi address after it).
inline void connectOverBle(ApiService &api, BleLink &link, const LoggerStatus &status)
{
    blockingWait(api.loadFromBle(&link, bleStatusReply(status), {}, {}));
}
