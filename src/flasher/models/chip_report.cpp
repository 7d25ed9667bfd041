/*
 * Converts a chip report and its flash information to variant maps and back. Both directions use
 * the same keys, so renaming one in toMap() requires the same change in fromMap(). Nested flash
 * data and partitions go through their own toMap() and fromMap(), and absent optional values are
 * stored as invalid variants.
 */
#include "flasher/models/chip_report.h"

#include "flasher/models/map_reading.h"

namespace {

template <class T>
QVariant optionalValue(const std::optional<T> &value)
{
    // An empty optional keeps its key in the map with an invalid QVariant, so an unknown value
    // stays distinct from a real 0 or an empty text.
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

QString FlashInfo::vendorHex() const
{
    // Pads to two digits in lower case: 12 gives "0x0c" and 239 gives "0xef".
    return QStringLiteral("0x%1").arg(vendorId, 2, 16, QLatin1Char('0'));
}

QVariantMap FlashInfo::toMap() const
{
    return QVariantMap{
        {QStringLiteral("vendorId"), vendorId},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("sizeLabel"), optionalValue(sizeLabel)},
        {QStringLiteral("sizeBytes"), optionalValue(sizeBytes)},
    };
}

FlashInfo FlashInfo::fromMap(const QVariantMap &map)
{
    FlashInfo info;
    info.vendorId = int(MapReading::integer(map, QStringLiteral("vendorId")));
    info.deviceId = int(MapReading::integer(map, QStringLiteral("deviceId")));
    info.sizeLabel = MapReading::optionalText(map, QStringLiteral("sizeLabel"));
    info.sizeBytes = MapReading::optionalInteger(map, QStringLiteral("sizeBytes"));
    return info;
}

QVariantMap ChipReport::toMap() const
{
    // Partitions are stored as a list of plain maps, in their original order, so that the result
    // consists of generic variant types.
    QVariantList partitionMaps;
    for (const PartitionEntry &entry : partitions)
        partitionMaps.append(entry.toMap());
    return QVariantMap{
        {QStringLiteral("chipName"), chipName},
        {QStringLiteral("description"), description},
        // Unsigned, so a magic value with its top bit set reads back unchanged.
        {QStringLiteral("magicValue"), QVariant::fromValue<quint32>(magicValue)},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("revisionMajor"), revisionMajor},
        {QStringLiteral("revisionMinor"), revisionMinor},
        {QStringLiteral("features"), features},
        {QStringLiteral("crystalMhz"), optionalValue(crystalMhz)},
        {QStringLiteral("flash"), flash ? QVariant(flash->toMap()) : QVariant()},
        {QStringLiteral("partitions"), partitionMaps},
    };
}

ChipReport ChipReport::fromMap(const QVariantMap &map)
{
    ChipReport report;
    report.chipName = MapReading::text(map, QStringLiteral("chipName"));
    report.description = MapReading::text(map, QStringLiteral("description"));
    report.magicValue = MapReading::unsigned32(map, QStringLiteral("magicValue"));
    report.mac = MapReading::bytes(map, QStringLiteral("mac"));
    report.revisionMajor = int(MapReading::integer(map, QStringLiteral("revisionMajor")));
    report.revisionMinor = int(MapReading::integer(map, QStringLiteral("revisionMinor")));
    report.features = MapReading::texts(map, QStringLiteral("features"));
    // The value is narrowed to int only when present; otherwise crystalMhz keeps the state it has
    // in a new report.
    if (const auto crystal = MapReading::optionalInteger(map, QStringLiteral("crystalMhz")))
        report.crystalMhz = int(*crystal);
    // Tested before reading, so that a report without flash data comes back with no flash at all
    // and not with a FlashInfo full of default values.
    if (!MapReading::isNone(map, QStringLiteral("flash")))
        report.flash = FlashInfo::fromMap(MapReading::map(map, QStringLiteral("flash")));
    for (const QVariant &item : MapReading::list(map, QStringLiteral("partitions"))) {
        // QVariant::toMap() gives an empty map for a value it cannot convert, which would hide the
        // wrong type. The check makes one such item reject the whole report.
        if (item.metaType().id() != QMetaType::QVariantMap)
            throw ReportFormatException(QStringLiteral("Campo ausente o de tipo incorrecto: partitions."));
        report.partitions.append(PartitionEntry::fromMap(item.toMap()));
    }
    return report;
}
