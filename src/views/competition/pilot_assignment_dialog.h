#pragma once

#include "widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

class ApiService;
class BusyButton;
class IconButton;
class NimbraService;
class QButtonGroup;
class QStackedWidget;
class QVBoxLayout;
class SettingsService;

// Assigns the logger with a serial number to a pilot of the selected
// competition: the serial joins the chosen pilot's "models" list in the cloud.
// Nothing is stored here; a click outside does not close it.
class PilotAssignmentDialog : public AppDialog {
    Q_OBJECT
public:
    PilotAssignmentDialog(QWidget *context, const QString &serial, ApiService &api, NimbraService &cloud,
                          SettingsService &settings);

    const QString &serial() const { return m_serial; }
    const std::optional<QJsonObject> &selectedPilot() const { return m_selectedPilot; }
    bool isBusy() const { return m_busy; }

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

private:
    void rebuildRows();
    void choose(const QJsonObject &pilot);
    void setBusy(bool busy);
    void updateButtons();
    QCoro::Task<void> refresh();
    QCoro::Task<void> assignDevice();
    QCoro::Task<void> showConflict(QVariantList pilots);

    QString m_serial;
    ApiService &m_api;
    NimbraService &m_cloud;
    SettingsService &m_settings;
    std::optional<QJsonObject> m_selectedPilot;
    bool m_busy = false;
    QList<QJsonObject> m_shownPilots;

    QStackedWidget *m_refreshSlot;
    IconButton *m_refresh;
    QVBoxLayout *m_rows;
    QButtonGroup *m_group;
    AppButton *m_cancel;
    BusyButton *m_assign;
};
