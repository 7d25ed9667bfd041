/*
 * Gives shell tests a service registry over a temporary preferences file, a factory of plain
 * widgets in place of views, and a fake logger over HTTP. A test takes services from the registry,
 * passes the recorder's factory on and can later invoke the callbacks it kept. The logger
 * registers its answers on construction, so they are in place before connect fetches the status.
 */
#pragma once

#include "fakes/fake_logger_http.h"
#include "support/wait_loaded.h"
#include "support/blocking_wait.h"
#include "screens/main_views.h"
#include "services/device/api_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>
#include <QWidget>

#include <memory>

// A registry on a fresh preferences file.
struct ShellRegistry {
    // Declared before the registry, so it is destroyed after it: the folder is still there while
    // the store and services go.
    QTemporaryDir dir;
    ServiceRegistry registry;
    // Not owned: the registry holds the store, and this pointer is valid only as long as it does.
    PreferencesStore *store = nullptr;

    ShellRegistry()
    {
        store = &registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
    }

    // The services' stored values may still be on their way; the store must
    // outlive those reads.
    ~ShellRegistry()
    {
        // Runs in the destructor's body, before any member is destroyed. A service that find does
        // not return is skipped; each other one gets up to 5000 ms, and a timeout only warns.
        const auto settle = [](auto *service) {
            if (service && !settleLoaded(*service))
                qWarning("a service did not finish loading");
        };
        settle(registry.find<SettingsService>());
        settle(registry.find<ThemeService>());
        settle(registry.find<LocaleService>());
    }

    SettingsService &loadedSettings()
    {
        auto &settings = registry.get<SettingsService>();
        if (!settleLoaded(settings))
            qWarning("settings did not load");
        return settings;
    }
};

// Stands in for the real views: records which view was made and the callbacks it got.
struct ViewRecorder {
    QVector<MainViewKind> created;
    QMap<MainViewKind, MainViewCallbacks> callbacks;

    MainViewFactory factory()
    {
        // Captures this, so the recorder must stay in place and outlive the factory. The widget
        // has no parent; whoever calls the factory must take it over.
        return [this](MainViewKind kind, const MainViewCallbacks &cb, ServiceRegistry &) -> QWidget * {
            created << kind;
            // A kind made twice appears twice in created, but only its latest callbacks remain
            // here.
            callbacks[kind] = cb;
            auto *view = new QWidget;
            view->setObjectName(mainViewName(kind));
            return view;
        };
    }
};

// A logger on loopback that the device data service reads its status from.
struct LoggerOnLoopback {
    FakeLoggerHttp http;

    explicit LoggerOnLoopback(const QByteArray &firmware = "4.1.36", const QByteArray &serial = "AV2-000742",
                              const QByteArray &name = "Blue Glider")
    {
        http.on(QStringLiteral("getFlashStatus"),
                FakeLoggerHttp::json("{\"SerialID\":\"" + serial + "\",\"FirmwareVersion\":\"" + firmware
                                     + "\",\"FwType\":\"0\",\"hw_type\":1}"));
        http.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: " + name + "\n"));
        http.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        http.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("OK"));
    }

    void connect(ApiService &api)
    {
        api.setDeviceIp(http.address());
        blockingWait(api.fetchDeviceStatus());
    }
};
