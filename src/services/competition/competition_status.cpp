/*
 * Reads the state of a competition from JSON with a different strictness for each kind of field.
 * Round, group and their limits may come as any JSON type, because textForm first turns them into
 * text, from which limit then parses an integer. Only a wrongly typed "is_open" throws; an
 * unreadable limit simply becomes none.
 */
#include "services/competition/competition_status.h"

#include "services/competition/competition_json.h"
#include "utils/debug_print.h"
#include "utils/json_text.h"

#include <QJsonArray>

using namespace competition_json;

namespace {
const QString kModel = QStringLiteral("CompetitionStatus");

// None means absent or null, which callers can tell apart from a text that is present but empty.
std::optional<QString> textForm(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = present(map, key);
    if (v.isUndefined())
        return std::nullopt;
    return jsonText(v);
}

std::optional<int> limit(const QJsonObject &map, const QString &key)
{
    const auto text = textForm(map, key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // toInt also refuses numbers beyond the int range. So 120 is capped to 98 below, while
    // 5000000000 fails here and gives no limit at all.
    const int n = text->toInt(&ok);
    if (!ok)
        return std::nullopt;
    // Each number is an item of a choice on the UI thread.
    if (n > CompetitionStatus::kMaxListedNumber) {
        debugPrint(QStringLiteral("Competition status: %1 %2 capped at %3")
                       .arg(key)
                       .arg(n)
                       .arg(CompetitionStatus::kMaxListedNumber));
        return CompetitionStatus::kMaxListedNumber;
    }
    return n;
}
} // namespace

CompetitionStatus CompetitionStatus::fromJson(const QJsonObject &map)
{
    CompetitionStatus s;
    s.currentRound = textForm(map, QStringLiteral("current_round"));
    s.currentGroup = textForm(map, QStringLiteral("current_group"));
    s.maxRound = limit(map, QStringLiteral("max_round"));
    s.maxGroup = limit(map, QStringLiteral("max_group"));

    const QJsonValue open = present(map, QStringLiteral("is_open"));
    // Tested before the conversion, because toBool(false) would quietly read a wrong type as
    // closed. An absent value passes and does read as closed.
    if (!open.isUndefined() && !open.isBool())
        typeError(kModel, QStringLiteral("is_open"), QStringLiteral("a boolean"), open);
    s.isOpen = open.toBool(false);

    const QJsonValue points = map.value(QStringLiteral("landing_points"));
    // Anything but an array, null included, leaves the list empty without an error.
    if (points.isArray()) {
        for (const QJsonValue &p : points.toArray())
            s.landingPoints << jsonText(p);
    }
    return s;
}
