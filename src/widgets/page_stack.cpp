/*
 * Keeps the pages in stack order as the indexes of a QStackedWidget: 0 is the root, the last is
 * the top. Each way of closing pages takes them off through removeTop, then shows the new last
 * page and emits pagesChanged once, however many pages went.
 */
#include "widgets/page_stack.h"

#include "widgets/keyboard_focus.h"

PageStack::PageStack(QWidget *root, QWidget *parent) : QStackedWidget(parent)
{
    addWidget(root);
    setCurrentIndex(0);
}

PageStack *PageStack::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(w))
            return stack;
    }
    return nullptr;
}

QWidget *PageStack::root() const
{
    return widget(0);
}

QWidget *PageStack::top() const
{
    return widget(count() - 1);
}

void PageStack::push(QWidget *page)
{
    addWidget(page);
    setCurrentWidget(page);
    takePageFocus(page);
    emit pagesChanged();
}

// Does not check for the root: callers make sure that a page is above it.
void PageStack::removeTop()
{
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    page->hide();
    // Later: the page may be the one whose button asked to close it.
    page->deleteLater();
}

bool PageStack::pop()
{
    if (count() <= 1)
        return false;
    removeTop();
    setCurrentIndex(count() - 1);
    emit pagesChanged();
    return true;
}

void PageStack::popPage(QWidget *page)
{
    const int index = indexOf(page);
    // -1 is a page not in this stack and 0 is the root; both stay untouched.
    if (index <= 0)
        return;
    // With five pages and index 2, pages 4, 3 and 2 go and page 1 is shown.
    while (count() > index)
        removeTop();
    setCurrentIndex(count() - 1);
    emit pagesChanged();
}

bool PageStack::popPageHolding(QWidget *widget)
{
    PageStack *stack = of(widget);
    if (!stack)
        return false;
    QWidget *page = widget;
    // Climbs to the stack's direct child, the only level indexOf knows.
    while (page->parentWidget() && page->parentWidget() != stack)
        page = page->parentWidget();
    stack->popPage(page);
    return true;
}

void PageStack::popToRoot()
{
    if (count() <= 1)
        return;
    while (count() > 1)
        removeTop();
    setCurrentIndex(0);
    emit pagesChanged();
}
