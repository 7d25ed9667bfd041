// Flash write throughput through the paced bootloader simulator, as a share of
// the wire limit (baud / 10 bytes per second). Time is the simulator's: from
// the FLASH_BEGIN request to the answer of the last block. Prints figures; not
// a pass/fail test. An argument such as "stub-921600-4M" runs one cell.
// With --peer the stub cells are also run, in real time, by the installed
// esptool-js (driven by esptool_js_peer.mjs through Node, uncompressed)
// against the same simulator listening on 127.0.0.1. A peer cell takes its
// full wire time (a 4 MiB image at 115200 about six minutes).
// The cell "service-460800-1M" sends a whole 1 MiB write through EsptoolService
// and its worker thread, and sets it beside the same write done directly.

#include "fakes/simulated_port_provider.h"
#include "flasher/worker/esptool_service.h"
#include "support/blocking_wait.h"
#include "support/simulated_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>

#include <cstdio>

namespace {

// One benchmark case. name() is both the printed label and the text main() compares with the
// arguments, so a change of its format changes what the command line accepts: {true, 921600, 4}
// gives "stub-921600-4M".
struct Cell {
    bool stub;
    int baud;
    int mebibytes;
    QString name() const
    {
        return QStringLiteral("%1-%2-%3M").arg(stub ? "stub" : "rom").arg(baud).arg(mebibytes);
    }
};

// Equal size and seed give equal bytes, so run() and runPeer() write the same image for a cell.
// The size must be a multiple of 4: the buffer starts uninitialized and is filled as whole 32-bit
// words, which would leave a remainder unset. 1 MiB is 262144 words.
QByteArray seededImage(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    random.fillRange(words, size / 4);
    return bytes;
}

bool run(const Cell &cell)
{
    RomSimulator::Knobs knobs;
    knobs.paced = true;
    // Each call builds its own board, so no running stub, changed rate or flash content is carried
    // from one cell to the next.
    SimulatedBoard board(RomPersonality::esp32(), knobs);
    const QByteArray image = seededImage(qsizetype(cell.mebibytes) * 1024 * 1024, 2024);
    QElapsedTimer wall;
    wall.start();
    try {
        const ChipDefinition &chip = board.connectAndDetect();
        // The stub goes up at the connection's rate and the rate changes afterwards. Neither step
        // counts in the result, because the duration read below covers the flash write alone.
        if (cell.stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        if (cell.baud != SerialTransport::defaultBaudRate)
            board.loader.changeBaud(chip, cell.baud);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
    } catch (const std::exception &error) {
        std::printf("%-18s failed: %s\n", qPrintable(cell.name()), qPrintable(flasherFailureText(error)));
        return false;
    }
    // The flash is read back from the same offset before a speed is printed, so a fast write that
    // lost or misplaced data counts as a failure.
    const bool same = board.chip.flash(0x1000, quint32(image.size())) == image;
    const auto duration = board.chip.lastWriteDuration();
    if (!duration || !same) {
        std::printf("%-18s no verified write\n", qPrintable(cell.name()));
        return false;
    }
    const double seconds = std::chrono::duration<double>(*duration).count();
    const double throughput = double(image.size()) / seconds;
    // A byte takes ten bit times on the line: start bit, eight data bits, stop bit. At 115200 baud
    // the limit is 11520 B/s, so 1 MiB needs at least 91.0 s, and a write of 95.8 s would show as
    // 95.0 %.
    const double limit = cell.baud / 10.0;
    std::printf("%-18s %9.1f s simulated  %9.0f B/s  %5.1f %% of the wire limit  (%lld ms wall)\n",
                qPrintable(cell.name()), seconds, throughput, 100.0 * throughput / limit,
                static_cast<long long>(wall.elapsed()));
    return true;
}

// The simulator on two loopback sockets, in real time: data bytes, and text
// lines "baud N", "dtr 0|1", "rts 0|1" for the port settings.
class PeerBridge : public QObject {
public:
    using Duration = FlasherClock::Duration;

    PeerBridge() : m_chip(RomPersonality::esp32(), pacedKnobs())
    {
        // Port 0 lets the system pick a free port for each server; dataPort() and controlPort()
        // then tell the peer script which ones it got.
        m_data.listen(QHostAddress::LocalHost, 0);
        m_control.listen(QHostAddress::LocalHost, 0);
        connect(&m_data, &QTcpServer::newConnection, this, [this] {
            m_dataSocket = m_data.nextPendingConnection();
            // Turns off the joining of small packets, which could hold back short replies and add
            // delay to a measurement made in real time.
            m_dataSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(m_dataSocket, &QTcpSocket::readyRead, this, &PeerBridge::fromHost);
        });
        connect(&m_control, &QTcpServer::newConnection, this, [this] {
            m_controlSocket = m_control.nextPendingConnection();
            connect(m_controlSocket, &QTcpSocket::readyRead, this, &PeerBridge::controlLines);
        });
        // Simulator time is the time since this start, so it already runs while Node is loading.
        // The measured write duration is a difference and does not include that wait.
        m_clock.start();
        // The millisecond tick is what moves the simulator on when no bytes come in; a coarse
        // timer would release its replies less evenly.
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        connect(&m_tick, &QTimer::timeout, this, &PeerBridge::tick);
        m_tick.start();
    }

    RomSimulator &chip() { return m_chip; }
    quint16 dataPort() const { return m_data.serverPort(); }
    quint16 controlPort() const { return m_control.serverPort(); }

private:
    // Static because it is called in the constructor's initializer list, before the bridge's
    // members exist.
    static RomSimulator::Knobs pacedKnobs()
    {
        RomSimulator::Knobs knobs;
        knobs.paced = true;
        return knobs;
    }

    // The nanosecond count is taken as a count of Duration's own unit, so this holds only while
    // Duration counts nanoseconds.
    Duration now() const { return Duration(m_clock.nsecsElapsed()); }

    // A socket hands over a burst at once, while a serial line would need time for it. Each burst
    // is therefore queued with the time its last byte would be through. With ten bits per byte,
    // 1000 bytes at 115200 on an idle line are due about 86.8 ms later; a burst that comes in
    // meanwhile starts from that time, not from now.
    void fromHost()
    {
        const QByteArray bytes = m_dataSocket->readAll();
        const Duration t = now();
        // The host's bytes take their wire time too.
        m_inEnd = std::max(t, m_inEnd) + Duration(m_chip.byteTime(m_hostBaud).count() * bytes.size());
        m_inbound.push_back({m_inEnd, bytes});
        tick();
    }

    void controlLines()
    {
        // An incomplete line stays in the socket's buffer until a later readyRead brings the rest
        // of it.
        while (m_controlSocket->canReadLine()) {
            const QList<QByteArray> parts = m_controlSocket->readLine().trimmed().split(' ');
            if (parts.size() != 2)
                continue;
            // Brings the simulator up to now first, so output that has already arrived is taken at
            // the old rate, before the new setting applies.
            tick();
            if (parts[0] == "baud") {
                m_hostBaud = parts[1].toInt();
            } else if (parts[0] == "dtr" || parts[0] == "rts") {
                (parts[0] == "dtr" ? m_dtr : m_rts) = parts[1] == "1";
                // The simulator takes both levels together, so the line that did not change is
                // passed with its remembered value.
                m_chip.setLines(m_dtr, m_rts, now());
            }
        }
    }

    // The order matters: the clock moves first, then the bytes that are due go in, then the output
    // that has arrived by the same time goes out.
    void tick()
    {
        const Duration t = now();
        m_chip.clock().advanceTo(t);
        // Due times do not decrease along the queue, so the loop can stop at the first burst still
        // in the future. The chip is given the burst's due time rather than t, which keeps a late
        // tick from shifting it.
        while (!m_inbound.empty() && m_inbound.front().first <= t) {
            m_chip.receive(m_inbound.front().second, m_inbound.front().first, m_hostBaud);
            m_inbound.pop_front();
        }
        const QByteArray out = m_chip.takeArrived(t, m_hostBaud);
        // The output has been taken from the chip by now even when no peer is connected, so text
        // sent before the connection is dropped instead of reaching the peer late.
        if (!out.isEmpty() && m_dataSocket)
            m_dataSocket->write(out);
    }

    RomSimulator m_chip;
    QTcpServer m_data, m_control;
    // Both sockets are null until the peer connects. They belong to their servers, as
    // nextPendingConnection() returns a child of the server.
    QTcpSocket *m_dataSocket = nullptr;
    QTcpSocket *m_controlSocket = nullptr;
    QElapsedTimer m_clock;
    QTimer m_tick;
    int m_hostBaud = 115200;
    bool m_dtr = false, m_rts = false;
    // Bursts on their way to the chip, each with the time its last byte is through, earliest
    // first.
    std::deque<std::pair<Duration, QByteArray>> m_inbound;
    // The time at which the line from the host is free again.
    Duration m_inEnd{0};
};

// Returns nothing, so a peer that fails or cannot run is reported in the output but leaves the
// program's exit code alone.
void runPeer(const Cell &cell)
{
    const QString name = cell.name() + QStringLiteral(" peer");
    if (!cell.stub) {
        // Without its stub the peer sends the classic ESP32's ROM a 20-byte
        // FLASH_BEGIN and no SPI_ATTACH, which that ROM refuses.
        std::printf("%-18s not run: the peer writes through its stub only\n", qPrintable(name));
        return;
    }
    // Deletes the image on return, so it has to outlive the Node process that reads it.
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    const QByteArray image = seededImage(qsizetype(cell.mebibytes) * 1024 * 1024, 2024);
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::printf("%-18s cannot write the image\n", qPrintable(name));
        return;
    }
    // Closing flushes the buffered bytes, so Node finds the whole file.
    file.close();

    PeerBridge bridge;
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    // finished is sent only for a process that started; errorOccurred covers one that did not. The
    // loop also serves the bridge's sockets and timer, so a blocking wait for the process here
    // would stall the simulator.
    QObject::connect(&node, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&node, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    node.start(QStringLiteral("node"),
               {QStringLiteral(ALTROVA_PEER_SCRIPT), QString::number(bridge.dataPort()),
                QString::number(bridge.controlPort()), QString::number(cell.baud), imagePath,
                cell.stub ? QStringLiteral("stub") : QStringLiteral("rom")});
    loop.exec();
    if (node.error() == QProcess::FailedToStart) {
        std::printf("%-18s not run: node is not installed\n", qPrintable(name));
        return;
    }
    const auto duration = bridge.chip().lastWriteDuration();
    const bool same = bridge.chip().flash(0x1000, quint32(image.size())) == image;
    if (node.exitCode() != 0 || !duration || !same) {
        std::printf("%-18s no verified write (exit %d)\n", qPrintable(name), node.exitCode());
        QStringList ops;
        // One item per request, opcode in hex and then data size: opcode 3 with 20 bytes gives
        // "3/20".
        for (const auto &request : bridge.chip().requests())
            ops << QString::number(request.opcode, 16) + QLatin1Char('/') + QString::number(request.data.size());
        if (qEnvironmentVariableIsSet("ALTROVA_PEER_TRACE"))
            std::printf("    requests: %s\n    events: %s\n", qPrintable(ops.join(' ')),
                        qPrintable(bridge.chip().events().join(", ")));
        for (const QString &violation : bridge.chip().violations())
            std::printf("    simulator: %s\n", qPrintable(violation));
        return;
    }
    // Computed as in run(), but here the simulator's clock follows the real one, so these are real
    // seconds.
    const double seconds = std::chrono::duration<double>(*duration).count();
    const double throughput = double(image.size()) / seconds;
    std::printf("%-18s %9.1f s real time  %9.0f B/s  %5.1f %% of the wire limit  (%lld ms wall)\n",
                qPrintable(name), seconds, throughput, 100.0 * throughput / (cell.baud / 10.0),
                static_cast<long long>(wall.elapsed()));
}

// One 1 MiB write at 460800 on a paced ESP32-S3: through the service (worker
// thread, connect and detect, flash size probe, stub, baud change, progress
// messages) and directly on a loader; simulated and wall time of both.
bool runService()
{
    const QByteArray image = seededImage(1024 * 1024, 2024);
    RomSimulator::Knobs knobs;
    knobs.paced = true;

    // chip refers to a board inside the provider, so this pointer must stay alive for as long as
    // the chip is read.
    auto ports = std::make_shared<SimulatedPortProvider>();
    RomSimulator &chip = ports->addBoard(QStringLiteral("COM1"), RomPersonality::esp32s3(), knobs);
    EsptoolService service(ports);
    blockingWait(service.start());
    int reports = 0;
    // With the service as context the lambda runs in the thread the service lives in, here the
    // calling one, so a plain int is enough for signals raised from the worker.
    QObject::connect(&service, &EsptoolService::progress, &service, [&reports] { ++reports; });
    QElapsedTimer wall;
    wall.start();
    try {
        blockingWait(service.writeFlash(QStringLiteral("COM1"), image), std::chrono::minutes(10));
    } catch (const std::exception &error) {
        std::printf("service-460800-1M  failed: %s\n", qPrintable(flasherFailureText(error)));
        return false;
    }
    const qint64 serviceWall = wall.elapsed();
    // The whole simulated time since the board was created, connection and stub included, and not
    // just the write as in run(). The direct run below reads its clock the same way, so the two
    // can be subtracted.
    const double serviceSim = std::chrono::duration<double>(chip.clock().now()).count();
    const bool same = chip.flash(0x1000, quint32(image.size())) == image;

    SimulatedBoard board(RomPersonality::esp32s3(), knobs);
    wall.restart();
    try {
        const ChipDefinition &detected = board.connectAndDetect();
        board.loader.runStub(*findStubFlasher(detected.name));
        board.loader.changeBaud(detected, 460800);
        board.loader.writeFlash(detected, image, 0x1000, std::nullopt, {});
    } catch (const std::exception &error) {
        std::printf("bare-460800-1M     failed: %s\n", qPrintable(flasherFailureText(error)));
        return false;
    }
    const qint64 bareWall = wall.elapsed();
    const double bareSim = std::chrono::duration<double>(board.chip.clock().now()).count();

    std::printf("service-460800-1M  %9.2f s simulated in all, %lld ms wall, %d progress reports%s\n", serviceSim,
                static_cast<long long>(serviceWall), reports, same ? "" : "  (FLASH DIFFERS)");
    std::printf("bare-460800-1M     %9.2f s simulated in all, %lld ms wall\n", bareSim,
                static_cast<long long>(bareWall));
    std::printf("worker's cost      %9.2f s simulated (connect, flash size probe), %lld ms wall\n",
                serviceSim - bareSim, static_cast<long long>(serviceWall - bareWall));
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    // The sockets, the process and signals from another thread need an application object for
    // their events.
    QCoreApplication app(argc, argv);
    QList<Cell> cells;
    for (const bool stub : {true, false}) {
        for (const int baud : {115200, 921600}) {
            for (const int mib : {1, 4})
                cells.append({stub, baud, mib});
        }
    }
    QStringList args = app.arguments().mid(1);
    const bool peer = args.removeAll(QStringLiteral("--peer")) > 0;
    // The flags are taken out first, so args now holds cell names alone. With nothing left, the
    // service cell joins the full list.
    const bool service = args.removeAll(QStringLiteral("service-460800-1M")) > 0 || args.isEmpty();
    // The service cell named alone runs by itself. Named with another cell, both run; with --peer
    // and no other name, the full list runs as well.
    if (service && args.isEmpty() && app.arguments().size() > 1 && !peer)
        return runService() ? 0 : 1;
    if (!args.isEmpty()) {
        QList<Cell> picked;
        for (const Cell &cell : cells) {
            // Cells run in the list's order, not the command line's. A name that matches nothing
            // is passed over as long as another one matches; with no match at all the exit code is
            // 2.
            if (args.contains(cell.name()))
                picked.append(cell);
        }
        if (picked.isEmpty()) {
            std::fprintf(stderr, "unknown cell; cells are:");
            for (const Cell &cell : cells)
                std::fprintf(stderr, " %s", qPrintable(cell.name()));
            std::fprintf(stderr, "\n");
            return 2;
        }
        cells = picked;
    }
    std::printf("Flash write through the paced simulator (ESP32, offset 0x1000, aim >= 90 %%)\n");
    bool ok = true;
    for (const Cell &cell : cells) {
        // run() stands left of && so that later cells still run after one has failed.
        ok = run(cell) && ok;
        if (peer)
            runPeer(cell);
    }
    if (service)
        ok = runService() && ok;
    return ok ? 0 : 1;
}
