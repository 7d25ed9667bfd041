/*
 * Creates and removes the legend's entries and passes their clicks on by name. The list and the
 * layout hold the same widgets, so both must lose an entry together.
 */
#include "views/chart/chart_legend.h"

#include "views/chart/centred_flow_layout.h"

ChartLegend::ChartLegend(QWidget *parent) : QWidget(parent), m_layout(new CentredFlowLayout(this, 4))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChartLegend::clear()
{
    // Deleting a widget also takes it out of its layout.
    for (LegendItem *item : std::as_const(m_items))
        delete item;
    m_items.clear();
}

LegendItem *ChartLegend::addItem(const QString &name, const QColor &color, bool on)
{
    auto *item = new LegendItem(name, color, this);
    item->setOn(on);
    m_layout->addWidget(item);
    m_items.append(item);
    connect(item, &LegendItem::clicked, this, [this, name] { emit itemClicked(name); });
    // A child added to a parent already on screen stays hidden until it is shown.
    item->show();
    updateGeometry();
    return item;
}

LegendItem *ChartLegend::item(const QString &name) const
{
    for (LegendItem *item : m_items) {
        if (item->name() == name)
            return item;
    }
    return nullptr;
}
