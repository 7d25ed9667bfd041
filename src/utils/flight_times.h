#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Times of a flight-list row or of the last flight, read from their texts.
namespace FlightTimes {

// The first take-off second the logger's clock can really give (2021-02-01 00:00:00 UTC);
// anything earlier is an unset clock.
constexpr qint64 kFirstValidTakeoffSecs = 1612137600;
// The logger keeps the take-off second in an unsigned 32-bit field.
constexpr qint64 kLastTakeoffSecs = 0xFFFFFFFFLL;

// The integer a text holds (blanks around it allowed); none when there is no
// text or it holds anything else.
std::optional<qint64> integer(const std::optional<QString> &text);

// The take-off instant of a "takeoff_localsecs" text; none when it is missing,
// no integer, or outside kFirstValidTakeoffSecs..kLastTakeoffSecs.
std::optional<QDateTime> takeoffInstant(const std::optional<QString> &seconds);

// Milliseconds from take-off ("take_off_millis") to motor off
// ("throttle_shut_millis"). None when either text is missing or no reading of
// the logger's 32-bit clock, when the flight log says "no time" (a motor-off of
// 0 or 4294967295, or a take-off of 0).
std::optional<qint64> motorRunMillis(const std::optional<QString> &takeOffMillis,
                                     const std::optional<QString> &motorOffMillis);

// The ceiling of milliseconds / 1000.
qint64 ceilSeconds(qint64 millis);

} // namespace FlightTimes
