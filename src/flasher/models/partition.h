#pragma once

#include <QString>
#include <QVariantMap>

// One record of a partition table.
struct PartitionEntry {
    int type = 0;
    int subtype = 0;
    quint32 offset = 0;
    quint32 size = 0;
    QString label; // one character per byte

    // "type", "subtype", "offset", "size", "label": what crosses between threads.
    QVariantMap toMap() const;
    // Throws ReportFormatException unless all five keys are there with their types.
    static PartitionEntry fromMap(const QVariantMap &map);

    bool operator==(const PartitionEntry &) const = default;
};
