/*
 * Tests the small building blocks under flows and services: waiting and resuming coroutines,
 * locks, clocks, guards that say whether a step may go on, the service registry, and the texts of
 * failures and firmware numbers. Completer drives many of the coroutine tests: a task starts at
 * once and runs to its first wait, the test completes or fails the completer, and processEvents()
 * lets the waiter resume. Checks placed between those two calls prove that nothing resumed early.
 * Locals of a test that a waiting task refers to must live until it has run.
 */
#include "fakes/manual_clock.h"
#include "flows/flow_screen.h"
#include "flows/step_guard.h"
#include "services/device/device_session.h"
#include "utils/async/async_lock.h"
#include "utils/async/attempts.h"
#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/async/step_hold.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "utils/async/completer.h"
#include "utils/failures.h"
#include "utils/formatters.h"
#include "utils/service_registry.h"
#include "utils/transfer_error.h"

#include <QCoro/QCoroTask>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>

namespace {

struct Texts : TransferErrorTexts {
    QString deviceDisconnected() const override { return QStringLiteral("gone"); }
    QString flightDownloadTimeout() const override { return QStringLiteral("slow"); }
};

struct Plain {
    // Shared by the whole process, so a test that counts has to set it to 0 first.
    static inline int created = 0;
    Plain() { ++created; }
};

struct WithRegistry {
    // Looks up Plain while being built, so the registry is entered again from inside its own
    // get().
    explicit WithRegistry(ServiceRegistry &r) : plain(r.get<Plain>()) {}
    Plain &plain;
};

struct Base {
    virtual ~Base() = default;
    // Pure virtual: the registry cannot build a Base itself and needs an object or a factory for
    // one.
    virtual int value() const = 0;
};
struct Fake : Base {
    int value() const override { return 42; }
};

// Name and completer are taken by value because the coroutine outlives the call; lock and log are
// references and must outlive the task. "a+" is logged once a holds the lock, "a-" once its
// completer is done. The guard goes at the closing brace, so the lock moves on only after the "a-"
// line is written.
QCoro::Task<void> takeLock(AsyncLock &lock, QStringList &log, QString name, Completer<void> release)
{
    auto guard = co_await lock.lock();
    log << name + QStringLiteral("+");
    co_await release;
    log << name + QStringLiteral("-");
}

// Ends as the completer says, after a wait of its own.
QCoro::Task<void> endWith(Completer<void> end)
{
    co_await end;
}

QCoro::Task<int> valueAfter(Completer<void> end)
{
    co_await end;
    co_return 7;
}

QString shortText(const std::exception &)
{
    return QStringLiteral("short");
}

// A flow's screen that says whether it is shown.
struct ShownScreen : FlowScreen {
    bool shown = true;
    bool isShown() const override { return shown; }
};

// A flow's runs, under a check of another name, counting how often it is asked.
struct CountedRuns {
    Attempts attempts;
    // Mutable, since the check is const and still has to count.
    mutable int asked = 0;
    bool isLatest(Attempts::Token run) const
    {
        ++asked;
        return attempts.isCurrent(run);
    }
};

// A service's attempts (a QObject, as the app's services are), counting how
// often it is asked, wherever it is.
struct ServiceRuns : QObject {
    Attempts attempts;
    // Static, so that the count can be read after the service has been destroyed.
    static inline int asked = 0;
    bool isCurrent(Attempts::Token run) const
    {
        ++asked;
        return attempts.isCurrent(run);
    }
};

// A step that holds a flag for its duration and ends as told: a return at a
// guard, a failure, or its end.
QCoro::Task<void> holdingStep(QObject *owner, bool &flag, Completer<void> wait, bool returnEarly)
{
    // The flag is set before the first wait, so the caller sees it as soon as the call returns.
    // The undo refers to the caller's flag, which must outlive the task.
    flag = true;
    StepHold busy(LifetimeGuard(owner), [&flag] { flag = false; });
    co_await wait;
    if (returnEarly)
        co_return;
    // The same completer again: it is already completed by now, so the step needs no second
    // complete().
    co_await wait;
}

} // namespace

class TestUtils : public QObject {
    Q_OBJECT
private slots:
    // A background task is left to run; only its failure leaves a line.
    void backgroundTaskLogsItsFailure_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("valued");
        QTest::addColumn<bool>("ownText");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("succeeds") << false << false << false << QStringList();
        QTest::newRow("value dropped") << false << true << false << QStringList();
        QTest::newRow("fails") << true << false << false
                               << QStringList{QStringLiteral("Error in storing: Bad state: disk full")};
        QTest::newRow("valued fails") << true << true << false
                                      << QStringList{QStringLiteral("Error in storing: Bad state: disk full")};
        QTest::newRow("own failure text") << true << false << true
                                          << QStringList{QStringLiteral("Error in storing: short")};
    }
    void backgroundTaskLogsItsFailure()
    {
        QFETCH(bool, fails);
        QFETCH(bool, valued);
        QFETCH(bool, ownText);
        QFETCH(QStringList, lines);
        LogCapture log;
        Completer<void> end;
        const QString what = QStringLiteral("storing");
        if (valued)
            runInBackground(valueAfter(end), what);
        else if (ownText)
            runInBackground(endWith(end), what, &shortText);
        else
            runInBackground(endWith(end), what);
        if (fails)
            end.failWith(StateError(QStringLiteral("disk full")));
        else
            end.complete();
        // The failure reaches the task from the event loop, so the log line exists only after
        // this.
        QCoreApplication::processEvents();
        QCOMPARE(log.lines(), lines);
    }

    void completerDeliversValueToEveryWaiter()
    {
        Completer<int> c;
        int seen = 0;
        // The right side of += is evaluated first, so seen is read after the wait. Two waiters
        // therefore add up: 0 + 21 + 21 = 42.
        auto waiter = [](Completer<int> c, int &seen) -> QCoro::Task<void> { seen += co_await c; };
        waiter(c, seen);
        waiter(c, seen);
        QCOMPARE(seen, 0);
        QVERIFY(c.complete(21));
        QCOMPARE(seen, 0); // the waiters resume from the event loop, not inside complete()
        QVERIFY(!c.complete(5)); // first result wins
        QCoreApplication::processEvents();
        QCOMPARE(seen, 42);
        // A waiter that comes after completion still gets the value, and it is the first one, not
        // the refused 5.
        QCOMPARE(blockingWait(c.future()), 21);
    }

    void completerCarriesFailure()
    {
        Completer<QString> c;
        c.failWith(StateError(QStringLiteral("No conectado")));
        try {
            blockingWait(c.future());
            // Reached only if no exception came; without it a lost failure would pass unnoticed.
            QFAIL("no failure");
        } catch (const StateError &e) {
            QCOMPARE(e.toString(), QStringLiteral("Bad state: No conectado"));
        }
    }

    // A waiter completed inside a signal handler runs after the handler has
    // returned, and sees what the handler changed after completing it.
    void completerWaiterRunsAfterTheSignalHandler()
    {
        QObject sender;
        Completer<void> c;
        bool inHandler = false;
        int state = 0;
        // Unset means the waiter has not run; a plain false could not tell that from having run
        // outside the handler.
        std::optional<bool> resumedInHandler;
        std::optional<int> stateSeen;
        QObject::connect(&sender, &QObject::objectNameChanged, &sender, [&] {
            inHandler = true;
            c.complete();
            state = 2; // the handler goes on after completing
            inHandler = false;
        });
        auto waiter = [](Completer<void> c, bool &inHandler, int &state, std::optional<bool> &resumedInHandler,
                         std::optional<int> &stateSeen) -> QCoro::Task<void> {
            co_await c;
            resumedInHandler = inHandler;
            stateSeen = state;
        };
        waiter(c, inHandler, state, resumedInHandler, stateSeen);
        // A direct connection: the handler runs inside this call and has returned before the next
        // line.
        sender.setObjectName(QStringLiteral("go"));
        QVERIFY(!resumedInHandler);
        QCoreApplication::processEvents();
        QCOMPARE(resumedInHandler, std::optional<bool>(false));
        QCOMPARE(stateSeen, std::optional<int>(2));
    }

    // A completer made on another thread resumes its waiter there, not on the
    // thread that completed it.
    void completerResumesOnItsOwnThread()
    {
        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        // Left empty here because a completer belongs to the thread that makes it; the lambda
        // below fills it on the worker.
        std::optional<Completer<void>> c;
        std::atomic<QThread *> resumedOn = nullptr;
        std::atomic<bool> started = false;
        QMetaObject::invokeMethod(&context, [&] {
            c.emplace();
            // Takes what it needs as parameters: the closure is gone when the coroutine resumes,
            // and captures would go with it.
            auto waiter = [](Completer<void> c, std::atomic<QThread *> &on) -> QCoro::Task<void> {
                co_await c;
                on = QThread::currentThread();
            };
            waiter(*c, resumedOn);
            // Set last: once the test's thread sees it, c is filled and the waiter is waiting.
            started = true;
        });
        QTRY_VERIFY(started.load());
        c->complete(); // from the test's thread
        QTRY_VERIFY(resumedOn.load() != nullptr);
        QCOMPARE(resumedOn.load(), &worker);
        // The thread has to end before worker and context are destroyed; destroying a running
        // QThread aborts the program.
        worker.quit();
        worker.wait();
    }

    // A resumed waiter may run a nested event loop; resumptions queued
    // meanwhile still reach their waiters inside it.
    void nestedEventLoopInsideAResumedWaiter()
    {
        Completer<void> outer, inner;
        std::optional<bool> innerSeen;
        auto waiter = [](Completer<void> outer, Completer<void> inner, std::optional<bool> &seen) -> QCoro::Task<void> {
            co_await outer;
            // Due at once, but it fires only when an event loop runs, which here is the nested one
            // in blockingWait(). The captured copy completes the same wait as inner.
            QTimer::singleShot(0, [inner]() mutable { inner.complete(); });
            try {
                // The limit turns a lost resumption into false instead of a hang. The outer limit
                // of 5000 ms is longer, so this answer arrives first.
                blockingWait(inner.future(), std::chrono::milliseconds(2000));
                seen = true;
            } catch (const TimeoutException &) {
                seen = false;
            }
        };
        waiter(outer, inner, innerSeen);
        outer.complete();
        QTRY_VERIFY_WITH_TIMEOUT(innerSeen.has_value(), 5000);
        QCOMPARE(innerSeen, std::optional<bool>(true));
    }

    void asyncLockHandsOverInArrivalOrder()
    {
        AsyncLock lock;
        QStringList log;
        Completer<void> a, b, c, d;
        takeLock(lock, log, QStringLiteral("a"), a);
        takeLock(lock, log, QStringLiteral("b"), b);
        takeLock(lock, log, QStringLiteral("c"), c);
        QCOMPARE(lock.waiting(), 2);
        c.complete(); // c is not holding the lock yet: nothing moves
        QCoreApplication::processEvents();
        QCOMPARE(log, QStringList({"a+"}));
        a.complete();
        QCOMPARE(log, QStringList({"a+"}));
        QCoreApplication::processEvents();
        QCOMPARE(log, QStringList({"a+", "a-", "b+"}));
        // A newcomer queues behind those already waiting.
        takeLock(lock, log, QStringLiteral("d"), d);
        d.complete();
        // c and d are already completed, so b's release runs through the rest: b-, c+, c-, d+ and
        // d- come in one processEvents().
        b.complete();
        QCoreApplication::processEvents();
        QCOMPARE(log, QStringList({"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
        QVERIFY(!lock.isLocked());
    }

    // The next holder never runs inside the releasing guard's destructor: the
    // lock reaches it through the event loop.
    void asyncLockHandsOverThroughTheEventLoop()
    {
        AsyncLock lock;
        QStringList log;
        Completer<void> second;
        // Held in an optional so that the test can choose when the guard is destroyed.
        std::optional<AsyncLock::Guard> first(blockingWait(lock.lock()));
        takeLock(lock, log, QStringLiteral("b"), second);
        first.reset();
        QCOMPARE(log, QStringList());
        QVERIFY(lock.isLocked()); // already handed to b, which has not run yet
        // Being handed the lock takes b out of the queue, though its coroutine has yet to resume.
        QCOMPARE(lock.waiting(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(log, QStringList({"b+"}));
        second.complete();
        QCoreApplication::processEvents();
        QVERIFY(!lock.isLocked());
    }

    void manualClockFiresInDueOrder()
    {
        ManualClock clock;
        QStringList log;
        // The handles are kept, since dropping one cancels its timer, as t3 shows.
        auto t1 = clock.singleShot(std::chrono::milliseconds(300), [&] { log << "300"; });
        auto t2 = clock.periodic(std::chrono::milliseconds(200), [&] { log << QString::number(clock.elapsedMs()); });
        auto t3 = clock.singleShot(std::chrono::milliseconds(100), [&] { log << "cancelled"; });
        t3.reset();
        // Within 650 ms the periodic timer is due at 200, 400 and 600 and the single shot at 300.
        // The callback logs 200, not 650: the clock stands at the due time while a callback runs.
        clock.advance(std::chrono::milliseconds(650));
        QCOMPARE(log, QStringList({"200", "300", "400", "600"}));
        QCOMPARE(clock.elapsedMs(), 650);
        t2->cancel();
        clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(log.size(), 4);
    }

    void clockSleepEndsWhenTimeIsAdvanced()
    {
        ManualClock clock;
        bool done = false;
        auto sleeper = [](Clock &c, bool &done) -> QCoro::Task<void> {
            co_await c.sleep(std::chrono::seconds(15));
            done = true;
        };
        sleeper(clock, done);
        // 15 s are 15000 ms: 14999 must not wake the sleeper, one more must. The test runs no
        // event loop here; the waiter has resumed when advance() returns.
        clock.advance(std::chrono::milliseconds(14999));
        QVERIFY(!done);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(done);
    }

    // Every ending of the step undoes what it held, but only while its owner is there.
    void stepHoldUndoesOnEveryEnding_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("ownerGone");
        QTest::addColumn<bool>("heldAfter");
        QTest::newRow("returns at a guard") << "guard" << false << false;
        QTest::newRow("fails") << "failure" << false << false;
        QTest::newRow("runs to its end") << "end" << false << false;
        // An undo may reach into its owner, so with the owner gone it is left out and the flag
        // stays set. The step itself still ends.
        QTest::newRow("owner gone first") << "guard" << true << true;
    }
    void stepHoldUndoesOnEveryEnding()
    {
        QFETCH(QString, ending);
        QFETCH(bool, ownerGone);
        QFETCH(bool, heldAfter);
        auto owner = std::make_unique<QObject>();
        bool flag = false;
        Completer<void> wait;
        // The task is kept so that it can be asked at the end whether it is finished, after a
        // failure too.
        auto step = holdingStep(owner.get(), flag, wait, ending == QLatin1String("guard"));
        QVERIFY(flag);
        if (ownerGone)
            owner.reset();
        if (ending == QLatin1String("failure"))
            wait.failWith(StateError(QStringLiteral("gone")));
        else
            wait.complete();
        QCoreApplication::processEvents();
        QCOMPARE(flag, heldAfter);
        QVERIFY(step.isReady());
    }

    void stepHoldMovesAndReleasesOnce()
    {
        QObject owner;
        int undone = 0;
        StepHold first(LifetimeGuard(&owner), [&undone] { ++undone; });
        // The duty to undo moves along: first is empty, and releasing it does nothing.
        StepHold second = std::move(first);
        QVERIFY(!first);
        QVERIFY(bool(second));
        first.release();
        QCOMPARE(undone, 0);
        second.release();
        second.release();
        QCOMPARE(undone, 1);
        {
            StepHold third(LifetimeGuard(&owner), [&undone] { ++undone; });
            // Assigning over a live hold undoes the old one, 1 + 1 = 2; the new one undoes at the
            // closing brace, 2 + 10 = 12.
            third = StepHold(LifetimeGuard(&owner), [&undone] { undone += 10; });
            QCOMPARE(undone, 2);
        }
        QCOMPARE(undone, 12);
    }

    void aNewOrEndedAttemptMakesEarlierTokensStale()
    {
        Attempts attempts;
        // A token taken before any attempt began must not match once one has started.
        const Attempts::Token none = attempts.current();
        const Attempts::Token first = attempts.start();
        QVERIFY(!attempts.isCurrent(none));
        QVERIFY(attempts.isCurrent(first));
        const Attempts::Token second = attempts.start();
        QVERIFY(!attempts.isCurrent(first));
        QVERIFY(attempts.isCurrent(second));
        attempts.end();
        QVERIFY(!attempts.isCurrent(second));
        // After end() there is still a current token, but not that of the ended attempt.
        QVERIFY(!(attempts.current() == second));
    }

    void lifetimeGuardEndsWithItsOwner()
    {
        auto *object = new QObject;
        const LifetimeGuard objectGuard(object);
        QVERIFY(bool(objectGuard));
        delete object;
        QVERIFY(!objectGuard);

        auto owner = std::make_unique<Lifetime>();
        const LifetimeGuard ownerGuard = owner->guard();
        // A copy of the owner is an owner of its own.
        auto copy = std::make_unique<Lifetime>(*owner);
        const LifetimeGuard copyGuard = copy->guard();
        // copy ends first: its guard turns false while the original's still holds, so neither
        // lifetime depends on the other.
        copy.reset();
        QVERIFY(!copyGuard);
        QVERIFY(bool(ownerGuard));
        owner.reset();
        QVERIFY(!ownerGuard);
    }

    void screenGuardNeedsTheFlowAndItsShownScreen_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("holds");
        QTest::newRow("all there") << "" << true;
        QTest::newRow("screen hidden") << "hide" << false;
        QTest::newRow("screen gone") << "drop screen" << false;
        QTest::newRow("flow gone") << "drop flow" << false;
    }
    void screenGuardNeedsTheFlowAndItsShownScreen()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, holds);
        auto flow = std::make_unique<QObject>();
        auto screen = std::make_unique<ShownScreen>();
        const ScreenGuard guard(flow.get(), *screen);
        // A copy, as a callback keeps it, follows the same flow and screen.
        const ScreenGuard kept = guard;
        if (meanwhile == "hide")
            screen->shown = false;
        else if (meanwhile == "drop screen")
            screen.reset(); // asking it now would be a use after free
        else if (meanwhile == "drop flow")
            flow.reset();
        QCOMPARE(bool(guard), holds);
        QCOMPARE(bool(kept), holds);
        if (screen) {
            // "Shown" is read at each check, not when the guard was taken.
            screen->shown = !screen->shown;
            // With "all there" the screen is now hidden and the guard turns false; with "hide" it
            // is shown again and the guard holds once more. Without the flow it stays false either
            // way.
            QCOMPARE(bool(guard), bool(flow) && !holds);
        }
    }

    void stepGuardAsksItsOwnerFirstThenEveryAttempt_data()
    {
        QTest::addColumn<QString>("owner"); // the screen, the flow alone, or none (a service-side step)
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("holds");
        QTest::newRow("all current") << "screen" << "" << true;
        QTest::newRow("screen hidden") << "screen" << "hide" << false;
        QTest::newRow("screen gone") << "screen" << "drop screen" << false;
        QTest::newRow("flow gone") << "screen" << "drop flow" << false;
        QTest::newRow("run stale") << "screen" << "new run" << false;
        QTest::newRow("session stale") << "screen" << "new session" << false;
        // A guard on the flow alone ignores the screen, so losing it changes nothing.
        QTest::newRow("without the screen: screen gone") << "flow" << "drop screen" << true;
        QTest::newRow("without the screen: flow gone") << "flow" << "drop flow" << false;
        QTest::newRow("without the screen: session stale") << "flow" << "new session" << false;
        QTest::newRow("service side: flow gone") << "none" << "drop flow" << true;
        QTest::newRow("service side: run stale") << "none" << "new run" << false;
    }
    void stepGuardAsksItsOwnerFirstThenEveryAttempt()
    {
        QFETCH(QString, owner);
        QFETCH(QString, meanwhile);
        QFETCH(bool, holds);
        auto flow = std::make_unique<QObject>();
        auto screen = std::make_unique<ShownScreen>();
        CountedRuns runs;
        DeviceSession session;
        StepGuard base;
        if (owner == "screen")
            base = StepGuard(ScreenGuard(flow.get(), *screen));
        else if (owner == "flow")
            base = StepGuard(LifetimeGuard(flow.get()));
        // CountedRuns names its check explicitly, while DeviceSession is taken without one.
        // start() gives the token that the step must still match later.
        const StepGuard step = base.with(runs, &CountedRuns::isLatest, runs.attempts.start()).with(session, session.start());
        QVERIFY(bool(step));
        // A copy, as a callback keeps it, follows the same owner and attempts.
        const StepGuard kept = step;
        if (meanwhile == "hide")
            screen->shown = false;
        else if (meanwhile == "drop screen")
            screen.reset();
        else if (meanwhile == "drop flow")
            flow.reset();
        else if (meanwhile == "new run")
            runs.attempts.start();
        else if (meanwhile == "new session")
            session.start();
        // The check of step above has already asked once.
        runs.asked = 0;
        QCOMPARE(bool(step), holds);
        QCOMPARE(bool(kept), holds);
        // The attempts may be the flow's members: never asked once the owner is gone.
        const bool ownerLost = meanwhile == "hide" || meanwhile.startsWith("drop");
        // Two guards ask the runs once each, so 2. "new session" also gives 2, as runs is asked
        // before the session. With owner "flow" and "drop screen" ownerLost is true but the step
        // holds, hence the test of holds as well.
        QCOMPARE(runs.asked, !holds && ownerLost ? 0 : 2);
    }

    // A service-side step has no owner to ask first: a service that went
    // (the registry's end with the step still waiting) is not asked at all.
    void stepGuardAsksNoServiceThatWent()
    {
        auto service = std::make_unique<ServiceRuns>();
        // The guard must notice by itself that the service is gone; calling isCurrent() would use
        // a destroyed object.
        const StepGuard step = StepGuard().with(*service, service->attempts.start());
        QVERIFY(bool(step));
        service.reset();
        ServiceRuns::asked = 0;
        QVERIFY(!step);
        QCOMPARE(ServiceRuns::asked, 0);
    }

    void qtClockFiresCancelsAndSleeps()
    {
        // The real clock on the event loop, with delays of a millisecond or two.
        Clock &clock = Clock::system();
        int fired = 0, cancelled = 0, ticks = 0;
        auto once = clock.singleShot(std::chrono::milliseconds(1), [&] { ++fired; });
        auto never = clock.singleShot(std::chrono::milliseconds(1), [&] { ++cancelled; });
        never.reset();
        // Declared before it is assigned, because the callback refers to it in order to reset it.
        Timer tick;
        tick = clock.periodic(std::chrono::milliseconds(1), [&] {
            if (++ticks == 3)
                tick.reset(); // a periodic timer may end itself from its own callback
        });
        QVERIFY(once->isActive());
        blockingWait(clock.sleep(std::chrono::milliseconds(2)));
        // Ticks depend on timer precision, so the third is waited for rather than assumed after 2
        // ms.
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 3, 5000);
        QCOMPARE(fired, 1);
        QVERIFY(!once->isActive());
        QCOMPARE(cancelled, 0);
        const qint64 before = clock.elapsedMs();
        blockingWait(clock.sleep(std::chrono::milliseconds(5)));
        QVERIFY(clock.elapsedMs() - before >= 5);
        // A 1 ms timer still running would have ticked on during the 5 ms sleep.
        QCOMPARE(ticks, 3);
    }

    void registryCreatesAtFirstLookupInOrder()
    {
        Plain::created = 0;
        ServiceRegistry r;
        QCOMPARE(Plain::created, 0);
        // The lookup of WithRegistry starts first, but its constructor fetches Plain, which is
        // therefore finished first and listed first.
        auto &w = r.get<WithRegistry>();
        QCOMPARE(Plain::created, 1);
        QCOMPARE(&w.plain, &r.get<Plain>());
        QCOMPARE(Plain::created, 1);
        QCOMPARE(r.creationOrder(), (std::vector<std::string>{typeid(Plain).name(), typeid(WithRegistry).name()}));
    }

    void registryTakesFakes()
    {
        ServiceRegistry r;
        r.set<Base>(std::make_unique<Fake>());
        QCOMPARE(r.get<Base>().value(), 42);
        ServiceRegistry r2;
        r2.setFactory<Base>([](ServiceRegistry &) { return std::make_unique<Fake>(); });
        // find() does not create: a factory is registered, yet nothing is there until get().
        QVERIFY(!r2.find<Base>());
        QCOMPARE(r2.get<Base>().value(), 42);
        ManualClock clock;
        r2.setClock(&clock);
        QCOMPARE(&r2.clock(), static_cast<Clock *>(&clock));
    }

    void failureTextForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("general") << GeneralException("x").toString() << "Exception: x";
        QTest::newRow("state") << StateError("No conectado").toString() << "Bad state: No conectado";
        QTest::newRow("timeout") << TimeoutException("late").toString() << "TimeoutException: late";
        QTest::newRow("format") << FormatException("bad").toString() << "FormatException: bad";
        QTest::newRow("disconnected") << DeviceDisconnectedException().toString()
                                      << "DeviceDisconnectedException: no WiFi IP and no BLE link";
        QTest::newRow("wifi") << WifiRequiredException().toString()
                              << "WifiRequiredException: downloadFlash requires WiFi";
        // The space and line break around the device's answer are trimmed.
        QTest::newRow("rejected") << FirmwareRejectedException(400, " bad image \n").toString()
                                  << "FirmwareRejectedException: Device rejected update (HTTP 400): bad image";
        // QVariantMap sorts its keys, so FirstName comes before pilot_number however the map is
        // written.
        QVariantMap pilot{{"FirstName", "Ana"}, {"pilot_number", 7}};
        QTest::newRow("conflict") << PilotModelConflictException({pilot}).toString()
                                  << "Serial number already assigned to another pilot: [{FirstName: Ana, pilot_number: 7}]";
        QTest::newRow("what") << failureText(std::runtime_error("boom")) << "boom";
        QTest::newRow("prefix") << withoutExceptionPrefix(GeneralException("x").toString()) << "x";
    }
    void failureTextForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void friendlyTransferErrorPicksTexts()
    {
        Texts t;
        QCOMPARE(friendlyTransferError(DeviceDisconnectedException(), t), std::optional<QString>("gone"));
        QCOMPARE(friendlyTransferError(TimeoutException("x"), t), std::optional<QString>("slow"));
        // nullopt, not an empty string, says that no friendly text fits.
        QCOMPARE(friendlyTransferError(GeneralException("x"), t), std::nullopt);
        QCOMPARE(friendlyTransferError(std::make_exception_ptr(DeviceDisconnectedException()), t),
                 std::optional<QString>("gone"));
    }

    void firmwareStrings_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("expected");
        // The digits from the thousands up are the type, the hundreds digit the major and the last
        // two the minor number without a leading zero: 5105 is type 5, then 1 and 05, so 1.5. A
        // number below 1000, such as 340, has type 0.
        QTest::newRow("F5K") << "5105" << false << "F5K_1.5";
        QTest::newRow("FAI_F") << "1233" << false << "FAI_F2.33";
        QTest::newRow("STD two underscores") << "340" << false << "STD__3.40";
        QTest::newRow("K4-K6 no underscore") << "12205" << false << "K4-K62.5";
        QTest::newRow("unknown type") << "13102" << false << "UNK13_1.2";
        QTest::newRow("ALES2") << "4101" << false << "ALES21.1";
        QTest::newRow("SPG_6") << "11300" << false << "SPG_63.0";
        QTest::newRow("dotted") << " 2.41 " << false << "2.41";
        QTest::newRow("not a number") << " abc " << false << "abc";
        // -1 gives an empty text, like no value, instead of being split into digits.
        QTest::newRow("minus one") << "-1" << false << "";
        QTest::newRow("padded minus one") << " -1 " << false << "";
        QTest::newRow("padded number") << " 5105\n" << false << "F5K_1.5";
        QTest::newRow("empty") << "" << false << "";
        // absent makes the test pass nullopt, as the column's empty text cannot tell it from an
        // empty input.
        QTest::newRow("absent") << "" << true << "";
        // The type is -5105 / 1000 cut to -5. 9.95 needs remainders that are not negative, -51 mod
        // 10 = 9 and -5105 mod 100 = 95; the % of C++ would give -1 and -5.
        QTest::newRow("negative") << "-5105" << false << "UNK-5_9.95";
    }
    void firmwareStrings()
    {
        QFETCH(QString, input);
        QFETCH(bool, absent);
        QFETCH(QString, expected);
        QCOMPARE(Formatters::getFwString(absent ? std::nullopt : std::optional<QString>(input)), expected);
    }

    void formatFwTrims()
    {
        QCOMPARE(Formatters::formatFw(std::nullopt), QString());
        // Only the ends are trimmed; the dots and digits pass through.
        QCOMPARE(Formatters::formatFw(QStringLiteral(" 1.2.33 \n")), QStringLiteral("1.2.33"));
    }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
