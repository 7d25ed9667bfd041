/*
 * Stands in for a Bluetooth central, with the link state held in maps and delays run on the
 * injected clock. Devices are added with addLogger; a connection and then a subscription are
 * needed before the bytes a logger sends come out as valueChanged. Writes to the command
 * characteristic go the other way, into the logger. Public switches make single operations hang,
 * wait or fail, and call counters record use. Device state is keyed by the lower-case address,
 * while most link signals repeat the address as the caller spelled it.
 */
#include "fakes/fake_ble_central.h"

#include "services/ble/ble_types.h"
#include "utils/failures.h"

#include <QPointer>

FakeBleCentral::FakeBleCentral(Clock &clock) : m_clock(clock) {}

FakeBleCentral::~FakeBleCentral()
{
    // What still hangs ends with the central, as a platform's pending calls do:
    // otherwise their coroutine frames wait forever and are never freed. The
    // waiters resume from the event loop, once their owners are gone.
    m_never.failWith(GeneralException(QStringLiteral("the central was released")));
}

// The map shares ownership of the logger, so the returned reference stays valid while the entry
// exists. Adding the same address again, in whatever case, replaces the earlier logger.
FakeBleLogger &FakeBleCentral::addLogger(const QString &address, const QString &name)
{
    auto logger = std::make_shared<FakeBleLogger>(m_clock, address, name);
    const QString key = address.toLower();
    // The closure holds a raw pointer because the logger owns the closure: a shared pointer in it
    // would keep the logger alive forever. Bytes sent while unconnected or unsubscribed are
    // dropped.
    logger->notify = [this, key, raw = logger.get()](const QByteArray &bytes) {
        if (m_connected.value(key) && m_subscribed.value(key))
            emit valueChanged(raw->address(), FakeBleLogger::kServiceUuid, BleUuids::reply, bytes);
    };
    logger->dropLink = [this, address] { loseLink(address); };
    m_loggers.insert(key, logger);
    return *logger;
}

FakeBleLogger *FakeBleCentral::logger(const QString &address) const
{
    return m_loggers.value(address.toLower()).get();
}

FakeBleLogger &FakeBleCentral::require(const QString &address) const
{
    auto *l = logger(address);
    if (!l)
        throw GeneralException(QStringLiteral("unknown device ") + address);
    return *l;
}

void FakeBleCentral::advertise(const FakeBleLogger &logger)
{
    advertise(BleAdvertisement{logger.address(), logger.localName, logger.rssiText, logger.manufacturerData()});
}

void FakeBleCentral::advertise(const BleAdvertisement &advertisement)
{
    if (m_scanning)
        emit advertised(advertisement);
}

// Leaves the subscription flag as it is, so notifications flow again after restoreLink without a
// new subscribe. Replies still pending are cancelled, so they cannot arrive over a later link.
void FakeBleCentral::loseLink(const QString &address)
{
    const QString key = address.toLower();
    m_connected[key] = false;
    if (auto *l = logger(key))
        l->cancelPendingReplies();
    emit connectionStateChanged(address, false);
}

void FakeBleCentral::restoreLink(const QString &address)
{
    m_connected[address.toLower()] = true;
    emit connectionStateChanged(address, true);
}

void FakeBleCentral::failScan(const QString &reason)
{
    if (!m_scanning)
        return;
    m_scanning = false;
    emit scanFailed(reason);
}

QCoro::Task<void> FakeBleCentral::initialize()
{
    ++initializeCalls;
    if (initFailure)
        throw GeneralException(*initFailure);
    co_return;
}

void FakeBleCentral::startScanning()
{
    ++startScanCalls;
    if (scanFailure)
        throw GeneralException(*scanFailure);
    m_scanning = true;
}

void FakeBleCentral::stopScanning()
{
    ++stopScanCalls;
    m_scanning = false;
}

// The switches apply in a fixed order: hang, delay, counted failures, lasting failure, then the
// check for a known device. Only after all of these does the link state change.
QCoro::Task<void> FakeBleCentral::connectDevice(QString address)
{
    ++connectCalls;
    const QString key = address.toLower();
    // The central may be destroyed during the sleep, so the members are touched again only if this
    // pointer is still set.
    QPointer<FakeBleCentral> self(this);
    if (connectHangs)
        co_await m_never;
    if (connectDelayMs > 0)
        co_await m_clock.sleep(Clock::Duration(connectDelayMs));
    if (!self)
        co_return;
    // Counts down one per attempt: with 2, the first two calls throw and the third goes on.
    if (connectFailures > 0) {
        --connectFailures;
        throw GeneralException(QStringLiteral("connection refused"));
    }
    if (connectFailure)
        throw GeneralException(*connectFailure);
    require(key);
    m_connected[key] = true;
    // A new connection starts unsubscribed, unlike a link brought back by restoreLink.
    m_subscribed[key] = false;
    emit connectionStateChanged(address, true);
}

// May be called for a device that is not connected; the signal is sent only when a link really
// ended.
QCoro::Task<void> FakeBleCentral::disconnectDevice(QString address)
{
    ++disconnectCalls;
    const QString key = address.toLower();
    const bool was = m_connected.value(key);
    m_connected[key] = false;
    m_subscribed[key] = false;
    if (auto *l = logger(key))
        l->cancelPendingReplies();
    if (was)
        emit connectionStateChanged(address, false);
    co_return;
}

QCoro::Task<QStringList> FakeBleCentral::services(QString address)
{
    if (servicesHang)
        co_await m_never;
    if (servicesDelayMs > 0)
        co_await m_clock.sleep(Clock::Duration(servicesDelayMs));
    co_return require(address).services().keys();
}

QCoro::Task<QStringList> FakeBleCentral::characteristics(QString address, QString service)
{
    co_return require(address).services().value(service);
}

QCoro::Task<int> FakeBleCentral::maxMtu(QString address)
{
    if (mtuFails)
        throw GeneralException(QStringLiteral("MTU unknown"));
    co_return require(address).mtu;
}

QCoro::Task<void> FakeBleCentral::subscribe(QString address, QString service, QString characteristic)
{
    Q_UNUSED(service);
    Q_UNUSED(characteristic);
    if (subscribeHangs)
        co_await m_never;
    if (subscribeFailure)
        throw GeneralException(*subscribeFailure);
    // The flag is kept per device, so subscribing to one characteristic enables all notifications
    // of that logger.
    m_subscribed[address.toLower()] = true;
    co_return;
}

QCoro::Task<QByteArray> FakeBleCentral::read(QString address, QString service, QString characteristic)
{
    Q_UNUSED(service);
    auto &l = require(address);
    if (!m_connected.value(address.toLower()))
        throw GeneralException(QStringLiteral("not connected"));
    // Counted before a possible hang, so that reads which never finish are included.
    if (characteristic == BleUuids::keepalive)
        ++l.keepaliveReads;
    if (readsHang)
        co_await m_never;
    co_return QByteArray("\x01", 1);
}

QCoro::Task<void> FakeBleCentral::write(QString address, QString service, QString characteristic, QByteArray bytes,
                                        bool withResponse)
{
    Q_UNUSED(service);
    Q_UNUSED(withResponse);
    auto &l = require(address);
    if (writesFail || !m_connected.value(address.toLower()))
        throw GeneralException(QStringLiteral("write failed"));
    // The write itself succeeds here and the rejection follows as a signal from a zero-delay timer
    // on the clock. The logger never sees the bytes.
    if (writesRejectedLater) {
        // Drops timers that are no longer active, so the list does not grow with each rejected
        // write.
        std::erase_if(m_timers, [](const Timer &t) { return !t->isActive(); });
        m_timers.push_back(m_clock.singleShot(Clock::Duration(0), [this, address] {
            emit writeFailed(address, QStringLiteral("write rejected"));
        }));
        co_return;
    }
    // Writes to other characteristics succeed without any effect on the logger.
    if (characteristic == BleUuids::command)
        l.onWrite(bytes);
    co_return;
}

void FakeBleCentral::release()
{
    released = true;
    m_scanning = false;
}
