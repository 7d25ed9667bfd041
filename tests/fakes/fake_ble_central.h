#pragma once

#include "fakes/fake_ble_logger.h"
#include "services/ble/ble_central.h"
#include "utils/async/completer.h"
#include "utils/async/clock.h"

#include <QHash>

#include <memory>
#include <optional>
#include <vector>

// The platform central of the tests: loggers live in memory, time is the
// given clock, and every platform fault is a knob.
class FakeBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit FakeBleCentral(Clock &clock);
    ~FakeBleCentral() override;

    FakeBleLogger &addLogger(const QString &address, const QString &name = QStringLiteral("Altrova"));
    FakeBleLogger *logger(const QString &address) const;

    // Knobs.
    std::optional<QString> initFailure;    // initialize() fails with this text
    std::optional<QString> scanFailure;    // startScanning() fails with this text
    std::optional<QString> connectFailure; // connectDevice() fails with this text
    int connectFailures = 0;               // or: this many next connects fail
    bool connectHangs = false;             // connectDevice() never answers
    qint64 connectDelayMs = 0;             // clock time a connect takes
    bool servicesHang = false;             // service listing never answers
    qint64 servicesDelayMs = 0;            // clock time the service listing takes
    bool mtuFails = false;
    bool subscribeHangs = false;
    std::optional<QString> subscribeFailure;
    bool writesFail = false;
    bool readsHang = false; // read() counts the read, then never answers
    // write() returns, then the platform reports the write as failed (what a
    // rejected write without response looks like); the logger never sees it.
    bool writesRejectedLater = false;

    // Sends an advertisement of the logger (only heard while scanning).
    void advertise(const FakeBleLogger &logger);
    void advertise(const BleAdvertisement &advertisement);
    // The radio link drops (as the platform reports it) or comes back.
    void loseLink(const QString &address);
    void restoreLink(const QString &address);
    // The platform ends a running scan with an error.
    void failScan(const QString &reason);

    bool isScanning() const { return m_scanning; }
    bool isConnected(const QString &address) const { return m_connected.value(address.toLower()); }
    int initializeCalls = 0;
    int connectCalls = 0;
    int disconnectCalls = 0;
    int stopScanCalls = 0;
    int startScanCalls = 0;
    bool released = false;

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

private:
    FakeBleLogger &require(const QString &address) const;

    Clock &m_clock;
    QHash<QString, std::shared_ptr<FakeBleLogger>> m_loggers;
    QHash<QString, bool> m_connected;
    QHash<QString, bool> m_subscribed;
    bool m_scanning = false;
    Completer<void> m_never; // what hanging operations wait for
    std::vector<Timer> m_timers;
};
