#pragma once

// Flight data maps as the logger's JSON and the Bluetooth decoder produce
// them, for the chart tests and the chart benchmark.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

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

// The event labels of a flight whose logged numbers lie at and past the ends
// of the fields that hold them: one rule for both chart renderers, the one the
// flights list follows (a duration part past its byte, 255 included, is no
// time; a height past 32 bits is no height, and no F5J label).
struct EventLabelCase {
    const char *name;
    QJsonObject fields; // over eventLabelFlight()'s
    QStringList labels; // F5J, motor off, landing: those shown
};

// A minute of samples: F5J and motor off at 9 s, landing at 55 s, 3:07 logged.
inline QJsonObject eventLabelFlight(const QJsonObject &fields)
{
    QJsonObject map = flight(300, 600);
    map.insert(QStringLiteral("F5J_millis"), 9000);
    map.insert(QStringLiteral("F5J_height"), 1473);
    map.insert(QStringLiteral("throttle_shut_millis"), 9000);
    map.insert(QStringLiteral("landing_millis"), 55000);
    map.insert(QStringLiteral("flight_mins"), 3);
    map.insert(QStringLiteral("flight_secs"), 7);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

inline QList<EventLabelCase> eventLabelCases()
{
    const QString motorOff = QStringLiteral("Motor Off: 00:09");
    const auto labels = [&](const char *f5j, const char *landing) {
        QStringList out;
        if (f5j)
            out << QString::fromUtf8(f5j);
        return out << motorOff << QString::fromUtf8(landing);
    };
    return {
        {"logged", {}, labels("F5J: 147.3m", "Landing: 03:07")},
        {"5000 minutes", {{"flight_mins", 5000}, {"flight_secs", 27}}, labels("F5J: 147.3m", "Landing: --:--")},
        {"255 seconds: not available", {{"flight_secs", 255}}, labels("F5J: 147.3m", "Landing: --:--")},
        {"the last minute and second", {{"flight_mins", 254}, {"flight_secs", 254}},
         labels("F5J: 147.3m", "Landing: 254:254")},
        {"a negative second", {{"flight_secs", -1}}, labels("F5J: 147.3m", "Landing: --:--")},
        {"texts", {{"flight_mins", " 4"}, {"flight_secs", "+5"}}, labels("F5J: 147.3m", "Landing: 04:05")},
        {"minutes as a text past 64 bits", {{"flight_mins", "99999999999999999999"}},
         labels("F5J: 147.3m", "Landing: --:--")},
        {"no numbers", {{"flight_mins", "abc"}, {"flight_secs", 7.5}}, labels("F5J: 147.3m", "Landing: 00:00")},
        {"none", {{"flight_mins", QJsonValue()}, {"flight_secs", QJsonValue()}}, labels("F5J: 147.3m", "Landing: 00:00")},
        {"the highest height", {{"F5J_height", 2147483647}}, labels("F5J: 214748364.7m", "Landing: 03:07")},
        {"a height past 32 bits", {{"F5J_height", 2147483648.0}}, labels(nullptr, "Landing: 03:07")},
        {"the lowest height", {{"F5J_height", -2147483648.0}}, labels("F5J: -214748364.8m", "Landing: 03:07")},
        {"a height below 32 bits", {{"F5J_height", -2147483649.0}}, labels(nullptr, "Landing: 03:07")},
        {"a height past 64 bits", {{"F5J_height", 1e20}}, labels(nullptr, "Landing: 03:07")},
        {"a height as a text past 64 bits", {{"F5J_height", "-99999999999999999999"}}, labels(nullptr, "Landing: 03:07")},
        {"a height with a fraction", {{"F5J_height", 1234.9}}, labels("F5J: 123.4m", "Landing: 03:07")},
    };
}

} // namespace flightmaps
