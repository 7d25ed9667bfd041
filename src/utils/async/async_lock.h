/*
 * Lets coroutines take turns at a resource: lock() yields a Guard, and the lock is held until that
 * Guard is unlocked, overwritten or destroyed. The lock, its guards and its waiting coroutines
 * share one State, so a guard stays valid after the AsyncLock itself is gone. State has no mutex
 * of its own, so its users must not touch it from several threads at once.
 */
#pragma once

#include "utils/async/completer.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>

// Asynchronous mutual exclusion with first-in, first-out hand-over.
class AsyncLock {
    struct State {
        bool locked = false;
        std::deque<Completer<void>> waiters;
    };

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard &&other) noexcept : m_state(std::move(other.m_state)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                // Gives up the lock held so far before taking over the other one, so its next
                // waiter is not left stranded.
                unlock();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        bool ownsLock() const { return static_cast<bool>(m_state); }

        void unlock()
        {
            // Emptying the member first makes a second unlock(), or the destructor after an
            // explicit unlock(), do nothing.
            auto state = std::move(m_state);
            m_state.reset();
            if (!state)
                return;
            if (state->waiters.empty()) {
                state->locked = false;
                return;
            }
            // Hand the lock to the next waiter; it stays locked.
            auto next = state->waiters.front();
            state->waiters.pop_front();
            next.complete();
        }

    private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    AsyncLock() : m_state(std::make_shared<State>()) {}

    QCoro::Task<Guard> lock()
    {
        auto state = m_state;
        if (!state->locked) {
            state->locked = true;
            co_return Guard(state);
        }
        // Copies of a Completer share their state, so completing the queued copy wakes this
        // coroutine. It need not set locked afterwards, because unlock() leaves it true on a
        // hand-over.
        Completer<void> turn;
        state->waiters.push_back(turn);
        co_await turn.future();
        co_return Guard(state);
    }

    bool isLocked() const { return m_state->locked; }
    int waiting() const { return static_cast<int>(m_state->waiters.size()); }

private:
    std::shared_ptr<State> m_state;
};
