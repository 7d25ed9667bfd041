/*
 * Runs scans through the backend and turns each result into the list of loggers that listeners
 * read. startScan() stops a running scan, clears the list, waits for the backend to be ready and
 * subscribes before it starts the scan; the backend's signals then bring results, errors and the
 * scanning state. Cached names and short ids are filled in as a result is listed, and entries
 * learned later go straight into the list. After each await the code checks that the object still
 * exists.
 */
#include "services/ble/ble_scanner.h"

#include "services/ble/ble_backend.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_name_cache.h"
#include "utils/async/lifetime_guard.h"
#include "utils/failures.h"

namespace {

// Serves both as the length of a scan and as the age at which a device goes stale, so no device
// ages out of the list while its scan runs.
constexpr std::chrono::milliseconds kScanDuration{15000};

} // namespace

BleScanner::BleScanner(BleBackend &backend, BleLinkSession &link, BleNameCache &names, QObject *parent)
    : QObject(parent), m_backend(backend), m_link(link), m_names(names)
{
    QObject::connect(&m_names, &BleNameCache::nameLearned, this, &BleScanner::onNameLearned);
    QObject::connect(&m_names, &BleNameCache::macIdLearned, this, &BleScanner::onMacIdLearned);
}

BleScanner::~BleScanner()
{
    dispose();
}

void BleScanner::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    QObject::disconnect(m_scanStateSub);
}

QCoro::Task<void> BleScanner::startScan()
{
    const LifetimeGuard self(this);
    m_link.setUserConnecting(false);
    co_await stopScan();
    if (!self || m_disposed)
        co_return;
    m_link.setLastError(std::nullopt);
    m_devices.clear();
    emit changed();

    // The backend may report after this object is gone, so the callback carries the guard as well.
    std::function<void(const QString &)> onError = [this, self](const QString &text) {
        if (!self)
            return;
        m_link.setLastError(text);
        emit changed();
    };
    const bool ready = co_await m_backend.ensureReady(std::move(onError));
    if (!self || m_disposed || !ready)
        co_return;

    // Made once and kept from scan to scan: stopScan() leaves it in place, so the backend's own
    // stop at the end of the scan time still arrives here.
    if (!m_scanStateSub) {
        m_scanStateSub = QObject::connect(&m_backend, &BleBackend::scanningChanged, this, [this](bool scanning) {
            m_isScanning = scanning;
            emit changed();
        });
    }
    // Another startScan() may have subscribed while this one waited for the backend; without the
    // cut each result would be listed twice.
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    m_scanSub = QObject::connect(&m_backend, &BleBackend::scanResults, this, &BleScanner::onScanResults);
    m_scanErrorSub = QObject::connect(&m_backend, &BleBackend::scanError, this, [this](const QString &text) {
        m_link.setLastError(QStringLiteral("Error de escaneo: ") + text);
        emit changed();
    });

    std::optional<QString> failure;
    try {
        co_await m_backend.startScan(kScanDuration, kScanDuration);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self || m_disposed)
        co_return;
    if (failure) {
        m_link.setLastError(QStringLiteral("No se pudo iniciar el escaneo: ") + *failure);
        emit changed();
    }
}

QCoro::Task<void> BleScanner::stopScan()
{
    const LifetimeGuard self(this);
    QObject::disconnect(m_scanSub);
    QObject::disconnect(m_scanErrorSub);
    m_scanSub = {};
    m_scanErrorSub = {};
    try {
        co_await m_backend.stopScan();
    } catch (...) {
    }
    if (!self)
        co_return;
    m_isScanning = false;
    emit changed();
}

void BleScanner::onScanResults(const QList<BleScanResult> &results)
{
    QList<AvBleDevice> list;
    for (const BleScanResult &result : results) {
        auto device = AvBleDevice::tryParse(result);
        if (!device)
            continue;
        // A name from the advertisement wins over the cache.
        if (device->name.isEmpty()) {
            if (auto cached = m_names.name(device->id))
                device->name = *cached;
        }
        if (auto cached = m_names.macId(device->id))
            device->macId = *cached;
        list.append(*device);
    }
    m_devices = std::move(list);
    emit changed();
    emit resultsListed();
}

void BleScanner::removeDevice(const AvBleDevice &device)
{
    // The removal lasts until the next result, which replaces the whole list and brings back a
    // device that is still in it.
    const auto before = m_devices.size();
    m_devices.removeIf([&](const AvBleDevice &d) { return d.id == device.id; });
    if (m_devices.size() != before)
        emit changed();
}

// A listed logger takes a learned entry at once; the cache's own signal tells listeners.
void BleScanner::onNameLearned(const QString &key, const QString &name)
{
    for (AvBleDevice &d : m_devices) {
        // Only the device's id is lowered, so the key has to come in lower case.
        if (d.id.toLower() == key)
            d.name = name;
    }
}

void BleScanner::onMacIdLearned(const QString &key, const QString &macId)
{
    for (AvBleDevice &d : m_devices) {
        if (d.id.toLower() == key)
            d.macId = macId;
    }
}
