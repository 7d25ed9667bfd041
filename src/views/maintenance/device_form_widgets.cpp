/*
 * Supplies small building blocks for forms and a layout that wraps its items like words in a
 * paragraph. One routine, arrange, both measures and places the items, so heightForWidth and
 * setGeometry break lines by the same rule. The layout owns the items given to addItem and deletes
 * those still left when it is destroyed.
 */
#include "views/maintenance/device_form_widgets.h"

#include "widgets/app_theme.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace DeviceFormWidgets {

void showSuccess(QWidget *anyWidget, const QString &text)
{
    SnackBarHost::show(anyWidget, MessageKind::success, text);
}

void showFailure(QWidget *anyWidget, const QString &text)
{
    SnackBarHost::show(anyWidget, MessageKind::failure, text);
}

QWidget *spinnerPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    auto *spinner = new CircularProgress(page);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

PlainLabel *sectionTitle(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setFont(AppTheme::font(16, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

} // namespace DeviceFormWidgets

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

// Ownership passes to the caller. An index out of range gives null, which is what ends the
// destructor's loop.
QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Takes the largest width and height among single items, not their sum, so the layout may shrink
// to one item per line.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The first item of a line stays there even when it is too wide. With a width of 200 and a
        // gap of 16, an item of 84 after one of 100 ends at exactly 200 and fits; one of 85 wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}
