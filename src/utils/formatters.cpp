/*
 * Turns firmware numbers and floating-point values into display text. getFwString() splits a
 * numeric code into type, major and minor and takes the type's name from fwTypePrefix(), while
 * formatFw() only trims. The functions share no changing state, and a missing value gives an empty
 * string.
 */
#include "utils/formatters.h"

#include <charconv>
#include <cmath>

#include <array>

namespace {
const std::array<const char *, 13> kFwTypes = {
    "STD__", "FAI_F", "FAI_S", "F5L_5", "ALES2", "F5K_", "F3K_6",
    "F5L_7", "RCE_7", "F3G_", "SPT_5", "SPG_6", "K4-K6",
};

qint64 positiveModulo(qint64 value, qint64 divisor)
{
    // The remainder in C++ takes the dividend's sign: -7 % 10 is -7, which becomes 3 here.
    const qint64 r = value % divisor;
    return r < 0 ? r + divisor : r;
}
} // namespace

QString Formatters::fwTypePrefix(qint64 code)
{
    if (code >= 0 && code < static_cast<qint64>(kFwTypes.size()))
        return QString::fromLatin1(kFwTypes[static_cast<size_t>(code)]);
    return QStringLiteral("UNK%1_").arg(code);
}

QString Formatters::getFwString(const std::optional<QString> &value)
{
    if (!value)
        return {};
    // A padded "-1" from a list cell is no firmware either.
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-1"))
        return {};
    bool ok = false;
    const qint64 n = trimmed.toLongLong(&ok);
    // A text with a point, or one that is no whole number, passes through trimmed: "2.1" stays
    // "2.1".
    if (value->contains(u'.') || !ok)
        return trimmed;
    // 6123 gives type 6, major 61 mod 10 = 1 and minor 23; the minor is not zero-padded.
    const qint64 major = positiveModulo(n / 100, 10);
    const qint64 minor = positiveModulo(n, 100);
    return fwTypePrefix(n / 1000) + QString::number(major) + u'.' + QString::number(minor);
}

QString Formatters::formatFw(const std::optional<QString> &value)
{
    return value ? value->trimmed() : QString();
}

QString Formatters::decimalText(double value)
{
    // The largest double takes 309 digits in fixed notation and the tiniest ones fewer than 350
    // characters, so 400 is enough.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(value);
    if (std::isfinite(value) && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}
