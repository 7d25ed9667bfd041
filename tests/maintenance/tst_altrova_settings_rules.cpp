// The device settings tab's rules without a window: the reading of the
// configuration text, the firmware feature table, the switch rules and the
// form a save sends.
#include "flows/maintenance/altrova_settings_rules.h"

#include "utils/failures.h"

#include <QJsonObject>
#include <QTest>

namespace {

// One letter per flag keeps a described state short enough to read in a failed comparison, as
// log=nyy does for three switches.
QString yn(bool b)
{
    return b ? QStringLiteral("y") : QStringLiteral("n");
}

// Every field, so that a table row states the whole result.
QString describe(const AltrovaSettings &s)
{
    // The brightness has two forms. When the text gave one, it prints bare as led=60. When it gave
    // none, a dash and the value still held are printed as led=-(80), so a row also fixes the
    // default. The first arg call fills thirteen places in one pass and the second fills the one
    // left, %14.
    return QStringLiteral("training=%1 fai=%2 alt=%3 motor=%4 log=%5%6%7 flat=%8 led=%9%10 dark=%11 "
                          "trig=%12/%13 logSetting=%14")
        .arg(yn(s.training), yn(s.faiMode), yn(s.altitudeSwitch), yn(s.motorEnable), yn(s.alwaysOn),
             yn(s.motorLogging), yn(s.altitudeLogging), yn(s.orientationFlat),
             s.hasLedBrightness ? QString::number(s.ledBrightness) : QStringLiteral("-"),
             s.hasLedBrightness ? QString() : QStringLiteral("(%1)").arg(s.ledBrightness), yn(s.darkMode),
             s.altitudeTrigger, s.timeTrigger)
        .arg(s.altitudeLoggingSetting);
}

// "key=value" per entry, lists in brackets, numbers marked with #.
QString describe(const FormFields &form)
{
    // Entries are joined in the order the form holds them, so a comparison fails on a changed
    // field order as well as on a changed value.
    QStringList out;
    for (const auto &[key, value] : form) {
        QString v;
        // The stored type decides the notation, because toString alone would hide it: the text 100
        // prints as 100, the integer 100 as #100, and a list with one entry as [AlwaysOn] instead
        // of AlwaysOn.
        if (value.typeId() == QMetaType::QStringList)
            v = u'[' + value.toStringList().join(u',') + u']';
        else if (value.typeId() == QMetaType::Int)
            v = u'#' + QString::number(value.toInt());
        else
            v = value.toString();
        out << key + u'=' + v;
    }
    return out.join(QStringLiteral(" & "));
}

// Locks as flags in the order training, FAI, altitude switch, motor, altitude
// trigger, time trigger, logging switches, altitude-logging setting.
QString locks(const SettingsLayout &l)
{
    // The position in this array is the position in the expected strings. In LLLL.LLL the fifth
    // place is free, which is the altitude trigger. Moving an entry here means rewriting the locks
    // column of both layout tables.
    const bool flags[] = {l.trainingLocked,        l.faiModeLocked,     l.altitudeSwitchLocked,
                          l.motorEnableLocked,     l.altitudeTriggerLocked, l.timeTriggerLocked,
                          l.loggingLocked,         l.altitudeLoggingSettingLocked};
    QString out;
    for (bool f : flags)
        out += f ? u'L' : u'.';
    return out;
}

QString labels(const SettingsLayout &l)
{
    QString altitude;
    // There is no default branch: a label outside these four leaves the text empty, so the row's
    // comparison fails instead of passing under a wrong name.
    switch (l.altitudeLabel) {
    case AltitudeLabel::ales: altitude = QStringLiteral("ALES"); break;
    case AltitudeLabel::weight: altitude = QStringLiteral("weight"); break;
    case AltitudeLabel::energy: altitude = QStringLiteral("energy"); break;
    case AltitudeLabel::antizoom: altitude = QStringLiteral("antizoom"); break;
    }
    // The switch mark is appended to the altitude label, so antizoom/time reads as a layout
    // without an altitude switch and energy+switch/time as one with it.
    return altitude + (l.hasAltitudeSwitch ? QStringLiteral("+switch") : QString()) + u'/'
         + (l.timeLabel == TimeLabel::k4k6 ? QStringLiteral("k4k6") : QStringLiteral("time"));
}

// Lets a text column express an absent firmware type, which is a different input from an unknown
// one such as 255.
std::optional<QString> typeOf(const QString &row)
{
    // The second branch is wrapped explicitly because nullopt and a QString have no common type
    // for the conditional operator.
    return row == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(row);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its table; the test then runs once per row. The checks follow a configuration from text
// to form: parsing, firmware rules, layout and switch rules, then the fields to send. Results are
// compared as compact strings from the helpers above. The tests share no state, so rows can be
// added or run singly.
class AltrovaSettingsRulesTest : public QObject {
    Q_OBJECT

private slots:
    void decimalInteger_data()
    {
        // The columns are fetched by name and type in the test, so a renamed or retyped column has
        // to change in both places.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // -999 stands for "not an integer"
        QTest::newRow("plain") << "85" << qint64(85);
        QTest::newRow("leading zero") << "05" << qint64(5);
        QTest::newRow("plus sign") << "+10" << qint64(10);
        QTest::newRow("minus sign") << "-3" << qint64(-3);
        // Blanks, here a space and a tab, are dropped at the ends, while the next row shows that
        // one between digits makes the whole text invalid.
        QTest::newRow("blanks around") << " 7\t" << qint64(7);
        QTest::newRow("blank inside") << "1 0" << qint64(-999);
        QTest::newRow("letters") << "abc" << qint64(-999);
        QTest::newRow("empty") << "" << qint64(-999);
        QTest::newRow("sign alone") << "+" << qint64(-999);
        // One sign is accepted, as in +10, but a second one is not skipped.
        QTest::newRow("two signs") << "+-1" << qint64(-999);
        QTest::newRow("decimal point") << "8.5" << qint64(-999);
        // These are digits in Unicode terms but not ASCII digits. A check with QChar::isDigit
        // alone would let them through.
        QTest::newRow("other digits") << QString::fromUtf8("٨٥") << qint64(-999);
        QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
        // The magnitude of the smallest value is one more than the largest qint64, so a reader
        // that collects the digits first and negates afterwards would overflow here.
        QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
        // One past the largest value has to come back as no integer, not wrapped to a negative
        // number or held at the limit.
        QTest::newRow("too large") << "9223372036854775808" << qint64(-999);
    }
    void decimalInteger()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // The leading colons are needed because this slot has the same name as the function under
        // test and would hide it. An empty result becomes -999, a number no valid row uses.
        QCOMPARE(::decimalInteger(text).value_or(-999), value);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("settings");
        // The state of a text that sets nothing. Rows that expect it prove that their input was
        // ignored, not that it was read as some other value.
        const QString none = QStringLiteral("training=n fai=n alt=n motor=n log=nnn flat=n led=-(80) dark=n "
                                            "trig=/ logSetting=");
        QTest::newRow("empty text") << "" << none;
        // The value is compared without regard to case, so Y counts as y.
        QTest::newRow("Y in upper case") << "Training: Y"
                                         << "training=y fai=n alt=n motor=n log=nnn flat=n led=-(80) dark=n trig=/ "
                                            "logSetting=";
        // The whole value has to be y. A test for the first letter would switch both of these on.
        QTest::newRow("yes is not y") << "Training: yes\nFAImode:yes" << none;
        // The three line endings, CR LF, CR alone and LF, are mixed in one text. The result
        // log=nyy keeps two logging switches on at once, so parsing does not apply the rule that
        // one excludes the others; that happens when a switch is changed. The last two keys leave
        // no trace in the result.
        QTest::newRow("every key")
            << "Training: y\r\nFAImode: Y\rEmergencyMotorEnable: y\nAltitudeSwitch: y\nAltitudeTrigger: 120\n"
               "TimeTrigger: 30\nAlwaysOn: n\nMotorLogging: y\nAltitudeLogging: y\nAtitudeLoggingSetting: 50\n"
               "AVOrientation: FLAT\nLedBrightness: 60\nDarkMode: y\nShowFlightOLED: y\nNameInKesto: X"
            << "training=y fai=y alt=y motor=y log=nyy flat=y led=60 dark=y trig=120/30 logSetting=50";
        // The brightness is limited to 20 through 100: 150 becomes 100 here, and 7 becomes 20 in
        // the next row.
        QTest::newRow("LED above the range") << "LedBrightness: 150"
                                             << "training=n fai=n alt=n motor=n log=nnn flat=n led=100 dark=n trig=/ "
                                                "logSetting=";
        QTest::newRow("LED below the range") << "LedBrightness: 7"
                                             << "training=n fai=n alt=n motor=n log=nnn flat=n led=20 dark=n trig=/ "
                                                "logSetting=";
        // An unreadable brightness falls back to 80 but still counts as present, so the result is
        // led=80 and not led=-(80). The presence of the line, not its value, sets the flag.
        QTest::newRow("LED not a number") << "LedBrightness: abc"
                                          << "training=n fai=n alt=n motor=n log=nnn flat=n led=80 dark=n trig=/ "
                                             "logSetting=";
        // The sign and the leading zero are accepted as in decimalInteger, so +090 gives 90.
        QTest::newRow("LED with a sign and zero") << "LedBrightness: +090"
                                                  << "training=n fai=n alt=n motor=n log=nnn flat=n led=90 dark=n "
                                                     "trig=/ logSetting=";
        // A key with nothing after its colon is treated like an unreadable number: 80, and
        // present.
        QTest::newRow("LED empty") << "LedBrightness:"
                                   << "training=n fai=n alt=n motor=n log=nnn flat=n led=80 dark=n trig=/ "
                                      "logSetting=";
        // The value ends at a second colon, so 1:2 gives 1. Blanks before the colon and around the
        // value are dropped, so the second line sets the time trigger to 3.
        QTest::newRow("value cut at its colon") << "AltitudeTrigger: 1:2\nTimeTrigger : 3 "
                                                << "training=n fai=n alt=n motor=n log=nnn flat=n led=-(80) dark=n "
                                                   "trig=1/3 logSetting=";
        // A repeated key overwrites in both directions: AlwaysOn goes from y to n and MotorLogging
        // from n to y, giving log=nyn.
        QTest::newRow("later line wins") << "AlwaysOn: y\nAlwaysOn: n\nMotorLogging: n\nMotorLogging: y"
                                         << "training=n fai=n alt=n motor=n log=nyn flat=n led=-(80) dark=n trig=/ "
                                            "logSetting=";
        // Lines that cannot be split at a colon are skipped without stopping the reading, so
        // AlwaysOn after them still takes effect.
        QTest::newRow("lines without a colon and blank lines") << "Training y\n   \n\nAlwaysOn:y"
                                                               << "training=n fai=n alt=n motor=n log=ynn flat=n "
                                                                  "led=-(80) dark=n trig=/ logSetting=";
        // Anything tried here other than flat, in either case, leaves the flag off, which is also
        // the default.
        QTest::newRow("vertical orientation") << "AVOrientation: vertical"
                                              << none;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, settings);
        QCOMPARE(describe(parseAltrovaConfig(text)), settings);
    }

    void readTypes_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QJsonObject>("hw");
        QTest::addColumn<QString>("result"); // "fw|hw" with "-" for none, or the failure
        QTest::newRow("both") << QJsonObject{{"FwType", "F5K_"}} << QJsonObject{{"hw_type", 2}} << "F5K_|2";
        // The fraction is cut off, not rounded: 2.9 gives 2, where rounding would give 3.
        QTest::newRow("truncated") << QJsonObject{{"FwType", "255"}} << QJsonObject{{"hw_type", 2.9}} << "255|2";
        QTest::newRow("missing") << QJsonObject{} << QJsonObject{} << "-|-";
        // A null value counts as missing and not as a wrong type, so it raises no failure.
        QTest::newRow("null") << QJsonObject{{"FwType", QJsonValue::Null}} << QJsonObject{{"hw_type", QJsonValue::Null}}
                              << "-|-";
        // A number is refused instead of being turned into the text 3, because the type is later
        // matched by its exact name.
        QTest::newRow("type is a number") << QJsonObject{{"FwType", 3}} << QJsonObject{}
                                          << "FormatException: FwType is not text";
        QTest::newRow("hardware is text") << QJsonObject{} << QJsonObject{{"hw_type", "2"}}
                                          << "FormatException: hw_type is not a number";
    }
    void readTypes()
    {
        QFETCH(QJsonObject, status);
        QFETCH(QJsonObject, hw);
        QFETCH(QString, result);
        // Both outcomes are compared with the same column. If a row that expects a failure does
        // not throw, the value text is compared with the failure text and the test fails.
        try {
            const std::optional<QString> fw = readFwType(status);
            const std::optional<int> type = readHwType(hw);
            QCOMPARE(fw.value_or("-") + u'|' + (type ? QString::number(*type) : QStringLiteral("-")), result);
        } catch (const std::exception &e) {
            QCOMPARE(failureText(e), result);
        }
        // With no hardware reply at all the type is simply absent; this is not an error.
        QCOMPARE(readHwType(std::nullopt), std::optional<int>());
    }

    void featureTable_data()
    {
        // The rows fix four results of one type: which switches and triggers are overwritten,
        // which controls are locked, and how the two trigger fields are labelled.
        QTest::addColumn<QString>("fwType");
        // Forced switches (training, FAI, altitude switch, motor; "?" kept) and triggers ("?" kept).
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QString>("locks");
        QTest::addColumn<QString>("labels");
        // The standard type overwrites nothing and, with the altitude switch and altitude logging
        // on, locks nothing.
        QTest::newRow("STD__") << "STD__" << "????|?/?" << "........" << "ALES+switch/time";
        QTest::newRow("FAI_F") << "FAI_F" << "0100|?/?" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("FAI_S") << "FAI_S" << "0101|?/?" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("F5L_5") << "F5L_5" << "0011|90/30" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("ALES2") << "ALES2" << "0011|120/30" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("F5K_") << "F5K_" << "0011|60/7" << "LLLLLLLL" << "ALES+switch/time";
        // The one type in this table that overwrites the time trigger but keeps the altitude
        // trigger. That field stays free, and there is no altitude switch to show.
        QTest::newRow("F3K_6") << "F3K_6" << "0011|?/7" << "LLLL.LLL" << "antizoom/time";
        // Differs from F5L_5 in the motor switch alone, which is forced off here and on there.
        QTest::newRow("F5L_7") << "F5L_7" << "0010|90/30" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("RCE_7") << "RCE_7" << "0010|120/240" << "LLLLLLLL" << "ALES+switch/time";
        QTest::newRow("F3G_") << "F3G_" << "0100|?/?" << "LLLLLLLL" << "ALES+switch/time";
        // The four switches are forced but both triggers stay free, unlike SPG_6, which has the
        // same forced values and locks them.
        QTest::newRow("SPT_5") << "SPT_5" << "0101|?/?" << "LLLL..LL" << "ALES+switch/time";
        QTest::newRow("SPG_6") << "SPG_6" << "0101|?/?" << "LLLLLLLL" << "energy+switch/time";
        // The logging switches and their setting stay free here along with the triggers; the other
        // types with forced switches lock the logging switches.
        QTest::newRow("K4-K6") << "K4-K6" << "0101|?/?" << "LLLL...." << "weight+switch/k4k6";
        // Unknown and absent types take the standard row but not its literal-name rules.
        QTest::newRow("255") << "255" << "????|?/?" << "......LL" << "ALES+switch/time";
        QTest::newRow("no type") << "<none>" << "????|?/?" << "......LL" << "ALES+switch/time";
        // Names are matched by case, so this spelling is an unknown type and its logging controls
        // are locked.
        QTest::newRow("lower case") << "std__" << "????|?/?" << "......LL" << "ALES+switch/time";
    }
    void featureTable()
    {
        QFETCH(QString, fwType);
        QFETCH(QString, forced);
        QFETCH(QString, locks);
        QFETCH(QString, labels);
        const std::optional<QString> type = typeOf(fwType);
        // Two opposite starting states show what is forced and what is kept.
        for (const bool seed : {true, false}) {
            AltrovaSettings s;
            s.training = s.faiMode = s.altitudeSwitch = s.motorEnable = seed;
            // Altitude logging has to be on, because its setting is also locked while it is off,
            // and that would hide the lock that comes from the type.
            s.alwaysOn = s.altitudeLogging = true;
            // The two triggers start with different values that no row forces, so a kept, a
            // replaced and a swapped trigger can be told apart.
            s.altitudeTrigger = QStringLiteral("11");
            s.timeTrigger = QStringLiteral("22");
            applyFirmwareConfig(type, s);
            const QString seedBit = seed ? QStringLiteral("1") : QStringLiteral("0");
            QString expected = forced;
            expected.replace(QStringLiteral("|?/"), QStringLiteral("|11/")).replace(QStringLiteral("/?"), QStringLiteral("/22"));
            expected.replace(u'?', seedBit);
            const QString got = QStringLiteral("%1%2%3%4|%5/%6")
                                    .arg(int(s.training))
                                    .arg(int(s.faiMode))
                                    .arg(int(s.altitudeSwitch))
                                    .arg(int(s.motorEnable))
                                    .arg(s.altitudeTrigger, s.timeTrigger);
            QCOMPARE(got, expected);
            // Applying again changes nothing: every refresh applies it.
            AltrovaSettings again = s;
            applyFirmwareConfig(type, again);
            // The full description is compared, so a second pass may not alter the logging,
            // brightness or orientation either.
            QCOMPARE(describe(again), describe(s));
            if (seed) {
                // The altitude switch is on here unless forced off, so the standard type's triggers are free.
                const SettingsLayout l = settingsLayout(type, std::nullopt, s);
                // The colons reach the helper functions, since the fetched columns of the same
                // names hide them in this scope.
                QCOMPARE(::locks(l), locks);
                QCOMPARE(::labels(l), labels);
            }
        }
    }

    void layoutRules_data()
    {
        QTest::addColumn<QString>("fwType");
        QTest::addColumn<bool>("altitudeSwitch");
        QTest::addColumn<bool>("altitudeLogging");
        QTest::addColumn<int>("hwType"); // -1: none
        QTest::addColumn<QString>("locks");
        QTest::addColumn<bool>("darkMode");
        // The standard type ties its triggers to the altitude switch. Off locks the fifth and
        // sixth place, and the next row shows them free again.
        QTest::newRow("standard, switch off: triggers locked") << "STD__" << false << true << 1 << "....LL.." << false;
        QTest::newRow("standard, switch on") << "STD__" << true << true << 2 << "........" << true;
        QTest::newRow("standard, altitude logging off") << "STD__" << true << false << 3 << ".......L" << false;
        // The tie between switch and triggers does not apply to an unknown type, although its
        // table row is the standard one.
        QTest::newRow("unknown type, switch off: triggers free") << "255" << false << true << -1 << "......LL" << false;
        // Of the hardware types tried, 0, 1, 2, 3 and none, the dark-mode switch appears for 2,
        // whatever the firmware type.
        QTest::newRow("K4-K6, switch off: triggers free") << "K4-K6" << false << true << 2 << "LLLL...." << true;
        // With altitude logging off its setting is locked even where the type leaves logging free.
        QTest::newRow("K4-K6, altitude logging off") << "K4-K6" << false << false << 0 << "LLLL...L" << false;
    }
    void layoutRules()
    {
        QFETCH(QString, fwType);
        QFETCH(bool, altitudeSwitch);
        QFETCH(bool, altitudeLogging);
        QFETCH(int, hwType);
        QFETCH(QString, locks);
        QFETCH(bool, darkMode);
        AltrovaSettings s;
        s.altitudeSwitch = altitudeSwitch;
        s.altitudeLogging = altitudeLogging;
        // The table cannot hold an absent number, so a negative one stands for it and is turned
        // into an empty optional here.
        const SettingsLayout l = settingsLayout(fwType, hwType < 0 ? std::nullopt : std::optional<int>(hwType), s);
        QCOMPARE(::locks(l), locks);
        QCOMPARE(l.showDarkMode, darkMode);
    }

    void switchRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("after");
        // The switch travels through the table as an int, which needs no metatype registration for
        // the enum; the test casts it back.
        const auto row = [](const char *name, const char *text, SettingsSwitch which, bool value, const char *after) {
            QTest::newRow(name) << QString::fromLatin1(text) << int(which) << value << QString::fromLatin1(after);
        };
        // after: training, FAI, altitude switch, motor | always on, motor logging, altitude logging | flat
        row("training on turns the others off", "FAImode:y\nAltitudeSwitch:y", SettingsSwitch::training, true,
            "1000|000|0");
        // The motor switch is outside the group of training, FAI and altitude switch, so it
        // survives while training goes off: 1001 becomes 0101.
        row("FAI on", "Training:y\nEmergencyMotorEnable:y", SettingsSwitch::faiMode, true, "0101|000|0");
        row("altitude switch on", "Training:y\nFAImode:y", SettingsSwitch::altitudeSwitch, true, "0010|000|0");
        // A text may hold two modes of the group at once. Turning one off leaves the other, so
        // 1010 becomes 1000.
        row("off changes only that one", "Training:y\nAltitudeSwitch:y", SettingsSwitch::altitudeSwitch, false,
            "1000|000|0");
        row("motor alone", "Training:y\nAlwaysOn:y", SettingsSwitch::motorEnable, true, "1001|100|0");
        // The logging switches exclude each other: turning one on clears the other two, so 101
        // becomes 010.
        row("logging on turns the others off", "AlwaysOn:y\nAltitudeLogging:y", SettingsSwitch::motorLogging, true,
            "0000|010|0");
        row("logging from none", "", SettingsSwitch::altitudeLogging, true, "0000|001|0");
        // Turning off the active logging switch is refused, so a user cannot end with none on.
        // None can still come from the text, as in the row before.
        row("the one that is on stays on", "MotorLogging:y", SettingsSwitch::motorLogging, false, "0000|010|0");
        row("orientation alone", "AlwaysOn:y", SettingsSwitch::orientationFlat, true, "0000|100|1");
    }
    void switchRules()
    {
        QFETCH(QString, text);
        QFETCH(int, which);
        QFETCH(bool, value);
        QFETCH(QString, after);
        AltrovaSettings s = parseAltrovaConfig(text);
        // The call changes the settings in place, and the whole state is compared afterwards so
        // that an unwanted side effect on another switch shows.
        checkValues(s, SettingsSwitch(which), value);
        const QString got = QStringLiteral("%1%2%3%4|%5%6%7|%8")
                                .arg(int(s.training))
                                .arg(int(s.faiMode))
                                .arg(int(s.altitudeSwitch))
                                .arg(int(s.motorEnable))
                                .arg(int(s.alwaysOn))
                                .arg(int(s.motorLogging))
                                .arg(int(s.altitudeLogging))
                                .arg(int(s.orientationFlat));
        QCOMPARE(got, after);
    }

    void form_data()
    {
        QTest::addColumn<QString>("fwType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("form");
        // Training, 200 and 1 from the text give way to the altitude switch, 60 and 7. A single
        // mode is sent as plain text, while the logging group is a list even with one entry.
        QTest::newRow("F5K_: forced over the text")
            << "F5K_" << "Training: y\nAltitudeTrigger: 200\nTimeTrigger: 1\nAlwaysOn: y"
            << "idCompMode=AltitudeSwitch & idAltitudeTrigger=60 & idTimeTrigger=7 & "
               "idMotorEnable=EmergencyMotorEnable & idLogMode=[AlwaysOn] & idAtitudeLoggingSetting= & "
               "idShowFlightOLED=ShowFlightOLED";
        // The altitude switch is forced on and sent although the layout has no control for it. The
        // time trigger 9 becomes 7 and the altitude trigger 45 is kept. With no logging switch on,
        // idLogMode is left out.
        QTest::newRow("F3K_6: altitude switch without a switch")
            << "F3K_6" << "AltitudeTrigger: 45\nTimeTrigger: 9"
            << "idCompMode=AltitudeSwitch & idAltitudeTrigger=45 & idTimeTrigger=7 & "
               "idMotorEnable=EmergencyMotorEnable & idAtitudeLoggingSetting= & idShowFlightOLED=ShowFlightOLED";
        // Trigger texts are not checked for being numbers, so abc is passed on. A missing time
        // trigger is still sent, as an empty field.
        QTest::newRow("unknown type: the text as it is")
            << "255" << "FAImode: y\nAltitudeTrigger: abc\nMotorLogging: y\nAtitudeLoggingSetting: 30\n"
                        "AVOrientation: flat"
            << "idCompMode=FAIMode & idAltitudeTrigger=abc & idTimeTrigger= & idLogMode=[MotorLogging] & "
               "idAtitudeLoggingSetting=30 & idAVOrientation=AVOrientationFlat & idShowFlightOLED=ShowFlightOLED";
        // Two modes at once change the type of idCompMode from text to a list.
        QTest::newRow("training with the altitude switch: a list")
            << "STD__" << "Training: y\nAltitudeSwitch: y\nAltitudeTrigger: 100\nTimeTrigger: 20"
            << "idCompMode=[Training,AltitudeSwitch] & idAltitudeTrigger=100 & idTimeTrigger=20 & "
               "idAtitudeLoggingSetting= & idShowFlightOLED=ShowFlightOLED";
        QTest::newRow("FAI mode with the altitude switch: a list")
            << "STD__" << "FAImode: y\nAltitudeSwitch: y"
            << "idCompMode=[FAIMode,AltitudeSwitch] & idAltitudeTrigger= & idTimeTrigger= & "
               "idAtitudeLoggingSetting= & idShowFlightOLED=ShowFlightOLED";
        // Training wins over FAI mode when both are on, and without the altitude switch the field
        // stays plain text.
        QTest::newRow("training with FAI mode: training only")
            << "STD__" << "Training: y\nFAImode: y"
            << "idCompMode=Training & idAltitudeTrigger= & idTimeTrigger= & idAtitudeLoggingSetting= & "
               "idShowFlightOLED=ShowFlightOLED";
        // The order of the list comes from the form, not from the text, which names altitude
        // logging first here.
        QTest::newRow("the logging group in order")
            << "STD__" << "AltitudeLogging: y\nAlwaysOn: y\nMotorLogging: y"
            << "idAltitudeTrigger= & idTimeTrigger= & idLogMode=[AlwaysOn,MotorLogging,AltitudeLogging] & "
               "idAtitudeLoggingSetting= & idShowFlightOLED=ShowFlightOLED";
        // The brightness is sent as an integer after limiting, 150 as #100, and is left out when
        // the text had no such line. Building the form takes no hardware type, so dark mode is
        // sent whether or not its switch is shown.
        QTest::newRow("brightness as a number, dark mode also when hidden")
            << "STD__" << "LedBrightness: 150\nDarkMode: y"
            << "idAltitudeTrigger= & idTimeTrigger= & idAtitudeLoggingSetting= & idShowFlightOLED=ShowFlightOLED & "
               "idLedBrightness=#100 & idDarkMode=DarkMode";
    }
    void form()
    {
        QFETCH(QString, fwType);
        QFETCH(QString, text);
        QFETCH(QString, form);
        AltrovaSettings s = parseAltrovaConfig(text);
        // The form is built from the settings alone and knows no firmware type, so the forced
        // values have to be written into them first. Without this step the F5K_ row would send the
        // training mode and 200.
        applyFirmwareConfig(fwType, s);
        QCOMPARE(describe(altrovaSettingsForm(s)), form);
    }
};

// Nothing here needs an event loop or a window, so the test runs without creating an application
// object.
QTEST_APPLESS_MAIN(AltrovaSettingsRulesTest)
#include "tst_altrova_settings_rules.moc"
