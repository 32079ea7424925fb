#pragma once
// The host's internal state, shared by the service files.
#include "vdk/host.h"
#include "vdk/verifier.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vdk
{

struct Slot;
inline constexpr int kBusSlots = 8;

// Per-IRP bookkeeping of the host.
struct IrpHost {
    std::function<void(IRP*)> onComplete; // runs once the request leaves the top of its stack
    std::atomic<int> refs{1};
    bool completed = false;
    std::atomic<std::uint32_t> pendingMarked{0}; // stack locations found marked pending at completion
};
IRP* AllocateIrp(CHAR stackSize, std::function<void(IRP*)> onComplete);
void ReferenceIrp(IRP* irp);
void ReleaseIrp(IRP* irp); // frees at the last reference

// Per-device bookkeeping.
struct DeviceHost {
    std::string name;
    int fileRefs = 0;
    bool deleted = false;
    std::size_t extensionSize = 0;
    DEVICE_POWER_STATE reportedPower = PowerDeviceD0;
    Slot* slot = nullptr; // for a physical device object of the bus
};
inline DeviceHost* HostOf(DEVICE_OBJECT* d)
{
    return static_cast<DeviceHost*>(d->HostObject);
}
void FreeDeviceObject(DEVICE_OBJECT* device);

class BusLine;

struct HostAdapter : DMA_ADAPTER {
    Slot* slot = nullptr;
    ULONG mapRegisters = 0;
    std::uint32_t busBase = 0;
    std::vector<std::uint8_t> bounce;
    std::mutex mutex;
    bool channelBusy = false;
    bool registersInUse = false;
    // the transfer that MapTransfer set up
    bool mapped = false;
    char* mappedVa = nullptr;
    ULONG mappedLength = 0;
    std::uint32_t mappedBus = 0;
    struct Waiter {
        DEVICE_OBJECT* device;
        ULONG count;
        DRIVER_CONTROL* routine;
        PVOID context;
    };
    std::deque<Waiter> waiting;
};

struct KINTERRUPT_impl;

// One slot of the simulated PCI bus.
struct Slot : vdhw::PciBusHost {
    int index = 0;
    std::shared_ptr<vdhw::PciDevice> board;
    SlotConfig config;
    DEVICE_OBJECT* pdo = nullptr;
    std::atomic<bool> present{false}; // false once pulled: reads give all ones
    std::uint64_t barPhys[6] = {};
    HostAdapter* adapter = nullptr;
    // interrupt line
    std::mutex lineMutex;
    std::condition_variable lineCv;
    bool level = false;
    std::uint64_t asserts = 0; // rising edges
    KINTERRUPT* interrupt = nullptr;
    std::atomic<std::uint64_t> claimed{0}, unclaimed{0};

    bool dmaWrite(std::uint64_t busAddress, const void* data, std::size_t length) override;
    void setIrqLevel(bool asserted) override;
};

struct FileLink;

// The host's processors: each has its own DPC queue, drained by its DPC
// thread or by an interrupt thread bound to it, one DPC at a time; DPCs of
// different processors run at the same time, as on a multiprocessor machine.
inline constexpr int kProcessors = 4;
// The processor the interrupts of the bus are bound to, and the one that
// services the clock (timer DPCs run there).
inline constexpr int kInterruptProcessor = 0;
inline constexpr int kClockProcessor = kProcessors - 1;
// The processor the calling thread runs on (threads of no processor get one).
int CurrentProcessor();
void SetCurrentProcessor(int cpu);
// Set on an interrupt thread while its ISR runs: a DPC the ISR queues on that
// processor is run by the same thread as the ISR returns, so no DPC thread is woken.
void SetInInterrupt(bool inside);

struct Processor {
    std::condition_variable cv;
    std::deque<KDPC*> queue;
    bool busy = false; // a DPC of this queue is running
    std::thread thread;
};

struct KernelHost::Impl {
    std::shared_ptr<Clock> clock;
    bool publish = false;

    // DPC queues: one lock for all, so that a DPC object is in at most one queue.
    std::mutex dpcMutex;
    Processor cpus[kProcessors];
    // Runs the current processor's queued DPCs on the calling thread.
    void runQueuedDpcs();
    void runFirstDpc(Processor& cpu, std::unique_lock<std::mutex>& lock);
    bool stopping = false;
    int flushWaiters = 0; // threads in KeFlushQueuedDpcs, under dpcMutex

    // timers
    std::mutex timerMutex;
    std::condition_variable timerCv;
    std::vector<KTIMER*> timers;
    // When the waiting timer thread wakes on its own: a timer due later needs no wake-up.
    LONGLONG timerWakeAt = INT64_MIN;
    std::thread timerThread;

    // system worker (power requests)
    std::mutex workMutex;
    std::condition_variable workCv;
    std::deque<std::function<void()>> work;
    int workBusy = 0;
    std::thread workThread;

    // objects
    mutable std::recursive_mutex objMutex;
    std::map<std::string, DEVICE_OBJECT*> names;
    DRIVER_OBJECT* driver = nullptr;
    DRIVER_OBJECT* busDriver = nullptr;
    Slot slots[kBusSlots];
    std::uint64_t nextPhys = 0xE0000000ull;
    std::set<std::shared_ptr<FileLink>> files;

    // I/O space windows: kernel and user mappings of BARs
    // Accesses under way through a window (a copy starts with none).
    struct InUse {
        std::atomic<int> n{0};
        InUse() = default;
        InUse(const InUse&) {}
        InUse& operator=(const InUse&) { return *this; }
    };
    struct Window {
        Slot* slot;
        std::shared_ptr<vdhw::PciDevice> board;
        int bar;
        std::uint64_t offset; // within the BAR
        std::size_t length;
        ULONG process; // 0 for kernel windows
        InUse inUse;
    };
    std::mutex ioMutex;
    std::map<std::uintptr_t, std::unique_ptr<Window>> windows; // stable: the ops point at them

    void startThreads();
    void stopThreads();
    void dpcLoop(int cpu);
    void timerLoop();
    void workLoop();
    void queueWork(std::function<void()> fn);
    void drainWork();
    void closeFile(const std::shared_ptr<FileLink>& link);
};

KernelHost::Impl* Host(); // the current host, never null while a driver runs

// Sends an IRP built by `setup` to `device` and waits for it to leave the stack.
NTSTATUS SendSynchronous(DEVICE_OBJECT* device, const std::function<void(IRP*, IO_STACK_LOCATION*)>& setup,
                         ULONG_PTR* information = nullptr);
DEVICE_OBJECT* TopOfStack(DEVICE_OBJECT* device);

// Bus driver dispatch of the physical device objects.
NTSTATUS BusDispatch(DEVICE_OBJECT* device, IRP* irp);

// Interrupt internals
void StopInterruptThread(KINTERRUPT* interrupt);
bool InterruptContextIn(const void* begin, std::size_t size);
// Notes DPCs and timers inside [begin, begin+size) and takes them off the queues.
void TakeQueuedIn(const void* begin, std::size_t size, std::vector<std::string>& out);

} // namespace vdk
