// The histogram thread's binning loop on one core, over a buffer of the size
// the FIFO thread hands over, filled with a decay in both channels.
#include "histo_bin.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

std::vector<std::uint32_t> DecayRecords(std::size_t n)
{
    std::mt19937 rng(7);
    std::exponential_distribution<double> decay(1.0 / 400.0); // lifetime of 400 bins
    std::normal_distribution<double> irf(2000.0, 6.0);
    std::vector<std::uint32_t> recs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto bin = static_cast<std::uint32_t>(std::lround(irf(rng) + decay(rng))) & 0x7FFF;
        const std::uint32_t ch = rng() & 1;
        recs[i] = ch << 25 | bin << 10 | (i & 0x3FF);
    }
    return recs;
}

void BM_HistogramBinning(benchmark::State& state)
{
    const bool stopOnOverflow = state.range(0) != 0;
    const auto recs = DecayRecords(131072);
    std::vector<std::uint32_t> bins(65536, 0);
    std::atomic<std::int32_t> stop{0};
    for (auto _ : state) {
        auto r = vd470::BinRecords(bins.data(), recs.data(), recs.size(), stopOnOverflow, 0xFFFFFFFFu, &stop);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recs.size()));
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * recs.size()), benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_HistogramBinning)->Arg(0)->Arg(1)->ArgName("stop_on_overflow");

} // namespace

BENCHMARK_MAIN();
