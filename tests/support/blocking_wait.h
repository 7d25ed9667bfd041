#pragma once

#include "utils/failures.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace blocking_wait_detail {
template <class A>
decltype(auto) awaiterOf(A &&a)
{
    if constexpr (requires { std::forward<A>(a).operator co_await(); })
        return std::forward<A>(a).operator co_await();
    else
        return std::forward<A>(a);
}
template <class A>
using ResultOf = decltype(awaiterOf(std::declval<A>()).await_resume());
} // namespace blocking_wait_detail

// Runs a nested event loop until the awaitable finishes and returns its result
// or rethrows its failure. (QCoro 0.8's waitFor never returns when the task
// throws.) A task still running after the limit throws TimeoutException; it
// goes on running but can no longer touch this frame.
template <class Awaitable>
auto blockingWait(Awaitable &&awaitable, std::chrono::milliseconds limit = std::chrono::minutes(2))
{
    using T = blocking_wait_detail::ResultOf<Awaitable &&>;
    using Value = std::conditional_t<std::is_void_v<T>, bool, std::remove_cvref_t<T>>;
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<Value> result;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    auto runner = [](std::shared_ptr<State> state, std::remove_cvref_t<Awaitable> awaitable) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(awaitable);
                state->result.emplace(true);
            } else {
                state->result.emplace(co_await std::move(awaitable));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (state->loop)
            state->loop->quit();
    };
    auto task = runner(state, std::forward<Awaitable>(awaitable));
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TimeoutException(QStringLiteral("blockingWait: still running after %1 ms").arg(limit.count()));
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}
