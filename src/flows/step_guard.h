#pragma once

#include "flows/flow_screen.h"
#include "utils/async/attempts.h"
#include "utils/async/lifetime_guard.h"

#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

// Everything one step of a flow depends on, taken before its first wait and
// tested once after each, so a new wait cannot leave one of them out. First
// its owner: the flow and its shown screen (a ScreenGuard) for the screen's
// own steps, the flow alone (a LifetimeGuard) for a step that runs on without
// the screen, nothing for a service-side step. Then every attempt the step
// belongs to (a run, a poll, an upload, the logger's session, a stored
// choice) must still be the current one. The attempts are asked only while
// the owner holds, so they may be the flow's own members.
class StepGuard {
public:
    // A service-side step: its attempts alone.
    StepGuard() = default;
    explicit StepGuard(ScreenGuard screen) : m_owner(screen) {}
    explicit StepGuard(LifetimeGuard owner) : m_owner(owner) {}

    // This guard, and `token` still current at `source` (an Attempts, the
    // ApiService's session, ...).
    template <class Source>
    StepGuard with(const Source &source, Attempts::Token token) const
    {
        StepGuard more = *this;
        more.m_attempts.push_back([&source, token, alive = sourceAlive(source)] { return alive() && source.isCurrent(token); });
        return more;
    }
    // The same for a source whose check has a name of its own.
    template <class Source>
    StepGuard with(const Source &source, bool (Source::*check)(Attempts::Token) const, Attempts::Token token) const
    {
        StepGuard more = *this;
        more.m_attempts.push_back(
            [&source, check, token, alive = sourceAlive(source)] { return alive() && (source.*check)(token); });
        return more;
    }

    explicit operator bool() const
    {
        const bool ownerHolds = std::visit(
            [](const auto &owner) {
                if constexpr (std::is_same_v<std::decay_t<decltype(owner)>, std::monostate>)
                    return true;
                else
                    return bool(owner);
            },
            m_owner);
        if (!ownerHolds)
            return false;
        for (const std::function<bool()> &current : m_attempts) {
            if (!current())
                return false;
        }
        return true;
    }

private:
    // A service asked with no owner, or after its owner (a step that runs on
    // while the app's services go, as at the end of a run) may be gone itself.
    template <class Source>
    static std::function<bool()> sourceAlive(const Source &source)
    {
        if constexpr (std::is_base_of_v<QObject, Source>)
            return [guard = LifetimeGuard(&source)] { return bool(guard); };
        else
            return [] { return true; };
    }

    std::variant<std::monostate, ScreenGuard, LifetimeGuard> m_owner;
    std::vector<std::function<bool()>> m_attempts;
};
