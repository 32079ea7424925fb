// The setters end to end: ranges, model and mode refusals, and what reaches
// the simulated board's registers.
#include "measure_fixture.h"

#include <functional>
#include <memory>

namespace
{

using vd470::DevRecord;

// The default board: constant-fraction model, two channels, firmware 2.05,
// 25 ps base resolution, dead-time capable.
class CfdSettings : public ::testing::Test
{
  protected:
    // One device serves the whole suite, so registers and record fields carry over from test to
    // test. A test that changes the divider, binning, offset or timing mode sets it back at its
    // end.
    static void SetUpTestSuite() { fx = std::make_unique<DeviceFixture>("", VD470_MODE_HIST); }
    static void TearDownTestSuite() { fx.reset(); }
    // A fatal failure here keeps the test body from running, so the bodies may use the device
    // without checking it again.
    void SetUp() override { ASSERT_DEVICE_READY(*fx); }
    static int dev() { return fx->dev(); }
    static inline std::unique_ptr<DeviceFixture> fx;
};

// The call is held as std::function and not as a plain pointer because one row captures a local
// variable.
struct RangeCase {
    const char* call;
    std::function<int(int)> run;
};

TEST_F(CfdSettings, ArgumentsOutsideTheirRangesAreRefusedBeforeAnything)
{
    // The histogram length row passes a real address, so its refusal comes from the code 6 and not
    // from a null pointer.
    int len = 0;
    const RangeCase cases[] = {
        {"SyncDiv 0", [](int d) { return VD470_SetSyncDiv(d, 0); }},
        {"SyncDiv 9", [](int d) { return VD470_SetSyncDiv(d, 9); }},
        {"SyncCFD level 1", [](int d) { return VD470_SetSyncCFD(d, 1, -10); }},
        {"SyncCFD level -1201", [](int d) { return VD470_SetSyncCFD(d, -1201, -10); }},
        {"SyncCFD zc -41", [](int d) { return VD470_SetSyncCFD(d, -100, -41); }},
        {"SyncCFD zc 1", [](int d) { return VD470_SetSyncCFD(d, -100, 1); }},
        {"InputCFD channel -1", [](int d) { return VD470_SetInputCFD(d, -1, -100, -10); }},
        {"SyncEdgeTrg level 1201", [](int d) { return VD470_SetSyncEdgeTrg(d, 1201, 0); }},
        {"SyncEdgeTrg edge 2", [](int d) { return VD470_SetSyncEdgeTrg(d, 0, 2); }},
        {"InputEdgeTrg level -1201", [](int d) { return VD470_SetInputEdgeTrg(d, 0, -1201, 0); }},
        {"InputDeadTime code 8", [](int d) { return VD470_SetInputDeadTime(d, 0, 8); }},
        {"InputDeadTime code -1", [](int d) { return VD470_SetInputDeadTime(d, 0, -1); }},
        {"SyncChannelOffset 100000", [](int d) { return VD470_SetSyncChannelOffset(d, 100000); }},
        {"InputChannelOffset -100000", [](int d) { return VD470_SetInputChannelOffset(d, 0, -100000); }},
        {"InputChannelEnable channel -1", [](int d) { return VD470_SetInputChannelEnable(d, -1, 1); }},
        {"TimingMode 2", [](int d) { return VD470_SetTimingMode(d, 2); }},
        {"Binning -1", [](int d) { return VD470_SetBinning(d, -1); }},
        {"Offset -1", [](int d) { return VD470_SetOffset(d, -1); }},
        {"Offset 100000001", [](int d) { return VD470_SetOffset(d, 100000001); }},
        {"HistoLen 6", [&len](int d) { return VD470_SetHistoLen(d, 6, &len); }},
        {"StopOverflow 2", [](int d) { return VD470_SetStopOverflow(d, 2, 10); }},
        {"StopOverflow limit 0", [](int d) { return VD470_SetStopOverflow(d, 1, 0); }},
        {"MeasControl 7", [](int d) { return VD470_SetMeasControl(d, 7, 0, 0); }},
        {"MeasControl start edge 2", [](int d) { return VD470_SetMeasControl(d, 0, 2, 0); }},
        {"TriggerOutput 16777216", [](int d) { return VD470_SetTriggerOutput(d, 16777216); }},
        {"TriggerOutput -1", [](int d) { return VD470_SetTriggerOutput(d, -1); }},
        {"MarkerEdges 2", [](int d) { return VD470_SetMarkerEdges(d, 0, 0, 0, 2); }},
        {"MarkerEnable -1", [](int d) { return VD470_SetMarkerEnable(d, -1, 0, 0, 0); }},
        {"MarkerHoldoff 25501", [](int d) { return VD470_SetMarkerHoldoffTime(d, 25501); }},
        {"device 8", [](int) { return VD470_SetBinning(8, 0); }},
        {"device -1", [](int) { return VD470_SetSyncDiv(-1, 1); }},
    };
    // Refused before the call lock: even a held lock gives -17.
    fx->rec().callLock = 1;
    for (const auto& c : cases)
        EXPECT_EQ(c.run(dev()), VD470_ERROR_INVALID_ARGUMENT) << c.call;
    // The device is shared, so a lock left held would make the following tests fail with the
    // locked error.
    fx->rec().callLock = 0;
}

TEST_F(CfdSettings, SyncDividerCodesAndAnUnevenDivider)
{
    // The register holds the power of two, not the divider: 8 = 2^3 is stored as 3. The record
    // keeps the divider itself.
    const std::pair<int, std::uint32_t> codes[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};
    for (auto [div, code] : codes) {
        ASSERT_EQ(VD470_SetSyncDiv(dev(), div), 0) << div;
        EXPECT_EQ(fx->reg(0x61, 1) & 3u, code) << div;
        EXPECT_EQ(fx->rec().syncDiv, div);
    }
    // 3 lies between the accepted limits but has no code. The refusal leaves the record at 8, the
    // last value that was set.
    EXPECT_EQ(VD470_SetSyncDiv(dev(), 3), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(fx->rec().syncDiv, 8);
    EXPECT_EQ(fx->rec().callLock.load(), 0); // taken and given back
    EXPECT_EQ(VD470_SetSyncDiv(dev(), 1), 0);
}

TEST_F(CfdSettings, EdgeTriggerSettingsAreRefusedOnThisModel)
{
    // The arguments are within range, so the model is what is refused, and the recorded level
    // keeps its initial 0.
    EXPECT_EQ(VD470_SetSyncEdgeTrg(dev(), -100, 0), VD470_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(VD470_SetInputEdgeTrg(dev(), 0, -100, 0), VD470_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(fx->rec().syncEdgeLevel, 0);
}

TEST_F(CfdSettings, ConstantFractionValuesReachTheTriggerRegisters)
{
    ASSERT_EQ(VD470_SetSyncCFD(dev(), -1200, -40), 0); // firmware 2.05: no adjustment
    EXPECT_EQ(fx->reg(0x118), (40u << 16) | 1200u);
    ASSERT_EQ(VD470_SetInputCFD(dev(), 1, -350, -7), 0);
    // The trigger words lie four bytes apart, with the sync at 0x118 and input 0 at 0x11C, so
    // channel 1 is at 0x120. The record keeps the signed values while the register holds them
    // negated.
    EXPECT_EQ(fx->reg(0x120), (7u << 16) | 350u);
    EXPECT_EQ(fx->rec().inputCfdLevel[1], -350);
    EXPECT_EQ(fx->rec().inputCfdZeroCross[1], -7);
    EXPECT_EQ(VD470_SetInputCFD(dev(), 2, -350, -7), VD470_ERROR_INVALID_ARGUMENT);
}

TEST_F(CfdSettings, DeadTimeCommand)
{
    ASSERT_EQ(VD470_SetInputDeadTime(dev(), 1, 5), 0);
    // The low byte carries the dead-time code 5, and the byte above it reads 2 for channel 1.
    EXPECT_EQ(fx->reg(0x170) & 0xFFFFu, 5u | (2u << 8));
}

TEST_F(CfdSettings, ChannelOffsetsEnablesBinningOffsetAndTriggerOutput)
{
    ASSERT_EQ(VD470_SetSyncChannelOffset(dev(), -25), 0); // 25 ps: code -1
    EXPECT_EQ(fx->reg(0x6C) & 0x1FFFFu, 0xFFFFu);
    ASSERT_EQ(VD470_SetSyncChannelOffset(dev(), -26), 0); // floor(-1.04) = -2
    EXPECT_EQ(fx->reg(0x6C) & 0x1FFFFu, 0xFFFEu);
    ASSERT_EQ(VD470_SetInputChannelOffset(dev(), 1, 100), 0);
    // 100 ps / 25 ps = 4 steps above the zero point 0x10000.
    EXPECT_EQ(fx->reg(0x74) & 0x1FFFFu, 0x10004u);
    EXPECT_EQ(VD470_SetInputChannelOffset(dev(), 2, 100), VD470_ERROR_INVALID_ARGUMENT);

    ASSERT_EQ(VD470_SetInputChannelEnable(dev(), 0, 0), 0);
    // Input 0 is bit 1 and input 1 is bit 2; bit 0 stays set throughout. Switching input 0 off
    // turns 7 into 5, and switching both off leaves 1.
    EXPECT_EQ(fx->reg(0x55, 1) & 7u, 5u);
    ASSERT_EQ(VD470_SetInputChannelEnable(dev(), 1, 0x100), 0); // only bit 0 of the low byte counts
    EXPECT_EQ(fx->reg(0x55, 1) & 7u, 1u);
    ASSERT_EQ(VD470_SetInputChannelEnable(dev(), 0, 0x101), 0);
    ASSERT_EQ(VD470_SetInputChannelEnable(dev(), 1, 1), 0);
    EXPECT_EQ(fx->reg(0x55, 1) & 7u, 7u);

    // 21 is the highest binning accepted. The refused 22 must leave the recorded value alone, and
    // the last call restores 0 for the tests that share the board.
    ASSERT_EQ(VD470_SetBinning(dev(), 21), 0);
    EXPECT_EQ(fx->reg(0x62, 1) & 0x1Fu, 21u);
    EXPECT_EQ(VD470_SetBinning(dev(), 22), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(fx->rec().binning, 21);
    ASSERT_EQ(VD470_SetBinning(dev(), 0), 0);

    ASSERT_EQ(VD470_SetOffset(dev(), 5), 0);
    EXPECT_EQ(fx->reg(0x78), 200u); // 5000 ps / 25 ps
    // 100000000 ns is 1e11 ps, and 1e11 / 25 = 4e9 fits the 32-bit register. The same offset is
    // refused on a 10 ps board.
    ASSERT_EQ(VD470_SetOffset(dev(), 100000000), 0);
    EXPECT_EQ(fx->reg(0x78), 4000000000u);
    ASSERT_EQ(VD470_SetOffset(dev(), 0), 0);

    ASSERT_EQ(VD470_SetTriggerOutput(dev(), 1000), 0);
    // Bit 24 accompanies a nonzero period. A period of 0 clears that bit together with the count.
    EXPECT_EQ(fx->reg(0xA4) & 0x1FFFFFFu, 1000u | (1u << 24));
    ASSERT_EQ(VD470_SetTriggerOutput(dev(), 0), 0);
    EXPECT_EQ(fx->reg(0xA4) & 0x1FFFFFFu, 0u);
    EXPECT_EQ(fx->rec().trigOutPeriod, 0);
}

TEST_F(CfdSettings, HistogramLengthStopOverflowAndMeasControl)
{
    int len = 0;
    // The length is 1024 shifted left by the code: code 5 gives 1024 * 32 = 32768.
    ASSERT_EQ(VD470_SetHistoLen(dev(), 5, &len), 0);
    EXPECT_EQ(len, 32768);
    ASSERT_EQ(VD470_SetHistoLen(dev(), 0, &len), 0);
    EXPECT_EQ(len, 1024);
    // Code 1 is valid, so the null pointer causes the refusal, and it comes before the length is
    // stored: the record stays at 1024 and does not become 2048.
    EXPECT_EQ(VD470_SetHistoLen(dev(), 1, nullptr), VD470_ERROR_INVALID_MEMORY);
    EXPECT_EQ(fx->rec().histoLen, 1024);

    // The limit may use the full 32 bits, so it must not pass through a signed int.
    ASSERT_EQ(VD470_SetStopOverflow(dev(), 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(fx->rec().overflowLimit, 0xFFFFFFFFu);
    EXPECT_EQ(VD470_SetStopOverflow(dev(), 0, 1), 0);

    EXPECT_EQ(VD470_SetMeasControl(dev(), 5, 0, 0), VD470_ERROR_INVALID_ARGUMENT); // continuous mode only
    ASSERT_EQ(VD470_SetMeasControl(dev(), 4, 0, 1), 0);
    EXPECT_EQ(fx->rec().measControl, 4);
    EXPECT_EQ(fx->rec().startEdge, 0);
    EXPECT_EQ(fx->rec().stopEdge, 1);
    ASSERT_EQ(VD470_SetMeasControl(dev(), 0, 1, 1), 0);
}

TEST_F(CfdSettings, MarkersBelongToTheTimeTaggedModes)
{
    // The marker arguments are valid, and the histogramming mode is what is refused. The holdoff
    // time is accepted in this mode all the same.
    EXPECT_EQ(VD470_SetMarkerEdges(dev(), 1, 0, 1, 0), VD470_ERROR_INVALID_MODE);
    EXPECT_EQ(VD470_SetMarkerEnable(dev(), 1, 1, 1, 1), VD470_ERROR_INVALID_MODE);
    // The register counts in steps of 100 and rounds down, so 199 becomes 1 and the record keeps
    // that 1, not the 199. 25500 gives 255, the most one byte can hold.
    ASSERT_EQ(VD470_SetMarkerHoldoffTime(dev(), 199), 0);
    EXPECT_EQ(fx->reg(0x5B, 1), 1u);
    EXPECT_EQ(fx->rec().markerHoldoff, 1);
    ASSERT_EQ(VD470_SetMarkerHoldoffTime(dev(), 25500), 0);
    EXPECT_EQ(fx->reg(0x5B, 1), 255u);
}

TEST_F(CfdSettings, TimingModeSwitchesTheBaseResolution)
{
    ASSERT_EQ(VD470_SetTimingMode(dev(), 1), 0);
    double res = 0;
    ASSERT_EQ(VD470_GetResolution(dev(), &res), 0);
    EXPECT_DOUBLE_EQ(res, 1000.0);
    EXPECT_EQ(fx->reg(0x12C) & 1u, 1u);
    // Going back to mode 0 shows that the change can be undone, and it gives the shared device its
    // 25 ps back for the other tests.
    ASSERT_EQ(VD470_SetTimingMode(dev(), 0), 0);
    ASSERT_EQ(VD470_GetResolution(dev(), &res), 0);
    EXPECT_DOUBLE_EQ(res, 25.0);
}

TEST_F(CfdSettings, AHeldDeviceRefusesAtOnceAndChangesNothing)
{
    const int before = fx->rec().binning;
    fx->rec().callLock = 1; // another caller is inside an export of this device
    EXPECT_EQ(VD470_SetBinning(dev(), before + 1), VD470_ERROR_DEVICE_LOCKED);
    EXPECT_EQ(VD470_SetTimingMode(dev(), 1), VD470_ERROR_DEVICE_LOCKED);
    // The lock is tested before anything is stored, so both record fields keep their values. The
    // refused calls must not clear the lock either, since they did not take it.
    EXPECT_EQ(fx->rec().binning, before);
    EXPECT_EQ(fx->rec().timingMode, 0);
    EXPECT_EQ(fx->rec().callLock.load(), 1); // the holder's lock stays
    fx->rec().callLock = 0;
}

// Boards of other kinds, each on a machine of its own.
TEST(EdgeTriggerSettings, LevelsAndEdgesOnTheEdgeTriggerModel)
{
    DeviceFixture fx("[board 0]\nmodel = C\nchannels = 1\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    EXPECT_EQ(VD470_SetSyncCFD(d, -100, -10), VD470_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(VD470_SetInputCFD(d, 0, -100, -10), VD470_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(VD470_SetTimingMode(d, 1), VD470_ERROR_UNSUPPORTED_FUNCTION);
    // The dead-time code 3 is in range. Its refusal has an error code of its own, different from
    // that of the calls this model does not support.
    EXPECT_EQ(VD470_SetInputDeadTime(d, 0, 3), VD470_ERROR_INVALID_OPTION);

    ASSERT_EQ(VD470_SetSyncEdgeTrg(d, -300, 1), 0);
    EXPECT_EQ(fx.reg(0x118) & 0xFFFFu, 0xFED4u); // -300 as 16 bits
    // Bit 0 is the sync edge and bit 1 that of input 0. Rising on both gives 3, and setting the
    // sync back to falling must clear bit 0 alone, leaving 2.
    EXPECT_EQ(fx.reg(0x66, 1) & 7u, 1u);
    ASSERT_EQ(VD470_SetInputEdgeTrg(d, 0, 250, 1), 0);
    EXPECT_EQ(fx.reg(0x11C) & 0xFFFFu, 250u);
    EXPECT_EQ(fx.reg(0x66, 1) & 7u, 3u);
    EXPECT_EQ(fx.rec().inputEdgeLevel[0], 250);
    EXPECT_EQ(VD470_SetInputEdgeTrg(d, 1, 250, 1), VD470_ERROR_INVALID_ARGUMENT); // one channel only
    ASSERT_EQ(VD470_SetSyncEdgeTrg(d, -300, 0), 0);
    EXPECT_EQ(fx.reg(0x66, 1) & 7u, 2u);
}

TEST(OldFirmwareSettings, ExtremeConstantFractionValuesAreMovedInside)
{
    DeviceFixture fx("[board 0]\nrevision = 0\nfirmware = 1.03\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    ASSERT_EQ(VD470_SetSyncCFD(fx.dev(), -1200, -40), 0);
    EXPECT_EQ(fx.rec().syncCfdLevel, -1199);
    EXPECT_EQ(fx.rec().syncCfdZeroCross, -39);
    EXPECT_EQ(fx.reg(0x118), (39u << 16) | 1199u);
    // The two values are adjusted separately: the level -1200 moves to -1199 while the zero-cross
    // -20, which is no extreme, stays.
    ASSERT_EQ(VD470_SetInputCFD(fx.dev(), 0, -1200, -20), 0);
    EXPECT_EQ(fx.reg(0x11C), (20u << 16) | 1199u);
}

TEST(FineResolutionSettings, OffsetsBeyondTheRegisterAndAFailedTimingMode)
{
    DeviceFixture fx("[board 0]\nbase_resolution_ps = 10\nlong_range_resolution_ps = 250\n", VD470_MODE_HIST);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    ASSERT_EQ(VD470_SetSyncChannelOffset(d, -25), 0); // the worked example: code -3
    EXPECT_EQ(fx.reg(0x6C) & 0x1FFFFu, 0x10000u - 3u);

    // 42949672 * 1000 / 10 = 4294967200, and one nanosecond more would give 4294967300, above the
    // limit of 4294967295. The offset that is refused next is within the argument range, so the
    // limit depends on the resolution, and both record and register keep the earlier value.
    ASSERT_EQ(VD470_SetOffset(d, 42949672), 0); // the largest that fits at 10 ps
    EXPECT_EQ(fx.reg(0x78), 4294967200u);
    EXPECT_EQ(VD470_SetOffset(d, 100000000), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(fx.rec().offset, 42949672);
    EXPECT_EQ(fx.reg(0x78), 4294967200u);

    EXPECT_EQ(VD470_SetTimingMode(d, 1), VD470_ERROR_STATUS_FAIL); // 250 ps is no long-range value
    // A failed switch is not rolled back in the record: the new mode is already stored while the
    // resolution is still the old 10 ps. After this error the mode field alone does not tell which
    // resolution applies.
    EXPECT_EQ(fx.rec().timingMode, 1);
    EXPECT_DOUBLE_EQ(fx.rec().baseResolution, 10.0);
}

TEST(TimeTaggedSettings, MarkersAndHistogramLengthInT3)
{
    DeviceFixture fx("", VD470_MODE_T3);
    ASSERT_DEVICE_READY(fx);
    const int d = fx.dev();
    int len = 0;
    EXPECT_EQ(VD470_SetHistoLen(d, 5, &len), VD470_ERROR_INVALID_MODE);
    EXPECT_EQ(fx.reg(0x60, 1), 0xFFu); // initialised: all four enabled, rising
    // The edges occupy the upper four bits and the enables the lower four. Markers one and three
    // rising give 0101, so 0xFF becomes 0x5F. Enabling the second marker alone then gives 0010
    // below and leaves the edges untouched, hence 0x52.
    ASSERT_EQ(VD470_SetMarkerEdges(d, 1, 0, 1, 0), 0);
    EXPECT_EQ(fx.rec().markerEdges, 5);
    EXPECT_EQ(fx.reg(0x60, 1), 0x5Fu);
    ASSERT_EQ(VD470_SetMarkerEnable(d, 0, 1, 0, 0), 0);
    EXPECT_EQ(fx.reg(0x60, 1), 0x52u);
}

} // namespace
