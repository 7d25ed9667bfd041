/*
 * Checks how a raw scan result is turned into an AvBleDevice, along with the text helpers for
 * firmware codes, serial numbers and connection states. The table-driven slots get their rows from
 * the function of the same name ending in _data, and Qt Test runs them once per row. An accepted
 * block has company 0xFFFF, the bytes 41 56, three one-byte numbers (major, type, minor) and then
 * an optional name. The slots share no state, so their order does not matter.
 */
#include "services/ble/av_ble_device.h"
#include "services/ble/ble_logger_commands.h"

#include <QTest>

// Makes the optional known to Qt's meta-type system, so that a table column can tell an absent
// serial from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TstAvBleDevice : public QObject {
    Q_OBJECT
private slots:
    void tryParse_data();
    void tryParse();
    void labelFallsBackToId();
    void fwCodeTable_data();
    void fwCodeTable();
    void macIdFromSerial_data();
    void macIdFromSerial();
    void connStateText();
};

void TstAvBleDevice::tryParse_data()
{
    QTest::addColumn<int>("company");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("isLogger");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("name");

    // The bytes 01 05 22 read as major 1, type 5 and minor 34. Nothing follows them, so the name
    // is empty rather than the block being refused.
    QTest::newRow("no name") << 0xFFFF << QByteArray::fromHex("41560105" "22") << true << 1 << 5 << 34 << "";
    QTest::newRow("name trimmed") << 0xFFFF << (QByteArray::fromHex("4156020003") + QByteArray(" Kestrel 7 "))
                                  << true << 2 << 0 << 3 << "Kestrel 7";
    QTest::newRow("utf-8 name") << 0xFFFF << (QByteArray::fromHex("4156010901") + QString("Vítr ✈").toUtf8())
                                << true << 1 << 9 << 1 << QString("Vítr ✈");
    // C3 opens a two-byte sequence that never ends. It turns into U+FFFD and the device is still
    // accepted.
    QTest::newRow("malformed utf-8") << 0xFFFF << (QByteArray::fromHex("4156010101") + QByteArray("A\xC3"))
                                     << true << 1 << 1 << 1 << QString("A\uFFFD");
    QTest::newRow("recovery type 255") << 0xFFFF << QByteArray::fromHex("415603ff00") << true << 3 << 255 << 0 << "";
    // FE, 0C and FA must read as 254, 12 and 250. Taken as signed bytes, the first and last would
    // become -2 and -6.
    QTest::newRow("unsigned bytes") << 0xFFFF << QByteArray::fromHex("4156fe0cfa") << true << 254 << 12 << 250 << "";
    // Two letters and three numbers make five bytes the shortest block that is accepted.
    QTest::newRow("4 bytes only") << 0xFFFF << QByteArray::fromHex("41560105") << false << 0 << 0 << 0 << "";
    QTest::newRow("empty block") << 0xFFFF << QByteArray() << false << 0 << 0 << 0 << "";
    QTest::newRow("other letters") << 0xFFFF << QByteArray::fromHex("4157010522") << false << 0 << 0 << 0 << "";
    QTest::newRow("lower-case letters") << 0xFFFF << QByteArray::fromHex("6176010522") << false << 0 << 0 << 0 << "";
    // These bytes are a valid block, so the company id alone causes the refusal.
    QTest::newRow("other company") << 0x004C << QByteArray::fromHex("4156010522") << false << 0 << 0 << 0 << "";
}

void TstAvBleDevice::tryParse()
{
    QFETCH(int, company);
    QFETCH(QByteArray, data);
    QFETCH(bool, isLogger);

    // The scan result carries its own name, which becomes the label. The name inside the
    // manufacturer block goes into a separate field.
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:ff"), QStringLiteral("AV logger"), -50, {{company, data}}};
    const auto device = AvBleDevice::tryParse(result);
    QCOMPARE(device.has_value(), isLogger);
    // A refused result holds no device, so the field checks below must not be reached.
    if (!isLogger)
        return;
    QTEST(device->fwMajor, "major");
    QTEST(device->fwType, "type");
    QTEST(device->fwMinor, "minor");
    QTEST(device->name, "name");
    QCOMPARE(device->id, result.id);
    QCOMPARE(device->label, QStringLiteral("AV logger"));
    // Parsing a scan result leaves the short id empty; macIdFromSerial derives that form from a
    // serial number.
    QVERIFY(device->macId.isEmpty());
}

void TstAvBleDevice::labelFallsBackToId()
{
    // The advertised name is a null string here, which is what makes the label fall back to the
    // id.
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:ff"), QString(), 0, {{0xFFFF, QByteArray::fromHex("4156010522")}}};
    const auto device = AvBleDevice::tryParse(result);
    QVERIFY(device);
    QCOMPARE(device->label, result.id);
    QCOMPARE(fwCode(device->fwType), QStringLiteral("F5K_"));
    // No manufacturer data at all: not a logger.
    QVERIFY(!AvBleDevice::tryParse(BleScanResult{result.id, QStringLiteral("x"), 0, {}}));
}

void TstAvBleDevice::fwCodeTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("prefix");
    // The position in this array is the firmware code, so reordering the entries changes what the
    // rows expect.
    const char *prefixes[] = {"STD_", "FAI_F", "FAI_S", "F5L_", "ALES_", "F5K_", "eF3K_", "F5L7_", "RCE7_", "F3G_"};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%d", i) << i << QString::fromLatin1(prefixes[i]);
    QTest::newRow("12") << 12 << "K4K6_";
    // Codes 10 and 11 lie between known codes, which shows that the lookup is no plain range check
    // up to 12.
    QTest::newRow("10 has none") << 10 << "?_";
    QTest::newRow("11 has none") << 11 << "?_";
    QTest::newRow("200") << 200 << "?_";
    QTest::newRow("recovery") << 255 << "?_";
}

void TstAvBleDevice::fwCodeTable()
{
    QFETCH(int, code);
    QTEST(fwCode(code), "prefix");
}

void TstAvBleDevice::macIdFromSerial_data()
{
    QTest::addColumn<std::optional<QString>>("serial");
    QTest::addColumn<QString>("macId");
    // Separators and outer spaces are dropped and the digits are put in upper case. Exactly eight
    // hexadecimal digits must remain, otherwise the result is empty.
    QTest::newRow("colons") << std::optional<QString>("1a:2b:3c:4d") << "AV-1A2B3C4D";
    QTest::newRow("spaces around") << std::optional<QString>("  deadbeef ") << "AV-DEADBEEF";
    QTest::newRow("nine digits") << std::optional<QString>("1a2b3c4d5") << "";
    QTest::newRow("a G") << std::optional<QString>("1a2b3c4G") << "";
    QTest::newRow("seven") << std::optional<QString>("1a2b3c4") << "";
    QTest::newRow("empty") << std::optional<QString>("") << "";
    QTest::newRow("none") << std::optional<QString>() << "";
}

void TstAvBleDevice::macIdFromSerial()
{
    QFETCH(std::optional<QString>, serial);
    QTEST(BleLoggerCommands::macIdFromSerial(serial), "macId");
}

void TstAvBleDevice::connStateText()
{
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside this class.
    QCOMPARE(::connStateText(BleConnState::disconnected), QStringLiteral("BleConnState.disconnected"));
    QCOMPARE(::connStateText(BleConnState::connecting), QStringLiteral("BleConnState.connecting"));
    QCOMPARE(::connStateText(BleConnState::connected), QStringLiteral("BleConnState.connected"));
    // Pins the numeric value too, so inserting or reordering states does not go unnoticed.
    QCOMPARE(int(BleConnState::connected), 2);
}

QTEST_GUILESS_MAIN(TstAvBleDevice)
#include "tst_av_ble_device.moc"
