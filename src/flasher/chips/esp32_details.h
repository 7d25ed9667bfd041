#pragma once

#include "flasher/chips/chip_definitions.h"

#include <QString>
#include <QStringList>

#include <optional>

class EspLoader;

// Package, revision and features of a classic ESP32, from its eFuse.
struct Esp32Details {
    QString description;
    int revisionMajor = 0;
    int revisionMinor = 0;
    QStringList features;

    // From eFuse words 3 to 6 of the read block and the APB control register.
    static Esp32Details decode(quint32 w3, quint32 w4, quint32 w5, quint32 w6, quint32 apb);
};

inline constexpr quint32 kEsp32ApbCtrlDateReg = 0x3FF6607C;

// None unless the chip is the classic ESP32.
std::optional<Esp32Details> readEsp32Details(EspLoader &loader, const ChipDefinition &chip);
