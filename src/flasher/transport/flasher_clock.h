#pragma once

#include <chrono>

// Steady time for the flasher's deadlines and busy waits. The worker thread
// cannot reach the app's clock; tests hand in a clock they move themselves.
class FlasherClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~FlasherClock() = default;
    // Time since some fixed start; never goes back.
    virtual Duration now() const = 0;
    // Waits until the duration has passed by this clock, without sleeping the thread.
    virtual void busySleep(Duration duration);

    // The steady clock of the machine, shared by every transport that gets no other.
    static FlasherClock &system();
};

class SteadyFlasherClock final : public FlasherClock {
public:
    Duration now() const override;
};
