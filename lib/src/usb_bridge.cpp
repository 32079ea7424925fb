// The bridge check: a bridge library next to this library may take over the
// USB function table.
#include "usb.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vd470
{

namespace
{
std::atomic<int> g_bridgeUntried{1};
}

void LoadWineStub(UsbIfTable* table)
{
    if (g_bridgeUntried.exchange(0) != 1) return;
    const std::string path =
        vdwin::ModuleDirectoryOf(reinterpret_cast<const void*>(&LoadWineStub)) + kBridgeLibrary;
    vdwin::HMODULE module = vdwin::LoadLibraryA(path.c_str());
    if (!module) return;
    using Entry = int (*)(UsbIfTable*);
    auto entry = reinterpret_cast<Entry>(vdwin::GetProcAddress(module, kBridgeEntry));
    if (!entry) return;
    const int rc = entry(table);
    if (rc < 0) {
        // No window system here: the warning goes to the error stream.
        std::fprintf(
            stderr,
            "Valdorix 470: Valdorix appears to be running under Wine,\nhowever, vxuwstub.dll.so reported "
            "error code %1d.\n",
            rc);
    }
    // The module stays loaded: its slots are in the table from now on.
}

} // namespace vd470
