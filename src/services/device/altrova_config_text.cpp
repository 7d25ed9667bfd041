/*
 * Converts between a logger's JSON reply and its "key: value" configuration text, and makes a
 * loggable copy of a reply. renderConfigGetReply walks a fixed table and writes one line for each
 * setting the reply holds; configTextName finds the name in such a text again. redactedReplyText
 * is separate from these: it copies the reply recursively, masks password values and keeps the
 * rest.
 */
#include "services/device/altrova_config_text.h"

#include "utils/json_text.h"
#include "utils/visible_controls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

std::optional<QString> configTextName(const QString &configText)
{
    // The pair \r\n is tried first, so it counts as one break and not as two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &line : configText.split(lineBreak)) {
        // Lines without a colon are skipped, which also guarantees that the split below yields at
        // least two pieces.
        if (line.trimmed().isEmpty() || !line.contains(u':'))
            continue;
        const QStringList pieces = line.split(u':');
        const QString key = pieces.at(0).trimmed();
        // Both spellings of the key are accepted, and the first match ends the search. A name left
        // blank returns an empty text, which is not the same as none.
        if (key == QLatin1String("name_in_kesto") || key == QLatin1String("NameInKesto"))
            return pieces.at(1).trimmed();
    }
    return std::nullopt;
}

namespace {

// How a JSON value is written: as its text, as y or n, or as flat or vertical.
enum class Render { value, flag, orientation };

// key is looked up in the reply, label is what the text shows; the two often differ, as with
// "motor_enable" and "EmergencyMotorEnable".
struct Line {
    const char *key;
    const char *label;
    Render render;
};

// The order here is the order of the lines in the text, whatever the order in the reply. A reply
// key that is not listed does not appear.
constexpr Line kLines[] = {
    {"name_in_kesto", "name_in_kesto", Render::value},
    {"nick_in_kesto", "nick_in_kesto", Render::value},
    {"ssid", "SSID", Render::value},
    {"ssid1", "SSID1", Render::value},
    {"time_for_connect", "TimeForConnect", Render::value},
    {"training", "Training", Render::flag},
    {"fai_mode", "FAImode", Render::flag},
    {"always_on", "AlwaysOn", Render::flag},
    {"motor_enable", "EmergencyMotorEnable", Render::flag},
    {"motor_logging", "MotorLogging", Render::flag},
    {"altitude_logging", "AltitudeLogging", Render::flag},
    {"altitude_logging_setting", "AtitudeLoggingSetting", Render::value},
    {"altitude_switch", "AltitudeSwitch", Render::flag},
    {"alt_trigger", "AltitudeTrigger", Render::value},
    {"time_trigger", "TimeTrigger", Render::value},
    {"led_brightness", "LedBrightness", Render::value},
    {"show_flight_oled", "ShowFlightOLED", Render::flag},
    {"dark_mode", "DarkMode", Render::flag},
    {"av_orientation", "AVOrientation", Render::orientation},
};

// Accepts the number 3 and a text such as " 3 ". The text "3.0" is no match, since toInt takes
// whole numbers only.
bool isThree(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble() == 3.0;
    if (value.isString()) {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok && n == 3;
    }
    return false;
}

} // namespace

QString renderConfigGetReply(const QJsonObject &reply)
{
    QString out;
    for (const Line &line : kLines) {
        const QJsonValue value = reply.value(QLatin1String(line.key));
        // An absent setting gets no line at all. Without this test a missing flag would be written
        // as "n", as if the logger had reported it off.
        if (value.isUndefined() || value.isNull())
            continue;
        QString rendered;
        switch (line.render) {
        case Render::value:
            // A line break in a value would start a line of its own: a name
            // could then set any other key.
            rendered = withVisibleControls(jsonText(value));
            break;
        case Render::flag:
            // Only a JSON true gives "y"; the number 1 or the text "true" gives "n".
            rendered = (value.isBool() && value.toBool()) ? QStringLiteral("y") : QStringLiteral("n");
            break;
        case Render::orientation:
            rendered = isThree(value) ? QStringLiteral("flat") : QStringLiteral("vertical");
            break;
        }
        out += QLatin1String(line.label) + QStringLiteral(": ") + rendered + u'\n';
    }
    return out;
}

namespace {

// Declared ahead because the two overloads call each other: objects hold values, and values may be
// objects.
QJsonValue redacted(const QJsonValue &value);

QJsonObject redacted(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The test finds "pass" anywhere in the key and in any case, so "WifiPassword" matches.
        // The whole value is replaced, even an object or array, and nothing inside it is copied.
        const bool secret = it.key().contains(QLatin1String("pass"), Qt::CaseInsensitive);
        out.insert(it.key(), secret ? QJsonValue(QStringLiteral("***")) : redacted(it.value()));
    }
    return out;
}

QJsonValue redacted(const QJsonValue &value)
{
    if (value.isObject())
        return redacted(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        // Array items have no key of their own; they are walked so that objects inside them are
        // masked too.
        for (const QJsonValue &item : value.toArray())
            out.append(redacted(item));
        return out;
    }
    return value;
}

} // namespace

QString redactedReplyText(const QJsonObject &reply)
{
    // Compact form puts the whole reply on one line, which suits a log.
    return QString::fromUtf8(QJsonDocument(redacted(reply)).toJson(QJsonDocument::Compact));
}
