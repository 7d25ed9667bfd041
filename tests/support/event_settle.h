#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

// Runs the event loop until it has nothing left to do at once: socket data
// already in the kernel is read and every queued resumption has run, with no
// wall time waited. Call it (after a condition such as "the fake has written
// everything") before moving a manual clock, so no timer fires or restarts
// behind the test's back.
inline void settleEvents(int maxRounds = 1000)
{
    for (int round = 0; round < maxRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
            return;
    }
}
