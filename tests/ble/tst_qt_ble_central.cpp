/*
 * Drives the Qt Bluetooth central, the BLE backend and service above it and the BlueZ MTU reader
 * against a mocked BlueZ on a private D-Bus daemon. Set-up points the system bus variable at that
 * daemon before a test touches Bluetooth, and the tests then share its state through one global
 * pointer. Qt Test runs the slots in the order they are declared, which matters here: an adapter
 * added to the shared mock stays for the rest of the run. Two kinds of time are in play. The
 * code's own limits run on a manual clock that the tests move, while D-Bus replies come from
 * another process and need the real event loop.
 */
#include "support/async_drive.h"
#include "support/private_dbus.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_service.h"
#include "services/ble/bluez_mtu.h"
#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/failures.h"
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
    // Filled by start() only once both the daemon and the mock are up; empty until then.
    QString address;

    bool start(QString *why)
    {
        // The template is started only if the daemon came up, and both steps get the same `why`,
        // so the caller can print the reason as its skip message.
        if (!bus.start(why) || !bus.startTemplate(QStringLiteral("bluez5"), QStringLiteral("org.bluez"), why))
            return false;
        address = bus.address();
        return true;
    }

    // Runs a few lines of python against the mock (its methods take D-Bus types Qt writes poorly).
    bool script(const QString &body, QByteArray *out = nullptr)
    {
        // Binds `m` to the mock's root object for the body that follows. The body is pasted in
        // right after a newline, so its first line must start at column zero or python rejects the
        // indentation.
        return bus.script(QStringLiteral("m = b.get_object('org.bluez', '/')\n") + body, out);
    }

    // The names of the methods called on one mocked object so far.
    QByteArray callsOn(const QString &path)
    {
        QByteArray out;
        // Each entry of the mock's call log holds a time, a method name and the arguments, so c[1]
        // prints one name per line. Tests look for a name in that text, for example
        // "StartDiscovery".
        script(QStringLiteral("o = b.get_object('org.bluez', '%1')\n"
                              "for c in o.GetCalls(dbus_interface='org.freedesktop.DBus.Mock'): print(c[1])\n")
                   .arg(path),
               &out);
        return out;
    }
};

// Not owned: it points at the static bus in initTestCase(), and stays null when the mock could not
// start. Tests that need the shared mock reach it through addAdapter(), which turns null into a
// skip.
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
    // These give the mocked BlueZ an adapter, so they come after the tests without one.
    void rescanWorksOnAFreshStart();
    void discoveryReadsNoValuesAndReportsWriteFailures();
    void appDestroyedWhileConnecting();

private:
    // Under plain `private`, not `private slots`, so Qt Test does not run it as a test.
    bool addAdapter();
    // One object runs all the slots, so this flag carries over from test to test and hci0 is added
    // to the shared mock once.
    bool m_adapter = false;
};

bool TstQtBleCentral::addAdapter()
{
    if (!g_systemBus)
        return false;
    // A failed script leaves the flag false, so the next test that asks tries again.
    if (!m_adapter)
        m_adapter = g_systemBus->script(QStringLiteral("m.AddAdapter('hci0', 'test', dbus_interface='org.bluez.Mock')\n"));
    return m_adapter;
}

void TstQtBleCentral::initTestCase()
{
    // Qt Bluetooth talks to BlueZ on the system bus: point it at a private bus
    // with a mocked BlueZ that has no adapter, so the run does not depend on
    // this machine's Bluetooth. Qt cannot ask the mock for bluetoothd's
    // version and would fall back to the kernel's ATT socket: force the BlueZ
    // D-Bus path that Debian's BlueZ 5 takes.
    qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    // Static because the daemon has to outlive this method: the later tests use it through
    // g_systemBus and through the environment variable.
    static MockBus bus;
    QString why;
    if (bus.start(&why)) {
        // Qt sets up its shared system bus connection on first use and takes the address from
        // here, so setting it later, inside a test, could be too late.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
        g_systemBus = &bus;
    } else {
        qWarning("no mocked BlueZ (%s): using a system bus that does not exist", qPrintable(why));
        // Leaving the variable alone would send the tests to the machine's real bus. With a dead
        // address the tests without an adapter can still run.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/altrova-test-bus");
    }
}

void TstQtBleCentral::cleanupTestCase() {}

// BlueZ shows a device without a name under its address written with dashes, and that must not
// pass for a name. Six pairs of hex digits joined by dashes match, in either case; five pairs,
// colons, or a name that merely has dashes do not.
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
    // QTEST compares with the current row's "addressLike" column itself, so only the name is
    // fetched.
    QTEST(QtBleCentral::isAddressLikeName(name), "addressLike");
}

void TstQtBleCentral::heardThisScan()
{
    // Built without a signal strength, so rssi() is 0, as for a device known only from a cache.
    // With no updated field it counts as not heard; an updated RSSI or manufacturer data field is
    // enough on its own, and so is a stored strength such as -71.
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
    // A block under another id, there to show that the choice falls on 0xFFFF and not simply on
    // whichever block is found first.
    info.setManufacturerData(0x004C, QByteArray::fromHex("0215"));
    info.setManufacturerData(0xFFFF, QByteArray::fromHex("4156010522"));
    const BleAdvertisement ad = QtBleCentral::toAdvertisement(info);
    // Lowered before comparing, so the test does not depend on the letter case of the address.
    QCOMPARE(ad.address.toLower(), QStringLiteral("aa:bb:cc:dd:ee:01"));
    QCOMPARE(ad.localName, QStringLiteral("N/A")); // the dashed address is no name
    QCOMPARE(ad.rssiText, QStringLiteral("-64"));
    // The id comes first and the payload after it: ffff plus the five bytes 4156010522 makes seven
    // bytes. parseManufacturerData() below takes this same form.
    QCOMPARE(ad.manufacturerData, QByteArray::fromHex("ffff4156010522")); // the logger's block wins

    // Through the backend the name stays empty and the block parses.
    const auto map = PlatformBleBackend::parseManufacturerData(ad.manufacturerData);
    // With an empty name the label falls back to the address, which the last check expects.
    const auto device = AvBleDevice::tryParse(BleScanResult{QStringLiteral("aa:bb:cc:dd:ee:01"), QString(), -64, map});
    QVERIFY(device);
    QCOMPARE(device->label, QStringLiteral("aa:bb:cc:dd:ee:01"));
}

void TstQtBleCentral::noAdapterIsReportedCleanly()
{
    // Declared before the backend so that it outlives both the backend and the central, which are
    // given the same clock.
    ManualClock clock;
    PlatformBleBackend backend(std::make_unique<QtBleCentral>(clock), clock);
    QString error;
    DrivenTask<bool> ready(backend.ensureReady([&](const QString &e) { error = e; }));
    QVERIFY(ready.run(clock, 60s));
    if (ready.result())
        QSKIP("this machine has a Bluetooth adapter");
    // A missing adapter comes back as a false result plus this text through the callback, not as
    // an exception; hence result() above can be read without a try.
    QVERIFY2(error.startsWith(QStringLiteral("Bluetooth no disponible: ")), qPrintable(error));
    // Scanning without an adapter is refused, not a crash, and no scan seems to run.
    DrivenTask<void> scan(backend.startScan(15s, 15s));
    QVERIFY(scan.run(clock, 1s));
    QVERIFY(scan.failed());
    QVERIFY(!backend.isScanning());
    // Stopping must also finish when no scan ever started.
    DrivenTask<void> stop(backend.stopScan());
    QVERIFY(stop.run(clock));
    backend.dispose();
}

void TstQtBleCentral::connectWithoutAdapterFailsCleanly()
{
    ManualClock clock;
    ServiceRegistry registry;
    // Set before the service is asked for, so that its time limits follow the manual clock.
    registry.setClock(&clock);
    BleService &service = registry.get<BleService>();
    // The payload must stay one that tryParse() accepts, because its result is dereferenced
    // directly below.
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:01"), QStringLiteral("Kestrel"), -60,
                         {{0xFFFF, QByteArray::fromHex("4156010522")}}};
    DrivenTask<bool> connecting(service.connect(*AvBleDevice::tryParse(result)));
    // Either Qt refuses at once or the 15 s limit (on the manual clock) ends it.
    QVERIFY(connecting.run(clock, 20s));
    // A refused connect ends as false, with the state back at disconnected and the reason in
    // lastError(); 20 s of manual time leaves room for the 15 s limit to pass.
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
    // A second device with a different MTU: the lookup has to go by the device's part of the path,
    // or it could return 517 where 247 is expected.
    objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02/service0010/char0011")),
                   {{QStringLiteral("org.bluez.GattCharacteristic1"), {{QStringLiteral("MTU"), QVariant::fromValue<quint16>(517)}}}});
    // The address is put in upper case, its colons become underscores and "dev_" goes in front,
    // which gives the path element BlueZ uses.
    QCOMPARE(BluezMtu::deviceNode(QStringLiteral("aa:bb:cc:dd:ee:01")), QStringLiteral("dev_AA_BB_CC_DD_EE_01"));
    QCOMPARE(BluezMtu::mtuFromObjects(objects, QStringLiteral("aa:bb:cc:dd:ee:01")), std::optional<int>(247));
    // An address with no objects gives no value rather than a default number.
    QCOMPARE(BluezMtu::mtuFromObjects(objects, QStringLiteral("aa:bb:cc:dd:ee:03")), std::nullopt);
}

void TstQtBleCentral::mtuReadFromBluez()
{
    // A bus of its own, not the shared one: adding hci0 there would bypass m_adapter, and
    // addAdapter() would later try to add it again.
    MockBus bus;
    QString why;
    if (!bus.start(&why))
        QSKIP(qPrintable(why));
    // The characteristic's path has to contain the node deviceNode() builds for the address read
    // below. The MTU is wrapped in dbus.UInt16 because a bare python integer would travel as a
    // 32-bit one.
    QVERIFY(bus.script(QStringLiteral(
        "m.AddAdapter('hci0', 'test', dbus_interface='org.bluez.Mock')\n"
        "m.AddDevice('hci0', 'AA:BB:CC:DD:EE:01', 'Kestrel', dbus_interface='org.bluez.Mock')\n"
        "m.AddObject('/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01/service0010/char0011', 'org.bluez.GattCharacteristic1',"
        " {'UUID': 'beb54840-36e1-4688-b7f5-ea07361b26a8', 'MTU': dbus.UInt16(247)}, [],"
        " dbus_interface='org.freedesktop.DBus.Mock')\n")));
    // Qt hands back an existing connection when a name is reused, so the bus address is made part
    // of the name to keep it distinct.
    QDBusConnection conn = QDBusConnection::connectToBus(bus.address, QStringLiteral("mtu-") + bus.address);
    QVERIFY(conn.isConnected());
    DrivenTask<std::optional<int>> mtu(BluezMtu::read(conn, QStringLiteral("aa:bb:cc:dd:ee:01")));
    ManualClock clock;
    QElapsedTimer guard;
    guard.start();
    // The reply comes from another process in real time, so the event loop is pumped here instead
    // of a clock being moved, for 30 s at most.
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
    // No event loop has run since the call, so this also checks that a dead connection is answered
    // at once, with no value and no exception.
    QVERIFY(none.isDone());
    QCOMPARE(none.result(), std::nullopt);
}

void TstQtBleCentral::rescanWorksOnAFreshStart()
{
    if (!addAdapter())
        QSKIP("no mocked BlueZ");
    ManualClock clock;
    QtBleCentral central(clock);
    // No scan ran before, and BlueZ does not know the logger: the connect
    // hears for it with a short scan before it gives up.
    DrivenTask<void> connecting(central.connectDevice(QStringLiteral("AA:BB:CC:DD:EE:09")));
    // Also stops when the connect ends early, so a connect that gives up without scanning is
    // reported by the next check instead of after the full 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(connecting.isDone()
                                 || g_systemBus->callsOn(QStringLiteral("/org/bluez/hci0")).contains("StartDiscovery"),
                             20000);
    QVERIFY2(!connecting.isDone(), "gave up without a rescan");
    // The short scan is timed by the manual clock, so it lasts until the test moves it. This must
    // wait until StartDiscovery was seen, when the scan is really under way.
    clock.advance(4s);
    QTRY_VERIFY_WITH_TIMEOUT(connecting.isDone(), 20000);
    QVERIFY(connecting.failed());
    try {
        // Rethrows the stored exception. failed() was checked just above, so the catch block with
        // the text check is sure to be reached.
        connecting.result();
    } catch (const std::exception &e) {
        QVERIFY2(failureText(e).contains(QStringLiteral("device not found")), qPrintable(failureText(e)));
    }
}

// The logger's GATT service as BlueZ shows it once connected; Connect
// resolves the services at once.
bool addLoggerObjects(MockBus &bus, const QString &address)
{
    // replace() changes the string in place, hence the copy. The address must be passed in upper
    // case, since its letters go into the path unchanged: AA:BB:CC:DD:EE:02 ends as
    // dev_AA_BB_CC_DD_EE_02.
    QString node = QStringLiteral("/org/bluez/hci0/dev_") + QString(address).replace(QLatin1Char(':'), QLatin1Char('_'));
    // The replaced Connect changes the stored properties before it emits PropertiesChanged, so a
    // client that reads them and one that listens see the same state. ReadValue exists on the
    // characteristics so that a read would succeed and land in the call log, which lets a test
    // prove that none was made.
    return bus.script(QStringLiteral(
        "m.AddDevice('hci0', '%1', 'Kestrel', dbus_interface='org.bluez.Mock')\n"
        "dev = '%2'\n"
        "d = b.get_object('org.bluez', dev)\n"
        "d.AddMethod('org.bluez.Device1', 'Connect', '', '',\n"
        "  \"self.props['org.bluez.Device1']['Connected'] = dbus.Boolean(True, variant_level=1)\\n\"\n"
        "  \"self.props['org.bluez.Device1']['ServicesResolved'] = dbus.Boolean(True, variant_level=1)\\n\"\n"
        "  \"self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as', ['org.bluez.Device1',"
        " {'Connected': dbus.Boolean(True, variant_level=1), 'ServicesResolved': dbus.Boolean(True, variant_level=1)}, []])\",\n"
        "  dbus_interface='org.freedesktop.DBus.Mock')\n"
        "svc = dev + '/service0010'\n"
        "m.AddObject(svc, 'org.bluez.GattService1', {'UUID': '4fafc201-1fb5-459e-8fcc-c5c9c331914b',"
        " 'Primary': True, 'Device': dbus.ObjectPath(dev)}, [], dbus_interface='org.freedesktop.DBus.Mock')\n"
        "for n, uuid, flags in [('0011', 'beb5483e-36e1-4688-b7f5-ea07361b26a8', ['read']),"
        " ('0013', 'beb5483f-36e1-4688-b7f5-ea07361b26a8', ['write-without-response']),"
        " ('0015', 'beb54840-36e1-4688-b7f5-ea07361b26a8', ['read', 'notify'])]:\n"
        "    m.AddObject(svc + '/char' + n, 'org.bluez.GattCharacteristic1', {'UUID': uuid,"
        " 'Service': dbus.ObjectPath(svc), 'Flags': dbus.Array(flags, signature='s'),"
        " 'Value': dbus.Array([], signature='y')},"
        " [('ReadValue', 'a{sv}', 'ay', 'ret = dbus.Array([dbus.Byte(1)], signature=\"y\")')],"
        " dbus_interface='org.freedesktop.DBus.Mock')\n")
                          .arg(address, node));
}

void TstQtBleCentral::discoveryReadsNoValuesAndReportsWriteFailures()
{
    if (!addAdapter())
        QSKIP("no mocked BlueZ");
    // Differs from the addresses in the other tests because the shared mock keeps its devices.
    const QString address = QStringLiteral("AA:BB:CC:DD:EE:02");
    QVERIFY(addLoggerObjects(*g_systemBus, address));
    ManualClock clock;
    QtBleCentral central(clock);
    DrivenTask<void> connecting(central.connectDevice(address));
    QTRY_VERIFY_WITH_TIMEOUT(connecting.isDone(), 20000);
    // Rethrows if the connect failed, so the test stops here with the real cause.
    connecting.result();
    DrivenTask<QStringList> services(central.services(address));
    QTRY_VERIFY_WITH_TIMEOUT(services.isDone(), 20000);
    const QStringList list = services.result();
    QVERIFY2(list.contains(QStringLiteral("4fafc201-1fb5-459e-8fcc-c5c9c331914b")), qPrintable(list.join(",")));
    DrivenTask<QStringList> chars(central.characteristics(address, QStringLiteral("4fafc201-1fb5-459e-8fcc-c5c9c331914b")));
    QTRY_VERIFY_WITH_TIMEOUT(chars.isDone(), 20000);
    // The three characteristics that addLoggerObjects() creates.
    QCOMPARE(chars.result().size(), 3);
    // Only the characteristics were learned: not one value was read.
    const QString svc = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02/service0010");
    // Just the two flagged as readable; the command characteristic offers no read.
    for (const QString &c : {QStringLiteral("/char0011"), QStringLiteral("/char0015")})
        QVERIFY2(!g_systemBus->callsOn(svc + c).contains("ReadValue"), qPrintable(c));

    // A write without response that BlueZ refuses (this command characteristic
    // has no WriteValue) returns at once; its failure comes afterwards.
    QStringList failures;
    // Hooked up before the write, since the failure arrives as a signal and not through the task.
    connect(&central, &BleCentral::writeFailed, this, [&](const QString &a, const QString &) { failures << a; });
    DrivenTask<void> write(central.write(address, QStringLiteral("4fafc201-1fb5-459e-8fcc-c5c9c331914b"),
                                         QStringLiteral("beb5483f-36e1-4688-b7f5-ea07361b26a8"), "{\"cmd\":\"version\"}",
                                         false));
    // Checked without running the event loop: the write must be over when the call returns, before
    // BlueZ can have answered.
    QVERIFY(write.isDone());
    write.result();
    // Waits for exactly one entry, so the failure must name this device and be reported once.
    QTRY_COMPARE_WITH_TIMEOUT(failures, QStringList{address}, 20000);
}

void TstQtBleCentral::appDestroyedWhileConnecting()
{
    if (!addAdapter())
        QSKIP("no mocked BlueZ");
    QVERIFY(g_systemBus->script(QStringLiteral(
        "m.AddDevice('hci0', 'AA:BB:CC:DD:EE:01', 'Kestrel', dbus_interface='org.bluez.Mock')\n")));
    ManualClock clock;
    // Held by pointer so that the test can destroy it, and the service with it, while the connect
    // is pending. The clock is declared earlier and outlives it.
    auto registry = std::make_unique<ServiceRegistry>();
    registry->setClock(&clock);
    BleService &service = registry->get<BleService>();
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:01"), QStringLiteral("Kestrel"), -60,
                         {{0xFFFF, QByteArray::fromHex("4156010522")}}};
    DrivenTask<bool> connecting(service.connect(*AvBleDevice::tryParse(result)));
    // Qt's connect is under way at BlueZ (the mock never resolves services).
    QTRY_VERIFY_WITH_TIMEOUT(g_systemBus->callsOn(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01")).contains("Connect"),
                             20000);
    // Makes sure the connect is still suspended; otherwise the destruction below would test
    // nothing.
    QVERIFY(!connecting.isDone());
    // From here on `service` is a dangling reference; only the task and the clock may be used.
    registry.reset();
    // The connection ends as a failure and nothing resumes into the gone service.
    QTRY_VERIFY_WITH_TIMEOUT(connecting.isDone(), 20000);
    // Losing the service is an ordinary false result, not an exception.
    QVERIFY(!connecting.failed());
    QVERIFY(!connecting.result());
    // Moves past the 15 s connect limit, so that a timer left behind by the destroyed service
    // would fire now, inside the test.
    clock.advance(20s);
}

// Creates a QCoreApplication without a GUI, which gives the D-Bus replies and the QTRY_ macros an
// event loop.
QTEST_GUILESS_MAIN(TstQtBleCentral)
#include "tst_qt_ble_central.moc"
