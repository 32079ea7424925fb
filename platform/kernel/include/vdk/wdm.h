/*
 * Declares the types, constants and calls through which a driver and the user-space host work
 * together. A request travels as an IRP: each device in a stack reads its own stack location, then
 * passes the request down with IoCallDriver or ends it with IoCompleteRequest. Interrupt routines
 * leave longer work to DPCs, and data shared between them is guarded by IRQL, spin locks or atomic
 * operations. MDLs describe the buffers, which reach a board through the function table of a DMA
 * adapter. The small helpers are inline here, while the calls that need the host's state are only
 * declared.
 */
#pragma once
// The Windows-driver-model services our driver calls, rebuilt for the user-space
// kernel host. Names, layouts and semantics follow what a driver expects of
// them; only what the driver actually uses is here.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vdk
{

using NTSTATUS = std::int32_t;
using UCHAR = std::uint8_t;
using CHAR = std::int8_t;
using BOOLEAN = std::uint8_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using PVOID = void*;
using KIRQL = UCHAR;
using KAFFINITY = ULONG_PTR;
using KSPIN_LOCK = ULONG_PTR;
using WCHAR = char16_t;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Failure codes such as 0xC0000001 do not fit a signed 32-bit integer, so they are taken unsigned
// and converted, which makes them negative.
constexpr NTSTATUS Status(std::uint32_t v)
{
    return static_cast<NTSTATUS>(v);
}
// The sign bit alone decides. STATUS_PENDING (0x103) and STATUS_TIMEOUT (0x102) are positive and
// so count as success, while STATUS_DEVICE_BUSY (0x80000011) is negative and counts as failure.
constexpr bool NT_SUCCESS(NTSTATUS s)
{
    return s >= 0;
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// What a dispatch routine returns after IoMarkIrpPending, when the request will be completed
// later.
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = Status(0xC0000016);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = Status(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = Status(0xC0000002);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = Status(0xC0000005);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = Status(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = Status(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = Status(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_MEMORY = Status(0xC0000017);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = Status(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = Status(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = Status(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = Status(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = Status(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = Status(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = Status(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = Status(0xC00000BB);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_1 = Status(0xC00000EF);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = Status(0xC00000F0);
inline constexpr NTSTATUS STATUS_CANCELLED = Status(0xC0000120);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = Status(0xC0000182);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = Status(0xC0000206);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = Status(0xC00002B6);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = Status(0x80000011);

// ---- IRQL (per thread)
enum : KIRQL { PASSIVE_LEVEL = 0, APC_LEVEL = 1, DISPATCH_LEVEL = 2, DEVICE_LEVEL = 8, HIGH_LEVEL = 31 };
KIRQL KeGetCurrentIrql();
// The previous level comes back through oldIrql and must be handed to KeLowerIrql, in reverse
// order when raises are nested.
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// ---- interlocked operations
inline LONG InterlockedIncrement(LONG* p)
{
    // fetch_add gives the value from before the addition, so one is added to return the new count:
    // 4 becomes 5 and 5 is returned.
    return std::atomic_ref<LONG>(*p).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(LONG* p)
{
    // Returns the new count, so of several threads dropping references exactly one sees 0 and may
    // do the cleanup.
    return std::atomic_ref<LONG>(*p).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(LONG* p, LONG v)
{
    // Returns the old value, which lets a caller learn whether it was the one that changed a flag.
    return std::atomic_ref<LONG>(*p).exchange(v);
}
inline BOOLEAN ReadBooleanAcquire(BOOLEAN* p)
{
    // The default order of load() is sequentially consistent, which includes acquire: whatever the
    // writer stored before setting the flag is visible once the flag reads as set.
    return std::atomic_ref<BOOLEAN>(*p).load();
}
inline void WriteBooleanRelease(BOOLEAN* p, BOOLEAN v)
{
    std::atomic_ref<BOOLEAN>(*p).store(v);
}
// Busy-waits (yields) for about the given time.
void KeStallExecutionProcessor(ULONG microseconds);

// ---- lists
struct LIST_ENTRY {
    // The next entry. In the head it is the first entry, or the head itself when the list is
    // empty.
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
inline void InitializeListHead(LIST_ENTRY* head)
{
    // An empty list points at itself in both directions, so inserting and removing never meet a
    // null link. A head that is merely zeroed is not an empty list and must pass through here
    // first.
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    // The old tail is still needed through head->Blink, so that field is overwritten last. If the
    // last two lines were swapped, the entry would point at itself and the old tail would never
    // lead to it. With A in the list, adding B gives head, A, B, head. There is no locking here;
    // the caller provides it.
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}
inline bool RemoveEntryList(LIST_ENTRY* entry)
{
    // Joins the two neighbours around the entry, so the head need not be known. The entry keeps
    // its old links, so it must not be removed a second time without being inserted again.
    LIST_ENTRY* f = entry->Flink;
    LIST_ENTRY* b = entry->Blink;
    b->Flink = f;
    f->Blink = b;
    // Both neighbours are the same only when the head is all that is left, so true means the list
    // is now empty.
    return f == b;
}
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head)
{
    // On an empty list this is the head itself, and the head is returned rather than null. Callers
    // test IsListEmpty first, under the same lock.
    LIST_ENTRY* e = head->Flink;
    RemoveEntryList(e);
    return e;
}
// Steps back from an embedded field to the structure around it: if the field lies 64 bytes in, the
// result is the address minus 64. Nothing checks that the address really belongs to such a field.
#define VDK_CONTAINING_RECORD(address, type, field)                                                          \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// ---- strings
struct UNICODE_STRING {
    USHORT Length; // bytes
    // The capacity of Buffer, in bytes like Length.
    USHORT MaximumLength;
    // Length decides where the text ends; a terminating zero must not be relied on.
    WCHAR* Buffer;
};
void RtlInitUnicodeString(UNICODE_STRING* out, const WCHAR* text);

// ---- spin locks
void KeInitializeSpinLock(KSPIN_LOCK* lock);
// Raises to DISPATCH_LEVEL and saves the former level in oldIrql, which the matching release
// needs. The lock is not recursive: taking it twice on one thread deadlocks.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
// For code already at DISPATCH_LEVEL, such as a DPC routine. The level is neither saved nor
// changed, so the release must be the FromDpcLevel one.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);
void KeMemoryBarrier();

// ---- events
enum EVENT_TYPE : LONG { NotificationEvent = 0, SynchronizationEvent = 1 };
// The type decides what a signal does: a notification event stays signalled until it is cleared
// and lets every waiter through, while a synchronization event lets one waiter through and resets
// itself.
struct KEVENT {
    LONG Signaled;
    LONG Type;
};
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);
// Timeout in 100 ns units, negative relative; null waits for ever.
NTSTATUS KeWaitForSingleObject(KEVENT* event, int waitReason, int waitMode, BOOLEAN alertable,
                               const LONGLONG* timeout);
enum { Executive = 0, KernelMode = 0, UserMode = 1 };
// Positive, so NT_SUCCESS accepts it. An expired wait is told from a satisfied one only by
// comparing with this value.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;

// ---- DPCs, run at DISPATCH_LEVEL from the DPC queue of a processor of the host
struct KDPC;
using KDEFERRED_ROUTINE = void(KDPC* dpc, PVOID context, PVOID arg1, PVOID arg2);
// The object is itself the queue entry, so it can be queued only once at a time and its memory
// must stay valid while it is queued.
struct KDPC {
    KDEFERRED_ROUTINE* DeferredRoutine;
    PVOID DeferredContext;
    // The two system arguments come from KeInsertQueueDpc, while DeferredContext is fixed when the
    // DPC is initialized.
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    LONG Inserted;
    UCHAR Number;   // target processor, or kCurrentProcessor
    UCHAR QueuedOn; // the processor whose queue holds it while inserted
};
inline constexpr UCHAR kCurrentProcessor = 0xFF;
void KeInitializeDpc(KDPC* dpc, KDEFERRED_ROUTINE* routine, PVOID context);
// Queues on the target processor, or on the caller's processor when none is set.
// Callable at any IRQL. A DPC that is running is no longer queued: inserted
// again, it can run on another processor while the first run goes on.
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID arg1, PVOID arg2);
void KeSetTargetProcessorDpc(KDPC* dpc, CHAR number);
// Takes back a DPC that is still queued and returns TRUE if it was. It does not wait for a routine
// already running, so teardown also needs KeFlushQueuedDpcs.
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Waits until every DPC queued before the call has run.
void KeFlushQueuedDpcs();

// ---- timers, on the host's clock
struct KTIMER {
    LONGLONG DueTime; // absolute, 100 ns units of the host clock
    // Queued when the timer expires; null for a timer without a routine.
    KDPC* Dpc;
    LONG Inserted;
    LONG Signaled;
};
void KeInitializeTimer(KTIMER* timer);
// dueTime negative: relative, in 100 ns units. Returns TRUE when the timer was already set.
BOOLEAN KeSetTimer(KTIMER* timer, LONGLONG dueTime, KDPC* dpc);
// TRUE means the timer was still set. A DPC that the expiry has already queued is not taken back
// by this.
BOOLEAN KeCancelTimer(KTIMER* timer);
ULONGLONG KeQueryInterruptTime();

// ---- pool
enum POOL_TYPE : int { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
// Packs four characters with the first in the lowest byte: "Abcd" becomes 0x64636241. The array
// bound of 5 admits only four characters and their terminator, and the UCHAR casts keep a negative
// char from spreading its sign over the higher bytes.
constexpr ULONG PoolTag(const char (&t)[5])
{
    return ULONG(UCHAR(t[0])) | ULONG(UCHAR(t[1])) << 8 | ULONG(UCHAR(t[2])) << 16 | ULONG(UCHAR(t[3])) << 24;
}
// Returns null on failure, which the caller must check. The memory is not cleared, and paged pool
// must not be touched at DISPATCH_LEVEL or above.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, std::size_t bytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// ---- physical addresses, resources
struct PHYSICAL_ADDRESS {
    LONGLONG QuadPart;
};
enum : UCHAR {
    CmResourceTypeNull = 0,
    CmResourceTypePort = 1,
    CmResourceTypeInterrupt = 2,
    CmResourceTypeMemory = 3
};
enum : UCHAR {
    CmResourceShareUndetermined = 0,
    CmResourceShareDeviceExclusive = 1,
    CmResourceShareShared = 3
};
enum : USHORT { CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0, CM_RESOURCE_INTERRUPT_LATCHED = 1 };
// Type says which member of u is valid: Memory for CmResourceTypeMemory, Interrupt for
// CmResourceTypeInterrupt. It has to be tested before u is read.
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Level;
            ULONG Vector;
            // A bit mask with one bit for each processor.
            KAFFINITY Affinity;
        } Interrupt;
    } u;
};
// A fixed capacity in place of the variable-length array.
struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    // Only the first Count entries mean something, and Count must not exceed 8.
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[8];
};
enum INTERFACE_TYPE : int { InterfaceTypeUndefined = -1, Internal = 0, Isa = 1, PCIBus = 5 };
struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};

// ---- power
enum SYSTEM_POWER_STATE : int {
    PowerSystemUnspecified = 0,
    // The values run one ahead of the usual state numbers: S0 is 1 and S3 is 4.
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    // One past the last state. It serves as the size of arrays indexed by system state, not as a
    // state of its own.
    PowerSystemMaximum = 7
};
enum DEVICE_POWER_STATE : int {
    PowerDeviceUnspecified = 0,
    // D0 is fully on and D3 is off, so a larger value means less power.
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
};
// Nothing in the union says which member was stored; the POWER_STATE_TYPE that travels with it
// does. The value 4 is PowerSystemSleeping3 read one way and PowerDeviceD3 read the other.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};
enum POWER_STATE_TYPE : int { SystemPowerState = 0, DevicePowerState = 1 };

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    // Eighteen one-bit flags and 14 reserved bits fill one 32-bit word, so a new flag has to take
    // its bit from Reserved.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved : 14;
    ULONG Address;
    ULONG UINumber;
    // Indexed directly by SYSTEM_POWER_STATE, with entry 0 unused. The bus driver stores D0 at
    // index 1 and D3 at indexes 2 to 6.
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
// Guards the layout: 16 bytes up to UINumber, 28 for the seven device states and 20 for the five
// fields after them.
static_assert(sizeof(DEVICE_CAPABILITIES) == 64);

enum DEVICE_USAGE_NOTIFICATION_TYPE : int {
    DeviceUsageTypeUndefined = 0,
    DeviceUsageTypePaging = 1,
    DeviceUsageTypeHibernation = 2,
    DeviceUsageTypeDumpFile = 3
};

// ---- objects
struct IRP;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct MDL;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    // For transfers, by convention, the number of bytes moved. Like Status it must be set before
    // the request is completed.
    ULONG_PTR Information;
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
    ULONG ProcessId; // the process that opened the file
};

using DRIVER_DISPATCH = NTSTATUS(DEVICE_OBJECT* device, IRP* irp);
using DRIVER_CANCEL = void(DEVICE_OBJECT* device, IRP* irp);
using IO_COMPLETION_ROUTINE = NTSTATUS(DEVICE_OBJECT* device, IRP* irp, PVOID context);
using DRIVER_ADD_DEVICE = NTSTATUS(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo);
using DRIVER_UNLOAD = void(DRIVER_OBJECT* driver);
using DRIVER_INITIALIZE = NTSTATUS(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);

// These codes are the indexes into DRIVER_OBJECT::MajorFunction.
enum : UCHAR {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_READ = 0x03,
    IRP_MJ_WRITE = 0x04,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_CLEANUP = 0x12,
    IRP_MJ_POWER = 0x16,
    IRP_MJ_SYSTEM_CONTROL = 0x17,
    IRP_MJ_PNP = 0x1B,
    // Equal to the highest code, not one past it, so a table by major code needs 0x1B + 1 = 28
    // entries.
    IRP_MJ_MAXIMUM_FUNCTION = 0x1B
};
// A minor code has meaning only together with its major code: 0x02 removes a device under
// IRP_MJ_PNP but sets power under IRP_MJ_POWER.
enum : UCHAR {
    IRP_MN_START_DEVICE = 0x00,
    IRP_MN_QUERY_REMOVE_DEVICE = 0x01,
    IRP_MN_REMOVE_DEVICE = 0x02,
    IRP_MN_CANCEL_REMOVE_DEVICE = 0x03,
    IRP_MN_STOP_DEVICE = 0x04,
    IRP_MN_QUERY_STOP_DEVICE = 0x05,
    IRP_MN_CANCEL_STOP_DEVICE = 0x06,
    IRP_MN_QUERY_DEVICE_RELATIONS = 0x07,
    IRP_MN_QUERY_INTERFACE = 0x08,
    IRP_MN_QUERY_CAPABILITIES = 0x09,
    IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14,
    IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16,
    IRP_MN_SURPRISE_REMOVAL = 0x17,
};
enum : UCHAR {
    IRP_MN_WAIT_WAKE = 0,
    IRP_MN_POWER_SEQUENCE = 1,
    IRP_MN_SET_POWER = 2,
    IRP_MN_QUERY_POWER = 3
};
// Bits of IO_STACK_LOCATION::Control. The three invoke bits record for which outcomes the
// completion routine runs; all of them together are 0xE0.
enum : UCHAR {
    SL_PENDING_RETURNED = 0x01,
    SL_INVOKE_ON_CANCEL = 0x20,
    SL_INVOKE_ON_SUCCESS = 0x40,
    SL_INVOKE_ON_ERROR = 0x80
};

// One driver's part of a request. The major and minor codes decide which member of Parameters is
// valid; reading another one gives unrelated bits.
struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Write;
        struct {
            CM_RESOURCE_LIST* AllocatedResources;
            // The same resources in the same order as the raw list, but as the system sees them.
            // These are the values for MmMapIoSpace and IoConnectInterrupt.
            CM_RESOURCE_LIST* AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            // TRUE when the special file is being put on the device, FALSE when it is taken off.
            BOOLEAN InPath;
            BOOLEAN Reserved[3];
            DEVICE_USAGE_NOTIFICATION_TYPE Type;
        } UsageNotification;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            int ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    // Set by the driver above for its own use, which is why IoSetCompletionRoutine writes into the
    // next location and not the current one.
    IO_COMPLETION_ROUTINE* CompletionRoutine;
    PVOID Context;
};

struct IRP {
    SHORT Type;
    USHORT Size;
    MDL* MdlAddress;
    ULONG Flags;
    union {
        // For buffered requests one buffer serves both input and output, so input must be read
        // before output is written over it.
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    CHAR RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    // The index that goes with CurrentStackLocation. The two must move together, as they do in
    // IoSkipCurrentIrpStackLocation.
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    // A cancel routine is entered with the cancel spin lock held and passes this level to
    // IoReleaseCancelSpinLock.
    KIRQL CancelIrql;
    DRIVER_CANCEL* CancelRoutine; // exchanged atomically (IoSetCancelRoutine)
    PVOID UserBuffer;
    struct {
        struct {
            // Free for the driver's use while it holds the request, as is ListEntry, which lets a
            // request be queued without an allocation.
            PVOID DriverContext[4];
            LIST_ENTRY ListEntry;
            IO_STACK_LOCATION* CurrentStackLocation;
            FILE_OBJECT* OriginalFileObject;
        } Overlay;
    } Tail;
    PVOID HostContext; // the host's bookkeeping of this request
    IO_STACK_LOCATION* StackBase;
};

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp)
{
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp)
{
    // Locations are used from the end of the array towards its start, so the next lower driver's
    // is one below: from index 2 the next is index 1. The lowest driver has no next location.
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSkipCurrentIrpStackLocation(IRP* irp)
{
    // Cancels in advance the step down that IoCallDriver makes, so the next driver sees this same
    // location with its parameters. A driver that wants a completion routine must copy the
    // location instead, since it has none of its own left to set it in.
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
// Call it after the next location is filled in and before IoCallDriver, because it writes into
// that location.
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);
inline void IoMarkIrpPending(IRP* irp)
{
    // Atomic: the I/O manager reads the mark as the dispatch routine returns,
    // while a completion on another processor may be marking the location.
    std::atomic_ref<UCHAR>(IoGetCurrentIrpStackLocation(irp)->Control).fetch_or(SL_PENDING_RETURNED);
}
// Returns the routine set before. When a driver clears it with null and gets null back,
// cancellation has already claimed the request and the driver must not complete it.
DRIVER_CANCEL* IoSetCancelRoutine(IRP* irp, DRIVER_CANCEL* routine);
BOOLEAN IoCancelIrp(IRP* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
enum : int { IO_NO_INCREMENT = 0 };
// Gives the request up: the IRP may be freed before this returns, so anything still needed from it
// is saved first.
void IoCompleteRequest(IRP* irp, int priorityBoost);
// A driver's own request: catch it with a completion routine that returns
// STATUS_MORE_PROCESSING_REQUIRED, then free it.
IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(IRP* irp);
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);

enum : ULONG {
    DO_BUFFERED_IO = 0x4,
    DO_EXCLUSIVE = 0x8,
    DO_DIRECT_IO = 0x10,
    // Set by IoCreateDevice. The driver clears it in its AddDevice routine once the device is
    // ready.
    DO_DEVICE_INITIALIZING = 0x80,
    DO_POWER_PAGABLE = 0x2000
};
enum : ULONG { FILE_DEVICE_UNKNOWN = 0x22, FILE_DEVICE_SECURE_OPEN = 0x100 };

// Two separate chains pass through a device: NextDevice links the devices of one driver, and
// AttachedDevice points up to the device layered above.
struct DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;
    // Handed to the driver's routine when its DMA channel request is granted.
    IRP* CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    ULONG DeviceType;
    // How many stack locations a request sent to this device needs: 1 for a new device, and one
    // more than the device beneath after attaching.
    CHAR StackSize;
    ULONG AlignmentRequirement;
    KDPC Dpc;
    // Holds the host's DeviceHost record, which is freed together with the device.
    PVOID HostObject;
};

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    DRIVER_ADD_DEVICE* AddDevice;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    ULONG Flags;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    DRIVER_UNLOAD* DriverUnload;
    DRIVER_DISPATCH* MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PVOID HostObject;
};

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** out);
void IoDeleteDevice(DEVICE_OBJECT* device);
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
// Takes the lower device, the one that IoAttachDeviceToDeviceStack returned, and not the device
// that is leaving.
void IoDetachDevice(DEVICE_OBJECT* target);
BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor);

enum DEVICE_REGISTRY_PROPERTY : int { DevicePropertyLegacyBusType = 13, DevicePropertyBusNumber = 14 };
NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID buffer, ULONG* resultLength);

// ---- power manager
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);
void PoStartNextPowerIrp(IRP* irp);
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
using REQUEST_POWER_COMPLETE = void(DEVICE_OBJECT* device, UCHAR minor, POWER_STATE state, PVOID context,
                                    IO_STATUS_BLOCK* ioStatus);
// Sends a power request to the top of the device's stack; its completion runs later.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minor, POWER_STATE state,
                           REQUEST_POWER_COMPLETE* done, PVOID context, IRP** irp);

// ---- interrupts
struct KINTERRUPT;
using KSERVICE_ROUTINE = BOOLEAN(KINTERRUPT* interrupt, PVOID context);
using KSYNCHRONIZE_ROUTINE = BOOLEAN(PVOID context);
enum KINTERRUPT_MODE : int { LevelSensitive = 0, Latched = 1 };
NTSTATUS IoConnectInterrupt(KINTERRUPT** out, KSERVICE_ROUTINE* isr, PVOID context, KSPIN_LOCK* spinLock,
                            ULONG vector, KIRQL irql, KIRQL syncIrql, KINTERRUPT_MODE mode, BOOLEAN shared,
                            KAFFINITY affinity, BOOLEAN floatingSave);
// Has to come before the device is deleted when the routine's context lies in its extension;
// IoDeleteDevice reports an interrupt that is still connected.
void IoDisconnectInterrupt(KINTERRUPT* interrupt);
// Runs the routine under the interrupt's lock, so it cannot overlap the service routine, and
// returns the routine's result.
BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, KSYNCHRONIZE_ROUTINE* routine, PVOID context);

// ---- memory descriptor lists and mappings
struct MDL {
    MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PVOID StartVa; // page aligned
    ULONG ByteCount;
    // Where the buffer starts within its first page: address 0x12345 gives StartVa 0x12000 and
    // offset 0x345. With a ByteCount of 0x1000 such a buffer touches two pages.
    ULONG ByteOffset;
    PVOID MappedSystemVa;
    ULONG Process;
};
inline constexpr ULONG PAGE_SIZE = 4096;
enum : SHORT { MDL_PAGES_LOCKED = 0x2, MDL_SOURCE_IS_NONPAGED_POOL = 0x4, MDL_IO_SPACE = 0x800 };
enum MEMORY_CACHING_TYPE : int { MmNonCached = 0, MmCached = 1 };
enum MM_PAGE_PRIORITY : int { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
enum LOCK_OPERATION : int { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
MDL* IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, IRP* irp);
void IoFreeMdl(MDL* mdl);
// The pages stay locked until MmUnlockPages, which must come before IoFreeMdl.
void MmProbeAndLockPages(MDL* mdl, int accessMode, LOCK_OPERATION op);
void MmUnlockPages(MDL* mdl);
void MmBuildMdlForNonPagedPool(MDL* mdl);
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl)
{
    // The address the buffer had when it was described. It serves as a position for MapTransfer
    // and need not be usable in the current process.
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl)
{
    return mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(const MDL* mdl)
{
    return mdl->ByteOffset;
}
// Returns null when the pages cannot be mapped, so the result must be checked.
PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, int priority);
// Maps the pages into kernel space or (UserMode) into the current process.
// A failing user mapping raises KernelException, as the real call raises an exception.
PVOID MmMapLockedPagesSpecifyCache(MDL* mdl, int accessMode, MEMORY_CACHING_TYPE cache, PVOID base,
                                   ULONG bugCheckOnFailure, int priority);
void MmUnmapLockedPages(PVOID base, MDL* mdl);
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, std::size_t bytes, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID base, std::size_t bytes);

// What a structured exception is in the kernel: caught by the driver's guard.
struct KernelException {
    NTSTATUS code;
};

// Register access through a mapped window (full barrier left to the caller).
ULONG READ_REGISTER_ULONG(volatile ULONG* address);
void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value);

// ---- DMA
struct DMA_ADAPTER;
// Tells the host what to take back when the routine returns: nothing, the channel and the
// registers, or the channel alone. In the last case the registers stay with the driver until
// FreeMapRegisters.
enum IO_ALLOCATION_ACTION : int { KeepObject = 1, DeallocateObject = 2, DeallocateObjectKeepRegisters = 3 };
using DRIVER_CONTROL = IO_ALLOCATION_ACTION(DEVICE_OBJECT* device, IRP* irp, PVOID mapRegisterBase,
                                            PVOID context);
// A transfer goes through AllocateAdapterChannel, MapTransfer, FlushAdapterBuffers and
// FreeMapRegisters in that order, and PutDmaAdapter ends the adapter's use. The table is filled by
// position in dma.cpp, so the members must keep their order.
struct DMA_OPERATIONS {
    ULONG Size;
    void (*PutDmaAdapter)(DMA_ADAPTER* adapter);
    NTSTATUS (*AllocateAdapterChannel)
    (DMA_ADAPTER* adapter, DEVICE_OBJECT* device, ULONG mapRegisters, DRIVER_CONTROL* execution,
     PVOID context);
    BOOLEAN (*FlushAdapterBuffers)
    (DMA_ADAPTER* adapter, MDL* mdl, PVOID mapRegisterBase, PVOID currentVa, ULONG length,
     BOOLEAN writeToDevice);
    void (*FreeAdapterChannel)(DMA_ADAPTER* adapter);
    void (*FreeMapRegisters)(DMA_ADAPTER* adapter, PVOID mapRegisterBase, ULONG count);
    // length goes in and out: it may come back smaller than asked, and the driver must program the
    // board with the returned value.
    PHYSICAL_ADDRESS (*MapTransfer)
    (DMA_ADAPTER* adapter, MDL* mdl, PVOID mapRegisterBase, PVOID currentVa, ULONG* length,
     BOOLEAN writeToDevice);
};
struct DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    DMA_OPERATIONS* DmaOperations;
};
enum DMA_WIDTH : int { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2 };
enum DMA_SPEED : int { Compatible = 0 };
struct DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    // Sets how many map registers are asked for: 65,536 bytes make 16 pages. A buffer that starts
    // inside a page has that much less room in them.
    ULONG MaximumLength;
    ULONG DmaPort;
};
// Returns null when the adapter is refused, and then leaves numberOfMapRegisters unwritten.
DMA_ADAPTER* IoGetDmaAdapter(DEVICE_OBJECT* pdo, DEVICE_DESCRIPTION* description,
                             ULONG* numberOfMapRegisters);

} // namespace vdk
