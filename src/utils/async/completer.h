#pragma once

#include "utils/async/resume_queue.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// One-shot result that coroutines can await. Copies share one state; the first
// complete() or fail() wins, later ones are ignored. Waiters resume in the
// order they started waiting, from the event loop of the thread that made the
// completer: never inside the complete() or fail() call, so whoever completes
// may go on changing its state afterwards.
template <class T = void>
class Completer {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::variant<std::monostate, Value, std::exception_ptr> result;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        std::shared_ptr<ResumeQueue> owner = ResumeQueue::forCurrentThread();
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->done; }

    template <class U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value)
    {
        if (m_state->done)
            return false;
        m_state->result.template emplace<1>(std::move(value));
        finish();
        return true;
    }

    template <class U = T>
        requires std::is_void_v<U>
    bool complete()
    {
        if (m_state->done)
            return false;
        m_state->result.template emplace<1>();
        finish();
        return true;
    }

    bool fail(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->result.template emplace<2>(std::move(error));
        finish();
        return true;
    }

    template <class E>
    bool failWith(E error)
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<> h) { m_state->waiters.push_back(h); }
        T await_resume()
        {
            if (m_state->result.index() == 2)
                std::rethrow_exception(std::get<2>(m_state->result));
            if constexpr (!std::is_void_v<T>)
                return std::get<1>(m_state->result);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter future() const { return Awaiter(m_state); }
    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        // Each waiter's awaiter keeps the state alive until it resumes.
        for (auto h : waiters)
            m_state->owner->post(h);
    }

    std::shared_ptr<State> m_state;
};
