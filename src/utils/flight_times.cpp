#include "utils/flight_times.h"

#include "utils/logger_fields.h"

#include <QTimeZone>

namespace FlightTimes {

std::optional<qint64> integer(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QDateTime> takeoffInstant(const std::optional<QString> &seconds)
{
    const auto secs = LoggerFields::value(seconds, {kFirstValidTakeoffSecs, kLastTakeoffSecs});
    if (!secs)
        return std::nullopt;
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(*secs, QTimeZone::utc());
    return instant.isValid() ? std::optional<QDateTime>(instant) : std::nullopt;
}

namespace {
// What an unwritten 32-bit time field of the flight log holds.
constexpr qint64 kUnsetTime = 0xFFFFFFFFLL;
} // namespace

std::optional<qint64> motorRunMillis(const std::optional<QString> &takeOffMillis,
                                     const std::optional<QString> &motorOffMillis)
{
    // Both are readings of the logger's 32-bit clock: anything else is no time it measured.
    const auto takeOff = LoggerFields::value(takeOffMillis, LoggerFields::kClockMillis);
    const auto motorOff = LoggerFields::value(motorOffMillis, LoggerFields::kClockMillis);
    if (!takeOff || !motorOff)
        return std::nullopt;
    if (*motorOff == 0 || *motorOff == kUnsetTime || *takeOff == 0)
        return std::nullopt;
    return *motorOff - *takeOff;
}

qint64 ceilSeconds(qint64 millis)
{
    // Quotient and remainder: no sum or negation that could leave 64 bits.
    return millis / 1000 + (millis % 1000 > 0 ? 1 : 0);
}

} // namespace FlightTimes
