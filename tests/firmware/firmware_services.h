#pragma once

#include "support/fake_secret_store.h"
#include "fakes/fake_ble_link.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_logger_update.h"
#include "fakes/manual_clock.h"
#include "flows/firmware/firmware_flow_request.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/blocking_wait.h"
#include "support/event_settle.h"
#include "support/stored_prefs.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace firmware_test {
using namespace std::chrono_literals;

const QString kOlder = QStringLiteral("2.1.31");
const QString kBleFamily = QStringLiteral("4.1.36");
const QString kSuccess = QStringLiteral("Update successful. Please wait until the device is restarted");

struct Setup {
    QString firmware = kOlder;
    bool isUi = false;
    bool allowBeta = false;
    std::optional<QByteArray> bytes;
    std::optional<QString> fileName;
    bool bluetooth = true; // uploads over a connected fake link, else over Wi-Fi
    bool cloudUp = true;
    // The flow lives in a slot that the test destroys and poisons.
    bool destroyable = false;
};

// The services a firmware update runs over: the real device service (fake
// logger on loopback, or a fake Bluetooth link), the real cloud client (fake
// cloud on loopback) and an in-memory secret store, on a manual clock; and a
// request whose endings are counted.
struct FirmwareServices {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
    PreferencesStore *store = nullptr;
    SettingsService *settings = nullptr;
    NimbraService *nimbra = nullptr;
    ApiService *api = nullptr;
    FakeSecretStore *secrets = nullptr;
    FakeCloudServer cloud;
    QMap<QByteArray, FakeCloudServer::Reply> lists; // by query
    // The page outlives the server, which owns the connections.
    FakeLoggerUpdate updatePage;
    FakeLoggerHttp logger;
    FakeBleLink ble;
    int backs = 0;
    int dones = 0;
    int upsells = 0;
    // The file the user picks; none: the pick is cancelled.
    std::optional<QString> browsed;
    QMap<QString, QByteArray> cachedBytes;

    explicit FirmwareServices(const Setup &setup)
    {
        registry->setClock(&clock);
        store = &registry->set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath("prefs.ini")));
        settings = &registry->get<SettingsService>();
        if (!QTest::qWaitFor([&] { return settings->isLoaded(); }, 5000))
            qWarning("settings did not load");
        nimbra = &registry->set<NimbraService>(std::make_unique<NimbraService>(*store, clock, documents()));
        secrets = &registry->set<SecretStore>(std::make_unique<FakeSecretStore>());
        blockingWait(settings->updateTessaroUrl(setup.cloudUp ? cloud.baseUrl() : QStringLiteral("http://127.0.0.1:1")));
        blockingWait(settings->updateAllowBetaFirmware(setup.allowBeta));
        cloud.on("GET", QStringLiteral("/api/listFw"), [this](const FakeCloudServer::Request &r) {
            return lists.value(r.query, FakeCloudServer::json("[]"));
        });

        api = &registry->get<ApiService>();
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json("{\"SerialID\":\"AV2-000742\",\"FirmwareVersion\":\"" + setup.firmware.toUtf8()
                                       + "\",\"FwType\":\"0\",\"hw_type\":1}"));
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("OK"));
        logger.serveUpdate(&updatePage);
        api->setDeviceIp(logger.address());
        blockingWait(api->fetchDeviceStatus());
        if (setup.bluetooth)
            api->attachBleForOta(&ble);
    }

    ~FirmwareServices()
    {
        // What the test set off and left running (a Wi-Fi upload still reading
        // the logger's answer, the flow's delayed steps) ends while the
        // services, the fakes and this clock exist, as in the app, where they
        // outlive every flow: the answer already sent is read, the rest ends
        // by its time-out.
        settleEvents();
        clock.settle();
        registry.reset();
    }

    FirmwareFlowRequest request(const Setup &setup)
    {
        FirmwareFlowRequest request;
        request.isUi = setup.isUi;
        request.bytes = setup.bytes;
        request.fileName = setup.fileName;
        request.onBack = [this] { ++backs; };
        request.onDone = [this] { ++dones; };
        request.onBleUpsell = [this] { ++upsells; };
        return request;
    }

    QString documents() const { return dir.filePath("Documents"); }

    // A cache record set as the cloud check would leave it.
    void cache(bool beta, bool bleVariant, const QString &file, const QString &date, bool fileThere = true)
    {
        const QString prefix = NimbraService::firmwareCachePrefix(beta, bleVariant);
        const QString path = dir.filePath(prefix + ".zip");
        storeValue(*store, prefix + "_file", file);
        storeValue(*store, prefix + "_date", date);
        storeValue(*store, prefix + "_path", path);
        QFile::remove(path);
        if (fileThere) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(cachedBytes.value(prefix, "zip")) < 0)
                qWarning("cannot write the cached archive");
        }
    }

    // Moves the clock in the Wi-Fi upload's pauses until the condition holds.
    bool driveUntil(const std::function<bool()> &condition, int steps = 300)
    {
        for (int i = 0; i < steps && !condition(); ++i) {
            clock.advance(100ms);
            QTest::qWait(1);
        }
        return condition();
    }
};
} // namespace firmware_test
