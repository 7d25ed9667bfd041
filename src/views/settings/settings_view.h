#pragma once

#include "utils/async/step_hold.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class DropDown;
class FirmwareUpdateCheck;
class LocaleService;
class QLabel;
class QLineEdit;
class ServiceRegistry;
class SettingsService;
class SettingsTile;
class TextField;
class ThemeService;
class ToggleSwitch;

// What the settings screen takes from outside besides the services.
struct SettingsViewSeams {
    // The phrase that unlocks beta firmware (none: the build setting).
    std::optional<QString> betaPassphrase;
    // The cloud firmware check started once beta firmware is allowed (none: the registry's cloud service).
    FirmwareUpdateCheck *firmwareCheck = nullptr;
    // Asks where to save the diagnostic report: (context, suggested file name,
    // starting folder) -> the chosen path, none when cancelled (none: a save dialog).
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context, QString suggestedName, QString startFolder)>
        pickSavePath;
};

// The settings screen, the main screen's last view. It keeps no state of its
// own: its controls show what SettingsService, ThemeService and LocaleService
// hold, follow their notifications, and change them only through their
// operations.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(ServiceRegistry &registry, SettingsViewSeams seams = {}, QWidget *parent = nullptr);
    ~SettingsView() override;

    // The language entries: (value, label) in the order shown.
    static QList<std::pair<QString, QString>> languageEntries(const QString &systemLanguageLabel);

    QLabel *titleLabel() const { return m_title; }
    SettingsTile *competitionTile() const { return m_competitionTile; }
    SettingsTile *themeTile() const { return m_themeTile; }
    SettingsTile *languageTile() const { return m_languageTile; }
    SettingsTile *betaTile() const { return m_betaTile; }
    SettingsTile *plotlyTile() const { return m_plotlyTile; }
    SettingsTile *debugLogTile() const { return m_debugLogTile; }
    ToggleSwitch *competitionSwitch() const { return m_competitionSwitch; }
    ToggleSwitch *themeSwitch() const { return m_themeSwitch; }
    DropDown *languageDropDown() const { return m_languageDropDown; }
    ToggleSwitch *betaSwitch() const { return m_betaSwitch; }
    ToggleSwitch *plotlySwitch() const { return m_plotlySwitch; }
    TextField *venteloUrlField() const { return m_venteloUrl; }
    TextField *tessaroUrlField() const { return m_tessaroUrl; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void repaintIcons();
    // Sets every control to the services' values without emitting user signals.
    void refresh();

    // Sets the flag for a step's duration: the hold's end, while the view
    // exists, clears it.
    StepHold holdFlag(bool &flag);
    QCoro::Task<void> onCompetitionModeToggle(bool value);
    QCoro::Task<void> onBetaToggle(bool value);
    QCoro::Task<void> onShareDebugLog();

    ServiceRegistry &m_registry;
    SettingsService &m_settings;
    ThemeService &m_theme;
    LocaleService &m_locale;
    SettingsViewSeams m_seams;

    QLabel *m_title;
    SettingsTile *m_competitionTile;
    SettingsTile *m_themeTile;
    SettingsTile *m_languageTile;
    SettingsTile *m_betaTile;
    SettingsTile *m_plotlyTile;
    SettingsTile *m_debugLogTile;
    ToggleSwitch *m_competitionSwitch;
    ToggleSwitch *m_themeSwitch;
    DropDown *m_languageDropDown;
    ToggleSwitch *m_betaSwitch;
    ToggleSwitch *m_plotlySwitch;
    TextField *m_venteloUrl;
    TextField *m_tessaroUrl;
    QLabel *m_chevron;
    // The URL fields take the stored values once; after that only the user changes them.
    bool m_urlsTaken = false;
    // One dialog flow at a time (a second click while one runs does nothing).
    bool m_flowRunning = false;
    bool m_saving = false;
};
