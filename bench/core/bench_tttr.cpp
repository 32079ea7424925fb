// The whole path of a time-tagged run at the board's top rate: the simulated board, the
// driver's DMA, the library, the ring and the file writer, 30 s into a file; beside it the
// disk itself writing the same bytes in the same folder (1 MiB writes, then fdatasync).
// Nothing may be lost: no FIFO-full or dropped events on the board, no exhausted ring,
// stop reason 0, and the file holding every record the board produced.
#include "disk_yardstick.h"
#include "tttr_fixture.h"
#include "vdcore/rtcorr.h"
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{

constexpr int kRunMs = 30000;

// About 4e7 records per second: T2 carries every sync pulse as a record, T3 only photons
// (at most one per detector and sync period, hence the faster sync).
const char* Config(int mode)
{
    return mode == 2 ? "[board 0]\nsync_rate = 2e7\ncount_rate = 2.6e7\ndead_time_ns = 1\n"
                     : "[board 0]\nsync_rate = 8e7\ncount_rate = 6.4e7\ndead_time_ns = 1\n";
}

struct CorrOutputs {
    double lag[kRtCorrMaxLags], g[4][kRtCorrMaxLags], start, span;
    std::uint64_t a, b;
    int trace[8], mask = 0, total;
};

// One run: args mode (2, 3) and correlator (0, 1).
void BM_TimeTaggedRun(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool correlate = state.range(1) != 0;
    const char* folder = std::getenv("VD_BENCH_DIR");
    tttrtest::TempDir dir; // under /tmp unless VD_BENCH_DIR names the disk to measure
    const std::string path = folder ? std::string(folder) + "/bench_tttr.vtu" : dir.File("bench.vtu");

    for (auto _ : state) {
        tttrtest::TTTRRun run(Config(mode), mode);
        if (!run.ready()) {
            state.SkipWithError("device not ready");
            return;
        }
        auto corr = std::make_unique<CorrOutputs>();
        TTTRSetOnTheFly(0);
        if (correlate) {
            RtCorr_Setup(kRtCorrFlagCorrelate, mode == 3 ? kRtCorrFormatT3 : kRtCorrFormatT2, 1,
                         mode == 3 ? 12.5e-9 : 25e-12, corr->lag, corr->g[0], corr->g[1], corr->g[2],
                         corr->g[3], &corr->start, &corr->span, &corr->a, &corr->b, 8, 2, 4, corr->trace, 8,
                         100, &corr->mask, &corr->total);
            // One compute thread: the simulated board's generator needs the rest of the machine.
            RtCorr_SetComputeThreads(1);
            RtCorr_RequestReset();
            TTTRSetOnTheFly(1);
        }
        const vdsim::Board::AccessCatchUp catchUp0 = vdsim::SimMachine::current()->board(0)->accessCatchUp();
        const auto t0 = std::chrono::steady_clock::now();
        if (!run.Start(path, kRunMs) || !run.WaitEnd(std::chrono::seconds(kRunMs / 1000 + 120))) {
            state.SkipWithError("run did not start or end");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (correlate) RtCorr_Wait();
        TTTRSetOnTheFly(0);

        auto board = vdsim::SimMachine::current()->board(0);
        const std::uint64_t produced = board->recordsProduced();
        const std::uint64_t dropped = board->recordsDropped();
        // The library moves the FIFO's partial block in pairs: an odd last record stays behind.
        const std::uint64_t leftInFifo = board->fifoRecords();
        const tttrtest::TTTRFile file = tttrtest::ReadTTTRFile(path, false);
        const std::uint64_t records = file.recordCount;
        const double bytes = static_cast<double>(records) * 4;
        const std::uint64_t fileSize = std::filesystem::file_size(path);

        state.PauseTiming();
        const vdbench::DiskSpeed disk = vdbench::MeasureDisk(path + ".dd", fileSize, 1);
        state.ResumeTiming();

        const double acq = run.h.m_nTTTRElapsed.load() / 1000.0;
        state.counters["records_per_s"] = records / acq;
        state.counters["MB_per_s"] = bytes / acq / 1e6;
        state.counters["wall_MB_per_s"] = bytes / seconds / 1e6;
        state.counters["dd_MB_per_s"] = disk.writeBytesPerSecond / 1e6;
        state.counters["ratio_to_dd"] =
            disk.writeBytesPerSecond > 0 ? (bytes / seconds) / disk.writeBytesPerSecond : 0;
        state.counters["peak_ring_blocks"] = TTTRRingPeakFill();
        state.counters["stop_reason"] = run.h.m_nStopReason.load();
        state.counters["error_word"] = run.h.m_nTTTRError.load();
        state.counters["fifo_flags"] = run.h.m_nTTTRFlags.load() & (FLAG_FIFOFULL | FLAG_EVTS_DROPPED);
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["left_in_fifo"] = static_cast<double>(leftInFifo);
        state.counters["lost"] = static_cast<double>(produced) - static_cast<double>(records + leftInFifo);
        state.counters["header_count_ok"] =
            file.Int("TTResult_NumberOfRecords") == static_cast<std::int64_t>(records) ? 1 : 0;
        state.counters["corr_overruns"] = run.h.m_nTTTRCorrOverruns.load();
        // The simulator's generation done inside register accesses (the reader's among them)
        // rather than on its own thread: on a board it would cost the reader nothing.
        const vdsim::Board::AccessCatchUp catchUp = board->accessCatchUp();
        state.counters["catchup_accesses"] = static_cast<double>(catchUp.accesses - catchUp0.accesses);
        state.counters["catchup_ms"] = static_cast<double>(catchUp.ns - catchUp0.ns) / 1e6;
        const bool complete = run.h.m_nStopReason.load() == 0 && dropped == 0 &&
                              produced == records + leftInFifo && TTTRRingPeakFill() < kTTTRRingBlocks - 1;
        state.counters["complete"] = complete ? 1 : 0;
        std::filesystem::remove(path);
    }
}

BENCHMARK(BM_TimeTaggedRun)
    ->ArgsProduct({{2, 3}, {0, 1}})
    ->ArgNames({"mode", "corr"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
