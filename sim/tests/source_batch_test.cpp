// The batched photon source and encoders: the exponential lanes follow their
// law, and the records do not depend on how the time is cut into calls, on
// the kind of sink, or on settings changed between calls.
#include "vdsim/encoder.h"
#include "vdsim/random.h"
#include "vdsim/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vdsim;

// Draws 2^20 values from one fixed seed, eight lanes at a time, and judges them in two ways: each
// against the exact logarithm of its own random word, and all together by moments and tail shares.
// The statistical tolerances are five standard errors.
TEST(ExponentialLanes, FollowTheUnitExponentialLaw)
{
    LaneRng lanes(11);
    constexpr int kDraws = 1 << 20;
    // Shares beyond 0.5, 1, 2, 4, 8 and 16 mean gaps, and the first two moments.
    const double edges[] = {0.5, 1, 2, 4, 8, 16};
    std::array<double, 6> beyond{};
    double sum = 0, sum2 = 0, largest = 0;
    double worst = 0; // against the logarithm of the same uniform number
    for (int i = 0; i < kDraws / 8; ++i) {
        U32x8 r;
        lanes.next(r);
        F32x8 e;
        Exponential8(r, e);
        for (int l = 0; l < 8; ++l) {
            const double x = e[l];
            ASSERT_GE(x, 0.0);
            // Dropping the low bit and setting the new lowest one gives an odd number from 1 to
            // 2^31 - 1, so the scaled value lies strictly between 0 and 1 and the logarithm stays
            // finite.
            const double exact = -std::log(static_cast<double>((r[l] >> 1) | 1) * 0x1.0p-31);
            // The error is absolute below 1 and relative above it, so an exact value near zero
            // does not blow up the quotient.
            worst = std::max(worst, std::abs(x - exact) / std::max(1.0, exact));
            sum += x;
            sum2 += x * x;
            largest = std::max(largest, x);
            for (int k = 0; k < 6; ++k)
                beyond[k] += x > edges[k];
        }
    }
    const double n = kDraws;
    // The unit law has standard deviation 1, so with n = 2^20 the tolerance is 5 / 1024, about
    // 0.005.
    EXPECT_NEAR(sum / n, 1.0, 5 / std::sqrt(n));
    EXPECT_NEAR(sum2 / n, 2.0, 5 * std::sqrt(20.0 / n)); // Var(x^2) = 24 - 4
    for (int k = 0; k < 6; ++k) {
        const double p = std::exp(-edges[k]);
        // The share is binomial. Beyond 16 about 0.12 draws are expected, so the extra 1e-6,
        // roughly one draw in n, matters there: two such draws still pass, three do not.
        EXPECT_NEAR(beyond[k] / n, p, 5 * std::sqrt(p * (1 - p) / n) + 1e-6) << edges[k];
    }
    EXPECT_GT(largest, 12.0);
    // The smallest uniform number is 2^-31, which gives 31 ln 2 = 21.49 as the largest possible
    // value.
    EXPECT_LE(largest, 21.5);
    EXPECT_LT(worst, 1e-6);
}

// Two generators with seed 5 must agree in every lane; a third with seed 6 need differ only once,
// since single words may coincide by chance.
TEST(ExponentialLanes, SameSeedSameSequence)
{
    LaneRng a(5), b(5), c(6);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        U32x8 x, y, z;
        a.next(x);
        b.next(y);
        c.next(z);
        for (int l = 0; l < 8; ++l) {
            ASSERT_EQ(x[l], y[l]);
            differs |= x[l] != z[l];
        }
    }
    EXPECT_TRUE(differs);
}

// The quantile cells place the events of a period in time order, inside the
// period, whatever the decay: sharp, long enough to wrap into later periods,
// or dark counts alone.
TEST(PulsedSource, EventsComeInTimeOrderInsideTheirPeriod)
{
    struct Case {
        const char* name;
        double lifetimePs, irfFwhmPs, countRateHz, darkRateHz;
    };
    // At 80 MHz the period is 12500 ps, so a 40000 ps lifetime spans 3.2 periods and most of its
    // photons wrap. The last case has a photon rate of zero and leaves the dark counts to supply
    // all events.
    for (const Case& c : {Case{"sharp", 300, 20, 4e7, 100}, Case{"wrapping", 40000, 150, 4e7, 100},
                          Case{"dark only", 1000, 150, 0, 2e7}}) {
        SampleConfig s;
        s.syncRateHz = 80e6;
        s.countRateHz = c.countRateHz;
        s.decay = {DecayComponent{1.0, c.lifetimePs}};
        s.irfFwhmPs = c.irfFwhmPs;
        s.darkRateHz = {c.darkRateHz, c.darkRateHz};
        // Zero dead time keeps close pairs of events in the stream, where a mistake in their order
        // would show.
        s.deadTimeNs = {0.0, 0.0};
        PhotonSource source(s, 2, 17);
        const std::int64_t period = source.syncPeriodPs();
        // Starting at -1 admits a first event at time 0. Later events may share a time but may not
        // step back.
        std::int64_t last = -1;
        std::array<std::uint64_t, 2> perChannel{};
        for (int i = 0; i < 200000; ++i) {
            DetectorEvent e;
            source.next(e);
            ASSERT_GE(e.dtPs, 0) << c.name;
            ASSERT_LT(e.dtPs, period) << c.name;
            ASSERT_EQ(e.timePs, static_cast<std::int64_t>(e.sync) * period + e.dtPs) << c.name;
            ASSERT_GE(e.timePs, last) << c.name << " event " << i;
            last = e.timePs;
            ++perChannel[e.channel & 1];
        }
        // The beam splitter (and equal dark rates) share the events evenly.
        const double share = static_cast<double>(perChannel[0]) / 200000;
        // Five standard errors of a fair split over 200000 events are about 0.0056.
        EXPECT_NEAR(share, 0.5, 5 * std::sqrt(0.25 / 200000)) << c.name;
    }
}

namespace
{

struct ChunkCase {
    const char* name;
    RecordMode mode;
    int divider;
    double countRate;
    std::array<double, 4> markers;
    // Applied with opposite signs to the two inputs: 3000 shifts them 6000 ps apart.
    std::int64_t inputOffsetPs;
};

// Builds a fresh source and encoder with the same seed on each call, so two results can differ
// only through the steps, the sink or the lane width. The steps are durations; they are summed
// because generateUntil takes an absolute end time.
std::vector<std::uint32_t> Generate(const ChunkCase& p, const std::vector<std::int64_t>& stepsPs, bool bulk,
                                    std::array<std::uint64_t, 2>* counts = nullptr)
{
    SampleConfig s;
    s.syncRateHz = 80e6;
    s.countRateHz = p.countRate;
    s.deadTimeNs = {1.0, 20.0};
    s.markerRateHz = p.markers;
    PhotonSource source(s, 2, 3);
    RecordEncoder enc(source, s.markerRateHz);
    EncoderSettings set;
    set.mode = p.mode;
    set.divider = p.divider;
    set.markerEnables = 0xF;
    set.inputOffsetPs = {p.inputOffsetPs, -p.inputOffsetPs};
    enc.apply(set);
    enc.restart();
    std::vector<std::uint32_t> out;
    std::int64_t t = 0;
    for (auto step : stepsPs) {
        t += step;
        // The sink's signature selects the delivery: a pointer with a count receives runs of
        // records, a single word receives them one by one.
        if (bulk)
            enc.generateUntil(
                t, [&](const std::uint32_t* r, std::size_t n) { out.insert(out.end(), r, r + n); });
        else
            enc.generateUntil(t, [&](std::uint32_t r) { out.push_back(r); });
    }
    if (counts) *counts = enc.counts();
    return out;
}

class Chunking : public ::testing::TestWithParam<ChunkCase>
{
};

} // namespace

// One call over 3 ms, many uneven calls, a bulk sink, and the exponential
// lanes at the other vector width (where the core has it) give the same records.
TEST_P(Chunking, RecordsDoNotDependOnHowTimeIsCut)
{
    const auto& p = GetParam();
    const std::vector<std::int64_t> whole{3'000'000'000};
    std::vector<std::int64_t> pieces;
    std::int64_t left = 3'000'000'000, step = 1;
    while (left > 0) {
        // Cutting the last piece to what is left makes the pieces add up to exactly 3 ms, the same
        // end time as the single call.
        const std::int64_t s = std::min(left, step);
        pieces.push_back(s);
        left -= s;
        // The steps run 1, 20, 153, 1084 and so on. The added 13 keeps a step from becoming zero,
        // which would make the loop endless.
        step = step * 7 % 40'000'001 + 13; // from a picosecond to 40 us
    }
    std::array<std::uint64_t, 2> countsWhole{}, countsPieces{};
    const auto a = Generate(p, whole, false, &countsWhole);
    const auto b = Generate(p, pieces, false, &countsPieces);
    const auto c = Generate(p, whole, true);
    // The lane width is a static setting shared by all sources, so it is saved here and put back
    // before the assertions, where a fatal failure would leave the test early.
    const bool wide = PhotonSource::wideLanes();
    PhotonSource::setWideLanes(!wide);
    const auto d = Generate(p, whole, true);
    PhotonSource::setWideLanes(wide);
    // Equal but nearly empty vectors would prove nothing, so a minimum amount of data is required
    // first.
    ASSERT_GT(a.size(), 10000u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    EXPECT_EQ(countsWhole, countsPieces);
    EXPECT_GT(countsWhole[0], 0u);
    EXPECT_GT(countsWhole[1], 0u);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoders, Chunking,
    ::testing::Values(ChunkCase{"Histogram", RecordMode::Histogram, 1, 4e7, {0, 0, 0, 0}, 0},
                      ChunkCase{"Histogram_offsets", RecordMode::Histogram, 1, 4e7, {0, 0, 0, 0}, 3000},
                      ChunkCase{"T3_markers_offsets", RecordMode::T3, 2, 2e7, {1e6, 3e5, 0, 7e4}, 3000},
                      ChunkCase{"T3_undivided_markers", RecordMode::T3, 1, 4e7, {1e6, 0, 0, 3e5}, 0},
                      ChunkCase{"T2_markers", RecordMode::T2, 8, 4e7, {1e6, 0, 2e5, 0}, 0},
                      ChunkCase{"T2_sparse_offsets", RecordMode::T2, 1, 1e5, {0, 0, 0, 0}, -2000}),
    [](const auto& info) { return std::string(info.param.name); });

// Dead time and the discriminators apply to the events taken after a change.
TEST(Chunking, SettingsChangeTakesEffectForLaterEvents)
{
    SampleConfig s;
    s.syncRateHz = 80e6;
    s.countRateHz = 4e7;
    s.deadTimeNs = {1.0, 1.0};
    PhotonSource source(s, 2, 3);
    RecordEncoder enc(source, s.markerRateHz);
    EncoderSettings set;
    set.mode = RecordMode::T2;
    set.syncLive = false;
    enc.apply(set);
    enc.restart();
    std::vector<std::uint32_t> before, after, silent;
    enc.generateUntil(1'000'000'000, [&](std::uint32_t r) { before.push_back(r); });
    // Only channel 0 goes from 1 ns to 200 ns; channel 1 keeps its dead time and serves as the
    // control.
    source.setDeadTimePs(0, 200'000);
    enc.generateUntil(2'000'000'000, [&](std::uint32_t r) { after.push_back(r); });
    const auto countsLive = enc.counts();
    source.setInputLive(0, false);
    source.setInputLive(1, false);
    enc.generateUntil(3'000'000'000, [&](std::uint32_t r) { silent.push_back(r); });
    EXPECT_EQ(enc.counts(), countsLive); // nothing fires, nothing is counted
    // Finds the smallest distance, in decoder ticks, between successive records of one channel.
    // Every record goes through the decoder before the channel filter, because overflow records
    // carry the time forward. The decoder starts afresh for each vector, which does not matter as
    // only differences are used.
    const auto minGap = [](const std::vector<std::uint32_t>& records, std::uint32_t ch) {
        rec::T2Decoder d;
        std::int64_t last = -1, gap = INT64_MAX;
        for (auto r : records) {
            std::uint64_t t;
            if (!d.feed(r, t) || rec::IsSpecial(r) || rec::Channel(r) != ch) continue;
            if (last >= 0) gap = std::min(gap, static_cast<std::int64_t>(t) - last);
            last = static_cast<std::int64_t>(t);
        }
        return gap;
    };
    EXPECT_LT(minGap(before, 0) * 25, 20'000);
    // A tick counts as 25 ps here, so 200000 ps are 8000 ticks, while the 20000 ps limit on either
    // side is 800.
    EXPECT_GE(minGap(after, 0) * 25, 200'000);
    EXPECT_LT(minGap(after, 1) * 25, 20'000);
    for (auto r : silent)
        EXPECT_TRUE(rec::IsSpecial(r)); // only overflow records
}
