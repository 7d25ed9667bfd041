#pragma once

#include "flows/maintenance/device_settings_flow.h"
#include "utils/async/step_hold.h"
#include "widgets/navigation_lock.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppButton;
class CircularProgress;
class PlainLabel;
class QLabel;
class QLineEdit;
class QStackedLayout;
class ApiService;
class ServiceRegistry;
class StepSlider;
class ToggleSwitch;

// The maintenance screen's "Settings" tab: the connected logger's competition,
// logging and device settings, adapted to its firmware type, saved in one go.
// Background prefetching over Bluetooth pauses while the tab exists.
class AltrovaSettingsTab : public QWidget, private DeviceSettingsFlow::Screen {
    Q_OBJECT
public:
    AltrovaSettingsTab(ServiceRegistry &registry, std::function<void()> onSettingsSaved, QWidget *parent = nullptr);
    ~AltrovaSettingsTab() override;

    bool isLoading() const { return m_flow->isLoading(); }
    // The failure of the load, when it failed (the form is not shown then).
    const std::optional<QString> &loadFailure() const { return m_flow->loadFailure(); }
    const AltrovaSettings &settings() const { return std::as_const(*m_flow).settings(); }
    AppButton *saveButton() const { return m_saveButton; }
    ToggleSwitch *switchFor(SettingsSwitch which) const { return m_switches.value(which); }
    QLineEdit *altitudeTriggerField() const { return m_altitudeTrigger; }
    QLineEdit *timeTriggerField() const { return m_timeTrigger; }
    QLineEdit *altitudeLoggingSettingField() const { return m_altitudeLoggingSetting; }
    StepSlider *ledSlider() const { return m_ledSlider; }
    ToggleSwitch *darkModeSwitch() const { return m_darkModeSwitch; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildSwitchRow(SettingsSwitch which, QWidget *parent);
    QLineEdit *buildMiniNumberField(const QString &objectName, QWidget *parent, QString AltrovaSettings::*field);
    QWidget *buildForm(QWidget *parent);
    // Forced values, locks, labels and values onto the controls.
    void refresh();
    void onSwitch(SettingsSwitch which, bool value);
    // DeviceSettingsFlow::Screen
    bool isShown() const override { return isVisible(); }
    void tellSaveFailed(QString failure) override;
    void tellSaved() override;

    ApiService &m_api;
    std::function<void()> m_onSettingsSaved;
    // Background prefetching pauses for as long as the tab exists.
    StepHold m_prefetchPause;
    std::shared_ptr<DeviceSettingsFlow> m_flow;
    bool m_loadStarted = false;
    // While a save is on its way, nothing leaves the tab.
    NavigationHold m_navigationHold{this};

    QStackedLayout *m_pages = nullptr;
    CircularProgress *m_spinner = nullptr;
    PlainLabel *m_title = nullptr;
    AppButton *m_saveButton = nullptr;
    PlainLabel *m_note = nullptr;
    QStackedLayout *m_body = nullptr;
    PlainLabel *m_failureText = nullptr;
    QMap<SettingsSwitch, ToggleSwitch *> m_switches;
    QMap<SettingsSwitch, QWidget *> m_switchRows;
    QMap<SettingsSwitch, PlainLabel *> m_switchLabels;
    QMap<QString, PlainLabel *> m_sectionTitles;
    PlainLabel *m_antizoomLabel = nullptr;
    PlainLabel *m_timeLabel = nullptr;
    QLineEdit *m_altitudeTrigger = nullptr;
    QLineEdit *m_timeTrigger = nullptr;
    QLineEdit *m_altitudeLoggingSetting = nullptr;
    QWidget *m_ledRow = nullptr;
    PlainLabel *m_ledLabel = nullptr;
    PlainLabel *m_ledValue = nullptr;
    QLabel *m_ledIcon = nullptr;
    QLabel *m_failureIcon = nullptr;
    StepSlider *m_ledSlider = nullptr;
    QWidget *m_darkModeRow = nullptr;
    PlainLabel *m_darkModeLabel = nullptr;
    ToggleSwitch *m_darkModeSwitch = nullptr;
};
