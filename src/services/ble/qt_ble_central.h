#pragma once

#include "services/ble/ble_central.h"
#include "utils/async/clock.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QPointer>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;

// The Bluetooth LE central over Qt Bluetooth (Windows and Linux), with the
// gaps BlueZ leaves closed: the MTU read from BlueZ when Qt has none, a short
// rescan when BlueZ forgot a device, cached devices not reported as heard,
// and a dashed address given as a name treated as no name.
class QtBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit QtBleCentral(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~QtBleCentral() override;

    QCoro::Task<void> initialize() override;
    void startScanning() override;
    void stopScanning() override;
    QCoro::Task<void> connectDevice(QString address) override;
    QCoro::Task<void> disconnectDevice(QString address) override;
    QCoro::Task<QStringList> services(QString address) override;
    QCoro::Task<QStringList> characteristics(QString address, QString service) override;
    QCoro::Task<int> maxMtu(QString address) override;
    QCoro::Task<void> subscribe(QString address, QString service, QString characteristic) override;
    QCoro::Task<QByteArray> read(QString address, QString service, QString characteristic) override;
    QCoro::Task<void> write(QString address, QString service, QString characteristic, QByteArray bytes,
                            bool withResponse) override;
    void release() override;

    // BlueZ names an unnamed device by its address with dashes ("AA-BB-CC-DD-EE-FF").
    static bool isAddressLikeName(const QString &name);
    // BlueZ reports the devices of its cache at scan start with no signal
    // strength; only a device with one, or an update, was heard by this scan.
    static bool isHeardThisScan(const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields updated);
    static BleAdvertisement toAdvertisement(const QBluetoothDeviceInfo &info);

private:
    struct Link {
        QPointer<QLowEnergyController> controller;
        QHash<QString, QPointer<QLowEnergyService>> services;
    };

    // The discovery agent, made at first use (a rescan may come before any scan).
    QBluetoothDeviceDiscoveryAgent *agent();
    void onDevice(const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields updated);
    QCoro::Task<void> connectOnce(QString key);
    QCoro::Task<bool> rescanFor(QString key, int ms);
    QLowEnergyController *controllerFor(const QString &address) const;
    QLowEnergyService *serviceFor(const QString &address, const QString &service) const;
    void dropLink(const QString &key);

    Clock &m_clock;
    QPointer<QBluetoothDeviceDiscoveryAgent> m_agent;
    bool m_scanning = false;
    QHash<QString, QBluetoothDeviceInfo> m_known; // lower-case address
    QHash<QString, Link> m_links;
};
