/*
 * Holds the process-wide ring of record blocks and the output through which records and header
 * patches reach a file. A run calls TTTRInitRing before its threads start; the reader and the
 * writer then share the indices under one lock, and the writer's done signal lets the reader free
 * the blocks. Indices and settings outlive the blocks, so the peak fill can still be read after a
 * run.
 */
#include "ring_internal.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace tttr_ring
{

Ring& Get()
{
    static Ring ring;
    return ring;
}

void SignalWriterDone()
{
    Ring& r = Get();
    {
        std::lock_guard<std::mutex> lk(r.doneLock);
        r.writerDone = true;
    }
    r.doneCv.notify_all();
}

void WaitWriterDone()
{
    Ring& r = Get();
    std::unique_lock<std::mutex> lk(r.doneLock);
    // The predicate also covers a signal that was sent before this wait began.
    r.doneCv.wait(lk, [&] { return r.writerDone; });
}

} // namespace tttr_ring

namespace
{
constexpr std::size_t kRingBytes = std::size_t{kTTTRRingBlocks} * kTTTRBlockRecords * sizeof(std::uint32_t);
} // namespace

std::uint32_t* TTTRInitRing()
{
    tttr_ring::Ring& r = tttr_ring::Get();
    {
        std::lock_guard<std::mutex> lk(r.doneLock);
        r.writerDone = false;
    }
    r.readerDone.store(false);
    {
        std::lock_guard<std::mutex> lk(r.lock);
        // Next(0) is 1, which means empty: the writer finds nothing until block 1 is published.
        r.writeIndex = 1;
        r.readIndex = 0;
        r.peakFill = 0;
    }
    if (std::uint32_t* b = r.blocks.load()) return b;
    // Mapped memory is page aligned; populating it now keeps page faults out of the run.
    void* p =
        mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* blocks = static_cast<std::uint32_t*>(p);
    r.blocks.store(blocks);
    return blocks;
}

void TTTRFreeRing()
{
    tttr_ring::Ring& r = tttr_ring::Get();
    // The exchange gives the pointer to one caller, so a second call unmaps nothing.
    if (std::uint32_t* b = r.blocks.exchange(nullptr)) munmap(b, kRingBytes);
}

bool TTTRRingAllocated()
{
    return tttr_ring::Get().blocks.load() != nullptr;
}

void TTTRSetOnTheFly(int on)
{
    tttr_ring::Get().onTheFly.store(on);
}

int TTTRGetOnTheFly()
{
    return tttr_ring::Get().onTheFly.load();
}

int TTTRSetRingBlocks(int blocks)
{
    tttr_ring::Ring& r = tttr_ring::Get();
    std::lock_guard<std::mutex> lk(r.lock);
    // One block is never counted as filled, so a ring of 2 can queue 1; a size out of range
    // selects the full ring.
    r.blocksInUse = blocks >= 2 && blocks <= kTTTRRingBlocks ? blocks : kTTTRRingBlocks;
    return r.blocksInUse;
}

int TTTRRingBlocks()
{
    tttr_ring::Ring& r = tttr_ring::Get();
    std::lock_guard<std::mutex> lk(r.lock);
    return r.blocksInUse;
}

int TTTRRingPeakFill()
{
    tttr_ring::Ring& r = tttr_ring::Get();
    std::lock_guard<std::mutex> lk(r.lock);
    return r.peakFill;
}

namespace
{

TTTROutput g_plainOutput;
std::atomic<TTTROutput*> g_output{&g_plainOutput};

} // namespace

std::size_t TTTROutput::Append(int fd, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd, p + done, bytes - done);
        if (n < 0) {
            // An interrupted write is repeated; another failure returns the short count to the
            // caller.
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool TTTROutput::WriteAt(int fd, std::int64_t position, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        // pwrite leaves the file offset alone, so a patch does not move the place where Append
        // continues.
        const ssize_t n = ::pwrite(fd, p + done, bytes - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

TTTROutput* TTTRSetOutput(TTTROutput* output)
{
    // The previous output is returned, not deleted, so the caller can put it back.
    return g_output.exchange(output ? output : &g_plainOutput);
}

TTTROutput& TTTRGetOutput()
{
    return *g_output.load();
}
