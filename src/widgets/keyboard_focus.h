#pragma once

#include "utils/async/step_hold.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

class QDialog;
class QFocusEvent;

// The kit's focus rules, in one place: a page shown in place of another takes
// the keyboard focus; a dialog or sheet gives it back when it closes; a view
// whose controls went away for a job gets it back when they return. None of
// them takes the focus out of an open dialog or sheet, whose keys (Escape
// first) must keep reaching it.

// The kit shows focus only where the keyboard brought it (Tab, Backtab, a
// shortcut): the focus a click gives draws nothing.
bool isKeyboardFocus(const QFocusEvent *event);

// The dialog or sheet drawn inside the widget's window on top of the others,
// or null when none is open.
QDialog *topOpenDialog(const QWidget *anyWidget);

// Gives the widget the keyboard focus of its window, unless a dialog or sheet
// is open over it (the widget is not inside the one on top). True when the
// widget has the focus afterwards.
bool moveFocusTo(QWidget *widget);

// The widget or the nearest one around it (inside its window) that can hold
// the focus for the screen it is on: shown, enabled, and either taking the
// focus or a screen that answers back requests. Null when there is none.
QWidget *nearestFocusHolder(QWidget *widget);

// Where the focus of a window was when something opened over it or in place
// of it: the widget and the widgets around it, and the widgets around the
// opener, for when that one is gone.
struct FocusNote {
    QPointer<QWidget> before;
    // before's parents, then the opener and its parents, up to the window.
    QList<QPointer<QWidget>> around;
    // Whether before was inside the view the note was taken for.
    bool wasInView = false;
};
FocusNote noteFocus(QWidget *view, QWidget *opener = nullptr);

// Gives the noted focus back: to the widget that had it when it is still
// shown and enabled, else to the nearest holder around it (or around the
// opener). False when nothing took it.
bool returnNotedFocus(const FocusNote &note);

// The focus around a dialog or sheet drawn inside a window: noted as it
// opens, given back as it closes (to the widget that had it, else the nearest
// holder around it or around the widget that opened the dialog).
class DialogFocusBack {
public:
    explicit DialogFocusBack(QWidget *opener) : m_opener(opener), m_host(opener ? opener->window() : nullptr) {}

    // Wraps the dialog's own change of visibility (apply).
    template <class Apply>
    void setVisible(const QWidget *dialog, bool visible, Apply apply)
    {
        const bool opens = visible && !dialog->isVisible();
        const bool closes = !visible && dialog->isVisible();
        if (opens)
            m_note = noteFocus(m_opener ? m_opener.data() : m_host.data(), m_opener);
        apply(visible);
        if (closes)
            returnNotedFocus(m_note);
    }

private:
    QPointer<QWidget> m_opener;
    QPointer<QWidget> m_host;
    FocusNote m_note;
};

// A page shown in place of another (pushed on a page stack, shown in place of
// a list or of a tab's page) takes the keyboard focus (its focus proxy when it
// has one, its first field, say), so that Escape and the Back key reach it at
// once; a click on its background gives the focus back to it.
void takePageFocus(QWidget *page);

// Gives the widget the keyboard focus of its window when that focus is lost:
// on no widget, or on one hidden or disabled, as when the controls that had it
// went away for a job. A focus that is somewhere usable stays where it is.
void takeLostFocus(QWidget *widget);

// A view whose control turned off for a step handed the focus on: at the
// step's end the focus goes back, when it was lost meanwhile (nowhere, on a
// hidden or disabled control, outside the view it was in, or on `parked`,
// where the step put it while the control was off).
struct FocusReturn {
    QWidget *parked = nullptr;
    // Asked when the widget the focus came from is gone or hidden; none (or
    // no answer): the nearest widget around the view that takes the focus.
    std::function<QWidget *()> fallback;
};
void giveFocusBack(QWidget *view, const FocusNote &note, const FocusReturn &how);

// noteFocus now, giveFocusBack at the hold's end.
StepHold focusReturn(QWidget *view, FocusReturn how = {});

// Awaits a question put in a dialog, then puts the focus on the widget (when
// it is still there): for a view whose keys go to one control after its
// questions, wherever the focus was when they opened.
template <class T>
QCoro::Task<T> withFocusAfter(QWidget *widget, QCoro::Task<T> asking)
{
    const QPointer<QWidget> after(widget);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(asking);
        moveFocusTo(after);
    } else {
        T answer = co_await std::move(asking);
        moveFocusTo(after);
        co_return answer;
    }
}
