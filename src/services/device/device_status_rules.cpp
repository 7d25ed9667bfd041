/*
 * Turns raw replies of the logger into the values the app keeps and shows. The functions are
 * stateless and can be called in any order; only the last-flight parser relies on another one
 * here, for its height column. Input that cannot be read gives none, a dash, a null or false
 * instead of an exception.
 */
#include "services/device/device_status_rules.h"

#include "utils/json_text.h"
#include "utils/logger_fields.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace DeviceStatusRules {

namespace {
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Infinity equals its own truncation, so it needs the separate finite check; 2.0 passes,
        // 2.5 gives none.
        if (std::isfinite(d) && d == std::trunc(d))
            return qint64(d);
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}
} // namespace

// A whole-number hardware type decides alone, given as number or text; the version counts only
// without one. There the single character before the first dot is compared: "v3.1" gives 3 and
// true, "v2.9" gives 2 and false.
bool isSmallEdition(const QJsonValue &hwType, const QString &firmwareVersion)
{
    if (const auto n = wholeNumber(hwType))
        return *n == 2 || *n == 3;
    const qsizetype dot = firmwareVersion.indexOf(u'.');
    if (dot <= 0)
        return false;
    const QChar c = firmwareVersion.at(dot - 1);
    const int digit = (c >= u'0' && c <= u'9') ? c.unicode() - u'0' : 0;
    return digit > 2;
}

QString heightMetres(const QString &decimetres)
{
    // A number the logger's height field cannot hold is no height either.
    const auto height = LoggerFields::value(decimetres, LoggerFields::kHeightDecimetres);
    if (!height)
        return QStringLiteral("-");
    const qint64 n = *height;
    const qint64 a = n < 0 ? -n : n; // 32 bits: the negation stays in range
    // The sign is written separately because integer division drops it below one metre: -5 becomes
    // "-0.5", 123 becomes "12.3".
    return QStringLiteral("%1%2.%3").arg(n < 0 ? QStringLiteral("-") : QString()).arg(a / 10).arg(a % 10);
}

std::optional<QMap<QString, QString>> parseLastFlightCsv(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = text.trimmed().split(lineBreak);
    if (lines.size() < 2)
        return std::nullopt;
    const QStringList header = lines.at(0).split(u';');
    const QStringList values = lines.at(1).split(u';');
    QMap<QString, QString> out;
    // Columns without a partner in the other line are dropped, and a repeated header keeps its
    // last value.
    const qsizetype n = std::min(header.size(), values.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString key = header.at(i).trimmed();
        QString value = values.at(i).trimmed();
        if (key == QLatin1String("F5J_height"))
            value = heightMetres(value);
        out.insert(key, value);
    }
    return out;
}

QJsonObject flashStatusFromBle(const QJsonObject &status)
{
    const auto textOrNull = [&status](const char *key) -> QJsonValue {
        const QJsonValue v = status.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return QJsonValue();
        return jsonText(v);
    };
    QJsonObject map = status;
    const QJsonValue ver = textOrNull("ver");
    map.insert(QStringLiteral("FirmwareVersion"), ver.isNull() ? QString() : ver.toString());
    map.insert(QStringLiteral("SerialID"), textOrNull("serial"));
    map.insert(QStringLiteral("FwType"), textOrNull("fwtype"));
    const auto copyCounter = [&](const char *to, const char *from) {
        const QJsonValue v = status.value(QLatin1String(from));
        // Inserting an undefined value would remove the key, so a missing counter is stored as
        // null; one that is there keeps its JSON type.
        map.insert(QLatin1String(to), v.isUndefined() ? QJsonValue() : v);
    };
    copyCounter("numberOfRecordsUsed", "recordsUsed");
    copyCounter("maxRecordsAllowed", "maxRecords");
    copyCounter("currentFlight", "currentFlight");
    copyCounter("maxFlightsAllowed", "maxFlights");
    return map;
}

} // namespace DeviceStatusRules
