// The partition table read off a board's flash and the chip report that
// carries it to the screen: the entries are the table's records up to the
// first that is none, written back they give the same bytes, and the report
// crosses threads (toMap, fromMap) unchanged. A map of another shape fails
// with the report's format failure only.

#include "flasher/loader/partition_table.h"
#include "flasher/models/chip_report.h"
#include "flasher/models/map_reading.h"
#include "support/fuzz_support.h"

#include <QtEndian>

#include <cstring>

namespace {

QByteArray record(const PartitionEntry &e)
{
    QByteArray out(32, '\0');
    auto *d = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint16>(0x50AA, d);
    d[2] = uchar(e.type);
    d[3] = uchar(e.subtype);
    qToLittleEndian<quint32>(e.offset, d + 4);
    qToLittleEndian<quint32>(e.size, d + 8);
    for (qsizetype i = 0; i < e.label.size(); ++i)
        d[12 + i] = uchar(e.label.at(i).unicode());
    return out;
}

// The record's bytes that the entry keeps: all but the label after its first zero byte and the flags.
QByteArray kept(const QByteArray &raw)
{
    QByteArray out = raw.left(28);
    const qsizetype zero = out.indexOf('\0', 12);
    if (zero >= 0)
        out.replace(zero, 28 - zero, QByteArray(28 - zero, '\0'));
    return out;
}

void checkForeignMap(const QVariantMap &map)
{
    try {
        (void)ChipReport::fromMap(map);
    } catch (const ReportFormatException &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QList<PartitionEntry> entries = PartitionTable::parse(bytes);
    require(entries.size() <= bytes.size() / 32, "one entry per record");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PartitionEntry &e = entries[i];
        require(e.label.size() <= 16 && !e.label.contains(QChar(0)), "label within its field");
        require(kept(record(e)) == kept(bytes.mid(i * 32, 32)), "the entry writes back as its record");
        require(PartitionEntry::fromMap(e.toMap()) == e, "entry map round trip");
    }
    if (entries.size() * 32 + 32 <= bytes.size())
        require(qFromLittleEndian<quint16>(bytes.constData() + entries.size() * 32) != 0x50AA, "stops at a non-entry");

    ChipReport report;
    report.partitions = entries;
    if (size >= 16) {
        quint32 words[4];
        std::memcpy(words, data, sizeof words);
        report.magicValue = words[0];
        report.mac = bytes.mid(4, 6);
        report.revisionMajor = int(words[2] & 0xFF);
        report.revisionMinor = int(words[2] >> 8 & 0xFF);
        if (words[3] & 1)
            report.crystalMhz = int(words[3] >> 1 & 0xFF);
        if (words[3] & 0x200) {
            FlashInfo flash;
            flash.vendorId = int(words[1] & 0xFF);
            flash.deviceId = int(words[1] >> 8 & 0xFFFF);
            if (words[3] & 0x400)
                flash.sizeLabel = QString::fromLatin1(bytes.mid(10, 4));
            if (words[3] & 0x800)
                flash.sizeBytes = qint64(words[1]) << 8;
            require(flash.vendorHex().size() == 4 && flash.vendorHex().startsWith(QStringLiteral("0x")), "vendor hex");
            report.flash = flash;
        }
        report.chipName = QString::fromLatin1(bytes.mid(14, 8));
        report.features = QString::fromLatin1(bytes.mid(22, 16)).split(u',');
    }
    const QVariantMap map = report.toMap();
    require(ChipReport::fromMap(map) == report, "report map round trip");

    // The same map with one key gone or of another type.
    for (auto it = map.begin(); it != map.end(); ++it) {
        QVariantMap without = map;
        without.remove(it.key());
        checkForeignMap(without);
        QVariantMap retyped = map;
        retyped.insert(it.key(), size % 2 ? QVariant(QStringLiteral("x")) : QVariant(42));
        checkForeignMap(retyped);
    }
    return 0;
}
