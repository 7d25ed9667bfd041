// The repartition screen offscreen on the manual clock: it draws the flow's
// state, forwards taps and answers the flow's questions with its dialogs; the
// flow's own rules are tested in tst_repartition_flow_steps.
#include "fakes/fake_logger_update.h"
#include "l10n/app_localizations.h"
#include "repartition_rig.h"
#include "screens/main_screen.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/ways_out.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/maintenance_view.h"
#include "views/maintenance/system_configuration_tab.h"
#include "views/repartition/repartition_flow_widget.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/card.h"
#include "widgets/dialogs.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

using namespace std::chrono_literals;

// addColumn and QFETCH carry a value through Qt's metatype system, so the phase has to be declared
// before it can be a data column, as it is in backRequestWaitsWhileTheArrowIsDisabled. The macro
// specializes a Qt template and has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(RepartitionPhase)

namespace {

// The flow widget alone in a plain window, with counters where the app would navigate. Nothing
// reacts to a back or home request here, so the widget stays up after one and a test can tap a
// second way out. Tests that build a whole MaintenanceView use the window and the services but
// leave open() uncalled.
struct FlowRig : RepartitionRig {
    QWidget window;
    // Goes null by itself when the widget is deleted, so a test may delete the flow early, as
    // closedMidCountdown does, and the destructor's delete then does nothing.
    QPointer<RepartitionFlowWidget> flow;
    int backs = 0;
    int homes = 0;

    // The size has to be set before open(), which copies the window's rectangle into the flow's
    // geometry.
    FlowRig() { window.resize(900, 640); }
    ~FlowRig()
    {
        // The flow goes first, while the clock, the services and the scripted link of the base
        // still exist; settle() then lets whatever it had pending unwind against live objects.
        // Left to member destruction, the widget would go with the window and without that
        // settling.
        delete flow;
        settle();
    }

    // False starts with the phase 1 upload, true with the choice of firmware. The flow starts
    // working at once, so gates, stop points and cached archives must be set up before the call.
    // With no gate on the link, settle() carries the phase 1 upload to its end, and the caller
    // gets a flow already in the reboot countdown.
    RepartitionFlowWidget &open(bool startInRecovery)
    {
        flow = new RepartitionFlowWidget(registry, startInRecovery, [this] { ++backs; }, [this] { ++homes; }, &window);
        flow->setGeometry(window.rect());
        window.show();
        flow->show();
        settle();
        return *flow;
    }
    QString errorText() const { return flow->flow().error().value_or(QString()); }
};

// The screen where the app shows it: the maintenance screen in the main
// screen, the root of the window's page stack; the other views stand in.
// The logger, an older one, is reached over Wi-Fi.
struct ShellRig : RepartitionRig {
    FakeLoggerUpdate page;
    // Reset explicitly in the destructor; the two QPointers below let the helpers notice that a
    // screen has gone instead of reaching into a deleted one.
    std::unique_ptr<PageStack> window;
    QPointer<MainScreen> main;
    QPointer<MaintenanceView> maintenance;

    ShellRig()
    {
        // The logger is set up before any view exists: the update page and the status answer are
        // in place, the address is set, and the status is fetched to the end. The maintenance
        // screen therefore finds a connected logger with ordinary firmware when it is built, which
        // is what makes the migrate tile available to startMigration.
        http.serveUpdate(&page);
        http.on(QStringLiteral("getFlashStatus"),
                FakeLoggerHttp::json(R"({"SerialID":"S1","FirmwareVersion":"2.1.32","FwType":"0","hw_type":1})"));
        api->setDeviceIp(http.address());
        // The answer comes over a real loopback socket, which the manual clock does not drive, so
        // this waits in wall time.
        blockingWait(api->fetchDeviceStatus());
        // Builds the real maintenance view and remembers it; each other kind gets an empty widget
        // that carries the kind's name, enough for the main screen to switch to. The lambda keeps
        // this, so the rig must outlive the main screen, which the destructor's reset ensures.
        const MainViewFactory factory = [this](MainViewKind kind, const MainViewCallbacks &callbacks,
                                               ServiceRegistry &services) -> QWidget * {
            if (kind != MainViewKind::maintenance) {
                auto *standIn = new QWidget;
                standIn->setObjectName(mainViewName(kind));
                return standIn;
            }
            maintenance = new MaintenanceView(services, callbacks.onGoHome, callbacks.onSettingsSaved, nullptr);
            return maintenance.data();
        };
        main = new MainScreen(registry, factory);
        window = std::make_unique<PageStack>(main);
        window->resize(1000, 800);
        window->show();
        // Keyboard focus and key events depend on an active window, so the window is exposed and
        // activated before the tests send Escape or look at the focus widget.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        main->selectDestination(mainViewIndex(MainViewKind::maintenance, false));
        settle();
    }
    ~ShellRig()
    {
        // The views go before the services and the fake HTTP logger they use, and the settling
        // afterwards lets cancelled requests finish while those still exist.
        window.reset();
        settle();
    }

    // Null until the maintenance view has been built and again once it is gone.
    SystemConfigurationTab *tab() const
    {
        return maintenance ? maintenance->findChild<SystemConfigurationTab *>() : nullptr;
    }
    // Collects what takeWayOut and stillThere act on. Take it before trying the way out:
    // afterwards the flow may be deleted, and a null flow gives a null arrow.
    WayOutTarget target(RepartitionFlowWidget *flow) const
    {
        return WayOutTarget{main, maintenance, flow, flow ? flow->backButton() : nullptr};
    }
    // The logger now reports its recovery firmware: the tab opens the view by itself.
    void toRecovery()
    {
        http.on(QStringLiteral("getFlashStatus"),
                FakeLoggerHttp::json(R"({"SerialID":"S1","FirmwareVersion":"2.1.32","FwType":"255","hw_type":1})"));
        blockingWait(api->fetchDeviceStatus());
        settle();
    }
    // Existence is not enough, since a flow that was left can still be in the object tree for a
    // while. isVisible() is also false when a parent is hidden, so a flow behind another tab or
    // another main view does not count as shown.
    RepartitionFlowWidget *shownFlow() const
    {
        for (RepartitionFlowWidget *flow : window->findChildren<RepartitionFlowWidget *>()) {
            if (flow->isVisible())
                return flow;
        }
        return nullptr;
    }
    // Manual time in 100 ms steps until done, the sockets given a moment of wall time at each.
    bool passUntil(const std::function<bool()> &done, std::chrono::milliseconds budget = std::chrono::seconds(30))
    {
        using namespace std::chrono_literals;
        // Two clocks advance together here: up to ten waits of 2 ms let the sockets deliver, then
        // the manual clock moves 100 ms. The condition is tested before any manual time passes, so
        // one that already holds costs none. The default 30 s are 300 steps, or at least 6 s of
        // wall time if it never holds.
        for (auto spent = 0ms; spent < budget; spent += 100ms) {
            for (int i = 0; i < 10 && !done(); ++i)
                QTest::qWait(2);
            if (done())
                return true;
            pass(100ms);
        }
        // One more look, because the last step of manual time may be the one that brought the
        // condition about.
        return done();
    }
};

// Matches name and type, at any depth: a widget of that name but another class gives null, as does
// a missing one.
template <class W>
W *child(QWidget *root, const QString &name)
{
    return root->findChild<W *>(name);
}

// A missing widget and a hidden one both give false, so a negated check holds whether the view
// removes the widget or hides it.
bool shown(QWidget *root, const QString &name)
{
    QWidget *w = child<QWidget>(root, name);
    return w && w->isVisible();
}

// Empty for a missing, hidden or differently typed label, so comparing the result with a text also
// proves that the label can be seen.
QString shownText(QWidget *root, const QString &name)
{
    auto *label = child<PlainLabel>(root, name);
    return label && label->isVisible() ? label->text() : QString();
}

// On null, QVERIFY records the failure and returns from this helper alone; the calling test goes
// on to its next line. A click on a disabled widget is delivered but has no effect, which the
// checks on the disabled arrow rely on.
void tap(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Keeps the order of findChildren, on which the tests that pick a card by index depend. It serves
// for any repeated widget name, the lit phase chips included.
QList<QWidget *> shownCards(QWidget *root, const QString &name)
{
    QList<QWidget *> cards;
    for (QWidget *card : root->findChildren<QWidget *>(name)) {
        if (card->isVisible())
            cards << card;
    }
    return cards;
}

// The migration as the user starts it: the firmware card's migrate tile, then yes.
void startMigration(QWidget *window, MaintenanceView *screen)
{
    QVERIFY(screen);
    auto *tab = screen->findChild<SystemConfigurationTab *>();
    QVERIFY(tab);
    // The header toggles the card, so it is tapped only when the card is closed; a tap on an open
    // card would hide the tile needed next.
    if (!tab->firmwareCard()->isExpanded())
        tap(tab->firmwareCard()->header());
    tap(screen->findChild<QWidget *>(QStringLiteral("migrateTile")));
    // The confirmation is looked up from the window and not from the maintenance screen, and is
    // polled for because it need not be there as soon as the tap returns.
    QTRY_VERIFY(window->findChild<AppDialog *>(QStringLiteral("migrateConfirm")));
    tap(window->findChild<AppDialog *>(QStringLiteral("migrateConfirm"))->findChild<AppButton *>(QStringLiteral("yesButton")));
}

// Where a repartition stands, from phase 1 to an outcome.
enum class Stage {
    phase1Waiting, rebooting, searching, polling, pollingHint, pollLimit,
    selecting, phase2Uploading, phase2Waiting, done, error
};

const char *stageName(Stage stage)
{
    // There is no default branch, so a compiler can warn when a new stage has no name. The names
    // become part of the row names in waysOutOfEveryStage_data and should stay distinct.
    switch (stage) {
    case Stage::phase1Waiting: return "phase 1 at 100 %";
    case Stage::rebooting: return "reboot countdown";
    case Stage::searching: return "Bluetooth search";
    case Stage::polling: return "Wi-Fi polling";
    case Stage::pollingHint: return "Wi-Fi polling with the hint";
    case Stage::pollLimit: return "polling given up";
    case Stage::selecting: return "selector";
    case Stage::phase2Uploading: return "phase 2 uploading";
    case Stage::phase2Waiting: return "phase 2 at 100 %";
    case Stage::done: return "done";
    case Stage::error: return "error";
    }
    return "";
}

// Where nothing is under way: every way out leaves.
bool stageIsAnOutcome(Stage stage)
{
    // waysOutOfEveryStage_data takes its expectation from this: a stage not listed here is
    // expected to hold all five ways out, so a new stage in which the user may leave has to be
    // added.
    return stage == Stage::pollLimit || stage == Stage::selecting || stage == Stage::done || stage == Stage::error;
}

// The migration of an older logger over Wi-Fi, or, from the selector on, the
// view the tab opens by itself for a logger in recovery firmware; driven
// until the stage shows.
QPointer<RepartitionFlowWidget> reachStage(ShellRig &rig, Stage stage)
{
    using namespace std::chrono_literals;
    // Looks the flow up anew at each call. With no flow on screen it answers uploading, which none
    // of the waits below looks for, so a flow that has vanished can never pass for one that
    // reached its goal.
    const auto phase = [&rig] { return rig.shownFlow() ? rig.shownFlow()->flow().phase() : RepartitionPhase::uploading; };
    FakeLoggerUpdate::Script script;
    // With the answer held, the logger has the whole image but has not replied, which keeps the
    // flow at 100 % for as long as the test needs. The script must be set before either path below
    // starts an upload.
    script.holdAnswer = stage == Stage::phase1Waiting || stage == Stage::phase2Waiting;
    if (stage == Stage::error)
        script.body = "Update Failed";
    rig.page.setScript(script);
    // These stages lie past phase 1, so the logger is put straight into recovery firmware instead
    // of going through the migration, the reboot wait and the polling.
    if (stage == Stage::selecting || stage == Stage::phase2Uploading || stage == Stage::phase2Waiting
        || stage == Stage::done) {
        const ZipTree files{{QStringLiteral("F5J/AV_Fw_F5J_1.05.bin"), QByteArray(4 * 16384, 'A')}};
        // The archive has to be cached before the logger reports recovery: the view then opens by
        // itself and looks for firmware at once, and with nothing cached it would end in the error
        // phase.
        rig.cacheArchive(false, makeZip(files, QStringLiteral("zip"), {}));
        rig.toRecovery();
        // The null returned when no card turns up in time makes the caller's check on the flow
        // fail, rather than letting the test go on with a wrong stage.
        if (!rig.passUntil([&rig] {
                return rig.shownFlow() && !shownCards(rig.shownFlow(), QStringLiteral("flavorCard")).isEmpty();
            }))
            return nullptr;
        QPointer<RepartitionFlowWidget> flow = rig.shownFlow();
        if (stage == Stage::selecting)
            return flow;
        tap(shownCards(flow, QStringLiteral("flavorCard")).first());
        // The answer is not held for this stage, so the wait stops at the first sign of progress;
        // waiting for more could let the upload run through to done.
        if (stage == Stage::phase2Uploading)
            rig.passUntil([&flow] { return flow->flow().progress() > 0; });
        else if (stage == Stage::phase2Waiting)
            rig.passUntil([&flow] { return flow->flow().waitingForDevice(); });
        else
            rig.passUntil([&flow] { return flow->flow().phase() == RepartitionPhase::done; });
        return flow;
    }
    // Replaces the 100-byte asset from the rig's constructor with one of 49,152 bytes, before the
    // migration reads it.
    rig.writeAsset(QByteArray(3 * 16384, 'R'));
    startMigration(rig.window.get(), rig.maintenance);
    if (!QTest::qWaitFor([&rig] { return rig.shownFlow() != nullptr; }, 5000))
        return nullptr;
    QPointer<RepartitionFlowWidget> flow = rig.shownFlow();
    if (stage == Stage::phase1Waiting) {
        rig.passUntil([&flow] { return flow->flow().waitingForDevice(); });
        return flow;
    }
    if (stage == Stage::error) {
        rig.passUntil([&phase] { return phase() == RepartitionPhase::error; });
        return flow;
    }
    // The script for the remaining stages accepts the image, so phase 1 runs through and the
    // countdown begins.
    if (!rig.passUntil([&phase] { return phase() == RepartitionPhase::rebooting; }))
        return nullptr;
    if (stage == Stage::rebooting)
        return flow;
    // The reboot countdown lasts 60 s of manual time, and the Bluetooth search follows it; another
    // 15 s lead to the polling, the same sum as in toPolling().
    rig.pass(60s);
    if (stage == Stage::searching)
        return flow;
    rig.pass(15s);
    // The polls' answers come over loopback while the clock moves on.
    const auto reached = [&flow, stage] {
        // Three marks on one counter: the first poll made, the troubleshooting hint showing, and
        // the count gone past the limit, which is how giving up can be told from the last attempt.
        const RepartitionFlow &f = flow->flow();
        if (stage == Stage::polling)
            return f.pollCount() >= 1;
        if (stage == Stage::pollingHint)
            return f.showHint();
        return f.pollCount() > RepartitionRules::kPollLimit;
    };
    // At most 1200 steps of 100 ms, or 120 s of manual time. Polls come two seconds apart, so the
    // 45 attempts that the status line counts take 90 s and fit in. If the mark is missed, the
    // flow is returned all the same and the caller's checks decide.
    for (int i = 0; i < 1200 && !reached(); ++i)
        rig.pass(100ms);
    return flow;
}

} // namespace

// Stage lives in the unnamed namespace but is declared here, after its end, because the macro
// works only at global scope.
Q_DECLARE_METATYPE(Stage)

class RepartitionFlowTest : public QObject {
    Q_OBJECT
private slots:
    // The tests compare literal texts such as "Waiting for device..." and "From: 2025-03-01", so
    // the language is fixed instead of taken from the machine. The flow's Spanish status lines are
    // expected under this setting too.
    void initTestCase() { AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en")))); }

    // Phase 1 under way, then its failure: the bar and the percent, then the
    // error line with both ways back.
    void uploadingThenError()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        // The link stops at 40 % and waits there for the gate. Both must be set before open(),
        // which would otherwise carry the upload to its end while settling.
        rig.link.otaStopAt = 0.4;
        rig.link.otaGate = Completer<void>();
        RepartitionFlowWidget &flow = rig.open(false);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::uploading);
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionStatus")), QStringLiteral("Subiendo firmware de actualización..."));
        QVERIFY(flow.backButton()->isEnabled());
        auto *bar = child<LinearProgress>(&flow, QStringLiteral("repartitionProgress"));
        QVERIFY(bar && bar->isVisible());
        // The asset is 100 bytes long, so a stop at 0.4 means 40 bytes sent, shown as 0.4 on the
        // bar and 40% beside it. Compared as std::optional, the value must be exactly equal;
        // QCOMPARE's tolerance for plain doubles does not apply.
        QCOMPARE(bar->value(), std::optional<qreal>(0.4));
        QCOMPARE(child<QLabel>(&flow, QStringLiteral("repartitionPercent"))->text(), QStringLiteral("40%"));
        QVERIFY(!shown(&flow, QStringLiteral("repartitionSpinner")));
        // Exactly one chip may be lit, and its text says which phase is under way.
        QCOMPARE(shownCards(&flow, QStringLiteral("chipOn")).size(), 1);
        QCOMPARE(shownCards(&flow, QStringLiteral("chipOn")).first()->property("text").toString(), QStringLiteral("1"));

        // With a stop point set, opening the gate does not resume the upload: it ends as a lost
        // link, and the message has to appear in the error line behind the phase 1 prefix.
        rig.link.otaGate->complete();
        rig.settle();
        QCOMPARE(flow.flow().phase(), RepartitionPhase::error);
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionError")), QStringLiteral("Error fase 1: Exception: Link lost"));
        QVERIFY(!shown(&flow, QStringLiteral("repartitionPhaseRow")));
        QVERIFY(!shown(&flow, QStringLiteral("repartitionStatus")));
        QVERIFY(flow.backButton()->isEnabled());
        // The cancel button and the arrow share one callback, and the rig does nothing but count,
        // so the view is still there for the second tap.
        tap(child<AppButton>(&flow, QStringLiteral("repartitionCancel")));
        QCOMPARE(rig.backs, 1);
        tap(flow.backButton());
        QCOMPARE(rig.backs, 2);
    }

    // The reboot wait and the polling: the spinner and the status line, the
    // arrow refused, the troubleshooting panel whose button leads home.
    void waitingPhases()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        RepartitionFlowWidget &flow = rig.open(false);
        // The upload was over when open() returned, so one second of manual time takes the
        // countdown from 60 to the 59 in the status line.
        rig.pass(1s);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::rebooting);
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionStatus")),
                 QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera 59 segundos"));
        QVERIFY(!flow.backButton()->isEnabled());
        QVERIFY(!shown(&flow, QStringLiteral("repartitionProgress")));
        QVERIFY(shown(&flow, QStringLiteral("repartitionSpinner")));
        QCOMPARE(shownCards(&flow, QStringLiteral("chipOn")).first()->property("text").toString(), QStringLiteral("⟳"));
        QVERIFY(!shown(&flow, QStringLiteral("repartitionHint")));
        // The arrow is disabled during the countdown, so the tap must not reach the back callback.
        tap(flow.backButton());
        QCOMPARE(rig.backs, 0);

        // Together with the second already passed this makes 75 s, the 60 + 15 that toPolling()
        // uses. The fifteen polls of two seconds each that follow bring the count to exactly 15,
        // where the hint is first looked for.
        rig.pass(74s);
        rig.toPoll(15);
        QVERIFY(flow.flow().showHint());
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionStatus")), QStringLiteral("Esperando reinicio… intento 15/45"));
        QVERIFY(shown(&flow, QStringLiteral("repartitionHint")));
        // The panel starts folded: its title shows, and the button that leads home appears only
        // after the toggle.
        QVERIFY(!shown(&flow, QStringLiteral("repartitionHintHome")));
        tap(child<QWidget>(&flow, QStringLiteral("repartitionHintToggle")));
        QVERIFY(shown(&flow, QStringLiteral("repartitionHintHome")));
        rig.toPoll(1); // a new status line leaves the panel open
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionStatus")), QStringLiteral("Esperando reinicio… intento 16/45"));
        QVERIFY(shown(&flow, QStringLiteral("repartitionHintHome")));
        tap(child<QWidget>(&flow, QStringLiteral("repartitionHintHome")));
        QCOMPARE(rig.homes, 1);
    }

    // A flavor card uploads its image; the outcome is the done phase with its
    // OK button, or the failure's dialog, then home.
    void flavorCardToTheOutcome_data()
    {
        QTest::addColumn<bool>("rejected");
        QTest::newRow("done") << false;
        QTest::newRow("rejected") << true;
    }
    void flavorCardToTheOutcome()
    {
        QFETCH(bool, rejected);
        FlowRig rig;
        rig.attachScriptedLink();
        // One archive in the cache leaves nothing to choose between, so the selector comes up
        // without the version dialog.
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        RepartitionFlowWidget &flow = rig.open(true);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::selectingFw);
        QVERIFY(shown(&flow, QStringLiteral("repartitionSelector")));
        QCOMPARE(shownText(&flow, QStringLiteral("repartitionSource")), QStringLiteral("From: 2025-03-01"));
        const QList<QWidget *> cards = shownCards(&flow, QStringLiteral("flavorCard"));
        // The archive has three firmware images, but the two for F5J share a card and the UI
        // folder gets none. The cards are ordered F3K, F5J although F5J comes first in the
        // archive, so index 1 below is F5J.
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0)->accessibleName(), QStringLiteral("F3K  v1.05"));
        QCOMPARE(cards.at(1)->accessibleName(), QStringLiteral("F5J  v2.00"));
        // Can be set this late because a flow opened in recovery uploads nothing until a card is
        // chosen.
        rig.link.otaRejected = rejected;
        tap(cards.at(1)); // F5J: the earlier of its two images goes
        rig.settle();
        // Holds in both rows: a refusal comes after the image has gone out, so the link has
        // received all of it either way.
        QCOMPARE(rig.link.otaImage, QByteArray(100, 'A'));
        if (!rejected) {
            QCOMPARE(flow.flow().phase(), RepartitionPhase::done);
            QCOMPARE(shownText(&flow, QStringLiteral("repartitionStatus")), AppLocalizations::of().updateCompleteRestart());
            // The outcome is shown: the arrow is free as every other way out.
            QVERIFY(flow.backButton()->isEnabled());
            tap(child<AppButton>(&flow, QStringLiteral("repartitionDoneOk")));
            QCOMPARE(rig.homes, 1);
            return;
        }
        auto *dialog = rig.window.findChild<AppDialog *>(QStringLiteral("repartitionUploadFailed"));
        QVERIFY(dialog && dialog->isVisible());
        // The way home waits for the dialog: nothing may navigate while the failure is still being
        // shown.
        QCOMPARE(rig.homes, 0);
        const int result = QDialog::Accepted;
        dialog->done(result);
        rig.settle();
        // Dismissing the failure also drops the Bluetooth link, before or along with the return
        // home.
        QVERIFY(rig.link.commands.contains(QStringLiteral("disconnect")));
        QCOMPARE(rig.homes, 1);
    }

    // The version dialog lists the cached archives; dismissed, the selector
    // holds the browse card alone and no source line.
    void versionDialog()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        const QByteArray zip = makeZip(bleArchive(), QStringLiteral("zip"), {});
        // Both entries may hold the same bytes, since the dialog is about the archives and not
        // their content. The beta gets the date "D" to show that the stored text goes into the
        // label as it is, followed by the beta mark.
        rig.cacheArchive(false, zip);
        rig.cacheArchive(true, zip, QStringLiteral("D"));
        // The beta archive counts only once the setting allows it, and the setting has to be there
        // before the flow looks at the cache.
        rig.allowBeta();
        RepartitionFlowWidget &flow = rig.open(true);
        auto *dialog = rig.window.findChild<AppDialog *>(QStringLiteral("bleZipVersionDialog"));
        QVERIFY(dialog && dialog->isVisible());
        const QList<QWidget *> entries = dialog->findChildren<QWidget *>(QStringLiteral("bleZipOption"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0)->accessibleName(), QStringLiteral("2025-03-01"));
        QCOMPARE(entries.at(1)->accessibleName(), QStringLiteral("D (beta)"));
        dialog->reject();
        rig.settle();
        QVERIFY(flow.flow().flavors().isEmpty());
        QVERIFY(shown(&flow, QStringLiteral("browseCard")));
        QVERIFY(shownCards(&flow, QStringLiteral("flavorCard")).isEmpty());
        QVERIFY(!shown(&flow, QStringLiteral("repartitionSource")));
    }

    // The browse card opens the file dialog; the file picked there is uploaded.
    void browseCard()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        // The name has a space and neither a flavor nor a version, so the test also shows that a
        // picked file need not follow the naming used in the archives.
        const QString path = rig.dir.filePath(QStringLiteral("any name.bin"));
        {
            // The inner scope closes the file and so writes it out before the flow reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("browsed");
        }
        // An archive without any firmware image still brings the flow to the selector, where the
        // browse card is; an empty cache would end in the error phase instead.
        rig.cacheArchive(false, makeZip({{QStringLiteral("readme.txt"), "x"}}, QStringLiteral("zip"), {}));
        RepartitionFlowWidget &flow = rig.open(true);
        tap(child<QWidget>(&flow, QStringLiteral("browseCard")));
        rig.settle();
        auto *dialog = rig.window.findChild<QFileDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Firmware (*.bin)")});
        // As the dialog does when the user opens a file.
        emit dialog->fileSelected(path);
        // QFileDialog makes done() protected, while QDialog declares it public, so the call goes
        // through the base class. The signal is emitted by hand first, because closing the dialog
        // this way selects no file.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        rig.settle();
        QCOMPARE(rig.link.otaImage, QByteArray("browsed"));
        QCOMPARE(flow.flow().phase(), RepartitionPhase::done);
    }

    // A screen closed in the countdown stops everything with it.
    void closedMidCountdown()
    {
        FlowRig rig;
        rig.attachScriptedLink();
        FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
        rig.open(false);
        rig.pass(10s);
        // Taken ten seconds into the countdown, before the flow goes, so any scan started later
        // shows up as a difference.
        const int scans = rig.central->startScanCalls;
        delete rig.flow;
        rig.central->advertise(logger);
        // The capture starts after the deletion, so lines the flow logged while it was alive do
        // not count. The 200 s then cover all it had ahead: 50 s of countdown, 15 s of search and
        // 90 s of polling make 155.
        LogCapture log;
        rig.pass(200s);
        QCOMPARE(rig.central->startScanCalls, scans);
        QCOMPARE(rig.central->connectCalls, 0);
        QVERIFY(log.linesWith(QStringLiteral("[Repartition]")).isEmpty());
    }

    // The maintenance screen opens the flow by itself for a logger in recovery
    // firmware; its back arrow in the error phase returns to the list.
    void openedByTheMaintenanceScreen()
    {
        FlowRig rig;
        // Firmware type 255 is what makes the service report a logger in recovery, and that report
        // is what makes the system tab open the flow.
        rig.attachScriptedLink(QStringLiteral("Blue 7"), QJsonObject{{QStringLiteral("fwtype"), 255},
                                                                     {QStringLiteral("serial"), QStringLiteral("S1")}});
        QVERIFY(rig.api->isRecovery());
        auto *screen = new MaintenanceView(rig.registry, [] {}, [] {}, &rig.window);
        screen->setGeometry(rig.window.rect());
        rig.window.show();
        screen->show();
        rig.settle();
        // The tab opens the flow on its own, not in answer to a tap, so its appearance is polled
        // for.
        QTRY_VERIFY(screen->findChild<RepartitionFlowWidget *>());
        auto *flow = screen->findChild<RepartitionFlowWidget *>();
        rig.settle();
        QVERIFY(flow->isVisible());
        QCOMPARE(flow->flow().phase(), RepartitionPhase::error); // nothing cached, no upload
        QVERIFY(rig.link.otaImage.isEmpty());
        tap(flow->backButton());
        rig.settle();
        // The tab may delete the flow or merely hide it; both count as having returned to the
        // list.
        QTRY_VERIFY(!screen->findChild<RepartitionFlowWidget *>() ||
                    !screen->findChild<RepartitionFlowWidget *>()->isVisible());
        // The screen goes while the rig is whole, so the rig's destructor can still settle
        // whatever it leaves pending.
        delete screen;
    }

    // While the back arrow is disabled, Escape, the mouse's back button and the
    // tabs do nothing either: the real view in the real system tab.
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
        // The second upload is reached from a logger already in recovery with an archive in the
        // cache; the two waits need a logger with older ordinary firmware, for which the migrate
        // tile is offered.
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
            // The F5J image is 100 bytes long, so the link stops after 50 and the flow stays in
            // its second upload for as long as the gate is closed.
            rig.link.otaChunk = 10;
            rig.link.otaStopAt = 0.5;
            rig.link.otaGate = Completer<void>();
            tap(flow->findChildren<Card *>(QStringLiteral("flavorCard")).at(1));
            rig.settle();
        } else {
            if (!tab->firmwareCard()->isExpanded())
                tap(tab->firmwareCard()->header());
            tap(screen->findChild<QWidget *>(QStringLiteral("migrateTile")));
            QTRY_VERIFY(rig.window.findChild<AppDialog *>(QStringLiteral("migrateConfirm")));
            tap(rig.window.findChild<AppDialog *>(QStringLiteral("migrateConfirm"))->findChild<AppButton *>(QStringLiteral("yesButton")));
            rig.settle();
            // For the reboot wait nothing more is needed: settle() moves no manual time, so the
            // countdown just started stands still.
            if (phase == RepartitionPhase::polling)
                rig.toPolling();
        }
        auto *flow = screen->findChild<RepartitionFlowWidget *>();
        QVERIFY(flow && flow->isVisible());
        QCOMPARE(flow->flow().phase(), phase);
        QVERIFY(!flow->backButton()->isEnabled());
        // The key and the back button go to the view itself and not to the arrow. Qt passes key
        // and mouse events that a widget ignores on to its parent, so the tab and the screen
        // around it get their chance to react as well, and must not.
        QTest::keyClick(flow, Qt::Key_Escape);
        QTest::mouseClick(flow, Qt::BackButton, {}, QPoint(5, 5));
        // Nor does the other tab.
        QVERIFY(!screen->tabBar()->isEnabled());
        QTest::mouseClick(screen->tabBar(), Qt::LeftButton, {}, screen->tabBar()->tabRect(1).center());
        // Besides the click on the disabled tab bar, the call made from code must be refused too;
        // a disabled control alone would not stop it.
        screen->showTab(MaintenanceView::Tab::settings);
        rig.settle();
        QCOMPARE(screen->currentTab(), MaintenanceView::Tab::system);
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

    // A flavor card is taken by the keyboard as by a click, and a click gives it the focus.
    void flavorCardKeys_data()
    {
        QTest::addColumn<int>("key");
        // The key travels as an int, a type the data table knows without a declaration, and is
        // turned back into Qt::Key where it is used.
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void flavorCardKeys()
    {
        QFETCH(int, key);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        RepartitionFlowWidget &flow = rig.open(true);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::selectingFw);
        const QList<Card *> cards = flow.findChildren<Card *>(QStringLiteral("flavorCard"));
        QVERIFY(cards.size() >= 2);
        // StrongFocus takes the focus from Tab and from a click alike, which covers both halves of
        // what the test promises.
        QCOMPARE(cards.at(1)->focusPolicy(), Qt::StrongFocus);
        cards.at(1)->setFocus(Qt::TabFocusReason);
        // Tab must move on without choosing the firmware. The next key is sent to the card
        // directly, so it arrives there even though Tab may have moved the focus away.
        QTest::keyClick(cards.at(1), Qt::Key_Tab);
        QCOMPARE(flow.flow().phase(), RepartitionPhase::selectingFw);
        QTest::keyClick(cards.at(1), Qt::Key(key));
        rig.settle();
        QCOMPARE(flow.flow().phase(), RepartitionPhase::done);
    }

    // Leaving while phase 1's image goes out, by any way, stops the upload:
    // the logger sees half an image (and keeps its firmware), the job ends,
    // another can start at once, and nothing of the flow goes on unseen.
    void leavingPhase1StopsItsUpload_data()
    {
        QTest::addColumn<WayOut>("way");
        for (const WayOut way :
             {WayOut::arrow, WayOut::escape, WayOut::mouseBack, WayOut::maintenanceTab, WayOut::mainRail})
            QTest::newRow(wayOutName(way)) << way;
    }
    void leavingPhase1StopsItsUpload()
    {
        QFETCH(WayOut, way);
        ShellRig rig;
        // With 131,072 bytes to send, there is still plenty left when the test leaves shortly
        // after 20 %.
        rig.writeAsset(QByteArray(8 * 16384, 'R'));
        LogCapture log;
        startMigration(rig.window.get(), rig.maintenance);
        QTRY_VERIFY(rig.shownFlow());
        QPointer<RepartitionFlowWidget> flow = rig.shownFlow();
        QVERIFY(flow);
        // Some of the image must really be on its way first; leaving before that would not show
        // that a running upload is cut off.
        QVERIFY(rig.passUntil([&flow] { return flow->flow().progress() > 0.2; }));
        QCOMPARE(flow->flow().phase(), RepartitionPhase::uploading);
        QVERIFY(flow->backButton()->isEnabled());
        QVERIFY(rig.main->rail()->isEnabled());
        takeWayOut(way, rig.target(flow));
        QVERIFY(!rig.shownFlow());
        // The job has to end almost at once: 200 ms are two steps of passUntil, far less than
        // letting the rest of the flow run would take.
        QVERIFY(rig.passUntil([&rig] { return !rig.registry.get<FirmwareJobs>().running(); }, std::chrono::milliseconds(200)));
        QCOMPARE(rig.page.uploads().size(), 1);
        // The logger saw the upload start but never its end, which is what makes it keep its
        // firmware.
        QVERIFY(!rig.page.uploads().first().complete);
        // Asking whether a job is running is not enough; starting another proves that the slot has
        // been given back.
        QVERIFY(rig.registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::firmwareUpdate));
        // Long enough for the 60 s countdown and the 15 s search, had they gone on unseen. A
        // second upload or the countdown's log line would give that away.
        rig.pass(120s);
        QCOMPARE(rig.page.uploads().size(), 1);
        QVERIFY(log.linesWith(QStringLiteral("[Repartition] Waiting 60 s")).isEmpty());
    }

    // Every stage, in the app's main screen, and every way out of it: while
    // the work runs (an image on its way or awaiting the logger's answer, the
    // countdown, the search, the polling) the arrow, Escape, the mouse's back
    // button, the tabs and the rail are held alike; where nothing is under
    // way (the selector, done, an error, the polling given up) each leaves,
    // the arrow and the back requests to the tab's list.
    void waysOutOfEveryStage_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<WayOut>("way");
        QTest::addColumn<QString>("leadsTo"); // empty: held
        // The phase 1 upload before 100 % is absent because the user may leave it;
        // leavingPhase1StopsItsUpload covers that. Eleven stages times five ways out make 55 rows.
        const Stage stages[] = {Stage::phase1Waiting, Stage::rebooting, Stage::searching, Stage::polling,
                                Stage::pollingHint, Stage::pollLimit, Stage::selecting, Stage::phase2Uploading,
                                Stage::phase2Waiting, Stage::done, Stage::error};
        for (const Stage stage : stages)
            for (const WayOut way :
                 {WayOut::arrow, WayOut::escape, WayOut::mouseBack, WayOut::maintenanceTab, WayOut::mainRail}) {
                // Back from done goes where its OK goes.
                const char *back = stage == Stage::done ? "home" : "list";
                QString leadsTo;
                // The four outcome stages give 20 rows with a destination; in the other 35 the
                // text stays empty and the way out must be held. From done, for instance, Escape
                // leads home, the tab to the other tab and the rail to the flight view.
                if (stageIsAnOutcome(stage))
                    leadsTo = way == WayOut::maintenanceTab ? "other tab" : way == WayOut::mainRail ? "flight" : back;
                QTest::addRow("%s, %s", stageName(stage), wayOutName(way)) << stage << way << leadsTo;
            }
    }
    void waysOutOfEveryStage()
    {
        QFETCH(Stage, stage);
        QFETCH(WayOut, way);
        QFETCH(QString, leadsTo);
        ShellRig rig;
        QPointer<RepartitionFlowWidget> flow = reachStage(rig, stage);
        QVERIFY(flow && flow->isVisible());
        // Noted before the attempt, so that a held row can show that the flow neither left nor
        // changed its phase.
        const RepartitionPhase phase = flow->flow().phase();
        const WayOutTarget at = rig.target(flow);
        takeWayOut(way, at);
        rig.settle();
        if (leadsTo.isEmpty()) {
            QVERIFY(stillThere(at, MainViewKind::maintenance));
            QCOMPARE(flow->flow().phase(), phase);
            // All three controls are checked whichever way the row tried: the lock has to cover
            // them together, or one would stay open while the others are held.
            QVERIFY(!flow->backButton()->isEnabled());
            QVERIFY(!rig.maintenance->tabBar()->isEnabled());
            QVERIFY(!rig.main->rail()->isEnabled());
            return;
        }
        QVERIFY(!rig.shownFlow());
        if (leadsTo == QLatin1String("flight") || leadsTo == QLatin1String("home")) {
            // The flow's own way home and the rail's flight destination both leave the maintenance
            // view, so here the main screen's current view is the thing to check.
            QCOMPARE(rig.main->currentKind(), leadsTo == QLatin1String("home") ? MainViewKind::home : MainViewKind::flight);
            return;
        }
        QCOMPARE(rig.main->currentKind(), MainViewKind::maintenance);
        if (leadsTo == QLatin1String("other tab"))
            QCOMPARE(rig.maintenance->currentTab(), MaintenanceView::Tab::settings);
        else
            QCOMPARE(rig.tab()->shown(), SystemConfigurationTab::Shown::list);
    }

    // At 100 % the screen waits for the device: the bar full, the percent,
    // a disabled "Waiting for device..." and no way back, until the answer.
    void waitingForTheDevice_data()
    {
        QTest::addColumn<bool>("phase2");
        QTest::newRow("phase 1") << false;
        QTest::newRow("phase 2") << true;
    }
    void waitingForTheDevice()
    {
        QFETCH(bool, phase2);
        FlowRig rig;
        rig.attachScriptedLink();
        rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
        // A gate without a stop point: the whole image goes out and only the device's answer is
        // held back, unlike the uploads that stop halfway.
        rig.link.otaGate = Completer<void>();
        RepartitionFlowWidget &flow = rig.open(phase2);
        if (phase2)
            tap(flow.findChildren<Card *>(QStringLiteral("flavorCard")).at(1));
        rig.settle();
        QCOMPARE(flow.flow().phase(), phase2 ? RepartitionPhase::uploadingFw : RepartitionPhase::uploading);
        auto *waiting = child<AppButton>(&flow, QStringLiteral("repartitionWaiting"));
        QVERIFY(waiting && waiting->isVisible());
        QVERIFY(!waiting->isEnabled());
        QCOMPARE(waiting->text(), QStringLiteral("Waiting for device..."));
        QCOMPARE(child<LinearProgress>(&flow, QStringLiteral("repartitionProgress"))->value(), std::optional<qreal>(1.0));
        QCOMPARE(child<QLabel>(&flow, QStringLiteral("repartitionPercent"))->text(), QStringLiteral("100%"));
        QVERIFY(!flow.backButton()->isEnabled());
        // The lock is found from the flow's place in the widget tree and shows that navigation
        // around the view is held too, not just its own arrow.
        QVERIFY(NavigationLock::of(&flow)->isLocked());
        QVERIFY(!shown(&flow, QStringLiteral("repartitionDoneOk")));
        // With no stop point set, opening the gate counts as the device's success, so phase 1 goes
        // on to the countdown and phase 2 to done.
        rig.link.otaGate->complete();
        rig.settle();
        QCOMPARE(flow.flow().phase(), phase2 ? RepartitionPhase::done : RepartitionPhase::rebooting);
        QVERIFY(!shown(&flow, QStringLiteral("repartitionWaiting")));
    }

    // After a failure shows, Escape leaves without a click into the view,
    // though the control that had the focus was disabled or went away.
    void escapeWorksAfterAFailure_data()
    {
        QTest::addColumn<bool>("phase2");
        QTest::newRow("phase 1 refused, the arrow had the focus") << false;
        QTest::newRow("a flavor's image unreadable, its card had the focus") << true;
    }
    void escapeWorksAfterAFailure()
    {
        QFETCH(bool, phase2);
        ShellRig rig;
        FakeLoggerUpdate::Script refused;
        // The logger answers the phase 1 upload with a failure text. The other row takes this
        // script back below, because its phase 1 has to succeed.
        refused.body = "Update Failed";
        rig.page.setScript(refused);
        rig.writeAsset(QByteArray(3 * 16384, 'R'));
        if (phase2) {
            // The polls after the reboot need a ready answer, since this row goes the whole way
            // from the migration to the selector instead of starting in recovery.
            rig.http.on(QStringLiteral("/status"), FakeLoggerHttp::json(R"({"ready":true})"));
            const ZipTree files{{QStringLiteral("F5J/fw_1.05.bin"), firmwareLikeBytes(4000, 7)}};
            const QByteArray zip =
                makeZip(files, QStringLiteral("7z"), {QStringLiteral("-pright"), QStringLiteral("-mem=AES256")});
            rig.cacheArchive(false, zip);
            rig.page.setScript({});
        }
        startMigration(rig.window.get(), rig.maintenance);
        QTRY_VERIFY(rig.shownFlow());
        QPointer<RepartitionFlowWidget> flow = rig.shownFlow();
        QVERIFY(flow);
        if (!phase2) {
            // The arrow holds the focus when the upload starts and is disabled once the image
            // waits for the answer. A disabled widget loses the focus, and a view that did not
            // take it back would not see the Escape below.
            flow->backButton()->setFocus(Qt::TabFocusReason);
            QVERIFY(rig.passUntil([&flow] { return flow->flow().phase() == RepartitionPhase::error; }));
        } else {
            // The default budget of 30 s would be too short: the countdown and the search alone
            // take 75 s before the first poll.
            QVERIFY(rig.passUntil([&flow] { return flow->flow().phase() == RepartitionPhase::selectingFw; },
                                  std::chrono::seconds(120)));
            // The phase changes before the cards need to exist, so they are waited for separately.
            QVERIFY(rig.passUntil([&flow] { return !flow->findChildren<Card *>(QStringLiteral("flavorCard")).isEmpty(); }));
            // The archive opens with a password it does not have: its image cannot be read.
            Card *card = flow->findChildren<Card *>(QStringLiteral("flavorCard")).first();
            tap(card); // a click gives it the focus
            rig.settle();
            QCOMPARE(flow->flow().phase(), RepartitionPhase::error);
        }
        // A real key press goes to the widget with the focus, so the test sends Escape there and
        // not to the flow. A null here would mean that the failure left the keyboard with nowhere
        // to go.
        QWidget *focus = rig.window->focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Escape);
        QTRY_VERIFY(!rig.shownFlow());
        QCOMPARE(rig.tab()->shown(), SystemConfigurationTab::Shown::list);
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
        // The directory comes from the build as a string literal, which QStringLiteral requires.
        // The row's tag ends each file name, as in uploading-light.png, so the two themes do not
        // overwrite each other.
        const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR) + QStringLiteral("/repartition");
        QDir().mkpath(dir);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QStringList saved;
        // Settles first, so that the picture shows the finished state. A picture that cannot be
        // saved fails the test but returns from the lambda alone, and the scenes after it still
        // run. Each scene builds its own rig, so no state carries over.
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
            // Lets go of the upload waiting at the gate before the rig is taken down.
            rig.link.otaGate->complete();
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            RepartitionFlowWidget &flow = rig.open(false);
            // The times add up from the start of the countdown: 5 s are inside it, 65 s fall in
            // the search, and 80 s are 5 s into the polling. Sixteen more polls take the count
            // past 15, where the hint is showing and can be opened.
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
            rig.allowBeta();
            rig.cacheArchive(true, makeZip(bleArchive(), QStringLiteral("zip"), {}), QStringLiteral("2025-04-02"));
            RepartitionFlowWidget &flow = rig.open(true);
            // Two archives and the beta setting bring up the version dialog, which the picture has
            // to catch before it is accepted.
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
            // Set before the card is tapped, so that the image is refused and the failure dialog
            // appears in the picture.
            rig.link.otaRejected = true;
            tap(flow.findChildren<Card *>(QStringLiteral("flavorCard")).at(0));
            grab(rig, QStringLiteral("upload-failed"));
            closeOpenDialogs(&rig.window);
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
            RepartitionFlowWidget &flow = rig.open(true);
            tap(flow.findChildren<Card *>(QStringLiteral("flavorCard")).at(1));
            grab(rig, QStringLiteral("done"));
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            // Nothing is cached in this scene, so a flow opened in recovery goes straight to the
            // error phase.
            rig.open(true);
            grab(rig, QStringLiteral("error"));
        }
        {
            // The image out, the device's answer not yet in.
            FlowRig rig;
            rig.attachScriptedLink();
            rig.link.otaGate = Completer<void>();
            rig.open(false);
            grab(rig, QStringLiteral("phase1-waiting"));
            rig.link.otaGate->complete();
        }
        {
            FlowRig rig;
            rig.attachScriptedLink();
            rig.cacheArchive(false, makeZip(bleArchive(), QStringLiteral("zip"), {}));
            rig.link.otaGate = Completer<void>();
            RepartitionFlowWidget &flow = rig.open(true);
            tap(flow.findChildren<Card *>(QStringLiteral("flavorCard")).at(1));
            grab(rig, QStringLiteral("phase2-waiting"));
            rig.link.otaGate->complete();
        }
        {
            // The logger restarted and its link is gone: the countdown goes on,
            // and a logger that cannot be reached ends in the error phase.
            FlowRig rig;
            rig.attachScriptedLink();
            FakeBleLogger &logger = rig.recoveryLogger(kRecoveryAddress, QStringLiteral("Blue 7"));
            // The one connection attempt set to fail is the flow's own after the search, which
            // turns a logger that was found into one that cannot be reached.
            rig.central->connectFailures = 1;
            rig.open(false);
            rig.pass(3s);
            // The link drops three seconds into the countdown, as it does when a logger restarts.
            // The picture at 15 s shows the countdown still running; at 65 s it has run out, and
            // the search and the failed connection have led to the error.
            rig.link.setState(BleConnState::disconnected, false);
            rig.central->advertise(logger);
            rig.pass(12s);
            grab(rig, QStringLiteral("countdown-after-restart"));
            rig.pass(50s);
            grab(rig, QStringLiteral("error-after-restart"));
        }
        {
            // Where the app shows it: the maintenance screen in the main screen,
            // the image out over Wi-Fi and the logger not yet answering.
            ShellRig rig;
            FakeLoggerUpdate::Script silent;
            // The logger takes the image and never answers, so the flow stays at 100 % while the
            // picture is taken.
            silent.behaviour = FakeLoggerUpdate::Behaviour::silent;
            rig.page.setScript(silent);
            startMigration(rig.window.get(), rig.maintenance);
            QTRY_VERIFY(rig.shownFlow());
            QPointer<RepartitionFlowWidget> flow = rig.shownFlow();
            QVERIFY(rig.passUntil([&flow] { return flow->flow().waitingForDevice(); }));
            rig.settle();
            // The grab helper expects a FlowRig, so this scene saves its picture and records the
            // file itself.
            const QString file = dir + QStringLiteral("/in-app-waiting-") + tag + QStringLiteral(".png");
            QVERIFY(rig.window->grab().save(file));
            saved << file;
            rig.pass(31s);
        }
        theme.setTarget(AppColors::light(), false);
        // Prints the paths into the test output, where whoever wants to look at the pictures can
        // find them.
        qInfo("saved %s", qPrintable(saved.join(QLatin1Char(' '))));
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(RepartitionFlowTest)
#include "tst_repartition_flow.moc"
