#include "app/altrova_app.h"
#include "app/app_startup.h"
#include "build_info.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <memory>

#ifdef ALTROVA_PRELOAD_FONTCONFIG
#include <fontconfig/fontconfig.h>

#include <thread>
#endif

namespace {
QCoro::Task<void> start(ServiceRegistry &registry, std::unique_ptr<AltrovaApp> &root)
{
    try {
        // Named first: GCC 12 destroys an aggregate made inside a co_await
        // expression twice (tests/utils/tst_coroutine_temporaries.cpp).
        AltrovaApp::Options options;
        root = co_await startApplication(registry, std::move(options));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in startApplication: ") + failureText(e));
        QCoreApplication::exit(1);
    }
}
} // namespace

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
    QApplication::setApplicationName(QStringLiteral("Altrova"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildInfo::kVersion));
    QApplication::setOrganizationName(QStringLiteral("Altrova"));

    // The services outlive the window: the root goes first.
    ServiceRegistry registry;
    std::unique_ptr<AltrovaApp> root;
    start(registry, root);
    return app.exec();
}
