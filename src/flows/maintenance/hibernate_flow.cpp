/*
 * Asks for confirmation, sends one sleep command and tells the outcome, while FlowRun keeps the
 * flow alive and makes it idle again at every return.
 */
#include "flows/maintenance/hibernate_flow.h"

#include "services/device/api_service.h"
#include "utils/failures.h"

HibernateFlow::HibernateFlow(ApiService &api, Screen &screen)
    : m_api(api), m_screen(screen)
{
}

void HibernateFlow::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

QCoro::Task<void> HibernateFlow::run()
{
    if (isRunning())
        co_return;
    const FlowRun<HibernateFlow> running(*this);
    const ScreenGuard guard(this, m_screen);
    // Taken before the question: if the session is no longer current at the answer, the command is
    // not sent and the user is told of a failure.
    const ApiService::SessionToken session = m_api.session();
    const bool yes = co_await m_screen.askToHibernate();
    if (!guard || !yes)
        co_return;
    setState(State::sending);
    std::optional<QString> failure;
    try {
        if (!m_api.isCurrent(session))
            throw DeviceDisconnectedException();
        co_await m_api.sleepDevice();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    m_screen.tellHibernated(failure);
}
