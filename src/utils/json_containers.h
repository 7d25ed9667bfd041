#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

// Fast paths for the two big JSON jobs of a flight: building its sample rows
// and writing its map as text. Both work on Qt's JSON containers directly
// (a million QJsonArray rows built one value at a time, or written through
// QJsonDocument, cost far more than decoding the samples). The results are the
// same as the public API's: the same array, the same bytes.

// A JSON array of rows of integers, built row by row.
class JsonIntegerRows {
public:
    explicit JsonIntegerRows(qsizetype rowCount);
    ~JsonIntegerRows();
    JsonIntegerRows(const JsonIntegerRows &) = delete;
    JsonIntegerRows &operator=(const JsonIntegerRows &) = delete;

    // Appends [values[0], ..., values[count - 1]].
    void append(const qint64 *values, qsizetype count);

    // The array of the rows appended so far; the builder is empty afterwards.
    QJsonArray take();

private:
    void *m_rows = nullptr; // Qt's container of the outer array
};

// Rows of integers, all of one width, read one at a time: a flight's samples
// written as JSON text without building a JSON array of them first.
class JsonIntegerRowSource {
public:
    virtual ~JsonIntegerRowSource() = default;
    virtual qsizetype rowCount() const = 0;
    virtual qsizetype columnCount() const = 0; // at most kMaxColumns
    virtual void row(qsizetype index, qint64 *values) const = 0;
    // About how many characters the rows' text takes, so that a large text
    // gets a block of its size at once; the writer grows past it if need be.
    // The default allows any number in every place.
    virtual qsizetype textSizeHint() const;

    static constexpr qsizetype kMaxColumns = 16;
};

// The same bytes as QJsonDocument(object).toJson(QJsonDocument::Compact).
// With rows, the top-level value under rowsKey (present in object, its value
// a placeholder) is written as the rows' array instead.
QByteArray compactJson(const QJsonObject &object, QStringView rowsKey = {}, const JsonIntegerRowSource *rows = nullptr);

// The same text as QString::fromUtf8(compactJson(object, rowsKey, rows)),
// between before and after, written as UTF-16 at once.
QString compactJsonString(const QJsonObject &object, QLatin1StringView before = {}, QLatin1StringView after = {},
                          QStringView rowsKey = {}, const JsonIntegerRowSource *rows = nullptr);
