#pragma once

#include <QString>

#include <optional>

// The firmware correlative: the whole number after the version's last ".".
// None without a version, without a dot, or when that part is no whole number
// ("1.33b").
std::optional<qint64> fwCorrelative(const std::optional<QString> &version);

// True when the firmware correlative is 33 or more: the logger runs firmware
// that speaks Bluetooth LE.
bool isBleFwVersion(const std::optional<QString> &version);
