#pragma once
// The ring shared by the reader and the writer of a time-tagged run.
#include "vdcore/tttr_run.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tttr_ring
{

struct Ring {
    std::mutex lock; // guards the indices, the per-block counts and the peak fill
    int count[kTTTRRingBlocks] = {};
    int writeIndex = 1;
    int readIndex = 0;
    int peakFill = 0;
    int blocksInUse = kTTTRRingBlocks; // fixed while a run uses the ring
    std::atomic<std::uint32_t*> blocks{nullptr};
    std::atomic<int> onTheFly{0};
    // The reader's "finished" (no block follows) and the writer's "done".
    std::atomic<bool> readerDone{false};
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool writerDone = false;
};

Ring& Get();

inline int Next(int i)
{
    const int n = Get().blocksInUse;
    return (i + 1) % n;
}

// Filled blocks waiting for the writer.
inline int Filled(const Ring& r)
{
    return (r.writeIndex - r.readIndex - 1 + r.blocksInUse) % r.blocksInUse;
}

void SignalWriterDone();
void WaitWriterDone();

} // namespace tttr_ring
