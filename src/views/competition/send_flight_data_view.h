#pragma once

#include "services/competition/competition_status.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AppButton;
class BusyButton;
class DropDown;
class IconButton;
class ServiceRegistry;
class TextField;

// The send-score form of competition mode for the connected logger's last
// flight: round, group and landing from the competition's status in the cloud,
// the penalty typed in. Send goes to the scoring service first and, only once
// it accepted the score, to the cloud.
class SendFlightDataView : public QWidget {
    Q_OBJECT
public:
    struct DropdownItem {
        QString value;
        QString label;
        bool operator==(const DropdownItem &) const = default;
    };

    SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent, std::function<void()> onCancel,
                       QWidget *parent = nullptr);

    // 1 ... max (when max is above 0), "Next" ("99"), then current when not among them.
    static QList<DropdownItem> buildDropdownOptions(std::optional<int> max, const QString &current);
    static QStringList defaultLandingOptions();
    // The options for the cloud's landing points; none when there are no points.
    static std::optional<QStringList> landingOptionsFor(const QStringList &landingPoints);

    IconButton *backButton() const { return m_back; }
    AppButton *cancelButton() const { return m_cancel; }
    AppButton *sendButton() const;
    DropDown *roundBox() const { return m_round; }
    DropDown *groupBox() const { return m_group; }
    DropDown *landingBox() const { return m_landing; }
    TextField *penaltyField() const { return m_penalty; }
    TextField *heightField() const { return m_height; }
    TextField *timeField() const { return m_time; }
    bool isSending() const { return m_isSending; }
    const QString &selectedRound() const { return m_selectedRound; }
    const QString &selectedGroup() const { return m_selectedGroup; }
    const std::optional<QString> &selectedLanding() const { return m_selectedLanding; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void afterFirstFrame();
    QCoro::Task<void> fetchCompetitionStatus();
    void applyStatus(const CompetitionStatus &status);
    QCoro::Task<void> showFlightClosedWarning();
    QCoro::Task<void> sendData();
    QCoro::Task<void> showResultDialog(bool success, QString message, QString title);
    void refreshChoices();
    void updateSendButton();

    ServiceRegistry &m_registry;
    std::function<void()> m_onSent;
    std::function<void()> m_onCancel;

    QString m_selectedRound = QStringLiteral("99");
    QString m_selectedGroup = QStringLiteral("99");
    std::optional<int> m_maxRound;
    std::optional<int> m_maxGroup;
    QStringList m_landingOptions;
    std::optional<QString> m_selectedLanding;
    bool m_isSending = false;
    bool m_firstFrameSeen = false;

    IconButton *m_back;
    DropDown *m_round;
    DropDown *m_group;
    TextField *m_height;
    TextField *m_time;
    DropDown *m_landing;
    TextField *m_penalty;
    BusyButton *m_send;
    AppButton *m_cancel;
};
