// The exponential lanes run on the widest vector unit the core offers (AVX2
// registers, else the baseline's narrower ones), chosen once at start. Every
// path must give the same records for a seed, and on each the decay keeps its
// lifetime and its shape.
#include "sim_test_support.h"
#include "vdsim/encoder.h"
#include "vdsim/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vdsim;
using vdsim::test::TruncatedExponentialLifetime;

namespace
{

struct Path {
    const char* name;
    bool wide;
};

class PathSetting
{
  public:
    explicit PathSetting(bool wide) : was_(PhotonSource::wideLanes()) { PhotonSource::setWideLanes(wide); }
    ~PathSetting() { PhotonSource::setWideLanes(was_); }
    PathSetting(const PathSetting&) = delete;
    PathSetting& operator=(const PathSetting&) = delete;

  private:
    bool was_;
};

// Histogramming records of 25 ps bins over `ms` of a 2.5 ns decay at 20 MHz;
// no dead time, so every photon is recorded and the shape is the decay's own.
std::vector<std::uint32_t> DecayRecords(const Path& path, int ms)
{
    PathSetting setting(path.wide);
    SampleConfig s;
    s.countRateHz = 1e7;
    s.deadTimeNs = {0.0, 0.0};
    PhotonSource source(s, 2, 23);
    RecordEncoder encoder(source, s.markerRateHz);
    encoder.restart();
    std::vector<std::uint32_t> records;
    encoder.generateUntil(std::int64_t{ms} * 1'000'000'000, [&](std::uint32_t r) { records.push_back(r); });
    return records;
}

// T2 records under light far beyond the dead time: the placer jumps over the
// photons that cannot be detected, drawing its gaps on the same lanes.
std::vector<std::uint32_t> SkippingRecords(const Path& path)
{
    PathSetting setting(path.wide);
    SampleConfig s;
    s.syncRateHz = 80e6;
    s.countRateHz = 4e8;
    PhotonSource source(s, 2, 29);
    RecordEncoder encoder(source, s.markerRateHz);
    EncoderSettings set;
    set.mode = RecordMode::T2;
    set.divider = 8;
    encoder.apply(set);
    encoder.restart();
    std::vector<std::uint32_t> records;
    encoder.generateUntil(20'000'000'000, [&](std::uint32_t r) { records.push_back(r); });
    return records;
}

class LanePaths : public ::testing::TestWithParam<Path>
{
  protected:
    void SetUp() override
    {
        if (GetParam().wide && !PhotonSource::wideLanesAvailable()) GTEST_SKIP() << "no AVX2 on this core";
    }
};

} // namespace

TEST_P(LanePaths, DecayKeepsItsLifetimeAndShape)
{
    const auto records = DecayRecords(GetParam(), 100);
    ASSERT_GE(records.size(), 900000u);
    std::vector<double> histogram(32768, 0.0);
    for (auto r : records)
        ++histogram[rec::T3Dtime(r)];
    const auto peak = std::max_element(histogram.begin(), histogram.begin() + 2000) - histogram.begin();
    // The tail from 1 ns after the peak over 15 ns (6 lifetimes), in 500 ps bins.
    const long first = peak + 40;
    constexpr int kFine = 20, kBins = 30;
    constexpr double kTau = 2500.0, kBinPs = 25.0 * kFine, kSpan = kBinPs * kBins;
    std::vector<double> observed(kBins, 0.0);
    double sum = 0, weighted = 0;
    for (long i = 0; i < kFine * kBins; ++i) {
        const double n = histogram[static_cast<std::size_t>(first + i)];
        observed[static_cast<std::size_t>(i / kFine)] += n;
        sum += n;
        weighted += n * (i + 0.5) * 25.0;
    }
    EXPECT_NEAR(TruncatedExponentialLifetime(weighted / sum, kSpan), kTau, 25.0);
    // Against the exponential of the set lifetime, truncated to the window.
    double chi = 0;
    const double norm = sum / (1 - std::exp(-kSpan / kTau));
    for (int j = 0; j < kBins; ++j) {
        const double expected = norm * (std::exp(-j * kBinPs / kTau) - std::exp(-(j + 1) * kBinPs / kTau));
        ASSERT_GT(expected, 50.0);
        chi += (observed[static_cast<std::size_t>(j)] - expected) *
               (observed[static_cast<std::size_t>(j)] - expected) / expected;
    }
    const int dof = kBins - 1;
    EXPECT_LT(chi, dof + 6 * std::sqrt(2.0 * dof)) << "chi-square " << chi << " on " << dof;
}

TEST_P(LanePaths, GiveTheRecordsOfTheBaselinePath)
{
    const Path baseline{"baseline", false};
    const auto decay = DecayRecords(GetParam(), 20);
    const auto skipping = SkippingRecords(GetParam());
    ASSERT_GT(decay.size(), 100000u);
    ASSERT_GT(skipping.size(), 100000u);
    EXPECT_EQ(decay, DecayRecords(baseline, 20));
    EXPECT_EQ(skipping, SkippingRecords(baseline));
}

INSTANTIATE_TEST_SUITE_P(Source, LanePaths, ::testing::Values(Path{"baseline", false}, Path{"avx2", true}),
                         [](const auto& info) { return std::string(info.param.name); });
