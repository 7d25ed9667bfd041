// The logger's CSV texts: the flights list ("FLT_records.txt") and the last
// flight ("last_flt_csvString.txt"), and what the list and the flight tab
// show of their rows.

#include "flows/flights/flight_rules.h"
#include "services/device/device_status_rules.h"
#include "support/fuzz_support.h"
#include "utils/bin/flight_list_csv.h"
#include "utils/logger_fields.h"

#include <QRegularExpression>

#include <cstring>
#include <limits>

namespace {

bool isTrimmed(const QString &text)
{
    return text == text.trimmed();
}

// Checks the shape of the texts shown for one parsed row, whatever its cells hold. The calls cast
// to void have no rule to compare with; they only have to return without crashing.
void checkShown(const FlightListRow &row)
{
    static const QRegularExpression height(QStringLiteral("^-?\\d+\\.\\d m$"));
    const QString shownHeight = FlightRules::formatHeight(row.value(QStringLiteral("F5J_height")));
    require(shownHeight == QStringLiteral("--- m") || height.match(shownHeight).hasMatch(), "list height");
    if (const auto seconds = FlightRules::motorSeconds(row))
        require(*seconds > 0, "list motor time is positive");
    const QString motor = FlightRules::motorTimeText(row);
    require(motor == QStringLiteral("-") || motor.endsWith(QStringLiteral(" s")), "tab motor time");
    (void)FlightRules::formatDuration(row.value(QStringLiteral("flight_mins")), row.value(QStringLiteral("flight_secs")));
    (void)FlightRules::subtitle(row);
    (void)FlightRules::flightTimeText(row);
    // The badge: "?" or a number the flight-number field holds, written plainly.
    const QString badge = FlightRules::flightNumberText(row.value(QStringLiteral("FLTnum")));
    // Comparing with the number printed again rejects forms such as "007" or "+7", which convert
    // to 7 but are not written plainly.
    require(badge == QStringLiteral("?")
                || (LoggerFields::kFlightNumber.contains(badge.toLongLong()) && badge == QString::number(badge.toLongLong())),
            "list badge");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);

    const QList<FlightListRow> rows = parseAllFlightsCsv(text);
    // The first line is the header, so "a\n1\n2" with its two line ends can give at most two rows.
    require(rows.size() <= text.count(u'\n'), "no more rows than lines after the header");
    for (const FlightListRow &row : rows) {
        // The default equals the refused value, so a row without the column fails just like a row
        // whose cell is "-1".
        require(row.value(QStringLiteral("FLTnum"), QStringLiteral("-1")) != QStringLiteral("-1"), "rows have a flight");
        for (auto it = row.begin(); it != row.end(); ++it) {
            require(!it.key().isEmpty() && isTrimmed(it.key()) && isTrimmed(it.value()), "trimmed names and cells");
            require(!it.key().contains(u';') && !it.value().contains(u';') && !it.value().contains(u'\n'),
                    "cells end at their separators");
        }
        checkShown(row);
    }
    const QList<bool> stripes = FlightRules::calculatePajamaStriping(rows);
    require(stripes.size() == rows.size(), "one stripe flag per row");

    const auto last = DeviceStatusRules::parseLastFlightCsv(text);
    // The text is trimmed before its lines are counted: a header followed by nothing but a line
    // end is one line and gives no flight.
    require(last.has_value() == (text.trimmed().split(QRegularExpression(QStringLiteral("\r?\n"))).size() >= 2),
            "a last flight from two lines");
    if (last) {
        static const QRegularExpression metres(QStringLiteral("^-?\\d+\\.\\d$"));
        const QString height = last->value(QStringLiteral("F5J_height"), QStringLiteral("-"));
        require(height == QStringLiteral("-") || metres.match(height).hasMatch(), "height in metres");
        require(FlightRules::heightText(*last).endsWith(QStringLiteral(" m")) || FlightRules::heightText(*last) == "-",
                "tab height");
        (void)FlightRules::motorTimeText(*last);
        (void)FlightRules::hasFlights(*last);
    }

    // Whole decimetres as metres: dropping the point gives the number back while it
    // fits the logger's 32-bit field, and past it there is no height.
    if (size >= 8) {
        // The same input bytes serve a second time as a raw number. They are copied because the
        // fuzzer's buffer need not be aligned for a 64-bit read.
        qint64 decimetres = 0;
        std::memcpy(&decimetres, data, sizeof decimetres);
        QString metres = DeviceStatusRules::heightMetres(QString::number(decimetres));
        // For example -123 becomes "-12.3" and, without its point, -123 again. -5 becomes "-0.5",
        // then "-05", which still reads as -5.
        if (decimetres >= std::numeric_limits<qint32>::min() && decimetres <= std::numeric_limits<qint32>::max())
            require(metres.remove(u'.').toLongLong() == decimetres, "decimetres round trip");
        else
            require(metres == QStringLiteral("-"), "no height past the field");
    }
    return 0;
}
