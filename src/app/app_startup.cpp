/*
 * Turns the asynchronous start-up into a call that blocks until the window is up or start-up has
 * failed. startInto awaits startApplication and leaves the outcome in a StartUp that lives on
 * runStartUp's stack, so runStartUp must not return while the coroutine still refers to it.
 */
#include "app/app_startup.h"

#include "services/app_services.h"
#include "services/debug_log_service.h"
#include "services/prefs/device_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QEventLoop>

QCoro::Task<std::unique_ptr<AltrovaApp>> startApplication(ServiceRegistry &registry, AltrovaApp::Options options)
{
    DebugLog::instance().installGlobalCapture();

    auto device = std::make_unique<DeviceService>(registry.get<PreferencesStore>());
    // The service is initialised before it is moved into registerAppServices, so whatever is
    // registered from here on finds it ready.
    co_await device->init();

    // Edge-to-edge mode and screen orientation have no meaning for a desktop window.
    registerAppServices(registry, std::move(device));

    auto app = std::make_unique<AltrovaApp>(registry, std::move(options));
    app->show();
    co_return app;
}

namespace {
struct StartUp {
    QEventLoop loop;
    std::unique_ptr<AltrovaApp> root;
    bool done = false;
};

QCoro::Task<void> startInto(ServiceRegistry &registry, AltrovaApp::Options options, StartUp &startUp)
{
    try {
        startUp.root = co_await startApplication(registry, std::move(options));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in startApplication: ") + failureText(e));
    }
    // Reached after a caught exception too, with root still null, so the waiting caller is
    // released either way.
    startUp.done = true;
    startUp.loop.quit();
}
} // namespace

std::unique_ptr<AltrovaApp> runStartUp(ServiceRegistry &registry, AltrovaApp::Options options)
{
    StartUp startUp;
    // A QCoro task starts at once: if nothing suspends, done is already true when this call
    // returns.
    startInto(registry, std::move(options), startUp);
    // A quit before the loop runs would be lost.
    if (!startUp.done)
        startUp.loop.exec();
    return std::move(startUp.root);
}
