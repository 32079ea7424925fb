// Opening, initialising and closing the default simulated board, and the
// board's busy mark seen from a second process.
#include "devrecord.h"
#include "measure_fixture.h"
#include "probe_runner.h"
#include "usb.h"
#include "vd470lib.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vd470;

namespace
{

// Reads g_dev beside the return codes, because a code alone would not show that closing also puts
// initialised and stage back to 0.
TEST(Open, OpenInitialiseClose)
{
    char serial[8];
    // Filling with a non-zero byte makes the string comparison below prove that the call wrote the
    // terminator: seven digits and the NUL take up exactly 8 bytes.
    std::memset(serial, 'x', sizeof serial);
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    EXPECT_STREQ(serial, "1000001");
    EXPECT_EQ(g_dev[0].devState, kStateOpen);
    EXPECT_EQ(g_dev[0].devIdx, 0);
    EXPECT_EQ(g_dev[0].driverVersion[0], 1);

    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    EXPECT_EQ(g_dev[0].devState, kStateInitialised);
    EXPECT_EQ(g_dev[0].stage, 9);
    EXPECT_NE(g_dev[0].initTime, 0);

    EXPECT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);
    EXPECT_EQ(g_dev[0].devState, kStateClosed);
    EXPECT_EQ(g_dev[0].initialised.load(), 0);
    EXPECT_EQ(g_dev[0].stage, 0);
    int n = 0;
    EXPECT_EQ(VD470_GetNumOfInputChannels(0, &n), VD470_ERROR_DEVICE_NOT_OPEN);
    EXPECT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE); // closing twice does no harm
}

TEST(Open, AbsentBoardsAndUnitsFailToOpen)
{
    char serial[8];
    EXPECT_EQ(VD470_OpenDevice(1, serial), VD470_ERROR_DEVICE_OPEN_FAIL);
    // Device 4 is the first USB unit: the test with "[usb 0]" below opens it under this index.
    EXPECT_EQ(VD470_OpenDevice(4, serial), VD470_ERROR_DEVICE_OPEN_FAIL);
    EXPECT_EQ(serial[0], 0); // cleared before the attempt
    // A failed open has to leave the call lock at 0, besides returning its error.
    EXPECT_EQ(g_dev[1].callLock.load(), 0);
}

TEST(Open, WithoutBridgeTheBuiltInTableServes)
{
    char serial[8];
    // Called only for its side effect, so the result is ignored.
    VD470_OpenDevice(1, serial); // the bridge check has run
    EXPECT_FALSE(UsbTableBridged());
    EXPECT_EQ(UsbTable().noOp(), 0);
    EXPECT_EQ(UsbTable().checkHandle(0), USB_ERR_NOT_OPEN);
}

// This process keeps board 0 open while the probe tries it. The locks must be shared, since with a
// private mutex folder the probe would not meet this process's mark.
TEST(Open, SecondProcessFindsTheBoardBusy)
{
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    const ProbeResult busy = RunProbe("", {"open", "0", "init", "0:0"}, /*shareLocks=*/true);
    EXPECT_EQ(busy.code("open", 0), VD470_ERROR_DEVICE_BUSY) << busy.out;
    EXPECT_EQ(busy.code("init", 0), VD470_ERROR_DEVICE_NOT_OPEN) << busy.out; // the busy slot ends closed
    // The close has to come before the second probe, which then expects result 0 followed by the
    // serial.
    ASSERT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);

    const ProbeResult free = RunProbe("", {"open", "0"}, /*shareLocks=*/true);
    EXPECT_EQ(free.line("open", 0), "0 1000001") << free.out;
}

TEST(Open, SecondProcessFindsTheUsbUnitBusy)
{
    const std::string config = "[usb 0]\nserial = 2000001\n";
    // The same text configures this process and both probes, so each of them looks for serial
    // 2000001 at device 4.
    MachineScope machine(config);
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(4, serial), VD470_ERROR_NONE);
    EXPECT_STREQ(serial, "2000001");
    const ProbeResult busy = RunProbe(config, {"open", "4"}, /*shareLocks=*/true);
    EXPECT_EQ(busy.code("open", 4), VD470_ERROR_DEVICE_BUSY) << busy.out;
    ASSERT_EQ(VD470_CloseDevice(4), VD470_ERROR_NONE);
    const ProbeResult free = RunProbe(config, {"open", "4"}, /*shareLocks=*/true);
    EXPECT_EQ(free.line("open", 4), "0 2000001") << free.out;
}

TEST(Open, ReopeningAnOpenBoardKeepsItUsable)
{
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    VD470_OpenDevice(0, serial); // whatever the answer, the open board stays open
    int n = 0;
    // Only the "not open" answer is ruled out here; the Initialize that follows must fully succeed
    // on the reopened board.
    EXPECT_NE(VD470_GetNumOfInputChannels(0, &n), VD470_ERROR_DEVICE_NOT_OPEN);
    EXPECT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    EXPECT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);
}

} // namespace
