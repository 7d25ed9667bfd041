#pragma once

#include "utils/async/lifetime_guard.h"

#include <functional>
#include <utility>

// What a step sets up for its own duration (a busy flag, a phase without a
// way out, a sending flag), taken at the step's start and undone when the
// hold ends: every return of the step, at a guard, after a failure or by an
// exception, undoes it, and none can forget to. The undo runs only while its
// owner still exists. Moving hands the hold on; release() undoes at once.
class StepHold {
public:
    StepHold() = default;
    StepHold(LifetimeGuard owner, std::function<void()> undo) : m_owner(std::move(owner)), m_undo(std::move(undo)) {}
    ~StepHold() { release(); }

    StepHold(StepHold &&other) noexcept : m_owner(std::move(other.m_owner)), m_undo(std::exchange(other.m_undo, {})) {}
    StepHold &operator=(StepHold &&other) noexcept
    {
        if (this != &other) {
            release();
            m_owner = std::move(other.m_owner);
            m_undo = std::exchange(other.m_undo, {});
        }
        return *this;
    }
    StepHold(const StepHold &) = delete;
    StepHold &operator=(const StepHold &) = delete;

    explicit operator bool() const { return bool(m_undo); }

    // Undoes now (once), when the owner is still there.
    void release()
    {
        std::function<void()> undo = std::exchange(m_undo, {});
        if (undo && m_owner)
            undo();
    }

private:
    LifetimeGuard m_owner{static_cast<const QObject *>(nullptr)};
    std::function<void()> m_undo;
};
