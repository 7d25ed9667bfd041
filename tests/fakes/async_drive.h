#pragma once

#include "fakes/manual_clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <chrono>

// Runs a task on the manual clock: time moves in small steps until the task
// is done (or the budget of clock time is spent), with no wall-clock waits.
template <class T>
bool driveUntilReady(ManualClock &clock, QCoro::Task<T> &task, std::chrono::milliseconds budget = std::chrono::minutes(10),
                     std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const qint64 end = clock.elapsedMs() + budget.count();
    clock.runDue();
    QCoreApplication::processEvents();
    while (!task.isReady() && clock.elapsedMs() < end) {
        clock.advance(step);
        QCoreApplication::processEvents();
    }
    return task.isReady();
}

// Drives the task and returns its result (or throws its failure).
template <class T>
T drive(ManualClock &clock, QCoro::Task<T> task, std::chrono::milliseconds budget = std::chrono::minutes(10))
{
    if (!driveUntilReady(clock, task, budget))
        throw std::runtime_error("task did not finish within the clock budget");
    return QCoro::waitFor(std::move(task));
}
