// Opening and closing a board or unit.
#include "frame.h"
#include "lifecycle.h"
#include "pcie.h"
#include "usb.h"
#include "vdwin/device.h"

#include <cstring>
#include <pthread.h>

namespace vd470
{

namespace
{

// At process exit the devices close, and their runs' threads end, before the
// machine goes down: this object's exit handler is registered after the
// machine's, which runs only once the machine is up, so it runs first.
struct CloseAllAtExit {
    ~CloseAllAtExit() { CloseAllDevices(); }
};

void ArmCloseAllAtExit()
{
    static CloseAllAtExit closer;
}

} // namespace

void (*g_firstOpenHook)() = ArmCloseAllAtExit;

namespace
{

int OpenPcie(int devidx, char* serial)
{
    DevRecord& d = g_dev[devidx];
    const int rc = PcieOpenDevice(devidx, serial);
    if (rc == -2) return VD470_ERROR_DEVICE_BUSY;
    if (rc != 0) return VD470_ERROR_DEVICE_OPEN_FAIL;
    if (PcieGetDriverVersion(devidx, d.driverVersion) != 0)
        std::memset(d.driverVersion, 0, sizeof d.driverVersion);
    return VD470_ERROR_NONE;
}

int OpenUsb(int devidx, char* serial)
{
    DevRecord& d = g_dev[devidx];
    UsbIfTable& t = UsbTable();
    char aux[32] = {};
    const int rc = t.open(UsbUnit(devidx), 0, kUsbStem, kUsbVendorId, kUsbProductId, aux, serial);
    serial[7] = 0;
    if (rc == USB_ERR_BUSY) return VD470_ERROR_DEVICE_BUSY;
    if (rc < 0 && rc != USB_ERR_ALREADY_OPEN) return VD470_ERROR_DEVICE_OPEN_FAIL;
    std::memset(d.driverVersion, 0, sizeof d.driverVersion);
    std::uint16_t major = 0, minor = 0;
    if (t.driverVersion(UsbUnit(devidx), &major, &minor) == 0) {
        d.driverVersion[0] = static_cast<std::uint8_t>(major);
        d.driverVersion[1] = static_cast<std::uint8_t>(minor);
    }
    return VD470_ERROR_NONE;
}

// A child made by fork has its parent's memory but none of its threads, and
// the device handles it copied are the parent's: it starts with no device
// open, as any other process, and finds the parent's boards busy.
void ForgetDevicesInChild()
{
    ResetDeviceUse();
    ResetThreadHandlesLocks();
    PcieForgetAll();
    UsbForgetAll();
    for (DevRecord& d : g_dev) {
        d.callLock.store(0);
        d.histoLock.store(0);
        d.threadState.store(kThreadEnded);
        d.fifoThread = nullptr;
        d.fifoThreadId = 0;
        d.histoThread = nullptr;
        d.histoThreadId = 0;
        d.initialised.store(0);
        d.devState.store(kStateClosed);
        d.stage = 0;
    }
}

struct ForkWatch {
    ForkWatch() { pthread_atfork(nullptr, nullptr, ForgetDevicesInChild); }
} g_forkWatch;

void CloseHandles(int devidx)
{
    if (IsUsb(devidx))
        UsbTable().close(UsbUnit(devidx));
    else
        PcieCloseDevice(devidx);
}

} // namespace

} // namespace vd470

using namespace vd470;

extern "C" int VD470_OpenDevice(int devidx, char* serial)
{
    // Idempotent: the machine comes up at the first open, and again after a
    // test has taken it down.
    vdwin::EnsureMachine();
    if (!TableArmed()) {
        ArmTable();
        static std::atomic_flag hooked = ATOMIC_FLAG_INIT;
        if (g_firstOpenHook && !hooked.test_and_set()) g_firstOpenHook();
    }
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(serial, 8)) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.guards()) return rc;
    if (int rc = f.lock()) return rc;
    LoadWineStub(&UsbTable());
    std::memset(serial, 0, 8);
    // A re-open replaces the open device: its run's threads end first, as at
    // a close, so that none is left using what is replaced, and the handles
    // and the mapping it replaces are closed.
    if (DeviceIsOpen(devidx) && StopThreads(devidx) != 0) return VD470_ERROR_THREADSTATE_FAIL;
    DeviceTakeover takeover(devidx);
    if (DeviceIsOpen(devidx)) CloseHandles(devidx);
    const int rc = IsUsb(devidx) ? OpenUsb(devidx, serial) : OpenPcie(devidx, serial);
    if (rc != VD470_ERROR_NONE) return rc;
    DevRecord& d = g_dev[devidx];
    d.histoLock = 0;
    d.threadState = kThreadEnded;
    d.devIdx = devidx;
    d.devState = kStateOpen;
    d.stage = 0;
    return VD470_ERROR_NONE;
}

extern "C" int VD470_CloseDevice(int devidx)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.lock()) return rc;
    DevRecord& d = g_dev[devidx];
    // The runs' buffer event goes with the device, once no thread waits on it.
    if (StopThreads(devidx) == 0 && d.bufferEvent) {
        vdwin::CloseHandle(d.bufferEvent);
        d.bufferEvent = nullptr;
    }
    DeviceTakeover takeover(devidx);
    CloseHandles(devidx);
    d.devState = kStateClosed;
    d.initialised = 0;
    d.stage = 0;
    return VD470_ERROR_NONE;
}

void vd470::CloseAllDevices()
{
    for (int i = 0; i < kMaxDevices; ++i)
        VD470_CloseDevice(i);
}
