// Throughput of the flight-log decoder over a full 16 MiB image with 256 flights.
// Prints MB/s (bytes of image per second); not a pass/fail test.

#include "flight_image_builder.h"

#include "utils/bin/flight_data_decoder.h"

#include <benchmark/benchmark.h>

using namespace flightimage;

namespace {

constexpr qsizetype kImageSize = 16 * 1024 * 1024;
constexpr int kFlights = 256;
constexpr qsizetype kPages = (kImageSize - 0x4000) / 4096;
constexpr qsizetype kPagesPerFlight = kPages / kFlights;
constexpr qsizetype kBlocksPerFlight = kPagesPerFlight * 64;

const QByteArray &image()
{
    static const QByteArray bytes = [] {
        Image img(kPages);
        for (int n = 0; n < kFlights; ++n) {
            Slot s;
            s.fltNum = quint32(n + 1);
            s.dataVer = n % 2 ? 300 : 200;
            s.pageOffset = quint32(n * kPagesPerFlight);
            img.slot(n, s);
            QList<QByteArray> blocks;
            blocks.reserve(kBlocksPerFlight);
            for (qsizetype b = 0; b < kBlocksPerFlight; ++b) {
                Full f;
                f.index = quint16(b * 4);
                f.flightNumber = qint16(n + 1);
                f.timeMillis = quint32(10000 + b * 400);
                f.altitude = qint16(b % 2000);
                const Delta d{100, 1, -1, 0, 1, 0, 1500, 20};
                blocks.append(packBlock(f, {d, d, d}));
            }
            img.blocks(n * kPagesPerFlight, blocks);
        }
        QByteArray out = img.bytes();
        out.resize(kImageSize, char(0xFF));
        return out;
    }();
    return bytes;
}

void fromBytes(benchmark::State &state)
{
    const QByteArray &bytes = image();
    for (auto _ : state) {
        const DecodedFlightFile file = DecodedFlightFile::fromBytes(bytes);
        benchmark::DoNotOptimize(file.flights.size());
        if (file.bytes.constData() != bytes.constData()) {
            state.SkipWithError("fromBytes copied the image");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void decodeEveryFlight(benchmark::State &state)
{
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image());
    qint64 samples = 0;
    for (auto _ : state) {
        for (const FlightMetadata &m : file.flights) {
            const DecodedFlight flight = file.decodeFlight(m);
            samples += flight.records.size();
            benchmark::DoNotOptimize(flight.records.constData());
        }
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void decodeEveryFlightToFlightDataMap(benchmark::State &state)
{
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image());
    qint64 samples = 0;
    for (auto _ : state) {
        for (const FlightMetadata &m : file.flights) {
            const DecodedFlight flight = file.decodeFlight(m);
            const QJsonObject map = flight.toFlightDataJson();
            samples += flight.records.size();
            benchmark::DoNotOptimize(map.size());
        }
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(fromBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeEveryFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEveryFlightToFlightDataMap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
