#pragma once

#include "flows/maintenance/maintenance_flow.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ApiService;

// "Hibernate AVSync": after a confirmation, the logger's sleep command. The
// command runs to its end even when the screen goes away meanwhile, and the
// flow with it: make it with std::make_shared.
class HibernateFlow : public QObject, public std::enable_shared_from_this<HibernateFlow> {
    Q_OBJECT
public:
    // sending: the command is on its way.
    enum class State { idle, asking, sending };

    class Screen : public FlowScreen {
    public:
        // Dismissing the question counts as no.
        virtual QCoro::Task<bool> askToHibernate() = 0;
        // The command's outcome: none when it was sent, else the failure's text.
        virtual void tellHibernated(std::optional<QString> failure) = 0;
    };

    HibernateFlow(ApiService &api, Screen &screen);

    State state() const { return m_state; }
    bool isRunning() const { return m_state != State::idle; }

    // The whole flow; does nothing while it runs already.
    QCoro::Task<void> run();

signals:
    void changed();

private:
    friend class FlowRun<HibernateFlow>;

    void setState(State state);

    ApiService &m_api;
    Screen &m_screen;
    State m_state = State::idle;
};
