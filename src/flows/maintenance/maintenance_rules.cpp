/*
 * Stateless rules for the maintenance screens: which firmware families to list, how to label a
 * cloud entry and whether a picked file's name fits the logger. Each answer depends on the
 * arguments alone. The name check returns the expected pattern instead of a bare no, so the caller
 * can show it as it is.
 */
#include "flows/maintenance/maintenance_rules.h"

#include "utils/firmware_version.h"
#include "utils/json_text.h"

#include <QRegularExpression>

bool fwCorrelativeAtMost(const std::optional<QString> &version, qint64 limit)
{
    const std::optional<qint64> correlative = fwCorrelative(version);
    // A version without a correlative gives false whatever the limit, so an unknown version does
    // not pass as an old one.
    return correlative && *correlative <= limit;
}

QList<bool> firmwareFamiliesToShow(const std::optional<QString> &version)
{
    if (isBleFwVersion(version))
        return {true};
    return {false, true};
}

QString fwVersionLabel(const QJsonObject &entry)
{
    const QJsonValue date = entry.value(QStringLiteral("date"));
    if (!date.isNull() && !date.isUndefined()) {
        // A date that is present but gives empty text falls through to the file name.
        const QString text = jsonText(date);
        if (!text.isEmpty())
            return text;
    }
    const QJsonValue fileValue = entry.value(QStringLiteral("file"));
    if (!fileValue.isNull() && !fileValue.isUndefined()) {
        const QString file = jsonText(fileValue);
        // "a/b/x.bin" gives "x.bin". Without a slash lastIndexOf() is -1, so the whole text is
        // kept; a trailing slash leaves nothing and the label becomes "?".
        const QString last = file.mid(file.lastIndexOf(u'/') + 1);
        if (!last.isEmpty())
            return last;
    }
    return QStringLiteral("?");
}

std::optional<QString> validateBinFilename(const QString &name, std::optional<bool> isLumo, bool isUi, bool isBle)
{
    if (isBle) {
        // Bluetooth firmware names carry no edition: only the prefix counts.
        if (isUi) {
            if (name.startsWith(QStringLiteral("AVU_UI")))
                return std::nullopt;
            return QStringLiteral("AVU_UI...bin");
        }
        // Interface names also start with "AVU_", so the second test is needed to keep them out of
        // the firmware slot.
        if (name.startsWith(QStringLiteral("AVU_")) && !name.startsWith(QStringLiteral("AVU_UI")))
            return std::nullopt;
        return QStringLiteral("AVU_<type>_<ver>.bin (sin prefijo AVU_UI)");
    }

    // \z, not $: "$" would also accept a name that ends in a line break.
    static const QString version = QStringLiteral(R"(\d?\d\.\d\d(\.\d)?\.bin\z)");
    static const QString type = QStringLiteral(R"((F\d[A-Z]|STD|ALES|FAI_F|FAI_S|SP[A-Za-z0-9])_)");
    // "AV_Fw_STD_9.05.1.bin" and "AV_Fw_STD_12.05.bin" match; "AV_Fw_STD_9.5.bin" does not,
    // because two digits must follow the first dot. Being static, the expressions are built once
    // and reused.
    static const QRegularExpression fwStd(QStringLiteral("^AV_Fw_") + type + version);
    static const QRegularExpression fwLumo(QStringLiteral("^AVL_Fw_") + type + version);
    static const QRegularExpression uiStd(QStringLiteral("^AV_UI_") + version);
    static const QRegularExpression uiLumo(QStringLiteral("^AVL_UI_") + version);

    const bool lumo = isLumo.value_or(false);
    const QRegularExpression &rule = isUi ? (lumo ? uiLumo : uiStd) : (lumo ? fwLumo : fwStd);
    if (rule.match(name).hasMatch())
        return std::nullopt;
    if (isUi)
        return lumo ? QStringLiteral("AVL_UI_<ver>.bin") : QStringLiteral("AV_UI_<ver>.bin");
    return lumo ? QStringLiteral("AVL_Fw_<type>_<ver>.bin") : QStringLiteral("AV_Fw_<type>_<ver>.bin");
}
