/*
 * Takes the last dot-separated part of a version text as a whole number.
 */
#include "views/firmware/firmware_version_rules.h"

std::optional<int> fwCorrelative(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return std::nullopt;
    const qsizetype dot = version->lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    bool ok = false;
    // A closing dot, as in "1.", leaves an empty text, which toInt refuses.
    const int value = version->mid(dot + 1).trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}
