// The flasher's worker on its own thread, with simulated boards behind named
// ports: the port scan, the chip report, the write, the eFuse read, one reply
// per request in the order sent, and the stop flag.

#include "fakes/simulated_port_provider.h"
#include "flasher/worker/esptool_worker.h"
#include "flasher/worker/ports.h"
#include "support/event_settle.h"
#include "support/random_bytes.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using Knobs = RomSimulator::Knobs;

namespace {

// Opcode by which flashSizeFromTheJedecCode picks requests out of the simulator's record to read
// the flash size the worker announced.
constexpr quint8 kSpiSetParams = 0x0B;

// One worker thread and what it has sent, collected on the test thread.
class WorkerRun {
public:
    // Shared with the worker through its environment. Tests add boards and faults before start(),
    // then read the open, close and reset records after a reply or after the thread has ended.
    std::shared_ptr<SimulatedPortProvider> ports = std::make_shared<SimulatedPortProvider>();
    std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);
    // Filled in arrival order by the handler set up in start(). It grows while the test thread
    // handles events, so a test has to wait before it reads here.
    QList<FlasherResponse> messages;

    // Ends the worker in an order that cannot leave the wait hanging on a long operation: the flag
    // interrupts work in progress, closing the request port ends the queue, and then the thread is
    // joined. The reply port closes last, once no worker is left to send to it. The null checks
    // cover a run whose start() was not called or timed out.
    ~WorkerRun()
    {
        stop->store(true);
        if (m_requests)
            m_requests->close();
        if (m_thread) {
            // Deleting a QThread that is still running is a fatal error in Qt, so this wait has no
            // time limit.
            m_thread->wait();
            delete m_thread;
        }
        if (m_replies)
            m_replies->close();
    }

    // Call once, before post(). The worker's opening message carries its request port, and the
    // handler stores it while qWaitFor handles events. False means that no port arrived within 5
    // seconds.
    bool start()
    {
        m_replies = ReplyPort::create(&m_context, [this](const WorkerMessage &message) {
            if (const auto *port = std::get_if<std::shared_ptr<RequestPort>>(&message))
                m_requests = *port;
            else
                messages.append(std::get<FlasherResponse>(message));
        });
        WorkerEnvironment environment{m_replies, ports, stop};
        // The lambda copies the environment, so the thread holds its own shared pointers and does
        // not refer to this stack frame.
        m_thread = QThread::create([environment] { esptoolWorkerEntry(environment); });
        m_thread->start();
        return QTest::qWaitFor([this] { return m_requests != nullptr; }, 5000);
    }

    // Needs a start() that returned true; before that m_requests is null.
    void post(FlasherRequest request) { m_requests->post(std::move(request)); }
    // Blocks without handling events, so messages still queued for the test thread are not in the
    // list when this returns.
    bool threadFinished(int limitMs) { return m_thread->wait(limitMs); }

    // The replies (neither log nor progress) to this request.
    QList<FlasherResponse> replies(int id) const
    {
        // A list rather than a single value, so that a missing or a second reply is visible to the
        // caller.
        QList<FlasherResponse> out;
        for (const FlasherResponse &m : messages) {
            if (responseId(m) == id && !std::holds_alternative<LogResponse>(m)
                && !std::holds_alternative<ProgressResponse>(m))
                out.append(m);
        }
        return out;
    }
    // Waits for the request's reply and for the log line that ends it.
    bool finished(int id, const QString &lastLine = QStringLiteral("Puerto cerrado."), int limitMs = 20000)
    {
        // The reply alone is not enough: the worker still resets the chip and closes the port
        // after sending it, and those log lines arrive later. The text must equal a whole log
        // line, since contains() on a string list does not look for substrings.
        return QTest::qWaitFor([&] { return !replies(id).isEmpty() && log(id).contains(lastLine); }, limitMs);
    }
    QStringList log(int id) const
    {
        QStringList out;
        for (const FlasherResponse &m : messages) {
            if (const auto *line = std::get_if<LogResponse>(&m); line && line->id == id)
                out.append(line->message);
        }
        return out;
    }
    // Returns the sole reply to a request. QCOMPARE and QVERIFY leave the function with a plain
    // return, which does not compile in one that returns a value, so a mismatch ends the whole
    // test program through qFatal.
    template <class T>
    T only(int id) const
    {
        const QList<FlasherResponse> r = replies(id);
        if (r.size() != 1 || !std::holds_alternative<T>(r.first()))
            qFatal("request %d: expected exactly one reply of the expected kind, got %d", id, int(r.size()));
        return std::get<T>(r.first());
    }

private:
    QObject m_context;
    std::shared_ptr<ReplyPort> m_replies;
    // Null until the worker's first message arrives; start() waits for exactly this change.
    std::shared_ptr<RequestPort> m_requests;
    QThread *m_thread = nullptr;
};

ScanPortsRequest scan(int id)
{
    ScanPortsRequest r;
    r.id = id;
    return r;
}

ReadChipInfoRequest chipInfo(int id, const QString &port)
{
    ReadChipInfoRequest r;
    r.id = id;
    r.port = port;
    return r;
}

// The offset and baud rate are fixed here, and writeAt460800 relies on both: it reads the image
// back from 0x1000 and looks for the switch to 460800 baud.
WriteFlashRequest write(int id, const QString &port, const QByteArray &image)
{
    WriteFlashRequest r;
    r.id = id;
    r.port = port;
    r.offset = 0x1000;
    r.data = image;
    r.baudRate = 460800;
    return r;
}

// Two words are 8 bytes, so the read covers address and address + 4.
ReadEfuseRequest efuse(int id, const QString &port, quint32 address)
{
    ReadEfuseRequest r;
    r.id = id;
    r.port = port;
    r.address = address;
    r.wordCount = 2;
    return r;
}

// An ESP32 in all but name and magic value. The scan has to treat it like a silent port and go on
// to the next one.
RomPersonality unknownChip()
{
    RomPersonality p = RomPersonality::esp32();
    p.name = "mystery";
    p.magic = 0x1234;
    return p;
}

} // namespace

// Each test builds its own WorkerRun, with a fresh thread and fresh ports, so no state passes
// between tests. Boards and faults are set up before start(), because the worker uses the same
// provider from its own thread.
class TstEsptoolWorker : public QObject {
    Q_OBJECT

private slots:
    // ---- port scan ----

    void scanProbesFromTheHighestNumber()
    {
        WorkerRun run;
        // The numbers must be compared as numbers: 10, 4, 3, and 0 for USB. Sorted as text, COM4
        // would come before COM10.
        for (const char *name : {"COM3", "COM10", "COM4", "USB"})
            run.ports->addEmptyPort(QString::fromLatin1(name));
        QVERIFY(run.start());
        run.post(scan(7));
        // Waits for the reply alone, because a scan does not log the closing line that finished()
        // looks for by default. The log is complete by then, since its lines are sent before the
        // reply.
        QVERIFY(QTest::qWaitFor([&] { return !run.replies(7).isEmpty(); }, 20000));

        const auto reply = run.only<ScanPortsResponse>(7);
        // The reply keeps the order of enumeration; the sorting affects just the order of probing.
        QCOMPARE(reply.ports, (QStringList{"COM3", "COM10", "COM4", "USB"}));
        QVERIFY(reply.detected.isEmpty());
        QCOMPARE(run.ports->opened(), (QStringList{"COM10", "COM4", "COM3", "USB"}));
        for (const char *name : {"COM3", "COM10", "COM4", "USB"}) {
            QCOMPARE(run.ports->closes(QString::fromLatin1(name)), 1);
            // Every probed port gets the bootloader reset.
            QCOMPARE(run.ports->resets(QString::fromLatin1(name)), 1);
        }
        QCOMPARE(run.log(7), (QStringList{"Escaneando 4 puerto(s) (de mayor a menor)...", "  COM10 → sin respuesta",
                                          "  COM4 → sin respuesta", "  COM3 → sin respuesta", "  USB → sin respuesta",
                                          "No se encontró ningún ESP."}));
    }

    void scanStopsAtTheFirstBoard()
    {
        WorkerRun run;
        // COM3 would answer too, but it has the lowest number. The scan tries COM12, finds no chip
        // it knows, stops at COM7 and leaves COM3 unopened.
        run.ports->addBoard("COM3", RomPersonality::esp32());
        run.ports->addBoard("COM12", unknownChip());
        RomSimulator &found = run.ports->addBoard("COM7", RomPersonality::esp32s3());
        QVERIFY(run.start());
        run.post(scan(0));
        QVERIFY(QTest::qWaitFor([&] { return !run.replies(0).isEmpty(); }, 20000));

        const auto reply = run.only<ScanPortsResponse>(0);
        QCOMPARE(reply.detected, (DetectedPorts{{"COM7", "ESP32-S3"}}));
        QCOMPARE(run.ports->opened(), (QStringList{"COM12", "COM7"}));
        QCOMPARE(run.ports->closes("COM7"), 1);
        // Restarted into its own firmware.
        QCOMPARE(found.mode(), RomSimulator::Mode::application);
        QCOMPARE(found.applicationBoots(), 1);
        QCOMPARE(run.log(0), (QStringList{"Escaneando 3 puerto(s) (de mayor a menor)...", "  COM12 → sin respuesta",
                                          "  COM7 → ESP32-S3 ✓ (parado)", "ESP encontrado en: COM7"}));
    }

    // Three SYNC attempts per port: a board that needs a fourth counts as no answer.
    void scanTriesThreeSyncs()
    {
        WorkerRun run;
        Knobs slow, slower;
        // Two lost SYNCs leave the third attempt to succeed; three lost ones use up the attempts.
        // COM5 is probed first, so the scan must give up on it before it reaches COM2.
        slow.lostSyncs = 2;
        slower.lostSyncs = 3;
        run.ports->addBoard("COM2", RomPersonality::esp32(), slow);
        run.ports->addBoard("COM5", RomPersonality::esp32(), slower);
        QVERIFY(run.start());
        run.post(scan(0));
        QVERIFY(QTest::qWaitFor([&] { return !run.replies(0).isEmpty(); }, 20000));
        QCOMPARE(run.only<ScanPortsResponse>(0).detected, (DetectedPorts{{"COM2", "ESP32"}}));
        QCOMPARE(run.ports->board("COM5")->requests(0x08).size(), 3);
        // Entry 0 is the heading, so entry 1 belongs to the first port probed.
        QCOMPARE(run.log(0).at(1), QStringLiteral("  COM5 → sin respuesta"));
    }

    void scanWithoutPorts()
    {
        WorkerRun run;
        QVERIFY(run.start());
        run.post(scan(0));
        QVERIFY(QTest::qWaitFor([&] { return !run.replies(0).isEmpty(); }, 5000));
        const auto reply = run.only<ScanPortsResponse>(0);
        QVERIFY(reply.ports.isEmpty() && reply.detected.isEmpty());
        QCOMPARE(run.log(0), (QStringList{"Escaneando 0 puerto(s) (de mayor a menor)...", "No se encontró ningún ESP."}));
    }

    void portNumbers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("number");
        QTest::newRow("COM12") << "COM12" << qint64(12);
        QTest::newRow("ttyUSB0") << "/dev/ttyUSB0" << qint64(0);
        // All digits in the name are joined before conversion: 1 and 4 give 14.
        QTest::newRow("digits apart") << "/dev/tty.usb1-4" << qint64(14);
        QTest::newRow("no digits") << "USB" << qint64(0);
        // The value exceeds the largest qint64, 9223372036854775807, and counts as 0, like a name
        // without digits.
        QTest::newRow("too many digits") << "COM99999999999999999999" << qint64(0);
    }
    void portNumbers()
    {
        QFETCH(QString, name);
        QTEST(EsptoolWorker::portNumber(name), "number");
    }

    void failingEnumerationIsAnswered()
    {
        WorkerRun run;
        run.ports->failEnumeration("libserialport not loaded");
        QVERIFY(run.start());
        run.post(scan(3));
        QVERIFY(QTest::qWaitFor([&] { return !run.replies(3).isEmpty(); }, 5000));
        // An exception inside the worker comes back as an error reply made of its type name and
        // message.
        QCOMPARE(run.only<ErrorResponse>(3).message, QStringLiteral("TransportException: libserialport not loaded"));
    }

    // ---- chip report, write, eFuse ----

    void chipReportOnAMissingPort()
    {
        WorkerRun run;
        QVERIFY(run.start());
        run.post(chipInfo(0, "COM9"));
        QVERIFY(run.finished(0));
        QVERIFY(run.only<ErrorResponse>(0).message.startsWith("TransportException: "));
        // The closing line is logged even though the port could not be opened, so finished() works
        // for failed requests too.
        QCOMPARE(run.log(0).last(), QStringLiteral("Puerto cerrado."));
    }

    void chipReport()
    {
        WorkerRun run;
        RomSimulator &board = run.ports->addBoard("COM4", RomPersonality::esp32());
        QVERIFY(run.start());
        run.post(chipInfo(5, "COM4"));
        QVERIFY(run.finished(5));

        const ChipReport report = run.only<ChipInfoResponse>(5).info();
        QCOMPARE(report.chipName, QStringLiteral("ESP32"));
        QCOMPARE(report.mac, QByteArray::fromHex("112233445566"));
        QCOMPARE(report.flash->sizeLabel, std::optional<QString>("4MB"));
        const QStringList log = run.log(5);
        QCOMPARE(log.first(), QStringLiteral("Abriendo puerto COM4 a 115200 baudios..."));
        QVERIFY(log.contains("Chip detectado: ESP32. Recopilando detalles..."));
        QVERIFY(log.contains("Stub flasher en ejecución."));
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"Reiniciando el chip (hard reset)...", "Puerto cerrado."}));
        QCOMPARE(board.mode(), RomSimulator::Mode::application);
        QCOMPARE(run.ports->closes("COM4"), 1);
    }

    // A reset that fails after the reply is logged; the request is not answered twice.
    void resetFailureAfterTheReply()
    {
        WorkerRun run;
        run.ports->addBoard("COM4", RomPersonality::esp32());
        run.ports->failRtsFromCall("COM4", 3); // the bootloader reset takes two, the hard reset the third
        QVERIFY(run.start());
        run.post(efuse(1, "COM4", 0x3FF5A004));
        QVERIFY(run.finished(1));
        QCOMPARE(run.replies(1).size(), 1);
        // These words hold the MAC that chipReport expects, 11 22 33 44 55 66: the lower address
        // has the last four bytes, the next word the first two.
        QCOMPARE(run.only<EfuseBlockResponse>(1).words, (QList<quint32>{0x33445566, 0x00001122}));
        QVERIFY(run.log(1).contains("Fallo tras la respuesta: TransportException: Input/output error"));
        QCOMPARE(run.log(1).last(), QStringLiteral("Puerto cerrado."));
    }

    void efuseWordsOnAnyChip_data()
    {
        QTest::addColumn<RomPersonality>("personality");
        QTest::newRow("ESP32") << RomPersonality::esp32();
        QTest::newRow("ESP32-C3") << RomPersonality::esp32c3();
    }
    void efuseWordsOnAnyChip()
    {
        QFETCH(RomPersonality, personality);
        // Both chips get the same values at the same two addresses, so the result must follow the
        // address in the request and not the chip type.
        personality.registers[0x6001A078] = 0xCAFE0001;
        personality.registers[0x6001A07C] = 0xCAFE0002;
        WorkerRun run;
        RomSimulator &board = run.ports->addBoard("COM2", personality);
        QVERIFY(run.start());
        run.post(efuse(0, "COM2", 0x6001A078));
        QVERIFY(run.finished(0));
        QCOMPARE(run.only<EfuseBlockResponse>(0).words, (QList<quint32>{0xCAFE0001, 0xCAFE0002}));
        QVERIFY(run.log(0).contains("eFuse BLK0 leído (2 words)."));
        QCOMPARE(board.mode(), RomSimulator::Mode::application); // hard reset after the reply
        for (const QString &line : run.log(0))
            QVERIFY2(!line.startsWith("Subiendo stub flasher"), qPrintable(line)); // no stub for two words
    }

    void writeToAnEsp8266IsRefused()
    {
        WorkerRun run;
        run.ports->addBoard("COM1", RomPersonality::esp8266());
        QVERIFY(run.start());
        run.post(write(0, "COM1", QByteArray(100, 'x')));
        QVERIFY(run.finished(0));
        QCOMPARE(run.only<ErrorResponse>(0).message,
                 QStringLiteral("LoaderException: Este chip no soporta escritura de flash aún."));
    }

    void flashSizeFromTheJedecCode_data()
    {
        QTest::addColumn<quint32>("jedec");
        QTest::addColumn<int>("spiBusyPolls");
        QTest::addColumn<quint32>("announced");
        // The top byte of the 24-bit id is the size code, a power of two: 0x18 is 24, and 2^24 is
        // 16777216 bytes. For a code outside the accepted range the worker announces 0x400000,
        // which is 4 MiB.
        QTest::newRow("code 24 is 16 MiB") << 0x1840EFu << 1 << 16u * 1024 * 1024;
        QTest::newRow("code 18 is 256 KiB") << 0x1240EFu << 1 << 256u * 1024;
        QTest::newRow("code 17 is none") << 0x1140EFu << 1 << 0x400000u;
        // 4 GiB does not fit the 32-bit word: none, not a wrapped 0.
        QTest::newRow("code 32 is none") << 0x2040EFu << 1 << 0x400000u;
        // The same id as in the first row, but the chip stays busy for 20 polls instead of 1, so
        // the id is not obtained and the default applies.
        QTest::newRow("unreadable id is none") << 0x1840EFu << 20 << 0x400000u;
    }
    void flashSizeFromTheJedecCode()
    {
        QFETCH(quint32, jedec);
        QFETCH(int, spiBusyPolls);
        RomPersonality personality = RomPersonality::esp32();
        personality.jedecId = jedec;
        Knobs knobs;
        knobs.spiBusyPolls = spiBusyPolls;
        WorkerRun run;
        RomSimulator &board = run.ports->addBoard("COM5", personality, knobs);
        QVERIFY(run.start());
        run.post(write(0, "COM5", QByteArray(5000, 'a')));
        QVERIFY(run.finished(0, "Puerto cerrado."));
        // Called for its check alone: it aborts unless the write got exactly one success reply.
        run.only<WriteFlashResponse>(0);
        // The size is the second 32-bit word of the request's data, hence offset 4.
        QTEST(readLe32(board.requests(kSpiSetParams).last().data, 4), "announced");
    }

    void writeAt460800()
    {
        const QByteArray image = randomImage(100'000, 23);
        WorkerRun run;
        RomSimulator &board = run.ports->addBoard("COM6", RomPersonality::esp32s3());
        QVERIFY(run.start());
        run.post(write(4, "COM6", image));
        QVERIFY(run.finished(4));

        QCOMPARE(board.flash(0x1000, quint32(image.size())), image);
        QVERIFY(board.events().contains("chip at 460800 baud"));
        QCOMPARE(board.violations(), QStringList());
        // Progress after every block, all before the reply.
        QList<qint64> written;
        bool replied = false;
        for (const FlasherResponse &m : run.messages) {
            if (const auto *p = std::get_if<ProgressResponse>(&m)) {
                QVERIFY(!replied);
                QCOMPARE(p->total, qint64(image.size()));
                written << p->written;
            }
            replied = replied || std::holds_alternative<WriteFlashResponse>(m);
        }
        // Six full blocks of 16384 make 98304, and the last 1696 bytes bring the count to 100000.
        // The final figure is the image size, not a multiple of the block size.
        QCOMPARE(written, (QList<qint64>{16384, 32768, 49152, 65536, 81920, 98304, 100000}));
        const QStringList log = run.log(4);
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"Escritura completada.", "Puerto cerrado."}));
    }

    // ---- the queue ----

    void requestsRunOneAtATimeInOrder()
    {
        WorkerRun run;
        run.ports->addBoard("COM4", RomPersonality::esp32());
        QVERIFY(run.start());
        // All four are posted without waiting, so they queue up. Three use COM4, and the last
        // fails on a missing port.
        run.post(chipInfo(0, "COM4"));
        run.post(scan(1));
        run.post(efuse(2, "COM4", 0x3FF5A004));
        run.post(chipInfo(3, "COM8"));
        QVERIFY(run.finished(3));

        QList<int> order;
        for (const FlasherResponse &m : run.messages) {
            if (!std::holds_alternative<LogResponse>(m) && !std::holds_alternative<ProgressResponse>(m))
                order << responseId(m);
        }
        QCOMPARE(order, (QList<int>{0, 1, 2, 3}));
        // Each request's lines come as one block: none of another request in between.
        QList<int> lineOwners;
        for (const FlasherResponse &m : run.messages) {
            // An id is added just when it differs from the previous line's. Mixed lines such as 0,
            // 1, 0 would leave three entries and fail the comparison.
            if (const auto *line = std::get_if<LogResponse>(&m); line && (lineOwners.isEmpty() || lineOwners.last() != line->id))
                lineOwners << line->id;
        }
        QCOMPARE(lineOwners, (QList<int>{0, 1, 2, 3}));
        QVERIFY(std::holds_alternative<ErrorResponse>(run.replies(3).first()));
    }

    // ---- stop ----

    void stopEndsARunningWrite()
    {
        Knobs knobs;
        knobs.silentAfterBlocks = 2;
        knobs.wallClockSilence = true; // the silent chip makes the worker wait for real
        WorkerRun run;
        run.ports->addBoard("COM6", RomPersonality::esp32s3(), knobs);
        QVERIFY(run.start());
        run.post(write(0, "COM6", randomImage(200'000, 5)));
        // Queued behind the write, to show that stopping also drops requests that have not begun.
        run.post(scan(1));
        // Two blocks are written, the third gets no answer: 3 s per read.
        QVERIFY(QTest::qWaitFor([&] {
            int progress = 0;
            for (const FlasherResponse &m : run.messages)
                progress += std::holds_alternative<ProgressResponse>(m);
            return progress == 2;
        }, 20000));
        QElapsedTimer stopped;
        stopped.start();
        run.stop->store(true);
        QVERIFY(run.threadFinished(2000));
        // Far less than the 3 seconds of one read, so the flag must interrupt the wait rather than
        // be noticed after it times out.
        QVERIFY2(stopped.elapsed() < 1000, qPrintable(QString::number(stopped.elapsed())));
        QVERIFY(!run.ports->isOpen("COM6"));
        QCOMPARE(run.ports->closes("COM6"), 1);
        const qsizetype seen = run.messages.size();
        // Delivers whatever the worker sent while the test thread was blocked in threadFinished();
        // the count must not change.
        settleEvents();
        QCOMPARE(run.messages.size(), seen);
        // A stopped write gets no reply at all, not even an error, although its port is closed.
        QVERIFY(run.replies(0).isEmpty());
        QVERIFY(run.replies(1).isEmpty()); // the queued scan never ran
        QVERIFY(!run.log(0).contains("Puerto cerrado."));
    }
};

// Runs the tests under a QCoreApplication, which supplies event handling without needing a
// display.
QTEST_GUILESS_MAIN(TstEsptoolWorker)
#include "tst_esptool_worker.moc"
