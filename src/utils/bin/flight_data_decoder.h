#pragma once

#include "utils/bin/flight_data_map.h"
#include "utils/bin/flight_list_csv.h"
#include "utils/bin/flight_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Decoder of the logger's flight-log flash image and of the one-flight blob the
// logger sends over Bluetooth LE. Pure code over bytes: no state, no I/O.

enum class FlightMetadataVariant {
    defaultVariant,
    // Firmware classes 5 and 6 split bytes 44..47 into rest time, task and launch.
    multipleFlightRecords,
};

// One 64-byte metadata slot. Integers keep the value the slot gives (unsigned
// fields stay non-negative).
struct FlightMetadata {
    qint64 fltNum = 0;
    qint64 fwVer = 0;
    qint64 dataVer = 0;
    qint64 pageOffset = 0;
    qint64 takeOffMillis = 0;
    qint64 f5jHeight = 0;
    qint64 f5jMillis = 0;
    qint64 throttleShutMillis = 0;
    qint64 landingMillis = 0;
    qint64 landingPressure = 0;
    qint64 takeoffLocalSecs = 0;
    qint64 motorShakeMillis = 0;
    qint64 restMillis = 0;
    std::optional<qint64> compNum; // multipleFlightRecords only
    std::optional<qint64> taskNum; // multipleFlightRecords only
    qint64 takeoffLocalMillisecs = 0;
    qint64 flightMins = 0;
    qint64 flightSecs = 0;
    QString serialNumber;
    bool isDeleted = false;
    FlightMetadataVariant variant = FlightMetadataVariant::defaultVariant;

    // The flights-list row of this flight (absolute times, as stored).
    FlightListRow toCsvRow() const;

    bool operator==(const FlightMetadata &) const = default;
};

struct DecodedFlight {
    FlightMetadata metadata;
    QList<FlightRecord> records; // recording order

    // The flight data map the charts, the export and the flight cache read.
    // Its rows are read from these samples, which it shares.
    FlightDataMap toFlightDataJson() const;
};

class DecodedFlightFile {
public:
    DecodedFlightFile() = default;
    DecodedFlightFile(QByteArray bytes, QList<FlightMetadata> flights,
                      QList<FlightMetadata> deletedFlights);

    // Parses the metadata area. Never fails; the bytes are shared, not copied.
    static DecodedFlightFile fromBytes(const QByteArray &bytes);

    // Decodes one Bluetooth flight blob (slot + record blocks). Throws
    // FormatException with one of three fixed texts.
    static DecodedFlight decodeSingleFlightBlob(const QByteArray &blob);

    // Decodes the samples of one flight of this image. Never fails.
    DecodedFlight decodeFlight(const FlightMetadata &metadata) const;

    QByteArray bytes;                    // the whole image, kept to decode on demand
    QList<FlightMetadata> flights;        // valid flights, slot order
    QList<FlightMetadata> deletedFlights; // deleted flights, slot order

private:
    QList<FlightRecord> decodeRecords(const FlightMetadata &metadata) const;
};
