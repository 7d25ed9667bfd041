// The first web chart of a run, as a user sees it: a child process shows a
// window with a page stack over the flight tab (which has the window open the
// chart page ahead, as the program's window does), waits 1.5 s and then
// pushes the chart screen of a 3,000-sample flight the way a tap does. This
// process watches the X server meanwhile: every Map, Unmap and Destroy of a
// top-level window, and a grab of the window's body about every 30 ms, counted
// as black (pure #000000) and pure white (#ffffff) pixels, neither of which
// either theme has. Run it under an X server without a compositor:
// `xvfb-run -a -s '-screen 0 1400x900x24' bench_first_web_chart light|dark [--runs N] [--cold] [frames-dir]`.
// Each run is a process of its own (its first web chart); --cold leaves the
// page to the tap (no preload). With a folder, every grab of the first run is
// written there as a PPM picture.
// Prints figures; not a pass/fail test. Aims: no black or white frame; tap to
// chart shown under 500 ms.

#include "modules/webengine/web_engine_loader.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/chart/chart_page_preload.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_impl.h"
#include "views/chart/web_view_plotly_view.h"
#include "views/flights/chart_opener.h"
#include "views/flights/flight_view.h"
#include "widgets/app_theme.h"
#include "widgets/page_stack.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {
// The child gives its window this size and the watcher grabs the same area from the root, so both
// must change together. The area has to lie inside the X screen, or the server refuses the grab.
constexpr int kWidth = 1100;
constexpr int kHeight = 700;
constexpr int kBarHeight = 38;    // the chart screen's title row
constexpr int kIdleMs = 1500;     // from the window's show to the tap
// Counted from the moment the cover goes, not from the page's ready mark: the grabs go on this
// long, so a late black or white frame is still caught.
constexpr int kAfterReadyMs = 2000;
constexpr int kGrabEveryMs = 30;

// Wall-clock milliseconds rather than a timer of one process: the child stamps its marks with this
// and the watcher subtracts them from its own times, so both must read the same clock.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Builds the flight map from formulas, so every run plots the same data. With 3,000 samples the
// second column steps by 100 up to 299,900, the third is half a sine wave peaking at 1500 in
// record 1500, and the first 300 records carry 1900 and 250 where later ones carry 1000 and 3.
// landing_millis becomes 299,500, the time of record 2995.
QJsonObject flight(int samples)
{
    QJsonArray records;
    for (int i = 0; i < samples; ++i)
        records.append(QJsonArray{i, i * 100, int(1500 * std::sin(i * M_PI / samples)), i < samples / 10 ? 1900 : 1000,
                                  i / 10, i < samples / 10 ? 250 : 3, 126 - i / 100});
    return QJsonObject{{"FLTnum", 12},         {"data_ver", 300},           {"F5J_millis", 9000},
                       {"F5J_height", 1473},   {"throttle_shut_millis", 9000}, {"landing_millis", (samples - 5) * 100},
                       {"flight_mins", 5},     {"flight_secs", 0},          {"takeoff_localsecs", 1718000000},
                       {"records", records}};
}

// --- the child: the app's window and the tap

// One moment of the run, for the watcher.
void mark(const char *name)
{
    // The watcher splits this line at spaces and expects exactly three words, so a name must not
    // contain a space.
    std::printf("mark %s %lld\n", name, now());
    // Standard output is a pipe here and would be buffered. The watcher starts grabbing when it
    // reads the tap mark, so a mark held back would cost it the first frames.
    std::fflush(stdout);
}

// Sets up the window, then leaves the work to timers in one event loop: one makes the tap, one
// polls for the steps and prints a mark for each, one ends a run that hangs. The watcher gets its
// results through standard output; it does not look at the exit code.
int runChild(int argc, char **argv, bool dark, bool cold)
{
    QApplication app(argc, argv);
    AppTheme::loadFonts();
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);

    // The preferences live in a temporary folder, so each run starts without stored settings.
    // Folder and registry are declared before the window because locals are destroyed in reverse
    // order: the widgets that were handed the registry go first.
    QTemporaryDir dir;
    ServiceRegistry registry;
    registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));

    QWidget window;
    window.setWindowTitle(QStringLiteral("first web chart"));
    window.setGeometry(0, 0, kWidth, kHeight);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *tab = new FlightView(registry, [] {}, [] {});
    auto *pages = new PageStack(tab);
    layout->addWidget(pages);
    // As the program's window: the flight tab's show asks for the page.
    ChartPagePreload *preload = cold ? nullptr : ChartPagePreload::install(*pages, registry);
    mark("show");
    window.show();

    // Stays null until the tap has pushed the chart screen, which keeps the chart half of the poll
    // below idle until then.
    PlotlyView *page = nullptr;
    auto screen = [&]() -> WebViewPlotlyView * { return page ? qobject_cast<WebViewPlotlyView *>(page->renderer()) : nullptr; };
    QTimer::singleShot(kIdleMs, &window, [&] {
        // The native window's id before the chart is pushed, to be compared with the one printed
        // at the end. These two lines need no flush of their own, as the tap mark right after them
        // flushes.
        std::printf("winid-before %llu\n", static_cast<unsigned long long>(window.winId()));
        // Tells how far the preload got in the idle time: "none" in a cold run, "not-opened" while
        // there is no page yet, otherwise whether that page has finished loading.
        std::printf("preload-at-tap %s\n", !preload ? "none" : !preload->page() ? "not-opened"
                                              : preload->page()->pageLoaded() ? "loaded" : "loading");
        mark("tap");
        // The call is synchronous, so all it does before returning counts as tap to pushed, and
        // the new screen can be read from the top of the stack right after.
        pushChartPage(registry)(tab, flight(3000), QStringLiteral("12"), QStringLiteral("Last flight"),
                                QStringList{"13", "12", "11"});
        page = qobject_cast<PlotlyView *>(pages->top());
        mark("pushed");
    });
    // The steps, as they are seen from here.
    bool moduleSeen = false, pageSeen = false, pageLoadedSeen = false, readySeen = false, scriptSeen = false,
         coverGone = false;
    QTimer poll;
    // The steps are found by polling, so a mark is late by the timer's interval plus any time the
    // event loop was blocked. Steps passed between two ticks get their marks in the same tick,
    // with nearly equal times.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!moduleSeen && webEngineLoaded()) {
            moduleSeen = true;
            mark("module-open");
        }
        if (preload && !pageSeen && preload->page()) {
            pageSeen = true;
            mark("preload-page-made");
        }
        // The page is tested for null again because pageSeen only remembers an earlier tick; the
        // preload may no longer hold a page by now.
        if (preload && pageSeen && !pageLoadedSeen && preload->page() && preload->page()->pageLoaded()) {
            pageLoadedSeen = true;
            mark("preload-page-loaded");
        }
        // From here on the chart itself is watched. Once the cover is gone nothing more is marked,
        // so cover-off is stamped once and the closing timer starts once.
        WebViewPlotlyView *chart = screen();
        if (!chart || coverGone)
            return;
        if (!readySeen && chart->isReady()) {
            readySeen = true;
            mark("ready");
        }
        if (!scriptSeen && chart->lastScript()) {
            scriptSeen = true;
            mark("script");
        }
        // This test comes after those for ready and script, so that when all three happen within
        // one tick the marks still come out in order.
        if (chart->coverShown())
            return;
        coverGone = true;
        mark("cover-off");
        QTimer::singleShot(kAfterReadyMs, &window, [&] {
            // If the native window was re-created since the tap, this id differs from
            // winid-before. The line also tells the watcher to stop grabbing, so it is flushed
            // before the quit; otherwise grabs could run on while the window closes.
            std::printf("winid-after %llu\n", static_cast<unsigned long long>(window.winId()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    poll.start();
    // A limit for the whole run, counted from before the event loop starts. If it strikes before
    // the cover is gone, the watcher finds no cover-off mark and reports that the chart did not
    // open.
    QTimer::singleShot(60000, &app, [] {
        std::printf("timeout\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}

// --- this process: the X server's view

struct Frame {
    // Milliseconds since the epoch, like the marks; the two shares below run from 0 to 1.
    qint64 at;
    double black;
    double white;
};

class ScreenWatcher {
public:
    // On a failed connection the constructor returns early and ok() stays false; the caller must
    // check it before using the other methods. xcb returns a connection object even then, so the
    // destructor can disconnect in both cases.
    ScreenWatcher() : m_c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        // Substructure events selected on the root report its direct children, which are the
        // top-level windows; windows nested inside them stay silent.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        m_ok = true;
    }
    ~ScreenWatcher() { xcb_disconnect(m_c); }
    bool ok() const { return m_ok; }

    // Notes the events that came in; big windows only (the app's, not its tooltips).
    void drainEvents(qint64 base)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            // The top bit marks events sent by another client, so it is masked off before the type
            // is compared.
            const int type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
                // The size is judged once, at creation, and remembered by id, since the later
                // events carry no size. A 300 x 300 window counts, a 299 x 600 one does not. An id
                // never seen being created reads as false from the map and is ignored.
                m_sizes[e->window] = e->width >= 300 && e->height >= 300;
                if (m_sizes[e->window])
                    note(base, "create", e->window);
            } else if (type == XCB_MAP_NOTIFY) {
                auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (m_sizes[e->window])
                    note(base, "map", e->window);
            } else if (type == XCB_UNMAP_NOTIFY) {
                auto *e = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
                if (m_sizes[e->window])
                    note(base, "unmap", e->window);
            } else if (type == XCB_DESTROY_NOTIFY) {
                auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
                if (m_sizes[e->window])
                    note(base, "destroy", e->window);
            }
            // xcb allocates each event with malloc and leaves freeing it to the caller.
            free(event);
        }
    }

    // The body of the window (below the title row), as shares of its pixels.
    Frame grab(qint64 at, const QString &saveAs)
    {
        Frame f{at, 0, 0};
        // Starts 4 pixels below the title row: y0 is 42 and h is 658, so a grab covers 1100 x 658
        // = 723,800 pixels.
        const int y0 = kBarHeight + 4;
        const int h = kHeight - y0;
        // Read from the root, not from the app's window, so it shows what is on the screen, even
        // while the window is being replaced. The coordinates fit because the child puts its
        // window at 0, 0.
        auto cookie = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, int16_t(y0), kWidth, uint16_t(h), ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_c, cookie, nullptr);
        // A refused grab leaves both shares at 0, so it counts as a frame but as neither black nor
        // white.
        if (!reply)
            return f;
        const uint8_t *data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        // The row length is taken from the reply, so padding at the end of a row would be skipped
        // correctly.
        const int stride = length / h;
        long black = 0, white = 0;
        QByteArray ppm;
        if (!saveAs.isEmpty())
            ppm = QByteArray("P6\n") + QByteArray::number(kWidth) + ' ' + QByteArray::number(h) + "\n255\n";
        for (int y = 0; y < h; ++y) {
            const uint8_t *row = data + y * stride;
            for (int x = 0; x < kWidth; ++x) {
                // Relies on 4 bytes per pixel with blue first, the layout of a 24-bit screen on a
                // little-endian machine. The PPM wants red first, hence the reversed order below.
                const uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
                black += (r == 0 && g == 0 && b == 0);
                white += (r == 255 && g == 255 && b == 255);
                if (!saveAs.isEmpty()) {
                    ppm.append(char(r));
                    ppm.append(char(g));
                    ppm.append(char(b));
                }
            }
        }
        free(reply);
        const double all = double(kWidth) * h;
        f.black = black / all;
        f.white = white / all;
        if (!saveAs.isEmpty()) {
            QFile file(saveAs);
            if (file.open(QIODevice::WriteOnly))
                file.write(ppm);
        }
        return f;
    }

private:
    // A base below 0: noted silently.
    void note(qint64 base, const char *what, uint32_t window)
    {
        if (base < 0)
            return;
        // The time is that of reading the event, not of its happening, so it can lag by one round
        // of the caller's loop, including a grab.
        std::printf("%7lld ms  X: %-7s window 0x%x\n", now() - base, what, window);
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
    bool m_ok = false;
    std::map<uint32_t, bool> m_sizes;
};

// One child's run: its moments (from its marks) and what the X server showed.
struct Run {
    // Mark name to epoch milliseconds, as the child printed them.
    std::map<QByteArray, qint64> marks;
    QByteArray preloadAtTap;
    bool keptWindow = false;
    int blackFrames = 0, whiteFrames = 0;
    // Milliseconds after the tap; -1 means no such frame was seen.
    qint64 blackFirst = -1, blackLast = -1, whiteFirst = -1, whiteLast = -1;
    size_t frames = 0;

    bool has(const char *name) const { return marks.count(name) > 0; }
    // Returns -1 if either mark was not made, which callers use to leave the run out of a figure.
    qint64 between(const char *from, const char *to) const
    {
        return has(from) && has(to) ? marks.at(to) - marks.at(from) : -1;
    }
};

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

// Starts one child and, until it exits, takes turns reading its output, draining X events and
// grabbing the screen; the frames are judged afterwards. Returns false if the child did not start
// or the tap or cover-off mark never came, so a run that returns true has both.
bool runOnce(ScreenWatcher &watcher, bool dark, bool cold, const QString &framesDir, bool verbose, Run &run)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Set in this process before the start, because the child inherits the environment.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const qint64 start = now();
    QStringList arguments{QStringLiteral("--child"), dark ? QStringLiteral("dark") : QStringLiteral("light")};
    if (cold)
        arguments << QStringLiteral("--cold");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted()) {
        std::fprintf(stderr, "the child did not start\n");
        return false;
    }

    QByteArray pending;
    std::vector<Frame> frames;
    std::map<QByteArray, qint64> values;
    qint64 nextGrab = 0;
    int index = 0;
    while (child.state() != QProcess::NotRunning) {
        // Paces the loop: it wakes on output or after 2 ms, so the X side is served while the
        // child is silent. No event loop runs here, so this wait is also what lets QProcess notice
        // output and the child's exit.
        child.waitForReadyRead(2);
        pending += child.readAllStandardOutput();
        // Output arrives in arbitrary pieces. Half a line, such as "mark ta", stays in pending
        // until the rest has come with its newline.
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n'));
            pending.remove(0, line.size() + 1);
            const QList<QByteArray> words = line.split(' ');
            if (words.first() == "mark" && words.size() == 3) {
                run.marks[words[1]] = words[2].toLongLong();
                if (verbose)
                    std::printf("%7lld ms  app: %s\n", words[2].toLongLong() - start, words[1].constData());
            } else if (words.first() == "preload-at-tap") {
                run.preloadAtTap = words.value(1);
            } else {
                // Everything else is kept as a name with a number. A line without a number, such
                // as "timeout", is stored as 0.
                values[words.first()] = words.value(1).toLongLong();
                if (verbose)
                    std::printf("           app: %s\n", line.constData());
            }
        }
        // Drained in silent runs too, so the window sizes stay current and old events are not left
        // to be printed as part of a later run.
        watcher.drainEvents(verbose ? start : -1);
        const qint64 t = now();
        // Grabs run from the tap mark until the child reports its last window id. nextGrab starts
        // at 0, so the first is taken at once; the next is due 30 ms after the start of the
        // previous one, or later if that grab took longer.
        if (run.has("tap") && t >= nextGrab && !values.count("winid-after")) {
            nextGrab = t + kGrabEveryMs;
            const QString file = framesDir.isEmpty()
                ? QString()
                : QStringLiteral("%1/frame_%2_%3ms.ppm").arg(framesDir).arg(index++, 3, 10, QChar(u'0')).arg(t - run.marks["tap"]);
            frames.push_back(watcher.grab(t, file));
        }
    }
    child.waitForFinished();
    pending += child.readAllStandardOutput();
    if (verbose && !pending.isEmpty())
        std::printf("           app: %s\n", pending.trimmed().constData());
    if (!run.has("tap") || !run.has("cover-off")) {
        std::fprintf(stderr, "the chart did not open\n");
        return false;
    }

    const qint64 tap = run.marks["tap"];
    for (const Frame &f : frames) {
        // Times are made relative to the tap. A frame counts when more than half its pixels match,
        // above 361,900 of 723,800, so a few black or white details do not make one. The first
        // time is set once, the last overwritten by each further hit.
        const qint64 t = f.at - tap;
        if (f.black > 0.5) {
            ++run.blackFrames;
            run.blackFirst = run.blackFirst < 0 ? t : run.blackFirst;
            run.blackLast = t;
        }
        if (f.white > 0.5) {
            ++run.whiteFrames;
            run.whiteFirst = run.whiteFirst < 0 ? t : run.whiteFirst;
            run.whiteLast = t;
        }
    }
    run.frames = frames.size();
    run.keptWindow = values["winid-before"] == values["winid-after"];
    return true;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two, rounded down: 400 and 431 give 415. Empty input gives -1.
qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs the children one after another, prints a line for each and then the figures over all of
// them. The first failed run ends the benchmark with 1, so the summary always rests on the full
// number of runs.
int runWatcher(int argc, char **argv, bool dark, bool cold, int runs, const QString &framesDir)
{
    QCoreApplication app(argc, argv);
    ScreenWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no X server (run it under xvfb-run)\n");
        return 1;
    }
    if (!framesDir.isEmpty())
        QDir().mkpath(framesDir);
    const QByteArray loadBefore = loadAverage();
    std::printf("theme: %s; %s; %d runs, each its own process; times of the first from the start of its child\n",
                dark ? "dark" : "light", cold ? "cold (no preload)" : "page opened when the flight tab is shown", runs);

    std::vector<Run> done;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(watcher, dark, cold, i == 0 ? framesDir : QString(), i == 0, run))
            return 1;
        done.push_back(std::move(run));
        // Read back from the vector, because run has just been moved from.
        const Run &r = done.back();
        std::printf("run %d: tap to chart shown %lld ms (page at the tap: %s; tap to pushed %lld, to ready %lld, "
                    "to script %lld; script to cover off %lld)\n",
                    i + 1, r.between("tap", "cover-off"), r.preloadAtTap.constData(), r.between("tap", "pushed"),
                    r.between("tap", "ready"), r.between("tap", "script"), r.between("script", "cover-off"));
        std::fflush(stdout);
    }

    // Collects one step's duration from all runs, leaving out those without both marks.
    auto figures = [&](const char *from, const char *to) {
        std::vector<qint64> v;
        for (const Run &r : done) {
            if (r.between(from, to) >= 0)
                v.push_back(r.between(from, to));
        }
        return v;
    };
    // Prints nothing if no run had the step. Medians are taken for each step separately, so they
    // need not add up to the median of the whole.
    auto line = [&](const char *label, const char *from, const char *to) {
        const std::vector<qint64> v = figures(from, to);
        if (v.empty())
            return;
        std::printf("  %-44s median %5lld ms, worst %5lld ms\n", label, median(v), *std::max_element(v.begin(), v.end()));
    };
    int black = 0, white = 0, recreated = 0;
    for (const Run &r : done) {
        black += r.blackFrames;
        white += r.whiteFrames;
        recreated += r.keptWindow ? 0 : 1;
    }
    // There is at least one run, as main raises the number to 1 or more.
    const Run &first = done.front();
    std::printf("first run: %zu frames grabbed after the tap (every %d ms)", first.frames, kGrabEveryMs);
    std::printf("\nbody mostly black (#000000), all runs: %d frames", black);
    if (first.blackFrames)
        std::printf(" (first run from %lld to %lld ms after the tap)", first.blackFirst, first.blackLast);
    std::printf("\nbody mostly pure white, all runs:      %d frames", white);
    if (first.whiteFrames)
        std::printf(" (first run from %lld to %lld ms after the tap)", first.whiteFirst, first.whiteLast);
    // One run with a changed window id is enough for a "no".
    std::printf("\nwindow kept its native window: %s\n", recreated ? "no (re-created)" : "yes, in every run");
    if (!cold) {
        std::printf("before the tap:\n");
        line("flight tab shown to web engine module open", "show", "module-open");
        line("flight tab shown to page loaded", "show", "preload-page-loaded");
    }
    std::printf("after the tap:\n");
    line("tap to chart screen pushed (cold: module)", "tap", "pushed");
    line("pushed to page ready (cold: page load)", "pushed", "ready");
    line("ready to plot script sent", "ready", "script");
    line("plot script to drawn in the view (cover off)", "script", "cover-off");
    const std::vector<qint64> shown = figures("tap", "cover-off");
    // The vector cannot be empty here, since each run kept has both marks, so the maximum can be
    // dereferenced.
    std::printf("tap to chart shown (cover off): median %lld ms, worst %lld ms over %zu runs (aim: under 500 ms)\n",
                median(shown), *std::max_element(shown.begin(), shown.end()), shown.size());
    std::printf("load average (1, 5, 15 min): %s before, %s after\n", loadBefore.constData(), loadAverage().constData());
    return 0;
}
} // namespace

// One program plays both parts, and the arguments are read before any Qt application exists
// because they decide which kind is made: QApplication for the child, QCoreApplication for the
// watcher. "--child" and the theme must be the first two words, as runOnce passes them.
int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.value(0) == QStringLiteral("--child"))
        return runChild(argc, argv, args.value(1) == QStringLiteral("dark"), args.contains(QStringLiteral("--cold")));
    bool dark = false, cold = false;
    int runs = 5;
    QString framesDir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("dark"))
            dark = true;
        else if (args[i] == QStringLiteral("light"))
            dark = false;
        else if (args[i] == QStringLiteral("--cold"))
            cold = true;
        else if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            framesDir = args[i];
    }
    return runWatcher(argc, argv, dark, cold, runs, framesDir);
}
