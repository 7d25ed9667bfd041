/*
 * Turns a flight data map into chart series, event marks and labels, and supplies the arithmetic
 * for axes, nearest-sample lookup and the two-point measurement. Parsing fills the altitude series
 * first, because the motor-off and landing marks look up their heights in it. Unusable event times
 * are left out, whereas a non-numeric sample entry fails the whole flight. The functions keep no
 * state; only MeasureState does, stepping from one press to the next.
 */
#include "flows/chart/flight_chart_data.h"

#include "flows/flights/flight_rules.h"
#include "utils/failures.h"
#include "utils/logger_fields.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FlightChartData {
namespace {

double sampleNumber(const FlightDataRow &record, int index)
{
    const QJsonValue value = record.at(index);
    if (!value.isDouble())
        throw FormatException(QStringLiteral("entry %1 of a record is not a number").arg(index));
    return value.toDouble();
}

std::optional<qint64> eventMillis(const FlightDataMap &map, const char *key)
{
    // A missing or unreadable field becomes -1 in parseIntField, which millisNormalize turns into
    // none.
    return millisNormalize(parseIntField(map.value(QLatin1String(key))));
}

// Altitude of the first sample (in record order) at or after the time.
std::optional<double> altitudeAtOrAfter(const QList<FlightPoint> &altitude, double time)
{
    for (const FlightPoint &p : altitude) {
        if (p.time >= time)
            return p.value;
    }
    return std::nullopt;
}

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// A field read as parseIntField reads it; none when the number is past the
// logger's field (also one too long for 64 bits, which parseIntField cannot tell).
std::optional<qint64> rangedIntField(const QJsonValue &value, LoggerFields::Range range)
{
    if (LoggerFields::read(value, range).isOutOfRange())
        return std::nullopt;
    const qint64 number = parseIntField(value);
    return range.contains(number) ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

ParsedFlight parseFlight(const FlightDataMap &map)
{
    ParsedFlight f;
    const QJsonValue dataVer = map.value(QStringLiteral("data_ver"));
    // Only the number 300 matches; a text "300" takes the other branch.
    const bool v300 = dataVer.isDouble() && dataVer.toDouble() == 300;

    const QJsonValue::Type records = map.recordsType();
    // A map without the field passes and yields empty series; only a value of another type is
    // refused.
    if (records != QJsonValue::Undefined && records != QJsonValue::Array)
        throw FormatException(QStringLiteral("\"records\" is not a list"));
    const qsizetype count = map.recordCount();
    for (qsizetype i = 0; i < count; ++i) {
        const FlightDataRow r = map.record(i);
        if (!r.isList())
            continue;
        // Entries 1 to 3 are needed for the two series every version has; shorter records are
        // skipped, not treated as errors.
        if (r.size() < 4)
            continue;
        // Entry 1 is in milliseconds and entry 2 in tenths, so 12500 and 1234 give 12.5 s and
        // 123.4 m.
        const double t = sampleNumber(r, 1) / 1000;
        f.altitude.append({t, sampleNumber(r, 2) / 10});
        f.throttleIn.append({t, sampleNumber(r, 3)});
        if (v300) {
            // Altitude and throttle are already appended here, so the later series can be shorter
            // than those two; do not pair them by index.
            if (r.size() < 7)
                continue;
            f.energy.append({t, sampleNumber(r, 4) / 10});
            f.current.append({t, sampleNumber(r, 5) / 10});
            f.voltage.append({t, sampleNumber(r, 6) / 10});
        } else {
            if (r.size() < 5)
                continue;
            f.throttleOut.append({t, sampleNumber(r, 4) / 10});
        }
    }

    if (const auto ms = eventMillis(map, "F5J_millis")) {
        // The height is read only under a valid time, so a height never appears without its mark.
        f.f5jTime = *ms / 1000.0;
        if (const auto dm = rangedIntField(map.value(QStringLiteral("F5J_height")), LoggerFields::kHeightDecimetres)) {
            f.f5jHeight = *dm / 10.0;
            f.f5jLabel = QStringLiteral("F5J: ") + QString::number(*f.f5jHeight, 'f', 1) + u'm';
        }
    }
    if (const auto ms = eventMillis(map, "throttle_shut_millis")) {
        const double t = *ms / 1000.0;
        f.motorOffTime = t;
        // None when the time lies past the last sample; the time and label are still set.
        f.motorOffAltitude = altitudeAtOrAfter(f.altitude, t);
        // 95.5 s gives 1 minute and a remainder of 35.5, cut to 35, hence "01:35".
        const auto minutes = qint64(t / 60);
        const auto seconds = qint64(std::fmod(t, 60));
        f.motorOffLabel = QStringLiteral("Motor Off: ") + twoDigits(minutes) + u':' + twoDigits(seconds);
    }
    if (const auto ms = eventMillis(map, "landing_millis")) {
        f.landingTime = *ms / 1000.0;
        if (const auto alt = altitudeAtOrAfter(f.altitude, *f.landingTime))
            f.landingAltitude = std::max(*alt, -5.0);
    }
    // The logged duration, as the flights list shows it.
    f.landingLabel = QStringLiteral("Landing: ")
                     + FlightRules::formatMapDuration(map.value(QStringLiteral("flight_mins")),
                                                      map.value(QStringLiteral("flight_secs")));
    return f;
}

qint64 parseIntField(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return -1;
        // The limit sits just under 2^63, about 9.22e18, beyond which the conversion to qint64 is
        // undefined.
        if (std::abs(d) >= 9.2e18)
            return -1;
        return qint64(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        // The whole trimmed text must be an integer: " 42 " gives 42, "4.2" gives -1.
        return ok ? parsed : -1;
    }
    return -1;
}

std::optional<qint64> millisNormalize(qint64 millis)
{
    if (millis < 0 || millis > 1000000)
        return std::nullopt;
    return millis;
}

std::optional<std::pair<double, double>> throttleRange(const QList<FlightPoint> &in, const QList<FlightPoint> &out)
{
    double lo = std::numeric_limits<double>::infinity();
    // Starting with the ends crossed makes lo > hi the sign that no usable value was seen.
    double hi = -lo;
    for (const auto *list : {&in, &out}) {
        for (const FlightPoint &p : *list) {
            if (std::isnan(p.value))
                continue;
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    if (lo > hi)
        return std::nullopt;
    // Five percent on each side: values from 1000 to 2000 give 950 to 2050.
    double pad = (hi - lo) * 0.05;
    // A flat series has no span, so its own size sets the margin: 1500 throughout gives 1425 to
    // 1575. A series flat at zero falls through to -5 to 5.
    if (pad == 0)
        pad = std::abs(lo) * 0.05;
    if (pad == 0)
        pad = 5;
    return std::pair{lo - pad, hi + pad};
}

double niceStep(double span)
{
    // Written as a negation so that NaN is caught along with zero and negative spans.
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    // For a span of 100, raw is 16.67, magnitude 10 and norm 1.667; the factor becomes 2 and the
    // step 20.
    const double raw = span / 6;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    const double factor = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10;
    return factor * magnitude;
}

std::optional<AltitudeScale> altitudeScale(const QList<FlightPoint> &altitude)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const FlightPoint &p : altitude) {
        if (!std::isfinite(p.value))
            continue;
        lo = std::min(lo, p.value);
        hi = std::max(hi, p.value);
    }
    if (lo > hi)
        return std::nullopt;
    const double step = niceStep(hi - lo);
    // For heights from 3 to 118 the step is 20: 118 rounds up to 120, one more step makes the
    // upper end 140, and the lower end is 0.
    const double upper = std::ceil(hi / step) * step + step;
    // The axis keeps at least one step of height even for a flat series: 50 throughout gives 50 to
    // 51.
    const double lower = std::min(std::floor(lo / step) * step, upper - step);
    return AltitudeScale{lower, upper, step};
}

int nearestIndex(const QList<FlightPoint> &samples, double x)
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    if (isTimeOrdered(samples)) {
        // Sorted times: only the neighbours of the insertion point can be nearest.
        const auto it = std::lower_bound(samples.cbegin(), samples.cend(), x,
                                         [](const FlightPoint &p, double v) { return p.time < v; });
        // First index whose time is not below x; it equals the size when x lies past the last
        // sample, and hi - 1 is -1 when x is at or before the first.
        qsizetype hi = it - samples.cbegin();
        // Step back over equal times so the first of them wins.
        for (qsizetype i : {hi - 1, hi}) {
            if (i < 0 || i >= samples.size())
                continue;
            while (i > 0 && samples[i - 1].time == samples[i].time)
                --i;
            const double d = std::abs(samples[i].time - x);
            // On a tie the lower index stays: times 1 and 3 with x = 2 give index 0.
            if (d < bestDistance || (d == bestDistance && i < best)) {
                best = int(i);
                bestDistance = d;
            }
        }
        return best;
    }
    // Unordered times rule out a binary search, so each sample is compared; the strict test keeps
    // the first of equals.
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const double d = std::abs(samples[i].time - x);
        if (d < bestDistance) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

bool isTimeOrdered(const QList<FlightPoint> &samples)
{
    for (qsizetype i = 1; i < samples.size(); ++i) {
        // Equal neighbours count as ordered, which is why nearestIndex steps back over them.
        if (samples[i].time < samples[i - 1].time)
            return false;
    }
    return true;
}

} // namespace FlightChartData

void MeasureState::registerPoint(const FlightPoint &sample)
{
    if (step == 0) {
        clear();
        start = sample;
        markers = {sample};
        step = 1;
        return;
    }
    if (step == 1 && start) {
        const FlightPoint a = *start;
        const FlightPoint b = sample;
        markers = {a, b};
        rise = {{b.time, a.value}, {b.time, b.value}};
        run = {{a.time, a.value}, {b.time, a.value}};
        line = {a, b};
        // Time and height are shown as magnitudes but the rate keeps its sign. From (10 s, 50 m)
        // to (14 s, 58 m) the labels are 4.00, 8.00 and 2.00, and picking the points in reverse
        // gives the same three.
        const double dt = b.time - a.time;
        const double dh = b.value - a.value;
        time = QString::number(std::abs(dt), 'f', 2);
        height = QString::number(std::abs(dh), 'f', 2);
        // Two picks at the same time would divide by zero, so their rate is shown as zero.
        rate = QString::number(dt == 0 ? 0.0 : dh / dt, 'f', 2);
        // A slow sink that rounds to zero reads "0.00", not "-0.00".
        if (*rate == QLatin1String("-0.00"))
            rate = QStringLiteral("0.00");
        step = 2;
        return;
    }
    // The third press only clears; its sample does not start a new measurement.
    clear();
}

void MeasureState::clear()
{
    step = 0;
    start.reset();
    markers.clear();
    run.clear();
    rise.clear();
    line.clear();
    time.reset();
    height.reset();
    rate.reset();
}
