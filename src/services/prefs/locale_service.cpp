/*
 * Holds the language choice and keeps it under one store key. Construction starts load(), and
 * setLocale() can run before that read ends; a flag then makes load() leave the newer choice
 * alone. In memory "sys" becomes no code at all, but it is stored as the text "sys".
 */
#include "services/prefs/locale_service.h"

#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

LocaleService::LocaleService(ServiceRegistry &registry) : LocaleService(registry.get<PreferencesStore>()) {}

LocaleService::LocaleService(PreferencesStore &store) : m_store(store)
{
    runInBackground(load(), QStringLiteral("LocaleService.load"));
}

QCoro::Task<void> LocaleService::load()
{
    const LifetimeGuard self(this);
    const auto code = co_await m_store.getString(QStringLiteral("locale_code"));
    if (!self)
        co_return;
    if (!m_changedBeforeLoad) {
        if (!code || *code == QLatin1String("sys"))
            m_locale.reset();
        else
            m_locale = *code;
    }
    m_loaded = true;
    notifyListeners();
}

QCoro::Task<void> LocaleService::setLocale(QString code)
{
    const LifetimeGuard self(this);
    if (code == QLatin1String("sys"))
        m_locale.reset();
    else
        m_locale = code;
    // Set before the wait below, so a load that ends during the write already sees it.
    if (!m_loaded)
        m_changedBeforeLoad = true;
    co_await m_store.setString(QStringLiteral("locale_code"), code);
    if (self)
        notifyListeners();
}
