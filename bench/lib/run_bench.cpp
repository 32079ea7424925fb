// End to end through the driver and the simulated board: a histogram run at
// the board's top rate, and VD470_ReadFiFo draining a full FIFO.
#include "devrecord.h"
#include "measure_internal.h"
#include "regio.h"
#include "vd470lib.h"
#include "vdmachine/machine.h"
#include "vdsim/board.h"
#include "vdsim/clock.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Brings up a machine of the given description with board 0 open and
// initialised in `mode`; false (with the reason in the state) when not.
bool OpenBoard(benchmark::State& state, const std::string& config, int mode)
{
    for (int i = 0; i < VD470_MAXDEVNUM; ++i)
        VD470_CloseDevice(i);
    vdmachine::ShutdownMachine();
    char path[] = "/tmp/vd470benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
        state.SkipWithError("cannot write the machine description");
        return false;
    }
    close(fd);
    setenv("VD470_SIM", path, 1);
    char serial[8];
    int rc = VD470_OpenDevice(0, serial);
    if (rc == 0) rc = VD470_Initialize(0, mode);
    std::remove(path);
    if (rc != 0) {
        state.SkipWithError(("open/initialise failed: " + std::to_string(rc)).c_str());
        return false;
    }
    return true;
}

// `rate` counts per second reach the inputs; no dead time, so that all of
// them become records. 40 M per second is the board's top rate. A board with
// the dead-time setting never goes below its shortest code (25 ns), which at
// this rate would lose a third of the counts: the board here has none.
std::string RateConfig(long rate)
{
    return "[board 0]\nsync_rate = 80000000\ncount_rate = " + std::to_string(rate) +
           "\ndead_time_ns = 0 0\ndark_rate = 0 0\ndead_time_capable = no\n";
}

void BM_HistogramRun(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    if (!OpenBoard(state, RateConfig(state.range(1)), VD470_MODE_HIST)) return;
    VD470_SetSyncDiv(0, 1);
    std::uint64_t binned = 0, handed = 0, leftInFifo = 0;
    int flags = 0;
    double wall = 0;
    for (auto _ : state) {
        VD470_ClearHistMem(0);
        const auto t0 = std::chrono::steady_clock::now();
        if (VD470_StartMeas(0, seconds * 1000) != 0) {
            state.SkipWithError("start failed");
            break;
        }
        int done = 0;
        while (!done)
            VD470_CTCStatus(0, &done);
        VD470_StopMeas(0);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        VD470_GetFlags(0, &flags);
        binned = 0;
        for (const auto& ch : vd470::g_dev[0].bins)
            binned = std::accumulate(std::begin(ch), std::end(ch), binned);
        handed = vd470::g_recordsHandedOver[0].load();
        std::uint32_t level = 0;
        vd470::RdReg(0, vd470::kRegFifoLevel, 4, &level);
        leftInFifo = level;
    }
    state.counters["records_binned"] = static_cast<double>(binned);
    state.counters["records_per_s"] = static_cast<double>(binned) / seconds;
    state.counters["binned_eq_fetched"] = binned == handed ? 1 : 0;
    state.counters["fifo_left"] = static_cast<double>(leftInFifo);
    state.counters["dropped_or_full"] = (flags & (FLAG_EVTS_DROPPED | FLAG_FIFOFULL)) ? 1 : 0;
    state.counters["wall_s"] = wall;
    vdbench::AddMemcpyYardstick(state);
    VD470_CloseDevice(0);
}
BENCHMARK(BM_HistogramRun)
    ->ArgNames({"seconds", "counts_per_s"})
    ->Args({10, 40000000})
    ->Args({10, 30000000})
    ->Args({10, 20000000})
    ->Args({10, 10000000})
    ->Args({10, 5000000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ceiling the board's generation sets: one thread generating histogram
// records at the top-rate configuration and taking them out of the FIFO, on a
// manual clock, with nothing else running. A run cannot bin faster than this.
void BM_BoardGeneration(benchmark::State& state)
{
    vdsim::BoardConfig config;
    config.sample.syncRateHz = 80e6;
    config.sample.countRateHz = static_cast<double>(state.range(0));
    config.sample.deadTimeNs = {0, 0};
    config.sample.darkRateHz = {0, 0};
    auto clock = std::make_shared<vdsim::ManualClock>();
    vdsim::Board board(config, clock);
    board.write8(vdsim::reg::kMode, 0x22);
    board.write8(vdsim::reg::kSyncDivider, 0);
    board.write32(vdsim::reg::kMeasTime, 0);
    board.write8(vdsim::reg::kRunControl, 1);
    std::vector<std::uint32_t> buf(1 << 20);
    std::uint64_t records = 0;
    double simulated = 0;
    for (auto _ : state) {
        clock->advanceMs(10); // 10 ms of light per round, well inside the FIFO
        simulated += 0.01;
        std::uint32_t n;
        while ((n = board.takeRecords(buf.data(), static_cast<std::uint32_t>(buf.size()))) > 0)
            records += n;
    }
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] =
        benchmark::Counter(simulated, benchmark::Counter::kIsRate); // simulated seconds per second
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_BoardGeneration)
    ->ArgName("counts_per_s")
    ->Arg(40000000)
    ->Arg(10000000)
    ->MinTime(2.0)
    ->UseRealTime();

// VD470_ReadFiFo draining a FIFO that an acquisition filled (T3 records).
void BM_ReadFiFo(benchmark::State& state)
{
    const std::string config = RateConfig(40000000) + "fifo_records = 4194304\n";
    if (!OpenBoard(state, config, VD470_MODE_T3)) return;
    VD470_SetSyncDiv(0, 1);
    auto* buf = static_cast<unsigned*>(std::aligned_alloc(4096, 131072 * 4));
    const bool aligned = state.range(0) != 0;
    unsigned* target = aligned ? buf : buf + 2;
    const int count = aligned ? 131072 : 131070;
    std::uint64_t total = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VD470_StartMeas(0, 90); // 3.6 M records
        int done = 0;
        while (!done)
            VD470_CTCStatus(0, &done); // also lets the board generate up to now
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            int n = 0;
            if (VD470_ReadFiFo(0, target, count, &n) != 0 || n == 0) break;
            total += static_cast<std::uint64_t>(n);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        VD470_StopMeas(0);
        state.ResumeTiming();
    }
    state.counters["records_per_s"] = seconds > 0 ? static_cast<double>(total) / seconds : 0;
    state.counters["records"] = static_cast<double>(total);
    vdbench::AddMemcpyYardstick(state);
    std::free(buf);
    VD470_CloseDevice(0);
}
BENCHMARK(BM_ReadFiFo)->Arg(1)->Arg(0)->ArgName("aligned")->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
