#pragma once

#include "utils/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class PreferencesStore;
class ServiceRegistry;

// The user-interface language: a language code, or none to follow the system.
class LocaleService : public Notifier {
    Q_OBJECT
public:
    explicit LocaleService(ServiceRegistry &registry);
    explicit LocaleService(PreferencesStore &store);

    const std::optional<QString> &locale() const { return m_locale; }
    bool isLoaded() const { return m_loaded; }

    // "sys" follows the system.
    QCoro::Task<void> setLocale(QString code);

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    std::optional<QString> m_locale;
    bool m_loaded = false;
    bool m_changedBeforeLoad = false;
};
