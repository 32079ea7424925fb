// The warning computation, its texts and the sync period's pair selection.
#include "rates_calc.h"
#include "warnings_calc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using vd470::WarningInputs;

// A two-channel constant-fraction board in histogramming mode, 10 ps, binning
// 0, 1024 bins, no offset, inputs at a moderate rate.
WarningInputs Base(int mode, double syncRate, int divider)
{
    // Two channels at 1000 counts each give a sum well above zero and well below the high-rate
    // limit, so an edited row shows the effect of its own edit.
    WarningInputs in;
    in.measMode = mode;
    in.modelCode = 1;
    in.timingMode = 0;
    // The rate arrives as a double so that rows can be written as 5e7 or 3.95e7. The largest one
    // used, 5e8, still fits an int.
    in.syncRate = static_cast<int>(syncRate);
    in.syncDivider = divider;
    in.numChannels = 2;
    in.inputRates[0] = 1000;
    in.inputRates[1] = 1000;
    in.baseResolutionPs = 10;
    in.binning = 0;
    in.histoLen = 1024;
    return in;
}

// A bit named in neither mask is left unchecked. The row "hist R=5e7 D=1" demands 0x1004 and
// forbids 0x200, so a result that also carries 0x400 passes.
struct WarnCase {
    const char* name;
    WarningInputs in;
    std::uint32_t mustHave;
    std::uint32_t mustLack;
};

class WarningComputation : public ::testing::TestWithParam<WarnCase>
{
};

// All bits of mustHave have to be present together, while a single bit of mustLack is enough to
// fail. The mask 0 in either place makes that half of the test pass for every result.
TEST_P(WarningComputation, SetsAndLeavesBits)
{
    const WarnCase& c = GetParam();
    const std::uint32_t bits = vd470::ComputeWarnings(c.in);
    EXPECT_EQ(bits & c.mustHave, c.mustHave) << c.name << " got 0x" << std::hex << bits;
    EXPECT_EQ(bits & c.mustLack, 0u) << c.name << " got 0x" << std::hex << bits;
}

// The inputs are taken by value, so an edit changes a copy and not another row. The edit is a
// plain function pointer, which a lambda converts to only if it captures nothing.
WarningInputs With(WarningInputs in, void (*edit)(WarningInputs&))
{
    edit(in);
    return in;
}

// The ratio rows raise input 0 to 60000, which is 6% of the 1e6 sync rate, against 0.1% for the
// untouched 1000. In the T3 rows the span is 32768 * 10 ps = 327.68 ns although Base leaves
// histoLen at 1024: it covers the 100 ns period of 1e7 but not the 1 us period of 1e6.
const WarnCase kWarnCases[] = {
    {"hist R=0 silent inputs",
     With(Base(0, 0, 1), [](WarningInputs& i) { i.inputRates[0] = i.inputRates[1] = 0; }), 0x1 | 0x10,
     0x2 | 0x4 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x100},
    {"hist R=0 divider 8 still only 0x1", With(Base(0, 0, 8), [](WarningInputs& i) { i.offsetNs = 5; }), 0x1,
     0x2 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x10},
    {"hist R=5e7 D=1", Base(0, 5e7, 1), 0x4 | 0x1000, 0x200},
    // The rate test divides by the divider: 5e7 / 8 is fine, 5e8 / 8 is not.
    {"hist R=5e7 D=8", Base(0, 5e7, 8), 0, 0x4 | 0x1000},
    {"hist R=5e8 D=8", Base(0, 5e8, 8), 0x4, 0x1000},
    {"hist R=1e6 D=2", Base(0, 1e6, 2), 0x200, 0x4 | 0x1000},
    {"hist R=3.95e7 D=2", Base(0, 3.95e7, 2), 0, 0x200 | 0x4},
    {"hist R=50 very low", Base(0, 50, 1), 0x2, 0x1},
    {"hist span 10.24 ns below 1 us", Base(0, 1e6, 1), 0x400, 0x800},
    {"hist offset 5 ns R=2e8", With(Base(0, 2e8, 1), [](WarningInputs& i) { i.offsetNs = 5; }),
     0x800 | 0x4 | 0x1000, 0x400},
    {"cfd timing 0 ratio over 5%", With(Base(0, 1e6, 1), [](WarningInputs& i) { i.inputRates[0] = 60000; }),
     0x100, 0},
    {"cfd timing 1 no ratio",
     With(Base(0, 1e6, 1),
          [](WarningInputs& i) {
              i.inputRates[0] = 60000;
              // The rates are those of the row above that must set 0x100, so the timing mode alone
              // accounts for the missing bit.
              i.timingMode = 1;
          }),
     0, 0x100},
    {"edge model no ratio",
     With(Base(0, 1e6, 1),
          [](WarningInputs& i) {
              i.inputRates[0] = 60000;
              // Timing mode stays 0 here, which shows that the ratio test depends on the model as
              // well.
              i.modelCode = 2;
          }),
     0, 0x100},
    {"inputs too high",
     With(Base(0, 1e6, 1), [](WarningInputs& i) { i.inputRates[0] = i.inputRates[1] = 20000000; }), 0x40,
     0x10},
    {"no channels", With(Base(0, 1e6, 1), [](WarningInputs& i) { i.numChannels = 0; }), 0x10, 0},
    {"counts dropped", With(Base(0, 1e6, 1), [](WarningInputs& i) { i.countsDropped = true; }), 0x2000, 0},
    {"T3 span of 32768 bins covers 100 ns", Base(3, 1e7, 1), 0, 0x400},
    {"T3 span of 327.68 ns below 1 us", Base(3, 1e6, 1), 0x400, 0},
    {"T2 R=1e6 D=2", Base(2, 1e6, 2), 0x200, 0x400 | 0x2 | 0x4},
    {"T2 only its bits",
     With(Base(2, 0, 1),
          [](WarningInputs& i) {
              // With a sync rate of 0 a histogramming row gets 0x1; in T2 the same zero must leave
              // that bit clear.
              i.inputRates[0] = 60000;
              i.countsDropped = true;
          }),
     0x2000, 0x1 | 0x2 | 0x100 | 0x400 | 0x800 | 0x1000},
    {"T2 too high", Base(2, 6e7, 1), 0x4, 0x1000},
    {"divider never set counts as 1", Base(2, 5e7, 0), 0x4, 0x200},
};

INSTANTIATE_TEST_SUITE_P(Cases, WarningComputation, ::testing::ValuesIn(kWarnCases));

TEST(WarningComputation, ContinuousModeSetsNothing)
{
    // A zero sync rate, no channels and dropped counts set 0x1, 0x10 and 0x2000 in the
    // histogramming rows. The comparison is with exactly 0, so no bit at all may appear in mode 8.
    WarningInputs in = Base(8, 0, 1);
    in.numChannels = 0;
    in.countsDropped = true;
    EXPECT_EQ(vd470::ComputeWarnings(in), 0u);
}

TEST(WarningsText, OrderAndPercentSign)
{
    // The fill is not zero, so the string built from it ends where the formatter put its own
    // terminator.
    std::vector<char> out(16384, 'x');
    // 0x1400 is 0x1000 (divider) plus 0x400 (span). The divider text must come first although its
    // bit is the higher one, so the order of the texts is not the order of the bits.
    ASSERT_EQ(vd470::FormatWarningsText(0x1400, out.data(), out.size()), 0);
    const std::string text(out.data());
    const auto small =
        text.find("WARNING_DIVIDER_TOO_SMALL: \nThe sync divider is too small for the \ncurrent "
                  "sync rate.  \n\n\n");
    const auto span = text.find("WARNING_TIME_SPAN_TOO_SMALL: ");
    ASSERT_NE(small, std::string::npos);
    ASSERT_NE(span, std::string::npos);
    EXPECT_EQ(small, 0u);
    EXPECT_LT(small, span);

    // The same area is used again without clearing. The exact comparison therefore also shows that
    // the new text starts at the front and is terminated, and that the percent sign comes out
    // once.
    ASSERT_EQ(vd470::FormatWarningsText(0x100, out.data(), out.size()), 0);
    EXPECT_STREQ(out.data(),
                 "WARNING_INPT_RATE_RATIO: \nThe pulse rate ratio R(ch)/R(sync) is over 5% \nfor at "
                 "least one input channel. \nThis may cause pile-up and deadtime artefacts.  \n\n\n");
}

TEST(WarningsText, UnknownBitsWriteNothing)
{
    char out[64];
    std::memset(out, 'x', sizeof out);
    // None of these four bits has a text. The call still succeeds but does not even write a
    // terminator, so a caller has to prepare the area before reading it as a string.
    EXPECT_EQ(vd470::FormatWarningsText(0x8 | 0x20 | 0x80 | 0x4000, out, sizeof out), 0);
    EXPECT_EQ(out[0], 'x');
}

TEST(WarningsText, AllBitsFitAndTooSmallAreaIsRefused)
{
    std::vector<char> out(16384);
    // 0x3FFF covers bits 0 to 13, including the textless 0x8, 0x20 and 0x80, which must not
    // disturb the others.
    ASSERT_EQ(vd470::FormatWarningsText(0x3FFF, out.data(), out.size()), 0);
    const std::string all(out.data());
    const std::string last = "WARNING_COUNTS_DROPPED: ";
    ASSERT_NE(all.find(last), std::string::npos);
    EXPECT_GT(all.find(last), all.find("WARNING_OFFSET_UNNECESSARY: "));
    EXPECT_EQ(all.find("WARNING_SYNC_RATE_ZERO: "), 0u);
    EXPECT_EQ(vd470::FormatWarningsText(0x3FFF, out.data(), 100), -20);
}

struct PeriodCase {
    std::uint64_t a, b, c, mean;
};
class SyncPeriodMean : public ::testing::TestWithParam<PeriodCase>
{
};
// The two closest readings are averaged with the fraction dropped: 1000 and 1001 give 2001 / 2 =
// 1000. If no pair is close enough the result is 0. The last row sums to 0x200000000, so the
// addition has to be done in 64 bits.
TEST_P(SyncPeriodMean, ClosestPair)
{
    const PeriodCase& p = GetParam();
    EXPECT_EQ(vd470::SyncPeriodMean(p.a, p.b, p.c), p.mean);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncPeriodMean,
    ::testing::Values(PeriodCase{1000, 1002, 5000, 1001}, PeriodCase{5000, 1000, 1003, 1001}, // second pair
                      PeriodCase{1000, 9000, 1001, 1000},                                     // third pair
                      PeriodCase{1000, 1002, 1004, 1001},             // tie: earlier pair
                      PeriodCase{0, 3000000000ull, 6000000000ull, 0}, // all too far apart
                      PeriodCase{0x0FFFFFFFFull, 0x100000001ull, 50, 0x100000000ull}));

TEST(RateMeters, RegisterAndCounterFields)
{
    // The six top bits are dropped and the remaining 123456 is multiplied by 10.
    EXPECT_EQ(vd470::RateFromRegister(0xFC000000u | 123456u), 1234560);
    // The low word is used whole. From the second word the final digit 3 lands in bits 32 and 33,
    // and the set bits above that digit are discarded.
    EXPECT_EQ(vd470::SyncPeriodReading(0xFFFFFFFFu, 0xFFFFFFF3u), 0x3FFFFFFFFull);
    // Each binning step doubles the width: 25 * 2^3 = 200.
    EXPECT_DOUBLE_EQ(vd470::ResolutionPs(25, 3), 200);
}

} // namespace
