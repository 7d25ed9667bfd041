/*
 * Keeps the theme mode in memory and, as text, under one store key. The constructor starts load(),
 * and updateThemeMode() may change the mode before that read ends; the flag it sets makes load()
 * keep the new mode. modeText() and parseMode() translate between the mode and its text.
 */
#include "services/prefs/theme_service.h"

#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

ThemeService::ThemeService(ServiceRegistry &registry) : ThemeService(registry.get<PreferencesStore>()) {}

ThemeService::ThemeService(PreferencesStore &store) : m_store(store)
{
    runInBackground(load(), QStringLiteral("ThemeService.load"));
}

QString ThemeService::modeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeMode ThemeService::parseMode(const std::optional<QString> &text)
{
    // The check for none comes first, since the later comparison reads the text unchecked. An
    // unknown text such as "blue" passes both tests and ends as system.
    if (!text || *text == QLatin1String("light"))
        return ThemeMode::light;
    if (*text == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}

QCoro::Task<void> ThemeService::load()
{
    const LifetimeGuard self(this);
    const auto text = co_await m_store.getString(QStringLiteral("theme_mode"));
    if (!self)
        co_return;
    if (!m_changedBeforeLoad)
        m_themeMode = parseMode(text);
    m_loaded = true;
    notifyListeners();
}

QCoro::Task<void> ThemeService::updateThemeMode(ThemeMode mode)
{
    m_themeMode = mode;
    if (!m_loaded)
        m_changedBeforeLoad = true;
    // Listeners hear of the change before the write, and no member is used after the wait, so no
    // lifetime guard is needed.
    notifyListeners();
    co_await m_store.setString(QStringLiteral("theme_mode"), modeText(mode));
}
