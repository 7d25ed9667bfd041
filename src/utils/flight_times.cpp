#include "utils/flight_times.h"

namespace FlightTimes {

namespace {
std::optional<qint64> integer(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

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
    return *motorOff - *takeOff;
}

qint64 ceilSeconds(qint64 millis)
{
    // Integer ceiling, right for negative values too.
    return millis >= 0 ? (millis + 999) / 1000 : -((-millis) / 1000);
}

} // namespace FlightTimes
