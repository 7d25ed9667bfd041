// Flash write throughput through the paced bootloader simulator, as a share of
// the wire limit (baud / 10 bytes per second). Time is the simulator's: from
// the FLASH_BEGIN request to the answer of the last block. Prints figures; not
// a pass/fail test. An argument such as "stub-921600-4M" runs one cell.

#include "support/simulated_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

namespace {

struct Cell {
    bool stub;
    int baud;
    int mebibytes;
    QString name() const
    {
        return QStringLiteral("%1-%2-%3M").arg(stub ? "stub" : "rom").arg(baud).arg(mebibytes);
    }
};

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
    SimulatedBoard board(RomPersonality::esp32(), knobs);
    const QByteArray image = seededImage(qsizetype(cell.mebibytes) * 1024 * 1024, 2024);
    QElapsedTimer wall;
    wall.start();
    try {
        const ChipDefinition &chip = board.connectAndDetect();
        if (cell.stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        if (cell.baud != SerialTransport::defaultBaudRate)
            board.loader.changeBaud(chip, cell.baud);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
    } catch (const std::exception &error) {
        std::printf("%-18s failed: %s\n", qPrintable(cell.name()), qPrintable(flasherFailureText(error)));
        return false;
    }
    const bool same = board.chip.flash(0x1000, quint32(image.size())) == image;
    const auto duration = board.chip.lastWriteDuration();
    if (!duration || !same) {
        std::printf("%-18s no verified write\n", qPrintable(cell.name()));
        return false;
    }
    const double seconds = std::chrono::duration<double>(*duration).count();
    const double throughput = double(image.size()) / seconds;
    const double limit = cell.baud / 10.0;
    std::printf("%-18s %9.1f s simulated  %9.0f B/s  %5.1f %% of the wire limit  (%lld ms wall)\n",
                qPrintable(cell.name()), seconds, throughput, 100.0 * throughput / limit,
                static_cast<long long>(wall.elapsed()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<Cell> cells;
    for (const bool stub : {true, false}) {
        for (const int baud : {115200, 921600}) {
            for (const int mib : {1, 4})
                cells.append({stub, baud, mib});
        }
    }
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty()) {
        QList<Cell> picked;
        for (const Cell &cell : cells) {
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
    for (const Cell &cell : cells)
        ok = run(cell) && ok;
    return ok ? 0 : 1;
}
