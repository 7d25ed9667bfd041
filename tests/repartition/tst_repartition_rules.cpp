// The pure rules of the repartition flow: labels, titles, descriptions, the
// back arrow, what a failed poll leads to and which recovery logger is taken.
#include "flows/repartition/repartition_rules.h"

#include "utils/archive/flavor_folders.h"

#include <QTest>

using namespace RepartitionRules;

// Checks the repartition rules as plain functions, with no device or window involved. Most tests
// come in pairs: a slot ending in _data fills a table of inputs and expected results, and Qt Test
// then runs the slot of the same name without that ending once per row. The percent and recovery
// logger checks need no table and compare directly. The metatype declarations let table columns
// carry the phase enum and optional strings, which addColumn and QFETCH pass around by type.
Q_DECLARE_METATYPE(RepartitionPhase)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Builds a device that counts as a recovery logger through its fwType. All three parameters are
// strings, so swapping label and name would still compile while changing what the choice tests
// prove.
AvBleDevice recoveryLogger(const QString &id, const QString &label, const QString &name)
{
    AvBleDevice d;
    d.id = id;
    d.label = label;
    d.name = name;
    d.fwType = AvBleDevice::kRecoveryFwType;
    return d;
}
} // namespace

// Qt Test finds tests through the private slots, so a new slot here runs without being registered.
// Renaming one half of a pair breaks its link to the table.
class RepartitionRulesTest : public QObject {
    Q_OBJECT
private slots:
    void zipLabel_data()
    {
        QTest::addColumn<std::optional<QString>>("date");
        QTest::addColumn<std::optional<QString>>("file");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<QString>("label");
        // A typed empty optional is needed because the streamed value must have exactly the
        // column's type; a bare std::nullopt would not match.
        const std::optional<QString> none;
        QTest::newRow("date wins") << std::optional<QString>("2025-03-14") << std::optional<QString>("a/b/fw.zip") << false
                                   << "2025-03-14";
        // An empty date counts as no date, so the label falls back to the file name with its
        // folders removed: "a/b/fw.zip" gives "fw.zip".
        QTest::newRow("empty date: file after last slash")
            << std::optional<QString>("") << std::optional<QString>("a/b/fw.zip") << false << "fw.zip";
        QTest::newRow("no date, file without slash") << none << std::optional<QString>("fw.zip") << false << "fw.zip";
        QTest::newRow("nothing recorded") << none << none << false << "";
        // The tag text is supplied by the caller and follows the label after one space.
        QTest::newRow("beta gets its tag") << std::optional<QString>("D") << none << true << "D (beta)";
    }
    void zipLabel()
    {
        QFETCH(std::optional<QString>, date);
        QFETCH(std::optional<QString>, file);
        QFETCH(bool, beta);
        QFETCH(QString, label);
        QCOMPARE(bleZipLabel(date, file, beta, QStringLiteral("(beta)")), label);
    }

    void title_data()
    {
        QTest::addColumn<QString>("bin");
        QTest::addColumn<QString>("title");
        QTest::newRow("three-part version") << "fw_1.05.2.bin" << "F5J  v1.05.2";
        // A single digit after the dot is not taken as a version, so the title stays bare, without
        // trailing spaces.
        QTest::newRow("one digit after the dot") << "fw_2.5.bin" << "F5J";
        QTest::newRow("two-digit major") << "fw_10.05.bin" << "F5J  v10.05";
        // At most two digits before the dot are used, so "110.05" is read from its second digit
        // and gives "10.05".
        QTest::newRow("three-digit major keeps two") << "fw_110.05.bin" << "F5J  v10.05";
        QTest::newRow("no version") << "firmware.bin" << "F5J";
    }
    void title()
    {
        QFETCH(QString, bin);
        QFETCH(QString, title);
        QCOMPARE(flavorTitle(QStringLiteral("F5J"), bin), title);
    }

    void description_data()
    {
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("es");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("english") << "First\nSecond" << "Primera" << "en" << "First";
        QTest::newRow("spanish") << "First" << "Primera\nSegunda" << "es" << "Primera";
        // The carriage return must go along with the line feed, since the exact comparison would
        // fail on "First\r".
        QTest::newRow("spanish empty: english") << "First\r\nSecond" << "" << "es" << "First";
        // A language other than Spanish prefers English, but an empty English text still falls
        // back to Spanish.
        QTest::newRow("english empty: spanish") << "" << "Primera" << "de" << "Primera";
        QTest::newRow("both empty") << "" << "" << "fr" << "";
    }
    void description()
    {
        QFETCH(QString, en);
        QFETCH(QString, es);
        QFETCH(QString, language);
        QFETCH(QString, line);
        FirmwareFlavor flavor;
        flavor.descEn = en;
        flavor.descEs = es;
        QCOMPARE(flavorDescriptionLine(flavor, language), line);
    }

    void backArrow_data()
    {
        QTest::addColumn<RepartitionPhase>("phase");
        QTest::addColumn<int>("pollCount");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("uploading") << RepartitionPhase::uploading << 0 << true;
        QTest::newRow("rebooting") << RepartitionPhase::rebooting << 0 << false;
        QTest::newRow("searching") << RepartitionPhase::polling << 0 << false;
        // The limit itself still counts as polling and keeps the arrow locked; only a count of
        // kPollLimit + 1 releases it.
        QTest::newRow("the last poll") << RepartitionPhase::polling << kPollLimit << false;
        QTest::newRow("polling given up") << RepartitionPhase::polling << kPollLimit + 1 << true;
        QTest::newRow("selectingFw") << RepartitionPhase::selectingFw << 0 << true;
        QTest::newRow("uploadingFw") << RepartitionPhase::uploadingFw << 0 << false;
        QTest::newRow("done") << RepartitionPhase::done << 0 << true;
        QTest::newRow("error") << RepartitionPhase::error << 0 << true;
    }
    void backArrow()
    {
        QFETCH(RepartitionPhase, phase);
        QFETCH(int, pollCount);
        QFETCH(bool, enabled);
        QCOMPARE(backArrowEnabled(phase, pollCount), enabled);
    }

    void pollFailure_data()
    {
        QTest::addColumn<int>("poll");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("toBle");
        QTest::addColumn<bool>("rescan");
        QTest::addColumn<bool>("hint");
        QTest::newRow("1") << 1 << false << false << false << false << false;
        QTest::newRow("14 rescans") << 14 << false << false << false << true << false;
        // A scan already running suppresses the restart that poll 14 would otherwise cause.
        QTest::newRow("14 while scanning") << 14 << false << true << false << false << false;
        QTest::newRow("15 hint") << 15 << false << false << false << false << true;
        QTest::newRow("19 recorded stays") << 19 << true << false << false << false << true;
        // From poll 20 a recorded logger leads to the switch, which also drops the hint still
        // shown at poll 19.
        QTest::newRow("20 recorded switches") << 20 << true << false << true << false << false;
        // Poll 28 would restart the scan and show the hint without a recorded logger, as the next
        // row shows; the switch overrides both.
        QTest::newRow("28 recorded switches") << 28 << true << false << true << false << false;
        QTest::newRow("28 none") << 28 << false << false << false << true << true;
        QTest::newRow("42 none") << 42 << false << false << false << true << true;
    }
    void pollFailure()
    {
        QFETCH(int, poll);
        QFETCH(bool, recorded);
        QFETCH(bool, scanning);
        const PollFailureStep step = onPollFailure(poll, recorded, scanning);
        // QTEST compares with the named column of the current row directly, so the three expected
        // values need no QFETCH.
        QTEST(step.switchToBle, "toBle");
        QTEST(step.restartScan, "rescan");
        QTEST(step.showHint, "hint");
    }

    void percent()
    {
        QCOMPARE(percentText(0.004), QStringLiteral("0%"));
        // 0.125 is exact in binary, so this really tests the half: 12.5 rounds up to 13.
        QCOMPARE(percentText(0.125), QStringLiteral("13%"));
        QCOMPARE(percentText(0.996), QStringLiteral("100%"));
        QCOMPARE(loggedPercent(0.209), std::optional<int>(20));
        // The logged value is cut, not rounded: 20.9 becomes 20 above, while 99.9 does not reach
        // 100 and yields nothing to log.
        QCOMPARE(loggedPercent(0.999), std::nullopt);
        QCOMPARE(loggedPercent(1.0), std::optional<int>(100));
    }

    void recoveryChoice()
    {
        const AvBleDevice mine = recoveryLogger("aa", "Recovery", "Blue 7");
        const AvBleDevice other = recoveryLogger("bb", "Recovery", "Red 3");
        const AvBleDevice unnamed = recoveryLogger("cc", "Recovery", "");

        // One seen: that one, whatever its name.
        auto one = chooseRecoveryLogger({other}, QStringLiteral("Blue 7"));
        // std::get throws if the result holds the string alternative, so a refused choice fails
        // the test here.
        QCOMPARE(std::get<AvBleDevice>(one).id, QStringLiteral("bb"));
        // Several: the one with the known name.
        auto named = chooseRecoveryLogger({other, mine, unnamed}, QStringLiteral(" Blue 7 "));
        // The match is not the first entry, which rules out choosing by position, and the spaces
        // around the known name must be ignored.
        QCOMPARE(std::get<AvBleDevice>(named).id, QStringLiteral("aa"));
        // Several and none matches, no known name, or two match: nothing is chosen.
        QVERIFY(std::holds_alternative<QString>(chooseRecoveryLogger({other, unnamed}, QStringLiteral("Blue 7"))));
        QVERIFY(std::holds_alternative<QString>(chooseRecoveryLogger({other, mine}, std::nullopt)));
        // This one has the known name as its label and an empty name, so the tie arises only
        // because labels are matched as well as names.
        const AvBleDevice twin = recoveryLogger("dd", "Blue 7", "");
        QVERIFY(std::holds_alternative<QString>(chooseRecoveryLogger({mine, twin}, QStringLiteral("Blue 7"))));
    }
};

// Runs with a core application only, so no display is needed. The moc include after it is required
// because the Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(RepartitionRulesTest)
#include "tst_repartition_rules.moc"
