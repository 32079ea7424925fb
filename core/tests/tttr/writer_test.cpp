// The ring and its file writer without a device: blocks published by hand, disks that fail.
#include "fault_outputs.h"
#include "tttr/ring_internal.h"
#include "tttr_fixture.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

using namespace tttrtest;

// Publishes a block of `n` records counting up from `first`, as the reader does.
void Publish(std::uint32_t first, int n)
{
    tttr_ring::Ring& r = tttr_ring::Get();
    int index;
    {
        std::lock_guard<std::mutex> lk(r.lock);
        // Equal indices mean that no block is free to fill, so the block at writeIndex may be
        // written only while the two differ. A failed assertion leaves just this function; the
        // calling test goes on without the block.
        ASSERT_NE(r.writeIndex, r.readIndex);
        index = r.writeIndex;
    }
    // Filled outside the lock, because the block is not published until writeIndex moves past it.
    // Its start depends on the full block size whatever `n` is, so even 5 records take up a whole
    // slot.
    std::uint32_t* block = r.blocks.load() + static_cast<std::size_t>(index) * kTTTRBlockRecords;
    std::iota(block, block + n, first);
    std::lock_guard<std::mutex> lk(r.lock);
    // The count goes in before the index moves, both under one lock, so whoever sees the block as
    // published also sees how many of its records are valid.
    r.count[index] = n;
    r.writeIndex = tttr_ring::Next(r.writeIndex);
    r.peakFill = std::max(r.peakFill, tttr_ring::Filled(r));
}

// Owns the state and counters that `link` points to, so it must outlive the writer using them. The
// atomics rule out copying, which keeps `link` from pointing into another object. The file is only
// borrowed: the tests close it.
struct WriterRun {
    std::atomic<int> state{kTTTRStateRunning}, error{0};
    std::atomic<std::uint64_t> read{0}, written{0};
    TTTRRunLink link;

    explicit WriterRun(std::FILE* f)
    {
        link.file = f;
        link.state = &state;
        link.error = &error;
        link.recordsRead = &read;
        link.recordsWritten = &written;
    }
};

TEST(TTTRRing, BlocksAreAlignedForTheLibraryAndReleased)
{
    std::uint32_t* blocks = TTTRInitRing();
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks) % kTTTRRingAlign, 0u);
    EXPECT_TRUE(TTTRRingAllocated());
    // The last record of the last block is memory of the ring.
    blocks[std::size_t{kTTTRRingBlocks} * kTTTRBlockRecords - 1] = 7;
    TTTRFreeRing();
    EXPECT_FALSE(TTTRRingAllocated());
}

TEST(TTTRErrorWords, StopReasonsAndMessages)
{
    struct Case {
        int error;
        int reason;
        const char* message;
    };
    const Case cases[] = {
        {0, 5, nullptr}, // unchanged
        {1, -4, "Error setting/starting TTTR mode."},
        {2, -4, "Error getting status flags. Stopped."},
        {3, -10, "FiFo data transfer error. Stopped."},
        {4, -5, "File seek error. Stopped.\nThe TTTR file may be corrupt."},
        {5, -5, "Error writing to data file. Stopped.\nDisk full?"},
        {6, -2, "FiFo overrun. Stopped."},
        {7, -9, "Storage queue overrun. Stopped."},
        {8, -8, "System Error in TTTR mode. Stopped.\n\nREPORT\n\nPlease copy this message for support."},
        {9, -11, "Error 9 in TTTR mode."},
        {10, -7, "Error 10 in TTTR mode."},
        {11, -13, "The sync signal was lost. Stopped."},
        {12, -12, "Error 12 in TTTR mode."},
        {13, -1, "Error 13 in TTTR mode."},
        {-5, -1, "Error -5 in TTTR mode."},
    };
    for (const Case& c : cases) {
        // The 5 is the reason held before the error: code 0 hands it back, the other codes replace
        // it. REPORT appears only in the message for error 8.
        EXPECT_EQ(TTTRStopReasonFor(c.error, 5), c.reason) << c.error;
        if (c.message) {
            EXPECT_EQ(TTTRErrorMessage(c.error, "REPORT"), c.message) << c.error;
        }
    }
}

// The writer against outputs that fail: the file keeps every record it took, whole
// records only, and the writer reports the short write.
TEST(TTTRFileWriter, KeepsWholeRecordsUpToAFailure)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TTTROutput>()> output;
        int error;
        std::size_t recordsInFile;
    };
    const int sizes[] = {kTTTRBlockRecords, 5, 1000};
    const std::size_t all = kTTTRBlockRecords + 5 + 1000;
    // In the mid record case, the 6 bytes left after the first block hold one whole record and 2
    // bytes of the next, so one extra record is expected and the half one is not. A failure on
    // write 2 leaves the first block, on write 3 the first two.
    const Case cases[] = {
        {"plain", [] { return std::make_unique<TTTROutput>(); }, 0, all},
        {"no space mid record", [] { return std::make_unique<NoSpaceAfter>(kTTTRBlockRecords * 4 + 6); }, 5,
         kTTTRBlockRecords + 1},
        {"no space at once", [] { return std::make_unique<NoSpaceAfter>(0); }, 5, 0},
        {"I/O error on write 2", [] { return std::make_unique<FailOnWrite>(2); }, 5, kTTTRBlockRecords},
        {"I/O error on write 3", [] { return std::make_unique<FailOnWrite>(3); }, 5, kTTTRBlockRecords + 5},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.output();
        ScopedOutput scope(out.get());
        const std::string path = dir.File("w.bin");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite("HEAD", 1, 4, f), 4u);
        // Flushed so that the four header bytes are in the file before the writer adds its records
        // behind them.
        ASSERT_EQ(std::fflush(f), 0);

        ASSERT_NE(TTTRInitRing(), nullptr);
        std::uint32_t next = 0;
        for (int n : sizes) {
            Publish(next, n);
            next += static_cast<std::uint32_t>(n);
        }
        // Set only after the last block is published. With the blocks and the end signal already
        // in place, the writer can run to its end on this same thread.
        tttr_ring::Get().readerDone.store(true);
        WriterRun run(f);
        TTTRFileWriter(run.link);
        tttr_ring::WaitWriterDone(); // signalled, or this would not return
        TTTRFreeRing();
        std::fclose(f);

        EXPECT_EQ(run.error.load(), c.error);
        EXPECT_EQ(run.written.load(), c.recordsInFile);
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // The 64 spare bytes let surplus output show up in `got` instead of being cut off by the
        // buffer.
        std::vector<char> bytes(all * 4 + 64);
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        ASSERT_EQ(got, 4 + c.recordsInFile * 4);
        std::vector<std::uint32_t> rec(c.recordsInFile);
        if (!rec.empty()) std::memcpy(rec.data(), bytes.data() + 4, rec.size() * 4);
        // The values count on from 0 across the blocks, so each record equals its index; a lost,
        // repeated or swapped block shows at the first mismatch.
        for (std::size_t i = 0; i < rec.size(); ++i)
            if (rec[i] != i) FAIL() << "record " << i << " is " << rec[i];
    }
}

// The writer ends on the reader's own finished signal, after the last block, whatever the
// run state says.
TEST(TTTRFileWriter, EndsOnTheReadersSignalAfterTheLastBlock)
{
    TempDir dir;
    const std::string path = dir.File("w.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(TTTRInitRing(), nullptr);
    WriterRun run(f);
    // A stop request arrives and stays: the writer must not take it for the end.
    run.state.store(kTTTRStateStopRequested);
    std::thread writer([&] { TTTRFileWriter(run.link); });
    // The pauses leave the writer facing an empty ring, first before any block and then between
    // two, so one that stopped early would miss later records.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Publish(0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Publish(100, 100);
    tttr_ring::Get().readerDone.store(true);
    tttr_ring::WaitWriterDone();
    // The join comes before the ring is freed and the file closed, so the thread has left both by
    // then.
    writer.join();
    TTTRFreeRing();
    std::fclose(f);
    EXPECT_EQ(run.error.load(), 0);
    EXPECT_EQ(run.written.load(), 200u);
    EXPECT_EQ(std::filesystem::file_size(path), 800u);
}

} // namespace
