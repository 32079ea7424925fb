#pragma once
// The composition seam: the simulated machine behind the device names.
// vdwin::EnsureMachine() (vdwin/device.h) brings it up once per process.
namespace vdk
{
class KernelHost;
}

namespace vdmachine
{

// Tears the machine down (files closed, boards removed, driver unloaded).
// A later EnsureMachine() brings up a new one. Also runs at process exit.
void ShutdownMachine();

// The running machine's kernel host, or null (for tests that drive plug and play).
vdk::KernelHost* RunningHost();

} // namespace vdmachine
