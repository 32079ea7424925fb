// Events, waits and time-outs.
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vdwin;

namespace
{

// Checks how events change state under waits, how waits on several objects choose and consume
// signals, and which arguments are refused. A parameterised test covers the four combinations of
// reset mode and initial state, while the other tests create their events directly. A 0 ms wait
// serves as a poll, but on an auto-reset event it also takes the signal, so the order of the
// checks matters. Helper threads are joined before the events they use are closed.
struct EventCase {
    const char* name;
    BOOL manual;
    BOOL initial;
    DWORD firstWait;  // expected result of the first 0 ms wait
    DWORD secondWait; // and of a second one
};

class EventStates : public testing::TestWithParam<EventCase>
{
};

// Two polls in a row tell the modes apart: a set auto-reset event gives WAIT_OBJECT_0 then
// WAIT_TIMEOUT, while a set manual-reset event gives WAIT_OBJECT_0 twice.
TEST_P(EventStates, WaitsConsumeOnlyAutoResetSignals)
{
    const EventCase& c = GetParam();
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
    EXPECT_TRUE(CloseHandle(e));
}

// The last argument turns each case's name into a test name suffix, so names must be unique and
// valid in a test name.
INSTANTIATE_TEST_SUITE_P(Events, EventStates,
                         testing::Values(EventCase{"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                         EventCase{"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                         EventCase{"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         EventCase{"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Events, SetResetAndTimedWait)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_OBJECT_0);
    // The successful wait left the manual-reset event set, so only this call clears it.
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([&] {
        // The delay makes it likely that the main thread is already blocked. The result is the
        // same if it is not, because the event stays set until a wait takes it.
        Sleep(10);
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // consumed by the wait
    CloseHandle(e);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    // Adds 1 for a signalled wait and 0 for a time-out.
    std::thread a([&] { woken += WaitForSingleObject(e, 10000) == WAIT_OBJECT_0; });
    std::thread b([&] { woken += WaitForSingleObject(e, 10000) == WAIT_OBJECT_0; });
    SetEvent(e);
    // The second SetEvent must come after the first signal was taken: setting an auto-reset event
    // that is already set adds nothing, so two quick sets could release only one waiter.
    while (woken.load() < 1)
        Sleep(1);
    // Gives the other waiter time to show up if one set had wrongly released both.
    Sleep(20);
    EXPECT_EQ(woken.load(), 1);
    SetEvent(e);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    CloseHandle(e);
}

TEST(Events, NamedEventsAreRefused)
{
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Handles, BadHandlesAreRefused)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    // No object is created after the close, so the old value cannot have been reused for a new
    // one.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(WaitMultiple, AnyReturnsLowestSignalledIndex)
{
    HANDLE h[3];
    for (auto& x : h)
        x = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
    // Index 2 is set before index 1, so the result below shows that position in the array decides,
    // not the order of setting.
    SetEvent(h[2]);
    SetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    for (auto x : h)
        CloseHandle(x);
}

TEST(WaitMultiple, AllWaitsForEveryObjectAndConsumesAtOnce)
{
    HANDLE h[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                   CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    SetEvent(h[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 10), WAIT_TIMEOUT);
    // A failed wait-all consumed nothing.
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0);
    SetEvent(h[0]);
    std::thread setter([&] {
        Sleep(10);
        SetEvent(h[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // A wait for any object would succeed if either signal were left, so the time-out shows that
    // both were taken.
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
    for (auto x : h)
        CloseHandle(x);
}

TEST(WaitMultiple, BadArgumentsFail)
{
    // The event starts signalled, so the failures below come from the arguments and not from its
    // state.
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE twice[2] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    // The valid, signalled event comes first, yet the bad handle after it still fails the whole
    // call.
    HANDLE withBad[2] = {e, INVALID_HANDLE_VALUE};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(e);
}

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts non-zero so that the ERROR_SUCCESS checked below must have been read by the new
    // thread.
    DWORD other = 1;
    std::thread t([&] {
        other = GetLastError();
        SetLastError(ERROR_NOT_READY);
    });
    t.join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
