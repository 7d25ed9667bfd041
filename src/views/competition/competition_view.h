#pragma once

#include "services/competition/competition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ApiService;
class NimbraService;
class QVBoxLayout;
class ServiceRegistry;
class SettingsService;

// The competition tab of competition mode: the cloud's competitions to choose
// from, the competition code asked at the choice, then a card with the chosen
// competition. The choice itself lives in the settings; the tab redraws when
// they change.
class CompetitionView : public QWidget {
    Q_OBJECT
public:
    CompetitionView(ServiceRegistry &registry, std::function<void()> onDone, QWidget *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &error() const { return m_error; }
    const QList<Competition> &competitions() const { return m_competitions; }
    // The list card is shown (else the active-competition card).
    bool showsList() const;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<void> loadCompetitions();
    QCoro::Task<void> select(Competition competition);
    QCoro::Task<std::optional<QString>> getCompetitionCode();
    void removeCompetition();
    void rebuild();
    QWidget *buildListContent(QWidget *parent);
    QWidget *buildActiveCard(QWidget *parent);

    ApiService &m_api;
    SettingsService &m_settings;
    NimbraService &m_cloud;
    std::function<void()> m_onDone;
    QList<Competition> m_competitions;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_firstFrameSeen = false;

    QVBoxLayout *m_column;
    QWidget *m_card = nullptr;
};
