#pragma once

// Flight data maps as the logger's JSON and the Bluetooth decoder produce
// them, for the chart tests and the chart benchmark.

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace flightmaps {

// One record: sample number, ms, altitude dm, throttle in µs, then the
// version's extra columns.
inline QJsonArray record(int n, double ms, double altitudeDm, double throttle, QJsonArray extra = {})
{
    QJsonArray r{n, ms, altitudeDm, throttle};
    for (const auto &v : extra)
        r.append(v);
    return r;
}

// A climb to about 120 m under motor, then a glide down: data version 300 with
// energy, current and voltage, or 200 with the throttle output.
inline QJsonObject flight(int dataVer, int samples, int stepMs = 100)
{
    QJsonArray records;
    const int climb = samples / 5;
    for (int i = 0; i < samples; ++i) {
        const double t = i * double(stepMs);
        const double alt = i < climb ? 1200.0 * i / climb : 1200.0 - 1190.0 * (i - climb) / (samples - climb)
                                                              + 40 * std::sin(i / 37.0);
        const double throttle = i < climb ? 1850 + 30 * std::sin(i / 5.0) : 1000;
        QJsonArray extra = dataVer == 300 ? QJsonArray{std::min(i, climb) * 2, i < climb ? 180 : 0, 124 - i * 4 / samples}
                                          : QJsonArray{throttle * 10};
        records.append(record(i, t, alt, throttle, extra));
    }
    const double end = (samples - 1) * double(stepMs);
    return QJsonObject{{"FLTnum", 12},
                       {"data_ver", dataVer},
                       {"takeoff_localsecs", 1700000000},
                       {"F5J_millis", int(climb * stepMs)},
                       {"F5J_height", 1195},
                       {"throttle_shut_millis", int(climb * stepMs)},
                       {"landing_millis", int(end)},
                       {"flight_mins", int(end / 60000)},
                       {"flight_secs", int(std::fmod(end / 1000, 60))},
                       {"records", records}};
}

} // namespace flightmaps
