// The USB flow without a screen: a scripted flasher (and, once, the real
// service and worker over a simulated board), a user that answers at once or
// when the test lets it, a held cloud check on a manual clock. Scan outcomes,
// the model decision, late replies, the reflash's questions and notes, the
// write and the way back to idle.

#include "fakes/manual_clock.h"
#include "fakes/simulated_port_provider.h"
#include "flasher/worker/worker_threads.h"
#include "flows/usb/usb_flow.h"
#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "support/blocking_wait.h"
#include "support/event_settle.h"
#include "support/log_capture.h"
#include "support/partition_records.h"
#include "support/scripted_usb_flasher.h"
#include "support/usb_boot_assets.h"
#include "support/usb_board_script.h"
#include "support/usb_cached_archive.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Flasher = ScriptedUsbFlasher;
using ScanState = UsbFlow::ScanState;
using ArchiveEntries = QList<std::pair<QString, QByteArray>>;
// Needed for the types to serve as table columns and in QFETCH. ArchiveEntries is an alias for a
// reason: the comma inside its pair would split the argument of the macro.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ArchiveEntries)
Q_DECLARE_METATYPE(UsbFlow::ScanState)
Q_DECLARE_METATYPE(PartitionScheme)
Q_DECLARE_METATYPE(DetectedPorts)

namespace {
// Answers the flow's questions as the test set them; the model question and
// the closing of the write wait for the test.
class AnsweringUser : public UsbFlow::Screen {
public:
    // Set by the fixture after the flow is built, because the flow's constructor already needs
    // this screen. It must be set before followFlash runs.
    UsbFlow *flow = nullptr;
    // The flow reads this through isShown. Setting it to false in the middle of a step plays a
    // user who leaves the screen.
    bool shown = true;
    // Questions still open, oldest first. A test takes one out and completes it to answer; an
    // answer without a value means the question was closed.
    std::deque<Completer<std::optional<QString>>> models;
    // The answer to the scheme question; reset it to play a cancelled dialog.
    std::optional<PartitionScheme> scheme = PartitionScheme::legacy;
    QList<PartitionScheme> schemeAsked;
    std::optional<QString> firmware; // empty: the first folder offered
    bool cancelFirmware = false;
    QList<QList<FirmwareChoice>> firmwareAsked;
    int cloudChecksShown = 0;
    int cloudChecksEnded = 0;
    int flashesFollowed = 0;
    Completer<void> closeFlash;
    // When true, followFlash returns as soon as the write has ended. When false it waits for
    // closeFlash, which lets a test look at the finished write before the flow returns to idle.
    bool closeAtOnce = true;
    QStringList told; // "none" for no local firmware, else the failure text

    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<QString>> askModel() override
    {
        // The copy in the queue and this local one share a single pending answer. The coroutine
        // waits on its own copy, so a test may remove the queued one.
        const Completer<std::optional<QString>> answer;
        models.push_back(answer);
        co_return co_await answer.future();
    }
    QCoro::Task<std::optional<PartitionScheme>> askScheme(PartitionScheme current) override
    {
        schemeAsked << current;
        const std::optional<PartitionScheme> answer = scheme; // a copy: co_return moves from a member
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> askFirmware(QList<FirmwareChoice> choices) override
    {
        // Recorded before the cancel check, so a test can also see what was offered in a choice
        // that is then cancelled.
        firmwareAsked << choices;
        if (cancelFirmware)
            co_return std::nullopt;
        // first() needs at least one choice. The flow keeps to that: with no firmware folder to
        // offer it reports so and does not ask.
        const QString answer = firmware ? *firmware : choices.first().dirName;
        co_return answer;
    }
    void showCloudCheck() override { ++cloudChecksShown; }
    void endCloudCheck() override { ++cloudChecksEnded; }
    // Starts the write itself, as the flow leaves that to the screen, and keeps the reflash going
    // until it returns. The flow goes back to idle after that.
    QCoro::Task<void> followFlash() override
    {
        ++flashesFollowed;
        co_await flow->writeFlash();
        if (closeAtOnce)
            co_return;
        const Completer<void> closed = closeFlash;
        co_await closed.future();
    }
    void tellNoLocalFirmware() override { told << QStringLiteral("none"); }
    void tellFailure(const QString &text) override { told << text; }
    // The prefix keeps cautions apart from failures, which share the same list.
    void tellCaution(const QString &text) override { told << QStringLiteral("caution: ") + text; }
};

// Holds the services, the user and the flow of one test. Members are destroyed in reverse order,
// so the flow, declared last, goes first, while the user, the clock and the registry it works with
// still exist.
struct FlowFixture : ScriptedBoardFixture {
    QTemporaryDir dir;
    ManualClock clock;
    ServiceRegistry registry;
    PreferencesStore *store = nullptr;
    HeldFirmwareCheck *check = nullptr;
    UsbBootAssets assets;
    AnsweringUser user;
    std::unique_ptr<UsbFlow> flow;

    // Without an argument the flow gets a scripted flasher, which the test answers by hand. With a
    // real one there is nothing to answer, so such a test has to wait for results and cannot use
    // the answer helpers.
    explicit FlowFixture(std::unique_ptr<UsbFlasher> real = {})
    {
        // The store comes first because the settings and the cloud check are built on it.
        store = &registry.set<PreferencesStore>(
            std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        auto &settings = registry.set<SettingsService>(std::make_unique<SettingsService>(*store));
        // Settings load in the background, so events must run until they are ready. A timeout
        // gives a warning and the test goes on.
        if (!QTest::qWaitFor([&] { return settings.isLoaded(); }, 5000))
            qWarning("settings did not load");
        // Registered under the base type, which is how the flow looks it up. The cast back gives
        // the test access to the check's counter and to its release.
        check = &static_cast<HeldFirmwareCheck &>(registry.set<NimbraService>(
            std::make_unique<HeldFirmwareCheck>(*store, clock, dir.filePath(QStringLiteral("Documents")))));
        if (!real) {
            auto scripted = std::make_unique<Flasher>();
            // The pointer is kept before the flasher is moved, since the flow owns it from then
            // on.
            flasher = scripted.get();
            real = std::move(scripted);
        }
        flow = std::make_unique<UsbFlow>(registry, std::move(real), user);
        user.flow = flow.get();
    }
    ~FlowFixture()
    {
        // What the flow still waits on ends while it and its services exist.
        check->release.complete(QStringLiteral("Actualizado"));
        // A question left open is closed without an answer, so the coroutine waiting on it can
        // finish.
        for (auto &model : user.models)
            model.complete(std::nullopt);
        user.closeFlash.complete();
        if (flasher)
            flasher->failUnanswered();
        // Gives the coroutines woken above time to run to their end. The members are destroyed
        // right after this, and a later resume would reach into them.
        settleEvents();
    }

    void scan() { flow->scan(); }
    // Takes the flow to a board that has been read completely. The default words hold a model
    // code, so no model question comes up.
    void reachBoard(const ChipReport &report, const QList<quint32> &words = kLumoWords)
    {
        scan();
        answerBoard(report, words);
    }
    void cacheArchive(const QString &key, const ArchiveEntries &entries)
    {
        cacheFirmwareArchive(dir, *store, key, entries);
    }
};
} // namespace

class TstUsbFlow : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and each table row. Waiting for the retired threads keeps a worker of
    // one row from running on into the next.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 5000); }
    void scanOutcomes_data();
    void scanOutcomes();
    void modelOfTheBoard_data();
    void modelOfTheBoard();
    void lateRepliesAreDropped();
    void stepsEndWhenTheScreenIsLeft();
    void reflashEndsEarly_data();
    void reflashEndsEarly();
    void writeToTheEnd_data();
    void writeToTheEnd();
    void reflashesASimulatedBoard();
};

void TstUsbFlow::scanOutcomes_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<DetectedPorts>("detected");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<ScanState>("state");
    QTest::newRow("no port") << QStringList() << DetectedPorts() << QString() << ScanState::notFound;
    // Ports without a board end in the same state as no ports at all, but the flow still lists
    // them.
    QTest::newRow("ports, no board") << QStringList{"a", "b"} << DetectedPorts() << QString() << ScanState::notFound;
    QTest::newRow("one board") << QStringList{"a", "COM7"} << DetectedPorts{{"COM7", "ESP32"}} << QString()
                               << ScanState::found;
    QTest::newRow("scan fails") << QStringList() << DetectedPorts() << "TransportException: no port list"
                                << ScanState::error;
}

void TstUsbFlow::scanOutcomes()
{
    QFETCH(QStringList, ports);
    QFETCH(DetectedPorts, detected);
    QFETCH(QString, failure);
    QFETCH(ScanState, state);
    FlowFixture f;
    QSignalSpy changes(f.flow.get(), &UsbFlow::changed);
    f.scan();
    // The scan is under way as soon as scan() returns, before a reply exists, and a single signal
    // has announced it.
    QCOMPARE(f.flow->state(), ScanState::scanning);
    QCOMPARE(changes.size(), 1);
    if (failure.isEmpty()) {
        f.answerScan(scanned(ports, detected));
    } else {
        Flasher::take(f.flasher->scans).fail(Flasher::failure(failure));
        settleEvents();
    }
    QCOMPARE(f.flow->state(), state);
    QCOMPARE(f.flow->ports(), ports);
    QCOMPARE(f.flow->detected(), detected);
    // The flow puts "Exception: " before the text of the failure, and the test adds the same
    // prefix to what it expects.
    QCOMPARE(f.flow->error(), failure.isEmpty() ? std::nullopt : std::optional<QString>("Exception: " + failure));
    // A board found is read at once.
    QCOMPARE(f.flasher->callsOf("chip").size(), detected.size());
    // Reading starts with the scan's reply, without a further call from the test. The rows have
    // one board at most, so the number of boards also gives the number of reads.
    QCOMPARE(f.flow->isReadingChip(), !detected.isEmpty());
    if (!detected.isEmpty()) {
        QCOMPARE(f.flow->selectedPort(), std::optional<QString>("COM7"));
        // A failed chip read ends the whole step: the state becomes error, no report is kept and
        // the eFuse is not read.
        Flasher::take(f.flasher->chips).fail(Flasher::failure("LoaderException: sin respuesta"));
        settleEvents();
        QCOMPARE(f.flow->state(), ScanState::error);
        QVERIFY(!f.flow->isReadingChip() && !f.flow->chipReport());
        QCOMPARE(f.flow->error(), std::optional<QString>("Exception: LoaderException: sin respuesta"));
        QVERIFY(f.flasher->callsOf("efuse").isEmpty());
    }
}

void TstUsbFlow::modelOfTheBoard_data()
{
    QTest::addColumn<std::optional<qint64>>("flash");
    QTest::addColumn<QList<quint32>>("words"); // empty: the read fails
    QTest::addColumn<bool>("asks");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<std::optional<QString>>("model");
    QTest::addColumn<QString>("logLine");
    using T = std::optional<QString>;
    const std::optional<qint64> mb8 = 8 * kMiB;
    const std::optional<qint64> mb16 = 16 * kMiB;
    // A code in the block settles the model, so the flash size plays no part and nobody is asked.
    QTest::newRow("code") << mb8 << kLumoWords << false << T() << T("LUMOV1")
                          << "[USB] Model detected via eFuse BLK3: LUMOV1";
    // A blank block on 16 MiB or more is taken for the one model with that much flash, again
    // without a question.
    QTest::newRow("blank, 16 MiB") << mb16 << kBlank << false << T() << T("ORVV2")
                                   << "[USB] eFuse blank, flash=16 MB → assuming ORVV2";
    QTest::newRow("blank, 8 MiB, answered") << mb8 << kBlank << true << T("VEXV1") << T("VEXV1")
                                            << "[USB] Model selected by user: VEXV1";
    // With neither a code nor a size there is nothing to go by. Closing the question leaves the
    // model empty, and the last thing logged about it is that the user was asked.
    QTest::newRow("blank, no flash size, closed by code")
        << std::optional<qint64>() << kBlank << true << T() << T() << "[USB] eFuse blank, flash=unknown → asking user";
    // A failed read is not the same as a blank block. Even with 16 MiB of flash no model is
    // assumed and no question is asked.
    QTest::newRow("read fails") << mb16 << QList<quint32>() << false << T() << T()
                                << "[USB] eFuse read failed: Exception: TransportException: X";
}

void TstUsbFlow::modelOfTheBoard()
{
    QFETCH(std::optional<qint64>, flash);
    QFETCH(QList<quint32>, words);
    QFETCH(bool, asks);
    QFETCH(std::optional<QString>, answer);
    QFETCH(std::optional<QString>, model);
    QFETCH(QString, logLine);
    LogCapture log;
    FlowFixture f;
    f.scan();
    f.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    f.answerChip(esp32Report(flash));
    // The board counts as found once the chip report is in; the model comes later and does not
    // hold up that state.
    QCOMPARE(f.flow->state(), ScanState::found);
    QVERIFY(f.flow->chipReport());
    // value(0) returns a default entry if no read was made, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(f.flasher->callsOf("efuse").value(0).address, 0x6001A078u);
    if (words.isEmpty()) {
        Flasher::take(f.flasher->efuses).fail(Flasher::failure("TransportException: X"));
        settleEvents();
    } else {
        f.answerEfuse(words);
    }
    // The flag converts to 0 or 1, the number of questions expected.
    QCOMPARE(f.user.models.size(), size_t(asks));
    if (asks) {
        QVERIFY(!f.flow->efuseModel()); // nothing until the user answers
        Flasher::take(f.user.models).complete(answer);
        settleEvents();
    }
    QCOMPARE(f.flow->efuseModel(), model);
    QVERIFY2(log.contains(logLine), qPrintable(log.startingWith("[USB]").join('\n')));
    // Not even the failed eFuse read becomes an error of the flow; it ends up in the log.
    QVERIFY(!f.flow->error());
}

void TstUsbFlow::lateRepliesAreDropped()
{
    FlowFixture f;
    // The first scan's chip report comes after a second scan began.
    f.scan();
    f.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    // The chip request of the first scan is still open here. A new scan drops the port and the
    // report, so the old reply has nowhere to go.
    f.scan();
    f.answerChip(esp32Report(16 * kMiB));
    QCOMPARE(f.flow->state(), ScanState::scanning);
    QVERIFY(!f.flow->chipReport() && !f.flow->selectedPort());
    QVERIFY(f.flasher->callsOf("efuse").isEmpty());

    // Two boards; the report of the one tapped away from is not shown.
    f.answerScan(scanned({"COM3", "COM5"}, {{"COM5", "ESP32"}, {"COM3", "ESP32-S3"}}));
    // The flow was already reading COM5 when COM3 is tapped, which leaves two requests open.
    f.flow->readChipInfo(QStringLiteral("COM3"));
    QCOMPARE(f.flow->selectedPort(), std::optional<QString>("COM3"));
    // Index 0 is the oldest request, the one for COM5. Answering removes it, so the next line's
    // index 0 is the one for COM3.
    f.answerChip(esp32Report(16 * kMiB, 0x140000, "ESP32"), 0);
    QVERIFY(!f.flow->chipReport());
    f.answerChip(esp32Report(8 * kMiB, 0x140000, "ESP32-S3"), 0);
    QCOMPARE(f.flow->chipReport()->chipName, QStringLiteral("ESP32-S3"));

    // A model question answered after the next scan began changes nothing.
    f.answerEfuse(kBlank);
    QCOMPARE(f.user.models.size(), size_t(1));
    // The question stays open while the new scan starts. Its answer belongs to the earlier board
    // and must not become the model of the next one.
    f.scan();
    Flasher::take(f.user.models).complete(std::optional<QString>("LUMOV1"));
    settleEvents();
    QVERIFY(!f.flow->efuseModel());
    QCOMPARE(f.flow->state(), ScanState::scanning);
}

// A step whose screen is left stops, and leaves nothing on its way: a scan
// or chip read that stops does not keep the scan button disabled or the
// spinner turning for when the screen is shown again; a flow that goes
// mid-wait is not touched by the reply.
void TstUsbFlow::stepsEndWhenTheScreenIsLeft()
{
    FlowFixture f;
    f.scan();
    f.user.shown = false;
    f.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    // The reply still has to end the scan. Otherwise the state would stay at scanning, with
    // nothing left to change it.
    QCOMPARE(f.flow->state(), ScanState::idle);
    QVERIFY(f.flasher->callsOf("chip").isEmpty());

    f.user.shown = true;
    f.scan();
    f.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    QVERIFY(f.flow->isReadingChip());
    f.user.shown = false;
    f.answerChip(esp32Report(16 * kMiB));
    // The reading flag is cleared although the report itself is dropped; these are two separate
    // duties of the same reply.
    QVERIFY(!f.flow->isReadingChip());
    QVERIFY(!f.flow->chipReport());
    QVERIFY(f.flasher->callsOf("efuse").isEmpty());

    f.user.shown = true;
    f.scan();
    // A QPointer turns null when its object is deleted, which is how the test sees that the flow
    // took its flasher along.
    QPointer<Flasher> flasher = f.flasher;
    // Taken out beforehand, since the list of requests goes away with the flasher.
    Completer<EsptoolService::ScanResult> pending = Flasher::take(f.flasher->scans);
    f.flow.reset();
    QVERIFY(!flasher); // the flasher went with it
    // The reply arrives after the flow is gone. The coroutine that waited for it must not continue
    // on the deleted object.
    pending.complete(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    settleEvents();
}

void TstUsbFlow::reflashEndsEarly_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<bool>("cancelScheme");
    QTest::addColumn<ArchiveEntries>("entries"); // empty: nothing cached
    QTest::addColumn<bool>("notAZip");
    QTest::addColumn<bool>("cancelFirmware");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("told"); // start of the note; empty: none
    const ArchiveEntries flavors{{"F5J/AV_Fw_F5J_2.31.bin", "f5j"}, {"ALES/AV_Fw_ALES_2.31.bin", "a"},
                                 {"UI/AV_UI_1.bin", "ui"}};
    // The chip is checked before any question, so neither the scheme picker nor the cloud check
    // appears.
    QTest::newRow("not a classic ESP32") << "ESP32-S3" << false << flavors << false << false << QStringList()
                                         << "El chip ESP32-S3 no es compatible";
    QTest::newRow("scheme cancelled") << "ESP32" << true << flavors << false << false << QStringList() << QString();
    QTest::newRow("nothing cached") << "ESP32" << false << ArchiveEntries() << false << false << QStringList()
                                    << "none";
    QTest::newRow("not a zip") << "ESP32" << false << ArchiveEntries() << true << false << QStringList()
                               << "Error leyendo ZIP: ArchiveException: ";
    // Files at the top level and in the UI folder are not firmware choices. An archive with
    // nothing else gives the same note as no archive.
    QTest::newRow("only UI images") << "ESP32" << false << ArchiveEntries{{"UI/AV_UI_1.bin", "ui"}, {"root.bin", "r"}}
                                    << false << false << QStringList() << "none";
    // The folders are offered sorted by name, ALES before F5J, although the archive lists F5J
    // first.
    QTest::newRow("firmware choice cancelled")
        << "ESP32" << false << flavors << false << true << QStringList{"ALES", "F5J"} << QString();
}

void TstUsbFlow::reflashEndsEarly()
{
    QFETCH(QString, chip);
    QFETCH(bool, cancelScheme);
    QFETCH(ArchiveEntries, entries);
    QFETCH(bool, notAZip);
    QFETCH(bool, cancelFirmware);
    QFETCH(QStringList, offered);
    QFETCH(QString, told);
    FlowFixture f;
    // Nothing to reflash before a board is shown.
    blockingWait(f.flow->startReflash());
    // With no chip report the call ends without a question or a note.
    QVERIFY(f.user.schemeAsked.isEmpty());

    if (!entries.isEmpty())
        f.cacheArchive(QStringLiteral("downloaded_fw_path"), entries);
    if (notAZip)
        cacheBrokenArchive(f.dir, *f.store, QStringLiteral("downloaded_fw_path"));
    // The Bluetooth archive is the other key: a legacy reflash does not read it.
    f.cacheArchive(QStringLiteral("downloaded_fw_ble_path"), {{"BLE/AVU_F5J_1.35.bin", "ble"}});
    // The app0 size of 0x140000 is what makes legacy the current scheme that the picker is given,
    // as checked below.
    f.reachBoard(esp32Report(16 * kMiB, 0x140000, chip));
    if (cancelScheme)
        f.user.scheme.reset();
    f.user.cancelFirmware = cancelFirmware;
    blockingWait(f.flow->startReflash());

    QCOMPARE(f.user.schemeAsked.size(), chip == QLatin1String("ESP32") ? 1 : 0);
    if (!f.user.schemeAsked.isEmpty())
        QCOMPARE(f.user.schemeAsked.first(), PartitionScheme::legacy);
    // The cloud check comes after the scheme is chosen and before the archive is read, so it also
    // runs in the rows with no usable archive.
    const int checks = chip == QLatin1String("ESP32") && !cancelScheme ? 1 : 0;
    QCOMPARE(f.check->checks, checks);
    QCOMPARE(f.user.cloudChecksShown, checks);
    // The notice must be ended as often as it was shown, or it would stay on the screen after a
    // reflash that stops early.
    QCOMPARE(f.user.cloudChecksEnded, checks);
    QStringList offeredNames;
    // value(0) is an empty list when no choice was offered, so such rows compare two empty lists.
    for (const FirmwareChoice &choice : f.user.firmwareAsked.value(0))
        offeredNames << choice.dirName;
    QCOMPARE(offeredNames, offered);
    QCOMPARE(f.user.told.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QVERIFY2(f.user.told.first().startsWith(told), qPrintable(f.user.told.first()));
    // The board stays shown; nothing was written.
    QCOMPARE(f.user.flashesFollowed, 0);
    QVERIFY(f.flasher->callsOf("write").isEmpty());
    QCOMPARE(f.flow->state(), ScanState::found);
    QVERIFY(f.flow->chipReport());
}

void TstUsbFlow::writeToTheEnd_data()
{
    QTest::addColumn<qint64>("flashSize");
    QTest::addColumn<PartitionScheme>("scheme");
    QTest::addColumn<QString>("missingAsset");
    QTest::addColumn<qsizetype>("firmwareSize");
    QTest::addColumn<QString>("writeFailure"); // empty: the write succeeds
    QTest::addColumn<QString>("error"); // start of the write's error; empty: done
    // The scheme picked differs from the board's own here: the board reports a legacy app0, and
    // the write must follow the user's choice.
    QTest::newRow("8 MiB, Bluetooth, written") << 8 * kMiB << PartitionScheme::bluetooth << QString()
                                               << qsizetype(200'000) << QString() << QString();
    QTest::newRow("16 MiB, legacy, write fails")
        << 16 * kMiB << PartitionScheme::legacy << QString() << qsizetype(1000) << "LoaderException: MD5 no coincide."
        << "Exception: LoaderException: MD5 no coincide.";
    QTest::newRow("asset missing") << 16 * kMiB << PartitionScheme::legacy << "bootloader_16m.bin" << qsizetype(1000)
                                   << QString() << "Exception: No se pudo leer ";
    // One byte more than the legacy app0 can hold. This is found before the write, so the flasher
    // is not called.
    QTest::newRow("firmware over app0") << 16 * kMiB << PartitionScheme::legacy << QString() << qsizetype(0x140001)
                                        << QString() << "Exception: ";
}

void TstUsbFlow::writeToTheEnd()
{
    QFETCH(qint64, flashSize);
    QFETCH(PartitionScheme, scheme);
    QFETCH(QString, missingAsset);
    QFETCH(qsizetype, firmwareSize);
    QFETCH(QString, writeFailure);
    QFETCH(QString, error);
    FlowFixture f;
    if (!missingAsset.isEmpty())
        f.assets.remove(missingAsset);
    const QByteArray firmware(firmwareSize, 'F');
    const bool ble = scheme == PartitionScheme::bluetooth;
    // The two schemes have an archive key each, and the firmware has to be stored under the one
    // the flow will read.
    f.cacheArchive(ble ? QStringLiteral("downloaded_fw_ble_path") : QStringLiteral("downloaded_fw_path"),
                   {{"F5J/AVU_F5J_1.35.bin", firmware}});
    f.reachBoard(esp32Report(flashSize, 0x140000));
    f.user.scheme = scheme;
    f.user.closeAtOnce = false;
    // Created after the board was read, so the signals of the scan are not counted.
    QSignalSpy changes(f.flow.get(), &UsbFlow::changed);
    // Not waited for, because the reflash cannot end until closeFlash is completed further down.
    f.flow->startReflash();
    settleEvents();
    // The write is followed in the failing rows too: a missing asset or an oversized firmware
    // shows up as the error of the write, not as a note.
    QCOMPARE(f.user.flashesFollowed, 1);
    // The bound is the legacy app0 plus one. It also serves the Bluetooth row, whose 200,000 bytes
    // are far below either limit.
    const bool writes = missingAsset.isEmpty() && firmwareSize < 0x140001;
    QCOMPARE(f.flasher->callsOf("write").size(), writes ? 1 : 0);
    if (writes) {
        const QString mb = flashSize <= 8 * kMiB ? QStringLiteral("8m") : QStringLiteral("16m");
        const QString table = ble ? QStringLiteral("partitions_vex") + mb + QStringLiteral(".bin")
                                  : QStringLiteral("legacy_") + mb + QStringLiteral(".partitions.bin");
        const auto write = f.flasher->callsOf("write").first();
        QCOMPARE(write.port, QStringLiteral("COM7"));
        // Compares the whole image, so a wrong bootloader, table or offset is caught as well as
        // wrong firmware.
        QCOMPARE(write.image, UsbBoard::mergeFlashImage(f.assets.files["boot_app0.bin"],
                                                        f.assets.files["bootloader_" + mb + ".bin"], firmware,
                                                        f.assets.files[table]));
        QVERIFY(f.flow->flashState().isRunning());
        QCOMPARE(f.flow->flashState().step, UsbFlow::FlashStep::flashing);
        // The write is the one firmware job: a second reflash is refused before any question.
        QCOMPARE(f.registry.get<FirmwareJobs>().running(), std::optional(FirmwareJobs::Kind::reflash));
        // The refused call ends by itself with a caution. The count of scheme questions below
        // stays at 1, the one from the first reflash.
        blockingWait(f.flow->startReflash());
        QCOMPARE(f.user.told.value(0), QStringLiteral("caution: ") + AppLocalizations::of().firmwareJobRunning());
        QCOMPARE(f.user.schemeAsked.size(), 1);
        // A total of zero must give 0.0 and not a division by zero.
        f.flasher->emitProgress(0, 0);
        QCOMPARE(f.flow->flashState().progress, 0.0);
        // 16,384 of 49,152 bytes is exactly a third.
        f.flasher->emitProgress(16384, 49152);
        QCOMPARE(f.flow->flashState().progress, 16384.0 / 49152.0);
        if (writeFailure.isEmpty())
            Flasher::take(f.flasher->writes).complete();
        else
            Flasher::take(f.flasher->writes).fail(Flasher::failure(writeFailure));
        settleEvents();
    }
    const UsbFlow::FlashState &flash = f.flow->flashState();
    QVERIFY(!flash.isRunning());
    QCOMPARE(flash.done, error.isEmpty());
    if (!error.isEmpty())
        QVERIFY2(flash.error && flash.error->startsWith(error), qPrintable(flash.error.value_or("none")));
    // The write's end is drawn.
    QVERIFY(!changes.isEmpty());
    // The board stays shown until the user closes the write; then the flow goes back to idle.
    QCOMPARE(f.flow->state(), ScanState::found);
    f.user.closeFlash.complete();
    settleEvents();
    // The job is given back at the end, whether the write succeeded or failed; otherwise the next
    // reflash would be refused.
    QVERIFY(!f.registry.get<FirmwareJobs>().running());
    QCOMPARE(f.flow->state(), ScanState::idle);
    QVERIFY(!f.flow->chipReport() && !f.flow->selectedPort());
    QVERIFY(f.flow->ports().isEmpty() && f.flow->detected().isEmpty());
    // Reports of a write no longer followed change nothing.
    const qreal before = f.flow->flashState().progress;
    // 1 of 2 would be 0.5. The progress must keep its earlier value, since this write is over.
    f.flasher->emitProgress(1, 2);
    QCOMPARE(f.flow->flashState().progress, before);
}


// Runs scan and reflash through the real service, with nothing answered by hand below the flow.
// The checks therefore wait for a state and then compare what ended up in the simulated flash.
void TstUsbFlow::reflashesASimulatedBoard()
{
    auto ports = std::make_shared<SimulatedPortProvider>();
    // A port without a board: it has to appear in the list of ports but not be selected.
    ports->addEmptyPort(QStringLiteral("/dev/ttyS0"));
    RomPersonality esp32 = RomPersonality::esp32();
    esp32.registers[0x6001A078] = 0x4F4D554C; // "LUMO"
    esp32.registers[0x6001A07C] = 0x00003156; // "V1"
    RomSimulator &board = ports->addBoard(QStringLiteral("/dev/ttyUSB0"), esp32);
    // An app0 of 0x1A0000 bytes marks the board as Bluetooth, which must reach the picker as the
    // current scheme.
    board.writeFlash(0x8000, partitionRecord(1, 2, 0x9000, 0x5000, "nvs")
                                 + partitionRecord(0, 0x10, 0x10000, 0x1A0000, "app0"));
    FlowFixture f(std::make_unique<EsptoolUsbFlasher>(std::make_unique<EsptoolService>(ports)));
    const QByteArray firmware = firmwareLikeBytes(200'000, 7);
    f.cacheArchive(QStringLiteral("downloaded_fw_ble_path"), {{"F5J/AVU_F5J_1.35.bin", firmware}});

    f.scan();
    // The model comes last in a scan, so the port and the list of ports are settled when this wait
    // ends.
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->efuseModel().has_value(), 60000);
    QCOMPARE(*f.flow->efuseModel(), QStringLiteral("LUMOV1"));
    QCOMPARE(f.flow->selectedPort(), std::optional<QString>("/dev/ttyUSB0"));
    QCOMPARE(f.flow->ports(), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));

    f.user.scheme = PartitionScheme::bluetooth;
    f.user.closeAtOnce = false;
    f.flow->startReflash();
    QTRY_VERIFY_WITH_TIMEOUT(!f.flow->flashState().isRunning(), 120000);
    QVERIFY2(f.flow->flashState().done, qPrintable(f.flow->flashState().error.value_or(QString())));
    QCOMPARE(f.user.schemeAsked, QList<PartitionScheme>{PartitionScheme::bluetooth});
    QCOMPARE(f.flow->flashState().progress, 1.0);
    // The 4 MB board takes the 8 MiB assets of its scheme.
    const QByteArray merged = UsbBoard::mergeFlashImage(f.assets.files["boot_app0.bin"],
                                                        f.assets.files["bootloader_8m.bin"], firmware,
                                                        f.assets.files["partitions_vex8m.bin"]);
    // Read back from 0x1000, where the image starts. The old partition table at 0x8000 lies within
    // this range and must have been replaced.
    QCOMPARE(board.flash(0x1000, quint32(merged.size())), merged);
    f.user.closeFlash.complete();
    QTRY_COMPARE(f.flow->state(), ScanState::idle);
}

QTEST_MAIN(TstUsbFlow)
#include "tst_usb_flow.moc"
