#pragma once

#include "flows/flow_screen.h"
#include "flows/maintenance/altrova_settings_rules.h"
#include "services/device/api_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The device settings tab's load and save: the firmware and hardware types
// and the configuration text of the logger connected at the load, then the
// edited settings written back to that same logger in one request. The
// screen edits settings() in place and draws the flow's state on changed().
class DeviceSettingsFlow : public QObject {
    Q_OBJECT
public:
    class Screen : public FlowScreen {
    public:
        // The save's failure text, to show on the screen.
        virtual void tellSaveFailed(QString failure) = 0;
        virtual void tellSaved() = 0;
    };

    DeviceSettingsFlow(ApiService &api, Screen &screen);

    bool isLoading() const { return m_isLoading; }
    // The failure of the load, when it failed (nothing can be saved then).
    const std::optional<QString> &loadFailure() const { return m_loadFailure; }
    const std::optional<QString> &fwType() const { return m_fwType; }
    const std::optional<int> &hwType() const { return m_hwType; }
    const AltrovaSettings &settings() const { return m_settings; }
    AltrovaSettings &settings() { return m_settings; }
    // A save is on its way (its outcome not yet told).
    bool isSaving() const { return m_saves > 0; }

    // Once; changed() when it has ended while the screen is shown.
    QCoro::Task<void> load();
    // Does nothing before a successful load.
    QCoro::Task<void> save();

signals:
    void changed();
    void savingChanged();

private:
    ApiService &m_api;
    Screen &m_screen;
    ApiService::SessionToken m_session;
    bool m_isLoading = true;
    int m_saves = 0;
    std::optional<QString> m_loadFailure;
    std::optional<QString> m_fwType;
    std::optional<int> m_hwType;
    AltrovaSettings m_settings;
};
