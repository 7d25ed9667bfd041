// The logger's configuration text ("key: value" lines) as the app reads it,
// and the Bluetooth "config_get" reply written as that text: its switches
// and name read back as they were sent, and no password leaves in the log form.

#include "flows/maintenance/altrova_settings_rules.h"
#include "flows/maintenance/wifi_setup_rules.h"
#include "services/device/altrova_config_text.h"
#include "support/fuzz_support.h"
#include "utils/json_text.h"
#include "utils/visible_controls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Just line feed and carriage return count as line ends here; an empty text passes, and so does a
// separator such as U+2028.
bool oneLine(const QString &text)
{
    return !text.contains(u'\n') && !text.contains(u'\r');
}

// Space (0x20) up to tilde (0x7E) passes, so a tab, DEL and any accented letter fail. An empty
// text passes.
bool printableAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

void checkText(const QString &text)
{
    // A text without a name line has nothing to check. A name that is present but empty passes,
    // since it equals its own trimmed form.
    if (const auto name = configTextName(text))
        require(oneLine(*name) && !name->contains(u':') && *name == name->trimmed(), "name is one trimmed value");

    const AltrovaSettings s = parseAltrovaConfig(text);
    // Checked for any input, so a missing or unreadable brightness must also end up between 20 and
    // 100.
    require(s.ledBrightness >= 20 && s.ledBrightness <= 100, "brightness range");
    require(oneLine(s.altitudeTrigger) && !s.altitudeTrigger.contains(u':'), "trigger is one value");

    const WifiSetupValues v = wifiSetupValues(text);
    require(printableAscii(v.name) && printableAscii(v.initials), "name and initials are printable ASCII");
    require(oneLine(v.ssid1) && oneLine(v.password1) && oneLine(v.connectTime), "Wi-Fi values are one line");
}

// Every key holding "pass" at any depth reads "***".
void checkRedacted(const QJsonValue &value)
{
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            checkRedacted(item);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A matching key ends the descent: its whole value has to be the string "***", even
            // where an object or array stood, so {"PassKeys":[1,2]} must become
            // {"PassKeys":"***"}.
            if (it.key().contains(QLatin1String("pass"), Qt::CaseInsensitive))
                require(it.value() == QJsonValue(QStringLiteral("***")), "password redacted");
            else
                checkRedacted(it.value());
        }
    }
}

void checkReply(const QJsonObject &reply)
{
    const QString text = renderConfigGetReply(reply);
    // Every value stays on its line, whatever it holds: the switches and the
    // name read back as they were sent.
    require(text.isEmpty() || text.endsWith(u'\n'), "lines end in a line feed");
    // The split leaves an empty piece after the last line feed; it is skipped because it has no ":
    // " to find.
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        require(line.contains(QStringLiteral(": ")), "lines of a label and a value");
        require(!holdsControlCharacter(line), "no control character within a line");
    }
    const AltrovaSettings s = parseAltrovaConfig(text);
    // Just the JSON value true counts as on. A missing key, 1 or "true" compares unequal, so the
    // rendered text must read back as off for those.
    const auto sent = [&reply](const char *key) { return reply.value(QLatin1String(key)) == QJsonValue(true); };
    require(s.training == sent("training") && s.faiMode == sent("fai_mode") && s.alwaysOn == sent("always_on")
                && s.motorEnable == sent("motor_enable") && s.altitudeSwitch == sent("altitude_switch")
                && s.darkMode == sent("dark_mode"),
            "switches read back");
    const QJsonValue name = reply.value(QStringLiteral("name_in_kesto"));
    // A name with a colon is left out because configTextName() ends the value at the next colon:
    // "My:Blue" would read back as "My".
    if (!name.isUndefined() && !name.isNull() && !jsonText(name).contains(u':'))
        require(configTextName(text) == withVisibleControls(jsonText(name)).trimmed(), "name reads back");

    const QJsonDocument logged = QJsonDocument::fromJson(redactedReplyText(reply).toUtf8());
    // QJsonObject keeps its keys sorted, so the two key lists compare equal whatever order the
    // reply was written in.
    require(logged.isObject() && logged.object().keys() == reply.keys(), "log form keeps the keys");
    checkRedacted(logged.object());
}

} // namespace

// The same bytes serve twice: first as configuration text, then, if they parse as a JSON object,
// as a reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    checkText(QString::fromUtf8(bytes));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject())
        checkReply(doc.object());
    return 0;
}
