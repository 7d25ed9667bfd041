#pragma once

#include "flasher/transport/flasher_clock.h"

// Flasher time that moves only when someone moves it: busy waits jump ahead,
// and the simulated serial port jumps to its next byte or its deadline.
class ManualFlasherClock final : public FlasherClock {
public:
    Duration now() const override { return m_now; }
    void busySleep(Duration duration) override { advance(duration); }

    void advance(Duration by) { m_now += by; }
    void advanceTo(Duration at)
    {
        if (at > m_now)
            m_now = at;
    }

private:
    Duration m_now{0};
};
