#include "flows/firmware/firmware_update.h"

#include "firmware_services.h"
#include "l10n/app_localizations.h"
#include "support/ble_fixture.h"
#include "support/firmware_list_json.h"
#include "support/log_capture.h"
#include "support/zip_fixtures.h"
#include "utils/async/completer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace firmware_test;

namespace {

// The screen's side, answered by the test: what was asked and shown, in order.
struct AnsweringScreen : FirmwareUpdate::Screen {
    bool shown = true;
    bool yes = true;
    // Held until completed: the confirmation waits on it.
    std::optional<Completer<void>> confirmGate;
    std::optional<int> flavor;
    std::optional<QString> file;
    QStringList passwords; // typed one after the other; none left: Cancel
    QStringList seen;
    QList<QStringList> flavorRows;
    // Runs while a question is open ("confirm", "flavors", "file").
    std::function<void(const QString &)> whileAsked;

    void asked(const QString &what)
    {
        if (whileAsked)
            whileAsked(what);
    }

    bool isShown() const override { return shown; }
    QCoro::Task<bool> confirm(QString title, QString text) override
    {
        seen << "confirm: " + title + "|" + text;
        asked(QStringLiteral("confirm"));
        if (confirmGate)
            co_await *confirmGate;
        co_return bool(yes);
    }
    QCoro::Task<std::optional<int>> chooseFlavor(QList<FlavorRowText> rows) override
    {
        QStringList lines;
        for (const FlavorRowText &row : rows)
            lines << row.title.shownName + " " + row.title.versionLabel + (row.description.isEmpty() ? "" : " (i)");
        flavorRows << lines;
        asked(QStringLiteral("flavors"));
        co_return std::optional<int>(flavor);
    }
    QCoro::Task<std::optional<QString>> pickBinFile() override
    {
        asked(QStringLiteral("file"));
        co_return std::optional<QString>(file);
    }
    QCoro::Task<std::optional<QString>> askZipPassword(QString errorText, QString initialText) override
    {
        seen << "password: " + errorText + "|" + initialText;
        if (passwords.isEmpty())
            co_return std::nullopt;
        co_return std::optional<QString>(passwords.takeFirst());
    }
    void showFailure(const QString &text, std::chrono::milliseconds duration) override
    {
        seen << "failure " + QString::number(duration.count()) + ": " + text;
    }
    void showNote(const QString &text, std::chrono::milliseconds duration) override
    {
        seen << "note " + QString::number(duration.count()) + ": " + text;
    }
    void showCaution(const QString &text, std::chrono::milliseconds duration) override
    {
        seen << "caution " + QString::number(duration.count()) + ": " + text;
    }
};

// The flow over the services, no widget.
struct Fixture : FirmwareServices {
    AnsweringScreen screen;
    std::unique_ptr<FirmwareUpdate> flow;
    int changes = 0;

    explicit Fixture(const Setup &setup) : FirmwareServices(setup)
    {
        flow = std::make_unique<FirmwareUpdate>(*registry, request(setup), screen, *secrets);
        QObject::connect(flow.get(), &FirmwareUpdate::changed, [this] { ++changes; });
    }
    bool settled() const { return flow->shown() != FirmwareUpdate::Shown::loading; }
};

// The real Bluetooth service over the fake central, on the services' clock,
// connected and in place of the fake link.
struct RealBleFixture : Fixture {
    FakeBleLogger *logger = nullptr;
    std::unique_ptr<BleService> service;
    bool connected = false;

    explicit RealBleFixture(const Setup &setup) : Fixture(setup)
    {
        auto central = std::make_unique<FakeBleCentral>(clock);
        logger = &central->addLogger(BleFakes::kAddress);
        service = std::make_unique<BleService>(std::make_unique<PlatformBleBackend>(std::move(central), clock), clock,
                                               store);
        for (int i = 0; i < 4; ++i) {
            settleEvents();
            clock.runDue();
        }
        connected = drive(clock, service->connect(BleFakes::deviceOf(*logger)));
        api->attachBleForOta(service.get());
    }
    ~RealBleFixture()
    {
        api->attachBleForOta(nullptr);
        service.reset();
    }
};

const QString kIgnoredEnding = QStringLiteral("Ignoring error at end of update (likely reboot): ");
const QString kLoggerChangedFailure =
    QStringLiteral("failure 6000: Update failed: Bad state: The connected logger changed");

// The logger of a step's session is no longer the connected one.
void replaceSession(FirmwareServices &f, const QString &how)
{
    if (how == "link lost")
        f.ble.setState(BleConnState::disconnected, false);
    else
        f.api->startSession();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<double>)

class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endings_data();
    void endings();
    void oneFirmwareJobAtATime_data();
    void oneFirmwareJobAtATime();
    void stepsOfAnEarlierOrUnseenUpload_data();
    void stepsOfAnEarlierOrUnseenUpload();
    void confirmationOutcomes_data();
    void confirmationOutcomes();
    void bluetoothUploadWaitsForTheLoggersLastWord_data();
    void bluetoothUploadWaitsForTheLoggersLastWord();
    void busyRingEndsWhereAStepStops_data();
    void busyRingEndsWhereAStepStops();
    void aStepForALoggerThatChanged_data();
    void aStepForALoggerThatChanged();
    void lists_data();
    void lists();
    void flavorOfABetaArchive();
    void archiveEndingInTheRebootIsLogged();
    void taps();

private:
    QTemporaryDir m_temp;
};

void TestFirmwareUpdate::initTestCase()
{
    qputenv("TMPDIR", m_temp.path().toUtf8());
}

void TestFirmwareUpdate::endings_data()
{
    QTest::addColumn<std::optional<double>>("stopAt");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("failure"); // empty: the update counts as done
    const std::optional<double> whole;
    QTest::newRow("accepted") << whole << false << 100 << "";
    QTest::newRow("error at 90 %") << std::optional(0.9) << false << 100 << "Update failed: Exception: Link lost";
    QTest::newRow("error at 95 %: the reboot") << std::optional(0.95) << false << 50 << "";
    QTest::newRow("rejection at 95 %") << std::optional(0.95) << true << 50
                                       << "Update failed: FirmwareRejectedException: Device rejected update (HTTP 500): bad image";
}

// A handed file over Bluetooth to its ending: done (the success text, OK
// after 3 s, onDone after 15 s) or failed (the message for 6 s, the list, and
// back where the file came from).
void TestFirmwareUpdate::endings()
{
    QFETCH(std::optional<double>, stopAt);
    QFETCH(bool, rejected);
    QFETCH(int, chunk);
    QFETCH(QString, failure);
    LogCapture log;
    Setup setup;
    setup.bytes = firmwareLikeBytes(1000, 7);
    setup.fileName = QStringLiteral("AV_Fw_F5J_2.31.bin");
    Fixture f(setup);
    f.ble.otaChunk = chunk;
    f.ble.otaStopAt = stopAt;
    f.ble.otaRejected = rejected;
    if (rejected)
        f.ble.otaError = QStringLiteral("bad image");
    f.ble.otaGate = Completer<void>();
    f.flow->start();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdate::Shown::updating);
    QCOMPARE(f.screen.seen.first(),
             QStringLiteral("confirm: Firmware Update|Are you sure you want to update the firmware to AV_Fw_F5J_2.31.bin?"));
    QTRY_COMPARE(f.flow->progress(), stopAt.value_or(1.0));
    QCOMPARE(f.ble.otaImage.size() > 0, true);
    // The logger has not answered yet: a full bar is no success.
    QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
    f.clock.advance(20s);
    QVERIFY(!f.flow->updateComplete());
    QCOMPARE(f.dones, 0);
    f.ble.otaGate->complete();
    if (failure.isEmpty()) {
        QTRY_COMPARE(f.flow->status(), kSuccess);
        QCOMPARE(f.flow->progress(), 1.0);
        f.clock.advance(2999ms);
        QVERIFY(!f.flow->updateComplete());
        f.clock.advance(1ms);
        QVERIFY(f.flow->updateComplete());
        f.clock.advance(11999ms);
        QCOMPARE(f.dones, 0);
        f.clock.advance(1ms);
        QCOMPARE(f.dones, 1);
        QCOMPARE(f.backs, 0);
        QCOMPARE(f.screen.seen.size(), 1);
        // A handed file's ignored ending error is not logged; an archive's is.
        QVERIFY(log.linesWith(kIgnoredEnding).isEmpty());
    } else {
        QTRY_COMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
        QVERIFY2(f.screen.seen.last().startsWith("failure 6000: " + failure), qPrintable(f.screen.seen.last()));
        QCOMPARE(f.backs, 1);
        f.clock.advance(20s);
        QCOMPARE(f.dones, 0);
    }
}

void TestFirmwareUpdate::oneFirmwareJobAtATime_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("accepted") << "accepted";
    QTest::newRow("rejected by the logger") << "rejected";
    QTest::newRow("connection reset at half") << "reset";
    QTest::newRow("its flow destroyed mid-upload") << "destroyed";
}

// Whichever flow starts it, one firmware upload runs at a time: a second
// start while the first runs is refused with a caution, and the logger gets
// one POST; once the first has ended, however, a new one starts.
void TestFirmwareUpdate::oneFirmwareJobAtATime()
{
    QFETCH(QString, ending);
    Setup setup;
    setup.bluetooth = false;
    setup.bytes = firmwareLikeBytes(4 * 16384, 7);
    setup.fileName = QStringLiteral("AV_Fw_F5J_2.31.bin");
    Fixture f(setup);
    FakeLoggerUpdate::Script script;
    if (ending == "rejected") {
        script.status = 500;
        script.body = "bad image";
    }
    if (ending == "reset")
        script.behaviour = FakeLoggerUpdate::Behaviour::closeAtHalf;
    f.updatePage.setScript(script);
    f.flow->start();
    // The first slice is out; the next one waits for the clock.
    QTRY_VERIFY(f.flow->progress() > 0);

    AnsweringScreen otherScreen;
    int otherBacks = 0;
    FirmwareFlowRequest otherRequest = f.request(setup);
    otherRequest.onBack = [&otherBacks] { ++otherBacks; };
    const auto startOther = [&] {
        auto other = std::make_unique<FirmwareUpdate>(*f.registry, otherRequest, otherScreen, *f.secrets);
        other->start();
        return other;
    };
    const QString refusal = QStringLiteral("caution 6000: ") + AppLocalizations::of().firmwareJobRunning();
    std::unique_ptr<FirmwareUpdate> other = startOther();
    QTRY_COMPARE(otherBacks, 1);
    QCOMPARE(otherScreen.seen.last(), refusal);
    QVERIFY(!other->isUpdating());
    if (ending == "destroyed") {
        // Its upload runs on unseen, and still holds the others off.
        f.flow.reset();
        other = startOther();
        QTRY_COMPARE(otherBacks, 2);
        QCOMPARE(otherScreen.seen.last(), refusal);
    }

    FirmwareJobs &jobs = f.registry->get<FirmwareJobs>();
    QVERIFY(f.driveUntil([&jobs] { return !jobs.running(); }, 1200));
    QCOMPARE(f.updatePage.uploads().size(), 1);
    QCOMPARE(f.updatePage.uploads().first().complete, ending != "reset");

    otherScreen.seen.clear();
    other = startOther();
    QTRY_VERIFY(other->progress() > 0);
    QVERIFY(!otherScreen.seen.contains(refusal));
    QTRY_COMPARE(f.updatePage.uploads().size(), 2);
    // Its end, before the services it runs on go with the fixture.
    QVERIFY(f.driveUntil([&jobs] { return !jobs.running(); }, 1200));
}

void TestFirmwareUpdate::stepsOfAnEarlierOrUnseenUpload_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("a second upload runs") << "second";
    QTest::newRow("hidden while the logger answers") << "hiddenBeforeTheAnswer";
    QTest::newRow("hidden once it is done") << "hiddenWhenDone";
}

// The steps of an upload reach neither the next one nor a screen no longer
// shown, and leave no screen without a way out: a refusal after 100 % ends
// with the list and its 3 s and 15 s steps never reach the next upload (whose
// screen would close mid-transfer); a screen hidden while the logger answers
// shows the list when it is shown again, not an upload screen that waits for
// ever; one hidden once done is not left by itself, but finds OK enabled.
void TestFirmwareUpdate::stepsOfAnEarlierOrUnseenUpload()
{
    QFETCH(QString, meanwhile);
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    Fixture f(setup);
    const QString bin = f.dir.filePath("first.bin");
    QFile file(bin);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(firmwareLikeBytes(2000, 3)) == 2000);
    file.close();
    f.screen.file = bin;
    f.flow->start();
    QTRY_VERIFY(f.settled());
    if (meanwhile != "second") {
        f.ble.otaGate = Completer<void>();
        f.flow->tapBrowse();
        QTRY_COMPARE(f.flow->progress(), 1.0);
        if (meanwhile == "hiddenWhenDone") {
            f.ble.otaGate->complete();
            QTRY_COMPARE(f.flow->status(), kSuccess);
            f.screen.shown = false;
        } else {
            f.screen.shown = false;
            f.ble.otaGate->complete();
            QTRY_VERIFY(!f.flow->isUpdating());
        }
        f.clock.advance(20s);
        QCOMPARE(f.dones, 0);
        f.screen.shown = true;
        if (meanwhile == "hiddenWhenDone") {
            QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::updating);
            QVERIFY(f.flow->updateComplete());
        } else {
            QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
            QVERIFY(!f.flow->updateComplete());
        }
        return;
    }
    f.ble.otaRejected = true;
    f.ble.otaGate = Completer<void>();
    f.flow->tapBrowse();
    QTRY_COMPARE(f.flow->progress(), 1.0);
    f.clock.advance(1s);
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);

    f.ble.otaRejected = false;
    f.ble.otaChunk = 100;
    f.ble.otaStopAt = 0.5;
    f.ble.otaGate = Completer<void>();
    f.flow->tapBrowse();
    QTRY_COMPARE(f.flow->progress(), 0.5);
    f.clock.advance(20s);
    QCOMPARE(f.dones, 0);
    QVERIFY(!f.flow->updateComplete());
    QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
}

void TestFirmwareUpdate::confirmationOutcomes_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("backs");
    QTest::newRow("declined") << "decline" << 1;
    QTest::newRow("the logger's session moved on") << "session" << 1;
    QTest::newRow("the screen was left") << "hide" << 0;
    QTest::newRow("the flow was destroyed") << "destroy" << 0;
}

// While a handed file's confirmation is open: only a yes for the same logger,
// on a screen still shown, uploads.
void TestFirmwareUpdate::confirmationOutcomes()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, backs);
    Setup setup;
    setup.bytes = firmwareLikeBytes(500, 5);
    Fixture f(setup);
    f.screen.confirmGate = Completer<void>();
    f.flow->start();
    QCOMPARE(f.screen.seen.size(), 1);
    if (meanwhile == "decline")
        f.screen.yes = false;
    else if (meanwhile == "session")
        f.api->startSession();
    else if (meanwhile == "hide")
        f.screen.shown = false;
    else
        f.flow.reset();
    f.screen.confirmGate->complete();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(20);
    QCOMPARE(f.backs, backs);
    QVERIFY(f.ble.commands.isEmpty());
    // Another logger's: told, not gone back in silence.
    QCOMPARE(f.screen.seen.contains(kLoggerChangedFailure), meanwhile == "session");
    if (f.flow)
        QCOMPARE(f.flow->isUpdating(), false);
}

void TestFirmwareUpdate::bluetoothUploadWaitsForTheLoggersLastWord_data()
{
    QTest::addColumn<QByteArray>("endReply"); // empty: the logger's own answer to the image it got
    QTest::addColumn<bool>("linkLost");       // the link drops while the answer is awaited
    QTest::addColumn<QString>("failure");     // empty: done
    QTest::newRow("accepted") << QByteArray() << false << "";
    QTest::newRow("the image refused") << QByteArray(R"({"ok":false,"err":"md5 mismatch"})") << false
                                       << "failure 6000: Update failed: FirmwareRejectedException: md5 mismatch";
    QTest::newRow("refused without a reason") << QByteArray(R"({"ok":false})") << false
                                              << "failure 6000: Update failed: FirmwareRejectedException: ota_end failed";
    QTest::newRow("link lost before the answer: the reboot") << QByteArray() << true << "";
}

// Over the real Bluetooth upload: every block is out and the logger's answer
// to "ota_end" is held; the screen shows a full bar and no success until that
// answer. A refusal then shows the failure alone; the link lost instead is the
// logger rebooting into its new image.
void TestFirmwareUpdate::bluetoothUploadWaitsForTheLoggersLastWord()
{
    QFETCH(QByteArray, endReply);
    QFETCH(bool, linkLost);
    QFETCH(QString, failure);
    Setup setup;
    setup.bluetooth = false;
    setup.bytes = firmwareLikeBytes(10000, 9);
    setup.fileName = QStringLiteral("AV_Fw_F5J_2.31.bin");
    RealBleFixture f(setup);
    QVERIFY(f.connected);
    f.logger->heldCommands << QStringLiteral("ota_end");
    if (!endReply.isEmpty())
        f.logger->ota.endReply = endReply;
    QStringList statuses;
    QObject::connect(f.flow.get(), &FirmwareUpdate::changed, [&] {
        if (statuses.isEmpty() || statuses.last() != f.flow->status())
            statuses << f.flow->status();
    });
    f.flow->start();
    QVERIFY(advanceUntil(f.clock, [&] { return f.logger->ota.ended; }));
    QCOMPARE(f.logger->ota.image, setup.bytes.value());
    f.clock.advance(2s);
    QCOMPARE(f.flow->progress(), 1.0);
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::updating);
    QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
    QVERIFY(!f.flow->updateComplete());
    if (linkLost)
        f.logger->dropLink();
    else
        f.logger->releaseHeld();
    QVERIFY(advanceUntil(f.clock, [&] { return f.flow->status() == kSuccess || !f.flow->isUpdating(); }, 120s, 10ms));
    if (failure.isEmpty()) {
        QCOMPARE(f.flow->status(), kSuccess);
        QCOMPARE(statuses, (QStringList{"Uploading firmware...", kSuccess}));
        QCOMPARE(f.screen.seen.filter("failure").size(), 0);
    } else {
        QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
        QCOMPARE(f.screen.seen.last(), failure);
        QVERIFY2(!statuses.contains(kSuccess), qPrintable(statuses.join('|')));
    }
}

void TestFirmwareUpdate::busyRingEndsWhereAStepStops_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("the list, while the cloud answers") << "list";
    QTest::newRow("a tapped archive, while it downloads") << "archive";
    QTest::newRow("a tapped UI archive, while it downloads") << "ui";
    QTest::newRow("a handed file, while it is confirmed") << "handed";
}

// A step that shows the busy ring ends it however it stops: a screen left
// while the step waits and shown again finds the list with its back arrow,
// not a ring that never ends.
void TestFirmwareUpdate::busyRingEndsWhereAStepStops()
{
    QFETCH(QString, step);
    Setup setup;
    setup.isUi = step == "ui";
    if (step == "handed")
        setup.bytes = firmwareLikeBytes(500, 5);
    Fixture f(setup);
    const QString url = f.cloud.serveArchive("/fw/a.zip", makeZip({{"FW/F5J/AV_Fw_F5J_2.31.bin", "fw"},
                                                                   {"UI/AV_UI_1.10.bin", "ui"}},
                                                                  "zip", {}));
    f.lists.insert("", FakeCloudServer::json(listJson(url, "2025-06-01", false)));
    f.screen.confirmGate = Completer<void>();
    f.flow->start();
    if (step == "archive" || step == "ui") {
        QTRY_VERIFY(f.settled());
        f.flow->tapEntry(0);
    }
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::loading);
    f.screen.shown = false;
    if (step == "handed")
        f.screen.confirmGate->complete();
    if (step == "archive" || step == "ui")
        QTRY_COMPARE(f.cloud.downloadCount("/fw/a.zip"), 1);
    QTRY_VERIFY(!f.flow->isLoading());
    f.screen.shown = true;
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
    QCOMPARE(f.screen.flavorRows.size(), 0);
    QVERIFY(f.screen.seen.filter("confirm").size() == (step == "handed" ? 1 : 0));
    QCOMPARE(f.backs, 0);
}

void TestFirmwareUpdate::aStepForALoggerThatChanged_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    const QString changed = kLoggerChangedFailure;
    const QString lost = QStringLiteral("failure 6000: Update failed: Exception: Link lost");
    QTest::newRow("archive, while it downloads") << "archive" << "download" << "another connection" << changed;
    QTest::newRow("archive, while its flavors are shown") << "archive" << "flavors" << "link lost" << changed;
    QTest::newRow("archive, while it is confirmed") << "archive" << "confirm" << "another connection" << changed;
    QTest::newRow("UI archive, while it downloads") << "ui" << "download" << "link lost" << changed;
    QTest::newRow("UI archive, while it is confirmed") << "ui" << "confirm" << "another connection" << changed;
    QTest::newRow("browsed file, while it is confirmed") << "browse" << "confirm" << "link lost" << changed;
    QTest::newRow("archive, while it uploads") << "archive" << "upload" << "link lost" << lost;
    QTest::newRow("browsed file, while it uploads") << "browse" << "upload" << "another connection" << lost;
}

// The logger changes (another connection, or the link is lost for good)
// while the screen is still shown: a step chosen for the earlier logger
// uploads nothing to the next one, and says why; an upload under way ends
// with its own outcome. Either way the list is back.
void TestFirmwareUpdate::aStepForALoggerThatChanged()
{
    QFETCH(QString, entry);
    QFETCH(QString, when);
    QFETCH(QString, how);
    QFETCH(QString, told);
    Setup setup;
    setup.isUi = entry == "ui";
    setup.allowBeta = entry == "browse";
    Fixture f(setup);
    const QString url = f.cloud.serveArchive("/fw/a.zip", makeZip({{"FW/F5J/AV_Fw_F5J_2.31.bin", firmwareLikeBytes(800, 2)},
                                                                   {"UI/AV_UI_1.10.bin", firmwareLikeBytes(800, 3)}},
                                                                  "zip", {}));
    f.lists.insert("", FakeCloudServer::json(listJson(url, "2025-06-01", false)));
    const QString bin = f.dir.filePath("AV_Fw_F5J_2.31.bin");
    QFile file(bin);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(firmwareLikeBytes(800, 4)) == 800);
    file.close();
    f.screen.file = bin;
    f.screen.flavor = 0;
    f.screen.whileAsked = [&](const QString &what) {
        if (what == when)
            replaceSession(f, how);
    };
    if (when == "upload") {
        f.ble.otaChunk = 100;
        f.ble.otaStopAt = 0.5;
        f.ble.otaGate = Completer<void>();
    }
    f.flow->start();
    QTRY_VERIFY(f.settled());
    if (entry == "browse")
        f.flow->tapBrowse();
    else
        f.flow->tapEntry(0);
    if (when == "download")
        replaceSession(f, how);
    if (when == "upload") {
        QTRY_COMPARE(f.flow->progress(), 0.5);
        replaceSession(f, how);
        f.ble.otaGate->complete();
    }
    QTRY_VERIFY2(f.screen.seen.contains(told), qPrintable(f.screen.seen.join('\n')));
    QCOMPARE(f.screen.seen.filter("failure").size(), 1);
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
    QCOMPARE(f.ble.commands.contains("ota_begin"), when == "upload");
    // Nothing more is asked once the logger has changed.
    if (when == "download")
        QCOMPARE(f.screen.flavorRows.size(), 0);
    if (when == "download" || when == "flavors")
        QCOMPARE(f.screen.seen.filter("confirm").size(), 0);
    f.clock.advance(20s);
    QCOMPARE(f.dones, 0);
}

void TestFirmwareUpdate::lists_data()
{
    QTest::addColumn<bool>("cloudUp");
    QTest::addColumn<bool>("allowBeta");
    QTest::addColumn<QStringList>("cached"); // stable, beta, Bluetooth variant dates ("" none)
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("seen");
    const QString nothing = "note 5000: No firmware downloaded. Please run the app with internet connection first to "
                            "download the latest updates.";
    QTest::newRow("online, beta allowed") << true << true << QStringList{"d", "", ""}
                                          << QStringList{"2025-03-01,stable", "2025-04-01,beta", "2025-05-01,stable,ble"}
                                          << QStringList{};
    QTest::newRow("cache, beta allowed") << false << true << QStringList{"2025-03", "2025-04", "2025-05"}
                                         << QStringList{"2025-03,stable,local", "2025-04,beta,local",
                                                        "2025-05,stable,local,ble"}
                                         << QStringList{};
    QTest::newRow("cache, beta not allowed") << false << false << QStringList{"2025-03", "2025-04", ""}
                                             << QStringList{"2025-03,stable,local"} << QStringList{};
    QTest::newRow("cache: only the offer") << false << false << QStringList{"", "", "2025-05"}
                                           << QStringList{"2025-05,stable,local,ble"} << QStringList{nothing};
}

// The list from the cloud, else from the cache; the busy state until it is there.
void TestFirmwareUpdate::lists()
{
    QFETCH(bool, cloudUp);
    QFETCH(bool, allowBeta);
    QFETCH(QStringList, cached);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, seen);
    LogCapture log;
    Setup setup;
    setup.allowBeta = allowBeta;
    setup.cloudUp = cloudUp;
    Fixture f(setup);
    f.lists.insert("", FakeCloudServer::json(listJson("http://c/a.zip", "2025-03-01", false)));
    f.lists.insert("beta", FakeCloudServer::json(listJson("http://c/b.zip", "2025-04-01", true)));
    f.lists.insert("ble", FakeCloudServer::json(listJson("http://c/o.zip", "2025-05-01", false)));
    for (int i = 0; i < 3; ++i)
        if (!cached[i].isEmpty() && !cloudUp)
            f.cache(i == 1, i == 2, QString("http://c/%1.zip").arg(i), cached[i]);
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::loading);
    f.flow->start();
    QTRY_VERIFY(f.settled());
    QCOMPARE(entryLines(f.flow->firmwares()), expected);
    QCOMPARE(f.flow->offersBrowse(), allowBeta);
    QCOMPARE(f.screen.seen, seen);
    QCOMPARE(log.linesWith("Error checking online updates (no internet?): ").size(), cloudUp ? 0 : 1);
    QVERIFY(f.changes > 0);
}

// A cached beta archive: the stored password fails, the user's first one too
// (asked again with the error and the text typed), the second opens it and is
// stored; the flavors go to the screen and the chosen one is uploaded.
void TestFirmwareUpdate::flavorOfABetaArchive()
{
    const ZipTree tree{{"STD/AV_Fw_STD_2.31.bin", firmwareLikeBytes(1500, 1)},
                       {"FW/F5J/AV_Fw_F5J_2.31.bin", firmwareLikeBytes(2500, 2)},
                       {"FW/F5J/desc.en.txt", "Mode: F5J"}};
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    Fixture f(setup);
    f.cachedBytes.insert(NimbraService::firmwareCachePrefix(true, false),
                         makeZip(tree, "7z", {"-pbeta-pw", "-mem=AES256"}));
    f.cache(true, false, "http://c/fw/b.zip", "2025-04");
    f.secrets->secrets.insert(kBetaZipPasswordKey, "old");
    f.screen.passwords = QStringList{"wrong", "beta-pw"};
    f.screen.flavor = 0;
    f.flow->start();
    QTRY_VERIFY(f.settled());
    f.flow->tapEntry(0);
    QTRY_COMPARE(f.flow->status(), kSuccess);
    QCOMPARE(f.screen.flavorRows, (QList<QStringList>{{"AV_Fw_F5J v1.31 (i)", "AV_Fw_STD v1.31"}}));
    QCOMPARE(f.screen.seen.mid(0, 3),
             (QStringList{"password: |old", "password: Incorrect password. Please try again.|wrong",
                          "confirm: Firmware Update|Are you sure you want to update the firmware to 2025-04 (F5J)?"}));
    QCOMPARE(f.ble.otaImage, firmwareLikeBytes(2500, 2));
    QCOMPARE(f.secrets->writes, QStringList{"beta-pw"});
}

// A cached archive whose upload breaks off past 90 %: taken for the reboot,
// done, and the ignored error logged.
void TestFirmwareUpdate::archiveEndingInTheRebootIsLogged()
{
    LogCapture log;
    Setup setup;
    setup.cloudUp = false;
    Fixture f(setup);
    f.cachedBytes.insert(NimbraService::firmwareCachePrefix(false, false),
                         makeZip({{"FW/F5J/AV_Fw_F5J_2.31.bin", firmwareLikeBytes(1000, 3)}}, "zip", {}));
    f.cache(false, false, "http://c/fw/a.zip", "2025-03");
    f.screen.flavor = 0;
    f.ble.otaChunk = 50;
    f.ble.otaStopAt = 0.95;
    f.flow->start();
    QTRY_VERIFY(f.settled());
    f.flow->tapEntry(0);
    QTRY_COMPARE(f.flow->status(), kSuccess);
    QCOMPARE(f.ble.otaImage, firmwareLikeBytes(1000, 3));
    QCOMPARE(log.linesWith(kIgnoredEnding).size(), 1);
}

// The offer and the back arrow go to the tab; no file picked: nothing; a tap
// while an upload runs: nothing.
void TestFirmwareUpdate::taps()
{
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    Fixture f(setup);
    f.cache(false, true, "http://c/fw/ble.zip", "2025-05");
    f.flow->start();
    QTRY_VERIFY(f.settled());
    f.flow->tapEntry(0);
    QCOMPARE(f.upsells, 1);
    f.flow->tapBack();
    QCOMPARE(f.backs, 1);
    f.flow->tapBrowse();
    QTest::qWait(10);
    QCOMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
    QVERIFY(f.screen.seen.filter("confirm").isEmpty());

    const QString bin = f.dir.filePath("AV_Fw_F5J_2.31.bin");
    QFile file(bin);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(firmwareLikeBytes(800, 4)) == 800);
    file.close();
    f.screen.file = bin;
    f.ble.otaStopAt = 0.5;
    f.ble.otaChunk = 100;
    f.ble.otaGate = Completer<void>();
    f.flow->tapBrowse();
    QTRY_COMPARE(f.flow->progress(), 0.5);
    f.flow->tapEntry(0);
    f.flow->tapBrowse();
    QCOMPARE(f.upsells, 1);
    QCOMPARE(f.screen.seen.filter("confirm").size(), 1);
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdate::Shown::list);
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
