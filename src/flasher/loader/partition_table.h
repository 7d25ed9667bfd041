#pragma once

#include "flasher/models/partition.h"

#include <QByteArray>
#include <QList>

// The binary partition table: 32-byte records from offset 0, little-endian.
namespace PartitionTable {
inline constexpr quint32 flashOffset = 0x8000;
inline constexpr int areaLength = 3072;

// The entries up to the first record that is not one (MD5 record, erased flash).
QList<PartitionEntry> parse(const QByteArray &bytes);
} // namespace PartitionTable
