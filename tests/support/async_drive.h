#pragma once

#include "fakes/manual_clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Runs tasks on the manual clock: time moves in small steps until the task is
// done (or the budget of clock time is spent), with no wall-clock waits.
// (QCoro::waitFor never returns when the task fails, so it is not used here.)
template <class T>
class DrivenTask {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };

public:
    explicit DrivenTask(QCoro::Task<T> task) : m_state(std::make_shared<State>())
    {
        auto runner = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    s->value.emplace();
                } else {
                    s->value.emplace(co_await std::move(t));
                }
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto running = runner(std::move(task), m_state);
        Q_UNUSED(running);
    }

    bool isDone() const { return m_state->done; }
    bool failed() const { return m_state->done && m_state->error; }
    std::exception_ptr error() const { return m_state->error; }

    // Moves the clock until done; false when the budget ran out first.
    bool run(ManualClock &clock, std::chrono::milliseconds budget = std::chrono::minutes(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(10))
    {
        const qint64 end = clock.elapsedMs() + budget.count();
        clock.runDue();
        QCoreApplication::processEvents();
        while (!m_state->done && clock.elapsedMs() < end) {
            clock.advance(step);
            QCoreApplication::processEvents();
        }
        return m_state->done;
    }

    T result()
    {
        if (!m_state->done)
            throw std::logic_error("task not finished");
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    std::shared_ptr<State> m_state;
};

// Drives the task to its end and returns its result (or throws its failure).
template <class T>
T drive(ManualClock &clock, QCoro::Task<T> task, std::chrono::milliseconds budget = std::chrono::minutes(10))
{
    DrivenTask<T> driven(std::move(task));
    if (!driven.run(clock, budget))
        throw std::runtime_error("task did not finish within the clock budget");
    return driven.result();
}
