// The rules under the native chart: reading a flight data map, the throttle
// and altitude scales, the nearest sample and the measure tool's steps.
#include "flows/chart/flight_chart_data.h"

#include "utils/failures.h"

#include <QJsonArray>
#include <QTest>

// Lets the optional types serve as column types of the data tables, where an empty optional stands
// for "the flight has no such value".
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Builds a flight map from its records and its other fields. The records go in last, so they
// replace a "records" entry already in the map.
QJsonObject withRecords(QJsonArray records, QJsonObject map = {})
{
    map.insert(QStringLiteral("records"), records);
    return map;
}
} // namespace

class TestFlightChartData : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls each function once per row of the function with the same name plus _data, so a
    // new case usually needs only a new row there.
    void parseColumns_data();
    void parseColumns();
    void parseFailures_data();
    void parseFailures();
    void events_data();
    void events();
    void parseIntField_data();
    void parseIntField();
    void throttleRange_data();
    void throttleRange();
    void altitudeScale_data();
    void altitudeScale();
    void nearest_data();
    void nearest();
    void measure_data();
    void measure();
    void measureCycle();
};

void TestFlightChartData::parseColumns_data()
{
    QTest::addColumn<QJsonObject>("map");
    // Counts of altitude, throttleIn, throttleOut, energy, current, voltage.
    QTest::addColumn<QList<int>>("counts");

    // By position, as parseColumns() checks it: entry 1 is the time in ms, 2 the altitude in
    // tenths, 3 the throttle input. For data_ver 300, entries 4, 5 and 6 are energy, current and
    // voltage, also in tenths.
    const QJsonArray full{0, 1000, 500, 1500, 20, 30, 120};
    QTest::newRow("v300 full record") << withRecords({full}, {{"data_ver", 300}}) << QList<int>{1, 1, 0, 1, 1, 1};
    QTest::newRow("v300 with 5 entries") << withRecords({QJsonArray{0, 1000, 500, 1500, 20}}, {{"data_ver", 300}})
                                        << QList<int>{1, 1, 0, 0, 0, 0};
    // The current is present here and still isn't read: energy, current and voltage come together
    // from a record of 7 entries or not at all, which keeps the three columns equally long.
    QTest::newRow("v300 with 6 entries")
        << withRecords({QJsonArray{0, 1000, 500, 1500, 20, 30}}, {{"data_ver", 300}}) << QList<int>{1, 1, 0, 0, 0, 0};
    QTest::newRow("v200 with 4 entries") << withRecords({QJsonArray{0, 1000, 500, 1500}}, {{"data_ver", 200}})
                                        << QList<int>{1, 1, 0, 0, 0, 0};
    // For other versions than 300, entry 4 is the throttle output in tenths, so 15000 reads as
    // 1500.
    QTest::newRow("v200 with 5 entries") << withRecords({QJsonArray{0, 1000, 500, 1500, 15000}}, {{"data_ver", 200}})
                                        << QList<int>{1, 1, 1, 0, 0, 0};
    // The text "300" doesn't count as version 300, so entry 4 of the full record is taken as
    // throttle output: 20 becomes 2.0, and the last three columns stay empty.
    QTest::newRow("data_ver as text is not 300")
        << withRecords({full}, {{"data_ver", "300"}}) << QList<int>{1, 1, 1, 0, 0, 0};
    // A record with fewer than 4 entries or one that isn't a list is passed over without an error.
    // That differs from a wrong type inside a record that is long enough, which throws (see
    // parseFailures).
    QTest::newRow("short and non-list records skipped")
        << withRecords({QJsonArray{0, 1000, 500}, "x", 7, full}, {{"data_ver", 300}}) << QList<int>{1, 1, 0, 1, 1, 1};
    QTest::newRow("no records") << QJsonObject{{"data_ver", 300}} << QList<int>{0, 0, 0, 0, 0, 0};
}

void TestFlightChartData::parseColumns()
{
    QFETCH(QJsonObject, map);
    QFETCH(QList<int>, counts);
    const ParsedFlight f = FlightChartData::parseFlight(map);
    // Same order as the "counts" column. QCOMPARE leaves the function on a mismatch, so the
    // element accesses below run only with the expected sizes.
    const QList<int> got{int(f.altitude.size()), int(f.throttleIn.size()), int(f.throttleOut.size()),
                         int(f.energy.size()),   int(f.current.size()),    int(f.voltage.size())};
    QCOMPARE(got, counts);
    // The scales of the columns.
    if (!f.altitude.isEmpty()) {
        // Times become seconds (1000 ms to 1.0) and altitudes metres (500 to 50.0), while the
        // throttle input keeps its value. The rows with samples all begin their first usable
        // record with 0, 1000, 500, 1500, so one expectation fits them.
        QCOMPARE(f.altitude[0], (FlightPoint{1.0, 50.0}));
        QCOMPARE(f.throttleIn[0], (FlightPoint{1.0, 1500.0}));
    }
    // A voltage implies an energy and a current from the same record, so this one test covers the
    // access to all three.
    if (!f.voltage.isEmpty()) {
        QCOMPARE(f.energy[0].value, 2.0);
        QCOMPARE(f.current[0].value, 3.0);
        QCOMPARE(f.voltage[0].value, 12.0);
    }
    // Takes the raw entry from the map because the rows differ: 15000 in one and 20 in the other.
    // This needs the first record of the list to be the one that was read.
    if (!f.throttleOut.isEmpty())
        QCOMPARE(f.throttleOut[0].value, map["records"].toArray()[0].toArray()[4].toDouble() / 10);
}

void TestFlightChartData::parseFailures_data()
{
    QTest::addColumn<QJsonObject>("map");
    // A missing "records" gives an empty flight, as the table above shows. Records that are there
    // but aren't a list are an error.
    QTest::newRow("records a map") << QJsonObject{{"records", QJsonObject{{"a", 1}}}};
    QTest::newRow("records a text") << QJsonObject{{"records", "1,2,3"}};
    QTest::newRow("time a text") << withRecords({QJsonArray{0, "1000", 5, 6}});
    QTest::newRow("altitude null") << withRecords({QJsonArray{0, 1000, QJsonValue(), 6}});
    // The version is chosen so that the wrong entry falls in a column that is read: entry 4 with
    // 200, entry 6 with 300.
    QTest::newRow("throttle out a text") << withRecords({QJsonArray{0, 1000, 5, 6, "x"}}, {{"data_ver", 200}});
    QTest::newRow("voltage a text") << withRecords({QJsonArray{0, 1000, 5, 6, 1, 2, "x"}}, {{"data_ver", 300}});
}

void TestFlightChartData::parseFailures()
{
    QFETCH(QJsonObject, map);
    // Passes only if a FormatException is thrown. A plain return or an exception of an unrelated
    // type fails the row.
    QVERIFY_THROWS_EXCEPTION(FormatException, FlightChartData::parseFlight(map));
}

void TestFlightChartData::events_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<std::optional<double>>("f5jTime");
    QTest::addColumn<std::optional<double>>("f5jHeight");
    QTest::addColumn<std::optional<QString>>("motorOffLabel");
    QTest::addColumn<std::optional<double>>("motorOffAltitude");
    QTest::addColumn<std::optional<double>>("landingAltitude");
    QTest::addColumn<QString>("landingLabel");

    // Samples every 50 s: altitudes 10, 60, -7.3, -4.9 m.
    const QJsonArray recs{QJsonArray{0, 0, 100, 1000}, QJsonArray{1, 50000, 600, 1000},
                          QJsonArray{2, 100000, -73, 1000}, QJsonArray{3, 150000, -49, 1000}};
    const auto map = [&](QJsonObject fields) { return withRecords(recs, fields); };
    // Typed empty values: a row's cell must have exactly its column's type, which a bare
    // std::nullopt wouldn't give.
    const std::optional<double> none;
    const std::optional<QString> noText;

    // Zero is a valid launch time and not a sign of a missing one. The height is in tenths, 853
    // giving 85.3.
    QTest::newRow("F5J at 0") << map({{"F5J_millis", 0}, {"F5J_height", 853}}) << std::optional(0.0)
                              << std::optional(85.3) << noText << none << none << "Landing: 00:00";
    // The limit of 1000000 ms is itself still accepted. The height may come as text: "100" gives
    // 10.0.
    QTest::newRow("F5J at the limit") << map({{"F5J_millis", 1000000}, {"F5J_height", "100"}})
                                      << std::optional(1000.0) << std::optional(10.0) << noText << none << none
                                      << "Landing: 00:00";
    // One millisecond past the limit drops the height along with the time, although the height
    // alone would be readable.
    QTest::newRow("F5J past the limit") << map({{"F5J_millis", 1000001}, {"F5J_height", 853}}) << none << none
                                        << noText << none << none << "Landing: 00:00";
    QTest::newRow("F5J negative") << map({{"F5J_millis", -1}}) << none << none << noText << none << none
                                  << "Landing: 00:00";
    // The fraction is cut before the scaling: 1234.9 becomes 1234 and then 123.4, not 123.49.
    QTest::newRow("F5J as text") << map({{"F5J_millis", "40000"}, {"F5J_height", 1234.9}}) << std::optional(40.0)
                                 << std::optional(123.4) << noText << none << none << "Landing: 00:00";
    // The label cuts to whole seconds: 125.7 s is 2 min 5 s. The altitude comes from the first
    // sample at or after the event, here the one at 150 s with -4.9 m.
    QTest::newRow("motor off at 125.7 s") << map({{"throttle_shut_millis", 125700}}) << none << none
                                          << std::optional<QString>("Motor Off: 02:05") << std::optional(-4.9)
                                          << none << "Landing: 00:00";
    // A sample exactly at the event's time counts, so the altitude is the 60 m of 50 s and not the
    // next sample's.
    QTest::newRow("motor off on a sample") << map({{"throttle_shut_millis", 50000}}) << none << none
                                           << std::optional<QString>("Motor Off: 00:50") << std::optional(60.0)
                                           << none << "Landing: 00:00";
    // With no sample at or after 150.001 s there is no altitude, but the label is still made. Code
    // that draws the event must not take the altitude for granted when it has a label.
    QTest::newRow("motor off after the last sample")
        << map({{"throttle_shut_millis", 150001}}) << none << none << std::optional<QString>("Motor Off: 02:30")
        << none << none << "Landing: 00:00";
    // The first sample at or after 99 s is the one at 100 s with -7.3 m, which is raised to the
    // floor of -5. The label comes from flight_mins and flight_secs; the landing time of 99 s
    // would have given 01:39.
    QTest::newRow("landing below -5 raised") << map({{"landing_millis", 99000}, {"flight_mins", 3}, {"flight_secs", 7}})
                                             << none << none << noText << none << std::optional(-5.0)
                                             << "Landing: 03:07";
    // -4.9 lies above the floor and is kept. The minutes may be text, and missing seconds read as
    // 00.
    QTest::newRow("landing at -4.9 stays") << map({{"landing_millis", 150000}, {"flight_mins", "12"}})
                                           << none << none << noText << none << std::optional(-4.9)
                                           << "Landing: 12:00";
}

void TestFlightChartData::events()
{
    QFETCH(QJsonObject, map);
    const ParsedFlight f = FlightChartData::parseFlight(map);
    QTEST(f.f5jTime, "f5jTime");
    QTEST(f.f5jHeight, "f5jHeight");
    QTEST(f.motorOffLabel, "motorOffLabel");
    QTEST(f.motorOffAltitude, "motorOffAltitude");
    QTEST(f.landingAltitude, "landingAltitude");
    QTEST(f.landingLabel, "landingLabel");
    // A motor-off label always comes with its time.
    QCOMPARE(f.motorOffTime.has_value(), f.motorOffLabel.has_value());
}

void TestFlightChartData::parseIntField_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("parsed");
    QTest::newRow("integer") << QJsonValue(42) << qint64(42);
    // Cut and not rounded down: -7.9 gives -7, where a floor would give -8.
    QTest::newRow("fraction cut toward zero") << QJsonValue(-7.9) << qint64(-7);
    QTest::newRow("text") << QJsonValue("1234") << qint64(1234);
    // Text has to be a whole integer to count, while a JSON number with a fraction is cut. -1 is
    // the answer for anything unreadable, so a caller can't tell it from a real -1.
    QTest::newRow("text not integer") << QJsonValue("12.5") << qint64(-1);
    QTest::newRow("bool") << QJsonValue(true) << qint64(-1);
    // Undefined is what QJsonObject returns for a key it doesn't have, so callers can pass a
    // lookup straight in.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(-1);
}

void TestFlightChartData::parseIntField()
{
    QFETCH(QJsonValue, value);
    QTEST(FlightChartData::parseIntField(value), "parsed");
}

void TestFlightChartData::throttleRange_data()
{
    QTest::addColumn<QList<double>>("in");
    QTest::addColumn<QList<double>>("out");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // The margin is 5 % of the span on each side: 2000 - 1000 = 1000, so 50 below and 50 above.
    QTest::newRow("1000 to 2000") << QList<double>{1000, 1500, 2000} << QList<double>{} << 950.0 << 2050.0;
    // Both columns go into one span. The input of 1200 alone would give a much narrower scale than
    // the output needs.
    QTest::newRow("in and out share a scale") << QList<double>{1200} << QList<double>{1000, 2000} << 950.0 << 2050.0;
    // With no span, the margin is 5 % of the value itself: 75 around 1500.
    QTest::newRow("all 1500") << QList<double>{1500, 1500} << QList<double>{} << 1425.0 << 1575.0;
    // 5 % of zero would leave a range of no width, so a fixed 5 either way is used.
    QTest::newRow("all 0") << QList<double>{0, 0} << QList<double>{0} << -5.0 << 5.0;
    // One NaN among the values must not reach the minimum or maximum, or the axis would have no
    // usable range.
    QTest::newRow("not-a-number dropped") << QList<double>{qQNaN(), 1000, 2000} << QList<double>{qQNaN()} << 950.0
                                          << 2050.0;
}

void TestFlightChartData::throttleRange()
{
    QFETCH(QList<double>, in);
    QFETCH(QList<double>, out);
    // The times are all 0, since the range depends on the values only.
    QList<FlightPoint> a, b;
    for (double v : in)
        a.append({0, v});
    for (double v : out)
        b.append({0, v});
    const auto range = FlightChartData::throttleRange(a, b);
    QVERIFY(range);
    QTEST(range->first, "lower");
    QTEST(range->second, "upper");
    // A column with nothing but NaN counts as empty, and the result is then no range at all, so
    // callers have to test it.
    QVERIFY(!FlightChartData::throttleRange({}, {{0, qQNaN()}}));
}

void TestFlightChartData::altitudeScale_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // The top is the first step multiple at or above the highest value, plus one step.
    QTest::newRow("0 to 120") << QList<double>{0, 120} << 20.0 << 0.0 << 140.0;
    // 100 is already a multiple of 20, and one more step is still added, giving 120. The curve's
    // highest point therefore never touches the top edge.
    QTest::newRow("top on a multiple") << QList<double>{0, 100} << 20.0 << 0.0 << 120.0;
    // The bottom goes down to the next multiple, from -4.9 to -20. The top goes from 57 up to 60,
    // then one step further to 80.
    QTest::newRow("below ground") << QList<double>{-4.9, 57} << 20.0 << -20.0 << 80.0;
    // The step follows the span and may be below one: 11 is a multiple of 0.2, and one step more
    // makes 11.2.
    QTest::newRow("small span") << QList<double>{10, 11} << 0.2 << 10.0 << 11.2;
    // A span of zero can't yield a step, so 1 is used: the bottom stays at 50 and the top is one
    // step above.
    QTest::newRow("flat") << QList<double>{50, 50} << 1.0 << 50.0 << 51.0;
}

void TestFlightChartData::altitudeScale()
{
    QFETCH(QList<double>, values);
    QList<FlightPoint> samples;
    for (double v : values)
        samples.append({0, v});
    const auto scale = FlightChartData::altitudeScale(samples);
    QVERIFY(scale);
    QFETCH(double, step);
    QFETCH(double, lower);
    QFETCH(double, upper);
    // The scale is worked out in floating point and steps such as 0.2 aren't exact, so the values
    // are compared with a tolerance. The message shows the value that came out.
    QVERIFY2(qFuzzyCompare(scale->step, step), qPrintable(QString::number(scale->step)));
    // qFuzzyCompare is relative and finds nothing but zero equal to zero, yet some rows expect a
    // lower end of 0. Adding 1000 to both sides turns it into a fixed tolerance of about 1e-9.
    QVERIFY2(qFuzzyCompare(scale->lower + 1000, lower + 1000), qPrintable(QString::number(scale->lower)));
    QVERIFY2(qFuzzyCompare(scale->upper, upper), qPrintable(QString::number(scale->upper)));
    QVERIFY(!FlightChartData::altitudeScale({}));
}

void TestFlightChartData::nearest_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("index");
    // Holds 20 twice, at indexes 2 and 3, for the rows about equal times.
    const QList<double> sorted{0, 10, 20, 20, 30};
    QTest::newRow("left of first") << sorted << -5.0 << 0;
    QTest::newRow("right of last") << sorted << 99.0 << 4;
    QTest::newRow("nearer the right") << sorted << 6.0 << 1;
    QTest::newRow("halfway takes the first") << sorted << 5.0 << 0;
    // 20 is the nearest time and stands at indexes 2 and 3. The first of them is expected.
    QTest::newRow("equal times take the first") << sorted << 21.0 << 2;
    // 25 is 5 away from both 20 and 30. The earlier time wins, and of its two samples again the
    // first, so index 2 and not 3.
    QTest::newRow("halfway after a tie") << sorted << 25.0 << 2;
    // The records of a flight may go back in time, so the search must not depend on sorted times.
    // Here 9 is nearest to the 10 at index 2.
    const QList<double> unordered{30, 0, 10, 10};
    QTest::newRow("unordered") << unordered << 9.0 << 2;
    // All three samples are 10 away from 20, so the lowest index is the answer.
    QTest::newRow("unordered tie") << QList<double>{10, 30, 10} << 20.0 << 0;
    QTest::newRow("single") << QList<double>{7} << -100.0 << 0;
}

void TestFlightChartData::nearest()
{
    QFETCH(QList<double>, times);
    QFETCH(double, x);
    QList<FlightPoint> samples;
    for (double t : times)
        samples.append({t, t * 2});
    QTEST(FlightChartData::nearestIndex(samples, x), "index");
    // -1 means there is no sample; a caller must check for it before it uses the index.
    QCOMPARE(FlightChartData::nearestIndex({}, x), -1);
}

void TestFlightChartData::measure_data()
{
    QTest::addColumn<FlightPoint>("a");
    QTest::addColumn<FlightPoint>("b");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("rate");
    QTest::newRow("climb") << FlightPoint{10, 50} << FlightPoint{20, 80} << "10.00" << "30.00" << "3.00";
    // Swapping the points changes the sign of both differences: -30 over -10 is again 3.00, so the
    // order of picking doesn't matter to the texts.
    QTest::newRow("picked backwards") << FlightPoint{20, 80} << FlightPoint{10, 50} << "10.00" << "30.00" << "3.00";
    // The height is shown without a sign. Only the rate tells a sink from a climb.
    QTest::newRow("sink") << FlightPoint{10, 80} << FlightPoint{20, 50} << "10.00" << "30.00" << "-3.00";
    QTest::newRow("same sample") << FlightPoint{10, 50} << FlightPoint{10, 50} << "0.00" << "0.00" << "0.00";
    // No time has passed, so the rate would be a division by zero. It is shown as 0.00 while the
    // height difference remains.
    QTest::newRow("same time, other height") << FlightPoint{10, 50} << FlightPoint{10, 60} << "0.00" << "10.00"
                                             << "0.00";
    QTest::newRow("level") << FlightPoint{10, 50} << FlightPoint{15, 50} << "5.00" << "0.00" << "0.00";
    // 0 divided by -10 is a negative zero in floating point, which would print as "-0.00".
    QTest::newRow("level backwards, no minus zero") << FlightPoint{15, 50} << FlightPoint{10, 50} << "5.00" << "0.00"
                                                    << "0.00";
    // -0.1 over 100 s is -0.001, which rounds to zero at two decimals. The minus sign must go here
    // too, though the number itself isn't zero.
    QTest::newRow("slow sink rounds to zero") << FlightPoint{0, 10} << FlightPoint{100, 9.9} << "100.00" << "0.10"
                                              << "0.00";
}

void TestFlightChartData::measure()
{
    QFETCH(FlightPoint, a);
    QFETCH(FlightPoint, b);
    MeasureState m;
    m.registerPoint(a);
    QCOMPARE(m.step, 1);
    QCOMPARE(m.markers, QList<FlightPoint>{a});
    // One point gives a marker only; the lines and the texts need the second one.
    QVERIFY(m.run.isEmpty() && m.rise.isEmpty() && m.line.isEmpty() && !m.hasLabels());
    m.registerPoint(b);
    QCOMPARE(m.step, 2);
    QCOMPARE(m.markers, (QList<FlightPoint>{a, b}));
    // The two legs of a right triangle: the run stays at the height of the first point, and the
    // rise stands at the time of the second. They follow the order of picking, so a pick backwards
    // draws the run from right to left.
    QCOMPARE(m.run, (QList<FlightPoint>{{a.time, a.value}, {b.time, a.value}}));
    QCOMPARE(m.rise, (QList<FlightPoint>{{b.time, a.value}, {b.time, b.value}}));
    QCOMPARE(m.line, (QList<FlightPoint>{a, b}));
    QTEST(*m.time, "time");
    QTEST(*m.height, "height");
    QTEST(*m.rate, "rate");
    QVERIFY(m.hasLabels());
}

void TestFlightChartData::measureCycle()
{
    MeasureState m;
    m.registerPoint({1, 1});
    m.registerPoint({2, 2});
    // The third press clears without picking; the fourth starts anew.
    m.registerPoint({3, 3});
    // The step goes 0, 1, 2 and back to 0. The point (3, 3) of the clearing press isn't kept as a
    // new start.
    QCOMPARE(m.step, 0);
    // Everything from the finished measurement has to be gone, or the next first point would
    // appear beside old lines and texts.
    QVERIFY(!m.start && m.markers.isEmpty() && m.line.isEmpty() && !m.time && !m.height && !m.rate);
    m.registerPoint({4, 4});
    QCOMPARE(m.step, 1);
    QCOMPARE(m.markers, QList<FlightPoint>{FlightPoint({4, 4})});
}

QTEST_GUILESS_MAIN(TestFlightChartData)
#include "tst_flight_chart_data.moc"
