// The repartition flow's steps with no screen: the flow object over the real
// services and the fakes on the manual clock; a scripted screen answers what
// the flow asks.
#include "fakes/fake_logger_update.h"
#include "flows/repartition/repartition_flow.h"
#include "l10n/app_localizations.h"
#include "repartition_rig.h"
#include "support/log_capture.h"
#include "utils/async/completer.h"

#include <QJsonDocument>

using namespace std::chrono_literals;
using BleZipOption = RepartitionFlow::BleZipOption;

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Where the logger's session ends while the flow waits for the restarted logger.
enum class Loss { countdown, search, polling, connecting };
// How the logger comes back after it.
enum class Back { overBle, connectFails, neverAnswers, wifiReady };
// Which phase 2 step a lost session meets.
enum class Phase2Loss { beforeTheTap, versionDialog, fileDialog };

} // namespace

Q_DECLARE_METATYPE(Loss)
Q_DECLARE_METATYPE(Back)
Q_DECLARE_METATYPE(Phase2Loss)
Q_DECLARE_METATYPE(FakeLoggerUpdate::Behaviour)

namespace {

// Answers the flow's questions as a test scripts them.
struct AnsweringScreen : RepartitionFlow::Screen {
    bool shown = true;
    // The index of the option chosen; none dismisses the choice.
    std::optional<int> versionAnswer;
    QList<QList<BleZipOption>> versionQuestions;
    // The password an archive is opened with; none opens it plain.
    std::optional<QString> zipPassword;
    QList<bool> openedBeta;
    std::optional<QString> pickedFile;
    QStringList failuresTold;
    QStringList refusals;
    // Set: the failure message stays open until it completes.
    std::optional<Completer<void>> failureOpen;
    // Set: the version and file dialogs stay open until it completes.
    std::optional<Completer<void>> questionOpen;

    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<BleZipOption>> askBleZipVersion(QList<BleZipOption> options) override
    {
        versionQuestions.append(options);
        if (questionOpen) {
            const Completer<void> open = *questionOpen;
            co_await open;
        }
        if (!versionAnswer)
            co_return std::nullopt;
        const BleZipOption chosen = options.at(*versionAnswer);
        co_return chosen;
    }
    QCoro::Task<std::optional<FirmwareArchive>> openZip(QByteArray bytes, bool beta) override
    {
        openedBeta.append(beta);
        if (zipPassword)
            co_return FirmwareArchive::open(bytes, *zipPassword);
        co_return FirmwareArchive::open(bytes);
    }
    QCoro::Task<std::optional<QString>> pickBinFile() override
    {
        if (questionOpen) {
            const Completer<void> open = *questionOpen;
            co_await open;
        }
        const std::optional<QString> file = pickedFile;
        co_return file;
    }
    QCoro::Task<void> showUploadFailed(QString errorText) override
    {
        failuresTold.append(errorText);
        if (failureOpen) {
            const Completer<void> open = *failureOpen;
            co_await open;
        }
    }
    void tellStartRefused(QString text) override { refusals.append(text); }
};

struct FlowRig : RepartitionRig {
    AnsweringScreen screen;
    // The logger's update page over Wi-Fi.
    FakeLoggerUpdate page;
    std::unique_ptr<RepartitionFlow> flow;
    int homes = 0;
    // Every state the flow told, as (phase, waiting for the device's answer).
    QList<QPair<RepartitionPhase, bool>> told;

    FlowRig() { http.serveUpdate(&page); }
    ~FlowRig()
    {
        flow.reset();
        settle();
    }

    RepartitionFlow &open(bool startInRecovery)
    {
        flow = std::make_unique<RepartitionFlow>(registry, screen, startInRecovery);
        QObject::connect(flow.get(), &RepartitionFlow::homeRequested, [this] { ++homes; });
        QObject::connect(flow.get(), &RepartitionFlow::changed, [this] {
            told.append({flow->phase(), flow->waitingForDevice()});
        });
        flow->start();
        settle();
        return *flow;
    }
    QString errorText() const { return flow->error().value_or(QString()); }
    bool jobRunning() { return registry.get<FirmwareJobs>().running().has_value(); }
    // Manual time in 100 ms steps until done, the sockets on loopback given a
    // moment of wall time at each.
    bool passUntil(const std::function<bool()> &done, std::chrono::milliseconds budget = 60s)
    {
        for (auto spent = 0ms; spent < budget; spent += 100ms) {
            for (int i = 0; i < 10 && !done(); ++i)
                QTest::qWait(2);
            if (done())
                return true;
            pass(100ms);
        }
        return done();
    }
    bool wasTold(RepartitionPhase phase) const
    {
        return std::any_of(told.cbegin(), told.cend(), [phase](const auto &state) { return state.first == phase; });
    }

    // Phase 1 over the scripted Bluetooth link, or over Wi-Fi to the fake
    // logger's update page; its status page answers on loopback either way.
    void connect(bool overBle)
    {
        if (overBle)
            attachScriptedLink();
        api->setDeviceIp(http.address());
    }
    // What the logger's restart does to the session: over Bluetooth its link
    // is lost for good (the logger said it restarts); over Wi-Fi the device
    // data is cleared.
    void loseSession(bool overBle)
    {
        if (overBle)
            link.setState(BleConnState::disconnected, false);
        else
            api->clearDeviceData();
    }
};

} // namespace

class RepartitionFlowStepsTest : public QObject {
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
        RepartitionFlow &flow = rig.open(false);
        // The job runs on through the reboot; the error phase ends it.
        QCOMPARE(rig.registry.get<FirmwareJobs>().running().has_value(), rebooting);
        if (rebooting) {
            QCOMPARE(flow.phase(), RepartitionPhase::rebooting);
            QCOMPARE(log.linesWith(QStringLiteral("[Repartition] Waiting 60 s")).size(), 1);
            QVERIFY(!flow.error());
            QCOMPARE(flow.progress(), 0.0);
            QCOMPARE(rig.link.otaImage, QByteArray(100, 'R'));
        } else {
            QCOMPARE(flow.phase(), RepartitionPhase::error);
            QVERIFY2(rig.errorText().startsWith(QStringLiteral("Error fase 1: ")), qPrintable(rig.errorText()));
            if (!missingAsset)
                QCOMPARE(rig.errorText(), QStringLiteral("Error fase 1: Exception: link lost"));
            QVERIFY(log.linesWith(QStringLiteral("Waiting 60 s")).isEmpty());
            QVERIFY(flow.backEnabled());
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
        RepartitionFlow &flow = rig.open(false);
        QCOMPARE(flow.status(), QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera 60 segundos"));
        QVERIFY(!flow.backEnabled());
        rig.pass(1s);
        QCOMPARE(flow.status(), QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera 59 segundos"));
        rig.central->advertise(logger);
        rig.central->advertise(normal);
        rig.pass(58s);
        QVERIFY(!rig.central->isConnected(kRecoveryAddress));
        QCOMPARE(flow.phase(), RepartitionPhase::rebooting);
        rig.pass(1s);
        rig.pass(1s);
        QVERIFY(rig.central->isConnected(kRecoveryAddress));
        QCOMPARE(rig.api->ble(), static_cast<BleLink *>(rig.ble));
        QCOMPARE(rig.http.requestCount(), 0);
        // Nothing cached: the selector's error.
        QCOMPARE(flow.phase(), RepartitionPhase::error);
        QCOMPARE(rig.errorText(), AppLocalizations::of().noBleFirmwareCached());
    }

    // 45 failed polls with no logger around: scans restart at 14, 28 and 42,
    // the hint shows from 15, and the 46th tick ends the polling.
    void failedPollsWithoutLogger()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        RepartitionFlow &flow = rig.open(false);
        const int scansBefore = rig.central->startScanCalls;
        rig.pass(65s);
        QCOMPARE(flow.phase(), RepartitionPhase::polling);
        QCOMPARE(flow.status(), QStringLiteral("Buscando dispositivo Bluetooth…"));
        rig.pass(10s);
        QCOMPARE(flow.status(), QStringLiteral("Esperando que el dispositivo complete la actualización…"));
        QCOMPARE(rig.central->startScanCalls, scansBefore + 1); // the search's
        rig.toPoll(13);
        QCOMPARE(flow.pollCount(), 13);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 1);
        rig.toPoll(1);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 2);
        QVERIFY(!flow.showHint());
        rig.toPoll(1);
        QVERIFY(flow.showHint());
        QCOMPARE(flow.status(), QStringLiteral("Esperando reinicio… intento 15/45"));
        rig.toPoll(30);
        QCOMPARE(flow.pollCount(), 45);
        QCOMPARE(rig.central->startScanCalls, scansBefore + 4);
        rig.toPoll(1);
        QCOMPARE(flow.pollCount(), 46);
        rig.toPoll(5);
        QCOMPARE(flow.pollCount(), 46);
        QCOMPARE(flow.phase(), RepartitionPhase::polling);
        QCOMPARE(flow.status(), QStringLiteral("Esperando reinicio… intento 45/45"));
        QVERIFY(flow.showHint());
        QCOMPARE(rig.central->connectCalls, 0);
    }

    // A logger recorded before poll 19 fails is taken at the failure of poll 20.
    void recordedDuringPollingSwitchesFrom20()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        RepartitionFlow &flow = rig.open(false);
        rig.toPolling();
        rig.toPoll(18);
        rig.central->advertise(logger); // the scan restarted at poll 14 runs
        rig.toPoll(1);
        QCOMPARE(flow.pollCount(), 19);
        QCOMPARE(rig.central->connectCalls, 0);
        rig.toPoll(1);
        QCOMPARE(rig.central->connectCalls, 1);
        rig.toPoll(3);
        QCOMPARE(flow.pollCount(), 20);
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
        RepartitionFlow &flow = rig.open(false);
        rig.toPolling();
        rig.toPoll(2);
        QTRY_COMPARE(answered, 2);
        QTRY_COMPARE(flow.status(), QStringLiteral("Actualizando… intento 2/45"));
        QCOMPARE(flow.phase(), RepartitionPhase::polling);
        QVERIFY(!flow.showHint());
        rig.toPoll(1);
        QTRY_COMPARE(flow.phase(), RepartitionPhase::selectingFw);
        rig.settle();
        rig.toPoll(4);
        QCOMPARE(answered, 3);
        QCOMPARE(flow.zipLabel(), std::optional<QString>(QStringLiteral("2025-03-01")));
        QCOMPARE(flow.flavors().size(), 2);
        QVERIFY(flow.backEnabled());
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
        RepartitionFlow &flow = rig.open(false);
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
        QCOMPARE(flow.pollCount(), 20);
    }

    void switchFailure()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        rig.central->connectFailures = 1;
        RepartitionFlow &flow = rig.open(false);
        rig.central->advertise(logger);
        rig.pass(61s);
        QCOMPARE(flow.phase(), RepartitionPhase::error);
        QVERIFY2(rig.errorText().startsWith(
                     QStringLiteral("No se pudo conectar por WiFi ni por Bluetooth.\nException: Error de conexión: ")),
                 qPrintable(rig.errorText()));
        QVERIFY(flow.backEnabled());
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
        RepartitionFlow &flow = rig.open(false);
        rig.central->advertise(a);
        rig.central->advertise(b);
        rig.pass(61s);
        if (connects) {
            QCOMPARE(rig.central->connectCalls, 1);
            QVERIFY(rig.central->isConnected(kOtherRecoveryAddress));
            QVERIFY(!rig.central->isConnected(kRecoveryAddress));
        } else {
            QCOMPARE(rig.central->connectCalls, 0);
            QCOMPARE(flow.phase(), RepartitionPhase::error);
            QCOMPARE(rig.errorText(), RepartitionRules::kSeveralRecoveryLoggers);
        }
    }

    void startInRecovery()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        const int scans = rig.central->startScanCalls;
        RepartitionFlow &flow = rig.open(true);
        rig.pass(30s);
        QVERIFY(rig.link.otaImage.isEmpty());
        QCOMPARE(rig.central->startScanCalls, scans);
        QCOMPARE(rig.http.requestCount(), 0);
        QCOMPARE(flow.phase(), RepartitionPhase::error);
    }

    // While another firmware job runs a repartition does not start: nothing is
    // loaded, uploaded or scanned, and the screen is told.
    void refusedWhileAnotherJobRuns_data()
    {
        QTest::addColumn<bool>("startInRecovery");
        QTest::newRow("phase 1") << false;
        QTest::newRow("logger in recovery") << true;
    }
    void refusedWhileAnotherJobRuns()
    {
        QFETCH(bool, startInRecovery);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        const FirmwareJobs::Hold update = rig.registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::firmwareUpdate);
        const int scans = rig.central->startScanCalls;
        LogCapture log;
        RepartitionFlow &flow = rig.open(startInRecovery);
        rig.pass(70s);
        QCOMPARE(rig.screen.refusals, QStringList{AppLocalizations::of().firmwareJobRunning()});
        QVERIFY(rig.link.otaImage.isEmpty());
        QCOMPARE(rig.central->startScanCalls, scans);
        QVERIFY(flow.flavors().isEmpty());
        QVERIFY(log.linesWith(QStringLiteral("[Repartition]")).isEmpty());
        QCOMPARE(rig.registry.get<FirmwareJobs>().running(), std::optional(FirmwareJobs::Kind::firmwareUpdate));
    }

    // A screen that is closed (the flow ends with it) or no longer shown stops
    // the countdown, the search and the polling; nothing later changes anything.
    void leftMidway_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<int>("polls");
        QTest::newRow("closed in the countdown") << true << -1;
        QTest::newRow("hidden in the countdown") << false << -1;
        QTest::newRow("closed while polling") << true << 3;
        QTest::newRow("hidden while polling") << false << 3;
    }
    void leftMidway()
    {
        QFETCH(bool, destroyed);
        QFETCH(int, polls);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.api->setDeviceIp(rig.http.address());
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        rig.open(false);
        if (polls < 0) {
            rig.pass(10s);
        } else {
            rig.toPolling();
            rig.toPoll(polls);
            QTRY_COMPARE(rig.http.requestCount(), polls);
        }
        const int scans = rig.central->startScanCalls;
        const QString status = rig.flow->status();
        if (destroyed)
            rig.flow.reset();
        else
            rig.screen.shown = false;
        // A closed flow ends its job; a hidden one is still open.
        QCOMPARE(rig.registry.get<FirmwareJobs>().running().has_value(), !destroyed);
        rig.central->advertise(logger);
        LogCapture log;
        rig.pass(200s);
        QCOMPARE(rig.central->startScanCalls, scans);
        QCOMPARE(rig.central->connectCalls, 0);
        QCOMPARE(rig.http.requestCount(), std::max(polls, 0));
        QVERIFY(log.linesWith(QStringLiteral("[Repartition]")).isEmpty());
        if (!destroyed)
            QCOMPARE(rig.flow->status(), status);
        // Nothing runs for it any more: its job has ended too.
        QVERIFY(!rig.registry.get<FirmwareJobs>().running());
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
        RepartitionFlow &flow = rig.open(true);
        QCOMPARE(flow.phase(), RepartitionPhase::selectingFw);
        QCOMPARE(flow.flavors().size(), 2);
        QCOMPARE(flow.flavors().at(1).dirName, QStringLiteral("F5J"));
        rig.link.otaChunk = 1;
        rig.link.otaStopAt = stopAt;
        if (fails)
            rig.link.otaError = QStringLiteral("link lost");
        rig.link.otaRejected = rejected;
        rig.screen.failureOpen = Completer<void>();
        flow.selectFromZip(flow.flavors().at(1)); // F5J: the earlier of its two images goes
        rig.settle();
        QCOMPARE(rig.link.otaImage, QByteArray(100, 'A'));
        // Done or failed (its message still open), the job has ended.
        QVERIFY(!rig.registry.get<FirmwareJobs>().running());
        if (done) {
            QCOMPARE(flow.phase(), RepartitionPhase::done);
            QCOMPARE(flow.status(), AppLocalizations::of().updateCompleteRestart());
            QCOMPARE(flow.progress(), 1.0);
            QVERIFY(rig.screen.failuresTold.isEmpty());
            QVERIFY(!rig.link.commands.contains(QStringLiteral("disconnect")));
            return;
        }
        QCOMPARE(rig.screen.failuresTold.size(), 1);
        QVERIFY2(rig.screen.failuresTold.first().startsWith(rejected ? QStringLiteral("FirmwareRejectedException: ")
                                                                     : QStringLiteral("Exception: link lost")),
                 qPrintable(rig.screen.failuresTold.first()));
        QVERIFY(!flow.backEnabled());
        // Home only once the message was closed.
        QCOMPARE(rig.homes, 0);
        QVERIFY(!rig.link.commands.contains(QStringLiteral("disconnect")));
        rig.screen.failureOpen->complete();
        rig.settle();
        QVERIFY(rig.link.commands.contains(QStringLiteral("disconnect")));
        QCOMPARE(rig.homes, 1);
    }

    // Which cached archives are offered, which one is opened and how.
    void cachedOptions_data()
    {
        QTest::addColumn<bool>("stable");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<bool>("betaAllowed");
        QTest::addColumn<std::optional<int>>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<std::optional<QString>>("label");
        QTest::addColumn<QList<bool>>("opened");
        const std::optional<int> dismissed;
        QTest::newRow("beta not allowed: stable alone, not asked")
            << true << true << false << dismissed << QStringList() << std::optional<QString>("2025-03-01")
            << QList<bool>{false};
        QTest::newRow("both: asked, stable first, beta chosen")
            << true << true << true << std::optional<int>(1) << QStringList{"2025-03-01", "D (beta)"}
            << std::optional<QString>("D (beta)") << QList<bool>{true};
        QTest::newRow("both: dismissed")
            << true << true << true << dismissed << QStringList{"2025-03-01", "D (beta)"} << std::optional<QString>()
            << QList<bool>();
        QTest::newRow("beta alone, allowed: not asked")
            << false << true << true << dismissed << QStringList() << std::optional<QString>("D (beta)")
            << QList<bool>{true};
    }
    void cachedOptions()
    {
        QFETCH(bool, stable);
        QFETCH(bool, beta);
        QFETCH(bool, betaAllowed);
        QFETCH(std::optional<int>, answer);
        QFETCH(QStringList, asked);
        QFETCH(std::optional<QString>, label);
        QFETCH(QList<bool>, opened);
        FlowRig rig;
        rig.attachScriptedLink();
        const QByteArray zip = makeZip(bleArchive(), QStringLiteral("zip"), {});
        if (stable)
            rig.cacheArchive(false, zip);
        if (beta)
            rig.cacheArchive(true, zip, QStringLiteral("D"));
        if (betaAllowed)
            rig.allowBeta();
        rig.screen.versionAnswer = answer;
        RepartitionFlow &flow = rig.open(true);
        QStringList labels;
        for (const QList<BleZipOption> &question : std::as_const(rig.screen.versionQuestions)) {
            for (const BleZipOption &option : question)
                labels << option.label;
        }
        QCOMPARE(labels, asked);
        QCOMPARE(flow.zipLabel(), label);
        QCOMPARE(rig.screen.openedBeta, opened);
        QCOMPARE(flow.phase(), RepartitionPhase::selectingFw);
        QCOMPARE(flow.flavors().size(), opened.isEmpty() ? 0 : 2);
    }

    // An image that cannot be read from the archive is the selector's error.
    void unreadableImage()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        const ZipTree files{{QStringLiteral("F5J/fw_1.05.bin"), firmwareLikeBytes(4000, 7)}};
        const QByteArray zip = makeZip(files, QStringLiteral("7z"), {QStringLiteral("-pright"), QStringLiteral("-mem=AES256")});
        QVERIFY(!zip.isEmpty());
        rig.cacheArchive(false, zip);
        rig.screen.zipPassword = QStringLiteral("wrong");
        RepartitionFlow &flow = rig.open(true);
        QCOMPARE(flow.flavors().size(), 1);
        flow.selectFromZip(flow.flavors().first());
        rig.settle();
        QCOMPARE(flow.phase(), RepartitionPhase::error);
        QVERIFY2(rig.errorText().startsWith(QStringLiteral("Error leyendo ZIP: ")), qPrintable(rig.errorText()));
        QVERIFY(flow.backEnabled());
        QVERIFY(rig.link.otaImage.isEmpty());
    }

    // A browsed file of any name goes under that name; none picked changes nothing.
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
        rig.cacheArchive(false, makeZip({{QStringLiteral("readme.txt"), "x"}}, QStringLiteral("zip"), {}));
        RepartitionFlow &flow = rig.open(true);
        QVERIFY(flow.flavors().isEmpty());
        flow.browseAndUpload();
        rig.settle();
        QCOMPARE(flow.phase(), RepartitionPhase::selectingFw);
        QVERIFY(rig.link.otaImage.isEmpty());
        rig.screen.pickedFile = path;
        LogCapture log;
        flow.browseAndUpload();
        rig.settle();
        QCOMPARE(rig.link.otaImage, QByteArray("browsed"));
        QCOMPARE(log.linesWith(QStringLiteral("[Repartition] Phase 2 uploading any name.bin via BLE (7 bytes)")).size(), 1);
        QCOMPARE(flow.phase(), RepartitionPhase::done);
    }
    // The logger restarts as the flow asked it to, which ends its session:
    // every wait for it to come back goes on, and whatever comes after ends
    // where the user sees it and can leave (the selector and phase 2, the
    // error phase with its job ended, or the hint), over either link.
    void restartedLoggerIsWaitedFor_data()
    {
        QTest::addColumn<bool>("overBle");
        QTest::addColumn<Loss>("loss");
        QTest::addColumn<Back>("back");
        const QList<QPair<Loss, QList<Back>>> cases{
            {Loss::countdown, {Back::overBle, Back::connectFails, Back::neverAnswers, Back::wifiReady}},
            {Loss::search, {Back::overBle, Back::neverAnswers, Back::wifiReady}},
            {Loss::polling, {Back::overBle, Back::neverAnswers, Back::wifiReady}},
            {Loss::connecting, {Back::overBle, Back::connectFails}},
        };
        const QMap<Loss, const char *> losses{{Loss::countdown, "countdown"},
                                              {Loss::search, "search"},
                                              {Loss::polling, "polling"},
                                              {Loss::connecting, "connecting"}};
        const QMap<Back, const char *> backs{{Back::overBle, "back over Bluetooth"},
                                             {Back::connectFails, "connect fails"},
                                             {Back::neverAnswers, "never answers"},
                                             {Back::wifiReady, "ready over Wi-Fi"}};
        for (const bool overBle : {true, false}) {
            for (const auto &[loss, afters] : cases) {
                for (const Back back : afters) {
                    const QString name = QStringLiteral("%1, lost in the %2, %3")
                                             .arg(overBle ? "phase 1 over Bluetooth" : "phase 1 over Wi-Fi",
                                                  losses.value(loss), backs.value(back));
                    QTest::newRow(qPrintable(name)) << overBle << loss << back;
                }
            }
        }
    }
    void restartedLoggerIsWaitedFor()
    {
        QFETCH(bool, overBle);
        QFETCH(Loss, loss);
        QFETCH(Back, back);
        FlowRig rig;
        rig.connect(overBle);
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        bool lost = false;
        rig.http.on(QStringLiteral("/status"), [&lost, back](const FakeLoggerHttp::Request &) {
            if (lost && back == Back::wifiReady)
                return FakeLoggerHttp::json(R"({"ready":true})");
            return FakeLoggerHttp::json(R"({"err":"booting"})", 500);
        });
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        if (back == Back::connectFails)
            rig.central->connectFailures = 1;
        if (loss == Loss::connecting)
            rig.central->connectDelayMs = 5000;
        const bool comesOverBle = back == Back::overBle || back == Back::connectFails;

        RepartitionFlow &flow = rig.open(false);
        QVERIFY(rig.passUntil([&flow] { return flow.phase() == RepartitionPhase::rebooting; }));
        const auto lose = [&] {
            rig.loseSession(overBle);
            lost = true;
        };
        switch (loss) {
        case Loss::countdown:
            rig.pass(10s);
            lose();
            if (comesOverBle)
                rig.central->advertise(logger);
            break;
        case Loss::search:
            rig.pass(65s);
            QCOMPARE(flow.status(), QStringLiteral("Buscando dispositivo Bluetooth…"));
            lose();
            if (comesOverBle)
                rig.central->advertise(logger);
            break;
        case Loss::polling:
            rig.toPolling();
            rig.toPoll(3);
            QCOMPARE(flow.pollCount(), 3);
            QVERIFY(!flow.showHint());
            lose();
            if (comesOverBle) {
                rig.toPoll(12); // the scan restarted at poll 14 sees it
                rig.central->advertise(logger);
            }
            break;
        case Loss::connecting:
            rig.pass(5s);
            rig.central->advertise(logger);
            rig.pass(57s);
            QCOMPARE(flow.status(), QStringLiteral("WiFi no disponible. Conectando por Bluetooth…"));
            lose();
            break;
        }
        rig.pass(100s);
        QVERIFY(rig.passUntil([&flow] { return flow.phase() != RepartitionPhase::polling || flow.showHint(); }, 100s));

        switch (back) {
        case Back::overBle:
        case Back::wifiReady: {
            QCOMPARE(flow.phase(), RepartitionPhase::selectingFw);
            QCOMPARE(flow.flavors().size(), 2);
            QVERIFY(flow.backEnabled());
            QVERIFY(rig.jobRunning());
            // Phase 2 goes to the logger that came back, over the link it came back on.
            flow.selectFromZip(flow.flavors().at(1));
            QVERIFY(rig.passUntil([&flow] { return flow.phase() != RepartitionPhase::uploadingFw; }));
            QCOMPARE(flow.phase(), RepartitionPhase::done);
            QVERIFY(!rig.jobRunning());
            if (back == Back::overBle) {
                QVERIFY(logger.ota.ended);
                QCOMPARE(logger.ota.image, QByteArray(100, 'A'));
            } else {
                QVERIFY(!rig.page.uploads().isEmpty());
                QCOMPARE(rig.page.uploads().last().content, QByteArray(100, 'A'));
            }
            break;
        }
        case Back::connectFails:
            QCOMPARE(flow.phase(), RepartitionPhase::error);
            QVERIFY2(rig.errorText().startsWith(QStringLiteral("No se pudo conectar por WiFi ni por Bluetooth.\n")),
                     qPrintable(rig.errorText()));
            QVERIFY(flow.backEnabled());
            QVERIFY(!rig.jobRunning());
            QVERIFY(rig.registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::firmwareUpdate));
            break;
        case Back::neverAnswers:
            QVERIFY(rig.passUntil([&flow] { return flow.pollCount() == 46; }, 100s));
            QCOMPARE(flow.phase(), RepartitionPhase::polling);
            QCOMPARE(flow.pollCount(), 46);
            QVERIFY(flow.showHint());
            QCOMPARE(flow.status(), QStringLiteral("Esperando reinicio… intento 45/45"));
            break;
        }
    }

    // Phase 2 works on the logger that came back: when its session ends
    // before the image goes, nothing is uploaded and the error phase says so,
    // with the job ended; it never goes on silently.
    void phase2OnAnEndedSession_data()
    {
        QTest::addColumn<Phase2Loss>("loss");
        QTest::newRow("before the tap") << Phase2Loss::beforeTheTap;
        QTest::newRow("while the version dialog is open") << Phase2Loss::versionDialog;
        QTest::newRow("while the file dialog is open") << Phase2Loss::fileDialog;
    }
    void phase2OnAnEndedSession()
    {
        QFETCH(Phase2Loss, loss);
        FlowRig rig;
        rig.attachScriptedLink();
        const QByteArray zip = makeZip(bleArchive(), QStringLiteral("zip"), {});
        rig.cacheArchive(false, zip);
        const QString path = rig.dir.filePath(QStringLiteral("picked.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("picked");
        }
        rig.screen.pickedFile = path;
        if (loss == Phase2Loss::versionDialog) {
            rig.cacheArchive(true, zip, QStringLiteral("D"));
            rig.allowBeta();
            rig.screen.versionAnswer = 0;
            rig.screen.questionOpen = Completer<void>();
        }
        RepartitionFlow &flow = rig.open(true);
        QCOMPARE(flow.phase(), RepartitionPhase::selectingFw);
        if (loss == Phase2Loss::fileDialog) {
            rig.screen.questionOpen = Completer<void>();
            flow.browseAndUpload();
            rig.settle();
        }
        rig.loseSession(true);
        rig.settle();
        if (loss == Phase2Loss::beforeTheTap) {
            QCOMPARE(flow.flavors().size(), 2);
            flow.selectFromZip(flow.flavors().at(1));
        } else {
            rig.screen.questionOpen->complete();
        }
        rig.pass(5s);
        QCOMPARE(flow.phase(), RepartitionPhase::error);
        QCOMPARE(rig.errorText(), QStringLiteral("Dispositivo desconectado"));
        QVERIFY(flow.backEnabled());
        QVERIFY(!rig.jobRunning());
        QVERIFY(rig.link.otaImage.isEmpty());
        QVERIFY(rig.page.uploads().isEmpty());
        QVERIFY(rig.screen.failuresTold.isEmpty());
    }

    // Phase 1 moves on only with the upload's answer: while the image is out
    // and the answer is not in, the flow waits for the device (no way back);
    // an accepted image, or a link lost past 90 %, starts the reboot wait; a
    // refusal is the error phase only.
    void phase1WaitsForTheAnswer_data()
    {
        QTest::addColumn<bool>("overBle");
        QTest::addColumn<FakeLoggerUpdate::Behaviour>("behaviour");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<std::optional<QString>>("error");
        using B = FakeLoggerUpdate::Behaviour;
        const std::optional<QString> none;
        QTest::newRow("Wi-Fi, accepted") << false << B::answer << QByteArray("OK") << false << none;
        QTest::newRow("Wi-Fi, refused")
            << false << B::answer << QByteArray("Update Failed") << false
            << std::optional<QString>("Error fase 1: FirmwareRejectedException: Device rejected update (HTTP 200): Update Failed");
        QTest::newRow("Wi-Fi, no answer in 30 s") << false << B::silent << QByteArray() << false << none;
        QTest::newRow("Wi-Fi, closed after the body") << false << B::closeAfterBody << QByteArray() << false << none;
        QTest::newRow("Bluetooth, accepted") << true << B::answer << QByteArray() << false << none;
        QTest::newRow("Bluetooth, refused")
            << true << B::answer << QByteArray() << true
            << std::optional<QString>("Error fase 1: FirmwareRejectedException: Device rejected update (HTTP 500): update error");
    }
    void phase1WaitsForTheAnswer()
    {
        QFETCH(bool, overBle);
        QFETCH(FakeLoggerUpdate::Behaviour, behaviour);
        QFETCH(QByteArray, body);
        QFETCH(bool, rejected);
        QFETCH(std::optional<QString>, error);
        FlowRig rig;
        rig.connect(overBle);
        rig.writeAsset(QByteArray(3 * 16384, 'R'));
        FakeLoggerUpdate::Script script;
        script.behaviour = behaviour;
        script.body = body;
        rig.page.setScript(script);
        rig.link.otaChunk = 16384;
        rig.link.otaRejected = rejected;
        if (overBle || behaviour == FakeLoggerUpdate::Behaviour::silent)
            rig.link.otaGate = Completer<void>();
        LogCapture log;
        RepartitionFlow &flow = rig.open(false);
        QVERIFY(rig.passUntil([&flow] { return flow.waitingForDevice() || flow.phase() != RepartitionPhase::uploading; }));
        if (rig.link.otaGate) {
            // The image is out, the answer is not: the flow waits for it.
            QCOMPARE(flow.phase(), RepartitionPhase::uploading);
            QCOMPARE(flow.progress(), 1.0);
            QVERIFY(flow.waitingForDevice());
            QVERIFY(!flow.backEnabled());
            QVERIFY(rig.jobRunning());
            QVERIFY(log.linesWith(QStringLiteral("Waiting 60 s")).isEmpty());
            if (overBle)
                rig.link.otaGate->complete();
            else
                rig.pass(29s);
            QVERIFY(rig.passUntil([&flow] { return flow.phase() != RepartitionPhase::uploading; }));
        }
        QVERIFY(rig.passUntil([&flow] { return flow.phase() != RepartitionPhase::uploading; }));
        // It waited for the device before any outcome.
        QVERIFY(!rig.told.isEmpty());
        const auto waited = std::find(rig.told.cbegin(), rig.told.cend(), qMakePair(RepartitionPhase::uploading, true));
        QVERIFY(waited != rig.told.cend());
        if (error) {
            QCOMPARE(flow.phase(), RepartitionPhase::error);
            QCOMPARE(rig.errorText(), *error);
            QVERIFY(!rig.wasTold(RepartitionPhase::rebooting));
            QVERIFY(flow.backEnabled());
            QVERIFY(!rig.jobRunning());
            return;
        }
        QCOMPARE(flow.phase(), RepartitionPhase::rebooting);
        QCOMPARE(flow.progress(), 0.0);
        const auto rebooting = std::find_if(rig.told.cbegin(), rig.told.cend(), [](const auto &state) {
            return state.first == RepartitionPhase::rebooting;
        });
        QVERIFY(waited < rebooting);
        QCOMPARE(log.linesWith(QStringLiteral("[Repartition] Waiting 60 s")).size(), 1);
        if (!overBle) {
            QCOMPARE(rig.page.uploads().size(), 1);
            QVERIFY(rig.page.uploads().first().complete);
        }
    }

    // A logger that stopped reading the body holds the upload in a write
    // that never ends (the upload has no time-out once connected): closing
    // the screen drops the connection, so the job ends all the same.
    void leavingAStalledPhase1()
    {
        FlowRig rig;
        NeverReadingListener stalled;
        QVERIFY(stalled.isValid());
        rig.api->setDeviceIp(QStringLiteral("127.0.0.1:%1").arg(stalled.port()));
        rig.writeAsset(QByteArray(32 * 1024 * 1024, 'R'));
        rig.open(false);
        // Until the body stops moving: the socket's buffers are full.
        double before = -1;
        for (int i = 0; i < 200 && rig.flow->progress() != before; ++i) {
            before = rig.flow->progress();
            for (int step = 0; step < 10; ++step) {
                QTest::qWait(5);
                rig.pass(100ms);
            }
        }
        rig.pass(5s);
        QCOMPARE(rig.flow->progress(), before);
        QVERIFY(before < 1.0);
        QVERIFY(rig.jobRunning());
        rig.flow.reset();
        QVERIFY(rig.passUntil([&rig] { return !rig.jobRunning(); }, 200ms));
    }

    // Leaving while phase 1's image goes out stops the upload: the logger
    // sees half an image and keeps its firmware, the job ends at once, and
    // nothing of the flow goes on (no reboot wait, no second upload).
    void leavingStopsPhase1_data()
    {
        QTest::addColumn<bool>("overBle");
        QTest::newRow("Wi-Fi") << false;
        QTest::newRow("Bluetooth") << true;
    }
    void leavingStopsPhase1()
    {
        QFETCH(bool, overBle);
        FlowRig rig;
        rig.api->setDeviceIp(rig.http.address());
        FakeBleLogger *logger = nullptr;
        if (overBle) {
            // The real link to a logger whose acknowledgements are slow.
            logger = &rig.central->addLogger(kOtherRecoveryAddress, QStringLiteral("Blue 7"));
            logger->ota.ack = FakeBleLogger::AckMode::never;
            const BleScanResult seen{kOtherRecoveryAddress.toLower(), QString(), -60,
                                     {{0xFFFF, logger->manufacturerData().mid(2)}}};
            QVERIFY(drive(rig.clock, rig.ble->connect(*AvBleDevice::tryParse(seen))));
            rig.api->attachBleForOta(rig.ble);
        }
        rig.writeAsset(QByteArray(8 * 16384, 'R'));
        LogCapture log;
        rig.open(false);
        QVERIFY(rig.passUntil([&rig] { return rig.flow->progress() > 0; }));
        QVERIFY(rig.flow->progress() < 1.0);
        QVERIFY(rig.flow->backEnabled());
        // The screen closed: its flow ends with it.
        rig.flow.reset();
        // At once (a Wi-Fi slice's pause at most).
        QVERIFY(rig.passUntil([&rig] { return !rig.jobRunning(); }, 200ms));
        if (overBle) {
            QVERIFY(!logger->ota.ended);
            QVERIFY(logger->ota.image.size() < 8 * 16384);
        } else {
            QCOMPARE(rig.page.uploads().size(), 1);
            QVERIFY(!rig.page.uploads().first().complete);
            QVERIFY(rig.page.uploads().first().body.size() < rig.page.uploads().first().contentLength);
        }
        // A new job can start at once, and its upload goes.
        QVERIFY(rig.registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::firmwareUpdate));
        if (!overBle) {
            DrivenTask<void> next(rig.api->uploadFirmware(QByteArray(1000, 'N'), QStringLiteral("fw.bin"), {}));
            QVERIFY(next.run(rig.clock));
            next.result();
        }
        rig.pass(120s);
        QCOMPARE(rig.page.uploads().size(), overBle ? 0 : 2);
        QVERIFY(log.linesWith(QStringLiteral("[Repartition] Waiting 60 s")).isEmpty());
    }
};

QTEST_MAIN(RepartitionFlowStepsTest)
#include "tst_repartition_flow_steps.moc"
