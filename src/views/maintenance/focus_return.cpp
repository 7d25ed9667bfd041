#include "views/maintenance/focus_return.h"

namespace {
bool takesFocus(const QWidget *w)
{
    return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

// The view itself or the nearest widget around it, inside its window, that takes the focus.
QWidget *focusableAround(QWidget *view)
{
    for (QWidget *w = view; w && !w->isWindow(); w = w->parentWidget())
        if (takesFocus(w))
            return w;
    return nullptr;
}
} // namespace

FocusNote noteFocus(QWidget *view)
{
    FocusNote note;
    note.before = view->window()->focusWidget();
    note.wasInView = note.before && view->isAncestorOf(note.before);
    return note;
}

void giveFocusBack(QWidget *view, const FocusNote &note, const FocusReturn &how)
{
    if (!view->isVisible())
        return;
    QWidget *now = view->window()->focusWidget();
    if (how.when == FocusReturn::When::lost) {
        const bool movedOut = note.wasInView && now && !view->isAncestorOf(now);
        // A control inside may hold the focus without taking it by a click or Tab
        // (a view that kept the focus of a control it turned off).
        const bool usable = now && now->isVisible() && now->isEnabled();
        if (usable && now != how.parked && !movedOut)
            return;
    }
    // Only a focus the view had is the view's to give back: one that was already
    // outside (handed on as a control inside turned off) is not.
    QWidget *target = note.wasInView && takesFocus(note.before) ? note.before.data() : nullptr;
    if (!target && how.fallback)
        target = how.fallback();
    if (!takesFocus(target))
        target = focusableAround(view);
    if (target && target != now)
        target->setFocus(Qt::OtherFocusReason);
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
