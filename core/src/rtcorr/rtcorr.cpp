/*
 * Takes blocks of records, decodes them into a ring of photon times and running counts, and has
 * them correlated on a background thread. A feed decodes while the computation started by the
 * previous one may still run, then waits for it and launches the next, so at most one is in
 * flight. Results of the newest block may therefore still be pending when RtCorr_Feed returns;
 * RtCorr_Wait and RtCorr_ReadSums join first. RtCorr_Setup must succeed before a feed is accepted,
 * and its output pointers must stay valid as long as feeds and computations use them.
 */
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

using rtcorr::engine::Engine;
using rtcorr::engine::kMask;
using rtcorr::engine::Outputs;

namespace
{

Engine g_e;

} // namespace

int RtCorr_Setup(int flags, int format, std::uint32_t divisor, double resolution, double* lagTimes,
                 double* gAA, double* gAB, double* gBB, double* gBA, double* startTime, double* span,
                 std::uint64_t* countA, std::uint64_t* countB, int pointsPerCascade, int routeA, int routeB, int* trace,
                 int traceLen, std::uint32_t traceBinWidth, const int* traceMask, int* traceTotal)
{
    std::lock_guard<std::mutex> api(g_e.api);
    if (format < 0 || format > 4 || divisor == 0) return kRtCorrErrArg;
    // Written as a negation so that NaN is refused along with negative values.
    if (!(resolution >= 0)) return kRtCorrErrArg;
    if (!lagTimes || !gAA || !gAB || !gBB || !gBA || !startTime || !span || !countA || !countB)
        return kRtCorrErrAccess;
    if (pointsPerCascade < 1 || pointsPerCascade > 32 || routeA < 0 || routeA > 511 || routeB < 0 ||
        routeB > 511 || traceLen < 0 || traceLen > kRtCorrMaxTrace)
        return kRtCorrErrArg;
    if ((traceLen > 0 && !trace) || !traceMask || !traceTotal) return kRtCorrErrAccess;

    // A computation still running would write into the outputs being replaced.
    g_e.Join();
    // Taken only after the join: a computation that needs this lock to finish could otherwise
    // never be waited for.
    std::lock_guard<std::mutex> lk(g_e.out);
    Engine& e = g_e;
    e.flags = flags;
    e.format = format;
    e.divisor = divisor;
    e.resolution = resolution;
    e.maskA = static_cast<std::uint32_t>(routeA) & 0xFFu;
    e.maskB = static_cast<std::uint32_t>(routeB) & 0xFFu;
    // Format 0 has its route bits one place lower, so route 6 becomes mask 3; ReadTraceMask shifts
    // the trace mask the same way.
    if (format == 0) {
        e.maskA >>= 1;
        e.maskB >>= 1;
    }
    e.o =
        Outputs{lagTimes,  {gAA, gAB, gBB, gBA}, startTime, span, countA, countB, trace, traceLen, traceMask,
                traceTotal};
    if (traceLen) std::memset(trace, 0, sizeof(int) * static_cast<std::size_t>(traceLen));
    e.bins.assign(static_cast<std::size_t>(traceLen), 0);
    e.open = 0;
    e.binWidth = traceBinWidth;
    e.nextBoundary = traceBinWidth;
    e.clock = rtcorr::Clock{};
    e.offset = 0;
    e.count = e.start = 0;
    e.cumA = e.cumB = 0;
    e.skipped = 0;
    e.lastDecrease = 0;
    e.segValid = false;
    e.overruns = 0;
    e.resetRequested = 0;
    e.ReadTraceMask();
    *startTime = 0;
    *span = 0;
    *countA = 0;
    *countB = 0;
    // The ring is allocated once and kept for later setups. Both arrays exist or neither does, so
    // testing time is enough.
    if (!e.time) {
        e.time = new (std::nothrow) std::uint64_t[kRtCorrRing];
        e.prefix = new (std::nothrow) std::uint64_t[kRtCorrRing];
        if (!e.time || !e.prefix) {
            delete[] e.time;
            delete[] e.prefix;
            e.time = nullptr;
            e.prefix = nullptr;
            e.configured = false;
            return kRtCorrErrRing;
        }
        std::memset(e.prefix, 0, sizeof(std::uint64_t) * kRtCorrRing);
        std::memset(e.time, 0, sizeof(std::uint64_t) * kRtCorrRing);
    }
    const std::uint64_t keepA = e.n[0], keepB = e.n[1];
    e.ClearSums();
    e.n[0] = keepA; // the trigger counts go with the next reset
    e.n[1] = keepB;
    // Clears the full kRtCorrMaxLags entries, whatever the grid's size, so the caller's arrays
    // must be at least that long.
    for (int k = 0; k < kRtCorrMaxLags; ++k) {
        lagTimes[k] = 0;
        gAA[k] = gAB[k] = gBB[k] = gBA[k] = 0;
    }
    rtcorr::BuildLagGrid(divisor, resolution, pointsPerCascade, e.lag, e.lagTime);
    for (std::size_t k = 0; k < e.lag.size(); ++k)
        lagTimes[k] = e.lagTime[k];
    e.inUse = static_cast<int>(e.lag.size());
    e.configured = true;
    return static_cast<int>(e.lag.size());
}

// Takes no lock and only sets a flag, so it returns at once even during a feed. The next feed that
// gets past its argument checks does the reset; repeated requests before then merge into one, and
// a setup discards them.
void RtCorr_RequestReset()
{
    g_e.resetRequested = 1;
}

// Needs only the output lock, so it does not wait for a feed that holds api while decoding.
void RtCorr_SetHold(int hold)
{
    std::lock_guard<std::mutex> lk(g_e.out);
    g_e.hold = hold;
}

void RtCorr_Wait()
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
}

int RtCorr_Overruns()
{
    std::lock_guard<std::mutex> api(g_e.api);
    return g_e.overruns;
}

void RtCorr_SetComputeThreads(int n)
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
    g_e.threads = std::max(0, n);
}

int RtCorr_ReadSums(std::uint64_t* cAA, std::uint64_t* cAB, std::uint64_t* cBB, std::uint64_t* cBA,
                    std::uint64_t* nA, std::uint64_t* nB)
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
    // Bins lie between neighbouring boundaries, so 10 boundaries give 9 bins. Before any setup the
    // grid is empty and the result is -1.
    const int bins = static_cast<int>(g_e.lag.size()) - 1;
    for (int b = 0; b < bins; ++b) {
        if (cAA) cAA[b] = g_e.C(0, 0, b);
        if (cAB) cAB[b] = g_e.C(0, 1, b);
        if (cBB) cBB[b] = g_e.C(1, 1, b);
        if (cBA) cBA[b] = g_e.C(1, 0, b);
    }
    if (nA) *nA = g_e.n[0];
    if (nB) *nB = g_e.n[1];
    return bins;
}

int RtCorr_Feed(const std::uint32_t* records, int count)
{
    if (count < 0 || count > kRtCorrMaxFeed) return kRtCorrErrArg;
    // An empty block returns here, leaving a pending reset for a later feed.
    if (count == 0) return 0;
    if (!records) return kRtCorrErrAccess;
    std::lock_guard<std::mutex> api(g_e.api);
    Engine& e = g_e;
    if (!e.configured) return kRtCorrErrArg;

    if (e.resetRequested.exchange(0)) {
        e.Join();
        // Carries the old clock into the offset before it is cleared, so trace time runs on across
        // a reset: with the clock at 500, a photon at 20 afterwards counts as 520.
        e.offset += e.clock.current;
        e.clock = rtcorr::Clock{};
        e.count = e.start = 0;
        e.cumA = e.cumB = 0;
        e.skipped = 0;
        e.lastDecrease = 0;
        e.segValid = false;
        e.ClearSums();
        e.prefix[0] = 0;
        e.inUse = static_cast<int>(e.lag.size());
    }

    // Photons from the processing start on must survive this block. When they cannot, drop
    // the oldest unused triggers now, while their entries are still intact, and leave their
    // time out of the span. While a computation runs, its own start is the safe bound.
    int result = 0;
    const std::uint64_t need = e.count + static_cast<std::uint64_t>(count);
    // One slot beyond the newest photon holds the counts after it.
    if (need - (e.compute.joinable() ? e.launchStart : e.start) >= kRtCorrRing) {
        e.Join();
        // Tested again because the computation just joined may have moved start on and made room;
        // only a block that still does not fit counts as an overrun.
        if (need - e.start >= kRtCorrRing) {
            // Resynchronise on the photons in the ring: correlate what they can still serve
            // before any is dropped. Only those still without a future are dropped.
            ++e.overruns;
            result = kRtCorrErrOverrun;
            if (e.flags & kRtCorrFlagCorrelate) e.Resynchronise(static_cast<std::uint64_t>(count));
        }
        if (need - e.start >= kRtCorrRing) {
            // The smallest start that leaves one slot free. With a ring of 8, count 6 and a block
            // of 5, need is 11 and s is 4: photons 4 to 10 take 7 slots and the last holds the
            // counts after them.
            const std::uint64_t s = need - kRtCorrRing + 1;
            const std::uint64_t from = e.time[e.start & kMask];
            const std::uint64_t to = s < e.count ? e.time[s & kMask] : e.clock.current;
            e.skipped += to > from ? to - from : 0;
            e.start = s;
        }
    }
    // The entry a running computation reads as "counts after its newest photon" already
    // holds what the decoder would write there.
    const std::uint64_t keep = e.compute.joinable() ? e.snap.cnt : ~0ull;

    const bool traceOn = (e.flags & kRtCorrFlagTrace) != 0;
    const std::uint32_t mA = e.maskA, mB = e.maskB;
    rtcorr::Decode(
        e.format, e.divisor, records, count, e.clock, [&](bool photon, std::uint64_t t, std::uint32_t bit) {
            if (photon) {
                const std::uint64_t k = e.count;
                // Marks where time order breaks: times 10, 12, 11 at indices 0 to 2 set
                // lastDecrease to 2. Equal times do not count as a decrease.
                if (k > 0 && t < e.time[(k - 1) & kMask]) e.lastDecrease = k;
                e.time[k & kMask] = t;
                // If the running computation's snapshot has cnt 100, photon 100 skips this write,
                // because photon 99 already stored the same counts in slot 100.
                if (k != keep) e.prefix[k & kMask] = (static_cast<std::uint64_t>(e.cumB) << 32) | e.cumA;
                e.cumA += (bit & mA) != 0;
                e.cumB += (bit & mB) != 0;
                e.count = k + 1;
                // The count after the newest photon, read by the pointers' end.
                e.prefix[(k + 1) & kMask] = (static_cast<std::uint64_t>(e.cumB) << 32) | e.cumA;
            }
            if (traceOn) {
                // Runs for records without a photon too, so trace bins also close while no light
                // arrives.
                if (t + e.offset > e.nextBoundary) {
                    e.nextBoundary += e.binWidth;
                    if (!e.bins.empty()) {
                        std::memmove(e.bins.data(), e.bins.data() + 1, (e.bins.size() - 1) * sizeof(int));
                        e.bins.back() = e.open;
                    }
                    e.open = 0;
                    // The mask is reread only when a bin closes, so each bin is counted with a
                    // single selection.
                    e.ReadTraceMask();
                }
                if (photon && (bit & e.traceBits)) ++e.open;
            }
        });

    e.Join();
    // Boundaries an overrun took out come back one at a time while the photons pending
    // and a block take up little of the ring.
    const int L = static_cast<int>(e.lag.size());
    if (e.inUse < L && e.count - e.start + 2 * static_cast<std::uint64_t>(count) < kRtCorrRing / 4) ++e.inUse;
    if (e.flags & kRtCorrFlagCorrelate) {
        // Snapshot and launchStart are set before the thread starts, so it sees them without a
        // lock, and the next feed can move count and clock on meanwhile.
        e.snap = Engine::Snap{e.count, e.clock.current, e.lastDecrease, e.offset, e.skipped};
        e.launchStart = e.start;
        try {
            e.compute = std::thread([] { g_e.Correlate(); });
        } catch (const std::system_error&) {
            return kRtCorrErrThread;
        }
    }
    if (traceOn) {
        std::lock_guard<std::mutex> lk(e.out);
        // A hold stops only the copy to the caller. The internal bins keep filling, so the first
        // feed with tracing on after release shows the current window.
        if (!e.hold) {
            long long total = 0;
            for (int k = 0; k < e.o.traceLen; ++k) {
                e.o.trace[k] = e.bins[static_cast<std::size_t>(k)];
                total += e.bins[static_cast<std::size_t>(k)];
            }
            *e.o.traceTotal = static_cast<int>(total);
        }
    }
    return result;
}
