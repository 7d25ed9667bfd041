#pragma once

#include "utils/debug_print.h"
#include "utils/failures.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

using FailureDescription = QString (*)(const std::exception &);

// Awaits a task; gives its failure's text, or none when it succeeded.
inline QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task)
{
    std::optional<QString> failure;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    co_return failure;
}

// Runs a task whose result nobody needs; a failure ends in the log as
// "Error in <what>: <failure>", not lost. The returned task may be dropped
// (the work goes on) or awaited.
template<typename T>
QCoro::Task<void> runInBackground(QCoro::Task<T> task, QString what, FailureDescription describe = &failureText)
{
    try {
        (void)co_await std::move(task);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in ") + what + QStringLiteral(": ") + describe(e));
    }
}
