#pragma once

#include "utils/bin/flight_data_map.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// One chart sample: seconds since take-off and the value in its series' unit.
struct FlightPoint {
    double time = 0;
    double value = 0;
    bool operator==(const FlightPoint &) const = default;
};

// The chart data of one flight, read from a flight data map.
struct ParsedFlight {
    QList<FlightPoint> altitude;    // m
    QList<FlightPoint> throttleIn;  // µs
    QList<FlightPoint> throttleOut; // µs, flights of a data version other than 300
    QList<FlightPoint> voltage;     // V, data version 300
    QList<FlightPoint> current;     // A, data version 300
    QList<FlightPoint> energy;      // W·min, data version 300
    std::optional<double> f5jTime;
    std::optional<double> f5jHeight; // none when the logged height is past its field
    std::optional<QString> f5jLabel;
    std::optional<double> motorOffTime;
    std::optional<double> motorOffAltitude;
    std::optional<QString> motorOffLabel;
    std::optional<double> landingTime;
    std::optional<double> landingAltitude;
    QString landingLabel;
};

namespace FlightChartData {
// Throws FormatException when "records" is not a list or a sample entry read is not a number.
ParsedFlight parseFlight(const FlightDataMap &map);
// Integers stay, other numbers are cut toward zero, texts are parsed; else -1.
qint64 parseIntField(const QJsonValue &value);
// A logged millisecond time counts from 0 to 1,000,000 inclusive.
std::optional<qint64> millisNormalize(qint64 millis);

// The fixed range both throttle axes share; none when there is nothing to scale.
std::optional<std::pair<double, double>> throttleRange(const QList<FlightPoint> &in, const QList<FlightPoint> &out);
// A 1-2-5 step that splits the span into about five to ten intervals.
double niceStep(double span);
// The altitude axis: lower end, upper end (one interval above the highest
// multiple at or above the top value) and the tick step; none without samples.
struct AltitudeScale {
    double lower;
    double upper;
    double step;
};
std::optional<AltitudeScale> altitudeScale(const QList<FlightPoint> &altitude);

// The sample whose time is nearest to x; the first of equally near ones. -1 when empty.
int nearestIndex(const QList<FlightPoint> &samples, double x);
// True when the times never go down (a plain graph can draw it).
bool isTimeOrdered(const QList<FlightPoint> &samples);
} // namespace FlightChartData

// The two-point measure tool: a long press picks the altitude sample nearest
// in time, the second one completes the triangle, the third one clears it.
struct MeasureState {
    int step = 0;
    std::optional<FlightPoint> start;
    QList<FlightPoint> markers;
    QList<FlightPoint> run;  // horizontal leg at the first sample's height
    QList<FlightPoint> rise; // vertical leg at the second sample's time
    QList<FlightPoint> line;
    std::optional<QString> time;
    std::optional<QString> height;
    std::optional<QString> rate;

    void registerPoint(const FlightPoint &sample);
    void clear();
    bool hasLabels() const { return step == 2 && markers.size() == 2 && rate.has_value(); }
};
