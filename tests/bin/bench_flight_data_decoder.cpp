// Throughput of the flight-log decoder over a full 16 MiB image with 256 flights
// (MB/s of image), then one flight of 1,000,000 samples: the decode, the flight
// data map built from it and the chart page's script written from the map,
// each beside the decode, with the memory the map holds. Prints figures; not a
// pass/fail test. Aim: the map and the script each within 3x the decode.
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
};

// Wall time of `work` in ms over kRuns runs; `reset` runs untimed after each
// (it frees what the run built).
Timing time(const std::function<void()> &work, const std::function<void()> &reset)
{
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        reset();
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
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

void printOneFlight(quint16 dataVer)
{
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(oneFlightImage(dataVer));
    const FlightMetadata &m = file.flights.first();
    const DecodedFlight flight = file.decodeFlight(m);
    const QJsonObject map = flight.toFlightDataJson();
    if (map != flightmap::perValueMap(flight)
        || compactJson(map) != QJsonDocument(map).toJson(QJsonDocument::Compact)) {
        std::fprintf(stderr, "the fast paths differ from the public API's\n");
        std::exit(1);
    }

    DecodedFlight decoded;
    QJsonObject built;
    QByteArray json;
    QString script;
    const auto freeAll = [&] {
        decoded = {};
        built = {};
        json = {};
        script = {};
    };
    const Timing decode = time([&] { decoded = file.decodeFlight(m); }, freeAll);
    const Timing mapFast = time([&] { built = flight.toFlightDataJson(); }, freeAll);
    const Timing mapBefore = time([&] { built = flightmap::perValueMap(flight); }, freeAll);
    const Timing jsonFast = time([&] { json = compactJson(map); }, freeAll);
    const Timing jsonBefore = time([&] { json = QJsonDocument(map).toJson(QJsonDocument::Compact); }, freeAll);
    const Timing scriptFast = time([&] { script = WebViewPlotlyView::plotScript(map); }, freeAll);
    const Timing scriptBefore = time(
        [&] {
            script = QStringLiteral("window.postMessage({ function: 'plotFlightData', args: [")
                + QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)) + QStringLiteral("] }, '*');");
        },
        freeAll);

    std::printf("\none flight, data_ver %d: %lld samples, %d runs each (median, best)\n", dataVer,
                qint64(flight.records.size()), kRuns);
    const auto row = [&](const char *what, const Timing &t) {
        std::printf("  %-44s %8.1f ms %8.1f ms %7.2fx decode\n", what, t.median, t.best, t.median / decode.median);
    };
    row("decode (DecodedFlightFile::decodeFlight)", decode);
    row("flight data map (toFlightDataJson)", mapFast);
    row("  before: a QJsonArray per row", mapBefore);
    row("map JSON text (compactJson)", jsonFast);
    row("  before: QJsonDocument::toJson", jsonBefore);
    row("page script (WebViewPlotlyView::plotScript)", scriptFast);
    row("  before: QJsonDocument, fromUtf8, +", scriptBefore);
    std::printf("  aim: map and script each within 3x the decode\n");
    printMemory("decoded samples", [&] { return file.decodeFlight(m); });
    printMemory("flight data map", [&] { return flight.toFlightDataJson(); });
    printMemory("  before: a QJsonArray per row", [&] { return flightmap::perValueMap(flight); });
    std::printf("  page script: %.1f MB of UTF-16 (%lld characters)\n",
                WebViewPlotlyView::plotScript(map).size() * 2 / 1e6, qint64(WebViewPlotlyView::plotScript(map).size()));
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
