/*
 * Serves one flight either from a JSON map kept as given or from decoded samples, with m_decoded
 * deciding which. For a decoded flight rowValues turns a sample into column values, and record(),
 * the JSON builders, the text writers and the comparison of two decoded maps go through it, so
 * they agree on columns, scaling and the take-off offset. m_fields holds no "records" key for such
 * a flight, so the key is put back when the whole map is produced.
 */
#include "utils/bin/flight_data_map.h"

#include "utils/json_containers.h"

#include <algorithm>

namespace {

const QString kRecords = QStringLiteral("records");

// A data_ver 300 row has 7 columns, any other row 5 (PWM output in µs × 10).
qsizetype rowValues(const FlightRecord &r, qint64 dataVer, qint64 t0, qint64 *out)
{
    // out must have room for seven values, whatever the data version.
    out[0] = r.index;
    out[1] = r.timeMillis - t0; // not clamped: before take-off it goes negative
    out[2] = r.altitude;
    out[3] = r.pwmIn;
    if (dataVer == 300) {
        out[4] = r.energyOrPwmOut;
        out[5] = r.current;
        out[6] = r.voltage;
        return 7;
    }
    // A stored 150 goes out as 1500; the table export divides this column by 10 again.
    out[4] = r.energyOrPwmOut * 10;
    return 5;
}

// Characters of v in decimal, with its sign.
qsizetype digits(qint64 v)
{
    // Negating as unsigned keeps the most negative qint64 defined, where -v would overflow. For
    // -120, n starts at 2 for the sign and one digit, and two divisions raise it to 4.
    quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
    qsizetype n = v < 0 ? 2 : 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++n;
    }
    return n;
}

// Presents samples as rows of integers to the JSON writers. It keeps a raw pointer into the list,
// so the list must outlive it and stay unchanged meanwhile.
class SampleRows final : public JsonIntegerRowSource {
public:
    SampleRows(const QList<FlightRecord> &samples, qint64 dataVer, qint64 t0)
        : m_samples(samples.constData()), m_count(samples.size()), m_dataVer(dataVer), m_t0(t0)
    {
    }
    qsizetype rowCount() const override { return m_count; }
    qsizetype columnCount() const override { return m_dataVer == 300 ? 7 : 5; }
    void row(qsizetype index, qint64 *values) const override { rowValues(m_samples[index], m_dataVer, m_t0, values); }

    // The widest of some rows spread over the flight, for every row: reading
    // them all first costs as much as writing them.
    qsizetype textSizeHint() const override
    {
        constexpr qsizetype kProbes = 1024;
        const qsizetype columns = columnCount();
        // With 5000 samples the step is 4, so rows 0, 3, 4, 7 and so on are measured. Below 2048
        // samples the step is 1 and no row is missed.
        const qsizetype step = std::max<qsizetype>(1, m_count / kProbes);
        qsizetype widest = 0;
        qint64 values[7];
        for (qsizetype i = 0; i < m_count; i += step) {
            for (const qsizetype at : {i, std::min(i + step, m_count) - 1}) {
                rowValues(m_samples[at], m_dataVer, m_t0, values);
                qsizetype width = 0;
                for (qsizetype c = 0; c < columns; ++c)
                    width += 1 + digits(values[c]);
                widest = std::max(widest, width);
            }
        }
        // Each value was counted with one separator, and 3 more cover the row's brackets and
        // comma: five values with 12 digits count as 20, one above the 19 needed. A wider row
        // between two probes can still exceed the hint, so it is no upper bound.
        return 2 + m_count * (3 + widest);
    }

private:
    const FlightRecord *m_samples;
    qsizetype m_count;
    qint64 m_dataVer;
    qint64 m_t0;
};

} // namespace

QJsonValue FlightDataRow::at(qsizetype column) const
{
    if (!m_decoded)
        return m_json.at(column);
    // m_values has seven slots but a row may fill only five; without this check column 5 of such a
    // row would read as 0 instead of Undefined.
    if (column < 0 || column >= m_size)
        return QJsonValue(QJsonValue::Undefined);
    return QJsonValue(m_values[size_t(column)]);
}

FlightDataMap::FlightDataMap(QJsonObject map)
    : m_fields(std::move(map))
{
    // A "records" value that is not a list stays in m_fields only, so recordsType() reports its
    // real type while recordCount() is 0.
    const QJsonValue records = m_fields.value(kRecords);
    if (records.isArray())
        m_jsonRecords = records.toArray();
}

FlightDataMap FlightDataMap::fromSamples(QJsonObject fields, QList<FlightRecord> samples, qint64 dataVer,
                                         qint64 takeOffMillis)
{
    FlightDataMap map;
    // A leftover key would take part in the field comparison of operator== and could make maps
    // with equal rows differ.
    fields.remove(kRecords);
    map.m_fields = std::move(fields);
    map.m_samples = std::move(samples);
    map.m_dataVer = dataVer;
    map.m_takeOffMillis = takeOffMillis;
    map.m_decoded = true;
    return map;
}

QJsonValue FlightDataMap::value(QStringView key) const
{
    if (m_decoded && key == kRecords)
        return toJsonObject().value(kRecords);
    return m_fields.value(key);
}

QJsonValue FlightDataMap::value(QLatin1StringView key) const
{
    if (m_decoded && key == kRecords)
        return toJsonObject().value(kRecords);
    return m_fields.value(key);
}

QJsonValue::Type FlightDataMap::recordsType() const
{
    return m_decoded ? QJsonValue::Array : m_fields.value(kRecords).type();
}

qsizetype FlightDataMap::recordCount() const
{
    return m_decoded ? m_samples.size() : m_jsonRecords.size();
}

FlightDataRow FlightDataMap::record(qsizetype index) const
{
    FlightDataRow row;
    // index must lie between 0 and recordCount() - 1. A JSON map answers an index outside that
    // range with a row that is not a list, but the sample list has no such fallback.
    if (m_decoded) {
        row.m_decoded = true;
        row.m_isList = true;
        row.m_size = rowValues(m_samples.at(index), m_dataVer, m_takeOffMillis, row.m_values.data());
        return row;
    }
    const QJsonValue entry = m_jsonRecords.at(index);
    row.m_isList = entry.isArray();
    if (row.m_isList) {
        row.m_json = entry.toArray();
        row.m_size = row.m_json.size();
    }
    return row;
}

QJsonObject FlightDataMap::toJsonObject() const
{
    if (!m_decoded)
        return m_fields;
    const SampleRows source(m_samples, m_dataVer, m_takeOffMillis);
    JsonIntegerRows rows(source.rowCount());
    qint64 values[JsonIntegerRowSource::kMaxColumns];
    for (qsizetype i = 0; i < source.rowCount(); ++i) {
        source.row(i, values);
        rows.append(values, source.columnCount());
    }
    QJsonObject map = m_fields;
    map.insert(kRecords, rows.take());
    return map;
}

QByteArray FlightDataMap::toCompactJson() const
{
    if (!m_decoded)
        return compactJson(m_fields);
    QJsonObject placed = m_fields;
    placed.insert(kRecords, QJsonArray()); // where the rows stand among the keys
    const SampleRows source(m_samples, m_dataVer, m_takeOffMillis);
    return compactJson(placed, kRecords, &source);
}

QString FlightDataMap::toCompactJsonString(QLatin1StringView before, QLatin1StringView after) const
{
    if (!m_decoded)
        return compactJsonString(m_fields, before, after);
    QJsonObject placed = m_fields;
    placed.insert(kRecords, QJsonArray());
    const SampleRows source(m_samples, m_dataVer, m_takeOffMillis);
    return compactJsonString(placed, before, after, kRecords, &source);
}

bool operator==(const FlightDataMap &a, const FlightDataMap &b)
{
    // With a JSON map on either side both are compared as full JSON, so a decoded flight can equal
    // a JSON map of the same content.
    if (!a.m_decoded || !b.m_decoded)
        return a.toJsonObject() == b.toJsonObject();
    if (a.m_fields != b.m_fields || a.m_samples.size() != b.m_samples.size())
        return false;
    // Equal rows, also where the samples differ in what the rows leave out.
    qint64 x[JsonIntegerRowSource::kMaxColumns];
    qint64 y[JsonIntegerRowSource::kMaxColumns];
    for (qsizetype i = 0; i < a.m_samples.size(); ++i) {
        // The row width is checked before the values, as y may hold fewer or more columns than x.
        // The data versions and take-off times themselves are not compared, only the rows they
        // lead to.
        const qsizetype n = rowValues(a.m_samples[i], a.m_dataVer, a.m_takeOffMillis, x);
        if (rowValues(b.m_samples[i], b.m_dataVer, b.m_takeOffMillis, y) != n
            || !std::equal(x, x + n, y))
            return false;
    }
    return true;
}
