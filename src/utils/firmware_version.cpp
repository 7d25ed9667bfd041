#include "utils/firmware_version.h"

bool isBleFwVersion(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return false;
    const qsizetype dot = version->lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    bool ok = false;
    const qlonglong minor = version->mid(dot + 1).trimmed().toLongLong(&ok);
    return ok && minor >= 33;
}
