#pragma once

// What the repartition tests stand on, in a temporary folder and on the manual
// clock: the real device data service (uploads over a scripted Bluetooth link,
// status polls to the fake logger on loopback) and the real Bluetooth service
// over the fake central.
#include "fakes/fake_ble_central.h"
#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/async_drive.h"
#include "support/zip_fixtures.h"
#include "utils/asset_root.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

inline const QString kRecoveryAddress = QStringLiteral("AA:BB:CC:DD:EE:55");
inline const QString kOtherRecoveryAddress = QStringLiteral("AA:BB:CC:DD:EE:66");

struct RepartitionRig {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5), Qt::UTC)};
    ServiceRegistry registry;
    PreferencesStore *store = nullptr;
    FakeBleCentral *central = nullptr;
    BleService *ble = nullptr;
    ApiService *api = nullptr;
    FakeBleLink link;
    FakeLoggerHttp http;

    RepartitionRig()
    {
        registry.setClock(&clock);
        store = &registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        auto c = std::make_unique<FakeBleCentral>(clock);
        central = c.get();
        ble = &registry.set<BleService>(
            std::make_unique<BleService>(std::make_unique<PlatformBleBackend>(std::move(c), clock), clock, store));
        api = &registry.get<ApiService>();
        registry.get<SettingsService>();
        link.otaChunk = 5;
        AssetRoot::setFolderForTesting(dir.path());
        writeAsset(QByteArray(100, 'R'));
        settle();
    }
    ~RepartitionRig()
    {
        // The flow's waits on the clock (the reboot wait, the search) end
        // while the services exist.
        clock.settle();
        AssetRoot::setFolderForTesting(QString());
    }

    void writeAsset(const QByteArray &bytes)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("assets/firmware")));
        QFile f(dir.filePath(QStringLiteral("assets/firmware/repartition_OTA.bin")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The scripted link carries the uploads; the logger had this name before.
    void attachScriptedLink(const QString &name = QStringLiteral("Blue 7"), QJsonObject status = {})
    {
        QMap<QString, QString> last{{QStringLiteral("name"), name}};
        drive(clock, api->loadFromBle(&link, status, last, {}));
        settle();
    }

    FakeBleLogger &recoveryLogger(const QString &address, const QString &name)
    {
        FakeBleLogger &logger = central->addLogger(address, name);
        logger.fwType = 255;
        logger.name = name;
        return logger;
    }

    void cacheArchive(bool beta, const QByteArray &zip, const QString &date = QStringLiteral("2025-03-01"))
    {
        const QString prefix = beta ? QStringLiteral("downloaded_fw_ble_beta") : QStringLiteral("downloaded_fw_ble");
        const QString path = dir.filePath(prefix + QStringLiteral(".zip"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(zip);
        f.close();
        drive(clock, store->setString(prefix + QStringLiteral("_path"), path));
        drive(clock, store->setString(prefix + QStringLiteral("_date"), date));
        drive(clock, store->setString(prefix + QStringLiteral("_file"), QStringLiteral("https://x/fw.zip")));
    }

    void allowBeta() { drive(clock, registry.get<SettingsService>().updateAllowBetaFirmware(true)); }

    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // Manual time in 100 ms steps, the event loop run after each.
    void pass(std::chrono::milliseconds span)
    {
        for (auto left = span; left > std::chrono::milliseconds(0); left -= std::chrono::milliseconds(100)) {
            clock.advance(std::min(left, std::chrono::milliseconds(100)));
            QCoreApplication::processEvents();
        }
        settle();
    }
    // Through the reboot wait and the search to the first poll.
    void toPolling() { pass(std::chrono::seconds(60 + 15)); }
    void toPoll(int n) { pass(std::chrono::milliseconds(2000 * n)); }
};

// A cached Bluetooth archive: two flavors (F5J holds two images), a UI folder.
inline ZipTree bleArchive()
{
    return {{QStringLiteral("F5J/AV_Fw_F5J_1.05.2.bin"), QByteArray(100, 'A')},
            {QStringLiteral("F5J/desc.en.txt"), QByteArray("Electric gliders\nmore")},
            {QStringLiteral("F3K/AV_Fw_F3K_1.05.bin"), QByteArray("f3k image")},
            {QStringLiteral("F5J/AV_Fw_F5J_2.00.bin"), QByteArray("second image")},
            {QStringLiteral("UI/ui.bin"), QByteArray("ui")}};
}
