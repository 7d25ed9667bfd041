/*
 * Builds every XML part of the workbook in memory, then packs the parts with libarchive into one
 * ZIP whose bytes gather in a QByteArray. The parts refer to each other by number: sheet n has
 * worksheet file n, sheetId n and relationship rIdn, so the functions that write these must keep
 * counting alike from 1. Bold headings depend in the same way on the position of a format in the
 * styles part. Text from outside passes through escape before it enters the XML. A libarchive step
 * that fails ends the build with a GeneralException.
 */
#include "utils/export/xlsx_writer.h"

#include "utils/failures.h"

#include <archive.h>
#include <archive_entry.h>

#include <charconv>
#include <ctime>
#include <memory>

namespace {

const char kDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kContentTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
const char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The path inside the ZIP, without a leading slash. workbookRels spells the same file relative to
// xl/, so the two must change together.
QByteArray worksheetEntryName(int n)
{
    return "xl/worksheets/sheet" + QByteArray::number(n) + ".xml";
}

// Runs on a throw as well, so a half-written archive is released too. Freeing an archive that is
// still open also closes it.
struct ArchiveFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// Write callback of libarchive; clientData is the output array given to archive_write_open.
// Returning the full length reports that the whole block was taken.
la_ssize_t appendToBuffer(archive *, void *clientData, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(clientData)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

// The reason text belongs to the archive, which unwinding frees, so it is copied into the message
// before the throw.
[[noreturn]] void failArchive(archive *a, const char *step)
{
    const char *reason = archive_error_string(a);
    throw GeneralException(QStringLiteral("Could not write the workbook (%1): %2")
                               .arg(QLatin1String(step), reason ? QString::fromUtf8(reason) : QStringLiteral("unknown error")));
}

// Judges one UTF-16 unit. Tab, line feed and carriage return are the control characters below 0x20
// that XML 1.0 allows; surrogates are left to escape, which can see the neighbouring unit.
bool isForbiddenInXml(char16_t c)
{
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

} // namespace

QByteArray buildXlsx(const QList<XlsxSheet> &sheets)
{
    return XlsxWriter::build(sheets);
}

QByteArray XlsxWriter::build(const QList<XlsxSheet> &sheets)
{
    QStringList worksheetNames;
    for (int n = 1; n <= sheets.size(); ++n)
        worksheetNames << QString::fromLatin1(worksheetEntryName(n));

    QList<std::pair<QByteArray, QByteArray>> parts;
    parts.append({"[Content_Types].xml", contentTypes(worksheetNames)});
    parts.append({"_rels/.rels", packageRels()});
    parts.append({"xl/workbook.xml", workbook(sheets)});
    parts.append({"xl/_rels/workbook.xml.rels", workbookRels(int(sheets.size()))});
    parts.append({"xl/styles.xml", styles()});
    for (int n = 1; n <= sheets.size(); ++n)
        parts.append({worksheetEntryName(n), sheetXml(sheets[n - 1].rows)});

    // Must be declared before the archive: locals are destroyed in reverse order, and closing an
    // open archive may still append here.
    QByteArray out;
    std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
    if (!a)
        throw GeneralException(QStringLiteral("Could not write the workbook: out of memory"));
    // Comes first because the deflate choice below applies only to an archive already set to ZIP.
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK)
        failArchive(a.get(), "format");
    if (archive_write_zip_set_compression_deflate(a.get()) != ARCHIVE_OK)
        failArchive(a.get(), "deflate");
    // The export runs on the UI thread: the fastest deflate level halves the
    // time of a long flight for a quarter more bytes. Older libarchive builds
    // lack the option and keep their default level.
    (void)archive_write_set_format_option(a.get(), "zip", "compression-level", "1");
    // Unblocked: no padding after the end of the central directory.
    if (archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK)
        failArchive(a.get(), "blocking");
    if (archive_write_open(a.get(), &out, nullptr, appendToBuffer, nullptr) != ARCHIVE_OK)
        failArchive(a.get(), "open");

    // One timestamp for the whole package, so its entries do not differ when the clock ticks
    // during the loop.
    const time_t now = std::time(nullptr);
    for (const auto &[name, data] : parts) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size has to be known before the header is written; libarchive takes no more data for
        // the entry than is declared here.
        archive_entry_set_size(entry.get(), data.size());
        archive_entry_set_mtime(entry.get(), now, 0);
        // libarchive's codes fall with severity, so a mere warning passes and only worse results
        // stop the build.
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN)
            failArchive(a.get(), name.constData());
        if (archive_write_data(a.get(), data.constData(), size_t(data.size())) != la_ssize_t(data.size()))
            failArchive(a.get(), name.constData());
    }
    // Closing writes the ZIP's central directory through appendToBuffer, so the bytes are no
    // complete package before this. It is called explicitly because the deleter would drop its
    // result.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        failArchive(a.get(), "close");
    return out;
}

// The extension defaults cover the relationship parts; workbook, styles and each worksheet need an
// override, as plain "application/xml" does not tell what they are. Part names start with a slash
// here, unlike the ZIP entry names.
QByteArray XlsxWriter::contentTypes(const QStringList &worksheetEntryNames)
{
    QByteArray x = kDeclaration;
    x += "<Types xmlns=\"";
    x += kContentTypesNs;
    x += "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (const QString &name : worksheetEntryNames) {
        x += "<Override PartName=\"/";
        x += escape(name).toUtf8();
        x += "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    x += "</Types>";
    return x;
}

// The entry point of the package: a reader follows this relationship to find the workbook.
QByteArray XlsxWriter::packageRels()
{
    QByteArray x = kDeclaration;
    x += "<Relationships xmlns=\"";
    x += kPackageRelNs;
    x += "\"><Relationship Id=\"rId1\" Type=\"";
    x += kRelTypeBase;
    x += "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    return x;
}

QByteArray XlsxWriter::workbook(const QList<XlsxSheet> &sheets)
{
    QByteArray x = kDeclaration;
    x += "<workbook xmlns=\"";
    x += kMainNs;
    x += "\" xmlns:r=\"";
    x += kRelNs;
    x += "\"><sheets>";
    for (int n = 1; n <= sheets.size(); ++n) {
        const QByteArray id = QByteArray::number(n);
        // sheetName already returns escaped text; escaping it again would turn "&amp;" into
        // "&amp;amp;". The second sheet gets sheetId 2 and rId2, which workbookRels resolves to
        // worksheets/sheet2.xml.
        x += "<sheet name=\"" + sheetName(sheets[n - 1].name).toUtf8() + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    }
    x += "</sheets></workbook>";
    return x;
}

QByteArray XlsxWriter::workbookRels(int count)
{
    QByteArray x = kDeclaration;
    x += "<Relationships xmlns=\"";
    x += kPackageRelNs;
    x += "\">";
    for (int n = 1; n <= count; ++n) {
        const QByteArray id = QByteArray::number(n);
        x += "<Relationship Id=\"rId" + id + "\" Type=\"" + kRelTypeBase + "worksheet\" Target=\"worksheets/sheet" + id
             + ".xml\"/>";
    }
    // Styles take the first id after the sheets, so ids stay unique: with two sheets this is rId3.
    x += "<Relationship Id=\"rId" + QByteArray::number(count + 1) + "\" Type=\"" + kRelTypeBase
         + "styles\" Target=\"styles.xml\"/></Relationships>";
    return x;
}

// Cells pick a format by its position in cellXfs: 0 is plain, 1 uses the bold font. Adding an
// entry means raising the count beside it and keeping these positions. The first two fills are the
// ones spreadsheet programs reserve.
QByteArray XlsxWriter::styles()
{
    QByteArray x = kDeclaration;
    x += "<styleSheet xmlns=\"";
    x += kMainNs;
    x += "\">"
         "<fonts count=\"2\">"
         "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>"
         "</fonts>"
         "<fills count=\"2\">"
         "<fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "</fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"2\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
         "</cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "</styleSheet>";
    return x;
}

QByteArray XlsxWriter::sheetXml(const ExportTable &rows)
{
    // The hot path of a long flight: every cell is appended in place, with no
    // temporaries of its own.
    QByteArray x;
    // Only an estimate to spare reallocations: 1000 rows reserve 200256 bytes, and longer content
    // still grows the array.
    x.reserve(256 + rows.size() * 200);
    x += kDeclaration;
    x += "<worksheet xmlns=\"";
    x += kMainNs;
    x += "\"><sheetData>";
    QList<QByteArray> columns; // column letters, made once per index
    char rowNumber[24];
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const ExportRow &row = rows[r];
        // to_chars writes no terminating zero, so the length is kept and passed along with the
        // buffer. Sheet rows count from 1.
        const auto rowEnd = std::to_chars(rowNumber, rowNumber + sizeof rowNumber, r + 1).ptr;
        const qsizetype rowLength = rowEnd - rowNumber;
        x.append("<row r=\"").append(rowNumber, rowLength).append("\">");
        for (qsizetype col = 0; col < row.size(); ++col) {
            const ExportCell &cell = row[col];
            if (std::holds_alternative<std::monostate>(cell))
                continue; // writes nothing but uses up its column
            // A loop, since skipped empty cells add no letters: if the first filled cell is at
            // index 2, A, B and C are added together.
            while (columns.size() <= col)
                columns << columnName(int(columns.size())).toLatin1();
            x.append("<c r=\"").append(columns[col]).append(rowNumber, rowLength);
            x.append(r == 0 ? "\" s=\"1\"" : "\"");
            if (const auto *i = std::get_if<qint64>(&cell)) {
                x.append("><v>");
                appendNumber(x, *i);
                x.append("</v></c>");
            } else if (const auto *d = std::get_if<double>(&cell)) {
                x.append("><v>");
                appendNumber(x, *d);
                x.append("</v></c>");
            } else {
                // The text sits in the cell itself, so the package needs no shared-strings part.
                // Without xml:space="preserve" a reader may drop blanks at either end.
                x.append(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
                x.append(escape(std::get<QString>(cell)).toUtf8());
                x.append("</t></is></c>");
            }
        }
        x.append("</row>");
    }
    x += "</sheetData></worksheet>";
    return x;
}

// Base 26 without a zero digit, built from the last letter forward. Index 54 gives 54 % 26 = 2,
// "C"; then 54 / 26 - 1 = 1 gives "B", so the result is "BC". A negative index counts as 0.
QString XlsxWriter::columnName(int index)
{
    QString letters;
    qint64 i = index < 0 ? 0 : index;
    while (true) {
        letters.prepend(QChar(u'A' + int(i % 26)));
        if (i / 26 < 1)
            break;
        i = i / 26 - 1;
    }
    return letters;
}

// Works through the text once, so the "&" of an inserted entity is never escaped again.
// Apostrophes stay as they are, which means attributes holding this text must be in double quotes.
QString XlsxWriter::escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        default: break;
        }
        // A complete surrogate pair is one valid character and is copied whole, the inner ++i
        // stepping over its second half. A half without its partner falls to the replacement
        // below.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
        } else if (QChar::isSurrogate(c) || isForbiddenInXml(c)) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += text[i];
        }
    }
    return out;
}

QByteArray XlsxWriter::number(qint64 value)
{
    return exportNumberText(value);
}

QByteArray XlsxWriter::number(double value)
{
    return exportNumberText(value);
}

// The order matters: cutting after escaping could split an entity such as "&amp;" and would count
// it as five characters. "A/B: 1" becomes "A_B_ 1".
QString XlsxWriter::sheetName(const QString &name)
{
    QString cleaned = name;
    for (QChar &c : cleaned) {
        switch (c.unicode()) {
        case u'[': case u']': case u':': case u'*': case u'?': case u'/': case u'\\':
            c = u'_';
            break;
        default:
            break;
        }
    }
    // Counts UTF-16 units. If the cut divides a surrogate pair, escape turns the remaining half
    // into U+FFFD.
    if (cleaned.size() > 31)
        cleaned.truncate(31);
    return escape(cleaned);
}
