#pragma once

#include "services/cloud/firmware_update_check.h"
#include "utils/notifier.h"

class ServiceRegistry;

// The cloud service client. Placeholder until the cloud client is built: it
// only has its place in the registry and answers the firmware check with
// "nothing new".
class NimbraService : public Notifier, public FirmwareUpdateCheck {
    Q_OBJECT
public:
    explicit NimbraService(ServiceRegistry &registry);

    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &settings) override;
};
