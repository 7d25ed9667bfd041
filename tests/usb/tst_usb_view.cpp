// The USB screen with a scripted flasher: scan, chip and model, the stale
// replies of an earlier scan, the scheme picker, the pick from the firmware
// cache on archives made by zip, the flash progress dialog and the way back
// to idle. Also grabs its states and dialogs in both themes.

#include "services/cloud/nimbra_service.h"
#include "support/event_settle.h"
#include "support/log_capture.h"
#include "support/scripted_usb_flasher.h"
#include "support/shell_fixture.h"
#include "support/usb_boot_assets.h"
#include "support/usb_board_script.h"
#include "support/usb_cached_archive.h"
#include "support/usb_screen_helpers.h"
#include "views/usb/usb_dialogs.h"
#include "views/usb/usb_parts.h"
#include "views/usb/usb_view.h"
#include "widgets/app_theme.h"
#include "widgets/navigation_lock.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using Flasher = ScriptedUsbFlasher;

// Test columns store their values in QVariant, which needs these types declared as meta types for
// addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<FlashInfo>)
Q_DECLARE_METATYPE(PartitionScheme)
Q_DECLARE_METATYPE(std::optional<qint64>)
using ArchiveEntries = QList<std::pair<QString, QByteArray>>;
// The alias is needed: the comma inside the pair would split the macro's argument in two.
Q_DECLARE_METATYPE(ArchiveEntries)

namespace {
// One repeated character is enough where a test looks at the size and the place of the firmware in
// the image.
QByteArray firmwareBytes(qsizetype size, char fill)
{
    return QByteArray(size, fill);
}

// A shown UsbView with its services, one per test. Members are destroyed in reverse order, so the
// window goes first and takes the view along while the archives, assets and registry it uses still
// exist. Keep the window declared after them.
struct UsbScreen : ScriptedBoardFixture {
    ShellRegistry shell;
    UsbBootAssets assets;
    QTemporaryDir archives;
    // Not owned: the registry holds the service. The pointer lets a test hold the check back,
    // finish it and count how often it ran.
    HeldFirmwareCheck *check = nullptr;
    std::unique_ptr<QWidget> window;
    UsbView *view = nullptr;

    // The order matters: settings are loaded and the held check is registered before the view is
    // built on the registry. The pointers to the check and the flasher are taken before std::move
    // gives both objects away.
    explicit UsbScreen(QSize size = QSize(900, 900))
    {
        shell.loadedSettings();
        auto held = std::make_unique<HeldFirmwareCheck>(shell.registry);
        check = held.get();
        shell.registry.set<NimbraService>(std::move(held));
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto scripted = std::make_unique<Flasher>();
        flasher = scripted.get();
        view = new UsbView(shell.registry, std::move(scripted));
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        // A test macro here would leave the constructor and not the calling test, so a window that
        // stays hidden is reported as a warning.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }
    // Ends the cloud check first, then the flasher's open requests, then runs the events these
    // answers set off. Without the last step a flow could resume after the view or its services
    // are gone.
    ~UsbScreen()
    {
        // What the screen still waits on ends while it and its services exist.
        check->release.complete(QStringLiteral("Actualizado"));
        // Tests may leave a request open on purpose, such as the write in
        // progressClosedOnAHiddenScreen; it is failed here.
        if (flasher)
            flasher->failUnanswered();
        settleEvents();
    }

    template <class T = QWidget> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // The label is not checked for null, so the name must belong to a label that exists at this
    // moment.
    QString text(const QString &name) const { return find<QLabel>(name)->text(); }
    // A missing widget and a hidden one both count as not shown, so tests need not know whether
    // the view builds a part on demand or hides it. A misspelt name gives false as well.
    bool shown(const QString &name) const
    {
        QWidget *w = find(name);
        return w && w->isVisible();
    }

    // Looks from the window and not from the view, and gives null while no such dialog is shown.
    // That makes it fit for QTRY_VERIFY.
    template <class D> D *dialog() const { return shownDialog<D>(window.get()); }
    SnackBarHost *snack() const { return SnackBarHost::of(window.get()); }

    void clickScan() { view->scanButton()->click(); }

    // Scan, one board on COM7, its report and its model words.
    void reachChipCard(const ChipReport &report, const QList<quint32> &words = kLumoWords)
    {
        clickScan();
        answerBoard(report, words);
    }

    // A cached archive under the preference key.
    QString cacheArchive(const QString &key, const QList<std::pair<QString, QByteArray>> &entries)
    {
        // The key decides who reads the archive: downloaded_fw_path serves the legacy scheme,
        // downloaded_fw_ble_path the Bluetooth one.
        return cacheFirmwareArchive(archives, *shell.store, key, entries);
    }

    // Reflash up to the firmware choice: the scheme picker confirmed as it opens.
    void startReflashToChoice()
    {
        view->reflashButton()->click();
        // A failed check in this helper returns from the helper alone; the calling test goes on
        // with its next line.
        QTRY_VERIFY(dialog<SchemePickerDialog>());
        dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
    }

    // The folder names in row order. The list is empty while the dialog is not up, so a
    // QTRY_COMPARE on it also waits for the dialog to open.
    QStringList choiceTitles() const
    {
        QStringList titles;
        if (auto *d = dialog<FirmwareChoiceDialog>())
            for (QLabel *l : d->findChildren<QLabel *>(QStringLiteral("choiceTitle")))
                titles << l->text();
        return titles;
    }
    // The image file names, in the same row order as choiceTitles, so equal indexes belong to the
    // same row.
    QStringList choiceSubtitles() const
    {
        QStringList titles;
        if (auto *d = dialog<FirmwareChoiceDialog>())
            for (QLabel *l : d->findChildren<QLabel *>(QStringLiteral("choiceSubtitle")))
                titles << l->text();
        return titles;
    }
    // Waits for the choice dialog, then clicks the row by its dirName property and not by its
    // position, so tests do not depend on the sort order.
    void chooseFirmware(const QString &dirName)
    {
        QTRY_VERIFY(dialog<FirmwareChoiceDialog>());
        for (UsbCard *row : dialog<FirmwareChoiceDialog>()->findChildren<UsbCard *>(QStringLiteral("firmwareChoice")))
            if (row->property("dirName").toString() == dirName) {
                QTest::mouseClick(row, Qt::LeftButton);
                // Leaves at once: the click can close the dialog, and the loop must not go on to
                // rows that may be gone.
                return;
            }
        QFAIL("no such choice");
    }
};

// The events are run before it returns, so a dialog that does close on Escape is gone by the
// caller's next check. It serves to show both closing and staying open.
void pressEscape(QWidget *dialog)
{
    QTest::keyClick(dialog, Qt::Key_Escape);
    settleEvents();
}

// The point is in the dialog widget's own coordinates. At (4, 4) it hits the corner around the
// panel, which counts as a click outside the content.
void clickBeside(AppDialog *dialog)
{
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    settleEvents();
}
} // namespace

// Every test builds its own UsbScreen and plays the board by answering queued flasher requests one
// at a time: scan, chip report, eFuse words, write. A request stays open until the test answers
// it, so the states in between can be checked, and late or missing answers can be staged. Tests
// with a _data function run once per row on a new screen.
class TstUsbView : public QObject {
    Q_OBJECT
private slots:
    // Loaded once before the first test, because the grabs measure whether texts fit and that
    // depends on the fonts.
    void initTestCase() { AppTheme::loadFonts(); }
    void scanOutcomes_data();
    void scanOutcomes();
    void chipReadFailureShowsTheErrorCard();
    void modelOfTheBoard_data();
    void modelOfTheBoard();
    void modelPickerClosesOnlyWithOk();
    void staleRepliesOfAnEarlierScanAreDropped();
    void severalBoardsAreListedAndTapped();
    void schemePicker_data();
    void schemePicker();
    void reflashNeedsAClassicEsp32();
    void cachePick_data();
    void cachePick();
    void unreadableImageEndsTheFlow();
    void waitDialogWhileTheCloudCheckRuns();
    void flashToTheEnd_data();
    void flashToTheEnd();
    void progressClosedOnAHiddenScreen();
    void focusComesBackToTheScanButton_data();
    void focusComesBackToTheScanButton();
    void flashFailsBeforeWriting_data();
    void flashFailsBeforeWriting();
    void grabs_data();
    void grabs();
};

void TstUsbView::scanOutcomes_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("failure");
    // The state travels as int, so ScanState needs no meta type declaration here.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("portsLine");
    QTest::newRow("no port at all") << QStringList() << QString() << int(UsbView::ScanState::notFound) << QString();
    // Ports without a board end in the same state as no ports; the difference is the line that
    // lists them.
    QTest::newRow("ports, no board") << QStringList{"a", "b"} << QString() << int(UsbView::ScanState::notFound)
                                     << "Available ports: a, b";
    QTest::newRow("scan fails") << QStringList() << "TransportException: no port list" << int(UsbView::ScanState::error)
                                << QString();
}

// Checks the button while the scan is open and again after its answer. The failure column chooses
// the path: empty means the scan answers with the given ports and no board, otherwise it fails
// with that text.
void TstUsbView::scanOutcomes()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, failure);
    QFETCH(int, state);
    QFETCH(QString, portsLine);
    UsbScreen s;
    QVERIFY(!s.shown("notFoundTitle") && !s.shown("errorCard") && !s.shown("chipCard"));
    s.clickScan();
    // No events have run since the click, so the change to scanning must happen within the click
    // itself.
    QCOMPARE(s.view->state(), UsbView::ScanState::scanning);
    QVERIFY(!s.view->scanButton()->isEnabled());
    QCOMPARE(s.view->scanButton()->text(), QStringLiteral("Scanning..."));
    QVERIFY(s.view->scanButton()->isBusy());
    if (failure.isEmpty()) {
        s.answerScan(scanned(ports, {}));
    } else {
        // The request may reach the flasher after the click returns, so it is awaited before it is
        // taken from the queue.
        QTRY_VERIFY(!s.flasher->scans.empty());
        Flasher::take(s.flasher->scans).fail(Flasher::failure(failure));
        settleEvents();
    }
    QCOMPARE(int(s.view->state()), state);
    QVERIFY(s.view->scanButton()->isEnabled() && !s.view->scanButton()->isBusy());
    QCOMPARE(s.view->scanButton()->text(), QStringLiteral("SCAN COM PORTS"));
    // Title and hint go together and belong to a scan that worked but found no board; a failed
    // scan shows the error card in their place.
    QCOMPARE(s.shown("notFoundTitle"), failure.isEmpty());
    QCOMPARE(s.shown("programmingModeHint"), failure.isEmpty());
    if (failure.isEmpty())
        QCOMPARE(s.text("notFoundTitle"), QStringLiteral("No ESP device found"));
    QCOMPARE(s.shown("availablePorts"), !portsLine.isEmpty());
    if (!portsLine.isEmpty())
        QCOMPARE(s.text("availablePorts"), portsLine);
    QCOMPARE(s.shown("errorCard"), !failure.isEmpty());
    if (!failure.isEmpty())
        QCOMPARE(s.text("errorText"), QStringLiteral("Exception: ") + failure);
    // With no board detected there is nothing to read, so the chip request must not be sent.
    QVERIFY(s.flasher->callsOf("chip").isEmpty());
}

void TstUsbView::chipReadFailureShowsTheErrorCard()
{
    UsbScreen s;
    s.clickScan();
    s.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    // value(0) gives an empty call when none was made, so a missing request fails the comparison
    // and does not read past the end of the list.
    QCOMPARE(s.flasher->callsOf("chip").value(0).port, QStringLiteral("COM7"));
    // Between the scan's answer and the chip report the view shows a spinner; both the flag and
    // the spinner must go when the read fails.
    QVERIFY(s.view->isReadingChip());
    QVERIFY(s.shown("chipSpinner"));
    QVERIFY(!s.shown("errorCard"));
    Flasher::take(s.flasher->chips).fail(Flasher::failure("LoaderException: sin respuesta"));
    settleEvents();
    QCOMPARE(s.view->state(), UsbView::ScanState::error);
    QVERIFY(!s.view->isReadingChip());
    QVERIFY(!s.shown("chipSpinner") && !s.shown("chipCard"));
    QCOMPARE(s.text("errorText"), QStringLiteral("Exception: LoaderException: sin respuesta"));
    // The model read follows a chip report, so a failed report must not start it.
    QVERIFY(s.flasher->callsOf("efuse").isEmpty());
}

// The before column is the name known from the flash size alone, the after column the name once
// the eFuse words or the user have spoken. A blank eFuse on 16 MiB is settled without asking; on 8
// MiB the size fits two models, so the picker opens.
void TstUsbView::modelOfTheBoard_data()
{
    QTest::addColumn<std::optional<qint64>>("flash");
    QTest::addColumn<QList<quint32>>("words"); // empty: the read fails
    QTest::addColumn<QString>("pick"); // the picker's answer; empty: no picker
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("code LUMOV1") << std::optional<qint64>(8 * kMiB) << kLumoWords << QString() << "Altrova LUMO/VEX"
                                 << "Altrova LUMO v1"
                                 << "[USB] Model detected via eFuse BLK3: LUMOV1";
    QTest::newRow("blank, 16 MiB") << std::optional<qint64>(16 * kMiB) << kBlank << QString() << "Altrova Orvel"
                                   << "Altrova Orvel v2"
                                   << "[USB] eFuse blank, flash=16 MB → assuming ORVV2";
    // VEXV1 is the picker's preset, so this row confirms the preset while the next one changes it.
    QTest::newRow("blank, 8 MiB, OK as it opens") << std::optional<qint64>(8 * kMiB) << kBlank << "VEXV1"
                                                  << "Altrova LUMO/VEX"
                                                  << "Altrova VEX v1"
                                                  << "[USB] Model selected by user: VEXV1";
    QTest::newRow("blank, 8 MiB, LUMO chosen") << std::optional<qint64>(8 * kMiB) << kBlank << "LUMOV1"
                                               << "Altrova LUMO/VEX"
                                               << "Altrova LUMO v1"
                                               << "[USB] eFuse blank, flash=8 MB → asking user";
    // A failed read keeps the name from the flash size and leaves the model unset: it is not
    // treated like a blank eFuse, which would give v2 here.
    QTest::newRow("eFuse read fails") << std::optional<qint64>(16 * kMiB) << QList<quint32>() << QString()
                                      << "Altrova Orvel"
                                      << "Altrova Orvel"
                                      << "[USB] eFuse read failed: Exception: TransportException: X";
    // The word 0x00434241 holds the bytes 41 42 43 00, lowest first, which read ABC up to the
    // zero. An unlisted code is shown as it stands, without a version.
    QTest::newRow("no flash, code ABC") << std::optional<qint64>() << QList<quint32>{0x00434241, 0} << QString()
                                        << "ESP32"
                                        << "Altrova ABC"
                                        << "[USB] eFuse BLK3 @ 0x6001A078: 0x00434241 0x00000000";
}

void TstUsbView::modelOfTheBoard()
{
    QFETCH(std::optional<qint64>, flash);
    QFETCH(QList<quint32>, words);
    QFETCH(QString, pick);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, logLine);
    // Declared before the screen, so it already records while the screen is built and still does
    // when the screen goes.
    LogCapture log;
    UsbScreen s;
    s.clickScan();
    s.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    s.answerChip(esp32Report(flash));
    QCOMPARE(s.view->state(), UsbView::ScanState::found);
    QVERIFY(s.shown("chipCard"));
    // The chip card appears before the eFuse is answered, so the name at this point can come from
    // the report alone.
    QCOMPARE(s.text("modelName"), before);
    QCOMPARE(s.text("chipPort"), QStringLiteral("COM7"));
    const auto efuse = s.flasher->callsOf("efuse");
    QCOMPARE(efuse.size(), 1);
    QCOMPARE(efuse.first().port, QStringLiteral("COM7"));
    QCOMPARE(efuse.first().address, 0x6001A078u);
    if (words.isEmpty()) {
        Flasher::take(s.flasher->efuses).fail(Flasher::failure("TransportException: X"));
        settleEvents();
    } else {
        s.answerEfuse(words);
    }
    if (!pick.isEmpty()) {
        QTRY_VERIFY(s.dialog<ModelPickerDialog>());
        QCOMPARE(s.text("modelName"), before); // no name until the user answers
        auto *picker = s.dialog<ModelPickerDialog>();
        // The preset must be checked before the test clicks, or the row that confirms it would
        // prove nothing.
        QVERIFY(picker->choice("VEXV1")->isChecked());
        picker->choice(pick)->click();
        picker->findChild<AppButton *>(QStringLiteral("okButton"))->click();
        settleEvents();
    }
    QVERIFY(!s.dialog<ModelPickerDialog>());
    QCOMPARE(s.text("modelName"), after);
    // The model is set from the code, the guess by flash size or the user's pick. Of these rows,
    // the failed read alone leaves it empty.
    QCOMPARE(s.view->efuseModel().has_value(), !words.isEmpty());
    QVERIFY2(log.contains(logLine), qPrintable(log.startingWith("[USB]").join('\n')));
    // The raw words are logged once per read, also when they are blank and a guess or the picker
    // follows.
    if (!words.isEmpty())
        QCOMPARE(log.startingWith("[USB] eFuse BLK3 @ 0x6001A078: ").size(), 1);
    QVERIFY(!s.shown("errorCard"));
}

void TstUsbView::modelPickerClosesOnlyWithOk()
{
    UsbScreen s;
    s.reachChipCard(esp32Report(8 * kMiB), kBlank);
    QTRY_VERIFY(s.dialog<ModelPickerDialog>());
    auto *picker = s.dialog<ModelPickerDialog>();
    // One button in total: with no Cancel, the user has to leave through OK.
    QVERIFY(picker->findChildren<AppButton *>().size() == 1);
    // Escape and a click outside are both ignored. If either closed the picker, the board would be
    // left without a model.
    pressEscape(picker);
    clickBeside(picker);
    QVERIFY(s.dialog<ModelPickerDialog>());
    QVERIFY(!s.view->efuseModel());
    picker->findChild<AppButton *>(QStringLiteral("okButton"))->click();
    settleEvents();
    // OK without a selection takes the preset.
    QCOMPARE(s.view->efuseModel(), std::optional<QString>("VEXV1"));
}

void TstUsbView::staleRepliesOfAnEarlierScanAreDropped()
{
    UsbScreen s;
    // A chip report of the first scan comes after the second scan began.
    s.clickScan();
    s.answerScan(scanned({"COM7"}, {{"COM7", "ESP32"}}));
    // The first scan's chip request has to be in the queue before the next click, or there would
    // be no late reply to drop.
    QTRY_COMPARE(s.flasher->chips.size(), size_t(1));
    // The scan button is enabled again once the scan itself has answered, although the chip read
    // is still open. That is how two scans can overlap.
    s.clickScan();
    s.answerChip(esp32Report(16 * kMiB));
    // The late report must neither end the second scan's busy state nor start a model read for the
    // old board.
    QCOMPARE(s.view->state(), UsbView::ScanState::scanning);
    QVERIFY(!s.view->chipReport() && !s.shown("chipCard"));
    QVERIFY(s.flasher->callsOf("efuse").isEmpty());

    // The second scan finds a board; its model read is overtaken by a third scan.
    s.answerScan(scanned({"COM9"}, {{"COM9", "ESP32"}}));
    s.answerChip(esp32Report(8 * kMiB));
    QCOMPARE(s.view->selectedPort(), std::optional<QString>("COM9"));
    QCOMPARE(s.text("modelName"), QStringLiteral("Altrova LUMO/VEX"));
    // This time the overtaken request is the eFuse read: its port is the same COM9, so the port
    // alone could not tell the old reply from a current one.
    s.clickScan();
    s.answerEfuse(kBlank); // would open the model picker
    QVERIFY(!s.dialog<ModelPickerDialog>());
    QVERIFY(!s.view->efuseModel());

    // The third scan lands as usual.
    s.answerScan(scanned({"COM9"}, {{"COM9", "ESP32"}}));
    s.answerChip(esp32Report(8 * kMiB));
    s.answerEfuse(kLumoWords);
    QCOMPARE(s.text("modelName"), QStringLiteral("Altrova LUMO v1"));
}

void TstUsbView::severalBoardsAreListedAndTapped()
{
    UsbScreen s;
    s.clickScan();
    // The detected boards are given in another order than the ports: COM5 first, though COM3 leads
    // the port list. The cards have to follow the detected boards.
    s.answerScan(scanned({"COM3", "COM4", "COM5"}, {{"COM5", "ESP32"}, {"COM3", "ESP32-S3"}}));
    QVERIFY(s.shown("detectedHeading"));
    QCOMPARE(s.text("detectedHeading"), QStringLiteral("Detected devices"));
    const auto cards = s.view->findChildren<UsbCard *>(QStringLiteral("detectedDevice"));
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0]->property("port").toString(), QStringLiteral("COM5")); // map order
    QCOMPARE(cards[1]->property("port").toString(), QStringLiteral("COM3"));
    QVERIFY(cards[0]->isHighlighted() && !cards[1]->isHighlighted());
    // The first detected board is read without a tap, which is why its card is already
    // highlighted.
    QCOMPARE(s.flasher->callsOf("chip").value(0).port, QStringLiteral("COM5"));

    // The first board's chip read is still open here, so the tap leaves two reads waiting in the
    // queue.
    QTest::mouseClick(cards[1], Qt::LeftButton);
    settleEvents();
    QCOMPARE(s.flasher->callsOf("chip").value(1).port, QStringLiteral("COM3"));
    QCOMPARE(s.view->selectedPort(), std::optional<QString>("COM3"));
    // Looked up again, because the view may rebuild the cards on a tap and the earlier pointers
    // could be dead.
    const auto redrawn = s.view->findChildren<UsbCard *>(QStringLiteral("detectedDevice"));
    QCOMPARE(redrawn.size(), 2);
    QVERIFY(!redrawn[0]->isHighlighted() && redrawn[1]->isHighlighted());
    // The report of the board tapped away from is not shown under the other's port.
    s.answerChip(esp32Report(16 * kMiB, 0x140000, "ESP32"), 0);
    QVERIFY(!s.view->chipReport());
    // The answer before this one took its request off the queue, so index 0 is now the read of
    // COM3.
    s.answerChip(esp32Report(8 * kMiB, 0x140000, "ESP32-S3"), 0);
    QCOMPARE(s.view->chipReport()->chipName, QStringLiteral("ESP32-S3"));
    QCOMPARE(s.text("chipPort"), QStringLiteral("COM3"));
}

// The size of app0 decides the current scheme: 0x140000 is legacy, 0x1A0000 is Bluetooth, and
// another size such as 0x100000 is unknown and opens on Bluetooth. A warning is due when the pick
// differs from a known scheme; an unknown one has nothing to differ from, so neither of its rows
// warns.
void TstUsbView::schemePicker_data()
{
    QTest::addColumn<quint32>("app0");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("badgeIcon");
    QTest::addColumn<PartitionScheme>("opensOn");
    QTest::addColumn<PartitionScheme>("pick");
    QTest::addColumn<QString>("warning"); // empty: none
    const QString toBle = QStringLiteral("You are about to load the Bluetooth-enabled version.");
    const QString toLegacy = QStringLiteral("You are about to load the non-Bluetooth version.");
    QTest::newRow("unknown opens on Bluetooth")
        << 0x100000u << "Unknown"
        << "bluetooth_disabled" << PartitionScheme::bluetooth << PartitionScheme::bluetooth << QString();
    QTest::newRow("unknown, legacy chosen")
        << 0x100000u << "Unknown"
        << "bluetooth_disabled" << PartitionScheme::bluetooth << PartitionScheme::legacy << QString();
    QTest::newRow("legacy to Bluetooth") << 0x140000u << "Original (no Bluetooth)"
                                         << "bluetooth_disabled" << PartitionScheme::legacy
                                         << PartitionScheme::bluetooth << toBle;
    QTest::newRow("legacy stays") << 0x140000u << "Original (no Bluetooth)"
                                  << "bluetooth_disabled" << PartitionScheme::legacy << PartitionScheme::legacy
                                  << QString();
    QTest::newRow("Bluetooth to legacy") << 0x1A0000u << "Bluetooth"
                                         << "bluetooth" << PartitionScheme::bluetooth << PartitionScheme::legacy
                                         << toLegacy;
}

// Follows one app0 size from the badge on the chip card into the picker, changes the pick and
// cancels. The picker is new for each row, so a warning cannot be left over from another one.
void TstUsbView::schemePicker()
{
    QFETCH(quint32, app0);
    QFETCH(QString, badge);
    QFETCH(QString, badgeIcon);
    QFETCH(PartitionScheme, opensOn);
    QFETCH(PartitionScheme, pick);
    QFETCH(QString, warning);
    UsbScreen s;
    s.reachChipCard(esp32Report(16 * kMiB, app0));
    auto *shownBadge = s.find<UsbBadge>("schemeBadge");
    QCOMPARE(shownBadge->text(), badge);
    QCOMPARE(shownBadge->iconName(), badgeIcon);
    // Orange, blue and grey stand for legacy, Bluetooth and unknown, worked out from the same app0
    // value as the badge text.
    const QColor colour = app0 == 0x140000 ? UsbParts::orange()
        : app0 == 0x1A0000                 ? UsbParts::blue()
                                           : UsbParts::grey();
    QCOMPARE(shownBadge->color(), colour);

    s.view->reflashButton()->click();
    QTRY_VERIFY(s.dialog<SchemePickerDialog>());
    auto *picker = s.dialog<SchemePickerDialog>();
    QCOMPARE(picker->selected(), opensOn);
    QVERIFY(picker->choice(opensOn)->isChecked());
    // It opens on the current scheme or on the default for an unknown one, so there is no change
    // to warn of yet.
    QVERIFY(!picker->warning()->isVisible());
    picker->choice(pick)->click();
    QCOMPARE(picker->selected(), pick);
    QCOMPARE(picker->warning()->isVisible(), !warning.isEmpty());
    // The warning must follow the selection in both directions, not stay once it has been shown.
    if (!warning.isEmpty()) {
        QVERIFY2(picker->warning()->text().startsWith(warning), qPrintable(picker->warning()->text()));
        // Back to the current scheme: no warning.
        picker->choice(opensOn)->click();
        QVERIFY(!picker->warning()->isVisible());
    }
    // Cancel: nothing further, the card stays.
    picker->findChild<AppButton *>(QStringLiteral("cancelButton"))->click();
    settleEvents();
    QVERIFY(!s.dialog<SchemePickerDialog>());
    // The cloud check belongs to the steps after the scheme is confirmed, so a cancelled picker
    // must not have started it.
    QCOMPARE(s.check->checks, 0);
    QVERIFY(s.shown("chipCard"));
    QCOMPARE(s.view->state(), UsbView::ScanState::found);
}

void TstUsbView::reflashNeedsAClassicEsp32()
{
    UsbScreen s;
    // Nothing shown yet: no port, no report.
    blockingWait(s.view->startReflash());
    // The method is called directly, as no chip card offers its button yet. That blockingWait
    // returned shows the flow ended without waiting for a dialog.
    QVERIFY(!s.dialog<SchemePickerDialog>());

    // The app0 size is that of a legacy board, so the refusal can rest on the chip name alone.
    s.reachChipCard(esp32Report(8 * kMiB, 0x140000, "ESP32-S3"));
    s.view->reflashButton()->click();
    settleEvents();
    QVERIFY(!s.dialog<SchemePickerDialog>());
    QVERIFY(s.snack()->isShowing());
    // The message names the chip found, so the user sees why the reflash is refused.
    QVERIFY2(s.snack()->text().contains(QStringLiteral("ESP32-S3")), qPrintable(s.snack()->text()));
    QVERIFY(s.flasher->callsOf("write").isEmpty());
    // A refusal ends the flow, not the scan result.
    QVERIFY(s.shown("chipCard"));
}

void TstUsbView::cachePick_data()
{
    using Entries = ArchiveEntries;
    QTest::addColumn<Entries>("entries"); // empty: no archive cached
    QTest::addColumn<bool>("notAZip");
    QTest::addColumn<QStringList>("titles"); // the choice dialog's rows
    QTest::addColumn<QStringList>("subtitles");
    QTest::addColumn<QString>("snack"); // start of the snack bar text; empty: none
    const QString none = QStringLiteral("No firmware downloaded.");
    // Rows are named after the folder that directly holds the image, so sub/F3K becomes F3K. The
    // UI and hidden folders are left out, as is a text file. By character code ALES comes before
    // F3K, and F3K before F5J because 3 sorts before 5.
    QTest::newRow("flavors in character-code order")
        << Entries{{"F5J/AV_Fw_F5J_2.31.bin", "f5j"},
                   {"F5J/desc.en.txt", "d"},
                   {"ALES/AV_Fw_ALES_2.31.bin", "ales"},
                   {"sub/F3K/AV_Fw_F3K_2.31.bin", "f3k"},
                   {"UI/AV_UI_1.bin", "ui"},
                   {".hidden/x.bin", "h"}}
        << false << QStringList{"ALES", "F3K", "F5J"}
        << QStringList{"AV_Fw_ALES_2.31.bin", "AV_Fw_F3K_2.31.bin", "AV_Fw_F5J_2.31.bin"} << QString();
    // A folder gives one row however many images it holds. 2.30 comes first both in the archive
    // and by name.
    QTest::newRow("two images in one folder: the earlier")
        << Entries{{"F5J/AV_Fw_F5J_2.30.bin", "old"}, {"F5J/AV_Fw_F5J_2.31.bin", "new"}} << false << QStringList{"F5J"}
        << QStringList{"AV_Fw_F5J_2.30.bin"} << QString();
    // UI_LUMO is left out like UI, and an image at the root has no folder to name a row, so
    // nothing remains to choose.
    QTest::newRow("only UI and root images")
        << Entries{{"UI/AV_UI_2.3.bin", "ui"}, {"UI_LUMO/AVL_UI_2.3.bin", "ui"}, {"root.bin", "r"}} << false
        << QStringList() << QStringList() << none;
    // The ending is matched with its case: AV.BIN is not taken for a .bin image.
    QTest::newRow("a folder without image")
        << Entries{{"F5J/desc.en.txt", "d"}, {"F5J/AV.BIN", "x"}} << false << QStringList() << QStringList() << none;
    QTest::newRow("nothing cached") << Entries() << false << QStringList() << QStringList() << none;
    // A broken archive is reported as a read error and not as a missing download, so the two cases
    // stay apart for the user.
    QTest::newRow("not a zip") << Entries() << true << QStringList() << QStringList()
                               << "Error leyendo ZIP: ArchiveException: ";
}

// Takes each archive through the legacy path, then either expects a snack bar and no choice
// dialog, or picks a row and compares the bytes sent to the flasher.
void TstUsbView::cachePick()
{
    using Entries = ArchiveEntries;
    QFETCH(Entries, entries);
    QFETCH(bool, notAZip);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, subtitles);
    QFETCH(QString, snack);
    UsbScreen s;
    if (!entries.isEmpty())
        s.cacheArchive(QStringLiteral("downloaded_fw_path"), entries);
    if (notAZip)
        cacheBrokenArchive(s.archives, *s.shell.store, QStringLiteral("downloaded_fw_path"));
    // The Bluetooth archive is the other key: it must not be the one read.
    s.cacheArchive(QStringLiteral("downloaded_fw_ble_path"), {{"BLE/AVU_F5J_1.35.bin", "ble"}});
    s.reachChipCard(esp32Report(16 * kMiB, 0x140000));
    s.view->reflashButton()->click();
    QTRY_VERIFY(s.dialog<SchemePickerDialog>());
    s.dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
    if (!snack.isEmpty()) {
        QTRY_VERIFY(s.snack()->isShowing());
        QVERIFY2(s.snack()->text().startsWith(snack), qPrintable(s.snack()->text()));
        QVERIFY(!s.dialog<FirmwareChoiceDialog>());
        // The check runs before the cache is read, so it counts once even when the cache has
        // nothing to offer.
        QCOMPARE(s.check->checks, 1);
        QVERIFY(s.shown("chipCard"));
        return;
    }
    QTRY_VERIFY(s.dialog<FirmwareChoiceDialog>());
    QCOMPARE(s.check->checks, 1);
    QCOMPARE(s.choiceTitles(), titles);
    QCOMPARE(s.choiceSubtitles(), subtitles);
    // With three rows the last one shows that the clicked row is flashed, where the first could
    // also be a default.
    s.chooseFirmware(titles.last());
    QTRY_VERIFY(s.dialog<FlashProgressDialog>());
    QTRY_COMPARE(s.flasher->callsOf("write").size(), 1);
    // What is flashed is the image the dialog named.
    QByteArray expected;
    // The expected bytes come from the first entry whose path ends in the file name shown on the
    // chosen row.
    for (const auto &[name, bytes] : entries)
        if (name.endsWith(subtitles.last())) {
            expected = bytes;
            break;
        }
    // The image is written from 0x1000 and app0 starts at 0x10000, so the firmware begins at
    // 0x10000 - 0x1000 = 0xF000. Comparing up to the end also shows that nothing follows it.
    QCOMPARE(s.flasher->callsOf("write").first().image.mid(0xF000), expected);
}

void TstUsbView::unreadableImageEndsTheFlow()
{
    UsbScreen s;
    // The damage is done to a valid archive, in the data of the entry. Its directory stays whole,
    // so the folder can be listed while the contents no longer match their checksum.
    const QByteArray good = makeZip({{"F5J/AV_Fw_F5J_2.31.bin", firmwareLikeBytes(40000, 5)}}, "zip", {});
    const QByteArray damaged = withFlippedDataByte(good, "F5J/AV_Fw_F5J_2.31.bin");
    // An empty result would mean the entry was not found and nothing was flipped.
    QVERIFY(!damaged.isEmpty());
    const QString path = s.archives.filePath("damaged.zip");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();
    // Stored by hand, since cacheArchive would build an intact archive from its entries.
    blockingWait(s.shell.store->setString(QStringLiteral("downloaded_fw_path"), path));
    s.reachChipCard(esp32Report(16 * kMiB, 0x140000));
    s.startReflashToChoice();
    // The listing is whole; the image itself fails its check when read.
    QTRY_COMPARE(s.choiceTitles(), QStringList{"F5J"});
    s.chooseFirmware("F5J");
    QTRY_VERIFY(s.snack()->isShowing());
    QVERIFY2(s.snack()->text().startsWith(QStringLiteral("Error leyendo ZIP: ArchiveException: ")),
             qPrintable(s.snack()->text()));
    // Lets the flow run to its end, so a progress dialog that opened late would be caught by the
    // next check.
    settleEvents();
    QVERIFY(!s.dialog<FlashProgressDialog>());
    QVERIFY(s.flasher->callsOf("write").isEmpty());
    QCOMPARE(s.view->state(), UsbView::ScanState::found);
}

void TstUsbView::waitDialogWhileTheCloudCheckRuns()
{
    UsbScreen s;
    // The check stays open until release is completed; without the hold the wait dialog could be
    // gone before it is looked at.
    s.check->hold = true;
    s.cacheArchive(QStringLiteral("downloaded_fw_ble_path"), {{"F5J/AVU_F5J_1.35.bin", "ble"}});
    s.reachChipCard(esp32Report(16 * kMiB, 0x100000)); // unknown: opens on Bluetooth
    s.startReflashToChoice();
    QTRY_VERIFY(s.dialog<UsbWaitDialog>());
    auto *wait = s.dialog<UsbWaitDialog>();
    QCOMPARE(wait->findChild<QLabel *>(QStringLiteral("waitText"))->text(),
             QStringLiteral("Check available versions..."));
    // The wait dialog offers no way out while the check runs: closing it would leave the flow
    // waiting unseen.
    pressEscape(wait);
    clickBeside(wait);
    QVERIFY(s.dialog<UsbWaitDialog>());
    QVERIFY(!s.dialog<FirmwareChoiceDialog>());
    // A failed check says so in its text only: the cache still serves.
    s.check->release.complete(QStringLiteral("Error comprobación: offline"));
    // The choice replaces the wait dialog, so the two must not be up together.
    QTRY_VERIFY(s.dialog<FirmwareChoiceDialog>());
    QVERIFY(!s.dialog<UsbWaitDialog>());
    QCOMPARE(s.choiceTitles(), QStringList{"F5J"});
    // A click beside the choice ends the flow with nothing written.
    clickBeside(s.dialog<FirmwareChoiceDialog>());
    // Unlike the wait dialog, the choice can be dismissed, and that counts as a cancel.
    QVERIFY(!s.dialog<FirmwareChoiceDialog>() && !s.dialog<FlashProgressDialog>());
    QVERIFY(s.flasher->callsOf("write").isEmpty());
    QCOMPARE(s.view->state(), UsbView::ScanState::found);
}

void TstUsbView::flashToTheEnd_data()
{
    QTest::addColumn<bool>("writeFails");
    QTest::newRow("written") << false;
    QTest::newRow("write fails") << true;
}

// The board is on the legacy scheme and the user switches to Bluetooth, so archive, partition
// table and image have to follow the pick and not the scheme found. The write is then held open to
// look at the dialog while it runs, and ended by the data row's answer.
void TstUsbView::flashToTheEnd()
{
    QFETCH(bool, writeFails);
    UsbScreen s;
    const QByteArray firmware = firmwareBytes(200'000, 'F');
    s.cacheArchive(QStringLiteral("downloaded_fw_ble_path"), {{"F5J/AVU_F5J_1.35.bin", firmware}});
    s.reachChipCard(esp32Report(8 * kMiB, 0x140000));
    s.view->reflashButton()->click();
    QTRY_VERIFY(s.dialog<SchemePickerDialog>());
    // A click on the other scheme is needed, since the picker opens on legacy for an app0 of
    // 0x140000.
    s.dialog<SchemePickerDialog>()->choice(PartitionScheme::bluetooth)->click();
    s.dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
    s.chooseFirmware("F5J");
    QTRY_VERIFY(s.dialog<FlashProgressDialog>());
    auto *progress = s.dialog<FlashProgressDialog>();
    QTRY_COMPARE(s.flasher->callsOf("write").size(), 1);

    // The 8 MiB Bluetooth assets and the firmware, merged, on the board's port.
    const auto write = s.flasher->callsOf("write").first();
    QCOMPARE(write.port, QStringLiteral("COM7"));
    // The bootloader is chosen by flash size, the partition table by flash size and picked scheme.
    const QByteArray expected
        = UsbBoard::mergeFlashImage(s.assets.files["boot_app0.bin"], s.assets.files["bootloader_8m.bin"], firmware,
                                    s.assets.files["partitions_vex8m.bin"]);
    QCOMPARE(write.image, expected);

    // Running: no button, no way out, the status line and the percentage.
    QVERIFY(progress->isRunning());
    QCOMPARE(progress->titleKind(), MessageKind::neutral);
    QVERIFY(!progress->okButton()->isVisible());
    QCOMPARE(progress->statusLabel()->text(), QStringLiteral("Flashing..."));
    // A bar without a value is one of unknown length; it gets a value with the first usable
    // progress report.
    QVERIFY(progress->progressBar()->isVisible() && !progress->progressBar()->value());
    QCOMPARE(progress->percentLabel()->text(), QStringLiteral("0 %"));
    // A total of zero gives no fraction to show, so the report must leave bar and percentage as
    // they were.
    s.flasher->emitProgress(0, 0);
    QVERIFY(!progress->progressBar()->value());
    QCOMPARE(progress->percentLabel()->text(), QStringLiteral("0 %"));
    // 16384 of 49152 bytes is one third: the bar gets the exact fraction, the label a whole 33 %.
    s.flasher->emitProgress(16384, 49152);
    QCOMPARE(progress->progressBar()->value(), std::optional<qreal>(16384.0 / 49152.0));
    QCOMPARE(progress->percentLabel()->text(), QStringLiteral("33 %"));
    // Every byte written is not yet the flasher's answer (its check of the
    // written image): still running, no success.
    s.flasher->emitProgress(49152, 49152);
    QCOMPARE(progress->percentLabel()->text(), QStringLiteral("100 %"));
    QVERIFY(progress->isRunning());
    QCOMPARE(progress->findChild<PlainLabel *>()->text(), QStringLiteral("Flashing..."));
    QVERIFY(!progress->okButton()->isVisible());
    // While the write runs the user must not navigate away, and neither Escape nor a click outside
    // may close the dialog.
    QVERIFY(NavigationLock::of(s.view)->isLocked());
    pressEscape(progress);
    clickBeside(progress);
    QVERIFY(s.dialog<FlashProgressDialog>());

    // The request is answered after 100 % in both rows, so a checksum mismatch found at the very
    // end still has to turn into an error.
    if (writeFails)
        Flasher::take(s.flasher->writes).fail(Flasher::failure("LoaderException: MD5 no coincide."));
    else
        Flasher::take(s.flasher->writes).complete();
    settleEvents();
    QVERIFY(!progress->isRunning());
    QVERIFY(progress->okButton()->isVisible());
    // After the answer the bar gives way to the OK button, in success and failure alike.
    QVERIFY(!progress->progressBar()->isVisible());
    if (writeFails) {
        QCOMPARE(progress->error(), std::optional<QString>("Exception: LoaderException: MD5 no coincide."));
        QCOMPARE(progress->messageLabel()->text(), QStringLiteral("Exception: LoaderException: MD5 no coincide."));
        QCOMPARE(progress->findChild<PlainLabel *>()->text(), QStringLiteral("Error"));
        QCOMPARE(progress->titleKind(), MessageKind::failure);
    } else {
        QVERIFY(progress->isDone());
        QCOMPARE(progress->findChild<PlainLabel *>()->text(), QStringLiteral("Flash Complete"));
        QCOMPARE(progress->titleKind(), MessageKind::success);
        // The boot warning belongs to a written board, so it is looked for on success.
        QVERIFY(progress->findChild<QLabel *>(QStringLiteral("bootWarning"))->isVisible());
    }
    // The screen waits for OK, then goes back to idle.
    QCOMPARE(s.view->state(), UsbView::ScanState::found);
    progress->okButton()->click();
    settleEvents();
    QVERIFY(!s.dialog<FlashProgressDialog>());
    QCOMPARE(s.view->state(), UsbView::ScanState::idle);
    // What the scan found is dropped after a flash, failed or not, because the board may no longer
    // match it. The next reflash needs a new scan.
    QVERIFY(!s.view->chipReport() && !s.view->selectedPort());
    QVERIFY(s.view->ports().isEmpty() && s.view->detected().isEmpty());
    QVERIFY(!s.shown("chipCard") && !s.shown("notFoundTitle") && !s.shown("errorCard"));
}

// The progress is closed by code while the write runs (return home closes
// every dialog) and the screen is hidden: the screen no longer holds the
// window's navigation.
void TstUsbView::progressClosedOnAHiddenScreen()
{
    UsbScreen s;
    s.cacheArchive(QStringLiteral("downloaded_fw_path"), {{"F5J/AV_Fw_F5J_2.31.bin", firmwareBytes(1000, 'F')}});
    s.reachChipCard(esp32Report(16 * kMiB, 0x140000));
    s.startReflashToChoice();
    s.chooseFirmware("F5J");
    QTRY_COMPARE(s.flasher->callsOf("write").size(), 1);
    // Without this check the unlocked state at the end could mean that the lock was never taken.
    QVERIFY(NavigationLock::of(s.view)->isLocked());
    // Hidden before the dialog is closed, so the flow resumes on a view that is not visible. The
    // lock has to be released in that case too.
    s.view->hide();
    // Exactly one dialog may be open here: the earlier ones of the flow have closed by themselves.
    QCOMPARE(closeOpenDialogs(s.window.get()), 1);
    settleEvents();
    QVERIFY(!NavigationLock::of(s.view)->isLocked());
    // The write request is still unanswered, so the flow ends with the dialog and not with the
    // flasher's answer.
    QVERIFY(!s.view->flow().isFlashing());
}

void TstUsbView::focusComesBackToTheScanButton_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("a scan") << "scan";
    QTest::newRow("a cancelled scheme") << "scheme cancelled";
    QTest::newRow("a reflash") << "reflash";
}

// The scan button gives up the keyboard focus while it is disabled, and the
// reflash button and the dialogs take it away: when they are done, the focus
// is on the scan button again (Space scans again), not nowhere.
void TstUsbView::focusComesBackToTheScanButton()
{
    QFETCH(QString, after);
    UsbScreen s;
    // focusWidget is null while no window of the application is active, so the window has to be
    // active before focus can be compared.
    QApplication::setActiveWindow(s.window.get());
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    s.cacheArchive(QStringLiteral("downloaded_fw_path"), {{"F5J/AV_Fw_F5J_2.31.bin", firmwareBytes(1000, 'F')}});
    AppButton *scan = s.view->scanButton();
    scan->setFocus(Qt::TabFocusReason);
    QTest::keyClick(scan, Qt::Key_Space);
    QVERIFY(!scan->isEnabled());
    // Qt takes the focus from a widget that is disabled, so it has to be given back by code after
    // the scan.
    QVERIFY(QApplication::focusWidget() != scan);
    if (after == "scan") {
        s.answerScan(scanned({"COM1"}, {}));
    } else {
        s.answerBoard(esp32Report(16 * kMiB, 0x140000), kLumoWords);
        // Focus is moved on purpose: the return to the scan button then cannot be a leftover from
        // the start.
        s.view->reflashButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.view->reflashButton(), Qt::Key_Space);
        QTRY_VERIFY(s.dialog<SchemePickerDialog>());
        if (after == "scheme cancelled") {
            s.dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("cancelButton"))->click();
        } else {
            s.dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
            s.chooseFirmware("F5J");
            QTRY_COMPARE(s.flasher->callsOf("write").size(), 1);
            Flasher::take(s.flasher->writes).complete();
            // OK appears once the write has been answered, so the dialog must be done before its
            // button is used.
            QTRY_VERIFY(s.dialog<FlashProgressDialog>() && s.dialog<FlashProgressDialog>()->isDone());
            s.dialog<FlashProgressDialog>()->okButton()->click();
        }
    }
    settleEvents();
    // AppDialog is asked for here and not a particular dialog, so one of another kind left open is
    // noticed too.
    QTRY_VERIFY(!s.dialog<AppDialog>());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(scan));
    // Each way ends in its own state: the scan found no board, the cancel keeps the board, and the
    // reflash clears it.
    QCOMPARE(s.view->state(), after == "reflash" ? UsbView::ScanState::idle
                              : after == "scan"  ? UsbView::ScanState::notFound
                                                 : UsbView::ScanState::found);
}

void TstUsbView::flashFailsBeforeWriting_data()
{
    QTest::addColumn<QString>("asset"); // replaced, or removed when its contents are empty
    QTest::addColumn<qsizetype>("assetSize");
    QTest::addColumn<qsizetype>("firmwareSize");
    QTest::addColumn<QStringList>("named");
    // The bootloader's slot runs from 0x1000 to the partition table at 0x8000, which is 0x7000 or
    // 28672 bytes. At 0x7001 it is one byte over, and the message must give that size, 28673.
    QTest::newRow("bootloader over its slot")
        << "bootloader_16m.bin" << qsizetype(0x7001) << qsizetype(1000) << QStringList{"bootloader_16m.bin", "28673"};
    // From 0x8000 to boot_app0 at 0xE000 there are 0x6000 bytes, so 0x6001 is the first size that
    // does not fit.
    QTest::newRow("partition table over its slot") << "legacy_16m.partitions.bin" << qsizetype(0x6001)
                                                   << qsizetype(1000) << QStringList{"legacy_16m.partitions.bin"};
    // From 0xE000 to app0 at 0x10000 there are 0x2000 bytes; again one more is used.
    QTest::newRow("boot_app0 over its slot")
        << "boot_app0.bin" << qsizetype(0x2001) << qsizetype(1000) << QStringList{"boot_app0.bin"};
    QTest::newRow("asset missing") << "bootloader_16m.bin" << qsizetype(0) << qsizetype(1000)
                                   << QStringList{"bootloader_16m.bin"};
    // app0 holds 0x140000 = 1310720 bytes and the firmware has one more. The message names both
    // numbers, the size and the limit.
    QTest::newRow("firmware over app0") << QString() << qsizetype(0) << qsizetype(0x140001)
                                        << QStringList{"1310721", "1310720"};
}

// Every row breaks one input of the merge and expects the progress dialog to show an error with no
// write sent. A partly valid image must not reach the board.
void TstUsbView::flashFailsBeforeWriting()
{
    QFETCH(QString, asset);
    QFETCH(qsizetype, assetSize);
    QFETCH(qsizetype, firmwareSize);
    QFETCH(QStringList, named);
    UsbScreen s;
    if (!asset.isEmpty()) {
        // The assets are changed before the flow starts, so whenever it loads them it finds the
        // broken ones.
        if (assetSize)
            s.assets.put(asset, QByteArray(assetSize, 'x'));
        else
            s.assets.remove(asset);
    }
    s.cacheArchive(QStringLiteral("downloaded_fw_path"),
                   {{"F5J/AV_Fw_F5J_2.31.bin", firmwareBytes(firmwareSize, 'F')}});
    // A 16 MiB board on the legacy scheme is what makes the flow load the 16m files named in the
    // rows.
    s.reachChipCard(esp32Report(16 * kMiB, 0x140000));
    s.startReflashToChoice();
    s.chooseFirmware("F5J");
    // The dialog opens even though nothing is written: errors of the preparation appear in the
    // same place as those of the write.
    QTRY_VERIFY(s.dialog<FlashProgressDialog>());
    auto *progress = s.dialog<FlashProgressDialog>();
    QTRY_VERIFY(progress->error());
    for (const QString &part : named)
        QVERIFY2(progress->error()->contains(part), qPrintable(*progress->error()));
    QVERIFY(progress->error()->startsWith(QStringLiteral("Exception: ")));
    QVERIFY(s.flasher->callsOf("write").isEmpty());
    progress->okButton()->click();
    settleEvents();
    // An early failure leads back to idle through OK, just as a finished write does.
    QCOMPARE(s.view->state(), UsbView::ScanState::idle);
}

void TstUsbView::grabs_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("what");
    // Thirteen states in two themes give 26 rows. The row name, such as dark-chip, is also the
    // picture's file name, so it has to stay unique.
    for (const bool dark : {false, true}) {
        const char *theme = dark ? "dark" : "light";
        for (const char *what : {"idle", "scanning", "notFound", "error", "several", "chip", "modelPicker",
                                 "schemePicker", "choice", "wait", "flashing", "flashed", "flashFailed"})
            QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(theme, what))) << dark << QString::fromLatin1(what);
    }
}

// Brings the screen to the named state by the same steps as the other tests, saves a picture of
// the window and checks that its texts fit. The deeper states share one path: each level goes one
// dialog further and stops where its state is reached.
void TstUsbView::grabs()
{
    QFETCH(bool, dark);
    QFETCH(QString, what);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    UsbScreen s(QSize(760, 820));
    // Held for the wait picture alone; in the other rows the check must finish for the flow to get
    // past it.
    s.check->hold = what == QLatin1String("wait");
    s.cacheArchive(QStringLiteral("downloaded_fw_ble_path"),
                   {{"F5J/AVU_F5J_1.35.bin", "f5j"}, {"F3K/AVU_F3K_1.35.bin", "f3k"}, {"ALES/AVU_ALES_1.35.bin", "a"}});
    const ChipReport report = esp32Report(16 * kMiB, 0x140000);
    if (what == QLatin1String("scanning")) {
        s.clickScan();
    } else if (what == QLatin1String("notFound")) {
        s.clickScan();
        s.answerScan(scanned({"COM1", "COM3"}, {}));
    } else if (what == QLatin1String("error")) {
        s.clickScan();
        QTRY_VERIFY(!s.flasher->scans.empty());
        Flasher::take(s.flasher->scans).fail(Flasher::failure("TransportException: Puerto COM7 ocupado."));
        settleEvents();
    } else if (what == QLatin1String("several")) {
        s.clickScan();
        s.answerScan(scanned({"COM3", "COM5"}, {{"COM3", "ESP32"}, {"COM5", "ESP32-S3"}}));
    } else if (what == QLatin1String("modelPicker")) {
        // A blank eFuse on 8 MiB is the case that asks the user, so the picker opens without a
        // further click.
        s.reachChipCard(esp32Report(8 * kMiB, 0x1A0000), kBlank);
    } else if (what != QLatin1String("idle")) {
        s.reachChipCard(report);
        // From here each condition names the state that stops at this level, and the rest go on.
        if (what != QLatin1String("chip")) {
            s.view->reflashButton()->click();
            QTRY_VERIFY(s.dialog<SchemePickerDialog>());
            if (what == QLatin1String("schemePicker")) {
                s.dialog<SchemePickerDialog>()->choice(PartitionScheme::bluetooth)->click();
            } else {
                // The board is legacy, so Bluetooth has to be picked to reach the archive cached
                // under the Bluetooth key above.
                s.dialog<SchemePickerDialog>()->choice(PartitionScheme::bluetooth)->click();
                s.dialog<SchemePickerDialog>()->findChild<AppButton *>(QStringLiteral("selectFirmwareButton"))->click();
                if (what != QLatin1String("wait")) {
                    QTRY_VERIFY(s.dialog<FirmwareChoiceDialog>());
                    if (what != QLatin1String("choice")) {
                        s.chooseFirmware("F5J");
                        QTRY_COMPARE(s.flasher->callsOf("write").size(), 1);
                        // Five twelfths of the image, so the bar is caught part of the way. The
                        // flashing row leaves the write open; the other two answer it.
                        s.flasher->emitProgress(40960, 98304);
                        if (what == QLatin1String("flashed"))
                            Flasher::take(s.flasher->writes).complete();
                        else if (what == QLatin1String("flashFailed"))
                            Flasher::take(s.flasher->writes)
                                .fail(Flasher::failure("LoaderException: FLASH_DATA falló (código 0x06)."));
                    }
                } else {
                    QTRY_VERIFY(s.dialog<UsbWaitDialog>());
                }
            }
        }
    }
    settleEvents();
    // Leaves time for layout and painting after the last events before the picture is taken.
    QTest::qWait(30);
    const QString dir = QDir::tempPath() + QStringLiteral("/altrova-usb-grabs");
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    // The window is grabbed and not the view, so that dialogs and snack bar are in the picture.
    const QImage image = s.window->grab().toImage();
    QVERIFY(image.save(file));
    // Every shown text gets the room it needs.
    QWidget *root = s.window.get();
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // Hidden, empty and picture labels have no text to measure.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->pixmap().isNull() == false)
            continue;
        // A wrapped text is judged by the height it needs at its present width, a single line by
        // the width it would like to have.
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
        QVERIFY2(fits, qPrintable(label->text()));
    }
    // The dark rows put the light colours back, so tests run afterwards start from the same theme.
    if (dark)
        theme.setTarget(AppColors::light(), false);
}

QTEST_MAIN(TstUsbView)
#include "tst_usb_view.moc"
