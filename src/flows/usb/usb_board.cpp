/*
 * Turns what was read from a board into names, a partition scheme and log text, and builds the
 * image to be flashed. A chip report gives the flash size and the partitions; size and scheme then
 * select the boot assets and the limit for the firmware. mergeFlashImage lays those assets and the
 * firmware out in one block. The functions keep no state, and the two size checks report failure
 * by throwing.
 */
#include "flows/usb/usb_board.h"

#include "l10n/app_localizations.h"
#include "utils/failures.h"

#include <QFileInfo>
#include <QStringList>

#include <cstring>

namespace {
constexpr qint64 k8MiB = 0x800000;
constexpr qint64 k16MiB = 0x1000000;

// Offsets inside the image, not in flash: the image goes to 0x1000, so the firmware at 0xF000
// lands at flash address 0x10000. The gaps between them are the slot sizes that mergeFlashImage
// checks, for example 0xF000 - 0xD000 = 0x2000 bytes for boot_app0.
constexpr qsizetype kPartitionTableAt = 0x7000;
constexpr qsizetype kBootApp0At = 0xD000;
constexpr qsizetype kFirmwareAt = 0xF000;

const QString kBootloaderDir = QStringLiteral("assets/firmware/bootloaders/");

QString hexWord(quint32 value)
{
    // Only the digits are put in upper case, so the prefix stays "0x"; 0x3156 is padded to
    // 0x00003156.
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString assetName(const QString &path, const char *fallback)
{
    return path.isEmpty() ? QString::fromLatin1(fallback) : QFileInfo(path).fileName();
}

void checkSlot(const QByteArray &asset, qsizetype slot, const QString &name)
{
    // An asset that fills its slot exactly still fits.
    if (asset.size() <= slot)
        return;
    throw GeneralException(QStringLiteral("El archivo %1 ocupa %2 bytes y no cabe en su espacio de %3 bytes (0x%4).")
                               .arg(name)
                               .arg(asset.size())
                               .arg(slot)
                               .arg(QString::number(slot, 16).toUpper()));
}
} // namespace

namespace UsbBoard {

std::optional<QString> decodeBlk3(const QList<quint32> &words)
{
    QByteArray bytes;
    for (quint32 word : words) {
        // The lowest byte comes first: 0x4F4D554C gives 4C 55 4D 4F, "LUMO", and 0x00003156 adds
        // "V1" and two zero bytes, which are cut off below.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((word >> shift) & 0xFF));
    }
    // This also holds for an empty list, where both counts are 0. A block that starts with a zero
    // byte but has others set is not blank and gives an empty string.
    if (bytes.count('\0') == bytes.size())
        return std::nullopt;
    const qsizetype end = bytes.indexOf('\0');
    // One character per byte, code points 0 to 255.
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

QString efuseModelToDisplay(const QString &code)
{
    if (code == QLatin1String("ORVV2"))
        return QStringLiteral("Altrova Orvel v2");
    if (code == QLatin1String("VEXV1"))
        return QStringLiteral("Altrova VEX v1");
    if (code == QLatin1String("LUMOV1"))
        return QStringLiteral("Altrova LUMO v1");
    if (code == QLatin1String("ORVTFTV1"))
        return QStringLiteral("Altrova Orvel TFT v1");
    // A code with no entry above is still shown, with the brand in front.
    return QStringLiteral("Altrova ") + code;
}

QString getModelName(const ChipReport &report, const AppLocalizations &t)
{
    if (report.flash && report.flash->sizeBytes) {
        // The size in bytes is asked before the label. One strictly between 8 and 16 MiB matches
        // neither test and falls through to the label, then to the chip name.
        const qint64 size = *report.flash->sizeBytes;
        if (size <= k8MiB)
            return t.usbAvLumoVex();
        if (size >= k16MiB)
            return t.usbAvOrvel();
    }
    const std::optional<QString> label = report.flash ? report.flash->sizeLabel : std::nullopt;
    if (label == QLatin1String("8MB"))
        return t.usbAvLumoVex();
    if (label == QLatin1String("16MB"))
        return t.usbAvOrvel();
    return report.chipName;
}

QString getSchemeName(PartitionScheme scheme, const AppLocalizations &t)
{
    switch (scheme) {
    case PartitionScheme::legacy:
        return t.usbSchemeLegacy();
    case PartitionScheme::bluetooth:
        return t.usbSchemeBluetooth();
    case PartitionScheme::unknown:
        break;
    }
    return t.usbUnknownScheme();
}

QString efuseLogLine(quint32 address, const QList<quint32> &words)
{
    QStringList shown;
    for (quint32 word : words)
        shown << hexWord(word);
    return QStringLiteral("[USB] eFuse BLK3 @ 0x") + QString::number(address, 16).toUpper() + QStringLiteral(": ")
        + shown.join(QLatin1Char(' '));
}

QString flashLogText(const std::optional<FlashInfo> &flash)
{
    // Whole MiB by integer division: 0x1000000 / 0x100000 gives "16 MB".
    if (flash && flash->sizeBytes)
        return QString::number(*flash->sizeBytes / kMiB) + QStringLiteral(" MB");
    if (flash && flash->sizeLabel)
        return *flash->sizeLabel;
    return QStringLiteral("unknown");
}

bool blankBlockMeansOrvel(const std::optional<FlashInfo> &flash)
{
    if (!flash)
        return false;
    // Either sign of 16 MB is enough. A missing label compares unequal to the text, so an unknown
    // size gives false.
    return (flash->sizeBytes && *flash->sizeBytes >= k16MiB) || flash->sizeLabel == QLatin1String("16MB");
}

PartitionScheme detectScheme(const QList<PartitionEntry> &partitions)
{
    for (const PartitionEntry &entry : partitions) {
        // The first entry labelled app0 decides; if its size is neither of the two known ones,
        // later entries are not looked at.
        if (entry.label != QLatin1String("app0"))
            continue;
        if (entry.size == kLegacyApp0Size)
            return PartitionScheme::legacy;
        if (entry.size == kBluetoothApp0Size)
            return PartitionScheme::bluetooth;
        return PartitionScheme::unknown;
    }
    return PartitionScheme::unknown;
}

bool is8Mb(const ChipReport &report)
{
    if (!report.flash)
        return false;
    // A known byte size decides alone, and the label counts only without one.
    if (report.flash->sizeBytes)
        return *report.flash->sizeBytes <= k8MiB;
    return report.flash->sizeLabel == QLatin1String("8MB");
}

BootAssets bootAssets(bool is8Mb, PartitionScheme scheme)
{
    // Every scheme but bluetooth takes the legacy table, as checkFirmwareFits takes the legacy
    // limit; the two must stay in step, or the size check would not match the table written.
    const bool bluetooth = scheme == PartitionScheme::bluetooth;
    BootAssets assets;
    assets.bootloader
        = kBootloaderDir + (is8Mb ? QStringLiteral("bootloader_8m.bin") : QStringLiteral("bootloader_16m.bin"));
    if (is8Mb)
        assets.partitionTable = kBootloaderDir
            + (bluetooth ? QStringLiteral("partitions_vex8m.bin") : QStringLiteral("legacy_8m.partitions.bin"));
    else
        assets.partitionTable = kBootloaderDir
            + (bluetooth ? QStringLiteral("partitions_vex16m.bin") : QStringLiteral("legacy_16m.partitions.bin"));
    assets.bootApp0 = kBootloaderDir + QStringLiteral("boot_app0.bin");
    return assets;
}

void checkFirmwareFits(qsizetype firmwareSize, PartitionScheme scheme)
{
    // The limits are 1310720 bytes for legacy and 1703936 for bluetooth, so a firmware of 1500000
    // bytes passes only with bluetooth.
    const qint64 app0 = scheme == PartitionScheme::bluetooth ? kBluetoothApp0Size : kLegacyApp0Size;
    if (firmwareSize <= app0)
        return;
    throw GeneralException(
        QStringLiteral("El firmware ocupa %1 bytes y no cabe en la partición app0 del esquema elegido (%2 bytes).")
            .arg(firmwareSize)
            .arg(app0));
}

QByteArray mergeFlashImage(const QByteArray &bootApp0, const QByteArray &bootloader, const QByteArray &firmware,
                           const QByteArray &partitionTable, const BootAssets &names)
{
    // memcpy checks no bounds, so these tests are what keeps one part from running over the next.
    // The firmware comes last and has no slot here; its limit is checkFirmwareFits, which the
    // caller runs itself.
    checkSlot(bootloader, kPartitionTableAt, assetName(names.bootloader, "bootloader.bin"));
    checkSlot(partitionTable, kBootApp0At - kPartitionTableAt, assetName(names.partitionTable, "partitions.bin"));
    checkSlot(bootApp0, kFirmwareAt - kBootApp0At, assetName(names.bootApp0, "boot_app0.bin"));
    // Gaps keep 0xFF, the value of erased flash. The image ends with the last firmware byte,
    // without padding.
    QByteArray image(kFirmwareAt + firmware.size(), char(0xFF));
    char *out = image.data();
    std::memcpy(out, bootloader.constData(), size_t(bootloader.size()));
    std::memcpy(out + kPartitionTableAt, partitionTable.constData(), size_t(partitionTable.size()));
    std::memcpy(out + kBootApp0At, bootApp0.constData(), size_t(bootApp0.size()));
    std::memcpy(out + kFirmwareAt, firmware.constData(), size_t(firmware.size()));
    return image;
}

} // namespace UsbBoard
