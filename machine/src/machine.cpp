// Brings up the simulated machine: the kernel host with its PCI bus, the
// driver loaded, each configured board plugged in and started, the USB units
// registered. Once per process; torn down at exit or on request.
#include "vdmachine/machine.h"

#include "vd470pcie/driver.h"
#include "vdk/host.h"
#include "vdk/verifier.h"
#include "vdsim/machine.h"
#include "vdwin/device.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vdmachine
{
namespace
{

struct Machine {
    std::unique_ptr<vdsim::SimMachine> sim;
    std::unique_ptr<vdk::KernelHost> host;
};

// Constant-initialised and trivially destroyed: usable from exit handlers
// in any order, and nothing to free when the shared library is unloaded.
static_assert(std::is_trivially_destructible_v<std::mutex>);
constinit std::mutex g_machineMutex;
std::mutex& machineMutex()
{
    return g_machineMutex;
}
Machine* g_machine = nullptr;
std::atomic<bool> g_ownerShutsDown{false};

std::unique_ptr<Machine> build()
{
    auto m = std::make_unique<Machine>();
    m->sim = vdsim::SimMachine::fromEnvironment();
    vdk::KernelHost::Options options;
    options.publishDeviceNames = true;
    m->host = std::make_unique<vdk::KernelHost>(options);
    vdk::NTSTATUS st = m->host->loadDriver(vd470pcie::DriverEntry, vd470pcie::kServiceName);
    if (!vdk::NT_SUCCESS(st))
        std::fprintf(stderr, "vd470pcie64: driver load failed (0x%08X)\n", unsigned(st));
    for (const vdsim::PcieBoardSlot& slot : m->sim->pcieBoards()) {
        vdk::SlotConfig config;
        config.memoryRanges = slot.hasMemoryResource ? 1 : 0;
        config.interrupt = slot.hasInterruptResource;
        // A board that fails to start has no device, as on a real machine: opening it fails.
        m->host->plugBoard(slot.slot, slot.device, config);
    }
    m->sim->registerUsbUnits();
    return m;
}

void atExit()
{
    ShutdownMachine();
}

} // namespace

void LeaveShutdownToOwner()
{
    g_ownerShutsDown.store(true);
}

void ShutdownMachine()
{
    std::lock_guard lock(machineMutex());
    if (!g_machine) return;
    // The host first: it closes files and removes the boards the sim owns.
    g_machine->host.reset();
    g_machine->sim.reset();
    delete g_machine;
    g_machine = nullptr;
}

void ReleaseAtUnload()
{
    vdk::verifier::ReleaseAtUnload();
}

vdk::KernelHost* RunningHost()
{
    std::lock_guard lock(machineMutex());
    return g_machine ? g_machine->host.get() : nullptr;
}

} // namespace vdmachine

namespace vdwin
{

void EnsureMachine()
{
    using namespace vdmachine;
    std::lock_guard lock(machineMutex());
    if (g_machine) return;
    try {
        g_machine = build().release();
    } catch (const vdsim::ConfigError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return;
    }
    // Registered after the bring-up, so that it runs before the destructors of
    // the statics the bring-up created (the device namespace among them).
    if (g_ownerShutsDown.load()) return;
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(atExit); });
}

} // namespace vdwin
