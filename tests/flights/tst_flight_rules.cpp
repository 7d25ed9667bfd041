// The flights list's and the flight tab's rules, as tables.
#include "flows/flights/flight_rules.h"

#include <QJsonDocument>
#include <QTest>

#include <ctime>
#include <limits>

namespace {
// A null text stands for a missing value.
std::optional<QString> opt(const QString &text)
{
    // The test is isNull, not isEmpty, so "" stays a value that is present but empty, and only a
    // default-made QString turns into nullopt.
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

// Builds a row from key and text pairs. A null text leaves its key out altogether, so a table can
// test an absent field by passing kNone for that cell.
FlightListRow rowOf(std::initializer_list<std::pair<const char *, QString>> cells)
{
    FlightListRow row;
    for (const auto &[key, value] : cells) {
        if (!value.isNull())
            row.insert(QString::fromLatin1(key), value);
    }
    return row;
}

// Default construction makes this null, which opt and rowOf tell apart from "". Giving it any
// text, even an empty one, would turn the "missing" rows into rows with a value.
const QString kNone; // a missing value
} // namespace

// QTest keeps table cells by meta type, so the types used in addColumn and QFETCH are declared
// here, at global scope and ahead of the test class.
Q_DECLARE_METATYPE(LoadState)
Q_DECLARE_METATYPE(FlightRules::LastFlightShown)
Q_DECLARE_METATYPE(std::optional<QString>)

class FlightRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot once before the tests, so the time zone is set before any rule
    // converts a time.
    void initTestCase();

    // Qt Test pairs the slots by name: striping_data fills the table, then striping runs once for
    // each row of it. Renaming one without the other breaks the pair.
    void striping_data();
    void striping();
    void formatDuration_data();
    void formatDuration();
    void formatHeight_data();
    void formatHeight();
    void formatDateYMD_data();
    void formatDateYMD();
    void subtitle_data();
    void subtitle();
    void flightNumberText_data();
    void flightNumberText();
    void motorTime_data();
    void motorTime();
    void flightTime_data();
    void flightTime();
    void heightText_data();
    void heightText();
    void lastFlightShown_data();
    void lastFlightShown();
    void statusValues_data();
    void statusValues();
    void clockRule_data();
    void clockRule();
    void flashPercentage_data();
    void flashPercentage();
    void launchTime_data();
    void launchTime();
    void plotFlightIds_data();
    void plotFlightIds();
    void gaugeSize_data();
    void gaugeSize();
};

// The zone is set for the whole process, so it holds for the UTC tests too. That is intended:
// formatDateYMD must ignore it while launchTime must follow it.
void FlightRulesTest::initTestCase()
{
    // Local time that is neither UTC nor on the same date as UTC at the test instants.
    qputenv("TZ", "Pacific/Auckland");
    // The C library may have read TZ already. This makes it take the new value before the first
    // conversion.
    tzset();
}

// The flag flips whenever a class 5 row's task number is not lower than that of the class 5 row
// before it. For 3 2 1 2 1 the numbers fall to 1, so the first three rows are false; the 2 rises
// and flips to true, and the last 1 falls and keeps it.
void FlightRulesTest::striping_data()
{
    QTest::addColumn<QList<FlightListRow>>("rows");
    QTest::addColumn<QList<bool>>("flags");

    // Makes a class 5 row that differs from the others only in its task number.
    const auto c5 = [](const char *task) {
        return rowOf({{"Firm_ver", QStringLiteral("5123")}, {"task_num", QString::fromLatin1(task)}});
    };
    const FlightListRow c4 = rowOf({{"Firm_ver", QStringLiteral("4105")}, {"task_num", QStringLiteral("1")}});
    QTest::newRow("tasks 3 2 1 2 1") << QList<FlightListRow>{c5("3"), c5("2"), c5("1"), c5("2"), c5("1")}
                                     << QList<bool>{false, false, false, true, true};
    // A class 4 row is false itself and leaves the running state alone. The 1 after the first one
    // is still compared with the 2 before it and stays false, and the 1 after the second keeps
    // true. The last 1 equals its predecessor, which flips the flag back to false.
    QTest::newRow("class 4 row among them")
        << QList<FlightListRow>{c5("3"), c5("2"), c4, c5("1"), c5("2"), c4, c5("1"), c5("1")}
        << QList<bool>{false, false, false, false, true, false, true, false};
    // With no Firm_ver, fw_ver decides the class. The equal task numbers make the second row flip,
    // which shows that both rows were taken as class 5.
    QTest::newRow("fw_ver 5010 without Firm_ver")
        << QList<FlightListRow>{rowOf({{"fw_ver", QStringLiteral("5010")}, {"task_num", QStringLiteral("1")}}),
                                rowOf({{"fw_ver", QStringLiteral("5010")}, {"task_num", QStringLiteral("1")}})}
        << QList<bool>{false, true};
    // Were fw_ver used for the first row, it would be class 5 with task 0, and the 1 after it
    // would flip to true. The false proves that 4105 decided.
    QTest::newRow("Firm_ver wins over fw_ver")
        << QList<FlightListRow>{rowOf({{"Firm_ver", QStringLiteral("4105")}, {"fw_ver", QStringLiteral("5010")}}),
                                c5("1")}
        << QList<bool>{false, false};
    // The missing task and "x" both give 0, so the second row equals the first and flips to true.
    // The 2 is higher than 0 and flips it back.
    QTest::newRow("missing or bad task counts as 0")
        << QList<FlightListRow>{rowOf({{"Firm_ver", QStringLiteral("5123")}}),
                                rowOf({{"Firm_ver", QStringLiteral("5123")}, {"task_num", QStringLiteral("x")}}),
                                c5("2")}
        << QList<bool>{false, true, false};
    // A firmware text that is no number puts the row outside class 5. Otherwise its task 0
    // followed by 1 would flip the second flag.
    QTest::newRow("firmware no number") << QList<FlightListRow>{rowOf({{"Firm_ver", QStringLiteral("abc")}}), c5("1")}
                                        << QList<bool>{false, false};
}

void FlightRulesTest::striping()
{
    QFETCH(QList<FlightListRow>, rows);
    QFETCH(QList<bool>, flags);
    QCOMPARE(FlightRules::calculatePajamaStriping(rows), flags);
}

// Each part is padded to at least two digits but never cut, and 255 in either part turns the whole
// text into dashes.
void FlightRulesTest::formatDuration_data()
{
    QTest::addColumn<QString>("mins");
    QTest::addColumn<QString>("secs");
    QTest::addColumn<QString>("shown");
    QTest::newRow("3 and 7") << "3" << "7" << "03:07";
    QTest::newRow("missing") << kNone << kNone << "00:00";
    QTest::newRow("minutes 255") << "255" << "10" << "--:--";
    QTest::newRow("seconds 255") << "10" << "255" << "--:--";
    QTest::newRow("100 minutes keep digits") << "120" << "5" << "120:05";
    // Text that is no number counts as 0 here, like a missing value, while digits out of range
    // give dashes. flightTimeText is stricter and shows "-" for such text.
    QTest::newRow("no number counts 0") << "x" << "5" << "00:05";
    // A byte each: anything past it is no time the logger counted.
    QTest::newRow("254 minutes") << "254" << "59" << "254:59";
    // 256 is the first value past the byte. Cut down to eight bits it would read as 0 and show a
    // believable 00:05.
    QTest::newRow("minutes past a byte") << "256" << "5" << "--:--";
    QTest::newRow("eleven nines") << "99999999999" << "99999999999" << "--:--";
    // Too many digits for a 64-bit parse must not be mistaken for text without a number, which
    // would count as 0 and show 03:00.
    QTest::newRow("seconds past 64 bits") << "3" << "99999999999999999999" << "--:--";
    QTest::newRow("negative seconds") << "3" << "-7" << "--:--";
}

void FlightRulesTest::formatDuration()
{
    QFETCH(QString, mins);
    QFETCH(QString, secs);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::formatDuration(opt(mins), opt(secs)), shown);
}

// Heights come in tenths of a metre and are shown with one decimal, so 1234 becomes 123.4 m. The
// values -1 and 255 mean no height, which is why 255 does not read 25.5 m.
void FlightRulesTest::formatHeight_data()
{
    QTest::addColumn<QString>("decimetres");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1234") << "1234" << "123.4 m";
    QTest::newRow("-1") << "-1" << "--- m";
    QTest::newRow("255") << "255" << "--- m";
    QTest::newRow("missing") << kNone << "--- m";
    // Text without a number shows as zero height, unlike a missing value, which shows dashes.
    QTest::newRow("no number") << "abc" << "0.0 m";
    // Only -1 is special among the small negatives; others are real heights below the start.
    QTest::newRow("-20") << "-20" << "-2.0 m";
    // Whole-number division gives -5 / 10 = 0 and drops the minus, so the sign needs care for
    // values from -9 to -2.
    QTest::newRow("-5 keeps its sign") << "-5" << "-0.5 m";
    // The mark for no height is matched on the parsed number, not on the text.
    QTest::newRow("-01 reads as -1") << "-01" << "--- m";
    // The logger stores a signed 32-bit number: anything beyond is no height.
    QTest::newRow("lowest 32-bit") << "-2147483648" << "-214748364.8 m";
    QTest::newRow("highest 32-bit") << "2147483647" << "214748364.7 m";
    QTest::newRow("below 32 bits") << "-2147483649" << "--- m";
    // One past the highest value would wrap to -2147483648 if it were narrowed before the range
    // check, and show as a huge negative height.
    QTest::newRow("past 32 bits") << "2147483648" << "--- m";
    QTest::newRow("lowest 64-bit") << "-9223372036854775808" << "--- m";
    QTest::newRow("highest 64-bit") << "9223372036854775807" << "--- m";
    QTest::newRow("past 64 bits") << "9223372036854775808" << "--- m";
    QTest::newRow("26 digits") << "-12345678901234567890123456" << "--- m";
}

void FlightRulesTest::formatHeight()
{
    QFETCH(QString, decimetres);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::formatHeight(opt(decimetres)), shown);
}

// The earliest second accepted is 1612137600, midnight UTC on 1 February 2021; one second less
// gives no date. The text is in UTC even though the process runs in Auckland time, where
// 1709579600 already falls on 5 March.
void FlightRulesTest::formatDateYMD_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("shown"); // null: no date
    QTest::newRow("before 2021-02") << "1612137599" << kNone;
    QTest::newRow("2021-02-01 in UTC") << "1612137600" << "21/02/01 00:00:00";
    QTest::newRow("UTC, not local") << "1709579600" << "24/03/04 19:13:20";
    QTest::newRow("-1") << "-1" << kNone;
    QTest::newRow("no number") << "abc" << kNone;
    QTest::newRow("missing") << kNone << kNone;
    // The logger keeps an unsigned 32-bit second.
    QTest::newRow("last 32-bit second") << "4294967295" << "06/02/07 06:28:15";
    // Narrowed to 32 bits this would become 0, so the range has to be checked on the wide number.
    QTest::newRow("past 32 bits") << "4294967296" << kNone;
    QTest::newRow("highest 64-bit") << "9223372036854775807" << kNone;
    QTest::newRow("past 64 bits") << "9223372036854775808" << kNone;
}

void FlightRulesTest::formatDateYMD()
{
    QFETCH(QString, seconds);
    QFETCH(QString, shown);
    // The rule returns an optional, so a null cell in the table expects nullopt rather than an
    // empty text.
    QCOMPARE(FlightRules::formatDateYMD(opt(seconds)), opt(shown));
}

// The parts are joined with " - ", and a part that is absent takes its separator with it. Firmware
// 5123 is shown as F5K_1.23, and only class 5 adds the task and launch parts.
void FlightRulesTest::subtitle_data()
{
    QTest::addColumn<FlightListRow>("row");
    QTest::addColumn<QString>("shown");
    QTest::newRow("class 5: firmware, date, task and launch")
        << rowOf({{"Firm_ver", QStringLiteral("5123")}, {"takeoff_localsecs", QStringLiteral("1612137600")},
                  {"comp_num", QStringLiteral("4")}, {"task_num", QStringLiteral("2")}})
        << "F5K_1.23 - 21/02/01 00:00:00 - Task Seq # 4 - Launch# 2";
    // The two numbers are not left out when missing: class 5 shows them as 0.
    QTest::newRow("class 5 without task numbers")
        << rowOf({{"fw_ver", QStringLiteral("5123")}}) << "F5K_1.23 - Task Seq # 0 - Launch# 0";
    // This firmware text is shown as it stands, and comp_num and task_num are ignored although the
    // row has them. The take-off second is found under take_off_localsecs when takeoff_localsecs
    // is absent.
    QTest::newRow("other class: no task, date under its second name")
        << rowOf({{"Firm_ver", QStringLiteral("4.1.36")}, {"take_off_localsecs", QStringLiteral("1612137600")},
                  {"comp_num", QStringLiteral("4")}, {"task_num", QStringLiteral("2")}})
        << "4.1.36 - 21/02/01 00:00:00";
    // Firmware -1 counts as none and the second is one too early, so no part is left and the
    // result is empty, without a stray separator.
    QTest::newRow("no firmware, date too early") << rowOf({{"Firm_ver", QStringLiteral("-1")},
                                                           {"takeoff_localsecs", QStringLiteral("1612137599")}})
                                                 << "";
    // Numbers too large for their fields fall back to 0, just like missing ones.
    QTest::newRow("numbers past their fields")
        << rowOf({{"Firm_ver", QStringLiteral("5123")}, {"comp_num", QStringLiteral("99999999999")},
                  {"task_num", QStringLiteral("12345678901234567890")}})
        << "F5K_1.23 - Task Seq # 0 - Launch# 0";
    // A firmware number out of range loses its own part and does not count as class 5 either, so
    // no task part follows the date.
    QTest::newRow("firmware number past 16 bits")
        << rowOf({{"Firm_ver", QStringLiteral("9223372036854775807")}, {"takeoff_localsecs", QStringLiteral("1612137600")}})
        << "21/02/01 00:00:00";
    // The numbers are parsed and printed anew, so a plus sign and leading zeros vanish.
    QTest::newRow("task numbers as the logger holds them")
        << rowOf({{"Firm_ver", QStringLiteral("5123")}, {"comp_num", QStringLiteral("+04")},
                  {"task_num", QStringLiteral("002")}})
        << "F5K_1.23 - Task Seq # 4 - Launch# 2";
    QTest::newRow("date past its range leaves no empty part")
        << rowOf({{"Firm_ver", QStringLiteral("5123")}, {"takeoff_localsecs", QStringLiteral("9223372036854775807")},
                  {"comp_num", QStringLiteral("4")}, {"task_num", QStringLiteral("2")}})
        << "F5K_1.23 - Task Seq # 4 - Launch# 2";
}

void FlightRulesTest::subtitle()
{
    QFETCH(FlightListRow, row);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::subtitle(row), shown);
}

// The badge of a row and the chart's title: the number the logger's field
// holds, else "?".
void FlightRulesTest::flightNumberText_data()
{
    // This column holds the optional itself, so the rows need no opt() and can tell an empty text
    // from a missing one directly.
    QTest::addColumn<std::optional<QString>>("number");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a flight") << std::optional<QString>("27") << "27";
    // Blanks, sign and zeros are accepted on input, and the text shown is made from the parsed
    // number.
    QTest::newRow("zeros and a sign") << std::optional<QString>(" +007 ") << "7";
    QTest::newRow("the last one the field holds") << std::optional<QString>("4294967294") << "4294967294";
    // 4294967295 is 0xFFFFFFFF, the mark of an empty slot, so the highest real flight number is
    // one less.
    QTest::newRow("all ones: an empty slot") << std::optional<QString>("4294967295") << "?";
    QTest::newRow("past 64 bits") << std::optional<QString>("99999999999999999999") << "?";
    QTest::newRow("zero") << std::optional<QString>("0") << "?";
    QTest::newRow("negative") << std::optional<QString>("-3") << "?";
    QTest::newRow("no number") << std::optional<QString>("12a") << "?";
    QTest::newRow("empty") << std::optional<QString>("") << "?";
    QTest::newRow("missing") << std::optional<QString>() << "?";
}

void FlightRulesTest::flightNumberText()
{
    QFETCH(std::optional<QString>, number);
    // QTEST reads the expected value from the named column itself. The result must have the type
    // of that column, QString.
    QTEST(FlightRules::flightNumberText(number), "shown");
}

// The difference in milliseconds is rounded up to whole seconds: 1500 gives 2 and 60300 gives 61,
// while 60000 stays 60. The list shows only a positive time, whereas the tab also shows zero and
// negative ones.
void FlightRulesTest::motorTime_data()
{
    QTest::addColumn<QString>("takeOff");
    QTest::addColumn<QString>("motorOff");
    QTest::addColumn<QString>("listShown"); // null: nothing shown
    QTest::addColumn<QString>("tabShown");
    QTest::newRow("1500 ms") << "10000" << "11500" << "2s" << "2 s";
    QTest::newRow("60.3 s") << "10000" << "70300" << "61s" << "61 s";
    QTest::newRow("exactly 60 s") << "10000" << "70000" << "60s" << "60 s";
    QTest::newRow("equal") << "10000" << "10000" << kNone << "0 s";
    // Rounding goes upwards, not away from zero: -1000 ms is exactly -1 s, and in the smallest
    // difference below -4294967.294 becomes -4294967.
    QTest::newRow("before take-off") << "10000" << "9000" << kNone << "-1 s";
    // The unset mark lies inside the 32-bit range, so a range check alone would let it through and
    // show a motor time of weeks.
    QTest::newRow("motor-off unset 0xFFFFFFFF") << "10000" << "4294967295" << kNone << "-";
    QTest::newRow("motor-off 0") << "10000" << "0" << kNone << "-";
    QTest::newRow("take-off 0") << "0" << "5000" << kNone << "-";
    QTest::newRow("take-off missing") << kNone << "5000" << kNone << "-";
    QTest::newRow("no number") << "10000" << "x" << kNone << "-";
    // Both are readings of the logger's unsigned 32-bit clock.
    QTest::newRow("largest difference") << "1" << "4294967294" << "4294968s" << "4294968 s";
    // The difference is -4294967294 ms, which fits neither a signed nor an unsigned 32-bit number,
    // so the subtraction needs 64 bits.
    QTest::newRow("smallest difference") << "4294967295" << "1" << kNone << "-4294967 s";
    QTest::newRow("motor-off past 32 bits") << "1" << "4294967296" << kNone << "-";
    QTest::newRow("take-off negative") << "-1" << "5000" << kNone << "-";
    QTest::newRow("100000000000000 s") << "1" << "100000000000000001" << kNone << "-";
    QTest::newRow("motor-off past 64 bits") << "1" << "9223372036854775808" << kNone << "-";
}

void FlightRulesTest::motorTime()
{
    QFETCH(QString, takeOff);
    QFETCH(QString, motorOff);
    QFETCH(QString, listShown);
    QFETCH(QString, tabShown);
    const FlightListRow row = rowOf({{"take_off_millis", takeOff}, {"throttle_shut_millis", motorOff}});
    const auto seconds = FlightRules::motorSeconds(row);
    // motorSeconds gives a bare number or nothing. The "s" is added here so that one text column
    // can cover both cases.
    QCOMPARE(seconds ? std::optional<QString>(QString::number(*seconds) + u's') : std::nullopt, opt(listShown));
    QCOMPARE(FlightRules::motorTimeText(row), tabShown);
}

// The time is laid out as in formatDuration, but anything invalid gives a single dash. A missing
// part still counts as 0.
void FlightRulesTest::flightTime_data()
{
    QTest::addColumn<QString>("mins");
    QTest::addColumn<QString>("secs");
    QTest::addColumn<QString>("shown");
    QTest::newRow("3 and 7") << "3" << "7" << "03:07";
    QTest::newRow("both missing") << kNone << kNone << "00:00";
    QTest::newRow("seconds missing") << "12" << kNone << "12:00";
    QTest::newRow("three digits stay whole") << "120" << "5" << "120:05";
    // What the logger does not count is no time: 255 means "not available".
    QTest::newRow("minutes 255") << "255" << "7" << "-";
    QTest::newRow("eleven nines") << "99999999999" << "99999999999" << "-";
    QTest::newRow("seconds past 64 bits") << "3" << "99999999999999999999" << "-";
    // Here an unreadable part voids the whole time, where formatDuration would count it as 0.
    QTest::newRow("no number") << "3" << "x" << "-";
}

void FlightRulesTest::flightTime()
{
    QFETCH(QString, mins);
    QFETCH(QString, secs);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::flightTimeText(rowOf({{"flight_mins", mins}, {"flight_secs", secs}})), shown);
}

// The field already holds text in metres, so the rule only adds the unit and does not divide as
// formatHeight does. A dash passes through without a unit, so "- m" never appears.
void FlightRulesTest::heightText_data()
{
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a value") << "85.3" << "85.3 m";
    QTest::newRow("a dash") << "-" << "-";
    QTest::newRow("missing") << kNone << "-";
}

void FlightRulesTest::heightText()
{
    QFETCH(QString, height);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::heightText(rowOf({{"F5J_height", height}})), shown);
}

// The load state decides first, and the flight number is looked at only once the state is present.
// A missing number, 0 or -1 then means no flights, while an unusable one counts as a failed read.
void FlightRulesTest::lastFlightShown_data()
{
    using Shown = FlightRules::LastFlightShown;
    QTest::addColumn<LoadState>("state");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Shown>("shown");
    QTest::newRow("not asked") << LoadState::notAsked << false << kNone << Shown::notAsked;
    QTest::newRow("loading") << LoadState::loading << false << kNone << Shown::loading;
    // The flight from an earlier read must not be shown as the current answer while a new read
    // runs.
    QTest::newRow("loading, an earlier flight kept") << LoadState::loading << true << "3" << Shown::loading;
    QTest::newRow("failed") << LoadState::failed << false << kNone << Shown::failed;
    QTest::newRow("read, no map") << LoadState::present << false << kNone << Shown::none;
    QTest::newRow("no FLTnum") << LoadState::present << true << kNone << Shown::none;
    QTest::newRow("0") << LoadState::present << true << "0" << Shown::none;
    QTest::newRow("-1") << LoadState::present << true << "-1" << Shown::none;
    QTest::newRow("1") << LoadState::present << true << "1" << Shown::flight;
    QTest::newRow("blanks around 12") << LoadState::present << true << " 12 " << Shown::flight;
    QTest::newRow("highest flight number") << LoadState::present << true << "4294967294" << Shown::flight;
    // An answer that names no flight number of the logger's is a read that failed.
    QTest::newRow("no number") << LoadState::present << true << "abc" << Shown::failed;
    QTest::newRow("empty slot mark") << LoadState::present << true << "4294967295" << Shown::failed;
    QTest::newRow("24 digits") << LoadState::present << true << "123456789012345678901234" << Shown::failed;
}

void FlightRulesTest::lastFlightShown()
{
    QFETCH(LoadState, state);
    QFETCH(bool, present);
    QFETCH(QString, number);
    QFETCH(FlightRules::LastFlightShown, shown);
    // The map also gets flight_mins, so a null number yields a map that has content but no FLTnum,
    // which differs from having no map.
    std::optional<FlightRules::LastFlight> flight;
    if (present)
        flight = rowOf({{"FLTnum", number}, {"flight_mins", QStringLiteral("3")}});
    QCOMPARE(FlightRules::lastFlightShown(state, flight), shown);
    // hasFlights sees the map but not the state, so the two rules can be compared only for a
    // finished read. With an earlier flight kept while loading, the shown value is loading
    // whatever the map holds.
    if (state == LoadState::present)
        QCOMPARE(FlightRules::hasFlights(flight), shown == FlightRules::LastFlightShown::flight);
}

// Each value is a text and a flag for the error colour. Loading replaces even a good earlier value
// and is not an error; not asked, by contrast, is flagged like a read that told nothing.
void FlightRulesTest::statusValues_data()
{
    QTest::addColumn<LoadState>("state");
    QTest::addColumn<QString>("rtc");
    QTest::addColumn<QString>("ui");
    QTest::addColumn<QString>("rtcShown");
    QTest::addColumn<bool>("rtcError");
    QTest::addColumn<QString>("uiShown");
    QTest::addColumn<bool>("uiError");
    QTest::newRow("read") << LoadState::present << "RTC OK" << "UI 2.3" << "OK" << false << "UI 2.3" << false;
    QTest::newRow("read, nothing told") << LoadState::present << kNone << kNone << "N/A" << true << "N/A" << true;
    QTest::newRow("loading") << LoadState::loading << kNone << kNone << "Loading..." << false << "Loading..." << false;
    QTest::newRow("loading over a good clock") << LoadState::loading << "RTC OK" << "UI 2.3" << "Loading..." << false
                                               << "Loading..." << false;
    // A failed read is never "nothing": it says so in the error colour.
    QTest::newRow("failed over Wi-Fi") << LoadState::failed << "Error" << "Unknown" << "Error" << true << "Unknown"
                                       << true;
    // Without any text from the device a failed read falls back to "Error" for the clock and
    // "Unknown" for the version, the same result as the row above, where those texts were
    // delivered.
    QTest::newRow("failed over Bluetooth") << LoadState::failed << kNone << kNone << "Error" << true << "Unknown" << true;
    QTest::newRow("not asked") << LoadState::notAsked << kNone << kNone << "N/A" << true << "N/A" << true;
}

void FlightRulesTest::statusValues()
{
    QFETCH(LoadState, state);
    QFETCH(QString, rtc);
    QFETCH(QString, ui);
    QFETCH(QString, rtcShown);
    QFETCH(bool, rtcError);
    QFETCH(QString, uiShown);
    QFETCH(bool, uiError);
    const QString loading = QStringLiteral("Loading...");
    // The parentheses around the expected values are needed because the macro would split its
    // arguments at the comma inside the braces.
    QCOMPARE(FlightRules::clockValue(state, opt(rtc), QStringLiteral("OK"), loading),
             (FlightRules::StatusValue{rtcShown, rtcError}));
    QCOMPARE(FlightRules::uiVersionValue(state, opt(ui), loading), (FlightRules::StatusValue{uiShown, uiError}));
}

// The clock is good only when the text, with outer blanks removed, is exactly "RTC OK"; it then
// shows the caller's own wording. Other texts are tidied for display.
void FlightRulesTest::clockRule_data()
{
    QTest::addColumn<QString>("rtc");
    QTest::addColumn<bool>("good");
    QTest::addColumn<QString>("shown");
    QTest::newRow("RTC OK") << "RTC OK" << true << "OK";
    QTest::newRow("RTC OK with blanks") << "  RTC OK\n" << true << "OK";
    // Besides the break and the stop, the word "Found" goes as well.
    QTest::newRow("NO AVSync Found.<br>") << "NO AVSync Found.<br>" << false << "NO AVSync";
    // The break is deleted, not replaced by a blank, so the two sentences run together.
    QTest::newRow("breaks and stops removed") << "RTC lost.<br>Set time." << false << "RTC lostSet time";
    QTest::newRow("missing") << kNone << false << "N/A";
    QTest::newRow("Error") << "Error" << false << "Error";
    QTest::newRow("ok in lower case is not good") << "rtc ok" << false << "rtc ok";
}

void FlightRulesTest::clockRule()
{
    QFETCH(QString, rtc);
    QFETCH(bool, good);
    QFETCH(QString, shown);
    QCOMPARE(FlightRules::clockIsGood(opt(rtc)), good);
    QCOMPARE(FlightRules::clockText(opt(rtc), QStringLiteral("OK")), shown);
}

// The share is used / maximum * 100, rounded to the nearest whole number with halves going up: 1
// of 8 is 12.5 and shows 13%. A counter that is missing or invalid, or a maximum of 0, gives N/A.
void FlightRulesTest::flashPercentage_data()
{
    QTest::addColumn<QByteArray>("status"); // JSON; empty: no status map
    QTest::addColumn<QString>("shown");
    QTest::newRow("a quarter") << QByteArray(R"({"numberOfRecordsUsed":50,"maxRecordsAllowed":200})") << "25%";
    QTest::newRow("rounded down") << QByteArray(R"({"numberOfRecordsUsed":1,"maxRecordsAllowed":3})") << "33%";
    QTest::newRow("rounded up") << QByteArray(R"({"numberOfRecordsUsed":2,"maxRecordsAllowed":3})") << "67%";
    QTest::newRow("a half rounds up") << QByteArray(R"({"numberOfRecordsUsed":1,"maxRecordsAllowed":8})") << "13%";
    QTest::newRow("maximum 0") << QByteArray(R"({"numberOfRecordsUsed":5,"maxRecordsAllowed":0})") << "N/A";
    QTest::newRow("used missing") << QByteArray(R"({"maxRecordsAllowed":100})") << "N/A";
    QTest::newRow("not a number") << QByteArray(R"({"numberOfRecordsUsed":"many","maxRecordsAllowed":100})") << "N/A";
    // Counters may come as JSON strings too, with blanks around the digits.
    QTest::newRow("numbers as text") << QByteArray(R"({"numberOfRecordsUsed":"50","maxRecordsAllowed":" 200 "})") << "25%";
    QTest::newRow("share past 64 bits") << QByteArray(R"({"numberOfRecordsUsed":1e300,"maxRecordsAllowed":1})") << "N/A";
    QTest::newRow("endless share") << QByteArray(R"({"numberOfRecordsUsed":1e300,"maxRecordsAllowed":1e-300})") << "N/A";
    // The counters are whole numbers of 32 bits at most.
    QTest::newRow("largest counters") << QByteArray(R"({"numberOfRecordsUsed":4294967295,"maxRecordsAllowed":4294967295})")
                                      << "100%";
    QTest::newRow("counter past 32 bits") << QByteArray(R"({"numberOfRecordsUsed":4294967296,"maxRecordsAllowed":100})")
                                          << "N/A";
    QTest::newRow("negative counter") << QByteArray(R"({"numberOfRecordsUsed":-5,"maxRecordsAllowed":100})") << "N/A";
    QTest::newRow("counter with a fraction") << QByteArray(R"({"numberOfRecordsUsed":2.5,"maxRecordsAllowed":10})")
                                             << "N/A";
    QTest::newRow("counter text past 64 bits")
        << QByteArray(R"({"numberOfRecordsUsed":"99999999999999999999","maxRecordsAllowed":100})") << "N/A";
    QTest::newRow("no status") << QByteArray() << "N/A";
}

void FlightRulesTest::flashPercentage()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, shown);
    std::optional<QJsonObject> map;
    // An empty cell leaves the optional unset. Malformed JSON would instead become an empty
    // object, so the text of a new row must parse for it to test what its name says.
    if (!status.isEmpty())
        map = QJsonDocument::fromJson(status).object();
    QCOMPARE(FlightRules::flashPercentage(map), shown);
}

// Unlike formatDateYMD, this rule shows local time, in a layout that depends on the language: cs
// puts blanks in the date, en puts the month first, and cs and es drop the leading zero of the
// hour.
void FlightRulesTest::launchTime_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // 2024-03-04 19:13:20 UTC is 2024-03-05 08:13 in Auckland.
    const QString instant = QStringLiteral("1709579600");
    QTest::newRow("cs") << "cs" << instant << "05. 03. 2024" << "8:13";
    QTest::newRow("de") << "de" << instant << "05.03.2024" << "08:13";
    QTest::newRow("en") << "en" << instant << "03/05/2024" << "08:13";
    QTest::newRow("es") << "es" << instant << "05/03/2024" << "8:13";
    QTest::newRow("fr") << "fr" << instant << "05/03/2024" << "08:13";
    QTest::newRow("it") << "it" << instant << "05/03/2024" << "08:13";
    // Midnight UTC is 13:00 in Auckland in summer. The limit is checked on the UTC second, not on
    // the local date.
    QTest::newRow("first valid second") << "de" << "1612137600" << "01.02.2021" << "13:00";
    QTest::newRow("before 2021-02") << "en" << "1612137599" << "No Date" << "-";
    QTest::newRow("no number") << "en" << "abc" << "No Date" << "-";
    QTest::newRow("missing") << "en" << kNone << "No Date" << "-";
    QTest::newRow("last 32-bit second") << "en" << "4294967295" << "02/07/2106" << "19:28";
    QTest::newRow("past 32 bits") << "en" << "4294967296" << "No Date" << "-";
    QTest::newRow("highest 64-bit") << "en" << "9223372036854775807" << "No Date" << "-";
}

void FlightRulesTest::launchTime()
{
    QFETCH(QString, language);
    QFETCH(QString, seconds);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // The text for a missing date comes from the caller, while the dash for the time comes from
    // the rule.
    const auto [shownDate, shownTime] = FlightRules::launchTime(opt(seconds), language, QStringLiteral("No Date"));
    QCOMPARE(shownDate, date);
    QCOMPARE(shownTime, time);
    // The line of the tab: no separator beside a part that is not there.
    const QString line = FlightRules::launchText(opt(seconds), language, QStringLiteral("No Date"));
    // A dash for the time marks a launch without a date, and then the line is the date text alone;
    // otherwise two blanks join the parts.
    QCOMPARE(line, time == QLatin1String("-") ? date : date + QStringLiteral("  ") + time);
}

// The ids run downwards from the newest flight to 1, and the list stops after 65535 entries.
void FlightRulesTest::plotFlightIds_data()
{
    QTest::addColumn<qint64>("newest");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("3") << qint64(3) << 3 << "3" << "1";
    QTest::newRow("1") << qint64(1) << 1 << "1" << "1";
    QTest::newRow("0") << qint64(0) << 0 << kNone << kNone;
    QTest::newRow("65535") << qint64(65535) << 65535 << "65535" << "1";
    // The cut drops the oldest ids: 4000000000 - 65535 + 1 = 3999934466 is the last one kept. The
    // number is past a 32-bit int, hence the qint64 column.
    QTest::newRow("absurd number is cut") << qint64(4000000000) << 65535 << "4000000000" << "3999934466";
}

void FlightRulesTest::plotFlightIds()
{
    QFETCH(qint64, newest);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const QStringList ids = FlightRules::plotFlightIds(newest);
    QCOMPARE(ids.size(), count);
    // first() and last() must not be called on an empty list, which is what newest 0 gives.
    if (count > 0) {
        QCOMPARE(ids.first(), first);
        QCOMPARE(ids.last(), last);
    }
    // The other rows check just the length and both ends; this short one proves the order in
    // between.
    if (newest == 3)
        QCOMPARE(ids, (QStringList{"3", "2", "1"}));
}

// The size follows the window width between limits that depend on the number of gauges. One gauge
// stays at 140 however narrow the window is, and 400 with two gauges falls between the narrow and
// the wide result.
void FlightRulesTest::gaugeSize_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("gauges");
    QTest::addColumn<int>("size");
    QTest::newRow("two, wide window") << 1200 << 2 << 130;
    QTest::newRow("two, 400") << 400 << 2 << 124;
    QTest::newRow("two, narrow") << 200 << 2 << 70;
    QTest::newRow("one, wide window") << 1200 << 1 << 150;
    QTest::newRow("one, narrow") << 200 << 1 << 140;
    // Taking a margin off the smallest int would overflow, so the width has to be limited before
    // any such step.
    QTest::newRow("smallest int width") << std::numeric_limits<int>::min() << 1 << 140;
}

void FlightRulesTest::gaugeSize()
{
    QFETCH(int, windowWidth);
    QFETCH(int, gauges);
    QFETCH(int, size);
    QCOMPARE(FlightRules::gaugeSize(windowWidth, gauges), size);
}

// Supplies main(), which runs the slots of the class. The moc file is included after it because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(FlightRulesTest)
#include "tst_flight_rules.moc"
