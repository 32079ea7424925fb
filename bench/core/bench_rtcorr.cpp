// Correlator throughput: photons correlated per second of wall time, for the engine and for
// the plain single-threaded algorithm on the same stream, with the curves checked equal.
#include "vdcore/rtcorr.h"
#include "vdcore/rtcorr_reference.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr int kBlock = 131072; // records per feed, as the time-tagged run hands them over

// T2 records, 1 ns per record unit, two detectors, Poisson photons at `rate` per second.
std::vector<std::uint32_t> MakeStream(double rate, std::size_t photons, unsigned seed)
{
    std::mt19937_64 rng(seed);
    // The rate is per nanosecond: 2e7 photons per second become 0.02, a mean gap of 50 ns.
    std::exponential_distribution<double> gap(rate * 1e-9);
    std::vector<std::uint32_t> rec;
    rec.reserve(photons + photons / 16);
    double t = 0;
    std::uint64_t ovf = 0;
    for (std::size_t i = 0; i < photons; ++i) {
        t += gap(rng);
        const std::uint64_t ti = static_cast<std::uint64_t>(t);
        // The time field has 25 bits, so the remainder must stay below 33554432. A long gap can
        // need several overflow records: ti = 70000000 with ovf = 0 emits two and stores 2891136.
        while (ti - ovf >= 33554432) {
            rec.push_back(0x80000000u | (63u << 25) | 1u);
            ovf += 33554432;
        }
        rec.push_back((static_cast<std::uint32_t>(rng() & 1) << 25) | static_cast<std::uint32_t>(ti - ovf));
    }
    return rec;
}

// Owns the arrays whose addresses go to RtCorr_Setup. It must stay alive and in place while the
// engine works.
struct Out {
    double lag[kRtCorrMaxLags], g[4][kRtCorrMaxLags], start, span;
    std::uint64_t a, b;
    int trace[128], mask = 0, total;
    int Setup()
    {
        // Routes: input channel 1 (bit 1) and input channel 2 (bit 2); 8 points per cascade.
        return RtCorr_Setup(3, 4, 1, 1e-9, lag, g[0], g[1], g[2], g[3], &start, &span, &a, &b, 8, 2, 4, trace,
                            128, 1000, &mask, &total);
    }
};

// Streams are generated once and kept per rate, with rate 0 marking a free entry. Both benchmarks
// therefore correlate the same 3145728 photons, and generating them is not timed.
const std::vector<std::uint32_t>& Stream(double rate)
{
    static std::vector<std::uint32_t> s[4];
    static double rates[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (rates[i] == rate) return s[i];
        if (rates[i] == 0) {
            rates[i] = rate;
            s[i] = MakeStream(rate, 24 * kBlock, 42);
            return s[i];
        }
    }
    return s[0];
}

void BM_Engine(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0)) * 1e6;
    RtCorr_SetComputeThreads(static_cast<int>(state.range(1)));
    const auto& rec = Stream(rate);
    static Out o;
    std::size_t records = 0;
    int overruns = 0;
    for (auto _ : state) {
        o.Setup();
        RtCorr_RequestReset();
        for (std::size_t at = 0; at < rec.size(); at += kBlock) {
            int n = static_cast<int>(std::min<std::size_t>(kBlock, rec.size() - at));
            overruns += RtCorr_Feed(rec.data() + at, n) == kRtCorrErrOverrun;
        }
        // Waits inside the timed loop so that work still pending after the last feed is counted.
        RtCorr_Wait();
        // Includes the overflow records, which hardly matter: at 20 million per second the stream
        // lasts about 0.157 s and holds about four.
        records += rec.size();
    }
    state.counters["photons_per_s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["stream_rate"] = rate;
    state.counters["overruns"] = overruns;
    // Same curves as the plain algorithm?
    RtCorrReference ref;
    // These parameters must equal those in Out::Setup, or the curves can't match. The check runs
    // after the loop and costs no measured time.
    ref.Setup(4, 1, 1e-9, 8, 2, 4);
    for (std::size_t at = 0; at < rec.size(); at += kBlock)
        ref.Feed(rec.data() + at, static_cast<int>(std::min<std::size_t>(kBlock, rec.size() - at)));
    double g[4][kRtCorrMaxLags] = {}, span;
    ref.Curves(g[0], g[1], g[2], g[3], &span);
    bool same = span == o.span;
    // Compares whole rows bit for bit, without tolerance, including entries past the last lag.
    // That works because both sides start zeroed, `o` by being static.
    for (int k = 0; k < 4; ++k)
        same = same && std::memcmp(g[k], o.g[k], sizeof g[k]) == 0;
    state.counters["identical"] = same ? 1 : 0;
    state.counters["lags"] = ref.LagCount();
    vdbench::AddMemcpyYardstick(state);
    // Puts the setting back to 0 so that the last thread count doesn't carry over to later work.
    RtCorr_SetComputeThreads(0);
}
// Wall time is used because compute threads do part of the work, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_Engine)
    ->ArgsProduct({{20}, {0, 1, 4, 8, 12, 14, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Straightforward(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0)) * 1e6;
    const auto& rec = Stream(rate);
    std::size_t records = 0;
    for (auto _ : state) {
        // A fresh correlator per iteration starts without earlier photons. Its setup is part of
        // the measured time.
        RtCorrReference ref;
        ref.Setup(4, 1, 1e-9, 8, 2, 4);
        for (std::size_t at = 0; at < rec.size(); at += kBlock)
            ref.Feed(rec.data() + at, static_cast<int>(std::min<std::size_t>(kBlock, rec.size() - at)));
        benchmark::DoNotOptimize(ref.Triggers(0));
        records += rec.size();
    }
    state.counters["photons_per_s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_Straightforward)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
