/*
 * Checks how a flight's JSON map turns into export tables, CSV bytes, a workbook and a suggested
 * file name. Fixtures are parsed by json(), and the tables that come back are flattened by
 * cellText() and tableText() into strings that carry each cell's kind, so a comparison fails on an
 * integer that should be a real as well as on a wrong value. Slots ending in _data fill the rows
 * that Qt Test feeds one at a time to the slot of the same name. Process state changes just in the
 * time zone test, where TimeZoneScope puts it back.
 */
#include "support/zip_entries.h"
#include "utils/export/flight_export.h"
#include "utils/failures.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <ctime>
#include <limits>

namespace {

// A malformed fixture aborts the run. Returning an empty object instead would make it look like
// the deliberate "{}" cases and could let a wrong test pass.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", text, qPrintable(error.errorString()));
    return doc.object();
}

// A cell with its kind: i:12 (integer), r:1.5 (real), t:abc (text), - (none).
QString cellText(const ExportCell &cell)
{
    // The prefix keeps the integer 5 apart from the real 5.0, since both would otherwise print as
    // 5.
    if (const auto *i = std::get_if<qint64>(&cell))
        return "i:" + QString::number(*i);
    // Seventeen significant digits identify a double exactly, so expected texts show the nearest
    // binary value: 1234 / 10 appears as 123.40000000000001, not 123.4.
    if (const auto *d = std::get_if<double>(&cell))
        return "r:" + QString::number(*d, 'g', 17);
    if (const auto *s = std::get_if<QString>(&cell))
        return "t:" + *s;
    return "-";
}

// Gives one string per table row. Cells are joined by a space and texts may hold spaces
// themselves, so the kind prefixes mark where a cell starts. A row with fewer cells simply gives a
// shorter string, with nothing put in for the missing ones.
QStringList tableText(const ExportTable &table)
{
    QStringList rows;
    for (const ExportRow &row : table) {
        QStringList cells;
        for (const ExportCell &c : row)
            cells << cellText(c);
        rows << cells.join(' ');
    }
    return rows;
}

// The two layouts share their first four columns and differ from the fifth on. QString decodes
// these literals as UTF-8, so µ and · must be stored that way in the source.
const QString kHeader300 = "t:Record t:Time (s) t:Altitude (m) t:PWM In (µs) t:Energy (W·min) t:Current (A) t:Voltage (V)";
const QString kHeader200 = "t:Record t:Time (s) t:Altitude (m) t:PWM In (µs) t:PWM Out (µs)";

// Sets the process time zone for the lifetime of the object.
class TimeZoneScope {
public:
    // Both members are read before the body overwrites TZ. qgetenv() returns an empty array for an
    // unset variable and for an empty one alike, so m_had keeps the two cases apart.
    explicit TimeZoneScope(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library may keep the zone it has already read; tzset() makes it look at TZ again.
        tzset();
    }
    // Also runs when a failed comparison returns early from the test, so the changed zone can't
    // leak into later tests.
    ~TimeZoneScope()
    {
        // Putting back an empty TZ where there was none would not restore the old state: an empty
        // value means UTC, an unset one means the system's zone.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

class FlightExportTest : public QObject {
    Q_OBJECT
private slots:
    void records_data();
    void records();
    void summary_data();
    void summary();
    void round_data();
    void round();
    void csvCell_data();
    void csvCell();
    void csvHasByteOrderMarkSemicolonsAndNewlineAfterEveryRow();
    void datesAndNamesAreUtcInEveryTimeZone_data();
    void datesAndNamesAreUtcInEveryTimeZone();
    void suggestedName_data();
    void suggestedName();
    void encodeFailsOnSamplesThatAreNotNumbers_data();
    void encodeFailsOnSamplesThatAreNotNumbers();
    void workbookHoldsSummaryThenRecords();
};

// The expected rows show the scaling: time is divided by 1000, and altitude and the columns after
// PWM In by 10, while record and PWM In are taken as they are. In those two columns numeric text
// is read as a number, and true and null give 0.
void FlightExportTest::records_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QStringList>("rows");

    // Traced: 1500 becomes 1.5 s, 1234 becomes 123.4 m, 57 becomes 5.7, 123 becomes 12.3 and 118
    // becomes 11.8.
    QTest::newRow("data_ver 300 sample")
        << json(R"({"data_ver":300,"records":[[12,1500,1234,1510,57,123,118]]})")
        << QStringList{kHeader300, "i:12 r:1.5 r:123.40000000000001 i:1510 r:5.7000000000000002 r:12.300000000000001 "
                                   "r:11.800000000000001"};
    // A quotient without a fraction becomes an integer cell, so 2000 gives i:2 while 1234 gives
    // r:1.234. Negative values keep their sign.
    QTest::newRow("times: integral, thousandths, negative")
        << json(R"({"data_ver":300,"records":[[0,2000,0,0,0,0,0],[1,1234,5,0,0,0,0],[2,1,-5,0,0,0,0],[3,-1500,1235,0,0,0,0]]})")
        << QStringList{kHeader300, "i:0 i:2 i:0 i:0 i:0 i:0 i:0", "i:1 r:1.234 r:0.5 i:0 i:0 i:0 i:0",
                       "i:2 r:0.001 r:-0.5 i:0 i:0 i:0 i:0", "i:3 r:-1.5 r:123.5 i:0 i:0 i:0 i:0"};
    // PWM Out is scaled although PWM In is not: 15000 gives 1500 beside an untouched 1480.
    QTest::newRow("data_ver 200 sample")
        << json(R"({"data_ver":200,"records":[[3,100,50,1480,15000]]})")
        << QStringList{kHeader200, "i:3 r:0.10000000000000001 i:5 i:1480 i:1500"};
    // The last three columns come together or not at all: rows of five or six values are cut to
    // four cells. The row of three values and the text "x" are dropped, and the rows after them
    // still follow.
    QTest::newRow("short rows in a data_ver 300 flight")
        << json(R"({"data_ver":300,"records":[[1,1000,10,1500,5],[2,1000,10],[3,1000,10,1500,5,6],"x",[4,1000,10,1500]]})")
        << QStringList{kHeader300, "i:1 i:1 i:1 i:1500", "i:3 i:1 i:1 i:1500", "i:4 i:1 i:1 i:1500"};
    // In this layout the fifth column is optional by itself, and values beyond it are ignored.
    QTest::newRow("short and long rows in a data_ver 200 flight")
        << json(R"({"data_ver":200,"records":[[1,1000,10,1500],[2,1000,10,1500,20,30,40]]})")
        << QStringList{kHeader200, "i:1 i:1 i:1 i:1500", "i:2 i:1 i:1 i:1500 i:2"};
    QTest::newRow("data_ver as text 300 selects the 300 layout")
        << json(R"({"data_ver":"300","records":[[1,1000,10,1500,20,30,40]]})")
        << QStringList{kHeader300, "i:1 i:1 i:1 i:1500 i:2 i:3 i:4"};
    // Rounding would give 301 and with it the other layout, so this case tells truncation from
    // rounding.
    QTest::newRow("data_ver 300.7 truncates to 300")
        << json(R"({"data_ver":300.7,"records":[]})") << QStringList{kHeader300};
    // The 300 layout needs exactly 300. Values below and above it both get five columns, even when
    // the row holds seven values.
    QTest::newRow("any other data_ver takes the 200 layout")
        << json(R"({"data_ver":250,"records":[[1,1000,10,1500,20,30,40]]})")
        << QStringList{kHeader200, "i:1 i:1 i:1 i:1500 i:2"};
    QTest::newRow("a later data_ver takes the 200 layout too")
        << json(R"({"data_ver":301,"records":[[1,1000,10,1500,20,30,40]]})")
        << QStringList{kHeader200, "i:1 i:1 i:1 i:1500 i:2"};
    // Missing or null records are not an error: the table then holds its header alone.
    QTest::newRow("no data_ver, no records") << json(R"({})") << QStringList{kHeader200};
    QTest::newRow("records null") << json(R"({"data_ver":300,"records":null})") << QStringList{kHeader300};
    // (Qt's JSON keeps an integral 7.0 as the integer 7.)
    QTest::newRow("record and PWM columns read leniently")
        << json(R"({"data_ver":200,"records":[["12",0,0," 1480 ",0],["1.5",0,0,true,0],[7.0,0,0,null,0]]})")
        << QStringList{kHeader200, "i:12 i:0 i:0 i:1480 i:0", "r:1.5 i:0 i:0 i:0 i:0", "i:7 i:0 i:0 i:0 i:0"};
}

void FlightExportTest::records()
{
    QFETCH(QJsonObject, map);
    QFETCH(QStringList, rows);
    QCOMPARE(tableText(FlightExport::records(map)), rows);
}

// Each case names one row of the summary table by index, with the header as row 0, and gives the
// text expected there.
void FlightExportTest::summary_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("cells");

    // The second record is too short for the records table, yet the summary is expected to count
    // 3: it counts the entries of the list, not the rows that would be exported.
    const char *full = R"({"FLTnum":42,"data_ver":300,"Firm_ver":5105,"fw_ver":5105,"F5J_millis":12345,"F5J_height":1234,
        "throttle_shut_millis":30000,"landing_millis":600001,"landing_pressure":987,"take_off_millis":5000,
        "flight_mins":10,"flight_secs":5,"takeoff_localsecs":1700000000,"serialnumber":"AV-1234",
        "records":[[1,2,3,4,5,6,7],[1,2],[1,2,3,4,5,6,7]]})";
    // Here 30000 ms gives the integer 30 and 600001 ms the real 600.001. take_off_millis is in the
    // fixture but gets no row. With data_ver 300 the landing_pressure value appears under the
    // energy label.
    const QStringList fullRows{"t:Field t:Value",
                               "t:Flight i:42",
                               "t:Serial number t:AV-1234",
                               "t:Date t:2023-11-14 22:13:20",
                               "t:Firmware t:F5K_1.5",
                               "t:Data version i:300",
                               "t:Flight time t:10:05",
                               "t:F5J height (m) r:123.40000000000001",
                               "t:F5J time (s) r:12.345000000000001",
                               "t:Motor off (s) i:30",
                               "t:Landing (s) r:600.00099999999998",
                               "t:Total energy (W·min) i:987",
                               "t:Records i:3"};
    // A separate test for each row lets a failure name the row, and one wrong row doesn't hide the
    // others.
    for (int i = 0; i < fullRows.size(); ++i)
        QTest::addRow("full flight, row %d", i) << json(full) << i << fullRows[i];

    // A missing value is expected as an empty text (t:), not as an empty cell (-), so the row
    // still has two cells.
    QTest::newRow("empty map: flight") << json("{}") << 1 << "t:Flight t:";
    QTest::newRow("empty map: serial") << json("{}") << 2 << "t:Serial number t:";
    QTest::newRow("empty map: date") << json("{}") << 3 << "t:Date t:";
    QTest::newRow("empty map: firmware") << json("{}") << 4 << "t:Firmware t:";
    QTest::newRow("empty map: flight time") << json("{}") << 6 << "t:Flight time t:";
    QTest::newRow("empty map: height") << json("{}") << 7 << "t:F5J height (m) t:";
    QTest::newRow("empty map: pressure label") << json("{}") << 11 << "t:Landing pressure t:";
    QTest::newRow("empty map: records") << json("{}") << 12 << "t:Records i:0";
    // Spaces around a number in text are ignored, but text that is not a number as a whole gives
    // an empty value.
    QTest::newRow("flight number as text") << json(R"({"FLTnum":" 7 "})") << 1 << "t:Flight i:7";
    QTest::newRow("flight number not a number") << json(R"({"FLTnum":"x7"})") << 1 << "t:Flight t:";
    // Truncation goes towards zero: -7.9 gives -7, where rounding down would give -8.
    QTest::newRow("flight number real truncates") << json(R"({"FLTnum":-7.9})") << 1 << "t:Flight i:-7";
    QTest::newRow("serial as number") << json(R"({"serialnumber":123})") << 2 << "t:Serial number t:123";
    QTest::newRow("serial null") << json(R"({"serialnumber":null})") << 2 << "t:Serial number t:";
    QTest::newRow("firmware null falls back to fw_ver") << json(R"({"Firm_ver":null,"fw_ver":2103})") << 4
                                                        << "t:Firmware t:FAI_S1.3";
    // The limit itself is included: 1612137600 has a date, and one second less leaves the value
    // empty.
    QTest::newRow("date at the first valid second") << json(R"({"takeoff_localsecs":1612137600})") << 3
                                                    << "t:Date t:2021-02-01 00:00:00";
    QTest::newRow("date one second earlier") << json(R"({"takeoff_localsecs":1612137599})") << 3 << "t:Date t:";
    QTest::newRow("firmware falls back to fw_ver") << json(R"({"fw_ver":2103})") << 4 << "t:Firmware t:FAI_S1.3";
    QTest::newRow("firmware text kept") << json(R"({"Firm_ver":"1.2.3"})") << 4 << "t:Firmware t:1.2.3";
    // Minutes and seconds stand or fall together: a 255 in either, or a missing one, empties the
    // whole value instead of showing half a time.
    QTest::newRow("flight time minutes 255") << json(R"({"flight_mins":255,"flight_secs":4})") << 6 << "t:Flight time t:";
    QTest::newRow("flight time seconds 255") << json(R"({"flight_mins":3,"flight_secs":255})") << 6 << "t:Flight time t:";
    QTest::newRow("flight time seconds missing") << json(R"({"flight_mins":3})") << 6 << "t:Flight time t:";
    QTest::newRow("flight time padded") << json(R"({"flight_mins":3,"flight_secs":7})") << 6 << "t:Flight time t:03:07";
    // A height of 0 stays a real while an F5J time of 0 becomes the integer 0, because the height
    // does not go through the rounding that turns integral results into integers.
    QTest::newRow("height 0 is the real 0.0") << json(R"({"F5J_height":0})") << 7 << "t:F5J height (m) r:0";
    QTest::newRow("height not rounded") << json(R"({"F5J_height":1})") << 7 << "t:F5J height (m) r:0.10000000000000001";
    // Negative heights and times of -1 give an empty value, whereas 0 is a valid reading and stays
    // visible.
    QTest::newRow("height negative") << json(R"({"F5J_height":-3})") << 7 << "t:F5J height (m) t:";
    QTest::newRow("F5J time -1") << json(R"({"F5J_millis":-1})") << 8 << "t:F5J time (s) t:";
    QTest::newRow("F5J time 0") << json(R"({"F5J_millis":0})") << 8 << "t:F5J time (s) i:0";
    QTest::newRow("motor off -1") << json(R"({"throttle_shut_millis":-1})") << 9 << "t:Motor off (s) t:";
    QTest::newRow("landing as text") << json(R"({"landing_millis":"2500"})") << 10 << "t:Landing (s) r:2.5";
    // The label depends on data_ver being exactly 300. Lower, higher and missing versions all get
    // the pressure label.
    QTest::newRow("landing pressure for data_ver 200") << json(R"({"data_ver":200,"landing_pressure":1013})") << 11
                                                       << "t:Landing pressure i:1013";
    QTest::newRow("landing pressure for a later data_ver") << json(R"({"data_ver":400,"landing_pressure":1013})") << 11
                                                           << "t:Landing pressure i:1013";
    // The summary counts a value that is no list as 0 records, while encode() refuses a map whose
    // records are an object.
    QTest::newRow("records not a list") << json(R"({"records":"many"})") << 12 << "t:Records i:0";
}

void FlightExportTest::summary()
{
    QFETCH(QJsonObject, map);
    QFETCH(int, row);
    QFETCH(QString, cells);
    const QStringList rows = tableText(FlightExport::summary(map));
    // Checked before the index is used: a failure returns here, so a table that is too short can't
    // be read past its end.
    QCOMPARE(rows.size(), 13);
    QCOMPARE(rows[row], cells);
}

// The first column is the number of decimals to keep. The expected text also fixes the kind: an
// integral result must come back as an integer.
void FlightExportTest::round_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("cell");
    QTest::newRow("integral gives an integer") << 3 << 2.0 << "i:2";
    QTest::newRow("three decimals") << 3 << 1.234 << "r:1.234";
    // 0.25 is exact in binary, so this is a true tie: 0.25 * 10 = 2.5 goes to 3 and then to 0.3.
    // Rounding ties to even would give 0.2.
    QTest::newRow("half away from zero, up") << 1 << 0.25 << "r:0.29999999999999999";
    QTest::newRow("half away from zero, down") << 1 << -0.25 << "r:-0.29999999999999999";
    QTest::newRow("no decimals half up") << 0 << 2.5 << "i:3";
    QTest::newRow("no decimals half down") << 0 << -2.5 << "i:-3";
    QTest::newRow("two decimals") << 2 << 3.14159 << "r:3.1400000000000001";
    // The intermediate result is a negative zero, which a real would print as -0; the integer 0
    // has no sign.
    QTest::newRow("small negative becomes integer 0") << 1 << -0.04 << "i:0";
    // A qint64 ends near 9.22e18, and converting a larger double to it is undefined, so values
    // outside the range must remain reals.
    QTest::newRow("beyond the integer range stays real") << 0 << 1e19 << "r:1e+19";
    QTest::newRow("below the integer range stays real") << 0 << -1e19 << "r:-1e+19";
}

void FlightExportTest::round()
{
    QFETCH(int, decimals);
    QFETCH(double, x);
    QFETCH(QString, cell);
    QCOMPARE(cellText(FlightExport::round(decimals, x)), cell);
}

// Covers two separate rules: the decimal separator applies to reals alone, and quoting applies to
// texts that hold a quote, a semicolon or a line break.
void FlightExportTest::csvCell_data()
{
    QTest::addColumn<ExportCell>("cell");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << ExportCell() << "," << "";
    QTest::newRow("integer untouched") << ExportCell(qint64(1510)) << "," << "1510";
    QTest::newRow("real with comma") << ExportCell(1.5) << "," << "1,5";
    QTest::newRow("real with point") << ExportCell(0.001) << "." << "0.001";
    // A real keeps one decimal digit even when integral, unlike an integer cell.
    QTest::newRow("integral real") << ExportCell(5.0) << "," << "5,0";
    // The number is written out in full, since the usual short form would be 1e+21.
    QTest::newRow("large real, no exponent") << ExportCell(1e21) << "," << "1000000000000000000000,0";
    QTest::newRow("plain text") << ExportCell(QString("Time (s)")) << "," << "Time (s)";
    QTest::newRow("separator not put in texts") << ExportCell(QString("1.5")) << "," << "1.5";
    // The quote inside is doubled and the whole text is wrapped in quotes, so the semicolon does
    // not start a new field.
    QTest::newRow("quote and semicolon") << ExportCell(QString("a\"b;c")) << "." << "\"a\"\"b;c\"";
    QTest::newRow("line feed") << ExportCell(QString("a\nb")) << "." << "\"a\nb\"";
    QTest::newRow("carriage return") << ExportCell(QString("a\rb")) << "." << "\"a\rb\"";
    // Fields are separated by semicolons, so a comma can't be mistaken for the end of one.
    QTest::newRow("comma is no reason to quote") << ExportCell(QString("a,b")) << "," << "a,b";
}

void FlightExportTest::csvCell()
{
    QFETCH(ExportCell, cell);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(FlightExport::csvCell(cell, separator), text);
}

void FlightExportTest::csvHasByteOrderMarkSemicolonsAndNewlineAfterEveryRow()
{
    // In the second sample 2000, 1240 and 120 scale to whole numbers, which are written as 2, 124
    // and 12 without a separator.
    const QJsonObject map = json(R"({"data_ver":300,"records":[[12,1500,1234,1510,57,123,118],[13,2000,1240,1510,58,120,117]]})");
    const QByteArray csv = FlightExport::encode(map, FlightExportFormat::csv, ",");
    // Spelling µ and · as the bytes C2 B5 and C2 B7 ties the output to UTF-8. Comparing the whole
    // file also shows that the CSV holds the records table without the summary.
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBF"
                             "Record;Time (s);Altitude (m);PWM In (\xC2\xB5s);Energy (W\xC2\xB7min);Current (A);Voltage (V)\n"
                             "12;1,5;123,4;1510;5,7;12,3;11,8\n"
                             "13;2;124;1510;5,8;12;11,7\n"));
    QCOMPARE(FlightExport::encode(map, FlightExportFormat::csv, ".").split('\n').value(1),
             QByteArray("12;1.5;123.4;1510;5.7;12.3;11.8"));
}

// One zone is ahead of UTC and one behind. At 2021-02-01 00:00 UTC the local clock shows 14:00 in
// the first and 20:30 on 31 January in the second, so a conversion to local time would be noticed
// in both.
void FlightExportTest::datesAndNamesAreUtcInEveryTimeZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC+14") << QByteArray("Pacific/Kiritimati");
    QTest::newRow("UTC-3:30") << QByteArray("America/St_Johns");
}

void FlightExportTest::datesAndNamesAreUtcInEveryTimeZone()
{
    QFETCH(QByteArray, zone);
    TimeZoneScope tz(zone);
    // The zone is in force: local time differs from UTC at this instant.
    QVERIFY(QDateTime::fromSecsSinceEpoch(1612137600).toString("yyyy-MM-dd HH:mm") != "2021-02-01 00:00");

    // A number and the same number as text give the same date. Null, other text and seconds before
    // the limit give no date at all.
    QCOMPARE(FlightExport::flightDate(QJsonValue(1612137600)), std::optional<QString>("2021-02-01 00:00:00"));
    QCOMPARE(FlightExport::flightDate(QJsonValue(1700000000)), std::optional<QString>("2023-11-14 22:13:20"));
    QCOMPARE(FlightExport::flightDate(QJsonValue(1612137599)), std::nullopt);
    QCOMPARE(FlightExport::flightDate(QJsonValue("1612137600")), std::optional<QString>("2021-02-01 00:00:00"));
    QCOMPARE(FlightExport::flightDate(QJsonValue()), std::nullopt);
    QCOMPARE(FlightExport::flightDate(QJsonValue("soon")), std::nullopt);
    // The file name uses the same UTC instant in a compact form without colons, which are not
    // allowed in these names.
    QCOMPARE(FlightExport::suggestedName(json(R"({"takeoff_localsecs":1612137600})"), "1"),
             QString("Flight_1_20210201_000000"));
    QCOMPARE(FlightExport::suggestedName(json(R"({"takeoff_localsecs":1700000000})"), "1"),
             QString("Flight_1_20231114_221320"));
}

// The name is built from Flight, the number, the serial and the date, joined by underscores. A
// serial or date that is left out takes its underscore with it.
void FlightExportTest::suggestedName_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("serial with a colon, no date") << json(R"({"serialnumber":"AB:12"})") << "7" << "Flight_7_AB_12";
    QTest::newRow("serial and date")
        << json(R"({"serialnumber":" AV-1 ","takeoff_localsecs":1612137600})") << "7" << "Flight_7_AV-1_20210201_000000";
    QTest::newRow("blank serial left out") << json(R"({"serialnumber":"   "})") << "3" << "Flight_3";
    QTest::newRow("null serial left out") << json(R"({"serialnumber":null})") << "3" << "Flight_3";
    QTest::newRow("date before 2021-02 left out") << json(R"({"takeoff_localsecs":1000})") << "3" << "Flight_3";
    // The nine forbidden characters become nine underscores: each is replaced on its own and runs
    // are not merged.
    QTest::newRow("every forbidden character")
        << json(R"({"serialnumber":"a\\/:*?\"<>|b"})") << "1" << "Flight_1_a_________b";
    QTest::newRow("flight number cleaned too") << json("{}") << "4/5" << "Flight_4_5";
    // An empty number still keeps its underscore, unlike a blank serial.
    QTest::newRow("empty flight number") << json("{}") << "" << "Flight_";
}

void FlightExportTest::suggestedName()
{
    QFETCH(QJsonObject, map);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QCOMPARE(FlightExport::suggestedName(map, number), name);
}

// Scaled columns are strict: text or null there fails the whole export, with a message naming the
// sample and the column. Record and PWM In are read leniently and have no case here.
void FlightExportTest::encodeFailsOnSamplesThatAreNotNumbers_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QString>("message");
    QTest::newRow("text in the time column")
        << json(R"({"data_ver":300,"records":[[1,1000,10,1500,1,2,3],[2,"1500",10,1500,1,2,3]]})")
        << "FormatException: sample 2 has no number for Time (s)";
    QTest::newRow("null altitude") << json(R"({"data_ver":200,"records":[[1,1000,null,1500,1]]})")
                                   << "FormatException: sample 1 has no number for Altitude (m)";
    QTest::newRow("text voltage") << json(R"({"data_ver":300,"records":[[1,1000,10,1500,1,2,"x"]]})")
                                  << "FormatException: sample 1 has no number for Voltage (V)";
    QTest::newRow("text PWM out") << json(R"({"data_ver":200,"records":[[1,1000,10,1500,"x"]]})")
                                  << "FormatException: sample 1 has no number for PWM Out (µs)";
    QTest::newRow("records not a list") << json(R"({"records":{"0":[1,2,3,4]}})")
                                        << "FormatException: \"records\" is not a list";
}

void FlightExportTest::encodeFailsOnSamplesThatAreNotNumbers()
{
    QFETCH(QJsonObject, map);
    QFETCH(QString, message);
    for (const FlightExportFormat format : {FlightExportFormat::csv, FlightExportFormat::xlsx}) {
        // Starts empty for each format, so an encode() that does not throw fails the comparison
        // below.
        QString seen;
        try {
            FlightExport::encode(map, format, ".");
        } catch (const std::exception &e) {
            seen = failureText(e);
        }
        QCOMPARE(seen, message);
    }
}

void FlightExportTest::workbookHoldsSummaryThenRecords()
{
    const QByteArray xlsx = FlightExport::encode(json(R"({"FLTnum":5,"data_ver":300,"records":[[1,1000,10,1500,1,2,3]]})"),
                                                 FlightExportFormat::xlsx, ",");
    const QList<ZipEntry> entries = readZipEntries(xlsx);
    // The entries are then read by position: 2 is the workbook, 5 the summary sheet and 6 the
    // records sheet. Checking the count first keeps those indexes in range.
    QCOMPARE(entries.size(), 7);
    const QByteArray workbook = entries[2].data;
    QVERIFY(workbook.contains(R"(<sheet name="Summary" sheetId="1" r:id="rId1"/><sheet name="Records" sheetId="2" r:id="rId2"/>)"));
    // The separator is for CSV only: the workbook's numbers keep their point.
    QVERIFY(entries[5].data.contains(R"(<c r="B2"><v>5</v></c>)"));
    // Row 1 is the header, so B2 is the time of the first sample: 1000 ms gives 1.
    QVERIFY(entries[6].data.contains(R"(<c r="B2"><v>1</v></c>)"));
    QVERIFY(entries[6].data.contains(R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Record</t></is></c>)"));
}

// No widgets are used, so a QCoreApplication without a display is enough. The moc output is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(FlightExportTest)
#include "tst_flight_export.moc"
