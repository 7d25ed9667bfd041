/*
 * Sorts a logger field into absent, not a whole number, out of range or usable. JSON strings go
 * through the text overload, so both sources follow the same rules, and value() folds the three
 * failures into none.
 */
#include "utils/logger_fields.h"

#include <QRegularExpression>

#include <cmath>

namespace LoggerFields {

Reading read(const std::optional<QString> &text, Range range)
{
    if (!text)
        return {};
    const QString trimmed = text->trimmed();
    bool ok = false;
    // The conversion fails alike for "abc" and for a number past 64 bits, so the pattern below has
    // to tell them apart.
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok) {
        // Digits past 64 bits are still a number, and no field holds it.
        static const QRegularExpression integerText(QStringLiteral("^[+-]?[0-9]+$"));
        if (integerText.match(trimmed).hasMatch())
            return {Reading::Kind::outOfRange, 0};
        // An empty or blank text also lands here; only a missing one is absent.
        return {Reading::Kind::notInteger, 0};
    }
    if (!range.contains(number))
        return {Reading::Kind::outOfRange, 0};
    return {Reading::Kind::value, number};
}

std::optional<qint64> value(const std::optional<QString> &text, Range range)
{
    const Reading reading = read(text, range);
    return reading.isValue() ? std::optional<qint64>(reading.value) : std::nullopt;
}

Reading read(const QJsonValue &value, Range range)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (value.isString())
        return read(std::optional<QString>(value.toString()), range);
    // Booleans, arrays and objects end here.
    if (!value.isDouble())
        return {Reading::Kind::notInteger, 0};
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number))
        return {Reading::Kind::notInteger, 0};
    // Compared as doubles: a number past 64 bits is never converted.
    if (number < double(range.low) || number > double(range.high))
        return {Reading::Kind::outOfRange, 0};
    // The ranges in the header stay below 2^53, so for them the comparison and this cast are
    // exact.
    return {Reading::Kind::value, qint64(number)};
}

} // namespace LoggerFields
