#pragma once

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFocusEvent>
#include <QPointer>
#include <QWidget>

#include <type_traits>
#include <utility>

// The kit shows focus only where the keyboard brought it (Tab, Backtab, a
// shortcut): the focus a click gives draws nothing.
inline bool isKeyboardFocus(const QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Gives the widget the keyboard focus of its window when that focus is lost:
// on no widget, or on one hidden or disabled, as when a dialog over the
// window has closed, or the controls that had it went away for a job. Escape,
// Tab and the keys then reach the screen again without a click. A focus that
// is somewhere usable (another control, an open dialog) stays where it is.
inline void takeLostFocus(QWidget *widget)
{
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() != widget->window())
        return;
    if (!focus)
        focus = widget->window()->focusWidget();
    if (focus && focus->isVisible() && focus->isEnabled())
        return;
    widget->setFocus(Qt::OtherFocusReason);
}

// Awaits a question put in a dialog over the widget's window, then gives the
// focus that the dialog took with it back to the widget (when it still exists).
template <class T>
QCoro::Task<T> withFocusBack(QWidget *widget, QCoro::Task<T> asking)
{
    const QPointer<QWidget> back(widget);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(asking);
        takeLostFocus(back);
    } else {
        T answer = co_await std::move(asking);
        takeLostFocus(back);
        co_return answer;
    }
}
