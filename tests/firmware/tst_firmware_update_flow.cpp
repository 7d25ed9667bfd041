/*
 * Drives the firmware update view through its real widgets: each test fills a Setup, builds a
 * FlowFixture over the services, shows the window, clicks rows and dialog buttons, and compares
 * texts, progress and callback counts. Bluetooth and Wi-Fi uploads can be held at a chosen point,
 * so the state before the logger's answer can be examined. Time moves by calls to the fixture's
 * clock, which lets the 3 s and 15 s steps be tested to the millisecond. Script fields, cached
 * records and cloud lists have to be set before the step that reads them, mostly before show(). A
 * replaced operator delete and a poisoned slot turn a read of a destroyed view or its flow into a
 * crash.
 */
#include "views/firmware/firmware_update_flow.h"

#include "firmware_services.h"

#include "support/fake_secret_store.h"
#include "fakes/fake_ble_link.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_logger_update.h"
#include "fakes/manual_clock.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/blocking_wait.h"
#include "support/firmware_list_json.h"
#include "support/log_capture.h"
#include "support/poisoned_slot.h"
#include "support/stored_prefs.h"
#include "support/zip_fixtures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/firmware/firmware_flavors_dialog.h"
#include "views/firmware/firmware_rows.h"
#include "utils/firmware_version.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QKeyEvent>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

using namespace std::chrono_literals;

using namespace firmware_test;

namespace {
// While set, operator delete fills the block that holds this object with a
// pattern and keeps it from the allocator, as PoisonedSlot does for the view:
// a read through the screen's own flow after the screen is gone then crashes
// here too. Keyed on the object's address, not on a size: however the flow
// was allocated (make_shared puts it in a larger block with its counts), the
// block freed with it is the one that holds it. The sanitizers' builds have
// their own allocator and see such a read.
std::atomic<std::uintptr_t> g_poisonedObject{0};
// Atomic because operator delete can run on any thread while a guard is active. The count outlives
// the guard until the next one resets it.
std::atomic<int> g_poisonedBlocks{0};

// Scope guard that arms the poisoning for one object. The address is a single global, so guards
// must not be nested: an inner one would replace the outer one's address, and its destructor would
// switch the poisoning off for both.
struct PoisonedDeletes {
    explicit PoisonedDeletes(const void *object)
    {
        // The count is cleared before the address is set. The other way round, a block poisoned
        // between the two lines would be wiped from the count.
        g_poisonedBlocks = 0;
        g_poisonedObject = reinterpret_cast<std::uintptr_t>(object);
    }
    // Only stops further poisoning. Blocks poisoned until then stay allocated for the rest of the
    // run, so a late read still meets the pattern.
    ~PoisonedDeletes() { g_poisonedObject = 0; }
    PoisonedDeletes(const PoisonedDeletes &) = delete;
    PoisonedDeletes &operator=(const PoisonedDeletes &) = delete;
    // Blocks poisoned so far: 0 when the object was not freed.
    static int blocks() { return g_poisonedBlocks; }
};

// Poisons the block when it holds the object; true when it did.
bool poisonIfHolding(void *block, std::size_t size) noexcept
{
    // This runs for the deletions of the whole program, so the load is the cheapest one. Relaxed
    // order is enough, since the address is just compared and no other data is handed over through
    // it.
    const std::uintptr_t object = g_poisonedObject.load(std::memory_order_relaxed);
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    // The range is half open: a block of 0x40 bytes at 0x1000 holds the addresses 0x1000 to
    // 0x103F, and 0x1040 already belongs to a neighbour. An object address of 0 means that no
    // guard is active.
    if (!block || !object || object < begin || object >= begin + size)
        return false;
    // The destructors have run by the time operator delete is called, so nothing valid is
    // overwritten. The true result tells the caller to skip free(), because a reused block would
    // lose the pattern.
    std::memset(block, 0xA5, size);
    ++g_poisonedBlocks;
    return true;
}
} // namespace

#ifndef __SANITIZE_ADDRESS__
// Releasing with free() matches the library's operator new, which takes its memory from malloc.
// The size is that of the whole allocation, so an object inside a make_shared block is found
// although it does not start at the block's address.
void operator delete(void *block, std::size_t size) noexcept
{
    if (!poisonIfHolding(block, size))
        std::free(block);
}

// No size is handed over here, so the allocator is asked for it. That answer may be larger than
// what was requested, but the bytes up to it belong to the block, so filling them does not reach a
// neighbour.
void operator delete(void *block) noexcept
{
    if (block && !poisonIfHolding(block, malloc_usable_size(block)))
        std::free(block);
}
#endif

namespace {

// A plain window with the screen over the firmware services.
struct FlowFixture : FirmwareServices {
    // Parent of the view in both modes, and the root under which the helpers look for dialogs and
    // the snack bar.
    std::unique_ptr<QWidget> window;
    // Set only for a destroyable setup; otherwise null, and the window owns the view.
    std::unique_ptr<PoisonedSlot<FirmwareUpdateFlow>> slot;
    // Turns null by itself when the view is destroyed, which settled() and the destruction test
    // rely on.
    QPointer<FirmwareUpdateFlow> flow;

    // The base class is built first, so the registry is ready when the view is made. The view gets
    // no parent here, because adding it to the layout makes it a child of the window.
    explicit FlowFixture(const Setup &setup) : FirmwareServices(setup)
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        const FirmwareFlowRequest options = request(setup);
        // Replaces the file chooser. The lambda reads the fixture's member when the view calls it,
        // so a test may set the file long after construction; it also captures this, so the
        // fixture must stay at its address.
        FirmwareUpdateFlow::Seams seams;
        // A copy: co_return of a member would move it out.
        seams.pickBinFile = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(browsed);
        };
        // In the slot the view can be destroyed in the middle of a test and its memory stays
        // behind as a pattern. With plain new that memory would go back to the allocator.
        if (setup.destroyable) {
            slot = std::make_unique<PoisonedSlot<FirmwareUpdateFlow>>();
            flow = slot->emplace(*registry, options, nullptr, seams);
        } else {
            flow = new FirmwareUpdateFlow(*registry, options, nullptr, seams);
        }
        layout->addWidget(flow);
        SnackBarHost::of(window.get());
    }

    // A view in the slot has to go before the window. It is a child of the window, whose
    // destructor would otherwise delete memory that the slot owns. isLive() is false when the test
    // destroyed the view itself. The services in the base class outlive both.
    ~FlowFixture()
    {
        if (slot && slot->isLive())
            slot->destroyAndPoison();
        window.reset();
    }

    void show()
    {
        // A window that is not exposed in time is only logged, and the test goes on; what it
        // checks afterwards then decides.
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    // False as well once the view is gone, so a wait on it runs into its timeout instead of
    // reading a dead object.
    bool settled() { return flow && flow->shown() != FirmwareUpdateFlow::Shown::loading; }

    // Finds the first visible dialog with this object name. Visibility matters because a closed
    // dialog can remain a child of the window for a while. The result may be null and is valid
    // only as long as the dialog lives, so callers look it up again after waiting.
    AppDialog *dialog(const QString &name) const
    {
        for (AppDialog *d : window->findChildren<AppDialog *>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
    // Waits up to 5 s for the dialog, then clicks the button with the given object name. True
    // means that the click was sent, not that the dialog has closed or that its result has been
    // handled; callers wait for those separately.
    bool answer(const QString &dialogName, const char *button)
    {
        if (!QTest::qWaitFor([&] { return dialog(dialogName) != nullptr; }, 5000))
            return false;
        auto *b = dialog(dialogName)->findChild<AppButton *>(QString::fromLatin1(button));
        if (!b)
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }
    // Joins the non-empty labels with '|', so the title and the question can be compared at once,
    // as in "Firmware Update|Are you sure...". Gives an empty string when no such dialog is
    // visible.
    QString dialogText(const QString &dialogName) const
    {
        QStringList texts;
        if (AppDialog *d = dialog(dialogName))
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    texts << l->text();
        return texts.join('|');
    }
    // Empty when no message is showing, so a leftover text of a hidden bar does not count as a
    // message.
    QString snack() const
    {
        SnackBarHost *host = SnackBarHost::of(window.get());
        return host->isShowing() ? host->text() : QString();
    }
    // The strip's colour as painted.
    QColor snackColour() const { return SnackBarHost::of(window.get())->backgroundColor(); }
    static QColor red() { return AppTheme::colors().error; }
    // The row must exist: at() does not accept an index out of range, so wait for the list first.
    // The click is delivered before this returns, but what it starts may go on in later turns of
    // the event loop.
    void tap(int row) { QTest::mouseClick(flow->rows().at(row), Qt::LeftButton); }
};

// Counts the events of a type that reach a widget (also those that its
// children pass up) and match.
class EventCounter : public QObject {
public:
    // The count belongs to the caller and must outlive this object. Declare the counter after the
    // count and after the widget, so that it goes first.
    EventCounter(QWidget *watched, QEvent::Type type, std::function<bool(QEvent *)> matches, int *count)
        : m_type(type), m_matches(std::move(matches)), m_count(count)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type is compared before the predicate is called, which is what allows the predicate
        // to cast the event to its concrete class.
        if (event->type() == m_type && m_matches(event))
            ++*m_count;
        // Returning false passes the event on, so counting does not change what the widget does
        // with it.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<bool(QEvent *)> m_matches;
    int *m_count;
};

// Turns rows into comparable text, such as "2025-04 BETA" for a beta entry and "Browse file…
// [browse]" for the browse row, so one comparison covers titles, badges, kinds and order.
QStringList rowLines(const QList<FirmwareRow *> &rows)
{
    QStringList lines;
    for (FirmwareRow *r : rows)
        lines << r->titleText() + (r->hasBetaBadge() ? " BETA" : "")
                     + (r->kind() == FirmwareRow::Kind::browse ? " [browse]" : "");
    return lines;
}

// The second argument is fixed, so the size alone tells images apart. Tests compare image(2000)
// with the bytes that arrived, which needs equal calls to give equal bytes.
QByteArray image(int size)
{
    return firmwareLikeBytes(size, 99);
}
} // namespace

// Lets the test tables carry these optional types as columns: addColumn and QFETCH work through
// the meta type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)

class TestFirmwareUpdateFlow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once before the other slots. A slot ending in _data fills the
    // table for its namesake, which then runs once per row, with a new fixture for each row where
    // it builds one.
    void initTestCase();
    void fwCorrelative_data();
    void fwCorrelative();
    void uploadEndings_data();
    void uploadEndings();
    void staleStepsOfAFailedUploadDoNothing();
    void declinedHandedFileGoesBack();
    void onlineList_data();
    void onlineList();
    void cacheList_data();
    void cacheList();
    void destroyedWhileARecordIsRead_data();
    void destroyedWhileARecordIsRead();
    void tapsOfTheOfferAndTheBrowseRow();
    void uiTapDownloadsAndPicksTheImage_data();
    void uiTapDownloadsAndPicksTheImage();
    void uiDownloadFailureKeepsTheList();
    void flavorsOfABetaArchive();
    void flavorListScrollArrows();
    void archiveFailures_data();
    void archiveFailures();
    void escapeReachesTheViewAgain_data();
    void escapeReachesTheViewAgain();
    void grabs_data();
    void grabs();

private:
    // Removed with its contents when the test object goes, so archives downloaded by one test are
    // still there while later ones run.
    QTemporaryDir m_temp;
};

void TestFirmwareUpdateFlow::initTestCase()
{
    // Downloaded archives go to a folder of this run.
    qputenv("TMPDIR", m_temp.path().toUtf8());
    // Stops the run where the variable has no effect. The download test counts folders in the
    // temporary folder, and in a shared one other programs could change that count.
    QVERIFY(QDir::tempPath() == m_temp.path());
}

// The result is the number after the last dot: "2.1.40" gives 40. Blanks around it are accepted,
// while a letter, a missing dot or a missing version gives no value. "1.3a" makes sure that the
// digits are read as decimal and not as hex.
void TestFirmwareUpdateFlow::fwCorrelative_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::newRow("1.33") << std::optional<QString>("1.33") << std::optional<qint64>(33);
    QTest::newRow("2.1.40") << std::optional<QString>("2.1.40") << std::optional<qint64>(40);
    QTest::newRow("1.33b") << std::optional<QString>("1.33b") << std::optional<qint64>();
    QTest::newRow("1.3a") << std::optional<QString>("1.3a") << std::optional<qint64>();
    QTest::newRow("empty") << std::optional<QString>("") << std::optional<qint64>();
    QTest::newRow("absent") << std::optional<QString>() << std::optional<qint64>();
    QTest::newRow("no dot") << std::optional<QString>("133") << std::optional<qint64>();
    QTest::newRow("blanks") << std::optional<QString>(" 1. 33 ") << std::optional<qint64>(33);
    QTest::newRow("1.32") << std::optional<QString>("1.32") << std::optional<qint64>(32);
}

void TestFirmwareUpdateFlow::fwCorrelative()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(std::optional<qint64>, expected);
    // The leading :: is needed, since inside the class the plain name means this test slot and not
    // the function under test.
    QCOMPARE(::fwCorrelative(version), expected);
}

// The rows fix when a lost link still counts as an update: at 50 % and 90 % it fails, at 95 % and
// 100 % it is done. A rejection by the logger fails at 95 % and at 100 % alike.
void TestFirmwareUpdateFlow::uploadEndings_data()
{
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<std::optional<double>>("stopAt"); // Bluetooth: progress stops there, then the link is lost
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("wifi"); // the Wi-Fi logger: accept, reject, closeAfterBody, closeAtHalf
    QTest::addColumn<QString>("failure"); // empty: the update counts as done
    // An absent value means that the transfer does not stop on its way. It is a typed variable
    // because the stream into a row has to match the column's type exactly.
    const std::optional<double> whole;
    const QString rejectedImage = "Update failed: FirmwareRejectedException: Device rejected update (HTTP 500): ";
    QTest::newRow("accepted") << true << whole << false << 100 << "" << "";
    QTest::newRow("error at 50 %") << true << std::optional(0.5) << false << 100 << ""
                                   << "Update failed: Exception: Link lost";
    QTest::newRow("error at 90 %") << true << std::optional(0.9) << false << 100 << ""
                                   << "Update failed: Exception: Link lost";
    // Chunk 50 because 95 % of the 1000-byte image is 950, a multiple of 50 but not of 100; steps
    // of 100 would go from 900 to 1000.
    QTest::newRow("error at 95 %") << true << std::optional(0.95) << false << 50 << "" << "";
    QTest::newRow("link lost after 100 %: the reboot") << true << std::optional(1.0) << false << 100 << "" << "";
    // Same stopping point as the lost link above, but an explicit refusal must not be taken for
    // the reboot.
    QTest::newRow("rejection at 95 %") << true << std::optional(0.95) << true << 50 << "" << rejectedImage + "bad image";
    QTest::newRow("rejection after 100 %") << true << whole << true << 100 << "" << rejectedImage + "bad image";
    QTest::newRow("Wi-Fi: accepted") << false << whole << false << 0 << "accept" << "";
    QTest::newRow("Wi-Fi: closed without an answer") << false << whole << false << 0 << "closeAfterBody" << "";
    QTest::newRow("Wi-Fi: rejection after 100 %") << false << whole << true << 0 << "reject"
                                                  << rejectedImage + "update error";
    // Just the beginning of the message. The failure text is compared as a prefix, so this row
    // leaves the wording of the network error open.
    QTest::newRow("Wi-Fi: dropped at 50 %") << false << whole << false << 0 << "closeAtHalf" << "Update failed: ";
}

// A handed-over file from the confirmation to its ending. Once the last byte
// is handed over the screen waits for the logger (a full bar, "Waiting for
// device...", no success text); then done (the success text, OK enabled after
// 3 s, onDone after 15 s) or failed (the message, the list, and no step after
// it). A refused image never shows the success text, not even for a moment.
void TestFirmwareUpdateFlow::uploadEndings()
{
    QFETCH(bool, bluetooth);
    QFETCH(std::optional<double>, stopAt);
    QFETCH(bool, rejected);
    QFETCH(int, chunk);
    QFETCH(QString, wifi);
    QFETCH(QString, failure);
    Setup setup;
    setup.bytes = image(bluetooth ? 1000 : 40000);
    setup.fileName = QStringLiteral("AV_Fw_F5J_2.31.bin");
    setup.bluetooth = bluetooth;
    FlowFixture f(setup);
    if (bluetooth) {
        f.ble.otaChunk = chunk;
        f.ble.otaStopAt = stopAt;
        f.ble.otaRejected = rejected;
        if (f.ble.otaRejected)
            f.ble.otaError = QStringLiteral("bad image");
        // Set before the window is shown, because the upload reads it once the dialog is
        // confirmed. Until the gate is completed the ending is held back, which gives the test
        // time to look at the screen.
        f.ble.otaGate = Completer<void>();
    } else {
        FakeLoggerUpdate::Script script;
        // The Wi-Fi counterpart of the gate: the answer waits for releaseAnswer(). "accept" needs
        // no branch below, since the script's defaults then stand.
        script.holdAnswer = true;
        if (wifi == "reject") {
            script.status = 500;
            script.body = "update error";
        } else if (wifi == "closeAfterBody") {
            script.behaviour = FakeLoggerUpdate::Behaviour::closeAfterBody;
        } else if (wifi == "closeAtHalf") {
            script.behaviour = FakeLoggerUpdate::Behaviour::closeAtHalf;
        }
        f.updatePage.setScript(script);
    }
    // Every status line the screen drew, in order.
    QStringList statuses;
    // Polling could miss a text that is shown for an instant, so the label is recorded at each
    // change signal instead. Qt calls slots in the order of connection, so this one runs after
    // those the view made in its constructor. The label is the context object, which ends the
    // connection with it.
    auto *statusLabel = f.flow->findChild<PlainLabel *>(QStringLiteral("updateStatus"));
    QObject::connect(&f.flow->flow(), &FirmwareUpdate::changed, statusLabel, [&statuses, statusLabel] {
        // Progress changes repeat the same text, so equal neighbours are kept once: ten steps of
        // an upload leave a single "Uploading firmware..." line.
        if (statuses.isEmpty() || statuses.last() != statusLabel->text())
            statuses << statusLabel->text();
    });
    f.show();
    // No row has been tapped: a file handed over in the setup leads straight to the confirmation.
    QTRY_VERIFY(f.dialog("firmwareConfirmDialog"));
    QCOMPARE(f.dialogText("firmwareConfirmDialog"),
             QStringLiteral("Firmware Update|Are you sure you want to update the firmware to AV_Fw_F5J_2.31.bin?"));
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::updating);

    // The conditional spans the whole line: over Bluetooth the end is reached without a stop or
    // with one at 1.0, so 0.95 gives false even in the rows that end as done. Over Wi-Fi only the
    // connection cut at half way falls short.
    const bool reachesEnd = bluetooth ? !stopAt || *stopAt >= 1.0 : wifi != "closeAtHalf";
    if (reachesEnd) {
        // Every byte is handed over; the logger's last word is held.
        if (bluetooth)
            QTRY_COMPARE(f.ble.commands.count("ota_begin"), 1);
        else
            QVERIFY(f.driveUntil([&] { return f.updatePage.heldAnswers() == 1; }));
        QTRY_COMPARE(f.flow->progress(), 1.0);
        // Longer than both the 3 s and the 15 s step. Nothing may change, which shows that these
        // steps start with the logger's answer and not with the full bar.
        f.clock.advance(20s);
        QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::updating);
        QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
        QCOMPARE(statusLabel->text(), QStringLiteral("Uploading firmware..."));
        QCOMPARE(f.flow->percentLabel()->text(), QStringLiteral("100%"));
        QCOMPARE(f.flow->progressBar()->value(), std::optional<qreal>(1.0));
        QVERIFY(f.flow->doneButton()->isVisible());
        // Visible but disabled: the user sees that something is pending and cannot leave before
        // the logger has answered.
        QVERIFY(!f.flow->doneButton()->isEnabled());
        QCOMPARE(f.flow->doneButton()->text(), QStringLiteral("Waiting for device..."));
        QVERIFY(!f.flow->updateComplete());
        QCOMPARE(f.dones, 0);
        if (bluetooth)
            f.ble.otaGate->complete();
        else
            f.updatePage.releaseAnswer();
    } else if (bluetooth) {
        // Here the transfer halts before the end, and the gate keeps it there until the percentage
        // has been checked.
        QTRY_COMPARE(f.flow->progress(), *stopAt);
        QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
        // Rounded, since a product such as 0.95 * 100 need not come out as a whole number in
        // floating point and a cut would then show one less.
        QCOMPARE(f.flow->percentLabel()->text(), QString::number(qRound(*stopAt * 100)) + "%");
        // The button belongs to the waiting phase, so it must not appear before the bar is full.
        QVERIFY(!f.flow->doneButton()->isVisible());
        f.ble.otaGate->complete();
    } else {
        QVERIFY(f.driveUntil([&] { return !f.flow->isUpdating() || !f.snack().isEmpty(); }));
    }

    if (failure.isEmpty()) {
        QTRY_COMPARE(f.flow->status(), kSuccess);
        // Exactly these two lines in this order: the wait for the logger adds no status text of
        // its own.
        QCOMPARE(statuses, (QStringList{"Uploading firmware...", kSuccess}));
        QCOMPARE(f.flow->progress(), 1.0);
        QVERIFY(!f.flow->doneButton()->isEnabled());
        QCOMPARE(f.flow->doneButton()->text(), QStringLiteral("Waiting for device..."));
        // Both steps count from the success. 2999 ms is one short of the 3 s step, and the next
        // millisecond enables OK.
        f.clock.advance(2999ms);
        QVERIFY(!f.flow->updateComplete());
        f.clock.advance(1ms);
        QVERIFY(f.flow->updateComplete());
        QVERIFY(f.flow->doneButton()->isEnabled());
        QCOMPARE(f.flow->doneButton()->text(), QStringLiteral("OK"));
        QCOMPARE(f.dones, 0);
        // 3000 ms have passed already, so this makes 14999 ms, one short of the 15 s step. The
        // following millisecond must call onDone exactly once.
        f.clock.advance(11999ms);
        QCOMPARE(f.dones, 0);
        f.clock.advance(1ms);
        QCOMPARE(f.dones, 1);
        QVERIFY(f.snack().isEmpty());
    } else {
        // Waited for with the actual message as the failure text, so a wrong wording shows up in
        // the test output.
        QTRY_VERIFY2(f.snack().startsWith(failure), qPrintable(f.snack()));
        QCOMPARE(f.snackColour(), f.red());
        QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
        QVERIFY(!f.flow->isUpdating());
        // The record covers the whole upload, so a success text that was replaced at once would
        // still be found here.
        QVERIFY2(!statuses.contains(kSuccess), qPrintable(statuses.join('|')));
        // A handed file has no list: back where it came from, after the message.
        QCOMPARE(f.backs, 1);
        // Runs past both steps after the failure; a timer left over from the upload would raise
        // the done count.
        f.clock.advance(20s);
        QCOMPARE(f.dones, 0);
        return;
    }
    QCOMPARE(f.backs, 0);
}

// A refusal after 100 %: its 3 s and 15 s steps must not reach the next
// upload, whose screen would close mid-transfer.
void TestFirmwareUpdateFlow::staleStepsOfAFailedUploadDoNothing()
{
    Setup setup;
    setup.bytes = image(1000);
    // With beta allowed the list offers the browse row, the way into the second upload after the
    // handed file has failed.
    setup.allowBeta = true;
    FlowFixture f(setup);
    f.ble.otaRejected = true;
    f.ble.otaGate = Completer<void>();
    f.show();
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    QTRY_COMPARE(f.flow->progress(), 1.0);
    // One second passes at 100 % before the refusal. Steps started at the full bar would have 2 s
    // and 14 s left, and the later 20 s would run them during the second upload.
    f.clock.advance(1s);
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    QVERIFY(f.flow->status() != kSuccess);

    // The second upload stops at half way and waits there.
    const QString second = f.dir.filePath("second.bin");
    QFile file(second);
    // && keeps the order, so the write happens only after a successful open. The size of 2000
    // differs from the first image's 1000, so the bytes received tell which upload they belong to.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image(2000)) == 2000);
    file.close();
    f.browsed = second;
    f.ble.otaRejected = false;
    f.ble.otaChunk = 100;
    f.ble.otaStopAt = 0.5;
    // A new gate is needed, because the first one is already completed and would not hold this
    // upload.
    f.ble.otaGate = Completer<void>();
    QCOMPARE(rowLines(f.flow->rows()), QStringList{"Browse file… [browse]"});
    f.tap(0);
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    QTRY_COMPARE(f.flow->progress(), 0.5);
    // Enough for both steps of the first upload to fire if they were still pending.
    f.clock.advance(20s);
    QCOMPARE(f.dones, 0);
    QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::updating);
    QVERIFY(!f.flow->updateComplete());
    QCOMPARE(f.flow->status(), QStringLiteral("Uploading firmware..."));
    // The complete second image is compared although the progress stands at half.
    QCOMPARE(f.ble.otaImage, image(2000));
    // Letting go of the gate ends the transfer with the lost link at 50 %, so the view returns to
    // its list.
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
}

void TestFirmwareUpdateFlow::declinedHandedFileGoesBack()
{
    Setup setup;
    setup.bytes = image(500);
    FlowFixture f(setup);
    f.show();
    QTRY_VERIFY(f.dialog("firmwareConfirmDialog"));
    // No file name is set in the setup, so the question shows the name "firmware.bin".
    QCOMPARE(f.dialogText("firmwareConfirmDialog"),
             QStringLiteral("Firmware Update|Are you sure you want to update the firmware to firmware.bin?"));
    QVERIFY(f.answer("firmwareConfirmDialog", "cancelButton"));
    QTRY_COMPARE(f.backs, 1);
    // Neither transport may have been used: no Bluetooth command and no upload to the Wi-Fi page.
    QVERIFY(f.ble.commands.isEmpty());
    QCOMPARE(f.updatePage.uploads().size(), 0);
}

// An entry is written as date, then stable or beta, then "local" if its archive is cached, then
// "ble" for the migration offer. The queries column lists the requests in the order in which they
// must arrive, so it also shows which lists are not asked for at all.
void TestFirmwareUpdateFlow::onlineList_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("isUi");
    QTest::addColumn<bool>("allowBeta");
    QTest::addColumn<QStringList>("lists"); // stable, beta, Bluetooth offer; "500" fails
    QTest::addColumn<QStringList>("cached"); // stable record file, beta record file ("" none; "gone:" file missing)
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("queries");
    const QString a = "http://c/fw/a.zip";
    const QString b = "http://c/fw/b.zip";
    const QString o = "http://c/fw/ble.zip";
    const QByteArray stable = listJson(a, "2025-03-01", false);
    const QByteArray betaList = listJson(b, "2025-04-01", true);
    const QByteArray offer = listJson(o, "2025-05-01", false);
    QTest::newRow("older, cached file matches")
        << kOlder << false << false << QStringList{stable, "", offer} << QStringList{a, ""}
        << QStringList{"2025-03-01,stable,local", "2025-05-01,stable,ble"} << QStringList{"", "ble"};
    // A cached archive counts for an entry only if its record names the same address; here the
    // record is for old.zip and the list offers a.zip, so "local" is missing.
    QTest::newRow("cached record of another file")
        << kOlder << false << false << QStringList{stable, "", offer} << QStringList{"http://c/fw/old.zip", ""}
        << QStringList{"2025-03-01,stable", "2025-05-01,stable,ble"} << QStringList{"", "ble"};
    QTest::newRow("cached file missing")
        << kOlder << false << false << QStringList{stable, "", offer} << QStringList{"gone:" + a, ""}
        << QStringList{"2025-03-01,stable", "2025-05-01,stable,ble"} << QStringList{"", "ble"};
    QTest::newRow("beta allowed") << kOlder << false << true << QStringList{stable, betaList, offer}
                                  << QStringList{a, b}
                                  << QStringList{"2025-03-01,stable,local", "2025-04-01,beta,local",
                                                 "2025-05-01,stable,ble"}
                                  << QStringList{"", "beta", "ble"};
    // The beta list is requested, but its entry is not marked as beta and is left out.
    QTest::newRow("beta list without a beta entry")
        << kOlder << false << true << QStringList{stable, listJson(b, "2025-04-01", false), offer}
        << QStringList{"", ""} << QStringList{"2025-03-01,stable", "2025-05-01,stable,ble"}
        << QStringList{"", "beta", "ble"};
    // For this family the first two lists are themselves the Bluetooth ones, so the third is not
    // served and no migration entry is expected.
    QTest::newRow("Bluetooth family: no offer") << kBleFamily << false << true
                                                << QStringList{stable, betaList, offer} << QStringList{"", ""}
                                                << QStringList{"2025-03-01,stable", "2025-04-01,beta"}
                                                << QStringList{"ble", "ble&beta"};
    QTest::newRow("UI view: no offer") << kOlder << true << false << QStringList{stable, "", offer}
                                       << QStringList{"", ""} << QStringList{"2025-03-01,stable"}
                                       << QStringList{""};
    QTest::newRow("offer fails, the list stays") << kOlder << false << false << QStringList{stable, "", "500"}
                                                 << QStringList{"", ""} << QStringList{"2025-03-01,stable"}
                                                 << QStringList{"", "ble"};
    // An empty stable list is not an error: the offer is still fetched and stands alone.
    QTest::newRow("empty stable list") << kOlder << false << false << QStringList{"[]", "", offer}
                                       << QStringList{"", ""} << QStringList{"2025-05-01,stable,ble"}
                                       << QStringList{"", "ble"};
}

void TestFirmwareUpdateFlow::onlineList()
{
    QFETCH(QString, firmware);
    QFETCH(bool, isUi);
    QFETCH(bool, allowBeta);
    QFETCH(QStringList, lists);
    QFETCH(QStringList, cached);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, queries);
    // Created before the fixture, so it also catches what the services and the view log while they
    // start.
    LogCapture log;
    Setup setup;
    setup.firmware = firmware;
    setup.isUi = isUi;
    setup.allowBeta = allowBeta;
    FlowFixture f(setup);
    const bool ble = firmware == kBleFamily;
    const auto reply = [](const QString &body) {
        // "500" is a marker in the table, turned into an HTTP failure; other texts are sent as the
        // list itself.
        return body == "500" ? FakeCloudServer::json("{}", 500) : FakeCloudServer::json(body.toUtf8());
    };
    // The keys are the query strings the cloud is asked with. The same table column thus goes out
    // under "" or under "ble", depending on the family.
    f.lists.insert(ble ? "ble" : "", reply(lists[0]));
    f.lists.insert(ble ? "ble&beta" : "beta", reply(lists[1]));
    if (!ble)
        f.lists.insert("ble", reply(lists[2]));
    for (int i = 0; i < 2; ++i) {
        if (cached[i].isEmpty())
            continue;
        const bool gone = cached[i].startsWith("gone:");
        // Index 1 is the beta record. The marker is removed from a copy, and the last argument
        // leaves the archive file out, so just the record exists.
        f.cache(i == 1, ble, QString(cached[i]).remove("gone:"), "d", !gone);
    }
    f.show();
    // Checked before the event loop gets another turn, since the answers could already be in
    // afterwards.
    QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::loading);
    QTRY_VERIFY(f.settled());
    QCOMPARE(entryLines(f.flow->firmwares()), expected);
    QStringList asked;
    for (const auto &r : f.cloud.requestsTo("GET", QStringLiteral("/api/listFw")))
        asked << QString::fromLatin1(r.query);
    // Compares count and order, so a superfluous request fails the test as much as a missing one.
    QCOMPARE(asked, queries);
    // Rows: dates with the BETA badge, the offer's title, then browse only with beta allowed.
    QStringList rows;
    for (const QString &line : expected) {
        // "2025-04-01,beta,local" becomes "2025-04-01 BETA". An entry with "ble" shows the offer's
        // title in place of its date, and "local" leaves no trace in the row.
        const QStringList parts = line.split(',');
        rows << (parts.contains("ble") ? QStringLiteral("Migrate to VEX format")
                                       : parts[0] + (parts[1] == "beta" ? " BETA" : ""));
    }
    if (allowBeta)
        rows << "Browse file… [browse]";
    QCOMPARE(rowLines(f.flow->rows()), rows);
    // The counts cannot be negative, so a sum of 0 means that none of the three callbacks ran.
    QCOMPARE(f.backs + f.dones + f.upsells, 0);
    if (lists[2] == "500")
        QVERIFY(!log.linesWith("Error fetching BLE upsell entry: ").isEmpty());
    // A failing offer has its own log line and must not be reported as a failed online check,
    // which would lead to the cached list.
    QVERIFY(log.linesWith("Error checking online updates").isEmpty());
    QVERIFY(f.snack().isEmpty());
    QTest::mouseClick(f.flow->backButton(), Qt::LeftButton);
    QCOMPARE(f.backs, 1);
}

// The message about missing downloads depends on the normal archives, not on the list being empty:
// with only the Bluetooth archive cached, the offer is listed and the message appears too.
void TestFirmwareUpdateFlow::cacheList_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("allowBeta");
    QTest::addColumn<QStringList>("cached"); // stable, beta, Bluetooth variant: "" none, "gone" record only, else date
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("nothingCachedMessage");
    QTest::newRow("stable and beta") << kOlder << true << QStringList{"2025-03", "2025-04", ""}
                                     << QStringList{"2025-03,stable,local", "2025-04,beta,local"} << false;
    QTest::newRow("beta not allowed") << kOlder << false << QStringList{"2025-03", "2025-04", ""}
                                      << QStringList{"2025-03,stable,local"} << false;
    QTest::newRow("only the Bluetooth archive") << kOlder << false << QStringList{"", "", "2025-05"}
                                                << QStringList{"2025-05,stable,local,ble"} << true;
    QTest::newRow("archive gone") << kOlder << false << QStringList{"gone", "", ""} << QStringList{} << true;
    QTest::newRow("Bluetooth family: no offer") << kBleFamily << false << QStringList{"2025-03", "", "2025-05"}
                                                << QStringList{"2025-05,stable,local"} << false;
}

// The cloud cannot be reached: the cached archives make the list.
void TestFirmwareUpdateFlow::cacheList()
{
    QFETCH(QString, firmware);
    QFETCH(bool, allowBeta);
    QFETCH(QStringList, cached);
    QFETCH(QStringList, expected);
    QFETCH(bool, nothingCachedMessage);
    LogCapture log;
    Setup setup;
    setup.firmware = firmware;
    setup.allowBeta = allowBeta;
    setup.cloudUp = false;
    FlowFixture f(setup);
    const bool ble = firmware == kBleFamily;
    if (!cached[0].isEmpty())
        f.cache(false, ble, "http://c/fw/s.zip", cached[0], cached[0] != "gone");
    // The beta archive is stored even in the row where beta is not allowed; the view has to leave
    // it out.
    if (!cached[1].isEmpty())
        f.cache(true, ble, "http://c/fw/b.zip", cached[1]);
    // For the Bluetooth family this is the same slot as the stable archive above, so it replaces
    // it: "2025-03" is stored first, then "2025-05", and the list shows just "2025-05".
    if (!cached[2].isEmpty())
        f.cache(false, true, "http://c/fw/ble.zip", cached[2]);
    f.show();
    QTRY_VERIFY(f.settled());
    QCOMPARE(entryLines(f.flow->firmwares()), expected);
    QCOMPARE(f.snack(), nothingCachedMessage ? QStringLiteral("No firmware downloaded. Please run the app with internet "
                                                              "connection first to download the latest updates.")
                                             : QString());
    // A hint and not an error, so it must not come in the error style.
    if (nothingCachedMessage)
        QCOMPARE(SnackBarHost::of(f.window.get())->kind(), MessageKind::neutral);
    // Exactly one line: the check is made once and not repeated.
    QCOMPARE(log.linesWith("Error checking online updates (no internet?): ").size(), 1);
}

// Three records with a file, a date and a path each make nine reads. Row i answers the reads
// before i and destroys the view while read i waits: with 4, the stable record and the beta file
// are answered and the beta date is pending.
void TestFirmwareUpdateFlow::destroyedWhileARecordIsRead_data()
{
    QTest::addColumn<int>("answered"); // reads answered before the view goes; -1: it stays
    QTest::newRow("it stays: one turn per read") << -1;
    const char *const reads[] = {"stable file", "stable date", "stable path", "beta file",   "beta date",
                                 "beta path",   "Bluetooth file", "Bluetooth date", "Bluetooth path"};
    for (int i = 0; i < 9; ++i)
        QTest::addRow("while the %s is read", reads[i]) << i;
}

// The cache list reads nine records, each answered on a later turn of the
// event loop; the view is destroyed (its memory and its flow's poisoned)
// while each one waits. Nothing may touch either afterwards: a read through
// them crashes here.
void TestFirmwareUpdateFlow::destroyedWhileARecordIsRead()
{
    QFETCH(int, answered);
    LogCapture log;
    Setup setup;
    // Needed for the beta record to be read; without it there would be fewer than nine reads.
    setup.allowBeta = true;
    setup.cloudUp = false;
    setup.destroyable = true;
    FlowFixture f(setup);
    f.cache(false, false, "http://c/fw/s.zip", "2025-03");
    f.cache(true, false, "http://c/fw/b.zip", "2025-04");
    f.cache(false, true, "http://c/fw/ble.zip", "2025-05");
    f.show();
    // The online check fails and the first read starts in the same turn.
    QElapsedTimer wall;
    wall.start();
    // Single turns instead of a QTRY wait, which would go on processing events and could answer
    // some reads unnoticed. The loop ends with the turn that logs the failure; the limit of 10 s
    // keeps a missing log line from hanging the test.
    while (log.linesWith("Error checking online updates (no internet?): ").isEmpty() && wall.elapsed() < 10000)
        QCoreApplication::processEvents();
    QVERIFY(f.flow->isLoading());
    if (answered < 0) {
        // This row proves what the others build on: one processEvents() call answers one read, so
        // nine turns end the loading. The cap of 50 stops a loading that does not end.
        int turns = 0;
        while (f.flow->isLoading() && turns < 50) {
            QCoreApplication::processEvents();
            ++turns;
        }
        QCOMPARE(turns, 9);
        QCOMPARE(entryLines(f.flow->firmwares()),
                 (QStringList{"2025-03,stable,local", "2025-04,beta,local", "2025-05,stable,local,ble"}));
        return;
    }
    for (int i = 0; i < answered; ++i)
        QCoreApplication::processEvents();
    // Makes sure that a read is really pending; otherwise the destruction would test nothing.
    QVERIFY(f.flow->isLoading());
    {
        // The flow's address is taken while the view still lives, and the guard covers just the
        // destruction, so later deletions run as usual.
        const PoisonedDeletes poisoned(&f.flow->flow());
        f.slot->destroyAndPoison();
#ifndef __SANITIZE_ADDRESS__
        // The flow went with its screen, and its memory is the pattern now.
        QCOMPARE(PoisonedDeletes::blocks(), 1);
#endif
    }
    QVERIFY(!f.flow);
    // More turns than the reads that can be left, so the pending answer arrives while view and
    // flow are poisoned. The short wait after it gives timers and deferred work their chance too.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(20);
    // The snack bar is found through the window, which still exists; the view is not touched here.
    QVERIFY(f.snack().isEmpty());
}

void TestFirmwareUpdateFlow::tapsOfTheOfferAndTheBrowseRow()
{
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    FlowFixture f(setup);
    // Only the Bluetooth archive is cached, so row 0 is the offer and row 1 the browse row.
    f.cache(false, true, "http://c/fw/ble.zip", "2025-05");
    f.show();
    QTRY_VERIFY(f.settled());
    QCOMPARE(rowLines(f.flow->rows()), (QStringList{"Migrate to VEX format", "Browse file… [browse]"}));
    f.tap(0);
    // The offer does not download or confirm anything; it calls the upsell callback once.
    QCOMPARE(f.upsells, 1);
    // Nothing chosen in the file dialog: nothing happens.
    f.tap(1);
    QCoreApplication::processEvents();
    QVERIFY(!f.dialog("firmwareConfirmDialog"));
    QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    // Switching beta off takes the browse row away.
    blockingWait(f.settings->updateAllowBetaFirmware(false));
    // The setting is stored by now, but the view may hear of the change on a later turn, so the
    // rows are waited for.
    QTRY_COMPARE(rowLines(f.flow->rows()), QStringList{"Migrate to VEX format"});
}

// The AVU image is picked only if both hold: the logger is of the Bluetooth family and is
// connected over Bluetooth. If either is missing, the AV image is used.
void TestFirmwareUpdateFlow::uiTapDownloadsAndPicksTheImage_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<QString>("expectedImage");
    QTest::newRow("Bluetooth family over Wi-Fi") << kBleFamily << false << "AV_UI_1.10.bin";
    QTest::newRow("Bluetooth family over Bluetooth") << kBleFamily << true << "AVU_UI_2.01.bin";
    QTest::newRow("older over Bluetooth") << kOlder << true << "AV_UI_1.10.bin";
}

// A UI entry without a cached archive: downloaded into a new "altrova_fw_"
// folder, confirmed, and the fitting image uploaded under its own file name
// (after the last "\" of a Windows-style entry name).
void TestFirmwareUpdateFlow::uiTapDownloadsAndPicksTheImage()
{
    QFETCH(QString, firmware);
    QFETCH(bool, bluetooth);
    QFETCH(QString, expectedImage);
    // The firmware image is there to be passed over, and the two UI images have different
    // contents, so the bytes received show which one was chosen.
    const QByteArray zip = pythonZip({{"FW\\F5J\\AV_Fw_F5J_2.31.bin", image(3000)},
                                      {"UI\\AVU_UI_2.01.bin", "ble ui image"},
                                      {"UI\\AV_UI_1.10.bin", "wifi ui image"}});
    Setup setup;
    setup.firmware = firmware;
    setup.isUi = true;
    setup.bluetooth = bluetooth;
    FlowFixture f(setup);
    const QString url = f.cloud.serveArchive("/fw/ui.zip", zip);
    // The address is known only once the running server has given it, so the list is made after
    // the fixture.
    f.lists.insert(firmware == kBleFamily ? "ble" : "", FakeCloudServer::json(listJson(url, "2025-06-01", false)));
    f.updatePage.setScript(FakeLoggerUpdate::Script());
    f.show();
    QTRY_VERIFY(f.settled());
    QCOMPARE(rowLines(f.flow->rows()), QStringList{"2025-06-01"});
    // Folders of earlier rows remain in the run's temporary folder, so the new one is found by
    // comparing before and after instead of expecting an empty folder.
    const QStringList before = QDir(QDir::tempPath()).entryList({"altrova_fw_*"}, QDir::Dirs);
    f.tap(0);
    QTRY_VERIFY(f.dialog("firmwareConfirmDialog"));
    QCOMPARE(f.dialogText("firmwareConfirmDialog"),
             QStringLiteral("User Interface Update|Are you sure you want to update the UI to 2025-06-01?"));
    const QStringList after = QDir(QDir::tempPath()).entryList({"altrova_fw_*"}, QDir::Dirs);
    QCOMPARE(after.size(), before.size() + 1);
    // The set difference leaves the one new folder; the count checked above makes first() valid.
    QFile saved(QDir::tempPath() + "/" + QSet<QString>(after.begin(), after.end())
                                              .subtract(QSet<QString>(before.begin(), before.end()))
                                              .values()
                                              .first()
                + "/temp_fw.zip");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), zip);
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    const QByteArray expectedBytes = expectedImage.startsWith("AVU") ? "ble ui image" : "wifi ui image";
    if (bluetooth) {
        QTRY_COMPARE(f.ble.otaImage, expectedBytes);
        QCOMPARE(f.ble.otaTarget, QStringLiteral("ui"));
    } else {
        // Waits for a complete upload, as an entry can appear while its content is still arriving.
        QVERIFY(f.driveUntil([&] { return !f.updatePage.uploads().isEmpty() && f.updatePage.uploads().first().complete; }));
        QCOMPARE(f.updatePage.uploads().first().content, expectedBytes);
        QVERIFY(f.updatePage.uploads().first().partHeaders.contains("filename=\"" + expectedImage.toLatin1() + "\""));
    }
    QTRY_COMPARE(f.flow->status(), kSuccess);
    // The confirmation and the upload use the saved archive; a second download would mean that it
    // was fetched again after the answer.
    QCOMPARE(f.cloud.downloadCount("/fw/ui.zip"), 1);
}

void TestFirmwareUpdateFlow::uiDownloadFailureKeepsTheList()
{
    Setup setup;
    setup.isUi = true;
    FlowFixture f(setup);
    // Nothing is served at this address, so the server answers with 404, which must show up in the
    // message.
    f.lists.insert("", FakeCloudServer::json(listJson(f.cloud.url("/fw/missing.zip"), "2025-06-01", false)));
    f.show();
    QTRY_VERIFY(f.settled());
    f.tap(0);
    QTRY_VERIFY(f.snack().startsWith("Error descargando ZIP: Exception: "));
    QVERIFY2(f.snack().contains("404"), qPrintable(f.snack()));
    QCOMPARE(f.snackColour(), f.red());
    // The view must leave its loading state and offer the list again, so that the user can retry.
    QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    QVERIFY(!f.dialog("firmwareConfirmDialog"));
}

// A cached beta archive opened with the stored password: its flavors in
// character-code order with their labels, the chosen flavor's image decoded
// again with that password and uploaded.
void TestFirmwareUpdateFlow::flavorsOfABetaArchive()
{
    // The entries are out of order, and one flavor lies under FW while the others are at the top,
    // so sorting and searching are both tested. The sizes 1500, 2500 and 500 identify the images.
    // The UI folder must not show up as a flavor.
    const ZipTree tree{{"STD/AV_Fw_STD_2.31.bin", image(1500)},
                       {"FW/F5J/AV_Fw_F5J_2.31.bin", image(2500)},
                       {"FW/F5J/desc.en.txt", "Mode: F5J\nMotor cut by altitude"},
                       {"F3K/AV_Fw_F3K.bin", image(500)},
                       {"UI_AV/AV_UI_1.10.bin", "ui"}};
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    FlowFixture f(setup);
    // The encrypted bytes are put in under the prefix before cache() creates the entry for the
    // same slot.
    f.cachedBytes.insert(NimbraService::firmwareCachePrefix(true, false),
                         makeZip(tree, "7z", {"-pbeta-pw", "-mem=AES256"}));
    f.cache(true, false, "http://c/fw/b.zip", "2025-04");
    // With the password already stored, the tap must lead to the flavors without asking for it.
    f.secrets->secrets.insert(kBetaZipPasswordKey, "beta-pw");
    f.show();
    QTRY_VERIFY(f.settled());
    QCOMPARE(rowLines(f.flow->rows()), (QStringList{"2025-04 BETA", "Browse file… [browse]"}));
    f.tap(0);
    QTRY_VERIFY(f.dialog("firmwareFlavorsDialog"));
    auto *flavors = static_cast<FirmwareFlavorsDialog *>(f.dialog("firmwareFlavorsDialog"));
    QStringList shown;
    for (QAbstractButton *row : flavors->rowButtons()) {
        QStringList texts;
        for (QLabel *l : row->findChildren<QLabel *>())
            texts << l->text();
        // The info button appears only for a flavor with a description file, here F5J.
        shown << texts.join("") + (row->findChild<IconButton *>("flavorInfoButton") ? " (i)" : "");
    }
    // F3K comes before F5J since '3' sorts before '5'. Its file name carries no version, so its
    // row shows none.
    QCOMPARE(shown, (QStringList{"AV_Fw_F3K", "AV_Fw_F5J  v1.31 (i)", "AV_Fw_STD  v1.31"}));
    QTest::mouseClick(flavors->rowButtons().at(1), Qt::LeftButton);
    QTRY_VERIFY(f.dialog("firmwareConfirmDialog"));
    QCOMPARE(f.dialogText("firmwareConfirmDialog"),
             QStringLiteral("Firmware Update|Are you sure you want to update the firmware to 2025-04 (F5J)?"));
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    // 2500 bytes are the F5J image, so the row clicked and the file uploaded belong together.
    QTRY_COMPARE(f.ble.otaImage, image(2500));
    QCOMPARE(f.ble.otaTarget, QStringLiteral("fw"));
    QTRY_COMPARE(f.flow->status(), kSuccess);
    // A password that came from the store must not be written back to it.
    QCOMPARE(f.secrets->writes, QStringList());
}

void TestFirmwareUpdateFlow::flavorListScrollArrows()
{
    // Enough rows to exceed the fixed height of the list; without a scroll range neither arrow
    // would have a reason to show.
    QList<FlavorRowText> rows;
    for (int i = 0; i < 14; ++i) {
        FlavorRowText row;
        row.title = imageTitle(QStringLiteral("AV_Fw_M%1_2.31.bin").arg(i), false, false);
        rows << row;
    }
    QWidget window;
    window.resize(800, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *dialog = new FirmwareFlavorsDialog(&window, rows);
    dialog->open();
    QTRY_VERIFY(dialog->isVisible());
    QScrollBar *bar = dialog->scrollArea()->verticalScrollBar();
    // The range is known only after the layout has run, so it is waited for before the arrows are
    // checked.
    QTRY_VERIFY(bar->maximum() > 0);
    QVERIFY(!dialog->upArrowShown());
    QVERIFY(dialog->downArrowShown());
    // Half way there is more in both directions, so both arrows must show; at either end the one
    // pointing there goes.
    bar->setValue(bar->maximum() / 2);
    QVERIFY(dialog->upArrowShown());
    QVERIFY(dialog->downArrowShown());
    bar->setValue(bar->maximum());
    QVERIFY(dialog->upArrowShown());
    QVERIFY(!dialog->downArrowShown());
    // The list keeps its height however many rows it holds; the rest is reached by scrolling.
    QCOMPARE(dialog->scrollArea()->parentWidget()->height(), FirmwareFlavorsDialog::kListHeight);
    // A click outside closes it without a choice.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->chosen(), std::nullopt);
}

// The two rows differ in what the user sees: unreadable data gives an error, while a readable
// archive without flavors leads back to the list without a message. An empty text stands for no
// message.
void TestFirmwareUpdateFlow::archiveFailures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("snack");
    QTest::newRow("not a zip") << QByteArray("garbage") << "Error leyendo ZIP: ArchiveException: ";
    QTest::newRow("no flavor folder") << makeZip({{"UI_AV/AV_UI_1.10.bin", "ui"}, {"readme.txt", "x"}}, "zip", {})
                                      << "";
}

void TestFirmwareUpdateFlow::archiveFailures()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, snack);
    Setup setup;
    setup.cloudUp = false;
    FlowFixture f(setup);
    f.cachedBytes.insert(NimbraService::firmwareCachePrefix(false, false), archive);
    f.cache(false, false, "http://c/fw/s.zip", "2025-03");
    f.show();
    QTRY_VERIFY(f.settled());
    f.tap(0);
    QTRY_VERIFY(f.settled());
    QCoreApplication::processEvents();
    // A message can be waited for, its absence cannot, so here it is looked up once after the
    // pending events have run.
    if (snack.isEmpty())
        QVERIFY(f.snack().isEmpty());
    else
        QTRY_VERIFY2(f.snack().startsWith(snack), qPrintable(f.snack()));
    if (!snack.isEmpty())
        QCOMPARE(f.snackColour(), f.red());
    QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    // An archive that offers nothing to choose must not open an empty dialog.
    QVERIFY(!f.dialog("firmwareFlavorsDialog"));
}

void TestFirmwareUpdateFlow::escapeReachesTheViewAgain_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("after a failed upload") << "failed upload";
    QTest::newRow("after a declined confirmation") << "declined";
    QTest::newRow("after the flavors were closed") << "flavors closed";
    QTest::newRow("after the password was cancelled") << "password cancelled";
    QTest::newRow("over the flavors, after their info") << "info closed";
}

// The keyboard as the user has it: once a dialog of the view has closed, or
// the list is back after an upload, Escape goes to the view (and so to the
// system tab, which closes the view), without a click into it first. Over
// the flavors, after their info dialog, it closes the flavors.
void TestFirmwareUpdateFlow::escapeReachesTheViewAgain()
{
    QFETCH(QString, ending);
    Setup setup;
    setup.allowBeta = true;
    setup.cloudUp = false;
    FlowFixture f(setup);
    // The cancelled password needs an encrypted archive, which goes into the beta slot; the other
    // endings use a plain one in the stable slot. No password is stored, so the dialog has to ask.
    const bool beta = ending == "password cancelled";
    f.cachedBytes.insert(NimbraService::firmwareCachePrefix(beta, false),
                         makeZip({{"F5J/AV_Fw_F5J_2.31.bin", image(1000)}, {"F5J/desc.en.txt", "Mode: F5J"},
                                  {"F3K/AV_Fw_F3K_2.31.bin", image(900)}},
                                 "zip", beta ? QStringList{"-P", "pw"} : QStringList{}));
    f.cache(beta, false, "http://c/fw/a.zip", "2025-03");
    const QString bin = f.dir.filePath("a.bin");
    QFile file(bin);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image(1000)) == 1000);
    file.close();
    f.browsed = bin;
    f.show();
    // Only the active window has a focus widget, and the whole test is about where the keyboard
    // goes.
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTRY_VERIFY(f.settled());
    int escapes = 0;
    // Qt hands an unhandled key from the focus widget up to its parents, so the count rises
    // whether the view itself or one of its children has the focus.
    EventCounter counter(f.flow, QEvent::KeyPress, [](QEvent *e) {
        return static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape;
    }, &escapes);
    // Escape where the keyboard focus is, or to the window when it is nowhere.
    const auto pressEscape = [&] {
        // If the focus was lost, the key goes to the window. Keys travel up and not down to
        // children, so the view does not get it and the final count of 1 fails.
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : f.window.get(), Qt::Key_Escape);
    };

    if (ending == "failed upload" || ending == "declined") {
        f.ble.otaChunk = 100;
        f.ble.otaStopAt = 0.5;
        // The browse row comes last, after the cached archive, and brings up the confirmation for
        // the file written above.
        f.tap(f.flow->rows().size() - 1);
        QVERIFY(f.answer("firmwareConfirmDialog", ending == "declined" ? "cancelButton" : "okButton"));
        // No gate is set, so the upload fails by itself at half way; the message marks that
        // moment.
        if (ending == "failed upload")
            QTRY_VERIFY(!f.snack().isEmpty());
    } else if (ending == "password cancelled") {
        f.tap(0);
        QVERIFY(f.answer("betaZipPasswordDialog", "cancelButton"));
    } else {
        f.tap(0);
        QTRY_VERIFY(f.dialog("firmwareFlavorsDialog"));
        auto *flavors = static_cast<FirmwareFlavorsDialog *>(f.dialog("firmwareFlavorsDialog"));
        if (ending == "flavors closed") {
            QVERIFY(f.answer("firmwareFlavorsDialog", "cancelButton"));
        } else {
            // One flavor alone has a description, so the first info button found is the right one.
            auto *info = flavors->findChild<IconButton *>(QStringLiteral("flavorInfoButton"));
            QVERIFY(info);
            // Opened with the keyboard, as Space presses the focused button. The focus then has a
            // definite place to return to when the info dialog closes.
            info->setFocus(Qt::TabFocusReason);
            QTest::keyClick(info, Qt::Key_Space);
            QVERIFY(f.answer("flavorInfoDialog", "okButton"));
            QTRY_VERIFY(!f.dialog("flavorInfoDialog"));
            // One more turn lets work queued by the closing dialog run before the key is sent.
            QCoreApplication::processEvents();
            pressEscape();
            QTRY_VERIFY(!f.dialog("firmwareFlavorsDialog"));
            // The flavors dialog must use up the key; if it went on to the view, one press would
            // close both.
            QCOMPARE(escapes, 0);
            QCOMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
            return;
        }
    }
    // Covers the dialogs of all the remaining endings in one wait; those that a row did not open
    // are absent anyway.
    QTRY_VERIFY(!f.dialog("firmwareConfirmDialog") && !f.dialog("betaZipPasswordDialog")
                && !f.dialog("firmwareFlavorsDialog"));
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    QCoreApplication::processEvents();
    pressEscape();
    // Exactly one: 0 means that the focus was lost, 2 that the key was delivered twice.
    QCOMPARE(escapes, 1);
}

void TestFirmwareUpdateFlow::grabs_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Pictures of the screens for a person to look at; only when asked for.
void TestFirmwareUpdateFlow::grabs()
{
    // Without the variable both rows are skipped, so an ordinary run writes no pictures.
    const QString out = qEnvironmentVariable("ALTROVA_FIRMWARE_GRABS");
    if (out.isEmpty())
        QSKIP("set ALTROVA_FIRMWARE_GRABS to a folder to take the pictures");
    QFETCH(bool, dark);
    AppTheme::loadFonts();
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    const QString tag = dark ? "dark" : "light";
    QDir().mkpath(out);
    // QVERIFY returns from this lambda only: a picture that cannot be saved marks the test as
    // failed, but the function goes on. The short wait lets layout and painting settle before the
    // grab.
    const auto save = [&](QWidget *w, const QString &name) {
        QTest::qWait(50);
        QVERIFY(w->grab().save(out + "/" + name + "-" + tag + ".png"));
    };
    Setup setup;
    setup.allowBeta = true;
    FlowFixture f(setup);
    // Makes the window paint its own background, so that the pictures are not left without one.
    f.window->setAutoFillBackground(true);
    f.lists.insert("", FakeCloudServer::json(listJson("http://c/a.zip", "2025-03-01", false)));
    f.lists.insert("beta", FakeCloudServer::json(listJson("http://c/b.zip", "2025-04-12", true)));
    f.lists.insert("ble", FakeCloudServer::json(listJson("http://c/o.zip", "2025-05-20", false)));
    f.show();
    QTRY_VERIFY(f.settled());
    save(f.window.get(), "list");

    // The dialogs below are built directly instead of through the view, so no archive is needed.
    // Each is rejected before the next opens, which keeps them from lying over each other in the
    // pictures.
    QList<FlavorRowText> rows;
    for (const char *name : {"AV_Fw_F3K_2.31.bin", "AV_Fw_F5J_2.31.bin", "AV_Fw_STD_2.31.bin"}) {
        FlavorRowText row;
        row.title = imageTitle(name, false, false);
        // With a description on one row, the picture shows a flavor with and without its info
        // button.
        row.description = QString::fromLatin1(name).contains("F5J") ? "Mode: F5J" : "";
        rows << row;
    }
    auto *flavors = new FirmwareFlavorsDialog(f.window.get(), rows);
    flavors->open();
    save(f.window.get(), "flavors");
    flavors->reject();
    auto *info = new FlavorInfoDialog(f.window.get(), rows.at(1));
    info->open();
    save(f.window.get(), "info");
    info->reject();
    auto *password = new BetaZipPasswordDialog(f.window.get(), "Incorrect password. Please try again.", "x");
    password->open();
    save(f.window.get(), "password");
    password->reject();

    f.ble.otaStopAt = 0.4;
    f.ble.otaChunk = 100;
    // Holds the upload at 40 %, or 400 of 1000 bytes, so the picture does not depend on timing.
    f.ble.otaGate = Completer<void>();
    const QString bin = f.dir.filePath("AV_Fw_F5J_2.31.bin");
    QFile file(bin);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image(1000)) == 1000);
    file.close();
    f.browsed = bin;
    f.tap(f.flow->rows().size() - 1);
    QTRY_VERIFY(f.dialog("firmwareConfirmDialog"));
    save(f.window.get(), "confirm");
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    QTRY_COMPARE(f.flow->progress(), 0.4);
    save(f.window.get(), "uploading");
    // The link now counts as lost at 40 %, which brings back the list and the error message for
    // the next picture.
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->shown(), FirmwareUpdateFlow::Shown::list);
    QTRY_VERIFY(!f.snack().isEmpty());
    save(f.window.get(), "failed");
    // Without a stop the second upload runs to the end. It gets a gate of its own, since the first
    // one is used up.
    f.ble.otaStopAt.reset();
    f.ble.otaGate = Completer<void>();
    f.tap(f.flow->rows().size() - 1);
    QVERIFY(f.answer("firmwareConfirmDialog", "okButton"));
    // Every byte out, the logger's answer still to come.
    QTRY_COMPARE(f.flow->progress(), 1.0);
    save(f.window.get(), "waiting");
    f.ble.otaGate->complete();
    QTRY_COMPARE(f.flow->status(), kSuccess);
    save(f.window.get(), "success");
    // Three seconds enable OK and stay below the 15 s at which the view reports that it is done.
    f.clock.advance(3s);
    save(f.window.get(), "done");

    // A handed-over file: its confirmation, then its upload.
    Setup handed;
    // A second fixture with its own window and services; the first one stays alive beside it until
    // the function ends.
    handed.bytes = image(1000);
    handed.fileName = QStringLiteral("AV_Fw_F5J_2.31.bin");
    FlowFixture h(handed);
    h.window->setAutoFillBackground(true);
    h.ble.otaStopAt = 0.5;
    h.ble.otaChunk = 100;
    h.ble.otaGate = Completer<void>();
    h.show();
    QTRY_VERIFY(h.dialog("firmwareConfirmDialog"));
    save(h.window.get(), "handed-confirm");
    QVERIFY(h.answer("firmwareConfirmDialog", "okButton"));
    QTRY_COMPARE(h.flow->progress(), 0.5);
    save(h.window.get(), "handed-uploading");
    // Ends the upload as a lost link. A handed file has no list to return to, so the view asks to
    // go back once.
    h.ble.otaGate->complete();
    QTRY_COMPARE(h.backs, 1);
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestFirmwareUpdateFlow)
#include "tst_firmware_update_flow.moc"
