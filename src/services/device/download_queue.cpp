/*
 * Carries out Bluetooth downloads from one deque, so that two transfers never run on the link
 * together. A caller's request is pushed at the front with a completer the caller then awaits, and
 * a prefetch is appended without one. Adding work ends in kick(), which starts the process()
 * coroutine unless it is already running, and that loop takes requests from the front until none
 * is left. Results go to the completer and to caches owned outside; the caches are looked up
 * before queueing and again when a request's turn comes.
 */
#include "services/device/download_queue.h"

#include "services/device/device_failure_texts.h"
#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_link.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/async/lifetime_guard.h"

#include <QPointer>

#include <algorithm>

DownloadQueue::DownloadQueue(Clock &clock, const DeviceSession &session, Caches caches,
                             std::function<BleLink *()> link)
    : m_clock(clock), m_session(session), m_caches(caches), m_link(std::move(link))
{
}

DownloadQueue::~DownloadQueue()
{
    // Reaches only the requests still in the deque. The one being transferred lives in the frame
    // of process(), which answers it when its transfer ends, even after this object is gone.
    failAll(DeviceFailureTexts::disconnected);
}

QCoro::Task<QString> DownloadQueue::flightsList(bool forceRefresh)
{
    if (!forceRefresh && m_caches.flightsCsv)
        co_return QString(*m_caches.flightsCsv); // a copy: co_return of an lvalue moves from it
    if (forceRefresh)
        m_caches.flightsCsv.reset(); // the worker asks the logger again
    // Only list prefetches are dropped, because this request does their work; queued flight
    // prefetches stay and run after it.
    removePrefetches(true);
    Completer<QString> done;
    m_queue.push_front(DlRequest{DlRequest::kFlightsList, std::nullopt, done});
    kick();
    co_return co_await done;
}

QCoro::Task<FlightDataMap> DownloadQueue::flight(QString key)
{
    if (const auto cached = m_caches.flights.constFind(key); cached != m_caches.flights.constEnd())
        co_return *cached;
    // Here every prefetch goes, flights and lists alike, so nothing queued speculatively follows
    // the flight the user asked for.
    removePrefetches();
    Completer<FlightDataMap> done;
    m_queue.push_front(DlRequest{key, done, std::nullopt});
    kick();
    co_return co_await done;
}

void DownloadQueue::prefetch(const QStringList &ids)
{
    if (m_paused)
        return;
    bool added = false;
    for (const QString &id : ids) {
        // An id repeated within ids is caught as well, since its first copy is already in the
        // deque. The transfer in hand is not in the deque: its id can be queued again and is then
        // answered from the cache if the first transfer filled it.
        if (id.isEmpty() || m_caches.flights.contains(id) || isQueued(id))
            continue;
        m_queue.push_back(DlRequest{id, std::nullopt, std::nullopt});
        added = true;
    }
    if (added)
        kick();
}

void DownloadQueue::prefetchList()
{
    if (m_paused)
        return;
    if (!m_caches.flightsCsv && !isQueued(DlRequest::kFlightsList))
        m_queue.push_back(DlRequest{DlRequest::kFlightsList, std::nullopt, std::nullopt});
    kick();
}

void DownloadQueue::pause()
{
    m_paused = true;
    removePrefetches();
}

// The deque is emptied before any completer fails, so a request queued in reaction lands in the
// fresh deque and not in the one being walked. Prefetches have no completer and just vanish.
void DownloadQueue::failAll(const QString &reason)
{
    // The callers resume from the event loop, after the caller's own changes.
    for (DlRequest &request : std::exchange(m_queue, {})) {
        if (request.flightCompleter)
            request.flightCompleter->failWith(StateError(reason));
        if (request.listCompleter)
            request.listCompleter->failWith(StateError(reason));
    }
}

bool DownloadQueue::isQueued(const QString &id) const
{
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const DlRequest &r) { return r.id == id; });
}

void DownloadQueue::removePrefetches(bool listsOnly)
{
    std::erase_if(m_queue, [listsOnly](const DlRequest &r) {
        const bool prefetch = !r.flightCompleter && !r.listCompleter;
        return prefetch && (!listsOnly || r.isFlightsList());
    });
}

void DownloadQueue::kick()
{
    if (m_running || m_queue.empty())
        return;
    // Must be set before the call: the coroutine runs at once up to its first suspension, and when
    // the caches answer everything it finishes, and clears the flag, before process() returns.
    m_running = true;
    auto running = process(); // detached: it resets m_running itself
    Q_UNUSED(running);
}

QCoro::Task<void> DownloadQueue::process()
{
    // This object can be destroyed during any co_await below, so members are touched after one
    // only while the guard still holds.
    const LifetimeGuard self(this);
    std::optional<DlRequest> current;
    try {
        while (self && !m_queue.empty()) {
            current = std::move(m_queue.front());
            m_queue.pop_front();
            DlRequest &request = *current;
            const bool prefetch = !request.flightCompleter && !request.listCompleter;
            // Taken before the transfer and compared after it: if the session changed meanwhile,
            // the waiting caller still gets the result, but the cache does not.
            const DeviceSession::Token token = m_session.current();
            // Asked for anew with each request, so a link replaced between two transfers is picked
            // up. A null link fails this request alone and the loop goes on.
            QPointer<BleLink> ble = m_link();

            if (request.isFlightsList()) {
                if (m_caches.flightsCsv) {
                    if (request.listCompleter)
                        request.listCompleter->complete(*m_caches.flightsCsv);
                } else {
                    try {
                        if (!ble)
                            throw StateError(BleFailureTexts::notConnected);
                        const QString csv = co_await ble->flightsList();
                        if (self && m_session.isCurrent(token))
                            m_caches.flightsCsv = csv;
                        if (request.listCompleter)
                            request.listCompleter->complete(csv);
                    } catch (...) {
                        if (request.listCompleter)
                            request.listCompleter->fail(std::current_exception());
                    }
                }
                // Marks the request as answered; otherwise the code after the loop would try to
                // fail it a second time.
                current.reset();
                continue;
            }

            if (const auto cached = m_caches.flights.constFind(request.id); cached != m_caches.flights.constEnd()) {
                if (request.flightCompleter)
                    request.flightCompleter->complete(*cached);
                current.reset();
                continue;
            }
            bool ok = false;
            int number = request.id.toInt(&ok);
            if (!ok)
                number = 0; // "__latest__": the logger's latest flight
            try {
                if (!ble)
                    throw StateError(BleFailureTexts::notConnected);
                const FlightDataMap data = co_await ble->flightTelemetry(number);
                if (self && m_session.isCurrent(token))
                    m_caches.flights.insert(request.id, data);
                if (request.flightCompleter)
                    request.flightCompleter->complete(data);
            } catch (...) {
                if (request.flightCompleter)
                    request.flightCompleter->fail(std::current_exception());
            }
            current.reset();
            // Only a prefetch that went to the link is followed by the pause; cache hits have left
            // through continue. A user request pushed during the pause starts when it ends.
            if (self && prefetch && !m_queue.empty())
                co_await m_clock.sleep(kPrefetchPause);
        }
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("ApiService: download queue failed: ") + failureText(error));
    } catch (...) {
        debugPrint(QStringLiteral("ApiService: download queue failed"));
    }
    // Whoever waits for the request in hand gets an answer in every case.
    if (current) {
        if (current->flightCompleter)
            current->flightCompleter->failWith(GeneralException(QStringLiteral("download queue failed")));
        if (current->listCompleter)
            current->listCompleter->failWith(GeneralException(QStringLiteral("download queue failed")));
    }
    // Nothing suspends between the loop's last look at the deque and this line, so a request
    // pushed later finds the flag cleared and starts a new loop.
    if (self)
        m_running = false;
}
