#pragma once
// Sorting FIFO event records into the two histograms of a device.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vd470
{

// A record counts when bit 31 (special) is clear and the channel (bits 25..30)
// is 0 or 1; both tests in one compare. Its entry in the two histograms taken
// as one array of 65536 bins is (record >> 10) AND 0x1FFFFF, that is channel
// times 32768 plus the time bin.
constexpr std::uint32_t kFirstUncountedRecord = 2u << 25;
inline bool RecordCounts(std::uint32_t record)
{
    return record < kFirstUncountedRecord;
}
inline std::uint32_t RecordBin(std::uint32_t record)
{
    return (record >> 10) & 0x1FFFFFu;
}

struct BinResult {
    std::size_t processed = 0; // records looked at
    bool overflow = false;     // a bin reached the limit; processing stopped there
    bool stopped = false;      // the stop word was seen
};

// The bins are shared: the histogram thread adds to them while a caller may
// clear them. Every access below is a whole-word atomic one (relaxed); only
// the histogram thread adds, so an add is a load and a store, not a locked
// add. A clear that falls between the two is overwritten for that one bin.

// The highest of the 65536 bins.
std::uint32_t MaxBin(const std::uint32_t* bins);
// Sets `count` bins to zero.
void ClearBins(std::uint32_t* bins, std::size_t count);

// Adds the records to `bins` (65536 entries). With `stopOnOverflow`, stops
// right after the record whose bin reached `limit`. The stop word is polled
// every few thousand records (microseconds apart), not per record, so the
// loop stays at memory speed.

BinResult BinRecords(std::uint32_t* bins, const std::uint32_t* records, std::size_t count,
                     bool stopOnOverflow, std::uint32_t limit, const std::atomic<std::int32_t>* stop);

} // namespace vd470
