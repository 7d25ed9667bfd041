#pragma once

#include "services/ble/ble_central.h"

#include <functional>
#include <memory>

class Clock;

// The Bluetooth LE central of the platform, made by the Bluetooth module at
// the first call that needs the radio, so that Qt Bluetooth does not load at
// start. Every call goes to that central and its signals come from it. Where
// the module cannot be opened, every call that needs the radio fails with the
// reason, as a missing adapter does.
class ModuleBleCentral final : public BleCentral {
    Q_OBJECT
public:
    // Makes the central the calls go to; fails (throws) when it cannot.
    using Maker = std::function<std::unique_ptr<BleCentral>(Clock &clock)>;

    // The Bluetooth module's central.
    explicit ModuleBleCentral(Clock &clock, QObject *parent = nullptr);
    // Another maker's central, made at the first call that needs the radio.
    ModuleBleCentral(Maker make, Clock &clock, QObject *parent = nullptr);
    ~ModuleBleCentral() override;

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

    // True once the module's central exists.
    bool isOpen() const { return m_central != nullptr; }

private:
    // The central, made now if need be; throws when it cannot be made.
    BleCentral &central();

    Maker m_make;
    Clock &m_clock;
    std::unique_ptr<BleCentral> m_central;
};
