#pragma once

#include "flasher/models/partition.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The identity of the SPI flash, from its JEDEC id.
struct FlashInfo {
    int vendorId = 0;
    int deviceId = 0; // memory type in the high byte, capacity code in the low byte
    std::optional<QString> sizeLabel;
    std::optional<qint64> sizeBytes;

    // "0x" and two lower-case hexadecimal digits.
    QString vendorHex() const;

    QVariantMap toMap() const;
    static FlashInfo fromMap(const QVariantMap &map);

    bool operator==(const FlashInfo &) const = default;
};

// Everything the flasher learns about one chip.
struct ChipReport {
    QString chipName;
    QString description;
    quint32 magicValue = 0;
    QByteArray mac;
    int revisionMajor = 0;
    int revisionMinor = 0;
    QStringList features;
    std::optional<int> crystalMhz;
    std::optional<FlashInfo> flash;
    QList<PartitionEntry> partitions;

    // Plain values only: this is what crosses from the worker to the UI thread.
    QVariantMap toMap() const;
    // Throws ReportFormatException on a map that toMap did not make.
    static ChipReport fromMap(const QVariantMap &map);

    bool operator==(const ChipReport &) const = default;
};
