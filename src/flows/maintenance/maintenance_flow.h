#pragma once

#include "flows/flow_screen.h"

#include <memory>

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
