// Times the logger API rows that move the most bytes (the 4 MiB flash image and
// a 256-row flights list), each straight and through the raw-socket fallback a
// real logger's padded chunk lines trigger, and curl on the same replies. The
// fake logger runs on a thread of its own, so the client's figure holds only
// the client's work.

#include "fakes/fake_logger_http.h"
#include "services/wifi/logger_http_api.h"
#include "support/blocking_wait.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/value_notifier.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The same content served two ways: plainly, and with the logger's padded chunk-size lines.
struct Servers {
    FakeLoggerHttp *plain = nullptr;
    FakeLoggerHttp *quirky = nullptr;
};
// main fills both pointers from the server thread before the benchmarks run, and deletes the
// servers on that thread afterwards. The benchmark functions only read them.
Servers g_servers;

// One timed transfer: seconds it took, body bytes it delivered, and whether the client accepted
// the reply. A failed transfer is kept too, so that the summary can tell a refusal from a row that
// did not run.
struct Sample {
    double seconds;
    qint64 bytes;
    bool ok;
};
// Samples by row key. The key strings passed by the BM_ functions must match the ones main gives
// printRow, because a key that differs reads as an empty row and not as an error.
std::map<std::string, std::vector<Sample>> g_samples;

QByteArray flashImage()
{
    QByteArray image(4 * 1024 * 1024, '\0');
    // A xorshift generator with a fixed seed gives the same bytes on each run. The seed must not
    // be 0: shifts and xors of 0 stay 0, and the image would be one repeated byte.
    quint32 x = 2463534242u;
    for (char &c : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return image;
}

QByteArray flightsList()
{
    QByteArray csv = "FLTnum;takeoff_localsecs;flight_mins;flight_secs;F5J_height;Firm_ver;task;pilot\n";
    // Row 1 starts at 1700000600 with 1 second and height 801; row 60 wraps its seconds back to 0.
    for (int i = 1; i <= 256; ++i)
        csv += QByteArray::number(i) + ';' + QByteArray::number(1700000000 + i * 600) + ";9;" + QByteArray::number(i % 60)
            + ';' + QByteArray::number(800 + i) + ";5105;F5J;Pilot " + QByteArray::number(i) + '\n';
    return csv;
}

enum class Row { flash, flightsList };

// Times one logger API call per iteration and hands the measured time to the library. The quirky
// server sends the same content, so the difference between the two runs is the cost of the refused
// strict read plus the raw one.
void runApi(benchmark::State &state, Row row, bool quirky, const std::string &key)
{
    FakeLoggerHttp *server = quirky ? g_servers.quirky : g_servers.plain;
    const QString address = server->address();
    IntValueNotifier progress;
    LoggerHttpApi api(Clock::system(), [address] { return std::optional<QString>(address); }, progress);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qint64 bytes = 0;
        bool ok = true;
        try {
            // Both branches report body bytes. The list comes back as text, so it is turned into
            // UTF-8 again to count them, and that small conversion falls inside the measured time.
            if (row == Row::flash)
                bytes = blockingWait(api.downloadFlash()).size();
            else
                bytes = blockingWait(api.fetchFlightsCsv()).toUtf8().size();
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            ok = false;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        g_samples[key].push_back({seconds, bytes, ok});
        // SkipWithError does not leave a range-based loop by itself, so the function has to
        // return. The failed sample is already stored by then.
        if (!ok)
            return;
    }
}

// Times curl on the same reply. The figure is the total curl reports for the transfer, so starting
// the process does not count against it.
void runCurl(benchmark::State &state, const char *path, bool quirky, const std::string &key)
{
    FakeLoggerHttp *server = quirky ? g_servers.quirky : g_servers.plain;
    const QString url = server->url(QString::fromLatin1(path)).toString();
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                            QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"),
                                            QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}"), url});
        // This also returns false when curl could not be started. No sample is stored here, so on
        // a machine without curl the summary shows the row as not run.
        if (!curl.waitForFinished(60000)) {
            state.SkipWithError("curl did not finish");
            return;
        }
        // The -w format prints two fields, for example "0.004120 4194304", so a good run splits
        // into exactly two parts: seconds and body bytes.
        const QList<QByteArray> parts = curl.readAllStandardOutput().split(' ');
        const bool ok = curl.exitCode() == 0 && parts.size() == 2;
        const double total = ok ? parts[0].toDouble() : 0.0;
        state.SetIterationTime(ok ? total : 1e-9);
        g_samples[key].push_back({total, ok ? parts[1].toLongLong() : 0, ok});
        if (!ok) {
            state.SkipWithError("curl refused the reply");
            return;
        }
    }
}

void BM_Api_Flash(benchmark::State &s) { runApi(s, Row::flash, false, "api flash"); }
void BM_Curl_Flash(benchmark::State &s) { runCurl(s, "/downloadFlash", false, "curl flash"); }
void BM_Api_FlashFallback(benchmark::State &s) { runApi(s, Row::flash, true, "api flash padded"); }
void BM_Curl_FlashPadded(benchmark::State &s) { runCurl(s, "/downloadFlash", true, "curl flash padded"); }
void BM_Api_FlightsList(benchmark::State &s) { runApi(s, Row::flightsList, false, "api list"); }
void BM_Curl_FlightsList(benchmark::State &s) { runCurl(s, "/FLT_records.txt", false, "curl list"); }
void BM_Api_FlightsListFallback(benchmark::State &s) { runApi(s, Row::flightsList, true, "api list padded"); }
void BM_Curl_FlightsListPadded(benchmark::State &s) { runCurl(s, "/FLT_records.txt", true, "curl list padded"); }

// UseManualTime makes the library report the times set by SetIterationTime. The fixed iteration
// count gives each flash row 20 samples per run, and each list row 50.
BENCHMARK(BM_Api_Flash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Curl_Flash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Api_FlashFallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Curl_FlashPadded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Api_FlightsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Curl_FlightsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Api_FlightsListFallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Curl_FlightsListPadded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Takes the samples by value because it removes and reorders them. "ran" is set before the failed
// ones are dropped, so an empty result with ran true means that each attempt was refused.
std::optional<Sample> median(std::vector<Sample> samples, bool &ran)
{
    ran = !samples.empty();
    std::erase_if(samples, [](const Sample &s) { return !s.ok; });
    if (samples.empty())
        return std::nullopt;
    // With an even count this picks the upper of the two middle samples: of 20 it is index 10, the
    // 11th fastest.
    auto mid = samples.begin() + qsizetype(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end(),
                     [](const Sample &a, const Sample &b) { return a.seconds < b.seconds; });
    return *mid;
}

std::string figure(const std::optional<Sample> &s, bool ran)
{
    // Both placeholders are padded with blanks to keep the columns aligned.
    if (!s)
        return ran ? "  (refused the reply)     " : "  (not run)               ";
    // Megabytes are decimal here: 4194304 bytes in 0.010 s print as 419.4 MB/s and 10.000 ms.
    char text[64];
    std::snprintf(text, sizeof text, "%8.1f MB/s %8.3f ms", s->seconds > 0 ? double(s->bytes) / s->seconds / 1e6 : 0.0,
                  s->seconds * 1e3);
    return text;
}

void printRow(const char *what, const std::string &ours, const std::string &theirs)
{
    // Looking up a missing key in g_samples adds an empty vector, which median reports as not run.
    // That is what a row left out by a benchmark filter looks like.
    bool ranA = false;
    bool ranB = false;
    const auto a = median(g_samples[ours], ranA);
    const auto b = median(g_samples[theirs], ranB);
    std::printf("%-24s %10lld bytes | api %s | curl %s", what, static_cast<long long>(a ? a->bytes : 0),
                figure(a, ranA).c_str(), figure(b, ranB).c_str());
    // A ratio above 1 means the API took longer than curl. It is left out unless both sides have
    // an accepted sample.
    if (a && b && b->seconds > 0)
        std::printf(" | api/curl time %.2fx", a->seconds / b->seconds);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The fallback announces itself on every run; keep the figures readable.
    setDebugPrintFunction([](const QString &, std::optional<int>) {});
    QThread serverThread;
    serverThread.setObjectName(QStringLiteral("fake logger"));
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    const QByteArray image = flashImage();
    const QByteArray list = flightsList();
    // The servers are created on the thread that will run them, since Qt sockets belong to the
    // thread they are made in. The blocking call returns once both pointers are set, and keeps the
    // captured image and list alive meanwhile.
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            g_servers.plain = new FakeLoggerHttp;
            g_servers.plain->on("/downloadFlash", FakeLoggerHttp::text(image, 200, "application/octet-stream"));
            g_servers.plain->on("/FLT_records.txt", FakeLoggerHttp::chunked(list, 1024));
            g_servers.quirky = new FakeLoggerHttp;
            g_servers.quirky->on("/downloadFlash", FakeLoggerHttp::chunked(image, 4096, "  ", " "));
            g_servers.quirky->on("/FLT_records.txt", FakeLoggerHttp::chunked(list, 1024, "  ", " "));
        },
        Qt::BlockingQueuedConnection);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians on loopback, fake logger on its own thread (same replies for both clients):\n");
    printRow("flash image", "api flash", "curl flash");
    printRow("flash image, padded", "api flash padded", "curl flash padded");
    printRow("flights list", "api list", "curl list");
    printRow("flights list, padded", "api list padded", "curl list padded");

    // The servers are deleted on their own thread while its event loop still runs. Only then may
    // the thread be told to quit, and it must have finished before serverThread is destroyed.
    QMetaObject::invokeMethod(
        &serverContext,
        [] {
            delete g_servers.plain;
            delete g_servers.quirky;
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
