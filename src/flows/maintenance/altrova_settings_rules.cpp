/*
 * Turns the logger's configuration text into settings, adapts them to the firmware type and lists
 * them as form fields for saving. The caller's AltrovaSettings carries the state: parsing fills
 * it, a turned switch or a firmware row changes it, and the layout and the form are derived from
 * it. Firmware rules come from one shared table that is built on first use and only read
 * afterwards. The form builder knows nothing of the firmware type, so forced values reach the
 * logger only if applyFirmwareConfig ran on the same settings first.
 */
#include "flows/maintenance/altrova_settings_rules.h"

#include "utils/failures.h"

#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Must stay a key of featureTable: firmwareConfig dereferences the lookup of this name without
// checking it.
const QString kStd = QStringLiteral("STD__");
const QString kK4K6 = QStringLiteral("K4-K6");

QStringList configLines(const QString &text)
{
    // The two-character break comes first, so a CRLF counts as one break and not as two with an
    // empty line between.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    return text.split(breaks);
}

// A missing key reads as an empty text and so as off. Case is ignored, but the whole value must be
// the one letter: "Y" is on, "yes" is off.
bool isYes(const QMap<QString, QString> &values, const char *key)
{
    return values.value(QString::fromLatin1(key)).toLower() == QLatin1String("y");
}

// Compact form of a table row, which makeConfig expands into maps keyed by control id. One flag
// locks all four switches together, while each trigger has its own.
struct Row {
    bool lockSwitches;
    bool lockAltitudeTrigger;
    bool lockTimeTrigger;
    // Training, FAI mode, altitude switch, emergency motor; none: nothing forced.
    std::optional<std::array<bool, 4>> forced;
    std::optional<int> altitudeTrigger;
    std::optional<int> timeTrigger;
};

FirmwareConfig makeConfig(const Row &row)
{
    FirmwareConfig c;
    // Same order as the four flags in Row::forced, since the loop pairs them by index. Reordering
    // one without the other would force the wrong switch.
    const QString switches[] = {SettingsIds::training, SettingsIds::faiMode, SettingsIds::altitudeSwitch,
                                SettingsIds::motorEnable};
    for (int i = 0; i < 4; ++i) {
        c.locked.insert(switches[i], row.lockSwitches);
        // An empty optional is stored for a switch that is not forced, which keeps it apart from
        // one forced to off.
        c.forcedSwitches.insert(switches[i], row.forced ? std::optional<bool>((*row.forced)[i]) : std::nullopt);
    }
    c.locked.insert(SettingsIds::altitudeTrigger, row.lockAltitudeTrigger);
    c.locked.insert(SettingsIds::timeTrigger, row.lockTimeTrigger);
    // Only forced triggers get an entry, so a missing key means that the user's number stands.
    if (row.altitudeTrigger)
        c.forcedNumbers.insert(SettingsIds::altitudeTrigger, *row.altitudeTrigger);
    if (row.timeTrigger)
        c.forcedNumbers.insert(SettingsIds::timeTrigger, *row.timeTrigger);
    return c;
}

const QHash<QString, FirmwareConfig> &featureTable()
{
    using F = std::array<bool, 4>;
    constexpr bool on = true;
    constexpr bool off = false;
    // Built once and never changed, so the references that firmwareConfig hands out stay valid
    // while the program runs.
    static const QHash<QString, FirmwareConfig> table = [] {
        const std::pair<const char *, Row> rows[] = {
            {"STD__", {off, off, off, std::nullopt, std::nullopt, std::nullopt}},
            {"FAI_F", {on, on, on, F{off, on, off, off}, std::nullopt, std::nullopt}},
            {"FAI_S", {on, on, on, F{off, on, off, on}, std::nullopt, std::nullopt}},
            {"F5L_5", {on, on, on, F{off, off, on, on}, 90, 30}},
            {"ALES2", {on, on, on, F{off, off, on, on}, 120, 30}},
            {"F5K_", {on, on, on, F{off, off, on, on}, 60, 7}},
            {"F3K_6", {on, off, on, F{off, off, on, on}, std::nullopt, 7}},
            {"F5L_7", {on, on, on, F{off, off, on, off}, 90, 30}},
            {"RCE_7", {on, on, on, F{off, off, on, off}, 120, 240}},
            {"F3G_", {on, on, on, F{off, on, off, off}, std::nullopt, std::nullopt}},
            {"SPT_5", {on, off, off, F{off, on, off, on}, std::nullopt, std::nullopt}},
            {"SPG_6", {on, on, on, F{off, on, off, on}, std::nullopt, std::nullopt}},
            {"K4-K6", {on, off, off, F{off, on, off, on}, std::nullopt, std::nullopt}},
        };
        QHash<QString, FirmwareConfig> out;
        for (const auto &[name, row] : rows)
            out.insert(QString::fromLatin1(name), makeConfig(row));
        return out;
    }();
    return table;
}

} // namespace

// Goes through the text once, digit by digit. A lone sign, an empty text or any character after
// the digits gives none, so "+7" is 7 while "7a" and "-" are none.
std::optional<qint64> decimalInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < t.size() && (t[at] == u'+' || t[at] == u'-')) {
        negative = t[at] == u'-';
        ++at;
    }
    if (at == t.size())
        return std::nullopt;
    // Accumulated as a negative number so that the smallest value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < t.size(); ++at) {
        const char16_t c = t[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, as signed overflow is undefined. The division rounds towards
        // zero, which makes the bound exact: after -922337203685477580 a digit 8 still fits and
        // gives the lowest value, while for a digit 9 the bound is -922337203685477579 and the
        // text is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart, so negating it would overflow:
    // 9223372036854775808 is refused, but the same digits with a minus are accepted.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

AltrovaSettings parseAltrovaConfig(const QString &configText)
{
    QMap<QString, QString> values;
    for (const QString &line : configLines(configText)) {
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(u':');
        if (fields.size() < 2)
            continue;
        // A later line with the same key replaces the earlier one. Further fields are dropped:
        // "AltitudeTrigger: 90:5" stores "90".
        values.insert(fields[0].trimmed(), fields[1].trimmed());
    }

    AltrovaSettings s;
    s.training = isYes(values, "Training");
    s.faiMode = isYes(values, "FAImode");
    s.motorEnable = isYes(values, "EmergencyMotorEnable");
    s.altitudeSwitch = isYes(values, "AltitudeSwitch");
    s.altitudeTrigger = values.value(QStringLiteral("AltitudeTrigger"));
    s.timeTrigger = values.value(QStringLiteral("TimeTrigger"));
    s.alwaysOn = isYes(values, "AlwaysOn");
    s.motorLogging = isYes(values, "MotorLogging");
    s.altitudeLogging = isYes(values, "AltitudeLogging");
    // Keys are matched letter for letter; the form's field id is spelled the same way.
    s.altitudeLoggingSetting = values.value(QStringLiteral("AtitudeLoggingSetting"));
    s.orientationFlat = values.value(QStringLiteral("AVOrientation")).toLower() == QLatin1String("flat");
    const auto led = values.constFind(QStringLiteral("LedBrightness"));
    // Remembers whether the logger reported a brightness at all, because the form sends the field
    // only in that case.
    s.hasLedBrightness = led != values.cend();
    const std::optional<qint64> brightness = s.hasLedBrightness ? decimalInteger(*led) : std::nullopt;
    // Clamped while still 64 bits wide, so the narrowing to int cannot change the number. "5"
    // gives 20, "250" gives 100, and a missing or unreadable value gives 80.
    s.ledBrightness = int(std::clamp<qint64>(brightness.value_or(80), 20, 100));
    s.darkMode = isYes(values, "DarkMode");
    return s;
}

std::optional<QString> readFwType(const QJsonObject &status)
{
    const QJsonValue v = status.value(QStringLiteral("FwType"));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw FormatException(QStringLiteral("FwType is not text"));
    return v.toString();
}

std::optional<int> readHwType(const std::optional<QJsonObject> &hwStatus)
{
    if (!hwStatus)
        return std::nullopt;
    const QJsonValue v = hwStatus->value(QStringLiteral("hw_type"));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble())
        throw FormatException(QStringLiteral("hw_type is not a number"));
    const double truncated = std::trunc(v.toDouble());
    // Clamped first because converting a double outside int's range is undefined. 2.9 has become 2
    // by now, which settingsLayout takes for a match with 2.
    return int(std::clamp<double>(truncated, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

const FirmwareConfig &firmwareConfig(const std::optional<QString> &fwType)
{
    const QHash<QString, FirmwareConfig> &table = featureTable();
    if (fwType) {
        // The match is exact, including case and underscores; a near miss ends at the standard
        // row.
        if (auto it = table.constFind(*fwType); it != table.cend())
            return *it;
    }
    return *table.constFind(kStd);
}

void applyFirmwareConfig(const std::optional<QString> &fwType, AltrovaSettings &settings)
{
    const FirmwareConfig &config = firmwareConfig(fwType);
    // The pairs hold references, so assigning to a field in the loop writes straight into the
    // caller's settings.
    const std::pair<const QString &, bool &> switches[] = {{SettingsIds::training, settings.training},
                                                           {SettingsIds::faiMode, settings.faiMode},
                                                           {SettingsIds::altitudeSwitch, settings.altitudeSwitch},
                                                           {SettingsIds::motorEnable, settings.motorEnable}};
    for (const auto &[id, field] : switches) {
        // The condition asks whether a value is present, not whether it is true, so a switch
        // forced to off is written too. For "FAI_F" this clears training and sets faiMode.
        if (const std::optional<bool> forced = config.forcedSwitches.value(id))
            field = *forced;
    }
    if (auto it = config.forcedNumbers.constFind(SettingsIds::altitudeTrigger); it != config.forcedNumbers.cend())
        settings.altitudeTrigger = QString::number(*it);
    if (auto it = config.forcedNumbers.constFind(SettingsIds::timeTrigger); it != config.forcedNumbers.cend())
        settings.timeTrigger = QString::number(*it);
}

SettingsLayout settingsLayout(const std::optional<QString> &fwType, std::optional<int> hwType,
                              const AltrovaSettings &settings)
{
    const FirmwareConfig &config = firmwareConfig(fwType);
    const QString type = fwType.value_or(QString());
    // These compare the literal name: a type that only falls back to the
    // standard row does not get them.
    const bool isStd = fwType && type == kStd;
    const bool isK4K6 = fwType && type == kK4K6;

    SettingsLayout l;
    l.trainingLocked = config.isLocked(SettingsIds::training);
    l.faiModeLocked = config.isLocked(SettingsIds::faiMode);
    l.altitudeSwitchLocked = config.isLocked(SettingsIds::altitudeSwitch);
    l.motorEnableLocked = config.isLocked(SettingsIds::motorEnable);
    // Only under the literal standard type do both triggers lock while the altitude switch is off.
    // "K4-K6" keeps them open whatever the switch says.
    const bool triggersFollowSwitch = isStd && !settings.altitudeSwitch;
    l.altitudeTriggerLocked = config.isLocked(SettingsIds::altitudeTrigger) || triggersFollowSwitch;
    l.timeTriggerLocked = config.isLocked(SettingsIds::timeTrigger) || triggersFollowSwitch;
    // Not taken from the table: an unknown type gets the standard row's open switches and
    // triggers, yet its logging group is locked.
    l.loggingLocked = !(isStd || isK4K6);
    l.altitudeLoggingSettingLocked = l.loggingLocked || !settings.altitudeLogging;
    if (isK4K6)
        l.altitudeLabel = AltitudeLabel::weight;
    else if (fwType && type == QLatin1String("SPG_6"))
        l.altitudeLabel = AltitudeLabel::energy;
    else if (fwType && type == QLatin1String("F3K_6"))
        l.altitudeLabel = AltitudeLabel::antizoom;
    l.hasAltitudeSwitch = l.altitudeLabel != AltitudeLabel::antizoom;
    l.timeLabel = isK4K6 ? TimeLabel::k4k6 : TimeLabel::time;
    // An absent hardware type compares unequal to 2, so the dark mode control stays hidden.
    l.showDarkMode = hwType == 2;
    return l;
}

void checkValues(AltrovaSettings &s, SettingsSwitch which, bool value)
{
    switch (which) {
    case SettingsSwitch::training:
    case SettingsSwitch::faiMode:
    case SettingsSwitch::altitudeSwitch: {
        bool *own = which == SettingsSwitch::training ? &s.training
                  : which == SettingsSwitch::faiMode  ? &s.faiMode
                                                      : &s.altitudeSwitch;
        // Turning one on clears all three before its own value is set. Turning one off leaves the
        // others alone, so the whole trio may be off.
        if (value) {
            s.training = s.faiMode = s.altitudeSwitch = false;
        }
        *own = value;
        break;
    }
    case SettingsSwitch::alwaysOn:
    case SettingsSwitch::motorLogging:
    case SettingsSwitch::altitudeLogging:
        // A radio group: the switch that is on stays on.
        if (!value)
            break;
        s.alwaysOn = which == SettingsSwitch::alwaysOn;
        s.motorLogging = which == SettingsSwitch::motorLogging;
        s.altitudeLogging = which == SettingsSwitch::altitudeLogging;
        break;
    case SettingsSwitch::motorEnable:
        s.motorEnable = value;
        break;
    case SettingsSwitch::orientationFlat:
        s.orientationFlat = value;
        break;
    }
}

// A switch that is off is expressed by leaving its field out, whereas the trigger and logging
// setting texts are sent even when empty.
FormFields altrovaSettingsForm(const AltrovaSettings &s)
{
    FormFields form;
    // Training wins if both modes are set, which parsing allows because it reads each key
    // independently.
    std::optional<QString> mode;
    if (s.training)
        mode = QStringLiteral("Training");
    else if (s.faiMode)
        mode = QStringLiteral("FAIMode");
    const QString altitude = QStringLiteral("AltitudeSwitch");
    // Two modes share one field as a list; a single one is sent as plain text.
    if (s.altitudeSwitch && mode)
        form.append({QStringLiteral("idCompMode"), QStringList{*mode, altitude}});
    else if (s.altitudeSwitch)
        form.append({QStringLiteral("idCompMode"), altitude});
    else if (mode)
        form.append({QStringLiteral("idCompMode"), *mode});
    form.append({QStringLiteral("idAltitudeTrigger"), s.altitudeTrigger});
    form.append({QStringLiteral("idTimeTrigger"), s.timeTrigger});
    if (s.motorEnable)
        form.append({QStringLiteral("idMotorEnable"), QStringLiteral("EmergencyMotorEnable")});
    QStringList logModes;
    if (s.alwaysOn)
        logModes << QStringLiteral("AlwaysOn");
    if (s.motorLogging)
        logModes << QStringLiteral("MotorLogging");
    if (s.altitudeLogging)
        logModes << QStringLiteral("AltitudeLogging");
    // Sent as a list even with one entry. Parsed settings may hold several modes or none, as only
    // checkValues enforces the radio group.
    if (!logModes.isEmpty())
        form.append({QStringLiteral("idLogMode"), logModes});
    form.append({QStringLiteral("idAtitudeLoggingSetting"), s.altitudeLoggingSetting});
    if (s.orientationFlat)
        form.append({QStringLiteral("idAVOrientation"), QStringLiteral("AVOrientationFlat")});
    // Sent with every save; no setting controls it.
    form.append({QStringLiteral("idShowFlightOLED"), QStringLiteral("ShowFlightOLED")});
    if (s.hasLedBrightness)
        form.append({QStringLiteral("idLedBrightness"), s.ledBrightness});
    if (s.darkMode)
        form.append({QStringLiteral("idDarkMode"), QStringLiteral("DarkMode")});
    return form;
}
