// The USB screen on the real flasher service and worker, over a simulated
// classic ESP32 with a model code in eFuse block 3 and a partition table:
// the board is found and named, and a reflash leaves the merged image at
// 0x1000 of its flash.

#include "fakes/simulated_port_provider.h"
#include "flasher/worker/worker_threads.h"
#include "services/cloud/nimbra_service.h"
#include "support/partition_records.h"
#include "support/shell_fixture.h"
#include "support/usb_boot_assets.h"
#include "support/usb_cached_archive.h"
#include "support/usb_screen_helpers.h"
#include "screens/main_screen.h"
#include "views/usb/usb_dialogs.h"
#include "flows/usb/usb_flasher.h"
#include "views/usb/usb_parts.h"
#include "views/usb/usb_view.h"
#include "widgets/app_theme.h"
#include "widgets/page_stack.h"
#include "widgets/snack_bar.h"

#include <QElapsedTimer>
#include <QPointer>

#include <QTest>
#include <QVBoxLayout>

// Clicks drive a UsbView while a flasher worker thread talks to simulated serial ports, and each
// result is awaited, since it comes back from that thread. One test follows the data from scan
// through model, scheme and firmware choice down to the bytes in the simulated flash. The other
// leaves the screen in mid-scan and checks that view, port and worker end, then that a return
// builds a new view. The tests share no members: each makes its own registry and ports. Retired
// workers are counted beyond a single test, so cleanup waits for that count to reach zero before
// the next one starts.
class TstUsbSimulatedBoard : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 5000); }
    void findsNamesAndReflashesTheBoard();
    void leavingTheScreenEndsItsWorker();
};

void TstUsbSimulatedBoard::findsNamesAndReflashesTheBoard()
{
    ShellRegistry shell;
    shell.loadedSettings();
    // Set before the view is made: a reflash runs a firmware check through this service before it
    // offers the cached archive.
    shell.registry.set<NimbraService>(std::make_unique<OfflineFirmwareCheck>(shell.registry));
    UsbBootAssets assets;

    auto ports = std::make_shared<SimulatedPortProvider>();
    ports->addEmptyPort(QStringLiteral("/dev/ttyS0"));
    RomPersonality esp32 = RomPersonality::esp32();
    // Characters sit lowest byte first: 4C 55 4D 4F reads LUMO, and the next word's 56 31 reads
    // V1, ended by zero bytes.
    esp32.registers[0x6001A078] = 0x4F4D554C; // "LUMO"
    esp32.registers[0x6001A07C] = 0x00003156; // "V1"
    RomSimulator &board = ports->addBoard(QStringLiteral("/dev/ttyUSB0"), esp32);
    // app0 ends at 0x10000 + 0x140000 = 0x150000, where app1 begins. Its size of 0x140000 is what
    // the badge and the picker's first choice further down depend on.
    board.writeFlash(0x8000,
                     partitionRecord(1, 2, 0x9000, 0x5000, "nvs") + partitionRecord(0, 0x10, 0x10000, 0x140000, "app0")
                         + partitionRecord(0, 0x11, 0x150000, 0x140000, "app1"));

    const QByteArray firmware = firmwareLikeBytes(300'000, 34);
    QTemporaryDir archives;
    const QString zip = archives.filePath(QStringLiteral("altrova_fw.zip"));
    // The UI folder is no flavor to flash, so F5J is the one row in the choice dialog and
    // findChild cannot hit another.
    QVERIFY(writeZipFile(zip, {{"F5J/AV_Fw_F5J_2.31.bin", firmware}, {"UI/AV_UI_2.3.bin", "ui"}}));
    blockingWait(shell.store->setString(QStringLiteral("downloaded_fw_path"), zip));

    UsbWindowOnPorts shown(shell.registry, ports);
    QWidget &window = shown.window;
    UsbView *view = shown.view;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    view->scanButton()->click();
    // The model is the last result of a scan. Once it is there, the ports, the selection and the
    // chip report can be compared without further waiting.
    QTRY_VERIFY_WITH_TIMEOUT(view->efuseModel().has_value(), 60000);
    QCOMPARE(view->state(), UsbView::ScanState::found);
    QCOMPARE(view->selectedPort(), std::optional<QString>("/dev/ttyUSB0"));
    QCOMPARE(view->ports(), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("modelName"))->text(), QStringLiteral("Altrova LUMO v1"));
    QCOMPARE(view->findChild<UsbBadge *>(QStringLiteral("schemeBadge"))->text(),
             QStringLiteral("Original (no Bluetooth)"));

    view->reflashButton()->click();
    QTRY_VERIFY(shownDialog<SchemePickerDialog>(&window));
    QCOMPARE(shownDialog<SchemePickerDialog>(&window)->selected(), PartitionScheme::legacy);
    shownDialog<SchemePickerDialog>(&window)->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
    QTRY_VERIFY(shownDialog<FirmwareChoiceDialog>(&window));
    QTest::mouseClick(
        shownDialog<FirmwareChoiceDialog>(&window)->findChild<UsbCard *>(QStringLiteral("firmwareChoice")),
        Qt::LeftButton);
    QTRY_VERIFY(shownDialog<FlashProgressDialog>(&window));
    auto *progress = shownDialog<FlashProgressDialog>(&window);
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isRunning(), 120000);
    // A failed flash also stops running, so isDone tells success apart and the error text explains
    // a failure.
    QVERIFY2(progress->isDone(), qPrintable(progress->error().value_or(QString())));
    QCOMPARE(progress->progress(), 1.0);

    // The 4 MB board takes the 8 MiB assets of its scheme.
    const QByteArray merged
        = UsbBoard::mergeFlashImage(assets.files["boot_app0.bin"], assets.files["bootloader_8m.bin"], firmware,
                                    assets.files["legacy_8m.partitions.bin"]);
    // The image starts with the bootloader at 0x1000; the firmware lies 0xF000 into it, which puts
    // it at 0x10000, the start of app0.
    QCOMPARE(board.flash(0x1000, quint32(merged.size())), merged);
    QVERIFY2(board.violations().isEmpty(), qPrintable(board.violations().join('\n')));

    progress->okButton()->click();
    QTRY_COMPARE(view->state(), UsbView::ScanState::idle);
    QVERIFY(!view->chipReport());
}

void TstUsbSimulatedBoard::leavingTheScreenEndsItsWorker()
{
    ShellRegistry shell;
    shell.loadedSettings();
    auto ports = std::make_shared<SimulatedPortProvider>();
    RomSimulator::Knobs knobs;
    knobs.silent = true;
    knobs.wallClockSilence = true; // the worker waits out each read for real
    ports->addBoard(QStringLiteral("COM4"), RomPersonality::esp32(), knobs);
    // A QPointer turns null when its view is destroyed, so the deletion can be observed without
    // touching a dead object.
    QList<QPointer<UsbView>> made;
    ViewRecorder others;
    // The lambda holds ports, others and made by reference and runs when a destination is
    // selected, so they are declared before the window.
    const MainViewFactory factory
        = [&](MainViewKind kind, const MainViewCallbacks &cb, ServiceRegistry &r) -> QWidget * {
        if (kind != MainViewKind::usb)
            return others.factory()(kind, cb, r);
        auto *view = new UsbView(r, std::make_unique<EsptoolUsbFlasher>(std::make_unique<EsptoolService>(ports)));
        made << view;
        return view;
    };
    auto *screen = new MainScreen(shell.registry, factory);
    PageStack window(screen);
    window.resize(1000, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(made.isEmpty()); // not made before it is shown

    const int usb = int(screen->viewKinds().indexOf(MainViewKind::usb));
    screen->selectDestination(usb);
    QCOMPARE(made.size(), 1);
    made.first()->scanButton()->click();
    // Leaving before the port is open would not test a worker caught in a read.
    QTRY_VERIFY_WITH_TIMEOUT(ports->isOpen(QStringLiteral("COM4")), 5000);

    // Leaving during the scan: the view goes, its worker stops and lets go of the port.
    QElapsedTimer timer;
    timer.start();
    screen->selectDestination(0);
    QTRY_VERIFY_WITH_TIMEOUT(made.first().isNull(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!ports->isOpen(QStringLiteral("COM4")), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 2000);
    // Each wait above may take two seconds by itself; this bounds the three together.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    // Back again: a new view with a worker of its own, nothing scanned yet.
    screen->selectDestination(usb);
    QCOMPARE(made.size(), 2);
    QCOMPARE(made.last()->state(), UsbView::ScanState::idle);
    QVERIFY(made.last()->ports().isEmpty());
}

QTEST_MAIN(TstUsbSimulatedBoard)
#include "tst_usb_simulated_board.moc"
