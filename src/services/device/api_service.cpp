/*
 * Holds the state of the connected logger and carries requests to it over Wi-Fi (m_http) or a
 * Bluetooth link (m_ble, with m_queue for the flights). A session begins with setDeviceIp(),
 * loadFromBle() or a full clearing; its token tells a coroutine resuming after an await whether
 * its reply still belongs to the connected logger. Inside a session a read token marks one round
 * of reading, so a lost link can start a new round without ending the session. Settings and
 * commands go through viaTransport(), which prefers a live link; flight downloads go through
 * wifiFirst(), which prefers the address. Listeners are notified once the fields are consistent.
 */
#include "services/device/api_service.h"

#include "services/ble/ble_logger_commands.h"
#include "services/device/altrova_config_text.h"
#include "services/device/device_failure_texts.h"
#include "services/device/device_status_rules.h"
#include "services/device/firmware_upload.h"
#include "services/device/settings_forms.h"
#include "utils/async/background_task.h"
#include "utils/async/clock.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/service_registry.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

namespace {

// A status field that must be text when present.
std::optional<QString> textField(const QJsonObject &map, const QString &key)
{
    // A missing key and a JSON null both give none, while any other non-text value throws. A
    // number under "SerialID", for example, makes the whole status fetch fail instead of being
    // converted.
    const QJsonValue value = map.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw FormatException(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

} // namespace

// The address is handed over as a callback that reads m_deviceIp when it is called, so a changed
// address reaches m_http without building it again.
ApiService::ApiService(ServiceRegistry &registry)
    : m_clock(registry.clock()),
      m_http(m_clock, [this] { return m_deviceIp; }, m_wifiProgress)
{
}

ApiService::~ApiService()
{
    removeBleListener();
}

bool ApiService::isBleConnected() const
{
    return m_ble && m_ble->connState() == BleConnState::connected;
}

// True also while the link is down, as long as the link says it can reconnect. Callers that need a
// live link must check isBleConnected() as well.
bool ApiService::hasBleSession() const
{
    return m_ble && m_ble->canReconnect();
}

bool ApiService::hasDeviceSession() const
{
    return (m_deviceIp && !m_deviceIp->isEmpty()) || isBleConnected() || hasBleSession() || m_serialId.has_value();
}

// Two sources are asked because they differ in type: m_fwType is a text and must equal "255",
// while "fw_type" in the stored status must be a JSON number. A text "255" under "fw_type" does
// not count here.
bool ApiService::isRecovery() const
{
    if (m_fwType == QStringLiteral("255"))
        return true;
    if (!m_flashStatus)
        return false;
    const QJsonValue fw = m_flashStatus->value(QStringLiteral("fw_type"));
    return fw.isDouble() && fw.toDouble() == 255.0;
}

// A live link wins here even when a Wi-Fi address is set; wifiFirst() decides the other way round.
bool ApiService::usesBle() const
{
    return isBleConnected();
}

// Makes every token handed out before stale, both session and read tokens, so coroutines still
// waiting drop their results. The loading states are settled here because the holds of the old
// round do nothing once their token is stale. m_rereadsAfterLoss falls back to false, so a caller
// that wants it must set it afterwards.
ApiService::SessionToken ApiService::startSession()
{
    // A read still loading is the ending session's: nobody will finish it.
    m_reads = notLoading(m_reads);
    m_readRounds.start();
    m_rereadsAfterLoss = false;
    const SessionToken token = m_session.start();
    emit sessionStarted();
    return token;
}

// Works on a copy: callers either assign the result to m_reads or keep it as the state to return
// to.
ApiService::Reads ApiService::notLoading(Reads reads)
{
    for (LoadState *state : {&reads.lastFlight, &reads.rtc, &reads.uiVersion}) {
        if (*state == LoadState::loading)
            *state = LoadState::notAsked;
    }
    return reads;
}

// Opens a new round but keeps the session token valid. A load still running therefore loses its
// right to write the reads, yet goes on setting the clock and starting the prefetch.
ApiService::ReadToken ApiService::startRereads()
{
    m_readRounds.start();
    m_reads = {LoadState::loading, LoadState::loading, LoadState::loading};
    return currentReads();
}

// Ties the end of a reading coroutine to its read states: when the hold is released, whatever is
// still loading takes its value from "unfinished". With rtc present, uiVersion loading and
// "unfinished" all failed, only uiVersion becomes failed. A round that was replaced meanwhile is
// left to its successor's hold.
StepHold ApiService::holdReads(ReadToken token, Reads unfinished)
{
    return StepHold(LifetimeGuard(this), [this, token, unfinished] {
        if (!readsCurrent(token))
            return;
        bool changed = false;
        const auto settle = [&changed](LoadState &state, LoadState to) {
            if (state != LoadState::loading)
                return;
            state = to;
            changed = true;
        };
        settle(m_reads.lastFlight, unfinished.lastFlight);
        settle(m_reads.rtc, unfinished.rtc);
        settle(m_reads.uiVersion, unfinished.uiVersion);
        // A coroutine that settled all its reads has already notified, so a second notice is sent
        // only when the hold changed something.
        if (changed)
            notifyListeners();
    });
}

// The route is chosen once, at the start, and a failure on it goes to the caller without trying
// the other one. Use wifiFirst() where a fallback is wanted.
template <class T, class OverBle, class OverWifi>
QCoro::Task<T> ApiService::viaTransport(OverBle overBle, OverWifi overWifi)
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        // Nothing suspends between usesBle() and this dereference, so the pointer cannot have
        // become null in between.
        auto task = overBle(*ble);
        co_return co_await std::move(task);
    }
    auto task = overWifi();
    co_return co_await std::move(task);
}

void ApiService::setDeviceIp(const QString &address)
{
    startSession();
    m_flightCache.clear();
    m_flightsCsv.reset();
    m_flightsCsvIp.reset();
    m_deviceIp = address.trimmed().remove(QStringLiteral("http://"), Qt::CaseSensitive);
    notifyListeners();
}

// With keepBleSession the session token, the listener and m_ble survive, because the reconnect is
// noticed through that listener and its reread runs in the same session. Without it the session
// ends, the link is let go and the queued requests fail.
void ApiService::clearDeviceData(bool keepBleSession)
{
    if (!keepBleSession) {
        startSession();
        removeBleListener();
    }
    m_firmwareVersion.reset();
    m_uiVersion.reset();
    m_serialId.reset();
    m_deviceName.reset();
    m_rtcStatus.reset();
    m_flashStatus.reset();
    m_lastFlight.reset();
    m_flightsCsv.reset();
    m_flightCache.clear();
    m_flightsCsvIp.reset();
    m_isLumo = false;
    // A loss that keeps a logger read over the link leaves the reads to the
    // reconnect that reads it again (loading until then, failed after it failed).
    if (!keepBleSession || !m_rereadsAfterLoss)
        m_reads = {};
    m_pilotName.reset();
    m_pilotNumber.reset();
    if (!keepBleSession) {
        m_ble = nullptr;
        // The callers resume from the event loop, after every change above.
        m_queue.failAll(DeviceFailureTexts::disconnected);
    }
    notifyListeners();
}

// Asks for status, configuration, web-UI version, clock and last flight one after the other. Only
// a failed or malformed status reaches the caller as an exception; a failure of the others is
// recorded in their fields. Staleness must be checked after every await, before any member is
// touched, since the service itself may be gone.
QCoro::Task<void> ApiService::fetchDeviceStatus()
{
    // A reply that arrives after another logger was connected belongs to no one.
    const LifetimeGuard self(this);
    const SessionToken token = session();
    const auto stale = [&] { return !self || !isCurrent(token); };

    // A fetch that ends before a read does (its status failed) leaves that read as it was.
    const Reads before = notLoading(m_reads);
    // The snapshot went through notLoading(), so a read this fetch leaves unfinished goes back to
    // a settled state and cannot stay loading for good.
    m_reads = {LoadState::loading, LoadState::loading, LoadState::loading};
    const StepHold reads = holdReads(currentReads(), before);

    const QJsonObject status = co_await m_http.getFlashStatus();
    if (stale())
        co_return;
    m_flashStatus = status;
    // A missing version becomes an empty text rather than none. The textField() calls throw on a
    // wrong type, which ends the fetch before any further request is sent.
    m_firmwareVersion = textField(status, QStringLiteral("FirmwareVersion")).value_or(QString()).trimmed();
    m_serialId = textField(status, QStringLiteral("SerialID"));
    m_fwType = textField(status, QStringLiteral("FwType"));
    m_isLumo = DeviceStatusRules::isSmallEdition(
        status.value(QStringLiteral("hw_type")), status.value(QStringLiteral("FirmwareVersion")).toString());

    try {
        // This goes through viaTransport(), so it may be answered over Bluetooth although the
        // other requests here use m_http. Both routes give the same text form, which lets
        // configTextName() read either.
        const QString config = co_await getAltrovaConfig();
        if (stale())
            co_return;
        // A configuration without a name line keeps the name known so far; a failed request clears
        // it below.
        if (auto name = configTextName(config))
            m_deviceName = *name;
    } catch (const std::exception &error) {
        if (stale())
            co_return;
        debugPrint(QStringLiteral("Error fetching name_in_kesto: ") + failureText(error));
        m_deviceName.reset();
    }

    // The optional tells an answer from a failure after the try block: none gives the text
    // "Unknown" and the state failed. The staleness check stands after the catch so that it covers
    // both outcomes.
    std::optional<QString> ui;
    try {
        ui = co_await m_http.getFirmwareVersion();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error fetching the web-UI version: ") + failureText(error));
    }
    if (stale())
        co_return;
    m_uiVersion = ui.value_or(QStringLiteral("Unknown"));
    m_reads.uiVersion = ui ? LoadState::present : LoadState::failed;

    std::optional<QString> rtc;
    try {
        rtc = co_await m_http.getRtcStatus();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error fetching the RTC status: ") + failureText(error));
    }
    if (stale())
        co_return;
    // The text is for display and the state is for deciding whether to ask again, so a failure
    // sets both.
    m_rtcStatus = rtc.value_or(QStringLiteral("Error"));
    m_reads.rtc = rtc ? LoadState::present : LoadState::failed;

    std::optional<QString> lastCsv;
    try {
        lastCsv = co_await m_http.getLastFlightCsv();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error fetching the last flight: ") + failureText(error));
    }
    if (stale())
        co_return;
    if (!lastCsv) {
        m_lastFlight.reset();
    } else if (auto parsed = DeviceStatusRules::parseLastFlightCsv(*lastCsv)) {
        m_lastFlight = std::move(*parsed);
    }
    // A text of fewer than two lines is an answer too: it keeps what was there.
    m_reads.lastFlight = lastCsv ? LoadState::present : LoadState::failed;
    notifyListeners();
}

// Takes one of three ways: everything over Wi-Fi when there is an address, everything over
// Bluetooth when a loss took the state, or just version and clock over a live link. Having neither
// an address nor a usable link throws.
QCoro::Task<void> ApiService::reloadDeviceStatus()
{
    if (hasWifiAddress()) {
        auto task = fetchDeviceStatus();
        co_await std::move(task);
        co_return;
    }
    // A lost link took the logger's state (or its reading again failed): it
    // is read again whole, over a reconnection when the link is down.
    if (m_rereadsAfterLoss && bleStateLost() && (isBleConnected() || hasBleSession())) {
        // startRereads() issues a new token, so an older reread that is still waiting stops at its
        // next check instead of writing beside this one.
        auto task = rereadBleState(m_ble, startRereads());
        co_await std::move(task);
        co_return;
    }
    if (!isBleConnected())
        throw DeviceDisconnectedException();

    // The last flight came with the connection; the two reads that can fail are asked again.
    const ReadToken token = currentReads();
    QPointer<BleLink> link = m_ble;
    // Must be copied before the two states are set to loading. If the link object vanishes during
    // the reads, the hold puts these earlier states back.
    const Reads before = m_reads;
    m_reads.rtc = LoadState::loading;
    m_reads.uiVersion = LoadState::loading;
    const StepHold reads = holdReads(token, before);

    auto version = readBleVersion(link, token);
    const std::optional<LoadState> ui = co_await std::move(version);
    // None means the round is no longer ours or the service is gone, so m_reads must not be
    // written.
    if (!ui)
        co_return;
    m_reads.uiVersion = *ui;
    auto clock = readBleRtc(link, token);
    const std::optional<LoadState> rtc = co_await std::move(clock);
    if (!rtc)
        co_return;
    m_reads.rtc = *rtc;
    notifyListeners();
}

// Stores the version text but returns the read state for the caller to store, because callers
// differ in how they treat it. None means that nothing may be written any more; otherwise the
// result is present or failed. readBleRtc() follows the same contract.
QCoro::Task<std::optional<LoadState>> ApiService::readBleVersion(QPointer<BleLink> link, ReadToken token)
{
    const LifetimeGuard self(this);
    const auto sessionGone = [&] { return !self || !link || !readsCurrent(token); };
    if (sessionGone())
        co_return std::nullopt;
    bool read = false;
    try {
        const QJsonObject reply = co_await link->version();
        if (sessionGone())
            co_return std::nullopt;
        // Set as soon as a reply arrives: a reply with an empty "ui" counts as read and leaves
        // m_uiVersion as it was.
        read = true;
        const QString ui = jsonText(reply.value(QStringLiteral("ui"))).trimmed();
        if (!ui.isEmpty()) {
            QString stripped = ui;
            // Cuts the four characters of the suffix, so "2.1.BIN" is stored as "2.1".
            if (stripped.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive))
                stripped.chop(4);
            m_uiVersion = stripped;
        }
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("BLE version() failed: ") + failureText(error));
    }
    // Needed a second time because an exception skips the check inside the try block, and the
    // session may have ended while the failed command was waiting.
    if (sessionGone())
        co_return std::nullopt;
    co_return read ? LoadState::present : LoadState::failed;
}

QCoro::Task<std::optional<LoadState>> ApiService::readBleRtc(QPointer<BleLink> link, ReadToken token)
{
    const LifetimeGuard self(this);
    const auto sessionGone = [&] { return !self || !link || !readsCurrent(token); };
    if (sessionGone())
        co_return std::nullopt;
    bool read = false;
    try {
        const QJsonObject reply = co_await link->rtcStatus();
        if (sessionGone())
            co_return std::nullopt;
        read = true;
        const QString rtc = jsonText(reply.value(QStringLiteral("rtc"))).trimmed();
        // An empty answer keeps the text already there, such as the "RTC OK" taken from the last
        // flight.
        if (!rtc.isEmpty())
            m_rtcStatus = rtc;
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("BLE rtcStatus() failed: ") + failureText(error));
    }
    if (sessionGone())
        co_return std::nullopt;
    co_return read ? LoadState::present : LoadState::failed;
}

// Over Bluetooth no command is sent: the status stored at connection is returned, or an empty
// object when there is none.
QCoro::Task<QJsonObject> ApiService::getFlashStatus()
{
    if (usesBle())
        co_return m_flashStatus.value_or(QJsonObject());
    co_return co_await m_http.getFlashStatus();
}

// Turns a failure on either route into none, so callers need no exception handling for it.
QCoro::Task<std::optional<QJsonObject>> ApiService::getHwStatus()
{
    try {
        auto overBle = [](BleLink &ble) { return ble.hwStatus(); };
        auto overWifi = [this] { return m_http.getHwStatus(); };
        auto task = viaTransport<QJsonObject>(overBle, overWifi);
        co_return co_await std::move(task);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[hwstatus] error: ") + failureText(error));
    }
    co_return std::nullopt;
}

void ApiService::returnToHomeAfterMessage()
{
    // Timers that have fired are dropped before the next is added, which keeps the list from
    // growing with each message.
    std::erase_if(m_returnHomeTimers, [](const Timer &t) { return !t || !t->isActive(); });
    m_returnHomeTimers.push_back(m_clock.singleShot(kReturnHomeDelay, [this] {
        // A counter rather than a flag, so that two requests in a row are two different values and
        // the second is still seen as a change.
        m_returnHomeRequests.setValue(m_returnHomeRequests.value() + 1);
    }));
}

// Does nothing without a link. The device fields are not cleared here; that happens in
// onBleStateChanged() when the link reports itself disconnected.
QCoro::Task<void> ApiService::disconnectBle()
{
    if (QPointer<BleLink> ble = m_ble)
        co_await ble->disconnect();
}

// Asks the given address without touching the session or storing the reply, so an address can be
// tried before setDeviceIp() adopts it.
QCoro::Task<QJsonObject> ApiService::getFlashStatusForIp(QString address)
{
    auto task = m_http.getFlashStatusForIp(std::move(address));
    co_return co_await std::move(task);
}

QCoro::Task<QString> ApiService::getAltrovaConfigForIp(QString address)
{
    auto task = m_http.getAltrovaConfigForIp(std::move(address));
    co_return co_await std::move(task);
}

QCoro::Task<QString> ApiService::getAltrovaConfig()
{
    auto overBle = [](BleLink &ble) -> QCoro::Task<QString> {
        const QJsonObject reply = co_await ble.configGet();
        // Log only the redacted form: it masks the values of password keys at any depth, which the
        // plain reply would not.
        debugPrint(QStringLiteral("BLE config_get raw: ") + redactedReplyText(reply));
        co_return renderConfigGetReply(reply);
    };
    auto overWifi = [this] { return m_http.getAltrovaConfig(); };
    auto task = viaTransport<QString>(overBle, overWifi);
    co_return co_await std::move(task);
}

// Takes over a link whose status and last flight the caller has already read, then completes the
// picture: version, clock, configured name and finally the prefetch. The members are filled and
// announced before the first await, so listeners see the logger at once.
QCoro::Task<void> ApiService::loadFromBle(BleLink *ble, QJsonObject status, QMap<QString, QString> last,
                                          std::function<void()> onClockSynced)
{
    const SessionToken token = startSession();
    m_flightCache.clear();
    m_flightsCsv.reset();
    m_flightsCsvIp.reset();
    attachBle(ble);
    // Must follow startSession(), which resets it. From here on a lost link leads to a reread.
    m_rereadsAfterLoss = true;

    fillFromBleStatus(status);
    fillFromBleLastFlight(last);
    // Without this, wifiFirst() would still try the old address for flights. It is reset directly
    // because setDeviceIp() would start another session and make the token above stale.
    m_deviceIp.reset();
    // The last flight came with the connection; the version and the clock are read below.
    m_reads.lastFlight = LoadState::present;
    m_reads.uiVersion = LoadState::loading;
    // fillFromBleLastFlight() sets m_rtcStatus just when the flight carries "RTCtimed" as "1", so
    // this line depends on running after it.
    m_reads.rtc = m_rtcStatus ? LoadState::present : LoadState::loading;
    // A read this load does not finish (the link went away) has failed.
    const ReadToken reads = currentReads();
    const StepHold held = holdReads(reads, {LoadState::failed, LoadState::failed, LoadState::failed});
    notifyListeners();

    const LifetimeGuard self(this);
    QPointer<BleLink> link(ble);
    // The rest fills this session only: a clearing, another address or another
    // load since then ends it. A link lost meanwhile has the logger read again
    // by its reconnect: the reads are then that round's, the clock and the
    // prefetch still this load's.
    const auto sessionGone = [&] { return !self || !link || !isCurrent(token); };

    auto version = readBleVersion(link, reads);
    const std::optional<LoadState> ui = co_await std::move(version);
    if (sessionGone())
        co_return;
    // None is possible with the session still current: the link dropped and a newer round owns the
    // reads.
    if (ui)
        m_reads.uiVersion = *ui;

    // The clock is set just for a last flight marked this way, and before the RTC read below so
    // that the read shows the clock after setting.
    if (last.value(QStringLiteral("from_NVS")) == QStringLiteral("1")) {
        const qint64 nowMs = m_clock.now().toUTC().toMSecsSinceEpoch();
        bool synced = false;
        try {
            // Milliseconds and whole seconds go separately: 5123 ms is sent as 123 and 5. The
            // remainder is below 1000, so the cast to int loses nothing.
            co_await link->setTime(int(nowMs % 1000), nowMs / 1000);
            synced = true;
        } catch (const std::exception &error) {
            debugPrint(QStringLiteral("BLE setTime() failed: ") + failureText(error));
        }
        if (sessionGone())
            co_return;
        if (synced && onClockSynced)
            onClockSynced();
        // The callback is the caller's code and may end the session or destroy the service, hence
        // the repeated check.
        if (sessionGone())
            co_return;
    }

    auto clock = readBleRtc(link, reads);
    const std::optional<LoadState> rtc = co_await std::move(clock);
    if (sessionGone())
        co_return;
    // A clock the last flight already called good stays known when the read fails.
    if (rtc && m_reads.rtc == LoadState::loading)
        m_reads.rtc = *rtc;

    // Skipped when a newer round has started, since that round reads the configuration itself.
    if (readsCurrent(reads)) {
        try {
            const QJsonObject reply = co_await link->configGet();
            if (sessionGone())
                co_return;
            // The link may have dropped and come back during the await; the fields were then
            // cleared and belong to the newer round.
            if (readsCurrent(reads))
                takeConfigName(*link, reply);
        } catch (const std::exception &error) {
            debugPrint(QStringLiteral("BLE configGet() failed: ") + failureText(error));
        }
        if (sessionGone())
            co_return;
    }
    notifyListeners();

    // Last on purpose: the prefetch shares the link with the reads above and would otherwise
    // compete with them. The queue may still be paused from an earlier abortPrefetch(), so it is
    // resumed before anything is added.
    m_queue.resume();
    enqueueSessionPrefetch();
}

// Other than textField(), this passes values of any type through jsonText() instead of throwing.
// The keys are the short Bluetooth ones, such as "ver" and "serial"; flashStatusFromBle() makes
// the stored status from them.
void ApiService::fillFromBleStatus(const QJsonObject &status)
{
    const auto textOf = [&status](const char *key) -> std::optional<QString> {
        const QJsonValue v = status.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return jsonText(v);
    };
    const QString ver = textOf("ver").value_or(QString());
    m_flashStatus = DeviceStatusRules::flashStatusFromBle(status);
    m_firmwareVersion = ver.trimmed();
    m_serialId = textOf("serial");
    m_fwType = textOf("fwtype");
    m_isLumo = DeviceStatusRules::isSmallEdition(status.value(QStringLiteral("hw_type")), ver);
    // The web-UI version comes from a separate command, so readBleVersion() has to run after this
    // or its result would be wiped.
    m_uiVersion.reset();
}

// Takes clock state and name from the flight record as well as the flight itself. An unconfirmed
// clock or an empty name clears the field, leaving it to readBleRtc() and takeConfigName().
void ApiService::fillFromBleLastFlight(const QMap<QString, QString> &last)
{
    if (last.value(QStringLiteral("RTCtimed")) == QStringLiteral("1"))
        m_rtcStatus = QStringLiteral("RTC OK");
    else
        m_rtcStatus.reset();
    const QString name = last.value(QStringLiteral("name")).trimmed();
    m_deviceName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    QMap<QString, QString> lastMap = last;
    // Replaces the height in the copy with the result of heightMetres(); when the key was absent,
    // the entry is added.
    lastMap.insert(QStringLiteral("F5J_height"), DeviceStatusRules::heightMetres(last.value(QStringLiteral("F5J_height"))));
    m_lastFlight = std::move(lastMap);
}

// The configured name overrides the one from the last flight, and an empty one changes nothing. It
// is also cached in the link under the device's id when a device is connected.
void ApiService::takeConfigName(BleLink &link, const QJsonObject &reply)
{
    const QString configName = jsonText(reply.value(QStringLiteral("name_in_kesto"))).trimmed();
    if (configName.isEmpty())
        return;
    m_deviceName = configName;
    if (const auto &device = link.connectedDevice())
        link.cacheDeviceName(device->id, configName);
}

// Reads everything again for one round, within the running session. A failed status command is
// thrown to the caller, and the hold then marks all three reads failed; later failures just mark
// their own read or are logged.
QCoro::Task<void> ApiService::rereadBleState(QPointer<BleLink> link, ReadToken token)
{
    const LifetimeGuard self(this);
    const auto stale = [&] { return !self || !link || !readsCurrent(token); };
    // What this round does not finish (the link gone again, the reconnect
    // refused) has failed: the flight tab offers to read again.
    const StepHold held = holdReads(token, {LoadState::failed, LoadState::failed, LoadState::failed});
    if (stale())
        co_return;
    debugPrint(QStringLiteral("ApiService: reading the logger's state over the link again"));
    // Each command reconnects to the remembered logger first, after the
    // commands already waiting for the link; without a status nothing is read.
    const QJsonObject status = co_await link->flashStatus(BleLoggerCommands::kFlashStatusTimeout);
    if (stale())
        co_return;
    QMap<QString, QString> last;
    bool lastRead = false;
    try {
        last = co_await link->lastFlight();
        lastRead = true;
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("BLE last_flight failed: ") + failureText(error));
    }
    if (stale())
        co_return;
    // Both replies are collected before either is written, so a round that ends between the two
    // commands leaves no new status beside a missing flight.
    fillFromBleStatus(status);
    if (lastRead) {
        fillFromBleLastFlight(last);
        m_reads.lastFlight = LoadState::present;
        if (m_rtcStatus)
            m_reads.rtc = LoadState::present;
    } else {
        // Keeps bleStateLost() true, so a later reload or a returning link reads the whole state
        // again.
        m_reads.lastFlight = LoadState::failed;
    }
    // Shows status and flight now, without waiting for the three commands that follow.
    notifyListeners();

    auto version = readBleVersion(link, token);
    const std::optional<LoadState> ui = co_await std::move(version);
    if (!ui)
        co_return;
    m_reads.uiVersion = *ui;
    auto clock = readBleRtc(link, token);
    const std::optional<LoadState> rtc = co_await std::move(clock);
    if (!rtc)
        co_return;
    // A clock confirmed by the last flight is already present here and is not downgraded when the
    // RTC read fails.
    if (m_reads.rtc == LoadState::loading)
        m_reads.rtc = *rtc;
    try {
        const QJsonObject reply = co_await link->configGet();
        if (stale())
            co_return;
        takeConfigName(*link, reply);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("BLE configGet() failed: ") + failureText(error));
    }
    if (stale())
        co_return;
    notifyListeners();
}

namespace {
// Over either route a line break in a value would reach the logger as it is.
void refuseControlCharacters(const FormFields &form)
{
    // The message names the field but leaves out its value, which may be a password.
    if (const std::optional<QString> field = fieldWithControlCharacter(form))
        throw GeneralException(QStringLiteral("The field ") + *field
                               + QStringLiteral(" holds a line break or another control character"));
}
} // namespace

QCoro::Task<void> ApiService::saveAltrovaConfig(FormFields form)
{
    refuseControlCharacters(form);
    // Both lambdas refer to the form in this coroutine's frame, which lives until the await below
    // ends. Just one of them runs, so the Wi-Fi one may move the form out.
    auto overBle = [&form](BleLink &ble) { return ble.configSet(configSetFields(form)); };
    auto overWifi = [this, &form] { return m_http.saveAltrovaConfig(std::move(form)); };
    auto task = viaTransport<void>(overBle, overWifi);
    co_await std::move(task);
}

QCoro::Task<void> ApiService::saveWifi(FormFields form)
{
    refuseControlCharacters(form);
    auto overBle = [&form](BleLink &ble) { return ble.wifiSet(wifiSetFields(form)); };
    auto overWifi = [this, &form] { return m_http.saveWifi(std::move(form)); };
    auto task = viaTransport<void>(overBle, overWifi);
    co_await std::move(task);
}

QCoro::Task<void> ApiService::uploadFirmware(QByteArray bytes, QString fileName, std::function<void(double)> onProgress,
                                             FirmwareUpload::AbortHandle abort)
{
    // An empty image would still pass the logger's checks of the upload itself.
    if (bytes.isEmpty())
        throw GeneralException(QStringLiteral("The firmware image is empty"));
    // Two uploads at once would interleave in the logger's one update slot.
    if (m_uploading)
        throw StateError(QStringLiteral("A firmware upload is already running"));
    // Set after the checks and cleared by a guard created after it, so a refused second upload
    // cannot clear the flag of the running one.
    m_uploading = true;
    // A running upload may outlive the service.
    const auto done = qScopeGuard([this, alive = LifetimeGuard(this)] {
        if (alive)
            m_uploading = false;
    });

    // Has to be computed before the bytes are moved into the upload. The log shows it for both
    // routes, but only the Bluetooth upload receives it.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    // Kept for the log. viaTransport() asks again, but nothing suspends in between, so both get
    // the same answer.
    const bool ble = usesBle();
    debugPrint(QStringLiteral("[OTA] start filename=") + fileName + QStringLiteral(" size=")
               + QString::number(bytes.size()) + QStringLiteral(" md5=") + md5 + QStringLiteral(" transport=")
               + (ble ? QStringLiteral("BLE") : QStringLiteral("WiFi")));
    // Captures by reference and moves from the parameters, which works because viaTransport()
    // calls one of the two lambdas, once.
    auto overBle = [&](BleLink &link) {
        return FirmwareUpload::overBle(m_clock, link, std::move(bytes), md5, std::move(fileName), std::move(onProgress),
                                       std::move(abort));
    };
    auto overWifi = [&] {
        return FirmwareUpload::overWifi(m_clock, m_deviceIp.value_or(QString()), std::move(bytes), std::move(fileName),
                                        std::move(onProgress), std::move(abort));
    };
    auto task = viaTransport<void>(overBle, overWifi);
    co_await std::move(task);
}

QCoro::Task<void> ApiService::eraseDevice()
{
    auto overBle = [](BleLink &ble) { return ble.erase(); };
    auto overWifi = [this] { return m_http.erase(); };
    auto task = viaTransport<void>(overBle, overWifi);
    co_await std::move(task);
}

// The routes differ in name: the link has its own sleep command, while Wi-Fi uses sendCommand().
QCoro::Task<void> ApiService::sleepDevice()
{
    auto overBle = [](BleLink &ble) { return ble.sleep(); };
    auto overWifi = [this] { return sendCommand(); };
    auto task = viaTransport<void>(overBle, overWifi);
    co_await std::move(task);
}

QCoro::Task<void> ApiService::sendCommand()
{
    auto task = m_http.sendCommand();
    co_await std::move(task);
}

// Works over Wi-Fi alone, so a live Bluetooth link does not help: without an address it throws
// before any request is made.
QCoro::Task<QByteArray> ApiService::downloadFlash()
{
    if (!m_deviceIp || m_deviceIp->isEmpty())
        throw WifiRequiredException();
    auto task = m_http.downloadFlash();
    co_return co_await std::move(task);
}

QCoro::Task<QJsonObject> ApiService::getRepartitionStatus()
{
    auto task = m_http.getRepartitionStatus();
    co_return co_await std::move(task);
}

// Starts no session and reads nothing. With the flag false, onBleStateChanged() answers a loss by
// clearing the data and does not schedule a reread.
void ApiService::attachBleForOta(BleLink *ble)
{
    // The link is the flow's now: a loss of it reads nothing again.
    m_rereadsAfterLoss = false;
    attachBle(ble);
}

void ApiService::attachBle(BleLink *ble)
{
    // The old connections go first, otherwise attaching the same link twice would deliver each
    // notice twice.
    removeBleListener();
    m_ble = ble;
    // Taken from the link's present state, so the next connected notice of a link already up is
    // not mistaken for a return. A null link just detaches.
    m_linkUp = ble && ble->connState() == BleConnState::connected;
    if (!ble)
        return;
    // Direct: the listener runs inside the link's own notification.
    m_bleListener = connect(ble, &Notifier::changed, this, &ApiService::onBleStateChanged, Qt::DirectConnection);
    m_bleProgress.setValue(ble->rxProgress());
    m_bleProgressListener = connect(ble, &BleLink::rxProgressChanged, this, &ApiService::onBleRxProgress);
}

// The handles are emptied after disconnecting, so a repeated call finds nothing to do.
void ApiService::removeBleListener()
{
    if (m_bleListener)
        QObject::disconnect(m_bleListener);
    m_bleListener = {};
    if (m_bleProgressListener)
        QObject::disconnect(m_bleProgressListener);
    m_bleProgressListener = {};
}

void ApiService::onBleRxProgress(int bytes)
{
    m_bleProgress.setValue(bytes);
}

// Reacts to the change of m_linkUp, not to each notice. On a loss with rereading on, the flag goes
// false, a round starts and is scheduled; its first command reconnects, and the connected notice
// then finds the reads loading and starts no second round.
void ApiService::onBleStateChanged()
{
    if (!m_ble)
        return;
    const BleConnState state = m_ble->connState();
    if (state == BleConnState::connected) {
        // The exchange returns the former value and sets the new one in one step: false before
        // means the link was down until now.
        const bool cameBack = !std::exchange(m_linkUp, true);
        // Back (another request reconnected it) after reading it again failed.
        if (cameBack && m_rereadsAfterLoss && bleStateLost() && !readsLoading()) {
            scheduleReread(startRereads());
            notifyListeners();
        }
        return;
    }
    // States between connected and disconnected leave m_linkUp alone, so a reconnect in progress
    // still counts as down.
    if (state != BleConnState::disconnected)
        return;
    const bool keep = m_ble->canReconnect();
    debugPrint(QStringLiteral("ApiService: BLE link lost — clearing device data")
               + (keep ? QStringLiteral(" (session kept for reconnect)") : QString()));
    // Only a link that was up and went: a reconnect that failed, or another
    // notice while it is down, starts no further reading.
    const bool wasUp = std::exchange(m_linkUp, false);
    if (!keep || !m_rereadsAfterLoss || !wasUp) {
        clearDeviceData(keep);
        return;
    }
    // Must come before the clearing: clearDeviceData() keeps m_reads in this case, and its notice
    // then shows the reads as loading instead of an empty logger.
    const ReadToken reads = startRereads();
    clearDeviceData(keep);
    scheduleReread(reads);
}

void ApiService::scheduleReread(ReadToken reads)
{
    // From the event loop, not inside the link's own notice.
    QTimer::singleShot(0, this, [this, reads, link = QPointer<BleLink>(m_ble)] {
        // Checked again because a new session or round may have begun before the event loop got
        // here. The timer has this object as its context, so it does not fire after the service is
        // destroyed.
        if (readsCurrent(reads) && link)
            runInBackground(rereadBleState(link, reads), QStringLiteral("reading the logger again"));
    });
}

// The clock and the web-UI version do not count: when just those failed, reloadDeviceStatus() asks
// for them alone.
bool ApiService::bleStateLost() const
{
    return !m_flashStatus || m_reads.lastFlight != LoadState::present;
}

bool ApiService::readsLoading() const
{
    return m_reads.lastFlight == LoadState::loading || m_reads.rtc == LoadState::loading
           || m_reads.uiVersion == LoadState::loading;
}

// With an address, Wi-Fi is tried first and Bluetooth is the fallback; without one, Bluetooth is
// the sole route. "reconnect" allows a remembered link to be brought up, otherwise it must be live
// already. "keep" caches Wi-Fi results only.
template <class T, class OverWifi, class Keep, class OverBle>
QCoro::Task<T> ApiService::wifiFirst(QString what, bool reconnect, OverWifi overWifi, Keep keep, OverBle overBle)
{
    const LifetimeGuard alive(this);
    const SessionToken token = session();
    if (!hasWifiAddress()) {
        bool up = isBleConnected();
        if (!up && reconnect) {
            up = co_await ensureBleConnected();
            // Reconnecting can take long enough for another logger to be chosen; the request was
            // meant for the earlier one and must not go to the new link.
            up = up && alive && isCurrent(token);
        }
        if (!up)
            throw DeviceDisconnectedException();
        auto task = overBle();
        co_return co_await std::move(task);
    }

    // The failure is carried out of the catch block because co_await is not allowed inside one. It
    // is also what the caller gets when no fallback is possible, so the Wi-Fi error is reported
    // rather than the Bluetooth one.
    std::exception_ptr wifiFailure;
    QString wifiError;
    try {
        auto task = overWifi();
        T result = co_await std::move(task);
        // A result fetched for an earlier session must not be cached for this one.
        if (alive && isCurrent(token))
            keep(result);
        // The caller still gets the result after a session change; only the caching is skipped.
        co_return result;
    } catch (const std::exception &error) {
        wifiFailure = std::current_exception();
        wifiError = failureText(error);
    }
    // Another logger's link is no fallback for this one.
    if (!alive || !isCurrent(token))
        std::rethrow_exception(wifiFailure);
    if (!isBleConnected()) {
        bool up = false;
        if (reconnect) {
            up = co_await ensureBleConnected();
            up = up && alive && isCurrent(token);
        }
        if (!up)
            std::rethrow_exception(wifiFailure);
    }
    debugPrint(QStringLiteral("WiFi ") + what + QStringLiteral(" fetch failed (") + wifiError
               + QStringLiteral(") — fallback a BLE"));
    auto task = overBle();
    co_return co_await std::move(task);
}

QCoro::Task<QString> ApiService::getAllFlightRecordsCsv(bool forceRefresh)
{
    const std::optional<QString> address = m_deviceIp;
    // The cached text counts only for the address it came from, and an empty text is a valid
    // entry. hasWifiAddress() comes first, so two unset addresses do not pass as a match.
    if (hasWifiAddress() && !forceRefresh && m_flightsCsvIp == address && m_flightsCsv) {
        debugPrint(QStringLiteral("Returning cached flight records for ") + *address);
        co_return QString(*m_flightsCsv); // a copy: co_return of an lvalue moves from it
    }
    auto overWifi = [this] { return m_http.fetchFlightsCsv(); };
    // Files the text under the address copied at the start, not under whatever m_deviceIp holds
    // when the download ends.
    auto keep = [this, address](const QString &text) {
        m_flightsCsv = text;
        m_flightsCsvIp = address;
    };
    // The Bluetooth list is not stored here; forceRefresh is passed on so that the queue can deal
    // with it.
    auto overBle = [this, forceRefresh] { return m_queue.flightsList(forceRefresh); };
    auto task = wifiFirst<QString>(QStringLiteral("list"), false, overWifi, keep, overBle);
    co_return co_await std::move(task);
}

QCoro::Task<FlightDataMap> ApiService::getFlightData(std::optional<QString> flightId)
{
    // An empty id and no id mean the same and share the key kLatest, so they use one cache entry.
    if (flightId && flightId->isEmpty())
        flightId.reset();
    const QString key = flightId.value_or(DlRequest::kLatest);
    // Looked up before any route is chosen, so a cached flight is returned even with no
    // connection. Entries last until the cache is cleared for a new address, a new load or lost
    // device data.
    if (const auto cached = m_flightCache.constFind(key); cached != m_flightCache.constEnd())
        co_return *cached;
    auto overWifi = [this, flightId] { return m_http.fetchFlightData(flightId); };
    auto keep = [this, key](const FlightDataMap &data) { m_flightCache.insert(key, data); };
    auto overBle = [this, key] { return m_queue.flight(key); };
    // A remembered Bluetooth link is reconnected for a flight, not for the list.
    auto task = wifiFirst<FlightDataMap>(QStringLiteral("flight"), true, overWifi, keep, overBle);
    co_return co_await std::move(task);
}

// Reports failure as false instead of throwing, so wifiFirst() can choose which error the caller
// sees. A link that cannot reconnect gives false without an attempt.
QCoro::Task<bool> ApiService::ensureBleConnected()
{
    if (isBleConnected())
        co_return true;
    if (!m_ble || !hasBleSession())
        co_return false;
    debugPrint(QStringLiteral("ApiService: BLE link down — reconnecting before the request"));
    const LifetimeGuard self(this);
    const SessionToken token = session();
    QPointer<BleLink> ble = m_ble;
    try {
        co_await ble->ensureConnected();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("ApiService: BLE reconnect failed (") + failureText(error) + QStringLiteral(")"));
        co_return false;
    }
    // A completed reconnect is not enough: the session may have ended during the await, or the
    // link may have dropped again.
    co_return self && isCurrent(token) && isBleConnected();
}

void ApiService::prefetchFlights(const QStringList &ids)
{
    // Over Wi-Fi each flight is fetched when shown.
    if (hasWifiAddress() || !isBleConnected())
        return;
    m_queue.prefetch(ids);
}

// Queues the list first and then the newest flight, if its number is usable. "FLTnum" of "007" is
// queued as "7", while "0", a negative number or a non-number queues no flight.
void ApiService::enqueueSessionPrefetch()
{
    m_queue.prefetchList();
    if (!m_lastFlight)
        return;
    bool ok = false;
    const int number = m_lastFlight->value(QStringLiteral("FLTnum")).toInt(&ok);
    if (ok && number > 0)
        m_queue.prefetch({QString::number(number)});
}

// The queue stays paused until resumePrefetch() or the next loadFromBle().
void ApiService::abortPrefetch()
{
    m_queue.pause();
}

void ApiService::resumePrefetch()
{
    // Returning here keeps an unpaired call from queueing the list and the newest flight again.
    if (!m_queue.isPaused())
        return;
    m_queue.resume();
    // Without a live link the queue is just unpaused; the next loadFromBle() fills it.
    if (isBleConnected())
        enqueueSessionPrefetch();
}

// Follows the order of wifiFirst(), the address before the link, so the progress shown matches the
// route tried first. The notifier belongs to this service; null means there is no route to follow.
IntValueNotifier *ApiService::fetchProgressNotifier()
{
    if (hasWifiAddress())
        return &m_wifiProgress;
    if (m_ble)
        return &m_bleProgress;
    return nullptr;
}
