// What the command channel itself costs to receive a 1 MiB escaped binary
// reply at MTU 247: end to end through the fake central, and the receive path
// alone (reply assembly plus unstuffing). Prints CPU time per MiB.
#include "support/async_drive.h"
#include "fakes/fake_ble_central.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_reply_deframer.h"
#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/platform_ble_backend.h"
#include "utils/debug_print.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

constexpr int kMiB = 1024 * 1024;
// Both benchmarks use this value, one as the fake logger's MTU and the other to size its slices,
// so their figures stay comparable.
constexpr int kMtu = 247;

// Installed as the debug print function so that log output is dropped instead of adding to the
// measured time.
void quiet(const QString &, std::optional<int>) {}

QByteArray blob()
{
    // Skipping the initial fill is fine because the loop below writes every byte before the array
    // is read.
    QByteArray b(kMiB, Qt::Uninitialized);
    // The fixed seed gives both benchmarks, and every run, the same payload and so the same number
    // of escapes.
    QRandomGenerator gen(42); // random bytes: about 1 in 85 needs an escape
    for (auto &c : b)
        c = char(gen.bounded(256));
    return b;
}

// One iteration moves one MiB, so the CPU column reads as CPU time per MiB.
void reportPerMiB(benchmark::State &state)
{
    // The cast keeps the product in 64 bits: 2048 iterations already make 2^31 bytes, one more
    // than a 32-bit int holds.
    state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
    state.SetLabel("CPU column = CPU time per MiB");
}

// Setup and connecting happen once, before the loop, so the timed part is the request, its reply
// and the decoding.
void BM_EndToEndThroughFakeCentral(benchmark::State &state)
{
    setDebugPrintFunction(&quiet);
    ManualClock clock;
    auto central = std::make_unique<FakeBleCentral>(clock);
    // This reference is still used after central is moved into the backend; the move hands over
    // the pointer and leaves the object where it is.
    FakeBleLogger &logger = central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    logger.mtu = kMtu;
    const QByteArray payload = blob();
    logger.setBinaryReply(QStringLiteral("flight_telemetry"), payload);
    // Backend, link and channel are declared in dependency order, so they are destroyed in reverse
    // and none outlives the clock or the objects it was given.
    PlatformBleBackend backend(std::move(central), clock);
    BleLinkSession link(backend, clock);
    BleCommandChannel channel(link, backend, clock);
    BleScanResult result{QStringLiteral("aa:bb:cc:dd:ee:01"), {}, -60, {{0xFFFF, logger.manufacturerData().mid(2)}}};
    if (!drive(clock, link.connect(*AvBleDevice::tryParse(result)))) {
        state.SkipWithError("connect failed");
        return;
    }
    const BleCommandChannel::Request request{{"cmd", "flight_telemetry"}, {"id", 1}, {"fmt", "cobs"}};
    for (auto _ : state) {
        // Emptying the fake's records each time stops them from piling up across iterations; this
        // small cost is inside the timed loop.
        logger.requests.clear();
        logger.writes.clear();
        logger.writeTimes.clear();
        QByteArray stuffed = drive(clock, channel.sendCommandRaw(request));
        QByteArray decoded = BleCommandChannel::cobsDecode(stuffed);
        benchmark::DoNotOptimize(decoded.data());
        if (decoded.size() != kMiB)
            state.SkipWithError("wrong reply size");
    }
    reportPerMiB(state);
}

void BM_ReceivePathOnly(benchmark::State &state)
{
    // Escaping comes before framing, because the 0x02 and 0x03 added next must stay raw to mark
    // the start and end of the reply.
    QByteArray wire = FakeBleLogger::escape(blob());
    wire.prepend('\x02').append('\x03');
    const int slice = BleCommandChannel::chunkSizeFor(kMtu);
    QList<QByteArray> notifications;
    // Slicing is done ahead of the timed loop; mid() stops at the end of the data, so the last
    // slice may be shorter.
    for (qsizetype off = 0; off < wire.size(); off += slice)
        notifications.append(wire.mid(off, slice));
    for (auto _ : state) {
        // A new deframer per iteration means no partial frame or buffer carries over.
        BleReplyDeframer deframer;
        QByteArray reply;
        for (const QByteArray &n : notifications) {
            auto out = deframer.feed(n);
            if (!out.frames.isEmpty())
                reply = out.frames.first();
        }
        QByteArray decoded = BleCommandChannel::cobsDecode(reply);
        benchmark::DoNotOptimize(decoded.data());
        if (decoded.size() != kMiB)
            state.SkipWithError("wrong reply size");
    }
    reportPerMiB(state);
}

} // namespace

BENCHMARK(BM_EndToEndThroughFakeCentral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePathOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Created before the benchmarks run, since Qt expects an application object to exist first; it
    // refers to argc and argv, which live as long as main.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
