#pragma once
// The composition seam: the simulated machine behind the device names.
// vdwin::EnsureMachine() (vdwin/device.h) brings it up once per process.
namespace vdk
{
class KernelHost;
}

namespace vdmachine
{

// The environment variable naming the simulated machine's configuration (a file, or a
// profile name of sim/profiles).
inline constexpr char kSimConfigVariable[] = "VD470_SIM";

// Tears the machine down (files closed, boards removed, driver unloaded).
// A later EnsureMachine() brings up a new one. Also runs at process exit.
void ShutdownMachine();

// For a module that owns the machine and is unloaded before the process
// ends (the shared library): it shuts the machine down itself, from its own
// unload, and the machine registers no exit handler that would outlive the
// module's code. Call before the machine first comes up.
void LeaveShutdownToOwner();

// For the owner's unload, after ShutdownMachine: frees what the kernel host
// keeps for the life of the process, so that the unload leaves nothing
// behind. No machine may come up afterwards.
void ReleaseAtUnload();

// The running machine's kernel host, or null (for tests that drive plug and play).
vdk::KernelHost* RunningHost();

} // namespace vdmachine
