// The rules of a histogramming run that only a misbehaving board or thread
// shows: a status failure in the middle of a run, the two ways a stopped run's
// FIFO thread ends, the failure codes of start and stop, and the externally
// gated measurement controls.
#include "frame.h"
#include "measure_fixture.h"
#include "measure_internal.h"
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include <chrono>
#include <future>
#include <numeric>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

std::string Report(int dev)
{
    std::vector<char> text(16384);
    EXPECT_EQ(VD470_GetHardwareDebugInfo(dev, text.data()), 0);
    return text.data();
}

TEST(RunFailure, AStatusFailureMidRunEndsTheThreadAndShowsInFlagsAndReport)
{
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    vdwin::Sleep(20);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadRunning);
    EXPECT_EQ(Report(d).find("SYS-ERROR"), std::string::npos);

    SimBoard()->setStatusFault(1u << 21);
    for (int i = 0; i < 500 && fx.rec().threadState.load() != vd470::kThreadEnded; ++i)
        vdwin::Sleep(10);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadEnded) << "the FIFO thread ends by itself";
    EXPECT_EQ(fx.rec().threadError.load(), vd470::kThreadErrStatus);
    EXPECT_NE(fx.rec().sysErrTime.load(), 0);
    int flags = 0;
    // With no thread running the flags call checks the status itself and keeps the bit.
    ASSERT_EQ(VD470_GetFlags(d, &flags), 0);
    EXPECT_TRUE(flags & FLAG_SYSERROR);
    const std::string report = Report(d);
    EXPECT_NE(report.find("Histothrderr:  -2 \n"), std::string::npos) << report;
    EXPECT_NE(report.find("SYS-ERROR captured.\n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("syserr_time:   "), std::string::npos) << report;

    SimBoard()->setStatusFault(0);
    EXPECT_EQ(VD470_StopMeas(d), 0);
}

// A stopped run's FIFO thread ends after the third round that sees the
// acquisition over, or on the 101st round after the stop when it never does.
struct EndCase {
    const char* name;
    int acqMs; // 0: no limit, the board never reports the acquisition over
    int rounds;
};

class RunEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(RunEnd, TheFifoThreadEndsOnItsRound)
{
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_StartMeas(d, GetParam().acqMs), 0);
    if (GetParam().acqMs > 0) {
        // Wait for the board to report the time over.
        for (int i = 0; i < 500 && !(fx.reg(0x50) & (1u << 17)); ++i)
            vdwin::Sleep(10);
        ASSERT_TRUE(fx.reg(0x50) & (1u << 17));
    } else {
        vdwin::Sleep(50);
    }
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadRunning) << "the time over alone ends nothing";
    ASSERT_EQ(VD470_StopMeas(d), 0);
    EXPECT_EQ(vd470::g_roundsAfterStop[d].load(), GetParam().rounds);
}

INSTANTIATE_TEST_SUITE_P(Rules, RunEnd,
                         ::testing::Values(EndCase{"TimeOverSeenThreeTimes", 30, 3},
                                           EndCase{"HundredAndOneRounds", 0, 101}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunFailure, StartFailsWith48OnAStatusErrorAnd43WhenActiveNeverClears)
{
    DeviceFixture fx("", VD470_MODE_T2);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    SimBoard()->setStatusFault(1u << 21);
    EXPECT_EQ(VD470_StartMeas(d, 100), VD470_ERROR_STATUS_FAIL);
    // A board whose measurement-active bit is stuck.
    SimBoard()->setStatusFault(1u << 19);
    EXPECT_EQ(VD470_StartMeas(d, 100), VD470_ERROR_MACTIVE_TIMEOUT);
    EXPECT_EQ(VD470_StopMeas(d), VD470_ERROR_MACTIVE_TIMEOUT);
    SimBoard()->setStatusFault(0);
    EXPECT_EQ(VD470_StartMeas(d, 100), 0);
    EXPECT_EQ(VD470_StopMeas(d), 0);
}

// A FIFO thread that hangs (here: HistoLock held elsewhere) makes the stop
// fail with -29 after 10 s in all, even when its state word drops late while
// the thread itself still hangs.
TEST(RunFailure, AHangingThreadFailsTheStopWith29WithinTenSeconds)
{
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    vdwin::Sleep(20);
    int held = 0; // taken as the exports take it: the thread waits for it from its next round on
    ASSERT_EQ(vd470::GetHistoLock(d, held), 0);
    const auto t0 = Clock::now();
    auto stop = std::async(std::launch::async, [d] { return VD470_StopMeas(d); });
    // Late in the 10 s the state word says ended, while the thread still hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(9000));
    fx.rec().threadState.store(vd470::kThreadEnded);
    EXPECT_EQ(stop.get(), VD470_ERROR_THREADSTATE_FAIL);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // A fresh 10 s for the handles would end near 19 s; the margin above 10 s is for
    // a loaded machine's late wake-ups.
    EXPECT_LT(seconds, 14.0);
    EXPECT_GT(seconds, 9.5);
    // Once the thread can go on, it ends and the device stops cleanly.
    fx.rec().threadState.store(vd470::kThreadStopRequested);
    vd470::ReleaseHistoLock(d, held);
    EXPECT_EQ(VD470_StopMeas(d), 0);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadEnded);
}

// Externally gated runs on a board whose gate input changes at 240, 480, 960
// and 1440 ms after the start (rising first): which edges start and stop the
// run decides how long it records. The gate runs on the real clock and the test
// reads the run while it is open, so the shortest opening (200 ms) leaves a
// loaded machine room for a late thread.
struct GateCase {
    const char* name;
    int control;
    int startEdge, stopEdge; // 1 rising, 0 falling
    int acqMs;
    double activeMs;
};

class GatedRun : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(GatedRun, RecordsOnlyBetweenItsEdges)
{
    const GateCase& c = GetParam();
    DeviceFixture fx("[board 0]\ncount_rate = 1000000\ngate = 240 480 960 1440\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
    ASSERT_EQ(VD470_SetMeasControl(d, c.control, c.startEdge, c.stopEdge), 0);
    ASSERT_EQ(VD470_ClearHistMem(d), 0);
    ASSERT_EQ(VD470_StartMeas(d, c.acqMs), 0);
    EXPECT_EQ(fx.reg(0x63, 1) & 0x3Fu,
              static_cast<unsigned>(c.stopEdge << 5 | c.startEdge << 4 | c.control << 1 | 1));
    EXPECT_EQ(fx.rec().gateState.load(), 0);
    // The acquisition reports running (0) once the FIFO thread has seen the gate open...
    int done = 1, polls = 0;
    for (; polls < 3000 && done; ++polls)
        ASSERT_EQ(VD470_CTCStatus(d, &done), 0);
    ASSERT_EQ(done, 0) << "the gate never opened";
    // The first report after the thread saw the gate open answers at once and says so.
    ASSERT_EQ(VD470_CTCStatus(d, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(fx.rec().gateState.load(), 2);
    // ...and over (1) once it has closed again.
    for (polls = 0; polls < 3000 && !done; ++polls)
        ASSERT_EQ(VD470_CTCStatus(d, &done), 0);
    ASSERT_EQ(done, 1);
    ASSERT_EQ(VD470_StopMeas(d), 0);
    std::uint64_t counts = 0;
    std::vector<unsigned> h(32768);
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(VD470_GetHistogram(d, h.data(), ch, 0), 0);
        counts = std::accumulate(h.begin(), h.end(), counts);
    }
    // 1e6 photons per second, a few per cent lost to dead time.
    const double expected = 1e6 * c.activeMs * 1e-3;
    EXPECT_NEAR(static_cast<double>(counts), expected * 0.96, expected * 0.06) << c.name;
    if (c.control <= 3) {
        double elapsed = 0;
        ASSERT_EQ(VD470_GetElapsedMeasTime(d, &elapsed), 0);
        EXPECT_NEAR(elapsed, c.acqMs, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, GatedRun,
                         ::testing::Values(GateCase{"RisingToFalling", 4, 1, 0, 0, 240},
                                           GateCase{"RisingToRising", 4, 1, 1, 0, 720},
                                           GateCase{"FallingToRising", 4, 0, 1, 0, 480},
                                           GateCase{"RisingThenTimedCountingUp", 1, 1, 0, 320, 320},
                                           GateCase{"FallingThenTimedCountingDown", 2, 0, 1, 200, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
