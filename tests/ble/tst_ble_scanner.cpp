/*
 * Runs a BleScanner against a fake central and checks which advertisements become listed loggers,
 * under which name, short id and label, and how scan failures show. Each test builds its own
 * BleParts, sets the fake logger, the stored caches or a fault, and only then starts the scan.
 * Advertisements go in through the fake central and the outcome is read from devices(),
 * isScanning() and the link's lastError().
 */
#include "support/ble_fixture.h"
#include "support/stored_prefs.h"

#include <QTest>

using namespace std::chrono_literals;

// The scanner alone over the fake central, with the name cache it reads.
class TstBleScanner : public QObject {
    Q_OBJECT
private slots:
    void results_data();
    void results();
    void learnedNameReachesTheList();
    void scanErrors_data();
    void scanErrors();
};

// The first four columns are the input, the last three the expected device. The label follows the
// local name alone: "Kestrel" stays the label though the name is "Alpha", and with "N/A" the label
// is the id, even when the cache supplies a name.
void TstBleScanner::results_data()
{
    QTest::addColumn<QString>("localName");
    QTest::addColumn<QString>("advertisedName");
    QTest::addColumn<QString>("cachedName");
    QTest::addColumn<QString>("cachedMacId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("macId");
    QTest::addColumn<QString>("label");
    QTest::newRow("advertised name beats the cache")
        << "Kestrel" << "Alpha" << "Old" << "" << "Alpha" << "" << "Kestrel";
    QTest::newRow("unnamed takes the cached name")
        << "N/A" << "" << "Cached" << "" << "Cached" << "" << "aa:bb:cc:dd:ee:01";
    QTest::newRow("cached short id fills the empty one")
        << "N/A" << "Alpha" << "" << "AV-0000ABCD" << "Alpha" << "AV-0000ABCD" << "aa:bb:cc:dd:ee:01";
    QTest::newRow("nothing cached") << "N/A" << "" << "" << "" << "" << "" << "aa:bb:cc:dd:ee:01";
}

void TstBleScanner::results()
{
    QFETCH(QString, localName);
    QFETCH(QString, advertisedName);
    QFETCH(QString, cachedName);
    QFETCH(QString, cachedMacId);
    QFETCH(QString, name);
    QFETCH(QString, macId);
    QFETCH(QString, label);
    BleParts f;
    // Each cache is a JSON object from lower-case device id to text, here
    // {"aa:bb:cc:dd:ee:01":"Cached"}. It is stored before the scan starts; an empty column leaves
    // the key unwritten.
    if (!cachedName.isEmpty())
        storeValue(*f.store, "ble_name_cache", QString(R"({"aa:bb:cc:dd:ee:01":")" + cachedName + "\"}"));
    if (!cachedMacId.isEmpty())
        storeValue(*f.store, "ble_macid_cache", QString(R"({"aa:bb:cc:dd:ee:01":")" + cachedMacId + "\"}"));
    f.logger->localName = localName;
    f.logger->name = advertisedName;
    BleScanner &ble = f.scanner();
    drive(*f.clock, ble.startScan());
    QVERIFY(ble.isScanning());

    // Not loggers: other letters, another company id, a short block.
    f.central->advertise(BleAdvertisement{"AA:00:00:00:00:01", "Phone", "-50", QByteArray("\xFF\xFF" "XV\x01\x05\x22", 7)});
    // The length is explicit because the 00 would end the literal early. The first two bytes are
    // the company id, low byte first, so 4C 00 is 0x004C. The short block below has 6 bytes, one
    // less than these 7.
    f.central->advertise(BleAdvertisement{"AA:00:00:00:00:02", "Tag", "-50", QByteArray("\x4C\x00" "AV\x01\x05\x22", 7)});
    f.central->advertise(BleAdvertisement{"AA:00:00:00:00:03", "Short", "-50", QByteArray("\xFF\xFF" "AV\x01\x05", 6)});
    f.central->advertise(*f.logger);
    const QList<AvBleDevice> devices = ble.devices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].id, BleParts::kId);
    QCOMPARE(devices[0].name, name);
    QCOMPARE(devices[0].macId, macId);
    QCOMPARE(devices[0].label, label);

    // removeDevice: only a listed logger changes the list and notifies.
    int notices = 0;
    // Connected after the scan, so the changes made by the advertisements are not counted.
    connect(&ble, &BleScanner::changed, this, [&] { ++notices; });
    AvBleDevice other = devices[0];
    other.id = QStringLiteral("aa:bb:cc:dd:ee:99");
    ble.removeDevice(other);
    QCOMPARE(notices, 0);
    ble.removeDevice(devices[0]);
    QCOMPARE(notices, 1);
    QVERIFY(ble.devices().isEmpty());
}

void TstBleScanner::learnedNameReachesTheList()
{
    BleParts f;
    BleScanner &ble = f.scanner();
    const QString kB = QStringLiteral("AA:BB:CC:DD:EE:02");
    f.central->addLogger(kB).name = QString(); // advertised without a name
    drive(*f.clock, ble.startScan());
    f.central->advertise(*f.central->logger(kB));
    QCOMPARE(ble.devices().value(0).name, QString());
    // A listed logger takes the learned name and short id at once.
    f.names().setName(kB, "Bravo");
    // No new advertisement follows the two setters, so the list itself must pick up both values.
    f.names().setMacId(kB, "AV-0000BEEF");
    QCOMPARE(ble.devices().value(0).name, QStringLiteral("Bravo"));
    QCOMPARE(ble.devices().value(0).macId, QStringLiteral("AV-0000BEEF"));
}

// The faults strike at three points: while the adapter is initialised, when the scan is started,
// and in a scan already running. The first two texts carry "Exception: " before the reason, the
// third does not.
void TstBleScanner::scanErrors_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("no adapter") << "init" << "Bluetooth no disponible: Exception: adapter off";
    QTest::newRow("scan refused") << "start" << "No se pudo iniciar el escaneo: Exception: busy";
    QTest::newRow("scan failed") << "stream" << "Error de escaneo: radio reset";
}

void TstBleScanner::scanErrors()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    BleParts f;
    if (fault == "init")
        f.central->initFailure = QStringLiteral("adapter off");
    if (fault == "start")
        f.central->scanFailure = QStringLiteral("busy");
    BleScanner &ble = f.scanner();
    // startScan() does not throw on a failure here; the text goes to the link's lastError().
    drive(*f.clock, ble.startScan());
    // This fault can only come now, as it needs a running scan to end.
    if (fault == "stream")
        f.central->failScan(QStringLiteral("radio reset"));
    QCOMPARE(f.link->lastError(), std::optional<QString>(error));
    QVERIFY(!ble.isScanning());

    // The next scan clears the error.
    f.central->initFailure.reset();
    // Both knobs are cleared, whichever was set, so that the second scan can succeed.
    f.central->scanFailure.reset();
    drive(*f.clock, ble.startScan());
    QVERIFY(!f.link->lastError());
    QVERIFY(ble.isScanning());
}

QTEST_GUILESS_MAIN(TstBleScanner)
#include "tst_ble_scanner.moc"
