#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class SettingsService;

// The cloud firmware check as the screens start it. The answer is a text and
// never a failure: "Actualizado" when nothing new was downloaded, a text
// beginning "Error comprobación: " when the check failed, otherwise the new
// firmware's date (or its file name when the date is empty).
class FirmwareUpdateCheck {
public:
    virtual ~FirmwareUpdateCheck() = default;
    virtual QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &settings) = 0;
};
