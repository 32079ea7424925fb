// Threads, priorities, sleep and yield, the tick count and interlocked operations.
#include "objects.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace vdwin
{
namespace detail
{

namespace
{

// Implements the Win32 thread, sleep, tick and interlocked calls on pthreads, nice values, the
// monotonic clock and the compiler's atomic builtins. CreateThread passes a heap-allocated Start
// to ThreadMain, which publishes its OS thread id, runs the routine, then stores the exit code and
// wakes the waiters. The running thread holds its own reference to the Thread object, so it does
// not depend on the handle staying open. WaitLock() guards the state that the thread shares with
// callers of the handle functions.
std::atomic<DWORD> g_nextThreadId{4};
// 0 means no id yet. ThreadMain fills it in for threads from CreateThread, GetCurrentThreadId on
// first use for others.
thread_local DWORD t_threadId = 0;

// Hands out 4, 8, 12 and so on. Relaxed order is enough because only uniqueness matters.
DWORD NewThreadId()
{
    return g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
}

// Once ended is set it stays set, and acquire takes nothing, so all present and later waits on the
// thread succeed.
class Thread final : public Waitable
{
  public:
    Thread() : Waitable(Kind::Thread) {}
    bool signalledFor(DWORD) const override { return ended; }
    void acquire(DWORD) override {}

    DWORD id = 0;
    bool ended = false;
    // A routine that itself returns STILL_ACTIVE cannot be told from a running one by its exit
    // code.
    DWORD exitCode = STILL_ACTIVE;
    long osTid = 0; // known once the thread runs
    int priority = THREAD_PRIORITY_NORMAL;
    bool priorityPending = false; // set before the thread ran; applied at its start
};

// Belongs to CreateThread until pthread_create succeeds, and to ThreadMain from then on.
struct Start {
    std::shared_ptr<Thread> thread;
    LPTHREAD_START_ROUTINE routine;
    void* parameter;
};

void* ThreadMain(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    Thread& self = *start->thread;
    t_threadId = self.id;
    {
        // One lock covers publishing osTid and checking for a pending priority, so a concurrent
        // SetThreadPriority either leaves its value for this check or finds osTid and applies it
        // itself.
        std::lock_guard lock(WaitLock());
        self.osTid = gettid();
        if (self.priorityPending) ApplyThreadPriority(self.osTid, self.priority);
    }
    // Runs without the lock, so the routine can wait and use handles itself.
    DWORD code = start->routine(start->parameter);
    {
        // The code is stored before the waiters wake, so a caller whose wait succeeded reads the
        // final value.
        std::lock_guard lock(WaitLock());
        self.exitCode = code;
        self.ended = true;
        self.wakeWaiters();
    }
    return nullptr;
}

} // namespace

// Nice values for the Win32 priorities. Time-critical stays a nice value and
// not a real-time class on purpose: a real-time thread that spins with
// Sleep(0) on a lock held by a normal thread would starve the holder.
void ApplyThreadPriority(long osTid, int priority)
{
    // The extremes are tested first because idle would also pass the test for lowest. The values
    // between give 5 for -1, 0 for 0 and -5 for 1. On Linux, setpriority with a thread id changes
    // that thread alone.
    int nice;
    if (priority <= THREAD_PRIORITY_IDLE)
        nice = 19;
    else if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
        nice = -20;
    else if (priority <= THREAD_PRIORITY_LOWEST)
        nice = 10;
    else if (priority >= THREAD_PRIORITY_HIGHEST)
        nice = -10;
    else
        nice = -5 * priority;
    // Fails without the right to raise priority; that is accepted.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(osTid), nice);
}

} // namespace detail

using namespace detail;

HANDLE CreateThread(void*, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (creationFlags & CREATE_SUSPENDED) { // no ResumeThread here
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    // Set before pthread_create, because the new thread reads it at once.
    thread->id = NewThreadId();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nothing joins the pthread; its end is reported through the Thread object instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the pthread default, and a size below the minimum is raised to it.
    if (stackSize) {
        const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        std::size_t size = stackSize < minimum ? minimum : stackSize;
        pthread_attr_setstacksize(&attr, size);
    }
    auto* arg = new Start{thread, start, parameter};
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, ThreadMain, arg);
    pthread_attr_destroy(&attr);
    // ThreadMain never ran, so the argument is still owned here.
    if (rc != 0) {
        delete arg;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The new thread may already be running, so its routine cannot count on this value being
    // written.
    if (threadId) *threadId = thread->id;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(thread));
}

HANDLE GetCurrentThread()
{
    return CURRENT_THREAD_PSEUDO;
}

BOOL SetThreadPriority(HANDLE h, int priority)
{
    if (h == CURRENT_THREAD_PSEUDO) {
        ApplyThreadPriority(gettid(), priority);
        return TRUE;
    }
    auto thread = LookupAs<Thread>(h, Kind::Thread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(WaitLock());
    thread->priority = priority;
    // The OS may give a finished thread's id to another thread, so it must not be used any more.
    if (thread->ended) return TRUE;
    // osTid is 0 until ThreadMain runs; of several calls before that, the last priority wins.
    if (thread->osTid)
        ApplyThreadPriority(thread->osTid, priority);
    else
        thread->priorityPending = true;
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode)
{
    auto thread = LookupAs<Thread>(h, Kind::Thread);
    if (!thread || !exitCode) {
        // A bad handle is reported ahead of a null exitCode when both are wrong.
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(WaitLock());
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    if (t_threadId == 0) t_threadId = NewThreadId();
    return t_threadId;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // pause returns after a signal handler has run, hence the loop.
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread()
{
    sched_yield();
    return TRUE;
}

DWORD GetTickCount()
{
    // Computed in 64 bits and then cut to 32: 12 s and 345678901 ns give 12345.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms); // wraps after 49.7 days, as callers expect
}

LONG InterlockedExchange(volatile LONG* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the value found into comparand; on a match they are already
    // equal. The false asks for the strong form, which does not fail spuriously.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand; // the value found, whether or not it was replaced
}

LONG InterlockedIncrement(volatile LONG* target)
{
    // Returns the new value, unlike the exchange calls, which return the old one.
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

} // namespace vdwin
