#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

// What the logger can record of a flight, field by field, as its flight-log
// slot and its status hold them. A number outside its field's range is no
// value the logger wrote, however long its text: every row, the flight tab
// and the send-score form read the logger's numbers through these ranges.
namespace LoggerFields {

struct Range {
    qint64 low;
    qint64 high;
    constexpr bool contains(qint64 value) const { return value >= low && value <= high; }
};

// The F5J launch height, decimetres: a signed 32-bit field.
inline constexpr Range kHeightDecimetres{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
// Flight minutes and seconds: a byte each, 255 meaning "not available".
inline constexpr Range kDurationPart{0, 254};
// The logger's clock at take-off and at motor off, ms: unsigned 32-bit fields.
inline constexpr Range kClockMillis{0, 0xFFFFFFFFLL};
// A flight number: unsigned 32-bit, all ones marking an empty slot.
inline constexpr Range kFlightNumber{1, 0xFFFFFFFELL};
// The firmware number of a flight ("Firm_ver", "fw_ver"): unsigned 16-bit.
inline constexpr Range kFirmwareNumber{0, 0xFFFF};
// The task sequence and launch numbers of a class 5 flight: a byte each.
inline constexpr Range kTaskByte{0, 255};
// The status counters (records and flights, used and allowed): unsigned 32-bit.
inline constexpr Range kCounter{0, 0xFFFFFFFFLL};

struct Reading {
    enum class Kind {
        absent,     // no text
        notInteger, // a text that is no whole number
        outOfRange, // a whole number, also one too long for 64 bits, outside the field
        value,
    };
    Kind kind = Kind::absent;
    qint64 value = 0; // set for Kind::value

    bool isValue() const { return kind == Kind::value; }
    bool isOutOfRange() const { return kind == Kind::outOfRange; }
};

// The whole number a text holds (blanks around it and a sign allowed), read
// against the field's range.
Reading read(const std::optional<QString> &text, Range range);

// The number when it is one of the field's, else none.
std::optional<qint64> value(const std::optional<QString> &text, Range range);

// A value of a flight data map the same way: a text as above, a JSON number
// when it is whole; none and null are absent, anything else is no whole number.
Reading read(const QJsonValue &value, Range range);

} // namespace LoggerFields
