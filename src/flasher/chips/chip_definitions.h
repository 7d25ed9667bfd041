#pragma once

#include <QString>

#include <optional>
#include <vector>

// Where the 6-byte factory MAC lies in eFuse.
struct MacReadout {
    quint32 base = 0;
    int lowWord = 0;  // word holding the last four bytes, most significant first
    int highWord = 0; // word whose low 16 bits hold the first two bytes
};

// The SPI controller of the flash: a base address and offsets added to it.
struct SpiRegisters {
    quint32 base = 0; // also the command register
    quint32 usr = 0;
    quint32 usr1 = 0;
    quint32 usr2 = 0;
    quint32 mosiDlen = 0;
    quint32 misoDlen = 0;
    quint32 w0 = 0;
};

struct ChipDefinition {
    QString name;
    quint32 magic = 0; // value of the chip-detect register; 0 = not recognised that way
    std::optional<int> chipId;
    std::optional<MacReadout> macReadout;
    std::optional<SpiRegisters> spiRegisters;
    std::optional<quint32> efuseBase;
    std::optional<quint32> uartClkDivReg;
    int xtalDivider = 1;
};

// The chips the flasher can talk to. Definitions are handed out by reference
// and live for the whole run; nobody copies or changes them.
namespace ChipCatalog {
inline constexpr quint32 chipDetectMagicReg = 0x40001000;

const std::vector<ChipDefinition> &all();
const ChipDefinition *fromMagic(quint32 value);
const ChipDefinition *fromChipId(int id);
// The definition with this name, or none.
const ChipDefinition *byName(const QString &name);
} // namespace ChipCatalog
