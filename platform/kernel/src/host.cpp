// The kernel host's life cycle and its plug-and-play manager.
#include "host_impl.h"

#include <cstdlib>
#include <cstring>

namespace vdk
{
namespace
{

// Both pointers are set in the constructor before its threads start and cleared in the destructor
// after they are joined. They are plain pointers read without a lock, which holds only as long as
// that order is kept.
KernelHost::Impl* g_impl = nullptr;
KernelHost* g_host = nullptr;

// Fills every dispatch entry until a driver sets its own. The status is returned as a constant
// because the IRP may no longer be touched once IoCompleteRequest has it.
NTSTATUS invalidRequest(DEVICE_OBJECT*, IRP* irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Allocates three blocks that freeDriver gives back: the object, its extension and the name
// buffer. The name is widened character by character, so it has to be ASCII.
DRIVER_OBJECT* newDriver(const std::string& name)
{
    auto* d = new DRIVER_OBJECT{};
    d->DriverExtension = new DRIVER_EXTENSION{};
    d->DriverExtension->DriverObject = d;
    std::u16string wide(name.begin(), name.end());
    // RtlInitUnicodeString measures up to a terminating zero and stores only the pointer, hence
    // the extra zeroed element and a heap buffer that lives as long as the driver object.
    auto* buffer = new WCHAR[wide.size() + 1]();
    std::copy(wide.begin(), wide.end(), buffer);
    RtlInitUnicodeString(&d->DriverName, buffer);
    for (auto& f : d->MajorFunction)
        f = invalidRequest;
    return d;
}

void freeDriver(DRIVER_OBJECT* d)
{
    delete[] d->DriverName.Buffer;
    delete d->DriverExtension;
    delete d;
}

// Sends a PnP request to the top of a stack and waits for it. The status is preset to
// STATUS_NOT_SUPPORTED, so a request that no driver handles comes back with that and not as a
// success.
NTSTATUS sendPnp(DEVICE_OBJECT* top, UCHAR minor, const std::function<void(IO_STACK_LOCATION*)>& params = {})
{
    return SendSynchronous(top, [&](IRP* irp, IO_STACK_LOCATION* sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = minor;
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        if (params) params(sl);
    });
}

} // namespace

KernelHost::Impl* Host()
{
    return g_impl;
}
KernelHost* KernelHost::current()
{
    return g_host;
}

KernelHost::KernelHost() : KernelHost(Options{}) {}

KernelHost::KernelHost(Options options) : impl_(std::make_unique<Impl>())
{
    if (g_impl) std::abort(); // one host per process at a time
    impl_->clock = options.clock ? options.clock : std::make_shared<SteadyClock>();
    impl_->publish = options.publishDeviceNames;
    for (int i = 0; i < kBusSlots; ++i)
        impl_->slots[i].index = i;
    impl_->busDriver = newDriver("\\Driver\\pci");
    for (auto& f : impl_->busDriver->MajorFunction)
        f = BusDispatch;
    // The timer thread queues DPCs through Host(), so the pointers must be in place before
    // startThreads.
    g_impl = impl_.get();
    g_host = this;
    impl_->startThreads();
}

// Tears down from the outside in: files and boards go while the driver is loaded and the host's
// threads still serve it, then the driver unloads, then the threads stop. Host() has to work
// through all of this, so the pointers are cleared last.
KernelHost::~KernelHost()
{
    // The copy keeps each link alive and lets closeFile run without objMutex held or the set being
    // iterated.
    std::vector<std::shared_ptr<FileLink>> files;
    {
        std::lock_guard lock(impl_->objMutex);
        files.assign(impl_->files.begin(), impl_->files.end());
    }
    for (auto& f : files)
        impl_->closeFile(f);
    for (int i = 0; i < kBusSlots; ++i)
        if (impl_->slots[i].pdo) remove(i);
    // Waits for queued and running work items, so that no power request is still under way in the
    // driver when it unloads.
    impl_->drainWork();
    if (DRIVER_OBJECT* d = impl_->driver) {
        if (d->DeviceObject) verifier::Finding("driver unloaded with device objects left");
        if (d->DriverUnload) d->DriverUnload(d);
        freeDriver(d);
        impl_->driver = nullptr;
    }
    // Disconnecting joins the interrupt thread, which calls Host() after each ISR, so it must end
    // before g_impl is cleared.
    for (Slot& s : impl_->slots) {
        if (s.interrupt) IoDisconnectInterrupt(s.interrupt); // left connected: the verifier has it
    }
    impl_->stopThreads();
    freeDriver(impl_->busDriver);
    g_impl = nullptr;
    g_host = nullptr;
}

// Holds one driver per host. If the entry routine fails, the object is freed and the driver field
// stays null, so another load can be tried.
NTSTATUS KernelHost::loadDriver(DRIVER_INITIALIZE* entry, const std::string& name)
{
    if (impl_->driver) return STATUS_OBJECT_NAME_COLLISION;
    DRIVER_OBJECT* d = newDriver("\\Driver\\" + name);
    std::string path = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name;
    std::u16string wide(path.begin(), path.end());
    // The string points into a local buffer, so the driver must copy the path if it needs it after
    // its entry routine returns.
    UNICODE_STRING reg;
    RtlInitUnicodeString(&reg, wide.c_str());
    NTSTATUS st = entry(d, &reg);
    if (!NT_SUCCESS(st)) {
        freeDriver(d);
        return st;
    }
    impl_->driver = d;
    return st;
}

// Needs a loaded driver and a free slot. The slot is filled in and the board attached before
// AddDevice runs, and a failing AddDevice undoes both, leaving the slot free again.
NTSTATUS KernelHost::addBoard(int index, std::shared_ptr<vdhw::PciDevice> board, const SlotConfig& config)
{
    if (index < 0 || index >= kBusSlots || !board) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (s.pdo || !impl_->driver) return STATUS_INVALID_DEVICE_REQUEST;
    s.board = std::move(board);
    s.config = config;
    // Each BAR gets an address aligned to its size, or to a page if smaller. From 0xE0000000, a
    // BAR of 0x100 bytes takes one 0x1000 page; a following one of 0x4000 is rounded up from
    // 0xE0001000 to 0xE0004000. An absent BAR keeps address 0, and removing a board gives no
    // addresses back.
    for (int bar = 0; bar < 6; ++bar) {
        std::uint64_t size = s.board->barSize(bar);
        s.barPhys[bar] = 0;
        if (!size) continue;
        std::uint64_t align = std::max<std::uint64_t>(size, PAGE_SIZE);
        impl_->nextPhys = (impl_->nextPhys + align - 1) / align * align;
        s.barPhys[bar] = impl_->nextPhys;
        impl_->nextPhys += align;
    }
    s.present = true;
    s.board->attach(&s);
    DEVICE_OBJECT* pdo = nullptr;
    IoCreateDevice(impl_->busDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
    HostOf(pdo)->slot = &s;
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    s.pdo = pdo;
    NTSTATUS st = impl_->driver->DriverExtension->AddDevice
                      ? impl_->driver->DriverExtension->AddDevice(impl_->driver, pdo)
                      : STATUS_NOT_SUPPORTED;
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(pdo);
        s.board->attach(nullptr);
        s.present = false;
        s.board.reset();
        s.pdo = nullptr;
    }
    return st;
}

NTSTATUS KernelHost::startBoard(int index)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    // Only the status of this query matters here: a stack that fails it is not started.
    DEVICE_CAPABILITIES caps;
    NTSTATUS st = queryCapabilities(index, caps);
    if (!NT_SUCCESS(st)) return st;

    CM_RESOURCE_LIST raw{}, translated{};
    for (CM_RESOURCE_LIST* list : {&raw, &translated}) {
        list->Count = 1;
        list->List[0].InterfaceType = PCIBus;
        CM_PARTIAL_RESOURCE_LIST& p = list->List[0].PartialResourceList;
        p.Version = p.Revision = 1;
        // Each range describes BAR 0, moved up by a multiple of its page-rounded size: with 0x100
        // bytes, range 1 starts 0x1000 higher and is 0x100 long. Stopping at seven leaves index 7
        // for the interrupt.
        for (int m = 0; m < s.config.memoryRanges && p.Count < 7; ++m) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR& d = p.PartialDescriptors[p.Count++];
            d.Type = CmResourceTypeMemory;
            d.ShareDisposition = CmResourceShareDeviceExclusive;
            std::uint64_t size = s.board->barSize(0);
            d.u.Memory.Start.QuadPart =
                LONGLONG(s.barPhys[0] + std::uint64_t(m) * std::max<std::uint64_t>(size, PAGE_SIZE));
            d.u.Memory.Length = ULONG(size);
        }
        if (s.config.interrupt) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR& d = p.PartialDescriptors[p.Count++];
            d.Type = CmResourceTypeInterrupt;
            d.ShareDisposition = CmResourceShareShared;
            d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
            // The lists differ only here. Slot 2 gets raw level and vector 18, but translated
            // vector 0x52. IoConnectInterrupt finds the slot by 0x50 plus its index, so the two
            // must change together.
            bool isRaw = list == &raw;
            d.u.Interrupt.Level = isRaw ? 16u + ULONG(index) : ULONG(DEVICE_LEVEL + index);
            d.u.Interrupt.Vector = isRaw ? 16u + ULONG(index) : 0x50u + ULONG(index);
            d.u.Interrupt.Affinity = 1;
        }
    }
    // Both lists are locals, which works because sendPnp returns only after the request has left
    // the stack.
    return sendPnp(TopOfStack(s.pdo), IRP_MN_START_DEVICE, [&](IO_STACK_LOCATION* sl) {
        sl->Parameters.StartDevice.AllocatedResources = &raw;
        sl->Parameters.StartDevice.AllocatedResourcesTranslated = &translated;
    });
}

// A failed addBoard has already cleaned up, so only a failed start needs remove. The caller gets
// the status of the start, not that of the removal.
NTSTATUS KernelHost::plugBoard(int index, std::shared_ptr<vdhw::PciDevice> board, const SlotConfig& config)
{
    NTSTATUS st = addBoard(index, std::move(board), config);
    if (!NT_SUCCESS(st)) return st;
    st = startBoard(index);
    if (!NT_SUCCESS(st)) remove(index);
    return st;
}

// Only sends the request and leaves the slot as it is; removal has its own methods because they
// also change the slot.
NTSTATUS KernelHost::pnp(int index, UCHAR minor)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    return sendPnp(TopOfStack(s.pdo), minor);
}

NTSTATUS KernelHost::queryCapabilities(int index, DEVICE_CAPABILITIES& caps, USHORT version)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    caps.Version = version;
    // All ones means "unknown" for these two fields, since zero would be a valid address and slot
    // number.
    caps.Address = caps.UINumber = ~0u;
    return sendPnp(TopOfStack(s.pdo), IRP_MN_QUERY_CAPABILITIES,
                   [&](IO_STACK_LOCATION* sl) { sl->Parameters.DeviceCapabilities.Capabilities = &caps; });
}

NTSTATUS KernelHost::usageNotification(int index, DEVICE_USAGE_NOTIFICATION_TYPE type, bool inPath)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    return sendPnp(TopOfStack(s.pdo), IRP_MN_DEVICE_USAGE_NOTIFICATION, [&](IO_STACK_LOCATION* sl) {
        sl->Parameters.UsageNotification.InPath = inPath;
        sl->Parameters.UsageNotification.Type = type;
    });
}

NTSTATUS KernelHost::surpriseRemove(int index)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    // The board is detached before the request goes out, so the driver handles it with the
    // hardware already gone. The exchange makes the detach happen once, whether here or in remove;
    // the device object and board reference stay until remove.
    if (s.present.exchange(false)) s.board->attach(nullptr);
    return sendPnp(TopOfStack(s.pdo), IRP_MN_SURPRISE_REMOVAL);
}

NTSTATUS KernelHost::remove(int index)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    // In an orderly removal the board is still attached while the driver handles this request. The
    // device object is deleted afterwards whatever status comes back.
    NTSTATUS st = sendPnp(TopOfStack(s.pdo), IRP_MN_REMOVE_DEVICE);
    IoDeleteDevice(s.pdo);
    if (s.present.exchange(false)) s.board->attach(nullptr);
    s.pdo = nullptr;
    s.board.reset();
    return st;
}

NTSTATUS KernelHost::setSystemPower(int index, SYSTEM_POWER_STATE state)
{
    if (index < 0 || index >= kBusSlots) return STATUS_INVALID_PARAMETER;
    Slot& s = impl_->slots[index];
    if (!s.pdo) return STATUS_NO_SUCH_DEVICE;
    NTSTATUS st = SendSynchronous(TopOfStack(s.pdo), [&](IRP* irp, IO_STACK_LOCATION* sl) {
        sl->MajorFunction = IRP_MJ_POWER;
        sl->MinorFunction = IRP_MN_SET_POWER;
        sl->Parameters.Power.Type = SystemPowerState;
        sl->Parameters.Power.State.SystemState = state;
        irp->IoStatus.Status = STATUS_SUCCESS;
    });
    // Power requests run on the worker thread, so this waits for those the system request set off.
    // Calling this method from a work item would wait forever for that item itself.
    impl_->drainWork();
    return st;
}

DEVICE_POWER_STATE KernelHost::reportedPowerState(DEVICE_OBJECT* device) const
{
    return HostOf(device)->reportedPower;
}

// The index must be a valid slot. The counters are read one after the other, so the pair may not
// match while interrupts are arriving.
KernelHost::InterruptCounts KernelHost::interruptCounts(int index) const
{
    return {impl_->slots[index].claimed.load(), impl_->slots[index].unclaimed.load()};
}

DEVICE_OBJECT* KernelHost::functionDevice(int index) const
{
    if (index < 0 || index >= kBusSlots) return nullptr;
    // Held over both the check and the walk up the stack. A bare physical device, with nothing
    // attached to it, gives null.
    std::lock_guard lock(impl_->objMutex);
    const Slot& s = impl_->slots[index];
    if (!s.pdo || !s.pdo->AttachedDevice) return nullptr;
    return TopOfStack(s.pdo);
}

DEVICE_OBJECT* KernelHost::physicalDevice(int index) const
{
    return index >= 0 && index < kBusSlots ? impl_->slots[index].pdo : nullptr;
}

bool KernelHost::hasDevice(const std::string& name) const
{
    std::lock_guard lock(impl_->objMutex);
    return impl_->names.count(name) != 0;
}

} // namespace vdk
