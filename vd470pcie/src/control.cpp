// Control requests: version, serial, register access, BAR mapping, DMA reads.
#include "board.h"

#include <cstring>

namespace vd470pcie
{
namespace
{

constexpr ULONG kMappingTag = PoolTag("VdMp");

// MappingLock is an auto-reset event used as a mutex: a satisfied wait resets it, so one thread
// holds it until unlockMappings sets it again. The wait has no timeout, so callers must be at an
// IRQL that allows blocking.
void lockMappings(DEVICE_EXTENSION* pdx)
{
    KeWaitForSingleObject(&pdx->MappingLock, Executive, KernelMode, FALSE, nullptr);
}
void unlockMappings(DEVICE_EXTENSION* pdx)
{
    KeSetEvent(&pdx->MappingLock, 0, FALSE);
}

// Call with MappingLock held. The list is circular through its head, so reaching the head again
// means the file has no record. mapBarsToUser looks here before it inserts, which keeps one record
// per file.
USER_MAPPING* findMapping(DEVICE_EXTENSION* pdx, FILE_OBJECT* file)
{
    for (LIST_ENTRY* e = pdx->UserMappings.Flink; e != &pdx->UserMappings; e = e->Flink) {
        USER_MAPPING* m = VDK_CONTAINING_RECORD(e, USER_MAPPING, link);
        if (m->file == file) return m;
    }
    return nullptr;
}

// Removes a record's mappings, skipping the slots that hold none.
NTSTATUS unmapRecord(USER_MAPPING* m)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (int i = 0; i < 6; ++i) {
        if (!m->mdl[i]) continue;
        try {
            // user[i] includes the byte offset that mapBarsToUser added; taking it off gives back
            // the address the map call returned.
            MmUnmapLockedPages(static_cast<UCHAR*>(m->user[i]) - MmGetMdlByteOffset(m->mdl[i]), m->mdl[i]);
        } catch (const KernelException& e) {
            // An exception does not end the loop: the remaining slots are still released, and the
            // last failure is what the caller gets.
            status = e.code;
        }
        IoFreeMdl(m->mdl[i]);
        m->mdl[i] = nullptr;
        m->user[i] = nullptr;
    }
    return status;
}

// The BAR index and the 4-byte word at the offset must lie inside a mapped BAR.
NTSTATUS checkRegister(DEVICE_EXTENSION* pdx, ULONG bar, ULONG offset)
{
    // The caller holds a BarUsers reference. Comparing with length - 4 avoids the wrap that offset
    // + 4 could have, and the test for lengths under 4 keeps the subtraction itself from wrapping.
    // With a length of 0x100, offset 0xFC passes and 0xFD fails.
    if (bar >= pdx->NumBars) return STATUS_INVALID_PARAMETER_1;
    if (pdx->BarLength[bar] < 4 || offset > pdx->BarLength[bar] - 4) return STATUS_INVALID_PARAMETER_2;
    return STATUS_SUCCESS;
}

// A reference that keeps the BAR mapped; false when the device is not started.
bool acquireBar(DEVICE_EXTENSION* pdx)
{
    // Each true result must be paired with one ReleaseRemoveCounter on BarUsers, or StopDevice
    // would wait for ever.
    return NT_SUCCESS(AcquireRemoveCounter(&pdx->BarUsers));
}

NTSTATUS mapBarsToUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file, ULONGLONG* out);

// The offset counts bytes, so it is added before the cast to a ULONG pointer. Use it only after
// checkRegister has passed and while the BarUsers reference is held.
volatile ULONG* registerAt(DEVICE_EXTENSION* pdx, ULONG bar, ULONG offset)
{
    return reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(pdx->BarKernel[bar]) + offset);
}

} // namespace

// One record from any file is enough to refuse the stop.
BOOLEAN OkayToStop(DEVICE_OBJECT* device, IRP*)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    lockMappings(pdx);
    bool mapped = !IsListEmpty(&pdx->UserMappings);
    unlockMappings(pdx);
    return mapped ? FALSE : TRUE;
}

// Holds a BarUsers reference around the whole mapping, so a stop cannot unmap the kernel addresses
// while MDLs are being built on them. The wrapper gives the many return paths of mapBarsToUser a
// single release.
NTSTATUS MapBarsToUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file, ULONGLONG* out)
{
    if (!acquireBar(pdx)) return STATUS_DEVICE_NOT_READY;
    NTSTATUS status = mapBarsToUser(pdx, file, out);
    ReleaseRemoveCounter(&pdx->BarUsers);
    return status;
}

namespace
{

// All or nothing: either each kernel-mapped BAR is also mapped for the file, or the ones done so
// far are undone. It must run in the requesting process, because user-mode mappings go into the
// current address space.
NTSTATUS mapBarsToUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file, ULONGLONG* out)
{
    // Six zero addresses would look like success to the caller.
    if (pdx->NumBars == 0 || !pdx->BarKernel[0]) return STATUS_DEVICE_NOT_READY;
    for (ULONG offset = 0; offset <= 0x40; offset += 4)
        (void)ReadReg(pdx, offset);

    // Held from the lookup to the insertion; otherwise two requests on one file could both find
    // nothing and each add a record.
    lockMappings(pdx);
    if (USER_MAPPING* existing = findMapping(pdx, file)) {
        // A second request on the same file gets the mapping it already has.
        for (int i = 0; i < 6; ++i)
            out[i] = reinterpret_cast<ULONGLONG>(existing->user[i]);
        unlockMappings(pdx);
        return STATUS_SUCCESS;
    }
    auto* m =
        static_cast<USER_MAPPING*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USER_MAPPING), kMappingTag));
    if (!m) {
        unlockMappings(pdx);
        return STATUS_NO_MEMORY;
    }
    // Null mdl slots tell unmapRecord what to skip when a later BAR fails.
    std::memset(m, 0, sizeof *m);
    m->file = file;
    m->process = file ? file->ProcessId : 0;
    for (int i = 0; i < 6; ++i) {
        // A BAR without a kernel mapping reports address 0, so the position in the output still
        // equals the BAR index.
        out[i] = 0;
        if (!pdx->BarKernel[i]) continue;
        MDL* mdl = IoAllocateMdl(pdx->BarKernel[i], pdx->BarLength[i], FALSE, FALSE, nullptr);
        if (!mdl) {
            unmapRecord(m);
            ExFreePoolWithTag(m, kMappingTag);
            unlockMappings(pdx);
            return STATUS_NO_MEMORY;
        }
        MmBuildMdlForNonPagedPool(mdl);
        PVOID page = nullptr;
        // For UserMode this call raises an exception on failure instead of returning null.
        try {
            page =
                MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
        } catch (const KernelException&) {
            // This MDL is not in the record yet, so unmapRecord would miss it and it is freed
            // separately.
            IoFreeMdl(mdl);
            unmapRecord(m);
            ExFreePoolWithTag(m, kMappingTag);
            unlockMappings(pdx);
            return STATUS_NO_MEMORY;
        }
        // Stored only once the mapping exists, so a non-null mdl slot implies a user address to
        // unmap.
        m->mdl[i] = mdl;
        m->user[i] = static_cast<UCHAR*>(page) + MmGetMdlByteOffset(mdl);
        out[i] = reinterpret_cast<ULONGLONG>(m->user[i]);
    }
    InsertTailList(&pdx->UserMappings, &m->link);
    unlockMappings(pdx);
    return STATUS_SUCCESS;
}

} // namespace

// A file without a record is a success, so the cleanup of a file that already unmapped its BARs
// does nothing here. The record is unlinked before it is freed, all under the lock.
NTSTATUS UnmapBarsFromUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file)
{
    lockMappings(pdx);
    USER_MAPPING* m = findMapping(pdx, file);
    NTSTATUS status = STATUS_SUCCESS;
    if (m) {
        RemoveEntryList(&m->link);
        status = unmapRecord(m);
        ExFreePoolWithTag(m, kMappingTag);
    }
    unlockMappings(pdx);
    return status;
}

// Holds a remove reference while it works. Cases leave with break to the common release and
// completion, where info is the number of bytes copied back to the caller; the DMA read is the
// exception. Input and output share the one system buffer.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    NTSTATUS status = AcquireRemoveCounter(&pdx->RemoveCounter);
    if (!NT_SUCCESS(status)) return CompleteRequestInfo(irp, status, 0);

    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG_PTR info = 0;
    // Does no length check: each case compares inLen before it reads words.
    auto word = [buffer](int i) {
        ULONG v;
        std::memcpy(&v, buffer + 4 * i, 4);
        return v;
    };

    switch (code) {
    case IOCTL_VD470_GET_VERSION:
        if (outLen < 4) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        std::memcpy(buffer, &kInterfaceVersion, 4);
        info = 4;
        break;
    case IOCTL_VD470_GET_SERIAL:
        if (outLen < 8) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        std::memcpy(buffer, pdx->Serial, 8);
        info = 8;
        break;
    case IOCTL_VD470_WRITE_REGISTER:
        // Three words: BAR index, byte offset and value.
        if (inLen < 12) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        // Taken before checkRegister, so the BAR cannot go away between the check and the access.
        if (!acquireBar(pdx)) {
            status = STATUS_DEVICE_NOT_READY;
            break;
        }
        status = checkRegister(pdx, word(0), word(1));
        if (NT_SUCCESS(status)) {
            WRITE_REGISTER_ULONG(registerAt(pdx, word(0), word(1)), word(2));
            KeMemoryBarrier();
        }
        ReleaseRemoveCounter(&pdx->BarUsers);
        break;
    case IOCTL_VD470_READ_REGISTER: {
        if (inLen < 8 || outLen < 4) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        if (!acquireBar(pdx)) {
            status = STATUS_DEVICE_NOT_READY;
            break;
        }
        status = checkRegister(pdx, word(0), word(1));
        if (NT_SUCCESS(status)) {
            ULONG value = READ_REGISTER_ULONG(registerAt(pdx, word(0), word(1)));
            std::memcpy(buffer, &value, 4);
            info = 4;
        }
        ReleaseRemoveCounter(&pdx->BarUsers);
        break;
    }
    case IOCTL_VD470_SET_EVENT:
        break;
    case IOCTL_VD470_MAP_BARS: {
        // Six addresses of 8 bytes each.
        if (outLen < 48) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        ULONGLONG addresses[6] = {};
        status = MapBarsToUser(pdx, stack->FileObject, addresses);
        if (NT_SUCCESS(status)) {
            std::memcpy(buffer, addresses, sizeof addresses);
            info = 48;
        }
        break;
    }
    case IOCTL_VD470_UNMAP_BARS:
        UnmapBarsFromUser(pdx, stack->FileObject);
        break;
    case IOCTL_VD470_DMA_READ:
        // The read may finish long after this routine returns, so StartIo takes a reference of its
        // own. AcceptRead also completes the request or marks it pending, so the common exit must
        // not touch it again.
        ReleaseRemoveCounter(&pdx->RemoveCounter);
        return AcceptRead(pdx, irp);
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    ReleaseRemoveCounter(&pdx->RemoveCounter);
    return CompleteRequestInfo(irp, status, info);
}

} // namespace vd470pcie
