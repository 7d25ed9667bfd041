// The first web chart of a run, as a user sees it: a child process shows a
// window with a page stack, waits until it is idle and then pushes the chart
// screen (the tap). This process watches the X server meanwhile: every Map,
// Unmap and Destroy of a top-level window, and a grab of the window's body
// about every 30 ms, counted as black (pure #000000) and pure white (#ffffff)
// pixels, neither of which either theme has. Run it under an X server without a compositor:
// `xvfb-run -a -s '-screen 0 1400x900x24' bench_first_web_chart light|dark [frames-dir]`.
// With a folder, every grab is written there as a PPM picture.
// Prints figures; not a pass/fail test. Aim: no black or white frame.

#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/chart/web_view_plotly_view.h"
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

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {
constexpr int kWidth = 1100;
constexpr int kHeight = 700;
constexpr int kBarHeight = 38;    // the chart screen's title row
constexpr int kIdleMs = 1500;     // from the window's show to the tap
constexpr int kAfterReadyMs = 4000;
constexpr int kGrabEveryMs = 30;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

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

int runChild(int argc, char **argv, bool dark)
{
    QApplication app(argc, argv);
    AppTheme::loadFonts();
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);

    QTemporaryDir dir;
    ServiceRegistry registry;
    registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))));

    QWidget window;
    window.setWindowTitle(QStringLiteral("first web chart"));
    window.setGeometry(0, 0, kWidth, kHeight);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *root = new QLabel(QStringLiteral("Flights"));
    root->setAlignment(Qt::AlignCenter);
    root->setAutoFillBackground(true);
    auto *pages = new PageStack(root, &window);
    layout->addWidget(pages);
    window.show();

    WebViewPlotlyView *screen = nullptr;
    qint64 tap = 0;
    bool coverGone = false;
    QTimer::singleShot(kIdleMs, &window, [&] {
        std::printf("winid-before %llu\n", static_cast<unsigned long long>(window.winId()));
        tap = now();
        std::printf("tap %lld\n", tap);
        std::fflush(stdout);
        screen = new WebViewPlotlyView(registry, flight(3000), QStringLiteral("12"), QStringLiteral("Last flight"),
                                       QStringList{"13", "12", "11"});
        pages->push(screen);
        std::printf("pushed %lld\n", now());
        std::fflush(stdout);
    });
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!screen || coverGone || screen->coverShown())
            return;
        coverGone = true;
        std::printf("ready %lld\n", now());
        std::fflush(stdout);
        QTimer::singleShot(kAfterReadyMs, &window, [&] {
            std::printf("winid-after %llu\n", static_cast<unsigned long long>(window.winId()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    poll.start();
    QTimer::singleShot(60000, &app, [] {
        std::printf("timeout\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}

// --- this process: the X server's view

struct Frame {
    qint64 at;
    double black;
    double white;
};

class ScreenWatcher {
public:
    ScreenWatcher() : m_c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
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
            const int type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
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
            free(event);
        }
    }

    // The body of the window (below the title row), as shares of its pixels.
    Frame grab(qint64 at, const QString &saveAs)
    {
        Frame f{at, 0, 0};
        const int y0 = kBarHeight + 4;
        const int h = kHeight - y0;
        auto cookie = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, int16_t(y0), kWidth, uint16_t(h), ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_c, cookie, nullptr);
        if (!reply)
            return f;
        const uint8_t *data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        const int stride = length / h;
        long black = 0, white = 0;
        QByteArray ppm;
        if (!saveAs.isEmpty())
            ppm = QByteArray("P6\n") + QByteArray::number(kWidth) + ' ' + QByteArray::number(h) + "\n255\n";
        for (int y = 0; y < h; ++y) {
            const uint8_t *row = data + y * stride;
            for (int x = 0; x < kWidth; ++x) {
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
    void note(qint64 base, const char *what, uint32_t window)
    {
        std::printf("%7lld ms  X: %-7s window 0x%x\n", now() - base, what, window);
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
    bool m_ok = false;
    std::map<uint32_t, bool> m_sizes;
};

int runWatcher(int argc, char **argv, bool dark, const QString &framesDir)
{
    QCoreApplication app(argc, argv);
    ScreenWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no X server (run it under xvfb-run)\n");
        return 1;
    }
    if (!framesDir.isEmpty())
        QDir().mkpath(framesDir);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const qint64 start = now();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), dark ? QStringLiteral("dark") : QStringLiteral("light")});
    if (!child.waitForStarted()) {
        std::fprintf(stderr, "the child did not start\n");
        return 1;
    }
    std::printf("theme: %s; times from the start of the child\n", dark ? "dark" : "light");

    std::map<QByteArray, qint64> marks;
    QByteArray pending;
    std::vector<Frame> frames;
    qint64 nextGrab = 0;
    int index = 0;
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(2);
        pending += child.readAllStandardOutput();
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n'));
            pending.remove(0, line.size() + 1);
            const QList<QByteArray> words = line.split(' ');
            const qint64 value = words.value(1).toLongLong();
            if (words.first() == "tap" || words.first() == "ready" || words.first() == "pushed")
                std::printf("%7lld ms  app: %s\n", value - start, words.first().constData());
            else
                std::printf("           app: %s\n", line.constData());
            marks[words.first()] = value;
        }
        watcher.drainEvents(start);
        const qint64 t = now();
        if (marks.count("tap") && t >= nextGrab && !marks.count("winid-after")) {
            nextGrab = t + kGrabEveryMs;
            const QString file = framesDir.isEmpty()
                ? QString()
                : QStringLiteral("%1/frame_%2_%3ms.ppm").arg(framesDir).arg(index++, 3, 10, QChar(u'0')).arg(t - marks["tap"]);
            frames.push_back(watcher.grab(t, file));
        }
    }
    child.waitForFinished();
    pending += child.readAllStandardOutput();
    if (!pending.isEmpty())
        std::printf("           app: %s\n", pending.trimmed().constData());
    if (!marks.count("tap") || !marks.count("ready")) {
        std::fprintf(stderr, "the chart did not open\n");
        return 1;
    }

    const qint64 tap = marks["tap"];
    int blackFrames = 0, whiteFrames = 0;
    qint64 blackFirst = -1, blackLast = -1, whiteFirst = -1, whiteLast = -1;
    for (const Frame &f : frames) {
        const qint64 t = f.at - tap;
        if (f.black > 0.5) {
            ++blackFrames;
            blackFirst = blackFirst < 0 ? t : blackFirst;
            blackLast = t;
        }
        if (f.white > 0.5) {
            ++whiteFrames;
            whiteFirst = whiteFirst < 0 ? t : whiteFirst;
            whiteLast = t;
        }
    }
    std::printf("frames grabbed after the tap: %zu (every %d ms)\n", frames.size(), kGrabEveryMs);
    std::printf("body mostly black (#000000): %d frames", blackFrames);
    if (blackFrames)
        std::printf(", from %lld to %lld ms after the tap", blackFirst, blackLast);
    std::printf("\nbody mostly pure white:      %d frames", whiteFrames);
    if (whiteFrames)
        std::printf(", from %lld to %lld ms after the tap", whiteFirst, whiteLast);
    std::printf("\ntap to chart shown (cover off): %lld ms\n", marks["ready"] - tap);
    std::printf("window kept its native window: %s\n",
                marks["winid-before"] == marks["winid-after"] ? "yes" : "no (re-created)");
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.value(0) == QStringLiteral("--child"))
        return runChild(argc, argv, args.value(1) == QStringLiteral("dark"));
    return runWatcher(argc, argv, args.value(0) == QStringLiteral("dark"), args.value(1));
}
