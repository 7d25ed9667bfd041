#pragma once

#include "utils/async/step_hold.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QWidget;

// Where the keyboard focus of the view's window is when a step starts, given
// back at the hold's end while the view is shown. A dialog that closes drops
// the focus or hands it to whatever comes next, and a control turned off for
// a step hands it on: without this, Escape and the keys reach nothing (or the
// wrong thing) until the user clicks into the view again.
struct FocusReturn {
    enum class When {
        // The step's dialogs held the keyboard throughout: the focus goes back.
        always,
        // The view stayed usable meanwhile: only a focus left nowhere, on a
        // hidden or disabled control, outside the view it was in, or on
        // `parked` (where the step put it while a control was off) goes back.
        lost,
    };
    When when = When::always;
    QWidget *parked = nullptr;
    // Asked when the widget the focus came from is gone or hidden; none (or
    // no answer): the nearest widget around the view that takes the focus.
    std::function<QWidget *()> fallback;
};

// Where the focus was, taken at a step's start.
struct FocusNote {
    QPointer<QWidget> before;
    bool wasInView = false;
};
FocusNote noteFocus(QWidget *view);
void giveFocusBack(QWidget *view, const FocusNote &note, const FocusReturn &how);

// noteFocus now, giveFocusBack at the hold's end.
StepHold focusReturn(QWidget *view, FocusReturn how = {});
