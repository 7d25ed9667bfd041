// Our exports read back by programs nobody here wrote: Python's csv module
// reads the CSV, LibreOffice opens the workbook and writes it out again as CSV
// (every sheet) and as flat ODS (value types and the bold header).
#include "utils/export/flight_export.h"
#include "utils/export/xlsx_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Flights and hand-made tables are exported to a temporary directory, read back by Python and
// LibreOffice, and compared with expectations written out by hand. Expected cells carry a type
// prefix, so one table serves both for the shown values and for the check that numbers were stored
// as numbers. The files are written once before the first test. The LibreOffice conversion runs at
// most once, on first need, and its results are shared by the tests that follow. Without
// LibreOffice those tests are skipped, whereas Python is required.
const char kPythonCsv[] = R"(import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))
)";

// Returns the program's standard output, or nothing if it cannot start, runs past the limit,
// crashes or exits with a code other than 0. Failure is only logged here; the tests notice it
// through the missing output. A program still running at the limit is killed when p is destroyed.
QByteArray run(const QString &program, const QStringList &arguments, int limitMs = 120000)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(limitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << arguments << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput();
}

// Rows of a CSV file as Python's csv module reads them.
QList<QStringList> pythonCsv(const QString &path, const QString &delimiter)
{
    // With -c, the path and the delimiter arrive as argv[1] and argv[2]. The script opens the file
    // with newline='' so that line breaks inside quoted fields reach the csv module unchanged, and
    // utf-8-sig accepts the file with or without a byte order mark. json.dumps escapes non-ASCII
    // characters, so the console encoding cannot damage them.
    const QByteArray out = run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kPythonCsv), path, delimiter});
    QList<QStringList> rows;
    // Empty output from a failed run parses to an empty array and so gives no rows, which fails
    // the caller's comparison.
    for (const QJsonValue &row : QJsonDocument::fromJson(out).array()) {
        QStringList cells;
        for (const QJsonValue &c : row.toArray())
            cells << c.toString();
        rows << cells;
    }
    return rows;
}

// A failed check marks the test as failed but returns from this function alone, so the caller
// carries on. The file is closed on return, and its bytes are therefore on disk before another
// program opens it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Gaps inside a row stay, since they hold later cells in their column: {"1", "", "x", ""} becomes
// {"1", "", "x"}.
QStringList withoutTrailingEmpties(QStringList cells)
{
    while (!cells.isEmpty() && cells.last().isEmpty())
        cells.removeLast();
    return cells;
}

// Expected cells as "n:<number>" or "s:<text>", "" for an empty cell.
using Sheet = QList<QStringList>;

// The CSV LibreOffice writes shows the values alone.
Sheet shownValues(const Sheet &sheet)
{
    Sheet out;
    for (const QStringList &row : sheet) {
        // The prefix is two characters long, so "n:12.5" becomes "12.5"; an empty cell has no
        // prefix and stays empty.
        QStringList cells;
        for (const QString &c : row)
            cells << c.mid(2);
        out << withoutTrailingEmpties(cells);
    }
    return out;
}

// Both lists are indexed by row and then column. A row of bold may be longer than its row of
// cells, because trailing empty cells are trimmed from cells alone.
struct OdsSheet {
    Sheet cells;        // "n:<office:value>" for floats, "s:<text>" for strings, "" for empty
    QList<QList<bool>> bold;
};

// The tables of a flat ODS file, with the boldness of each cell's style.
QMap<QString, OdsSheet> readFlatOds(const QString &path)
{
    // The document is read in one forward pass. That works because a flat ODS file holds its
    // styles before its tables, so the set of bold styles is complete when the first cell arrives.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QSet<QString> boldStyles;
    QMap<QString, OdsSheet> sheets;
    QString styleName, table;
    QStringList columnStyles;
    QString cellType, cellValue, cellStyle, cellText;
    int repeat = 1;
    bool inCell = false;
    int paragraphs = 0; // text:p elements of the cell so far
    bool inParagraph = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const QString name = xml.qualifiedName().toString();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            // The text properties are a child element without the style's name, so the name is
            // remembered from the enclosing element.
            if (name == "style:style")
                styleName = a.value("style:name").toString();
            else if (name == "style:text-properties" && a.value("fo:font-weight") == QLatin1String("bold"))
                boldStyles.insert(styleName);
            else if (name == "table:table") {
                table = a.value("table:name").toString();
                columnStyles.clear();
            } else if (name == "table:table-column") {
                // A cell without a style of its own takes its column's default.
                const int n = qMax(1, a.value("table:number-columns-repeated").toInt());
                // A column element can stand for the whole unused remainder of a sheet, thousands
                // of columns wide; the cap keeps the list short. A missing repeat count reads as 0
                // and is raised to 1.
                for (int i = 0; i < n && columnStyles.size() < 1024; ++i)
                    columnStyles << a.value("table:default-cell-style-name").toString();
            }
            else if (name == "table:table-row") {
                sheets[table].cells.append(QStringList());
                sheets[table].bold.append(QList<bool>());
            } else if (name == "table:table-cell") {
                inCell = true;
                cellType = a.value("office:value-type").toString();
                cellValue = a.value("office:value").toString();
                cellStyle = a.value("table:style-name").toString();
                repeat = qMax(1, a.value("table:number-columns-repeated").toInt());
                // Text and paragraph count start afresh with the cell, or the previous cell's text
                // would run into this one.
                cellText.clear();
                paragraphs = 0;
            } else if (name == "text:p" && inCell) {
                inParagraph = true;
                // ODS stores a line break in a cell as a new paragraph, so the break is added
                // before the second and later ones: "two" and "lines" give "two\nlines".
                if (paragraphs++ > 0)
                    cellText += u'\n';
            } else if (name == "text:s" && inCell) {
                // Runs of spaces are stored as an element with a count, because XML readers may
                // collapse plain ones. No count means one space.
                cellText += QString(qMax(1, a.value("text:c").toInt()), u' ');
            }
        } else if (xml.isEndElement() && name == "text:p") {
            // Leaving the paragraph stops the collecting of text, so the indentation between XML
            // elements does not end up in the cell.
            inParagraph = false;
        } else if (xml.isCharacters() && inCell && inParagraph) {
            cellText += xml.text();
        } else if (xml.isEndElement() && name == "table:table-cell") {
            inCell = false;
            // Types other than float and string keep their own name as prefix. A number that
            // LibreOffice took for a date or a percentage therefore fails the comparison instead
            // of passing as a number.
            QString cell;
            if (cellType == "float")
                cell = "n:" + cellValue;
            else if (cellType == "string")
                cell = "s:" + cellText;
            else if (!cellType.isEmpty())
                cell = cellType + ":" + cellValue;
            // Trailing empty runs stand for the rest of the row.
            if (cell.isEmpty() && repeat > 1)
                continue;
            for (int i = 0; i < repeat; ++i) {
                // A single empty cell is stored as well, so that "s:x" in {"n:1", "", "s:x"} stays
                // in the third column.
                QStringList &row = sheets[table].cells.last();
                // The row's size is the column of the cell about to be added, so the style must be
                // looked up before the append. Past the end of the list the lookup gives an empty
                // name, which is not bold.
                const QString style = !cellStyle.isEmpty() ? cellStyle : columnStyles.value(row.size());
                row << cell;
                sheets[table].bold.last() << boldStyles.contains(style);
            }
        }
    }
    for (OdsSheet &s : sheets) {
        for (QStringList &row : s.cells)
            row = withoutTrailingEmpties(row);
        // Rows that are empty to the end go from both lists together, so that a row index keeps
        // its meaning in each.
        while (!s.cells.isEmpty() && s.cells.last().isEmpty()) {
            s.cells.removeLast();
            s.bold.removeLast();
        }
    }
    return sheets;
}

const char kFlight[] = R"({"FLTnum":42,"data_ver":300,"Firm_ver":5105,"fw_ver":5105,"F5J_millis":12345,"F5J_height":1234,
    "throttle_shut_millis":30000,"landing_millis":-1,"landing_pressure":987,"take_off_millis":5000,
    "flight_mins":10,"flight_secs":5,"takeoff_localsecs":1700000000,"serialnumber":"AV&<1> \"q\";\u0001",
    "records":[[0,0,0,1000,0,0,120],[1,1500,1234,1510,57,123,118],[2,2000,-15,1520,58,124,117],[3,1,1,1500,5]]})";

// Derived from kFlight: 12345 ms gives 12.345 s, a height of 1234 gives 123.4 m, and 10 min 5 s
// gives 10:05. The landing time of -1 leaves its label without a value. XML 1.0 cannot hold
// U+0001, so U+FFFD is expected in the serial number.
const Sheet kSummary{
    {"s:Field", "s:Value"},
    {"s:Flight", "n:42"},
    {"s:Serial number", QStringLiteral("s:AV&<1> \"q\";\uFFFD")},
    {"s:Date", "s:2023-11-14 22:13:20"},
    {"s:Firmware", "s:F5K_1.5"},
    {"s:Data version", "n:300"},
    {"s:Flight time", "s:10:05"},
    {"s:F5J height (m)", "n:123.4"},
    {"s:F5J time (s)", "n:12.345"},
    {"s:Motor off (s)", "n:30"},
    {"s:Landing (s)"},
    {"s:Total energy (W·min)", "n:987"},
    {"s:Records", "n:4"},
};

// Time is divided by 1000, PWM is kept, and altitude, energy, current and voltage are divided by
// 10: 1500, 1234, 1510, 57, 123, 118 become 1.5, 123.4, 1510, 5.7, 12.3, 11.8. The short record
// stops after PWM, and its fifth value is not shown.
const Sheet kRecords{
    {"s:Record", "s:Time (s)", "s:Altitude (m)", "s:PWM In (µs)", "s:Energy (W·min)", "s:Current (A)", "s:Voltage (V)"},
    {"n:0", "n:0", "n:0", "n:1000", "n:0", "n:0", "n:12"},
    {"n:1", "n:1.5", "n:123.4", "n:1510", "n:5.7", "n:12.3", "n:11.8"},
    {"n:2", "n:2", "n:-1.5", "n:1520", "n:5.8", "n:12.4", "n:11.7"},
    {"n:3", "n:0.001", "n:0.1", "n:1500"},
};

// The first 31 characters are "Sheet names longer than 31 char". This constant has to stay above
// kDirect, which copies it during static initialization in order of definition.
const QString kLongName = QStringLiteral("Sheet names longer than 31 characters are cut");

// Covers what a flight does not: a sheet name with characters that workbooks forbid, an empty cell
// between filled ones, whole and fractional numbers side by side, and text that needs XML
// escaping.
const QList<XlsxSheet> kDirect{
    {"a/b:c",
     {{QString("Name"), QString("Amount"), QString("Note")},
      {qint64(1), std::monostate{}, QString("x")},
      {12.5, 5.0, 0.001},
      {QString("R&D <1>"), qint64(-7), QString("it's \"quoted\"")}}},
    {kLongName, {{QString("Only")}, {qint64(2)}}},
};

const Sheet kDirectFirst{
    {"s:Name", "s:Amount", "s:Note"},
    {"n:1", "", "s:x"},
    {"n:12.5", "n:5", "n:0.001"},
    {"s:R&D <1>", "n:-7", "s:it's \"quoted\""},
};
const Sheet kDirectSecond{{"s:Only"}, {"n:2"}};

} // namespace

// QtTest calls initTestCase before the other slots, so they can rely on the exported files. The
// LibreOffice slots call the conversion themselves, which lets any of them run alone.
class ExportCrossCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pythonReadsOurCsv_data();
    void pythonReadsOurCsv();
    void pythonReadsQuotedTexts();
    void libreOfficeReadsEverySheetAsCsv_data();
    void libreOfficeReadsEverySheetAsCsv();
    void libreOfficeSeesNumbersAndABoldHeader_data();
    void libreOfficeSeesNumbersAndABoldHeader();

private:
    void convertWithLibreOffice();

    QTemporaryDir m_dir;
    QString m_soffice;
    // Means that a conversion was attempted, not that it succeeded.
    bool m_converted = false;
    QMap<QString, OdsSheet> m_ods; // by "<file>/<sheet>"
};

void ExportCrossCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable("python3").isEmpty(), "python3 is part of the set-up");
    m_soffice = QStandardPaths::findExecutable("soffice");
    if (m_soffice.isEmpty())
        m_soffice = QStandardPaths::findExecutable("libreoffice");
    const QJsonObject flight = QJsonDocument::fromJson(kFlight).object();
    // Broken fixture JSON would parse to an empty object; stopping here keeps that from looking
    // like an export fault.
    QVERIFY(!flight.isEmpty());
    writeFile(m_dir.filePath("flight.xlsx"), FlightExport::encode(flight, FlightExportFormat::xlsx, ","));
    writeFile(m_dir.filePath("direct.xlsx"), buildXlsx(kDirect));
    // The last argument is the decimal separator. Fields are separated by a semicolon in both
    // files, so a decimal comma needs no quoting.
    writeFile(m_dir.filePath("flight-de.csv"), FlightExport::encode(flight, FlightExportFormat::csv, ","));
    writeFile(m_dir.filePath("flight-en.csv"), FlightExport::encode(flight, FlightExportFormat::csv, "."));
}

void ExportCrossCheck::pythonReadsOurCsv_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("separator");
    QTest::newRow("German") << "flight-de.csv" << ",";
    QTest::newRow("English") << "flight-en.csv" << ".";
}

void ExportCrossCheck::pythonReadsOurCsv()
{
    QFETCH(QString, file);
    QFETCH(QString, separator);
    // The rows from Python are not trimmed, so the short record must really end after its fourth
    // field, without trailing separators.
    Sheet expected = shownValues(kRecords);
    // Row 0 holds the headings and is left alone. For the German file 123.4 becomes 123,4; for the
    // English one the point is replaced by itself.
    for (qsizetype r = 1; r < expected.size(); ++r)
        for (QString &c : expected[r])
            c.replace(".", separator);
    QCOMPARE(pythonCsv(m_dir.filePath(file), ";"), expected);
}

void ExportCrossCheck::pythonReadsQuotedTexts()
{
    // Each of the first three headings holds something that forces quoting: a quote with the
    // delimiter, a line feed, and a lone carriage return. The fourth checks non-ASCII text.
    const ExportTable table{{QString("a\"b;c"), QString("two\nlines"), QString("cr\rhere"), QString("µ·")},
                            {qint64(1), std::monostate{}, 2.5, QString("plain")}};
    const QString path = m_dir.filePath("texts.csv");
    writeFile(path, FlightExport::toCsv(table, ",").toUtf8());
    QCOMPARE(pythonCsv(path, ";"), (QList<QStringList>{{"a\"b;c", "two\nlines", "cr\rhere", "µ·"}, {"1", "", "2,5", "plain"}}));
}

void ExportCrossCheck::convertWithLibreOffice()
{
    if (m_converted)
        return;
    // Set before the work, so a failed conversion is not repeated for each row, with a wait of up
    // to three minutes per format.
    m_converted = true;
    // A profile of its own keeps the run apart from the user's settings and from a LibreOffice
    // that is already open, which would otherwise take over the request.
    const QString profile = QUrl::fromLocalFile(m_dir.filePath("lo-profile")).toString();
    const QStringList inputs{m_dir.filePath("flight.xlsx"), m_dir.filePath("direct.xlsx")};
    // Texts quoted, numbers bare, UTF-8, every sheet into <file>-<sheet>.csv.
    const QString csvFilter = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,true,false,true,false,false,-1");
    for (const QString &filter : {csvFilter, QStringLiteral("fods")}) {
        QStringList args{"-env:UserInstallation=" + profile, "--headless", "--norestore", "--convert-to", filter,
                         "--outdir", m_dir.filePath("lo")};
        run(m_soffice, args + inputs, 180000);
    }
    for (const QString &file : {QStringLiteral("flight"), QStringLiteral("direct")}) {
        const auto sheets = readFlatOds(m_dir.filePath("lo/" + file + ".fods"));
        // The file name goes in front because both workbooks share one map, giving keys such as
        // "flight/Records" and "direct/a_b_c".
        for (auto it = sheets.cbegin(); it != sheets.cend(); ++it)
            m_ods.insert(file + "/" + it.key(), it.value());
    }
}

void ExportCrossCheck::libreOfficeReadsEverySheetAsCsv_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<Sheet>("expected");
    QTest::newRow("flight summary") << "flight-Summary.csv" << kSummary;
    QTest::newRow("flight records") << "flight-Records.csv" << kRecords;
    QTest::newRow("cleaned sheet name") << "direct-a_b_c.csv" << kDirectFirst;
    QTest::newRow("cut sheet name") << "direct-" + kLongName.left(31) + ".csv" << kDirectSecond;
}

void ExportCrossCheck::libreOfficeReadsEverySheetAsCsv()
{
    if (m_soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    convertWithLibreOffice();
    QFETCH(QString, csv);
    QFETCH(Sheet, expected);
    const QString path = m_dir.filePath("lo/" + csv);
    // On failure the message lists what LibreOffice did write, which shows at once whether a sheet
    // got another name or nothing was converted.
    QVERIFY2(QFile::exists(path), qPrintable(QDir(m_dir.filePath("lo")).entryList().join(", ")));
    Sheet rows;
    // Rows may be padded with empty fields to the width of the sheet, so trailing ones are dropped
    // here, as shownValues does for the expectation.
    for (const QStringList &row : pythonCsv(path, ","))
        rows << withoutTrailingEmpties(row);
    QCOMPARE(rows, shownValues(expected));
    // Texts are quoted and numbers bare: LibreOffice took the numbers as numbers.
    // (No fixture text holds a comma or a line break, so lines and fields split plainly.)
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Python's reader removes the quotes, so 12 and "12" look alike above. The raw bytes are
    // needed to tell a number from a number stored as text.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype r = 0; r < expected.size(); ++r) {
        const QList<QByteArray> fields = lines.value(r).split(',');
        for (qsizetype c = 0; c < expected[r].size(); ++c) {
            const QString &cell = expected[r][c];
            // An empty cell has neither type, so there is no quoting to check.
            if (cell.isEmpty() || cell == "s:")
                continue;
            QVERIFY2(fields.value(c).startsWith('"') == cell.startsWith("s:"),
                     qPrintable(QStringLiteral("row %1: %2").arg(r).arg(QString::fromUtf8(lines.value(r)))));
        }
    }
}

void ExportCrossCheck::libreOfficeSeesNumbersAndABoldHeader_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<Sheet>("expected");
    QTest::newRow("flight summary") << "flight/Summary" << kSummary;
    QTest::newRow("flight records") << "flight/Records" << kRecords;
    QTest::newRow("cleaned sheet name") << "direct/a_b_c" << kDirectFirst;
    QTest::newRow("cut sheet name") << "direct/" + kLongName.left(31) << kDirectSecond;
}

void ExportCrossCheck::libreOfficeSeesNumbersAndABoldHeader()
{
    if (m_soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    convertWithLibreOffice();
    QFETCH(QString, sheet);
    QFETCH(Sheet, expected);
    QVERIFY2(m_ods.contains(sheet), qPrintable(m_ods.keys().join(", ")));
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function.
    const OdsSheet &ods = m_ods.value(sheet);
    Sheet trimmedExpected;
    for (const QStringList &row : expected)
        trimmedExpected << withoutTrailingEmpties(row);
    QCOMPARE(ods.cells, trimmedExpected);
    // Bold must hold for the first row and for no other. Empty cells are exempt, since they need
    // not carry the header's style.
    for (qsizetype r = 0; r < ods.cells.size(); ++r)
        for (qsizetype c = 0; c < ods.cells[r].size(); ++c)
            if (!ods.cells[r][c].isEmpty())
                QVERIFY2(ods.bold[r][c] == (r == 0), qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
}

QTEST_GUILESS_MAIN(ExportCrossCheck)
#include "tst_export_crosscheck.moc"
