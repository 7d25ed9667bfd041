#include "flows/maintenance/hibernate_flow.h"

#include "services/device/api_service.h"
#include "utils/failures.h"

HibernateFlow::HibernateFlow(ApiService &api, Screen &screen)
    : m_api(api), m_screen(screen), m_screenAlive(screen.lifetime())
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
    const ApiService::SessionToken session = m_api.session();
    const bool yes = co_await m_screen.askToHibernate();
    if (!screenShown() || !yes)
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
    if (!screenShown())
        co_return;
    m_screen.tellHibernated(failure);
}
