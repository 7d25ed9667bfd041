#pragma once

#include "utils/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

class PreferencesStore;
class ServiceRegistry;

enum class ThemeMode { light, dark, system };

// The theme mode: light, dark or following the system.
class ThemeService : public Notifier {
    Q_OBJECT
public:
    explicit ThemeService(ServiceRegistry &registry);
    explicit ThemeService(PreferencesStore &store);

    ThemeMode themeMode() const { return m_themeMode; }
    bool isLoaded() const { return m_loaded; }

    QCoro::Task<void> updateThemeMode(ThemeMode mode);

    // The stored text of a mode and back: absent or "light" -> light, "dark" -> dark, else system.
    static QString modeText(ThemeMode mode);
    static ThemeMode parseMode(const std::optional<QString> &text);

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    ThemeMode m_themeMode = ThemeMode::light;
    bool m_loaded = false;
    bool m_changedBeforeLoad = false;
};
