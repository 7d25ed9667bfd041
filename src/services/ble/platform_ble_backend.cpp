/*
 * Drives a BleCentral and turns its raw events into scan results, connections and notifications
 * keyed by lower-case address. A scan merges advertisements per device and sends the whole list on
 * each one. connect() waits on a shared attempt that runConnect(), the time limit, a newer
 * connect, a disconnect or dispose() can settle. A finished connect leaves the device's
 * characteristics and MTU in two caches, and reads, writes and subscriptions look up their service
 * there, so they need a completed connect first.
 */
#include "services/ble/platform_ble_backend.h"

#include "services/ble/ble_central.h"
#include "utils/async/completer.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

namespace {

// One key for a device and characteristic in whatever case they come, so the same pair cannot be
// subscribed under two spellings.
QString notifyKey(const QString &id, const QString &charUuid)
{
    return id.toLower() + QLatin1Char(':') + charUuid.toLower();
}

} // namespace

// One connection attempt; a late platform answer after a time-out finds it
// abandoned and closes the link it brought up.
struct PlatformBleBackend::ConnectAttempt {
    QString id;
    Attempts::Token token; // among the connects to the same id
    Completer<void> done;
    // Set when connect() has failed or the address was taken away; runConnect() reads it after
    // each wait and then stores nothing.
    bool abandoned = false;
};

PlatformBleBackend::PlatformBleBackend(std::unique_ptr<BleCentral> central, Clock &clock)
    : m_central(std::move(central)), m_clock(clock)
{
    // The unique_ptr owns the central; a QObject parent would delete it a second time.
    m_central->setParent(nullptr);
    // Only addresses with an entry in m_platformConnSubs are followed. connect() adds the entry
    // and dropDevice() removes it, so a disconnect asked for here raises no connectionEvent.
    QObject::connect(m_central.get(), &BleCentral::connectionStateChanged, this,
                     [this](const QString &address, bool connected) {
                         const QString id = address.toLower();
                         if (m_platformConnSubs.contains(id))
                             onConnectionState(id, connected);
                     });
    QObject::connect(m_central.get(), &BleCentral::writeFailed, this,
                     [this](const QString &address, const QString &reason) { emit writeError(address.toLower(), reason); });
    QObject::connect(m_central.get(), &BleCentral::scanFailed, this, [this](const QString &reason) {
        if (!m_scanning)
            return;
        debugPrint(QStringLiteral("[BLE] scan error: ") + reason);
        // stopScan() has no wait of its own and is done when it returns, so the task can be
        // dropped and listeners hear scanningChanged(false) before the error.
        auto stopping = stopScan();
        Q_UNUSED(stopping);
        emit scanError(reason);
    });
}

PlatformBleBackend::~PlatformBleBackend()
{
    dispose();
}

QCoro::Task<bool> PlatformBleBackend::ensureReady(std::function<void(const QString &)> onError)
{
    // Only a success is remembered; after a failure the next call initializes the central again.
    if (m_ready)
        co_return true;
    const LifetimeGuard self(this);
    QString error;
    try {
        co_await m_central->initialize();
    } catch (...) {
        error = failureText(std::current_exception());
    }
    if (!self)
        co_return false;
    if (!error.isNull()) {
        if (onError)
            onError(QStringLiteral("Bluetooth no disponible: ") + error);
        co_return false;
    }
    m_ready = true;
    co_return true;
}

QCoro::Task<void> PlatformBleBackend::startScan(Duration scanDuration, Duration staleAfter)
{
    const LifetimeGuard self(this);
    co_await stopScan();
    if (!self || m_disposed)
        co_return;
    m_staleAfterMs = staleAfter.count();
    m_accum.clear();
    // Set before the central starts, because onScanEvent() ignores advertisements while it is
    // false.
    m_scanning = true;
    emit scanningChanged(true);

    m_platformScanSub = QObject::connect(m_central.get(), &BleCentral::advertised, this,
                                         [this](const BleAdvertisement &ad) { onScanEvent(ad); });
    // The exception is kept for later because C++ does not allow co_await inside a catch handler.
    std::exception_ptr refused;
    try {
        m_central->startScanning();
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // A scan the platform refused must not look as if it runs (no stop would ever be due).
        co_await stopScan();
        std::rethrow_exception(refused);
    }
    // Each tick sends the list even when nothing was pruned, so listeners also see it shrink when
    // no device advertises any more.
    m_pruneTimer = m_clock.periodic(kPruneInterval, [this] {
        pruneStale();
        emitScanResults();
    });
    // Each scan owns its stop delay, so a restarted scan still runs its full time.
    m_scanStopTimer = m_clock.singleShot(scanDuration, [this] {
        if (m_scanning) {
            auto stopping = stopScan();
            Q_UNUSED(stopping);
        }
    });
}

// Can be called at any time: scanningChanged(false) is sent only if a scan was running. The flag
// falls before the signal and the central's stop, so a scanFailed raised by that stop is ignored.
// A stop that throws still counts as stopped, and the collected devices stay until the next start.
QCoro::Task<void> PlatformBleBackend::stopScan()
{
    m_pruneTimer.reset();
    QObject::disconnect(m_platformScanSub);
    m_platformScanSub = {};
    if (m_scanning) {
        m_scanning = false;
        m_scanStopTimer.reset();
        emit scanningChanged(false);
        try {
            m_central->stopScanning();
        } catch (...) {
        }
    }
    co_return;
}

QMap<int, QByteArray> PlatformBleBackend::parseManufacturerData(const QByteArray &bytes)
{
    QMap<int, QByteArray> map;
    if (bytes.size() < 2)
        return map;
    // The company id comes low byte first: the bytes 34 12 AA BB give 0x1234 with the data AA BB.
    // The casts to quint8 keep a byte from 0x80 up from turning negative where char is signed.
    const int company = static_cast<quint8>(bytes.at(0)) | (static_cast<quint8>(bytes.at(1)) << 8);
    map.insert(company, bytes.mid(2));
    return map;
}

void PlatformBleBackend::onScanEvent(const BleAdvertisement &ad)
{
    if (!m_scanning)
        return;
    const QString id = ad.address.toLower();
    // "N/A" counts as no name, so it cannot replace a real one.
    const QString name = ad.localName == QLatin1String("N/A") ? QString() : ad.localName;
    bool ok = false;
    int rssi = ad.rssiText.trimmed().toInt(&ok);
    if (!ok)
        rssi = 0;
    const auto data = parseManufacturerData(ad.manufacturerData);

    // A linear search over a sequence keeps the devices in the order they were first seen; one
    // that was pruned and comes back goes to the end.
    auto it = std::find_if(m_accum.begin(), m_accum.end(), [&](const auto &e) { return e.first == id; });
    if (it == m_accum.end()) {
        m_accum.emplace_back(id, ScanAccum{{}, 0, {}, m_clock.elapsedMs()});
        it = std::prev(m_accum.end());
    }
    ScanAccum &acc = it->second;
    acc.lastSeen = m_clock.elapsedMs();
    acc.rssi = rssi;
    // An advertisement may lack the name or the manufacturer data, so an empty value leaves the
    // earlier one in place. The signal strength is replaced every time, with 0 when its text is
    // not a number.
    if (!name.isEmpty())
        acc.name = name;
    if (!data.isEmpty())
        acc.manufacturerData = data;
    emitScanResults();
}

void PlatformBleBackend::pruneStale()
{
    // With the clock at 20000 and a stale age of 15000 the limit is 5000: a device last seen at
    // 4999 goes, one seen at 5000 stays.
    const qint64 limit = m_clock.elapsedMs() - m_staleAfterMs;
    std::erase_if(m_accum, [limit](const auto &e) { return e.second.lastSeen < limit; });
}

void PlatformBleBackend::emitScanResults()
{
    QList<BleScanResult> results;
    results.reserve(static_cast<qsizetype>(m_accum.size()));
    for (const auto &[id, acc] : m_accum)
        results.append(BleScanResult{id, acc.name, acc.rssi, acc.manufacturerData});
    emit scanResults(results);
}

// Starts runConnect(), then waits until the attempt is settled. A return without an exception
// means that the caches are filled; on failure the device is forgotten and its link closed before
// the exception goes on to the caller.
QCoro::Task<void> PlatformBleBackend::connect(QString id, Duration timeout)
{
    id = id.toLower();
    // Taken out of the map before it is failed, so that the older connect() finds itself no longer
    // current when it resumes and leaves the device alone.
    if (auto old = m_attempts.take(id)) {
        // The earlier caller learns at once; the address now belongs to this attempt.
        old->abandoned = true;
        old->done.failWith(StateError(QStringLiteral("Connection replaced by a newer attempt")));
    }
    QObject::disconnect(m_platformConnSubs.take(id));
    // The central's signal is routed through onConnectionState while this entry exists.
    m_platformConnSubs.insert(id, QMetaObject::Connection());

    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->id = id;
    // The entry in m_attempts goes when connect() ends, but the token still tells a late link
    // whether a newer connect has started for this address.
    attempt->token = m_connects[id].start();
    m_attempts.insert(id, attempt);

    // Connecting, listing and reading the MTU all share one limit.
    Timer limit = m_clock.singleShot(timeout, [attempt, timeout] {
        attempt->done.failWith(TimeoutException(
            QStringLiteral("Connection not completed within %1 s").arg(timeout.count() / 1000.0)));
    });
    // The coroutine runs on without its task and reports only through attempt->done, which is why
    // it catches everything itself.
    auto running = runConnect(attempt);
    Q_UNUSED(running);

    const LifetimeGuard self(this);
    std::exception_ptr failure;
    try {
        co_await attempt->done;
    } catch (...) {
        failure = std::current_exception();
    }
    limit.reset();
    if (!self)
        co_return;
    // Not current when a newer connect or a disconnect took the address over:
    // that one owns the device's state and link.
    const bool current = m_attempts.value(id) == attempt;
    if (current)
        m_attempts.remove(id);
    if (failure) {
        attempt->abandoned = true;
        if (!current)
            std::rethrow_exception(failure);
        // Forgotten before the link is closed, so the central's report of that disconnect is not
        // passed on as a lost connection.
        dropDevice(id);
        // Whatever came up before the failure is closed again.
        try {
            co_await m_central->disconnectDevice(id);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> PlatformBleBackend::runConnect(std::shared_ptr<ConnectAttempt> attempt)
{
    const LifetimeGuard self(this);
    const QString id = attempt->id;
    try {
        co_await m_central->connectDevice(id);
        if (!self)
            co_return;
        if (attempt->abandoned) {
            // Late link of a timed-out attempt: closed, unless a newer attempt uses the address.
            if (m_connects.value(id).isCurrent(attempt->token))
                co_await m_central->disconnectDevice(id);
            co_return;
        }
        // If the attempt is abandoned during this or the next wait, the link is left to whoever
        // abandoned it.
        QHash<QString, QString> charMap = co_await buildCharCache(id);
        if (!self || attempt->abandoned)
            co_return;
        int mtu = kDefaultMtu;
        // An MTU that cannot be read does not fail the connect; the default is used instead.
        try {
            mtu = co_await m_central->maxMtu(id);
        } catch (...) {
            mtu = kDefaultMtu;
        }
        if (!self || attempt->abandoned)
            co_return;
        // Both caches are filled before the waiter is released, so the caller can write or
        // subscribe as soon as connect() returns.
        m_charCache.insert(id, charMap);
        m_mtuById.insert(id, mtu);
        attempt->done.complete();
    } catch (...) {
        // Uses only the attempt, which this coroutine shares, so it works even when the backend is
        // gone.
        attempt->done.fail(std::current_exception());
    }
}

// Maps each characteristic to its service, both in lower case. A characteristic listed under two
// services keeps the later one. If the backend goes away during the loop, the partial map is
// returned and runConnect() drops it.
QCoro::Task<QHash<QString, QString>> PlatformBleBackend::buildCharCache(QString id)
{
    const LifetimeGuard self(this);
    QHash<QString, QString> map;
    const QStringList services = co_await m_central->services(id);
    for (const QString &service : services) {
        if (!self)
            co_return map;
        const QStringList chars = co_await m_central->characteristics(id, service);
        for (const QString &c : chars)
            map.insert(c.toLower(), service.toLower());
    }
    co_return map;
}

void PlatformBleBackend::onConnectionState(const QString &id, bool connected)
{
    debugPrint(QStringLiteral("[BLE-win] ") + id + QStringLiteral(" \u2192 ")
               + (connected ? QStringLiteral("connected") : QStringLiteral("disconnected")));
    if (connected) {
        m_disconnectTimers.erase(id);
        return;
    }
    // A loss is reported only if no reconnect comes within the delay; until then the caches stay
    // usable. A further disconnect signal replaces the timer and starts the delay anew. A link
    // that comes up sends no event, as connect() itself tells its caller.
    m_disconnectTimers[id] = m_clock.singleShot(kDisconnectDebounce, [this, id] {
        m_disconnectTimers.erase(id);
        m_mtuById.remove(id);
        m_charCache.remove(id);
        emit connectionEvent(id, false);
    });
}

void PlatformBleBackend::dropDevice(const QString &id)
{
    m_disconnectTimers.erase(id);
    m_platformConnSubs.remove(id);
    m_charCache.remove(id);
    m_mtuById.remove(id);
}

// Ends a connect under way as well: its caller gets the StateError. Its token stays current, so if
// the link comes up later, runConnect() closes it. Errors of the central are dropped because the
// device is already forgotten here.
QCoro::Task<void> PlatformBleBackend::disconnect(QString id)
{
    id = id.toLower();
    if (auto old = m_attempts.take(id)) {
        old->abandoned = true;
        old->done.failWith(StateError(QStringLiteral("Disconnected")));
    }
    dropDevice(id);
    try {
        co_await m_central->disconnectDevice(id);
    } catch (...) {
    }
}

// Asks nothing of the device: it gives the value read during connect(), or the default for an
// unknown device.
QCoro::Task<int> PlatformBleBackend::requestMtu(QString id)
{
    co_return getMtuNow(id);
}

int PlatformBleBackend::getMtuNow(const QString &id) const
{
    return m_mtuById.value(id.toLower(), kDefaultMtu);
}

// True only if every listed characteristic is cached for the device, whichever services they
// belong to. An unconnected device gives false even for an empty list.
bool PlatformBleBackend::hasAvService(const QString &id, const QStringList &charUuids) const
{
    auto it = m_charCache.constFind(id.toLower());
    if (it == m_charCache.cend())
        return false;
    for (const QString &uuid : charUuids) {
        if (!it->contains(uuid.toLower()))
            return false;
    }
    return true;
}

// Throws when the device has no finished connect or lacks the characteristic, so reads, writes and
// subscriptions fail before they reach the central.
QString PlatformBleBackend::svcFor(const QString &id, const QString &charUuid) const
{
    auto it = m_charCache.constFind(id.toLower());
    if (it != m_charCache.cend()) {
        auto c = it->constFind(charUuid.toLower());
        if (c != it->cend())
            return c.value();
    }
    throw StateError(QStringLiteral("No service found for char ") + charUuid + QStringLiteral(" on ") + id);
}

QCoro::Task<void> PlatformBleBackend::setNotify(QString id, QString charUuid, bool enable)
{
    Q_UNUSED(enable); // the logger's replies always need the subscription
    const QString service = svcFor(id, charUuid);
    const LifetimeGuard self(this);
    co_await m_central->subscribe(id, service, charUuid);
    if (!self)
        co_return;
    const QString key = notifyKey(id, charUuid);
    // A repeated call replaces the earlier connection; with both in place each value would be
    // notified twice.
    QObject::disconnect(m_notifySubs.take(key));
    const QString lid = id.toLower();
    const QString lchar = charUuid.toLower();
    m_notifySubs.insert(key, QObject::connect(m_central.get(), &BleCentral::valueChanged, this,
                                              [this, lid, lchar](const QString &address, const QString &,
                                                                 const QString &characteristic,
                                                                 const QByteArray &value) {
                                                  if (address.toLower() == lid && characteristic.toLower() == lchar)
                                                      emit notification(lid, lchar, value);
                                              }));
}

QCoro::Task<void> PlatformBleBackend::writeChar(QString id, QString charUuid, QByteArray bytes, bool withResponse)
{
    Q_UNUSED(withResponse); // the logger takes every write without response
    const QString service = svcFor(id, charUuid);
    co_await m_central->write(id, service, charUuid, std::move(bytes), false);
}

QCoro::Task<QByteArray> PlatformBleBackend::readChar(QString id, QString charUuid)
{
    const QString service = svcFor(id, charUuid);
    co_return co_await m_central->read(id, service, charUuid);
}

QCoro::Task<std::optional<int>> PlatformBleBackend::readRssi()
{
    co_return std::nullopt;
}

void PlatformBleBackend::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_pruneTimer.reset();
    m_scanStopTimer.reset();
    QObject::disconnect(m_platformScanSub);
    m_scanning = false;
    m_disconnectTimers.clear();
    m_platformConnSubs.clear();
    // Connects under way end now; their waiters resume once this call is over.
    for (auto &attempt : std::exchange(m_attempts, {})) {
        attempt->abandoned = true;
        attempt->done.failWith(StateError(QStringLiteral("Bluetooth released")));
    }
    for (auto &sub : m_notifySubs)
        QObject::disconnect(sub);
    m_notifySubs.clear();
    if (m_central) {
        // Also cuts the constructor's connections, so nothing that release() triggers comes back
        // here.
        QObject::disconnect(m_central.get(), nullptr, this, nullptr);
        if (m_ready)
            m_central->release();
    }
}
