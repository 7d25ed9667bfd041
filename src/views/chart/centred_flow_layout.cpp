/*
 * Breaks a list of items into centred rows and reports the height those rows need. arrange() does
 * the work for both uses: heightForWidth() runs it without moving anything, and setGeometry() runs
 * it again to place the items, so the measured and the real height agree.
 */
#include "views/chart/centred_flow_layout.h"

#include <algorithm>

CentredFlowLayout::CentredFlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

CentredFlowLayout::~CentredFlowLayout()
{
    // The layout owns its items; takeAt() gives null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void CentredFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *CentredFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *CentredFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int CentredFlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize CentredFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize CentredFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void CentredFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CentredFlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    qsizetype rowStart = 0;
    const auto placeRow = [&](qsizetype end, int rowWidth, int rowHeight) {
        // A row wider than the area starts at the left edge instead of at a negative offset.
        int x = area.x() + std::max(0, (area.width() - rowWidth) / 2);
        for (qsizetype i = rowStart; i < end; ++i) {
            const QSize hint = m_items[i]->sizeHint();
            if (apply)
                m_items[i]->setGeometry(QRect(QPoint(x, y + (rowHeight - hint.height()) / 2), hint));
            x += hint.width() + m_spacing;
        }
    };
    int rowWidth = 0;
    int rowHeight = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QSize hint = m_items[i]->sizeHint();
        // With an area of 100, spacing 4 and widths 40, 50 and 30: 40 fits, 94 fits, 128 does not.
        // The first row is 94 wide and starts at 3; the 30 opens the next.
        const int needed = rowWidth == 0 ? hint.width() : rowWidth + m_spacing + hint.width();
        // The test for a started row lets an item wider than the area have a row of its own.
        if (rowWidth > 0 && needed > area.width()) {
            placeRow(i, rowWidth, rowHeight);
            y += rowHeight + m_spacing;
            rowStart = i;
            rowWidth = hint.width();
            rowHeight = hint.height();
        } else {
            rowWidth = needed;
            rowHeight = std::max(rowHeight, hint.height());
        }
    }
    // The loop places a row only when the next one begins, so the last is still open here.
    placeRow(m_items.size(), rowWidth, rowHeight);
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}
