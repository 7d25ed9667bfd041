/*
 * Carries requests to the worker and messages back to the service. The worker blocks on a locked
 * queue, while messages for the service become queued events on the context object's thread, each
 * keeping its port alive. Both ports check their closed flag under their own mutex.
 */
#include "flasher/worker/ports.h"

#include <QMetaObject>

void RequestPort::post(FlasherRequest request)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

std::optional<FlasherRequest> RequestPort::take(const std::atomic_bool &stop)
{
    std::unique_lock lock(m_mutex);
    while (!m_closed && m_queue.empty() && !stop.load())
        m_wake.wait_for(lock, std::chrono::milliseconds(50));
    // Closing or stopping wins over requests still queued, which are then left untaken.
    if (m_closed || stop.load())
        return std::nullopt;
    std::optional<FlasherRequest> request = m_queue.front(); // copies share their data
    m_queue.pop_front();
    return request;
}

void RequestPort::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }
    m_wake.notify_all();
}

bool RequestPort::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::shared_ptr<ReplyPort> ReplyPort::create(QObject *context, Handler handler)
{
    return std::shared_ptr<ReplyPort>(new ReplyPort(context, std::move(handler)));
}

void ReplyPort::post(WorkerMessage message)
{
    // Held while posting, so that close() cannot return while an event for
    // the context is being queued.
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    QMetaObject::invokeMethod(
        m_context, [self = shared_from_this(), message = std::move(message)] { self->deliver(message); },
        Qt::QueuedConnection);
}

void ReplyPort::deliver(const WorkerMessage &message)
{
    // The handler is copied out and run after the lock is released, because a handler that calls
    // close() would otherwise lock the same non-recursive mutex twice.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Checked a second time, since close() may have run after this event was queued.
        if (m_closed)
            return;
        handler = m_handler;
    }
    handler(message);
}

void ReplyPort::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_handler = {};
}

bool ReplyPort::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}
