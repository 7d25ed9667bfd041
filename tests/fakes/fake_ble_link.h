/*
 * Answers link commands from values the test sets, with no radio involved. Most commands log their
 * name first, then throw if the matching reply is unset or an error is set, so failed attempts
 * show in the log too. Transfers can be parked in a queue and let go one at a time, while the
 * firmware upload has a gate of its own. Among the commands only ensureConnected() checks the
 * connection state; the others answer even while disconnected. State changes go through the fields
 * plus a notification, so writing a field directly stays silent.
 */
#pragma once

#include "services/ble/ble_link.h"
#include "services/ble/ble_failure_texts.h"
#include "utils/async/completer.h"
#include "utils/failures.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <vector>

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
    // Every config_set / wifi_set request as written: {"cmd":...,<keys in order>}.
    std::vector<std::string> requests;
    // Set: that command fails with a general failure of this text.
    std::optional<QString> configSetError;
    std::optional<QString> wifiSetError;
    std::optional<QString> eraseError;
    std::optional<QString> sleepError;
    std::optional<QString> otaError;

    // The last firmware upload as received.
    QByteArray otaImage;
    QString otaMd5;
    QString otaTarget;
    // Block size the fake logger asks for; progress is reported after each block.
    int otaChunk = 4096;
    // Set: the upload waits for it after the last block.
    std::optional<Completer<void>> otaGate;
    // Set: progress stops after the first block that reaches this share; after
    // the gate the upload fails (with otaError, else "Link lost").
    std::optional<double> otaStopAt;
    // The failure is the logger refusing the image (FirmwareRejectedException).
    bool otaRejected = false;

    BleConnState connState() const override { return state; }
    bool canReconnect() const override { return reconnect; }
    // Independent of the state field: a disconnect leaves the device in place, so a test that
    // wants none must reset it.
    const std::optional<AvBleDevice> &connectedDevice() const override { return device; }
    int rxProgress() const override { return progress; }

    // Moves the link to a state and tells the listeners.
    void setState(BleConnState s, bool canReconnectAfter)
    {
        // Both fields change before the notification, so a listener reading connState() and
        // canReconnect() never sees a new state beside an old flag.
        state = s;
        reconnect = canReconnectAfter;
        notifyListeners();
    }

    QCoro::Task<void> disconnect() override
    {
        commands << QStringLiteral("disconnect");
        // With this cleared, a later ensureConnected() throws until the test allows reconnecting
        // again. Held transfers are not touched and still need release().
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
        // Returns a copy and leaves the stored reply set, so repeated calls get the same answer.
        co_return QJsonObject(*hwStatusReply);
    }
    QCoro::Task<QJsonObject> configGet() override
    {
        commands << QStringLiteral("config_get");
        if (!configGetReply)
            throw GeneralException(QStringLiteral("Sin respuesta a config_get"));
        co_return QJsonObject(*configGetReply);
    }

    // --- session commands and transfers
    std::optional<AvBleDevice> device;
    int progress = 0;
    std::optional<QJsonObject> versionReply; // none: the command fails
    std::optional<QJsonObject> rtcStatusReply;
    std::optional<QJsonObject> setTimeReply;
    std::optional<QString> flightsListReply;
    QMap<int, FlightDataMap> flights; // flight number -> map; others fail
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
        // Takes the gate out of the queue before completing it, so the queue is already right if
        // the waiting transfer resumes at once and starts another one.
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
        // An existing connection wins over both reconnect knobs: they matter only when the link is
        // in another state.
        if (state == BleConnState::connected)
            co_return;
        if (!reconnect || !reconnectSucceeds)
            throw StateError(BleFailureTexts::reconnectFailed);
        // Notifies the listeners before the caller continues, and leaves reconnecting allowed for
        // the next loss.
        setState(BleConnState::connected, true);
    }
    QCoro::Task<QString> flightsList() override
    {
        commands << QStringLiteral("flights_list");
        // The reply is looked up only after the gate, so a test can set or clear it while the
        // transfer is held.
        co_await gate();
        if (!flightsListReply)
            throw TimeoutException(QStringLiteral("Sin respuesta a flights_list"));
        co_return QString(*flightsListReply);
    }
    QCoro::Task<FlightDataMap> flightTelemetry(int id) override
    {
        commands << QStringLiteral("flight_telemetry %1").arg(id);
        co_await gate();
        if (!flights.contains(id))
            throw TimeoutException(QStringLiteral("Sin respuesta a flight_telemetry"));
        co_return FlightDataMap(flights.value(id));
    }
    QCoro::Task<QJsonObject> version() override
    {
        commands << QStringLiteral("version");
        if (!versionReply)
            throw GeneralException(QStringLiteral("Sin respuesta a version"));
        co_return QJsonObject(*versionReply);
    }
    QCoro::Task<QJsonObject> rtcStatus() override
    {
        commands << QStringLiteral("rtc_status");
        if (!rtcStatusReply)
            throw GeneralException(QStringLiteral("Sin respuesta a rtc_status"));
        co_return QJsonObject(*rtcStatusReply);
    }
    QCoro::Task<QJsonObject> setTime(int ms, qint64 secs) override
    {
        // The log puts seconds before milliseconds, the reverse of the parameters: setTime(250,
        // 1700000000) is logged as "set_time 1700000000 250".
        commands << QStringLiteral("set_time %1 %2").arg(secs).arg(ms);
        if (!setTimeReply)
            throw GeneralException(QStringLiteral("Sin respuesta a set_time"));
        co_return QJsonObject(*setTimeReply);
    }
    void cacheDeviceName(const QString &id, const QString &name) override { cachedNames.append({id, name}); }

    // The logger's state as a connection reads it; none: the command fails.
    std::optional<QJsonObject> flashStatusReply;
    std::optional<QMap<QString, QString>> lastFlightReply;
    // The time limit is ignored: without a reply the call fails at once instead of waiting for it.
    QCoro::Task<QJsonObject> flashStatus(std::chrono::milliseconds) override
    {
        commands << QStringLiteral("flash_status");
        if (!flashStatusReply)
            throw GeneralException(QStringLiteral("Sin respuesta a flash_status"));
        co_return QJsonObject(*flashStatusReply);
    }
    QCoro::Task<QMap<QString, QString>> lastFlight() override
    {
        commands << QStringLiteral("last_flight");
        if (!lastFlightReply)
            throw GeneralException(QStringLiteral("Sin respuesta a last_flight"));
        co_return QMap<QString, QString>(*lastFlightReply);
    }

    // The request is recorded before the error check, so a test can inspect what was sent even
    // when the command fails.
    QCoro::Task<void> configSet(Fields values) override
    {
        record("config_set", values);
        if (configSetError)
            throw GeneralException(*configSetError);
        co_return;
    }
    QCoro::Task<void> wifiSet(Fields values) override
    {
        record("wifi_set", values);
        if (wifiSetError)
            throw GeneralException(*wifiSetError);
        co_return;
    }
    QCoro::Task<void> erase() override
    {
        commands << QStringLiteral("erase");
        if (eraseError)
            throw GeneralException(*eraseError);
        co_return;
    }
    QCoro::Task<void> sleep() override
    {
        commands << QStringLiteral("sleep");
        if (sleepError)
            throw GeneralException(*sleepError);
        co_return;
    }
    // Stores the whole image up front, then only simulates the blocks through the progress calls.
    // The gate comes after the last reported block and before any failure, so a test can look at
    // the upload midway and then decide its outcome.
    QCoro::Task<void> otaUpload(QByteArray image, QString md5, Progress onProgress, QString target) override
    {
        commands << QStringLiteral("ota_begin");
        otaImage = image;
        otaMd5 = md5;
        otaTarget = target;
        bool stopped = false;
        // The last block may be short: 10000 bytes with otaChunk 4096 report 4096, 8192 and 10000,
        // so 0.4096, 0.8192 and 1.0. An empty image reports nothing. otaChunk must be above zero,
        // or end never advances and the loop does not finish.
        for (qsizetype end = 0; end < image.size() && !stopped;) {
            end = std::min<qsizetype>(end + otaChunk, image.size());
            if (onProgress)
                onProgress(double(end) / double(image.size()));
            // Tested after the report, so the block that reaches the share is still reported. With
            // otaStopAt 0.5 in the example above, the last progress is 0.8192.
            stopped = otaStopAt && double(end) / double(image.size()) >= *otaStopAt;
        }
        if (otaGate) {
            // Waits on a copy, so the test may reset or replace otaGate while the upload is
            // suspended.
            const Completer<void> gate = *otaGate;
            co_await gate;
        }
        // A refusal comes first and borrows the text of otaError if there is one; a plain otaError
        // comes next, and the stop's "Link lost" is the fallback.
        if (otaRejected)
            throw FirmwareRejectedException(500, otaError.value_or(QStringLiteral("update error")));
        if (otaError)
            throw GeneralException(*otaError);
        if (stopped)
            throw GeneralException(QStringLiteral("Link lost"));
        // Logged only on success, so a missing "ota_end" after "ota_begin" marks a failed or still
        // waiting upload.
        commands << QStringLiteral("ota_end");
    }

private:
    // Reads holdTransfers once, on entry. Clearing it later lets new transfers pass but does not
    // free those already queued; each of them needs a release().
    QCoro::Task<void> gate()
    {
        if (!holdTransfers)
            co_return;
        Completer<void> released;
        // The queued copy and the local one stand for the same completion: release() completes the
        // copy and this coroutine resumes.
        m_held.push_back(released);
        co_await released;
    }

    std::deque<Completer<void>> m_held;

    // Adds the name to commands and the full JSON text to requests, so key order and values can be
    // compared as text.
    void record(const char *cmd, const Fields &values)
    {
        commands << QString::fromLatin1(cmd);
        // "cmd" goes in first to lead the text; the caller's keys follow in their own order. A
        // caller key named "cmd" would overwrite it.
        Fields request = {{"cmd", cmd}};
        for (const auto &[key, value] : values.items())
            request[key] = value;
        requests.push_back(request.dump());
    }
};
