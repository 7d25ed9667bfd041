// The maintenance screen's pure rules: the flash download's file name, the
// firmware correlative and families, cloud entry labels and local file names.
#include "flows/maintenance/download_flight_data_flow.h"
#include "flows/maintenance/maintenance_rules.h"
#include "utils/firmware_version.h"

#include <QJsonDocument>
#include <QTest>

#include <optional>

// Checks by table the pure functions behind the maintenance screen: the name proposed for a flash
// download, the tests on a firmware version, the label of a cloud entry and the check of a picked
// file's name. Each _data slot declares columns and rows, and Qt Test then runs the slot of the
// same name once per row. QFETCH finds a cell by its column name, so name and type must agree in
// both slots. The optional types are declared as metatypes because addColumn stores cells by
// metatype. Nothing here needs a window, a logger or a network.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

class MaintenanceRulesTest : public QObject {
    Q_OBJECT

private slots:
    void flashDownloadFileName_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("name");
        // Seconds are cut off, not rounded: 09:05:59 still gives 0905. The hour and minute keep
        // their leading zeros, so names sort by time.
        QTest::newRow("morning") << QDateTime(QDate(2025, 3, 14), QTime(9, 5, 59)) << "FlightData-20250314-0905.bin";
        QTest::newRow("last minute of the year") << QDateTime(QDate(2025, 12, 31), QTime(23, 59))
                                                 << "FlightData-20251231-2359.bin";
        QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 2), QTime(0, 0)) << "FlightData-20260102-0000.bin";
    }
    void flashDownloadFileName()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, name);
        // The leading :: reaches the free function. The bare name would find this slot, which
        // hides it and takes no argument.
        QCOMPARE(::flashDownloadFileName(at), name);
    }

    void correlativeAndFamilies_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<bool>("atMost32");
        QTest::addColumn<bool>("onlyBle");
        // 32 and 33 are the two sides of the limit. The number after the last dot decides, so
        // "5.40" counts as 40 and "2.5" as 5, whatever stands before it.
        QTest::newRow("x.32") << std::optional<QString>("4.1.32") << true << false;
        QTest::newRow("x.33") << std::optional<QString>("4.1.33") << false << true;
        QTest::newRow("x.40") << std::optional<QString>("5.40") << false << true;
        QTest::newRow("x.5") << std::optional<QString>("2.5") << true << false;
        // A version without a number after a dot answers false to both questions, so "not
        // Bluetooth" does not imply "at most 32". "433", "1.33b", "4.1." and an absent version all
        // land in this third group.
        QTest::newRow("no dot") << std::optional<QString>("433") << false << false;
        QTest::newRow("1.33b") << std::optional<QString>("1.33b") << false << false;
        QTest::newRow("ends in a dot") << std::optional<QString>("4.1.") << false << false;
        QTest::newRow("no logger") << std::optional<QString>() << false << false;
    }
    void correlativeAndFamilies()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(bool, atMost32);
        QFETCH(bool, onlyBle);
        QCOMPARE(fwCorrelativeAtMost(version, 32), atMost32);
        QCOMPARE(isBleFwVersion(version), onlyBle);
        // In the list, false is the family without Bluetooth and true the Bluetooth one. A version
        // that is not recognised as Bluetooth shows both, even "433" or none at all. The
        // parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(firmwareFamiliesToShow(version), onlyBle ? QList<bool>{true} : (QList<bool>{false, true}));
    }

    void versionLabel_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("label");
        QTest::newRow("date") << QByteArray(R"({"date":"2025-03-01","file":"cloud/fw/a.zip"})") << "2025-03-01";
        QTest::newRow("empty date: the file's last segment")
            << QByteArray(R"({"date":"","file":"cloud/fw/AV_2.31.zip"})") << "AV_2.31.zip";
        QTest::newRow("null date") << QByteArray(R"({"date":null,"file":"b.zip"})") << "b.zip";
        QTest::newRow("neither") << QByteArray(R"({"hash":"x"})") << "?";
        // Nothing follows the last slash, so the segment is empty and the label falls through to
        // "?", as it does when both keys are missing.
        QTest::newRow("file ends in a slash") << QByteArray(R"({"file":"cloud/fw/"})") << "?";
    }
    void versionLabel()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, label);
        QCOMPARE(fwVersionLabel(QJsonDocument::fromJson(entry).object()), label);
    }

    void binFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<bool>>("isLumo");
        QTest::addColumn<bool>("isUi");
        QTest::addColumn<bool>("isBle");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<bool> standard = false;
        const std::optional<bool> lumo = true;
        // Left empty on purpose: an edition not known yet. In the same way fits, empty too, means
        // that the name is accepted, since validateBinFilename returns the expected pattern only
        // for a refused name.
        const std::optional<bool> unknown;
        const std::optional<QString> fits;
        const std::optional<QString> avFw = QStringLiteral("AV_Fw_<type>_<ver>.bin");
        const std::optional<QString> avUi = QStringLiteral("AV_UI_<ver>.bin");
        const std::optional<QString> bleFw = QStringLiteral("AVU_<type>_<ver>.bin (sin prefijo AVU_UI)");
        const std::optional<QString> bleUi = QStringLiteral("AVU_UI...bin");
        QTest::newRow("F5K") << "AV_Fw_F5K_2.31.bin" << standard << false << false << fits;
        // The type may itself contain an underscore, and the version may have a third part: FAI_S
        // and 10.05.1.
        QTest::newRow("FAI_S, three-part version") << "AV_Fw_FAI_S_10.05.1.bin" << standard << false << false << fits;
        QTest::newRow("SP and a digit") << "AV_Fw_SP7_2.31.bin" << standard << false << false << fits;
        QTest::newRow("STD") << "AV_Fw_STD_2.31.bin" << unknown << false << false << fits;
        QTest::newRow("web UI") << "AV_UI_3.02.bin" << standard << true << false << fits;
        QTest::newRow("small edition refuses AV_") << "AV_Fw_F5K_2.31.bin" << lumo << false << false
                                                   << std::optional<QString>("AVL_Fw_<type>_<ver>.bin");
        QTest::newRow("small edition firmware") << "AVL_Fw_ALES_2.31.bin" << lumo << false << false << fits;
        QTest::newRow("small edition UI") << "AVL_UI_3.02.bin" << lumo << true << false << fits;
        QTest::newRow("small edition refuses AV_UI") << "AV_UI_3.02.bin" << lumo << true << false
                                                     << std::optional<QString>("AVL_UI_<ver>.bin");
        QTest::newRow("edition unknown counts as standard") << "AVL_Fw_F5K_2.31.bin" << unknown << false << false
                                                            << avFw;
        // The first version part takes up to two digits and the second needs two: 2.31 and 10.05.1
        // pass, 2.3 and 123.45 do not.
        QTest::newRow("one digit after the dot") << "AV_Fw_F5K_2.3.bin" << standard << false << false << avFw;
        QTest::newRow("three digits before the dot") << "AV_Fw_F5K_123.45.bin" << standard << false << false << avFw;
        QTest::newRow("two characters after SP") << "AV_Fw_SPTX_2.31.bin" << standard << false << false << avFw;
        QTest::newRow("type not accepted") << "AV_Fw_RCE_2.31.bin" << standard << false << false << avFw;
        QTest::newRow("lower-case prefix") << "av_fw_F5K_2.31.bin" << standard << false << false << avFw;
        QTest::newRow("upper-case extension") << "AV_Fw_F5K_2.31.BIN" << standard << false << false << avFw;
        QTest::newRow("something after the extension") << "AV_Fw_F5K_2.31.bin.zip" << standard << false << false
                                                       << avFw;
        // In a regular expression a plain $ also matches before a final line break, so this row
        // keeps the match bound to the very end of the name.
        QTest::newRow("a line break after the extension") << "AV_Fw_F5K_2.31.bin\n" << standard << false << false
                                                          << avFw;
        QTest::newRow("UI file on the firmware card") << "AV_UI_3.02.bin" << standard << false << false << avFw;
        QTest::newRow("firmware file on the UI card") << "AV_Fw_F5K_2.31.bin" << standard << true << false << avUi;
        QTest::newRow("Bluetooth firmware") << "AVU_F5K_40.bin" << standard << false << true << fits;
        // For Bluetooth firmware the prefix decides: this name has neither version nor extension
        // and still passes, and the edition plays no part. AVU_UI is the exception, refused here
        // and required on the UI card.
        QTest::newRow("Bluetooth firmware, edition ignored") << "AVU_anything" << lumo << false << true << fits;
        QTest::newRow("Bluetooth firmware refuses UI") << "AVU_UI_40.bin" << standard << false << true << bleFw;
        QTest::newRow("Bluetooth firmware refuses legacy") << "AV_Fw_F5K_2.31.bin" << standard << false << true
                                                           << bleFw;
        QTest::newRow("Bluetooth UI") << "AVU_UI_40.bin" << standard << true << true << fits;
        QTest::newRow("Bluetooth UI refuses firmware") << "AVU_F5K_40.bin" << standard << true << true << bleUi;
    }
    void binFileName()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<bool>, isLumo);
        QFETCH(bool, isUi);
        QFETCH(bool, isBle);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(validateBinFilename(name, isLumo, isUi, isBle), expected);
    }
};

QTEST_GUILESS_MAIN(MaintenanceRulesTest)
#include "tst_maintenance_rules.moc"
