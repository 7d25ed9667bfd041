/*
 * Keeps one mutex-guarded, process-wide list of retired worker threads, which can be counted while
 * they run and are joined when the application object is torn down.
 */
#include "flasher/worker/worker_threads.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>

namespace {

struct Retired {
    QMutex mutex;
    QList<QPointer<QThread>> threads;
    bool joinAtExit = false;
};

Retired &retired()
{
    static Retired instance;
    return instance;
}

void joinRetired()
{
    QList<QPointer<QThread>> threads;
    {
        // Swapping the list out frees the mutex before the waits below, which may be long.
        QMutexLocker lock(&retired().mutex);
        threads.swap(retired().threads);
    }
    for (const QPointer<QThread> &thread : threads) {
        if (thread) {
            thread->wait();
            delete thread.data();
        }
    }
}

} // namespace

void retireWorkerThread(QThread *thread)
{
    if (!thread)
        return;
    QMutexLocker lock(&retired().mutex);
    // A QPointer turns null once its thread is deleted; dropping those keeps the list short.
    retired().threads.removeAll(nullptr);
    retired().threads.append(thread);
    if (!retired().joinAtExit) {
        qAddPostRoutine(joinRetired);
        retired().joinAtExit = true;
    }
}

int runningRetiredWorkerThreads()
{
    QMutexLocker lock(&retired().mutex);
    int running = 0;
    for (const QPointer<QThread> &thread : retired().threads) {
        if (thread && !thread->isFinished())
            ++running;
    }
    return running;
}
