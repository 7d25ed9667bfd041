/*
 * Builds the concrete views behind plain functions that return a QWidget, so that a caller needs
 * none of the view headers and MaintenanceSubViews can hold the functions as its defaults.
 */
#include "views/maintenance/maintenance_sub_views.h"

#include "views/firmware/firmware_update_flow.h"
#include "views/maintenance/altrova_settings_tab.h"
#include "views/maintenance/wifi_setup_form.h"
#include "views/repartition/repartition_flow_widget.h"

QWidget *createAltrovaSettingsTab(ServiceRegistry &registry, std::function<void()> onSettingsSaved, QWidget *parent)
{
    // The callback is taken by value and moved on into the view; with a null parent the caller
    // owns the view until it gives it one.
    return new AltrovaSettingsTab(registry, std::move(onSettingsSaved), parent);
}

QWidget *createWifiSetupForm(ServiceRegistry &registry, std::function<void()> onBack, std::function<void()> onDone,
                             QWidget *parent)
{
    return new WifiSetupForm(registry, std::move(onBack), std::move(onDone), parent);
}

QWidget *createFirmwareUpdateFlow(ServiceRegistry &registry, FirmwareFlowRequest request, QWidget *parent)
{
    return new FirmwareUpdateFlow(registry, std::move(request), parent);
}

QWidget *createRepartitionFlow(ServiceRegistry &registry, bool startInRecovery, std::function<void()> onBack,
                               std::function<void()> onGoHome, QWidget *parent)
{
    return new RepartitionFlowWidget(registry, startInRecovery, std::move(onBack), std::move(onGoHome), parent);
}
