// Feeds arbitrary bytes to the decoder as a flight-log image (every flight
// decoded) and as a Bluetooth flight blob, and checks what must always hold.

#include "utils/bin/flight_data_decoder.h"
#include "utils/failures.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Ends the run with abort() rather than assert(), so a broken rule also stops a build with NDEBUG,
// and the fuzzer keeps the input that caused it.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkMetadata(const FlightMetadata &m)
{
    // The upper bound is strict because 0xFFFFFFFF marks an empty slot, which belongs in neither
    // list.
    require(m.fltNum >= 0 && m.fltNum < 0xFFFFFFFFLL, "flight number range");
    require(m.fwVer >= 0 && m.fwVer <= 0xFFFF, "firmware number range");
    require(m.pageOffset >= 0 && m.pageOffset <= 0xFFFFFFFFLL, "page offset range");
    require(m.takeOffMillis >= 0 && m.landingMillis >= 0 && m.landingPressure >= 0, "unsigned fields");
    require(m.flightMins >= 0 && m.flightMins <= 255 && m.flightSecs >= 0 && m.flightSecs <= 255,
            "duration range");
    require(m.serialNumber.size() <= 12, "serial length");
    require(m.compNum.has_value() == (m.variant == FlightMetadataVariant::multipleFlightRecords),
            "task numbers follow the variant");
}

// `recordBytes` is what follows the metadata, so it caps the samples: 100 bytes allow 4 * (1 + 1)
// = 8.
void checkFlight(const DecodedFlight &flight, qint64 recordBytes, bool toMap)
{
    // At most four samples per 64-byte block (a last partial block counts as one).
    require(flight.records.size() <= 4 * (recordBytes / 64 + 1), "sample count");
    // Blocks store the number in signed 16 bits, so both sides are masked: flight 40000 reads as
    // -25536, and both give 0x9C40. A sample of -1 would mean that erased flash was decoded.
    for (const FlightRecord &r : flight.records)
        require(r.flightNumber != -1 && (r.flightNumber & 0xFFFF) == (flight.metadata.fltNum & 0xFFFF),
                "samples belong to the flight");
    if (toMap) {
        const FlightDataMap map = flight.toFlightDataJson();
        require(map.recordCount() == flight.records.size(), "flight data map rows");
        // Fourteen metadata keys and "records".
        require(map.toJsonObject().size() == 15, "flight data map keys");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Borrows the fuzzer's buffer without a copy; it stays valid until this call returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const DecodedFlightFile file = DecodedFlightFile::fromBytes(bytes);
    require(file.flights.size() + file.deletedFlights.size() <= 256, "slot count");
    require(file.bytes.constData() == bytes.constData(), "image not copied");
    // An image shorter than the 0x4000-byte metadata area has no record bytes, not a negative
    // count.
    const qint64 recordBytes = qMax<qint64>(0, bytes.size() - 0x4000);
    int mapped = 0;
    for (const FlightMetadata &m : file.flights) {
        checkMetadata(m);
        require(!m.isDeleted && (m.dataVer == 200 || m.dataVer == 300), "valid flight");
        // Only the first two flights are turned into maps, which bounds the work when many slots
        // point at the same blocks.
        checkFlight(file.decodeFlight(m), recordBytes, mapped++ < 2);
        require(m.toCsvRow().size() == (m.compNum ? 12 : 10), "row keys");
    }
    for (const FlightMetadata &m : file.deletedFlights) {
        checkMetadata(m);
        require(m.isDeleted, "deleted flight");
        checkFlight(file.decodeFlight(m), recordBytes, false);
    }

    // Only FormatException is an accepted refusal; another exception type escapes and ends the
    // run. The text must be one of three known messages.
    try {
        const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(bytes);
        require(size >= 64, "short blob accepted");
        checkMetadata(flight.metadata);
        require(flight.metadata.pageOffset == 0, "blob page offset");
        checkFlight(flight, qint64(size) - 64, true);
    } catch (const FormatException &e) {
        const QString &message = e.message();
        require(message == QStringLiteral("Telemetría BLE: blob demasiado corto")
                    || message == QStringLiteral("Telemetría BLE: el vuelo está borrado")
                    || message == QStringLiteral("Telemetría BLE: formato de vuelo no soportado (data_ver)"),
                "blob failure text");
    }
    return 0;
}
