#include "services/ble/ble_service.h"

#include "services/ble/ble_failure_texts.h"
#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/bin/flight_data_decoder.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/http/form_encoding.h"
#include "utils/json_text.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>

namespace {

std::unique_ptr<BleBackend> makeBackend(Clock &clock)
{
    return std::make_unique<PlatformBleBackend>(std::make_unique<QtBleCentral>(clock), clock);
}

const QString kNameCacheKey = QStringLiteral("ble_name_cache");
const QString kMacIdCacheKey = QStringLiteral("ble_macid_cache");
constexpr std::chrono::milliseconds kScanDuration{15000};
constexpr qint64 kDefaultOtaChunk = 4096;

std::optional<QString> errText(const QJsonObject &reply)
{
    const QJsonValue err = reply.value(QStringLiteral("err"));
    if (err.isUndefined() || err.isNull())
        return std::nullopt;
    return jsonText(err);
}

QJsonObject parseObject(const QString &reply, const QString &cmd)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatException(cmd + QStringLiteral(" no devolvió JSON: ") + reply);
    return doc.object();
}

bool isTrue(const QJsonObject &reply, const char *key)
{
    return reply.value(QLatin1String(key)) == QJsonValue(true);
}

QHash<QString, QString> parseCache(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatException(QStringLiteral("cache is not a JSON object"));
    QHash<QString, QString> map;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), jsonText(it.value()));
    return map;
}

} // namespace

BleService::BleService(ServiceRegistry &registry)
    : BleService(makeBackend(registry.clock()), registry.clock(), &registry.get<PreferencesStore>())
{
}

BleService::BleService(std::unique_ptr<BleBackend> backend, Clock &clock, PreferencesStore *store)
    : m_backend(std::move(backend)),
      m_clock(clock),
      m_store(store),
      m_link(std::make_unique<BleLinkSession>(*m_backend, clock)),
      m_channel(std::make_unique<BleCommandChannel>(*m_link, *m_backend, clock))
{
    m_link->setChannel(m_channel.get());
    m_link->setStopScan([this] { return stopScan(); });
    QObject::connect(m_link.get(), &BleLinkSession::changed, this, &BleService::notifyListeners);
    QObject::connect(m_channel.get(), &BleCommandChannel::rxProgressChanged, this, &BleService::rxProgressChanged);
    QObject::connect(m_backend.get(), &BleBackend::writeError, m_channel.get(),
                     [this](const QString &id, const QString &reason) {
                         const auto &device = m_link->connectedDevice();
                         if (device && device->id.toLower() == id)
                             m_channel->onWriteError(reason);
                     });
    loadCaches();
}

BleService::~BleService()
{
    dispose();
}

void BleService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    QObject::disconnect(m_scanStateSub);
    // Pending replies fail and timers stop before anything they use goes away.
    m_channel->dispose();
    m_link->dispose();
    QObject::disconnect(m_backend.get(), nullptr, this, nullptr);
    QObject::disconnect(m_backend.get(), nullptr, m_channel.get(), nullptr);
    m_backend->dispose();
}

QCoro::Task<bool> BleService::connect(AvBleDevice device)
{
    QPointer<BleService> self(this);
    m_link->setUserConnecting(true);
    // A background resolution holds the link: the user's connection follows
    // it, and no new resolution starts until this connection's sequence has
    // begun, even when a scan clears the mark meanwhile.
    ++m_connectsWaiting;
    while (m_resolving) {
        Completer<void> resolving = *m_resolving;
        co_await resolving;
        if (!self || m_disposed)
            co_return false;
        m_link->setUserConnecting(true);
    }
    --m_connectsWaiting;
    co_return co_await m_link->connect(std::move(device));
}

QCoro::Task<void> BleService::ensureConnected()
{
    return m_link->ensureConnected();
}

QCoro::Task<void> BleService::disconnect()
{
    return m_link->disconnect();
}

// --- scan -------------------------------------------------------------------

QCoro::Task<void> BleService::startScan()
{
    // A logger that was out of reach at its name resolution is tried again in
    // a scan started from outside (not in the one a resolution restarts).
    for (const QString &key : std::exchange(m_nameUnreachable, {}))
        m_nameTried.remove(key);
    return scan();
}

QCoro::Task<void> BleService::scan()
{
    QPointer<BleService> self(this);
    m_link->setUserConnecting(false);
    co_await stopScan();
    if (!self || m_disposed)
        co_return;
    m_link->setLastError(std::nullopt);
    m_devices.clear();
    notifyListeners();

    std::function<void(const QString &)> onError = [self](const QString &text) {
        if (!self)
            return;
        self->m_link->setLastError(text);
        self->notifyListeners();
    };
    const bool ready = co_await m_backend->ensureReady(std::move(onError));
    if (!self || m_disposed || !ready)
        co_return;

    if (!m_scanStateSub) {
        m_scanStateSub = QObject::connect(m_backend.get(), &BleBackend::scanningChanged, this, [this](bool scanning) {
            m_isScanning = scanning;
            notifyListeners();
        });
    }
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    m_scanSub = QObject::connect(m_backend.get(), &BleBackend::scanResults, this, &BleService::onScanResults);
    m_scanErrorSub = QObject::connect(m_backend.get(), &BleBackend::scanError, this, [this](const QString &text) {
        m_link->setLastError(QStringLiteral("Error de escaneo: ") + text);
        notifyListeners();
    });

    std::optional<QString> failure;
    try {
        co_await m_backend->startScan(kScanDuration, kScanDuration);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self || m_disposed)
        co_return;
    if (failure) {
        m_link->setLastError(QStringLiteral("No se pudo iniciar el escaneo: ") + *failure);
        notifyListeners();
    }
}

QCoro::Task<void> BleService::stopScan()
{
    QPointer<BleService> self(this);
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    m_scanSub = {};
    m_scanErrorSub = {};
    try {
        co_await m_backend->stopScan();
    } catch (...) {
    }
    if (!self)
        co_return;
    m_isScanning = false;
    notifyListeners();
}

void BleService::onScanResults(const QList<BleScanResult> &results)
{
    QList<AvBleDevice> list;
    for (const BleScanResult &result : results) {
        auto device = AvBleDevice::tryParse(result);
        if (!device)
            continue;
        const QString key = device->id.toLower();
        // A name from the advertisement wins over the cache.
        if (device->name.isEmpty() && m_nameCache.contains(key))
            device->name = m_nameCache.value(key);
        if (m_macIdCache.contains(key))
            device->macId = m_macIdCache.value(key);
        list.append(*device);
    }
    m_devices = std::move(list);
    notifyListeners();
    maybeResolveNames();
}

void BleService::removeDevice(const AvBleDevice &device)
{
    const auto before = m_devices.size();
    m_devices.removeIf([&](const AvBleDevice &d) { return d.id == device.id; });
    if (m_devices.size() != before)
        notifyListeners();
}

// --- caches -------------------------------------------------------------------

void BleService::cacheDeviceName(const QString &id, const QString &name)
{
    const QString key = id.toLower();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || m_nameCache.value(key) == trimmed)
        return;
    m_nameCache.insert(key, trimmed);
    for (AvBleDevice &d : m_devices) {
        if (d.id.toLower() == key)
            d.name = trimmed;
    }
    if (!m_cachesLoaded)
        m_learnedBeforeLoad = true;
    persistCache(kNameCacheKey, m_nameCache);
    notifyListeners();
}

void BleService::cacheMacId(const QString &id, const QString &macId)
{
    const QString key = id.toLower();
    if (macId.isEmpty() || m_macIdCache.value(key) == macId)
        return;
    m_macIdCache.insert(key, macId);
    for (AvBleDevice &d : m_devices) {
        if (d.id.toLower() == key)
            d.macId = macId;
    }
    if (!m_cachesLoaded)
        m_learnedBeforeLoad = true;
    persistCache(kMacIdCacheKey, m_macIdCache);
    notifyListeners();
}

void BleService::persistCache(const QString &key, const QHash<QString, QString> &cache)
{
    if (!m_store)
        return;
    QJsonObject object;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        object.insert(it.key(), it.value());
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    auto writing = [](PreferencesStore *store, QString k, QString t) -> QCoro::Task<void> {
        try {
            co_await store->setString(k, t);
        } catch (...) {
            // A cache that cannot be written is learned again next time.
        }
    }(m_store, key, text);
    Q_UNUSED(writing);
}

void BleService::loadCaches()
{
    if (!m_store) {
        m_cachesLoaded = true;
        return;
    }
    auto loading = [](QPointer<BleService> self, PreferencesStore *store) -> QCoro::Task<void> {
        std::optional<QHash<QString, QString>> names;
        std::optional<QHash<QString, QString>> macIds;
        try {
            const std::optional<QString> nameText = co_await store->getString(kNameCacheKey);
            if (!self)
                co_return;
            if (nameText && !nameText->isEmpty())
                names = parseCache(*nameText);
            const std::optional<QString> macText = co_await store->getString(kMacIdCacheKey);
            if (!self)
                co_return;
            if (macText && !macText->isEmpty())
                macIds = parseCache(*macText);
        } catch (...) {
            // A broken cache is ignored; what it held is learned again.
        }
        if (!self)
            co_return;
        // Entries learned while loading are newer than the stored ones.
        if (names) {
            for (auto it = names->begin(); it != names->end(); ++it) {
                if (!self->m_nameCache.contains(it.key()))
                    self->m_nameCache.insert(it.key(), it.value());
            }
        }
        if (macIds) {
            for (auto it = macIds->begin(); it != macIds->end(); ++it) {
                if (!self->m_macIdCache.contains(it.key()))
                    self->m_macIdCache.insert(it.key(), it.value());
            }
        }
        self->m_cachesLoaded = true;
        if (self->m_learnedBeforeLoad) {
            // What was written meanwhile lacked the stored entries.
            self->persistCache(kNameCacheKey, self->m_nameCache);
            self->persistCache(kMacIdCacheKey, self->m_macIdCache);
        }
    }(QPointer<BleService>(this), m_store);
    Q_UNUSED(loading);
}

// --- name resolution ------------------------------------------------------------

void BleService::maybeResolveNames()
{
    if (m_disposed || !m_cachesLoaded || m_link->userConnecting() || m_connectsWaiting > 0 || m_resolving
        || m_link->connState() != BleConnState::disconnected || m_link->attemptRunning() || !m_isScanning)
        return;
    const AvBleDevice *chosen = nullptr;
    for (const AvBleDevice &d : m_devices) {
        const QString key = d.id.toLower();
        if (d.fwType == AvBleDevice::kRecoveryFwType || m_nameTried.contains(key))
            continue;
        if ((d.name.isEmpty() && !m_nameCache.contains(key)) || (d.macId.isEmpty() && !m_macIdCache.contains(key))) {
            chosen = &d;
            break;
        }
    }
    if (!chosen)
        return;
    m_nameTried.insert(chosen->id.toLower());
    Completer<void> done;
    m_resolving = done;
    auto running = [](QPointer<BleService> self, AvBleDevice device, Completer<void> done) -> QCoro::Task<void> {
        try {
            co_await self->resolveName(device);
        } catch (...) {
            debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 error: ")
                       + failureText(std::current_exception()));
        }
        done.complete();
        if (!self)
            co_return;
        self->m_resolving.reset();
        self->maybeResolveNames();
    }(QPointer<BleService>(this), *chosen, done);
    Q_UNUSED(running);
}

QCoro::Task<void> BleService::resolveName(AvBleDevice device)
{
    QPointer<BleService> self(this);
    const auto gone = [&] { return !self || m_disposed; };
    debugPrint(QStringLiteral("[BLE-NAME] resolviendo ") + device.label + QStringLiteral("\u2026"));
    const bool connected = co_await m_link->connectInternal(device);
    if (gone())
        co_return;
    if (!connected) {
        debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 conexión falló"));
        m_nameUnreachable.insert(device.id.toLower());
    } else {
        const QString key = device.id.toLower();
        std::optional<QString> failure;
        try {
            if (device.macId.isEmpty() && !m_macIdCache.contains(key)) {
                const QJsonObject status = co_await flashStatus();
                if (gone())
                    co_return;
                const QString macId = macIdFromSerial(jsonText(status.value(QStringLiteral("serial"))));
                if (!macId.isEmpty()) {
                    debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2192 id ") + macId);
                    cacheMacId(device.id, macId);
                }
            }
            if (device.name.isEmpty() && !m_nameCache.contains(key)) {
                const QJsonObject config = co_await configGet();
                if (gone())
                    co_return;
                const QString name = jsonText(config.value(QStringLiteral("name_in_kesto"))).trimmed();
                if (!name.isEmpty()) {
                    debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2192 \"") + name
                               + QStringLiteral("\""));
                    cacheDeviceName(device.id, name);
                }
            }
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        if (gone())
            co_return;
        co_await m_link->disconnect();
        if (gone())
            co_return;
        if (failure)
            debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 error: ") + *failure);
    }
    // A user waiting to connect goes first: a scan now would clear its mark
    // and let a second connection run beside it.
    if (m_link->connState() == BleConnState::disconnected && !m_link->userConnecting() && m_connectsWaiting == 0)
        co_await scan();
}

// --- commands -------------------------------------------------------------------

QCoro::Task<QJsonObject> BleService::jsonCommand(Request request, int maxAttempts, Duration timeout)
{
    const QString cmd = BleCommandChannel::cmdOf(request);
    const QString reply = co_await m_channel->sendCommand(std::move(request), maxAttempts, timeout);
    co_return parseObject(reply, cmd);
}

QCoro::Task<QJsonObject> BleService::okCommand(Request request, QString failedText, int maxAttempts, Duration timeout)
{
    QJsonObject reply = co_await jsonCommand(std::move(request), maxAttempts, timeout);
    if (!isTrue(reply, "ok"))
        throw GeneralException(errText(reply).value_or(failedText));
    co_return reply;
}

BleService::Request BleService::withFields(const char *cmd, const Fields &values)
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

QCoro::Task<QString> BleService::flightsList()
{
    Request request{{"cmd", "flights_list"}};
    co_return co_await m_channel->sendCommand(std::move(request), 3, Duration(30000));
}

QCoro::Task<QJsonObject> BleService::flightTelemetry(int id)
{
    QPointer<BleService> self(this);
    debugPrint(QStringLiteral("[BLE] flight_telemetry %1 start (mtu=%2, chunk=%3 B)")
                   .arg(id)
                   .arg(m_link->mtu())
                   .arg(BleCommandChannel::chunkSizeFor(m_link->mtu())));
    Request request = Request::object();
    request["cmd"] = "flight_telemetry";
    request["id"] = id;
    request["fmt"] = "cobs";

    std::optional<QByteArray> blob;
    try {
        const QByteArray stuffed = co_await m_channel->sendCommandRaw(request);
        blob = BleCommandChannel::cobsDecode(stuffed);
    } catch (const TimeoutException &) {
        throw;
    } catch (...) {
        // Lost link, nobody to reconnect to, another command: try Base64 text.
    }
    if (!self)
        throw StateError(BleFailureTexts::disconnected);
    if (!blob) {
        request["fmt"] = "bin";
        const QString reply = co_await m_channel->sendCommand(request, 2, BleCommandChannel::kRawIdleTimeout);
        const auto decoded = QByteArray::fromBase64Encoding(reply.trimmed().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw FormatException(QStringLiteral("flight_telemetry: Base64 inválido"));
        blob = *decoded;
    }
    const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(*blob);
    co_return flight.toFlightDataJson();
}

QCoro::Task<QJsonObject> BleService::hwStatus()
{
    return jsonCommand(Request{{"cmd", "hwstatus"}});
}

QCoro::Task<QJsonObject> BleService::configGet()
{
    return jsonCommand(Request{{"cmd", "config_get"}});
}

QCoro::Task<void> BleService::configSet(Fields values)
{
    Request request = withFields("config_set", values);
    co_await okCommand(std::move(request), QStringLiteral("config_set failed"));
}

QCoro::Task<QJsonObject> BleService::rtcStatus()
{
    return jsonCommand(Request{{"cmd", "rtc_status"}});
}

QCoro::Task<QJsonObject> BleService::setTime(int ms, qint64 secs)
{
    Request request = Request::object();
    request["cmd"] = "set_time";
    request["secs"] = secs;
    request["ms"] = ms;
    return jsonCommand(std::move(request));
}

QCoro::Task<QJsonObject> BleService::setTime()
{
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    return setTime(static_cast<int>(nowMs % 1000), nowMs / 1000);
}

QCoro::Task<QJsonObject> BleService::version()
{
    return jsonCommand(Request{{"cmd", "version"}});
}

QCoro::Task<QMap<QString, QString>> BleService::lastFlight()
{
    Request request{{"cmd", "last_flight"}};
    const QString reply = co_await m_channel->sendCommand(std::move(request));
    co_return parseLastFlight(reply);
}

QMap<QString, QString> BleService::parseLastFlight(const QString &reply)
{
    QMap<QString, QString> map;
    for (QStringView piece : QStringView(reply).split(QLatin1Char('&'))) {
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('=')))
            continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            map.insert(decodeFormComponent(piece), QString());
        else
            map.insert(decodeFormComponent(piece.left(eq)), decodeFormComponent(piece.mid(eq + 1)));
    }
    return map;
}

QCoro::Task<void> BleService::sleep()
{
    QPointer<BleService> self(this);
    Request request{{"cmd", "sleep"}};
    co_await okCommand(std::move(request), QStringLiteral("sleep failed"));
    if (self)
        m_link->expectIntentionalDisconnect();
}

QCoro::Task<void> BleService::erase()
{
    // The logger wipes its memory and restarts: the loss that follows is final.
    m_link->expectIntentionalDisconnect();
    Request request{{"cmd", "erase"}};
    std::optional<QString> reply;
    try {
        reply = co_await m_channel->sendCommand(std::move(request), 1, Duration(4000));
    } catch (const TimeoutException &) {
    } catch (const GeneralException &) {
        // The link went down: the erase has started.
    }
    if (!reply)
        co_return;
    const QJsonObject object = parseObject(*reply, QStringLiteral("erase"));
    if (!isTrue(object, "ok"))
        throw GeneralException(errText(object).value_or(QStringLiteral("erase failed")));
}

QCoro::Task<void> BleService::wifiSet(Fields values)
{
    QPointer<BleService> self(this);
    Request request = withFields("wifi_set", values);
    const QJsonObject reply = co_await okCommand(std::move(request), QStringLiteral("wifi_set failed"));
    if (self && isTrue(reply, "restart"))
        m_link->expectIntentionalDisconnect();
}

QCoro::Task<QJsonObject> BleService::flashStatus(Duration timeout)
{
    QPointer<BleService> self(this);
    Request request{{"cmd", "flash_status"}};
    const QJsonObject reply = co_await jsonCommand(std::move(request), 2, timeout);
    if (self && m_link->connectedDevice()) {
        const QJsonValue serial = reply.value(QStringLiteral("serial"));
        const std::optional<QString> serialText =
            serial.isUndefined() ? std::nullopt : std::optional<QString>(jsonText(serial));
        cacheMacId(m_link->connectedDevice()->id, macIdFromSerial(serialText));
    }
    co_return reply;
}

// --- firmware upload ------------------------------------------------------------------

QCoro::Task<void> BleService::otaUpload(QByteArray image, QString md5, Progress onProgress, QString target)
{
    QPointer<BleService> self(this);
    if (m_link->connState() != BleConnState::connected)
        throw StateError(QStringLiteral("BLE no conectado"));
    if (m_channel->uploadActive())
        throw StateError(BleFailureTexts::otherCommandRunning);

    m_channel->setUploadActive(true);
    std::exception_ptr failure;
    try {
        Request begin = Request::object();
        begin["cmd"] = "ota_begin";
        begin["target"] = target.toStdString();
        begin["size"] = image.size();
        begin["md5"] = md5.toStdString();
        const QString beginText = co_await m_channel->sendUploadCommand(std::move(begin));
        const QJsonObject beginReply = parseObject(beginText, QStringLiteral("ota_begin"));
        if (!isTrue(beginReply, "ok"))
            throw GeneralException(errText(beginReply).value_or(QStringLiteral("ota_begin failed")));

        qint64 chunk = kDefaultOtaChunk;
        const QJsonValue chunkValue = beginReply.value(QStringLiteral("chunk"));
        if (!chunkValue.isUndefined()) {
            // A block size of 0 or less would never end the data phase.
            const double asked = chunkValue.toDouble(0);
            if (!chunkValue.isDouble() || !(asked >= 1))
                throw GeneralException(QStringLiteral("ota_begin: invalid chunk"));
            chunk = asked >= double(image.size()) ? std::max<qint64>(1, image.size()) : static_cast<qint64>(asked);
        }
        m_link->stopKeepalive();

        co_await uploadBlocks(image, onProgress, chunk);
        // The image is not in place: a service gone is no finished upload.
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);

        Request end{{"cmd", "ota_end"}};
        const QString endText = co_await m_channel->sendUploadCommand(std::move(end));
        const QJsonObject endReply = parseObject(endText, QStringLiteral("ota_end"));
        if (!isTrue(endReply, "ok"))
            throw GeneralException(errText(endReply).value_or(QStringLiteral("ota_end failed")));
        if (isTrue(endReply, "restart"))
            m_link->expectIntentionalDisconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_channel->setUploadActive(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> BleService::uploadBlocks(QByteArray image, Progress onProgress, qint64 chunk)
{
    QPointer<BleService> self(this);
    const qint64 size = image.size();
    qint64 offset = 0;
    while (offset < size) {
        const qint64 end = std::min(offset + chunk, size);
        std::optional<Completer<QString>> ack;
        // Armed before the first write: an acknowledgement may arrive during the writes.
        if (end < size)
            ack = m_channel->expectTextReply();
        try {
            co_await m_channel->writeRaw(image.mid(offset, end - offset));
        } catch (...) {
            // A block that did not go out is never acknowledged: free the channel.
            if (self && ack)
                m_channel->dropTextReply();
            throw;
        }
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        offset = end;
        if (onProgress)
            onProgress(double(end) / double(size));
        if (!ack)
            continue;

        Completer<QString> waiter = *ack;
        Timer limit = m_clock.singleShot(kOtaAckTimeout, [self, waiter, end]() mutable {
            if (self)
                self->m_channel->dropTextReply();
            waiter.failWith(TimeoutException(QStringLiteral("OTA ack timeout at offset %1").arg(end)));
        });
        const QString reply = co_await waiter;
        limit.reset();
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        m_channel->dropTextReply();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().contains(QStringLiteral("ota_ack")))
            throw GeneralException(QStringLiteral("Unexpected OTA response: ") + reply);
    }
}

QString BleService::macIdFromSerial(const std::optional<QString> &serial)
{
    if (!serial)
        return {};
    QString s = serial->trimmed();
    s.remove(QLatin1Char(':'));
    s = s.trimmed().toUpper();
    if (s.size() != 8)
        return {};
    for (QChar c : s) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return {};
    }
    return QStringLiteral("AV-") + s;
}
