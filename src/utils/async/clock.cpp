/*
 * Implements the Clock interface with Qt's timers and time functions. singleShot() and periodic()
 * both return a handle that owns a QTimer, so a callback can fire only while its handle lives and
 * the thread's event loop runs. sleep() is built on the virtual singleShot(), and so follows
 * whichever clock it is called on.
 */
#include "utils/async/clock.h"

#include "utils/async/completer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeat);
        m_timer->setInterval(interval);
        m_timer->setTimerType(Qt::PreciseTimer);
        // With the timer as context object, the connection and the stored callback go away when
        // the timer is deleted.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [cb = std::move(callback)] { cb(); });
        m_timer->start();
    }
    ~QtTimerHandle() override { delete m_timer.data(); }
    void cancel() override
    {
        if (m_timer)
            m_timer->stop();
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay)
{
    auto done = Completer<void>();
    // The handle has to stay in the coroutine's frame until the wait is over: destroying it
    // earlier would cancel the timer and leave done uncompleted.
    Timer t = singleShot(delay, [done]() mutable { done.complete(); });
    co_await done.future();
}

Clock &Clock::system()
{
    static QtClock clock;
    return clock;
}

QDateTime QtClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 QtClock::elapsedMs() const
{
    // Starts at the first call, which therefore returns about 0; only differences between two
    // readings carry meaning.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

Timer QtClock::singleShot(Duration delay, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(delay, false, std::move(callback));
}

Timer QtClock::periodic(Duration interval, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(interval, true, std::move(callback));
}
