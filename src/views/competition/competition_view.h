#pragma once

#include "flows/competition/competition_flow.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class PlainLabel;
class QLabel;
class QSpacerItem;
class QVBoxLayout;
class ServiceRegistry;

// The competition tab of competition mode: draws its CompetitionFlow (the
// cloud's competitions to choose from, then a card with the chosen
// competition), forwards the taps and asks for the competition code.
class CompetitionView : public QWidget, private CompetitionFlow::Screen {
    Q_OBJECT
public:
    CompetitionView(ServiceRegistry &registry, std::function<void()> onDone, QWidget *parent = nullptr);

    CompetitionFlow &flow() { return *m_flow; }
    bool isLoading() const { return m_flow->isLoading(); }
    const std::optional<QString> &error() const { return m_flow->error(); }
    const QList<Competition> &competitions() const { return m_flow->competitions(); }
    // The list card is shown (else the active-competition card).
    bool showsList() const { return m_flow->showsList(); }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the flow asks.
    bool isShown() const override { return isVisible(); }
    QCoro::Task<std::optional<QString>> askCode() override;
    void tellCode(bool given) override;
    void tellListNotShown(std::optional<QString> failure) override;
    QCoro::Task<void> assignPilot(QString serial) override;

    QWidget *buildListCard(QWidget *parent);
    QWidget *buildActiveCard(QWidget *parent);
    void render();
    void renderRows();

    ServiceRegistry &m_registry;
    std::shared_ptr<CompetitionFlow> m_flow;
    std::function<void()> m_onDone;
    bool m_firstFrameSeen = false;

    QVBoxLayout *m_column;
    QSpacerItem *m_belowCard;
    PlainLabel *m_title;
    // The list card and its views.
    QWidget *m_listCard;
    QVBoxLayout *m_listColumn;
    QWidget *m_loadingView;
    PlainLabel *m_loadingText;
    QWidget *m_messageView;
    QLabel *m_messageIcon;
    PlainLabel *m_errorHeading;
    PlainLabel *m_errorText;
    PlainLabel *m_noneText;
    AppButton *m_retry;
    QWidget *m_listView;
    PlainLabel *m_listHeading;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
    QList<Competition> m_rowsFor;
    // The active-competition card.
    QWidget *m_activeCard;
    QLabel *m_activeIcon;
    PlainLabel *m_activeHeading;
    PlainLabel *m_activeName;
    PlainLabel *m_activeId;
    AppButton *m_change;
    AppButton *m_remove;
};
