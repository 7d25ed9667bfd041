#pragma once

#include "services/ble/av_ble_device.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>

class BleBackend;
class BleLinkSession;
class BleNameCache;

// The scan for loggers and the device list of its latest result, with the
// cached names and short ids filled in. Scan failures never throw: their text
// goes to the link's last error. Every change ends with changed().
class BleScanner : public QObject {
    Q_OBJECT
public:
    BleScanner(BleBackend &backend, BleLinkSession &link, BleNameCache &names, QObject *parent = nullptr);
    ~BleScanner() override;

    // A new scan: the list starts empty and the user's connection mark is cleared.
    QCoro::Task<void> startScan();
    QCoro::Task<void> stopScan();
    bool isScanning() const { return m_isScanning; }
    // Loggers of the latest scan result, first seen first.
    QList<AvBleDevice> devices() const { return m_devices; }
    void removeDevice(const AvBleDevice &device);
    void dispose();

signals:
    void changed();
    // A scan result was listed (after its changed()).
    void resultsListed();

private:
    void onScanResults(const QList<BleScanResult> &results);
    void onNameLearned(const QString &key, const QString &name);
    void onMacIdLearned(const QString &key, const QString &macId);

    BleBackend &m_backend;
    BleLinkSession &m_link;
    BleNameCache &m_names;
    bool m_isScanning = false;
    bool m_disposed = false;
    QList<AvBleDevice> m_devices;
    QMetaObject::Connection m_scanSub;
    QMetaObject::Connection m_scanErrorSub;
    QMetaObject::Connection m_scanStateSub;
};
