// The shared library closes all eight devices when it is unloaded. The hook
// is registered at the first open, after the machine came up, so that it runs
// before the machine is torn down (exit handlers run last-in, first-out, and
// those of this module run when it is unloaded).
#include "lifecycle.h"

#include <cstdlib>

namespace
{

void CloseAllAtUnload()
{
    vd470::CloseAllDevices();
}

void RegisterUnloadHook()
{
    std::atexit(CloseAllAtUnload);
}

struct InstallHook {
    InstallHook() { vd470::g_firstOpenHook = RegisterUnloadHook; }
} g_install;

} // namespace
