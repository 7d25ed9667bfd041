/*
 * Runs Bluetooth LE over Qt Bluetooth by turning Qt's signals into coroutines that can be awaited.
 * Discovery fills m_known with device records, a connect turns a record into a controller kept in
 * m_links, and characteristic discovery adds the service objects that reads, writes and
 * subscriptions look up. The order for a device is therefore connectDevice(), services(),
 * characteristics(), then data operations. Waiting operations share one pattern: a Completer, a
 * local QObject as the context of the temporary connections, and a request sent only after those
 * connections exist. When the coroutine frame ends, the context dies and its connections go with
 * it.
 */
#include "services/ble/qt_ble_central.h"

#include "services/ble/bluez_mtu.h"
#include "utils/async/completer.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QDBusConnection>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QRegularExpression>

namespace {

QString keyOf(const QString &address)
{
    // The one form of key for m_known and m_links, so " AA:BB:CC:DD:EE:FF" and "aa:bb:cc:dd:ee:ff"
    // reach the same entry.
    return address.trimmed().toLower();
}

QString uuidText(const QBluetoothUuid &uuid)
{
    // Lower case without braces matches the keys that serviceFor() looks up.
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// BlueZ no longer knows the device (it forgets devices it has not heard lately).
class UnknownRemoteDevice : public GeneralException {
public:
    using GeneralException::GeneralException;
};

QString controllerErrorText(QLowEnergyController *controller)
{
    return controller ? controller->errorString() : QStringLiteral("controller gone");
}

} // namespace

QtBleCentral::QtBleCentral(Clock &clock, QObject *parent) : BleCentral(parent), m_clock(clock) {}

QtBleCentral::~QtBleCentral()
{
    // Done here, while m_links and m_known still exist; the QObject base deletes child objects
    // only after these members are gone.
    release();
}

bool QtBleCentral::isAddressLikeName(const QString &name)
{
    // Only the dashed form matches: "AA-BB-CC-DD-EE-FF" counts as an address, while the same
    // digits with colons are kept as a name.
    static const QRegularExpression dashed(QStringLiteral("^[0-9A-Fa-f]{2}(-[0-9A-Fa-f]{2}){5}$"));
    return dashed.match(name.trimmed()).hasMatch();
}

bool QtBleCentral::isHeardThisScan(const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields updated)
{
    // Field::None marks a call from deviceDiscovered, where only the signal strength can tell a
    // heard device from a cached one.
    if (updated != QBluetoothDeviceInfo::Field::None)
        return true;
    return info.rssi() != 0;
}

BleAdvertisement QtBleCentral::toAdvertisement(const QBluetoothDeviceInfo &info)
{
    BleAdvertisement ad;
    ad.address = info.address().toString();
    const QString name = info.name();
    ad.localName = (name.isEmpty() || isAddressLikeName(name)) ? QStringLiteral("N/A") : name;
    // An RSSI of 0 means no reading and becomes empty text, so it can't be taken for a real value;
    // -67 becomes "-67".
    ad.rssiText = info.rssi() != 0 ? QString::number(info.rssi()) : QString();
    // The logger's block first; otherwise any manufacturer's.
    const auto ids = info.manufacturerIds();
    if (!ids.isEmpty()) {
        const quint16 id = ids.contains(0xFFFF) ? quint16(0xFFFF) : ids.first();
        const QByteArray data = info.manufacturerData(id);
        // The id goes in front of the data, low byte first: id 0x1234 with data 01 02 gives 34 12
        // 01 02. Without any manufacturer id the array stays empty.
        ad.manufacturerData.append(static_cast<char>(id & 0xFF));
        ad.manufacturerData.append(static_cast<char>(id >> 8));
        ad.manufacturerData.append(data);
    }
    return ad;
}

QBluetoothDeviceDiscoveryAgent *QtBleCentral::agent()
{
    // m_agent is a QPointer, so it turns null when release() deletes the agent, and the next call
    // builds a new one with its connections.
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        m_agent->setLowEnergyDiscoveryTimeout(0); // the backend ends scans itself
        QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                         [this](const QBluetoothDeviceInfo &info) { onDevice(info, QBluetoothDeviceInfo::Field::None); });
        QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                         [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields fields) {
                             onDevice(info, fields);
                         });
        QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                         [this](QBluetoothDeviceDiscoveryAgent::Error) {
                             // The agent has stopped: the scan is over, and the backend must know.
                             const bool wasScanning = m_scanning;
                             // Cleared before the signal goes out, so a slot that starts a new
                             // scan doesn't have its flag overwritten afterwards. An error during
                             // a rescan with no scan running is not reported as a failed scan.
                             m_scanning = false;
                             if (wasScanning)
                                 emit scanFailed(m_agent->errorString());
                         });
    }
    return m_agent;
}

QCoro::Task<void> QtBleCentral::initialize()
{
    if (QBluetoothLocalDevice::allDevices().isEmpty())
        throw GeneralException(QStringLiteral("no Bluetooth adapter found"));
    if (agent()->error() == QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError)
        throw GeneralException(m_agent->errorString());
    // Nothing is awaited here; co_return makes this a coroutine, so the exceptions above reach the
    // caller when it awaits the task.
    co_return;
}

void QtBleCentral::onDevice(const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields updated)
{
    const QString key = keyOf(info.address().toString());
    // Stored even when no scan is on or the device comes from the cache, because connectOnce()
    // needs the record. A cached device with RSSI 0 is thus remembered but not advertised.
    m_known.insert(key, info);
    if (m_scanning && isHeardThisScan(info, updated))
        emit advertised(toAdvertisement(info));
}

void QtBleCentral::startScanning()
{
    agent();
    // Set before start(), since onDevice() drops advertisements while the flag is false.
    m_scanning = true;
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // start() returns no result, so an immediate failure is read from error() and thrown; a later
    // one arrives through errorOccurred.
    if (m_agent->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
        m_scanning = false;
        throw GeneralException(m_agent->errorString());
    }
}

void QtBleCentral::stopScanning()
{
    // Cleared first, so a device reported while the agent is stopping is no longer advertised.
    m_scanning = false;
    if (m_agent && m_agent->isActive())
        m_agent->stop();
}

QLowEnergyController *QtBleCentral::controllerFor(const QString &address) const
{
    auto it = m_links.constFind(keyOf(address));
    // A controller that has been deleted leaves a null QPointer and is treated like a missing
    // link.
    if (it == m_links.cend() || !it->controller)
        throw StateError(QStringLiteral("Not connected to ") + address);
    return it->controller;
}

QLowEnergyService *QtBleCentral::serviceFor(const QString &address, const QString &service) const
{
    auto it = m_links.constFind(keyOf(address));
    if (it != m_links.cend()) {
        // Only characteristics() fills this map, so a service that was listed but not yet explored
        // ends in the StateError below.
        auto s = it->services.constFind(service.toLower());
        if (s != it->services.cend() && *s)
            return *s;
    }
    throw StateError(QStringLiteral("Service ") + service + QStringLiteral(" not discovered on ") + address);
}

void QtBleCentral::dropLink(const QString &key)
{
    // take() removes the entry before the teardown starts, so a nested call for this key finds
    // nothing to drop. An unknown key gives an empty Link, and the rest does nothing.
    Link link = m_links.take(key);
    for (auto &service : link.services) {
        // deleteLater() waits for the event loop, so a service isn't destroyed inside one of its
        // own signals. Its destroyed signal then ends a pending read, write or subscription with
        // "Disconnected".
        if (service)
            service->deleteLater();
    }
    if (link.controller) {
        // Cuts only the connections to this object, so a deliberate drop emits no
        // connectionStateChanged. Waiting coroutines listen through their own context objects and
        // still see the controller disconnect or be destroyed.
        QObject::disconnect(link.controller, nullptr, this, nullptr);
        link.controller->disconnectFromDevice();
        link.controller->deleteLater();
    }
}

QCoro::Task<void> QtBleCentral::connectDevice(QString address)
{
    const QString key = keyOf(address);
    // The object may be destroyed while a wait is suspended, so the guard is checked before
    // members are used again.
    const LifetimeGuard self(this);
    try {
        co_await connectOnce(key);
        // Only UnknownRemoteDevice leads on to the rescan; other failures go straight to the
        // caller. The retry stands outside the handler because C++ forbids co_await inside a catch
        // block.
        co_return;
    } catch (const UnknownRemoteDevice &) {
        if (!self)
            throw;
    }
    // BlueZ dropped the device from its cache: hear it again, then retry once.
    const bool heard = co_await rescanFor(key, 4000);
    if (!self)
        throw StateError(QStringLiteral("Bluetooth released"));
    if (!heard)
        throw GeneralException(QStringLiteral("device not found: ") + address);
    // This attempt is not caught, so a second failure reaches the caller and there are at most two
    // tries.
    co_await connectOnce(key);
}

QCoro::Task<bool> QtBleCentral::rescanFor(QString key, int ms)
{
    // Makes sure the agent exists and that its onDevice() connections come first. Qt calls slots
    // in connection order, so m_known already holds the new record when the wait below completes.
    agent();
    const LifetimeGuard self(this);
    const bool wasScanning = m_scanning;
    Completer<bool> found;
    QObject context;
    QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &context,
                     [found, key](const QBluetoothDeviceInfo &info) mutable {
                         // A cached entry without signal strength doesn't count as heard; the
                         // update handler below needs no such test, as an update means the device
                         // was received.
                         if (keyOf(info.address().toString()) == key && info.rssi() != 0)
                             found.complete(true);
                     });
    QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, &context,
                     [found, key](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) mutable {
                         if (keyOf(info.address().toString()) == key)
                             found.complete(true);
                     });
    // Bounds the wait: if the device stays silent for ms milliseconds, the result is false.
    Timer limit = m_clock.singleShot(std::chrono::milliseconds(ms), [found]() mutable { found.complete(false); });
    // A running discovery is joined instead of restarted. When started here, m_scanning stays
    // false, so found devices are recorded but not advertised.
    if (!m_agent->isActive())
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    const bool heard = co_await found;
    // Once the object is gone, m_agent, being a member, must not be read.
    if (!self)
        co_return false;
    // A discovery that serves a scan is left running. The pointer is tested again because
    // release() may have deleted the agent during the wait.
    if (!wasScanning && m_agent && m_agent->isActive())
        m_agent->stop();
    co_return heard;
}

QCoro::Task<void> QtBleCentral::connectOnce(QString key)
{
    // A new attempt replaces the old link. An earlier attempt still waiting on it fails with
    // "connection abandoned" when its controller is destroyed.
    dropLink(key);
    QBluetoothDeviceInfo info = m_known.value(key);
    // value() gives an invalid record for a device not seen since the last release(), so one is
    // built from the address alone and marked as low energy.
    if (!info.isValid()) {
        info = QBluetoothDeviceInfo(QBluetoothAddress(key.toUpper()), QString(), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    QLowEnergyController *controller = QLowEnergyController::createCentral(info, this);
    Link link;
    link.controller = controller;
    // Stored before connecting, so disconnectDevice() or release() can find and drop an attempt
    // that is still pending.
    m_links.insert(key, link);

    // Signals carry Qt's own address text, the same form toAdvertisement() gives, and not the
    // lower-case key.
    const QString address = info.address().toString();
    // These two use this object as context and outlast the coroutine, so they also report a link
    // lost much later.
    QObject::connect(controller, &QLowEnergyController::connected, this,
                     [this, address] { emit connectionStateChanged(address, true); });
    QObject::connect(controller, &QLowEnergyController::disconnected, this,
                     [this, address] { emit connectionStateChanged(address, false); });

    Completer<void> done;
    QObject context;
    QObject::connect(controller, &QLowEnergyController::connected, &context, [done]() mutable { done.complete(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, &context,
                     [done, controller](QLowEnergyController::Error error) mutable {
                         // This error gets its own type so that connectDevice() can tell it apart
                         // and rescan.
                         if (error == QLowEnergyController::UnknownRemoteDeviceError)
                             done.failWith(UnknownRemoteDevice(controllerErrorText(controller)));
                         else
                             done.failWith(GeneralException(controllerErrorText(controller)));
                     });
    QObject::connect(controller, &QObject::destroyed, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("connection abandoned"))); });
    controller->connectToDevice();
    // Without an adapter Qt may fail before any signal could reach us.
    if (controller->error() != QLowEnergyController::NoError && !done.isCompleted())
        done.failWith(GeneralException(controllerErrorText(controller)));
    co_await done;
}

QCoro::Task<void> QtBleCentral::disconnectDevice(QString address)
{
    // Nothing is awaited: the link leaves m_links at once, while the controller is deleted later
    // by the event loop.
    dropLink(keyOf(address));
    co_return;
}

QCoro::Task<QStringList> QtBleCentral::services(QString address)
{
    QLowEnergyController *controller = controllerFor(address);
    Completer<void> done;
    QObject context;
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, &context,
                     [done]() mutable { done.complete(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, &context,
                     [done, controller](QLowEnergyController::Error) mutable {
                         done.failWith(GeneralException(controllerErrorText(controller)));
                     });
    // A link lost during discovery ends the wait here; the destroyed handler covers a controller
    // dropped by dropLink().
    QObject::connect(controller, &QLowEnergyController::disconnected, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
    QObject::connect(controller, &QObject::destroyed, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
    controller->discoverServices();
    co_await done;
    QStringList list;
    for (const QBluetoothUuid &uuid : controller->services())
        list.append(uuidText(uuid));
    co_return list;
}

QCoro::Task<QStringList> QtBleCentral::characteristics(QString address, QString service)
{
    QLowEnergyController *controller = controllerFor(address);
    // Gives null for a service the controller has not discovered, so services() must have finished
    // first.
    QLowEnergyService *svc = controller->createServiceObject(QBluetoothUuid(service), this);
    if (!svc)
        throw GeneralException(QStringLiteral("service ") + service + QStringLiteral(" unknown"));
    // Stored before the details are discovered, so dropping the link in the meantime deletes the
    // service and ends the wait below.
    m_links[keyOf(address)].services.insert(service.toLower(), svc);
    const QString addressText = controller->remoteAddress().toString();
    // Made without the local context, so it lives as long as the service object and delivers the
    // notifications that subscribe() turns on.
    QObject::connect(svc, &QLowEnergyService::characteristicChanged, this,
                     [this, addressText, service](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                         emit valueChanged(addressText, service, uuidText(c.uuid()), value);
                     });
    // Writes without response get no answer; their failure comes only as this error.
    QObject::connect(svc, &QLowEnergyService::errorOccurred, this,
                     [this, addressText](QLowEnergyService::ServiceError error) {
                         // Read and descriptor errors are left to the coroutines waiting for them.
                         // A failed write with response raises this signal as well as the
                         // exception in write().
                         if (error == QLowEnergyService::CharacteristicWriteError)
                             emit writeFailed(addressText, QStringLiteral("write error %1").arg(int(error)));
                     });

    // A service already in this state would emit no further change to it, and the wait would have
    // nothing to complete it.
    if (svc->state() != QLowEnergyService::RemoteServiceDiscovered) {
        Completer<void> done;
        QObject context;
        QObject::connect(svc, &QLowEnergyService::stateChanged, &context,
                         [done](QLowEnergyService::ServiceState state) mutable {
                             // The states passed on the way, such as discovery in progress, are
                             // ignored.
                             if (state == QLowEnergyService::RemoteServiceDiscovered)
                                 done.complete();
                         });
        QObject::connect(svc, &QLowEnergyService::errorOccurred, &context,
                         [done](QLowEnergyService::ServiceError error) mutable {
                             done.failWith(GeneralException(QStringLiteral("service discovery error %1").arg(int(error))));
                         });
        QObject::connect(svc, &QObject::destroyed, &context,
                         [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
        // Only the characteristics are needed; reading every value would spend
        // the connection's time limit on data nobody uses.
        svc->discoverDetails(QLowEnergyService::SkipValueDiscovery);
        co_await done;
    }
    QStringList list;
    for (const QLowEnergyCharacteristic &c : svc->characteristics())
        list.append(uuidText(c.uuid()));
    co_return list;
}

QCoro::Task<int> QtBleCentral::maxMtu(QString address)
{
    QLowEnergyController *controller = controllerFor(address);
    const int mtu = controller->mtu();
    // A value above the default was negotiated, so it is taken as it is; 23 or less may mean that
    // Qt doesn't know, and on Linux BlueZ is asked.
    if (mtu > 23)
        co_return mtu;
#ifdef Q_OS_LINUX
    // Qt on BlueZ often reports no MTU; without it every write would be 20 bytes.
    const auto fromBluez = co_await BluezMtu::read(QDBusConnection::systemBus(), address);
    if (fromBluez && *fromBluez > 23)
        co_return *fromBluez;
#endif
    // If Qt gives -1 and BlueZ gives 185, the result is 185; if BlueZ has no larger value either,
    // -1 becomes 23.
    co_return mtu > 0 ? mtu : 23;
}

QCoro::Task<void> QtBleCentral::subscribe(QString address, QString service, QString characteristic)
{
    QLowEnergyService *svc = serviceFor(address, service);
    const QLowEnergyCharacteristic c = svc->characteristic(QBluetoothUuid(characteristic));
    if (!c.isValid())
        throw GeneralException(QStringLiteral("characteristic ") + characteristic + QStringLiteral(" unknown"));
    // Notifications are switched on by writing this descriptor on the device, so a characteristic
    // without it can't be subscribed.
    const QLowEnergyDescriptor cccd = c.clientCharacteristicConfiguration();
    if (!cccd.isValid())
        throw GeneralException(QStringLiteral("characteristic ") + characteristic + QStringLiteral(" cannot notify"));
    Completer<void> done;
    QObject context;
    QObject::connect(svc, &QLowEnergyService::descriptorWritten, &context,
                     [done](const QLowEnergyDescriptor &, const QByteArray &) mutable { done.complete(); });
    QObject::connect(svc, &QLowEnergyService::errorOccurred, &context,
                     [done](QLowEnergyService::ServiceError error) mutable {
                         done.failWith(GeneralException(QStringLiteral("subscription error %1").arg(int(error))));
                     });
    QObject::connect(svc, &QObject::destroyed, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
    svc->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
    // Resumes when the descriptor write is confirmed; the values themselves arrive through
    // valueChanged, not through this task.
    co_await done;
}

QCoro::Task<QByteArray> QtBleCentral::read(QString address, QString service, QString characteristic)
{
    QLowEnergyService *svc = serviceFor(address, service);
    const QLowEnergyCharacteristic c = svc->characteristic(QBluetoothUuid(characteristic));
    if (!c.isValid())
        throw GeneralException(QStringLiteral("characteristic ") + characteristic + QStringLiteral(" unknown"));
    Completer<QByteArray> done;
    QObject context;
    QObject::connect(svc, &QLowEnergyService::characteristicRead, &context,
                     [done, c](const QLowEnergyCharacteristic &read, const QByteArray &value) mutable {
                         // The signal belongs to the whole service, so the answer to a read of
                         // another characteristic must not complete this one.
                         if (read.uuid() == c.uuid())
                             done.complete(value);
                     });
    QObject::connect(svc, &QLowEnergyService::errorOccurred, &context,
                     [done](QLowEnergyService::ServiceError error) mutable {
                         done.failWith(GeneralException(QStringLiteral("read error %1").arg(int(error))));
                     });
    QObject::connect(svc, &QObject::destroyed, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
    svc->readCharacteristic(c);
    co_return co_await done;
}

QCoro::Task<void> QtBleCentral::write(QString address, QString service, QString characteristic, QByteArray bytes,
                                      bool withResponse)
{
    QLowEnergyService *svc = serviceFor(address, service);
    const QLowEnergyCharacteristic c = svc->characteristic(QBluetoothUuid(characteristic));
    if (!c.isValid())
        throw GeneralException(QStringLiteral("characteristic ") + characteristic + QStringLiteral(" unknown"));
    // This path returns once the write is handed to Qt, so finishing doesn't mean the device
    // received it; a later error comes through writeFailed.
    if (!withResponse) {
        // No answer comes for these writes; a lost link shows in the service state
        // (error() keeps an old error, so it says nothing about this write).
        if (svc->state() != QLowEnergyService::RemoteServiceDiscovered)
            throw GeneralException(QStringLiteral("write failed: service no longer available"));
        svc->writeCharacteristic(c, bytes, QLowEnergyService::WriteWithoutResponse);
        co_return;
    }
    Completer<void> done;
    QObject context;
    QObject::connect(svc, &QLowEnergyService::characteristicWritten, &context,
                     [done](const QLowEnergyCharacteristic &, const QByteArray &) mutable { done.complete(); });
    QObject::connect(svc, &QLowEnergyService::errorOccurred, &context,
                     [done](QLowEnergyService::ServiceError error) mutable {
                         done.failWith(GeneralException(QStringLiteral("write error %1").arg(int(error))));
                     });
    QObject::connect(svc, &QObject::destroyed, &context,
                     [done]() mutable { done.failWith(StateError(QStringLiteral("Disconnected"))); });
    // With a response requested, the task finishes only after characteristicWritten, an error or
    // the loss of the service.
    svc->writeCharacteristic(c, bytes, QLowEnergyService::WriteWithResponse);
    co_await done;
}

void QtBleCentral::release()
{
    stopScanning();
    // The keys are copied first because dropLink() removes entries from m_links during the loop.
    const auto keys = m_links.keys();
    for (const QString &key : keys)
        dropLink(key);
    if (m_agent) {
        // Cut before the deletion, so the dying agent can't call back into this object.
        QObject::disconnect(m_agent, nullptr, this, nullptr);
        delete m_agent.data();
    }
    // After this the maps are empty and the agent is gone, so the destructor's call after an
    // explicit release() finds nothing left to do.
    m_known.clear();
}
