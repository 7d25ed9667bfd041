#pragma once

// What the USB screen's tests and benchmark share: a cloud check that answers
// at once, and the dialog that is shown in a window.

#include "services/cloud/nimbra_service.h"

#include <QString>
#include <QWidget>

// The cloud check of an offline computer: it answers with its failure text.
class OfflineFirmwareCheck : public NimbraService {
public:
    using NimbraService::NimbraService;
    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &) override
    {
        co_return QStringLiteral("Error comprobación: offline");
    }
};

// The visible dialog of that type in the window, or null.
template <class D> D *shownDialog(const QWidget *window)
{
    for (D *d : window->findChildren<D *>())
        if (d->isVisible())
            return d;
    return nullptr;
}
