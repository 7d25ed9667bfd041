#pragma once

#include "utils/http/form_encoding.h"

#include <QString>

#include <optional>

// The Wi-Fi setup form without its window: reading the configuration text,
// the name filter, the connect-time rule and the form it saves.

inline constexpr int kDeviceNameMaxLength = 11;
inline constexpr int kInitialsMaxLength = 4;
// What a network name can hold, in bytes of UTF-8.
inline constexpr int kNetworkNameMaxBytes = 32;

struct WifiSetupValues {
    QString name;
    QString initials;
    QString ssid1;
    QString password1;
    QString ssid2;
    QString password2;
    QString connectTime;

    bool operator==(const WifiSetupValues &) const = default;
};

// Only the printable ASCII characters, 0x20 to 0x7E.
QString toAscii(const QString &text);

// The configuration text read with each line split at its first ":", so a
// value keeps its colons; the fields with their fallbacks.
WifiSetupValues wifiSetupValues(const QString &configText);

// A change of a filtered field from before to after: the characters it
// inserts keep only printable ASCII, and no more of them than fit in
// maxLength. Text that was already there stays, also when it is longer.
// cursor (the position after the change) follows what was dropped.
QString filterInsertion(const QString &before, const QString &after, int maxLength, int *cursor = nullptr);

// The rule of the connect-time field, applied on save: none when valid.
std::optional<QString> connectTimeError(const QString &text);

// Why a text field's value cannot be sent (checked on save, like the connect time).
enum class FieldProblem { notAscii, controlCharacter, tooLong };
// The name and the initials: printable ASCII only.
std::optional<FieldProblem> nameProblem(const QString &text);
// A network name: no control character, nor a sign that stands for one (a
// scanned name shows its control characters so), and at most 32 bytes.
std::optional<FieldProblem> networkNameProblem(const QString &text);
// A password: no control character, nor a sign that stands for one.
std::optional<FieldProblem> passwordProblem(const QString &text);

// The seven fields in the logger's order, each as typed.
FormFields wifiSetupForm(const WifiSetupValues &values);
