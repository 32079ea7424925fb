/*
 * Builds 32-bit records from their fields and checks that the tttr accessors take them apart
 * again. The helper Rec packs the words for the first three tests. The last test instead looks up
 * record types and holds the masks of the table against the same layout.
 */
#include "vdcore/tttr_records.h"

#include <gtest/gtest.h>

namespace
{

std::uint32_t Rec(bool special, std::uint32_t ch, std::uint32_t low25)
{
    // Nothing is masked here: ch must stay below 64 and low25 below 2^25, or their bits run into
    // the field above.
    return (special ? 0x80000000u : 0u) | (ch << 25) | low25;
}

TEST(TttrRecords, T3Fields)
{
    const std::uint32_t r = Rec(false, 1, (12345u << 10) | 777u);
    EXPECT_FALSE(tttr::IsSpecial(r));
    EXPECT_EQ(tttr::Channel(r), 1u);
    EXPECT_EQ(tttr::T3DTime(r), 12345u);
    EXPECT_EQ(tttr::T3NSync(r), 777u);
    EXPECT_FALSE(tttr::IsInvalidPhoton(r, 2));
    EXPECT_TRUE(tttr::IsInvalidPhoton(Rec(false, 2, 0), 2));
    EXPECT_FALSE(tttr::IsInvalidPhoton(Rec(true, 2, 0), 2));
}

TEST(TttrRecords, OverflowAdvance)
{
    struct Case {
        std::uint32_t field;
        std::uint64_t t3, t2;
    };
    // A field of 0 still counts as one wrap, while 5 gives 5 * 1024 = 5120 in T3.
    const Case cases[] = {{0, 1024, 33554432}, {5, 5120, 5 * 33554432ull}, {1, 1024, 33554432}};
    for (const Case& c : cases) {
        const std::uint32_t r = Rec(true, 63, c.field);
        EXPECT_TRUE(tttr::IsOverflow(r));
        EXPECT_EQ(tttr::T3OverflowAdvance(r), c.t3);
        EXPECT_EQ(tttr::T2OverflowAdvance(r), c.t2);
    }
    EXPECT_FALSE(tttr::IsOverflow(Rec(false, 63, 0)));
}

TEST(TttrRecords, MarkersAndSync)
{
    const std::uint32_t m = Rec(true, 3, 100);
    EXPECT_TRUE(tttr::IsMarker(m));
    EXPECT_EQ(tttr::Markers(m), 0x3u); // markers 1 and 2
    // Channel 0 with the special bit is no marker; in T2 it is a sync event.
    EXPECT_FALSE(tttr::IsMarker(Rec(true, 0, 0)));
    EXPECT_TRUE(tttr::IsT2Sync(Rec(true, 0, 99)));
    EXPECT_EQ(tttr::T2Time(Rec(true, 0, 0x1FFFFFF)), 0x1FFFFFFu);
    EXPECT_FALSE(tttr::IsMarker(Rec(true, 16, 0)));
}

TEST(TttrRecords, TypeTable)
{
    ASSERT_NE(TTTR_FindRecordType(kRecTypeT3F), nullptr);
    EXPECT_STREQ(TTTR_FindRecordType(kRecTypeT3F)->name, "Valdorix 470F T3");
    EXPECT_EQ(TTTR_FindRecordType(kRecTypeT2C)->wrapAround, 33554432u);
    EXPECT_EQ(TTTR_FindRecordType(kRecTypeT3C)->timeMask, 0x01FFFC00u);
    EXPECT_EQ(TTTR_FindRecordType(0x12345678u), nullptr);
    // The masks of each entry are the accessors' fields.
    for (const auto& t : g_TTTRRecordTypes) {
        const std::uint32_t all = 0xFFFFFFFFu;
        EXPECT_EQ((all & t.channelMask) >> t.channelShift, 0x3Fu);
        // An entry with a zero syncMask has no sync field to compare.
        if (t.syncMask) {
            EXPECT_EQ(tttr::T3NSync(all), (all & t.syncMask) >> t.syncShift);
        }
        EXPECT_EQ(t.bitsPerRecord, 32u);
    }
}

} // namespace
