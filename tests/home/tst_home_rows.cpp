// The home view's row texts and its Bluetooth logo, as tables.
#include "views/home/bluetooth_logo.h"
#include "views/home/home_device_list.h"

#include <QImage>
#include <QPainter>
#include <QTest>

// QTest columns and QFETCH carry their values through QMetaType; this makes optional strings known
// to it, so that the lanRow table can tell an absent text from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TstHomeRows : public QObject {
    Q_OBJECT
private slots:
    void shortId_data();
    void shortId();
    void bleRow_data();
    void bleRow();
    void lanRow_data();
    void lanRow();
    void bluetoothLogoOnItsGrid();
};

// The rows pin how an id is cut: the first product word goes in any case, the rest is put in upper
// case, and a rest that is all hex digits is cut to its last six. Separators between hex digits do
// not count, so aa:bb:cc:dd:ee:ff ends as DDEEFF.
void TstHomeRows::shortId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Eight hex digits remain after the product word, and the last six make the id: 1A2B3C4D gives
    // 2B3C4D.
    QTest::newRow("serial after the product word") << "Altrova_1A2B3C4D" << "AV-2B3C4D";
    QTest::newRow("MAC address") << "aa:bb:cc:dd:ee:ff" << "AV-DDEEFF";
    QTest::newRow("short hex after a blank") << "Altrova 1a2b" << "AV-1A2B";
    QTest::newRow("product word in any case") << "ALTROVA-0a1b2c3d4e" << "AV-2C3D4E";
    // With nothing left after the product word the id is the bare prefix without a dash, the same
    // as for an empty text.
    QTest::newRow("bare product word") << "Altrova" << "AV";
    QTest::newRow("empty") << "" << "AV";
    // M and Y are no hex digits, so the text counts as a name: it keeps its underscores and its
    // full length.
    QTest::newRow("display name") << "My_Av_1A2B" << "AV-MY_AV_1A2B";
    QTest::newRow("five hex digits stay whole") << "ABCDE" << "AV-ABCDE";
    QTest::newRow("six hex digits") << "abcdef" << "AV-ABCDEF";
    QTest::newRow("only the first product word goes") << "Altrova_Altrova" << "AV-ALTROVA";
}

void TstHomeRows::shortId()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(avShortId(text), expected);
}

// The title falls back from the name to the short id and then to the advertised label; the detail
// falls back from the short id to the label.
void TstHomeRows::bleRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("macId");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QStringList>("expected"); // title, subtitle, detail
    QTest::addColumn<bool>("recovery");
    // Type 255 puts RECOVERY in place of type and version: the 1.2 of this row appears nowhere.
    QTest::newRow("recovery firmware") << "Kestrel" << "AV-00C0FFEE" << 255 << 1 << 2
                                       << QStringList{"Kestrel", "RECOVERY", "AV-00C0FFEE"} << true;
    QTest::newRow("type 12, versions 3 and 40") << "Kestrel" << "" << 12 << 3 << 40
                                                << QStringList{"Kestrel", "K4K6_3.40", "Altrova-Ble"} << false;
    QTest::newRow("unknown type 10") << "" << "AV-1234ABCD" << 10 << 1 << 5
                                     << QStringList{"AV-1234ABCD", "?_1.5", "AV-1234ABCD"} << false;
    // Minor version 5 gives 2.5, not 2.05, and 40 above stays 40: the numbers are printed as they
    // are.
    QTest::newRow("no leading zeros") << "" << "" << 5 << 2 << 5 << QStringList{"Altrova-Ble", "F5K_2.5", "Altrova-Ble"}
                                      << false;
}

void TstHomeRows::bleRow()
{
    QFETCH(QString, name);
    QFETCH(QString, macId);
    QFETCH(int, type);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QStringList, expected);
    QFETCH(bool, recovery);
    AvBleDevice device;
    device.id = QStringLiteral("aa:bb:cc:dd:ee:01");
    device.label = QStringLiteral("Altrova-Ble");
    device.name = name;
    device.macId = macId;
    device.fwType = type;
    device.fwMajor = major;
    device.fwMinor = minor;
    const HomeRowTexts texts = bleRowTexts(device);
    QCOMPARE((QStringList{texts.title, texts.subtitle, texts.detail}), expected);
    QCOMPARE(texts.recovery, recovery);
    QVERIFY(texts.threeLine);
}

// A normal row shows the version over the address; without a version the address moves up and the
// row has two lines. A recovery row shows short ids in place of the display name and the version,
// and has three lines.
void TstHomeRows::lanRow_data()
{
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<std::optional<QString>>("ssid");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<std::optional<QString>>("firmware");
    QTest::addColumn<QStringList>("expected"); // title, subtitle, detail
    QTest::addColumn<bool>("threeLine");
    // A typed empty optional: std::nullopt has a type of its own, which would not match the
    // column's.
    const std::optional<QString> none;
    QTest::newRow("with firmware version") << false << none << "Blue Glider" << std::optional<QString>("4.1.36")
                                           << QStringList{"Blue Glider", "4.1.36", "10.0.0.7"} << true;
    QTest::newRow("without firmware version") << false << none << "Blue Glider" << none
                                              << QStringList{"Blue Glider", "10.0.0.7", ""} << false;
    // A version that is present but empty counts as none, and an empty display name gives way to
    // the product word.
    QTest::newRow("empty firmware version") << false << none << "" << std::optional<QString>("")
                                            << QStringList{"Altrova", "10.0.0.7", ""} << false;
    QTest::newRow("recovery with network name") << true << std::optional<QString>("Altrova_1A2B3C4D") << "My_Av_3C4D"
                                                << none << QStringList{"AV-2B3C4D", "AV-2B3C4D", "10.0.0.7"} << true;
    // The title's id comes from the display name here, while the subtitle uses the network name
    // alone and is left with the bare prefix. The known version is not shown.
    QTest::newRow("recovery without network name") << true << none << "My_Av_3C4D" << std::optional<QString>("4.1.36")
                                                   << QStringList{"AV-MY_AV_3C4D", "AV", "10.0.0.7"} << true;
    QTest::newRow("recovery without any name") << true << none << "" << none << QStringList{"AV", "AV", "10.0.0.7"}
                                               << true;
}

void TstHomeRows::lanRow()
{
    QFETCH(bool, recovery);
    QFETCH(std::optional<QString>, ssid);
    QFETCH(QString, displayName);
    QFETCH(std::optional<QString>, firmware);
    QFETCH(QStringList, expected);
    QFETCH(bool, threeLine);
    DiscoveredDevice device;
    device.ip = QStringLiteral("10.0.0.7");
    device.isRecovery = recovery;
    device.ssid = ssid;
    device.displayName = displayName;
    device.firmwareVersion = firmware;
    const HomeRowTexts texts = lanRowTexts(device);
    QCOMPARE((QStringList{texts.title, texts.subtitle, texts.detail}), expected);
    QCOMPARE(texts.recovery, recovery);
    QCOMPARE(texts.threeLine, threeLine);
}

void TstHomeRows::bluetoothLogoOnItsGrid()
{
    BluetoothLogo logo(32);
    QCOMPARE(logo.sizeHint(), QSize(21, 32)); // 32 * 640 / 976 = 20.98
    // At height 976 one grid unit is one pixel, which the sample points below rely on.
    QCOMPARE(BluetoothLogo::widthFor(976), 640.0);

    // Drawn at grid scale: the plate's colour in the middle of a flank, the
    // white rune on the stem, transparent outside the rounded corners.
    QImage image(640, 976, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill the alpha check in the corner would
    // mean nothing.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter p(&image);
        BluetoothLogo::paint(p, QPointF(0, 0), 976);
    }
    QCOMPARE(image.pixelColor(80, 488), QColor::fromRgba(0xFF0A3D91));
    QCOMPARE(image.pixelColor(315, 500), QColor(Qt::white));
    QCOMPARE(image.pixelColor(315, 100), QColor::fromRgba(0xFF0A3D91)); // above the rune
    QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
    QCOMPARE(image.pixelColor(462, 637), QColor(Qt::white)); // a mitred corner
}

QTEST_MAIN(TstHomeRows)
#include "tst_home_rows.moc"
