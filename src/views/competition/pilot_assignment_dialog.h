#pragma once

#include "widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

class ApiService;
class BusyButton;
class IconButton;
class NimbraService;
class PlainLabel;
class QButtonGroup;
class QStackedWidget;
class QVBoxLayout;
class SettingsService;
class StepHold;

// Assigns the logger with a serial number to a pilot of the selected
// competition: the serial joins the chosen pilot's "models" list in the cloud.
// Nothing is stored here; a click outside does not close it. It draws the
// competition's pilots list as it is: loading, failed, the pilots (or none),
// or, once the list gives the logger a pilot, that pilot in place of the
// offer to assign it.
class PilotAssignmentDialog : public AppDialog {
    Q_OBJECT
public:
    PilotAssignmentDialog(QWidget *context, const QString &serial, ApiService &api, NimbraService &cloud,
                          SettingsService &settings);

    const QString &serial() const { return m_serial; }
    const std::optional<QJsonObject> &selectedPilot() const { return m_selectedPilot; }
    bool isBusy() const { return m_busy; }
    // The list gives the logger a pilot: the dialog names it and offers no assignment.
    bool showsAssigned() const { return m_assigned; }

    // Opens the dialog over the window of the context; completes when it has
    // closed, by Cancel or after an assignment. Never fails.
    static QCoro::Task<void> show(QWidget *context, QString serial, ApiService &api, NimbraService &cloud,
                                  SettingsService &settings);

    // "LastName, FirstName" of those present, or the unknown text.
    static QString pilotTitle(const QJsonObject &pilot, const QString &unknown);
    // The next free model letter: "A" plus the number of the pilot's loggers.
    static QString modelIdFor(const QJsonObject &pilot);
    // "Ana (#12), ? (#7)": the pilots that already hold the serial.
    static QString conflictListText(const QVariantList &pilots);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void rebuildRows(const QList<QJsonObject> &pilots);
    void choose(const QJsonObject &pilot);
    // Busy until the hold ends (at every ending of the step).
    StepHold holdBusy();
    void setBusy(bool busy);
    void updateButtons();
    // After a job: the keyboard back in the dialog, where it was.
    void takeFocusBack();
    QCoro::Task<void> loadIfNotAsked();
    QCoro::Task<void> refresh();
    QCoro::Task<void> assignDevice();
    QCoro::Task<void> showConflict(QVariantList pilots);

    QString m_serial;
    ApiService &m_api;
    NimbraService &m_cloud;
    SettingsService &m_settings;
    std::optional<QJsonObject> m_selectedPilot;
    bool m_busy = false;
    bool m_assigning = false;
    bool m_assigned = false;
    QList<QJsonObject> m_shownPilots;
    QPointer<QWidget> m_focusBeforeBusy;

    QStackedWidget *m_refreshSlot;
    IconButton *m_refresh;
    PlainLabel *m_message;
    PlainLabel *m_prompt;
    PlainLabel *m_assignedText;
    QWidget *m_loadingView;
    PlainLabel *m_failureHeading;
    PlainLabel *m_failureText;
    QVBoxLayout *m_rows;
    QButtonGroup *m_group;
    AppButton *m_cancel;
    BusyButton *m_assign;
};
