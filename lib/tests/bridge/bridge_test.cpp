// The bridge check with a bridge library in the library's folder: it is
// loaded once, at the first open, and its slots serve every later USB call.
#include "usb.h"
#include "vd470lib.h"
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace
{

int BridgeCalls()
{
    const std::string path =
        vdwin::ModuleDirectoryOf(reinterpret_cast<const void*>(&BridgeCalls)) + "libvxuwstub.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return -1; // not loaded
    auto calls = reinterpret_cast<int (*)()>(dlsym(module, "vxuwstub_calls"));
    const int n = calls ? calls() : -2;
    dlclose(module);
    return n;
}

// Runs first: nothing is armed or loaded before the first open.
TEST(Bridge, NothingBeforeTheFirstOpen)
{
    int rate = 0;
    EXPECT_EQ(VD470_GetSyncRate(0, &rate), VD470_ERROR_INVALID_MEMORY); // guards not armed yet
    EXPECT_EQ(BridgeCalls(), -1);
    EXPECT_EQ(vd470::UsbTable().bridged, 0u);
}

TEST(Bridge, FirstOpenHandsTheTableToTheBridgeOnce)
{
    char serial[8];
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE); // the open goes on after the bridge
    EXPECT_EQ(BridgeCalls(), 1);
    vd470::UsbIfTable& t = vd470::UsbTable();
    EXPECT_EQ(t.bridged, 1u);
    EXPECT_TRUE(vd470::UsbTableBridged());
    EXPECT_EQ(t.productId(0), 0x4242);
    EXPECT_EQ(t.noOp(), 7);

    // The frame asks the table whether a unit is open: the bridge says unit 0 is.
    int flags = 0;
    EXPECT_EQ(VD470_GetFlags(4, &flags), VD470_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(VD470_GetFlags(5, &flags), VD470_ERROR_DEVICE_NOT_OPEN);

    EXPECT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);
    ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    EXPECT_EQ(BridgeCalls(), 1);
    EXPECT_EQ(VD470_CloseDevice(0), VD470_ERROR_NONE);
}

} // namespace
