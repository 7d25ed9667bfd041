/*
 * Packs one 32-byte record (2 magic, 1 type, 1 subtype, 4 offset, 4 size, 16 label, 4 flags), its
 * numbers little-endian on any host.
 */
#pragma once

// Partition table records in the binary layout a board keeps at 0x8000.

#include <QByteArray>
#include <QtEndian>

#include <algorithm>

inline QByteArray partitionRecord(quint8 type, quint8 subtype, quint32 offset, quint32 size, const QByteArray &label,
                                  quint32 flags = 0, QByteArray magic = QByteArray("\xAA\x50", 2))
{
    QByteArray r = magic;
    r.append(char(type));
    r.append(char(subtype));
    char word[4];
    qToLittleEndian(offset, word);
    r.append(word, 4);
    qToLittleEndian(size, word);
    r.append(word, 4);
    r.append(label.left(16));
    // Zero-fills the label field to 16 bytes: "nvs" gets 13 zeros, a label of 16 bytes or more
    // gets none.
    r.append(16 - std::min<qsizetype>(label.size(), 16), '\0');
    qToLittleEndian(flags, word);
    r.append(word, 4);
    return r;
}
