#pragma once

#include "flasher/models/chip_report.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class AppLocalizations;

// The board rules of the USB screen: model codes, partition schemes and the
// merged image it writes at flash offset 0x1000.
enum class PartitionScheme { legacy, bluetooth, unknown };

namespace UsbBoard {

// The model code lives in the first two words of eFuse block 3.
constexpr quint32 kEfuseBlk3Address = 0x6001A078;
// What detectScheme reads a scheme from: the size of its app0 partition.
constexpr quint32 kLegacyApp0Size = 0x140000;
constexpr quint32 kBluetoothApp0Size = 0x1A0000;
constexpr qint64 kMiB = 1024 * 1024;

// The code spelled by the words (least significant byte first), up to the
// first zero byte; none for a blank (all zero) block.
std::optional<QString> decodeBlk3(const QList<quint32> &words);
QString efuseModelToDisplay(const QString &code);
// The name by flash size, shown while no model code is known.
QString getModelName(const ChipReport &report, const AppLocalizations &t);
QString getSchemeName(PartitionScheme scheme, const AppLocalizations &t);

// "[USB] eFuse BLK3 @ 0x6001A078: 0x4F4D554C 0x00003156"
QString efuseLogLine(quint32 address, const QList<quint32> &words);
// The flash as the blank-block log lines name it: "16 MB", a size label or "unknown".
QString flashLogText(const std::optional<FlashInfo> &flash);
// A blank block on a board this large is an Orvel v2; smaller ones need the user's word.
bool blankBlockMeansOrvel(const std::optional<FlashInfo> &flash);

PartitionScheme detectScheme(const QList<PartitionEntry> &partitions);
bool is8Mb(const ChipReport &report);

// The three boot assets for a flash size and a scheme, relative to the asset root.
struct BootAssets {
    QString bootloader;
    QString partitionTable;
    QString bootApp0;
};
BootAssets bootAssets(bool is8Mb, PartitionScheme scheme);

// Fails (GeneralException) when the firmware is longer than the scheme's app0
// partition: it would run into the next partition.
void checkFirmwareFits(qsizetype firmwareSize, PartitionScheme scheme);

// The image written at 0x1000: bootloader at 0, partition table at 0x7000,
// boot_app0 at 0xD000, firmware at 0xF000, every other byte 0xFF. An asset
// longer than its slot fails (GeneralException, naming it by its name in
// names) before anything is copied.
QByteArray mergeFlashImage(const QByteArray &bootApp0, const QByteArray &bootloader, const QByteArray &firmware,
                           const QByteArray &partitionTable, const BootAssets &names = {});

} // namespace UsbBoard
