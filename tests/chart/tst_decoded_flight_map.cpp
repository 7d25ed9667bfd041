// A decoded flight's map keeps its samples and reads its rows from them: every
// reader (the native chart, the export, the web page's script) must get from
// it what it gets from the same map as JSON.
#include "flows/chart/flight_chart_data.h"
#include "utils/bin/flight_data_decoder.h"
#include "utils/export/flight_export.h"
#include "views/chart/web_view_plotly_view.h"

#include <QTest>

#include <limits>

// QTest keeps each cell of a data row in a QVariant by its metatype, so the type has to be
// declared before addColumn and QFETCH can carry a whole flight.
Q_DECLARE_METATYPE(DecodedFlight)

class TestDecodedFlightMap : public QObject {
    Q_OBJECT
private slots:
    void readsAsItsJson_data();
    void readsAsItsJson();
};

void TestDecodedFlightMap::readsAsItsJson_data()
{
    QTest::addColumn<DecodedFlight>("flight");

    // One flight is changed from row to row, and each row stores a copy of it as it stands. The
    // changes add up: "64-bit ends" still has data_ver 200 and no take-off time.
    DecodedFlight flight;
    flight.metadata.fltNum = 12;
    flight.metadata.dataVer = 300;
    flight.metadata.fwVer = 4105;
    flight.metadata.takeOffMillis = 10000;
    flight.metadata.throttleShutMillis = 40000;
    flight.metadata.landingMillis = 370000;
    flight.metadata.f5jMillis = 41000;
    flight.metadata.f5jHeight = 1234;
    flight.metadata.flightMins = 6;
    flight.metadata.flightSecs = 0;
    flight.metadata.takeoffLocalSecs = 1700000000;
    flight.metadata.serialNumber = QStringLiteral("AV0042");
    for (int i = 0; i < 50; ++i) {
        FlightRecord r;
        r.index = i;
        // Runs from 9000 to 43300 ms, so with take-off at 10000 the samples 0 and 1 (9000 and
        // 9700) lie before it.
        r.timeMillis = 9000 + i * 700; // before take-off too
        r.altitude = i * 37 - 200;
        r.pwmIn = 1000 + i * 10;
        r.energyOrPwmOut = i * 3;
        r.current = 400 - i * 9;
        r.voltage = 126 - i;
        flight.records.append(r);
    }
    QTest::newRow("data_ver 300") << flight;
    flight.metadata.dataVer = 200;
    QTest::newRow("data_ver 200") << flight;
    flight.metadata.takeOffMillis = 0;
    QTest::newRow("no take-off time") << flight;
    flight.records.first().altitude = std::numeric_limits<qint64>::min();
    // 2^63 - 1 has no exact double, so a reader that goes through double must round to the same
    // value from both maps.
    flight.records.last().timeMillis = std::numeric_limits<qint64>::max();
    QTest::newRow("64-bit ends") << flight;
    flight.records.clear();
    QTest::newRow("no samples") << flight;
}

void TestDecodedFlightMap::readsAsItsJson()
{
    QFETCH(DecodedFlight, flight);
    const FlightDataMap decoded = flight.toFlightDataJson();
    const FlightDataMap json(decoded.toJsonObject());
    // Makes sure the second map really holds a JSON array. Without this both sides could be the
    // same kind of map, and the comparisons below would prove nothing.
    QVERIFY(json.recordsType() == QJsonValue::Array);

    const ParsedFlight a = FlightChartData::parseFlight(decoded);
    const ParsedFlight b = FlightChartData::parseFlight(json);
    QCOMPARE(a.altitude, b.altitude);
    QCOMPARE(a.throttleIn, b.throttleIn);
    QCOMPARE(a.throttleOut, b.throttleOut);
    QCOMPARE(a.voltage, b.voltage);
    QCOMPARE(a.current, b.current);
    QCOMPARE(a.energy, b.energy);
    QCOMPARE(a.motorOffAltitude, b.motorOffAltitude);
    QCOMPARE(a.landingAltitude, b.landingAltitude);
    // Two empty results would also compare equal. The size shows that no sample is dropped, not
    // even those before take-off.
    QCOMPARE(a.altitude.size(), flight.records.size());

    QCOMPARE(FlightExport::records(decoded), FlightExport::records(json));
    QCOMPARE(FlightExport::summary(decoded), FlightExport::summary(json));
    // One entry more than there are samples: 51 for 50, and still 1 when the flight has none.
    QCOMPARE(FlightExport::records(decoded).size(), flight.records.size() + 1);
    QCOMPARE(WebViewPlotlyView::plotScript(decoded, 3), WebViewPlotlyView::plotScript(json, 3));
}

QTEST_GUILESS_MAIN(TestDecodedFlightMap)
#include "tst_decoded_flight_map.moc"
