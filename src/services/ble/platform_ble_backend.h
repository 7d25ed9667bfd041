/*
 * Declares a BLE backend that owns one platform central and keeps, per device id, the state
 * callers need between radio events: MTU, characteristic map, subscriptions and connection
 * attempts. Advertisements enter through onScanEvent() and gather in m_accum, while link changes
 * enter through onConnectionState(). Operations that may wait are coroutines; the const getters
 * answer at once.
 */
#pragma once

#include "services/ble/ble_backend.h"
#include "utils/async/attempts.h"
#include "utils/async/clock.h"

#include <QHash>
#include <QMetaObject>

#include <map>
#include <memory>
#include <vector>

#include "services/ble/ble_central.h"

// The Bluetooth backend over a platform central: advertisement accumulation,
// pruning, the debounced connection state, the characteristic-to-service map,
// the MTU, notifications, reads and writes.
class PlatformBleBackend final : public BleBackend {
    Q_OBJECT
public:
    // The ATT default: a write header takes 3 bytes, so an MTU of 23 leaves 20 bytes of payload.
    static constexpr int kDefaultMtu = 23;
    static constexpr Duration kPruneInterval{2000};
    static constexpr Duration kDisconnectDebounce{1500};

    // The backend takes ownership of the central but only borrows the clock, which must outlive
    // it.
    PlatformBleBackend(std::unique_ptr<BleCentral> central, Clock &clock);
    ~PlatformBleBackend() override;

    QCoro::Task<bool> ensureReady(std::function<void(const QString &)> onError) override;
    QCoro::Task<void> startScan(Duration scanDuration, Duration staleAfter) override;
    QCoro::Task<void> stopScan() override;
    // The id is taken by value so that the coroutine frame holds its own copy across suspensions;
    // a reference could dangle once the caller's string is gone.
    QCoro::Task<void> connect(QString id, Duration timeout) override;
    QCoro::Task<void> disconnect(QString id) override;
    QCoro::Task<int> requestMtu(QString id) override;
    int getMtuNow(const QString &id) const override;
    bool hasAvService(const QString &id, const QStringList &charUuids) const override;
    QCoro::Task<void> setNotify(QString id, QString charUuid, bool enable) override;
    QCoro::Task<void> writeChar(QString id, QString charUuid, QByteArray bytes, bool withResponse) override;
    QCoro::Task<QByteArray> readChar(QString id, QString charUuid) override;
    QCoro::Task<std::optional<int>> readRssi() override;
    void dispose() override;

    bool isScanning() const { return m_scanning; }
    BleCentral &central() { return *m_central; }

    // Company id -> bytes after it; fewer than 2 bytes give an empty map.
    static QMap<int, QByteArray> parseManufacturerData(const QByteArray &bytes);

private:
    struct ScanAccum {
        QString name;
        int rssi = 0;
        QMap<int, QByteArray> manufacturerData;
        qint64 lastSeen = 0;
    };
    struct ConnectAttempt;

    void onScanEvent(const BleAdvertisement &advertisement);
    void pruneStale();
    void emitScanResults();
    void onConnectionState(const QString &id, bool connected);
    // Callers name only a characteristic, while the central's read, write and subscribe also want
    // its service; m_charCache holds that link.
    QString svcFor(const QString &id, const QString &charUuid) const;
    // Characteristic -> service of the connected device, both in lower case.
    QCoro::Task<QHash<QString, QString>> buildCharCache(QString id);
    QCoro::Task<void> runConnect(std::shared_ptr<ConnectAttempt> attempt);
    void dropDevice(const QString &id);

    std::unique_ptr<BleCentral> m_central;
    Clock &m_clock;
    bool m_ready = false;
    bool m_disposed = false;

    QMetaObject::Connection m_platformScanSub;
    Timer m_pruneTimer;
    Timer m_scanStopTimer;
    bool m_scanning = false;
    qint64 m_staleAfterMs = 15000;
    // Unlike a QHash, a vector keeps this order, at the price of a linear search by id.
    std::vector<std::pair<QString, ScanAccum>> m_accum; // insertion order

    QHash<QString, int> m_mtuById;
    QHash<QString, QMetaObject::Connection> m_platformConnSubs;
    std::map<QString, Timer> m_disconnectTimers;
    QHash<QString, QHash<QString, QString>> m_charCache; // id -> (characteristic -> service)
    QHash<QString, QMetaObject::Connection> m_notifySubs; // "id:characteristic"
    QHash<QString, std::shared_ptr<ConnectAttempt>> m_attempts;
    QHash<QString, Attempts> m_connects; // per id: a newer connect makes the earlier ones stale
};
