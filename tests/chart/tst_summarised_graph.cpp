// A dense series sampled from its block extremes gives exactly the points the
// plot's own adaptive sampling gives from every sample.
#include "views/chart/summarised_graph.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Reaches the line sampling both ways on the same samples.
class ProbeGraph : public SummarisedGraph {
public:
    using SummarisedGraph::SummarisedGraph;

    // The unqualified call runs SummarisedGraph's own sampling, the qualified one goes past it to
    // QCPGraph's. Both get the same bounds, so a difference in the result comes from the sampling
    // alone.
    QVector<QCPGraphData> lineData(bool fromBlocks) const
    {
        QCPGraphDataContainer::const_iterator begin;
        QCPGraphDataContainer::const_iterator end;
        // The bounds follow from the key axis range, so the plot must have been set up and
        // replotted before this is called.
        getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
        QVector<QCPGraphData> out;
        if (fromBlocks)
            getOptimizedLineData(&out, begin, end);
        else
            QCPGraph::getOptimizedLineData(&out, begin, end);
        return out;
    }
};

// 100,000 samples 0.1 s apart: a climb and a glide with wiggles of about two
// pixels at full span, one-sample spikes, and, where asked, gaps of 300 s and
// of a few pixels, and runs of samples sharing a time.
QVector<QCPGraphData> flightSamples(bool gapsAndRepeats)
{
    QVector<QCPGraphData> out;
    const int count = 100000;
    out.reserve(count);
    double time = 0;
    for (int i = 0; i < count; ++i) {
        // The climb runs over the first 20,000 samples up to 1200. At i = 20000 the second formula
        // starts at 1200 - 200 = 1000 and falls to about 200 at the end.
        double value = (i < count / 5 ? 1200.0 * i / (count / 5) : 1200.0 - 0.01 * i) + 40 * std::sin(i / 37.0);
        // 4999 is odd, so the spikes alternate: +600 at i = 7, -600 at i = 5006, +600 at i =
        // 10005.
        if (i % 4999 == 7)
            value += i % 2 ? 600 : -600;
        out.append({time, value});
        // With repeats on, the time stands still after samples 0 to 3 of each thousand, so samples
        // 0 to 4 share one time.
        if (!gapsAndRepeats || i % 1000 > 3)
            time += 0.1;
        if (gapsAndRepeats && i == 60000)
            time += 300;
        // Evaluated from left to right: i = 1500 adds nothing, i = 4500 adds 5 s, and i = 28500
        // adds 9 * 5 = 45 s.
        if (gapsAndRepeats && i % 3000 == 1500)
            time += i / 3000 % 10 * 5.0; // gaps of up to three pixels

    }
    return out;
}

// Returns an empty string when both series are equal. Doubles are compared exactly, without
// tolerance, and printed with 17 digits, enough to tell two neighbouring values apart.
QString firstDifference(const QVector<QCPGraphData> &a, const QVector<QCPGraphData> &b)
{
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i].key != b[i].key || a[i].value != b[i].value)
            return QStringLiteral("point %1: (%2, %3) in place of (%4, %5)")
                .arg(i)
                .arg(a[i].key, 0, 'g', 17)
                .arg(a[i].value, 0, 'g', 17)
                .arg(b[i].key, 0, 'g', 17)
                .arg(b[i].value, 0, 'g', 17);
    }
    // Reached when the shorter series matches the start of the longer one, so only the counts can
    // still differ.
    return a.size() == b.size() ? QString() : QStringLiteral("%1 points in place of %2").arg(a.size()).arg(b.size());
}

} // namespace

class TestSummarisedGraph : public QObject {
    Q_OBJECT
private slots:
    void samplesAsThePlotDoes_data();
    void samplesAsThePlotDoes();
    void shortSeriesHaveNoBlocks();
};

void TestSummarisedGraph::samplesAsThePlotDoes_data()
{
    QTest::addColumn<bool>("gapsAndRepeats");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("reversed");

    // 10,000 s on 800 pixels is about 125 samples a pixel.
    QTest::newRow("whole flight") << false << 0.0 << 10000.0 << 800 << false;
    QTest::newRow("narrow plot") << false << 0.0 << 10000.0 << 120 << false;
    QTest::newRow("half, starting inside a block") << false << 1234.56 << 6234.56 << 800 << false;
    // 500 s on 800 pixels is about 6 samples a pixel.
    QTest::newRow("a twentieth, too close for blocks") << false << 5000.0 << 5500.0 << 800 << false;
    QTest::newRow("gap and repeated times") << true << 0.0 << 10300.0 << 800 << false;
    QTest::newRow("gap at the left edge") << true << 6000.5 << 10300.0 << 300 << false;
    QTest::newRow("reversed axis") << false << 0.0 << 10000.0 << 800 << true;
}

void TestSummarisedGraph::samplesAsThePlotDoes()
{
    QFETCH(bool, gapsAndRepeats);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, width);
    QFETCH(bool, reversed);

    QCustomPlot plot;
    // Gives the plot a size without showing it; the sampling depends on the pixels of the axis.
    plot.setViewport(QRect(0, 0, width, 300));
    // The plot owns the graph, which registers itself through the axes.
    auto *graph = new ProbeGraph(plot.xAxis, plot.yAxis);
    graph->setSamples(flightSamples(gapsAndRepeats));
    plot.xAxis->setRange(lower, upper);
    plot.xAxis->setRangeReversed(reversed);
    // Lays out the axes at once, so lineData() works with the final pixel positions.
    plot.replot(QCustomPlot::rpImmediateRefresh);

    const QVector<QCPGraphData> fromBlocks = graph->lineData(true);
    const QVector<QCPGraphData> fromSamples = graph->lineData(false);
    // Adaptive sampling makes up to about four points per pixel: for 800 pixels fewer than 3208,
    // against 100,000 samples.
    QVERIFY(fromSamples.size() < 4 * width + 8); // the plot did sample
    QVERIFY2(firstDifference(fromBlocks, fromSamples).isEmpty(), qPrintable(firstDifference(fromBlocks, fromSamples)));
}

void TestSummarisedGraph::shortSeriesHaveNoBlocks()
{
    QCustomPlot plot;
    QVector<QCPGraphData> samples;
    // One sample short of four blocks, the most a series can have and still get no blocks.
    for (int i = 0; i < 4 * SummarisedGraph::kBlock - 1; ++i)
        samples.append({double(i), double(i % 7)});
    auto *graph = new SummarisedGraph(plot.xAxis, plot.yAxis);
    graph->setSamples(samples);
    QCOMPARE(graph->blockCount(), 0);
    QCOMPARE(graph->dataCount(), samples.size());
    // The one missing sample: the new series fills exactly four blocks, and setSamples() builds
    // them afresh.
    samples.append({1000.0, 0.0});
    graph->setSamples(samples);
    QCOMPARE(graph->blockCount(), 4);
}

QTEST_MAIN(TestSummarisedGraph)
#include "tst_summarised_graph.moc"
