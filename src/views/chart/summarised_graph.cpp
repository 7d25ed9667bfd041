/*
 * Draws long series from stored block extremes. setSamples fills the samples and the blocks
 * together, getOptimizedLineData splits the visible range into pixel-wide clusters, and valueRange
 * answers each cluster's extremes. Empty block lists mean the base class does the work. Samples
 * replaced other than through setSamples would leave the blocks stale.
 */
#include "views/chart/summarised_graph.h"

#include <algorithm>
#include <cmath>

void SummarisedGraph::setSamples(const QVector<QCPGraphData> &samples)
{
    // The true tells the container that the samples are already sorted, so it does not sort them;
    // block indexes rely on the same order.
    data()->set(samples, true);
    m_blockLow.clear();
    m_blockHigh.clear();
    const qsizetype n = samples.size();
    if (n < 4 * kBlock)
        return; // short series sample quickly as they are
    m_blockLow.reserve(n / kBlock + 1);
    m_blockHigh.reserve(n / kBlock + 1);
    for (qsizetype start = 0; start < n; start += kBlock) {
        double low = samples[start].value;
        double high = low;
        // The last block may be short: 100 samples give 7 blocks, the last covering 96 to 99.
        for (qsizetype i = start + 1; i < std::min(start + kBlock, n); ++i) {
            low = std::min(low, samples[i].value);
            high = std::max(high, samples[i].value);
        }
        m_blockLow << low;
        m_blockHigh << high;
    }
}

std::pair<double, double> SummarisedGraph::valueRange(qsizetype first, qsizetype end) const
{
    // Needs first < end and filled block lists. Loose samples are walked up to a block boundary,
    // whole blocks are read from the lists, and the rest is walked again. For [5, 70) that is
    // samples 5 to 15, blocks 1 to 3 (16 to 63), then 64 to 69.
    const auto all = data()->constBegin();
    double low = all[first].value;
    double high = low;
    qsizetype i = first + 1;
    const qsizetype wholeFrom = std::min(end, (i + kBlock - 1) / kBlock * kBlock);
    for (; i < wholeFrom; ++i) {
        low = std::min(low, all[i].value);
        high = std::max(high, all[i].value);
    }
    for (; i + kBlock <= end; i += kBlock) {
        low = std::min(low, m_blockLow[i / kBlock]);
        high = std::max(high, m_blockHigh[i / kBlock]);
    }
    for (; i < end; ++i) {
        low = std::min(low, all[i].value);
        high = std::max(high, all[i].value);
    }
    return {low, high};
}

// The plot's own clusters: per pixel of the key axis, the lowest and highest
// value, with a cluster's first and last sample where a gap lies beside it.
void SummarisedGraph::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                           const QCPGraphDataContainer::const_iterator &begin,
                                           const QCPGraphDataContainer::const_iterator &end) const
{
    QCPAxis *keys = keyAxis();
    // The empty range must be caught before begin and end - 1 are read below.
    if (!lineData || !keys || !valueAxis() || m_blockLow.isEmpty() || !adaptiveSampling()
        || keys->scaleType() != QCPAxis::stLinear || begin == end) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    const double pixelSpan = std::abs(keys->coordToPixel(begin->key) - keys->coordToPixel((end - 1)->key));
    // A few samples to a pixel: walking them is as quick.
    if (double(end - begin) < 2 * kBlock * (pixelSpan + 1)) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    const auto all = data()->constBegin();
    const int reversedFactor = keys->pixelOrientation();
    const int reversedRound = reversedFactor == -1 ? 1 : 0;
    const auto intervalStart = [&](double key) { return keys->pixelToCoord(int(keys->coordToPixel(key) + reversedRound)); };
    qsizetype first = begin - all;
    const qsizetype stop = end - all;
    double start = intervalStart(begin->key);
    double lastIntervalEnd = start;
    // The width of one pixel in key units. It is computed once, which holds for the whole range
    // only because the axis is linear.
    const double epsilon = std::abs(start - keys->pixelToCoord(keys->coordToPixel(start) + 1.0 * reversedFactor));
    while (true) {
        const double limit = start + epsilon;
        // The search starts one past first, so every round takes at least one sample and the loop
        // ends even if rounding puts the limit at or before the first key.
        const auto next = std::lower_bound(all + first + 1, end, limit,
                                           [](const QCPGraphData &d, double key) { return d.key < key; });
        const qsizetype after = next - all;
        if (after - first >= 2) {
            const auto [low, high] = valueRange(first, after);
            // The previous cluster ended more than a pixel before this one, so the line has to
            // enter at the first sample's value instead of at the low.
            if (lastIntervalEnd < start - epsilon)
                lineData->append(QCPGraphData(start + epsilon * 0.2, all[first].value));
            lineData->append(QCPGraphData(start + epsilon * 0.25, low));
            lineData->append(QCPGraphData(start + epsilon * 0.75, high));
            if (after < stop && next->key > start + epsilon * 2)
                lineData->append(QCPGraphData(start + epsilon * 0.8, all[after - 1].value));
        } else {
            // A lone sample keeps its exact key and value.
            lineData->append(QCPGraphData(all[first].key, all[first].value));
        }
        if (after >= stop)
            break;
        lastIntervalEnd = all[after - 1].key;
        first = after;
        // Restarts at the pixel of the next sample, so empty pixels in a gap cost no rounds.
        start = intervalStart(next->key);
    }
}
