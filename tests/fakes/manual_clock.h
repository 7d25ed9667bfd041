#pragma once

#include "utils/async/clock.h"

#include <QDateTime>

#include <map>
#include <memory>

// A clock that moves only when the test says so. Callbacks run inside
// advance(), in due order; a callback may schedule or cancel others. Before
// time moves on, the waiters that the callbacks so far completed resume (the
// event loop would have resumed them before any later timer), so timers due at
// one instant all fire before their continuations run.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
    ~ManualClock() override;

    QDateTime now() const override;
    qint64 elapsedMs() const override { return m_elapsed; }
    Timer singleShot(Duration delay, std::function<void()> callback) override;
    Timer periodic(Duration interval, std::function<void()> callback) override;

    // Moves time forward, firing every timer that falls due on the way.
    void advance(Duration by);
    // Fires what is due now (zero-delay timers) without moving time.
    void runDue() { advance(Duration(0)); }
    // Moves time on, timer by timer, until no single-shot timer is left (or
    // the budget is spent), letting the event loop run between them: what a
    // test set off ends while the services it waits on still exist, instead
    // of waiting for ever once the fixture goes. Periodic timers keep firing.
    void settle(Duration budget = std::chrono::minutes(5));
    // Number of timers still scheduled.
    int pendingTimers() const;
    // Time until the next timer is due, or -1 when none is.
    qint64 msUntilNext() const;

private:
    struct Entry {
        qint64 due;
        qint64 interval; // 0 for single-shot
        std::function<void()> callback;
        bool active = true;
    };
    class Handle;

    Timer add(qint64 delay, qint64 interval, std::function<void()> callback);

    QDateTime m_start;
    qint64 m_elapsed = 0;
    quint64 m_nextId = 0;
    // (due, id) -> entry; ids keep the order of equal due times.
    std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>> m_queue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
