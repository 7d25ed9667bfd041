/*
 * Offers a set of named, coloured entries that are added one by one, found by name and removed
 * together; a click is reported with the entry's name.
 */
#pragma once

#include "views/chart/legend_item.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class CentredFlowLayout;

// The chart's legend above the plot.
class ChartLegend : public QWidget {
    Q_OBJECT
public:
    explicit ChartLegend(QWidget *parent = nullptr);

    void clear();
    LegendItem *addItem(const QString &name, const QColor &color, bool on);
    // Null when no entry has the name.
    LegendItem *item(const QString &name) const;
    QList<LegendItem *> items() const { return m_items; }

signals:
    void itemClicked(const QString &name);

private:
    CentredFlowLayout *m_layout;
    QList<LegendItem *> m_items;
};
