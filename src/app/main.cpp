#include "services/debug_log_service.h"
#include "services/device_service.h"
#include "services/locale_service.h"
#include "services/settings_service.h"
#include "services/theme_service.h"
#include "utils/async/blocking_wait.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Altrova"));
    QApplication::setApplicationVersion(QStringLiteral(ALTROVA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Altrova"));

    DebugLog::instance().installGlobalCapture();

    ServiceRegistry registry;
    auto &store = registry.get<PreferencesStore>();
    auto device = std::make_unique<DeviceService>(store);
    blockingWait(device->init());

    registry.get<ThemeService>();
    registry.get<LocaleService>();
    registry.get<SettingsService>();
    registry.set<DeviceService>(std::move(device));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Altrova"));
    window.resize(1100, 720);
    window.setCentralWidget(new QLabel(QString()));
    window.show();
    return app.exec();
}
