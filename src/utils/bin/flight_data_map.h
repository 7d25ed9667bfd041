#pragma once

#include "utils/bin/flight_record.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>

// One entry of a flight's "records": a row of numbers, or whatever else the
// logger's JSON holds there.
class FlightDataRow {
public:
    bool isList() const { return m_isList; }
    qsizetype size() const { return m_size; }
    // Undefined past the end of the row.
    QJsonValue at(qsizetype column) const;

private:
    friend class FlightDataMap;
    QJsonArray m_json;
    std::array<qint64, 7> m_values{};
    qsizetype m_size = 0;
    bool m_isList = false;
    bool m_decoded = false;
};

// The flight data map: one flight with its samples, as the chart screens draw
// it, the export writes it and the flight cache keeps it. A map the logger sent
// as JSON is kept as it came. A decoded flight keeps its samples as the
// decoder gave them and reads its rows from them: a million rows built as
// JSON arrays cost many times the decode and twice the memory.
class FlightDataMap {
public:
    FlightDataMap() = default;
    FlightDataMap(QJsonObject map); // NOLINT: a map as JSON is a flight data map

    // The decoder's map: fields holds every key but "records", whose rows are
    // the samples in the columns of dataVer, times counted from takeOffMillis.
    static FlightDataMap fromSamples(QJsonObject fields, QList<FlightRecord> samples, qint64 dataVer,
                                     qint64 takeOffMillis);

    // The value under key. "records" of a decoded flight is built on each
    // call: read rows through record().
    QJsonValue value(QStringView key) const;
    QJsonValue value(QLatin1StringView key) const;
    QJsonValue value(const QString &key) const { return value(QStringView(key)); }
    bool isEmpty() const { return m_fields.isEmpty() && !m_decoded; }

    // The type of "records" (Undefined when absent); its length when a list.
    QJsonValue::Type recordsType() const;
    qsizetype recordCount() const;
    FlightDataRow record(qsizetype index) const;

    // The whole map as JSON, and as compact JSON text (the same bytes as
    // QJsonDocument gives for toJsonObject()), between before and after.
    QJsonObject toJsonObject() const;
    QByteArray toCompactJson() const;
    QString toCompactJsonString(QLatin1StringView before = {}, QLatin1StringView after = {}) const;

    friend bool operator==(const FlightDataMap &a, const FlightDataMap &b);
    friend bool operator!=(const FlightDataMap &a, const FlightDataMap &b) { return !(a == b); }

private:
    QJsonObject m_fields;      // the whole map, or a decoded flight's keys but "records"
    QJsonArray m_jsonRecords;  // "records" of a JSON map, when a list
    QList<FlightRecord> m_samples;
    qint64 m_dataVer = 0;
    qint64 m_takeOffMillis = 0;
    bool m_decoded = false;
};
