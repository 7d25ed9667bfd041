/*
 * Measures time on the machine's steady clock and waits by polling it.
 */
#include "flasher/transport/flasher_clock.h"

// A zero or negative duration returns at once; now() must keep advancing or the loop never ends.
void FlasherClock::busySleep(Duration duration)
{
    const Duration until = now() + duration;
    while (now() < until) {
    }
}

FlasherClock &FlasherClock::system()
{
    static SteadyFlasherClock clock;
    return clock;
}

FlasherClock::Duration SteadyFlasherClock::now() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}
