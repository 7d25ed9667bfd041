#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

// One advertisement as the platform hears it.
struct BleAdvertisement {
    QString address;
    QString localName; // "N/A" when the advertisement carries none
    QString rssiText;
    QByteArray manufacturerData; // starts with the little-endian company id
};

// The thin platform seam under the Bluetooth backend: a Bluetooth LE central.
// Devices are addressed by their address text; failures are exceptions.
class BleCentral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleCentral() override = default;

    // Fails when there is no usable adapter.
    virtual QCoro::Task<void> initialize() = 0;
    virtual void startScanning() = 0;
    virtual void stopScanning() = 0;

    // Completes when the radio link is up.
    virtual QCoro::Task<void> connectDevice(QString address) = 0;
    virtual QCoro::Task<void> disconnectDevice(QString address) = 0;
    virtual QCoro::Task<QStringList> services(QString address) = 0;
    virtual QCoro::Task<QStringList> characteristics(QString address, QString service) = 0;
    virtual QCoro::Task<int> maxMtu(QString address) = 0;
    virtual QCoro::Task<void> subscribe(QString address, QString service, QString characteristic) = 0;
    virtual QCoro::Task<QByteArray> read(QString address, QString service, QString characteristic) = 0;
    virtual QCoro::Task<void> write(QString address, QString service, QString characteristic, QByteArray bytes,
                                    bool withResponse) = 0;
    virtual void release() = 0;

signals:
    void advertised(const BleAdvertisement &advertisement);
    void connectionStateChanged(const QString &address, bool connected);
    void valueChanged(const QString &address, const QString &service, const QString &characteristic,
                      const QByteArray &value);
    // The scan ended with an error.
    void scanFailed(const QString &reason);
    // A write without response failed after write() had returned.
    void writeFailed(const QString &address, const QString &reason);
};
