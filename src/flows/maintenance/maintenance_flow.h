#pragma once

#include "utils/async/lifetime_guard.h"

#include <memory>

// The side of a maintenance flow that the screen showing it implements: its
// questions, its notices and the way on. A flow's run may outlive the screen
// (work it has started runs to its end), so after every wait it asks or tells
// the screen anything only while the screen still exists and is shown.
class FlowScreen {
public:
    virtual ~FlowScreen() = default;

    virtual bool isShown() const = 0;
    // Ends with the screen.
    LifetimeGuard lifetime() const { return m_lifetime.guard(); }

private:
    Lifetime m_lifetime;
};

// One run of a flow: the flow is "asking" from its start and idle again at its
// end, and stays alive meanwhile even when its screen lets go of it.
template <class Flow>
class FlowRun {
public:
    explicit FlowRun(Flow &flow) : m_flow(flow.shared_from_this()) { m_flow->setState(Flow::State::asking); }
    ~FlowRun() { m_flow->setState(Flow::State::idle); }
    FlowRun(const FlowRun &) = delete;
    FlowRun &operator=(const FlowRun &) = delete;

private:
    std::shared_ptr<Flow> m_flow;
};
