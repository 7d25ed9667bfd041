#pragma once

#include "views/maintenance/maintenance_sub_views.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AdvancedFunctionsView;
class ApiService;
class QStackedLayout;
class QWidget;
class ServiceRegistry;

// The views of the system tab that take its list's place, without pushing a
// page: the first whose flag is set shows (advanced functions, repartition,
// Wi-Fi form, firmware update), else the list. A back request inside a shown
// view (Escape, the mouse's back button) closes it instead of leaving the
// screen. Its flags are the tab's: nothing of them is stored.
class SubViewRouter : public QObject {
    Q_OBJECT
public:
    enum class Shown { list, advanced, repartition, wifiForm, firmwareUpdate };

    // What the shown views lead to outside the router.
    struct Hooks {
        std::function<void()> goHome;
        // The firmware update view asks for Bluetooth firmware.
        std::function<void()> startRepartition;
        // The advanced view's uploads.
        std::function<void(bool isUi)> uploadBinFile;
    };

    // The stack holds the list page; the views go beside it.
    SubViewRouter(ServiceRegistry &registry, MaintenanceSubViews makers, Hooks hooks, QStackedLayout *stack,
                  QWidget *listPage, QWidget *tab);

    Shown shown() const { return m_shown; }
    // The view shown in place of the list (inside its back-request scope), or null.
    QWidget *shownSubView() const { return m_subView; }
    AdvancedFunctionsView *advancedView() const;

    void openWifiForm();
    void openFirmwareUpdate(bool isUi);
    // A file picked in the advanced view, which closes.
    void openFirmwareUpdate(bool isUi, QByteArray bytes, QString fileName);
    void openAdvanced();
    // Closes the advanced view too.
    void openRepartition();
    // A back request while a view replaces the list.
    void closeShownSubView();
    // Applies a state change: the recovery rule, then the shown view.
    void update();

signals:
    // After every update.
    void updated();

private:
    void applyRecoveryRule();
    Shown wantedView() const;
    QWidget *makeSubView(Shown kind);
    void clearDirectBin();

    ServiceRegistry &m_registry;
    ApiService &m_api;
    MaintenanceSubViews m_subViews;
    Hooks m_hooks;
    QStackedLayout *m_stack;
    QWidget *m_listPage;
    QWidget *m_tab;

    bool m_showWifiForm = false;
    bool m_showFirmwareUpdate = false;
    bool m_isUiUpdate = false;
    bool m_showAdvanced = false;
    bool m_showRepartition = false;
    bool m_recoveryHandled = false;
    std::optional<QByteArray> m_directBinBytes;
    std::optional<QString> m_directBinName;

    Shown m_shown = Shown::list;
    QPointer<QWidget> m_subView;
    QPointer<AdvancedFunctionsView> m_advancedView;
};
