// Start-up of the app against an empty Qt Widgets window, in the same run: the
// time from starting the process until its window is mapped on the X server,
// each with a fresh HOME, alternating, median of several (and the median of
// the ratios within each back-to-back pair). Run it under an X
// server and one session bus, inside the loopback-only namespace like any run
// of the app: `xvfb-run -a dbus-run-session -- bench_startup`.
// Prints figures; not a pass/fail test. Aim: the app within 1.5x. An argument
// names another build of the app to time in its place. It also lists the
// shared libraries the app has mapped at its map beyond the empty window's:
// each costs loading and relocation before the first frame.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Waits for the first top-level window mapped by anyone (the one child runs alone).
class MapWatcher {
public:
    MapWatcher() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }
    bool ok() const { return m_ok; }

    // True once a window of at least 300x300 is mapped, false after the limit.
    bool waitForMap(const QElapsedTimer &since, qint64 limitMs)
    {
        while (since.elapsed() < limitMs) {
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    return false;
                // Asleep until the X server writes: a watcher that spins takes
                // a processor from the program it times.
                pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                poll(&fd, 1, int(std::clamp<qint64>(limitMs - since.elapsed(), 1, 100)));
                continue;
            }
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY && isLarge(reinterpret_cast<xcb_map_notify_event_t *>(event)->window);
            free(event);
            if (mapped)
                return true;
        }
        return false;
    }

private:
    bool isLarge(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        const bool large = g && g->width >= 300 && g->height >= 300;
        free(g);
        return large;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

struct Start {
    double wallMs = -1;
    double cpuMs = 0; // user and system time of the child, up to a moment after the map
    QSet<QString> libraries; // shared objects mapped at the map
};

QSet<QString> mappedLibraries(qint64 pid)
{
    QSet<QString> names;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString name = QFileInfo(QString::fromLocal8Bit(line.mid(slash))).fileName();
        if (name.contains(QLatin1String(".so")))
            names.insert(name);
    }
    return names;
}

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
        start.libraries = mappedLibraries(process.processId());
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no X server: run it as `xvfb-run -a %s`\n", argv[0]);
        return 1;
    }
    const QString appProgram = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ALTROVA_APP_PATH);
    const QString emptyProgram = QStringLiteral(ALTROVA_EMPTY_WINDOW_PATH);
    // Starts vary by several milliseconds on a busy machine: enough of them for a steady median.
    constexpr int kRuns = 25;
    // One untimed start each fills the file cache.
    const QSet<QString> emptyLibraries = startOnce(watcher, emptyProgram).libraries;
    const QSet<QString> appLibraries = startOnce(watcher, appProgram).libraries;
    std::vector<double> appTimes, emptyTimes, appCpu, emptyCpu;
    for (int i = 0; i < kRuns; ++i) {
        const Start empty = startOnce(watcher, emptyProgram);
        const Start started = startOnce(watcher, appProgram);
        emptyTimes.push_back(empty.wallMs);
        emptyCpu.push_back(empty.cpuMs);
        appTimes.push_back(started.wallMs);
        appCpu.push_back(started.cpuMs);
    }
    if (std::count(appTimes.begin(), appTimes.end(), -1.0) || std::count(emptyTimes.begin(), emptyTimes.end(), -1.0)) {
        std::fprintf(stderr, "a window never came up\n");
        return 1;
    }
    const double a = median(appTimes);
    const double e = median(emptyTimes);
    const double ac = median(appCpu);
    const double ec = median(emptyCpu);
    std::printf("start until the window is mapped, median of %d, fresh HOME each\n", kRuns);
    std::printf("%-26s %12s %18s\n", "", "wall", "CPU (user+sys)");
    std::printf("%-26s %9.1f ms %15.1f ms\n", "empty Qt Widgets window", e, ec);
    std::printf("%-26s %9.1f ms %15.1f ms\n", "app", a, ac);
    std::printf("%-26s %11.2fx %17.2fx\n", "ratio", a / e, ac / ec);
    // Each pair starts back to back, so a machine that slows down for a while
    // slows both: the ratio within each pair leaves that out.
    std::vector<double> pairWall, pairCpu;
    for (int i = 0; i < kRuns; ++i) {
        pairWall.push_back(appTimes[i] / emptyTimes[i]);
        pairCpu.push_back(appCpu[i] / emptyCpu[i]);
    }
    std::printf("%-26s %11.2fx %17.2fx\n", "ratio, median of pairs", median(pairWall), median(pairCpu));
    QStringList extra = (appLibraries - emptyLibraries).values();
    extra.sort();
    std::printf("shared libraries mapped at the map: empty window %d, app %d; the app's beyond the empty window's:\n  %s\n",
                int(emptyLibraries.size()), int(appLibraries.size()), qPrintable(extra.join(QLatin1Char(' '))));
    return 0;
}
