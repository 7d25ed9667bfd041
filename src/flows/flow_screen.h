#pragma once

#include "utils/async/lifetime_guard.h"

#include <QObject>

class ScreenGuard;

// The side of a flow that the screen showing it implements, as the flow's
// nested Screen; the screen holds the flow (a shared_ptr, so a step that must
// not be cut can keep it). A flow's steps may outlive the screen, or its being
// shown, so after every wait they ask or tell the screen anything only while a
// ScreenGuard holds.
class FlowScreen {
public:
    virtual ~FlowScreen() = default;

    virtual bool isShown() const = 0;

private:
    friend class ScreenGuard;
    // Ends with the screen.
    Lifetime m_lifetime;
};

// ViewGuard's kind for a flow: taken before a wait, while the flow and its
// screen are known to exist; after it, it holds while the flow still exists
// and its screen still exists and is shown. Steps that run on without the
// screen (a store, a command, a download) check a LifetimeGuard or nothing.
class ScreenGuard {
public:
    ScreenGuard(const QObject *flow, const FlowScreen &screen)
        : m_flow(flow), m_screenAlive(screen.m_lifetime), m_screen(&screen)
    {
    }

    explicit operator bool() const { return m_flow && m_screenAlive && m_screen->isShown(); }

private:
    LifetimeGuard m_flow;
    LifetimeGuard m_screenAlive;
    const FlowScreen *m_screen;
};
