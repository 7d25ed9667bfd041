/*
 * Loads the Wi-Fi form and sends it back, moving the state from loading to editing to saving.
 * load() remembers the session, and save() works only in editing and with that session still
 * current. Two holds undo the saving state and the sending flag when a save ends early.
 */
#include "flows/maintenance/wifi_setup_flow.h"

#include "flows/maintenance/maintenance_rules.h"
#include "utils/async/background_task.h"
#include "utils/async/step_hold.h"
#include "utils/failures.h"

WifiSetupFlow::WifiSetupFlow(ApiService &api, Screen &screen) : m_api(api), m_screen(screen) {}

void WifiSetupFlow::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

QCoro::Task<void> WifiSetupFlow::load()
{
    const ScreenGuard guard(this, m_screen);
    m_session = m_api.session();
    QString text;
    std::optional<QString> failure;
    try {
        text = co_await m_api.getAltrovaConfig();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    // Checked after the answer, since the session may change during the request. The state then
    // stays loading, so save() has no effect.
    if (!failure && !m_api.isCurrent(m_session))
        failure = StateError(kLoggerChanged).toString();
    if (failure) {
        m_screen.tellLoadFailed(*failure);
        co_return;
    }
    // Filled before the state turns to editing, so save() is refused until the form holds the
    // logger's values.
    m_screen.fillForm(wifiSetupValues(text));
    setState(State::editing);
}

QCoro::Task<void> WifiSetupFlow::save(WifiSetupValues values)
{
    const ScreenGuard guard(this, m_screen);
    if (m_state != State::editing)
        co_return;
    if (!m_api.isCurrent(m_session)) {
        // The form holds another logger's values.
        m_screen.tellSaveFailed(StateError(kLoggerChanged).toString());
        co_return;
    }
    setState(State::saving);
    // Editing again at every ending but a save that reached the logger, a
    // return at a guard included: Save stays off only while the logger restarts.
    bool sent = false;
    // The callback reads sent when save() ends, so sent has to be declared before this hold to
    // outlive it.
    const StepHold saving(LifetimeGuard(this), [this, &sent] {
        if (!sent)
            setState(State::editing);
    });
    const FormFields form = wifiSetupForm(values);
    m_sending = true;
    emit sendingChanged();
    StepHold onItsWay(LifetimeGuard(this), [this] {
        m_sending = false;
        emit sendingChanged();
    });
    auto request = m_api.saveWifi(form);
    const std::optional<QString> failure = co_await failureOf(std::move(request));
    // Set before the returns below, because the hold reads it at each of them, even when the
    // screen is gone.
    sent = !failure;
    // Ended before the question, so isSending() covers the request and not the wait for the user.
    onItsWay.release();
    if (!guard)
        co_return;
    if (failure) {
        m_screen.tellSaveFailed(*failure);
        co_return;
    }
    // Saving stays on behind the question: the logger is restarting.
    const bool confirmed = co_await m_screen.askRestarted();
    if (!guard)
        co_return;
    if (confirmed)
        m_screen.finish();
}
