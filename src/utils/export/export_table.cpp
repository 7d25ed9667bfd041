/*
 * Writes numbers as text with std::to_chars, which ignores the locale, so the decimal sign is a
 * point on every system. The exportNumberText functions only wrap appendNumber with a fresh
 * buffer.
 */
#include "utils/export/export_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

void appendNumber(QByteArray &out, qint64 value)
{
    // The longest qint64 takes 20 characters, sign included.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value)) {
        out.append('0');
        return;
    }
    // Fixed notation of the largest double has 309 digits before the point.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    const qsizetype n = result.ptr - buffer;
    out.append(buffer, n);
    // to_chars gives "5" for 5.0, which becomes "5.0"; 2.5 is left alone.
    if (std::find(buffer, result.ptr, '.') == result.ptr)
        out.append(".0");
}

QByteArray exportNumberText(qint64 value)
{
    QByteArray text;
    appendNumber(text, value);
    return text;
}

QByteArray exportNumberText(double value)
{
    QByteArray text;
    appendNumber(text, value);
    return text;
}
