// The histogram thread: adds every record of each handed-over buffer to its
// bin, without a lock; the FIFO thread never refills a buffer before the
// filled count went back to 0.
#include "devrecord.h"
#include "histo_bin.h"
#include "measure_internal.h"

namespace vd470
{

namespace
{
constexpr std::uint32_t kBusyPollBlocks = 99;
}

vdwin::DWORD HistoThreadProc(void* param)
{
    const int idx = *static_cast<std::int32_t*>(param);
    DevRecord& d = g_dev[idx];
    for (;;) {
        std::int32_t n;
        while ((n = d.filledCount.load(std::memory_order_acquire)) == 0) {
            if (d.histoThreadStop.load() == 1) return 0;
            // A well-filled board FIFO means the next buffer comes at once.
            const std::uint32_t blocks =
                (std::atomic_ref<std::uint32_t>(d.reg.fifoLevel).load(std::memory_order_relaxed) >> 16) &
                0x1FFFu;
            if (blocks <= kBusyPollBlocks) vdwin::WaitForSingleObject(d.bufferEvent, 1);
        }
        const std::uint32_t* buf = d.bufferToggle.load() == 0 ? d.fifoBuf[0] : d.fifoBuf[1];
        // A caller may change stop on overflow during the run; each buffer takes the setting of its start.
        const bool stopOnOverflow = d.stopOverflow.load(std::memory_order_acquire) != 0;
        const std::uint32_t limit = d.overflowLimit.load(std::memory_order_relaxed);
        const BinResult r = BinRecords(d.bins[0], buf, static_cast<std::size_t>(n), stopOnOverflow, limit,
                                       &d.histoThreadStop);
        if (r.stopped) return 0;
        if (r.overflow) d.overflowReached.store(1);
        d.filledCount.exchange(0);
    }
}

} // namespace vd470
