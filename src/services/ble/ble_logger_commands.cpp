/*
 * Turns logger commands into JSON requests, sends them through the shared command channel and
 * reads the answers. Most methods go through jsonCommand, which wants a JSON object back, or
 * okCommand, which also wants "ok" true; flight data, the flight list and the last flight have
 * their own reading paths. Failures reach the caller as exceptions from the awaited task. Commands
 * that make the logger drop the link tell the link session so, and flashStatus feeds the name
 * cache. Members touched after a co_await are reached through a LifetimeGuard, since this object
 * may be gone by then.
 */
#include "services/ble/ble_logger_commands.h"

#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_name_cache.h"
#include "utils/async/clock.h"
#include "utils/async/lifetime_guard.h"
#include "utils/bin/flight_data_decoder.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/http/form_encoding.h"
#include "utils/json_text.h"

#include <QJsonDocument>

BleLoggerCommands::BleLoggerCommands(BleCommandChannel &channel, BleLinkSession &link, BleNameCache &names,
                                     Clock &clock, QObject *parent)
    : QObject(parent), m_channel(channel), m_link(link), m_names(names), m_clock(clock)
{
}

// The command name is read before the request is moved into the channel, because afterwards the
// request no longer holds it; parseObject needs the name for its error text.
QCoro::Task<QJsonObject> BleLoggerCommands::jsonCommand(Request request, int maxAttempts, Duration timeout)
{
    const QString cmd = BleCommandChannel::cmdOf(request);
    const QString reply = co_await m_channel.sendCommand(std::move(request), maxAttempts, timeout);
    co_return parseObject(reply, cmd);
}

// A refused command surfaces as a GeneralException carrying the logger's own "err" text, or
// failedText when it sent none.
QCoro::Task<QJsonObject> BleLoggerCommands::okCommand(Request request, QString failedText)
{
    const QString cmd = BleCommandChannel::cmdOf(request);
    const QString reply = co_await m_channel.sendCommand(std::move(request));
    co_return okReply(reply, cmd, failedText);
}

// The caller's own "cmd" key is skipped so that it cannot replace the command: "config_set" with
// {"cmd":"x","a":1} gives {"cmd":"config_set","a":1}. Values that are not an object add nothing,
// and the request then holds "cmd" alone.
BleLoggerCommands::Request BleLoggerCommands::withFields(const char *cmd, const Fields &values)
{
    Request request = Request::object();
    request["cmd"] = cmd;
    if (values.is_object()) {
        for (const auto &[key, value] : values.items()) {
            if (key != "cmd")
                request[key] = value;
        }
    }
    return request;
}

// The reply goes back as raw text, with no check that it is JSON. The timeout passed here is 30 s
// instead of the channel's default.
QCoro::Task<QString> BleLoggerCommands::flightsList()
{
    Request request{{"cmd", "flights_list"}};
    co_return co_await m_channel.sendCommand(std::move(request), 3, Duration(30000));
}

// Asks for the raw stuffed bytes first and falls back to Base64 text when that transfer fails for
// a reason other than a time-out. Decoding the flight itself stands outside the fallback, so a
// blob that arrived but cannot be decoded is not asked for a second time.
QCoro::Task<FlightDataMap> BleLoggerCommands::flightTelemetry(int id)
{
    const LifetimeGuard self(this);
    debugPrint(QStringLiteral("[BLE] flight_telemetry %1 start (mtu=%2, chunk=%3 B)")
                   .arg(id)
                   .arg(m_link.mtu())
                   .arg(BleCommandChannel::chunkSizeFor(m_link.mtu())));
    Request request = Request::object();
    request["cmd"] = "flight_telemetry";
    request["id"] = id;
    request["fmt"] = "cobs";

    std::optional<QByteArray> blob;
    try {
        // The request is passed without a move because the fallback below sends it again with only
        // "fmt" changed.
        const QByteArray stuffed = co_await m_channel.sendCommandRaw(request);
        blob = BleCommandChannel::cobsDecode(stuffed);
    } catch (const TimeoutException &) {
        // A time-out ends the whole call, so the caller does not wait through a second transfer.
        throw;
    } catch (...) {
        // Lost link, nobody to reconnect to, another command: try Base64 text.
    }
    // The fallback uses m_channel, so a destroyed object has to stop here, even if the first
    // transfer succeeded.
    if (!self)
        throw StateError(BleFailureTexts::disconnected);
    if (!blob) {
        request["fmt"] = "bin";
        const QString reply = co_await m_channel.sendCommand(request, 2, BleCommandChannel::kRawIdleTimeout);
        // Strict decoding: a stray character makes the result false instead of being skipped,
        // which would shift the bytes after it. The trim removes line ends around the text first.
        const auto decoded = QByteArray::fromBase64Encoding(reply.trimmed().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw FormatException(QStringLiteral("flight_telemetry: Base64 inválido"));
        blob = *decoded;
    }
    const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(*blob);
    co_return flight.toFlightDataJson();
}

// No coroutine of its own: the request is handed by value to jsonCommand, whose frame keeps it
// alive until the reply is in.
QCoro::Task<QJsonObject> BleLoggerCommands::hwStatus()
{
    return jsonCommand(Request{{"cmd", "hwstatus"}});
}

QCoro::Task<QJsonObject> BleLoggerCommands::configGet()
{
    return jsonCommand(Request{{"cmd", "config_get"}});
}

QCoro::Task<void> BleLoggerCommands::configSet(Fields values)
{
    Request request = withFields("config_set", values);
    co_await okCommand(std::move(request), QStringLiteral("config_set failed"));
}

QCoro::Task<QJsonObject> BleLoggerCommands::rtcStatus()
{
    return jsonCommand(Request{{"cmd", "rtc_status"}});
}

QCoro::Task<QJsonObject> BleLoggerCommands::setTime(int ms, qint64 secs)
{
    Request request = Request::object();
    request["cmd"] = "set_time";
    request["secs"] = secs;
    request["ms"] = ms;
    return jsonCommand(std::move(request));
}

// Splits one clock reading, so both parts belong to the same instant: 1700000000123 ms becomes
// secs 1700000000 and ms 123.
QCoro::Task<QJsonObject> BleLoggerCommands::setTime()
{
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    return setTime(static_cast<int>(nowMs % 1000), nowMs / 1000);
}

QCoro::Task<QJsonObject> BleLoggerCommands::version()
{
    return jsonCommand(Request{{"cmd", "version"}});
}

QCoro::Task<QMap<QString, QString>> BleLoggerCommands::lastFlight()
{
    Request request{{"cmd", "last_flight"}};
    const QString reply = co_await m_channel.sendCommand(std::move(request));
    co_return parseLastFlight(reply);
}

// The link session is told only after the logger has agreed. A refusal throws before that line,
// and a later loss of the link then still counts as unexpected.
QCoro::Task<void> BleLoggerCommands::sleep()
{
    const LifetimeGuard self(this);
    Request request{{"cmd", "sleep"}};
    co_await okCommand(std::move(request), QStringLiteral("sleep failed"));
    if (self)
        m_link.expectIntentionalDisconnect();
}

// A time-out or a lost link leaves reply empty and the call ends normally. The reply is judged
// outside the try block on purpose: okReply reports a refusal with a GeneralException, which the
// handler above it would swallow.
QCoro::Task<void> BleLoggerCommands::erase()
{
    // The logger wipes its memory and restarts: the loss that follows is final.
    m_link.expectIntentionalDisconnect();
    Request request{{"cmd", "erase"}};
    std::optional<QString> reply;
    try {
        // One attempt only, since silence already counts as success here and a repeat could reach
        // a logger that is busy erasing.
        reply = co_await m_channel.sendCommand(std::move(request), 1, Duration(4000));
    } catch (const TimeoutException &) {
    } catch (const GeneralException &) {
        // The link went down: the erase has started.
    }
    if (reply)
        okReply(*reply, QStringLiteral("erase"), QStringLiteral("erase failed"));
}

QCoro::Task<void> BleLoggerCommands::wifiSet(Fields values)
{
    const LifetimeGuard self(this);
    Request request = withFields("wifi_set", values);
    const QJsonObject reply = co_await okCommand(std::move(request), QStringLiteral("wifi_set failed"));
    // Only a reply with "restart" true announces a disconnect; without it the logger stays
    // connected and a loss is a real one.
    if (self && isTrue(reply, "restart"))
        m_link.expectIntentionalDisconnect();
}

QCoro::Task<QJsonObject> BleLoggerCommands::flashStatus(Duration timeout)
{
    const LifetimeGuard self(this);
    Request request{{"cmd", "flash_status"}};
    const QJsonObject reply = co_await jsonCommand(std::move(request), 2, timeout);
    // The device may have gone while the reply was on its way, so it is looked up again after the
    // await. A missing or malformed serial becomes an empty id, which setMacId ignores, so a known
    // id is not overwritten.
    if (self && m_link.connectedDevice()) {
        const QJsonValue serial = reply.value(QStringLiteral("serial"));
        const std::optional<QString> serialText =
            serial.isUndefined() ? std::nullopt : std::optional<QString>(jsonText(serial));
        m_names.setMacId(m_link.connectedDevice()->id, macIdFromSerial(serialText));
    }
    co_return reply;
}

