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

// The same bytes as QJsonDocument(object).toJson(QJsonDocument::Compact).
QByteArray compactJson(const QJsonObject &object);

// The same text as QString::fromUtf8(compactJson(object)), between before and
// after, written as UTF-16 at once.
QString compactJsonString(const QJsonObject &object, QLatin1StringView before = {}, QLatin1StringView after = {});
