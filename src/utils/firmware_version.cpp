/*
 * Reads the number after a version's last dot and compares it with a threshold.
 */
#include "utils/firmware_version.h"

std::optional<qint64> fwCorrelative(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return std::nullopt;
    // "1.0.33" yields 33; "33" has no dot and yields none.
    const qsizetype dot = version->lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 correlative = version->mid(dot + 1).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return correlative;
}

bool isBleFwVersion(const std::optional<QString> &version)
{
    const std::optional<qint64> correlative = fwCorrelative(version);
    // An unreadable version counts as false.
    return correlative && *correlative >= 33;
}
