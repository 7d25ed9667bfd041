#pragma once

#include <coroutine>
#include <memory>

// Where our awaitables resume their waiters: one queue per thread, drained
// from that thread's event loop. Completing a waiter therefore never runs its
// continuation inside the call, signal or destructor that completed it.
class ResumeQueue : public std::enable_shared_from_this<ResumeQueue> {
public:
    // The queue of the calling thread (made at its first use).
    static std::shared_ptr<ResumeQueue> forCurrentThread();

    // Thread-safe: the handle resumes on this queue's thread, once control is
    // back in its event loop.
    void post(std::coroutine_handle<> handle);

    // Resumes what is queued on the calling thread, and what those
    // resumptions queue in turn. The manual test clock calls it between
    // timers so that continuations run as an event loop would run them.
    static void drainCurrentThread();
    static int pendingOnCurrentThread();

    ResumeQueue();
    ~ResumeQueue();

private:
    struct Impl;
    void drain();
    std::unique_ptr<Impl> m_impl;
};
