// The host wakes a thread only when that thread has work it would not find on
// its own: an ISR's DPC for its own processor runs on the interrupt thread,
// and a timer due after the clock thread's next wake-up waits for it. These
// tests hold what must still happen without those wake-ups.
#include "host_fixture.h"

#include <atomic>
#include <thread>

namespace vdk_test
{
namespace
{

template <class F> bool eventually(F f)
{
    for (int i = 0; i < 200000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

class LineBoard : public vdk_testing::TestBoard
{
  public:
    void attach(vdhw::PciBusHost* host) override
    {
        bus = host;
        TestBoard::attach(host);
    }
    vdhw::PciBusHost* bus = nullptr;
};

struct QueueingIsr {
    LineBoard* board = nullptr;
    bool claim = true;
    KDPC dpc{};
    std::atomic<int> isrCalls{0}, dpcRuns{0};
    std::thread::id isrThread, dpcThread;
};

BOOLEAN lowerAndQueue(KINTERRUPT*, PVOID ctx)
{
    auto* p = static_cast<QueueingIsr*>(ctx);
    p->isrThread = std::this_thread::get_id();
    p->board->bus->setIrqLevel(false);
    KeInsertQueueDpc(&p->dpc, nullptr, nullptr);
    p->isrCalls++;
    return p->claim;
}

void noteDpc(KDPC*, PVOID ctx, PVOID, PVOID)
{
    auto* p = static_cast<QueueingIsr*>(ctx);
    p->dpcThread = std::this_thread::get_id();
    p->dpcRuns++;
}

// Claimed or not (a board that reads all ones claims nothing, yet its driver
// must end the transfer it started), what the ISR queued runs, on its thread.
TEST_F(HostTest, AnIsrsDpcRunsOnTheInterruptThreadWhetherOrNotItClaimed)
{
    auto board = std::make_shared<LineBoard>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    for (bool claim : {true, false}) {
        SCOPED_TRACE(claim ? "claimed" : "not claimed");
        QueueingIsr probe;
        probe.board = board.get();
        probe.claim = claim;
        KeInitializeDpc(&probe.dpc, noteDpc, &probe);
        KINTERRUPT* in = nullptr;
        ASSERT_EQ(IoConnectInterrupt(&in, lowerAndQueue, &probe, nullptr, 0x50, DEVICE_LEVEL, DEVICE_LEVEL,
                                     LevelSensitive, TRUE, 1, FALSE),
                  STATUS_SUCCESS);
        for (int round = 1; round <= 3; ++round) {
            board->bus->setIrqLevel(true);
            ASSERT_TRUE(eventually([&] { return probe.dpcRuns.load() == round; }));
            KeFlushQueuedDpcs();
            EXPECT_EQ(probe.isrCalls.load(), round);
            EXPECT_EQ(probe.dpcThread, probe.isrThread);
        }
        IoDisconnectInterrupt(in);
    }
}

void countDpc(KDPC*, PVOID ctx, PVOID, PVOID)
{
    static_cast<std::atomic<int>*>(ctx)->fetch_add(1);
}

// On the steady clock the clock thread sleeps until its earliest timer: one
// armed for sooner, or re-armed after a cancel (a watchdog per transfer), must
// still fire in its own time and not at the wake-up planned before it.
TEST(RealClockTimers, AnEarlierTimerFiresWhileTheClockWaitsForALaterOne)
{
    KernelHost host;
    std::atomic<int> late{0}, soon{0};
    KDPC lateDpc, soonDpc;
    KTIMER lateTimer, soonTimer;
    KeInitializeDpc(&lateDpc, countDpc, &late);
    KeInitializeDpc(&soonDpc, countDpc, &soon);
    KeInitializeTimer(&lateTimer);
    KeInitializeTimer(&soonTimer);

    KeSetTimer(&lateTimer, -600'000'000, &lateDpc); // 60 s
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the clock thread waits for it
    KeSetTimer(&soonTimer, -10'000, &soonDpc);                   // 1 ms
    ASSERT_TRUE(eventually([&] { return soon.load() == 1; }));

    // The watchdog's pattern: armed, cancelled before it fires, armed again.
    KeSetTimer(&soonTimer, -300'000'000, &soonDpc); // 30 s, the clock now waits for this one
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(KeCancelTimer(&soonTimer));
    KeSetTimer(&soonTimer, -10'000, &soonDpc);
    ASSERT_TRUE(eventually([&] { return soon.load() == 2; }));
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(KeCancelTimer(&lateTimer));
    KeFlushQueuedDpcs();
}

} // namespace
} // namespace vdk_test
