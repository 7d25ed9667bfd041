/*
 * Builds two kinds of vertically scrolling areas and returns their scroll area, column and layout
 * for the caller to fill. Both start from the same frameless scroll area; the page puts its column
 * inside a centering layout, while the dialog list scrolls the column itself. Only the page gets a
 * ScrollBarMargin, an event filter that adjusts the centering layout as the scroll bar comes and
 * goes.
 */
#include "widgets/page_column.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

class ScrollBarMargin : public QObject {
public:
    // Copies the layout's margins as the base for every later change, so they must be set before
    // this runs.
    ScrollBarMargin(QScrollArea *scroll, QLayout *centering)
        : QObject(scroll), m_centering(centering), m_margins(centering->contentsMargins())
    {
        // The area shows and hides the bar's container, not the bar.
        m_bar = scroll->verticalScrollBar()->parentWidget();
        m_bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_bar && (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        if (!m_centering)
            return;
        // isHidden() asks about the container alone, so a page whose window is not shown yet still
        // gets the right answer.
        const int taken = m_bar->isHidden() ? 0 : m_bar->width();
        // Starts from the base margins each time, so the bar's width is never taken off twice: a
        // right margin of 24 becomes 14 beside a bar of 10, and 0 beside one of 30.
        QMargins margins = m_margins;
        margins.setRight(std::max(0, m_margins.right() - taken));
        if (m_centering->contentsMargins() != margins)
            m_centering->setContentsMargins(margins);
    }

    QPointer<QLayout> m_centering;
    QWidget *m_bar;
    QMargins m_margins;
};

// Scrolls vertically only, with no frame and no fill of its own.
QScrollArea *newVerticalScroll(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

void centreBesideScrollBar(QScrollArea *scroll, QLayout *centering)
{
    // The scroll area is its parent and deletes it.
    new ScrollBarMargin(scroll, centering);
}

PageColumn makePageColumn(QWidget *parent, int maxWidth, const QMargins &margins, int spacing)
{
    PageColumn page;
    page.scroll = newVerticalScroll(parent);

    auto *content = new QWidget;
    auto *centering = new QHBoxLayout(content);
    centering->setContentsMargins(margins);
    page.column = new QWidget(content);
    page.column->setMaximumWidth(maxWidth);
    page.layout = new QVBoxLayout(page.column);
    page.layout->setContentsMargins(0, 0, 0, 0);
    page.layout->setSpacing(spacing);
    // The column takes the full width up to its maximum, then the layout centres it: 1000 pixels
    // between the margins and a maximum of 600 leave 200 on each side.
    centering->addWidget(page.column, 1);
    page.scroll->setWidget(content);
    centreBesideScrollBar(page.scroll, centering);
    // setWidget makes the content fill itself with the window colour.
    content->setAutoFillBackground(false);
    return page;
}

PageColumn makeDialogList(QWidget *parent, const QMargins &margins, int spacing)
{
    PageColumn list;
    list.scroll = newVerticalScroll(parent);
    list.column = new QWidget;
    list.layout = new QVBoxLayout(list.column);
    list.layout->setContentsMargins(margins);
    list.layout->setSpacing(spacing);
    list.scroll->setWidget(list.column);
    // setWidget makes the column fill itself with the window colour.
    list.column->setAutoFillBackground(false);
    return list;
}
