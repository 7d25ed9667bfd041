/*
 * Loads a logger's types and settings into members that the screen edits, then sends them back as
 * one form. The session taken in load() ties both halves together: save() refuses once it is no
 * longer current. Nothing here keeps the flow alive, so the guard is tested after each await
 * before members are touched.
 */
#include "flows/maintenance/device_settings_flow.h"

#include "utils/debug_print.h"
#include "flows/maintenance/maintenance_rules.h"
#include "utils/async/background_task.h"
#include "utils/async/step_hold.h"
#include "utils/failures.h"

DeviceSettingsFlow::DeviceSettingsFlow(ApiService &api, Screen &screen) : m_api(api), m_screen(screen) {}

QCoro::Task<void> DeviceSettingsFlow::load()
{
    const ScreenGuard guard(this, m_screen);
    m_session = m_api.session();
    std::optional<QString> failure;
    try {
        // Called after each answer: a session change during a request throws into the handler
        // below, so the load ends as a failure instead of mixing the values of two loggers.
        const auto stale = [this] {
            if (!m_api.isCurrent(m_session))
                throw StateError(kLoggerChanged);
        };
        const QJsonObject status = co_await m_api.getFlashStatus();
        if (!guard)
            co_return;
        stale();
        m_fwType = readFwType(status);
        const std::optional<QJsonObject> hw = co_await m_api.getHwStatus();
        if (!guard)
            co_return;
        stale();
        m_hwType = readHwType(hw);
        const QString text = co_await m_api.getAltrovaConfig();
        if (!guard)
            co_return;
        stale();
        m_settings = parseAltrovaConfig(text);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // A failed request skips the guard tests inside the try block, so the guard is tested again
    // before the members are written.
    if (!guard)
        co_return;
    if (failure)
        debugPrint(QStringLiteral("Error loading config: ") + *failure);
    m_isLoading = false;
    // Without the logger's values a save would overwrite them with defaults.
    m_loadFailure = failure;
    emit changed();
}

QCoro::Task<void> DeviceSettingsFlow::save()
{
    const ScreenGuard guard(this, m_screen);
    if (m_isLoading || m_loadFailure)
        co_return;
    if (!m_api.isCurrent(m_session)) {
        // These values were read from another logger.
        m_screen.tellSaveFailed(StateError(kLoggerChanged).toString());
        co_return;
    }
    applyFirmwareConfig(m_fwType, m_settings);
    // Built before the request starts, so edits made while the save is on its way do not enter it.
    const FormFields form = altrovaSettingsForm(m_settings);
    // Until its outcome is told, at every ending.
    ++m_saves;
    emit savingChanged();
    StepHold onItsWay(LifetimeGuard(this), [this] {
        // A count and not a flag: when the first of two overlapping saves ends, 1 is left and
        // isSaving() stays true.
        --m_saves;
        emit savingChanged();
    });
    auto saving = m_api.saveAltrovaConfig(form);
    const std::optional<QString> failure = co_await failureOf(std::move(saving));
    onItsWay.release();
    if (!guard)
        co_return;
    if (failure) {
        m_screen.tellSaveFailed(*failure);
        co_return;
    }
    m_screen.tellSaved();
}
