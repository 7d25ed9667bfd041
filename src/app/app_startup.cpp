#include "app/app_startup.h"

#include "services/app_services.h"
#include "services/debug_log_service.h"
#include "services/prefs/device_service.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

QCoro::Task<std::unique_ptr<AltrovaApp>> startApplication(ServiceRegistry &registry, AltrovaApp::Options options)
{
    DebugLog::instance().installGlobalCapture();

    auto device = std::make_unique<DeviceService>(registry.get<PreferencesStore>());
    co_await device->init();

    // Edge-to-edge mode and screen orientation have no meaning for a desktop window.
    registerAppServices(registry, std::move(device));

    auto app = std::make_unique<AltrovaApp>(registry, std::move(options));
    app->show();
    co_return app;
}
