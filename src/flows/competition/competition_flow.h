#pragma once

#include "flows/flow_screen.h"
#include "flows/step_guard.h"
#include "services/competition/competition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class ApiService;
class NimbraService;
class ServiceRegistry;
class SettingsService;

// The competition selection of competition mode: the cloud's competitions to
// choose from, the choice with its code, its pilots and the logger's pilot,
// and its removal. The choice itself lives in the settings; changed() follows
// them too.
class CompetitionFlow : public QObject {
    Q_OBJECT
public:
    // What the selection asks of the user and tells them. The screen answers
    // with its dialogs and snack bars; the tests answer directly. The
    // screen's own steps end when it is no longer shown.
    class Screen : public FlowScreen {
    public:
        // The competition code typed, trimmed; none when none was given.
        virtual QCoro::Task<std::optional<QString>> askCode() = 0;
        // Whether a code was given at a selection.
        virtual void tellCode(bool given) = 0;
        // A reload asked for while a competition is chosen ended without a
        // list to show (the chosen one shows again): its failure's text, or
        // none when the cloud has no competitions.
        virtual void tellListNotShown(std::optional<QString> failure) = 0;
        // Lets the user assign the logger with this serial to a pilot; completes
        // when that is over.
        virtual QCoro::Task<void> assignPilot(QString serial) = 0;
    };

    CompetitionFlow(ServiceRegistry &registry, Screen &screen, QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    // A load of the list has succeeded (the list may be empty); before it
    // the list is not "none".
    bool hasLoaded() const { return m_loaded; }
    const std::optional<QString> &error() const { return m_error; }
    const QList<Competition> &competitions() const { return m_competitions; }
    // The list is to be shown (else the chosen competition).
    bool showsList() const;
    SettingsService &settings() const { return m_settings; }

    // The first frame of the screen: with no competition stored, the list loads.
    void start();
    // Fetches the list.
    QCoro::Task<void> loadCompetitions();
    // The tap on a competition of the list.
    QCoro::Task<void> select(Competition competition);
    // Removes the choice and loads the list again.
    void removeCompetition();

signals:
    void changed();

private:
    ApiService &m_api;
    SettingsService &m_settings;
    NimbraService &m_cloud;
    Screen &m_screen;
    QList<Competition> m_competitions;
    Attempts m_loads;
    bool m_isLoading = false;
    bool m_loaded = false;
    std::optional<QString> m_error;
};
