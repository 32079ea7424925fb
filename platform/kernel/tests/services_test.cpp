// DPCs, timers on the manual clock, interrupts, the DMA adapter, user
// mappings and the verifier.
#include "host_fixture.h"

#include "vdhw/mmio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vdk_test
{
namespace
{

using vdk_testing::TestBoard;

// Polls f up to 200000 times with a sleep of at least 50 microseconds after each miss, so a
// condition that never holds gives false after ten seconds or more instead of hanging. f may run
// many times, and a predicate with side effects must keep what it collects.
template <class F> bool eventually(F f)
{
    for (int i = 0; i < 200000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// thread is not atomic: probeDpc writes it before it bumps runs, so a test that has seen the new
// count can read it.
struct DpcProbe {
    std::atomic<int> runs{0};
    // -1 lies outside KIRQL's unsigned range, so a DPC that never ran cannot pass for one that ran
    // at some level.
    std::atomic<int> irql{-1};
    std::thread::id thread;
};

void probeDpc(KDPC*, PVOID ctx, PVOID, PVOID)
{
    auto* p = static_cast<DpcProbe*>(ctx);
    p->irql = KeGetCurrentIrql();
    p->thread = std::this_thread::get_id();
    // Comes last because the count publishes irql and thread to the test.
    p->runs++;
}

TEST_F(HostTest, DpcsRunOnceAtDispatchLevelOnTheDpcThread)
{
    DpcProbe probe;
    KDPC dpc;
    KeInitializeDpc(&dpc, probeDpc, &probe);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // Returns once the queued DPC has run, so the count needs no polling, and probe and dpc, both
    // locals, are no longer in use.
    KeFlushQueuedDpcs();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.irql.load(), DISPATCH_LEVEL);
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(HostTest, TimersFireOnTheInjectedClock)
{
    DpcProbe probe;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, probeDpc, &probe);
    KeInitializeTimer(&timer);
    // A negative due time is relative, in units of 100 ns: 10,000,000 of them make 1 s. The result
    // says whether the timer was already set, hence FALSE for a fresh one.
    EXPECT_FALSE(KeSetTimer(&timer, -10'000'000, &dpc)); // 1 s
    // One millisecond short of the due time; the flush then shows that no DPC was queued early.
    clock->advanceMs(999);
    KeFlushQueuedDpcs();
    EXPECT_EQ(probe.runs.load(), 0);
    // Now the clock stands at 1000 ms, exactly the due time, which is enough for the timer to
    // fire.
    clock->advanceMs(1);
    ASSERT_TRUE(eventually([&] { return probe.runs.load() == 1; }));
    EXPECT_FALSE(KeCancelTimer(&timer)); // already fired

    EXPECT_FALSE(KeSetTimer(&timer, -10'000'000, &dpc));
    // TRUE because the 1 s setting from the line before is still pending. The new due time
    // replaces it, so a single cancel is enough.
    EXPECT_TRUE(KeSetTimer(&timer, -20'000'000, &dpc)); // re-armed
    EXPECT_TRUE(KeCancelTimer(&timer));
    // Passes both the 1 s and the 2 s due times, so a setting that outlived the re-arm or the
    // cancel would raise runs to 2.
    clock->advanceMs(5000);
    KeFlushQueuedDpcs();
    EXPECT_EQ(probe.runs.load(), 1);
}

// A board that only keeps its bus, so tests can drive the bus directly.
class BusProbe : public TestBoard
{
  public:
    // Borrows the host pointer and hands it on, so that TestBoard still does its own attaching.
    // bus is null until then, so tests use it after plugBoard.
    void attach(vdhw::PciBusHost* host) override
    {
        bus = host;
        TestBoard::attach(host);
    }
    vdhw::PciBusHost* bus = nullptr;
};

// Connects an ISR to the line of the board in slot 0; null on failure.
KINTERRUPT* ConnectSlot0(KSERVICE_ROUTINE* isr, PVOID context)
{
    KINTERRUPT* in = nullptr;
    // The processor mask 1 binds the interrupt to processor 0, on which the overlap test below
    // relies. The context is kept by pointer, so a caller must disconnect before its probe goes
    // out of scope.
    if (IoConnectInterrupt(&in, isr, context, nullptr, 0x50, DEVICE_LEVEL, DEVICE_LEVEL, LevelSensitive, TRUE,
                           1, FALSE) != STATUS_SUCCESS)
        return nullptr;
    return in;
}

// board must be set before the line rises, because a claiming probeIsr goes through it to lower
// the line. With claim false the ISR leaves the line as it found it.
struct IsrProbe {
    BusProbe* board = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> irql{-1};
    std::thread::id thread;
    std::atomic<bool> claim{true};
};

BOOLEAN probeIsr(KINTERRUPT*, PVOID ctx)
{
    auto* p = static_cast<IsrProbe*>(ctx);
    p->irql = KeGetCurrentIrql();
    p->thread = std::this_thread::get_id();
    // Counted before claim is looked at, so calls covers claimed and unclaimed calls alike.
    p->calls++;
    if (!p->claim) return FALSE;
    // The line has to be down before the ISR returns; a level-triggered line still up would bring
    // another call.
    p->board->bus->setIrqLevel(false); // "acknowledged"
    return TRUE;
}

TEST_F(HostTest, TheIsrRunsOnTheInterruptThreadWhileTheLineIsAsserted)
{
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    IsrProbe probe;
    probe.board = board.get();
    KINTERRUPT* in = ConnectSlot0(probeIsr, &probe);
    ASSERT_NE(in, nullptr);
    board->bus->setIrqLevel(true);
    // A claiming ISR lowers the line itself, so one rise is expected to give one call.
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(probe.irql.load(), DEVICE_LEVEL);

    // Unclaimed while the line stays asserted: called again, as a
    // level-triggered line is, until the line's owner lowers it.
    probe.claim = false;
    board->bus->setIrqLevel(true);
    // A single rise must lead to three or more unclaimed calls, which shows that the level, and
    // not just the edge, drives the ISR.
    ASSERT_TRUE(eventually([&] { return host->interruptCounts(0).unclaimed >= 3; }));
    board->bus->setIrqLevel(false);
    KeFlushQueuedDpcs();
    auto settled = host->interruptCounts(0).unclaimed;
    // Leaves time for stray calls to show up; without the pause the check below could pass before
    // they came.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(host->interruptCounts(0).unclaimed, settled + 1); // at most the call under way
    // Just the first call claimed; the repeated ones since then went to the unclaimed count.
    EXPECT_EQ(host->interruptCounts(0).claimed, 1u);

    // A rise and fall before the ISR ran is still delivered, once.
    auto before = probe.calls.load();
    // claim is still false, so here the test lowers the line, not the ISR. The rise has to be
    // remembered for the ISR to be called with the line already low.
    board->bus->setIrqLevel(true);
    board->bus->setIrqLevel(false);
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The line is low, so the unclaimed call must not be repeated: one remembered edge gives one
    // call.
    EXPECT_EQ(probe.calls.load(), before + 1);
    // Must come before probe leaves scope, as the ISR's context points to it.
    IoDisconnectInterrupt(in);
}

TEST_F(HostTest, ALineHeldAssertedThatNoIsrClaimsIsAStorm)
{
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    IsrProbe probe;
    probe.board = board.get();
    probe.claim = false;
    KINTERRUPT* in = ConnectSlot0(probeIsr, &probe);
    ASSERT_NE(in, nullptr);
    // Taken before the line rises, so that the storm's finding falls after the mark.
    std::uint64_t mark = verifier::Mark();
    board->bus->setIrqLevel(true);
    std::vector<std::string> findings;
    // eventually returns just a bool, so the lambda stores what each poll takes in the outer
    // vector, where the checks below find it.
    ASSERT_TRUE(eventually([&] {
        auto f = verifier::TakeFindingsSince(mark);
        findings.insert(findings.end(), f.begin(), f.end());
        return !findings.empty();
    }));
    // The ISR was called many times, yet the storm is reported as one finding.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("interrupt storm"), std::string::npos);
    // Masked after the storm while the line stays up; a new edge unmasks it.
    auto calls = probe.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The line is still up and unclaimed, so an unchanged count over 20 ms means that the
    // interrupt is masked.
    EXPECT_EQ(probe.calls.load(), calls);
    // The line has to fall first, or raising it again would make no new edge. claim changes while
    // the line is down, so the next call already claims.
    board->bus->setIrqLevel(false);
    probe.claim = true; // the ISR now lowers the line
    board->bus->setIrqLevel(true);
    // Reaching one claimed call proves that the edge unmasked the interrupt.
    ASSERT_TRUE(eventually([&] { return host->interruptCounts(0).claimed == 1; }));
    IoDisconnectInterrupt(in);
}

// The interrupt thread drains its processor's DPC queue after a claimed ISR,
// beside that processor's DPC thread: two DPCs of one processor still never
// run at once, and every queued one runs.
struct OverlapProbe {
    BusProbe* board = nullptr;
    KDPC isrDpc{}, otherDpc{};
    // inside is the number of DPCs within overlapDpc at the moment. overlaps counts breaches of
    // either rule, one at a time or DISPATCH_LEVEL, so one check for zero covers both.
    std::atomic<int> inside{0}, overlaps{0}, isrDpcRuns{0}, otherDpcRuns{0};
    std::atomic<int> isrCalls{0};
};

void overlapDpc(KDPC* dpc, PVOID ctx, PVOID, PVOID)
{
    auto* p = static_cast<OverlapProbe*>(ctx);
    // fetch_add returns the value before the addition: 0 for a DPC that is alone, 1 when the other
    // one is still inside.
    if (p->inside.fetch_add(1) != 0) p->overlaps++;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) p->overlaps++;
    // Widens the window in which a second DPC could enter; without it, overlaps would seldom be
    // caught.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    p->inside.fetch_sub(1);
    (dpc == &p->isrDpc ? p->isrDpcRuns : p->otherDpcRuns)++;
}

BOOLEAN queueingIsr(KINTERRUPT*, PVOID ctx)
{
    auto* p = static_cast<OverlapProbe*>(ctx);
    p->board->bus->setIrqLevel(false);
    KeInsertQueueDpc(&p->isrDpc, nullptr, nullptr);
    // Bumped after the insert: once the test sees the count, the DPC is already queued, and the
    // flush that follows covers it.
    p->isrCalls++;
    return TRUE;
}

TEST_F(HostTest, DpcsOfOneProcessorRunOneAtATimeBesideItsInterrupt)
{
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    OverlapProbe probe;
    probe.board = board.get();
    KeInitializeDpc(&probe.isrDpc, overlapDpc, &probe);
    KeInitializeDpc(&probe.otherDpc, overlapDpc, &probe);
    KeSetTargetProcessorDpc(&probe.otherDpc, 0); // the processor the interrupt is bound to
    KINTERRUPT* in = ConnectSlot0(queueingIsr, &probe);
    ASSERT_NE(in, nullptr);
    constexpr int kRounds = 200;
    int otherQueued = 0;
    // In each round the interrupt thread and processor 0's DPC thread get work at nearly the same
    // moment, which is when two DPCs could meet.
    for (int i = 0; i < kRounds; ++i) {
        board->bus->setIrqLevel(true);
        // An insert is refused while the object is still queued, so just the accepted ones are
        // counted as runs to expect.
        if (KeInsertQueueDpc(&probe.otherDpc, nullptr, nullptr)) ++otherQueued;
        ASSERT_TRUE(eventually([&] { return probe.isrCalls.load() == i + 1; }));
        // Empties the queue before the next round. Otherwise the ISR could find isrDpc still
        // queued, its insert would be refused, and isrDpcRuns would fall short of kRounds.
        KeFlushQueuedDpcs();
    }
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.isrDpcRuns.load(), kRounds);
    EXPECT_EQ(probe.otherDpcRuns.load(), otherQueued);
    IoDisconnectInterrupt(in);
}

// DPCs of different processors run at the same time, and a DPC queued again
// while it runs runs again on another processor meanwhile: what a driver's
// DPCs meet on a multiprocessor machine.
struct Rendezvous {
    // Guards the other fields. The tests read them without it only after a flush, when no DPC is
    // left running.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, most = 0, runs = 0;
    // Stays true once set, so a DPC that wakes after its partner has left still ends its wait.
    bool met = false;
    // The DPC that is to queue itself again, or null for none.
    KDPC* requeue = nullptr;
};

void meetDpc(KDPC* dpc, PVOID ctx, PVOID, PVOID)
{
    auto* r = static_cast<Rendezvous*>(ctx);
    // The wait below releases this lock, which lets the second DPC come in while the first is
    // still inside.
    std::unique_lock lock(r->m);
    ++r->runs;
    // The first DPC makes inside and most 1; a second arriving during its wait makes both 2. most
    // keeps the peak after they leave.
    r->most = std::max(r->most, ++r->inside);
    if (r->inside >= 2) r->met = true;
    if (r->requeue == dpc) {
        // Cleared before the insert so that the second run does not queue a third; runs ends at 2.
        r->requeue = nullptr;
        // The first run occupies processor 1. Queued there again, the DPC would have to wait
        // behind its own run, and the two could not meet.
        KeSetTargetProcessorDpc(dpc, 2);
        EXPECT_TRUE(KeInsertQueueDpc(dpc, nullptr, nullptr)); // not queued while it runs
    }
    r->cv.notify_all();
    // Wait (boundedly, so that a host running one DPC at a time fails instead of hanging).
    r->cv.wait_for(lock, std::chrono::seconds(5), [&] { return r->met; });
    --r->inside;
    r->cv.notify_all();
}

TEST_F(HostTest, DpcsOfDifferentProcessorsRunAtTheSameTime)
{
    Rendezvous r;
    KDPC a, b;
    KeInitializeDpc(&a, meetDpc, &r);
    KeInitializeDpc(&b, meetDpc, &r);
    KeSetTargetProcessorDpc(&a, 1);
    KeSetTargetProcessorDpc(&b, 2);
    EXPECT_TRUE(KeInsertQueueDpc(&a, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&b, nullptr, nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(r.runs, 2);
    EXPECT_EQ(r.most, 2);

    // The same DPC object, queued again from inside its own run.
    Rendezvous again;
    KDPC c;
    KeInitializeDpc(&c, meetDpc, &again);
    KeSetTargetProcessorDpc(&c, 1);
    again.requeue = &c;
    EXPECT_TRUE(KeInsertQueueDpc(&c, nullptr, nullptr));
    // runs reaches 2 while both runs are still inside, so inside must also be back at 0. The lock
    // is needed because the DPCs may be changing both.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(again.m);
        return again.runs == 2 && again.inside == 0;
    }));
    // Lets both runs return fully before c and again, which are locals, go out of scope.
    KeFlushQueuedDpcs();
    EXPECT_EQ(again.most, 2);
}

// Holds the map register base that the channel routine receives, which MapTransfer and
// FreeMapRegisters need later.
struct ChannelProbe {
    PVOID base = nullptr;
};

IO_ALLOCATION_ACTION keepRegisters(DEVICE_OBJECT*, IRP*, PVOID base, PVOID ctx)
{
    static_cast<ChannelProbe*>(ctx)->base = base;
    // Gives the channel back but keeps the registers, so the test has to return them with
    // FreeMapRegisters.
    return DeallocateObjectKeepRegisters;
}

TEST_F(HostTest, MapRegistersBounceDataToTheBufferAtTheFlush)
{
    auto board = std::make_shared<BusProbe>();
    SlotConfig config;
    // Two registers cover two 4096-byte pages, fewer than the three-page buffer needs, so the
    // transfer has to come out short.
    config.mapRegisters = 2;
    ASSERT_EQ(host->plugBoard(0, board, config), STATUS_SUCCESS);
    DEVICE_DESCRIPTION dd{};
    dd.Master = TRUE;
    dd.Dma32BitAddresses = TRUE;
    dd.MaximumLength = 0x20000;
    ULONG registers = 0;
    DMA_ADAPTER* adapter = IoGetDmaAdapter(host->physicalDevice(0), &dd, &registers);
    ASSERT_NE(adapter, nullptr);
    // The slot's limit wins: 0x20000 bytes are 32 pages, yet the adapter offers 2 registers.
    EXPECT_EQ(registers, 2u);

    vdk_testing::AlignedBuffer buffer(3 * 4096, 256);
    MDL* mdl = IoAllocateMdl(buffer.data(), 3 * 4096, FALSE, FALSE, nullptr);
    ChannelProbe channel;
    KIRQL old;
    // AllocateAdapterChannel has to be called at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Three registers could never be granted with a limit of two, so the request is refused at
    // once rather than left waiting.
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, host->functionDevice(0), 3,
                                                             keepRegisters, &channel),
              STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, host->functionDevice(0), 2,
                                                             keepRegisters, &channel),
              STATUS_SUCCESS);
    ASSERT_NE(channel.base, nullptr);
    // In and out: 12288 bytes are asked for, and MapTransfer lowers this to 2 * 4096 - 256 = 7936,
    // the part it mapped.
    ULONG length = 3 * 4096;
    PHYSICAL_ADDRESS bus =
        adapter->DmaOperations->MapTransfer(adapter, mdl, channel.base, buffer.data(), &length, FALSE);
    EXPECT_EQ(length, 2 * 4096u - 256); // what two registers cover from the buffer's page offset
    // The bus address keeps the buffer's offset of 256 within its page.
    EXPECT_EQ(bus.QuadPart % 4096, 256);
    KeLowerIrql(old);

    std::vector<std::uint32_t> data(length / 4);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint32_t(i * 3);
    // Four bytes too low is still in the same page, so this shows that the mapping is bounded by
    // the byte and not by the page.
    EXPECT_FALSE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart) - 4, data.data(), 8)); // below the mapping
    EXPECT_FALSE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart), data.data(), length + 4)); // beyond it
    ASSERT_TRUE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart), data.data(), length));
    EXPECT_EQ(buffer.word(1), 0xEEEEEEEEu); // not before the flush
    // The last argument must match MapTransfer's: FALSE means from device to memory, the direction
    // in which the flush has to copy the bounced data out.
    EXPECT_TRUE(adapter->DmaOperations->FlushAdapterBuffers(adapter, mdl, channel.base, buffer.data(), length,
                                                            FALSE));
    EXPECT_EQ(buffer.word(1), 3u);
    // 7936 bytes are 1984 words, so the last one written is word 1983, holding 5949. Word 1984,
    // checked next, must keep the buffer's fill.
    EXPECT_EQ(buffer.word(length / 4 - 1), std::uint32_t((length / 4 - 1) * 3));
    EXPECT_EQ(buffer.word(length / 4), 0xEEEEEEEEu);
    // Counts allocations, not registers: the two registers came from one call and count as 1.
    EXPECT_EQ(verifier::Live(verifier::Kind::MapRegisters), 1u);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Needs DISPATCH_LEVEL, and the count must be the 2 that were allocated.
    adapter->DmaOperations->FreeMapRegisters(adapter, channel.base, 2);
    KeLowerIrql(old);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    IoFreeMdl(mdl);
}

// A request for the channel that arrives while the channel is held waits, and
// starts when the holder gives channel and registers back by its return value.
struct Chained {
    DMA_ADAPTER* adapter = nullptr;
    DEVICE_OBJECT* device = nullptr;
    int firstRuns = 0, secondRuns = 0;
};

IO_ALLOCATION_ACTION secondChannel(DEVICE_OBJECT*, IRP*, PVOID, PVOID ctx)
{
    static_cast<Chained*>(ctx)->secondRuns++;
    // Gives back channel and registers together, unlike keepRegisters, so nothing is left to free.
    return DeallocateObject;
}

IO_ALLOCATION_ACTION firstChannel(DEVICE_OBJECT*, IRP*, PVOID, PVOID ctx)
{
    auto* c = static_cast<Chained*>(ctx);
    c->firstRuns++;
    // Success here means that the request was accepted, not that secondChannel has run.
    EXPECT_EQ(c->adapter->DmaOperations->AllocateAdapterChannel(c->adapter, c->device, 1, secondChannel, c),
              STATUS_SUCCESS);
    EXPECT_EQ(c->secondRuns, 0); // waits: the channel is ours
    return DeallocateObject;
}

TEST_F(HostTest, AChannelGivenBackByItsRoutineStartsTheNextWaiter)
{
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    DEVICE_DESCRIPTION dd{};
    dd.Master = TRUE;
    dd.Dma32BitAddresses = TRUE;
    dd.MaximumLength = 0x8000;
    ULONG registers = 0;
    Chained c;
    c.adapter = IoGetDmaAdapter(host->physicalDevice(0), &dd, &registers);
    ASSERT_NE(c.adapter, nullptr);
    c.device = host->functionDevice(0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(c.adapter->DmaOperations->AllocateAdapterChannel(c.adapter, c.device, 1, firstChannel, &c),
              STATUS_SUCCESS);
    KeLowerIrql(old);
    // Read with no flush or poll: the waiter has been started by the time the outer call is over.
    EXPECT_EQ(c.firstRuns, 1);
    EXPECT_EQ(c.secondRuns, 1);
    EXPECT_EQ(verifier::Live(verifier::Kind::MapRegisters), 0u);
    c.adapter->DmaOperations->PutDmaAdapter(c.adapter);
}

// The bus placed BAR 0 somewhere; maps the first page of every candidate until one answers.
PVOID MapBar0()
{
    PVOID kernel = nullptr;
    PHYSICAL_ADDRESS pa{};
    // Tries 4096 page-aligned addresses in a 16 MiB window and stops at the first that maps. The
    // result is null if none does; otherwise the caller must unmap kBarSize bytes.
    for (LONGLONG a = 0xE0000000; a < 0xE1000000 && !kernel; a += 4096) {
        pa.QuadPart = a;
        kernel = MmMapIoSpace(pa, TestBoard::kBarSize, MmNonCached);
    }
    return kernel;
}

TEST_F(HostTest, BarMappingsInKernelAndUserSpaceReachTheBoard)
{
    auto board = std::make_shared<TestBoard>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    PVOID kernel = MapBar0();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<char*>(kernel) + 0x144)),
              0x36353433u);
    MDL* mdl = IoAllocateMdl(kernel, TestBoard::kBarSize, FALSE, FALSE, nullptr);
    // Fills in the MDL's pages from the kernel mapping; the user mapping is built from them, so
    // this must come first.
    MmBuildMdlForNonPagedPool(mdl);
    // The user mapping made next belongs to the current process, so the id is set before it.
    SetCurrentProcessId(5);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    vdhw::write32(static_cast<char*>(user) + 0x68, 77);
    // The write went through the user address, so finding it in the board's register shows that
    // both mappings lead to the same BAR.
    EXPECT_EQ(board->reg(0x68), 77u);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 1u);

    // Unmapping from another process's context is a finding.
    std::uint64_t mark = verifier::Mark();
    SetCurrentProcessId(6);
    MmUnmapLockedPages(user, mdl);
    auto findings = verifier::TakeFindingsSince(mark);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("another process"), std::string::npos);
    // Back to the initial process, so that what follows does not run as process 6.
    SetCurrentProcessId(0);
    IoFreeMdl(mdl);
    MmUnmapIoSpace(kernel, TestBoard::kBarSize);
}

TEST_F(HostTest, AProcessThatEndsWithABarMappingLeftIsAFinding)
{
    auto board = std::make_shared<TestBoard>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    PVOID kernel = MapBar0();
    ASSERT_NE(kernel, nullptr);
    MDL* mdl = IoAllocateMdl(kernel, TestBoard::kBarSize, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    SetCurrentProcessId(9);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    std::uint64_t mark = verifier::Mark();
    // The mapping is owned by process 9, so the end of process 8 must not report it.
    host->endProcess(8); // another process: nothing of it is left
    EXPECT_TRUE(verifier::TakeFindingsSince(mark).empty());
    host->endProcess(9);
    auto findings = verifier::TakeFindingsSince(mark);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("process 9 ended with 1 BAR mapping"), std::string::npos) << findings[0];
    // The current process is still 9, the owner, so this is not an unmap from a foreign context.
    MmUnmapLockedPages(user, mdl);
    SetCurrentProcessId(0);
    IoFreeMdl(mdl);
    MmUnmapIoSpace(kernel, TestBoard::kBarSize);
}

void emptyDpc(KDPC*, PVOID, PVOID, PVOID) {}

// The IRQL each service allows, as the verifier enforces it.
struct IrqlCase {
    // Doubles as selector and test name: AreEnforced picks the service by its prefix, and
    // googletest accepts just letters, digits and underscores, without duplicates.
    const char* name;
    KIRQL irql;
    const char* finding; // null: allowed
};

class IrqlRules : public HostTest, public testing::WithParamInterface<IrqlCase>
{
};

TEST_P(IrqlRules, AreEnforced)
{
    const IrqlCase& c = GetParam();
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    std::string name = c.name;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, emptyDpc, nullptr);
    DMA_ADAPTER* adapter = nullptr;
    ChannelProbe channel;
    // rfind with position 0 can match only at the start, so this asks whether name begins with the
    // prefix.
    if (name.rfind("free_map_registers", 0) == 0) {
        DEVICE_DESCRIPTION dd{};
        dd.Master = TRUE;
        dd.MaximumLength = 0x2000;
        ULONG registers = 0;
        adapter = IoGetDmaAdapter(host->physicalDevice(0), &dd, &registers);
        ASSERT_NE(adapter, nullptr);
        KIRQL old;
        // The registers are allocated at the proper level and before the mark, so the case judges
        // the release alone.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        adapter->DmaOperations->AllocateAdapterChannel(adapter, host->functionDevice(0), 1, keepRegisters,
                                                       &channel);
        KeLowerIrql(old);
    }
    IRP* irp = IoAllocateIrp(1, FALSE);
    // Set after the preparations, so that findings come from the service under test and not from
    // its setup.
    std::uint64_t mark = verifier::Mark();
    KIRQL old;
    KeRaiseIrql(c.irql, &old);
    if (name.rfind("set_timer", 0) == 0) KeSetTimer(&timer, -10'000'000, &dpc);
    if (name.rfind("cancel_timer", 0) == 0) KeCancelTimer(&timer);
    if (name.rfind("insert_dpc", 0) == 0) KeInsertQueueDpc(&dpc, nullptr, nullptr);
    if (name.rfind("complete_request", 0) == 0) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Completion gives the IRP away; the null keeps the cleanup below from freeing it again.
        irp = nullptr;
    }
    // adapter is set just for the free_map_registers cases, and the call runs at the case's own
    // IRQL.
    if (adapter) adapter->DmaOperations->FreeMapRegisters(adapter, channel.base, 1);
    KeLowerIrql(old);
    auto findings = verifier::TakeFindingsSince(mark);
    if (c.finding) {
        ASSERT_EQ(findings.size(), 1u) << name;
        EXPECT_NE(findings[0].find(c.finding), std::string::npos) << findings[0];
    } else {
        // The message is evaluated only when the expectation fails, so front() is never called on
        // an empty vector.
        EXPECT_TRUE(findings.empty()) << name << ": " << findings.front();
    }
    // timer and dpc are locals: the timer must be off and the DPC finished before they go out of
    // scope.
    KeCancelTimer(&timer);
    KeFlushQueuedDpcs();
    if (irp) IoFreeIrp(irp);
    if (adapter) adapter->DmaOperations->PutDmaAdapter(adapter);
}

// Timers and completion have an upper limit, DISPATCH_LEVEL. For FreeMapRegisters the case that
// must be reported is a level that is too low.
INSTANTIATE_TEST_SUITE_P(
    Host, IrqlRules,
    testing::Values(
        IrqlCase{"set_timer_at_dispatch", DISPATCH_LEVEL, nullptr},
        IrqlCase{"set_timer_at_device", DEVICE_LEVEL, "KeSetTimer above DISPATCH_LEVEL"},
        IrqlCase{"cancel_timer_at_device", DEVICE_LEVEL, "KeCancelTimer above DISPATCH_LEVEL"},
        IrqlCase{"insert_dpc_at_device", DEVICE_LEVEL, nullptr}, // any IRQL
        IrqlCase{"insert_dpc_at_high", HIGH_LEVEL, nullptr},
        IrqlCase{"complete_request_at_dispatch", DISPATCH_LEVEL, nullptr},
        IrqlCase{"complete_request_at_device", DEVICE_LEVEL, "IoCompleteRequest above DISPATCH_LEVEL"},
        IrqlCase{"free_map_registers_at_dispatch", DISPATCH_LEVEL, nullptr},
        IrqlCase{"free_map_registers_at_passive", PASSIVE_LEVEL, "FreeMapRegisters not at DISPATCH_LEVEL"}),
    [](const testing::TestParamInfo<IrqlCase>& i) { return std::string(i.param.name); });

TEST_F(HostTest, TheVerifierSeesLeaksAndMisuse)
{
    std::uint64_t mark = verifier::Mark();
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 64, PoolTag("Test"));
    // ProblemsSince also reports what is still allocated: the block counts as a problem until it
    // is freed, after which the list is empty again.
    auto problems = verifier::ProblemsSince(mark);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tag 'Test'"), std::string::npos);
    ExFreePoolWithTag(p, PoolTag("Test"));
    EXPECT_TRUE(verifier::ProblemsSince(mark).empty());

    // Waiting at DISPATCH_LEVEL, and a device deleted with its timer set.
    KEVENT event;
    // Created signalled, so the wait without a timeout returns at once and leaves a finding
    // instead of a hang.
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    KeLowerIrql(old);

    DRIVER_OBJECT driver{};
    DEVICE_OBJECT* device;
    // The extension has room for a KTIMER with a KDPC directly behind it, which is how the two
    // pointers below divide it.
    ASSERT_EQ(IoCreateDevice(&driver, sizeof(KTIMER) + sizeof(KDPC), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                             &device),
              STATUS_SUCCESS);
    auto* timer = static_cast<KTIMER*>(device->DeviceExtension);
    auto* dpc = reinterpret_cast<KDPC*>(timer + 1);
    KeInitializeTimer(timer);
    KeInitializeDpc(dpc, emptyDpc, nullptr);
    KeSetTimer(timer, -10'000'000, dpc);
    IoDeleteDevice(device); // the host takes the timer off after noting it
    auto findings = verifier::TakeFindingsSince(mark);
    // In the order of the misuse: the wait first, then the deletion. The pool block was freed and
    // adds nothing.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_NE(findings[0].find("DISPATCH_LEVEL"), std::string::npos);
    EXPECT_NE(findings[1].find("timer of a deleted device"), std::string::npos);
    // Passes the 1 s due time. The timer lived in the deleted extension, so it must no longer be
    // on the clock when that moment comes.
    clock->advanceMs(2000);
    KeFlushQueuedDpcs();
}

} // namespace
} // namespace vdk_test
