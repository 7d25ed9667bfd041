#pragma once

#include "flasher/loader/esp_loader.h"
#include "flasher/models/chip_report.h"

#include <functional>

// Gathers one chip report on a connected loader (with or without the stub).
class ChipInspector {
public:
    using LogCallback = std::function<void(const QString &)>;

    ChipInspector(EspLoader &loader, LogCallback log);

    ChipReport inspect(const ChipDefinition &chip);

    // JEDEC id to flash identity; pure.
    static FlashInfo flashInfoFromJedec(quint32 id);
    // "4MB", "512KB" ... to bytes; none for anything else.
    static std::optional<qint64> labelToBytes(const QString &label);

private:
    FlashInfo readFlashInfo(const SpiRegisters &spi);
    QList<PartitionEntry> readPartitions();
    void log(const QString &text) const { m_log(text); }

    EspLoader &m_loader;
    LogCallback m_log;
};
