#include "views/maintenance/focus_return.h"

#include <QPointer>
#include <QWidget>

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

StepHold focusReturn(QWidget *view, FocusReturn how)
{
    const QPointer<QWidget> before = view->window()->focusWidget();
    const bool wasInView = before && view->isAncestorOf(before);
    const QPointer<QWidget> viewRef = view;
    const QPointer<QWidget> parked = how.parked;
    return StepHold(LifetimeGuard(view), [before, wasInView, viewRef, parked, how] {
        if (!viewRef->isVisible())
            return;
        QWidget *now = viewRef->window()->focusWidget();
        if (how.when == FocusReturn::When::lost) {
            const bool movedOut = wasInView && now && !viewRef->isAncestorOf(now);
            if (takesFocus(now) && now != parked && !movedOut)
                return;
        }
        QWidget *target = takesFocus(before) ? before.data() : nullptr;
        if (!target && how.fallback)
            target = how.fallback();
        if (!takesFocus(target))
            target = focusableAround(viewRef);
        if (target && target != now)
            target->setFocus(Qt::OtherFocusReason);
    });
}
