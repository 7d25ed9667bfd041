#pragma once

// What the USB screen's tests and benchmark share: a cloud check that answers
// at once, and the dialog that is shown in a window.

#include "fakes/simulated_port_provider.h"
#include "services/cloud/nimbra_service.h"
#include "flows/usb/usb_flasher.h"
#include "views/usb/usb_view.h"
#include "widgets/snack_bar.h"

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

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

// A shown window with the USB screen on the real service and worker over
// simulated ports.
struct UsbWindowOnPorts {
    QWidget window;
    UsbView *view = nullptr;

    UsbWindowOnPorts(ServiceRegistry &registry, std::shared_ptr<SimulatedPortProvider> ports)
    {
        window.resize(900, 900);
        auto *layout = new QVBoxLayout(&window);
        view = new UsbView(registry,
                           std::make_unique<EsptoolUsbFlasher>(std::make_unique<EsptoolService>(std::move(ports))));
        layout->addWidget(view);
        SnackBarHost::of(&window);
        window.show();
    }
};
