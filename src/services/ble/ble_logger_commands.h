#pragma once

#include "services/ble/ble_command_channel.h"
#include "utils/bin/flight_data_map.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

class BleLinkSession;
class BleNameCache;
class Clock;

// The logger's commands over the command channel: each builds its request,
// sends it and reads the reply.
class BleLoggerCommands : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using Request = BleCommandChannel::Request;
    // Keys in the caller's order, written after "cmd".
    using Fields = nlohmann::ordered_json;

    static constexpr Duration kFlashStatusTimeout{6000};

    BleLoggerCommands(BleCommandChannel &channel, BleLinkSession &link, BleNameCache &names, Clock &clock,
                      QObject *parent = nullptr);

    QCoro::Task<QString> flightsList();
    // The flight's blob, decoded into a flight data map (0: the latest flight).
    QCoro::Task<FlightDataMap> flightTelemetry(int id);
    QCoro::Task<QJsonObject> configGet();
    QCoro::Task<void> configSet(Fields values);
    QCoro::Task<QJsonObject> hwStatus();
    QCoro::Task<QJsonObject> rtcStatus();
    // "set_time" with secs since 1970 UTC and their millisecond part.
    QCoro::Task<QJsonObject> setTime(int ms, qint64 secs);
    // The same with UTC now from the clock.
    QCoro::Task<QJsonObject> setTime();
    QCoro::Task<QJsonObject> version();
    // The reply read as a URL query string.
    QCoro::Task<QMap<QString, QString>> lastFlight();
    QCoro::Task<void> sleep();
    // A lost link or a time-out counts as done: the logger restarts.
    QCoro::Task<void> erase();
    QCoro::Task<void> wifiSet(Fields values);
    // Also learns the connected logger's short id from "serial".
    QCoro::Task<QJsonObject> flashStatus(Duration timeout = kFlashStatusTimeout);

    // The short id "AV-" + 8 hex digits, or "" when the serial has not that form.
    static QString macIdFromSerial(const std::optional<QString> &serial);
    // The reply of "last_flight" as a map (form-encoded query string).
    static QMap<QString, QString> parseLastFlight(const QString &reply);

    // Reply readers, shared with the firmware upload.
    // The reply as a JSON object, else a FormatException naming the command.
    static QJsonObject parseObject(const QString &reply, const QString &cmd);
    // The same, and it must carry "ok" true: else its "err" text or failedText.
    static QJsonObject okReply(const QString &reply, const QString &cmd, const QString &failedText);
    static bool isTrue(const QJsonObject &reply, const char *key);

private:
    // Sends a text command and reads its reply as a JSON object.
    QCoro::Task<QJsonObject> jsonCommand(Request request, int maxAttempts = 3,
                                         Duration timeout = BleCommandChannel::kTextIdleTimeout);
    // Sends a text command whose reply must carry "ok" true.
    QCoro::Task<QJsonObject> okCommand(Request request, QString failedText);
    // "cmd" first, then the caller's keys in their order.
    static Request withFields(const char *cmd, const Fields &values);

    BleCommandChannel &m_channel;
    BleLinkSession &m_link;
    BleNameCache &m_names;
    Clock &m_clock;
};
