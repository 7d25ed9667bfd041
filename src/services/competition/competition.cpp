/*
 * Turns one JSON object into a Competition. Some fields are looked up under an English key first
 * and a Spanish one second. Each text then passes through optionalText, which makes an absent
 * value an empty string and hands a wrong type to typeError, whose exception ends the whole
 * conversion. typeError is also used by the competition status reader, so both models word their
 * type errors alike.
 */
#include "services/competition/competition.h"

#include "services/competition/competition_json.h"
#include "utils/failures.h"
#include "utils/json_text.h"

#include <cmath>

using namespace competition_json;

namespace {
const QString kModel = QStringLiteral("Competition");

// The first present key wins, even when it holds an empty text.
QString firstText(const QJsonObject &map, const QString &key, const QString &fallback)
{
    QJsonValue v = present(map, key);
    // Remembers which key supplied the value, so that a type error names that one. A null under
    // the first key counts as absent and lets the fallback in.
    QString used = key;
    if (v.isUndefined()) {
        v = present(map, fallback);
        used = fallback;
    }
    return optionalText(kModel, used, v);
}
} // namespace

namespace competition_json {

QString optionalText(const QString &model, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        return {};
    if (!value.isString())
        typeError(model, key, QStringLiteral("a text"), value);
    return value.toString();
}

void typeError(const QString &model, const QString &key, const QString &expected, const QJsonValue &value)
{
    QString shown = jsonText(value);
    // The quotes keep the text "12" apart from the number 12 in the message.
    if (value.isString())
        shown = u'"' + shown + u'"';
    throw FormatException(QStringLiteral("%1 field \"%2\" must be %3, got %4").arg(model, key, expected, shown));
}

} // namespace competition_json

Competition Competition::fromJson(const QJsonObject &map)
{
    Competition c;
    c.id = optionalText(kModel, QStringLiteral("id"), present(map, QStringLiteral("id")));
    QString name = firstText(map, QStringLiteral("name"), QStringLiteral("nombre"));
    // trimmed() does not count U+FEFF as white space, so the mark goes first; blanks next to it
    // can then be trimmed too.
    name.remove(QChar(0xFEFF));
    c.name = name.trimmed();
    c.location = firstText(map, QStringLiteral("location"), QStringLiteral("lugar"));
    c.date = firstText(map, QStringLiteral("date"), QStringLiteral("fecha"));
    c.folder = optionalText(kModel, QStringLiteral("folder"), present(map, QStringLiteral("folder")));

    // Checked, then dropped.
    const QJsonValue timestamp = present(map, QStringLiteral("timestamp"));
    if (!timestamp.isUndefined()) {
        const double d = timestamp.toDouble();
        // 12.0 passes and 12.5 fails. An infinity equals its own truncation, so it needs the
        // separate finite test.
        if (!timestamp.isDouble() || d != std::trunc(d) || !std::isfinite(d))
            typeError(kModel, QStringLiteral("timestamp"), QStringLiteral("an integer"), timestamp);
    }
    return c;
}
