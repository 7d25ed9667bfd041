#include "utils/export/export_table.h"

#include <charconv>
#include <cmath>

QByteArray exportNumberText(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray exportNumberText(double value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("0");
    // Fixed notation of the largest double has 309 digits before the point.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QByteArray text(buffer, result.ptr - buffer);
    if (!text.contains('.'))
        text += ".0";
    return text;
}
