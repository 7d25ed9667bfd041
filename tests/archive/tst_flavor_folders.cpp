/*
 * Checks how folder and file names in a firmware archive are turned into flavors, titles and the
 * choice of a web-UI image. Nearly all tests are tables of plain names, made into entries without
 * any zip, because these rules look only at names and at the few description texts. One test runs
 * the scan over a real encrypted archive, to show that reading and its failures come through.
 * Image choices are returned as an index into the entries, with -1 for none, so the order of the
 * names in a row is part of the test.
 */
#include "utils/archive/flavor_folders.h"
#include "utils/archive/ui_image_pick.h"

#include "support/zip_fixtures.h"

#include <QTest>

namespace {
using Files = QList<QPair<QString, QByteArray>>;

// A trailing "/" marks a folder, as in a zip listing. The other fields keep their defaults, and
// positions match the given names, so an index from the code under test can be used on the names
// directly.
QList<FirmwareArchive::Entry> entriesOf(const QStringList &names)
{
    QList<FirmwareArchive::Entry> entries;
    for (const QString &name : names) {
        FirmwareArchive::Entry e;
        e.name = name;
        e.isFolder = name.endsWith(QLatin1Char('/'));
        entries << e;
    }
    return entries;
}

// "dir|bin|en|es" per flavor, for readable tables.
QStringList flavorLines(const QList<FirmwareFlavor> &flavors)
{
    QStringList lines;
    // Missing texts leave their place empty, so a flavor without descriptions ends in "||".
    for (const FirmwareFlavor &f : flavors)
        lines << QStringList{f.dirName, f.binName, f.descEn, f.descEs}.join(QLatin1Char('|'));
    return lines;
}
} // namespace

// Each test is paired with a _data slot that fills its table, except the one on the real archive.
// The rows carry all the input, and nothing is shared between tests.
class TestFlavorFolders : public QObject {
    Q_OBJECT
private slots:
    void scansFlavorFolders_data();
    void scansFlavorFolders();
    void scansARealEncryptedArchive();
    void imageTitles_data();
    void imageTitles();
    void descriptionFollowsTheLanguage_data();
    void descriptionFollowsTheLanguage();
    void findsTheFlavorImage_data();
    void findsTheFlavorImage();
    void picksTheUiImage_data();
    void picksTheUiImage();
    void uploadNameIsAfterTheLastSeparator_data();
    void uploadNameIsAfterTheLastSeparator();
};

void TestFlavorFolders::scansFlavorFolders_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");
    // Capitals sort before small letters by character code, so "f3k" comes after "STD" and stays a
    // flavor apart from "F3K".
    QTest::newRow("character-code order")
        << Files{{"STD/AV_Fw_STD_2.31.bin", {}}, {"f3k/x.bin", {}}, {"F5J/AV_Fw_F5J_2.31.bin", {}},
                 {"F3K/AV_Fw_F3K_2.31.bin", {}}}
        << QStringList{"F3K|AV_Fw_F3K_2.31.bin||", "F5J|AV_Fw_F5J_2.31.bin||", "STD|AV_Fw_STD_2.31.bin||",
                       "f3k|x.bin||"};
    // FW holds no image directly, only a text and a subfolder, so it is not a flavor itself.
    QTest::newRow("nested folder goes by its own name")
        << Files{{"FW/", {}}, {"FW/F5J/", {}}, {"FW/F5J/a.bin", {}}, {"FW/readme.txt", {}}}
        << QStringList{"F5J|a.bin||"};
    // A folder counts only if it holds an image and its name starts with neither "UI" nor a dot.
    // DOCS fails the first condition, UIX and .hidden the second, and root.bin has no folder at
    // all.
    QTest::newRow("descriptions only, UI and dot folders, root files")
        << Files{{"DOCS/desc.en.txt", "x"}, {"UI_AV/AV_UI_1.10.bin", {}}, {"UIX/a.bin", {}},
                 {".hidden/a.bin", {}}, {"root.bin", {}}, {"F5J/a.bin", {}}}
        << QStringList{"F5J|a.bin||"};
    // A description may come before or after the image it belongs to, and of two images the later
    // one in the archive gives the name. Texts other than the two desc files are ignored.
    QTest::newRow("descriptions, later image replaces")
        << Files{{"F5J/desc.es.txt", "Modo: F5J"}, {"F5J/a_1.00.bin", {}}, {"F5J/desc.en.txt", "Mode: F5J\nCut"},
                 {"F5J/b_1.01.bin", {}}, {"F5J/notes.txt", "ignored"}}
        << QStringList{"F5J|b_1.01.bin|Mode: F5J\nCut|Modo: F5J"};
    QTest::newRow("case of .bin counts") << Files{{"F5J/A.BIN", {}}, {"F3K/a.Bin", {}}} << QStringList{};
    QTest::newRow("backslashes") << Files{{"FW\\F3K\\a.bin", {}}, {"UI\\u.bin", {}}} << QStringList{"F3K|a.bin||"};
    // The bytes c3 a9 are a valid é, while ff and fe can never occur in UTF-8 and become one
    // replacement character each.
    QTest::newRow("invalid UTF-8 is replaced")
        << Files{{"F5J/a.bin", {}}, {"F5J/desc.en.txt", QByteArray("caf\xc3\xa9 \xff\xfe ok")}}
        << QStringList{QStringLiteral("F5J|a.bin|caf\u00e9 \ufffd\ufffd ok|")};
    QTest::newRow("no flavor") << Files{{"readme.txt", {}}, {"UI_AV/a.bin", {}}} << QStringList{};
}

void TestFlavorFolders::scansFlavorFolders()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    QStringList names;
    for (const auto &f : files)
        names << f.first;
    QList<int> reads;
    // The scan asks for contents through this callback, by entry index. The names were taken from
    // the files in the same order, so the index fits both lists, and recording it shows what was
    // read.
    const QList<FirmwareFlavor> flavors = scanFlavorFolders(entriesOf(names), [&](int index) {
        reads << index;
        return files.at(index).second;
    });
    QCOMPARE(flavorLines(flavors), expected);
    // Only descriptions are read, never the images.
    for (int index : reads)
        QVERIFY2(names.at(index).endsWith(QLatin1String(".txt")), qPrintable(names.at(index)));
}

void TestFlavorFolders::scansARealEncryptedArchive()
{
    const ZipTree tree{
        {QStringLiteral("F5J/AV_Fw_F5J_2.31.bin"), firmwareLikeBytes(3000, 7)},
        {QStringLiteral("F5J/desc.es.txt"), QByteArray("Versi\xc3\xb3n de concurso")},
        {QStringLiteral("UI_AV/AV_UI_1.10.bin"), QByteArrayLiteral("ui")},
    };
    // AES protects the data but not the names in a zip, so the folders can be listed even with a
    // wrong password and only the description read fails.
    const QByteArray zip = makeZip(tree, QStringLiteral("7z"), {"-ppw", "-mem=AES256"});
    QCOMPARE(flavorLines(scanFlavorFolders(FirmwareArchive::open(zip, QStringLiteral("pw")))),
             QStringList{QStringLiteral("F5J|AV_Fw_F5J_2.31.bin||Versi\u00f3n de concurso")});
    // A description that cannot be decrypted fails the scan.
    QVERIFY_THROWS_EXCEPTION(ArchiveException, scanFlavorFolders(FirmwareArchive::open(zip, QStringLiteral("no"))));
}

void TestFlavorFolders::imageTitles_data()
{
    QTest::addColumn<QString>("binName");
    QTest::addColumn<bool>("bleFamily");
    QTest::addColumn<bool>("isLumo");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("label");
    // For the older family the first number is replaced by one for the edition: 2.31 shows as
    // v1.31 on a standard logger and v3.31 on a small one. The rest of the version stays.
    QTest::newRow("older standard") << "AV_Fw_F5J_2.31.bin" << false << false << "AV_Fw_F5J" << "v1.31";
    QTest::newRow("older small edition") << "AV_Fw_F5J_2.31.bin" << false << true << "AVL_Fw_F5J" << "v3.31";
    // Both parts follow the logger, not the file: AVL becomes AV, and 12.40 becomes v1.40, which
    // shows that the number is not simply lowered by one.
    QTest::newRow("small-edition name on a standard logger") << "AVL_Fw_F3K_12.40.bin" << false << false
                                                             << "AV_Fw_F3K" << "v1.40";
    QTest::newRow("Bluetooth family keeps the version") << "AVU_F5J_1.35.bin" << true << false << "AVU_F5J"
                                                        << "v1.35";
    // The edition changes AV to AVL and back, but a name starting with AVU keeps its prefix
    // whatever the edition.
    QTest::newRow("AVU prefix stays on a small edition") << "AVU_F5J_1.35.bin" << true << true << "AVU_F5J"
                                                         << "v1.35";
    QTest::newRow("three-part version") << "fw_1.05.2.bin" << false << false << "fw" << "v1.05.2";
    // Both underscores in "AV_X__2.31" are dropped along with the version, leaving "AV_X". The row
    // uses the Bluetooth family, so 2.31 is shown unchanged.
    QTest::newRow("every underscore before the version goes") << "AV_X__2.31.bin" << true << false << "AV_X"
                                                              << "v2.31";
    // Since "2.5" is not taken as a version, it stays in the shown name and the label is empty.
    QTest::newRow("one digit after the dot is no version") << "fw_2.5.bin" << true << false << "fw_2.5" << "";
    // The prefix is adapted even when there is no version to show.
    QTest::newRow("no version") << "AV_Custom.bin" << false << true << "AVL_Custom" << "";
}

void TestFlavorFolders::imageTitles()
{
    QFETCH(QString, binName);
    QFETCH(bool, bleFamily);
    QFETCH(bool, isLumo);
    QFETCH(QString, shownName);
    QFETCH(QString, label);
    const ImageTitle title = imageTitle(binName, bleFamily, isLumo);
    QCOMPARE(title.shownName, shownName);
    QCOMPARE(title.versionLabel, label);
}

void TestFlavorFolders::descriptionFollowsTheLanguage_data()
{
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("es");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    // Only "es" prefers Spanish; other languages read English first. Either way the other text
    // steps in when the preferred one is empty, and with both empty the result is empty.
    QTest::newRow("es") << "E" << "S" << "es" << "S";
    QTest::newRow("es falls back to English") << "E" << "" << "es" << "E";
    QTest::newRow("de reads English") << "E" << "S" << "de" << "E";
    QTest::newRow("en falls back to Spanish") << "" << "S" << "en" << "S";
    QTest::newRow("none") << "" << "" << "fr" << "";
}

void TestFlavorFolders::descriptionFollowsTheLanguage()
{
    QFETCH(QString, en);
    QFETCH(QString, es);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    FirmwareFlavor flavor;
    flavor.descEn = en;
    flavor.descEs = es;
    QCOMPARE(flavorDescription(flavor, language), expected);
}

void TestFlavorFolders::findsTheFlavorImage_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<int>("expected");
    // The index counts every entry, texts included, so the first image is 1. Here the first image
    // is taken, while the scan above names the last one of a folder.
    QTest::newRow("first of two") << QStringList{"F5J/desc.en.txt", "F5J/a.bin", "F5J/b.bin"} << "F5J" << 1;
    // F5J.bin lies in no folder, so its name alone does not make it a match.
    QTest::newRow("nested and backslash") << QStringList{"F5J.bin", "FW\\F5J\\a.bin"} << "F5J" << 1;
    // A longer name on either side or another case is a different folder, so neither a prefix nor
    // a substring comparison would pass.
    QTest::newRow("exact folder name") << QStringList{"F5JX/a.bin", "XF5J/b.bin", "f5j/c.bin"} << "F5J" << -1;
    // Only the folder directly around the file counts, and that is "sub" here.
    QTest::newRow("outer folder does not count") << QStringList{"F5J/sub/a.bin"} << "F5J" << -1;
}

void TestFlavorFolders::findsTheFlavorImage()
{
    QFETCH(QStringList, names);
    QFETCH(QString, dirName);
    QFETCH(int, expected);
    QCOMPARE(flavorImageIndex(entriesOf(names), dirName), expected);
}

void TestFlavorFolders::picksTheUiImage_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("bleFamily");
    QTest::addColumn<bool>("overBluetooth");
    QTest::addColumn<bool>("isLumo");
    QTest::addColumn<QString>("expected");
    // The Bluetooth image stands first, so a pick that simply took the first UI image would fail
    // the rows that expect AV or AVL.
    const QStringList both{"UI/AVU_UI_2.01.bin", "UI/AV_UI_1.10.bin", "UI/AVL_UI_1.10.bin"};
    QTest::newRow("Bluetooth family over Wi-Fi takes the older image") << both << true << false << false
                                                                      << "UI/AV_UI_1.10.bin";
    QTest::newRow("Bluetooth family over Bluetooth") << both << true << true << false << "UI/AVU_UI_2.01.bin";
    QTest::newRow("Bluetooth family small edition over Wi-Fi") << both << true << false << true
                                                              << "UI/AVL_UI_1.10.bin";
    // The Bluetooth family prefers an image by connection but does not insist: this row and the
    // next offer only the other kind, and it is taken.
    QTest::newRow("over Bluetooth, only the older image") << QStringList{"UI/AV_UI_1.10.bin"} << true << true
                                                          << false << "UI/AV_UI_1.10.bin";
    QTest::newRow("over Wi-Fi, only the Bluetooth image") << QStringList{"UI/AVU_UI_2.01.bin"} << true << false
                                                          << false << "UI/AVU_UI_2.01.bin";
    QTest::newRow("older standard") << both << false << false << false << "UI/AV_UI_1.10.bin";
    QTest::newRow("older small edition") << both << false << false << true << "UI/AVL_UI_1.10.bin";
    // The older family has no such fallback, so an archive with only the AVU image gives none.
    QTest::newRow("older never takes the Bluetooth image") << QStringList{"UI/AVU_UI_2.01.bin"} << false << false
                                                           << false << "";
    // "web.bin" says nothing about the edition, so the folder decides. In this row and the next
    // the wanted image comes second, so taking the first would fail.
    QTest::newRow("older by folder: standard")
        << QStringList{"UI_LUMO/web.bin", "UI_AV/web.bin"} << false << false << false << "UI_AV/web.bin";
    // "UI_AV_LUMO" also contains "UI_AV", so the small edition has to be told by the LUMO part.
    QTest::newRow("older by folder: small edition")
        << QStringList{"UI_AV/web.bin", "UI_AV_LUMO/web.bin"} << false << false << true << "UI_AV_LUMO/web.bin";
    // UI_A and UI_C hold the same file name, and the later one takes the place of the earlier.
    // AV_UI_2 has another name and is not chosen, though its number is higher.
    QTest::newRow("later image of the same name replaces")
        << QStringList{"UI_A/AV_UI_1.bin", "UI_B/AV_UI_2.bin", "UI_C/AV_UI_1.bin"} << false << false << false
        << "UI_C/AV_UI_1.bin";
    // Each name misses one condition: the first has no folder, the second is in a flavor folder,
    // and the third is not a .bin file.
    QTest::newRow("only UI folders count")
        << QStringList{"AV_UI_1.10.bin", "F5J/AV_UI_1.10.bin", "UI/AV_UI_1.10.txt"} << true << false << false << "";
    // The result is an index, so the expected name keeps its backslashes even though the rules
    // read them as separators.
    QTest::newRow("backslash names") << QStringList{"FW\\UI_AV\\AV_UI_1.10.bin"} << false << false << false
                                     << "FW\\UI_AV\\AV_UI_1.10.bin";
}

void TestFlavorFolders::picksTheUiImage()
{
    QFETCH(QStringList, names);
    QFETCH(bool, bleFamily);
    QFETCH(bool, overBluetooth);
    QFETCH(bool, isLumo);
    QFETCH(QString, expected);
    UiImageTarget target;
    target.bleFamily = bleFamily;
    target.overBluetooth = overBluetooth;
    target.isLumo = isLumo;
    // The names become entries one to one, so the returned index also picks the name in this row.
    const int index = pickUiImage(entriesOf(names), target);
    // No image becomes an empty string, which compares equal to the "" in the table.
    QCOMPARE(index < 0 ? QString() : names.at(index), expected);
}

void TestFlavorFolders::uploadNameIsAfterTheLastSeparator_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash") << "FW/F5J/a.bin" << "a.bin";
    QTest::newRow("backslash") << "FW\\F5J\\a.bin" << "a.bin";
    // Both separators have to be considered together: cutting at the last "/" alone would leave
    // "sub\a.bin".
    QTest::newRow("mixed") << "FW\\F5J/sub\\a.bin" << "a.bin";
    // A name without any separator comes back whole.
    QTest::newRow("none") << "a.bin" << "a.bin";
}

void TestFlavorFolders::uploadNameIsAfterTheLastSeparator()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(archiveFileName(name), expected);
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestFlavorFolders)
#include "tst_flavor_folders.moc"
