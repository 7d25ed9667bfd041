#include "support/async_drive.h"
#include "support/private_dbus.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_service.h"
#include "services/ble/bluez_mtu.h"
#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/service_registry.h"

#include <QBluetoothAddress>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// A private D-Bus daemon with a mocked BlueZ on it; nothing of the machine's own.
struct MockBus {
    PrivateDbus bus;
    QString address;

    bool start(QString *why)
    {
        if (!bus.start(why) || !bus.startTemplate(QStringLiteral("bluez5"), QStringLiteral("org.bluez"), why))
            return false;
        address = bus.address();
        return true;
    }

    // Runs a few lines of python against the mock (its methods take D-Bus types Qt writes poorly).
    bool script(const QString &body) { return bus.script(QStringLiteral("m = b.get_object('org.bluez', '/')\n") + body); }
};

MockBus *g_systemBus = nullptr;

} // namespace

class TstQtBleCentral : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void addressLikeNames_data();
    void addressLikeNames();
    void heardThisScan();
    void advertisementFromDeviceInfo();
    void noAdapterIsReportedCleanly();
    void connectWithoutAdapterFailsCleanly();
    void mtuFromObjects();
    void mtuReadFromBluez();
    void mtuReadWithoutBluezGivesNone();
};

void TstQtBleCentral::initTestCase()
{
    // Qt Bluetooth talks to BlueZ on the system bus: point it at a private bus
    // with a mocked BlueZ that has no adapter, so the run does not depend on
    // this machine's Bluetooth.
    static MockBus bus;
    QString why;
    if (bus.start(&why)) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
        g_systemBus = &bus;
    } else {
        qWarning("no mocked BlueZ (%s): using a system bus that does not exist", qPrintable(why));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/altrova-test-bus");
    }
}

void TstQtBleCentral::cleanupTestCase() {}

void TstQtBleCentral::addressLikeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("addressLike");
    QTest::newRow("dashed upper") << "AA-BB-CC-DD-EE-01" << true;
    QTest::newRow("dashed lower") << "aa-bb-cc-dd-ee-01" << true;
    QTest::newRow("with colons") << "AA:BB:CC:DD:EE:01" << false;
    QTest::newRow("real name") << "Kestrel" << false;
    QTest::newRow("too short") << "AA-BB-CC-DD-EE" << false;
    QTest::newRow("name with dashes") << "F5J-team-01" << false;
}

void TstQtBleCentral::addressLikeNames()
{
    QFETCH(QString, name);
    QTEST(QtBleCentral::isAddressLikeName(name), "addressLike");
}

void TstQtBleCentral::heardThisScan()
{
    QBluetoothDeviceInfo cached(QBluetoothAddress(QStringLiteral("AA:BB:CC:DD:EE:01")), QStringLiteral("Kestrel"), 0);
    QVERIFY(!QtBleCentral::isHeardThisScan(cached, QBluetoothDeviceInfo::Field::None));
    QVERIFY(QtBleCentral::isHeardThisScan(cached, QBluetoothDeviceInfo::Field::RSSI));
    QVERIFY(QtBleCentral::isHeardThisScan(cached, QBluetoothDeviceInfo::Field::ManufacturerData));
    QBluetoothDeviceInfo heard = cached;
    heard.setRssi(-71);
    QVERIFY(QtBleCentral::isHeardThisScan(heard, QBluetoothDeviceInfo::Field::None));
}

void TstQtBleCentral::advertisementFromDeviceInfo()
{
    QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("AA:BB:CC:DD:EE:01")), QStringLiteral("AA-BB-CC-DD-EE-01"), 0);
    info.setRssi(-64);
    info.setManufacturerData(0x004C, QByteArray::fromHex("0215"));
    info.setManufacturerData(0xFFFF, QByteArray::fromHex("4156010522"));
    const BleAdvertisement ad = QtBleCentral::toAdvertisement(info);
    QCOMPARE(ad.address.toLower(), QStringLiteral("aa:bb:cc:dd:ee:01"));
    QCOMPARE(ad.localName, QStringLiteral("N/A")); // the dashed address is no name
    QCOMPARE(ad.rssiText, QStringLiteral("-64"));
    QCOMPARE(ad.manufacturerData, QByteArray::fromHex("ffff4156010522")); // the logger's block wins

    // Through the backend the name stays empty and the block parses.
    const auto map = PlatformBleBackend::parseManufacturerData(ad.manufacturerData);
    const auto device = AvBleDevice::tryParse(BleScanResult{QStringLiteral("aa:bb:cc:dd:ee:01"), QString(), -64, map});
    QVERIFY(device);
    QCOMPARE(device->label, QStringLiteral("aa:bb:cc:dd:ee:01"));
}

void TstQtBleCentral::noAdapterIsReportedCleanly()
{
    ManualClock clock;
    PlatformBleBackend backend(std::make_unique<QtBleCentral>(), clock);
    QString error;
    DrivenTask<bool> ready(backend.ensureReady([&](const QString &e) { error = e; }));
    QVERIFY(ready.run(clock, 60s));
    if (ready.result())
        QSKIP("this machine has a Bluetooth adapter");
    QVERIFY2(error.startsWith(QStringLiteral("Bluetooth no disponible: ")), qPrintable(error));
    // Scanning without an adapter is refused, not a crash, and no scan seems to run.
    DrivenTask<void> scan(backend.startScan(15s, 15s));
    QVERIFY(scan.run(clock, 1s));
    QVERIFY(scan.failed());
    QVERIFY(!backend.isScanning());
    DrivenTask<void> stop(backend.stopScan());
    QVERIFY(stop.run(clock));
    backend.dispose();
}

void TstQtBleCentral::connectWithoutAdapterFailsCleanly()
{
    ManualClock clock;
    ServiceRegistry registry;
    registry.setClock(&clock);
    BleService &service = registry.get<BleService>();
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:01"), QStringLiteral("Kestrel"), -60,
                         {{0xFFFF, QByteArray::fromHex("4156010522")}}};
    DrivenTask<bool> connecting(service.connect(*AvBleDevice::tryParse(result)));
    // Either Qt refuses at once or the 15 s limit (on the manual clock) ends it.
    QVERIFY(connecting.run(clock, 20s));
    QVERIFY(!connecting.result());
    QCOMPARE(service.connState(), BleConnState::disconnected);
    QVERIFY(service.lastError()->startsWith(QStringLiteral("Error de conexión: ")));
}

void TstQtBleCentral::mtuFromObjects()
{
    BluezMtu::ManagedObjects objects;
    objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01")),
                   {{QStringLiteral("org.bluez.Device1"), {{QStringLiteral("Address"), QStringLiteral("AA:BB:CC:DD:EE:01")}}}});
    objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01/service0010/char0011")),
                   {{QStringLiteral("org.bluez.GattCharacteristic1"), {{QStringLiteral("MTU"), QVariant::fromValue<quint16>(247)}}}});
    objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02/service0010/char0011")),
                   {{QStringLiteral("org.bluez.GattCharacteristic1"), {{QStringLiteral("MTU"), QVariant::fromValue<quint16>(517)}}}});
    QCOMPARE(BluezMtu::deviceNode(QStringLiteral("aa:bb:cc:dd:ee:01")), QStringLiteral("dev_AA_BB_CC_DD_EE_01"));
    QCOMPARE(BluezMtu::mtuFromObjects(objects, QStringLiteral("aa:bb:cc:dd:ee:01")), std::optional<int>(247));
    QCOMPARE(BluezMtu::mtuFromObjects(objects, QStringLiteral("aa:bb:cc:dd:ee:03")), std::nullopt);
}

void TstQtBleCentral::mtuReadFromBluez()
{
    MockBus bus;
    QString why;
    if (!bus.start(&why))
        QSKIP(qPrintable(why));
    QVERIFY(bus.script(QStringLiteral(
        "m.AddAdapter('hci0', 'test', dbus_interface='org.bluez.Mock')\n"
        "m.AddDevice('hci0', 'AA:BB:CC:DD:EE:01', 'Kestrel', dbus_interface='org.bluez.Mock')\n"
        "m.AddObject('/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01/service0010/char0011', 'org.bluez.GattCharacteristic1',"
        " {'UUID': 'beb54840-36e1-4688-b7f5-ea07361b26a8', 'MTU': dbus.UInt16(247)}, [],"
        " dbus_interface='org.freedesktop.DBus.Mock')\n")));
    QDBusConnection conn = QDBusConnection::connectToBus(bus.address, QStringLiteral("mtu-") + bus.address);
    QVERIFY(conn.isConnected());
    DrivenTask<std::optional<int>> mtu(BluezMtu::read(conn, QStringLiteral("aa:bb:cc:dd:ee:01")));
    ManualClock clock;
    QElapsedTimer guard;
    guard.start();
    while (!mtu.isDone() && guard.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QVERIFY(mtu.isDone());
    QCOMPARE(mtu.result(), std::optional<int>(247));
}

void TstQtBleCentral::mtuReadWithoutBluezGivesNone()
{
    DrivenTask<std::optional<int>> none(
        BluezMtu::read(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")),
                       QStringLiteral("aa:bb:cc:dd:ee:01")));
    QVERIFY(none.isDone());
    QCOMPARE(none.result(), std::nullopt);
}

QTEST_GUILESS_MAIN(TstQtBleCentral)
#include "tst_qt_ble_central.moc"
