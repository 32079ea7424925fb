// The photon source and the record encoders: the physics the library and the
// program rely on, checked on the records the board writes.
#include "sim_test_support.h"
#include "vdsim/encoder.h"
#include "vdsim/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace vdsim;
using vdsim::test::BoardRig;
using vdsim::test::QuietBoard;
using vdsim::test::TruncatedExponentialLifetime;

namespace
{

std::vector<std::int64_t> PerChannelTimes(const std::vector<std::uint32_t>& records, std::uint32_t channel)
{
    rec::T2Decoder d;
    std::vector<std::int64_t> t;
    for (auto r : records) {
        std::uint64_t time;
        if (d.feed(r, time) && !rec::IsSpecial(r) && rec::Channel(r) == channel)
            t.push_back(static_cast<std::int64_t>(time));
    }
    return t;
}

// Pairs of a channel-0 and a channel-1 event whose lag lies in [from, to].
std::uint64_t Coincidences(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                           std::int64_t from, std::int64_t to)
{
    std::uint64_t n = 0;
    std::size_t lo = 0;
    for (auto t : a) {
        while (lo < b.size() && b[lo] - t < from)
            ++lo;
        for (std::size_t j = lo; j < b.size() && b[j] - t <= to; ++j)
            ++n;
    }
    return n;
}

} // namespace

TEST(Physics, SingleExponentialFitGivesItsLifetimeWithinOnePercent)
{
    BoardConfig c = QuietBoard(); // tau 2.5 ns, IRF 150 ps FWHM, delay 5 ns, 20 MHz, 25 ps
    BoardRig rig(c);
    rig.start(0x22, 0);
    const auto records = rig.collect(5600, 100);
    ASSERT_GE(records.size(), 1000000u);
    std::vector<std::uint64_t> histogram(32768, 0);
    for (auto r : records) {
        ASSERT_FALSE(rec::IsSpecial(r));
        ASSERT_LT(rec::Channel(r), 2u);
        ++histogram[rec::T3Dtime(r)];
    }
    const auto peak = std::max_element(histogram.begin(), histogram.begin() + 2000) - histogram.begin();
    EXPECT_NEAR(peak * 25.0, 5150.0, 75.0); // delay plus the shift of the convolved peak
    // Fit the tail from 1 ns after the peak to the end of the period.
    const long first = peak + 40, last = 1999;
    double sum = 0, weighted = 0;
    for (long i = first; i <= last; ++i) {
        sum += histogram[i];
        weighted += histogram[i] * ((i - first) + 0.5) * 25.0;
    }
    const double tau = TruncatedExponentialLifetime(weighted / sum, (last - first + 1) * 25.0);
    EXPECT_NEAR(tau, 2500.0, 25.0);
    // Nothing beyond the period.
    EXPECT_EQ(std::accumulate(histogram.begin() + 2000, histogram.end(), std::uint64_t{0}), 0u);
}

TEST(Physics, RateMetersAgreeWithTheSetRatesAndTheRecords)
{
    BoardConfig c; // 2e5 per second over two channels, 100 dark counts each, 86 ns dead time
    BoardRig rig(c);
    Board& b = *rig.board;
    const double perChannel = (1e5 + 100) / (1 + (1e5 + 100) * 86e-9) * 0.1;
    const double sigma = std::sqrt(perChannel);
    // Idle: the meters count all the same.
    rig.clock->advanceMs(150);
    EXPECT_EQ(b.read32(reg::kSyncRate), 2000000u);
    EXPECT_NEAR(b.read32(reg::kInputRate0), perChannel, 5 * sigma);
    EXPECT_NEAR(b.read32(reg::kInputRate1), perChannel, 5 * sigma);
    // A run over whole gates: each gate's reading equals the records it produced.
    rig.clock->advanceMs(50); // now 200 ms, a gate boundary
    rig.start(0x22, 0);
    std::uint64_t meterSum = 0, recordSum = 0;
    double mean0 = 0;
    std::vector<std::uint32_t> buf(1 << 16);
    for (int gate = 0; gate < 10; ++gate) {
        rig.clock->advanceMs(100);
        const std::uint32_t r0 = b.read32(reg::kInputRate0), r1 = b.read32(reg::kInputRate1);
        EXPECT_NEAR(r0, perChannel, 5 * sigma);
        EXPECT_NEAR(r1, perChannel, 5 * sigma);
        EXPECT_EQ(b.read32(reg::kSyncRate), 2000000u);
        mean0 += r0 / 10.0;
        meterSum += r0 + r1;
        for (std::uint32_t n; (n = b.takeRecords(buf.data(), static_cast<std::uint32_t>(buf.size()))) > 0;)
            recordSum += n;
    }
    EXPECT_NEAR(mean0, perChannel, 3 * sigma / std::sqrt(10.0));
    EXPECT_EQ(meterSum, recordSum);
}

TEST(Physics, DeadTimeHoldsAndFollowsTheDeadTimeCode)
{
    BoardConfig c = QuietBoard();
    c.sample.countRateHz = 8e6;
    BoardRig rig(c);
    rig.start(0x01, 0); // T2
    auto records = rig.collect(20, 5);
    ASSERT_FALSE(rig.board->read32(reg::kStatus) & status::kEventsDropped);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        const auto t = PerChannelTimes(records, ch);
        ASSERT_GT(t.size(), 10000u);
        std::int64_t minGap = INT64_MAX;
        for (std::size_t i = 1; i < t.size(); ++i)
            minGap = std::min(minGap, t[i] - t[i - 1]);
        EXPECT_GE(minGap * 25, 86000);
        EXPECT_LT(minGap * 25, 86000 + 50000 + 25); // the next pulse after the dead time is taken
    }
    // The codes follow the program's list, never below the detector's own 86 ns; the
    // other channel keeps its own.
    struct Code {
        std::uint32_t code;
        std::int64_t ps;
    };
    const Code codes[] = {{0, 86000}, {1, 86000}, {3, 88000}, {4, 112000}, {6, 158000}, {7, 182000}};
    for (const Code& k : codes) {
        EXPECT_EQ(rig.command(reg::kDeadTime, 0x100 | k.code, 10), 0x80000000u);
        EXPECT_EQ(rig.board->deadTimePs(0), k.ps) << "code " << k.code;
        EXPECT_EQ(rig.board->deadTimePs(1), 86000) << "code " << k.code;
    }
    std::vector<std::uint32_t> drain(1 << 20);
    while (rig.board->takeRecords(drain.data(), 1 << 20) == 1u << 20) {
    }
    records = rig.collect(20, 5);
    const auto t0 = PerChannelTimes(records, 0);
    ASSERT_GT(t0.size(), 1000u);
    std::int64_t minGap = INT64_MAX;
    for (std::size_t i = 1; i < t0.size(); ++i)
        minGap = std::min(minGap, t0[i] - t0[i - 1]);
    EXPECT_GE(minGap * 25, 182000);
    EXPECT_LT(minGap * 25, 182000 + 50000 + 25);
}

// Between runs the meters draw from the same pulsed statistics as a run: the reading does
// not jump when a run starts.
TEST(Physics, RateMetersReadTheSameBetweenAndDuringRuns)
{
    BoardConfig c;
    c.sample.syncRateHz = 10e6;
    c.sample.countRateHz = 5e6;
    BoardRig rig(c);
    Board& b = *rig.board;
    // 0.25 photons per pulse and channel; the 86 ns dead time ends before the next pulse.
    const double perGate = (1e7 * (1 - std::exp(-0.25)) + 100) * 0.1;
    const double sigma = std::sqrt(perGate);
    double idle = 0, during = 0;
    for (int gate = 0; gate < 4; ++gate) {
        rig.clock->advanceMs(100);
        idle += (b.read32(reg::kInputRate0) + b.read32(reg::kInputRate1)) / 8.0;
    }
    rig.clock->advanceMs(100 - rig.clock->nowNs() / 1000000 % 100);
    rig.start(0x01, 0);
    std::vector<std::uint32_t> buf(1 << 20);
    for (int gate = 0; gate < 4; ++gate) {
        rig.clock->advanceMs(100);
        during += (b.read32(reg::kInputRate0) + b.read32(reg::kInputRate1)) / 8.0;
        while (b.takeRecords(buf.data(), static_cast<std::uint32_t>(buf.size())) == buf.size()) {
        }
    }
    // Eight readings each: their means agree to a few of their own standard deviations.
    EXPECT_NEAR(during, perGate, 4 * sigma / std::sqrt(8.0));
    EXPECT_NEAR(idle, perGate, 4 * sigma / std::sqrt(8.0) + 0.005 * perGate);
    EXPECT_NEAR(idle, during, 0.01 * perGate);
}

TEST(Physics, DisabledChannelRecordsNothingButIsStillCounted)
{
    BoardRig rig;
    rig.board->write8(reg::kChannelEnable, 3); // channel 1 off
    rig.clock->advanceMs(200);
    rig.start(0x22, 0);
    const auto records = rig.collect(200, 100);
    ASSERT_GT(records.size(), 10000u);
    for (auto r : records)
        ASSERT_EQ(rec::Channel(r), 0u);
    EXPECT_GT(rig.board->read32(reg::kInputRate1), 5000u);
}

TEST(Physics, BinningAndHistogramOffsetDecideTheBin)
{
    BoardConfig c = QuietBoard();
    BoardRig plain(c), shifted(c);
    shifted.board->write8(reg::kBinning, 2);             // 100 ps bins
    shifted.board->write32(reg::kHistOffset, 4000 / 25); // bin 0 starts at 4 ns
    plain.start(0x22, 0);
    shifted.start(0x22, 0);
    const auto a = plain.collect(50, 10), b = shifted.collect(50, 10);
    // The same events: every one at or after 4 ns appears, re-binned.
    std::vector<std::uint32_t> expected;
    for (auto r : a) {
        const std::int64_t ps = rec::T3Dtime(r) * 25;
        if (ps >= 4000) expected.push_back((ps - 4000) / 100);
    }
    ASSERT_EQ(b.size(), expected.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(rec::T3Dtime(b[i]), expected[i]) << i;
}

TEST(Physics, SyncDividerWidensThePeriod)
{
    BoardConfig c = QuietBoard();
    BoardRig rig(c);
    rig.board->write8(reg::kSyncDivider, 2); // divide by 4: 200 ns between divided syncs
    rig.start(0x22, 0);
    const auto records = rig.collect(100, 10);
    std::array<std::uint64_t, 4> perSlot{};
    for (auto r : records)
        ++perSlot[std::min<std::uint32_t>(rec::T3Dtime(r) * 25 / 50000, 3)];
    // Decays follow each of the four undivided pulses in the divided period.
    const double total = static_cast<double>(records.size());
    for (auto n : perSlot)
        EXPECT_NEAR(n / total, 0.25, 0.02);
}

struct RoundTripCase {
    const char* name;
    RecordMode mode;
    double countRate;
    int divider;
    int binning;
    std::int64_t histOffsetPs;
    bool syncLive;
    double durationMs;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Records decoded through their overflow records give back exactly the
// detector events of an identical source.
TEST_P(RoundTrip, DecodesBackToTheSourceEvents)
{
    const auto& p = GetParam();
    SampleConfig s;
    s.countRateHz = p.countRate;
    s.darkRateHz = {50, 50};
    PhotonSource source(s, 2, 1), reference(s, 2, 1);
    source.restart(99);
    reference.restart(99);
    RecordEncoder enc(source, s.markerRateHz);
    EncoderSettings set;
    set.mode = p.mode;
    set.divider = p.divider;
    set.binning = p.binning;
    set.histOffsetPs = p.histOffsetPs;
    set.syncLive = p.syncLive;
    enc.apply(set);
    enc.restart();
    std::vector<std::uint32_t> records;
    const std::int64_t end = static_cast<std::int64_t>(p.durationMs * 1e9);
    enc.generateUntil(end, [&](std::uint32_t r) { records.push_back(r); });

    const std::int64_t period = source.syncPeriodPs();
    const unsigned shift = p.divider == 8 ? 3 : p.divider == 4 ? 2 : p.divider == 2 ? 1 : 0;
    std::size_t overflows = 0, multiOverflows = 0, photons = 0, syncs = 0;
    rec::T2Decoder d2;
    rec::T3Decoder d3;
    std::uint64_t nextSync = 0;
    for (auto r : records) {
        if (rec::IsSpecial(r) && rec::Channel(r) == rec::kOverflowChannel) {
            ++overflows;
            const std::uint32_t field = p.mode == RecordMode::T2 ? rec::T2Tag(r) : rec::T3Nsync(r);
            if (field > 1) ++multiOverflows;
            std::uint64_t dummy;
            (p.mode == RecordMode::T2 ? d2.feed(r, dummy) : d3.feed(r, dummy));
            continue;
        }
        if (p.mode == RecordMode::T2) {
            std::uint64_t t;
            ASSERT_TRUE(d2.feed(r, t));
            if (rec::IsSpecial(r)) { // a divided sync pulse
                ASSERT_EQ(rec::Channel(r), 0u);
                ASSERT_EQ(t, nextSync * period / 25);
                nextSync += p.divider;
                ++syncs;
                continue;
            }
            DetectorEvent e;
            reference.next(e);
            ASSERT_EQ(rec::Channel(r), e.channel);
            ASSERT_EQ(t, static_cast<std::uint64_t>(e.timePs / 25)) << photons;
        } else {
            std::uint64_t n;
            ASSERT_TRUE(d3.feed(r, n));
            ASSERT_FALSE(rec::IsSpecial(r));
            DetectorEvent e;
            std::int64_t bin;
            do { // events outside the histogram window leave no record
                reference.next(e);
                const std::int64_t pos =
                    static_cast<std::int64_t>(e.sync & ((1u << shift) - 1)) * period + e.dtPs;
                bin = pos < p.histOffsetPs ? -1 : (pos - p.histOffsetPs) / (25 << p.binning);
            } while (bin < 0 || bin > 32767);
            ASSERT_EQ(rec::Channel(r), e.channel);
            ASSERT_EQ(n, e.sync >> shift) << photons;
            ASSERT_EQ(rec::T3Dtime(r), static_cast<std::uint32_t>(bin));
        }
        ++photons;
    }
    EXPECT_GT(photons, 100u) << p.name;
    EXPECT_GT(overflows, 10u) << p.name;
    if (p.countRate < 1e4) {
        EXPECT_GT(multiOverflows, 0u) << p.name; // long gaps: counts above one
    }
    if (p.mode == RecordMode::T2 && p.syncLive) {
        EXPECT_GT(syncs, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, RoundTrip,
    ::testing::Values(RoundTripCase{"T3", RecordMode::T3, 2e5, 1, 0, 0, true, 20},
                      RoundTripCase{"T3 divided, binned, offset", RecordMode::T3, 2e5, 4, 3, 3000, true, 20},
                      RoundTripCase{"T3 sparse", RecordMode::T3, 2e3, 1, 0, 0, true, 200},
                      RoundTripCase{"T2 with syncs", RecordMode::T2, 2e5, 8, 0, 0, true, 20},
                      RoundTripCase{"T2 sparse, no sync", RecordMode::T2, 2e3, 1, 0, 0, false, 200}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Physics, MarkersInTimeTaggedModesOnly)
{
    BoardConfig c = QuietBoard();
    c.sample.markerRateHz = {1000, 500, 0, 0};
    BoardRig t3(c), histo(c);
    t3.board->write8(reg::kMarkerControl, 0xF3); // markers 1 and 2 enabled, rising edges
    histo.board->write8(reg::kMarkerControl, 0xF3);
    t3.start(0x02, 0);
    histo.start(0x22, 0);
    std::array<int, 16> markers{};
    for (auto r : t3.collect(100, 10))
        if (rec::IsSpecial(r) && rec::Channel(r) != rec::kOverflowChannel) ++markers[rec::Channel(r)];
    EXPECT_NEAR(markers[1], 100, 1);
    EXPECT_NEAR(markers[2], 50, 1);
    for (auto r : histo.collect(100, 10))
        ASSERT_FALSE(rec::IsSpecial(r));
}

TEST(Physics, SingleEmitterShowsAntibunching)
{
    BoardConfig c = QuietBoard();
    c.sample.emitter = Emitter::SingleEmitter;
    c.sample.countRateHz = 1e6;
    c.sample.antibunchingTimeNs = 10;
    BoardRig rig(c);
    rig.board->write8(reg::kSyncDivider, 3); // fewer sync records; the FIFO must never overflow
    rig.start(0x01, 0);
    const auto records = rig.collect(1000, 10);
    ASSERT_FALSE(rig.board->read32(reg::kStatus) & status::kEventsDropped);
    const auto a = PerChannelTimes(records, 0), b = PerChannelTimes(records, 1);
    // Lags in 25 ps units: within 1 ns of zero, and 1 ns windows around 300 ns.
    const double near = static_cast<double>(Coincidences(a, b, -40, 40));
    const double far = 0.5 * static_cast<double>(Coincidences(a, b, 12000 - 40, 12000 + 40) +
                                                 Coincidences(a, b, -12000 - 40, -12000 + 40));
    ASSERT_GT(far, 200);
    EXPECT_LT(near, 0.25 * far);
}

TEST(Physics, DiffusingMoleculesShowBunching)
{
    BoardConfig c = QuietBoard();
    c.sample.emitter = Emitter::Diffusing;
    c.sample.countRateHz = 5e5;
    c.sample.molecules = 2; // g2(0) = 1 + 1/N
    c.sample.diffusionTimeUs = 100;
    BoardRig rig(c);
    rig.board->write8(reg::kSyncDivider, 3);
    rig.start(0x01, 0);
    const auto records = rig.collect(2000, 10);
    ASSERT_FALSE(rig.board->read32(reg::kStatus) & status::kEventsDropped);
    const auto a = PerChannelTimes(records, 0), b = PerChannelTimes(records, 1);
    // 2 us windows at a lag of 1 us and of 5 ms (far beyond the diffusion time).
    const double w = 40000; // 1 us in 25 ps units
    const double near = static_cast<double>(Coincidences(a, b, 0, 2 * static_cast<std::int64_t>(w)));
    const double far = static_cast<double>(Coincidences(a, b, 200000000 - 40000, 200000000 + 40000));
    ASSERT_GT(far, 1000);
    EXPECT_NEAR(near / far, 1.0 + 0.5 * std::exp(-0.01), 0.15);
}

TEST(Physics, CountRateSetAtRunTimeTakesEffectAtTheNextStart)
{
    BoardConfig c = QuietBoard();
    c.channels = 1;
    BoardRig rig(c);
    Board& b = *rig.board;
    auto histogramRun = [&](double ms) {
        rig.start(0x22, 0);
        const std::size_t n = rig.collect(ms).size();
        b.write8(reg::kRunControl, 0);
        return static_cast<double>(n);
    };
    const double full = histogramRun(200);
    // Asked mid-run: this run keeps its light; the next one has a quarter, then none, then all again.
    rig.start(0x22, 0);
    b.setCountRateHz(c.sample.countRateHz / 4);
    const double same = static_cast<double>(rig.collect(200).size());
    b.write8(reg::kRunControl, 0);
    const double quarter = histogramRun(200);
    b.setCountRateHz(0);
    const double dark = histogramRun(200);
    b.setCountRateHz(c.sample.countRateHz);
    const double again = histogramRun(200);
    ASSERT_GT(full, 10000);
    EXPECT_NEAR(same / full, 1.0, 0.1);
    EXPECT_NEAR(quarter / full, 0.25, 0.05);
    EXPECT_EQ(dark, 0);
    EXPECT_NEAR(again / full, 1.0, 0.1);
}
