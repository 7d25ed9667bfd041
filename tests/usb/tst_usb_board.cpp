// The USB screen's board rules as tables: model codes in eFuse block 3, names
// by flash size, schemes by app0 size, the boot assets and the merged image.

#include "flasher/loader/partition_table.h"
#include "l10n/app_localizations.h"
#include "support/partition_records.h"
#include "support/zip_fixtures.h"
#include "flows/usb/usb_board.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace UsbBoard;

// The tables below use these types as columns, and Qt Test stores and checks column values through
// the meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(PartitionScheme)
Q_DECLARE_METATYPE(std::optional<FlashInfo>)

namespace {
// Either part can be left out, so a row can give a size without a label or a label without a size.
// With both left out the result still holds a FlashInfo, which is a different case from the rows
// that pass an empty optional for no flash at all.
std::optional<FlashInfo> flashOf(std::optional<qint64> bytes, std::optional<QString> label)
{
    FlashInfo flash;
    flash.sizeBytes = bytes;
    flash.sizeLabel = std::move(label);
    return flash;
}

// The chip name is fixed because getModelName falls back to it: the rows that expect "ESP32" are
// those where the flash does not settle the model.
ChipReport reportWith(std::optional<FlashInfo> flash)
{
    ChipReport report;
    report.chipName = QStringLiteral("ESP32");
    report.flash = std::move(flash);
    return report;
}

// Turns a thrown std::exception into its text, so that a test can compare success and failure as
// strings. An empty result stands for no exception, which means the failures tested with it need a
// message.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}
} // namespace

// Qt Test runs a slot ending in _data first and then calls its partner once per row. The two slots
// without such a partner, efuseLogLine and mergedImageMatchesDdReference, run once.
class TstUsbBoard : public QObject {
    Q_OBJECT
private slots:
    void decodesBlk3_data();
    void decodesBlk3();
    void modelDisplayNames_data();
    void modelDisplayNames();
    void modelNameByFlash_data();
    void modelNameByFlash();
    void blankBlockDecisionAndLogText_data();
    void blankBlockDecisionAndLogText();
    void efuseLogLine();
    void schemeFromPartitionRecords_data();
    void schemeFromPartitionRecords();
    void assetsByFlashAndScheme_data();
    void assetsByFlashAndScheme();
    void mergedImageLayout_data();
    void mergedImageLayout();
    void oversizeAssetFails_data();
    void oversizeAssetFails();
    void mergedImageMatchesDdReference();
    void firmwareMustFitApp0_data();
    void firmwareMustFitApp0();
};

void TstUsbBoard::decodesBlk3_data()
{
    QTest::addColumn<QList<quint32>>("words");
    QTest::addColumn<std::optional<QString>>("code");
    // Each word holds four characters, lowest byte first: 0x4F4D554C is 4C 55 4D 4F, "LUMO", and
    // 0x00003156 is 56 31 and two zeros, "V1".
    QTest::newRow("LUMOV1") << QList<quint32>{0x4F4D554C, 0x00003156} << std::optional<QString>("LUMOV1");
    // "ORVT" "FTV1": eight bytes, no terminating zero.
    QTest::newRow("eight bytes") << QList<quint32>{0x5456524F, 0x31565446} << std::optional<QString>("ORVTFTV1");
    // A block of zeros yields no value at all, which is what lets the flow treat the board as
    // blank and go by its flash size.
    QTest::newRow("blank") << QList<quint32>{0, 0} << std::optional<QString>();
    QTest::newRow("ABC") << QList<quint32>{0x00434241, 0} << std::optional<QString>("ABC");
    // The first word gives 41 42 00 00. Decoding ends at the third byte, so the "CD" in the second
    // word is not appended.
    QTest::newRow("stops at the first zero") << QList<quint32>{0x00004241, 0x00004443} << std::optional<QString>("AB");
    // Bytes map one to one to characters: E9 becomes U+00E9. Read as UTF-8, a lone E9 would be
    // malformed.
    QTest::newRow("byte above 0x7F") << QList<quint32>{0x0000E941, 0}
                                     << std::optional<QString>(QStringLiteral("A\u00E9"));
    // The bytes are 00 43 42 41, so the text ends before it begins, but the block is not blank.
    // The result is an empty string inside the optional, distinct from the empty optional of the
    // blank row.
    QTest::newRow("leading zero is no code") << QList<quint32>{0x41424300, 0} << std::optional<QString>(QString());
}

void TstUsbBoard::decodesBlk3()
{
    QFETCH(QList<quint32>, words);
    QFETCH(std::optional<QString>, code);
    QCOMPARE(decodeBlk3(words), code);
}

void TstUsbBoard::modelDisplayNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ORVV2") << "ORVV2"
                           << "Altrova Orvel v2";
    QTest::newRow("VEXV1") << "VEXV1"
                           << "Altrova VEX v1";
    QTest::newRow("LUMOV1") << "LUMOV1"
                            << "Altrova LUMO v1";
    QTest::newRow("ORVTFTV1") << "ORVTFTV1"
                              << "Altrova Orvel TFT v1";
    // A code without a name of its own is shown as it is, after the brand.
    QTest::newRow("other") << "ABC"
                           << "Altrova ABC";
    // The lookup is case-sensitive: in lower case the known code ORVV2 is handled like an unknown
    // one.
    QTest::newRow("exact match only") << "orvv2"
                                      << "Altrova orvv2";
}

void TstUsbBoard::modelDisplayNames()
{
    QFETCH(QString, code);
    QTEST(efuseModelToDisplay(code), "shown");
}

void TstUsbBoard::modelNameByFlash_data()
{
    QTest::addColumn<std::optional<FlashInfo>>("flash");
    QTest::addColumn<QString>("name");
    const qint64 mib = 1024 * 1024;
    QTest::newRow("4 MiB") << flashOf(4 * mib, "4MB") << "Altrova LUMO/VEX";
    QTest::newRow("8 MiB") << flashOf(8 * mib, "8MB") << "Altrova LUMO/VEX";
    // Up to 8 MiB and from 16 MiB on, the byte count settles the name. At 12 MiB it does not, so
    // the label decides, and without a label the chip name is shown.
    QTest::newRow("12 MiB, label 16MB") << flashOf(12 * mib, "16MB") << "Altrova Orvel";
    QTest::newRow("12 MiB, label 8MB") << flashOf(12 * mib, "8MB") << "Altrova LUMO/VEX";
    QTest::newRow("12 MiB, no label") << flashOf(12 * mib, std::nullopt) << "ESP32";
    QTest::newRow("16 MiB") << flashOf(16 * mib, "16MB") << "Altrova Orvel";
    QTest::newRow("32 MiB") << flashOf(32 * mib, "32MB") << "Altrova Orvel";
    QTest::newRow("no size") << flashOf(std::nullopt, std::nullopt) << "ESP32";
    QTest::newRow("no flash") << std::optional<FlashInfo>() << "ESP32";
}

void TstUsbBoard::modelNameByFlash()
{
    QFETCH(std::optional<FlashInfo>, flash);
    QTEST(getModelName(reportWith(flash), AppLocalizations::of()), "name");
}

void TstUsbBoard::blankBlockDecisionAndLogText_data()
{
    QTest::addColumn<std::optional<FlashInfo>>("flash");
    QTest::addColumn<bool>("orvel");
    QTest::addColumn<QString>("text");
    const qint64 mib = 1024 * 1024;
    QTest::newRow("16 MiB") << flashOf(16 * mib, "16MB") << true << "16 MB";
    QTest::newRow("32 MiB") << flashOf(32 * mib, "32MB") << true << "32 MB";
    QTest::newRow("8 MiB") << flashOf(8 * mib, "8MB") << false << "8 MB";
    // One byte under the limit is enough for a no. The text is cut down to whole MiB, not rounded:
    // 16,777,215 / 1,048,576 gives 15.
    QTest::newRow("just under 16 MiB") << flashOf(16 * mib - 1, std::nullopt) << false << "15 MB";
    // Without a byte count the label takes over for both results, and it is logged unchanged,
    // without the space that a computed size gets.
    QTest::newRow("label only") << flashOf(std::nullopt, "16MB") << true << "16MB";
    QTest::newRow("no flash") << std::optional<FlashInfo>() << false << "unknown";
}

void TstUsbBoard::blankBlockDecisionAndLogText()
{
    QFETCH(std::optional<FlashInfo>, flash);
    QTEST(blankBlockMeansOrvel(flash), "orvel");
    QTEST(flashLogText(flash), "text");
}

void TstUsbBoard::efuseLogLine()
{
    // The second word is passed as 0x3156 and printed as 0x00003156: words are padded to eight
    // upper-case hex digits, so log lines keep the same width.
    QCOMPARE(UsbBoard::efuseLogLine(kEfuseBlk3Address, {0x4F4D554C, 0x3156}),
             QStringLiteral("[USB] eFuse BLK3 @ 0x6001A078: 0x4F4D554C 0x00003156"));
}

void TstUsbBoard::schemeFromPartitionRecords_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<PartitionScheme>("scheme");
    const QByteArray nvs = partitionRecord(1, 2, 0x9000, 0x5000, "nvs");
    // This record ends the table for the parser. The last row relies on that by placing an app0
    // behind it.
    const QByteArray md5 = partitionRecord(0xEB, 0xEB, 0, 0, "", 0, QByteArray("\xEB\xEB", 2));
    QTest::newRow("0x140000") << nvs + partitionRecord(0, 0x10, 0x10000, 0x140000, "app0") + md5
                              << PartitionScheme::legacy;
    QTest::newRow("0x1A0000") << nvs + partitionRecord(0, 0x10, 0x10000, 0x1A0000, "app0") + md5
                              << PartitionScheme::bluetooth;
    // The size has to match one of the two known app0 sizes exactly; a smaller one is not rounded
    // to the nearest scheme.
    QTest::newRow("0x100000") << nvs + partitionRecord(0, 0x10, 0x10000, 0x100000, "app0") + md5
                              << PartitionScheme::unknown;
    // The partition is found by its label: this record has the type, offset and size of the
    // Bluetooth row, and just the name differs.
    QTest::newRow("no app0") << nvs + partitionRecord(0, 0x10, 0x10000, 0x1A0000, "factory") + md5
                             << PartitionScheme::unknown;
    // The two app0 records point to different schemes, so the expected result shows which of them
    // was used.
    QTest::newRow("first app0 counts") << nvs + partitionRecord(0, 0x10, 0x10000, 0x140000, "app0")
            + partitionRecord(0, 0x11, 0x150000, 0x1A0000, "app0")
                                       << PartitionScheme::legacy;
    // The Bluetooth-sized app0 comes after the closing record, so it must not be found.
    QTest::newRow("app0 after the table's end")
        << nvs + md5 + partitionRecord(0, 0x10, 0x10000, 0x1A0000, "app0") << PartitionScheme::unknown;
}

void TstUsbBoard::schemeFromPartitionRecords()
{
    QFETCH(QByteArray, table);
    QTEST(detectScheme(PartitionTable::parse(table)), "scheme");
}

void TstUsbBoard::assetsByFlashAndScheme_data()
{
    QTest::addColumn<std::optional<FlashInfo>>("flash");
    QTest::addColumn<PartitionScheme>("scheme");
    QTest::addColumn<bool>("small");
    QTest::addColumn<QString>("bootloader");
    QTest::addColumn<QString>("partitions");
    const qint64 mib = 1024 * 1024;
    const QString dir = QStringLiteral("assets/firmware/bootloaders/");
    QTest::newRow("8 MiB legacy") << flashOf(8 * mib, "8MB") << PartitionScheme::legacy << true
                                  << dir + "bootloader_8m.bin" << dir + "legacy_8m.partitions.bin";
    QTest::newRow("8 MiB bluetooth") << flashOf(8 * mib, "8MB") << PartitionScheme::bluetooth << true
                                     << dir + "bootloader_8m.bin" << dir + "partitions_vex8m.bin";
    QTest::newRow("16 MiB legacy") << flashOf(16 * mib, "16MB") << PartitionScheme::legacy << false
                                   << dir + "bootloader_16m.bin" << dir + "legacy_16m.partitions.bin";
    QTest::newRow("16 MiB bluetooth") << flashOf(16 * mib, "16MB") << PartitionScheme::bluetooth << false
                                      << dir + "bootloader_16m.bin" << dir + "partitions_vex16m.bin";
    // There are no assets of its own for 4 MiB; such a board takes the 8 MiB set.
    QTest::newRow("4 MiB bluetooth") << flashOf(4 * mib, "4MB") << PartitionScheme::bluetooth << true
                                     << dir + "bootloader_8m.bin" << dir + "partitions_vex8m.bin";
    QTest::newRow("label 8MB only") << flashOf(std::nullopt, "8MB") << PartitionScheme::legacy << true
                                    << dir + "bootloader_8m.bin" << dir + "legacy_8m.partitions.bin";
    // An unknown size is not treated as small, so the 16 MiB files are chosen.
    QTest::newRow("no flash size") << std::optional<FlashInfo>() << PartitionScheme::bluetooth << false
                                   << dir + "bootloader_16m.bin" << dir + "partitions_vex16m.bin";
}

void TstUsbBoard::assetsByFlashAndScheme()
{
    QFETCH(std::optional<FlashInfo>, flash);
    QFETCH(PartitionScheme, scheme);
    QFETCH(bool, small);
    // The row's flag is first checked against is8Mb and then handed to bootAssets, so a row covers
    // both the size decision and the file choice made from it.
    QCOMPARE(is8Mb(reportWith(flash)), small);
    const BootAssets assets = bootAssets(small, scheme);
    QTEST(assets.bootloader, "bootloader");
    QTEST(assets.partitionTable, "partitions");
    QCOMPARE(assets.bootApp0, QStringLiteral("assets/firmware/bootloaders/boot_app0.bin"));
}

void TstUsbBoard::mergedImageLayout_data()
{
    QTest::addColumn<qsizetype>("firmwareSize");
    QTest::addColumn<qsizetype>("imageSize");
    // Without firmware the image still reaches 0xF000, where the firmware would start.
    QTest::newRow("empty firmware") << qsizetype(0) << qsizetype(0xF000);
    // The fixed part is 0xF000, or 61,440 bytes, and 1,000,000 + 61,440 makes 1,061,440. Nothing
    // is padded after the firmware.
    QTest::newRow("1,000,000 bytes") << qsizetype(1'000'000) << qsizetype(1'061'440);
}

void TstUsbBoard::mergedImageLayout()
{
    QFETCH(qsizetype, firmwareSize);
    const QByteArray bootloader = firmwareLikeBytes(0x5123, 1), table = firmwareLikeBytes(0xC00, 2),
                     bootApp0 = firmwareLikeBytes(0x1000, 3);
    const QByteArray firmware = firmwareLikeBytes(firmwareSize, 4);
    // Offsets in the image count from flash address 0x1000, where it is written. The table at
    // 0x7000 thus lands at 0x8000, boot_app0 at 0xE000 and the firmware at 0x10000, the offset
    // app0 has in the partition records.
    const QByteArray image = mergeFlashImage(bootApp0, bootloader, firmware, table);
    QTEST(image.size(), "imageSize");
    QCOMPARE(image.left(bootloader.size()), bootloader);
    QCOMPARE(image.mid(0x7000, table.size()), table);
    QCOMPARE(image.mid(0xD000, bootApp0.size()), bootApp0);
    // Without a length, mid runs to the end of the image, so this also fails if anything follows
    // the firmware.
    QCOMPARE(image.mid(0xF000), firmware);
    // Every byte between the pieces is erased flash.
    const QList<std::pair<qsizetype, qsizetype>> gaps{
        {bootloader.size(), 0x7000}, {0x7000 + table.size(), 0xD000}, {0xD000 + bootApp0.size(), 0xF000}};
    // The pieces are shorter than their slots, so each gap has bytes to check. The first runs from
    // 0x5123 to 0x7000, which is 7,901 bytes.
    for (const auto &[from, to] : gaps)
        QCOMPARE(image.mid(from, to - from), QByteArray(to - from, char(0xFF)));
}

void TstUsbBoard::oversizeAssetFails_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("named");
    // A slot ends where the next piece starts, which leaves 0x7000 bytes for the bootloader,
    // 0x6000 for the table and 0x2000 for boot_app0. These rows go one byte over.
    QTest::newRow("bootloader") << 0 << qsizetype(0x7001) << "bootloader_16m.bin";
    QTest::newRow("partition table") << 1 << qsizetype(0x6001) << "partitions_vex16m.bin";
    QTest::newRow("boot_app0") << 2 << qsizetype(0x2001) << "boot_app0.bin";
    // No piece is replaced for -1, so the three keep the exact size of their slots and the merge
    // must succeed.
    QTest::newRow("every slot full fits") << -1 << qsizetype(0) << "";
}

void TstUsbBoard::oversizeAssetFails()
{
    QFETCH(int, which);
    QFETCH(qsizetype, size);
    QFETCH(QString, named);
    QByteArray bootloader(0x7000, 'b'), table(0x6000, 't'), bootApp0(0x2000, 'a');
    if (which == 0)
        bootloader = QByteArray(size, 'b');
    else if (which == 1)
        table = QByteArray(size, 't');
    else if (which == 2)
        bootApp0 = QByteArray(size, 'a');
    // The names are passed along so that a failure can say which file is too big. They belong to
    // the 16 MiB Bluetooth set, hence the file names in the table.
    const BootAssets names = bootAssets(false, PartitionScheme::bluetooth);
    QByteArray image;
    const QString failure = failureOf([&] { image = mergeFlashImage(bootApp0, bootloader, "fw", table, names); });
    if (named.isEmpty()) {
        QCOMPARE(failure, QString());
        // The firmware here is the two bytes "fw", so the image is 0xF000 + 2 long.
        QCOMPARE(image.size(), 0xF002);
        QCOMPARE(image.mid(0xD000, 0x2000), bootApp0);
        return;
    }
    QVERIFY2(failure.contains(named), qPrintable(failure));
    // The size appears in decimal: the bootloader of 0x7001 bytes must be reported as 28673.
    QVERIFY2(failure.contains(QString::number(size)), qPrintable(failure));
}

// Checks the merge against an image put together by other tools, so a wrong offset in
// mergeFlashImage cannot hide behind the same offset in the test. The script seeks in blocks of
// 4096 bytes: 7 is 0x7000, 13 is 0xD000 and 15 is 0xF000. conv=notrunc keeps the filler behind
// each piece as it is written.
void TstUsbBoard::mergedImageMatchesDdReference()
{
    QTemporaryDir dir;
    const QByteArray bootloader = firmwareLikeBytes(0x4E21, 7), table = firmwareLikeBytes(0xC00, 8),
                     bootApp0 = firmwareLikeBytes(0x2000, 9);
    const QByteArray firmware = firmwareLikeBytes(300'001, 10);
    const QList<std::pair<QString, QByteArray>> parts{
        {"bootloader.bin", bootloader}, {"table.bin", table}, {"boot_app0.bin", bootApp0}, {"fw.bin", firmware}};
    for (const auto &[name, bytes] : parts) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QFile ours(dir.filePath("ours.bin"));
    QVERIFY(ours.open(QIODevice::WriteOnly));
    ours.write(mergeFlashImage(bootApp0, bootloader, firmware, table));
    // Closing flushes the file, which the shell reads next; without it cmp could see a shorter
    // one.
    ours.close();
    // The reference: 0xFF filler, then each piece at its offset, by dd.
    const QString script = QStringLiteral("set -e; head -c %1 /dev/zero | tr '\\000' '\\377' > ref.bin;"
                                          "dd if=bootloader.bin of=ref.bin conv=notrunc status=none;"
                                          "dd if=table.bin of=ref.bin bs=4096 seek=7 conv=notrunc status=none;"
                                          "dd if=boot_app0.bin of=ref.bin bs=4096 seek=13 conv=notrunc status=none;"
                                          "dd if=fw.bin of=ref.bin bs=4096 seek=15 conv=notrunc status=none;"
                                          "cmp ours.bin ref.bin")
                               .arg(0xF000 + firmware.size());
    // The reference starts as 0xF000 + 300,001 = 361,441 filler bytes. cmp also fails on a
    // difference in length, and set -e passes on the failure of an earlier command.
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
}

void TstUsbBoard::firmwareMustFitApp0_data()
{
    QTest::addColumn<PartitionScheme>("scheme");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("fits");
    QTest::newRow("legacy, full") << PartitionScheme::legacy << qsizetype(0x140000) << true;
    QTest::newRow("legacy, one over") << PartitionScheme::legacy << qsizetype(0x140001) << false;
    QTest::newRow("bluetooth, full") << PartitionScheme::bluetooth << qsizetype(0x1A0000) << true;
    QTest::newRow("bluetooth, one over") << PartitionScheme::bluetooth << qsizetype(0x1A0001) << false;
    // The limit follows the scheme that was picked: the same size passes as Bluetooth two rows up.
    QTest::newRow("legacy takes no bluetooth size") << PartitionScheme::legacy << qsizetype(0x1A0000) << false;
}

void TstUsbBoard::firmwareMustFitApp0()
{
    QFETCH(PartitionScheme, scheme);
    QFETCH(qsizetype, size);
    QFETCH(bool, fits);
    // checkFirmwareFits reports a misfit by throwing, so an empty text means that the firmware
    // fits.
    const QString failure = failureOf([&] { checkFirmwareFits(size, scheme); });
    QCOMPARE(failure.isEmpty(), fits);
    if (!fits) {
        const qint64 app0 = scheme == PartitionScheme::legacy ? 0x140000 : 0x1A0000;
        // The message must give both numbers in decimal, for example 1310721 for the firmware and
        // 1310720 for the space in app0.
        QVERIFY2(failure.contains(QString::number(size)) && failure.contains(QString::number(app0)),
                 qPrintable(failure));
    }
}

// These tests use no widgets or windows, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TstUsbBoard)
#include "tst_usb_board.moc"
