// The DMA read engine: chunk geometry, refusals, time-outs, cancellation,
// interrupts that are not ours, and boards that misbehave.
#include "driver_fixture.h"

#include <algorithm>

namespace vd470pcie_test
{
namespace
{

using namespace vd470pcie;

struct Geometry {
    const char* name;
    std::uint32_t burstCode;
    ULONG mapRegisters;
    std::size_t offset; // of the buffer in its page
    std::size_t bytes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks; // block words, block count
};

class DmaGeometry : public DriverTest, public testing::WithParamInterface<Geometry>
{
};

TEST_P(DmaGeometry, ChunksBlocksAndData)
{
    const Geometry& g = GetParam();
    board = std::make_shared<TestBoard>(g.burstCode);
    SlotConfig config;
    config.mapRegisters = g.mapRegisters;
    ASSERT_EQ(plug(config), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(g.bytes, g.offset);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(r->bytes(), g.bytes);
    auto chunks = board->chunks();
    ASSERT_EQ(chunks.size(), g.chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].blockWords, g.chunks[i].first) << "chunk " << i;
        EXPECT_EQ(chunks[i].blockCount, g.chunks[i].second) << "chunk " << i;
        EXPECT_EQ(chunks[i].address % 4, 0u);
    }
    for (std::size_t i = 0; i < g.bytes / 4; ++i)
        ASSERT_EQ(buffer.word(i), i) << "word " << i;
    EXPECT_FALSE(board->dmaFailed());
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DmaGeometry,
    testing::Values(
        Geometry{"eight_bytes", 7, 32, 0, 8, {{2, 1}}},
        Geometry{"thousand_bytes", 7, 32, 0, 1000, {{2, 125}}},
        Geometry{"block_of_128k", 7, 32, 0, 131072, {{4096, 8}}},
        Geometry{"burst_code_0", 0, 32, 0, 131072, {{32, 1024}}},
        Geometry{"map_register_limited", 7, 4, 128, 32768, {{32, 127}, {4096, 1}, {32, 1}}},
        Geometry{"four_chunks_of_512k", 7, 32, 0, 524288, {{4096, 8}, {4096, 8}, {4096, 8}, {4096, 8}}}),
    [](const testing::TestParamInfo<Geometry>& i) { return std::string(i.param.name); });

struct Refusal {
    const char* name;
    std::size_t offset, bytes;
    NTSTATUS status;
};

class DmaRefusals : public DriverTest, public testing::WithParamInterface<Refusal>
{
};

TEST_P(DmaRefusals, AtAcceptance)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    const Refusal& c = GetParam();
    AlignedBuffer buffer(c.bytes ? c.bytes : 8, c.offset);
    auto r = MakeRequest(IOCTL_VD470_DMA_READ, nullptr, 0, c.bytes ? buffer.data() : nullptr, ULONG(c.bytes));
    f->control(r);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), c.status);
    EXPECT_EQ(r->bytes(), 0u);
    EXPECT_TRUE(board->chunks().empty());
}

INSTANTIATE_TEST_SUITE_P(Driver, DmaRefusals,
                         testing::Values(Refusal{"twelve_bytes", 0, 12, STATUS_INVALID_PARAMETER},
                                         Refusal{"off_128_byte_boundary", 64, 256, STATUS_INVALID_PARAMETER},
                                         Refusal{"no_buffer", 0, 0, STATUS_SUCCESS}),
                         [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, ReadAndWriteRequests)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(4096);
    auto w = MakeRequest(0, buffer.data(), 4096, nullptr, 0);
    f->write(w);
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(w->status.load(), STATUS_INVALID_DEVICE_REQUEST);
    auto r = MakeRequest(0, nullptr, 0, buffer.data(), 4096);
    f->read(r);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(r->bytes(), 4096u);
    EXPECT_EQ(buffer.word(1023), 1023u);
}

TEST_F(DriverTest, AChunkThatNeverCompletesTimesOutAfterOneSecond)
{
    board->dma = TestBoard::Dma::Never;
    board->completeBeforeNever = 1; // the first chunk completes, the second never
    SlotConfig config;
    config.mapRegisters = 4;
    ASSERT_EQ(plug(config), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(65536);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(board->waitStarts(2));
    clock->advanceMs(999);
    EXPECT_FALSE(r->done());
    clock->advanceMs(1);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(r->bytes(), 16384u); // the chunk completed before the time-out
    EXPECT_EQ(r->error(), vdwin::ERROR_SEM_TIMEOUT);
    // Stopped on the board: acknowledged and reset.
    auto w = board->writes();
    auto ack = std::find(w.begin(), w.end(), std::pair<std::uint32_t, std::uint32_t>{0x04, 0x80});
    ASSERT_NE(ack, w.end());
    ASSERT_LT(ack + 2, w.end());
    EXPECT_EQ(ack[1], (std::pair<std::uint32_t, std::uint32_t>{0x00, 1}));
    EXPECT_EQ(ack[2], (std::pair<std::uint32_t, std::uint32_t>{0x00, 0}));
}

TEST_F(DriverTest, ClosingAHandleCancelsItsWaitingReads)
{
    board->dma = TestBoard::Dma::Manual;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto running = open(0, 1);
    auto other = open(0, 1);
    AlignedBuffer b1(4096), b2(4096), b3(4096), b4(4096);
    auto r1 = startRead(*running, b1); // on the board
    ASSERT_TRUE(board->waitStarts(1));
    auto r2 = startRead(*other, b2);
    auto r3 = startRead(*other, b3);
    auto r4 = startRead(*running, b4);
    other->close();
    EXPECT_EQ(r2->status.load(), STATUS_CANCELLED);
    EXPECT_EQ(r3->status.load(), STATUS_CANCELLED);
    EXPECT_EQ(r2->error(), vdwin::ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(r1->done());
    EXPECT_FALSE(r4->done());

    // CancelIo takes back a waiting read but not the running one.
    running->cancel();
    ASSERT_TRUE(r4->wait());
    EXPECT_EQ(r4->status.load(), STATUS_CANCELLED);
    EXPECT_FALSE(r1->done());
    board->completeDma();
    ASSERT_TRUE(r1->wait());
    EXPECT_EQ(r1->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(r1->completions(), 1);
}

TEST_F(DriverTest, AnInterruptWhileNoChunkIsActiveIsNotClaimed)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    board->raiseLine();
    ASSERT_TRUE(eventually([&] { return host->interruptCounts(0).unclaimed >= 1; }));
    EXPECT_EQ(host->interruptCounts(0).claimed, 0u);
    board->lowerLine();
    // The driver still works.
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_TRUE(eventually([&] { return host->interruptCounts(0).claimed >= 1; }));
}

// Bit 8 outlasts the ISR's bounded acknowledgement loop and keeps the line
// asserted: the next call of the ISR finishes the acknowledgement instead of
// disowning the interrupt (a storm).
TEST_F(DriverTest, TheAcknowledgementLoopIsBoundedAndLeavesNoStorm)
{
    board->doneSurvivesAcks = 20;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(buffer.word(63), 63u);
    // 16 acknowledgements, then the other 5 in a second call, which the host counts as it returns.
    ASSERT_TRUE(eventually([&] { return !board->lineAsserted() && host->interruptCounts(0).claimed >= 2; }));
    KeFlushQueuedDpcs();
    EXPECT_EQ(host->interruptCounts(0).claimed, 2u);
    EXPECT_EQ(host->interruptCounts(0).unclaimed, 0u);
    auto w = board->writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::pair<std::uint32_t, std::uint32_t>{0x04, 0x180}), 21);
}

TEST_F(DriverTest, ACompletionNoReadWaitsForIsAcknowledgedAndClaimed)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    board->spuriousDone();
    // Claimed, not left asserted (a storm); bounded so that the unmended ISR fails here.
    bool quiet = false;
    for (int i = 0; i < 3000 && !quiet; ++i) {
        quiet = host->interruptCounts(0).claimed == 1 && !board->lineAsserted();
        if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(quiet);
    EXPECT_EQ(host->interruptCounts(0).unclaimed, 0u);
    // The driver still works.
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
}

TEST_F(DriverTest, ABoardThatReadsAllOnesEndsTheReadAsRemoved)
{
    board->vanishOnStart = true;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto f = open();
    AlignedBuffer buffer(256);
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(r->wait()); // no clock advance: not the watchdog
    EXPECT_EQ(r->status.load(), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(r->bytes(), 0u);
}

// The watchdog DPC of a chunk that completes just as its second is up can
// still be on its way to the interrupt lock on another processor when the
// interrupt's DPC has started the next chunk; it must leave that chunk alone.
struct WatchdogGate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
};
WatchdogGate* g_gate = nullptr;

void gatedWatchdog(KDPC* dpc, PVOID context, PVOID a1, PVOID a2)
{
    {
        std::unique_lock lock(g_gate->m);
        g_gate->entered = true;
        g_gate->cv.notify_all();
        g_gate->cv.wait_for(lock, std::chrono::seconds(20), [] { return g_gate->released; });
    }
    OnDmaTimeout(dpc, context, a1, a2);
}

TEST_F(DriverTest, ALateWatchdogLeavesTheNextChunkAlone)
{
    board->dma = TestBoard::Dma::Manual;
    SlotConfig config;
    config.mapRegisters = 4;
    ASSERT_EQ(plug(config), STATUS_SUCCESS);
    WatchdogGate gate;
    g_gate = &gate;
    ext()->WatchdogDpc.DeferredRoutine = gatedWatchdog;
    auto release = [&] {
        std::lock_guard lock(gate.m);
        gate.released = true;
        gate.cv.notify_all();
    };
    auto f = open();
    AlignedBuffer buffer(32768); // two chunks of 16 KiB
    auto r = startRead(*f, buffer);
    ASSERT_TRUE(board->waitStarts(1));
    clock->advanceMs(1000); // the first chunk's second is up: its watchdog DPC starts
    {
        std::unique_lock lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate.entered; }));
    }
    board->completeDma(); // and the chunk completes: the next one starts
    bool second = board->waitStarts(2, std::chrono::seconds(5));
    release();
    ASSERT_TRUE(second) << "the interrupt's DPC waited for the watchdog DPC of another processor";
    KeFlushQueuedDpcs();
    EXPECT_FALSE(r->done());
    board->completeDma();
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->status.load(), STATUS_SUCCESS);
    EXPECT_EQ(r->bytes(), 32768u);
    for (std::size_t i = 0; i < 32768 / 4; ++i)
        ASSERT_EQ(buffer.word(i), i) << "word " << i;
    g_gate = nullptr;
}

TEST(ChunkGeometry, BlockSizesHalveUntilTheyDivide)
{
    ULONG d = 0, n = 0;
    EXPECT_TRUE(ChunkGeometry(1000, 4096, &d, &n));
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(n, 125u);
    EXPECT_TRUE(ChunkGeometry(131072, 4096, &d, &n));
    EXPECT_EQ(d, 4096u);
    EXPECT_EQ(n, 8u);
    // More blocks than the count register holds.
    EXPECT_FALSE(ChunkGeometry(0x10000 * 8, 2, &d, &n));
    // Not a whole number of 2-word blocks.
    EXPECT_FALSE(ChunkGeometry(12, 4096, &d, &n));
}

} // namespace
} // namespace vd470pcie_test
