// The cloud's JSON replies mapped to the app's models: a competition of the
// competition list and the selected competition's status. A wrong type fails
// with the app's format failure and nothing else; what is read keeps the
// reply's values.

#include "services/competition/competition.h"
#include "services/competition/competition_status.h"
#include "support/fuzz_support.h"
#include "utils/failures.h"
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

void checkCompetition(const QJsonObject &map)
{
    // A FormatException is the sole failure caught here, so any other exception type escapes and
    // ends the fuzz run.
    try {
        const Competition c = Competition::fromJson(map);
        require(c.name == c.name.trimmed() && !c.name.contains(QChar(0xFEFF)), "name trimmed, no byte-order mark");
        // QJsonValue::toString() gives an empty text for a missing or null value, so an absent id
        // has to be read as empty.
        require(c.id == map.value(QStringLiteral("id")).toString(), "id as sent");
        const QJsonValue folder = map.value(QStringLiteral("folder"));
        require(c.folder == (folder.isString() ? folder.toString() : QString()), "folder as sent");
    } catch (const FormatException &e) {
        require(e.message().startsWith(QStringLiteral("Competition field \"")), "failure names the field");
    }
}

void checkStatus(const QJsonObject &map)
{
    try {
        const CompetitionStatus s = CompetitionStatus::fromJson(map);
        const QJsonValue points = map.value(QStringLiteral("landing_points"));
        // A landing_points that is no array must give zero points, not a failure.
        require(s.landingPoints.size() == (points.isArray() ? points.toArray().size() : 0), "every landing point");
        const QJsonValue round = map.value(QStringLiteral("current_round"));
        // A missing key reads as undefined and an explicit null as null; both leave the round
        // unset, while an empty text or false still counts as a round.
        require(s.currentRound.has_value() == !(round.isUndefined() || round.isNull()), "round present as sent");
        if (s.currentRound)
            require(*s.currentRound == jsonText(round), "round text");
        require(s.isOpen == (map.value(QStringLiteral("is_open")) == QJsonValue(true)), "open as sent");
    } catch (const FormatException &e) {
        require(e.message().startsWith(QStringLiteral("CompetitionStatus field \"is_open\"")),
                "only the open flag fails");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzBytes(data, size));
    QList<QJsonObject> objects;
    if (doc.isObject())
        objects << doc.object();
    // array() is empty when the document is an object or failed to parse, so this loop adds
    // nothing to the single object above and bad input simply ends with no checks.
    for (const QJsonValue &v : doc.array()) {
        if (v.isObject())
            objects << v.toObject();
    }
    for (const QJsonObject &map : objects) {
        checkCompetition(map);
        checkStatus(map);
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString text = jsonText(it.value());
            if (it.value().isString())
                require(text == it.value().toString(), "a text as it is");
            // Whole numbers below 1e15 lie well within 2^53, the range a double holds exactly, so
            // their text must convert back to the same value. Larger ones are left unchecked.
            if (it.value().isDouble() && std::abs(it.value().toDouble()) < 1e15)
                require(text.toDouble() == it.value().toDouble(), "a number reads back");
        }
    }
    return 0;
}
