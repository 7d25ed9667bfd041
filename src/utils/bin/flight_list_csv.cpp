/*
 * Turns ";"-separated text into one name-to-cell map per line, keyed by the names in the header
 * line. parseRows does the work and may throw; the public function catches that, so a caller sees
 * the same empty list for a failure as for a text without flights, and only the log tells them
 * apart.
 */
#include "utils/bin/flight_list_csv.h"

#include "utils/debug_print.h"

#include <exception>

namespace {

QList<FlightListRow> parseRows(const QString &text)
{
    QList<FlightListRow> rows;
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // Empty text also ends here, since splitting it gives one empty line.
    if (lines.size() < 2)
        return rows;

    const QStringList names = lines.first().split(QLatin1Char(';'));
    for (qsizetype l = 1; l < lines.size(); ++l) {
        const QStringList cells = lines.at(l).split(QLatin1Char(';'));
        if (cells.size() <= 1)
            continue;
        FlightListRow row;
        // A short line simply lacks its last columns, and cells beyond the header are dropped.
        const qsizetype common = qMin(names.size(), cells.size());
        for (qsizetype i = 0; i < common; ++i) {
            const QString name = names.at(i).trimmed();
            if (name.isEmpty())
                continue;
            row.insert(name, cells.at(i).trimmed()); // a later equal name wins
        }
        const auto flight = row.constFind(QStringLiteral("FLTnum"));
        if (flight == row.constEnd() || *flight == QStringLiteral("-1"))
            continue;
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace

QList<FlightListRow> parseAllFlightsCsv(const QString &text)
{
    try {
        return parseRows(text);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error parsing flights CSV: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        debugPrint(QStringLiteral("Error parsing flights CSV: unknown error"));
    }
    return {};
}
