// Threads, priorities, ids, sleep and interlocked operations.
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vdwin;

namespace
{

// Runs the thread, priority, sleep and interlocked calls against real threads. Tests that need a
// thread in a known state pass a stack-allocated gate to GatedThread, which records its id and
// then blocks until the test sets the event. The gate must outlive that thread, so a test sets the
// event and waits on the thread handle before leaving its scope. That wait also makes it valid to
// read the recorded id without a lock.
struct Gate {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD seenId = 0;
    ~Gate() { CloseHandle(go); }
};

DWORD GatedThread(void* p)
{
    auto* gate = static_cast<Gate*>(p);
    gate->seenId = GetCurrentThreadId();
    WaitForSingleObject(gate->go, INFINITE);
    return 42;
}

TEST(Threads, WaitOnHandleEndsWithTheThreadAndGivesItsExitCode)
{
    Gate gate;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, GatedThread, &gate, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The gate is still closed, so this wait can only time out if a running thread's handle is
    // unsignalled.
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(gate.seenId, id);
    EXPECT_TRUE(CloseHandle(t));
}

TEST(Threads, PriorityIsBestEffortAtEveryStage)
{
    Gate gate;
    // Passes an explicit stack size and no id pointer, two paths the previous test leaves out.
    HANDLE t = CreateThread(nullptr, 256 * 1024, GatedThread, &gate, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // Raising needs rights the test may not have; it still succeeds.
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
    SetEvent(gate.go);
    WaitForSingleObject(t, INFINITE);
    // The thread has ended but its handle is still open, so the call succeeds without touching the
    // OS thread.
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
    CloseHandle(t);

    // This thread was not made by CreateThread; the pseudo handle must work for it too.
    std::thread other([] { EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)); });
    other.join();
    EXPECT_FALSE(SetThreadPriority(INVALID_HANDLE_VALUE, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, UnsupportedCreationIsRefused)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Gate gate;
    // The refusal comes before any thread starts, so the gate is never waited on.
    EXPECT_EQ(CreateThread(nullptr, 0, GatedThread, &gate, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Threads, ThreadIdIsStablePerThread)
{
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD theirs = 0;
    std::thread t([&] { theirs = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(theirs, 0u);
    EXPECT_NE(theirs, mine);
}

TEST(Time, TickCountAdvancesAcrossSleep)
{
    DWORD before = GetTickCount();
    Sleep(0);
    EXPECT_TRUE(SwitchToThread());
    Sleep(20);
    // Unsigned subtraction stays right across a wrap: 0xFFFFFFF8 before and 0x0000000E after give
    // 22.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 20u);
}

TEST(Interlocked, OperationsReturnWhatWindowsReturns)
{
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedExchange(&v, 7), 5);
    EXPECT_EQ(v, 7);
    // The new value comes before the comparand: 9 would be stored only if v held 1.
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 7); // no match: unchanged
    EXPECT_EQ(v, 7);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 7), 7);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedIncrement(&v), 10);
    EXPECT_EQ(InterlockedDecrement(&v), 9);
}

TEST(Interlocked, ExchangeLockExcludesConcurrentThreads)
{
    volatile LONG lock = 0;
    long counter = 0; // guarded by `lock`
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            // Getting 0 back means this thread took the lock; 1 means another thread holds it.
            while (InterlockedExchange(&lock, 1) != 0)
                Sleep(0);
            // A plain increment, so two threads inside the lock at once could lose updates and end
            // below 40000.
            ++counter;
            InterlockedExchange(&lock, 0);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

} // namespace
