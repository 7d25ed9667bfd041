// The repartition flow driven offscreen on the manual clock: the real device
// data service (uploads over a scripted Bluetooth link, status polls to the
// fake logger on loopback) and the real Bluetooth service over the fake central.
#include "fakes/fake_ble_central.h"
#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/async_drive.h"
#include "support/log_capture.h"
#include "support/zip_fixtures.h"
#include "utils/asset_root.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/maintenance_view.h"
#include "views/maintenance/system_configuration_tab.h"
#include "views/repartition/repartition_flow_widget.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/plain_label.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(RepartitionPhase)

namespace {

const QString kRecoveryAddress = QStringLiteral("AA:BB:CC:DD:EE:55");
const QString kOtherRecoveryAddress = QStringLiteral("AA:BB:CC:DD:EE:66");

// Everything the flow stands on, in a temporary folder.
struct FlowRig {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5), Qt::UTC)};
    ServiceRegistry registry;
    PreferencesStore *store = nullptr;
    FakeBleCentral *central = nullptr;
    BleService *ble = nullptr;
    ApiService *api = nullptr;
    FakeBleLink link;
    FakeLoggerHttp http;
    QWidget window;
    QPointer<RepartitionFlowWidget> flow;
    int backs = 0;
    int homes = 0;

    FlowRig()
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
        window.resize(900, 640);
        settle();
    }
    ~FlowRig()
    {
        delete flow;
        settle();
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

    RepartitionFlowWidget &open(bool startInRecovery)
    {
        flow = new RepartitionFlowWidget(registry, startInRecovery, [this] { ++backs; }, [this] { ++homes; }, &window);
        flow->setGeometry(window.rect());
        window.show();
        flow->show();
        settle();
        return *flow;
    }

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
        for (auto left = span; left > 0ms; left -= 100ms) {
            clock.advance(std::min(left, std::chrono::milliseconds(100)));
            QCoreApplication::processEvents();
        }
        settle();
    }
    // Through the reboot wait and the search to the first poll.
    void toPolling() { pass(60s + 15s); }
    void toPoll(int n) { pass(std::chrono::milliseconds(2000 * n)); }

    QString errorText() const { return flow->flow().error().value_or(QString()); }
};

ZipTree bleArchive()
{
    return {{QStringLiteral("F5J/AV_Fw_F5J_1.05.2.bin"), QByteArray(100, 'A')},
            {QStringLiteral("F5J/desc.en.txt"), QByteArray("Electric gliders\nmore")},
            {QStringLiteral("F3K/AV_Fw_F3K_1.05.bin"), QByteArray("f3k image")},
            {QStringLiteral("F5J/AV_Fw_F5J_2.00.bin"), QByteArray("second image")},
            {QStringLiteral("UI/ui.bin"), QByteArray("ui")}};
}

template <class W>
W *child(QWidget *root, const QString &name)
{
    return root->findChild<W *>(name);
}

void tap(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class RepartitionFlowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en")))); }

    // How phase 1 can end: the reboot wait once, or the error line.
    void phase1Endings_data()
    {
        QTest::addColumn<std::optional<double>>("stopAt");
        QTest::addColumn<bool>("missingAsset");
        QTest::addColumn<bool>("rebooting");
        QTest::newRow("all sent, then a failure") << std::optional<double>() << false << true;
        QTest::newRow("failure at 0.95") << std::optional<double>(0.95) << false << true;
        QTest::newRow("failure at exactly 0.90") << std::optional<double>(0.90) << false << false;
        QTest::newRow("missing asset") << std::optional<double>() << true << false;
    }
    void phase1Endings()
    {
        QFETCH(std::optional<double>, stopAt);
        QFETCH(bool, missingAsset);
        QFETCH(bool, rebooting);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.link.otaError = QStringLiteral("link lost");
        rig.link.otaStopAt = stopAt;
        if (missingAsset)
            QFile::remove(rig.dir.filePath(QStringLiteral("assets/firmware/repartition_OTA.bin")));
        LogCapture log;
        RepartitionFlowWidget &flow = rig.open(false);
        if (rebooting) {
            QCOMPARE(flow.flow().phase(), RepartitionPhase::rebooting);
            QCOMPARE(log.linesWith(QStringLiteral("[Repartition] Waiting 60 s")).size(), 1);
            QVERIFY(!flow.flow().error());
            QCOMPARE(rig.link.otaImage, QByteArray(100, 'R'));
        } else {
            QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
            QVERIFY2(rig.errorText().startsWith(QStringLiteral("Error fase 1: ")), qPrintable(rig.errorText()));
            if (!missingAsset)
                QCOMPARE(rig.errorText(), QStringLiteral("Error fase 1: Exception: link lost"));
            QVERIFY(log.linesWith(QStringLiteral("Waiting 60 s")).isEmpty());
        }
    }

    // The countdown counts down; a recovery logger seen meanwhile is taken at
    // its end without a single status request.
    void countdownThenRecordedLogger()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        // The same name, but not in recovery firmware: never taken.
        FakeBleLogger &normal = rig.central->addLogger(kOtherRecoveryAddress, QStringLiteral("Blue 7"));
        normal.name = QStringLiteral("Blue 7");
        RepartitionFlowWidget &flow = rig.open(false);
        QCOMPARE(flow.flow().status(), QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera 60 segundos"));
        QVERIFY(!flow.backButton()->isEnabled());
        rig.pass(1s);
        QCOMPARE(flow.flow().status(), QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera 59 segundos"));
        rig.central->advertise(logger);
        rig.central->advertise(normal);
        rig.pass(58s);
        QVERIFY(!rig.central->isConnected(kRecoveryAddress));
        rig.pass(1s);
        rig.pass(1s);
        QVERIFY(rig.central->isConnected(kRecoveryAddress));
        QCOMPARE(rig.api->ble(), static_cast<BleLink *>(rig.ble));
        QCOMPARE(rig.http.requestCount(), 0);
        // Nothing cached: the selector's error.
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
        QCOMPARE(rig.errorText(), AppLocalizations::of().noBleFirmwareCached());
    }

    // 45 failed polls with no logger around: scans restart at 14, 28 and 42,
    // the hint shows from 15, and the 46th tick ends the polling.
    void failedPollsWithoutLogger()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        RepartitionFlowWidget &flow = rig.open(false);
        const int scansBefore = rig.central->startScanCalls;
        rig.toPolling();
        QCOMPARE(flow.flow().phase(), RepartitionPhase::polling);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 1); // the search's
        rig.toPoll(13);
        QCOMPARE(flow.flow().pollCount(), 13);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 1);
        rig.toPoll(1);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 2);
        QVERIFY(!flow.flow().showHint());
        rig.toPoll(1);
        QVERIFY(flow.flow().showHint());
        QCOMPARE(flow.flow().status(), QStringLiteral("Esperando reinicio… intento 15/45"));
        rig.toPoll(30);
        QCOMPARE(flow.flow().pollCount(), 45);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 4);
        rig.toPoll(1);
        QCOMPARE(flow.flow().pollCount(), 46);
        rig.toPoll(5);
        QCOMPARE(flow.flow().pollCount(), 46);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::polling);
        QCOMPARE(flow.flow().status(), QStringLiteral("Esperando reinicio… intento 45/45"));
        QVERIFY(child<QWidget>(&flow, QStringLiteral("repartitionHint")));
        QCOMPARE(rig.central->connectCalls, 0);
    }

    // A logger recorded before poll 19 fails is taken at the failure of poll 20.
    void recordedDuringPollingSwitchesFrom20()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        RepartitionFlowWidget &flow = rig.open(false);
        rig.toPolling();
        rig.toPoll(18);
        rig.central->advertise(logger); // the scan restarted at poll 14 runs
        rig.toPoll(1);
        QCOMPARE(flow.flow().pollCount(), 19);
        QCOMPARE(rig.central->connectCalls, 0);
        rig.toPoll(1);
        QCOMPARE(rig.central->connectCalls, 1);
        rig.toPoll(3);
        QCOMPARE(flow.flow().pollCount(), 20);
    }

    // "ready" true at the k-th answer leads to the selector; later ticks poll no more.
    void readyAtPoll()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        int answered = 0;
        rig.http.on(QStringLiteral("/status"), [&answered](const FakeLoggerHttp::Request &) {
            ++answered;
            return FakeLoggerHttp::json(answered < 3 ? QByteArray(R"({"ready":false,"stage":1})")
                                                     : QByteArray(R"({"ready":true})"));
        });
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        RepartitionFlowWidget &flow = rig.open(false);
        rig.toPolling();
        rig.toPoll(2);
        QTRY_COMPARE(answered, 2);
        QTRY_COMPARE(flow.flow().status(), QStringLiteral("Actualizando… intento 2/45"));
        QCOMPARE(flow.flow().phase(), RepartitionPhase::polling);
        rig.toPoll(1);
        QTRY_COMPARE(flow.flow().phase(), RepartitionPhase::selectingFw);
        rig.settle();
        rig.toPoll(4);
        QCOMPARE(answered, 3);
        QCOMPARE(flow.flow().zipLabel(), std::optional<QString>(QStringLiteral("2025-03-01")));
        QCOMPARE(flow.flow().flavors().size(), 2);
    }

    // Polls overlap: a "ready" that arrives after the switch to Bluetooth changes nothing.
    void lateReadyAfterTheSwitchIsIgnored()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        int polls = 0;
        rig.http.on(QStringLiteral("/status"), [&polls](const FakeLoggerHttp::Request &) {
            ++polls;
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(R"({"ready":true})");
            if (polls == 19)
                reply.hold = true; // answers late
            else
                reply.status = 500;
            return reply;
        });
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        RepartitionFlowWidget &flow = rig.open(false);
        rig.toPolling();
        rig.toPoll(18);
        QTRY_COMPARE(polls, 18);
        rig.central->advertise(logger);
        rig.toPoll(1);
        QTRY_COMPARE(polls, 19);
        rig.toPoll(1);
        QTRY_COMPARE(rig.central->connectCalls, 1);
        rig.settle();
        LogCapture log;
        rig.http.release();
        QTest::qWait(100);
        rig.settle();
        QVERIFY(log.linesWith(QStringLiteral("/status →")).isEmpty());
        QCOMPARE(polls, 20);
        QCOMPARE(flow.flow().pollCount(), 20);
    }

    void switchFailure()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        rig.central->connectFailures = 1;
        RepartitionFlowWidget &flow = rig.open(false);
        rig.central->advertise(logger);
        rig.pass(61s);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
        QVERIFY2(rig.errorText().startsWith(
                     QStringLiteral("No se pudo conectar por WiFi ni por Bluetooth.\nException: Error de conexión: ")),
                 qPrintable(rig.errorText()));
        QVERIFY(flow.backButton()->isEnabled());
        tap(child<AppButton>(&flow, QStringLiteral("repartitionCancel")));
        QCOMPARE(rig.backs, 1);
    }

    // Two recovery loggers nearby: the one with the known name, or none at all.
    void twoRecoveryLoggers_data()
    {
        QTest::addColumn<QString>("knownName");
        QTest::addColumn<bool>("connects");
        QTest::newRow("name matches") << "Red 3" << true;
        QTest::newRow("no name matches") << "Green 1" << false;
    }
    void twoRecoveryLoggers()
    {
        QFETCH(QString, knownName);
        QFETCH(bool, connects);
        FlowRig rig;
        rig.attachScriptedLink(knownName);
        FakeBleLogger &a = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        FakeBleLogger &b = rig.recoveryLogger(kOtherRecoveryAddress, QStringLiteral("Red 3"));
        RepartitionFlowWidget &flow = rig.open(false);
        rig.central->advertise(a);
        rig.central->advertise(b);
        rig.pass(61s);
        if (connects) {
            QCOMPARE(rig.central->connectCalls, 1);
            QVERIFY(rig.central->isConnected(kOtherRecoveryAddress));
            QVERIFY(!rig.central->isConnected(kRecoveryAddress));
        } else {
            QCOMPARE(rig.central->connectCalls, 0);
            QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
            QCOMPARE(rig.errorText(), RepartitionRules::kSeveralRecoveryLoggers);
        }
    }

    void startInRecovery()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        const int scans = rig.central->startScanCalls;
        RepartitionFlowWidget &flow = rig.open(true);
        rig.pass(30s);
        QVERIFY(rig.link.otaImage.isEmpty());
        QCOMPARE(rig.central->startScanCalls, scans);
        QCOMPARE(rig.http.requestCount(), 0);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
    }

    void closedMidCountdown()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        rig.open(false);
        rig.pass(10s);
        const int scans = rig.central->startScanCalls;
        delete rig.flow;
        rig.central->advertise(logger);
        LogCapture log;
        rig.pass(200s);
        QCOMPARE(rig.central->startScanCalls, scans);
        QCOMPARE(rig.central->connectCalls, 0);
        QVERIFY(log.linesWith(QStringLiteral("[Repartition]")).isEmpty());
    }

    // Phase 2 from the selector: which image goes, and how the upload ends.
    void phase2Endings_data()
    {
        QTest::addColumn<std::optional<double>>("stopAt");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<bool>("done");
        QTest::newRow("success") << std::optional<double>() << false << false << true;
        QTest::newRow("failure at 0.95") << std::optional<double>(0.95) << true << false << true;
        QTest::newRow("failure at 0.5") << std::optional<double>(0.5) << true << false << false;
        QTest::newRow("rejection after all") << std::optional<double>() << false << true << false;
    }
    void phase2Endings()
    {
        QFETCH(std::optional<double>, stopAt);
        QFETCH(bool, fails);
        QFETCH(bool, rejected);
        QFETCH(bool, done);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        RepartitionFlowWidget &flow = rig.open(true);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::selectingFw);
        QCOMPARE(flow.flow().flavors().size(), 2);
        rig.link.otaChunk = 1;
        rig.link.otaStopAt = stopAt;
        if (fails)
            rig.link.otaError = QStringLiteral("link lost");
        rig.link.otaRejected = rejected;
        const QList<QFrame *> cards = flow.findChildren<QFrame *>(QStringLiteral("flavorCard"));
        QCOMPARE(cards.size(), 2);
        tap(cards.at(1)); // F5J: the earlier of its two images goes
        rig.settle();
        QCOMPARE(rig.link.otaImage, QByteArray(100, 'A'));
        if (done) {
            QCOMPARE(flow.flow().phase(), RepartitionPhase::done);
            QCOMPARE(flow.flow().status(), AppLocalizations::of().updateCompleteRestart());
            QVERIFY(!rig.link.commands.contains(QStringLiteral("disconnect")));
            return;
        }
        auto *dialog = rig.window.findChild<AppDialog *>(QStringLiteral("repartitionUploadFailed"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(rig.homes, 0);
        const int result = QDialog::Accepted;
        dialog->done(result);
        rig.settle();
        QVERIFY(rig.link.commands.contains(QStringLiteral("disconnect")));
        QCOMPARE(rig.homes, 1);
    }

    // Which cached archives are offered and how.
    void cachedOptions()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        const QByteArray zip = makeZip(bleArchive(), QStringLiteral("zip"), {});
        rig.cacheArchive(false, zip);
        rig.cacheArchive(true, zip, QStringLiteral("D"));
        // Beta not allowed: the stable archive alone, without a dialog.
        {
            RepartitionFlowWidget &flow = rig.open(true);
            QVERIFY(!rig.window.findChild<AppDialog *>(QStringLiteral("bleZipVersionDialog")));
            QCOMPARE(flow.flow().zipLabel(), std::optional<QString>(QStringLiteral("2025-03-01")));
            delete rig.flow;
            rig.settle();
        }
        drive(rig.clock, rig.registry.get<SettingsService>().updateAllowBetaFirmware(true));
        QVERIFY(rig.registry.get<SettingsService>().allowBetaFirmware());
        RepartitionFlowWidget &flow = rig.open(true);
        auto *dialog = rig.window.findChild<AppDialog *>(QStringLiteral("bleZipVersionDialog"));
        QVERIFY(dialog && dialog->isVisible());
        const QList<QWidget *> entries = dialog->findChildren<QWidget *>(QStringLiteral("bleZipOption"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0)->accessibleName(), QStringLiteral("2025-03-01"));
        QCOMPARE(entries.at(1)->accessibleName(), QStringLiteral("D (beta)"));
        // Dismissed: the browse card alone and no source line.
        dialog->reject();
        rig.settle();
        QVERIFY(flow.flow().flavors().isEmpty());
        QVERIFY(!flow.flow().zipLabel());
        QVERIFY(child<QWidget>(&flow, QStringLiteral("browseCard")));
        QVERIFY(!child<QWidget>(&flow, QStringLiteral("repartitionSource")));
    }

#if 0
    // An image that cannot be read from the archive is the selector's error.
    void unreadableImage()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        const ZipTree files{{QStringLiteral("F5J/fw_1.05.bin"), firmwareLikeBytes(4000, 7)}};
        const QByteArray zip = makeZip(files, QStringLiteral("7z"), {QStringLiteral("-pright"), QStringLiteral("-mem=AES256")});
        QVERIFY(!zip.isEmpty());
        rig.cacheArchive(false, zip);
        RepartitionFlowWidget::Seams seams;
        seams.openZip = [](QWidget *, QByteArray bytes, bool) -> QCoro::Task<std::optional<FirmwareArchive>> {
            co_return FirmwareArchive::open(bytes, QStringLiteral("wrong"));
        };
        RepartitionFlowWidget &flow = rig.open(true, seams);
        QCOMPARE(flow.flow().flavors().size(), 1);
        tap(flow.findChild<QFrame *>(QStringLiteral("flavorCard")));
        rig.settle();
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
        QVERIFY2(rig.errorText().startsWith(QStringLiteral("Error leyendo ZIP: ")), qPrintable(rig.errorText()));
        QVERIFY(rig.link.otaImage.isEmpty());
    }

    // A browsed file goes under its own name.
    void browsedFile()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        const QString path = rig.dir.filePath(QStringLiteral("any name.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("browsed");
        }
        RepartitionFlowWidget::Seams seams;
        seams.pickBinFile = [path](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return path; };
        RepartitionFlowWidget &flow = rig.open(true, seams);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error); // nothing cached
        delete rig.flow;
        rig.cacheArchive(false, makeZip({{QStringLiteral("readme.txt"), "x"}}, QStringLiteral("zip"), {}));
        RepartitionFlowWidget &again = rig.open(true, seams);
        QVERIFY(again.flow().flavors().isEmpty());
        tap(again.findChild<QFrame *>(QStringLiteral("browseCard")));
        rig.settle();
        QCOMPARE(rig.link.otaImage, QByteArray("browsed"));
        QCOMPARE(again.flow().phase(), RepartitionPhase::done);
    }

#endif
    // The maintenance screen opens the flow by itself for a logger in recovery
    // firmware; its back arrow in the error phase returns to the list.
    void openedByTheMaintenanceScreen()
    {
        FlowRig rig;
        rig.attachScriptedLink(QStringLiteral("Blue 7"), QJsonObject{{QStringLiteral("fwtype"), 255},
                                                                     {QStringLiteral("serial"), QStringLiteral("S1")}});
        QVERIFY(rig.api->isRecovery());
        auto *screen = new MaintenanceView(rig.registry, [] {}, [] {}, &rig.window);
        screen->setGeometry(rig.window.rect());
        rig.window.show();
        screen->show();
        rig.settle();
        QTRY_VERIFY(screen->findChild<RepartitionFlowWidget *>());
        auto *flow = screen->findChild<RepartitionFlowWidget *>();
        rig.settle();
        QVERIFY(flow->isVisible());
        QCOMPARE(flow->flow().phase(), RepartitionPhase::error); // nothing cached, no upload
        QVERIFY(rig.link.otaImage.isEmpty());
        tap(flow->backButton());
        rig.settle();
        QTRY_VERIFY(!screen->findChild<RepartitionFlowWidget *>() ||
                    !screen->findChild<RepartitionFlowWidget *>()->isVisible());
        delete screen;
    }

    // While the back arrow is disabled, Escape and the mouse's back button do
    // nothing either: the real view in the real system tab.
    void backRequestWaitsWhileTheArrowIsDisabled_data()
    {
        QTest::addColumn<RepartitionPhase>("phase");
        QTest::newRow("reboot wait") << RepartitionPhase::rebooting;
        QTest::newRow("polling") << RepartitionPhase::polling;
        QTest::newRow("second upload") << RepartitionPhase::uploadingFw;
    }
    void backRequestWaitsWhileTheArrowIsDisabled()
    {
        QFETCH(RepartitionPhase, phase);
        FlowRig rig;
        const bool recovery = phase == RepartitionPhase::uploadingFw;
        if (recovery) {
            rig.attachScriptedLink(QStringLiteral("Blue 7"), QJsonObject{{QStringLiteral("fwtype"), 255},
                                                                         {QStringLiteral("serial"), QStringLiteral("S1")}});
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        } else {
            rig.attachScriptedLink(QStringLiteral("Blue 7"), QJsonObject{{QStringLiteral("ver"), QStringLiteral("2.1.32")},
                                                                         {QStringLiteral("serial"), QStringLiteral("S1")}});
        }
        auto *screen = new MaintenanceView(rig.registry, [] {}, [] {}, &rig.window);
        screen->setGeometry(rig.window.rect());
        rig.window.show();
        screen->show();
        rig.settle();
        auto *tab = screen->findChild<SystemConfigurationTab *>();
        QVERIFY(tab);
        if (recovery) {
            QTRY_VERIFY(screen->findChild<RepartitionFlowWidget *>());
            rig.settle();
            auto *flow = screen->findChild<RepartitionFlowWidget *>();
            QCOMPARE(flow->flow().phase(), RepartitionPhase::selectingFw);
            rig.link.otaChunk = 10;
            rig.link.otaStopAt = 0.5;
            rig.link.otaGate = Completer<void>();
            tap(flow->findChildren<QFrame *>(QStringLiteral("flavorCard")).at(1));
            rig.settle();
        } else {
            if (!tab->firmwareCard()->isExpanded())
                tap(tab->firmwareCard()->header());
            tap(screen->findChild<QWidget *>(QStringLiteral("migrateTile")));
            QTRY_VERIFY(rig.window.findChild<AppDialog *>(QStringLiteral("migrateConfirm")));
            tap(rig.window.findChild<AppDialog *>(QStringLiteral("migrateConfirm"))->findChild<AppButton *>(QStringLiteral("yesButton")));
            rig.settle();
            if (phase == RepartitionPhase::polling)
                rig.toPolling();
        }
        auto *flow = screen->findChild<RepartitionFlowWidget *>();
        QVERIFY(flow && flow->isVisible());
        QCOMPARE(flow->flow().phase(), phase);
        QVERIFY(!flow->backButton()->isEnabled());
        QTest::keyClick(flow, Qt::Key_Escape);
        QTest::mouseClick(flow, Qt::BackButton, {}, QPoint(5, 5));
        rig.settle();
        QCOMPARE(tab->shown(), SystemConfigurationTab::Shown::repartition);
        QVERIFY(flow->isVisible());
        QCOMPARE(flow->flow().phase(), phase);
        if (recovery) {
            // The outcome is still shown: the failure's dialog, its title in red.
            rig.link.otaGate->complete();
            rig.settle();
            auto *failed = rig.window.findChild<AppDialog *>(QStringLiteral("repartitionUploadFailed"));
            QVERIFY(failed && failed->isVisible());
            QCOMPARE(failed->titleKind(), MessageKind::failure);
            failed->done(QDialog::Accepted);
            rig.settle();
        }
        delete screen;
    }

    // Each phase's screen in both themes, saved for a look.
    void screens_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screens()
    {
        QFETCH(bool, dark);
        AppTheme theme;
        theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
        const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR) + QStringLiteral("/repartition");
        QDir().mkpath(dir);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QStringList saved;
        const auto grab = [&](FlowRig &rig, const QString &name) {
            rig.settle();
            const QString file = dir + QLatin1Char('/') + name + QLatin1Char('-') + tag + QStringLiteral(".png");
            QVERIFY(rig.window.grab().save(file));
            saved << file;
        };
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.link.otaStopAt = 0.4;
            rig.link.otaGate = Completer<void>();
            rig.open(false);
            grab(rig, QStringLiteral("uploading"));
            rig.link.otaGate->complete();
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            RepartitionFlowWidget &flow = rig.open(false);
            rig.pass(5s);
            grab(rig, QStringLiteral("rebooting"));
            rig.pass(60s);
            grab(rig, QStringLiteral("searching"));
            rig.pass(15s);
            rig.toPoll(16);
            tap(child<QWidget>(&flow, QStringLiteral("repartitionHintToggle")));
            grab(rig, QStringLiteral("polling-hint"));
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
            drive(rig.clock, rig.registry.get<SettingsService>().updateAllowBetaFirmware(true));
            rig.cacheArchive(true, makeZip(bleArchive(), QStringLiteral("zip"), {}), QStringLiteral("2025-04-02"));
            RepartitionFlowWidget &flow = rig.open(true);
            grab(rig, QStringLiteral("version-dialog"));
            rig.window.findChild<AppDialog *>(QStringLiteral("bleZipVersionDialog"))->accept();
            rig.settle();
            closeOpenDialogs(&rig.window);
            rig.settle();
            Q_UNUSED(flow);
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
            RepartitionFlowWidget &flow = rig.open(true);
            grab(rig, QStringLiteral("selector"));
            rig.link.otaRejected = true;
            tap(flow.findChildren<QFrame *>(QStringLiteral("flavorCard")).at(0));
            grab(rig, QStringLiteral("upload-failed"));
            closeOpenDialogs(&rig.window);
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
            RepartitionFlowWidget &flow = rig.open(true);
            tap(flow.findChildren<QFrame *>(QStringLiteral("flavorCard")).at(1));
            grab(rig, QStringLiteral("done"));
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.open(true);
            grab(rig, QStringLiteral("error"));
        }
        theme.setTarget(AppColors::light(), false);
        qInfo("saved %s", qPrintable(saved.join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(RepartitionFlowTest)
#include "tst_repartition_flow.moc"
