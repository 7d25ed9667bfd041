/*
 * Decodes a flight log image into flight descriptions and their samples. fromBytes() reads the
 * slots at the front and sorts them into valid and deleted flights; decodeFlight() then follows
 * one slot's page offset to its blocks and expands them into records. A single flight received as
 * a blob is first laid out as such an image, so it takes the same path. The results can be turned
 * into a JSON map of the flight or a text row for a list. Reads go through ByteView, so a
 * truncated image ends the decoding early instead of reading past its end.
 */
#include "utils/bin/flight_data_decoder.h"

#include "utils/bin/byte_view.h"
#include "utils/failures.h"

#include <QJsonArray>

#include <cstring>
#include <iterator>
#include <limits>

namespace {

// The image starts with 256 slots of 64 bytes, 16384 bytes in all; page 0 of the records begins
// right after them.
constexpr qint64 kSlotSize = 64;
constexpr int kSlotCount = 256;
constexpr qint64 kMetadataAreaSize = kSlotSize * kSlotCount; // 0x4000
constexpr qint64 kRecordAreaStart = kMetadataAreaSize;
constexpr qint64 kPageSize = 4096;
// A block holds one full sample in bytes 0 to 31 and up to three deltas at 32, 42 and 52. That
// makes 62 bytes; the last two are not read.
constexpr qint64 kBlockSize = 64;
constexpr qint64 kFullSampleSize = 32;
constexpr qint64 kDeltaOffset = 32;
constexpr qint64 kDeltaSize = 10;
constexpr int kDeltasPerBlock = 3;

constexpr quint32 kEmptyFlight = 0xFFFFFFFFu;
constexpr quint16 kEndIndex = 0xFFFF;
constexpr quint8 kDeltaStop = 0xFF;

bool isDecodedDataVersion(qint64 dataVer)
{
    return dataVer == 200 || dataVer == 300;
}

FlightMetadataVariant variantOf(qint64 fwVer)
{
    // Integer division keeps the thousands: 5000 to 5999 gives 5 and 6000 to 6999 gives 6, the two
    // classes with the split field at byte 44.
    const qint64 fwClass = fwVer / 1000;
    return fwClass == 5 || fwClass == 6 ? FlightMetadataVariant::multipleFlightRecords
                                        : FlightMetadataVariant::defaultVariant;
}

// Serial bytes 52..63: ends at 0x00 or 0xFF, keeps printable ASCII, skips the rest.
QString decodeSerial(const ByteView::Chunk<kSlotSize> &slot)
{
    QString serial;
    for (qint64 i = 52; i < kSlotSize; ++i) {
        const quint8 c = slot.at(i).value_or(0);
        if (c == 0x00 || c == 0xFF)
            break;
        if (c >= 0x20 && c <= 0x7E)
            serial.append(QChar(c));
    }
    return serial;
}

std::optional<FlightMetadata> parseMetadata(const ByteView &view, qint64 offset)
{
    const auto slot = view.chunk<kSlotSize>(offset);
    if (!slot)
        return std::nullopt;
    FlightMetadata m;
    m.fltNum = slot->u32<0>();
    m.fwVer = slot->u16<4>();
    m.dataVer = slot->u16<6>();
    m.pageOffset = slot->u32<8>();
    m.takeOffMillis = slot->u32<12>();
    m.f5jHeight = slot->i32<16>();
    m.f5jMillis = slot->u32<20>();
    m.throttleShutMillis = slot->u32<24>();
    m.landingMillis = slot->u32<28>();
    m.landingPressure = slot->u32<32>();
    m.takeoffLocalSecs = slot->u32<36>();
    m.motorShakeMillis = slot->u32<40>();
    m.variant = variantOf(m.fwVer);
    // Bytes 44 to 47 are one u32 in the default layout but three fields here. The bytes 10 27 03
    // 02 (hex) give restMillis 10000, compNum 3 and taskNum 2; read as one u32 they would give
    // 33761040.
    if (m.variant == FlightMetadataVariant::multipleFlightRecords) {
        m.restMillis = slot->u16<44>();
        m.compNum = slot->u8<46>();
        m.taskNum = slot->u8<47>();
    } else {
        m.restMillis = slot->u32<44>();
    }
    m.takeoffLocalMillisecs = slot->u16<48>();
    m.flightMins = slot->u8<50>();
    m.flightSecs = slot->u8<51>();
    m.serialNumber = decodeSerial(*slot);
    // Byte 54 is also the third byte of the serial number. Zero there marks the flight as deleted
    // and ends the serial after at most two characters.
    m.isDeleted = slot->u8<54>() == 0x00;
    return m;
}

// Event times are relative to take-off; -1 when absent or not after take-off.
qint64 relativeEventTime(qint64 event, qint64 takeOff)
{
    if (event == 0 || event == qint64(kEmptyFlight))
        return -1;
    // With take-off at 5000, an event at 12500 gives 7500 and one at 4000 gives -1; an event at
    // the very moment of take-off gives 0.
    if (takeOff == 0 || event < takeOff)
        return -1;
    return event - takeOff;
}

} // namespace

DecodedFlightFile::DecodedFlightFile(QByteArray bytes, QList<FlightMetadata> flights,
                                     QList<FlightMetadata> deletedFlights)
    : bytes(std::move(bytes)), flights(std::move(flights)), deletedFlights(std::move(deletedFlights))
{
}

DecodedFlightFile DecodedFlightFile::fromBytes(const QByteArray &bytes)
{
    QList<FlightMetadata> valid;
    QList<FlightMetadata> deleted;
    const ByteView view(bytes.constData(), bytes.size());
    for (int n = 0; n < kSlotCount; ++n) {
        const qint64 offset = qint64(n) * kSlotSize;
        const auto slot = view.chunk<kSlotSize>(offset);
        // An image shorter than the slot area is accepted: the slots that fit whole are read and
        // the scan stops at the first that does not.
        if (!slot)
            break;
        if (slot->u32<0>() == kEmptyFlight)
            continue; // an empty slot does not end the scan
        const auto metadata = parseMetadata(view, offset);
        if (!metadata)
            break;
        // Deletion is tested before the version, so a deleted flight is listed whatever its data
        // version, while a live one of another version is left out of both lists.
        if (metadata->isDeleted)
            deleted.append(*metadata);
        else if (isDecodedDataVersion(metadata->dataVer))
            valid.append(*metadata);
    }
    return DecodedFlightFile(bytes, std::move(valid), std::move(deleted));
}

DecodedFlight DecodedFlightFile::decodeFlight(const FlightMetadata &metadata) const
{
    // An unsupported version yields the metadata with no records rather than an exception.
    if (!isDecodedDataVersion(metadata.dataVer))
        return DecodedFlight{metadata, {}};
    return DecodedFlight{metadata, decodeRecords(metadata)};
}

QList<FlightRecord> DecodedFlightFile::decodeRecords(const FlightMetadata &metadata) const
{
    QList<FlightRecord> records;
    const ByteView view(bytes.constData(), bytes.size());
    // A slot's page offset is a u32, but callers may hand any metadata: keep the
    // start position inside 64-bit range.
    constexpr qint64 kMaxPage = (std::numeric_limits<qint64>::max() - kRecordAreaStart) / kPageSize;
    if (metadata.pageOffset < 0 || metadata.pageOffset > kMaxPage)
        return records;
    // Blocks carry only the low 16 bits of the flight number, so flight 65538 is looked for as 2.
    const qint64 target = metadata.fltNum & 0xFFFF;
    const qint64 start = kRecordAreaStart + metadata.pageOffset * kPageSize;

    // Count the flight's blocks first so the list is allocated once.
    qint64 blocks = 0;
    // The flight has no stored length: it ends at the first block that is cut off, carries an end
    // mark or belongs to another flight number. The second loop relies on this count and does not
    // repeat those tests.
    for (qint64 pos = start;; pos += kBlockSize) {
        const auto full = view.chunk<kFullSampleSize>(pos);
        if (!full)
            break;
        const quint16 index = full->u16<0>();
        const qint16 flightNumber = full->i16<2>();
        if (index == kEndIndex || flightNumber == -1 || (flightNumber & 0xFFFF) != target)
            break;
        ++blocks;
    }
    if (blocks == 0)
        return records;
    // An upper bound of four records per block; blocks with fewer deltas leave some of it unused.
    records.reserve(blocks * (1 + kDeltasPerBlock));

    qint64 pos = start;
    for (qint64 b = 0; b < blocks; ++b, pos += kBlockSize) {
        const auto full = view.chunk<kFullSampleSize>(pos);
        if (!full)
            break;
        FlightRecord r;
        r.index = full->u16<0>();
        r.flightNumber = full->i16<2>();
        r.timeMillis = full->u32<4>();
        r.altitude = full->i16<8>();
        r.auxA = full->i16<10>();
        r.auxB = full->u32<12>();
        r.voltage = full->i16<16>();
        r.current = full->i16<18>();
        r.auxC = full->u16<20>();
        r.pwmIn = full->u16<22>();
        r.auxD = full->u8<24>();
        r.auxE = full->i8<25>();
        r.energyOrPwmOut = full->u16<26>();
        records.append(r);

        // Deltas step the running values on from the full sample; the sums are
        // plain 64-bit and not wrapped to the field widths.
        for (int j = 0; j < kDeltasPerBlock; ++j) {
            const auto delta = view.chunk<kDeltaSize>(pos + kDeltaOffset + kDeltaSize * j);
            // The first byte is both the time step and the stop mark, so a step can be at most
            // 254, and a stop skips the remaining deltas of this block only.
            if (!delta || delta->u8<0>() == kDeltaStop)
                break;
            // From a full sample with index 100, time 5000 and altitude 120, a delta starting with
            // the bytes 32 FE (hex) gives index 101, time 5050 and altitude 118. The next delta
            // builds on those values.
            r.index += 1;
            r.timeMillis += delta->u8<0>();
            r.altitude += delta->i8<1>();
            r.auxA += delta->i8<2>();
            r.voltage += delta->i8<3>();
            r.current += delta->i8<4>();
            r.auxC += delta->i8<5>();
            // These two are stored whole in each delta and replace the old value. Fields not
            // touched in this loop, such as auxB, keep the full sample's value.
            r.pwmIn = delta->u16<6>();
            r.energyOrPwmOut = delta->u16<8>();
            records.append(r);
        }
    }
    return records;
}

DecodedFlight DecodedFlightFile::decodeSingleFlightBlob(const QByteArray &blob)
{
    // A blob of exactly one slot passes and gives a flight without records.
    if (blob.size() < kSlotSize)
        throw FormatException(QStringLiteral("Telemetría BLE: blob demasiado corto"));

    // Lay the blob out as an image: its slot alone in slot 0 (its page offset
    // does not apply), its blocks from the start of the record area.
    QByteArray image(kMetadataAreaSize, char(0xFF));
    std::memcpy(image.data(), blob.constData(), kSlotSize);
    // Bytes 8 to 11 are the page offset. Zero makes decodeRecords() start at the record area,
    // exactly where the blob's blocks are appended next.
    std::memset(image.data() + 8, 0, 4);
    image.append(blob.constData() + kSlotSize, blob.size() - kSlotSize);

    // The other 255 slots are still filled with 0xFF and count as empty, so at most one flight
    // comes out, in one of the two lists.
    const DecodedFlightFile file = fromBytes(image);
    if (!file.flights.isEmpty())
        return file.decodeFlight(file.flights.first());
    if (!file.deletedFlights.isEmpty())
        throw FormatException(QStringLiteral("Telemetría BLE: el vuelo está borrado"));
    // Reached when the slot went into neither list: its data version is neither 200 nor 300, or
    // its flight number is the empty mark.
    throw FormatException(QStringLiteral("Telemetría BLE: formato de vuelo no soportado (data_ver)"));
}

FlightDataMap DecodedFlight::toFlightDataJson() const
{
    const FlightMetadata &m = metadata;
    // Stays absolute in the map under take_off_millis, while the three event times below are given
    // relative to it, or as -1.
    const qint64 t0 = m.takeOffMillis;
    QJsonObject map;
    map.insert(QStringLiteral("FLTnum"), m.fltNum);
    map.insert(QStringLiteral("data_ver"), m.dataVer);
    map.insert(QStringLiteral("Firm_ver"), m.fwVer);
    map.insert(QStringLiteral("fw_ver"), m.fwVer);
    map.insert(QStringLiteral("F5J_millis"), relativeEventTime(m.f5jMillis, t0));
    map.insert(QStringLiteral("F5J_height"), m.f5jHeight);
    map.insert(QStringLiteral("throttle_shut_millis"), relativeEventTime(m.throttleShutMillis, t0));
    map.insert(QStringLiteral("landing_millis"), relativeEventTime(m.landingMillis, t0));
    map.insert(QStringLiteral("landing_pressure"), m.landingPressure);
    map.insert(QStringLiteral("take_off_millis"), t0);
    map.insert(QStringLiteral("flight_mins"), m.flightMins);
    map.insert(QStringLiteral("flight_secs"), m.flightSecs);
    map.insert(QStringLiteral("takeoff_localsecs"), m.takeoffLocalSecs);
    map.insert(QStringLiteral("serialnumber"), m.serialNumber);
    // Sample times are not clamped: before take-off they go negative, and with
    // no take-off time they stay absolute.
    return FlightDataMap::fromSamples(std::move(map), records, m.dataVer, t0);
}

// Unlike the JSON map, the row gives throttle_shut_millis as stored, not relative to take-off. The
// firmware version and the local take-off time each appear under two keys, and comp_num and
// task_num only for the variant that has them.
FlightListRow FlightMetadata::toCsvRow() const
{
    FlightListRow row;
    row.insert(QStringLiteral("FLTnum"), QString::number(fltNum));
    row.insert(QStringLiteral("Firm_ver"), QString::number(fwVer));
    row.insert(QStringLiteral("fw_ver"), QString::number(fwVer));
    row.insert(QStringLiteral("take_off_millis"), QString::number(takeOffMillis));
    row.insert(QStringLiteral("F5J_height"), QString::number(f5jHeight));
    row.insert(QStringLiteral("throttle_shut_millis"), QString::number(throttleShutMillis));
    row.insert(QStringLiteral("takeoff_localsecs"), QString::number(takeoffLocalSecs));
    row.insert(QStringLiteral("take_off_localsecs"), QString::number(takeoffLocalSecs));
    row.insert(QStringLiteral("flight_mins"), QString::number(flightMins));
    row.insert(QStringLiteral("flight_secs"), QString::number(flightSecs));
    if (variant == FlightMetadataVariant::multipleFlightRecords) {
        row.insert(QStringLiteral("comp_num"), QString::number(compNum.value_or(0)));
        row.insert(QStringLiteral("task_num"), QString::number(taskNum.value_or(0)));
    }
    return row;
}
