#include "app/altrova_app.h"
#include "app/app_startup.h"
#include "build_info.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QDBusConnection>

#include <memory>
#include <thread>

#ifdef ALTROVA_PRELOAD_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

int main(int argc, char *argv[])
{
#ifdef ALTROVA_PRELOAD_FONTCONFIG
    // Reading the system's font configuration is a good part of start-up, and
    // nothing needs it until the first text is measured: it is read while the
    // toolkit connects to the display. Qt then finds it loaded.
    std::thread fontConfig([] { FcInit(); });
#endif
    QApplication app(argc, argv);
#ifdef ALTROVA_PRELOAD_FONTCONFIG
    fontConfig.join();
#endif
    // The accessibility bridge connects to the session bus at the first text a
    // widget is given, and the window would wait for those round trips: the
    // connection is made on a thread while start-up goes on, and the bridge
    // finds it made.
    std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
    QApplication::setApplicationName(QStringLiteral("Altrova"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildInfo::kVersion));
    QApplication::setOrganizationName(QStringLiteral("Altrova"));

    // The services outlive the window: the root goes first.
    ServiceRegistry registry;
    AltrovaApp::Options options;
    options.preloadChartPage = true;
    std::unique_ptr<AltrovaApp> root = runStartUp(registry, std::move(options));
    if (!root)
        return 1;
    return app.exec();
}
