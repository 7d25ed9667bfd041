#pragma once

// The flight data map built through the public JSON API one value at a time,
// as the decoder once did: what the fast path must equal, and what the
// benchmark compares it with.

#include "utils/bin/flight_data_decoder.h"

#include <QJsonArray>
#include <QJsonObject>

namespace flightmap {

inline qint64 relative(qint64 event, qint64 takeOff)
{
    if (event == 0 || event == qint64(0xFFFFFFFFu) || takeOff == 0 || event < takeOff)
        return -1;
    return event - takeOff;
}

inline QJsonObject perValueMap(const DecodedFlight &flight)
{
    const FlightMetadata &m = flight.metadata;
    const qint64 t0 = m.takeOffMillis;
    QJsonObject map{{"FLTnum", m.fltNum},
                    {"data_ver", m.dataVer},
                    {"Firm_ver", m.fwVer},
                    {"fw_ver", m.fwVer},
                    {"F5J_millis", relative(m.f5jMillis, t0)},
                    {"F5J_height", m.f5jHeight},
                    {"throttle_shut_millis", relative(m.throttleShutMillis, t0)},
                    {"landing_millis", relative(m.landingMillis, t0)},
                    {"landing_pressure", m.landingPressure},
                    {"take_off_millis", t0},
                    {"flight_mins", m.flightMins},
                    {"flight_secs", m.flightSecs},
                    {"takeoff_localsecs", m.takeoffLocalSecs},
                    {"serialnumber", m.serialNumber}};
    QJsonArray rows;
    for (const FlightRecord &r : flight.records) {
        if (m.dataVer == 300)
            rows.append(QJsonArray{r.index, r.timeMillis - t0, r.altitude, r.pwmIn, r.energyOrPwmOut, r.current,
                                   r.voltage});
        else
            rows.append(QJsonArray{r.index, r.timeMillis - t0, r.altitude, r.pwmIn, r.energyOrPwmOut * 10});
    }
    map.insert("records", rows);
    return map;
}

} // namespace flightmap
