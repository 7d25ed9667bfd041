#pragma once

#include "support/blocking_wait.h"
#include "utils/failures.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTest>

#include <exception>
#include <functional>

// Runs the task to its end; the text of its failure, or "" when it succeeded.
template <class T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        blockingWait(std::move(task));
    } catch (const std::exception &e) {
        return failureText(e);
    }
    return {};
}

// The failure the task ends with, as an exception_ptr (null when it succeeded).
template <class T>
std::exception_ptr errorOf(QCoro::Task<T> task)
{
    try {
        blockingWait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <class E>
const E *as(const std::exception_ptr &error, E &storage)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        storage = e;
        return &storage;
    } catch (...) {
    }
    return nullptr;
}
