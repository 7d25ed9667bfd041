#pragma once

#include "services/ble/ble_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// The few Bluetooth LE operations the logger protocol needs. The streams of
// the design are signals here: a subscription is a signal connection.
class BleBackend : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using QObject::QObject;
    ~BleBackend() override = default;

    // True when the platform is usable; otherwise onError gets the reason.
    virtual QCoro::Task<bool> ensureReady(std::function<void(const QString &)> onError) = 0;
    virtual QCoro::Task<void> startScan(Duration scanDuration, Duration staleAfter) = 0;
    virtual QCoro::Task<void> stopScan() = 0;

    // Connects, learns the characteristic map and the MTU; fails when the
    // device cannot be connected within the time-out.
    virtual QCoro::Task<void> connect(QString id, Duration timeout) = 0;
    // Never fails; emits no connection event.
    virtual QCoro::Task<void> disconnect(QString id) = 0;

    virtual QCoro::Task<int> requestMtu(QString id) = 0;
    virtual int getMtuNow(const QString &id) const = 0;
    virtual bool hasAvService(const QString &id, const QStringList &charUuids) const = 0;

    virtual QCoro::Task<void> setNotify(QString id, QString charUuid, bool enable) = 0;
    virtual QCoro::Task<void> writeChar(QString id, QString charUuid, QByteArray bytes, bool withResponse) = 0;
    virtual QCoro::Task<QByteArray> readChar(QString id, QString charUuid) = 0;
    virtual QCoro::Task<std::optional<int>> readRssi() = 0;

    virtual void dispose() = 0;

signals:
    // scanResultsStream: every device of the current scan, first seen first.
    void scanResults(const QList<BleScanResult> &results);
    // The platform ended the scan with an error; the scan is over.
    void scanError(const QString &text);
    // isScanningStream
    void scanningChanged(bool scanning);
    // connectionEventsOf: only false (the link was lost, after the debounce) is sent.
    void connectionEvent(const QString &id, bool connected);
    // notifyStreamFor: id and characteristic are lower case.
    void notification(const QString &id, const QString &charUuid, const QByteArray &value);
    // A write without response that the platform refused after the call returned.
    void writeError(const QString &id, const QString &reason);
};
