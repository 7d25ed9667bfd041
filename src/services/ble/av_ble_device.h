#pragma once

#include "services/ble/ble_types.h"

#include <optional>

// A logger seen in Bluetooth advertisements. label and name come from any
// device in radio range: screens show them as plain text only.
struct AvBleDevice {
    QString id;    // lower-case address; key of the caches and of every connection
    QString label; // advertised local name, else the id
    QString name;  // name carried in the manufacturer data, trimmed
    int fwMajor = 0;
    int fwType = 0; // 255 = recovery firmware
    int fwMinor = 0;
    QString macId; // "AV-" + 8 hex digits once known

    static constexpr int kManufacturerId = 0xFFFF;
    static constexpr int kRecoveryFwType = 255;

    // None when the result carries no logger block.
    static std::optional<AvBleDevice> tryParse(const BleScanResult &result);

    bool operator==(const AvBleDevice &other) const = default;
};

// Label prefix of a firmware type code in the device list ("F5K_"), "?_" when unknown.
QString fwCode(int fwType);
