/*
 * Slot numbers circulate between two queues guarded by m_m: Offer() takes one from m_free, fills
 * it and appends it to m_queue, and Run() takes the oldest, feeds it outside the lock and hands it
 * back. m_gap remembers a dropped block and marks the next slot taken from m_free.
 */
#include "corr_feeder.h"

#include "vdcore/rtcorr.h"
#include "vdcore/tttr_run.h"

#include <cstring>
#include <new>
#include <system_error>

namespace tttr_ring
{

namespace
{
constexpr int kQueueBlocks = 32; // 16 MB of copies: a tenth of a second at the top rate
} // namespace

bool CorrFeeder::Start()
{
    try {
        m_buffer.resize(std::size_t{kQueueBlocks} * kTTTRBlockRecords);
        m_slots.assign(kQueueBlocks, Slot{});
        for (int i = 0; i < kQueueBlocks; ++i)
            m_free.push_back(i);
        // Started last, when the buffer and slots that Run() reads have their final size.
        m_thread = std::thread([this] { Run(); });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// count must not exceed kTTTRBlockRecords, the size of a slot.
bool CorrFeeder::Offer(const std::uint32_t* records, int count)
{
    {
        std::lock_guard<std::mutex> lk(m_m);
        // Small reads join the newest waiting copy: the correlator pays per feed.
        if (!m_queue.empty()) {
            Slot& last = m_slots[static_cast<std::size_t>(m_queue.back())];
            // Run() removes a slot from m_queue under this same lock before feeding it, so one
            // still queued can be extended.
            if (last.count + count <= kTTTRBlockRecords) {
                std::memcpy(SlotData(m_queue.back()) + last.count, records,
                            static_cast<std::size_t>(count) * sizeof(std::uint32_t));
                last.count += count;
                return true;
            }
        }
        if (m_free.empty()) {
            m_gap = true;
            m_dropped.fetch_add(1);
            Publish();
            return false;
        }
        const int slot = m_free.front();
        m_free.pop_front();
        std::memcpy(SlotData(slot), records, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
        m_slots[static_cast<std::size_t>(slot)] = Slot{count, m_gap};
        m_gap = false;
        m_queue.push_back(slot);
    }
    m_cv.notify_one();
    return true;
}

void CorrFeeder::Stop()
{
    // Makes a second call, or one after a failed Start(), do nothing.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(m_m);
        m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
}

// Both callers hold m_m, so an older sum cannot overwrite a newer one.
void CorrFeeder::Publish()
{
    if (m_overruns) m_overruns->store(m_engineOverruns.load() + m_dropped.load());
}

void CorrFeeder::Run()
{
    for (;;) {
        int slot;
        Slot s;
        {
            std::unique_lock<std::mutex> lk(m_m);
            m_cv.wait(lk, [&] { return m_stop || !m_queue.empty(); });
            // An empty queue here means that m_stop is set; while blocks remain, they are fed
            // first.
            if (m_queue.empty()) return;
            slot = m_queue.front();
            m_queue.pop_front();
            s = m_slots[static_cast<std::size_t>(slot)];
        }
        if (s.afterGap) RtCorr_RequestReset();
        // Its result is counted by the engine (overruns) and never ends the run.
        RtCorr_Feed(SlotData(slot), s.count);
        // Asked here, where waiting for the engine costs the reader nothing.
        m_engineOverruns.store(RtCorr_Overruns());
        {
            std::lock_guard<std::mutex> lk(m_m);
            // Handed back after the feed, because Offer() may overwrite a free slot at once.
            m_free.push_back(slot);
            Publish();
        }
    }
}

} // namespace tttr_ring
