#pragma once

#include "flows/firmware/firmware_flow_request.h"

#include <functional>

class QWidget;
class ServiceRegistry;

// The views the maintenance screen hosts; each one is made here and nowhere else.
QWidget *createAltrovaSettingsTab(ServiceRegistry &registry, std::function<void()> onSettingsSaved,
                                  QWidget *parent = nullptr);
QWidget *createWifiSetupForm(ServiceRegistry &registry, std::function<void()> onBack, std::function<void()> onDone,
                             QWidget *parent = nullptr);
QWidget *createFirmwareUpdateFlow(ServiceRegistry &registry, FirmwareFlowRequest request, QWidget *parent = nullptr);
QWidget *createRepartitionFlow(ServiceRegistry &registry, bool startInRecovery, std::function<void()> onBack,
                               std::function<void()> onGoHome, QWidget *parent = nullptr);

// The makers the screen uses: the functions above unless a test hands others.
struct MaintenanceSubViews {
    std::function<QWidget *(ServiceRegistry &, std::function<void()>, QWidget *)> settingsTab = &createAltrovaSettingsTab;
    std::function<QWidget *(ServiceRegistry &, std::function<void()>, std::function<void()>, QWidget *)> wifiForm =
        &createWifiSetupForm;
    std::function<QWidget *(ServiceRegistry &, FirmwareFlowRequest, QWidget *)> firmwareFlow = &createFirmwareUpdateFlow;
    std::function<QWidget *(ServiceRegistry &, bool, std::function<void()>, std::function<void()>, QWidget *)>
        repartitionFlow = &createRepartitionFlow;
};
