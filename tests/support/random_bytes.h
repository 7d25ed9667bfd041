#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Bytes that no compression shrinks and no framing mistakes for a marker, the same for a seed.
inline QByteArray randomImage(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}
