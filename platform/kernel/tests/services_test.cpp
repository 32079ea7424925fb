// DPCs, timers on the manual clock, interrupts, the DMA adapter, user
// mappings and the verifier.
#include "host_fixture.h"

#include "vdhw/mmio.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace vdk_test
{
namespace
{

using vdk_testing::TestBoard;

template <class F> bool eventually(F f)
{
    for (int i = 0; i < 200000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

struct DpcProbe {
    std::atomic<int> runs{0};
    std::atomic<int> irql{-1};
    std::thread::id thread;
};

void probeDpc(KDPC*, PVOID ctx, PVOID, PVOID)
{
    auto* p = static_cast<DpcProbe*>(ctx);
    p->irql = KeGetCurrentIrql();
    p->thread = std::this_thread::get_id();
    p->runs++;
}

TEST_F(HostTest, DpcsRunOnceAtDispatchLevelOnTheDpcThread)
{
    DpcProbe probe;
    KDPC dpc;
    KeInitializeDpc(&dpc, probeDpc, &probe);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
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
    EXPECT_FALSE(KeSetTimer(&timer, -10'000'000, &dpc)); // 1 s
    clock->advanceMs(999);
    KeFlushQueuedDpcs();
    EXPECT_EQ(probe.runs.load(), 0);
    clock->advanceMs(1);
    ASSERT_TRUE(eventually([&] { return probe.runs.load() == 1; }));
    EXPECT_FALSE(KeCancelTimer(&timer)); // already fired

    EXPECT_FALSE(KeSetTimer(&timer, -10'000'000, &dpc));
    EXPECT_TRUE(KeSetTimer(&timer, -20'000'000, &dpc)); // re-armed
    EXPECT_TRUE(KeCancelTimer(&timer));
    clock->advanceMs(5000);
    KeFlushQueuedDpcs();
    EXPECT_EQ(probe.runs.load(), 1);
}

// A board that only keeps its bus, so tests can drive the bus directly.
class BusProbe : public TestBoard
{
  public:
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
    if (IoConnectInterrupt(&in, isr, context, nullptr, 0x50, DEVICE_LEVEL, DEVICE_LEVEL, LevelSensitive, TRUE,
                           1, FALSE) != STATUS_SUCCESS)
        return nullptr;
    return in;
}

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
    p->calls++;
    if (!p->claim) return FALSE;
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
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(probe.irql.load(), DEVICE_LEVEL);

    // Unclaimed: once per rising edge, not in a loop.
    probe.claim = false;
    board->bus->setIrqLevel(true);
    ASSERT_TRUE(eventually([&] { return host->interruptCounts(0).unclaimed == 1; }));
    board->bus->setIrqLevel(true); // still the same level: no new edge
    KeFlushQueuedDpcs();
    EXPECT_EQ(host->interruptCounts(0).unclaimed, 1u);
    EXPECT_EQ(host->interruptCounts(0).claimed, 1u);
    board->bus->setIrqLevel(false);
    IoDisconnectInterrupt(in);
}

// The interrupt thread drains the DPC queue after a claimed ISR, beside the
// DPC thread: a DPC still never runs on two threads at once, and every queued
// one runs.
struct OverlapProbe {
    BusProbe* board = nullptr;
    KDPC isrDpc{}, otherDpc{};
    std::atomic<int> inside{0}, overlaps{0}, isrDpcRuns{0}, otherDpcRuns{0};
    std::atomic<int> isrCalls{0};
};

void overlapDpc(KDPC* dpc, PVOID ctx, PVOID, PVOID)
{
    auto* p = static_cast<OverlapProbe*>(ctx);
    if (p->inside.fetch_add(1) != 0) p->overlaps++;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) p->overlaps++;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    p->inside.fetch_sub(1);
    (dpc == &p->isrDpc ? p->isrDpcRuns : p->otherDpcRuns)++;
}

BOOLEAN queueingIsr(KINTERRUPT*, PVOID ctx)
{
    auto* p = static_cast<OverlapProbe*>(ctx);
    p->board->bus->setIrqLevel(false);
    KeInsertQueueDpc(&p->isrDpc, nullptr, nullptr);
    p->isrCalls++;
    return TRUE;
}

TEST_F(HostTest, DpcsQueuedByTheIsrRunOneAtATimeBesideTheDpcThread)
{
    auto board = std::make_shared<BusProbe>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    OverlapProbe probe;
    probe.board = board.get();
    KeInitializeDpc(&probe.isrDpc, overlapDpc, &probe);
    KeInitializeDpc(&probe.otherDpc, overlapDpc, &probe);
    KINTERRUPT* in = ConnectSlot0(queueingIsr, &probe);
    ASSERT_NE(in, nullptr);
    constexpr int kRounds = 200;
    int otherQueued = 0;
    for (int i = 0; i < kRounds; ++i) {
        board->bus->setIrqLevel(true);
        if (KeInsertQueueDpc(&probe.otherDpc, nullptr, nullptr)) ++otherQueued;
        ASSERT_TRUE(eventually([&] { return probe.isrCalls.load() == i + 1; }));
        KeFlushQueuedDpcs();
    }
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.isrDpcRuns.load(), kRounds);
    EXPECT_EQ(probe.otherDpcRuns.load(), otherQueued);
    IoDisconnectInterrupt(in);
}

struct ChannelProbe {
    PVOID base = nullptr;
};

IO_ALLOCATION_ACTION keepRegisters(DEVICE_OBJECT*, IRP*, PVOID base, PVOID ctx)
{
    static_cast<ChannelProbe*>(ctx)->base = base;
    return DeallocateObjectKeepRegisters;
}

TEST_F(HostTest, MapRegistersBounceDataToTheBufferAtTheFlush)
{
    auto board = std::make_shared<BusProbe>();
    SlotConfig config;
    config.mapRegisters = 2;
    ASSERT_EQ(host->plugBoard(0, board, config), STATUS_SUCCESS);
    DEVICE_DESCRIPTION dd{};
    dd.Master = TRUE;
    dd.Dma32BitAddresses = TRUE;
    dd.MaximumLength = 0x20000;
    ULONG registers = 0;
    DMA_ADAPTER* adapter = IoGetDmaAdapter(host->physicalDevice(0), &dd, &registers);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(registers, 2u);

    vdk_testing::AlignedBuffer buffer(3 * 4096, 256);
    MDL* mdl = IoAllocateMdl(buffer.data(), 3 * 4096, FALSE, FALSE, nullptr);
    ChannelProbe channel;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, host->functionDevice(0), 3,
                                                             keepRegisters, &channel),
              STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, host->functionDevice(0), 2,
                                                             keepRegisters, &channel),
              STATUS_SUCCESS);
    ASSERT_NE(channel.base, nullptr);
    ULONG length = 3 * 4096;
    PHYSICAL_ADDRESS bus =
        adapter->DmaOperations->MapTransfer(adapter, mdl, channel.base, buffer.data(), &length, FALSE);
    EXPECT_EQ(length, 2 * 4096u - 256); // what two registers cover from the buffer's page offset
    EXPECT_EQ(bus.QuadPart % 4096, 256);
    KeLowerIrql(old);

    std::vector<std::uint32_t> data(length / 4);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint32_t(i * 3);
    EXPECT_FALSE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart) - 4, data.data(), 8)); // below the mapping
    EXPECT_FALSE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart), data.data(), length + 4)); // beyond it
    ASSERT_TRUE(board->bus->dmaWrite(std::uint64_t(bus.QuadPart), data.data(), length));
    EXPECT_EQ(buffer.word(1), 0xEEEEEEEEu); // not before the flush
    EXPECT_TRUE(adapter->DmaOperations->FlushAdapterBuffers(adapter, mdl, channel.base, buffer.data(), length,
                                                            FALSE));
    EXPECT_EQ(buffer.word(1), 3u);
    EXPECT_EQ(buffer.word(length / 4 - 1), std::uint32_t((length / 4 - 1) * 3));
    EXPECT_EQ(buffer.word(length / 4), 0xEEEEEEEEu);
    EXPECT_EQ(verifier::Live(verifier::Kind::MapRegisters), 1u);
    adapter->DmaOperations->FreeMapRegisters(adapter, channel.base, 2);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    IoFreeMdl(mdl);
}

TEST_F(HostTest, BarMappingsInKernelAndUserSpaceReachTheBoard)
{
    auto board = std::make_shared<TestBoard>();
    ASSERT_EQ(host->plugBoard(0, board), STATUS_SUCCESS);
    // The bus placed BAR 0 somewhere; map the first page of every candidate until one answers.
    PVOID kernel = nullptr;
    PHYSICAL_ADDRESS pa{};
    for (LONGLONG a = 0xE0000000; a < 0xE1000000 && !kernel; a += 4096) {
        pa.QuadPart = a;
        kernel = MmMapIoSpace(pa, TestBoard::kBarSize, MmNonCached);
    }
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<char*>(kernel) + 0x144)),
              0x36353433u);
    MDL* mdl = IoAllocateMdl(kernel, TestBoard::kBarSize, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    SetCurrentProcessId(5);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    vdhw::write32(static_cast<char*>(user) + 0x68, 77);
    EXPECT_EQ(board->reg(0x68), 77u);
    EXPECT_EQ(verifier::Live(verifier::Kind::UserMapping), 1u);

    // Unmapping from another process's context is a finding.
    std::uint64_t mark = verifier::Mark();
    SetCurrentProcessId(6);
    MmUnmapLockedPages(user, mdl);
    auto findings = verifier::TakeFindingsSince(mark);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("another process"), std::string::npos);
    SetCurrentProcessId(0);
    IoFreeMdl(mdl);
    MmUnmapIoSpace(kernel, TestBoard::kBarSize);
}

void emptyDpc(KDPC*, PVOID, PVOID, PVOID) {}

TEST_F(HostTest, TheVerifierSeesLeaksAndMisuse)
{
    std::uint64_t mark = verifier::Mark();
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 64, PoolTag("Test"));
    auto problems = verifier::ProblemsSince(mark);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tag 'Test'"), std::string::npos);
    ExFreePoolWithTag(p, PoolTag("Test"));
    EXPECT_TRUE(verifier::ProblemsSince(mark).empty());

    // Waiting at DISPATCH_LEVEL, and a device deleted with its timer set.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    KeLowerIrql(old);

    DRIVER_OBJECT driver{};
    DEVICE_OBJECT* device;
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
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_NE(findings[0].find("DISPATCH_LEVEL"), std::string::npos);
    EXPECT_NE(findings[1].find("timer of a deleted device"), std::string::npos);
    clock->advanceMs(2000);
    KeFlushQueuedDpcs();
}

} // namespace
} // namespace vdk_test
