/*
 * Two rules on plain text: a prefix test on an address, and the choice between a firmware check's
 * result, a shortened date and nothing.
 */
#include "flows/connection/connection_rules.h"

#include <QDate>
#include <QRegularExpression>

namespace ConnectionRules {

bool bindsToLoggerNetwork(const QString &address)
{
    return address.startsWith(QStringLiteral("192.168.4."));
}

std::optional<QString> firmwareResultShown(const QString &result)
{
    if (result.startsWith(QStringLiteral("Error")) || result == QStringLiteral("Actualizado"))
        return std::nullopt;
    // A calendar date, optionally with a time of day and a zone.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-?(\\d{2})-?(\\d{2})"
        "(?:[T ]\\d{2}(?::?\\d{2}(?::?\\d{2}(?:[.,]\\d+)?)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = iso.match(result.trimmed());
    // 2024-03-15T10:20Z is shown as 03/2024; 2024-13-01 fits the pattern but is no valid date, so
    // it comes back unchanged.
    if (match.hasMatch()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (date.isValid())
            return date.toString(QStringLiteral("MM/yyyy"));
    }
    return result;
}

} // namespace ConnectionRules
