// Much more light than the detectors' dead time lets through: the pulsed source places
// only the photons that can be detected and jumps over the rest. What it delivers must
// follow the same law as placing every photon and dropping the dead ones (rates,
// decay shape, gaps on a detector and between the two), while placing far fewer.
#include "vdsim/photon_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace vdsim;

namespace
{

class SkippingSetting
{
  public:
    explicit SkippingSetting(bool on) : was_(PhotonSource::deadSkipping())
    {
        PhotonSource::setDeadSkipping(on);
    }
    ~SkippingSetting() { PhotonSource::setDeadSkipping(was_); }
    SkippingSetting(const SkippingSetting&) = delete;
    SkippingSetting& operator=(const SkippingSetting&) = delete;

  private:
    bool was_;
};

struct Case {
    const char* name;
    double syncHz;
    double countHz;
    int channels;
    double split;
    std::array<double, 2> deadNs;
    std::array<bool, 2> live;
    // Every this many detected photons the dead time of both detectors changes
    // between deadNs[0] and this (0: never).
    int flipEvery;
    double flipDeadNs;
};

struct Delivered {
    std::vector<DetectorEvent> events;
    std::uint64_t placed = 0;
};

Delivered Detect(const Case& k, bool skipping, std::uint64_t seed, std::size_t count)
{
    SkippingSetting setting(skipping);
    SampleConfig s;
    s.syncRateHz = k.syncHz;
    s.countRateHz = k.countHz;
    s.splitToChannel0 = k.split;
    s.deadTimeNs = k.deadNs;
    s.darkRateHz = {2e4, 3e4};
    s.decay = {DecayComponent{}};
    PhotonSource source(s, k.channels, seed);
    for (int c = 0; c < 2; ++c)
        source.setInputLive(c, k.live[c]);
    Delivered d;
    d.events.reserve(count);
    bool flipped = false;
    while (d.events.size() < count) {
        if (k.flipEvery > 0 && d.events.size() % static_cast<std::size_t>(k.flipEvery) == 0) {
            flipped = !flipped;
            const double ns = flipped ? k.flipDeadNs : k.deadNs[0];
            for (int c = 0; c < 2; ++c)
                source.setDeadTimePs(c, std::llround(ns * 1000.0));
        }
        DetectorEvent e;
        source.next(e);
        d.events.push_back(e);
    }
    d.placed = source.rawEventsPlaced();
    return d;
}

// Two-sample chi-square of histograms with equal bins; gives the statistic and the
// degrees of freedom.
std::pair<double, int> ChiSquare(const std::vector<double>& a, const std::vector<double>& b)
{
    double na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        na += a[i];
        nb += b[i];
    }
    const double ka = std::sqrt(nb / na), kb = std::sqrt(na / nb);
    double chi = 0;
    int dof = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] + b[i] == 0) continue;
        const double d = ka * a[i] - kb * b[i];
        chi += d * d / (a[i] + b[i]);
        ++dof;
    }
    return {chi, dof};
}

// Histograms of what a detection stream shows: the time after the sync per
// channel, the gap to the next photon on the same detector, and the time from
// a photon on detector 0 to the next one on detector 1 (the cross-correlation).
struct Profile {
    std::vector<double> decay[2];
    std::vector<double> gap[2];
    std::vector<double> cross;
    std::uint64_t perChannel[2] = {0, 0};
    double spanPs = 0;
    std::int64_t shortestGapPs[2] = {INT64_MAX, INT64_MAX};
};

Profile Measure(const Delivered& d, std::int64_t periodPs, std::int64_t gapRangePs)
{
    constexpr int kBins = 80;
    Profile p;
    for (int c = 0; c < 2; ++c) {
        p.decay[c].assign(kBins, 0);
        p.gap[c].assign(kBins + 1, 0);
    }
    p.cross.assign(kBins + 1, 0);
    std::int64_t last[2] = {-1, -1};
    std::int64_t lastOn0 = -1;
    for (const auto& e : d.events) {
        const unsigned c = e.channel;
        ++p.perChannel[c];
        p.decay[c][static_cast<std::size_t>(e.dtPs * kBins / periodPs)] += 1;
        if (last[c] >= 0) {
            const std::int64_t g = e.timePs - last[c];
            p.shortestGapPs[c] = std::min(p.shortestGapPs[c], g);
            p.gap[c][static_cast<std::size_t>(std::min<std::int64_t>(g * kBins / gapRangePs, kBins))] += 1;
        }
        last[c] = e.timePs;
        if (c == 0) {
            lastOn0 = e.timePs;
        } else if (lastOn0 >= 0) {
            const std::int64_t g = e.timePs - lastOn0;
            p.cross[static_cast<std::size_t>(std::min<std::int64_t>(g * kBins / gapRangePs, kBins))] += 1;
            lastOn0 = -1;
        }
    }
    p.spanPs = static_cast<double>(d.events.back().timePs);
    return p;
}

void ExpectSameLaw(const std::vector<double>& a, const std::vector<double>& b, const std::string& what)
{
    const auto [chi, dof] = ChiSquare(a, b);
    if (dof <= 0) return;
    // The photons of one stream are not independent (a dead time ties each to
    // the one before), so the statistic spreads wider than for independent
    // counts: a wide margin, still far below what a wrong jump gives.
    EXPECT_LT(chi, 3 * dof + 10 * std::sqrt(2.0 * dof)) << what << ": chi-square " << chi << " on " << dof;
}

class DeadTimeSkipping : public ::testing::TestWithParam<Case>
{
};

TEST_P(DeadTimeSkipping, DeliversTheSameLawAsPlacingEveryPhoton)
{
    const Case& k = GetParam();
    constexpr std::size_t kEvents = 400000;
    const Delivered skipped = Detect(k, true, 11, kEvents);
    const Delivered reference = Detect(k, false, 12, kEvents);
    const auto periodPs = static_cast<std::int64_t>(std::llround(1e12 / k.syncHz));
    const double longest = std::max({k.deadNs[0], k.deadNs[1], k.flipDeadNs});
    const auto gapRangePs = static_cast<std::int64_t>(longest * 1000) + 6 * periodPs;
    const Profile a = Measure(skipped, periodPs, gapRangePs);
    const Profile b = Measure(reference, periodPs, gapRangePs);
    const double shortest = k.flipEvery > 0 ? std::min(k.deadNs[0], k.flipDeadNs) : 0;
    for (int c = 0; c < 2; ++c) {
        if (a.perChannel[c] + b.perChannel[c] == 0) continue;
        const double ra = static_cast<double>(a.perChannel[c]) / a.spanPs;
        const double rb = static_cast<double>(b.perChannel[c]) / b.spanPs;
        const double sigma = std::sqrt(static_cast<double>(a.perChannel[c] + b.perChannel[c]) + 1.0) /
                             static_cast<double>(kEvents);
        EXPECT_NEAR(ra / rb, 1.0, 6 * sigma + 1e-9) << "rate of channel " << c;
        if (a.perChannel[c] == 0) continue;
        const double dead = k.flipEvery > 0 ? shortest : k.deadNs[c];
        EXPECT_GE(a.shortestGapPs[c], std::llround(dead * 1000)) << "channel " << c;
        ExpectSameLaw(a.decay[c], b.decay[c], "decay of channel " + std::to_string(c));
        ExpectSameLaw(a.gap[c], b.gap[c], "gaps on channel " + std::to_string(c));
    }
    ExpectSameLaw(a.cross, b.cross, "detector 0 to detector 1");
}

const Case kCases[] = {
    // Ten photons a period at 20 MHz, one detector.
    {"OneDetector", 20e6, 2e8, 1, 1.0, {86, 86}, {true, true}, 0, 0},
    // Two detectors behind an uneven splitter, different dead times.
    {"TwoDetectorsUneven", 20e6, 2.4e8, 2, 0.3, {86, 40}, {true, true}, 0, 0},
    // Short periods, a dead time of a few of them.
    {"FastSync", 80e6, 2.4e8, 2, 0.5, {66, 66}, {true, true}, 0, 0},
    // One of two detectors does not fire.
    {"OneOfTwoLive", 20e6, 2e8, 2, 0.5, {86, 86}, {false, true}, 0, 0},
    // The dead time changes while photons placed under the other one wait.
    {"DeadTimeChanges", 20e6, 2e8, 2, 0.5, {86, 86}, {true, true}, 37, 25},
};

INSTANTIATE_TEST_SUITE_P(Overload, DeadTimeSkipping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The work: skipping places one or two photons per detected one where placing
// every photon takes about as many as a dead time holds. (Changing the dead time
// places the waiting photons again; that is left out here.)
TEST(DeadTimeSkippingWork, PlacesFewPhotonsPerDetectedOne)
{
    constexpr std::size_t kEvents = 200000;
    for (const Case& k : kCases) {
        if (k.flipEvery > 0) continue;
        SCOPED_TRACE(k.name);
        const Delivered skipped = Detect(k, true, 21, kEvents);
        const Delivered reference = Detect(k, false, 22, kEvents);
        const double perDetected = static_cast<double>(skipped.placed) / kEvents;
        const double referencePerDetected = static_cast<double>(reference.placed) / kEvents;
        RecordProperty(std::string(k.name) + "_placed_per_detected", std::to_string(perDetected));
        RecordProperty(std::string(k.name) + "_placed_per_detected_without_skipping",
                       std::to_string(referencePerDetected));
        EXPECT_LT(perDetected, 2.5);
        EXPECT_LT(perDetected, referencePerDetected / 3);
    }
}

} // namespace
