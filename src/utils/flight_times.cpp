#include "utils/flight_times.h"

#include <QTimeZone>
#include <QtNumeric>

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
    const auto secs = integer(seconds);
    if (!secs || *secs < kFirstValidTakeoffSecs || *secs > kLastTakeoffSecs)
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
    const auto takeOff = integer(takeOffMillis);
    const auto motorOff = integer(motorOffMillis);
    if (!takeOff || !motorOff)
        return std::nullopt;
    if (*motorOff == 0 || *motorOff == kUnsetTime || *takeOff == 0)
        return std::nullopt;
    // A difference past 64 bits is no time the logger measured.
    qint64 millis = 0;
    if (qSubOverflow(*motorOff, *takeOff, &millis))
        return std::nullopt;
    return millis;
}

qint64 ceilSeconds(qint64 millis)
{
    // Quotient and remainder: no sum or negation that could leave 64 bits.
    return millis / 1000 + (millis % 1000 > 0 ? 1 : 0);
}

} // namespace FlightTimes
