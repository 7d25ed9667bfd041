#pragma once

#include <qcustomplot.h>

#include <QVector>

#include <utility>

// A time-ordered series that keeps the lowest and highest value of every
// block of kBlock samples beside its samples. Where many samples fall on each
// pixel, the line's clusters are found from those blocks instead of from every
// sample: the same points as the plot's own adaptive sampling, from a
// fraction of the work. Values are finite, as flights give them.
class SummarisedGraph : public QCPGraph {
public:
    static constexpr qsizetype kBlock = 16;

    using QCPGraph::QCPGraph;

    // Sets the series' samples (sorted by time) and their block extremes.
    void setSamples(const QVector<QCPGraphData> &samples);
    qsizetype blockCount() const { return m_blockLow.size(); }

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData, const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;

private:
    // The lowest and highest value of the samples [first, end).
    std::pair<double, double> valueRange(qsizetype first, qsizetype end) const;

    QVector<double> m_blockLow;
    QVector<double> m_blockHigh;
};
