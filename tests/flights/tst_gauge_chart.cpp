// The gauge's geometry: the needle, the number and the zones' arcs, as tables.
#include "views/flights/gauge_chart.h"

#include <QPainterPath>
#include <QTest>

#include <cmath>

class GaugeChartTest : public QObject {
    Q_OBJECT
private slots:
    void gaugeGeometry_data();
    void gaugeGeometry();
    void gaugeArcsRunClockwiseOverTheTop();
    void gaugeNumberRounding_data();
    void gaugeNumberRounding();
};

void GaugeChartTest::gaugeGeometry_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPointF>("needleTo"); // the outer end
    // Size 130: ring 18.2 thick, radius 55.9 around (65, 65); the needle reaches 11.83 beyond it.
    const double out = 55.9 + 11.83;
    QTest::newRow("0") << 0.0 << "0" << QPointF(65 - out, 65);
    QTest::newRow("50") << 50.0 << "50" << QPointF(65, 65 - out);
    QTest::newRow("100") << 100.0 << "100" << QPointF(65 + out, 65);
    QTest::newRow("120") << 120.0 << "120" << QPointF(65 + out, 65);
    QTest::newRow("-5") << -5.0 << "-5" << QPointF(65 - out, 65);
}

void GaugeChartTest::gaugeGeometry()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(QPointF, needleTo);
    const GaugeGeometry g = ::gaugeGeometry(value, 0, 130);
    QCOMPARE(g.text, text);
    QVERIFY(qAbs(g.strokeWidth - 18.2) < 1e-9);
    QVERIFY(qAbs(g.fontSize - 28.6) < 1e-9);
    QVERIFY(qAbs(g.textLift - 2.73) < 1e-9);
    QVERIFY(qAbs(g.needleTo.x() - needleTo.x()) < 1e-6);
    QVERIFY(qAbs(g.needleTo.y() - needleTo.y()) < 1e-6);
    // The inner end lies on the same ray, 11.83 inside the ring's middle line.
    const QPointF inner = g.needleFrom - g.centre;
    QVERIFY(qAbs(std::hypot(inner.x(), inner.y()) - (55.9 - 11.83)) < 1e-6);
    // The needle stands out of the box by 0.15 x the ring's thickness: the margin keeps it in view.
    QVERIFY(g.overhang() >= 0.15 * g.strokeWidth + g.needleWidth / 2 - 1e-9);
}

void GaugeChartTest::gaugeArcsRunClockwiseOverTheTop()
{
    const GaugeGeometry g = ::gaugeGeometry(40, 0, 130);
    const auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 0.05; };
    const auto at = [&g](double angle) {
        return g.centre + QPointF(g.radius * std::cos(angle), g.radius * std::sin(angle));
    };
    const double starts[] = {M_PI, 1.6 * M_PI, 1.85 * M_PI};
    const double ends[] = {1.6 * M_PI, 1.85 * M_PI, 2 * M_PI};
    for (int i = 0; i < 3; ++i) {
        const QPainterPath path = g.zonePath(i);
        QVERIFY2(near(path.pointAtPercent(0), at(starts[i])), qPrintable(QString::number(i)));
        QVERIFY2(near(path.pointAtPercent(1), at(ends[i])), qPrintable(QString::number(i)));
        // Half way lies above the centre: the arc goes over the top, not under it.
        const QPointF middle = path.pointAtPercent(0.5);
        QVERIFY2(std::hypot(middle.x() - at((starts[i] + ends[i]) / 2).x(), middle.y() - at((starts[i] + ends[i]) / 2).y()) < 0.5,
                 qPrintable(QString::number(i)));
        QVERIFY(middle.y() < g.centre.y());
    }
}

void GaugeChartTest::gaugeNumberRounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("37.46 to 1") << 37.46 << 1 << "37.5";
    QTest::newRow("37.5 to 0") << 37.5 << 0 << "38";
    QTest::newRow("36.5 to 0 rounds up") << 36.5 << 0 << "37";
    QTest::newRow("12.25 to 1") << 12.25 << 1 << "12.3";
}

void GaugeChartTest::gaugeNumberRounding()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(::gaugeGeometry(value, decimals, 130).text, text);
}

QTEST_MAIN(GaugeChartTest)
#include "tst_gauge_chart.moc"
