#pragma once

#include "flows/maintenance/maintenance_flow.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class ApiService;

// "Delete Flight Data": after a confirmation, one erase request while the
// erase is shown; once the user has closed it the screen goes home, from
// where the user reconnects to the restarted logger. The request runs to its
// end even when the screen goes away meanwhile, and the flow with the shown
// erase: make it with std::make_shared.
class DeleteFlightDataFlow : public QObject, public std::enable_shared_from_this<DeleteFlightDataFlow> {
    Q_OBJECT
public:
    // erasing: the request is on its way (the erase cannot be closed);
    // erased, failed: its outcome, shown until the user closes the erase.
    enum class State { idle, asking, erasing, erased, failed };

    class Screen : public FlowScreen {
    public:
        // Dismissing the question counts as no.
        virtual QCoro::Task<bool> askToDelete() = 0;
        // Shows the erase, which follows the flow's state, until the user closes it.
        virtual QCoro::Task<void> showErase() = 0;
        virtual void goHome() = 0;
    };

    DeleteFlightDataFlow(ApiService &api, Screen &screen);

    State state() const { return m_state; }
    bool isRunning() const { return m_state != State::idle; }
    // Why the erase failed (state failed).
    QString failure() const { return m_failure; }

    // The whole flow; does nothing while it runs already.
    QCoro::Task<void> run();

signals:
    void changed();

private:
    friend class FlowRun<DeleteFlightDataFlow>;

    QCoro::Task<void> erase(bool sameLogger);
    void setState(State state);

    ApiService &m_api;
    Screen &m_screen;
    State m_state = State::idle;
    QString m_failure;
};
