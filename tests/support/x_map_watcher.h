#pragma once

// Watching a program's first window from the X server, and what it has mapped
// by then. Links xcb.

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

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

// The file names of the shared objects the process has mapped.
inline QSet<QString> processLibraries(qint64 pid)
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

