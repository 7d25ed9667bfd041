// Export of a 100,000-sample data_ver 300 flight as CSV and as XLSX, beside
// LibreOffice converting the same CSV to XLSX. Prints the three times; not a
// pass/fail test. Aim: our XLSX at least 5 times faster than LibreOffice and
// under 1 s on one core, the CSV under 200 ms.

#include "utils/export/flight_export.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

QJsonObject generatedFlight(int samples)
{
    QJsonArray records;
    for (int i = 0; i < samples; ++i) {
        const qint64 t = qint64(i) * 100;
        records.append(QJsonArray{i, t, 500 + (i * 37) % 3000, 1000 + (i % 1000), i / 10, (i * 7) % 400, 120 - (i % 40)});
    }
    QJsonObject map;
    map["FLTnum"] = 12;
    map["data_ver"] = 300;
    map["Firm_ver"] = 5105;
    map["F5J_millis"] = 30000;
    map["F5J_height"] = 1834;
    map["landing_millis"] = 600000;
    map["flight_mins"] = 10;
    map["flight_secs"] = 0;
    map["takeoff_localsecs"] = 1700000000;
    map["serialnumber"] = "AV-12345678";
    map["records"] = records;
    return map;
}

// The best of a few runs, in milliseconds.
template <class F>
double bestOf(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QJsonObject flight = generatedFlight(100000);
    QByteArray csv, xlsx;
    const double csvMs = bestOf(5, [&] { csv = FlightExport::encode(flight, FlightExportFormat::csv, ","); });
    const double xlsxMs = bestOf(5, [&] { xlsx = FlightExport::encode(flight, FlightExportFormat::xlsx, ","); });
    std::printf("CSV export:   %8.1f ms  (%lld bytes; aim < 200 ms)\n", csvMs, static_cast<long long>(csv.size()));
    std::printf("XLSX export:  %8.1f ms  (%lld bytes; aim < 1000 ms)\n", xlsxMs, static_cast<long long>(xlsx.size()));

    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty()) {
        std::printf("LibreOffice:  not installed, no comparison\n");
        return 0;
    }
    QTemporaryDir dir;
    QFile file(dir.filePath("flight.csv"));
    if (!file.open(QIODevice::WriteOnly) || file.write(FlightExport::encode(flight, FlightExportFormat::csv, ".")) < 0)
        return 1;
    file.close();
    const QString profile = QUrl::fromLocalFile(dir.filePath("profile")).toString();
    const QStringList args{"-env:UserInstallation=" + profile, "--headless", "--norestore", "--infilter=CSV:59,34,76,1",
                           "--convert-to", "xlsx", "--outdir", dir.path(), file.fileName()};
    // A first run sets the profile up; the timed run is a warm start.
    QProcess::execute(soffice, args);
    QElapsedTimer timer;
    timer.start();
    const int rc = QProcess::execute(soffice, args);
    const double loMs = timer.nsecsElapsed() / 1e6;
    if (rc != 0 || !QFile::exists(dir.filePath("flight.xlsx"))) {
        std::printf("LibreOffice:  conversion failed (exit %d)\n", rc);
        return 1;
    }
    std::printf("LibreOffice CSV to XLSX: %8.1f ms  (ours is %.1f times faster; aim >= 5)\n", loMs, loMs / xlsxMs);
    return 0;
}
