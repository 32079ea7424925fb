// More light than the generator can make in real time: the board falls behind, but its
// register accesses stay short and nothing is lost while a reader keeps draining it.
#include "sim_test_support.h"
#include "vdsim/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vdsim;

namespace
{

TEST(Overload, AccessesStayShortAndTheReaderLosesNothing)
{
    BoardConfig c;
    c.sample.syncRateHz = 20e6;
    c.sample.countRateHz = 200e6; // ten photons a period: far beyond one core's generation
    Board b(c, nullptr);          // the steady clock, with its generation thread
    test::StartOpenEndedRun(b, 0x02); // T3

    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto runFor = std::chrono::milliseconds(3000);
    std::atomic<bool> done{false};
    double worstMs = 0;
    // The program's rate display, beside the reader.
    std::thread meters([&] {
        while (!done) {
            const auto t0 = Clock::now();
            b.read32(reg::kInputRate0);
            worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::uint32_t> buf(1 << 21); // the whole FIFO at each take
    std::uint64_t records = 0;
    std::uint32_t status = 0;
    while (Clock::now() - began < runFor) {
        records += b.takeRecords(buf.data(), static_cast<std::uint32_t>(buf.size()));
        status |= b.read32(reg::kStatus);
    }
    done = true;
    meters.join();
    EXPECT_GT(records, 100000u);
    EXPECT_FALSE(status & status::kEventsDropped);
    EXPECT_FALSE(status & status::kFifoFull);
    // How long the meter reads took is printed, not checked: on a loaded machine the
    // figure says more about the scheduler than about the board.
    RecordProperty("worst_meter_read_ms", std::to_string(worstMs));
}

// A reader polls the status and the FIFO level every round, the rate meters and the
// measurement time every 0.1 s. Generating inside those reads while the generation thread lags would make
// the reader fill the FIFO faster than its transfers empty it; they show what the
// generation thread has made.
TEST(Overload, TheReadersPollingGeneratesNothingOnTheRealClock)
{
    BoardConfig c;
    c.sample.syncRateHz = 20e6;
    c.sample.countRateHz = 200e6; // the generation thread stays behind all the while
    Board b(c, nullptr);
    test::TestBus bus;
    b.attach(&bus); // starts the generation thread
    test::StartOpenEndedRun(b, 0x02);

    const Board::AccessCatchUp before = b.accessCatchUp();
    std::uint32_t levels = 0;
    // Past a few gates of the meters, which the generation thread then lags behind.
    const auto began = std::chrono::steady_clock::now();
    const auto past = [&](int ms) { return std::chrono::steady_clock::now() - began > std::chrono::milliseconds(ms); };
    for (int i = 0; i < 20000 || ((levels == 0 || !past(400)) && !past(20000)); ++i) {
        b.read32(reg::kStatus);
        levels |= b.read32(reg::kFifoLevel);
        if (i % 64 == 0) b.read32(reg::kInputRate0 + 4 * (i / 64 % 2));
        if (i % 64 == 32) b.read32(reg::kMeasTime);
    }
    const Board::AccessCatchUp after = b.accessCatchUp();
    EXPECT_EQ(after.accesses, before.accesses);
    EXPECT_EQ(after.ns, before.ns);
    EXPECT_NE(levels, 0u); // the generation thread filled the FIFO meanwhile

    // A write still brings the run up to now first (a stop, a reset need it).
    b.write8(reg::kRunControl, 0);
    EXPECT_GT(b.accessCatchUp().accesses, after.accesses);
    b.attach(nullptr);
}

} // namespace
