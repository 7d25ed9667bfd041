// Start-up of the app against an empty Qt Widgets window, in the same run: the
// time from starting the process until its window is mapped on the X server,
// each with a fresh HOME, alternating, median of several (and the median of
// the ratios within each back-to-back pair). Run it under an X
// server and one session bus, inside the loopback-only namespace like any run
// of the app: `xvfb-run -a dbus-run-session -- bench_startup`.
// Prints figures; not a pass/fail test. Aim: the app within 1.5x. It also
// lists the shared libraries the app has mapped at its map beyond the empty
// window's: each costs loading and relocation before the first frame.
// Arguments name other builds of the app ([label=]path; the label defaults to
// the build folder's name), timed in the same rounds, each against this one:
// what it costs more, as the median of the differences within each round.
// That is how the module is measured: a build with ALTROVA_LINK_MODULES=webengine
// against the normal one, e.g. `bench_startup build-link-webengine/src/altrova`
// (`--runs N` for more rounds than 25 on a busy machine).

#include "support/x_map_watcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Start {
    double wallMs = -1;
    double cpuMs = 0; // user and system time of the child, up to a moment after the map
    QSet<QString> libraries; // shared objects mapped at the map
};

double childCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

Start startOnce(MapWatcher &watcher, const QString &program)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = childCpuMs();
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    const bool mapped = watcher.waitForMap(timer, 20000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    Start start;
    if (mapped)
        start.libraries = processLibraries(process.processId());
    process.kill();
    process.waitForFinished(5000);
    // The X server tears the window down after the program is gone; the next
    // start does not share the machine with that.
    QThread::msleep(150);
    start.wallMs = mapped ? ms : -1;
    start.cpuMs = childCpuMs() - cpuBefore;
    return start;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Program {
    QString label;
    QString path;
    QSet<QString> libraries; // from the untimed start
    std::vector<double> wall, cpu;
};

// A label for a build given by path: the folder above src/, e.g. build-link-network.
QString labelOf(const QString &argument)
{
    const int eq = argument.indexOf(QLatin1Char('='));
    if (eq > 0)
        return argument.left(eq);
    QDir dir = QFileInfo(argument).absoluteDir();
    if (dir.dirName() == QLatin1String("src"))
        dir.cdUp();
    return dir.dirName();
}

QString pathOf(const QString &argument)
{
    const int eq = argument.indexOf(QLatin1Char('='));
    return eq > 0 ? argument.mid(eq + 1) : argument;
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no X server: run it as `xvfb-run -a %s`\n", argv[0]);
        return 1;
    }
    // [0] the empty window, [1] this build's app, then the builds named.
    std::vector<Program> programs{{QStringLiteral("empty Qt Widgets window"), QStringLiteral(ALTROVA_EMPTY_WINDOW_PATH), {}, {}, {}},
                                  {QStringLiteral("app"), QStringLiteral(ALTROVA_APP_PATH), {}, {}, {}}};
    // Starts vary by several milliseconds on a busy machine: enough of them for a steady median.
    int runs = 25;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--runs") && i + 1 < argc) {
            runs = std::max(1, QString::fromLocal8Bit(argv[++i]).toInt());
            continue;
        }
        if (!QFileInfo(pathOf(argument)).isExecutable()) {
            std::fprintf(stderr, "not a program: %s\n", qPrintable(pathOf(argument)));
            return 1;
        }
        programs.push_back({labelOf(argument), pathOf(argument), {}, {}, {}});
    }
    const int kRuns = runs;
    // One untimed start each fills the file cache.
    for (Program &program : programs)
        program.libraries = startOnce(watcher, program.path).libraries;
    // Each round starts every program once, back to back; the order turns by
    // one each round, so that none is always the first after a pause.
    const size_t n = programs.size();
    for (int i = 0; i < kRuns; ++i) {
        for (size_t k = 0; k < n; ++k) {
            Program &program = programs[(k + size_t(i)) % n];
            const Start started = startOnce(watcher, program.path);
            program.wall.push_back(started.wallMs);
            program.cpu.push_back(started.cpuMs);
        }
    }
    for (const Program &program : programs) {
        if (std::count(program.wall.begin(), program.wall.end(), -1.0)) {
            std::fprintf(stderr, "a window never came up: %s\n", qPrintable(program.label));
            return 1;
        }
    }
    const Program &empty = programs[0];
    const Program &self = programs[1];
    const double e = median(empty.wall);
    const double ec = median(empty.cpu);
    std::printf("start until the window is mapped, median of %d, fresh HOME each\n", kRuns);
    std::printf("%-34s %12s %18s\n", "", "wall", "CPU (user+sys)");
    std::printf("%-34s %9.1f ms %15.1f ms\n", qPrintable(empty.label), e, ec);
    for (size_t k = 1; k < n; ++k)
        std::printf("%-34s %9.1f ms %15.1f ms\n", qPrintable(programs[k].label), median(programs[k].wall), median(programs[k].cpu));
    // Each round starts all back to back, so a machine that slows down for a
    // while slows them alike: the ratio within each round leaves that out.
    for (size_t k = 1; k < n; ++k) {
        const Program &p = programs[k];
        std::vector<double> pairWall, pairCpu;
        for (int i = 0; i < kRuns; ++i) {
            pairWall.push_back(p.wall[i] / empty.wall[i]);
            pairCpu.push_back(p.cpu[i] / empty.cpu[i]);
        }
        std::printf("%-34s %11.2fx %17.2fx   (ratio %.2fx, %.2fx CPU)\n", qPrintable(p.label + QStringLiteral(" / empty, pairs")),
                    median(pairWall), median(pairCpu), median(p.wall) / e, median(p.cpu) / ec);
    }
    if (n > 2) {
        std::printf("against the app, median of the differences within each round (quartiles), share of the app's start:\n");
        const double a = median(self.wall);
        for (size_t k = 2; k < n; ++k) {
            const Program &p = programs[k];
            std::vector<double> diffWall, diffCpu;
            for (int i = 0; i < kRuns; ++i) {
                diffWall.push_back(p.wall[i] - self.wall[i]);
                diffCpu.push_back(p.cpu[i] - self.cpu[i]);
            }
            std::printf("%-34s %+7.1f ms [%+.1f, %+.1f] %5.1f%%   CPU %+7.1f ms [%+.1f, %+.1f]\n", qPrintable(p.label),
                        median(diffWall), quantile(diffWall, 0.25), quantile(diffWall, 0.75), 100.0 * median(diffWall) / a,
                        median(diffCpu), quantile(diffCpu, 0.25), quantile(diffCpu, 0.75));
        }
    }
    QStringList extra = (self.libraries - empty.libraries).values();
    extra.sort();
    std::printf("shared libraries mapped at the map: empty window %d, app %d; the app's beyond the empty window's:\n  %s\n",
                int(empty.libraries.size()), int(self.libraries.size()), qPrintable(extra.join(QLatin1Char(' '))));
    for (size_t k = 2; k < n; ++k) {
        QStringList more = (programs[k].libraries - self.libraries).values();
        more.sort();
        std::printf("%s maps %d more: %s\n", qPrintable(programs[k].label), int(more.size()), qPrintable(more.join(QLatin1Char(' '))));
    }
    return 0;
}
