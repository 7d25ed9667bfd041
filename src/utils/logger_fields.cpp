#include "utils/logger_fields.h"

#include <QRegularExpression>

namespace LoggerFields {

Reading read(const std::optional<QString> &text, Range range)
{
    if (!text)
        return {};
    const QString trimmed = text->trimmed();
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok) {
        // Digits past 64 bits are still a number, and no field holds it.
        static const QRegularExpression integerText(QStringLiteral("^[+-]?[0-9]+$"));
        if (integerText.match(trimmed).hasMatch())
            return {Reading::Kind::outOfRange, 0};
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

} // namespace LoggerFields
