/*
 * Moves finished blocks from the ring to the run's file until the reader has finished and the ring
 * is empty, or until a write falls short. Each pass takes at most one block under the ring's lock
 * and writes it outside the lock, so the reader can publish more blocks meanwhile. The done signal
 * comes last, because the reader frees the ring's memory once it has it.
 */
#include "ring_internal.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

void TTTRFileWriter(TTTRRunLink& run)
{
    tttr_ring::Ring& ring = tttr_ring::Get();
    const int fd = run.file ? fileno(run.file) : -1;
    const off_t dataStart = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    TTTROutput& out = TTTRGetOutput();
    std::uint64_t bytes = 0;

    for (;;) {
        // Read before looking into the ring: once the reader has finished, an empty ring stays empty.
        const bool finished = ring.readerDone.load();
        std::uint32_t* const blocks = ring.blocks.load();
        int index = -1;
        int count = 0;
        if (blocks) {
            std::lock_guard<std::mutex> lk(ring.lock);
            // readIndex names the block taken last and stays on it during the write; the reader
            // does not fill a block that readIndex names.
            if (tttr_ring::Next(ring.readIndex) != ring.writeIndex) {
                ring.readIndex = tttr_ring::Next(ring.readIndex);
                index = ring.readIndex;
                count = ring.count[index];
            }
        }
        if (index >= 0) {
            const std::size_t want = static_cast<std::size_t>(count) * sizeof(std::uint32_t);
            const std::size_t wrote =
                fd >= 0 ? out.Append(fd, blocks + static_cast<std::size_t>(index) * kTTTRBlockRecords, want)
                        : 0;
            bytes += wrote;
            if (run.recordsWritten) run.recordsWritten->store(bytes / sizeof(std::uint32_t));
            if (wrote != want) {
                int none = kTTTRErrNone;
                run.error->compare_exchange_strong(none, kTTTRErrWrite);
                // A record cut short is no record: the file keeps whole ones only.
                struct stat st {
                };
                // With 10 bytes written, 10 / 4 leaves 2 whole records, so the file is cut 8 bytes
                // after dataStart.
                if (bytes % sizeof(std::uint32_t) && dataStart >= 0 && fstat(fd, &st) == 0 &&
                    S_ISREG(st.st_mode)) {
                    const off_t whole =
                        static_cast<off_t>(bytes / sizeof(std::uint32_t) * sizeof(std::uint32_t));
                    [[maybe_unused]] const int rc = ftruncate(fd, dataStart + whole);
                }
                break;
            }
            continue;
        }
        if (finished) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tttr_ring::SignalWriterDone();
}
