// Sorting records into the two histograms.
#include "histo_bin.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Checks vd470::BinRecords on hand-made record words and one array of 65536 counters, with channel
// 0 in the first 32768 and channel 1 in the rest. Rec packs the channel from bit 25, the bin from
// bit 10 and the sync count into the low ten bits, leaving bit 31 clear. The cases cover which
// records count, where a limit ends the work and what a stop word does.
std::uint32_t Rec(std::uint32_t ch, std::uint32_t bin, std::uint32_t nsync = 7)
{
    return (ch & 0x3F) << 25 | (bin & 0x7FFF) << 10 | (nsync & 0x3FF);
}

TEST(Binning, CountsOnlyPhotonsOfChannelsZeroAndOne)
{
    std::vector<std::uint32_t> bins(65536, 0);
    const std::vector<std::uint32_t> recs = {
        Rec(0, 5), Rec(1, 5), Rec(0, 32767), Rec(2, 5), 0x80000000u | Rec(0, 5), Rec(63, 1), Rec(0, 5)};
    const auto r = vd470::BinRecords(bins.data(), recs.data(), recs.size(), false, 0xFFFFFFFFu, nullptr);
    // Skipped records are processed too: all seven are passed over, but only four are counted.
    EXPECT_EQ(r.processed, recs.size());
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ(bins[5], 2u);
    EXPECT_EQ(bins[32768 + 5], 1u);
    EXPECT_EQ(bins[32767], 1u);
    std::uint64_t total = 0;
    for (auto b : bins)
        total += b;
    EXPECT_EQ(total, 4u);
}

TEST(Binning, StopsInTheRecordThatReachesTheLimit)
{
    std::vector<std::uint32_t> bins(65536, 0);
    std::vector<std::uint32_t> recs(10000, Rec(1, 100));
    const auto r = vd470::BinRecords(bins.data(), recs.data(), recs.size(), true, 100, nullptr);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.processed, 100u);
    EXPECT_EQ(bins[32768 + 100], 100u);
}

TEST(Binning, LimitCountsWhatTheBinsAlreadyHold)
{
    // Counts from earlier buffers: the bin reaches the limit after 5 more,
    // deep inside a long buffer of other bins.
    std::vector<std::uint32_t> bins(65536, 0);
    bins[32768 + 9] = 999995;
    std::vector<std::uint32_t> recs(20000, Rec(0, 3));
    // From 10000 on, even positions hit the nearly full bin. Its fifth hit is at index 10008, so
    // 10009 records are processed, and bin 3 holds 10000 plus the four odd positions between.
    for (std::size_t i = 10000; i < recs.size(); i += 2)
        recs[i] = Rec(1, 9);
    const auto r = vd470::BinRecords(bins.data(), recs.data(), recs.size(), true, 1000000, nullptr);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.processed, 10009u);
    EXPECT_EQ(bins[32768 + 9], 1000000u);
    EXPECT_EQ(bins[3], 10004u);
}

TEST(Binning, EndsWhenTheStopWordIsSet)
{
    std::vector<std::uint32_t> bins(65536, 0);
    std::vector<std::uint32_t> recs(10000, Rec(0, 1));
    // The word is set before the call, so not even the first record may be counted.
    std::atomic<std::int32_t> stop{1};
    const auto r = vd470::BinRecords(bins.data(), recs.data(), recs.size(), false, 0xFFFFFFFFu, &stop);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(bins[1], 0u);
}

} // namespace
