#pragma once

#include "flasher/worker/messages.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The worker's inbox: requests wait here and are taken one at a time, in order.
class RequestPort {
public:
    void post(FlasherRequest request);
    // Blocks until a request arrives; none once the port is closed or the
    // flag is set (looked at every 50 ms, for a stop before anyone knows the port).
    std::optional<FlasherRequest> take(const std::atomic_bool &stop);
    // Wakes the worker; later posts are dropped.
    void close();
    bool isClosed() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<FlasherRequest> m_queue;
    bool m_closed = false;
};

// The service's inbox: the worker posts from its thread, the handler runs on
// the thread of the context object, in the order posted. Once closed, nothing
// more reaches the handler, not even what was already on its way.
class ReplyPort : public std::enable_shared_from_this<ReplyPort> {
public:
    using Handler = std::function<void(const WorkerMessage &)>;

    // The context lives on the receiving thread and outlives every post
    // made before close().
    static std::shared_ptr<ReplyPort> create(QObject *context, Handler handler);

    // Any thread.
    void post(WorkerMessage message);
    // The receiving thread.
    void close();
    bool isClosed() const;

private:
    ReplyPort(QObject *context, Handler handler) : m_context(context), m_handler(std::move(handler)) {}
    void deliver(const WorkerMessage &message);

    mutable std::mutex m_mutex;
    QObject *m_context;
    Handler m_handler;
    bool m_closed = false;
};
