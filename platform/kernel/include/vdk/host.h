#pragma once
// The kernel host: a user-space stand-in for the parts of the kernel our driver
// meets. It owns the DPC threads of its processors and the timer thread, the I/O
// manager (files opened on the driver's named devices), and the plug-and-play
// manager with a simulated PCI bus whose slots (eight; the driver serves four)
// take PciDevice boards. One host exists at a time.
#include "vdhw/pci.h"
#include "vdk/wdm.h"
#include "vdwin/device.h"

#include <atomic>
#include <memory>
#include <string>

namespace vdk
{

// Time source of kernel timers, in 100 ns units.
class Clock
{
  public:
    virtual ~Clock() = default;
    virtual LONGLONG now() const = 0;
    // A manual clock only moves when told to; the timer thread then waits for it.
    virtual bool isManual() const { return false; }
};

class SteadyClock : public Clock
{
  public:
    LONGLONG now() const override;
};

// A clock for tests: advance() moves it and fires the timers that fall due.
class ManualClock : public Clock
{
  public:
    LONGLONG now() const override { return now_.load(); }
    bool isManual() const override { return true; }
    void advance(LONGLONG ticks100ns);
    void advanceMs(LONGLONG ms) { advance(ms * 10000); }

  private:
    std::atomic<LONGLONG> now_{0};
};

// What the bus gives a board's driver and how it fails (for the failure cases).
struct SlotConfig {
    int memoryRanges = 1;  // memory descriptors in the start resources
    bool interrupt = true; // an interrupt descriptor in the start resources
    ULONG mapRegisters = 32;
    bool failAdapter = false;          // IoGetDmaAdapter returns none
    bool failConnectInterrupt = false; // IoConnectInterrupt fails
    bool failLegacyBusType = false;    // the bus type property cannot be read
};

// A file object opened through the host's I/O manager. Control requests,
// reads and writes become IRPs; close sends cleanup (in the opener's process),
// waits for the file's requests, and sends close (from the system). cancel()
// is CancelIo: the calling thread's requests on this file.
class KernelFile : public vdwin::DeviceFile
{
  public:
    virtual void read(std::shared_ptr<vdwin::IoRequest> request) = 0;
    virtual void write(std::shared_ptr<vdwin::IoRequest> request) = 0;
    virtual FILE_OBJECT* fileObject() const = 0;
};

class KernelHost
{
  public:
    struct Options {
        std::shared_ptr<Clock> clock;    // steady clock when null
        bool publishDeviceNames = false; // register named devices with the user-mode namespace
    };
    KernelHost();
    explicit KernelHost(Options options);
    // Closes files still open, removes every board and unloads the driver.
    ~KernelHost();
    KernelHost(const KernelHost&) = delete;
    KernelHost& operator=(const KernelHost&) = delete;

    static KernelHost* current();

    // Calls DriverEntry of the (single) function driver.
    NTSTATUS loadDriver(DRIVER_INITIALIZE* entry, const std::string& name);

    // Plug-and-play manager. plugBoard = addBoard + startBoard, and on a failed
    // start the remove request that tears the stack down, as the real one does.
    NTSTATUS plugBoard(int slot, std::shared_ptr<vdhw::PciDevice> board, const SlotConfig& config = {});
    NTSTATUS addBoard(int slot, std::shared_ptr<vdhw::PciDevice> board, const SlotConfig& config = {});
    NTSTATUS startBoard(int slot);
    // Sends a plug-and-play request with no parameters to the top of the slot's stack.
    NTSTATUS pnp(int slot, UCHAR minor);
    NTSTATUS queryCapabilities(int slot, DEVICE_CAPABILITIES& caps, USHORT version = 1);
    NTSTATUS usageNotification(int slot, DEVICE_USAGE_NOTIFICATION_TYPE type, bool inPath);
    // Pulls the board out of its slot (it reads all ones from then on) and
    // sends surprise removal.
    NTSTATUS surpriseRemove(int slot);
    // Sends the remove request, then deletes the physical device; the slot is empty.
    NTSTATUS remove(int slot);
    NTSTATUS setSystemPower(int slot, SYSTEM_POWER_STATE state);
    // The power state last reported for a device (PoSetPowerState).
    DEVICE_POWER_STATE reportedPowerState(DEVICE_OBJECT* device) const;

    struct InterruptCounts {
        std::uint64_t claimed, unclaimed; // ISR calls that returned TRUE / FALSE
    };
    InterruptCounts interruptCounts(int slot) const;

    DEVICE_OBJECT* functionDevice(int slot) const; // top of the slot's stack, or null
    DEVICE_OBJECT* physicalDevice(int slot) const;
    bool hasDevice(const std::string& name) const;

    // Opens a named device ("\Device\X") as `processId` would (IRP_MJ_CREATE).
    std::unique_ptr<KernelFile> open(const std::string& name, ULONG processId, NTSTATUS* status = nullptr);
    // Closes every file the process still holds, as its end would.
    void endProcess(ULONG processId);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A request that also wants the driver's completion status.
class KernelIoRequest : public vdwin::IoRequest
{
  public:
    std::atomic<NTSTATUS> status{STATUS_PENDING};
};

// Win32 error a user-mode caller sees for a completion status.
std::uint32_t Win32ErrorOf(NTSTATUS status);

// The process on whose behalf the current thread runs (0: the system).
ULONG CurrentProcessId();
void SetCurrentProcessId(ULONG pid); // the I/O manager sets it for each request; tests may too

} // namespace vdk
