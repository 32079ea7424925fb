// The tests' minimal function driver.
#include "host_fixture.h"

#include <cstdio>

namespace vdk_test
{

// One instance per process, created at the first call. The dispatch routines and the tests share
// it, so its contents outlast a single request.
Script& script()
{
    static Script s;
    return s;
}

namespace
{

TestExtension* ext(DEVICE_OBJECT* d)
{
    return static_cast<TestExtension*>(d->DeviceExtension);
}

NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR info = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the parameter, not irp->IoStatus, because the IRP may be gone after completion.
    return status;
}

NTSTATUS simple(DEVICE_OBJECT*, IRP* irp)
{
    script().record(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS control(DEVICE_OBJECT* d, IRP* irp)
{
    script().record(IRP_MJ_DEVICE_CONTROL);
    // A handler that is set takes over the IRP, including its completion.
    if (script().control) return script().control(d, irp);
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS passDown(DEVICE_OBJECT* d, IRP* irp)
{
    // Read before the call down, after which the IRP may no longer exist.
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    DEVICE_OBJECT* lower = ext(d)->lower;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS st = IoCallDriver(lower, irp);
    // The lower driver handles the removal first. lower is a local copy because the extension goes
    // away with the device.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(d);
    }
    return st;
}

NTSTATUS addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo)
{
    DEVICE_OBJECT* fdo = nullptr;
    NTSTATUS st = STATUS_UNSUCCESSFUL;
    // Tries HostTest0 to HostTest7 until a name is free; if all eight fail, the last error is
    // returned.
    for (int n = 0; n < 8 && !NT_SUCCESS(st); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "\\Device\\HostTest%d", n);
        WCHAR wide[32];
        int i = 0;
        for (; name[i]; ++i)
            wide[i] = WCHAR(name[i]);
        wide[i] = 0;
        UNICODE_STRING us;
        RtlInitUnicodeString(&us, wide);
        st = IoCreateDevice(driver, sizeof(TestExtension), &us, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    }
    if (!NT_SUCCESS(st)) return st;
    ext(fdo)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_DIRECT_IO;
    // While this flag is set, the I/O manager refuses to open the device.
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS TestDriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*)
{
    driver->DriverExtension->AddDevice = addDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = simple;
    driver->MajorFunction[IRP_MJ_CLOSE] = simple;
    driver->MajorFunction[IRP_MJ_CLEANUP] = simple;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
    driver->MajorFunction[IRP_MJ_PNP] = passDown;
    driver->MajorFunction[IRP_MJ_POWER] = passDown;
    return STATUS_SUCCESS;
}

} // namespace vdk_test
