// Register fields the setters derive from their arguments.
#include "settings_internal.h"

#include <gtest/gtest.h>

namespace
{

struct OffsetCase {
    int offsetPs;
    double resPs;
    std::uint32_t field;
};
class ChannelOffset : public ::testing::TestWithParam<OffsetCase>
{
};
// The quotient is rounded down, not toward zero: -25 / 10 = -2.5 becomes -3 and gives 0xFFFD,
// while 25 / 10 becomes 2. Even -1 ps at 25 ps counts as a full step of -1.
TEST_P(ChannelOffset, FloorPlus0x10000)
{
    EXPECT_EQ(vd470::ChannelOffsetField(GetParam().offsetPs, GetParam().resPs), GetParam().field);
}
INSTANTIATE_TEST_SUITE_P(Cases, ChannelOffset,
                         ::testing::Values(OffsetCase{-25, 10, 0x10000 - 3}, OffsetCase{25, 10, 0x10002},
                                           OffsetCase{0, 25, 0x10000},
                                           OffsetCase{-99999, 10, 0x10000 - 10000},
                                           OffsetCase{99999, 10, 0x10000 + 9999},
                                           OffsetCase{-1, 25, 0xFFFF}));

TEST(HistoOffset, CodeAndRegisterLimit)
{
    std::uint32_t code = 0;
    // The offset is in nanoseconds and the resolution in picoseconds: 5 * 1000 / 10 = 500. At 25
    // ps the largest offset gives 4e9, just below 2^32.
    ASSERT_TRUE(vd470::HistoOffsetCode(5, 10, code));
    EXPECT_EQ(code, 500u);
    ASSERT_TRUE(vd470::HistoOffsetCode(100000000, 25, code));
    EXPECT_EQ(code, 4000000000u);
    EXPECT_FALSE(vd470::HistoOffsetCode(100000000, 10, code)); // 1e10 does not fit 32 bits
    EXPECT_EQ(code, 4000000000u);                              // left as it was
}

struct CfdCase {
    int major, minor, level, zc, wantLevel, wantZc;
};
class CfdFirmware : public ::testing::TestWithParam<CfdCase>
{
};
TEST_P(CfdFirmware, Adjustment)
{
    // The adjustment changes level and zc in place, so it works on a copy of the constant
    // parameter.
    CfdCase c = GetParam();
    vd470::AdjustCfdForFirmware(c.major, c.minor, c.level, c.zc);
    EXPECT_EQ(c.level, c.wantLevel);
    EXPECT_EQ(c.zc, c.wantZc);
}
// Firmware 1.3 moves the two extremes inward by one, 1.4 and later leave them, and values away
// from the extremes stay put even on 1.0.
INSTANTIATE_TEST_SUITE_P(Cases, CfdFirmware,
                         ::testing::Values(CfdCase{1, 3, -1200, -40, -1199, -39},
                                           CfdCase{1, 4, -1200, -40, -1200, -40},
                                           CfdCase{2, 0, -1200, -40, -1200, -40},
                                           CfdCase{1, 0, -1100, -20, -1100, -20}));

TEST(CfdTrigger, NegatedHalves)
{
    // The zero-cross fills the upper 16 bits and the level the lower 16, both with their sign
    // reversed.
    EXPECT_EQ(vd470::CfdTriggerWord(-1199, -39), (39u << 16) | 1199u);
    EXPECT_EQ(vd470::CfdTriggerWord(0, 0), 0u);
}

} // namespace
