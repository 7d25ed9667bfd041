#include "widgets/scroll_place.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

ScrollPlaceKeeper::ScrollPlaceKeeper(QAbstractScrollArea *area, int &place)
    : QObject(area), m_area(area), m_place(place)
{
    if (place > 0)
        m_pending = place;
    QScrollBar *bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollPlaceKeeper::onScrolled);
    // Before the page is laid out its range is short of the place: tried again as it grows.
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollPlaceKeeper::applyPending);
    applyPending();
}

void ScrollPlaceKeeper::applyPending()
{
    if (!m_pending || !m_area)
        return;
    QScrollBar *bar = m_area->verticalScrollBar();
    m_applying = true;
    bar->setValue(std::min(*m_pending, bar->maximum()));
    m_applying = false;
    if (bar->maximum() >= *m_pending)
        m_pending.reset();
}

void ScrollPlaceKeeper::onScrolled(int value)
{
    // Going back to the place is no scroll of the user's.
    if (m_applying)
        return;
    m_pending.reset();
    m_place = value;
}
