#pragma once

#include <QFocusEvent>

// The kit shows focus only where the keyboard brought it (Tab, Backtab, a
// shortcut): the focus a click gives draws nothing.
inline bool isKeyboardFocus(const QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}
