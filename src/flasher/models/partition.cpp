/*
 * Carries a partition record to and from a plain map; both directions must use the same five keys,
 * or fromMap throws on what toMap wrote.
 */
#include "flasher/models/partition.h"

#include "flasher/models/map_reading.h"

QVariantMap PartitionEntry::toMap() const
{
    return QVariantMap{
        {QStringLiteral("type"), type},
        {QStringLiteral("subtype"), subtype},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("size"), size},
        {QStringLiteral("label"), label},
    };
}

PartitionEntry PartitionEntry::fromMap(const QVariantMap &map)
{
    // The entry is local until the end, so a throw on one key leaves no half-filled record with
    // the caller.
    PartitionEntry entry;
    entry.type = MapReading::integer(map, QStringLiteral("type"));
    entry.subtype = MapReading::integer(map, QStringLiteral("subtype"));
    entry.offset = MapReading::unsigned32(map, QStringLiteral("offset"));
    entry.size = MapReading::unsigned32(map, QStringLiteral("size"));
    entry.label = MapReading::text(map, QStringLiteral("label"));
    return entry;
}
