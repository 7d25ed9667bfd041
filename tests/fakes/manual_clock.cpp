/*
 * Runs timers from a queue ordered by due time and then by id, against a millisecond count that
 * only advance() changes. Queue and handles share each Entry: cancelling just clears its active
 * flag, and advance() removes the dead entry once it is at the front. advance() alternates between
 * firing due timers and draining ResumeQueue, while settle() finds the next single-shot timer and
 * advances to it.
 */
#include "fakes/manual_clock.h"

#include "utils/async/resume_queue.h"

#include <QCoreApplication>

class ManualClock::Handle final : public TimerHandle {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Handle() override { cancel(); }
    void cancel() override
    {
        if (auto e = m_entry.lock())
            e->active = false;
    }
    bool isActive() const override
    {
        auto e = m_entry.lock();
        return e && e->active;
    }

private:
    // Weak, so the handle of a finished single-shot timer, or one that outlives the clock, finds
    // no entry and reports inactive.
    std::weak_ptr<Entry> m_entry;
};

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) {}

ManualClock::~ManualClock()
{
    *m_alive = false;
}

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsed);
}

Timer ManualClock::add(qint64 delay, qint64 interval, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>(Entry{m_elapsed + std::max<qint64>(0, delay), interval, std::move(callback)});
    m_queue.emplace(std::make_pair(entry->due, m_nextId++), entry);
    return std::make_unique<Handle>(entry);
}

Timer ManualClock::singleShot(Duration delay, std::function<void()> callback)
{
    return add(delay.count(), 0, std::move(callback));
}

Timer ManualClock::periodic(Duration interval, std::function<void()> callback)
{
    // An interval of 0 fires first without delay but repeats every 1 ms; a repeat at the same
    // instant would keep advance() from ever ending.
    return add(interval.count(), std::max<qint64>(1, interval.count()), std::move(callback));
}

void ManualClock::advance(Duration by)
{
    const qint64 target = m_elapsed + by.count();
    // A callback or continuation may destroy the clock. This copy of the shared flag survives
    // that, so no member is touched afterwards.
    auto alive = m_alive;
    while (true) {
        while (!m_queue.empty() && !m_queue.begin()->second->active)
            m_queue.erase(m_queue.begin());
        if (m_queue.empty() || m_queue.begin()->first.first > m_elapsed) {
            // Time is about to move (or stop): the continuations that the
            // timers due so far set off run first, as an event loop runs them.
            ResumeQueue::drainCurrentThread();
            if (!*alive)
                return;
            while (!m_queue.empty() && !m_queue.begin()->second->active)
                m_queue.erase(m_queue.begin());
        }
        if (m_queue.empty() || m_queue.begin()->first.first > target)
            break;
        auto node = m_queue.extract(m_queue.begin());
        auto entry = node.mapped();
        m_elapsed = std::max(m_elapsed, entry->due);
        if (entry->interval > 0) {
            // Queued again before the callback runs, so that the callback can cancel the repeats.
            // A 10 ms timer fires at 10, 20 and 30 within advance(35).
            entry->due += entry->interval;
            m_queue.emplace(std::make_pair(entry->due, m_nextId++), entry);
        } else {
            entry->active = false;
        }
        auto callback = entry->callback; // the callback may cancel its own timer
        callback();
        if (!*alive)
            return;
    }
    m_elapsed = target;
}

void ManualClock::settle(Duration budget)
{
    const qint64 end = m_elapsed + budget.count();
    // Bounded also when timers keep re-arming at the same instant.
    for (int turns = 0; turns < 100000; ++turns) {
        QCoreApplication::processEvents();
        ResumeQueue::drainCurrentThread();
        qint64 next = -1;
        for (const auto &[key, entry] : m_queue) {
            // A periodic timer is always pending and would use up the whole budget, so it is
            // passed over.
            if (entry->active && entry->interval == 0) {
                next = key.first;
                break;
            }
        }
        if (next < 0 || next > end)
            return;
        advance(Duration(std::max<qint64>(0, next - m_elapsed)));
    }
}

int ManualClock::pendingTimers() const
{
    int n = 0;
    for (const auto &[key, entry] : m_queue)
        n += entry->active ? 1 : 0;
    return n;
}

qint64 ManualClock::msUntilNext() const
{
    for (const auto &[key, entry] : m_queue) {
        if (entry->active)
            return key.first - m_elapsed;
    }
    return -1;
}
