#include "utils/async/resume_queue.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <deque>

struct ResumeQueue::Impl {
    QMutex mutex;
    std::deque<std::coroutine_handle<>> handles;
    bool drainPosted = false;
    // Lives in the queue's thread: queued calls to it run on that thread's loop.
    QObject context;
};

ResumeQueue::ResumeQueue() : m_impl(std::make_unique<Impl>()) {}

ResumeQueue::~ResumeQueue() = default;

std::shared_ptr<ResumeQueue> ResumeQueue::forCurrentThread()
{
    thread_local std::shared_ptr<ResumeQueue> queue = std::make_shared<ResumeQueue>();
    return queue;
}

void ResumeQueue::post(std::coroutine_handle<> handle)
{
    {
        QMutexLocker lock(&m_impl->mutex);
        m_impl->handles.push_back(handle);
        if (m_impl->drainPosted)
            return;
        m_impl->drainPosted = true;
    }
    std::weak_ptr<ResumeQueue> weak = weak_from_this();
    QMetaObject::invokeMethod(
        &m_impl->context,
        [weak] {
            if (auto queue = weak.lock())
                queue->drain();
        },
        Qt::QueuedConnection);
}

void ResumeQueue::drain()
{
    auto keep = shared_from_this();
    while (true) {
        std::coroutine_handle<> next;
        {
            QMutexLocker lock(&m_impl->mutex);
            // What is posted from here on gets an event of its own: the
            // handle resumed next may run a nested event loop that must
            // still see later resumptions.
            m_impl->drainPosted = false;
            if (m_impl->handles.empty())
                return;
            next = m_impl->handles.front();
            m_impl->handles.pop_front();
        }
        next.resume();
    }
}

void ResumeQueue::drainCurrentThread()
{
    forCurrentThread()->drain();
}

int ResumeQueue::pendingOnCurrentThread()
{
    auto queue = forCurrentThread();
    QMutexLocker lock(&queue->m_impl->mutex);
    return static_cast<int>(queue->m_impl->handles.size());
}
