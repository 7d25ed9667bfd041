#pragma once

#include "utils/async/completer.h"
#include "utils/bin/flight_data_map.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One queued Bluetooth download. Without a completer it is a prefetch: nobody
// waits for it and its result only fills a cache.
struct DlRequest {
    static inline const QString kLatest = QStringLiteral("__latest__");
    static inline const QString kFlightsList = QStringLiteral("__flights_list__");

    QString id; // flight number as text, kLatest or kFlightsList
    std::optional<Completer<FlightDataMap>> flightCompleter;
    std::optional<Completer<QString>> listCompleter;

    bool isFlightsList() const { return id == kFlightsList; }
};
