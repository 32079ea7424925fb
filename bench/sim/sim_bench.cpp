// Records per second that the photon source and an encoder produce on one
// core, beside the memcpy yardstick. The board's top rate is about 4e7 records
// per second; the simulation must stay well above it (1e8 per second).
#include "vdsim/encoder.h"
#include "vdsim/photon_source.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

vdsim::SampleConfig TopRateSample()
{
    vdsim::SampleConfig s;
    s.syncRateHz = 80e6;
    s.countRateHz = 4e7;       // half a photon per sync period
    s.deadTimeNs = {1.0, 1.0}; // fast detectors, so nearly every photon becomes a record
    s.darkRateHz = {100, 100};
    return s;
}

// Records go to a ring of 64 Ki records, one by one (as the board's FIFO
// takes them today) or in runs (a sink that takes them in bulk).
template <bool kBulk> void RunEncoder(benchmark::State& state, vdsim::RecordMode mode, int divider)
{
    const auto sample = TopRateSample();
    vdsim::PhotonSource source(sample, 2, 7);
    vdsim::RecordEncoder encoder(source, sample.markerRateHz);
    vdsim::EncoderSettings s;
    s.mode = mode;
    s.divider = divider;
    encoder.apply(s);
    encoder.restart();
    std::vector<std::uint32_t> ring(1 << 16);
    std::size_t pos = 0;
    std::uint64_t records = 0;
    std::int64_t t = 0;
    const std::int64_t step = 1'000'000'000; // 1 ms of source time per round
    for (auto _ : state) {
        t += step;
        if constexpr (kBulk) {
            encoder.generateUntil(t, [&](const std::uint32_t* r, std::size_t n) {
                records += n;
                while (n > 0) {
                    const std::size_t part = std::min(n, ring.size() - pos);
                    std::memcpy(ring.data() + pos, r, part * sizeof *r);
                    pos = (pos + part) & (ring.size() - 1);
                    r += part;
                    n -= part;
                }
            });
        } else {
            encoder.generateUntil(t, [&](std::uint32_t r) {
                ring[pos] = r;
                pos = (pos + 1) & (ring.size() - 1);
                ++records;
            });
        }
        benchmark::DoNotOptimize(ring.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(records) * 4 / 1e6, benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}

void BM_Histogramming(benchmark::State& state)
{
    RunEncoder<false>(state, vdsim::RecordMode::Histogram, 1);
}
void BM_T3(benchmark::State& state)
{
    RunEncoder<false>(state, vdsim::RecordMode::T3, 1);
}
void BM_T2(benchmark::State& state)
{
    RunEncoder<false>(state, vdsim::RecordMode::T2, 8);
}
void BM_HistogrammingBulk(benchmark::State& state)
{
    RunEncoder<true>(state, vdsim::RecordMode::Histogram, 1);
}
void BM_T3Bulk(benchmark::State& state)
{
    RunEncoder<true>(state, vdsim::RecordMode::T3, 1);
}
void BM_T2Bulk(benchmark::State& state)
{
    RunEncoder<true>(state, vdsim::RecordMode::T2, 8);
}

BENCHMARK(BM_Histogramming)->MinTime(1.0);
BENCHMARK(BM_T3)->MinTime(1.0);
BENCHMARK(BM_T2)->MinTime(1.0);
BENCHMARK(BM_HistogrammingBulk)->MinTime(1.0);
BENCHMARK(BM_T3Bulk)->MinTime(1.0);
BENCHMARK(BM_T2Bulk)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
