#pragma once

#include "flows/flow_screen.h"
#include "flows/maintenance/wifi_setup_rules.h"
#include "services/device/api_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// The Wi-Fi setup form's load and save: the configuration text of the logger
// connected at the load, then the checked values written back to that same
// logger in one request, after which it restarts.
class WifiSetupFlow : public QObject {
    Q_OBJECT
public:
    // loading: the configuration text is on its way; editing: the form is
    // filled; saving: the values are on their way, and stay so once they
    // were sent (the logger restarts).
    enum class State { loading, editing, saving };

    class Screen : public FlowScreen {
    public:
        // The load failed; the screen closes.
        virtual void tellLoadFailed(QString failure) = 0;
        // Once, with the logger's values.
        virtual void fillForm(WifiSetupValues values) = 0;
        virtual void tellSaveFailed(QString failure) = 0;
        // The logger restarts; true when the user confirms.
        virtual QCoro::Task<bool> askRestarted() = 0;
        virtual void finish() = 0;
    };

    WifiSetupFlow(ApiService &api, Screen &screen);

    State state() const { return m_state; }
    // The values are on their way to the logger (the request's outcome not yet told).
    bool isSending() const { return m_sending; }

    // Once.
    QCoro::Task<void> load();
    // Only while editing.
    QCoro::Task<void> save(WifiSetupValues values);

signals:
    void changed();
    void sendingChanged();

private:
    void setState(State state);

    ApiService &m_api;
    Screen &m_screen;
    ApiService::SessionToken m_session;
    State m_state = State::loading;
    bool m_sending = false;
};
