// A whole reflash through the USB screen: from the reflash button to the
// screen back at idle, on the real service and worker over the paced
// simulator, against the bare loader writing the same merged image on a
// board of its own, in the same run. Times are the simulator's (the line at
// its baud rate) and the wall clock's. Prints figures; not a pass/fail test.

#include "fakes/simulated_port_provider.h"
#include "flasher/stub/stub_flashers.h"
#include "services/cloud/nimbra_service.h"
#include "support/blocking_wait.h"
#include "support/partition_records.h"
#include "support/shell_fixture.h"
#include "support/simulated_board.h"
#include "support/usb_boot_assets.h"
#include "support/usb_cached_archive.h"
#include "support/usb_screen_helpers.h"
#include "views/usb/usb_dialogs.h"
#include "flows/usb/usb_flasher.h"
#include "views/usb/usb_parts.h"
#include "views/usb/usb_view.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// The rate the service asks for its flash writes.
constexpr int kWriteBaud = 460800;

double seconds(FlasherClock::Duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs the event loop in slices of up to 5 ms, because the timers and queued replies that make the
// condition true are handled on this same thread. The condition is tested before the deadline, so
// a result that is already there counts even when time is up.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the variable must be set
    // before that. A value from the environment is kept, which allows a run on a visible screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument sets the firmware size in bytes. The default of 1,300,000 stays just
    // under the legacy scheme's app0 of 0x140000, or 1,310,720 bytes.
    const qsizetype firmwareSize = app.arguments().size() > 1 ? app.arguments().at(1).toLongLong() : 1'300'000;

    const QByteArray firmware = firmwareLikeBytes(int(firmwareSize), 2026);

    ShellRegistry shell;
    shell.loadedSettings();
    shell.registry.set<NimbraService>(std::make_unique<OfflineFirmwareCheck>(shell.registry));
    UsbBootAssets assets;
    QTemporaryDir archives;
    const QString zip = archives.filePath(QStringLiteral("altrova_fw.zip"));
    if (!writeZipFile(zip, {{"F5J/AV_Fw_F5J_2.31.bin", firmware}}))
        return 1;
    blockingWait(shell.store->setString(QStringLiteral("downloaded_fw_path"), zip));

    RomSimulator::Knobs knobs;
    knobs.paced = true;
    RomPersonality esp32 = RomPersonality::esp32();
    esp32.jedecId = 0x1840EF; // 16 MB
    esp32.flashSize = 16 * 1024 * 1024;
    // The words are read low byte first: 0x5656524F gives 4F 52 56 56, "ORVV", and 0x32 adds "2".
    // A readable code matters here, as the autopilot has no branch for a model question.
    esp32.registers[0x6001A078] = 0x5656524F; // "ORVV"
    esp32.registers[0x6001A07C] = 0x00000032; // "2"
    auto ports = std::make_shared<SimulatedPortProvider>();
    RomSimulator &board = ports->addBoard(QStringLiteral("COM7"), esp32, knobs);
    // An app0 of 0x140000 bytes makes the board count as legacy, which is why the expected image
    // further down uses the legacy table.
    board.writeFlash(0x8000, partitionRecord(0, 0x10, 0x10000, 0x140000, "app0"));

    UsbWindowOnPorts shown(shell.registry, ports);
    QWidget &window = shown.window;
    UsbView *view = shown.view;

    view->scanButton()->click();
    // The model is the last result of a scan, so once it is there the chip report is in place too
    // and the reflash can start.
    if (!waitFor([&] { return view->efuseModel().has_value(); }, 120000)) {
        std::printf("no board found\n");
        return 1;
    }

    // Every dialog is answered the moment it shows.
    QTimer autopilot;
    autopilot.setInterval(0);
    QObject::connect(&autopilot, &QTimer::timeout, [&] {
        // At most one dialog is handled per tick. The progress dialog is confirmed after its write
        // has ended, since closing it is what takes the flow back to idle.
        if (auto *d = shownDialog<SchemePickerDialog>(&window))
            d->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
        else if (auto *c = shownDialog<FirmwareChoiceDialog>(&window))
            Q_EMIT c->findChild<UsbCard *>(QStringLiteral("firmwareChoice"))->clicked();
        else if (auto *p = shownDialog<FlashProgressDialog>(&window); p && !p->isRunning())
            p->okButton()->click();
    });
    autopilot.start();

    const FlasherClock::Duration simStart = board.clock().now();
    QElapsedTimer wall;
    wall.start();
    view->reflashButton()->click();
    bool failed = false;
    QObject::connect(&autopilot, &QTimer::timeout, [&] {
        if (auto *p = shownDialog<FlashProgressDialog>(&window); p && p->error()) {
            std::printf("flash failed: %s\n", qPrintable(*p->error()));
            failed = true;
        }
    });
    if (!waitFor([&] { return view->state() == UsbView::ScanState::idle; }, 600000) || failed) {
        std::printf("the reflash did not come back to idle\n");
        return 1;
    }
    const qint64 screenWall = wall.elapsed();
    // This clock already ran during the scan, so the time at the click is subtracted. The bare
    // board below is new, and its reading includes connecting and loading the stub.
    const double screenSim = seconds(board.clock().now() - simStart);
    autopilot.stop();

    const QByteArray image
        = UsbBoard::mergeFlashImage(assets.files["boot_app0.bin"], assets.files["bootloader_16m.bin"], firmware,
                                    assets.files["legacy_16m.partitions.bin"]);
    // The merged image begins at flash address 0x1000, so the comparison starts there and covers
    // the filler between the pieces as well.
    const bool same = board.flash(0x1000, quint32(image.size())) == image;

    // The bare loader: connect, stub, rate change and the same write.
    SimulatedBoard bare(esp32, knobs);
    wall.restart();
    try {
        const ChipDefinition &chip = bare.connectAndDetect();
        bare.loader.runStub(*findStubFlasher(chip.name));
        bare.loader.changeBaud(chip, kWriteBaud);
        bare.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
    } catch (const std::exception &error) {
        std::printf("bare loader failed: %s\n", qPrintable(flasherFailureText(error)));
        return 1;
    }
    const qint64 bareWall = wall.elapsed();
    const double bareSim = seconds(bare.chip.clock().now());

    std::printf("image %lld bytes at %d baud\n", static_cast<long long>(image.size()), kWriteBaud);
    std::printf("screen + worker  %8.2f s simulated  %7lld ms wall%s\n", screenSim, static_cast<long long>(screenWall),
                same ? "" : "  (FLASH DIFFERS)");
    std::printf("bare loader      %8.2f s simulated  %7lld ms wall\n", bareSim, static_cast<long long>(bareWall));
    // With 20.6 s for the screen and 20.0 s for the bare loader this prints 3.00; a negative
    // figure means the screen was faster.
    std::printf("screen / bare    %8.2f %% simulated  (aim: within 3 %%)\n", 100.0 * (screenSim / bareSim - 1.0));
    // The exit code depends on the flash contents, not on the timing, so a slow run still returns
    // 0.
    return same ? 0 : 1;
}
