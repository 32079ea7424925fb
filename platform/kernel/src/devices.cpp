// Driver and device objects, device stacks, and the bus driver of the
// simulated PCI bus that owns each board's physical device object.
#include "host_impl.h"

#include <cstdlib>
#include <cstring>

namespace vdk
{

void PublishName(const std::string& name);   // io_manager.cpp
void UnpublishName(const std::string& name); // io_manager.cpp

namespace
{
// Goes by Length, which is in bytes: 10 gives five characters. A null string or buffer gives an
// empty name, which IoCreateDevice treats as an unnamed device.
std::string narrow(const UNICODE_STRING* s)
{
    std::string out;
    if (!s || !s->Buffer) return out;
    for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i)
        out += char(s->Buffer[i] & 0x7F);
    return out;
}
} // namespace

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** out)
{
    KernelHost::Impl* h = Host();
    std::string n = narrow(name);
    // The lookup and the later registration of the name happen under one hold of the lock, so two
    // devices cannot both claim the same name.
    std::unique_lock lock(h->objMutex);
    if (!n.empty() && h->names.count(n)) return STATUS_OBJECT_NAME_COLLISION;
    auto* d = static_cast<DEVICE_OBJECT*>(std::calloc(1, sizeof(DEVICE_OBJECT)));
    d->Size = sizeof(DEVICE_OBJECT);
    d->DriverObject = driver;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    d->Flags = ULONG(DO_DEVICE_INITIALIZING) | (exclusive ? ULONG(DO_EXCLUSIVE) : 0u);
    d->StackSize = 1;
    // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes become 128.
    // Without an extension the pointer stays null from calloc.
    if (extensionSize) d->DeviceExtension = std::aligned_alloc(64, (extensionSize + 63) / 64 * 64);
    if (d->DeviceExtension) std::memset(d->DeviceExtension, 0, extensionSize);
    auto* dh = new DeviceHost;
    dh->name = n;
    dh->extensionSize = extensionSize;
    d->HostObject = dh;
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
    if (!n.empty()) h->names[n] = d;
    *out = d;
    lock.unlock();
    // Outside our lock: the user-mode namespace calls back into open().
    if (!n.empty() && h->publish) PublishName(n);
    return STATUS_SUCCESS;
}

// The device must already be off its driver's chain and out of the name table, since nothing here
// unlinks it. The host record goes first because it is reached through the device.
void FreeDeviceObject(DEVICE_OBJECT* d)
{
    delete HostOf(d);
    std::free(d->DeviceExtension);
    std::free(d);
}

// Reports whatever still refers to the device, withdraws its name, unlinks it and frees it. While
// files still hold references the memory stays, with deleted set, so the object outlives this
// call.
void IoDeleteDevice(DEVICE_OBJECT* d)
{
    KernelHost::Impl* h = Host();
    DeviceHost* dh = HostOf(d);
    std::vector<std::string> problems;
    // The device object is searched as well as the extension, because it embeds a DPC of its own.
    TakeQueuedIn(d, sizeof(DEVICE_OBJECT), problems);
    if (d->DeviceExtension) {
        TakeQueuedIn(d->DeviceExtension, dh->extensionSize, problems);
        if (InterruptContextIn(d->DeviceExtension, dh->extensionSize))
            problems.push_back("an interrupt of a deleted device is still connected");
    }
    if (d->AttachedDevice) problems.push_back("a device was deleted while another is attached to it");
    for (auto& p : problems)
        verifier::Finding(p + " (" + (dh->name.empty() ? "unnamed" : dh->name) + ")");

    // Done before objMutex is taken, for the same reason that publishing happens outside it.
    if (!dh->name.empty() && h->publish) UnpublishName(dh->name);
    std::lock_guard lock(h->objMutex);
    if (!dh->name.empty()) h->names.erase(dh->name);
    // Walks the links rather than the devices, so removing the first device, which DriverObject
    // itself points to, needs no special case.
    for (DEVICE_OBJECT** p = &d->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
        if (*p == d) {
            *p = d->NextDevice;
            break;
        }
    }
    dh->deleted = true;
    if (dh->fileRefs == 0) FreeDeviceObject(d);
}

// The source goes above whatever is on top of the target's stack, so the device returned may not
// be the target. It is the one the caller must pass requests down to. Above a device with
// StackSize 2 the source gets 3.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target)
{
    std::lock_guard lock(Host()->objMutex);
    DEVICE_OBJECT* top = TopOfStack(target);
    top->AttachedDevice = source;
    source->StackSize = CHAR(top->StackSize + 1);
    return top;
}

void IoDetachDevice(DEVICE_OBJECT* target)
{
    std::lock_guard lock(Host()->objMutex);
    target->AttachedDevice = nullptr;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor)
{
    // Accepts 1.0 up to 1.30 with the minor number in hexadecimal: 1 and 0x10 pass, 1 and 0x31 do
    // not.
    return major == 1 && minor <= 0x30;
}

NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID buffer, ULONG* resultLength)
{
    Slot* slot = HostOf(device)->slot;
    if (!slot) return STATUS_INVALID_DEVICE_REQUEST; // only physical device objects have properties
    ULONG value = 0;
    switch (property) {
    case DevicePropertyLegacyBusType:
        if (slot->config.failLegacyBusType) return STATUS_OBJECT_NAME_NOT_FOUND;
        value = PCIBus;
        break;
    case DevicePropertyBusNumber:
        value = 0;
        break;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    // Written before the length check, so a caller can pass a short buffer, learn that 4 bytes are
    // needed and call again.
    if (resultLength) *resultLength = sizeof(ULONG);
    if (bufferLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &value, sizeof value);
    return STATUS_SUCCESS;
}

// The bottom of a device stack: each request is completed here and none is passed on.
NTSTATUS BusDispatch(DEVICE_OBJECT* device, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    // Starts from the status the drivers above left in the request, so a PnP minor code not
    // handled below is completed with that status unchanged.
    NTSTATUS status = irp->IoStatus.Status;
    if (sl->MajorFunction == IRP_MJ_PNP) {
        switch (sl->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_DEVICE_USAGE_NOTIFICATION:
            status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_CAPABILITIES: {
            DEVICE_CAPABILITIES* c = sl->Parameters.DeviceCapabilities.Capabilities;
            if (c->Version >= 1) {
                // The PCI form of an address, with the device number in the high word and the
                // function in the low one: slot 3 gives 0x30000.
                c->Address = ULONG(HostOf(device)->slot->index) << 16;
                c->UINumber = ULONG(HostOf(device)->slot->index);
                c->DeviceState[PowerSystemWorking] = PowerDeviceD0;
                for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s)
                    c->DeviceState[s] = PowerDeviceD3;
                c->SystemWake = PowerSystemUnspecified;
                c->DeviceWake = PowerDeviceUnspecified;
            }
            status = STATUS_SUCCESS;
            break;
        }
        default:
            break;
        }
    } else if (sl->MajorFunction == IRP_MJ_POWER) {
        // Must come before the completion below, after which the request is no longer ours.
        PoStartNextPowerIrp(irp);
        status = STATUS_SUCCESS;
    } else {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the local copy, since the request may be gone once it is completed.
    return status;
}

} // namespace vdk
