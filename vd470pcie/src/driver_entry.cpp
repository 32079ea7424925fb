// Driver entry, device creation and the simple dispatch routines.
#include "board.h"

#include <cstdio>
#include <cstring>

namespace vd470pcie
{
namespace
{

constexpr ULONG kRegistryTag = PoolTag("VD47");
// The driver's own copy, allocated by DriverEntry and freed by DriverUnload.
UNICODE_STRING g_registryPath;

void DriverUnload(DRIVER_OBJECT*)
{
    if (g_registryPath.Buffer) ExFreePoolWithTag(g_registryPath.Buffer, kRegistryTag);
    g_registryPath = {};
}

NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp)
{
    // Interlocked because opens and closes can run at the same time on different processors.
    InterlockedIncrement(&Ext(device)->OpenCount);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp)
{
    InterlockedDecrement(&Ext(device)->OpenCount);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(DEVICE_OBJECT* device, IRP* irp)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // Cleanup comes when the last handle closes, ahead of the close request, so the file's waiting
    // reads are ended here.
    CleanupRequests(&pdx->dqReadWrite, file, STATUS_CANCELLED);
    // The file's BAR mappings end with it, in its own process.
    UnmapBarsFromUser(pdx, file);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp)
{
    // The request goes down unchanged, so the lower driver reuses this stack location and
    // completes it.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(device)->LowerDeviceObject, irp);
}

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp)
{
    return DispatchPnpGeneric(Ext(device)->pfx, irp);
}

// Builds one device per board: create, initialise what the callbacks use, attach, then set up the
// framework. Failures undo these steps in reverse order.
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    DEVICE_OBJECT* fdo = nullptr;
    WCHAR name[64];
    // Tries the suffixes 0 to 3 and keeps the first name that can be created. If all four fail,
    // the last status is returned.
    for (int n = 0; n < 4; ++n) {
        char narrow[64];
        std::snprintf(narrow, sizeof narrow, "\\Device\\VD470PCIE_%1d", n);
        std::size_t i = 0;
        for (; narrow[i]; ++i)
            name[i] = WCHAR(narrow[i]);
        name[i] = 0;
        UNICODE_STRING us;
        RtlInitUnicodeString(&us, name);
        status = IoCreateDevice(driver, sizeof(DEVICE_EXTENSION), &us, FILE_DEVICE_UNKNOWN,
                                FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
        if (NT_SUCCESS(status)) break;
    }
    if (!NT_SUCCESS(status)) return status;

    DEVICE_EXTENSION* pdx = Ext(fdo);
    pdx->DeviceObject = fdo;
    pdx->Pdo = pdo;
    // Makes the I/O manager describe read buffers with an MDL, which AcceptRead and the DMA engine
    // need.
    fdo->Flags |= DO_DIRECT_IO;
    // The DPC object built into the device object, queued directly by OnInterrupt and the abort
    // routines.
    KeInitializeDpc(&fdo->Dpc, DpcForIsr, pdx);
    KeInitializeDpc(&pdx->WatchdogDpc, OnDmaTimeout, pdx);
    KeInitializeTimer(&pdx->WatchdogTimer);
    InitializeListHead(&pdx->UserMappings);
    InitializeBarUsers(pdx);
    // Created signalled, which means unlocked; being a synchronization event, it lets one waiter
    // through per set.
    KeInitializeEvent(&pdx->MappingLock, SynchronizationEvent, TRUE);

    pdx->LowerDeviceObject = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (!pdx->LowerDeviceObject) {
        IoDeleteDevice(fdo);
        return STATUS_DEVICE_REMOVED;
    }

    static const WCHAR kName[] = u"VD470PCIE";
    // Zeroed first, so callbacks not assigned below are null.
    FRAMEWORK_INIT init{};
    init.Size = sizeof init;
    init.DeviceObject = fdo;
    init.Pdo = pdo;
    init.Ldo = pdx->LowerDeviceObject;
    // The framework and the DMA engine work on the same remove counter and the same queue.
    init.RemoveCounter = &pdx->RemoveCounter;
    init.Queue = &pdx->dqReadWrite;
    init.StartIo = StartIo;
    init.StartDevice = StartDevice;
    init.StopDevice = StopDevice;
    init.RemoveDevice = RemoveDevice;
    RtlInitUnicodeString(&init.DebugName, kName);
    // A stop while a process has the registers mapped would pull them from under it.
    init.OkayToStop = OkayToStop;
    // The framework's state lives inside the device extension, so it needs no allocation and ends
    // with the device.
    pdx->pfx = &pdx->fx;
    status = InitializeFramework(pdx->pfx, &init);
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(pdx->LowerDeviceObject);
        IoDeleteDevice(fdo);
        return status;
    }
    pdx->DmaActive = FALSE;
    pdx->DevicePower = PowerDeviceD0;
    // Cleared last: until then the I/O manager refuses opens and attachments, so nobody meets a
    // half-built extension.
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

} // namespace

// Does no checks: BAR 0 must be mapped and the offset must lie within it.
ULONG ReadReg(DEVICE_EXTENSION* pdx, ULONG offset)
{
    return READ_REGISTER_ULONG(
        reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(pdx->BarKernel[0]) + offset));
}

void WriteReg(DEVICE_EXTENSION* pdx, ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(pdx->BarKernel[0]) + offset),
                         value);
    // Keeps register writes in program order, so the write that starts a chunk cannot overtake its
    // address and block setup.
    KeMemoryBarrier();
}

void PulseDmaReset(DEVICE_EXTENSION* pdx)
{
    WriteReg(pdx, REG_DMA_CONTROL, 1);
    WriteReg(pdx, REG_DMA_CONTROL, 0);
}

// The extension is freed with the device, so the lower device is read from it and detached first.
void RemoveDevice(DEVICE_OBJECT* device)
{
    IoDetachDevice(Ext(device)->LowerDeviceObject);
    IoDeleteDevice(device);
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath)
{
    // This check and the allocation are the only failures, and both come before any routine is
    // registered.
    if (!IoIsWdmVersionAvailable(1, 0)) return STATUS_UNSUCCESSFUL;
    // A counted string need not end in a null, so room for one is added. Length is in bytes: 20
    // bytes allocate 22, and the null goes to index 10.
    g_registryPath.Buffer = static_cast<WCHAR*>(
        ExAllocatePoolWithTag(PagedPool, registryPath->Length + sizeof(WCHAR), kRegistryTag));
    if (!g_registryPath.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
    g_registryPath.MaximumLength = USHORT(registryPath->Length + sizeof(WCHAR));
    g_registryPath.Length = registryPath->Length;
    std::memcpy(g_registryPath.Buffer, registryPath->Buffer, registryPath->Length);
    g_registryPath.Buffer[registryPath->Length / sizeof(WCHAR)] = 0;

    driver->DriverUnload = DriverUnload;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}

} // namespace vd470pcie
