#pragma once

#include "views/maintenance/maintenance_sub_views.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ActionCard;
class AdvancedFunctionsView;
class ApiService;
class Clock;
class ExpandableCard;
class MaintenanceDialogs;
class NimbraService;
class PreferencesStore;
class QStackedLayout;
class ServiceRegistry;
class SettingsService;
class SubActionTile;

// The maintenance screen's "System" tab: the maintenance actions for the
// connected logger, and the views that take the list's place (Wi-Fi form,
// firmware update, repartition, advanced functions). Its state lives as long
// as the tab.
class SystemConfigurationTab : public QWidget {
    Q_OBJECT
public:
    enum class Shown { list, advanced, repartition, wifiForm, firmwareUpdate };

    static inline const QString kLastDirKey = QStringLiteral("flight_data_last_dir");

    SystemConfigurationTab(ServiceRegistry &registry, std::function<void()> onGoHome,
                           std::shared_ptr<MaintenanceDialogs> dialogs = {}, MaintenanceSubViews subViews = {},
                           QWidget *parent = nullptr);
    ~SystemConfigurationTab() override;

    Shown shown() const { return m_shown; }
    // The view shown in place of the list (inside its back-request scope), or null.
    QWidget *shownSubView() const;
    // The titles of the list's entries, in the order shown.
    QStringList listTitles() const;
    ExpandableCard *firmwareCard() const { return m_firmwareCard; }
    bool isAdvancedUnlocked() const { return m_advancedUnlocked; }

    // A back request (Escape, the mouse's back button) while a view replaces the list.
    void closeShownSubView();

protected:
    void changeEvent(QEvent *event) override;

private:
    class FlowScope;

    void buildList();
    void retranslate();
    // Applies a state change: the recovery rule, the shown view, the list's entries.
    void rebuild();
    void applyRecoveryRule();
    Shown wantedView() const;
    QWidget *makeSubView(Shown kind);
    void updateList();
    void clearDirectBin();
    void goHome();

    void runFlow(QCoro::Task<void> (SystemConfigurationTab::*flow)(), const char *what);
    QCoro::Task<void> downloadFlightData();
    QCoro::Task<void> deleteFlightData();
    QCoro::Task<void> hibernate();
    QCoro::Task<void> checkFirmware();
    QCoro::Task<void> startRepartition();
    QCoro::Task<void> openAdvancedFunctions();
    QCoro::Task<void> uploadBinFile(bool isUi);
    void onFirmwareUpdateTile(Qt::KeyboardModifiers modifiers);

    ServiceRegistry &m_registry;
    ApiService &m_api;
    SettingsService &m_settings;
    NimbraService &m_cloud;
    PreferencesStore &m_store;
    Clock &m_clock;
    std::function<void()> m_onGoHome;
    std::shared_ptr<MaintenanceDialogs> m_dialogs;
    MaintenanceSubViews m_subViews;

    // The tab's state: nothing of it is stored.
    bool m_showWifiForm = false;
    bool m_showFirmwareUpdate = false;
    bool m_isUiUpdate = false;
    bool m_showAdvanced = false;
    bool m_advancedUnlocked = false;
    bool m_showRepartition = false;
    bool m_recoveryHandled = false;
    std::optional<QByteArray> m_directBinBytes;
    std::optional<QString> m_directBinName;

    // One dialog flow of the list at a time.
    bool m_flowRunning = false;

    Shown m_shown = Shown::list;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_listPage = nullptr;
    QPointer<QWidget> m_subView;
    QPointer<AdvancedFunctionsView> m_advancedView;
    ActionCard *m_deviceConfigCard = nullptr;
    ActionCard *m_downloadCard = nullptr;
    ActionCard *m_deleteCard = nullptr;
    ExpandableCard *m_firmwareCard = nullptr;
    SubActionTile *m_checkTile = nullptr;
    SubActionTile *m_firmwareTile = nullptr;
    SubActionTile *m_uiTile = nullptr;
    SubActionTile *m_migrateTile = nullptr;
    ActionCard *m_advancedCard = nullptr;
    ActionCard *m_hibernateCard = nullptr;
};
