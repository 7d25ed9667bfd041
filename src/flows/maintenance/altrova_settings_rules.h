#pragma once

#include "utils/http/form_encoding.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// The device settings tab without its window: reading the logger's
// configuration text, the firmware feature table, the switch rules and the
// form the tab saves.

// Ids of the tab's controls, as the logger's settings form names them.
namespace SettingsIds {
inline const QString training = QStringLiteral("idTraining");
inline const QString faiMode = QStringLiteral("idFAImode");
inline const QString altitudeSwitch = QStringLiteral("idAltitudeSwitch");
inline const QString motorEnable = QStringLiteral("idMotorEnable");
inline const QString altitudeTrigger = QStringLiteral("idAltitudeTrigger");
inline const QString timeTrigger = QStringLiteral("idTimeTrigger");
} // namespace SettingsIds

// What the tab edits. The defaults are the tab's values before anything is read.
struct AltrovaSettings {
    bool training = false;
    bool faiMode = false;
    bool altitudeSwitch = false;
    bool motorEnable = false;
    bool alwaysOn = true;
    bool motorLogging = false;
    bool altitudeLogging = false;
    bool orientationFlat = false;
    int ledBrightness = 80;
    bool hasLedBrightness = false;
    bool darkMode = false;
    QString altitudeTrigger;
    QString timeTrigger;
    QString altitudeLoggingSetting;

    bool operator==(const AltrovaSettings &) const = default;
};

// An optional sign and ASCII digits after trimming; none otherwise (or when
// it does not fit 64 bits).
std::optional<qint64> decimalInteger(const QString &text);

// The configuration text (lines of "key: value") as the tab reads it: each
// line split at every ":", so a value ends at its first colon.
AltrovaSettings parseAltrovaConfig(const QString &configText);

// "FwType" of the device status; none when absent or null. Throws when it is
// not text.
std::optional<QString> readFwType(const QJsonObject &status);
// "hw_type" of the hardware status, truncated; none when there is no status
// or no such key. Throws when it is not a number.
std::optional<int> readHwType(const std::optional<QJsonObject> &hwStatus);

// One row of the firmware feature table.
struct FirmwareConfig {
    QMap<QString, bool> locked;                      // missing: not locked
    QMap<QString, std::optional<bool>> forcedSwitches; // present value: forced
    QMap<QString, int> forcedNumbers;

    bool isLocked(const QString &id) const { return locked.value(id, false); }
};

// The row of the firmware type; any other type (or none) uses "STD__".
const FirmwareConfig &firmwareConfig(const std::optional<QString> &fwType);

// Writes the row's forced switches and numbers into the settings. Runs before
// every refresh of the controls and before every save.
void applyFirmwareConfig(const std::optional<QString> &fwType, AltrovaSettings &settings);

enum class AltitudeLabel { ales, weight, energy, antizoom };
enum class TimeLabel { time, k4k6 };

// What the controls look like for a firmware and hardware type.
struct SettingsLayout {
    bool trainingLocked = false;
    bool faiModeLocked = false;
    bool altitudeSwitchLocked = false;
    bool motorEnableLocked = false;
    bool altitudeTriggerLocked = false;
    bool timeTriggerLocked = false;
    bool loggingLocked = false;
    bool altitudeLoggingSettingLocked = false;
    // False: only the label stands where the altitude switch would be.
    bool hasAltitudeSwitch = true;
    AltitudeLabel altitudeLabel = AltitudeLabel::ales;
    TimeLabel timeLabel = TimeLabel::time;
    bool showDarkMode = false;

    bool operator==(const SettingsLayout &) const = default;
};

SettingsLayout settingsLayout(const std::optional<QString> &fwType, std::optional<int> hwType,
                              const AltrovaSettings &settings);

enum class SettingsSwitch { training, faiMode, altitudeSwitch, motorEnable, alwaysOn, motorLogging, altitudeLogging,
                            orientationFlat };

// A switch the user turned: the competition trio is exclusive, the logging
// trio a radio group whose switch that is on cannot be turned off.
void checkValues(AltrovaSettings &settings, SettingsSwitch which, bool value);

// The form handed to the logger's settings save, in the logger's order.
FormFields altrovaSettingsForm(const AltrovaSettings &settings);
