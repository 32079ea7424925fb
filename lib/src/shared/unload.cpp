// The shared library closes all eight devices and takes the machine down when
// it is unloaded, before its code goes away: from its own destructor at an
// unload (exit handlers do not run at an unload with every toolchain), and
// from an exit handler at a process exit, where the destructors of shared
// objects run only after the static objects they use are gone. Whichever
// comes first does the work. An unload also frees what the layers below keep
// for the life of the process, so that loading and unloading leaves nothing.
#include "lifecycle.h"
#include "vdmachine/machine.h"
#include "vdwin/win.h"

#include <atomic>

namespace
{

std::atomic<bool> g_armed{false};
// Set when this module's statics are destroyed: at a process exit that comes
// before the destructor function below, at an unload after it.
std::atomic<bool> g_staticsGone{false};

void CloseAllAndShutDown()
{
    if (!g_armed.exchange(false)) return;
    vd470::CloseAllDevices();
    vdmachine::ShutdownMachine();
}

struct AtExit {
    ~AtExit() { CloseAllAndShutDown(); }
};

// Runs at the first open, once the machine is up: the exit handler of the
// object below runs before those of the statics the bring-up created.
void ArmUnload()
{
    g_armed.store(true);
    static AtExit atExit;
}

__attribute__((destructor)) void AtUnload()
{
    CloseAllAndShutDown();
    // At a process exit the tables stay: later exit work and detached threads
    // may still use them, and they go with the process.
    if (g_staticsGone.load()) return;
    vdmachine::ReleaseAtUnload();
    vdwin::ReleaseLayerAtUnload();
}

struct InstallHook {
    InstallHook()
    {
        vdmachine::LeaveShutdownToOwner();
        vd470::g_firstOpenHook = ArmUnload;
    }
    ~InstallHook() { g_staticsGone.store(true); }
} g_install;

} // namespace
