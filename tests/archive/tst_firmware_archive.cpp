/*
 * Builds zip archives with outside tools and checks that FirmwareArchive lists and reads them back
 * byte for byte. Most tests go the same way: a small tree of names and bytes becomes a zip, the
 * zip is opened, and its entries are compared with the tree or expected to fail. The failures come
 * at two stages. Bytes that are no complete zip are refused by open, while a wrong password or
 * damaged data lets open succeed and shows only when the entry is read. The helpers at the top
 * turn such a read failure into a string, so a test can compare it or look into it.
 */
#include "utils/archive/firmware_archive.h"

#include "support/zip_fixtures.h"

#include <QTest>

namespace {
const QString kPassword = QStringLiteral("s3cret-Pw");

// Gives two images and one text in two folders. The tree names only files, so any folder entry in
// a finished zip comes from the tool that wrote it.
ZipTree firmwareTree()
{
    return {
        {QStringLiteral("F5J/AV_Fw_F5J_2.31.bin"), firmwareLikeBytes(70000, 1)},
        {QStringLiteral("F5J/desc.en.txt"), QByteArrayLiteral("Mode: F5J\nMotor cut by altitude")},
        {QStringLiteral("UI_AV/AV_UI_1.10.bin"), firmwareLikeBytes(30000, 2)},
    };
}

QByteArray sourceOf(const ZipTree &tree, const QString &name)
{
    // Names are compared exactly, with "/" as the separator. An unknown name gives empty bytes,
    // which then differ from whatever non-empty data the reader returned.
    for (const auto &[path, bytes] : tree) {
        if (path == name)
            return bytes;
    }
    return {};
}

// The error of reading the entry, or empty when it reads.
QString readError(const FirmwareArchive &archive, int index)
{
    // Only ArchiveException is turned into text; any other exception passes through and fails the
    // running test.
    try {
        archive.read(index);
        return {};
    } catch (const ArchiveException &e) {
        return e.toString();
    }
}

// A missing name is logged and its negative index handed back, so a caller that relies on the
// position checks it itself.
int indexOrFail(const FirmwareArchive &archive, const QString &name)
{
    const int index = archive.indexOf(name);
    if (index < 0)
        qWarning() << "no entry" << name;
    return index;
}
} // namespace

// Qt Test runs each slot once per row of the slot of the same name ending in _data, and once where
// there is none. No state is kept in the class, so the tests can run in any order.
class TestFirmwareArchive : public QObject {
    Q_OBJECT
private slots:
    void opensWhatToolsWrite_data();
    void opensWhatToolsWrite();
    void listsEntriesInArchiveOrder();
    void mixedArchiveNeedsThePasswordOnlyForItsEncryptedEntries();
    void readsBackslashNames();
    void wrongPasswordPassingTheCheckByteStillFails_data();
    void wrongPasswordPassingTheCheckByteStillFails();
    void damagedDataFails_data();
    void damagedDataFails();
    void refusesWhatIsNoZip_data();
    void refusesWhatIsNoZip();
    void keepsItsOwnCopyOfTheBytes();
};

void TestFirmwareArchive::opensWhatToolsWrite_data()
{
    // QFETCH finds a column by its text, so these names and types must match the variables fetched
    // in the test.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("encrypted");
    // 7z takes the password joined to its -p switch, while zip takes it as a separate argument
    // after -P.
    const QString pw7 = QStringLiteral("-p") + kPassword;
    QTest::newRow("zip plain") << "zip" << QStringList{} << false;
    QTest::newRow("zip -P deflate") << "zip" << QStringList{"-P", kPassword} << true;
    // -0 for zip and -mx=0 for 7z store the data uncompressed, so decryption is also tried without
    // a decompressor behind it.
    QTest::newRow("zip -P stored") << "zip" << QStringList{"-0", "-P", kPassword} << true;
    QTest::newRow("7z ZipCrypto deflate") << "7z" << QStringList{pw7, "-mem=ZipCrypto"} << true;
    QTest::newRow("7z ZipCrypto stored") << "7z" << QStringList{pw7, "-mem=ZipCrypto", "-mx=0"} << true;
    QTest::newRow("7z AES256 deflate") << "7z" << QStringList{pw7, "-mem=AES256"} << true;
    QTest::newRow("7z AES256 stored") << "7z" << QStringList{pw7, "-mem=AES256", "-mx=0"} << true;
    QTest::newRow("7z AES128 deflate") << "7z" << QStringList{pw7, "-mem=AES128"} << true;
    QTest::newRow("7z AES128 stored") << "7z" << QStringList{pw7, "-mem=AES128", "-mx=0"} << true;
}

// The right password gives the source bytes; a wrong one and none fail on
// every encrypted file, and a plain archive ignores any password.
void TestFirmwareArchive::opensWhatToolsWrite()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, options);
    QFETCH(bool, encrypted);
    const ZipTree tree = firmwareTree();
    const QByteArray zip = makeZip(tree, tool, options);
    QVERIFY(!zip.isEmpty());
    // 7z has to accept the archive first, so a later mismatch points at the reader and not at the
    // fixture.
    QVERIFY(sevenZipTests(zip, encrypted ? kPassword : QString()));

    const FirmwareArchive right = FirmwareArchive::open(zip, kPassword);
    QCOMPARE(right.password(), std::optional<QString>(kPassword));
    // Neither a wrong password nor a missing one may make open throw; an exception here would fail
    // the test before any entry is looked at.
    const FirmwareArchive wrong = FirmwareArchive::open(zip, QStringLiteral("not-it"));
    const FirmwareArchive none = FirmwareArchive::open(zip);
    int files = 0;
    // All three archives come from the same bytes, so one index means the same entry in each of
    // them.
    for (int i = 0; i < right.entries().size(); ++i) {
        const FirmwareArchive::Entry &entry = right.entries().at(i);
        // Tools may add entries for the folders, which have no source bytes to compare with.
        if (entry.isFolder)
            continue;
        ++files;
        QCOMPARE(right.read(i), sourceOf(tree, entry.name));
        QCOMPARE(entry.isEncrypted, encrypted);
        // An empty error means the read worked, so for a plain archive both sides are true and for
        // an encrypted one both are false.
        QCOMPARE(readError(wrong, i).isEmpty(), !encrypted);
        QCOMPARE(readError(none, i).isEmpty(), !encrypted);
    }
    // Without this count an archive whose files were missing from the list would pass the loop
    // unnoticed.
    QCOMPARE(files, tree.size());
}

void TestFirmwareArchive::listsEntriesInArchiveOrder()
{
    // STD comes before A on purpose: a reader that sorted its entries would give another order and
    // fail.
    const ZipTree tree{
        {QStringLiteral("STD/b.bin"), QByteArrayLiteral("b")},
        {QStringLiteral("A/a.bin"), QByteArrayLiteral("a")},
    };
    // zip stores what it is given in that order, folders as entries of their own.
    const QByteArray zip = makeZip(tree, QStringLiteral("zip"), {}, {"STD/b.bin", "A", "A/a.bin"});
    const FirmwareArchive archive = FirmwareArchive::open(zip);
    QCOMPARE(archive.entries().size(), 3);
    QCOMPARE(archive.entries().at(0).name, QStringLiteral("STD/b.bin"));
    QCOMPARE(archive.entries().at(1).name, QStringLiteral("A/"));
    QVERIFY(archive.entries().at(1).isFolder);
    QVERIFY(!archive.entries().at(0).isFolder);
    QCOMPARE(archive.entries().at(2).name, QStringLiteral("A/a.bin"));
    // Folders take up an index like files do, so the second file is entry 2, not 1.
    QCOMPARE(archive.read(2), QByteArrayLiteral("a"));
    QCOMPARE(archive.indexOf(QStringLiteral("A/a.bin")), 2);
    // A folder has no data to give; reading it is an error rather than an empty result.
    QVERIFY(!readError(archive, 1).isEmpty());
}

void TestFirmwareArchive::mixedArchiveNeedsThePasswordOnlyForItsEncryptedEntries()
{
    const ZipTree tree = firmwareTree();
    QTemporaryDir dir;
    writeZipTree(dir.path(), tree);
    const QString out = dir.filePath(QStringLiteral("mixed.zip"));
    // The second run adds to the archive the first one made, and its -P encrypts only the file
    // added then. That leaves the plain image first and the encrypted one after it.
    QVERIFY(runArchiver(dir.path(), "zip", {"-q", out, "UI_AV/AV_UI_1.10.bin"}));
    QVERIFY(runArchiver(dir.path(), "zip", {"-q", "-P", kPassword, out, "F5J/AV_Fw_F5J_2.31.bin"}));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray zip = f.readAll();
    QVERIFY(sevenZipTests(zip, kPassword));

    const FirmwareArchive plain = FirmwareArchive::open(zip);
    const int ui = indexOrFail(plain, "UI_AV/AV_UI_1.10.bin");
    const int fw = indexOrFail(plain, "F5J/AV_Fw_F5J_2.31.bin");
    // Checks both lookups as well as the order: a missing UI image gives a negative index, and a
    // missing firmware image cannot be greater than a valid one.
    QVERIFY(ui >= 0 && fw > ui);
    QVERIFY(!plain.entries().at(ui).isEncrypted);
    QVERIFY(plain.entries().at(fw).isEncrypted);
    QCOMPARE(plain.read(ui), sourceOf(tree, "UI_AV/AV_UI_1.10.bin"));
    QVERIFY(!readError(plain, fw).isEmpty());
    // With the password set, the plain entry must still read as before.
    const FirmwareArchive unlocked = FirmwareArchive::open(zip, kPassword);
    QCOMPARE(unlocked.read(fw), sourceOf(tree, "F5J/AV_Fw_F5J_2.31.bin"));
    QCOMPARE(unlocked.read(ui), sourceOf(tree, "UI_AV/AV_UI_1.10.bin"));
}

void TestFirmwareArchive::readsBackslashNames()
{
    const ZipTree tree{
        {QStringLiteral("FW\\F5J\\AV_Fw_F5J_2.31.bin"), firmwareLikeBytes(5000, 3)},
        {QStringLiteral("UI_AV\\AV_UI_1.10.bin"), QByteArrayLiteral("ui")},
    };
    const QByteArray zip = pythonZip(tree);
    QVERIFY(!zip.isEmpty());
    const FirmwareArchive archive = FirmwareArchive::open(zip);
    // The reader hands such names over with "/"; the scanners take either.
    QCOMPARE(archive.entries().size(), 2);
    QCOMPARE(archive.entries().at(0).name, QStringLiteral("FW/F5J/AV_Fw_F5J_2.31.bin"));
    // The bytes are taken by position because the entry's name now has "/" and would not be found
    // in the tree, which still has backslashes.
    QCOMPARE(archive.read(0), tree.at(0).second);
    QCOMPARE(archive.entries().at(1).name, QStringLiteral("UI_AV/AV_UI_1.10.bin"));
}

void TestFirmwareArchive::wrongPasswordPassingTheCheckByteStillFails_data()
{
    // Stored data passes through no decompressor that could stumble over wrongly decrypted bytes,
    // so that row depends on the checksum alone.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("stored") << QStringList{"-0", "-P", kPassword};
    QTest::newRow("deflate") << QStringList{"-P", kPassword};
}

// One wrong password in 256 passes ZipCrypto's header check; only the
// checksum at the end of the data tells it from the right one.
void TestFirmwareArchive::wrongPasswordPassingTheCheckByteStillFails()
{
    QFETCH(QStringList, options);
    const QString name = QStringLiteral("F5J/AV_Fw_F5J_2.31.bin");
    const ZipTree tree{{name, firmwareLikeBytes(20000, 4)}};
    const QByteArray zip = makeZip(tree, QStringLiteral("zip"), options);
    // The helper looks for a password other than the real one that this very zip accepts at its
    // header check; an empty result means none was found.
    const QString impostor = zipCryptoImpostor(zip, name);
    QVERIFY(!impostor.isEmpty());
    QVERIFY(impostor != kPassword);
    const FirmwareArchive archive = FirmwareArchive::open(zip, impostor);
    // The message is searched below without its first letter, so "Incorrect" and "incorrect" both
    // count.
    const QString error = readError(archive, 0);
    QVERIFY(!error.isEmpty());
    // Not refused by the header check: the data itself was found wrong.
    QVERIFY2(!error.contains(QLatin1String("ncorrect passphrase")), qPrintable(error));
    // The prefix shows that the text came from the archive exception's own toString.
    QVERIFY(error.startsWith(QLatin1String("ArchiveException: ")));
}

void TestFirmwareArchive::damagedDataFails_data()
{
    // The plain rows carry an empty password, which is still handed to open as a password and must
    // not disturb entries that need none.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("password");
    const QString pw7 = QStringLiteral("-p") + kPassword;
    QTest::newRow("plain stored") << "zip" << QStringList{"-0"} << QString();
    QTest::newRow("plain deflate") << "zip" << QStringList{} << QString();
    QTest::newRow("ZipCrypto stored") << "zip" << QStringList{"-0", "-P", kPassword} << kPassword;
    QTest::newRow("AES256 stored") << "7z" << QStringList{pw7, "-mem=AES256", "-mx=0"} << kPassword;
    QTest::newRow("AES128 deflate") << "7z" << QStringList{pw7, "-mem=AES128"} << kPassword;
}

// The right password on tampered data: the checksum or the AES
// authentication code at the end of the entry must refuse it.
void TestFirmwareArchive::damagedDataFails()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    const QString name = QStringLiteral("F5J/AV_Fw_F5J_2.31.bin");
    const ZipTree tree{{name, firmwareLikeBytes(40000, 5)}};
    const QByteArray good = makeZip(tree, tool, options);
    const QByteArray bad = withFlippedDataByte(good, name);
    // Equal size with different content shows that the flip took place and moved nothing, so the
    // offsets inside the zip still hold.
    QCOMPARE(bad.size(), good.size());
    QVERIFY(bad != good);
    QVERIFY(!sevenZipTests(bad, password, true));
    // Opening must still succeed, since the damage lies in the entry's data and is found when that
    // data is read.
    const FirmwareArchive archive = FirmwareArchive::open(bad, password);
    QVERIFY(!readError(archive, indexOrFail(archive, name)).isEmpty());
}

void TestFirmwareArchive::refusesWhatIsNoZip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A zip keeps its directory and end record at the end of the file. Half a file has lost both,
    // and one missing byte already leaves the end record incomplete.
    const QByteArray zip = makeZip(firmwareTree(), QStringLiteral("zip"), {});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArrayLiteral("this is not a zip archive at all");
    QTest::newRow("cut in half") << zip.left(zip.size() / 2);
    QTest::newRow("last byte cut") << zip.chopped(1);
}

void TestFirmwareArchive::refusesWhatIsNoZip()
{
    QFETCH(QByteArray, bytes);
    // Here open itself has to throw; there is no archive object left to read from.
    QVERIFY_THROWS_EXCEPTION(ArchiveException, FirmwareArchive::open(bytes));
}

void TestFirmwareArchive::keepsItsOwnCopyOfTheBytes()
{
    const ZipTree tree = firmwareTree();
    QByteArray buffer = makeZip(tree, QStringLiteral("zip"), {"-P", kPassword});
    // Declared outside the block so that the archive outlives the password string it was opened
    // with.
    std::optional<FirmwareArchive> archive;
    {
        QString password = kPassword;
        // fromRawData wraps the buffer without copying it, so an archive that merely kept this
        // QByteArray would still point into the buffer.
        archive = FirmwareArchive::open(QByteArray::fromRawData(buffer.constData(), buffer.size()), password);
        password.fill(QLatin1Char('x'));
    }
    // Overwrites the memory the archive was opened from. Had the reader kept only a reference, the
    // entry below would now be read from zeros.
    buffer.fill('\0');
    const int fw = indexOrFail(*archive, "F5J/AV_Fw_F5J_2.31.bin");
    QCOMPARE(archive->read(fw), sourceOf(tree, "F5J/AV_Fw_F5J_2.31.bin"));
}

QTEST_GUILESS_MAIN(TestFirmwareArchive)
#include "tst_firmware_archive.moc"
