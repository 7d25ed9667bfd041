/*
 * Holds the fixed table of supported chips and the lookups over it. buildCatalog fills the table
 * once, and the lookups by magic, chip id and name scan it in order and return a pointer into it,
 * or null when nothing matches. Fields left unset in an entry are meaningful: they tell callers
 * which steps a chip does not support.
 */
#include "flasher/chips/chip_definitions.h"

namespace {

SpiRegisters classicSpi()
{
    return SpiRegisters{0x3FF42000, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80};
}

SpiRegisters modernSpi(quint32 base)
{
    // The offsets follow the field order of SpiRegisters, from usr to w0. With base 0x60002000, w0
    // lies at 0x60002058.
    return SpiRegisters{base, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
}

MacReadout modernMac(quint32 address)
{
    // Here the address is that of the MAC itself, so its words are 0 and 1. The classic ESP32
    // entry counts from the start of its eFuse block instead, hence 1 and 2.
    return MacReadout{address, 0, 1};
}

ChipDefinition modernChip(const char *name, quint32 magic, int chipId, quint32 macBase, quint32 spiBase,
                          std::optional<quint32> uartClkDivReg)
{
    ChipDefinition chip;
    chip.name = QString::fromLatin1(name);
    chip.magic = magic;
    chip.chipId = chipId;
    chip.macReadout = modernMac(macBase);
    chip.spiRegisters = modernSpi(spiBase);
    chip.uartClkDivReg = uartClkDivReg;
    return chip;
}

std::vector<ChipDefinition> buildCatalog()
{
    std::vector<ChipDefinition> chips;

    // No chipId is set, so this entry is found by magic or name, not by fromChipId.
    ChipDefinition esp32;
    esp32.name = QStringLiteral("ESP32");
    esp32.magic = 0x00F01D83;
    esp32.macReadout = MacReadout{0x3FF5A000, 1, 2};
    esp32.spiRegisters = classicSpi();
    esp32.efuseBase = 0x3FF5A000;
    esp32.uartClkDivReg = 0x3FF40014;
    chips.push_back(esp32);

    chips.push_back(modernChip("ESP32-S2", 0x000007C6, 2, 0x3F41A044, 0x3F402000, 0x3F400014));
    chips.push_back(modernChip("ESP32-S3", 0, 9, 0x60007044, 0x60002000, 0x60000014));
    chips.push_back(modernChip("ESP32-C3", 0, 5, 0x60008844, 0x60002000, 0x60000014));
    chips.push_back(modernChip("ESP32-C2", 0, 12, 0x60008840, 0x60002000, 0x60000014));
    chips.push_back(modernChip("ESP32-C6", 0, 13, 0x600B0844, 0x60003000, std::nullopt));
    chips.push_back(modernChip("ESP32-H2", 0, 16, 0x600B0844, 0x60003000, std::nullopt));
    chips.push_back(modernChip("ESP32-P4", 0, 18, 0x5012D044, 0x5008D000, std::nullopt));

    // Without SPI registers, ChipInspector::inspect ends its report for this chip before the flash
    // steps.
    ChipDefinition esp8266;
    esp8266.name = QStringLiteral("ESP8266");
    esp8266.magic = 0xFFF0C101;
    chips.push_back(esp8266);

    return chips;
}

} // namespace

namespace ChipCatalog {

const std::vector<ChipDefinition> &all()
{
    // Built on the first call and never changed afterwards, which keeps the pointers handed out by
    // the lookups valid.
    static const std::vector<ChipDefinition> catalog = buildCatalog();
    return catalog;
}

const ChipDefinition *fromMagic(quint32 value)
{
    for (const auto &chip : all()) {
        // Zero marks a chip that has no magic. Without this test a register value of 0 would match
        // the ESP32-S3, the first entry with magic 0.
        if (chip.magic != 0 && chip.magic == value)
            return &chip;
    }
    return nullptr;
}

const ChipDefinition *fromChipId(int id)
{
    for (const auto &chip : all()) {
        if (chip.chipId && *chip.chipId == id)
            return &chip;
    }
    return nullptr;
}

const ChipDefinition *byName(const QString &name)
{
    for (const auto &chip : all()) {
        if (chip.name == name)
            return &chip;
    }
    return nullptr;
}

} // namespace ChipCatalog
