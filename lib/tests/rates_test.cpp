// Rate meters, sync period, resolution and the warning word end to end.
#include "measure_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

// Reads a rate meter until its first gate (0.1 s) has closed.
int SettledSyncRate(int dev)
{
    int rate = 0;
    for (int i = 0; i < 500 && rate == 0; ++i) {
        EXPECT_EQ(VD470_GetSyncRate(dev, &rate), 0);
        if (rate == 0) vdwin::Sleep(5);
    }
    return rate;
}

class Rates : public ::testing::Test
{
  protected:
    // Sync 10 MHz, 4e5 counts per second over both channels.
    static void SetUpTestSuite()
    {
        fx = std::make_unique<DeviceFixture>("[board 0]\nsync_rate = 10000000\ncount_rate = 400000\n",
                                             VD470_MODE_HIST);
    }
    static void TearDownTestSuite() { fx.reset(); }
    void SetUp() override { ASSERT_DEVICE_READY(*fx); }
    static int dev() { return fx->dev(); }
    static inline std::unique_ptr<DeviceFixture> fx;
};

TEST_F(Rates, MetersReadTheSimulatedRates)
{
    ASSERT_EQ(VD470_SetSyncDiv(dev(), 1), 0);
    const int sync = SettledSyncRate(dev());
    EXPECT_NEAR(sync, 1e7, 1e7 * 0.01);
    EXPECT_EQ(fx->rec().syncRate, sync);
    int c0 = 0, c1 = 0;
    vdwin::Sleep(150);
    ASSERT_EQ(VD470_GetCountRate(dev(), 0, &c0), 0);
    ASSERT_EQ(VD470_GetCountRate(dev(), 1, &c1), 0);
    // 2e5 per channel, less a little dead time; counts per 0.1 s times 10.
    EXPECT_NEAR(c0, 2e5, 2e5 * 0.15);
    EXPECT_NEAR(c1, 2e5, 2e5 * 0.15);
    EXPECT_EQ(c0 % 10, 0);
    EXPECT_EQ(VD470_GetCountRate(dev(), 2, &c0), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_GetCountRate(dev(), -1, &c0), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_GetCountRate(dev(), 0, nullptr), VD470_ERROR_INVALID_MEMORY);
}

TEST_F(Rates, SyncPeriodWithEveryDivider)
{
    for (int div : {1, 2, 4, 8}) {
        ASSERT_EQ(VD470_SetSyncDiv(dev(), div), 0);
        double period = 0;
        ASSERT_EQ(VD470_GetSyncPeriod(dev(), &period), 0);
        EXPECT_NEAR(period, 100e-9, 100e-9 * 0.01) << div;
    }
    ASSERT_EQ(VD470_SetSyncDiv(dev(), 1), 0);
}

TEST_F(Rates, ResolutionFollowsTheBinning)
{
    double res = 0;
    ASSERT_EQ(VD470_SetBinning(dev(), 3), 0);
    ASSERT_EQ(VD470_GetResolution(dev(), &res), 0);
    EXPECT_DOUBLE_EQ(res, 200.0);
    ASSERT_EQ(VD470_SetBinning(dev(), 0), 0);
    ASSERT_EQ(VD470_GetResolution(dev(), &res), 0);
    EXPECT_DOUBLE_EQ(res, 25.0);
}

TEST_F(Rates, WarningsAreComputedOnceSyncAndEveryChannelWereRead)
{
    ASSERT_EQ(VD470_Initialize(dev(), VD470_MODE_HIST), 0); // clears the read flags
    int w = -1;
    ASSERT_EQ(VD470_GetWarnings(dev(), &w), 0); // drop what earlier tests left
    ASSERT_EQ(VD470_SetSyncDiv(dev(), 2), 0);   // 10 MHz needs no divider
    int len = 0;
    ASSERT_EQ(VD470_SetHistoLen(dev(), 0, &len), 0); // 25.6 ns span, 100 ns period
    int r = 0;
    ASSERT_GT(SettledSyncRate(dev()), 0);
    ASSERT_EQ(VD470_GetCountRate(dev(), 0, &r), 0);
    ASSERT_EQ(VD470_GetWarnings(dev(), &w), 0);
    EXPECT_EQ(w, 0) << "channel 1 not read yet";
    ASSERT_EQ(VD470_GetCountRate(dev(), 1, &r), 0);
    ASSERT_EQ(VD470_GetWarnings(dev(), &w), 0);
    EXPECT_EQ(w, WARNING_DIVIDER_GREATER_ONE | WARNING_TIME_SPAN_TOO_SMALL);
    ASSERT_EQ(VD470_GetWarnings(dev(), &w), 0);
    EXPECT_EQ(w, 0) << "read and cleared";
    // From now on every count-rate read computes again.
    ASSERT_EQ(VD470_SetSyncDiv(dev(), 1), 0);
    ASSERT_EQ(VD470_SetHistoLen(dev(), 5, &len), 0);
    ASSERT_EQ(VD470_GetCountRate(dev(), 0, &r), 0);
    ASSERT_EQ(VD470_GetWarnings(dev(), &w), 0);
    EXPECT_EQ(w, 0);

    char text[16384];
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(VD470_GetWarningsText(dev(), text, 0x1400), 0);
    const char* small = std::strstr(text, "WARNING_DIVIDER_TOO_SMALL: ");
    const char* span = std::strstr(text, "WARNING_TIME_SPAN_TOO_SMALL: ");
    ASSERT_TRUE(small && span);
    EXPECT_LT(small, span);
    EXPECT_EQ(VD470_GetWarningsText(dev(), text, -1), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_GetWarningsText(dev(), nullptr, 1), VD470_ERROR_INVALID_MEMORY);
}

TEST(RatesWithoutDivider, PeriodAndWarningsUseDividerOneUntilOneIsSet)
{
    DeviceFixture fx("[board 0]\nsync_rate = 50000000\ncount_rate = 100000\n", VD470_MODE_T2);
    ASSERT_DEVICE_READY(fx);
    // Initialisation leaves the divider as it was; in a process that never
    // set one it is 0 (earlier tests of this program did set it).
    fx.rec().syncDiv = 0;
    double period = 0;
    ASSERT_EQ(VD470_GetSyncPeriod(fx.dev(), &period), 0);
    EXPECT_TRUE(std::isfinite(period));
    EXPECT_NEAR(period, 20e-9, 20e-9 * 0.01);
    int r = 0;
    ASSERT_GT(SettledSyncRate(fx.dev()), 0);
    ASSERT_EQ(VD470_GetCountRate(fx.dev(), 0, &r), 0);
    ASSERT_EQ(VD470_GetCountRate(fx.dev(), 1, &r), 0);
    int w = 0;
    ASSERT_EQ(VD470_GetWarnings(fx.dev(), &w), 0);
    EXPECT_EQ(w, WARNING_SYNC_RATE_TOO_HIGH); // 5e7 undivided; no divider warning
}

TEST(RatesFrame, NotInitialisedAndNotOpen)
{
    MachineScope machine("");
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), 0);
    int w = 0;
    double res = 0;
    EXPECT_EQ(VD470_GetWarnings(0, &w), VD470_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(VD470_GetResolution(0, &res), VD470_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(VD470_CloseDevice(0), 0);
    EXPECT_EQ(VD470_GetWarnings(0, &w), VD470_ERROR_DEVICE_NOT_OPEN);
    EXPECT_EQ(VD470_GetWarnings(8, &w), VD470_ERROR_INVALID_ARGUMENT);
}

} // namespace
