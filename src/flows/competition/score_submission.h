#pragma once

#include "flows/flow_screen.h"
#include "services/competition/competition_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ApiService;
class DeviceService;
class NimbraService;
class ServiceRegistry;
class SettingsService;
class VenteloService;

// The send-score form's choices and its submission for the connected logger's
// last flight: round, group and landing from the competition's status in the
// cloud, the score to the scoring service first and, only once it accepted
// it, its copy to the cloud. changed() follows the choices and the sending.
class ScoreSubmission : public QObject {
    Q_OBJECT
public:
    // What the submission tells the user. The screen answers with its
    // dialogs; the tests answer directly. The screen's own steps end when it
    // is no longer shown.
    class Screen : public FlowScreen {
    public:
        // The competition no longer takes flights.
        virtual QCoro::Task<void> warnFlightClosed() = 0;
        // Lets the user assign the logger with this serial to a pilot.
        virtual QCoro::Task<void> assignPilot(QString serial) = 0;
        // The outcome of a send; completes once it has been read.
        virtual QCoro::Task<void> showResultDialog(bool success, QString message) = 0;
        // The score is in; the form is done.
        virtual void sent() = 0;
    };

    ScoreSubmission(ServiceRegistry &registry, Screen &screen, QObject *parent = nullptr);

    static QStringList defaultLandingOptions();
    // The options for the cloud's landing points; none when there are no points.
    static std::optional<QStringList> landingOptionsFor(const QStringList &landingPoints);

    const QString &selectedRound() const { return m_selectedRound; }
    const QString &selectedGroup() const { return m_selectedGroup; }
    const std::optional<int> &maxRound() const { return m_maxRound; }
    const std::optional<int> &maxGroup() const { return m_maxGroup; }
    const QStringList &landingOptions() const { return m_landingOptions; }
    const std::optional<QString> &selectedLanding() const { return m_selectedLanding; }
    bool isSending() const { return m_isSending; }
    // The competition's status is on its way and may still choose round and
    // group: not once a score was sent, whose choices it no longer changes.
    bool showsStatusLoading() const { return m_statusLoading && !m_sendStarted; }
    // What the form says of the selected competition's pilots while the
    // logger has no pilot number: they load (Send waits for them), or their
    // load failed (with failure text); nothing otherwise.
    enum class PilotsNote { none, loading, failed };
    PilotsNote pilotsNote() const;
    QString pilotsFailure() const;
    bool canSend() const
    {
        return !m_isSending && m_selectedLanding.has_value() && pilotsNote() != PilotsNote::loading;
    }

    void selectRound(const QString &round);
    void selectGroup(const QString &group);
    // The landing at this index of landingOptions().
    void selectLanding(int index);

    // The competition's status: the choices it offers, and the warning when
    // it is closed. Once a score was sent, a status that comes later chooses
    // nothing: the form keeps the round, group and landing it was sent with.
    QCoro::Task<void> loadStatus();
    // Once the form is on screen: a logger without a pilot number in the
    // selected competition is offered the assignment when a loaded list has
    // no pilot for it. A list on its way is awaited, one nobody asked for is
    // loaded first (as the assignment would), a failed one offers nothing.
    QCoro::Task<void> checkPilot();
    // Sends the score with the form's texts as they are now; nothing while a
    // send runs or without a landing.
    QCoro::Task<void> sendData(QString time, QString height, QString penalty);

signals:
    void changed();

private:
    void applyStatus(const CompetitionStatus &status);

    ServiceRegistry &m_registry;
    ApiService &m_api;
    SettingsService &m_settings;
    NimbraService &m_cloud;
    VenteloService &m_scoring;
    DeviceService &m_device;
    Screen &m_screen;

    QString m_selectedRound = QStringLiteral("99");
    QString m_selectedGroup = QStringLiteral("99");
    std::optional<int> m_maxRound;
    std::optional<int> m_maxGroup;
    QStringList m_landingOptions;
    std::optional<QString> m_selectedLanding;
    bool m_isSending = false;
    bool m_statusLoading = false;
    bool m_sendStarted = false;
};
