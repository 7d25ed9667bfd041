#include "services/ble/ble_service.h"

#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>

namespace {

const QString kLinkLostText = QStringLiteral(
    "Se perdió la conexión Bluetooth. Acércate al dispositivo e inténtalo de nuevo.");

// The link failed during the current attempt; never leaves the retry loops.
struct BleLinkDown {};

std::unique_ptr<BleBackend> makeBackend(Clock &clock)
{
    return std::make_unique<PlatformBleBackend>(std::make_unique<QtBleCentral>(), clock);
}

QString cmdOf(const BleService::Request &request)
{
    auto it = request.find("cmd");
    if (it == request.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

QByteArray payloadOf(const BleService::Request &request)
{
    return QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString decodeUtf8Lenient(const QByteArray &bytes)
{
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(bytes);
    if (!strict.hasError())
        return text;
    return QString::fromUtf8(bytes); // malformed sequences become U+FFFD
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(bytes);
    if (strict.hasError())
        return std::nullopt;
    return text;
}

// Awaits a task for at most the given time; a late result is dropped.
QCoro::Task<void> withTimeLimit(Clock &clock, QCoro::Task<void> task, Clock::Duration limit, QString message)
{
    Completer<void> done;
    auto runner = [](QCoro::Task<void> t, Completer<void> d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            d.complete();
        } catch (...) {
            d.fail(std::current_exception());
        }
    };
    auto running = runner(std::move(task), done);
    Q_UNUSED(running);
    Timer timer = clock.singleShot(limit, [done, message]() mutable { done.failWith(TimeoutException(message)); });
    co_await done;
}

} // namespace

BleService::BleService(ServiceRegistry &registry) : BleService(makeBackend(registry.clock()), registry.clock()) {}

BleService::BleService(std::unique_ptr<BleBackend> backend, Clock &clock)
    : m_backend(std::move(backend)), m_clock(clock)
{
    m_lastRxAt = m_clock.elapsedMs();
}

BleService::~BleService()
{
    dispose();
}

QCoro::Task<bool> BleService::connect(AvBleDevice device)
{
    co_return co_await connectInternal(std::move(device));
}

QCoro::Task<bool> BleService::connectInternal(AvBleDevice device)
{
    QPointer<BleService> self(this);
    co_await stopScan();
    if (!self)
        co_return false;

    m_reconnectTarget = device;
    m_connState = BleConnState::connecting;
    m_lastError.reset();
    notifyListeners();
    const qint64 started = m_clock.elapsedMs();
    const QString id = device.id.toLower(); // the backend reports lower-case ids
    bool linkUp = false;

    std::exception_ptr failure;
    try {
        QObject::disconnect(m_connSub);
        m_connSub = {};
        co_await m_backend->connect(id, kConnectTimeout);
        if (!self)
            co_return false;
        linkUp = true;
        m_connSub = QObject::connect(m_backend.get(), &BleBackend::connectionEvent, this,
                                     [this, id](const QString &eventId, bool connected) {
                                         if (eventId != id || connected)
                                             return;
                                         m_disconnectReason.reset();
                                         debugPrint(QStringLiteral("BLE disconnected: ")
                                                    + m_disconnectReason.value_or(QStringLiteral("null")));
                                         onDisconnected();
                                     });
        m_mtu = co_await m_backend->requestMtu(id);
        if (!self)
            co_return false;
        if (!m_backend->hasAvService(id, {BleUuids::keepalive, BleUuids::command, BleUuids::reply}))
            throw GeneralException(QStringLiteral("Servicio Altrova no encontrado"));
        m_mtu = std::max(m_mtu, m_backend->getMtuNow(id));
        co_await refreshRssi();
        if (!self)
            co_return false;
        debugPrint(QStringLiteral("[BLE] connected: MTU %1 (requested 512), RSSI %2, in %3ms")
                       .arg(m_mtu)
                       .arg(rssiLabel())
                       .arg(m_clock.elapsedMs() - started));
        // Subscribing shares the connection's time limit: a stack that never
        // answers must not leave the link connecting for ever.
        const qint64 left = std::max<qint64>(1, kConnectTimeout.count() - (m_clock.elapsedMs() - started));
        co_await withTimeLimit(m_clock, m_backend->setNotify(id, BleUuids::reply, true), Duration(left),
                               QStringLiteral("Notification subscription not completed in time"));
        if (!self)
            co_return false;
        QObject::disconnect(m_notifySub);
        m_notifySub = QObject::connect(m_backend.get(), &BleBackend::notification, this,
                                       [this, id](const QString &eventId, const QString &charUuid,
                                                  const QByteArray &value) {
                                           if (eventId == id && charUuid == BleUuids::reply)
                                               onResponse(value);
                                       });
        m_connectedDevice = device;
        m_connState = BleConnState::connected;
        m_keepaliveTimer = m_clock.periodic(kKeepaliveInterval, [this] { keepalive(); });
        notifyListeners();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;

    const QString text = failureText(failure);
    debugPrint(QStringLiteral("[BLE] connect failed after %1ms: %2").arg(m_clock.elapsedMs() - started).arg(text));
    m_lastError = QStringLiteral("Error de conexión: ") + text;
    co_await cleanupConnection();
    if (!self)
        co_return false;
    if (linkUp) {
        // The radio link came up but the logger is unusable: do not leave it open.
        co_await m_backend->disconnect(id);
        if (!self)
            co_return false;
    }
    m_connState = BleConnState::disconnected;
    notifyListeners();
    co_return false;
}

void BleService::keepalive()
{
    if (m_connState != BleConnState::connected || textPending() || rawPending() || !m_connectedDevice)
        return;
    auto read = [](BleBackend *backend, QString id) -> QCoro::Task<void> {
        try {
            co_await backend->readChar(id, BleUuids::keepalive);
        } catch (...) {
            // A failed keepalive read says nothing the connection events do not.
        }
    };
    auto running = read(m_backend.get(), m_connectedDevice->id);
    Q_UNUSED(running);
}

void BleService::onDisconnected()
{
    if (m_connState == BleConnState::disconnected)
        return;
    auto cleanup = [](QPointer<BleService> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->cleanupConnection();
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("[BLE] cleanup failed: ") + failureText(e));
        }
    };
    auto running = cleanup(QPointer<BleService>(this));
    Q_UNUSED(running);
    m_connState = BleConnState::disconnected;
    notifyListeners();
}

QCoro::Task<void> BleService::ensureConnected()
{
    if (m_connState == BleConnState::connected)
        co_return;
    if (!m_reconnectTarget)
        throw StateError(QStringLiteral("No conectado"));
    const AvBleDevice target = *m_reconnectTarget;
    QPointer<BleService> self(this);
    co_await m_backend->disconnect(target.id);
    if (!self)
        throw StateError(QStringLiteral("No se pudo reconectar"));
    co_await m_clock.sleep(kReconnectPause);
    if (!self)
        throw StateError(QStringLiteral("No se pudo reconectar"));
    const bool ok = co_await connectInternal(target);
    if (!ok)
        throw StateError(QStringLiteral("No se pudo reconectar"));
}

QCoro::Task<void> BleService::disconnect()
{
    QPointer<BleService> self(this);
    std::optional<QString> id;
    if (m_connectedDevice)
        id = m_connectedDevice->id;
    else if (m_reconnectTarget)
        id = m_reconnectTarget->id;
    m_reconnectTarget.reset();
    co_await cleanupConnection();
    if (!self)
        co_return;
    if (id) {
        co_await m_backend->disconnect(*id);
        if (!self)
            co_return;
    }
    m_connState = BleConnState::disconnected;
    notifyListeners();
}

QCoro::Task<void> BleService::dropLink()
{
    QPointer<BleService> self(this);
    std::optional<QString> id;
    if (m_connectedDevice)
        id = m_connectedDevice->id;
    else if (m_reconnectTarget)
        id = m_reconnectTarget->id;
    co_await cleanupConnection();
    if (!self)
        co_return;
    if (id) {
        co_await m_backend->disconnect(*id);
        if (!self)
            co_return;
    }
    m_connState = BleConnState::disconnected;
    notifyListeners();
}

QCoro::Task<void> BleService::cleanupConnection()
{
    m_keepaliveTimer.reset();
    QPointer<BleService> self(this);
    co_await m_clock.sleep(Duration(0));
    if (!self)
        co_return;
    QObject::disconnect(m_notifySub);
    m_notifySub = {};
    m_connectedDevice.reset();
    m_rxBuf.clear();
    m_inFrame = false;
    setRxProgress(0);
    auto text = std::exchange(m_pendingText, std::nullopt);
    auto raw = std::exchange(m_pendingRaw, std::nullopt);
    if (text && !text->isCompleted())
        text->failWith(StateError(QStringLiteral("Desconectado")));
    if (raw && !raw->isCompleted())
        raw->failWith(StateError(QStringLiteral("Desconectado")));
}

void BleService::expectIntentionalDisconnect()
{
    m_keepaliveTimer.reset();
    m_reconnectTarget.reset();
}

void BleService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_keepaliveTimer.reset();
    QObject::disconnect(m_connSub);
    QObject::disconnect(m_notifySub);
    if (m_backend) {
        QObject::disconnect(m_backend.get(), nullptr, this, nullptr);
        m_backend->dispose();
    }
}

QCoro::Task<void> BleService::stopScan()
{
    QPointer<BleService> self(this);
    try {
        co_await m_backend->stopScan();
    } catch (...) {
    }
    if (!self)
        co_return;
    m_isScanning = false;
    notifyListeners();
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

// ---- command channel ----

int BleService::chunkSizeFor(int mtu)
{
    return std::clamp(mtu - 3, 20, 512);
}

QByteArray BleService::cobsDecode(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    bool escape = false;
    for (char b : bytes) {
        if (escape) {
            out.append(static_cast<char>(b ^ 0x20));
            escape = false;
        } else if (b == 0x7D) {
            escape = true;
        } else {
            out.append(b);
        }
    }
    return out;
}

void BleService::setRxProgress(int bytes)
{
    if (m_rxProgress == bytes)
        return;
    m_rxProgress = bytes;
    emit rxProgressChanged(bytes);
}

template <class T>
QCoro::Task<T> BleService::withCommandLock(std::function<QCoro::Task<T>()> action)
{
    auto guard = co_await m_commandLock.lock();
    co_return co_await action();
}

QCoro::Task<QString> BleService::sendCommand(Request request, int maxAttempts, Duration timeout)
{
    // Lambdas stay out of co_await expressions: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<QString>()> action = [this, request, maxAttempts, timeout]() -> QCoro::Task<QString> {
        return [](BleService *service, Request request, int maxAttempts, Duration timeout) -> QCoro::Task<QString> {
            QPointer<BleService> self(service);
            const QString cmd = cmdOf(request);
            for (int i = 1; i <= maxAttempts; ++i) {
                bool linkDown = false;
                std::exception_ptr timedOut;
                try {
                    co_return co_await service->sendOnce(request, timeout);
                } catch (const BleLinkDown &) {
                    linkDown = true;
                } catch (const TimeoutException &) {
                    timedOut = std::current_exception();
                }
                if (!self)
                    throw StateError(QStringLiteral("Desconectado"));
                if (linkDown) {
                    debugPrint(QStringLiteral("BLE \u2717 %1 attempt %2/%3 link down (reason=%4)")
                                   .arg(cmd)
                                   .arg(i)
                                   .arg(maxAttempts)
                                   .arg(service->m_disconnectReason.value_or(QStringLiteral("null"))));
                    if (i == maxAttempts)
                        break;
                    co_await service->m_clock.sleep(Duration(i * 400));
                    if (!self)
                        throw StateError(QStringLiteral("Desconectado"));
                    co_await service->dropLink();
                } else {
                    const qint64 n = service->m_rxBuf.size();
                    const qint64 t = service->attemptElapsed();
                    debugPrint(QStringLiteral("BLE \u2717 %1 attempt %2/%3 timed out after %4s idle (%5 bytes received in %6s, %7)")
                                   .arg(cmd)
                                   .arg(i)
                                   .arg(maxAttempts)
                                   .arg(timeout.count() / 1000)
                                   .arg(n)
                                   .arg(secs(t), rate(n, t)));
                    if (i == maxAttempts)
                        std::rethrow_exception(timedOut);
                    co_await service->m_clock.sleep(Duration(i * 500));
                    if (!self)
                        throw StateError(QStringLiteral("Desconectado"));
                    if (n > 0)
                        co_await service->dropLink();
                }
                if (!self)
                    throw StateError(QStringLiteral("Desconectado"));
            }
            throw GeneralException(kLinkLostText);
        }(this, request, maxAttempts, timeout);
    };
    auto locked = withCommandLock<QString>(std::move(action));
    co_return co_await std::move(locked);
}

QCoro::Task<QByteArray> BleService::sendCommandRaw(Request request)
{
    std::function<QCoro::Task<QByteArray>()> action = [this, request]() -> QCoro::Task<QByteArray> {
        return [](BleService *service, Request request) -> QCoro::Task<QByteArray> {
            QPointer<BleService> self(service);
            const QString cmd = cmdOf(request);
            constexpr int attempts = 2;
            for (int i = 1; i <= attempts; ++i) {
                bool linkDown = false;
                std::exception_ptr timedOut;
                try {
                    co_return co_await service->sendOnceRaw(request);
                } catch (const BleLinkDown &) {
                    linkDown = true;
                } catch (const TimeoutException &) {
                    timedOut = std::current_exception();
                }
                if (!self)
                    throw StateError(QStringLiteral("Desconectado"));
                if (linkDown) {
                    if (i == attempts)
                        break;
                } else {
                    const qint64 n = service->m_rxBuf.size();
                    const qint64 t = service->attemptElapsed();
                    debugPrint(QStringLiteral("BLE \u2717 %1 attempt %2/%3 timed out after %4s idle (%5 bytes received in %6s, %7)")
                                   .arg(cmd)
                                   .arg(i)
                                   .arg(attempts)
                                   .arg(kRawIdleTimeout.count() / 1000)
                                   .arg(n)
                                   .arg(secs(t), rate(n, t)));
                    if (i == attempts)
                        std::rethrow_exception(timedOut);
                }
                co_await service->m_clock.sleep(Duration(400));
                if (!self)
                    throw StateError(QStringLiteral("Desconectado"));
                co_await service->dropLink();
                if (!self)
                    throw StateError(QStringLiteral("Desconectado"));
            }
            throw GeneralException(kLinkLostText);
        }(this, request);
    };
    auto locked = withCommandLock<QByteArray>(std::move(action));
    co_return co_await std::move(locked);
}

QCoro::Task<void> BleService::connectForAttempt()
{
    QPointer<BleService> self(this);
    co_await ensureConnected();
    if (!self || m_connState != BleConnState::connected)
        throw BleLinkDown();
}

QCoro::Task<void> BleService::writeRequest(Request request, bool raw)
{
    QPointer<BleService> self(this);
    m_rxBuf.clear();
    m_inFrame = false;
    setRxProgress(0);

    bool writeFailed = false;
    try {
        co_await writeCommand(payloadOf(request));
    } catch (...) {
        writeFailed = true;
    }
    if (!self)
        throw BleLinkDown();
    if (writeFailed) {
        if (raw)
            m_pendingRaw.reset();
        else
            m_pendingText.reset();
        throw BleLinkDown();
    }
}

QCoro::Task<QString> BleService::sendOnce(Request request, Duration timeout)
{
    QPointer<BleService> self(this);
    co_await connectForAttempt();
    if (textPending())
        throw StateError(QStringLiteral("Otro comando en curso"));

    Completer<QString> waiter;
    m_pendingText = waiter;
    co_await writeRequest(request, false);

    try {
        std::function<void()> onTimeout = [self] {
            if (self)
                self->m_pendingText.reset();
        };
        auto waiting = awaitWithIdleTimeout<QString>(waiter, timeout, cmdOf(request), std::move(onTimeout));
        co_return co_await std::move(waiting);
    } catch (const StateError &) {
    }
    throw BleLinkDown();
}

QCoro::Task<QByteArray> BleService::sendOnceRaw(Request request)
{
    QPointer<BleService> self(this);
    const QString cmd = cmdOf(request);
    co_await connectForAttempt();
    if (textPending() || rawPending())
        throw StateError(QStringLiteral("Otro comando en curso"));

    Completer<QByteArray> waiter;
    m_pendingRaw = waiter;
    co_await writeRequest(request, true);

    std::optional<QByteArray> reply;
    try {
        std::function<void()> onTimeout = [self] {
            if (self)
                self->m_pendingRaw.reset();
        };
        auto waiting = awaitWithIdleTimeout<QByteArray>(waiter, kRawIdleTimeout, cmd, std::move(onTimeout));
        reply = co_await std::move(waiting);
    } catch (const StateError &) {
    }
    if (!reply || !self)
        throw BleLinkDown();
    const qint64 n = reply->size();
    const qint64 t = attemptElapsed();
    debugPrint(QStringLiteral("BLE \u2713 %1 %2 bytes in %3s (%4)").arg(cmd).arg(n).arg(secs(t), rate(n, t)));
    co_return *reply;
}

QCoro::Task<void> BleService::writeCommand(QByteArray bytes)
{
    if (!m_connectedDevice)
        throw StateError(QStringLiteral("No conectado"));
    const QString id = m_connectedDevice->id;
    const int chunk = chunkSizeFor(m_mtu);
    if (bytes.size() <= chunk) {
        co_await m_backend->writeChar(id, BleUuids::command, bytes, false);
        co_return;
    }
    QPointer<BleService> self(this);
    QByteArray framed;
    framed.reserve(bytes.size() + 2);
    framed.append('\x02').append(bytes).append('\x03');
    BleBackend *backend = m_backend.get();
    for (qsizetype offset = 0; offset < framed.size(); offset += chunk) {
        if (offset > 0) {
            co_await m_clock.sleep(kSliceGap);
            if (!self)
                throw StateError(QStringLiteral("Desconectado"));
        }
        co_await backend->writeChar(id, BleUuids::command, framed.mid(offset, chunk), false);
        if (!self)
            throw StateError(QStringLiteral("Desconectado"));
    }
}

void BleService::onResponse(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        m_lastRxAt = m_clock.elapsedMs();

    // Waiters complete only once the whole notification is read: their
    // continuations may start the next command, which must not see the rest
    // of this notification as its own reply.
    std::optional<std::pair<Completer<QByteArray>, QByteArray>> rawDone;
    std::optional<std::pair<Completer<QString>, QString>> textDone;

    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char b = data[i];
        if (b == 0x02) {
            m_rxBuf.clear();
            m_inFrame = true;
        } else if (b == 0x03) {
            if (!m_inFrame)
                continue;
            m_inFrame = false;
            if (m_pendingRaw) {
                auto waiter = *std::exchange(m_pendingRaw, std::nullopt);
                rawDone.emplace(std::move(waiter), m_rxBuf);
                m_rxBuf.clear();
            } else {
                const QString text = decodeUtf8Lenient(m_rxBuf);
                m_rxBuf.clear();
                if (auto waiter = std::exchange(m_pendingText, std::nullopt))
                    textDone.emplace(std::move(*waiter), text);
            }
        } else if (m_inFrame) {
            // Copy the run of plain bytes up to the next delimiter in one go.
            qsizetype j = i;
            while (j < size && data[j] != 0x02 && data[j] != 0x03)
                ++j;
            m_rxBuf.append(data + i, j - i);
            i = j - 1;
        }
    }
    if (m_inFrame && !m_rxBuf.isEmpty())
        setRxProgress(static_cast<int>(m_rxBuf.size()));

    if (!m_inFrame && !bytes.isEmpty() && bytes.at(0) == '{' && textPending()) {
        // Unframed reply: one notification holding one flat JSON object.
        const qsizetype end = bytes.indexOf('}');
        if (end >= 0) {
            const QByteArray slice = bytes.left(end + 1);
            QJsonParseError error;
            QJsonDocument::fromJson(slice, &error);
            const auto text = decodeUtf8Strict(slice);
            if (text && error.error == QJsonParseError::NoError)
                textDone.emplace(*std::exchange(m_pendingText, std::nullopt), *text);
        }
    }

    // Nothing of this object is touched after this point.
    if (rawDone && !rawDone->first.isCompleted())
        rawDone->first.complete(std::move(rawDone->second));
    if (textDone && !textDone->first.isCompleted())
        textDone->first.complete(std::move(textDone->second));
}

template <class T>
QCoro::Task<T> BleService::awaitWithIdleTimeout(Completer<T> waiter, Duration timeout, QString cmd,
                                                std::function<void()> onTimeout)
{
    const qint64 start = m_clock.elapsedMs();
    m_lastRxAt = start;
    m_attemptStart = start;
    auto stopped = std::make_shared<bool>(false);
    auto nextMark = std::make_shared<qint64>(5000);
    QPointer<BleService> self(this);

    Timer watchdog = m_clock.periodic(kWatchdogTick, [=, this]() mutable {
        if (*stopped || !self)
            return;
        if (waiter.isCompleted()) {
            *stopped = true;
            return;
        }
        const qint64 now = m_clock.elapsedMs();
        const qint64 elapsed = now - start;
        const qint64 silence = now - m_lastRxAt;
        if (elapsed >= *nextMark) {
            *nextMark += 5000;
            const qint64 n = m_rxBuf.size();
            if (n > 0) {
                debugPrint(QStringLiteral("BLE \u2026 %1 %2 bytes in %3s (%4), silent %5s, RSSI %6")
                               .arg(cmd)
                               .arg(n)
                               .arg(secs(elapsed), rate(n, elapsed), secs(silence), rssiLabel()));
                if (m_connectedDevice) {
                    auto refreshing = [](QPointer<BleService> s) -> QCoro::Task<void> {
                        try {
                            if (s)
                                co_await s->refreshRssi();
                        } catch (...) {
                        }
                    }(self);
                    Q_UNUSED(refreshing);
                }
            }
        }
        if (silence < timeout.count() && elapsed < kMaxAttemptTime.count())
            return;
        *stopped = true;
        onTimeout();
        if (!waiter.isCompleted())
            waiter.failWith(TimeoutException(QStringLiteral("Sin respuesta a ") + cmd));
    });
    co_return co_await waiter;
}

QString BleService::secs(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

QString BleService::rate(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("\u2014");
    return QString::number(static_cast<double>(bytes) / 1024.0 * 1000.0 / static_cast<double>(ms), 'f', 2)
           + QStringLiteral(" KB/s");
}

qint64 BleService::attemptElapsed() const
{
    return m_attemptStart ? m_clock.elapsedMs() - *m_attemptStart : 0;
}

QString BleService::rssiLabel() const
{
    return m_rssi ? QStringLiteral("%1 dBm").arg(*m_rssi) : QStringLiteral("n/a");
}

QCoro::Task<void> BleService::refreshRssi()
{
    QPointer<BleService> self(this);
    auto value = co_await m_backend->readRssi();
    if (self)
        m_rssi = value;
}
