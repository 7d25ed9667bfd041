// Chip inspection: the pure decoders as tables (partition table, JEDEC id,
// crystal, eFuse words, MAC, the report's map form) and the inspector on the
// simulated ROM and stub.

#include "flasher/chips/esp32_details.h"
#include "flasher/loader/chip_inspector.h"
#include "flasher/loader/partition_table.h"
#include "flasher/models/map_reading.h"
#include "support/partition_records.h"
#include "support/simulated_board.h"

#include <QTest>
#include <QtEndian>

using Knobs = RomSimulator::Knobs;

namespace {

// Request opcodes by which the tests pick entries from the simulator's request log.
constexpr quint8 kSpiAttach = 0x0D, kSpiSetParams = 0x0B, kReadFlashSlow = 0x0E, kReadFlash = 0xD2;

// Builds one raw table record. The magic is a parameter so that a case can write a record the
// parser must not accept; by default it is AA 50, the order of the bytes in flash.
QByteArray record(quint8 type, quint8 subtype, quint32 offset, quint32 size, const QByteArray &label,
                  quint32 flags = 0, QByteArray magic = QByteArray("\xAA\x50", 2))
{
    return partitionRecord(type, subtype, offset, size, label, flags, std::move(magic));
}

// A table as the build tools write it: five entries and the MD5 record.
QByteArray typicalTable()
{
    // Just the five entries, 160 bytes. The MD5 record is appended in partitions_data(), in the
    // case that needs it.
    QByteArray t;
    t += record(1, 2, 0x9000, 0x5000, "nvs");
    t += record(1, 0, 0xE000, 0x2000, "otadata");
    t += record(0, 0x10, 0x10000, 0x140000, "app0");
    t += record(0, 0x11, 0x150000, 0x140000, "app1");
    t += record(1, 0x82, 0x290000, 0x160000, "spiffs");
    return t;
}

// What parsing typicalTable() must give, in the same order. The two lists have to be changed
// together, and reportMapForm() relies on index 2 being "app0".
QList<PartitionEntry> typicalEntries()
{
    return {{1, 2, 0x9000, 0x5000, "nvs"},
            {1, 0, 0xE000, 0x2000, "otadata"},
            {0, 0x10, 0x10000, 0x140000, "app0"},
            {0, 0x11, 0x150000, 0x140000, "app1"},
            {1, 0x82, 0x290000, 0x160000, "spiffs"}};
}

// Pads a table with 0xFF, the value of erased flash, to the length the inspector reads. The five
// entries take 160 of the 3072 bytes, so 2912 are padding. The table must not be longer than the
// area.
QByteArray area(const QByteArray &table)
{
    QByteArray a = table;
    a.append(PartitionTable::areaLength - a.size(), char(0xFF));
    return a;
}

} // namespace

// Lets these types be columns of the data-driven tests below.
Q_DECLARE_METATYPE(QList<PartitionEntry>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TstChipInspection : public QObject {
    Q_OBJECT

private slots:
    // ---- partition table ----

    void partitions_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<PartitionEntry>>("entries");

        // 32 bytes like an entry, 2 + 14 + 16, but starting with EB EB. Without the entry magic it
        // ends the list, although it is not erased flash.
        QByteArray md5Record = QByteArray("\xEB\xEB", 2) + QByteArray(14, char(0xFF)) + QByteArray(16, 'x');
        QTest::newRow("ended by the MD5 record") << area(typicalTable() + md5Record) << typicalEntries();
        QTest::newRow("ended by erased flash") << area(typicalTable()) << typicalEntries();
        QTest::newRow("erased flash") << area({}) << QList<PartitionEntry>{};
        // One byte less than a record gives an empty list, not an error.
        QTest::newRow("shorter than a record") << typicalTable().left(31) << QList<PartitionEntry>{};
        // 84 bytes: two whole records and 20 bytes of the third, which must be dropped and not
        // read past the end.
        QTest::newRow("last record cut short") << typicalTable().left(32 * 2 + 20) << typicalEntries().mid(0, 2);

        // 96 records of 32 bytes are exactly 3072, so nothing marks the end of the table and the
        // parser has to stop at the end of its input.
        QByteArray full;
        QList<PartitionEntry> fullEntries;
        for (int i = 0; i < 96; ++i) {
            full += record(1, quint8(i), 0x1000 * i, 0x1000, "p" + QByteArray::number(i));
            fullEntries.append({1, i, quint32(0x1000 * i), 0x1000, QStringLiteral("p%1").arg(i)});
        }
        QTest::newRow("96 records fill the area") << full << fullEntries;

        // 19 letters are given for a field of 16. The stored label then has no closing zero, and
        // reading must end at the field's edge, after "P", instead of running on into the flags.
        QTest::newRow("label of 16 bytes without a zero")
            << area(record(0, 0, 0x10000, 0x1000, "ABCDEFGHIJKLMNOPQRS"))
            << QList<PartitionEntry>{{0, 0, 0x10000, 0x1000, "ABCDEFGHIJKLMNOP"}};
        QTest::newRow("empty label") << area(record(0, 0, 0x10000, 0x1000, ""))
                                     << QList<PartitionEntry>{{0, 0, 0x10000, 0x1000, ""}};
        // Byte E9 alone is not valid UTF-8, so this label comes back right only if each byte is
        // read as one Latin-1 character.
        QTest::newRow("label bytes as Latin-1")
            << area(record(0, 0, 0x10000, 0x1000, "caf\xE9"))
            << QList<PartitionEntry>{{0, 0, 0x10000, 0x1000, QString::fromLatin1("caf\xE9")}};
        // The two records differ in their flags alone and must give equal entries.
        QTest::newRow("flags are not read")
            << area(record(0, 0, 0x10000, 0x1000, "a", 0) + record(0, 0, 0x10000, 0x1000, "a", 0xFFFFFFFF))
            << QList<PartitionEntry>{{0, 0, 0x10000, 0x1000, "a"}, {0, 0, 0x10000, 0x1000, "a"}};
        // Both values would turn negative in a signed 32-bit integer, so this shows that they stay
        // unsigned on the way.
        QTest::newRow("offset and size with the top bit set")
            << area(record(0xFE, 0xFF, 0x80000000, 0xFFFFFFFF, "big"))
            << QList<PartitionEntry>{{0xFE, 0xFF, 0x80000000, 0xFFFFFFFF, "big"}};
        // The middle record has the two magic bytes swapped. Parsing ends there and does not skip
        // it, so the valid "app0" behind it is missing from the result.
        QTest::newRow("an entry after another magic is not reached")
            << area(record(1, 2, 0x9000, 0x5000, "nvs") + record(1, 2, 0, 0, "x", 0, "\x50\xAA")
                    + record(0, 0, 0x10000, 0x1000, "app0"))
            << QList<PartitionEntry>{{1, 2, 0x9000, 0x5000, "nvs"}};
    }
    void partitions()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<PartitionEntry>, entries);
        QCOMPARE(PartitionTable::parse(bytes), entries);
    }

    void partitionMapForm()
    {
        const PartitionEntry entry{0, 0x10, 0x10000, 0xFFFFFFFF, QString::fromLatin1("app\xE9")};
        QCOMPARE(PartitionEntry::fromMap(entry.toMap()), entry);

        QVariantMap missing = entry.toMap();
        missing.remove(QStringLiteral("label"));
        QVariantMap mistyped = entry.toMap();
        // The right number, 0x10000, but as text. QVariant could convert it, so the case shows
        // that the type itself is checked.
        mistyped[QStringLiteral("offset")] = QStringLiteral("65536");
        for (const QVariantMap &bad : {missing, mistyped}) {
            // failure() gives the exception as text with its class name in front, so the prefix
            // pins the kind of failure and leaves the wording free.
            QCOMPARE(SimulatedBoard::failure([&] { PartitionEntry::fromMap(bad); })
                         .startsWith(QStringLiteral("ReportFormatException: ")),
                     true);
        }
    }

    // ---- JEDEC id, crystal, MAC, eFuse ----

    void jedec_data()
    {
        // The id holds the vendor in its low byte and the two device bytes above it in reverse
        // order: 0x1640EF is vendor 0xEF and device 0x4016. For most vendors here the top byte is
        // the capacity as a power of two: 0x16 is 22, and 2^22 is 4194304 bytes.
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("device");
        QTest::addColumn<std::optional<QString>>("label");
        QTest::addColumn<std::optional<qint64>>("bytes");
        QTest::addColumn<QString>("vendorHex");

        QTest::newRow("4 MB") << 0x1640EFu << 0xEF << 0x4016 << std::optional<QString>("4MB")
                              << std::optional<qint64>(4194304) << "0xef";
        // 0x12 is 18, and 2^18 is 262144 bytes. Code 17, tested further down, already has no size.
        QTest::newRow("256 KB, lowest code") << 0x12400Bu << 0x0B << 0x4012 << std::optional<QString>("256KB")
                                             << std::optional<qint64>(262144) << "0x0b";
        // 0x1C is 28, and 2^28 is 268435456 bytes.
        QTest::newRow("256 MB, highest code") << 0x1C40EFu << 0xEF << 0x401C << std::optional<QString>("256MB")
                                              << std::optional<qint64>(268435456) << "0xef";
        // This vendor keeps its density in the middle byte: 0x08 stands for 8 MB. The top byte,
        // 0x40, would be no known capacity if it were read as for the other vendors.
        QTest::newRow("vendor 0x1F reads bits 12-8") << 0x40081Fu << 0x1F << 0x0840 << std::optional<QString>("8MB")
                                                     << std::optional<qint64>(8388608) << "0x1f";
        QTest::newRow("vendor 0x1F, density 3") << 0x16031Fu << 0x1F << 0x0316 << std::optional<QString>()
                                                << std::optional<qint64>() << "0x1f";
        // The five bits 12-8 are 0x18 here, which has no size. Reading four bits would give 8 and
        // wrongly report 8 MB.
        QTest::newRow("vendor 0x1F, bit 12 set") << 0x00181Fu << 0x1F << 0x1800 << std::optional<QString>()
                                                 << std::optional<qint64>() << "0x1f";
        // 2^32 bytes would be 4 GiB, but the code is outside the known ones. Vendor and device are
        // still reported, and label and size both stay empty.
        QTest::newRow("capacity 32") << 0x2040EFu << 0xEF << 0x4020 << std::optional<QString>()
                                     << std::optional<qint64>() << "0xef";
        QTest::newRow("capacity 17") << 0x1140EFu << 0xEF << 0x4011 << std::optional<QString>()
                                     << std::optional<qint64>() << "0xef";
        QTest::newRow("all ones") << 0xFFFFFFu << 0xFF << 0xFFFF << std::optional<QString>()
                                  << std::optional<qint64>() << "0xff";
    }
    void jedec()
    {
        QFETCH(quint32, id);
        const FlashInfo info = ChipInspector::flashInfoFromJedec(id);
        QTEST(info.vendorId, "vendor");
        QTEST(info.deviceId, "device");
        QTEST(info.sizeLabel, "label");
        QTEST(info.sizeBytes, "bytes");
        QTEST(info.vendorHex(), "vendorHex");
    }

    void labelToBytes()
    {
        // Units are powers of 1024: 512 * 1024 is 524288, and 16 * 1024 * 1024 is 16777216.
        QCOMPARE(ChipInspector::labelToBytes("512KB"), std::optional<qint64>(524288));
        QCOMPARE(ChipInspector::labelToBytes("16MB"), std::optional<qint64>(16777216));
        // The whole text must be digits followed directly by an upper-case KB or MB. A space,
        // lower case, another unit, no digits or a leading character gives no value rather than a
        // guess.
        for (const char *bad : {"4 MB", "4mb", "1GB", "MB", "x4MB"})
            QCOMPARE(ChipInspector::labelToBytes(QString::fromLatin1(bad)), std::optional<qint64>());
    }

    void crystal_data()
    {
        // Estimates are sorted by two strict limits: above 45 is 48 MHz, above 33 up to 45 is 40
        // MHz, and the rest is 26 MHz. The rows stand on each limit and just past it, where a >=
        // would change the answer.
        QTest::addColumn<double>("estimate");
        QTest::addColumn<int>("mhz");
        QTest::newRow("45.0 is not above 45") << 45.0 << 40;
        QTest::newRow("just above 45") << 45.01 << 48;
        QTest::newRow("33.0 is not above 33") << 33.0 << 26;
        QTest::newRow("just above 33") << 33.01 << 40;
        QTest::newRow("26 MHz board") << 26.1 << 26;
    }
    void crystal()
    {
        QFETCH(double, estimate);
        QTEST(EspLoader::crystalFromEstimate(estimate), "mhz");
    }

    void mac()
    {
        // The high word gives the first two bytes and the low word the last four, highest byte
        // first in each.
        QCOMPARE(EspLoader::macFromWords(0x33445566, 0x00001122), QByteArray::fromHex("112233445566"));
        // Only the low 16 bits of the high word are MAC bytes.
        QCOMPARE(EspLoader::macFromWords(0xA0B0C0D0, 0xFFFF0E0F), QByteArray::fromHex("0e0fa0b0c0d0"));
    }

    void esp32Details_data()
    {
        // The inputs are raw register words, so the rows are written as shifted bits. w3 carries
        // the package number from bit 9, together with feature bits and one revision bit.
        QTest::addColumn<quint32>("w3");
        QTest::addColumn<quint32>("w4");
        QTest::addColumn<quint32>("w5");
        QTest::addColumn<quint32>("w6");
        QTest::addColumn<quint32>("apb");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QStringList>("features");

        // With no bit set the chip still has Bluetooth and two cores: those two bits in w3 mean
        // that the feature is absent.
        QTest::newRow("all zero") << 0u << 0u << 0u << 0u << 0u << "ESP32-D0WDQ6 (revision v0.0)" << 0 << 0
                                  << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "Coding Scheme None"};
        // Package 1, revision bits in w3, w5 and the APB register: v3.0.
        QTest::newRow("D0WD v3") << ((1u << 9) | (1u << 15)) << 0u << (1u << 20) << 0u << (1u << 31)
                                 << "ESP32-D0WD-V3 (revision v3.0)" << 3 << 0
                                 << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "Coding Scheme None"};
        // Bit 15 of w3 alone is major revision 1, and the field from bit 24 of w5 is the minor
        // one, here 1.
        QTest::newRow("revision 1, minor 1") << (1u << 15) << 0u << (1u << 24) << 0u << 0u
                                             << "ESP32-D0WDQ6 (revision v1.1)" << 1 << 1
                                             << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "Coding Scheme None"};
        // The major revision is put together from three bits: w3 bit 15 counts 1, w5 bit 20 counts
        // 2 and the APB register's bit 31 counts 4. The sum 7 is revision 3 and 1 is revision 1,
        // but 2 alone matches no revision and reads as 0.
        QTest::newRow("combined 2 is revision 0") << 0u << 0u << (1u << 20) << 0u << 0u
                                                  << "ESP32-D0WDQ6 (revision v0.0)" << 0 << 0
                                                  << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core",
                                                                 "Coding Scheme None"};
        // Bits 0 and 1 of w3 take away the second core and Bluetooth. Package 6 brings embedded
        // flash and PSRAM. Bits 12 and 13 together mean 160 MHz, where bit 13 alone means 240 MHz
        // in the next row. The 2 from bit 24 of w5 makes the minor revision 2.
        QTest::newRow("single-core PICO with everything")
            << (1u | 2u | (6u << 9) | (1u << 12) | (1u << 13) | (1u << 14)) << (1u << 8) << (2u << 24) << 1u << 0u
            << "ESP32-PICO-V3-02 (revision v0.2)" << 0 << 2
            << QStringList{"Wi-Fi", "Single Core + LP Core", "160MHz", "Embedded Flash", "Embedded PSRAM",
                           "Vref calibration in eFuse", "BLK3 partially reserved", "Coding Scheme 3/4"};
        // Package 2 has embedded flash but no PSRAM. The 2 in w6 picks the repeat coding scheme.
        QTest::newRow("240 MHz, repeat scheme") << ((2u << 9) | (1u << 13)) << 0u << 0u << 2u << 0u
                                                << "ESP32-D2WD (revision v0.0)" << 0 << 0
                                                << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "240MHz",
                                                               "Embedded Flash", "Coding Scheme Repeat (UNSUPPORTED)"};
        // Package 5 with the three revision bits set, 1 + 2 + 4, so major revision 3.
        QTest::newRow("PICO v3 at 240 MHz") << ((5u << 9) | (1u << 13) | (1u << 15)) << 0u << (1u << 20) << 0u
                                            << (1u << 31) << "ESP32-PICO-V3 (revision v3.0)" << 3 << 0
                                            << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "240MHz",
                                                           "Embedded Flash", "Coding Scheme None"};
        // Bit 2 of w3 is the fourth bit of the package number, away from the other three. Alone it
        // makes package 8, which has no name here.
        QTest::newRow("bit 2 adds 8 to the package") << 4u << 0u << 0u << 3u << 0u << "Unknown ESP32 (revision v0.0)"
                                                     << 0 << 0
                                                     << QStringList{"Wi-Fi", "BT", "Dual Core + LP Core",
                                                                    "Coding Scheme None (may contain encoding data)"};
    }
    void esp32Details()
    {
        QFETCH(quint32, w3);
        QFETCH(quint32, w4);
        QFETCH(quint32, w5);
        QFETCH(quint32, w6);
        QFETCH(quint32, apb);
        const Esp32Details details = Esp32Details::decode(w3, w4, w5, w6, apb);
        QTEST(details.description, "description");
        QTEST(details.revisionMajor, "major");
        QTEST(details.revisionMinor, "minor");
        QTEST(details.features, "features");
    }

    // ---- the report's map form ----

    void reportMapForm()
    {
        ChipReport report;
        report.chipName = "ESP8266";
        report.description = "ESP8266";
        // As a signed integer this value would be negative, so the variant's type is checked below
        // as well as the round trip.
        report.magicValue = 0xFFF0C101; // the top bit set
        QCOMPARE(ChipReport::fromMap(report.toMap()), report);
        QCOMPARE(report.toMap().value("magicValue").metaType().id(), int(QMetaType::UInt));
        // A report without flash details shows as a null value under its key, not as an empty map.
        QVERIFY(report.toMap().value("flash").isNull());

        report.mac = QByteArray::fromHex("112233445566");
        report.revisionMajor = 3;
        report.features = {"Wi-Fi", "BT"};
        report.crystalMhz = 26;
        report.flash = FlashInfo{0xEF, 0x4016, QString("4MB"), 4194304};
        report.partitions = typicalEntries();
        const ChipReport back = ChipReport::fromMap(report.toMap());
        QCOMPARE(back, report);
        QCOMPARE(back.partitions.at(2).label, QStringLiteral("app0"));

        // A chip that answered with an unknown id: vendor and device are there, and both size
        // fields must come back empty rather than as "" or 0.
        report.flash = FlashInfo{0xFF, 0xFFFF, std::nullopt, std::nullopt};
        QCOMPARE(ChipReport::fromMap(report.toMap()), report);

        QVariantMap bad = report.toMap();
        // The list is of the right type but its element is text, not an entry's map, so the check
        // has to reach into the list.
        bad["partitions"] = QVariantList{QStringLiteral("nvs")};
        QVERIFY(!SimulatedBoard::failure([&] { ChipReport::fromMap(bad); }).isEmpty());
        bad = report.toMap();
        bad.remove("chipName");
        QVERIFY(!SimulatedBoard::failure([&] { ChipReport::fromMap(bad); }).isEmpty());
    }

    // ---- the inspector on the simulator ----

    void inspectWithTheRom()
    {
        RomPersonality esp32 = RomPersonality::esp32();
        // Word 4 keeps only the crystal byte: no Vref calibration, although word 3 has bit 9 set.
        esp32.registers[0x3FF5A00C] = (1u << 9) | (1u << 13) | (1u << 15); // word 3: package 1, 240 MHz
        // Bits 15, 20 and 31 of the three registers add up to major revision 3, and bit 24 here
        // makes the minor 1. Package 1 at revision 3 is what gives the name "ESP32-D0WD-V3
        // (revision v3.1)".
        esp32.registers[0x3FF5A014] = (1u << 20) | (1u << 24);            // word 5: revision bits, no pins
        esp32.registers[0x3FF5A018] = 1;                                  // word 6: coding scheme 3/4
        esp32.registers[0x3FF6607C] = 1u << 31;                           // APB date: revision 3
        SimulatedBoard board(esp32);
        board.chip.writeFlash(PartitionTable::flashOffset, typicalTable());
        const ChipDefinition &chip = board.connectAndDetect();
        // Drops the lines of connecting, so what is checked below comes from the inspector.
        board.log.clear();
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);

        QCOMPARE(report.chipName, QStringLiteral("ESP32"));
        QCOMPARE(report.description, QStringLiteral("ESP32-D0WD-V3 (revision v3.1)"));
        QCOMPARE(report.revisionMajor, 3);
        QCOMPARE(report.revisionMinor, 1);
        QCOMPARE(report.features, (QStringList{"Wi-Fi", "BT", "Dual Core + LP Core", "240MHz", "Coding Scheme 3/4"}));
        QCOMPARE(report.magicValue, 0x00F01D83u);
        QCOMPARE(report.mac, QByteArray::fromHex("112233445566"));
        QCOMPARE(report.crystalMhz, std::optional<int>(40));
        QVERIFY(report.flash);
        QCOMPARE(report.flash->sizeBytes, std::optional<qint64>(4194304));
        QCOMPARE(report.partitions, typicalEntries());

        // The flash must be attached once for the whole inspection, not again for each step that
        // uses it.
        QCOMPARE(board.chip.requests(kSpiAttach).size(), 1);
        const auto reads = board.chip.requests(kReadFlashSlow);
        // The ROM's slow read is used in pieces of 64 bytes: 3072 / 64 is 48 requests, from 0x8000
        // up to 0x8BC0, in order and without gaps or repeats.
        QCOMPARE(reads.size(), 48);
        for (int i = 0; i < reads.size(); ++i)
            QCOMPARE(reads.at(i).data, le32Words({0x8000u + 64u * quint32(i), 64}));
        QCOMPARE(board.chip.violations(), QStringList());

        // Progress is logged after every 512 bytes, that is every eighth piece, which makes six
        // lines for 3072 bytes.
        QStringList progress;
        for (const QString &line : board.log) {
            if (line.startsWith("  leídos "))
                progress << line;
        }
        QCOMPARE(progress, (QStringList{"  leídos 512/3072 bytes...", "  leídos 1024/3072 bytes...",
                                        "  leídos 1536/3072 bytes...", "  leídos 2048/3072 bytes...",
                                        "  leídos 2560/3072 bytes...", "  leídos 3072/3072 bytes..."}));
        // fromUtf8 keeps the accented letters intact. The line is also the failure message, so a
        // failed check names the text that was not logged.
        for (const char *line : {"Descripción: ESP32-D0WD-V3 (revision v3.1)", "Cristal: 40 MHz",
                                 "Conectando a la flash SPI (SPI_ATTACH)...", "Flash: vendor 0xef, tamaño 4MB",
                                 "Parámetros de flash configurados (4MB).",
                                 "Leyendo tabla de particiones en 0x8000 (lectura lenta por ROM)...",
                                 "Particiones encontradas: 5"})
            QVERIFY2(board.log.contains(QString::fromUtf8(line)), line);
    }

    void inspectWithTheStub()
    {
        SimulatedBoard board(RomPersonality::esp32s3());
        board.chip.writeFlash(PartitionTable::flashOffset, typicalTable());
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.runStub(*findStubFlasher(chip.name));
        QVERIFY(board.loader.stubRunning());
        // Counted after the stub has started, so that attach requests made up to then do not blur
        // the check that the inspector sends none of its own.
        const int attachesBefore = board.chip.requests(kSpiAttach).size();
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);

        QCOMPARE(report.description, QStringLiteral("ESP32-S3"));
        // Read from the register, although the catalog knows the S3 by its chip id alone.
        QCOMPARE(report.magicValue, 0x00000009u);
        // The eFuse decoding that fills the features of the ESP32 report does not apply to this
        // chip.
        QVERIFY(report.features.isEmpty());
        QCOMPARE(report.flash->sizeLabel, std::optional<QString>("16MB"));
        QCOMPARE(report.partitions, typicalEntries());
        QCOMPARE(board.chip.requests(kSpiAttach).size(), attachesBefore);
        // The stub sends the whole table for one request, where the ROM needs 48.
        QCOMPARE(board.chip.requests(kReadFlash).size(), 1);
        QCOMPARE(board.chip.requests(kReadFlash).first().data, le32Words({0x8000, 3072, 4096, 64}));
        QCOMPARE(board.chip.requests(kReadFlashSlow).size(), 0);
        // One acknowledgement, carrying the total number of bytes received.
        QCOMPARE(board.chip.readFlashAcks(), QList<quint32>{3072});
        // The size is the second word of the request's data. It must be the detected 16 MiB and
        // not the 4 MiB used when the size is unknown.
        QCOMPARE(readLe32(board.chip.requests(kSpiSetParams).last().data, 4), 16u * 1024 * 1024);
        QVERIFY(board.log.contains("Leyendo tabla de particiones en 0x8000 (stub, rápido)..."));
        QCOMPARE(board.chip.violations(), QStringList());
    }

    void readDigestThatDiffers()
    {
        Knobs knobs;
        // Makes the simulator answer with a digest that does not match the data it sent.
        knobs.wrongMd5 = true;
        SimulatedBoard board(RomPersonality::esp32s3(), knobs);
        board.chip.writeFlash(PartitionTable::flashOffset, typicalTable());
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.runStub(*findStubFlasher(chip.name));
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);
        // Data that fails its digest is dropped whole, even though it would parse as a valid
        // table.
        QVERIFY(report.partitions.isEmpty());
        // The digest covers the full area that was read, the 0xFF padding included, and not just
        // the five records.
        const QString local = EspLoader::md5Hex(area(typicalTable()));
        QString chipDigest = local;
        // The simulator's wrong digest differs in the lowest bit of the first byte, which is the
        // second hex digit: an "a" there becomes "b". The log must show both digests in full.
        chipDigest.replace(1, 1, QString::number(QString(local.at(1)).toInt(nullptr, 16) ^ 1, 16));
        QVERIFY2(board.log.contains("No se pudo leer la tabla de particiones: LoaderException: MD5 de lectura no "
                                    "coincide: chip="
                                    + chipDigest + ", local=" + local + "."),
                 qPrintable(board.log.join('\n')));
    }

    void blankFlash()
    {
        SimulatedBoard board(RomPersonality::esp32());
        const ChipDefinition &chip = board.connectAndDetect();
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);
        QVERIFY(report.partitions.isEmpty());
        // An empty table is not a failed read. The first 16 bytes are logged so that a reader can
        // tell erased flash from other data, and the count of 0 still follows.
        QVERIFY(board.log.contains("Tabla de particiones vacía o no encontrada en 0x8000. Primeros bytes: "
                                   "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff (magic esperado: aa 50)."));
        QVERIFY(board.log.contains("Particiones encontradas: 0"));
    }

    // Each flash step is guarded on its own; the report still comes.
    void flashStepsThatFail_data()
    {
        QTest::addColumn<RomPersonality>("personality");
        QTest::addColumn<int>("spiBusyPolls");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("hasFlash");
        // The flash size the loader must announce to the chip in SPI_SET_PARAMS. It is checked in
        // each row, because the step is taken even when the size could not be read.
        QTest::addColumn<quint32>("announcedSize");
        QTest::addColumn<bool>("stub");
        // -1 stands for no refused request.
        QTest::addColumn<int>("failOpcode");
        QTest::addColumn<int>("slowReadBytes");

        // The id step works, so the flash details and the 16 MiB stay in the report; only the
        // partitions are lost.
        QTest::newRow("S3 ROM refuses slow reads")
            << RomPersonality::esp32s3() << 1
            << "No se pudo leer la tabla de particiones: LoaderException: READ_FLASH_SLOW falló (código 5). Quizá "
               "la flash no está accesible."
            << true << 16u * 1024 * 1024 << false << -1 << -1;
        // Ten busy answers are one more than spiCommandThatTakesNinePolls() gets through with.
        // Without an id there are no flash details and 4 MiB is announced, yet the partitions are
        // still read.
        QTest::newRow("SPI command never completes")
            << RomPersonality::esp32() << 10
            << "No se pudo leer el ID de la flash: LoaderException: El comando SPI no completó a tiempo." << false
            << 0x400000u << false << -1 << -1;
        RomPersonality huge = RomPersonality::esp32();
        // The id itself is read, so the report has flash details with the vendor, but no size to
        // announce.
        huge.jedecId = 0x2040EF; // capacity 32
        QTest::newRow("capacity 32 falls back to 4 MiB")
            << huge << 1 << "Flash: vendor 0xef, tamaño desconocido" << true << 0x400000u << false << -1 << -1;
        QTest::newRow("stub refuses READ_FLASH")
            << RomPersonality::esp32s3() << 1
            << "No se pudo leer la tabla de particiones: LoaderException: READ_FLASH falló (código 6)." << true
            << 16u * 1024 * 1024 << true << 0xD2 << -1;
        // 30 bytes and the four status bytes: no room for the 64 asked for.
        QTest::newRow("ROM answers a short piece")
            << RomPersonality::esp32() << 1
            << "No se pudo leer la tabla de particiones: LoaderException: Bloque corto: esperaba 64, recibí 34." << true
            << 0x400000u << false << -1 << 30;
    }
    void flashStepsThatFail()
    {
        QFETCH(RomPersonality, personality);
        QFETCH(int, spiBusyPolls);
        QFETCH(QString, logged);
        QFETCH(bool, stub);
        QFETCH(int, failOpcode);
        QFETCH(int, slowReadBytes);
        Knobs knobs;
        knobs.spiBusyPolls = spiBusyPolls;
        knobs.readFlashSlowBytes = slowReadBytes;
        SimulatedBoard board(personality, knobs);
        board.chip.writeFlash(PartitionTable::flashOffset, typicalTable());
        const ChipDefinition &chip = board.connectAndDetect();
        if (stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        // Set after connecting and starting the stub, so that the refusal meets the inspector and
        // not the preparation.
        if (failOpcode >= 0)
            board.chip.knobs().failOpcode = quint8(failOpcode);
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);
        QVERIFY2(board.log.contains(logged), qPrintable(board.log.join('\n')));
        QTEST(report.flash.has_value(), "hasFlash");
        // The last such request is the one that counts, as earlier steps may have sent their own.
        QTEST(readLe32(board.chip.requests(kSpiSetParams).last().data, 4), "announcedSize");
        // A failed step leaves out what it reads, and only that.
        if (logged.startsWith("No se pudo leer la tabla de particiones"))
            QVERIFY(report.partitions.isEmpty());
        else
            QCOMPARE(report.partitions, typicalEntries());
    }

    void spiCommandThatTakesNinePolls()
    {
        Knobs knobs;
        // The longest wait that must still succeed; flashStepsThatFail() covers ten polls, which
        // must not.
        knobs.spiBusyPolls = 9;
        RomPersonality esp32 = RomPersonality::esp32();
        // Values other than zero, so that registers left cleared or left with the command's own
        // setup would be noticed at the end.
        esp32.registers[0x3FF42000 + 0x1C] = 0x80000040; // usr
        esp32.registers[0x3FF42000 + 0x24] = 0x70000003; // usr2
        SimulatedBoard board(esp32, knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        // The raw SPI command needs the flash attached first. Inside inspect() that is part of the
        // flash steps; here the command is called directly.
        board.loader.attachFlash(chip);
        QCOMPARE(board.loader.runSpiflashCommand(*chip.spiRegisters), 0x1640EFu);
        QCOMPARE(board.chip.violations(), QStringList());
        // The controller's user registers are as they were.
        QCOMPARE(board.chip.peekRegister(0x3FF42000 + 0x1C), 0x80000040u);
        QCOMPARE(board.chip.peekRegister(0x3FF42000 + 0x24), 0x70000003u);
    }

    void esp8266Report()
    {
        SimulatedBoard board(RomPersonality::esp8266());
        const ChipDefinition &chip = board.connectAndDetect();
        board.log.clear();
        const ChipReport report = ChipInspector(board.loader, [&](const QString &l) { board.log << l; }).inspect(chip);
        QCOMPARE(report.description, QStringLiteral("ESP8266"));
        QVERIFY(report.mac.isEmpty());
        QCOMPARE(report.revisionMajor, 0);
        QVERIFY(report.features.isEmpty());
        QVERIFY(!report.crystalMhz);
        // No flash step is taken for this chip, which is different from one that failed: a failure
        // would have left a line in the log.
        QVERIFY(!report.flash);
        QVERIFY(report.partitions.isEmpty());
        // Compares the whole log, so one more line, such as an error from a step that should be
        // skipped, fails the test.
        QCOMPARE(board.log, QStringList{"Descripción: ESP8266"});
    }
};

// Creates no application object, so the tests here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TstChipInspection)
#include "tst_chip_inspection.moc"
