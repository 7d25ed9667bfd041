// EsptoolService on the UI thread: with a scripted worker for the message
// rules (ids, readiness, error and wrong-reply texts, progress listeners),
// and with the real worker on simulated boards for the whole road and dispose.

#include "fakes/simulated_port_provider.h"
#include "flasher/worker/esptool_service.h"
#include "flasher/worker/ports.h"
#include "flasher/worker/worker_threads.h"
#include "support/blocking_wait.h"
#include "support/event_settle.h"
#include "support/random_bytes.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>

using Knobs = RomSimulator::Knobs;

namespace {

// A stand-in worker: records the requests it gets and answers as the test
// says. It holds back its request port until the gate opens.
struct Script {
    // Guards the fields that the worker thread and the test thread both touch once the service has
    // started; a test sets the answer and the closed gate before that, while it is still alone.
    std::mutex mutex;
    std::condition_variable changed;
    QList<FlasherRequest> received;
    // Counts how often the worker entry ran, which lets a test tell one start of the thread from
    // two.
    int entries = 0;
    bool portGateOpen = true;
    // A count and not a flag: a worker waiting for step 2 goes on once the value is 2 or more, so
    // a step allowed before the worker gets to its wait is not lost.
    int progressGate = 0; // how many "send more" steps the test has allowed
    // Runs on the worker thread with the mutex held, so it must not call ids() or entryCount(),
    // which would lock the same mutex again. Left empty, requests are recorded but get no reply.
    std::function<QList<FlasherResponse>(const FlasherRequest &)> answer;

    void openPortGate()
    {
        std::lock_guard lock(mutex);
        portGateOpen = true;
        changed.notify_all();
    }
    void allowStep()
    {
        std::lock_guard lock(mutex);
        ++progressGate;
        changed.notify_all();
    }
    // Takes the lock itself, so a test must call it before it locks the mutex to look into the
    // received requests.
    QList<int> ids()
    {
        std::lock_guard lock(mutex);
        QList<int> out;
        for (const FlasherRequest &r : received)
            out << requestId(r);
        return out;
    }
    int entryCount()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// The shared pointer is copied into the entry, so the script stays alive as long as the worker
// thread needs it, even after the test function has returned.
EsptoolService::WorkerEntry scriptedEntry(std::shared_ptr<Script> script)
{
    return [script](WorkerEnvironment env) {
        {
            std::unique_lock lock(script->mutex);
            ++script->entries;
            script->changed.wait(lock, [&] { return script->portGateOpen || env.stop->load(); });
        }
        // Posting the request port is what makes the worker ready: until the service has it,
        // start() does not complete and requests have nowhere to go.
        auto port = std::make_shared<RequestPort>();
        env.replyPort->post(WorkerMessage(port));
        // An empty result from take ends the loop, and with it the entry and its thread.
        while (std::optional<FlasherRequest> request = port->take(*env.stop)) {
            QList<FlasherResponse> answers;
            {
                // The request is recorded and its answers are made under one lock, while the
                // posting happens after the lock is released. A test that has seen a reply
                // therefore finds its request in the list.
                std::lock_guard lock(script->mutex);
                script->received << *request;
                answers = script->answer ? script->answer(*request) : QList<FlasherResponse>{};
            }
            for (const FlasherResponse &a : answers)
                env.replyPort->post(WorkerMessage(a));
        }
    };
}

// The reply each request expects.
QList<FlasherResponse> rightReply(const FlasherRequest &request)
{
    // The request's id is copied into the reply, since the service matches replies to waiting
    // calls by id.
    const int id = requestId(request);
    if (std::holds_alternative<ScanPortsRequest>(request)) {
        ScanPortsResponse r;
        r.id = id;
        r.ports = {"COM3", "COM7"};
        r.detected = {{"COM7", "ESP32"}};
        return {r};
    }
    if (std::holds_alternative<ReadChipInfoRequest>(request)) {
        ChipReport report;
        report.chipName = report.description = "ESP32-C3";
        ChipInfoResponse r;
        r.id = id;
        r.infoMap = report.toMap();
        return {r};
    }
    if (std::holds_alternative<WriteFlashRequest>(request)) {
        WriteFlashResponse r;
        r.id = id;
        return {r};
    }
    EfuseBlockResponse r;
    r.id = id;
    // Two words made from the address, so a test can see that the address went through: 0x6001A078
    // gives 0x6001A078 and 0x6001A07C.
    r.words = {std::get<ReadEfuseRequest>(request).address, std::get<ReadEfuseRequest>(request).address + 4};
    return {r};
}

// Runs the task to its end and gives the text of its failure, or an empty string if it succeeded,
// so a comparison with an expected text also fails when nothing was thrown.
template <class T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        blockingWait(std::move(task), std::chrono::seconds(20));
    } catch (const std::exception &error) {
        return flasherFailureText(error);
    }
    return {};
}

// Whether a call has come back, without waiting for it.
struct Watched {
    // Shared with the coroutine in watch(), which may still be suspended when this object is gone.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// Starts a call and leaves it running. QCoro tasks run at once up to their first suspension, and
// dropping the returned task does not cancel them. The flag turns true on a result and on an
// exception alike, so false means the caller was never resumed.
template <class T>
Watched watch(QCoro::Task<T> task)
{
    Watched w;
    // The task and the flag are parameters and not captures: parameters move into the coroutine
    // frame, while captures would die with the temporary lambda at the end of this statement,
    // before the coroutine resumes.
    [](QCoro::Task<T> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *done = true;
    }(std::move(task), w.done);
    return w;
}

} // namespace

// Each test builds its own service and script; what they share is the process-wide count of
// retired worker threads, which cleanup() brings back to zero between tests.
class TstEsptoolService : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Disposed workers end on their own, within a read slice.
        QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 5000);
    }

    // ---- the message rules, with a scripted worker ----

    void requestsCarryIdsAndValues()
    {
        auto script = std::make_shared<Script>();
        script->answer = [](const FlasherRequest &request) {
            // A reply nobody waits for comes first and is dropped.
            WriteFlashResponse stray;
            // The calls below use ids 0 to 3, so 99 matches none of them.
            stray.id = 99;
            return QList<FlasherResponse>{stray} + rightReply(request);
        };
        // No port provider is needed, because the scripted worker never opens a port.
        EsptoolService service(nullptr, scriptedEntry(script));
        blockingWait(service.start());

        const auto scanned = blockingWait(service.scanPorts());
        QCOMPARE(scanned.ports, (QStringList{"COM3", "COM7"}));
        QCOMPARE(scanned.detected, (DetectedPorts{{"COM7", "ESP32"}}));
        QCOMPARE(blockingWait(service.readChipInfo("COM7")).chipName, QStringLiteral("ESP32-C3"));
        blockingWait(service.writeFlash("COM7", QByteArray("image")));
        QCOMPARE(blockingWait(service.readEfuseBlock("COM7", 0x6001A078)),
                 (QList<quint32>{0x6001A078, 0x6001A07C}));

        // One counter serves all kinds of request, starting at 0 and going up by one for each
        // call.
        QCOMPARE(script->ids(), (QList<int>{0, 1, 2, 3}));
        std::lock_guard lock(script->mutex);
        QCOMPARE(std::get<ScanPortsRequest>(script->received.at(0)).baudRate, 115200);
        const auto &chip = std::get<ReadChipInfoRequest>(script->received.at(1));
        QCOMPARE(chip.port, QStringLiteral("COM7"));
        QCOMPARE(chip.baudRate, 115200);
        const auto &write = std::get<WriteFlashRequest>(script->received.at(2));
        // The call passed only a port and the data, so the offset and the faster baud rate are the
        // service's own choice.
        QCOMPARE(write.offset, 0x1000u);
        QCOMPARE(write.baudRate, 460800);
        QCOMPARE(write.data, QByteArray("image"));
        QCOMPARE(std::get<ReadEfuseRequest>(script->received.at(3)).wordCount, 2);
    }

    void secondStartSpawnsNothing()
    {
        auto script = std::make_shared<Script>();
        EsptoolService service(nullptr, scriptedEntry(script));
        blockingWait(service.start());
        // The worker is already up, so this has to complete without another port arriving; the
        // short limit catches a start that waits for one.
        blockingWait(service.start(), std::chrono::seconds(1));
        // Once the retired worker has ended, any thread the second call spawned has run.
        service.dispose();
        QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 5000);
        QCOMPARE(script->entryCount(), 1);
    }

    // With the gate shut the worker runs but has not handed over its request port, so both calls
    // must be held by the service and sent later in the order they were made.
    void callsBeforeReadyWaitAndGoOutInOrder()
    {
        auto script = std::make_shared<Script>();
        script->portGateOpen = false;
        script->answer = rightReply;
        EsptoolService service(nullptr, scriptedEntry(script));
        const Watched started = watch(service.start());
        const Watched first = watch(service.readEfuseBlock("COM1", 0x10));
        auto second = service.scanPorts();
        // Waits until the worker has reached the gate, so the checks below are about a running
        // worker that is not ready and not about a thread that has yet to start.
        QVERIFY(QTest::qWaitFor([&] { return script->entryCount() == 1; }, 5000));
        settleEvents();
        QVERIFY(!*started.done && !*first.done);
        QVERIFY(script->ids().isEmpty());

        script->openPortGate();
        // The worker handles one request at a time, so the answer to the second call means the
        // first request was taken before it.
        QCOMPARE(blockingWait(std::move(second)).detected.size(), 1);
        QTRY_VERIFY(*started.done && *first.done);
        QCOMPARE(script->ids(), (QList<int>{0, 1}));
        std::lock_guard lock(script->mutex);
        // The eFuse call was made first and has to be sent first, although the test waits for the
        // scan before it.
        QVERIFY(std::holds_alternative<ReadEfuseRequest>(script->received.at(0)));
    }

    void errorReplyText()
    {
        auto script = std::make_shared<Script>();
        script->answer = [](const FlasherRequest &request) {
            ErrorResponse e;
            e.id = requestId(request);
            e.message = "TransportException: X";
            return QList<FlasherResponse>{e};
        };
        EsptoolService service(nullptr, scriptedEntry(script));
        blockingWait(service.start());
        try {
            blockingWait(service.readChipInfo("COM1"));
            // Reached only when the call returns normally, which would mean the error reply was
            // taken for a result.
            QFAIL("no failure");
        } catch (const std::exception &error) {
            QCOMPARE(flasherFailureText(error), QStringLiteral("Exception: TransportException: X"));
            // A reader that writes "Exception: " before what() shows the same.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("TransportException: X"));
        }
    }

    void wrongReplies_data()
    {
        // The number picks the service call in the switch of wrongReplies(); the text is the
        // failure that call must give.
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("text");
        QTest::newRow("scan") << 0 << "Exception: Respuesta inesperada al escanear puertos.";
        QTest::newRow("chip") << 1 << "Exception: Respuesta inesperada al leer el chip.";
        QTest::newRow("write") << 2 << "Exception: Respuesta inesperada al escribir flash.";
        QTest::newRow("efuse") << 3 << "Exception: Respuesta inesperada al leer eFuse.";
    }
    void wrongReplies()
    {
        QFETCH(int, call);
        auto script = std::make_shared<Script>();
        script->answer = [](const FlasherRequest &request) {
            // The reply of another kind: an eFuse reply, or a write reply to an eFuse request.
            if (std::holds_alternative<ReadEfuseRequest>(request)) {
                // The wrong reply carries the right id, so it reaches the waiting call and is
                // refused for its type; with another id it would be dropped and the call would go
                // on waiting.
                WriteFlashResponse r;
                r.id = requestId(request);
                return QList<FlasherResponse>{r};
            }
            EfuseBlockResponse r;
            r.id = requestId(request);
            return QList<FlasherResponse>{r};
        };
        EsptoolService service(nullptr, scriptedEntry(script));
        blockingWait(service.start());
        QString text;
        switch (call) {
        case 0:
            text = failureOf(service.scanPorts());
            break;
        case 1:
            text = failureOf(service.readChipInfo("COM1"));
            break;
        case 2:
            text = failureOf(service.writeFlash("COM1", "x"));
            break;
        default:
            text = failureOf(service.readEfuseBlock("COM1", 0));
            break;
        }
        QTEST(text, "text");
    }

    void lateProgressListener()
    {
        auto script = std::make_shared<Script>();
        // Needs a worker of its own, as scriptedEntry posts its answers in one go and cannot pause
        // between two progress messages.
        EsptoolService::WorkerEntry entry = [script](WorkerEnvironment env) {
            auto port = std::make_shared<RequestPort>();
            env.replyPort->post(WorkerMessage(port));
            while (std::optional<FlasherRequest> request = port->take(*env.stop)) {
                const int id = requestId(*request);
                for (int step = 1; step <= 2; ++step) {
                    std::unique_lock lock(script->mutex);
                    // Step 1 waits for one allowStep() and step 2 for two. The wait does not look
                    // at the stop flag, so a test must allow both steps for each write it sends,
                    // or the thread stays here.
                    script->changed.wait(lock, [&] { return script->progressGate >= step; });
                    ProgressResponse p;
                    p.id = id;
                    p.written = step * 100;
                    p.total = 200;
                    env.replyPort->post(WorkerMessage(FlasherResponse(p)));
                }
                WriteFlashResponse done;
                done.id = id;
                env.replyPort->post(WorkerMessage(FlasherResponse(done)));
            }
        };
        EsptoolService service(nullptr, entry);
        blockingWait(service.start());
        QList<qint64> early, late;
        connect(&service, &EsptoolService::progress, this, [&](const ProgressResponse &p) { early << p.written; });
        const Watched written = watch(service.writeFlash("COM1", "x"));
        script->allowStep();
        // The first message must have been delivered before the second listener connects;
        // otherwise that listener could see 100 as well.
        QTRY_COMPARE(early, (QList<qint64>{100}));
        connect(&service, &EsptoolService::progress, this, [&](const ProgressResponse &p) {
            QVERIFY(!*written.done); // progress comes before the reply
            late << p.written;
        });
        script->allowStep();
        QTRY_VERIFY(*written.done);
        QCOMPARE(early, (QList<qint64>{100, 200}));
        // The late listener gets only what comes after it connected: 200, with no replay of 100.
        QCOMPARE(late, (QList<qint64>{200}));
    }

    // ---- the real worker on simulated boards ----

    void wholeRoad()
    {
        auto ports = std::make_shared<SimulatedPortProvider>();
        ports->addEmptyPort("COM3");
        RomPersonality c3 = RomPersonality::esp32c3();
        // Two neighbouring registers, four bytes apart, which the eFuse read below returns as one
        // list of two words.
        c3.registers[0x6001A078] = 0x11;
        c3.registers[0x6001A07C] = 0x22;
        RomSimulator &board = ports->addBoard("COM8", c3);
        EsptoolService service(ports);
        blockingWait(service.start());

        const auto scanned = blockingWait(service.scanPorts());
        // The empty port is listed among the ports but not among the detected boards.
        QCOMPARE(scanned.detected, (DetectedPorts{{"COM8", "ESP32-C3"}}));
        QCOMPARE(scanned.ports, (QStringList{"COM3", "COM8"}));
        QCOMPARE(blockingWait(service.readChipInfo("COM8")).mac, QByteArray::fromHex("112233445566"));
        QCOMPARE(blockingWait(service.readEfuseBlock("COM8", 0x6001A078)), (QList<quint32>{0x11, 0x22}));

        const QByteArray image = randomImage(40'000, 9);
        QList<qint64> progress;
        connect(&service, &EsptoolService::progress, this, [&](const ProgressResponse &p) { progress << p.written; });
        blockingWait(service.writeFlash("COM8", image));
        // The written count is a running total: two blocks of 16384 bytes give 16384 and 32768,
        // and the remaining 7232 bytes bring it to 40000.
        QCOMPARE(progress, (QList<qint64>{16384, 32768, 40000}));
        // Reads back from 0x1000, the offset the service uses when the caller names none.
        QCOMPARE(board.flash(0x1000, quint32(image.size())), image);
        // No such port was added, so opening it fails in the real worker and the error travels
        // back as a reply.
        QCOMPARE(failureOf(service.readChipInfo("COM9")).startsWith("Exception: TransportException: "), true);
    }

    void disposeDuringAWrite()
    {
        auto ports = std::make_shared<SimulatedPortProvider>();
        Knobs knobs;
        // The image is far longer than one block, so the write is still unfinished when the board
        // stops answering.
        knobs.silentAfterBlocks = 1;
        knobs.wallClockSilence = true; // once silent, the worker waits for real: 3 s a read
        ports->addBoard("COM4", RomPersonality::esp32s3(), knobs);
        // Held by pointer so the test can destroy the service while the watched call is still
        // suspended.
        auto service = std::make_unique<EsptoolService>(ports);
        blockingWait(service->start());
        int progressAfterDispose = 0;
        bool disposed = false;
        // Adds 0 before the dispose and 1 after it, so the sum counts only the signals that came
        // too late.
        connect(service.get(), &EsptoolService::progress, this, [&] { progressAfterDispose += disposed; });
        // Both spies must exist before the write starts, or an early signal would be missed.
        QSignalSpy firstProgress(service.get(), &EsptoolService::progress);
        QSignalSpy ended(service.get(), &EsptoolService::progressEnded);
        const Watched written = watch(service->writeFlash("COM4", randomImage(100'000, 3)));
        // The first progress signal shows that the worker is in the middle of the write, with the
        // port open.
        QVERIFY(firstProgress.wait(20000));

        QElapsedTimer timer;
        timer.start();
        service->dispose();
        disposed = true;
        QVERIFY(timer.elapsed() < 100); // dispose does not wait for the worker
        // Checked with no turn of the event loop in between, so the signal has been sent by the
        // time dispose() returns.
        QCOMPARE(ended.size(), 1);
        // Sooner than the 3 s a silent read lasts, so the worker has to notice the stop during the
        // read and not after it.
        QTRY_VERIFY_WITH_TIMEOUT(!ports->isOpen("COM4"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 1000);
        // The timer has run since before dispose(), so this limits the whole shutdown to one
        // second, where the two waits above allow one second each.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        settleEvents();
        QCOMPARE(progressAfterDispose, 0);
        QVERIFY(!*written.done);
        service.reset(); // the owner goes away; nothing resumes into it
        settleEvents();
        QVERIFY(!*written.done);
    }

    // A reply that arrived but whose caller has not resumed yet when the
    // owner disposes: the caller is not resumed.
    void answeredJustBeforeDispose()
    {
        auto script = std::make_shared<Script>();
        // Written by the worker and read by the test, both under the script's mutex.
        bool posted = false;
        EsptoolService::WorkerEntry entry = [script, &posted](WorkerEnvironment env) {
            auto port = std::make_shared<RequestPort>();
            env.replyPort->post(WorkerMessage(port));
            while (std::optional<FlasherRequest> request = port->take(*env.stop)) {
                std::unique_lock lock(script->mutex);
                script->received << *request;
                script->changed.wait(lock, [&] { return script->progressGate >= 1; });
                WriteFlashResponse done;
                done.id = requestId(*request);
                ProgressResponse late;
                late.id = done.id;
                // The order matters: the reply is handled first and makes the write call ready to
                // resume, then the progress message fires the signal whose listener disposes the
                // service.
                env.replyPort->post(WorkerMessage(FlasherResponse(done)));
                env.replyPort->post(WorkerMessage(FlasherResponse(late)));
                posted = true;
                script->changed.notify_all();
            }
        };
        auto service = std::make_unique<EsptoolService>(nullptr, entry);
        blockingWait(service->start());
        // Disposes from inside a signal of the same service, so dispose() has to work while the
        // service is still handling a message.
        connect(service.get(), &EsptoolService::progress, this, [&] { service->dispose(); });
        const Watched written = watch(service->writeFlash("COM1", "x"));
        // The request must have reached the worker before this thread blocks below, since from
        // then on its event loop stands still.
        QTRY_COMPARE(script->ids().size(), 1);
        {
            // Both messages are queued before this thread looks at either.
            std::unique_lock lock(script->mutex);
            ++script->progressGate;
            script->changed.notify_all();
            // Waiting releases the mutex, which lets the worker pass its own wait and post. This
            // thread runs no events meanwhile, so both messages are still undelivered when it
            // wakes.
            script->changed.wait(lock, [&] { return posted; });
        }
        settleEvents();
        QVERIFY(!*written.done);
    }

    // Uses the real worker and runs no events between start and dispose, so the worker's port
    // cannot have been handled yet and both calls are still waiting.
    void disposeBeforeTheWorkerIsReady()
    {
        auto service = std::make_unique<EsptoolService>(std::make_shared<SimulatedPortProvider>());
        const Watched started = watch(service->start());
        const Watched call = watch(service->scanPorts());
        service->dispose();
        service.reset();
        // The thread has to end by itself even though the service that started it is already
        // destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(runningRetiredWorkerThreads(), 0, 2000);
        settleEvents();
        QVERIFY(!*started.done && !*call.done);
    }
};

// Gives the tests a core application with an event loop but no GUI, which the queued messages and
// the waits depend on.
QTEST_GUILESS_MAIN(TstEsptoolService)
#include "tst_esptool_service.moc"
