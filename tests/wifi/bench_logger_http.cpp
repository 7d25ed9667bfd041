// Downloads a 4 MiB flash image and a 256-row flights list from the fake
// logger on loopback, through our client and through curl, and prints both.

#include "fakes/fake_logger_http.h"
#include "support/blocking_wait.h"
#include "utils/async/clock.h"
#include "utils/http/http_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

FakeLoggerHttp *g_server = nullptr;

struct Sample {
    double seconds;
    double firstByteSeconds;
    qint64 bytes;
};
std::map<std::string, std::vector<Sample>> g_samples;

QByteArray flashImage()
{
    QByteArray image(4 * 1024 * 1024, '\0');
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
    for (int i = 1; i <= 256; ++i)
        csv += QByteArray::number(i) + ';' + QByteArray::number(1700000000 + i * 600) + ";9;" + QByteArray::number(i % 60)
            + ';' + QByteArray::number(800 + i) + ";5105;F5J;Pilot " + QByteArray::number(i) + '\n';
    return csv;
}

void runOurs(benchmark::State &state, const char *path, const std::string &key)
{
    HttpClient::Options options;
    options.connectTimeout = std::chrono::milliseconds(10000);
    options.receiveTimeout = std::chrono::milliseconds(300000);
    HttpClient client(Clock::system(), options);
    const QUrl url = g_server->url(QString::fromLatin1(path));
    for (auto _ : state) {
        QElapsedTimer timer;
        qint64 firstByteNs = -1;
        HttpRequest request;
        request.headers = {{"Connection", "close"}, {"Accept-Encoding", "identity"}};
        request.onReceiveProgress = [&](qint64, qint64) {
            if (firstByteNs < 0)
                firstByteNs = timer.nsecsElapsed();
        };
        timer.start();
        const HttpResponse response = blockingWait(client.get(url, request));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        g_samples[key].push_back({seconds, double(firstByteNs) / 1e9, response.body.size()});
        benchmark::DoNotOptimize(response.body.constData());
    }
}

void runCurl(benchmark::State &state, const char *path, const std::string &key)
{
    const QString url = g_server->url(QString::fromLatin1(path)).toString();
    for (auto _ : state) {
        QProcess curl;
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                    QStringLiteral("Accept-Encoding: identity"), QStringLiteral("-w"),
                    QStringLiteral("%{time_starttransfer} %{time_total} %{size_download}"), url});
        if (!curl.waitForStarted(5000)) {
            state.SkipWithError("curl did not start");
            return;
        }
        loop.exec(); // the fake server answers on this loop
        const QList<QByteArray> parts = curl.readAllStandardOutput().split(' ');
        if (parts.size() != 3) {
            state.SkipWithError("unexpected curl output");
            return;
        }
        const double total = parts[1].toDouble();
        state.SetIterationTime(total);
        g_samples[key].push_back({total, parts[0].toDouble(), parts[2].toLongLong()});
    }
}

void BM_Client_FlashImage(benchmark::State &s) { runOurs(s, "/downloadFlash", "client flash"); }
void BM_Curl_FlashImage(benchmark::State &s) { runCurl(s, "/downloadFlash", "curl flash"); }
void BM_Client_FlightsList(benchmark::State &s) { runOurs(s, "/FLT_records.txt", "client list"); }
void BM_Curl_FlightsList(benchmark::State &s) { runCurl(s, "/FLT_records.txt", "curl list"); }

BENCHMARK(BM_Client_FlashImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Curl_FlashImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Client_FlightsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Curl_FlightsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

struct Summary {
    double seconds;
    double firstByte;
    qint64 bytes;
};

Summary median(std::vector<Sample> samples)
{
    if (samples.empty())
        return {0, 0, 0};
    auto mid = samples.begin() + qsizetype(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end(),
                     [](const Sample &a, const Sample &b) { return a.seconds < b.seconds; });
    Summary s{mid->seconds, 0, mid->bytes};
    std::vector<double> fb;
    for (const auto &x : samples)
        fb.push_back(x.firstByteSeconds);
    std::nth_element(fb.begin(), fb.begin() + qsizetype(fb.size() / 2), fb.end());
    s.firstByte = fb[fb.size() / 2];
    return s;
}

void printComparison(const char *what, const std::string &ours, const std::string &theirs)
{
    const Summary a = median(g_samples[ours]);
    const Summary b = median(g_samples[theirs]);
    const auto mbps = [](const Summary &s) { return s.seconds > 0 ? double(s.bytes) / s.seconds / 1e6 : 0.0; };
    std::printf("%-14s %10lld bytes | client %8.1f MB/s, %7.3f ms total, first byte %7.3f ms | "
                "curl %8.1f MB/s, %7.3f ms total, first byte %7.3f ms | client/curl time %.2fx\n",
                what, static_cast<long long>(a.bytes), mbps(a), a.seconds * 1e3, a.firstByte * 1e3, mbps(b),
                b.seconds * 1e3, b.firstByte * 1e3, b.seconds > 0 ? a.seconds / b.seconds : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeLoggerHttp server;
    g_server = &server;
    server.on("/downloadFlash", FakeLoggerHttp::text(flashImage(), 200, "application/octet-stream"));
    server.on("/FLT_records.txt", FakeLoggerHttp::chunked(flightsList(), 1024));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians on loopback (same fake server, same replies):\n");
    printComparison("flash image", "client flash", "curl flash");
    printComparison("flights list", "client list", "curl list");
    return 0;
}
