#pragma once

#include "flows/maintenance/delete_flight_data_flow.h"
#include "flows/maintenance/download_flight_data_flow.h"
#include "flows/maintenance/hibernate_flow.h"
#include "views/maintenance/maintenance_sub_views.h"
#include "views/maintenance/sub_view_router.h"
#include "utils/async/step_hold.h"
#include "widgets/navigation_lock.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class ApiService;
class ExpandableCard;
class MaintenanceDialogs;
class NimbraService;
class PreferencesStore;
class ServiceRegistry;
class SettingsService;
class SystemActionList;

// The maintenance screen's "System" tab: the maintenance actions for the
// connected logger, and the views that take the list's place (Wi-Fi form,
// firmware update, repartition, advanced functions). It draws the download,
// erase and hibernation flows and answers their questions. Its state lives as
// long as the tab.
class SystemConfigurationTab : public QWidget,
                               private DownloadFlightDataFlow::Screen,
                               private DeleteFlightDataFlow::Screen,
                               private HibernateFlow::Screen {
    Q_OBJECT
public:
    using Shown = SubViewRouter::Shown;

    SystemConfigurationTab(ServiceRegistry &registry, std::function<void()> onGoHome,
                           std::shared_ptr<MaintenanceDialogs> dialogs = {}, MaintenanceSubViews subViews = {},
                           QWidget *parent = nullptr);
    ~SystemConfigurationTab() override;

    Shown shown() const { return m_router->shown(); }
    // The view shown in place of the list (inside its back-request scope), or null.
    QWidget *shownSubView() const { return m_router->shownSubView(); }
    // The titles of the list's entries, in the order shown.
    QStringList listTitles() const;
    ExpandableCard *firmwareCard() const;
    bool isAdvancedUnlocked() const { return m_advancedUnlocked; }

    // A back request (Escape, the mouse's back button) while a view replaces the list.
    void closeShownSubView() { m_router->closeShownSubView(); }

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateList();
    // Holds the way out while the sleep command is on its way, which no
    // dialog covers (the download's and the erase's busy dialogs cover the window).
    void followHibernation();
    // One dialog flow of the list at a time.
    bool isBusy() const;
    // Marks a dialog flow of the tab's own as running until the hold ends.
    StepHold holdFlow();

    void runFlow(QCoro::Task<void> (SystemConfigurationTab::*flow)(), const char *what);
    template <class Flow>
    void runFlow(const std::shared_ptr<Flow> &flow, const char *what);
    QCoro::Task<void> checkFirmware();
    QCoro::Task<void> startRepartition();
    QCoro::Task<void> openAdvancedFunctions();
    QCoro::Task<void> uploadBinFile(bool isUi);
    void onFirmwareUpdateTile(Qt::KeyboardModifiers modifiers);

    // What the flows ask and tell.
    bool isShown() const override;
    QCoro::Task<void> tellWifiRequired() override;
    QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString startFolder) override;
    void tellSaved(QString path) override;
    QCoro::Task<void> tellFailed(bool wifiRequired, QString failure) override;
    QCoro::Task<bool> askToDelete() override;
    QCoro::Task<void> showErase() override;
    void goHome() override;
    QCoro::Task<bool> askToHibernate() override;
    void tellHibernated(std::optional<QString> failure) override;
    void drawDownload();

    ServiceRegistry &m_registry;
    ApiService &m_api;
    SettingsService &m_settings;
    NimbraService &m_cloud;
    PreferencesStore &m_store;
    std::function<void()> m_onGoHome;
    std::shared_ptr<MaintenanceDialogs> m_dialogs;
    // Each may outlive the tab while a step of it runs.
    std::shared_ptr<DownloadFlightDataFlow> m_download;
    std::shared_ptr<DeleteFlightDataFlow> m_erase;
    std::shared_ptr<HibernateFlow> m_hibernate;

    // The tab's state: nothing of it is stored.
    bool m_advancedUnlocked = false;
    bool m_flowRunning = false;

    SystemActionList *m_list = nullptr;
    SubViewRouter *m_router = nullptr;
    NavigationHold m_navigationHold{this};
};
