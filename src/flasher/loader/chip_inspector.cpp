/*
 * Gathers what can be learned about a connected chip into one ChipReport. inspect reads the
 * identity first, where an exception ends the whole inspection, and then attaches the flash, reads
 * its ID, sets its size and reads the partition table. These later steps build on each other in
 * that order, yet a failure in one is logged and the next still runs. Only FlasherStopped breaks
 * out of them. The loader does the device access, and the choice between quick and slow reading
 * depends on whether its stub is running.
 */
#include "flasher/loader/chip_inspector.h"

#include "flasher/chips/esp32_details.h"
#include "flasher/loader/partition_table.h"

#include <QRegularExpression>

namespace {

// Used when the flash ID could not be read or gave no known size; equals 4 MB.
constexpr qint64 kDefaultFlashSize = 0x400000;

// The code is the power of two of the size in bytes: 22 selects index 4, "4MB", which is 2^22
// bytes. Codes outside 18 to 28 give no label.
std::optional<QString> labelFromCapacity(int code)
{
    static const char *const labels[] = {"256KB", "512KB", "1MB",  "2MB",   "4MB",  "8MB",
                                         "16MB",  "32MB",  "64MB", "128MB", "256MB"};
    if (code < 18 || code > 28)
        return std::nullopt;
    return QString::fromLatin1(labels[code - 18]);
}

// This scale starts at 4 for 512 KB, so density 7 selects index 3, "4MB".
std::optional<QString> labelFromAdestoDensity(int density)
{
    static const char *const labels[] = {"512KB", "1MB", "2MB", "4MB", "8MB", "16MB"};
    if (density < 4 || density > 9)
        return std::nullopt;
    return QString::fromLatin1(labels[density - 4]);
}

QString hexBytes(const QByteArray &bytes)
{
    QStringList parts;
    // The cast to quint8 keeps bytes from 0x80 up at two digits where char is signed.
    for (const char byte : bytes)
        parts.append(QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(' '));
}

} // namespace

ChipInspector::ChipInspector(EspLoader &loader, LogCallback log) : m_loader(loader), m_log(std::move(log))
{
    // An empty callback is replaced by one that does nothing, so the methods can log without
    // checking.
    if (!m_log)
        m_log = [](const QString &) {};
}

// The manufacturer is in the lowest byte, then type, then capacity. For id 0x1640EF they are 0xEF,
// 0x40 and 0x16, so deviceId is 0x4016, the label "4MB" and the size 4194304 bytes.
FlashInfo ChipInspector::flashInfoFromJedec(quint32 id)
{
    const int manufacturer = int(id & 0xFF);
    const int type = int((id >> 8) & 0xFF);
    const int capacity = int((id >> 16) & 0xFF);
    FlashInfo info;
    info.vendorId = manufacturer;
    info.deviceId = type * 256 + capacity;
    // Manufacturer 0x1F carries its density in the low five bits of the type byte: type 0x47 gives
    // 7, hence "4MB". An unknown code leaves both label and size unset.
    info.sizeLabel = manufacturer == 0x1F ? labelFromAdestoDensity(int((id >> 8) & 0x1F)) : labelFromCapacity(capacity);
    if (info.sizeLabel)
        info.sizeBytes = labelToBytes(*info.sizeLabel);
    return info;
}

// Accepts only digits directly followed by KB or MB, in units of 1024: "512KB" gives 524288.
std::optional<qint64> ChipInspector::labelToBytes(const QString &label)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(KB|MB)$"));
    const QRegularExpressionMatch match = pattern.match(label);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 number = match.captured(1).toLongLong();
    return number * (match.captured(2) == QLatin1String("MB") ? 1'048'576 : 1024);
}

FlashInfo ChipInspector::readFlashInfo(const SpiRegisters &spi)
{
    return flashInfoFromJedec(m_loader.runSpiflashCommand(spi));
}

QList<PartitionEntry> ChipInspector::readPartitions()
{
    const bool fast = m_loader.stubRunning();
    log(QStringLiteral("Leyendo tabla de particiones en 0x%1 (%2)...")
            .arg(PartitionTable::flashOffset, 0, 16)
            .arg(fast ? QStringLiteral("stub, rápido") : QStringLiteral("lectura lenta por ROM")));
    // Logs only at multiples of 512 bytes and at the end, so small read steps do not flood the
    // log.
    const auto progress = [this](qint64 read, qint64 total) {
        if (read % 512 == 0 || read == total)
            log(QStringLiteral("  leídos %1/%2 bytes...").arg(read).arg(total));
    };
    const QByteArray data = fast ? m_loader.readFlashFast(progress) : m_loader.readFlashSlow(progress);
    QList<PartitionEntry> entries = PartitionTable::parse(data);
    // An empty table is no error: the first 16 bytes are logged to show what was there instead,
    // and the empty list is returned.
    if (entries.isEmpty()) {
        log(QStringLiteral("Tabla de particiones vacía o no encontrada en 0x%1. Primeros bytes: ")
                .arg(PartitionTable::flashOffset, 0, 16)
            + hexBytes(data.left(16)) + QStringLiteral(" (magic esperado: aa 50)."));
    }
    return entries;
}

ChipReport ChipInspector::inspect(const ChipDefinition &chip)
{
    ChipReport report;
    report.chipName = chip.name;
    report.magicValue = m_loader.readReg(ChipCatalog::chipDetectMagicReg);
    report.mac = m_loader.readMac(chip);
    if (const std::optional<Esp32Details> details = readEsp32Details(m_loader, chip)) {
        report.description = details->description;
        report.features = details->features;
        report.revisionMajor = details->revisionMajor;
        report.revisionMinor = details->revisionMinor;
    } else {
        report.description = chip.name;
    }
    log(QStringLiteral("Descripción: ") + report.description);
    // A frequency of zero or less counts as unknown and leaves crystalMhz untouched.
    const int crystal = m_loader.getCrystalFreq(chip);
    if (crystal > 0) {
        log(QStringLiteral("Cristal: %1 MHz").arg(crystal));
        report.crystalMhz = crystal;
    }
    // Everything after this needs the SPI registers; a chip without them, such as the ESP8266,
    // gets a report with its identity only.
    if (!chip.spiRegisters)
        return report;

    const SpiRegisters &spi = *chip.spiRegisters;
    // Each flash step is guarded on its own: what fails is logged and left out.
    if (!m_loader.stubRunning()) {
        log(QStringLiteral("Conectando a la flash SPI (SPI_ATTACH)..."));
        try {
            m_loader.attachFlash(chip);
        } catch (const FlasherStopped &) {
            // FlasherStopped is itself a std::exception, so it must be caught first and passed on;
            // the handler below would log it and carry on with the next step.
            throw;
        } catch (const std::exception &error) {
            log(QStringLiteral("SPI_ATTACH falló: ") + flasherFailureText(error));
        }
    }
    try {
        report.flash = readFlashInfo(spi);
        log(QStringLiteral("Flash: vendor ") + report.flash->vendorHex() + QStringLiteral(", tamaño ")
            + report.flash->sizeLabel.value_or(QStringLiteral("desconocido")));
    } catch (const FlasherStopped &) {
        throw;
    } catch (const std::exception &error) {
        log(QStringLiteral("No se pudo leer el ID de la flash: ") + flasherFailureText(error));
        // Also drops a value that was assigned before a later statement in the block threw.
        report.flash.reset();
    }
    // Both the flash info and its size may be missing, and either case falls back to the default.
    const qint64 size = report.flash && report.flash->sizeBytes ? *report.flash->sizeBytes : kDefaultFlashSize;
    try {
        m_loader.flashSetParameters(size);
        log(QStringLiteral("Parámetros de flash configurados (%1MB).").arg(size / 1'048'576));
    } catch (const FlasherStopped &) {
        throw;
    } catch (const std::exception &error) {
        log(QStringLiteral("No se pudieron configurar los parámetros de flash: ") + flasherFailureText(error));
    }
    try {
        report.partitions = readPartitions();
        log(QStringLiteral("Particiones encontradas: %1").arg(report.partitions.size()));
    } catch (const FlasherStopped &) {
        throw;
    } catch (const std::exception &error) {
        log(QStringLiteral("No se pudo leer la tabla de particiones: ") + flasherFailureText(error));
        // The report keeps no partitions from a failed step, even if the list had already been
        // assigned.
        report.partitions.clear();
    }
    return report;
}
