#pragma once

#include "fakes/manual_clock.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

// Moves a manual clock on in small steps, running the event loop at each, as
// time passes for an app whose sockets answer in between.
inline void runClockFor(ManualClock &clock, std::chrono::milliseconds span,
                        std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const qint64 end = clock.elapsedMs() + span.count();
    while (clock.elapsedMs() < end) {
        clock.advance(step);
        QCoreApplication::processEvents();
    }
}

// The same until done() holds or the budget is spent; says whether it holds.
inline bool runClockUntil(ManualClock &clock, const std::function<bool()> &done,
                          std::chrono::milliseconds budget = std::chrono::seconds(60))
{
    const qint64 end = clock.elapsedMs() + budget.count();
    QCoreApplication::processEvents();
    while (!done() && clock.elapsedMs() < end) {
        clock.advance(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    return done();
}
