#pragma once

class QThread;

// A worker thread told to stop may still be unwinding its request when its
// service is gone; a running QThread destroyed aborts the app. Retired
// threads delete themselves when they finish and are joined at exit.
void retireWorkerThread(QThread *thread);
// Retired threads that have not finished yet.
int runningRetiredWorkerThreads();
