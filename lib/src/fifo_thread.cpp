// The FIFO thread of a histogramming run: each round, under HistoLock, it
// checks the status, fetches what the board holds into the buffer the
// histogram thread is not reading, and hands it over.
#include "frame.h"
#include "measure_internal.h"
#include "regio.h"

namespace vd470
{

// Runs the producer side of a histogramming run. The thread resets the shared fields of the run,
// starts the histogram thread and then loops: lock, check status, raise flags, fetch, wait for the
// previous buffer, swap, hand over the count and unlock. filledCount is the handshake, and
// non-zero means a handed-over buffer is still in use. A stop request does not end the loop at
// once, because the board is drained for some further rounds. On leaving, the histogram thread is
// told to stop before the thread state becomes ended.
std::atomic<std::uint64_t> g_recordsHandedOver[8];
std::atomic<std::int32_t> g_roundsAfterStop[8];

namespace
{
constexpr int kRoundsAfterStop = 101;
constexpr int kTimeOverRounds = 3;
constexpr std::uint32_t kYieldRecords = 2000;

void WaitHandedOver(DevRecord& d)
{
    while (d.filledCount.load(std::memory_order_acquire) != 0)
        vdwin::Sleep(0);
}
} // namespace

vdwin::DWORD FifoThreadProc(void* param)
{
    const int idx = *static_cast<std::int32_t*>(param);
    DevRecord& d = g_dev[idx];

    d.filledCount.store(0);
    d.histoThreadStop.store(0);
    d.bufferToggle.store(0);
    d.flags.store(0);
    d.countsDropped.store(0);
    d.threadError.store(0);
    d.overflowReached.store(0);
    g_recordsHandedOver[idx].store(0);
    g_roundsAfterStop[idx].store(0);
    if (d.bufferEvent)
        vdwin::ResetEvent(d.bufferEvent);
    else
        d.bufferEvent = vdwin::CreateEventA(nullptr, vdwin::FALSE, vdwin::FALSE, nullptr);

    int held = 0;
    d.histoThread = vdwin::CreateThread(nullptr, 0, HistoThreadProc, &d.devIdx, 0, &d.histoThreadId);
    if (!d.histoThread) {
        d.threadError.store(kThreadErrHistoThread);
    } else {
        int roundsSinceStop = 0;
        int timeOverSeen = 0;
        for (;;) {
            if (GetHistoLock(idx, held) != 0) {
                d.flags.fetch_or(kFlagHistoLockFail);
                d.threadError.store(kThreadErrHistoLock);
                break;
            }
            if (CheckStatus(idx) < 0) {
                d.threadError.store(kThreadErrStatus);
                d.flags.fetch_or(kFlagSysError);
                d.sysErrTime.store(NowSeconds());
                break;
            }
            const std::uint32_t st = StatusImage(d);
            if (d.measControl.load(std::memory_order_relaxed) != 0 && (st & kStatusMeasActive) &&
                d.gateState.load() == 0)
                d.gateState.store(1);
            if (st & kStatusFifoFull) d.flags.fetch_or(kFlagFifoFull);
            if (st & kStatusEventsDropped) d.flags.fetch_or(kFlagEventsDropped);
            d.countsDropped.store((st & (kStatusFifoFull | kStatusEventsDropped)) ? 1 : 0);
            if (st & kStatusSyncLost) d.flags.fetch_or(kFlagSyncLost);

            const bool stopRequested = d.threadState.load() == kThreadStopRequested;
            if (stopRequested) {
                ++roundsSinceStop;
                g_roundsAfterStop[idx].store(roundsSinceStop);
                if (st & kStatusTimeOver) ++timeOverSeen;
                // After a stop request, fetching goes on until the time-over bit was seen in three
                // rounds, or until round 101 if it was not. The test comes before the fetch, so
                // the last round fetches nothing.
                if (timeOverSeen >= kTimeOverRounds || roundsSinceStop >= kRoundsAfterStop) break;
            }

            const int toggle = d.bufferToggle.load();
            // With the toggle at 0 this round fills fifoBuf[1] and then sets the toggle to 1, so
            // the next one fills fifoBuf[0]. The swap happens even when no records came.
            std::uint32_t* buf = toggle == 0 ? d.fifoBuf[1] : d.fifoBuf[0];
            std::uint32_t n = 0;
            if (FetchFifo(idx, buf, kFifoWords, n) != 0) {
                d.flags.fetch_or(kFlagSysError);
                d.threadError.store(kThreadErrFetch);
                break;
            }
            // Swapping before filledCount is back at 0 would let the next round fetch into a
            // buffer still being binned. The overflow test follows the wait so that it covers that
            // buffer too.
            WaitHandedOver(d);
            vdwin::ResetEvent(d.bufferEvent);
            if (d.overflowReached.load()) {
                d.flags.fetch_or(kFlagOverflow);
                break;
            }
            d.bufferToggle.store(toggle ^ 1);
            if (n > 0) {
                g_recordsHandedOver[idx].fetch_add(n, std::memory_order_relaxed);
                // The toggle is stored before the count and the count before the event, so a woken
                // histogram thread finds both in place.
                d.filledCount.exchange(static_cast<std::int32_t>(n));
                vdwin::SetEvent(d.bufferEvent);
            }
            ReleaseHistoLock(idx, held);
            if (n < kYieldRecords) {
                if (!stopRequested) vdwin::Sleep(1);
            } else {
                vdwin::Sleep(0);
            }
        }
        // Let the histogram thread finish the buffer it was handed, so that
        // no fetched record goes unbinned when the run ends.
        WaitHandedOver(d);
    }
    d.histoThreadStop.store(1);
    // The breaks inside the locked part leave HistoLock held until here. If the lock or the thread
    // could not be had, held is 0 and this does nothing.
    ReleaseHistoLock(idx, held);
    d.threadState.store(kThreadEnded, std::memory_order_release);
    return 0;
}

} // namespace vd470
