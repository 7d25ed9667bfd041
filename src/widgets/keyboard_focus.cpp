#include "widgets/keyboard_focus.h"

#include "widgets/back_request.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>

namespace {
bool usable(const QWidget *w)
{
    return w && w->isVisible() && w->isEnabled();
}

bool takesFocus(const QWidget *w)
{
    return usable(w) && w->focusPolicy() != Qt::NoFocus;
}

bool holdsFocus(const QWidget *w)
{
    return usable(w) && (w->focusPolicy() != Qt::NoFocus || isBackRequestScreen(w));
}

// The view itself or the nearest widget around it, inside its window, that takes the focus.
QWidget *focusableAround(QWidget *view)
{
    for (QWidget *w = view; w && !w->isWindow(); w = w->parentWidget())
        if (takesFocus(w))
            return w;
    return nullptr;
}

void addWithParents(QList<QPointer<QWidget>> &list, QWidget *from)
{
    for (QWidget *w = from; w && !w->isWindow(); w = w->parentWidget())
        list << w;
}
} // namespace

bool isKeyboardFocus(const QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

QDialog *topOpenDialog(const QWidget *anyWidget)
{
    const QWidget *window = anyWidget ? anyWidget->window() : nullptr;
    if (!window)
        return nullptr;
    // The stacking order: a dialog raised when it opened is the last child.
    const QObjectList &children = window->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto *dialog = qobject_cast<QDialog *>(*it);
        if (dialog && !dialog->isWindow() && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

bool moveFocusTo(QWidget *widget)
{
    if (!usable(widget))
        return false;
    const QDialog *top = topOpenDialog(widget);
    if (top && top != widget && !top->isAncestorOf(widget))
        return false;
    if (!widget->hasFocus())
        widget->setFocus(Qt::OtherFocusReason);
    return true;
}

QWidget *nearestFocusHolder(QWidget *widget)
{
    for (QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (holdsFocus(w))
            return w;
    return nullptr;
}

FocusNote noteFocus(QWidget *view, QWidget *opener)
{
    FocusNote note;
    if (!view)
        return note;
    note.before = view->window()->focusWidget();
    note.wasInView = note.before && view->isAncestorOf(note.before);
    if (note.before)
        addWithParents(note.around, note.before->parentWidget());
    addWithParents(note.around, opener);
    return note;
}

bool returnNotedFocus(const FocusNote &note)
{
    if (usable(note.before))
        return moveFocusTo(note.before);
    for (const QPointer<QWidget> &w : note.around)
        if (holdsFocus(w))
            return moveFocusTo(w);
    return false;
}

void takePageFocus(QWidget *page)
{
    if (!page)
        return;
    QWidget *holder = page;
    while (holder->focusProxy())
        holder = holder->focusProxy();
    if (holder->focusPolicy() == Qt::NoFocus)
        holder->setFocusPolicy(Qt::ClickFocus);
    if (!page->isVisible())
        return;
    // A page that put the focus on one of its own controls keeps it there.
    const QWidget *focus = page->window()->focusWidget();
    if (focus && (focus == page || page->isAncestorOf(focus)) && usable(focus))
        return;
    moveFocusTo(page);
}

void takeLostFocus(QWidget *widget)
{
    if (!usable(widget))
        return;
    // Another window's focus (an open file dialog, say) is not this window's to take.
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() != widget->window())
        return;
    if (!focus)
        focus = widget->window()->focusWidget();
    if (usable(focus))
        return;
    moveFocusTo(widget);
}

void giveFocusBack(QWidget *view, const FocusNote &note, const FocusReturn &how)
{
    if (!view || !view->isVisible())
        return;
    QWidget *now = view->window()->focusWidget();
    const bool movedOut = note.wasInView && now && !view->isAncestorOf(now);
    // A control inside may hold the focus without taking it by a click or Tab
    // (a view that kept the focus of a control it turned off).
    if (usable(now) && now != how.parked && !movedOut)
        return;
    // Only a focus the view had is the view's to give back: one that was already
    // outside (handed on as a control inside turned off) is not.
    QWidget *target = note.wasInView && takesFocus(note.before) ? note.before.data() : nullptr;
    if (!target && how.fallback)
        target = how.fallback();
    if (!takesFocus(target))
        target = focusableAround(view);
    if (target && target != now)
        moveFocusTo(target);
}

StepHold focusReturn(QWidget *view, FocusReturn how)
{
    const FocusNote note = noteFocus(view);
    const QPointer<QWidget> viewRef = view;
    // The parked control may go before the hold ends.
    const QPointer<QWidget> parked = how.parked;
    return StepHold(LifetimeGuard(view), [viewRef, note, parked, how]() mutable {
        how.parked = parked;
        giveFocusBack(viewRef, note, how);
    });
}
