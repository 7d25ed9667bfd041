/*
 * Builds workbooks in memory with the spreadsheet writer and checks both its text helpers and the
 * finished package. The helper tests are table driven: a slot ending in _data fills rows and the
 * slot of the same name runs once for each row. The package tests pass sheets to buildXlsx, unpack
 * the bytes with readZipEntries, pick a part with entryData and turn it into a flat element list
 * with parsePart. Comparisons are then made on joined strings, so that one failure shows the order
 * and content together. Where parsing would hide a difference, the raw bytes are checked instead.
 */
#include "support/zip_entries.h"
#include "utils/export/xlsx_writer.h"

#include <QDateTime>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace {

const QString kMain = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kRel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kPkgRel = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString kTypes = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");

// One element of a part: its local name, namespace and attributes in document order.
struct Element {
    QString name;
    QString ns;
    // A list of pairs and not a map, because the tests compare the order in which attributes were
    // written.
    QList<std::pair<QString, QString>> attributes; // qualified name, value
    QString text;                                  // text directly inside
    // The root has depth 0, its children 1 and so on; this is the only trace of nesting left in
    // the flat list.
    int depth = 0;

    // A missing attribute and an empty one both give an empty string. Use attrNames where the
    // difference matters.
    QString attr(const QString &qualifiedName) const
    {
        for (const auto &[n, v] : attributes)
            if (n == qualifiedName)
                return v;
        return {};
    }
    QStringList attrNames() const
    {
        QStringList names;
        for (const auto &a : attributes)
            names << a.first;
        return names;
    }
};

// A parsed part with its elements in document order, parents before their children. Descendants of
// an element are the entries directly after it that have a greater depth.
struct Part {
    QList<Element> elements;
    QString error;
    QString version;
    QString encoding;
    bool standalone = false;

    QList<Element> named(const QString &name) const
    {
        QList<Element> out;
        for (const Element &e : elements)
            if (e.name == name)
                out << e;
        return out;
    }
};

// Reads a whole part in one pass. A parse failure is not thrown but stored in error, and the
// elements read up to that point are kept, so a caller that needs well-formed XML has to look at
// error.
Part parsePart(const QByteArray &bytes)
{
    Part part;
    QXmlStreamReader xml(bytes);
    int depth = 0;
    // Indices of the elements not yet closed, innermost last. Indices are kept because appending
    // to the element list can move its items and would leave pointers dangling.
    QList<qsizetype> open;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            part.version = xml.documentVersion().toString();
            part.encoding = xml.documentEncoding().toString();
            part.standalone = xml.isStandaloneDocument();
            break;
        case QXmlStreamReader::StartElement: {
            Element e;
            e.name = xml.name().toString();
            e.ns = xml.namespaceUri().toString();
            // The element takes the current depth before the counter rises: in a/b the root a gets
            // 0 and b gets 1. EndElement lowers it again, so siblings share a depth.
            e.depth = depth++;
            for (const QXmlStreamAttribute &a : xml.attributes())
                e.attributes.append({a.qualifiedName().toString(), a.value().toString()});
            open << part.elements.size();
            part.elements << e;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text goes to the innermost open element and is appended, since the reader may
            // deliver it in several pieces. For <a>x<b>y</b>z</a>, a ends up with "xz" and b with
            // "y". Text outside the root has no owner and is dropped.
            if (!open.isEmpty())
                part.elements[open.last()].text += xml.text();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        part.error = xml.errorString();
    return part;
}

// Returns the bytes of the first entry with this exact name; an absent entry looks the same as an
// empty one.
QByteArray entryData(const QList<ZipEntry> &entries, const QString &name)
{
    for (const ZipEntry &e : entries)
        if (e.name == name)
            return e.data;
    return {};
}

// Makes a string cell from a UTF-8 literal, so that the table literals below hold a QString
// alternative and not a bare pointer.
ExportCell text(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

class XlsxWriterTest : public QObject {
    Q_OBJECT
private slots:
    void columnName_data();
    void columnName();
    void number_data();
    void number();
    void escape_data();
    void escape();
    void sheetName_data();
    void sheetName();
    void packageHoldsThePartsInOrderDeflatedWithoutDirectories();
    void partsAreOneLineXmlWithTheDeclarationAndNamespaces();
    void workbookAndRelationshipsNumberTheSheets();
    void stylesMakeStyleOneBold();
    void cellsCarryReferencesStylesAndTypes();
};

// Columns count from 0 in base 26 with no zero digit, A to Z standing for 1 to 26, so the rows sit
// on the points where a letter is added or carried. BA is 2 * 26 + 1 - 1 = 52, ZZ is 26 * 26 + 26
// - 1 = 701, and XFD is 24 * 676 + 6 * 26 + 4 - 1 = 16383.
void XlsxWriterTest::columnName_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("first") << 0 << "A";
    QTest::newRow("last single") << 25 << "Z";
    QTest::newRow("first double") << 26 << "AA";
    QTest::newRow("second double") << 27 << "AB";
    QTest::newRow("AZ to BA") << 52 << "BA";
    QTest::newRow("last double") << 701 << "ZZ";
    QTest::newRow("first triple") << 702 << "AAA";
    QTest::newRow("last spreadsheet column") << 16383 << "XFD";
}

void XlsxWriterTest::columnName()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QCOMPARE(XlsxWriter::columnName(index), name);
}

void XlsxWriterTest::number_data()
{
    QTest::addColumn<ExportCell>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("integer") << ExportCell(qint64(12)) << QByteArray("12");
    QTest::newRow("negative integer") << ExportCell(qint64(-7)) << QByteArray("-7");
    // This value has no exact double: a detour through one would round it up to
    // 9223372036854775808.
    QTest::newRow("largest integer") << ExportCell(std::numeric_limits<qint64>::max())
                                     << QByteArray("9223372036854775807");
    QTest::newRow("real") << ExportCell(12.5) << QByteArray("12.5");
    // A real with no fraction keeps ".0", which sets it apart in the output from an integer cell
    // such as 12.
    QTest::newRow("integral real") << ExportCell(5.0) << QByteArray("5.0");
    QTest::newRow("integral real 123") << ExportCell(123.0) << QByteArray("123.0");
    QTest::newRow("thousandth") << ExportCell(0.001) << QByteArray("0.001");
    // The sum is not the double nearest to 0.3, so all 17 digits are needed to read the same value
    // back.
    QTest::newRow("shortest round trip") << ExportCell(0.1 + 0.2) << QByteArray("0.30000000000000004");
    QTest::newRow("negative real") << ExportCell(-3.25) << QByteArray("-3.25");
    // Very large and very small reals are spelled out in plain digits: 1e21 becomes a 1 with 21
    // zeros and then ".0".
    QTest::newRow("large, no exponent") << ExportCell(1e21) << QByteArray("1000000000000000000000.0");
    QTest::newRow("small, no exponent") << ExportCell(1.5e-7) << QByteArray("0.00000015");
    // NaN and both infinities have no decimal spelling, so they are expected as a plain 0, without
    // the ".0" of a finite real.
    QTest::newRow("not a number") << ExportCell(std::nan("")) << QByteArray("0");
    QTest::newRow("infinity") << ExportCell(std::numeric_limits<double>::infinity()) << QByteArray("0");
    QTest::newRow("minus infinity") << ExportCell(-std::numeric_limits<double>::infinity()) << QByteArray("0");
}

void XlsxWriterTest::number()
{
    QFETCH(ExportCell, value);
    QFETCH(QByteArray, text);
    // The alternative held by the cell picks the overload. A cell that is neither integer nor real
    // would make std::get throw, so the table may hold just these two kinds.
    const auto *integer = std::get_if<qint64>(&value);
    const QByteArray written = integer ? XlsxWriter::number(*integer) : XlsxWriter::number(std::get<double>(value));
    QCOMPARE(written, text);
    // Finite reals must also survive a round trip exactly, with no tolerance. Non-finite ones are
    // left out because their text is 0.
    if (const auto *d = std::get_if<double>(&value); d && std::isfinite(*d))
        QCOMPARE(written.toDouble(), *d); // reads back the same
}

void XlsxWriterTest::escape_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    const QString fffd(QChar(0xFFFD));
    QTest::newRow("markup") << "R&D <1>" << "R&amp;D &lt;1&gt;";
    // Input that already looks escaped is still plain text: its ampersand is escaped and the rest
    // stays, so a reader gets back "&lt;" and not "<".
    QTest::newRow("ampersand first") << "&lt;" << "&amp;lt;";
    QTest::newRow("double quote") << "say \"hi\"" << "say &quot;hi&quot;";
    QTest::newRow("apostrophe stays") << "pilot's" << "pilot's";
    // These are the three characters below U+0020 that XML 1.0 allows, hence they pass through
    // while the others are replaced.
    QTest::newRow("tab, LF and CR stay") << "a\tb\nc\rd" << "a\tb\nc\rd";
    QTest::newRow("control characters") << QStringLiteral("AB\u0001C\u0008\u000B\u000C\u000E\u001F")
                                        << "AB" + fffd + "C" + fffd + fffd + fffd + fffd + fffd;
    // The NUL is built from a QChar because a C string literal would end at it.
    QTest::newRow("nul") << QString(QChar(0)) + "x" << fffd + "x";
    // A high surrogate counts as lone when the next unit is not a low one, here "x". That unit
    // must be kept and not swallowed with the bad half.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "x" << fffd + "x";
    QTest::newRow("lone low surrogate at end") << "x" + QString(QChar(0xDE00)) << "x" + fffd;
    // U+1FA82 is stored as the two units D83E and DE82. Checking units one by one without looking
    // at the neighbour would wrongly replace both.
    QTest::newRow("surrogate pair stays") << QStringLiteral("glider \U0001FA82") << QStringLiteral("glider \U0001FA82");
    QTest::newRow("non-characters") << QString(QChar(0xFFFE)) + QString(QChar(0xFFFF)) << fffd + fffd;
    QTest::newRow("units") << "PWM In (µs) · W·min" << "PWM In (µs) · W·min";
}

void XlsxWriterTest::escape()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(XlsxWriter::escape(input), output);
}

void XlsxWriterTest::sheetName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("plain") << "Records" << "Records";
    QTest::newRow("slash and colon") << "a/b:c" << "a_b_c";
    // Each of the seven forbidden characters becomes its own underscore: eight characters go in
    // and eight come out, with the x still second.
    QTest::newRow("every forbidden character") << "[x]*?\\/:" << "_x______";
    QTest::newRow("40 characters") << QString(40, u'n') << QString(31, u'n');
    // The limit of 31 applies to the name as the user sees it. Forty ampersands are cut to 31 and
    // then escaped to 155 characters; cutting after the escape would leave only a few of them and
    // could split an entity.
    QTest::newRow("cut before escaping") << QString(40, u'&') << QString(31, u'&').replace("&", "&amp;");
    QTest::newRow("escaped for the attribute") << "R&D \"1\"" << "R&amp;D &quot;1&quot;";
    QTest::newRow("empty stays empty") << "" << "";
}

void XlsxWriterTest::sheetName()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(XlsxWriter::sheetName(input), output);
}

// Checks the container itself: entry names and order, compression, sizes and times. The third
// sheet has no rows, which shows that an empty sheet still gets its own part.
void XlsxWriterTest::packageHoldsThePartsInOrderDeflatedWithoutDirectories()
{
    const QList<XlsxSheet> sheets{{"Summary", {{text("Field"), text("Value")}}},
                                  {"Records", {{text("Record")}, {qint64(1)}}},
                                  {"Third", {}}};
    // The clock is read on both sides of the build, so the entry times can be bounded without
    // knowing how long it took.
    const time_t before = std::time(nullptr);
    const QByteArray zip = buildXlsx(sheets);
    const time_t after = std::time(nullptr);

    const QList<ZipEntry> entries = readZipEntries(zip);
    QStringList names;
    for (const ZipEntry &e : entries) {
        names << e.name;
        QVERIFY2(!e.isDirectory, qPrintable(e.name));
        QVERIFY2(e.method.contains("deflation"), qPrintable(e.name + ": " + e.method));
        QVERIFY(e.sizeKnown);
        QCOMPARE(e.size, e.data.size());
        // ZIP times have a 2 s grain.
        QVERIFY2(e.mtime >= before - 2 && e.mtime <= after + 2, qPrintable(e.name));
    }
    QCOMPARE(names, QStringList({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                 "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                 "xl/worksheets/sheet3.xml"}));
    // Nothing after the end-of-central-directory record (22 bytes, no comment).
    QVERIFY(zip.size() > 22);
    QCOMPARE(zip.mid(zip.size() - 22, 4), QByteArray("PK\x05\x06"));
}

void XlsxWriterTest::partsAreOneLineXmlWithTheDeclarationAndNamespaces()
{
    const QList<ZipEntry> entries = readZipEntries(buildXlsx({{"Summary", {{text("a")}}}, {"Records", {{text("b")}}}}));
    // Expected root element and namespace of each part. An entry with a name not listed here looks
    // up as a pair of empty strings and fails the root comparison; the size check covers entries
    // that are absent.
    const QMap<QString, std::pair<QString, QString>> roots{
        {"[Content_Types].xml", {"Types", kTypes}},
        {"_rels/.rels", {"Relationships", kPkgRel}},
        {"xl/workbook.xml", {"workbook", kMain}},
        {"xl/_rels/workbook.xml.rels", {"Relationships", kPkgRel}},
        {"xl/styles.xml", {"styleSheet", kMain}},
        {"xl/worksheets/sheet1.xml", {"worksheet", kMain}},
        {"xl/worksheets/sheet2.xml", {"worksheet", kMain}},
    };
    QCOMPARE(entries.size(), roots.size());
    for (const ZipEntry &e : entries) {
        const Part part = parsePart(e.data);
        QVERIFY2(part.error.isEmpty(), qPrintable(e.name + ": " + part.error));
        // The declaration is compared as bytes, because a parser would accept other spellings of
        // it, such as single quotes, and report the same values.
        QVERIFY2(e.data.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"), qPrintable(e.name));
        QCOMPARE(part.version, QString("1.0"));
        QCOMPARE(part.encoding, QString("UTF-8"));
        QVERIFY(part.standalone);
        QVERIFY2(!e.data.contains('\n') && !e.data.contains('\r'), qPrintable(e.name));
        // Guards the two calls to first() below, which need a non-empty list.
        QVERIFY(!part.elements.isEmpty());
        QCOMPARE(part.elements.first().name, roots.value(e.name).first);
        QCOMPARE(part.elements.first().ns, roots.value(e.name).second);
    }

    const Part types = parsePart(entryData(entries, "[Content_Types].xml"));
    QStringList defaults, overrides;
    for (const Element &d : types.named("Default"))
        defaults << d.attr("Extension") + "=" + d.attr("ContentType");
    for (const Element &o : types.named("Override"))
        overrides << o.attr("PartName") + "=" + o.attr("ContentType");
    QCOMPARE(defaults, QStringList({"rels=application/vnd.openxmlformats-package.relationships+xml",
                                    "xml=application/xml"}));
    const QString ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    QCOMPARE(overrides, QStringList({"/xl/workbook.xml=" + ct + "sheet.main+xml", "/xl/styles.xml=" + ct + "styles+xml",
                                     "/xl/worksheets/sheet1.xml=" + ct + "worksheet+xml",
                                     "/xl/worksheets/sheet2.xml=" + ct + "worksheet+xml"}));
}

// Follows the links that a reader uses to find a sheet: package to workbook, then the sheet's r:id
// to the relationship with the same Id, and from there to the worksheet path.
void XlsxWriterTest::workbookAndRelationshipsNumberTheSheets()
{
    // The last name has 42 characters with the slash at position 41, so the cut to 31 removes the
    // slash before it could show up as an underscore.
    const QList<ZipEntry> entries =
        readZipEntries(buildXlsx({{"Summary", {}}, {"Records", {}}, {QString(40, u'x') + "/y", {}}}));

    const Part rels = parsePart(entryData(entries, "_rels/.rels"));
    QCOMPARE(rels.named("Relationship").size(), 1);
    const Element office = rels.named("Relationship").first();
    QCOMPARE(office.attr("Id"), QString("rId1"));
    QCOMPARE(office.attr("Type"), kRel + "/officeDocument");
    QCOMPARE(office.attr("Target"), QString("xl/workbook.xml"));

    const Part wb = parsePart(entryData(entries, "xl/workbook.xml"));
    QStringList sheets;
    for (const Element &s : wb.named("sheet")) {
        QCOMPARE(s.ns, kMain);
        sheets << s.attr("name") + "|" + s.attr("sheetId") + "|" + s.attr("r:id");
    }
    QCOMPARE(sheets, QStringList({"Summary|1|rId1", "Records|2|rId2", QString(31, u'x') + "|3|rId3"}));
    // The prefix declaration is searched in the bytes, since the stream reader does not list
    // namespace declarations among the attributes.
    const QByteArray wbBytes = entryData(entries, "xl/workbook.xml");
    QVERIFY(wbBytes.contains(("xmlns:r=\"" + kRel + "\"").toUtf8()));

    const Part wbRels = parsePart(entryData(entries, "xl/_rels/workbook.xml.rels"));
    QStringList links;
    // The type is shortened by the length of kRel plus one slash, which leaves its last word,
    // "worksheet" or "styles".
    for (const Element &r : wbRels.named("Relationship"))
        links << r.attr("Id") + "|" + r.attr("Type").mid(kRel.size() + 1) + "|" + r.attr("Target");
    // Styles come after the sheets, so sheet n keeps rIdn and styles take the next number: rId4
    // for three sheets.
    QCOMPARE(links, QStringList({"rId1|worksheet|worksheets/sheet1.xml", "rId2|worksheet|worksheets/sheet2.xml",
                                 "rId3|worksheet|worksheets/sheet3.xml", "rId4|styles|styles.xml"}));
}

// A cell's s value is an index into cellXfs, and the entry there points to a font by index. The
// test follows this chain from style 1 to font 1 and checks that this font is the bold one.
void XlsxWriterTest::stylesMakeStyleOneBold()
{
    const Part st = parsePart(entryData(readZipEntries(buildXlsx({{"S", {}}})), "xl/styles.xml"));
    QStringList order;
    for (const Element &e : st.elements)
        if (e.depth == 1)
            order << e.name + "=" + e.attr("count");
    QCOMPARE(order, QStringList({"fonts=2", "fills=2", "borders=1", "cellStyleXfs=1", "cellXfs=2", "cellStyles=1"}));

    // Fonts: the element list after each <font>, until the next one.
    QStringList fonts;
    // Font properties sit at depth 3, below styleSheet, fonts and font. Each adds its name, its
    // val if there is one, and a space, so the bold font reads "b sz:11 name:Calibri ".
    for (const Element &e : st.elements) {
        if (e.name == "font")
            fonts << QString();
        else if (e.depth == 3 && !fonts.isEmpty() && (e.name == "b" || e.name == "sz" || e.name == "name"))
            fonts.last() += e.name + (e.attr("val").isEmpty() ? "" : ":" + e.attr("val")) + " ";
    }
    QCOMPARE(fonts, QStringList({"sz:11 name:Calibri ", "b sz:11 name:Calibri "}));

    QStringList fills;
    for (const Element &e : st.named("patternFill"))
        fills << e.attr("patternType");
    QCOMPARE(fills, QStringList({"none", "gray125"}));
    // The list runs over two parents in document order: the first xf belongs to cellStyleXfs, the
    // other two are cellXfs 0 and 1. Style 1 is therefore xfs[2].
    const QList<Element> xfs = st.named("xf");
    QCOMPARE(xfs.size(), 3);
    QCOMPARE(xfs[0].attrNames(), QStringList({"numFmtId", "fontId", "fillId", "borderId"}));
    QCOMPARE(xfs[1].attrNames(), QStringList({"numFmtId", "fontId", "fillId", "borderId", "xfId"}));
    QCOMPARE(xfs[1].attr("fontId"), QString("0"));
    QCOMPARE(xfs[2].attr("fontId"), QString("1"));
    QCOMPARE(xfs[2].attr("applyFont"), QString("1"));
    QCOMPARE(xfs[2].attr("xfId"), QString("0"));
    // value(0) gives a default element when there is no cellStyle, so the comparison fails instead
    // of reading past the end.
    const Element normal = st.named("cellStyle").value(0);
    QCOMPARE(normal.attr("name") + normal.attr("xfId") + normal.attr("builtinId"), QString("Normal00"));
    QStringList edges;
    // True from a border element until the next element of depth 2 or less. Without it, depth 3
    // elements of other sections, such as font properties, would be taken for edges.
    bool inBorder = false;
    for (const Element &e : st.elements) {
        if (e.name == "border")
            inBorder = true;
        else if (inBorder && e.depth == 3)
            edges << e.name;
        else if (e.depth <= 2)
            inBorder = false;
    }
    QCOMPARE(edges, QStringList({"left", "right", "top", "bottom", "diagonal"}));
}

void XlsxWriterTest::cellsCarryReferencesStylesAndTypes()
{
    // The rows cover the header, each kind of cell, a gap between cells, a row of gaps only, and
    // text that needs escaping or replacing.
    const ExportTable rows{
        {text("Field"), text("Value")},
        {qint64(12), 12.5, 5.0, text("  spaced  ")},
        {qint64(1), std::monostate{}, text("x")},
        {std::monostate{}, std::monostate{}},
        {text("R&D <1>"), QStringLiteral("bad\u0001char")},
    };
    const QByteArray xml = entryData(readZipEntries(buildXlsx({{"S", rows}})), "xl/worksheets/sheet1.xml");
    const Part sheet = parsePart(xml);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));

    QStringList rowNumbers;
    for (const Element &r : sheet.named("row"))
        rowNumbers << r.attr("r");
    QCOMPARE(rowNumbers, QStringList({"1", "2", "3", "4", "5"}));

    // ref | attributes in order | value (the v text, or the t text of an inline string)
    QStringList cells;
    // Runs by index, since the value of a cell lies in later list entries that are found by their
    // position.
    for (qsizetype i = 0; i < sheet.elements.size(); ++i) {
        const Element &c = sheet.elements[i];
        if (c.name != "c")
            continue;
        QString value;
        // Visits only the descendants of this cell and stops at the first entry that is no deeper,
        // so a value cannot be taken from the next cell.
        for (qsizetype j = i + 1; j < sheet.elements.size() && sheet.elements[j].depth > c.depth; ++j) {
            const Element &inner = sheet.elements[j];
            if (inner.name == "v")
                value = inner.text;
            if (inner.name == "t") {
                // Without this attribute a spreadsheet reader may trim the outer blanks of texts
                // such as "  spaced  ".
                QCOMPARE(inner.attr("xml:space"), QString("preserve"));
                value = inner.text;
            }
        }
        QString attrs;
        for (const auto &[n, v] : c.attributes)
            if (n != "r")
                attrs += n + "=" + v + " ";
        cells << c.attr("r") + "|" + c.attrNames().join(",") + "|" + attrs.trimmed() + "|" + value;
    }
    // Only first-row cells carry s=1. An empty cell is left out but still uses up its column, so
    // row 3 goes from A3 to C3, and row 4 adds no cells at all.
    QCOMPARE(cells, QStringList({
                        "A1|r,s,t|s=1 t=inlineStr|Field",
                        "B1|r,s,t|s=1 t=inlineStr|Value",
                        "A2|r||12",
                        "B2|r||12.5",
                        "C2|r||5.0",
                        "D2|r,t|t=inlineStr|  spaced  ",
                        "A3|r||1",
                        "C3|r,t|t=inlineStr|x",
                        "A5|r,t|t=inlineStr|R&D <1>",
                        QStringLiteral("B5|r,t|t=inlineStr|bad\uFFFDchar"),
                    }));
    // Checked as bytes because a parser reports a self-closing row in the same way as this pair of
    // tags.
    QVERIFY(xml.contains("<row r=\"4\"></row>"));
}

QTEST_GUILESS_MAIN(XlsxWriterTest)
#include "tst_xlsx_writer.moc"
