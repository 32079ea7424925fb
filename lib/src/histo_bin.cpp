#include "histo_bin.h"

namespace vd470
{

namespace
{

constexpr std::size_t kStopPollStride = 4096;
constexpr std::size_t kAllBins = 65536;

inline std::uint32_t AddOne(std::uint32_t* bins, std::uint32_t k)
{
    std::atomic_ref<std::uint32_t> bin(bins[k]);
    const std::uint32_t v = bin.load(std::memory_order_relaxed) + 1;
    bin.store(v, std::memory_order_relaxed);
    return v;
}

inline void BinOne(std::uint32_t* bins, std::uint32_t r)
{
    if (RecordCounts(r)) AddOne(bins, RecordBin(r));
}

// Four records per step: their loads and increments overlap better than in
// a loop of one.
inline void BinPlain(std::uint32_t* bins, const std::uint32_t* rec, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t a = rec[i], b = rec[i + 1], c = rec[i + 2], d = rec[i + 3];
        BinOne(bins, a);
        BinOne(bins, b);
        BinOne(bins, c);
        BinOne(bins, d);
    }
    for (; i < n; ++i)
        BinOne(bins, rec[i]);
}

} // namespace

std::uint32_t MaxBin(const std::uint32_t* bins)
{
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < kAllBins; ++i) {
        // atomic_ref wants a non-const object; the bin is only read here.
        const std::uint32_t v =
            std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(bins[i])).load(std::memory_order_relaxed);
        m = v > m ? v : m;
    }
    return m;
}

void ClearBins(std::uint32_t* bins, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        std::atomic_ref<std::uint32_t>(bins[i]).store(0, std::memory_order_relaxed);
}

BinResult BinRecords(std::uint32_t* bins, const std::uint32_t* records, std::size_t count,
                     bool stopOnOverflow, std::uint32_t limit, const std::atomic<std::int32_t>* stop)
{
    BinResult res;
    // With stop on overflow, `highest` bounds every bin from above: a stride
    // of n records raises no bin by more than n, so strides that cannot reach
    // the limit run the plain loop and only the last strides check each bin.
    std::uint64_t highest = stopOnOverflow ? MaxBin(bins) : 0;
    std::size_t i = 0;
    while (i < count) {
        if (stop && stop->load(std::memory_order_relaxed) == 1) {
            res.stopped = true;
            break;
        }
        const std::size_t n = count - i < kStopPollStride ? count - i : kStopPollStride;
        if (!stopOnOverflow || highest + n < limit) {
            BinPlain(bins, records + i, n);
            highest += n;
            i += n;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t r = records[i + k];
            if (!RecordCounts(r)) continue;
            if (AddOne(bins, RecordBin(r)) >= limit) {
                res.processed = i + k + 1;
                res.overflow = true;
                return res;
            }
        }
        i += n;
    }
    res.processed = i;
    return res;
}

} // namespace vd470
