// The DMA engine against a generation that takes long: the driver's register
// accesses and the transfer itself must not wait for it, and each completion
// must reach the bus as its own rising edge.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vdsim;
using vdsim::test::TestBus;

namespace
{

// A manual clock whose next reading, once armed, blocks until it is opened:
// whoever generates up to "now" is held there with the generation under way.
class GatedClock : public Clock
{
  public:
    std::int64_t nowNs() const override
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (armed_) {
            armed_ = false;
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lk, [&] { return open_; });
        }
        return now_.load();
    }
    void advanceMs(double ms) { now_.fetch_add(static_cast<std::int64_t>(ms * 1e6)); }
    void arm()
    {
        std::lock_guard<std::mutex> lk(mu_);
        armed_ = true;
        entered_ = open_ = false;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return entered_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lk(mu_);
        open_ = true;
        armed_ = false;
        cv_.notify_all();
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable bool armed_ = false, entered_ = false;
    bool open_ = false;
    std::atomic<std::int64_t> now_{0};
};

void StartRun(Board& b)
{
    test::StartOpenEndedRun(b, 0x22);
}

// The driver's sequence for one chunk.
void Program(Board& b, std::uint64_t address, std::uint32_t blockWords, std::uint32_t blocks)
{
    b.write32(reg::kControl, 1);
    b.write32(reg::kControl, 0);
    b.write32(reg::kDmaAddress, static_cast<std::uint32_t>(address));
    b.write32(reg::kDmaBlockSize, blockWords);
    b.write32(reg::kDmaBlockCount, blocks);
    b.write32(reg::kDmaStatus, 1);
}

// The interrupt routine's acknowledgement and reset pulse.
void Acknowledge(Board& b)
{
    b.write32(reg::kDmaStatus, b.read32(reg::kDmaStatus) | dma::kAck);
    b.write32(reg::kControl, 1);
    b.write32(reg::kControl, 0);
}

} // namespace

TEST(DmaPath, TransfersAndRaisesItsLineWhileAGenerationIsUnderWay)
{
    auto clock = std::make_shared<GatedClock>();
    auto twinClock = std::make_shared<ManualClock>();
    Board board(BoardConfig{}, clock), twin(BoardConfig{}, twinClock);
    TestBus bus;
    board.attach(&bus);
    StartRun(board);
    StartRun(twin);
    clock->advanceMs(30);
    twinClock->advanceMs(30);
    ASSERT_GE(board.read32(reg::kFifoLevel) >> 16, 4u); // at least 1024 records waiting
    std::vector<std::uint32_t> expected(1024);
    ASSERT_EQ(twin.takeRecords(expected.data(), 1024), 1024u);

    // A status read generates up to "now" and is held in the middle of it.
    clock->advanceMs(5);
    clock->arm();
    std::thread reader([&] { board.read32(reg::kStatus); });
    ASSERT_TRUE(clock->waitEntered());

    // Meanwhile the driver programs two chunks of what the FIFO already holds,
    // acknowledging the first, as its interrupt routine and DPC would.
    std::atomic<int> stage{0};
    bool lineDroppedAtAck = false;
    std::thread driver([&] {
        Program(board, bus.base(), 256, 2);
        if (!bus.waitIrq(true)) return;
        stage = 1;
        Acknowledge(board);
        lineDroppedAtAck = !bus.irq(); // reported before the write returns, not later
        Program(board, bus.base() + 2048, 256, 2);
        if (!bus.waitIrq(true)) return;
        stage = 2;
    });
    for (int i = 0; i < 2000 && stage.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int reached = stage.load();
    clock->open(); // lets the generation finish, also when the transfers were stuck behind it
    reader.join();
    driver.join();

    ASSERT_EQ(reached, 2) << "the transfers waited for the generation";
    EXPECT_TRUE(lineDroppedAtAck);
    EXPECT_EQ(bus.raises(), 2); // one rising edge per completion
    for (std::uint32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(bus.word(bus.base() + 4 * i), expected[i]) << i;
    board.attach(nullptr);
}

TEST(DmaPath, FifoResetStillBringsTheFifoUpToDateFirst)
{
    // Bit 1 of the control word is no DMA-engine access: records generated
    // before the reset go with it, and none from before it turn up later.
    auto clock = std::make_shared<ManualClock>();
    Board board(BoardConfig{}, clock);
    StartRun(board);
    clock->advanceMs(20);
    board.write32(reg::kControl, 2);
    board.write32(reg::kControl, 0);
    EXPECT_EQ(board.read32(reg::kFifoLevel), 0u);
    EXPECT_EQ(board.fifoRecords(), 0u);
    clock->advanceMs(20);
    EXPECT_GT(board.fifoRecords(), 0u);
}
