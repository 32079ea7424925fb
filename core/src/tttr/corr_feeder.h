#pragma once
// Hands the run's blocks to the correlator on a thread of its own, so that a correlator
// slower than the stream never holds up the FIFO reader: blocks wait in a short queue of
// copies (small reads share one), and a block that finds the queue full is left out of the
// correlation (counted).
// The block after such a gap restarts the correlator's sums, whose time line would
// otherwise run across the missing records.
#include "vdcore/tttr_run.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tttr_ring
{

class CorrFeeder
{
  public:
    explicit CorrFeeder(std::atomic<int>* overruns) : m_overruns(overruns) {}
    ~CorrFeeder() { Stop(); }
    CorrFeeder(const CorrFeeder&) = delete;
    CorrFeeder& operator=(const CorrFeeder&) = delete;

    // False when the queue or its thread cannot be had; blocks are then fed in place.
    bool Start();
    // Queues a copy of the block; false when the queue was full and the block left out.
    bool Offer(const std::uint32_t* records, int count);
    // Feeds what is queued, then ends the thread.
    void Stop();
    // Blocks left out since the start.
    int Dropped() const { return m_dropped.load(); }

  private:
    struct Slot {
        int count = 0;
        bool afterGap = false;
    };
    void Run();
    void Publish();
    // A slot holds one ring block.
    std::uint32_t* SlotData(int slot)
    {
        return m_buffer.data() + static_cast<std::size_t>(slot) * kTTTRBlockRecords;
    }

    std::atomic<int>* m_overruns;
    std::vector<std::uint32_t> m_buffer;
    std::vector<Slot> m_slots;
    std::deque<int> m_queue; // slots waiting, oldest first
    std::deque<int> m_free;
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_gap = false;
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_engineOverruns{0};
    std::thread m_thread;
};

} // namespace tttr_ring
