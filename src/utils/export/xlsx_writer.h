#pragma once

#include "utils/export/export_table.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One sheet of a workbook: its name and its rows (the first row is shown bold).
struct XlsxSheet {
    QString name;
    ExportTable rows;
};

// The bytes of a minimal SpreadsheetML workbook (a ZIP package) holding the
// sheets in order. Pure: reads and writes no file. Throws GeneralException when
// the ZIP writer fails.
QByteArray buildXlsx(const QList<XlsxSheet> &sheets);

// The steps of buildXlsx, each one part or one piece of text.
class XlsxWriter {
public:
    static QByteArray build(const QList<XlsxSheet> &sheets);

    // The text rules of the parts.
    // 0 -> "A", 25 -> "Z", 26 -> "AA", 701 -> "ZZ", 702 -> "AAA".
    static QString columnName(int index);
    // XML text and attribute escaping; characters XML 1.0 forbids become U+FFFD.
    static QString escape(const QString &text);
    static QByteArray number(qint64 value);
    static QByteArray number(double value);
    // Without the characters a sheet name may not hold, at most 31 long, escaped.
    static QString sheetName(const QString &name);

private:
    static QByteArray contentTypes(const QStringList &worksheetEntryNames);
    static QByteArray packageRels();
    static QByteArray workbook(const QList<XlsxSheet> &sheets);
    static QByteArray workbookRels(int count);
    static QByteArray styles();
    static QByteArray sheetXml(const ExportTable &rows);
};
