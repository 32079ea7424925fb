// Measurement runs end to end through the driver and the simulated board:
// histograms from the acquisition threads, stop on overflow, T2 and T3
// records read with VD470_ReadFiFo, and the run exports' own checks.
#include "guard_page.h"
#include "measure_fixture.h"
#include "measure_internal.h"
#include "vdsim/records.h"
#include "vdsim/usb_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

// Waits (generously) for the acquisition to be over.
void WaitCtcDone(int dev, int maxPolls = 6000)
{
    int done = 0;
    for (int i = 0; i < maxPolls && !done; ++i)
        ASSERT_EQ(VD470_CTCStatus(dev, &done), 0);
    ASSERT_EQ(done, 1) << "acquisition never reported over";
}

// Sum of bins [from, to).
double Window(const std::vector<unsigned>& h, int from, int to)
{
    double s = 0;
    for (int i = std::max(from, 0); i < std::min<int>(to, static_cast<int>(h.size())); ++i)
        s += h[static_cast<std::size_t>(i)];
    return s;
}

// Default board: sync 20 MHz, 2e5 counts/s split over two channels, one
// decay of 2.5 ns behind a 5 ns delay, 25 ps base resolution.
constexpr int kLifetimeBins = 100; // 2.5 ns / 25 ps

TEST(HistogramRun, TheCurveShowsTheSimulatedDecay)
{
    // 3e5 records in all: they fit the board's FIFO, so a slow reader loses none.
    DeviceFixture fx("[board 0]\ncount_rate = 1000000\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
    int len = 0;
    ASSERT_EQ(VD470_SetHistoLen(d, 1, &len), 0); // 2048 bins = 51.2 ns, one sync period
    ASSERT_EQ(VD470_ClearHistMem(d), 0);
    ASSERT_EQ(VD470_StartMeas(d, 300), 0);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadRunning);
    WaitCtcDone(d);
    ASSERT_EQ(VD470_StopMeas(d), 0);
    EXPECT_EQ(fx.rec().threadState.load(), vd470::kThreadEnded);
    EXPECT_EQ(fx.rec().threadError.load(), 0);
    int flags = -1;
    ASSERT_EQ(VD470_GetFlags(d, &flags), 0);
    EXPECT_EQ(flags & (FLAG_SYSERROR | FLAG_HISTOLOCK_FAIL | FLAG_EVTS_DROPPED | FLAG_FIFOFULL), 0);

    // Every record the FIFO thread handed over landed in a bin.
    std::uint64_t binned = 0;
    for (const auto& channel : fx.rec().bins)
        binned = std::accumulate(std::begin(channel), std::end(channel), binned);
    EXPECT_EQ(binned, vd470::g_recordsHandedOver[d].load());

    double elapsed = -1;
    ASSERT_EQ(VD470_GetElapsedMeasTime(d, &elapsed), 0);
    EXPECT_NEAR(elapsed, 300.0, 1.0);

    for (int ch = 0; ch < 2; ++ch) {
        std::vector<unsigned> h(static_cast<std::size_t>(len), 0);
        ASSERT_EQ(VD470_GetHistogram(d, h.data(), ch, 0), 0);
        const double total = std::accumulate(h.begin(), h.end(), 0.0);
        // About 5e5 counts per second per channel for 0.3 s, less dead time.
        EXPECT_GT(total, 1e5) << ch;
        const int peak = static_cast<int>(std::max_element(h.begin(), h.end()) - h.begin());
        EXPECT_NEAR(peak, 200, 30) << "the 5 ns delay"; // 5000 ps / 25 ps
        // One lifetime later the curve has fallen by about e.
        const double a = Window(h, peak + 40, peak + 40 + kLifetimeBins);
        const double b = Window(h, peak + 40 + kLifetimeBins, peak + 40 + 2 * kLifetimeBins);
        ASSERT_GT(b, 0);
        EXPECT_NEAR(a / b, std::exp(1.0), 0.35) << ch;
        // Before the pulse only dark counts.
        EXPECT_LT(Window(h, 0, 100), total * 0.001);
    }
    // Clear on read leaves the channel empty.
    std::vector<unsigned> h(static_cast<std::size_t>(len), 0);
    ASSERT_EQ(VD470_GetHistogram(d, h.data(), 0, 1), 0);
    ASSERT_EQ(VD470_GetHistogram(d, h.data(), 0, 0), 0);
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0), 0.0);
}

// The highest bin of both channels, as the caller reads them.
unsigned HighestBin(int dev)
{
    unsigned highest = 0;
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<unsigned> h(32768, 0);
        EXPECT_EQ(VD470_GetHistogram(dev, h.data(), ch, 0), 0);
        highest = std::max(highest, *std::max_element(h.begin(), h.end()));
    }
    return highest;
}

// Waits (generously) for the FIFO thread to end by itself.
void WaitThreadEnded(const DeviceFixture& fx)
{
    for (int i = 0; i < 1000 && fx.rec().threadState.load() != vd470::kThreadEnded; ++i)
        vdwin::Sleep(10);
    ASSERT_EQ(fx.rec().threadState.load(), vd470::kThreadEnded) << "the FIFO thread never ended";
}

// Stop on overflow: the FIFO thread ends by itself once a bin reaches the
// limit, while the board still measures; no bin goes past the limit and
// nothing is binned after. A status fault after that stop adds the system
// error to the flags the caller reads, beside the overflow.
struct OverflowCase {
    const char* name;
    bool faultAfterStop;
};

class StopOnOverflow : public ::testing::TestWithParam<OverflowCase>
{
};

TEST_P(StopOnOverflow, EndsTheThreadAtTheLimit)
{
    constexpr unsigned kLimit = 100;
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
    ASSERT_EQ(VD470_SetStopOverflow(d, 1, kLimit), 0);
    ASSERT_EQ(VD470_ClearHistMem(d), 0);
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    // Waits for the thread, not for the flag: it has to end by itself.
    WaitThreadEnded(fx);
    EXPECT_EQ(fx.rec().threadError.load(), 0) << "the thread ended on a failure, not on the limit";
    std::uint32_t status = fx.reg(0x50);
    EXPECT_TRUE(status & (1u << 19)) << "the board is still measuring";

    const unsigned highest = HighestBin(d);
    EXPECT_EQ(highest, kLimit);
    const std::uint64_t handedOver = vd470::g_recordsHandedOver[d].load();
    vdwin::Sleep(50);
    EXPECT_EQ(HighestBin(d), highest) << "binning went on after the stop";
    EXPECT_EQ(vd470::g_recordsHandedOver[d].load(), handedOver) << "records were fetched after the stop";

    if (GetParam().faultAfterStop) SimBoard()->setStatusFault(1u << 21);
    int flags = 0;
    ASSERT_EQ(VD470_GetFlags(d, &flags), 0);
    EXPECT_TRUE(flags & FLAG_OVERFLOW);
    EXPECT_EQ((flags & FLAG_SYSERROR) != 0, GetParam().faultAfterStop) << flags;
    int done = 0;
    ASSERT_EQ(VD470_CTCStatus(d, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(HighestBin(d), kLimit) << "the curve stays readable";
    SimBoard()->setStatusFault(0);
    ASSERT_EQ(VD470_StopMeas(d), 0);
}

INSTANTIATE_TEST_SUITE_P(HistogramRun, StopOnOverflow,
                         ::testing::Values(OverflowCase{"Alone", false}, OverflowCase{"ThenSystemError", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second thread of the caller changes the run's settings while the run's
// threads bin: clearing, the measurement control and stop on overflow. The
// run goes on through them, and stop on overflow set during the run ends it
// at its limit.
TEST(HistogramRun, SettingsChangedFromAnotherThreadDuringTheRun)
{
    static constexpr unsigned kLimit = 200;
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
    ASSERT_EQ(VD470_SetStopOverflow(d, 0, 1), 0);
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    // Waits on the handed-over count: a curve read now would race the binning by design.
    for (int i = 0; i < 2000 && vd470::g_recordsHandedOver[d].load() == 0; ++i)
        vdwin::Sleep(5);
    ASSERT_GT(vd470::g_recordsHandedOver[d].load(), 0u) << "the run never handed anything over";

    std::thread caller([d] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(VD470_ClearHistMem(d), 0);
            EXPECT_EQ(VD470_SetMeasControl(d, 0, 0, 0), 0);
            EXPECT_EQ(VD470_SetStopOverflow(d, 0, 1), 0);
            vdwin::Sleep(2);
        }
        EXPECT_EQ(VD470_ClearHistMem(d), 0);
        EXPECT_EQ(VD470_SetStopOverflow(d, 1, kLimit), 0);
    });
    caller.join();
    WaitThreadEnded(fx);
    EXPECT_EQ(fx.rec().threadError.load(), 0);
    int flags = 0;
    ASSERT_EQ(VD470_GetFlags(d, &flags), 0);
    EXPECT_TRUE(flags & FLAG_OVERFLOW) << flags;
    EXPECT_GE(HighestBin(d), kLimit);
    ASSERT_EQ(VD470_StopMeas(d), 0);
}

TEST(HistogramRun, ExportsOfTheRunCheckTheirArguments)
{
    DeviceFixture fx("[board 0]\nchannels = 1\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    std::vector<unsigned> bins(32768);
    EXPECT_EQ(VD470_GetHistogram(d, bins.data(), 1, 0), VD470_ERROR_INVALID_ARGUMENT); // one channel
    EXPECT_EQ(VD470_GetHistogram(d, bins.data(), 0, 2), VD470_ERROR_INVALID_ARGUMENT);
    int len = 0;
    ASSERT_EQ(VD470_SetHistoLen(d, 0, &len), 0);
    GuardPage guard;
    EXPECT_EQ(VD470_GetHistogram(d, reinterpret_cast<unsigned*>(guard.tail(1024)), 0, 0),
              VD470_ERROR_INVALID_MEMORY); // writable for 1024 bytes, not 1024 bins
    EXPECT_EQ(VD470_GetHistogram(d, reinterpret_cast<unsigned*>(guard.tail(4096)), 0, 0), 0);
    EXPECT_EQ(VD470_StartMeas(d, 360000001), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_StartMeas(d, -1), VD470_ERROR_INVALID_ARGUMENT);
    int n = 0;
    EXPECT_EQ(VD470_ReadFiFo(d, bins.data(), 127, &n), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_ReadFiFo(d, bins.data(), 131073, &n), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_ReadFiFo(d, bins.data(), 1000, &n), VD470_ERROR_INVALID_MODE);
    double t = 0;
    ASSERT_EQ(VD470_SetMeasControl(d, 4, 0, 0), 0);
    ASSERT_EQ(VD470_GetElapsedMeasTime(d, &t), 0);
    EXPECT_EQ(t, 0.0);
    ASSERT_EQ(VD470_SetMeasControl(d, 0, 1, 1), 0);
}

TEST(HistogramRun, ElapsedTimeCountsDownFromTheAcquisitionTime)
{
    DeviceFixture fx("", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_StartMeas(d, 1000), 0);
    double t = -1;
    ASSERT_EQ(VD470_GetElapsedMeasTime(d, &t), 0);
    EXPECT_GE(t, 0.0);
    EXPECT_LE(t, 1000.0);
    ASSERT_EQ(VD470_StopMeas(d), 0);
    EXPECT_EQ(fx.rec().devState.load(), vd470::kStateStopped);

    // The longest acquisition time is 3.6e9 tenths of a millisecond: more
    // than a signed 32-bit number holds.
    ASSERT_EQ(VD470_StartMeas(d, 360000000), 0);
    ASSERT_EQ(VD470_GetElapsedMeasTime(d, &t), 0);
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 60000.0);
    ASSERT_EQ(VD470_StopMeas(d), 0);
}

// A stop in the middle of a run at a modest rate: the board's generation is a little
// behind the clock at every stop, and that loses no event, so neither the flags, nor the
// status, nor the warnings report a drop.
TEST(StoppedRun, AStopReportsNoDroppedCounts)
{
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {{"T2", VD470_MODE_T2}, {"histogramming", VD470_MODE_HIST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3e5 records a second fit the FIFO for seconds, read or not.
        DeviceFixture fx("[board 0]\nsync_rate = 100000\ncount_rate = 200000\n", c.mode);
        ASSERT_DEVICE_READY(fx);
        const int d = fx.dev();
        ASSERT_EQ(VD470_SetSyncDiv(d, 1), 0);
        ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
        vdwin::Sleep(20);
        ASSERT_EQ(VD470_StopMeas(d), 0);
        int done = 0;
        ASSERT_EQ(VD470_CTCStatus(d, &done), 0);
        EXPECT_EQ(done, 1);
        int flags = -1;
        ASSERT_EQ(VD470_GetFlags(d, &flags), 0);
        EXPECT_EQ(flags & (FLAG_EVTS_DROPPED | FLAG_FIFOFULL), 0);
        EXPECT_EQ(fx.reg(0x50) & (1u << 25), 0u) << "events dropped";
        int rate = 0, warnings = -1;
        ASSERT_EQ(VD470_GetSyncRate(d, &rate), 0);
        ASSERT_EQ(VD470_GetCountRate(d, 0, &rate), 0);
        ASSERT_EQ(VD470_GetCountRate(d, 1, &rate), 0);
        ASSERT_EQ(VD470_GetWarnings(d, &warnings), 0);
        EXPECT_EQ(warnings & WARNING_COUNTS_DROPPED, 0);
    }
}

// Reads records until the acquisition is over and the FIFO is empty.
std::vector<std::uint32_t> ReadRun(int dev, int acqMs, bool aligned, int count = 131072)
{
    std::vector<std::uint32_t> all;
    // An aligned buffer is read into directly; an unaligned one through the library's own.
    auto* raw = static_cast<std::uint32_t*>(std::aligned_alloc(4096, (131072 + 1024) * 4));
    std::uint32_t* buf = aligned ? raw : raw + 1;
    EXPECT_EQ(VD470_StartMeas(dev, acqMs), 0);
    int done = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        int n = -1;
        const int rc = VD470_ReadFiFo(dev, buf, count, &n);
        EXPECT_EQ(rc, 0);
        if (rc) break;
        EXPECT_LE(n, count & ~1);
        all.insert(all.end(), buf, buf + n);
        if (n == 0) {
            if (done) break;
            EXPECT_EQ(VD470_CTCStatus(dev, &done), 0);
            vdwin::Sleep(1);
        }
    }
    int flags = 0;
    EXPECT_EQ(VD470_GetFlags(dev, &flags), 0);
    EXPECT_EQ(flags & (FLAG_EVTS_DROPPED | FLAG_FIFOFULL | FLAG_SYSERROR), 0);
    EXPECT_EQ(VD470_StopMeas(dev), 0);
    std::free(raw);
    return all;
}

class TimeTaggedRun : public ::testing::TestWithParam<bool>
{
};

TEST_P(TimeTaggedRun, T3RecordsDecodeToTheSimulatedPhotons)
{
    DeviceFixture fx("[board 0]\ncount_rate = 1000000\n", VD470_MODE_T3);
    ASSERT_DEVICE_READY(fx);
    ASSERT_EQ(VD470_SetSyncDiv(fx.dev(), 1), 0);
    const auto recs = ReadRun(fx.dev(), 200, GetParam(), 1001);
    vdsim::rec::T3Decoder dec;
    std::uint64_t lastSync = 0, photons = 0;
    std::vector<unsigned> dtime(2048, 0);
    bool ordered = true;
    for (std::uint32_t r : recs) {
        std::uint64_t sync = 0;
        if (!dec.feed(r, sync)) continue;
        if (sync < lastSync) ordered = false;
        lastSync = sync;
        if (vdsim::rec::IsSpecial(r)) continue; // marker
        const std::uint32_t ch = vdsim::rec::Channel(r);
        ASSERT_LT(ch, 2u);
        ++photons;
        const std::uint32_t bin = vdsim::rec::T3Dtime(r);
        if (bin < dtime.size()) ++dtime[bin];
    }
    EXPECT_TRUE(ordered);
    // 1e6 photons per second for 0.2 s, less dead time; the sync count spans the run.
    EXPECT_GT(photons, 100000u);
    EXPECT_LT(photons, 250000u);
    EXPECT_NEAR(static_cast<double>(lastSync), 0.2 * 20e6, 0.2 * 20e6 * 0.05);
    const int peak = static_cast<int>(std::max_element(dtime.begin(), dtime.end()) - dtime.begin());
    EXPECT_NEAR(peak, 200, 30);
    const double a = Window(dtime, peak + 40, peak + 40 + kLifetimeBins);
    const double b = Window(dtime, peak + 40 + kLifetimeBins, peak + 40 + 2 * kLifetimeBins);
    ASSERT_GT(b, 0);
    EXPECT_NEAR(a / b, std::exp(1.0), 0.4);
}

TEST_P(TimeTaggedRun, T2RecordsDecodeToSyncsAndPhotons)
{
    // 1e5 syncs and 2e4 photons fit the board's FIFO even if nothing read
    // them during the run, so the result does not depend on speed.
    DeviceFixture fx("[board 0]\nsync_rate = 1000000\ncount_rate = 200000\n", VD470_MODE_T2);
    ASSERT_DEVICE_READY(fx);
    ASSERT_EQ(VD470_SetSyncDiv(fx.dev(), 1), 0);
    const auto recs = ReadRun(fx.dev(), 100, GetParam());
    vdsim::rec::T2Decoder dec;
    std::uint64_t lastTime = 0, lastSync = 0, syncs = 0, photons = 0;
    bool ordered = true, periodic = true;
    std::vector<unsigned> delay(2048, 0);
    for (std::uint32_t r : recs) {
        std::uint64_t t = 0;
        if (!dec.feed(r, t)) continue;
        if (t < lastTime) ordered = false;
        lastTime = t;
        if (vdsim::rec::IsSpecial(r)) {
            if (vdsim::rec::Channel(r) != 0) continue;            // marker
            if (syncs && t - lastSync != 40000) periodic = false; // 1 us in 25 ps units
            lastSync = t;
            ++syncs;
            continue;
        }
        ++photons;
        if (syncs && t - lastSync < delay.size()) ++delay[t - lastSync];
    }
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(periodic);
    EXPECT_NEAR(static_cast<double>(syncs), 0.1 * 1e6, 0.1 * 1e6 * 0.05);
    EXPECT_NEAR(static_cast<double>(photons), 0.1 * 2e5, 0.1 * 2e5 * 0.1);
    const int peak = static_cast<int>(std::max_element(delay.begin(), delay.end()) - delay.begin());
    EXPECT_NEAR(peak, 200, 30);
}

INSTANTIATE_TEST_SUITE_P(Buffers, TimeTaggedRun, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Aligned" : "Unaligned"; });

TEST(TimeTaggedRun, HistogramExportsBelongToHistogramming)
{
    DeviceFixture fx("", VD470_MODE_T2);
    ASSERT_DEVICE_READY(fx);
    std::vector<unsigned> bins(32768);
    EXPECT_EQ(VD470_ClearHistMem(fx.dev()), VD470_ERROR_INVALID_MODE);
    EXPECT_EQ(VD470_GetHistogram(fx.dev(), bins.data(), 0, 0), VD470_ERROR_INVALID_MODE);
}

TEST(DeviceLock, ASecondCallerGetsLockedAtOnceWhileWarningsStillAnswer)
{
    DeviceFixture fx("[board 0]\nsync_rate = 1000000\ncount_rate = 100000\n", VD470_MODE_T2);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_StartMeas(d, 100000), 0);
    // A reader thread keeps the device busy the way a time-tagged run does.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, readerErrors{0};
    std::thread reader([&] {
        std::vector<unsigned> buf(131072);
        while (!stop) {
            int n = 0;
            const int rc = VD470_ReadFiFo(d, buf.data(), 131072, &n);
            if (rc != 0 && rc != VD470_ERROR_DEVICE_LOCKED) readerErrors = rc;
            ++reads;
        }
    });
    int locked = 0, warningFailures = 0;
    char text[16384];
    for (int i = 0; i < 2000 && (locked == 0 || reads < 10); ++i) {
        int flags = 0, w = 0;
        const int rc = VD470_GetFlags(d, &flags);
        if (rc == VD470_ERROR_DEVICE_LOCKED)
            ++locked;
        else if (rc != 0)
            ADD_FAILURE() << "GetFlags " << rc;
        if (VD470_GetWarnings(d, &w) != 0) ++warningFailures;
        if (VD470_GetWarningsText(d, text, 0x1) != 0) ++warningFailures;
    }
    // A loaded machine may not have scheduled the reader during the loop: let it
    // read at least once before it stops.
    for (int i = 0; i < 60000 && reads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Deterministically: while the lock is held, a call refuses and the
    // warning queries answer.
    stop = true;
    reader.join();
    fx.rec().callLock.store(1);
    int flags = 0, w = 0;
    EXPECT_EQ(VD470_GetFlags(d, &flags), VD470_ERROR_DEVICE_LOCKED);
    EXPECT_EQ(VD470_GetWarnings(d, &w), 0);
    EXPECT_EQ(VD470_GetWarningsText(d, text, 0x1), 0);
    EXPECT_STREQ(text, "WARNING_SYNC_RATE_ZERO: \nThere is no signal at the sync input.  \n\n\n");
    fx.rec().callLock.store(0);

    EXPECT_EQ(warningFailures, 0);
    EXPECT_EQ(readerErrors.load(), 0) << "the reader's last failure";
    EXPECT_GT(reads.load(), 0);
    ASSERT_EQ(VD470_StopMeas(d), 0);
}

} // namespace

namespace
{

// USB units move the FIFO in 512-byte blocks and a partial block whose last
// word holds its count; both register paths.
class UsbRun : public ::testing::TestWithParam<const char*>
{
  protected:
    // Unit 0 on the driver version of the parameter.
    static std::string Config()
    {
        return std::string("[usb 0]\nsync_rate = 1000000\ncount_rate = 200000\ndriver_version = ") + GetParam() +
               "\n";
    }
};

TEST_P(UsbRun, T3RecordsAndAHistogramThroughTheFifoBlocks)
{
    const std::string config = Config();
    {
        DeviceFixture fx(config, VD470_MODE_T3, 4);
        ASSERT_DEVICE_READY(fx);
        ASSERT_EQ(VD470_SetSyncDiv(4, 1), 0);
        const auto recs = ReadRun(4, 100, true, 1000);
        std::uint64_t photons = 0, lastSync = 0;
        bool ordered = true;
        vdsim::rec::T3Decoder dec;
        for (std::uint32_t r : recs) {
            std::uint64_t sync = 0;
            if (!dec.feed(r, sync)) continue;
            ordered = ordered && sync >= lastSync;
            lastSync = sync;
            if (!vdsim::rec::IsSpecial(r)) ++photons;
        }
        EXPECT_TRUE(ordered);
        EXPECT_NEAR(static_cast<double>(photons), 0.1 * 2e5, 0.1 * 2e5 * 0.1);
    }
    {
        DeviceFixture fx(config, VD470_MODE_HIST, 4);
        ASSERT_DEVICE_READY(fx);
        ASSERT_EQ(VD470_SetSyncDiv(4, 1), 0);
        ASSERT_EQ(VD470_ClearHistMem(4), 0);
        ASSERT_EQ(VD470_StartMeas(4, 100), 0);
        WaitCtcDone(4);
        ASSERT_EQ(VD470_StopMeas(4), 0);
        EXPECT_EQ(fx.rec().threadError.load(), 0);
        std::uint64_t binned = 0;
        for (const auto& channel : fx.rec().bins)
            binned = std::accumulate(std::begin(channel), std::end(channel), binned);
        EXPECT_EQ(binned, vd470::g_recordsHandedOver[4].load());
        EXPECT_NEAR(static_cast<double>(binned), 0.1 * 2e5, 0.1 * 2e5 * 0.1);
    }
}

// A reader that fell behind finds more in the FIFO than one transfer moves: it gets
// what one transfer brings and the rest on the next reads, never a failed read.
TEST_P(UsbRun, AFifoFullerThanOneTransferIsReadInTurns)
{
    const std::string config = Config();
    DeviceFixture fx(config, VD470_MODE_T3, 4);
    ASSERT_DEVICE_READY(fx);
    ASSERT_EQ(VD470_SetSyncDiv(4, 1), 0);
    vdsim::Board& board = vdsim::SimMachine::current()->usbUnit(0)->board();
    // Well over 256 blocks of 128 records wait before the first read, however slowly they came.
    constexpr std::uint32_t kWaiting = 400 * 128;
    ASSERT_EQ(VD470_StartMeas(4, 100000), 0);
    for (int i = 0; i < 60000 && board.fifoRecords() < kWaiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(board.fifoRecords(), kWaiting);
    std::vector<std::uint32_t> buf(131072);
    std::uint64_t read = 0;
    for (int reads = 0; reads < 100 && read < kWaiting; ++reads) {
        int n = -1;
        ASSERT_EQ(VD470_ReadFiFo(4, buf.data(), 131072, &n), 0) << "after " << read << " records";
        EXPECT_GT(n, 0);
        read += static_cast<std::uint64_t>(n);
    }
    EXPECT_GE(read, kWaiting);
    EXPECT_EQ(VD470_StopMeas(4), 0);
}

INSTANTIATE_TEST_SUITE_P(RegisterPaths, UsbRun, ::testing::Values("2.9", "2.10"), [](const auto& info) {
    return std::string(info.param[2] == '9' ? "BulkOnly" : "Direct");
});

} // namespace
