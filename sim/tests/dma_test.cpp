// The bus-master DMA engine as the driver programs it: address, block size and
// count, start; completion bit 8 with the interrupt line; acknowledge and reset.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vdsim;
using vdsim::test::BoardRig;
using vdsim::test::TestBus;

namespace
{

void Program(Board& b, std::uint64_t address, std::uint32_t blockWords, std::uint32_t blocks)
{
    b.write32(reg::kControl, 1); // the engine's reset pulse before each chunk
    b.write32(reg::kControl, 0);
    b.write32(reg::kDmaAddress, static_cast<std::uint32_t>(address));
    b.write32(reg::kDmaBlockSize, blockWords);
    b.write32(reg::kDmaBlockCount, blocks);
    b.write32(reg::kDmaStatus, 1);
}

void Acknowledge(Board& b)
{
    while (b.read32(reg::kDmaStatus) & dma::kDone) {
        b.write32(reg::kDmaStatus, b.read32(reg::kDmaStatus) | dma::kAck);
        b.write32(reg::kControl, 1);
        b.write32(reg::kControl, 0);
    }
}

} // namespace

TEST(Dma, BurstCodeAtOffset40)
{
    BoardConfig c;
    c.burstCode = 3;
    BoardRig rig(c);
    EXPECT_EQ((rig.board->read32(reg::kBurst) >> 8) & 7, 3u);
}

TEST(Dma, TransfersFifoRecordsRaisesTheLineAndAcknowledges)
{
    BoardRig rig, twin; // the twin runs identically and gives the expected records
    TestBus bus;
    rig.board->attach(&bus);
    rig.start(0x22, 0);
    twin.start(0x22, 0);
    rig.clock->advanceMs(30);
    twin.clock->advanceMs(30);
    const std::uint32_t level = rig.board->read32(reg::kFifoLevel);
    const std::uint32_t words = (level >> 16) * 256;
    ASSERT_GE(words, 1024u);
    std::vector<std::uint32_t> expected(words);
    ASSERT_EQ(twin.board->takeRecords(expected.data(), words), words);

    // Every record is in the FIFO already: the transfer is over when the
    // start write returns, without a hand-over to the engine's thread.
    Program(*rig.board, bus.base(), 256, words / 256);
    EXPECT_TRUE(bus.irq());
    EXPECT_TRUE(rig.board->read32(reg::kDmaStatus) & dma::kDone);
    for (std::uint32_t i = 0; i < words; ++i)
        ASSERT_EQ(bus.word(bus.base() + 4 * i), expected[i]) << i;
    EXPECT_EQ(bus.word(bus.base() + 4 * words), 0xEEEEEEEEu); // nothing beyond the transfer
    EXPECT_EQ(rig.board->fifoRecords(), twin.board->fifoRecords());

    Acknowledge(*rig.board);
    EXPECT_TRUE(bus.waitIrq(false));
    EXPECT_FALSE(rig.board->read32(reg::kDmaStatus) & dma::kDone);
    rig.board->attach(nullptr);
}

TEST(Dma, WaitsForDataThatHasNotArrivedYet)
{
    BoardRig rig;
    TestBus bus;
    rig.board->attach(&bus);
    rig.start(0x22, 0);
    // 20000 records need about 0.1 s of the default 2e5 per second.
    Program(*rig.board, bus.base(), 1000, 20);
    rig.clock->advanceMs(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bus.irq());
    EXPECT_TRUE(rig.board->read32(reg::kDmaStatus) & dma::kBusy);
    rig.clock->advanceMs(200);
    ASSERT_TRUE(bus.waitIrq(true));
    EXPECT_EQ(bus.bytesWritten(), 80000u);
    rig.board->attach(nullptr);
    EXPECT_FALSE(bus.irq()); // pulled: the line drops
}

TEST(Dma, MasterAbortStopsTheEngineWithoutCompletion)
{
    BoardRig rig;
    TestBus bus;
    rig.board->attach(&bus);
    rig.start(0x22, 0);
    rig.clock->advanceMs(30);
    bus.refuse(true);
    Program(*rig.board, bus.base(), 2, 128);
    for (int i = 0; i < 2000 && !(rig.board->read32(reg::kDmaStatus) & dma::kMasterAbort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint32_t s = rig.board->read32(reg::kDmaStatus);
    EXPECT_TRUE(s & dma::kMasterAbort);
    EXPECT_FALSE(s & (dma::kDone | dma::kBusy));
    EXPECT_EQ(bus.raises(), 0);
    rig.board->attach(nullptr);
}

TEST(Dma, NeverCompletesFaultAndResetPulse)
{
    BoardConfig c;
    c.faults.dmaNeverCompletes = true;
    BoardRig rig(c);
    TestBus bus;
    rig.board->attach(&bus);
    rig.start(0x22, 0);
    rig.clock->advanceMs(30);
    const std::uint32_t before = rig.board->fifoRecords();
    Program(*rig.board, bus.base(), 2, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bus.irq());
    EXPECT_TRUE(rig.board->read32(reg::kDmaStatus) & dma::kBusy);
    EXPECT_EQ(bus.bytesWritten(), 0u);
    // The watchdog's abort: acknowledge and reset pulse leave the engine idle.
    rig.board->write32(reg::kDmaStatus, rig.board->read32(reg::kDmaStatus) | dma::kAck);
    rig.board->write32(reg::kControl, 1);
    rig.board->write32(reg::kControl, 0);
    EXPECT_EQ(rig.board->read32(reg::kDmaStatus), 0u);
    EXPECT_GE(rig.board->fifoRecords(), before);
    rig.board->attach(nullptr);
}

TEST(Dma, DriverStartSequenceAcknowledgesWithoutStarting)
{
    BoardRig rig;
    TestBus bus;
    rig.board->attach(&bus);
    rig.board->write32(reg::kDmaStatus, 0x00800080);
    rig.board->write32(reg::kControl, 1);
    rig.board->write32(reg::kControl, 0);
    EXPECT_EQ(rig.board->read32(reg::kDmaStatus), 0u);
    EXPECT_FALSE(bus.irq());
    // A zero-length program completes at once.
    Program(*rig.board, bus.base(), 0, 0);
    EXPECT_TRUE(bus.waitIrq(true));
    rig.board->attach(nullptr);
}
