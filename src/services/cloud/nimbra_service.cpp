#include "services/cloud/nimbra_service.h"

NimbraService::NimbraService(ServiceRegistry &) {}

QCoro::Task<QString> NimbraService::checkAndDownloadFirmwareUpdate(SettingsService &)
{
    co_return QStringLiteral("Actualizado");
}
