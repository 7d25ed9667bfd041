/*
 * Runs the erase as two coroutines. run() asks, shows the erase and waits for its closing, while
 * erase() sends the request and reports through m_state and m_failure. The request does not own
 * the flow, so erase() checks after its await that the flow still exists.
 */
#include "flows/maintenance/delete_flight_data_flow.h"

#include "services/device/api_service.h"
#include "utils/failures.h"

#include <QCoro/QCoroTimer>

#include <chrono>

DeleteFlightDataFlow::DeleteFlightDataFlow(ApiService &api, Screen &screen)
    : m_api(api), m_screen(screen)
{
}

void DeleteFlightDataFlow::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

QCoro::Task<void> DeleteFlightDataFlow::run()
{
    if (isRunning())
        co_return;
    const FlowRun<DeleteFlightDataFlow> running(*this);
    const ScreenGuard guard(this, m_screen);
    // Taken before the question, so that a yes given after the session changed ends as a failure
    // and sends no request.
    const ApiService::SessionToken session = m_api.session();
    const bool yes = co_await m_screen.askToDelete();
    if (!guard || !yes)
        co_return;

    m_failure.clear();
    setState(State::erasing);
    QCoro::Task<void> closed = m_screen.showErase();
    // After the erase's first frame.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Not awaited: the task starts at once and ends by itself, while run() waits only for the
    // closing.
    erase(m_api.isCurrent(session));
    co_await std::move(closed);
    if (!guard)
        co_return;
    m_screen.goHome();
}

// One request, which runs to its end even when the erase is closed or the flow is gone.
QCoro::Task<void> DeleteFlightDataFlow::erase(bool sameLogger)
{
    const LifetimeGuard alive(this);
    ApiService &api = m_api;
    std::optional<QString> failure;
    try {
        if (!sameLogger)
            throw DeviceDisconnectedException();
        co_await api.eraseDevice();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Only while the erase still shows it.
    if (!alive || m_state != State::erasing)
        co_return;
    // Set before the state, because setState() emits changed() and a listener may read failure()
    // right then.
    m_failure = failure.value_or(QString());
    setState(failure ? State::failed : State::erased);
}
