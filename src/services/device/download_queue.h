#pragma once

#include "services/device/device_session.h"
#include "services/device/dl_request.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class BleLink;
class Clock;

// The Bluetooth downloads of a session, one transfer at a time over the link:
// what a user waits for goes to the head, prefetches to the tail, so a user
// request waits at most for the transfer in hand. A result fills the caches
// only while the session it began in is current.
class DownloadQueue : public QObject {
    Q_OBJECT
public:
    // Pause after a prefetched flight when more is queued.
    static constexpr std::chrono::milliseconds kPrefetchPause{300};

    // What the transfers fill, owned by the caller (its Wi-Fi reads share them).
    struct Caches {
        std::optional<QString> &flightsCsv;
        QMap<QString, FlightDataMap> &flights; // by flight id or DlRequest::kLatest
    };

    DownloadQueue(Clock &clock, const DeviceSession &session, Caches caches, std::function<BleLink *()> link);
    // Nobody would ever answer the callers still queued.
    ~DownloadQueue() override;

    // The list from the cache unless forced; else queued at the head (the
    // queued list prefetches go, a running transfer ends first).
    QCoro::Task<QString> flightsList(bool forceRefresh);
    // One flight (an id or DlRequest::kLatest) from the cache or queued at the head.
    QCoro::Task<FlightDataMap> flight(QString key);

    // Prefetches at the tail; cached, queued and empty ids are skipped. None while paused.
    void prefetch(const QStringList &ids);
    void prefetchList();
    // Drops the queued prefetches and takes no new ones until resume(); users are still served.
    void pause();
    void resume() { m_paused = false; }
    bool isPaused() const { return m_paused; }

    // Every queued caller fails with a state failure of this text (the
    // transfer in hand still answers its own).
    void failAll(const QString &reason);

    bool isQueued(const QString &id) const;
    int size() const { return int(m_queue.size()); }
    bool isRunning() const { return m_running; }

private:
    void removePrefetches(bool listsOnly = false);
    void kick();
    QCoro::Task<void> process();

    Clock &m_clock;
    const DeviceSession &m_session;
    Caches m_caches;
    std::function<BleLink *()> m_link;
    std::deque<DlRequest> m_queue;
    bool m_running = false;
    bool m_paused = false;
};
