#pragma once

#include <QString>

#include <optional>

// True when the firmware version's number after its last "." is 33 or more:
// the logger runs firmware that speaks Bluetooth LE.
bool isBleFwVersion(const std::optional<QString> &version);
