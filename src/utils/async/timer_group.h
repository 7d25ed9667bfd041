#pragma once

#include "utils/async/clock.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <map>
#include <memory>

// The pauses and timers of one owner. cancelAll() (also run by the
// destructor) cancels every timer and fails every pause, so nothing of a gone
// owner stays scheduled and no pause outlives it.
class TimerGroup {
    struct Pause {
        Timer timer;
        Completer<void> done;
    };
    struct State {
        std::map<quint64, Pause> pauses;
        std::map<quint64, Timer> timers;
        quint64 next = 0;
    };

public:
    explicit TimerGroup(Clock &clock) : m_clock(clock), m_state(std::make_shared<State>()) {}
    ~TimerGroup() { cancelAll(std::make_exception_ptr(StateCancelled())); }
    TimerGroup(const TimerGroup &) = delete;
    TimerGroup &operator=(const TimerGroup &) = delete;

    // Thrown into pauses cut short by the destructor.
    struct StateCancelled : std::exception {
        const char *what() const noexcept override { return "cancelled"; }
    };

    // Completes after the delay; fails with the reason given to cancelAll().
    QCoro::Task<void> sleep(Clock::Duration delay)
    {
        auto state = m_state;
        const quint64 id = state->next++;
        Completer<void> done;
        state->pauses.emplace(id, Pause{m_clock.singleShot(delay, [done]() mutable { done.complete(); }), done});
        try {
            co_await done;
        } catch (...) {
            state->pauses.erase(id);
            throw;
        }
        state->pauses.erase(id);
    }

    // A periodic or single-shot timer owned by the group; remove() ends it early.
    quint64 add(Timer timer)
    {
        const quint64 id = m_state->next++;
        m_state->timers.emplace(id, std::move(timer));
        return id;
    }
    void remove(quint64 id) { m_state->timers.erase(id); }

    void cancelAll(std::exception_ptr reason)
    {
        auto pauses = std::exchange(m_state->pauses, {});
        auto timers = std::exchange(m_state->timers, {});
        timers.clear();
        for (auto &[id, pause] : pauses) {
            pause.timer.reset();
            pause.done.fail(reason);
        }
    }

private:
    Clock &m_clock;
    std::shared_ptr<State> m_state;
};
