/*
 * Turns the bytes of the partition table area into entries by walking over 32-byte records until
 * one lacks the entry magic or fewer than 32 bytes remain.
 */
#include "flasher/loader/partition_table.h"

#include <QtEndian>

namespace {

constexpr qsizetype kRecordSize = 32;
constexpr quint16 kEntryMagic = 0x50AA;
constexpr qsizetype kLabelLength = 16;

QString readLabel(const QByteArray &bytes, qsizetype start)
{
    QString label;
    // A label may fill all 16 bytes without a terminating zero, so the length limit ends it as
    // well as the first zero.
    const qsizetype end = std::min(start + kLabelLength, bytes.size());
    for (qsizetype i = start; i < end && bytes.at(i) != '\0'; ++i)
        label.append(QChar(char16_t(quint8(bytes.at(i))))); // Latin-1: byte value = character code
    return label;
}

} // namespace

namespace PartitionTable {

QList<PartitionEntry> parse(const QByteArray &bytes)
{
    QList<PartitionEntry> entries;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // Requiring a whole record keeps the field reads below in bounds, as the label ends at byte
    // 28. With 70 bytes the positions 0 and 32 are read and the last six bytes are ignored.
    for (qsizetype position = 0; position + kRecordSize <= bytes.size(); position += kRecordSize) {
        if (qFromLittleEndian<quint16>(data + position) != kEntryMagic)
            break;
        PartitionEntry entry;
        entry.type = data[position + 2];
        entry.subtype = data[position + 3];
        entry.offset = qFromLittleEndian<quint32>(data + position + 4);
        entry.size = qFromLittleEndian<quint32>(data + position + 8);
        entry.label = readLabel(bytes, position + 12);
        entries.append(entry);
    }
    return entries;
}

} // namespace PartitionTable
