#include "rtcorr/corr_common.h"
#include "vdcore/rtcorr.h"
#include "vdcore/rtcorr_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

struct Photon {
    std::uint64_t time; // record time units
    int channel;        // input channel
};

// T3 records for photons in time order (time = sync count), with overflows as needed.
std::vector<std::uint32_t> EncodeT3(const std::vector<Photon>& ph)
{
    std::vector<std::uint32_t> rec;
    std::uint64_t ovf = 0;
    for (const Photon& p : ph) {
        while (p.time - ovf >= 1024) {
            std::uint64_t wraps = std::min<std::uint64_t>((p.time - ovf) / 1024, 1023);
            rec.push_back(0x80000000u | (63u << 25) | static_cast<std::uint32_t>(wraps));
            ovf += wraps * 1024;
        }
        rec.push_back((static_cast<std::uint32_t>(p.channel) << 25) | (123u << 10) |
                      static_cast<std::uint32_t>(p.time - ovf));
    }
    return rec;
}

// T2 records; channel -1 is a sync event.
std::vector<std::uint32_t> EncodeT2(const std::vector<Photon>& ph)
{
    std::vector<std::uint32_t> rec;
    std::uint64_t ovf = 0;
    for (const Photon& p : ph) {
        while (p.time - ovf >= 33554432) {
            rec.push_back(0x80000000u | (63u << 25) | 1u);
            ovf += 33554432;
        }
        const std::uint32_t t = static_cast<std::uint32_t>(p.time - ovf);
        rec.push_back(p.channel < 0 ? (0x80000000u | t)
                                    : ((static_cast<std::uint32_t>(p.channel) << 25) | t));
    }
    return rec;
}

// Random photons on channels 0 and 1 with gaps from 0 (ties) up to maxGap.
std::vector<Photon> RandomStream(unsigned seed, int n, int maxGap)
{
    std::mt19937 rng(seed);
    std::vector<Photon> ph;
    std::uint64_t t = 5;
    for (int i = 0; i < n; ++i) {
        t += rng() % (maxGap + 1);
        ph.push_back({t, static_cast<int>(rng() % 2)});
    }
    return ph;
}

// The engine with its outputs.
struct Corr {
    double lag[kRtCorrMaxLags], g[4][kRtCorrMaxLags];
    double start = -1, span = -1;
    std::uint64_t countA = ~0ull, countB = ~0ull;
    int trace[kRtCorrMaxTrace];
    int traceMask = 0, traceTotal = -1;

    int Setup(int format, std::uint32_t divisor, double res, int points, int routeA, int routeB,
              int flags = 3, int traceLen = 8, std::uint32_t width = 100)
    {
        return RtCorr_Setup(flags, format, divisor, res, lag, g[0], g[1], g[2], g[3], &start, &span, &countA,
                            &countB, points, routeA, routeB, trace, traceLen, width, &traceMask, &traceTotal);
    }
    int Feed(const std::vector<std::uint32_t>& rec, std::size_t from = 0, std::size_t n = SIZE_MAX)
    {
        n = std::min(n, rec.size() - from);
        return RtCorr_Feed(rec.data() + from, static_cast<int>(n));
    }
};

struct Sums {
    std::vector<std::uint64_t> c[2][2]; // [route][partner][bin]
    std::uint64_t n[2] = {};
};

Sums EngineSums()
{
    Sums s;
    std::vector<std::uint64_t> aa(kRtCorrMaxLags), ab(kRtCorrMaxLags), bb(kRtCorrMaxLags), ba(kRtCorrMaxLags);
    int bins = RtCorr_ReadSums(aa.data(), ab.data(), bb.data(), ba.data(), &s.n[0], &s.n[1]);
    aa.resize(bins);
    ab.resize(bins);
    bb.resize(bins);
    ba.resize(bins);
    s.c[0][0] = aa;
    s.c[0][1] = ab;
    s.c[1][1] = bb;
    s.c[1][0] = ba;
    return s;
}

// Every pair counted by its exact time difference: triggers whose future is complete at the
// end of the stream, partners later in the stream, differences in (lag[j], lag[j+1]].
Sums BruteForce(const std::vector<Photon>& ph, std::uint32_t divisor, const std::vector<std::uint32_t>& lag,
                int chanBitsA, int chanBitsB)
{
    Sums s;
    const int bins = static_cast<int>(lag.size()) - 1;
    for (auto& r : s.c)
        for (auto& v : r)
            v.assign(bins, 0);
    std::vector<std::uint64_t> t;
    std::vector<int> a, b;
    for (const Photon& p : ph) {
        t.push_back(p.time / divisor);
        const int bit = 1 << (p.channel + 1);
        a.push_back((bit & chanBitsA) != 0);
        b.push_back((bit & chanBitsB) != 0);
    }
    const std::uint64_t maxLag = lag.back();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.back() - t[i] <= maxLag) break;
        for (int r = 0; r < 2; ++r) {
            if (!(r == 0 ? a[i] : b[i])) continue;
            ++s.n[r];
            for (std::size_t k = i + 1; k < t.size(); ++k) {
                const std::uint64_t d = t[k] - t[i];
                if (d > maxLag) break;
                if (d == 0) continue;
                const int j = static_cast<int>(std::lower_bound(lag.begin(), lag.end(), d) - lag.begin()) - 1;
                s.c[r][0][j] += a[k];
                s.c[r][1][j] += b[k];
            }
        }
    }
    return s;
}

std::vector<std::uint32_t> Lags(const Corr& c, int L, std::uint32_t divisor, double res)
{
    std::vector<std::uint32_t> lag;
    for (int i = 0; i < L; ++i)
        lag.push_back(static_cast<std::uint32_t>(std::llround(c.lag[i] / (divisor * res))));
    return lag;
}

class RtCorrTest : public testing::Test
{
  protected:
    void SetUp() override { RtCorr_SetComputeThreads(0); }
    void TearDown() override
    {
        RtCorr_Wait();
        RtCorr_SetHold(0);
        RtCorr_SetComputeThreads(0);
    }
    Corr c;
};

TEST_F(RtCorrTest, LagGrid)
{
    struct Case {
        std::uint32_t divisor;
        double res;
        int points;
        int count; // expected L, or 0 when it ends with the first lag above 0.1 s
        std::vector<std::uint32_t> head;
    };
    const Case cases[] = {
        {1, 25e-9, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17, 19, 21, 23, 27, 31}},
        {1, 1e-3, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
        {1, 1e-9, 8, 160, {0, 1}},
        {5, 5e-9, 8, 0, {0, 1, 2}},
        {1, 0.0, 32, 640, {0, 1, 2}},
        {1, 1e-6, 1, 0, {0, 2, 6, 14, 30}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.res << " x " << k.divisor << ", " << k.points);
        const int L = c.Setup(3, k.divisor, k.res, k.points, 2, 2);
        ASSERT_GT(L, 1);
        std::vector<std::uint32_t> lag;
        std::vector<double> lt;
        rtcorr::BuildLagGrid(k.divisor, k.res, k.points, lag, lt);
        ASSERT_EQ(static_cast<int>(lag.size()), L);
        for (std::size_t i = 0; i < k.head.size(); ++i)
            EXPECT_EQ(lag[i], k.head[i]) << i;
        for (int i = 0; i < L; ++i)
            EXPECT_EQ(c.lag[i], lt[i]);
        EXPECT_EQ(c.lag[L], 0.0);
        if (k.count) {
            EXPECT_EQ(L, k.count);
        } else {
            EXPECT_GT(c.lag[L - 1], 0.1);
            EXPECT_LE(c.lag[L - 2], 0.1);
            EXPECT_LT(L, 20 * k.points);
        }
    }
}

TEST_F(RtCorrTest, SetupAndFeedArguments)
{
    double d[kRtCorrMaxLags];
    double s1, s2;
    std::uint64_t i1, i2;
    int tr[4], mask = 0, tot;
    struct Case {
        int format;
        std::uint32_t div;
        double res;
        double* g;
        int points, a, b, n;
        int* trace;
        const int* m;
        int result;
    };
    const Case cases[] = {
        {5, 1, 1e-9, d, 8, 2, 2, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, -1, d, 8, 2, 2, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, nullptr, 8, 2, 2, 4, tr, &mask, kRtCorrErrAccess},
        {3, 1, 1e-9, d, 33, 2, 2, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, d, 0, 2, 2, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, d, 8, 512, 2, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, d, 8, 2, 512, 4, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, d, 8, 2, 2, 513, tr, &mask, kRtCorrErrArg},
        {3, 1, 1e-9, d, 8, 2, 2, 4, nullptr, &mask, kRtCorrErrAccess},
        {3, 1, 1e-9, d, 8, 2, 2, 4, tr, nullptr, kRtCorrErrAccess},
        {3, 0, 1e-9, d, 8, 2, 2, 4, tr, &mask, kRtCorrErrArg},
    };
    for (const Case& k : cases) {
        // Lag times and curves share one scratch array here; only the results matter.
        double lt[kRtCorrMaxLags];
        EXPECT_EQ(RtCorr_Setup(3, k.format, k.div, k.res, lt, k.g, d, d, d, &s1, &s2, &i1, &i2, k.points, k.a,
                               k.b, k.trace, k.n, 10, k.m, &tot),
                  k.result);
    }
    ASSERT_GT(c.Setup(3, 1, 1e-9, 8, 2, 2), 0);
    const std::uint32_t rec[1] = {0};
    EXPECT_EQ(RtCorr_Feed(rec, -1), kRtCorrErrArg);
    EXPECT_EQ(RtCorr_Feed(rec, kRtCorrMaxFeed + 1), kRtCorrErrArg);
    EXPECT_EQ(RtCorr_Feed(nullptr, 1), kRtCorrErrAccess);
    EXPECT_EQ(RtCorr_Feed(rec, 0), 0);
    EXPECT_EQ(c.span, 0.0); // no computation was started
}

TEST(RtCorrDecode, AllFormats)
{
    struct Event {
        bool photon;
        std::uint64_t time;
        std::uint32_t bit;
        bool operator==(const Event&) const = default;
    };
    struct Case {
        int format;
        std::uint32_t divisor;
        std::vector<std::uint32_t> rec;
        std::vector<Event> events;
    };
    const Case cases[] = {
        // format 0: photon bit 30, channel bits 28-29; overflow takes its time field first
        {0,
         1,
         {0x40000010u | (2u << 28), 0x08000005u, 0x40000001u, 0x00000007u},
         {{true, 0x10, 4}, {false, 5, 0}, {true, 65537, 1}}},
        // format 1: photon below 0xF0000000, 16-bit time; overflow: F and bits 16-27 zero
        {1,
         1,
         {0x30000100u, 0xF0000000u, 0x10000002u, 0xF0010000u},
         {{true, 0x100, 8}, {false, 65536, 0}, {true, 65538, 2}}},
        // format 2: 28-bit time; overflow: F and bits 0-3 zero
        {2,
         1,
         {0x00000100u, 0xF0000010u, 0xF0000011u, 0x00000001u},
         {{true, 0x100, 1}, {false, 210698240u, 0}, {true, 210698241u, 1}}},
        // T3: nsync is the time; overflow with field 0 is one wrap, with 5 five; markers ignored
        {3,
         1,
         {(1u << 25) | (99u << 10) | 7u, 0xFE000000u, 0xFE000005u, 0x86000000u | 3u, 2u},
         {{true, 7, 4}, {false, 1024, 0}, {false, 6144, 0}, {true, 6146, 2}}},
        // T2: sync events are channel bit 0; divisor applies to every time
        {4,
         2,
         {(1u << 25) | 10u, 0x80000000u | 21u, 0xFE000000u, 0x82000000u | 4u, 3u},
         {{true, 5, 4}, {true, 10, 1}, {false, 16777216, 0}, {true, 16777217, 2}}},
    };
    for (const Case& k : cases) {
        std::vector<Event> got;
        rtcorr::Clock clk;
        rtcorr::Decode(k.format, k.divisor, k.rec.data(), static_cast<int>(k.rec.size()), clk,
                       [&](bool p, std::uint64_t t, std::uint32_t bit) {
                           got.push_back({p, t, bit});
                       });
        EXPECT_EQ(got.size(), k.events.size()) << "format " << k.format;
        for (std::size_t i = 0; i < std::min(got.size(), k.events.size()); ++i) {
            EXPECT_EQ(got[i].photon, k.events[i].photon) << "format " << k.format << " event " << i;
            EXPECT_EQ(got[i].time, k.events[i].time) << "format " << k.format << " event " << i;
            EXPECT_EQ(got[i].bit, k.events[i].bit) << "format " << k.format << " event " << i;
        }
    }
}

TEST_F(RtCorrTest, PairCountsMatchBruteForce)
{
    struct Case {
        unsigned seed;
        int maxGap;
        std::uint32_t divisor;
        int routeA, routeB, threads;
    };
    const Case cases[] = {
        {1, 3, 1, 2, 4, 1},
        {2, 2, 1, 2, 4, 4},
        {3, 5, 3, 6, 4, 3},
        {4, 1, 2, 6, 6, 2},
        {5, 8, 1, 4, 2, 8},
        // Sparser photons: every bin, then the short lags only, counted by pairing each
        // trigger with the photons after it.
        {6, 60, 1, 2, 4, 3},
        {7, 16, 1, 6, 4, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed);
        RtCorr_SetComputeThreads(k.threads);
        const auto ph = RandomStream(k.seed, 6000, k.maxGap);
        const auto rec = EncodeT3(ph);
        const int L = c.Setup(3, k.divisor, 1e-3, 4, k.routeA, k.routeB);
        ASSERT_GT(L, 0);
        RtCorr_RequestReset();
        for (std::size_t at = 0; at < rec.size(); at += 1000)
            ASSERT_EQ(c.Feed(rec, at, 1000), 0);
        const Sums got = EngineSums();
        const Sums want = BruteForce(ph, k.divisor, Lags(c, L, k.divisor, 1e-3), k.routeA, k.routeB);
        EXPECT_EQ(got.n[0], want.n[0]);
        EXPECT_EQ(got.n[1], want.n[1]);
        for (int r = 0; r < 2; ++r)
            for (int p = 0; p < 2; ++p)
                EXPECT_EQ(got.c[r][p], want.c[r][p]) << r << p;
        EXPECT_GT(want.n[0], 1000u);
    }
}

TEST_F(RtCorrTest, SameCurvesHoweverTheStreamIsCut)
{
    const auto ph = RandomStream(11, 20000, 2);
    const auto rec = EncodeT3(ph);
    const std::vector<std::size_t> cuts[] = {{rec.size()}, {1, 2, 3, 5000, 20000}, {7, 7, 7, 7}, {333}};
    std::vector<double> first[4];
    RtCorrReference ref;
    for (const auto& pattern : cuts) {
        ASSERT_GT(c.Setup(3, 1, 1e-3, 8, 2, 4), 0);
        RtCorr_RequestReset();
        ref.Setup(3, 1, 1e-3, 8, 2, 4);
        std::size_t at = 0, k = 0;
        while (at < rec.size()) {
            const std::size_t n = std::min(pattern[k++ % pattern.size()], rec.size() - at);
            ASSERT_EQ(c.Feed(rec, at, n), 0);
            ref.Feed(rec.data() + at, static_cast<int>(n));
            at += n;
        }
        RtCorr_Wait();
        double gr[4][kRtCorrMaxLags] = {}, span;
        ref.Curves(gr[0], gr[1], gr[2], gr[3], &span);
        for (int g = 0; g < 4; ++g) {
            std::vector<double> v(c.g[g], c.g[g] + kRtCorrMaxLags);
            EXPECT_EQ(v, std::vector<double>(gr[g], gr[g] + kRtCorrMaxLags)) << "curve " << g;
            if (first[g].empty())
                first[g] = v;
            else
                EXPECT_EQ(v, first[g]) << "curve " << g;
        }
        EXPECT_EQ(c.span, span);
    }
}

TEST_F(RtCorrTest, PoissonPhotonsGiveGNearZero)
{
    std::mt19937_64 rng(7);
    std::exponential_distribution<double> gap(1.0 / 2000.0); // T2 units of 1 ps: 500 M/s... scaled below
    std::vector<Photon> ph;
    double t = 0;
    for (int i = 0; i < 400000; ++i) {
        t += gap(rng);
        ph.push_back({static_cast<std::uint64_t>(t), static_cast<int>(rng() % 2)});
    }
    const auto rec = EncodeT2(ph);
    // A ring unit of 1 us: lags up to about 0.1 s hold 50 photons each.
    const int L = c.Setup(4, 1, 1e-9, 4, 2, 4);
    ASSERT_GT(L, 10);
    RtCorr_RequestReset();
    for (std::size_t at = 0; at < rec.size(); at += 65536)
        ASSERT_EQ(c.Feed(rec, at, 65536), 0);
    RtCorr_Wait();
    for (int g = 0; g < 4; ++g) {
        double sum = 0;
        int n = 0;
        for (int i = L / 2; i < L - 1; ++i) { // wide bins: many pairs each
            sum += c.g[g][i];
            ++n;
        }
        EXPECT_NEAR(sum / n, 0.0, 0.05) << "curve " << g;
    }
    EXPECT_GT(c.countA, 100000u);
    EXPECT_GT(c.countB, 100000u);
}

TEST_F(RtCorrTest, AntibunchedPhotonsShowTheDip)
{
    // One emitter: after each photon it stays dark for a while, and each photon goes to
    // detector A or B at random, so A-B pairs are rare at short lags.
    std::mt19937_64 rng(9);
    std::exponential_distribution<double> gap(1.0 / 20.0);
    std::vector<Photon> ph;
    double t = 0;
    for (int i = 0; i < 300000; ++i) {
        t += 40.0 + gap(rng);
        ph.push_back({static_cast<std::uint64_t>(t), static_cast<int>(rng() % 2)});
    }
    const auto rec = EncodeT3(ph);
    const int L = c.Setup(3, 1, 1e-6, 8, 2, 4);
    ASSERT_GT(L, 40);
    RtCorr_RequestReset();
    for (std::size_t at = 0; at < rec.size(); at += 100000)
        ASSERT_EQ(c.Feed(rec, at, 100000), 0);
    RtCorr_Wait();
    // Lags below the dark time: no pairs at all; far lags: uncorrelated.
    for (int i = 1; i < 30 && c.lag[i] < 39e-6; ++i)
        EXPECT_NEAR(c.g[1][i], -1.0, 1e-12) << "lag " << c.lag[i];
    EXPECT_NEAR(c.g[1][L - 2], 0.0, 0.1);
    EXPECT_NEAR(c.g[2][L - 2], 0.0, 0.1);
}

TEST_F(RtCorrTest, ResetClearsSumsButNotTheTraceTimeLine)
{
    const auto ph = RandomStream(3, 4000, 3);
    const auto rec = EncodeT3(ph);
    c.traceMask = 2 | 4;
    ASSERT_GT(c.Setup(3, 2, 1e-3, 4, 2, 4, 3, 8, 500), 0);
    RtCorr_RequestReset();
    ASSERT_EQ(c.Feed(rec), 0);
    RtCorr_Wait();
    const Sums before = EngineSums();
    ASSERT_GT(before.n[0], 0u);
    const int traceBefore = c.traceTotal;
    EXPECT_GT(traceBefore, 0);
    EXPECT_EQ(c.start, 0.0);

    RtCorr_RequestReset();
    ASSERT_EQ(c.Feed(rec, 0, 100), 0);
    RtCorr_Wait();
    const Sums after = EngineSums();
    EXPECT_LT(after.n[0], before.n[0]);
    // The start time counts on from the time before the reset, in seconds (divisor included).
    const double expectStart = static_cast<double>(ph.back().time / 2) * 2 * 1e-3;
    EXPECT_DOUBLE_EQ(c.start, expectStart);
    // Trace bins keep counting on the same time line: new photons land beyond the old ones.
    EXPECT_GE(c.traceTotal, 0);
    int nonZero = 0;
    for (int i = 0; i < 8; ++i)
        nonZero += c.trace[i] != 0;
    EXPECT_GT(nonZero, 0);
}

TEST_F(RtCorrTest, HoldKeepsTheOutputsWhileTheSumsGoOn)
{
    const auto rec = EncodeT3(RandomStream(5, 30000, 2));
    c.traceMask = 6;
    ASSERT_GT(c.Setup(3, 1, 1e-3, 4, 2, 4), 0);
    RtCorr_RequestReset();
    ASSERT_EQ(c.Feed(rec, 0, 10000), 0);
    RtCorr_Wait();
    std::vector<double> held(c.g[0], c.g[0] + kRtCorrMaxLags);
    const std::uint64_t heldCount = c.countA;
    const int heldTrace[2] = {c.trace[6], c.trace[7]};
    RtCorr_SetHold(1);
    ASSERT_EQ(c.Feed(rec, 10000, 10000), 0);
    RtCorr_Wait();
    EXPECT_EQ(std::vector<double>(c.g[0], c.g[0] + kRtCorrMaxLags), held);
    EXPECT_EQ(c.countA, heldCount);
    EXPECT_EQ(c.trace[6], heldTrace[0]);
    EXPECT_EQ(c.trace[7], heldTrace[1]);
    Sums s = EngineSums();
    EXPECT_GT(s.n[0], heldCount);
    RtCorr_SetHold(0);
    ASSERT_EQ(c.Feed(rec, 20000, 10000), 0);
    RtCorr_Wait();
    EXPECT_GT(c.countA, heldCount);
    EXPECT_NE(std::vector<double>(c.g[0], c.g[0] + kRtCorrMaxLags), held);
}

TEST_F(RtCorrTest, SetupWaitsForTheRunningComputation)
{
    const auto rec = EncodeT3(RandomStream(8, 200000, 2));
    for (int round = 0; round < 3; ++round) {
        ASSERT_GT(c.Setup(3, 1, 1e-3, 8, 2, 4), 0);
        RtCorr_RequestReset();
        ASSERT_EQ(c.Feed(rec), 0);
        // No wait: setup must let the computation finish before it clears the outputs.
        ASSERT_GT(c.Setup(3, 1, 1e-3, 8, 2, 4), 0);
        EXPECT_EQ(c.countA, 0u);
        EXPECT_EQ(c.span, 0.0);
        for (int i = 0; i < kRtCorrMaxLags; ++i)
            ASSERT_EQ(c.g[0][i], 0.0);
    }
}

// Far more photons within the largest lag than the ring holds (about 30 M/s on two
// detectors, lags up to 0.1 s): the overrun is reported and counted, and the engine goes on
// correlating the lags that the photons in the ring can serve.
TEST_F(RtCorrTest, RingOverrunIsReportedAndCorrelatingGoesOn)
{
    std::mt19937_64 rng(13);
    std::exponential_distribution<double> gap(1.0 / 33.0); // ns
    std::vector<Photon> ph;
    double t = 0;
    for (int i = 0; i < 6000000; ++i) {
        t += gap(rng);
        ph.push_back({static_cast<std::uint64_t>(t), static_cast<int>(rng() % 2)});
    }
    const auto rec = EncodeT2(ph);
    // T2 units of 1 ns, ring units of 25 ns.
    const int L = c.Setup(4, 25, 1e-9, 8, 2, 4);
    ASSERT_GT(L, 100);
    ASSERT_GT(c.lag[L - 1], 0.1);
    RtCorr_RequestReset();
    int overruns = 0;
    for (std::size_t at = 0; at < rec.size(); at += 131072) {
        const int r = c.Feed(rec, at, 131072);
        ASSERT_TRUE(r == 0 || r == kRtCorrErrOverrun) << r;
        overruns += r == kRtCorrErrOverrun;
    }
    RtCorr_Wait();
    EXPECT_GE(overruns, 1);
    EXPECT_EQ(RtCorr_Overruns(), overruns);
    EXPECT_GT(c.countA, 2000000u);
    EXPECT_GT(c.countB, 2000000u);
    // Uncorrelated photons: G is 0 at every lag the ring could serve; the lags beyond it had
    // no trigger and stay 0 as well.
    int served = 0;
    for (int i = 1; i < L - 1; ++i) {
        for (int g = 0; g < 4; ++g) {
            if (c.g[g][i] == 0.0) continue;
            ++served;
            EXPECT_NEAR(c.g[g][i], 0.0, 0.02) << "curve " << g << " lag " << c.lag[i];
        }
    }
    EXPECT_GT(served, 4 * 40);
    // Photons 25 ns apart in ring units: a lag of 1 us is certainly served.
    for (int g = 0; g < 4; ++g)
        EXPECT_NE(c.g[g][40], 0.0) << "curve " << g;
}

// Sums of the engine and of the plain algorithm against the exact pair counts.
void ExpectSumsMatch(const Sums& got, const Sums& want, const RtCorrReference& ref, int L)
{
    EXPECT_EQ(got.n[0], want.n[0]);
    EXPECT_EQ(got.n[1], want.n[1]);
    EXPECT_EQ(ref.Triggers(0), want.n[0]);
    EXPECT_EQ(ref.Triggers(1), want.n[1]);
    for (int r = 0; r < 2; ++r)
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(got.c[r][p], want.c[r][p]) << r << p;
            for (int b = 0; b < L - 1; ++b)
                ASSERT_EQ(ref.C(r, p, b), want.c[r][p][b]) << r << p << " bin " << b;
        }
}

// A photon-free gap of just over 2^32 units: photons on either side are far apart, not a
// few units.
TEST_F(RtCorrTest, GapBeyond32BitsPairsNothingAcrossIt)
{
    auto ph = RandomStream(31, 8000, 3);
    const std::uint64_t gap = (std::uint64_t{1} << 32) + 3;
    for (std::size_t i = 4000; i < ph.size(); ++i)
        ph[i].time += gap;
    const auto rec = EncodeT3(ph);
    const int L = c.Setup(3, 1, 1e-7, 8, 2, 4);
    ASSERT_GT(L, 0);
    RtCorr_RequestReset();
    RtCorrReference ref;
    ASSERT_EQ(ref.Setup(3, 1, 1e-7, 8, 2, 4), L);
    for (std::size_t at = 0; at < rec.size(); at += 1000) {
        const int n = static_cast<int>(std::min<std::size_t>(1000, rec.size() - at));
        ASSERT_EQ(c.Feed(rec, at, 1000), 0);
        ref.Feed(rec.data() + at, n);
    }
    RtCorr_Wait();
    EXPECT_EQ(RtCorr_Overruns(), 0);
    const Sums want = BruteForce(ph, 1, Lags(c, L, 1, 1e-7), 2, 4);
    ExpectSumsMatch(EngineSums(), want, ref, L);
    EXPECT_GT(want.n[0], 1500u); // the first half: the second ends within the largest lag
    // The curves span the whole stream and agree with the plain algorithm's.
    double gr[4][kRtCorrMaxLags] = {}, span = 0;
    ref.Curves(gr[0], gr[1], gr[2], gr[3], &span);
    EXPECT_EQ(c.span, span);
    EXPECT_GT(span, static_cast<double>(gap) * 1e-7);
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < L; ++i)
            ASSERT_EQ(c.g[g][i], gr[g][i]) << "curve " << g << " lag " << i;
}

// One block spanning more than 2^32 units is correlated whole, with no overrun.
TEST_F(RtCorrTest, BlockSpanningMoreThan32BitsIsCorrelated)
{
    std::mt19937 rng(41);
    std::vector<Photon> ph;
    std::uint64_t t = 1;
    for (int i = 0; i < 6000; ++i) {
        t += rng() % (1u << 21);
        ph.push_back({t, static_cast<int>(rng() % 2)});
    }
    ASSERT_GT(ph.back().time, std::uint64_t{1} << 32);
    const auto rec = EncodeT2(ph);
    const int L = c.Setup(4, 1, 1e-12, 4, 2, 4);
    ASSERT_GT(L, 0);
    RtCorr_RequestReset();
    RtCorrReference ref;
    ASSERT_EQ(ref.Setup(4, 1, 1e-12, 4, 2, 4), L);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        RtCorr_SetComputeThreads(threads);
        ASSERT_GT(c.Setup(4, 1, 1e-12, 4, 2, 4), 0);
        RtCorr_RequestReset();
        ASSERT_EQ(c.Feed(rec), 0);
        RtCorr_Wait();
        EXPECT_EQ(RtCorr_Overruns(), 0);
        if (threads == 1) ref.Feed(rec.data(), static_cast<int>(rec.size()));
        const Sums want = BruteForce(ph, 1, Lags(c, L, 1, 1e-12), 2, 4);
        ExpectSumsMatch(EngineSums(), want, ref, L);
        EXPECT_GT(want.n[0] + want.n[1], 5900u);
    }
}

} // namespace

namespace
{

// Times that go backwards (random T2 time fields without overflows) take the engine's
// general path; blocks in order in between take the in-order one. Both give the plain
// algorithm's sums, and switching between them keeps the pointers right.
TEST_F(RtCorrTest, OutOfOrderTimesMatchThePlainAlgorithm)
{
    std::mt19937 rng(21);
    std::vector<std::uint32_t> rec;
    std::uint32_t t = 0;
    for (int block = 0; block < 5; ++block) {
        const bool ordered = block % 2 == 0;
        const int photons = ordered ? 20000 : 3000; // in-order runs span several largest lags
        for (int k = 0; k < photons; ++k) {
            t += rng() % 700;
            const std::uint32_t field = ordered ? t : t + rng() % 3000;
            rec.push_back((static_cast<std::uint32_t>(rng() % 2) << 25) | (field & 0x1FFFFFFu));
        }
        t += 3000;
    }
    for (int threads : {1, 3}) {
        RtCorr_SetComputeThreads(threads);
        const int L = c.Setup(4, 1, 1e-7, 4, 2, 4);
        ASSERT_GT(L, 0);
        RtCorr_RequestReset();
        RtCorrReference ref;
        ASSERT_EQ(ref.Setup(4, 1, 1e-7, 4, 2, 4), L);
        for (std::size_t at = 0; at < rec.size(); at += 1500) {
            ASSERT_EQ(c.Feed(rec, at, 1500), 0);
            ref.Feed(rec.data() + at, 1500);
        }
        const Sums got = EngineSums();
        EXPECT_EQ(got.n[0], ref.Triggers(0));
        EXPECT_EQ(got.n[1], ref.Triggers(1));
        for (int r = 0; r < 2; ++r)
            for (int p = 0; p < 2; ++p)
                for (int b = 0; b < L - 1; ++b)
                    ASSERT_EQ(got.c[r][p][b], ref.C(r, p, b)) << r << p << " bin " << b;
        EXPECT_GT(ref.Triggers(0), 100u);
    }
}

} // namespace

// The counts of the span leave the engine in 64 bits, equal to the triggers it counted: a
// run long enough to pass 2^31 photons must not be clipped or wrapped on the way out.
TEST_F(RtCorrTest, CountsLeaveTheEngineIn64Bits)
{
    std::uint64_t countA = ~0ull, countB = ~0ull;
    double lag[kRtCorrMaxLags], g[4][kRtCorrMaxLags], start = -1, span = -1;
    int mask = 0, total = 0;
    ASSERT_GT(RtCorr_Setup(3, kRtCorrFormatT3, 1, 1e-3, lag, g[0], g[1], g[2], g[3], &start, &span, &countA,
                           &countB, 4, 2, 4, nullptr, 0, 100, &mask, &total),
              0);
    EXPECT_EQ(countA, 0u); // cleared by the set-up
    EXPECT_EQ(countB, 0u);
    RtCorr_RequestReset();
    ASSERT_EQ(c.Feed(EncodeT3(RandomStream(11, 50000, 2))), 0);
    RtCorr_Wait();
    const Sums s = EngineSums();
    ASSERT_GT(s.n[0], 0u);
    EXPECT_EQ(countA, s.n[0]);
    EXPECT_EQ(countB, s.n[1]);
}
