// Throughput of the flight-log decoder over a full 16 MiB image with 256 flights
// (MB/s of image), then one flight of 1,000,000 samples: the decode, the flight
// data map built from it and the chart page's script written from the map,
// each beside the decode, on memory the heap reuses and on fresh pages, with
// the memory the map holds. Prints figures; not a pass/fail test. Aim: the map
// and the script each within 3x the decode.
// `--benchmark_filter=^$` prints the one-flight table alone.

#include "flight_image_builder.h"
#include "flight_map_reference.h"

#include "utils/bin/flight_data_decoder.h"
#include "utils/json_containers.h"
#include "views/chart/web_view_plotly_view.h"

#include <QFile>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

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
            const FlightDataMap map = flight.toFlightDataJson();
            samples += flight.records.size();
            benchmark::DoNotOptimize(map.recordCount());
        }
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(fromBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeEveryFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEveryFlightToFlightDataMap)->Unit(benchmark::kMillisecond);

namespace {

constexpr qsizetype kOneFlightSamples = 1000000;
constexpr int kRuns = 7;

// One flight of kOneFlightSamples samples (four per block) from page 0.
QByteArray oneFlightImage(quint16 dataVer)
{
    constexpr qsizetype blocks = kOneFlightSamples / 4;
    Image img((blocks * 64 + 4095) / 4096);
    Slot s;
    s.dataVer = dataVer;
    s.serial = QByteArray("AV0042", 6);
    img.slot(0, s);
    QList<QByteArray> packed;
    packed.reserve(blocks);
    for (qsizetype b = 0; b < blocks; ++b) {
        Full f;
        f.index = quint16(b * 4);
        f.timeMillis = quint32(10000 + b * 400);
        f.altitude = qint16(b % 2000 - 50);
        f.voltage = qint16(126 - b % 40);
        f.current = qint16(b % 300);
        f.energyOrPwmOut = quint16(b % 5000);
        const Delta d{100, 1, -1, -1, 2, 0, 1500, quint16(b % 5000)};
        packed.append(packBlock(f, {d, d, d}));
    }
    img.blocks(0, packed);
    return img.bytes();
}

struct Timing {
    double median = 0;
    double best = 0;
    long faults = 0; // page faults of the median run: pages touched for the first time
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Wall time of `work` in ms over kRuns runs; `reset` runs untimed after each
// (it frees what the run built).
Timing time(const std::function<void()> &work, const std::function<void()> &reset)
{
    std::vector<std::pair<double, long>> runs;
    for (int i = 0; i < kRuns; ++i) {
        const long faults = minorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        runs.emplace_back(ms, minorFaults() - faults);
        reset();
    }
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2].first, runs.front().first, runs[runs.size() / 2].second};
}

// Resident and peak resident set, MB, from /proc (Linux).
double statusMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// Memory `build` leaves resident while its result lives, and the peak above
// the start while it runs.
template <typename Build>
void printMemory(const char *what, Build build)
{
    malloc_trim(0); // freed heap pages back to the system, so they do not count
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // the peak starts again from now
    clear.close();
    const double before = statusMb("VmRSS:");
    {
        const auto kept = build();
        const double held = statusMb("VmRSS:") - before;
        const double peak = statusMb("VmHWM:") - before;
        std::printf("  %-44s %8.1f MB held  %8.1f MB peak\n", what, held, peak);
    }
}

// Where the big blocks of a run come from. The decode, the map and the script
// each write tens of megabytes; on fresh pages the first touch of each page
// costs about as much as the work. Every job of a table runs in the same
// regime, so that none is compared on warm memory with another on cold.
enum class Memory {
    reused, // the heap keeps what it freed and hands it out again
    fresh,  // every block over 256 KiB is mapped anew, every run
};

void enter(Memory memory)
{
    if (memory == Memory::reused) {
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the largest it takes
        // 1.2 GB of heap touched and freed: room for any block below.
        std::vector<void *> blocks;
        blocks.reserve(1200000);
        for (int i = 0; i < 1200000; ++i) {
            blocks.push_back(std::malloc(1000));
            std::memset(blocks.back(), 1, 1000);
        }
        for (void *b : blocks)
            std::free(b);
    } else {
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        malloc_trim(0);
    }
}

struct OneFlightTimings {
    Timing decode, mapFast, mapJsonRows, mapBefore, jsonFast, jsonOfRows, jsonBefore, scriptFast, scriptOfRows,
        scriptBefore;
};

OneFlightTimings timeOneFlight(const DecodedFlightFile &file, const DecodedFlight &flight, const FlightDataMap &map,
                               const QJsonObject &jsonMap, Memory memory)
{
    const FlightMetadata &m = file.flights.first();
    DecodedFlight decoded;
    FlightDataMap mapped;
    QJsonObject built;
    QByteArray json;
    QString script;
    const auto freeAll = [&] {
        decoded = {};
        mapped = {};
        built = {};
        json = {};
        script = {};
        if (memory == Memory::fresh)
            malloc_trim(0); // freed pages go back: the next run touches new ones
    };
    OneFlightTimings t;
    t.decode = time([&] { decoded = file.decodeFlight(m); }, freeAll);
    t.mapFast = time([&] { mapped = flight.toFlightDataJson(); }, freeAll);
    t.mapJsonRows = time([&] { built = map.toJsonObject(); }, freeAll);
    t.mapBefore = time([&] { built = flightmap::perValueMap(flight); }, freeAll);
    t.jsonFast = time([&] { json = map.toCompactJson(); }, freeAll);
    t.jsonOfRows = time([&] { json = compactJson(jsonMap); }, freeAll);
    t.jsonBefore = time([&] { json = QJsonDocument(jsonMap).toJson(QJsonDocument::Compact); }, freeAll);
    t.scriptFast = time([&] { script = WebViewPlotlyView::plotScript(map); }, freeAll);
    t.scriptOfRows = time([&] { script = WebViewPlotlyView::plotScript(FlightDataMap(jsonMap)); }, freeAll);
    t.scriptBefore = time(
        [&] {
            script = QStringLiteral("window.postMessage({ function: 'plotFlightData', args: [")
                + QString::fromUtf8(QJsonDocument(jsonMap).toJson(QJsonDocument::Compact))
                + QStringLiteral("] }, '*');");
        },
        freeAll);
    return t;
}

void printOneFlight(quint16 dataVer)
{
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(oneFlightImage(dataVer));
    const FlightMetadata &m = file.flights.first();
    const DecodedFlight flight = file.decodeFlight(m);
    const FlightDataMap map = flight.toFlightDataJson();
    const QJsonObject jsonMap = map.toJsonObject();
    if (jsonMap != flightmap::perValueMap(flight)
        || map.toCompactJson() != QJsonDocument(jsonMap).toJson(QJsonDocument::Compact)) {
        std::fprintf(stderr, "the fast paths differ from the public API's\n");
        std::exit(1);
    }

    enter(Memory::reused);
    const OneFlightTimings warm = timeOneFlight(file, flight, map, jsonMap, Memory::reused);
    enter(Memory::fresh);
    const OneFlightTimings cold = timeOneFlight(file, flight, map, jsonMap, Memory::fresh);

    std::printf("\none flight, data_ver %d: %lld samples, %d runs each, median (best), page faults\n", dataVer,
                qint64(flight.records.size()), kRuns);
    std::printf("  %-44s %34s %34s\n", "", "memory the heap reused", "fresh pages (first touch)");
    const auto row = [&](const char *what, Timing OneFlightTimings::*job) {
        const Timing &w = warm.*job;
        const Timing &c = cold.*job;
        std::printf("  %-44s %7.1f ms (%6.1f) %6.2fx %6ldpf %7.1f ms (%6.1f) %6.2fx %6ldpf\n", what, w.median, w.best,
                    w.median / warm.decode.median, w.faults, c.median, c.best, c.median / cold.decode.median,
                    c.faults);
    };
    row("decode (DecodedFlightFile::decodeFlight)", &OneFlightTimings::decode);
    row("flight data map (toFlightDataJson)", &OneFlightTimings::mapFast);
    row("  its rows as JSON arrays (toJsonObject)", &OneFlightTimings::mapJsonRows);
    row("  before: a QJsonArray per row", &OneFlightTimings::mapBefore);
    row("map JSON text (toCompactJson)", &OneFlightTimings::jsonFast);
    row("  of JSON array rows (compactJson)", &OneFlightTimings::jsonOfRows);
    row("  before: QJsonDocument::toJson", &OneFlightTimings::jsonBefore);
    row("page script (WebViewPlotlyView::plotScript)", &OneFlightTimings::scriptFast);
    row("  of JSON array rows", &OneFlightTimings::scriptOfRows);
    row("  before: QJsonDocument, fromUtf8, +", &OneFlightTimings::scriptBefore);
    const auto within = [](const OneFlightTimings &t) {
        return t.mapFast.median <= 3 * t.decode.median && t.scriptFast.median <= 3 * t.decode.median;
    };
    std::printf("  aim: map and script each within 3x the decode (%s with memory reused, %s on fresh pages)\n",
                within(warm) ? "met" : "missed", within(cold) ? "met" : "missed");
    printMemory("decoded samples", [&] { return file.decodeFlight(m); });
    printMemory("flight data map (shares the samples)", [&] { return flight.toFlightDataJson(); });
    printMemory("  its rows as JSON arrays (toJsonObject)", [&] { return map.toJsonObject(); });
    printMemory("  before: a QJsonArray per row", [&] { return flightmap::perValueMap(flight); });
    const QString shown = WebViewPlotlyView::plotScript(map);
    std::printf("  page script: %.1f MB of UTF-16 (%lld characters)\n", shown.size() * 2 / 1e6,
                qint64(shown.size()));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printOneFlight(300);
    printOneFlight(200);
    return 0;
}
