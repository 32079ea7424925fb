// A bridge library for the tests: takes the USB function table over by
// replacing some of its slots, as a bridge to another USB stack would.
#include "usb.h"

namespace
{

int g_calls = 0;

// Claims unit 0 is open, so that the frame's open test reaches the bridge.
int BridgeCheckHandle(int unit)
{
    return unit == 0 ? 0 : -208;
}
int BridgeProductId(int)
{
    return 0x4242;
}
int BridgeNoOp()
{
    return 7;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int vxuwstubentry(vd470::UsbIfTable* table)
{
    ++g_calls;
    table->bridged = 1;
    table->checkHandle = BridgeCheckHandle;
    table->productId = BridgeProductId;
    table->noOp = BridgeNoOp;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int vxuwstub_calls()
{
    return g_calls;
}
