#pragma once

#include "utils/bin/flight_data_map.h"
#include "utils/export/export_table.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

enum class FlightExportFormat { csv, xlsx };

// Turns one flight data map into the bytes of a CSV file (its samples) or of an
// XLSX workbook (a summary sheet and the samples). Stateless.
class FlightExport {
public:
    // Throws FormatException when "records" is not a list or a sample's time,
    // altitude or scaled columns are not numbers; nothing is produced then.
    static QByteArray encode(const FlightDataMap &map, FlightExportFormat format, const QString &decimalSeparator);

    static ExportTable records(const FlightDataMap &map);
    static ExportTable summary(const FlightDataMap &map);
    // Byte-order mark, ";" between cells, "\n" after every row.
    static QString toCsv(const ExportTable &table, const QString &decimalSeparator);
    // "yyyy-MM-dd HH:mm:ss" in UTC; none before 2021-02-01 or when not an integer.
    static std::optional<QString> flightDate(const QJsonValue &value);
    // "Flight_<n>[_<serial>][_<yyyyMMdd_HHmmss>]" without characters file names may not hold.
    static QString suggestedName(const FlightDataMap &map, const QString &flightNumber);

    // The cell rules.
    // Half away from zero to 0..3 decimals; an integral result is an integer.
    static ExportCell round(int decimals, double x);
    static QString csvCell(const ExportCell &value, const QString &decimalSeparator);

private:

    // An integer unchanged, another number truncated toward zero, a decimal
    // integer text parsed; none for anything else.
    static std::optional<qint64> integer(const QJsonValue &value);
    // A number unchanged, anything else parsed from its text (0 when that fails).
    static ExportCell num(const QJsonValue &value);
};
