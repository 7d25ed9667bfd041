#pragma once

#include <QtGlobal>

// One sample, either a block's full sample or one of its delta samples.
struct FlightRecord {
    qint64 index = 0;
    qint64 flightNumber = 0;
    qint64 timeMillis = 0;
    qint64 altitude = 0;
    qint64 auxA = 0;
    qint64 auxB = 0;
    qint64 voltage = 0;
    qint64 current = 0;
    qint64 auxC = 0;
    qint64 pwmIn = 0;
    qint64 energyOrPwmOut = 0;
    qint64 auxD = 0;
    qint64 auxE = 0;

    bool operator==(const FlightRecord &) const = default;
};
