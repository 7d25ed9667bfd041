#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// A scheduled callback; destroying the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
using Timer = std::unique_ptr<TimerHandle>;

// Every delay, time-out and periodic timer of the core goes through a Clock so
// that tests can drive time by hand.
class Clock {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    // Local wall-clock time.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 elapsedMs() const = 0;

    virtual Timer singleShot(Duration delay, std::function<void()> callback) = 0;
    virtual Timer periodic(Duration interval, std::function<void()> callback) = 0;

    // Completes after the delay.
    QCoro::Task<void> sleep(Duration delay);

    // The process-wide clock on the Qt event loop.
    static Clock &system();
};

class QtClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    Timer singleShot(Duration delay, std::function<void()> callback) override;
    Timer periodic(Duration interval, std::function<void()> callback) override;
};
