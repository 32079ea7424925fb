// One tick of a running histogram measurement with two inputs (UpdateMeas on
// the simulated board) beside a memcpy of the same bins, in the same run; and
// the allocations a tick makes.
#include "vd470lib.h"
#include "vdcore/histogram.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
// Allocations of the thread that runs the tick (the simulated board's own
// threads allocate as they generate; they are not the program's).
std::atomic<std::uint64_t> g_allocations{0};
thread_local bool t_counting = false;
} // namespace

void* operator new(std::size_t n)
{
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

// The bins one tick touches: two inputs of 32768 counts.
constexpr std::size_t kTouchedBytes = 2 * kHistoBins * sizeof(std::uint32_t);

CHistogram& Measuring()
{
    static CHistogram* model = [] {
        // Settings and board locks of our own, away from the user's.
        char settings[] = "/tmp/vdbenchcfgXXXXXX";
        char locks[] = "/tmp/vdbenchlockXXXXXX";
        if (mkdtemp(settings)) setenv("XDG_CONFIG_HOME", settings, 1);
        if (mkdtemp(locks)) setenv("XDG_RUNTIME_DIR", locks, 1);
        unsetenv("VD470_SIM");
        auto* h = new CHistogram;
        h->ResetData();
        h->m_nTacq = 3600000;
        h->ApplySyncDividerAndClear();
        h->ApplyStopOverflow();
        h->StartMeasurement();
        // Runs before the machine goes down (registered after it came up).
        std::atexit([] {
            VD470_StopMeas(g_nDevIdx);
            VD470_CloseDevice(g_nDevIdx);
        });
        return h;
    }();
    return *model;
}

void BM_UpdateMeasTwoInputs(benchmark::State& state)
{
    CHistogram& h = Measuring();
    if (!h.m_bHardwareActive || h.m_nNumChannels != 2) {
        state.SkipWithError("no two-input board");
        return;
    }
    h.UpdateMeas(); // warm
    const std::uint64_t before = g_allocations.load();
    int rc = 0;
    t_counting = true;
    for (auto _ : state) {
        rc |= h.UpdateMeas();
        benchmark::DoNotOptimize(h.m_nPeakCounts);
    }
    t_counting = false;
    const std::uint64_t allocations = g_allocations.load() - before;
    if (rc != 0) state.SkipWithError("UpdateMeas failed");
    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTouchedBytes));
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_UpdateMeasTwoInputs)->Unit(benchmark::kMicrosecond);

// The yardstick of the same run: one memcpy pass over the bins a tick touches.
void BM_MemcpyTouchedBins(benchmark::State& state)
{
    std::vector<std::uint32_t> src(kTouchedBytes / 4, 7), dst(kTouchedBytes / 4, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kTouchedBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTouchedBytes));
}
BENCHMARK(BM_MemcpyTouchedBins)->Unit(benchmark::kMicrosecond);

} // namespace
