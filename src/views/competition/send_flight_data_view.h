#pragma once

#include "flows/competition/score_submission.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class BusyButton;
class CircularProgress;
class DropDown;
class IconButton;
class NavigationHold;
class PlainLabel;
class ServiceRegistry;
class TextField;

// The send-score form of competition mode for the connected logger's last
// flight: round, group and landing from the competition's status in the cloud,
// the penalty typed in. Send goes to the scoring service first and, only once
// it accepted the score, to the cloud (the steps are ScoreSubmission's; the
// form draws its state).
class SendFlightDataView : public QWidget, private ScoreSubmission::Screen {
    Q_OBJECT
public:
    struct DropdownItem {
        QString value;
        QString label;
        bool operator==(const DropdownItem &) const = default;
    };

    SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent, std::function<void()> onCancel,
                       QWidget *parent = nullptr);
    ~SendFlightDataView() override;

    // 1 ... max (when max is above 0), "Next" ("99"), then current when not among them.
    static QList<DropdownItem> buildDropdownOptions(std::optional<int> max, const QString &current);
    static QStringList defaultLandingOptions() { return ScoreSubmission::defaultLandingOptions(); }
    // The options for the cloud's landing points; none when there are no points.
    static std::optional<QStringList> landingOptionsFor(const QStringList &landingPoints)
    {
        return ScoreSubmission::landingOptionsFor(landingPoints);
    }

    IconButton *backButton() const { return m_back; }
    AppButton *cancelButton() const { return m_cancel; }
    AppButton *sendButton() const;
    DropDown *roundBox() const { return m_round; }
    DropDown *groupBox() const { return m_group; }
    DropDown *landingBox() const { return m_landing; }
    TextField *penaltyField() const { return m_penalty; }
    TextField *heightField() const { return m_height; }
    TextField *timeField() const { return m_time; }
    // The line on the competition's pilots (loading, or their load failed).
    QWidget *pilotsNote() const { return m_pilotsNote; }
    PlainLabel *pilotsNoteText() const { return m_pilotsNoteText; }
    // Beside round and group while the competition's status loads.
    QWidget *roundLoadingSign() const { return m_roundLoading; }
    QWidget *groupLoadingSign() const { return m_groupLoading; }
    bool isSending() const { return m_flow->isSending(); }
    const QString &selectedRound() const { return m_flow->selectedRound(); }
    const QString &selectedGroup() const { return m_flow->selectedGroup(); }
    const std::optional<QString> &selectedLanding() const { return m_flow->selectedLanding(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // ScoreSubmission::Screen
    bool isShown() const override { return isVisible(); }
    QCoro::Task<void> warnFlightClosed() override;
    QCoro::Task<void> assignPilot(QString serial) override;
    QCoro::Task<void> showResultDialog(bool success, QString message) override;
    void sent() override;

    void afterFirstFrame();
    void sendData();
    void refreshChoices();
    void updateActions();
    void updatePilotsNote();

    ServiceRegistry &m_registry;
    std::function<void()> m_onSent;
    std::function<void()> m_onCancel;
    std::shared_ptr<ScoreSubmission> m_flow;
    // Held while a score is on its way.
    std::unique_ptr<NavigationHold> m_navigationHold;
    bool m_firstFrameSeen = false;

    IconButton *m_back;
    DropDown *m_round;
    DropDown *m_group;
    QWidget *m_roundLoading = nullptr;
    QWidget *m_groupLoading = nullptr;
    TextField *m_height;
    TextField *m_time;
    DropDown *m_landing;
    TextField *m_penalty;
    QWidget *m_pilotsNote;
    CircularProgress *m_pilotsRing;
    PlainLabel *m_pilotsNoteText;
    PlainLabel *m_pilotsFailureText;
    BusyButton *m_send;
    AppButton *m_cancel;
};
