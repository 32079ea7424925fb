// The generic layer's set-up and plug-and-play state machine.
#include "generic.h"

#include <cstddef>
#include <cstring>

namespace vd470pcie
{
namespace
{

// Routes plug-and-play requests by minor function through a table of handlers and tracks the
// device's state from STOPPED through WORKING to REMOVED. InitializeFramework has to fill the
// extension first; it leaves the device STOPPED and its queues stalled once. Starts and cancels
// send the request down with ForwardAndWait and act on the answer, while stops and removals quiet
// the device before the request goes down. The handlers share the state, the request queues, the
// remove counter and the driver's callbacks. Stalls and restarts have to balance, since a queue
// starts requests only at stall count 0.
constexpr ULONG kPoolTag = PoolTag("GENR");

// Tells whether the caller's structure, by its own Size, reaches the end of a field, so that a
// shorter FRAMEWORK_INIT is accepted too. A field of 8 bytes at offset 40 needs a Size of at least
// 48.
bool covers(const FRAMEWORK_INIT* init, std::size_t offset, std::size_t size)
{
    return init->Size >= offset + size;
}
#define FW_HAS(init, field) covers(init, offsetof(FRAMEWORK_INIT, field), sizeof((init)->field))

// Stops completion at this layer, so that the request stays valid for ForwardAndWait's caller, who
// completes it later. The event lies on the waiter's stack and mustn't be touched once it is set.
NTSTATUS OnForwardComplete(DEVICE_OBJECT*, IRP*, PVOID context)
{
    KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The flag is cleared before the callback, so only the first stop after a successful start passes
// TRUE. A removal after a surprise removal calls StopDevice again with FALSE, and the callback
// must accept that.
void stopDevice(FRAMEWORK_EXTENSION* fx)
{
    BOOLEAN started = fx->started;
    fx->started = FALSE;
    fx->StopDevice(fx->DeviceObject, started);
}

// The lower drivers start first, because the device can't be reached before the bus has set it up.
// If they or the StartDevice callback fail, state and started stay as they were and the queues
// remain stalled.
NTSTATUS OnStartDevice(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = ForwardAndWait(fx, irp);
    if (NT_SUCCESS(status)) {
        fx->syspower = PowerSystemWorking;
        fx->devpower = PowerDeviceD0;
        POWER_STATE ps;
        ps.DeviceState = PowerDeviceD0;
        PoSetPowerState(fx->DeviceObject, DevicePowerState, ps);
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        CM_RESOURCE_LIST* raw = stack->Parameters.StartDevice.AllocatedResources;
        CM_RESOURCE_LIST* translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
        // A missing or empty resource list reaches the callback as a null pointer.
        status = fx->StartDevice(
            fx->DeviceObject, raw && raw->Count ? &raw->List[0].PartialResourceList : nullptr,
            translated && translated->Count ? &translated->List[0].PartialResourceList : nullptr);
        if (NT_SUCCESS(status)) {
            fx->started = TRUE;
            fx->state = WORKING;
            // The abort status is cleared before the stall is dropped, as startWaiting takes no
            // request while either is set. The restart balances the stall made by InitializeQueue
            // or by the last stop: 1 goes to 0 and waiting requests start.
            AllowRequests(fx->queues, fx->nqueues);
            RestartQueues(fx->queues, fx->nqueues, fx->DeviceObject);
        }
    }
    return CompleteRequest(irp, status);
}

// Unless CanRemoveDevice refuses, a working device is left idle but still started, and later
// requests wait in the stalled queues. In other states nothing is stalled; prevstate tells
// OnCancelRemove which case it was.
NTSTATUS OnQueryRemove(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (fx->state == WORKING) {
        if (!CanRemoveDevice(fx, irp)) return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        // The stall must come before the wait. Otherwise StartNextPacket would start the next
        // waiting request as soon as the current one ends, and the device would still be busy
        // after the wait.
        StallQueues(fx->queues, fx->nqueues);
        // The argument is the minor function being handled: 1 for query-remove here, 5 for
        // query-stop in OnQueryStop.
        if (fx->QueryNotify) fx->QueryNotify(fx->DeviceObject, 1);
        WaitForCurrentRequests(fx->queues, fx->nqueues);
    }
    fx->prevstate = fx->state;
    fx->state = PENDINGREMOVE;
    return PnpPassDown(fx, irp);
}

// Waiting requests are failed and the hardware is stopped before the lower driver sees the
// request. The RemoveDevice callback comes last, after other users have left, and neither fx nor
// irp may be used after it.
NTSTATUS OnRemoveDevice(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    AbortRequests(fx->queues, fx->nqueues);
    stopDevice(fx);
    fx->state = REMOVED;
    NTSTATUS status = PnpPassDown(fx, irp);
    if (REMOVE_COUNTER* rc = fx->RemoveCounter) {
        // Setting removing first makes AcquireRemoveCounter refuse newcomers. With one other
        // request under way the count is 3, the two releases bring it to 1, and the wait lasts
        // until that request drops its reference. With none, the second release sets the event.
        WriteBooleanRelease(&rc->removing, TRUE);
        ReleaseRemoveCounter(rc); // the dispatcher's reference
        ReleaseRemoveCounter(rc); // the initial one
        KeWaitForSingleObject(&rc->evRemove, Executive, KernelMode, FALSE, nullptr);
    }
    // The extension goes with the device object: keep what is freed after it.
    REQUEST_QUEUE** queues = fx->queues;
    fx->queues = nullptr;
    fx->nqueues = 0;
    fx->RemoveDevice(fx->DeviceObject);
    if (queues) ExFreePoolWithTag(queues, kPoolTag);
    return status;
}

// The lower drivers have to be back in service before requests restart, so their answer is awaited
// first. Without a preceding query-remove there is nothing to undo and the request just goes down.
NTSTATUS OnCancelRemove(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (fx->state != PENDINGREMOVE) return PnpPassDown(fx, irp);
    NTSTATUS status = ForwardAndWait(fx, irp);
    if (NT_SUCCESS(status)) {
        // Only a query-remove in the working state stalled the queues.
        if (fx->prevstate == WORKING) RestartQueues(fx->queues, fx->nqueues, fx->DeviceObject);
        fx->state = fx->prevstate;
    }
    return CompleteRequest(irp, status);
}

// After a query-stop the queues keep their waiting requests for the next start. Without one,
// waiting requests are failed and new ones refused until OnStartDevice calls AllowRequests.
NTSTATUS OnStopDevice(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (fx->state != PENDINGSTOP) {
        AbortRequests(fx->queues, fx->nqueues);
        // Leave the queues stalled as after a query-stop, so that the next
        // start's restart brings the stall count back to 0 and not below.
        if (fx->state == WORKING) StallQueues(fx->queues, fx->nqueues);
    }
    stopDevice(fx);
    fx->state = STOPPED;
    return PnpPassDown(fx, irp);
}

// Takes the same steps as a query-remove, but PENDINGSTOP is entered only from WORKING, so a
// cancel leads back to WORKING and no prevstate is needed.
NTSTATUS OnQueryStop(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (fx->state == WORKING) {
        if (!CanStopDevice(fx, irp)) return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        StallQueues(fx->queues, fx->nqueues);
        if (fx->QueryNotify) fx->QueryNotify(fx->DeviceObject, 5);
        WaitForCurrentRequests(fx->queues, fx->nqueues);
        fx->state = PENDINGSTOP;
    }
    return PnpPassDown(fx, irp);
}

NTSTATUS OnCancelStop(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    // PENDINGSTOP implies that OnQueryStop has stalled the queues. In another state a restart
    // would have no matching stall and could take the count below 0.
    if (fx->state != PENDINGSTOP) return PnpPassDown(fx, irp);
    NTSTATUS status = ForwardAndWait(fx, irp);
    if (NT_SUCCESS(status)) {
        fx->state = WORKING;
        RestartQueues(fx->queues, fx->nqueues, fx->DeviceObject);
    }
    return CompleteRequest(irp, status);
}

// Capabilities are corrected on the way back up, once the bus driver has filled them in. The
// corrected copy is kept in devcaps, and GotCapabilities marks it as filled; a failed request
// changes neither.
NTSTATUS OnQueryCapabilities(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    DEVICE_CAPABILITIES* caps = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (caps->Version == 0) return PnpPassDown(fx, irp);
    NTSTATUS status = ForwardAndWait(fx, irp);
    if (NT_SUCCESS(status)) {
        if (fx->Flags & FW_SURPRISE_OK) caps->SurpriseRemovalOK = 1;
        AdjustCapabilities(caps);
        std::memcpy(&fx->devcaps, caps, sizeof fx->devcaps);
        fx->GotCapabilities = TRUE;
    }
    return CompleteRequest(irp, status);
}

NTSTATUS OnQueryPnpDeviceState(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    // The exchange reads and clears the pending bits in one step, so a bit set by another thread
    // just afterwards is kept for the next query and not lost.
    ULONG pending = ULONG(InterlockedExchange(reinterpret_cast<LONG*>(&fx->PendingDeviceState), 0));
    if (pending) {
        // Only bits marked as pending are replaced. With pending 6, current state 2 and
        // Information 4, the mask leaves 0 and the OR gives 2.
        irp->IoStatus.Information &= ~ULONG_PTR(pending);
        irp->IoStatus.Information |= pending & fx->CurrentDeviceState;
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    return PnpPassDown(fx, irp);
}

// Takes the count back if a lower driver refused: a paging file that raised npagefiles from 0 to 1
// brings it down to 0 again. Only then is DO_POWER_PAGABLE derived from the count and the paging
// event released to the next notification.
NTSTATUS OnUsageNotificationComplete(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* fx = static_cast<FRAMEWORK_EXTENSION*>(context);
    // This routine lets completion go on, so it has to carry the pending mark over to its own
    // stack location; ForwardAndWait's routine doesn't, because its dispatcher waits.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    DEVICE_USAGE_NOTIFICATION_TYPE type = stack->Parameters.UsageNotification.Type;
    BOOLEAN inPath = stack->Parameters.UsageNotification.InPath;
    LONG* count = type == DeviceUsageTypePaging        ? &fx->npagefiles
                  : type == DeviceUsageTypeHibernation ? &fx->nhibernatefiles
                  : type == DeviceUsageTypeDumpFile    ? &fx->ndumpfiles
                                                       : nullptr;
    if (count && !NT_SUCCESS(irp->IoStatus.Status)) UpdateUsageCount(count, !inPath);
    if (type == DeviceUsageTypePaging) {
        if (fx->npagefiles == 0)
            fx->DeviceObject->Flags |= DO_POWER_PAGABLE;
        else
            fx->DeviceObject->Flags &= ~ULONG(DO_POWER_PAGABLE);
        KeSetEvent(&fx->evPagingPath, 0, FALSE);
    }
    return STATUS_SUCCESS;
}

// The count changes before the lower drivers answer, and OnUsageNotificationComplete corrects it
// if they refuse. Of the three counted types, those that Flags doesn't allow fail at once; other
// types pass down uncounted.
NTSTATUS OnUsageNotification(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    DEVICE_USAGE_NOTIFICATION_TYPE type = stack->Parameters.UsageNotification.Type;
    BOOLEAN inPath = stack->Parameters.UsageNotification.InPath;
    ULONG need = 0;
    if (type == DeviceUsageTypePaging) need = FW_USAGE_PAGING;
    if (type == DeviceUsageTypeHibernation) need = FW_USAGE_HIBERNATE;
    if (type == DeviceUsageTypeDumpFile) need = FW_USAGE_DUMP;
    if (need) {
        if (!(fx->Flags & need)) return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        if (type == DeviceUsageTypePaging) {
            // Adding a paging file needs a working device, but taking one away is accepted in
            // every state.
            if (inPath && fx->state != WORKING) return CompleteRequest(irp, STATUS_DEVICE_NOT_READY);
            // The event serves as a lock held until the completion routine sets it, so one paging
            // notification at a time changes the count and the flag. It is initialized only with
            // FW_USAGE_PAGING, which the check above has made certain.
            KeWaitForSingleObject(&fx->evPagingPath, Executive, KernelMode, FALSE, nullptr);
        }
        UpdateUsageCount(type == DeviceUsageTypePaging        ? &fx->npagefiles
                         : type == DeviceUsageTypeHibernation ? &fx->nhibernatefiles
                                                              : &fx->ndumpfiles,
                         inPath);
    }
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnUsageNotificationComplete, fx, TRUE, TRUE, TRUE);
    return IoCallDriver(fx->LowerDeviceObject, irp);
}

// The hardware may already be gone, so there is no veto and this handler doesn't wait for current
// requests. The extension lives on until the remove request, whose handler then finds started
// FALSE.
NTSTATUS OnSurpriseRemoval(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    AbortRequests(fx->queues, fx->nqueues);
    fx->state = SURPRISEREMOVED;
    stopDevice(fx);
    return PnpPassDown(fx, irp);
}

using PnpHandler = NTSTATUS(FRAMEWORK_EXTENSION*, IRP*);
// The minor function is the index, so the order of the entries is fixed. DispatchPnpGeneric sends
// numbers from 24 up straight to PnpPassDown.
PnpHandler* const kHandlers[24] = {
    OnStartDevice,                                                                          // 0x00
    OnQueryRemove,                                                                          // 0x01
    OnRemoveDevice,                                                                         // 0x02
    OnCancelRemove,                                                                         // 0x03
    OnStopDevice,                                                                           // 0x04
    OnQueryStop,                                                                            // 0x05
    OnCancelStop,                                                                           // 0x06
    PnpPassDown,                                                                            // 0x07
    PnpPassDown,                                                                            // 0x08
    OnQueryCapabilities,                                                                    // 0x09
    PnpPassDown,           PnpPassDown, PnpPassDown, PnpPassDown, PnpPassDown, PnpPassDown, // 0x0A-0x0F
    PnpPassDown,           PnpPassDown, PnpPassDown, PnpPassDown,                           // 0x10-0x13
    OnQueryPnpDeviceState,                                                                  // 0x14
    PnpPassDown,                                                                            // 0x15
    OnUsageNotification,                                                                    // 0x16
    OnSurpriseRemoval,                                                                      // 0x17
};

} // namespace

// Needs PASSIVE_LEVEL, since it blocks without a time limit. The completion routine is set for
// success, error and cancel, so the wait ends whether the lower driver finishes at once or later.
// The caller still owns the request and must complete it.
NTSTATUS ForwardAndWait(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnForwardComplete, &event, TRUE, TRUE, TRUE);
    IoCallDriver(fx->LowerDeviceObject, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Hands this layer's stack location to the next driver without a completion routine. IoStatus has
// to be set before the call, and the request mustn't be touched after it.
NTSTATUS PnpPassDown(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(fx->LowerDeviceObject, irp);
}

// Holds a reference on the remove counter while the handler runs, so that a removal can't finish
// underneath it. Once removal has begun, the request is failed here and doesn't reach the lower
// driver.
NTSTATUS DispatchPnpGeneric(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    REMOVE_COUNTER* rc = fx->RemoveCounter;
    if (rc) {
        NTSTATUS status = AcquireRemoveCounter(rc);
        if (!NT_SUCCESS(status)) return CompleteRequestInfo(irp, status, 0);
    }
    // Kept in a local because the request may be completed and gone when the handler returns.
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    NTSTATUS status = minor < 24 ? kHandlers[minor](fx, irp) : PnpPassDown(fx, irp);
    // OnRemoveDevice has already dropped this reference itself, and the extension may no longer
    // exist.
    if (rc && minor != IRP_MN_REMOVE_DEVICE) ReleaseRemoveCounter(rc);
    return status;
}

// Once the queue array is allocated no later step can fail, so there is no cleanup path;
// OnRemoveDevice frees the array. Optional fields beyond Size keep the zeroes from the memset
// unless a default is set below.
NTSTATUS InitializeFramework(FRAMEWORK_EXTENSION* fx, const FRAMEWORK_INIT* init)
{
    if (!init->DeviceObject || !init->Pdo || !init->Ldo || !init->StartDevice || !init->StopDevice ||
        !init->RemoveDevice || (init->Queue && !init->StartIo))
        return STATUS_INVALID_PARAMETER;
    std::memset(fx, 0, sizeof *fx);
    fx->DeviceObject = init->DeviceObject;
    fx->Pdo = init->Pdo;
    fx->LowerDeviceObject = init->Ldo;
    fx->StartDevice = init->StartDevice;
    fx->StopDevice = init->StopDevice;
    fx->RemoveDevice = init->RemoveDevice;
    if (FW_HAS(init, OkayToStop)) fx->OkayToStop = init->OkayToStop;
    if (FW_HAS(init, OkayToRemove)) fx->OkayToRemove = init->OkayToRemove;
    if ((fx->RemoveCounter = init->RemoveCounter)) {
        KeInitializeEvent(&fx->RemoveCounter->evRemove, NotificationEvent, FALSE);
        // The first reference stands for the device itself and is given back in OnRemoveDevice.
        fx->RemoveCounter->count = 1;
        fx->RemoveCounter->removing = FALSE;
    }
    fx->state = STOPPED;
    fx->syspower = PowerSystemWorking;
    fx->devpower = PowerDeviceD0;
    POWER_STATE ps;
    ps.DeviceState = PowerDeviceD0;
    PoSetPowerState(fx->DeviceObject, DevicePowerState, ps);

    // An array with a StartIo for each queue and the single Queue with the common StartIo exclude
    // each other. Both end up as an array in fx; with neither, nqueues stays 0 and the queue loops
    // do nothing.
    if (FW_HAS(init, Queues) && init->NumQueues) {
        if (init->Queue) return STATUS_INVALID_PARAMETER;
        if (!covers(init, offsetof(FRAMEWORK_INIT, NumQueues), sizeof(ULONG)) || !init->Queues)
            return STATUS_INVALID_PARAMETER;
        for (ULONG i = 0; i < init->NumQueues; ++i)
            if (!init->Queues[i].queue || !init->Queues[i].StartIo) return STATUS_INVALID_PARAMETER;
        fx->queues = static_cast<REQUEST_QUEUE**>(
            ExAllocatePoolWithTag(NonPagedPool, init->NumQueues * sizeof(REQUEST_QUEUE*), kPoolTag));
        if (!fx->queues) return STATUS_INSUFFICIENT_RESOURCES;
        fx->nqueues = init->NumQueues;
        for (ULONG i = 0; i < init->NumQueues; ++i) {
            fx->queues[i] = init->Queues[i].queue;
            InitializeQueue(fx->queues[i], init->Queues[i].StartIo);
        }
    } else if (init->Queue) {
        fx->queues = static_cast<REQUEST_QUEUE**>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(REQUEST_QUEUE*), kPoolTag));
        if (!fx->queues) return STATUS_INSUFFICIENT_RESOURCES;
        fx->nqueues = 1;
        fx->queues[0] = init->Queue;
        InitializeQueue(init->Queue, init->StartIo);
    }

    if (FW_HAS(init, Flags)) fx->Flags = init->Flags & FW_FLAG_MASK;
    if (FW_HAS(init, Unused3)) {
        fx->Unused1 = init->Unused1;
        fx->Unused2 = init->Unused2;
        fx->Unused3 = init->Unused3;
    }
    fx->DefaultedFive = FW_HAS(init, DefaultedFive) && init->DefaultedFive ? init->DefaultedFive : 5;
    if (FW_HAS(init, QueryNotify)) fx->QueryNotify = init->QueryNotify;
    std::strcpy(fx->DebugName, "GENERIC");
    if (FW_HAS(init, DebugName) && init->DebugName.Buffer && init->DebugName.Length) {
        // Length counts bytes, so 14 gives 7 characters. Longer names are cut to leave room for
        // the final zero, and the 0x7F mask keeps each character within ASCII.
        std::size_t n = init->DebugName.Length / sizeof(WCHAR);
        if (n > sizeof fx->DebugName - 1) n = sizeof fx->DebugName - 1;
        for (std::size_t i = 0; i < n; ++i)
            fx->DebugName[i] = char(init->DebugName.Buffer[i] & 0x7F);
        fx->DebugName[n] = 0;
    }
    fx->DeviceObject->Flags |= DO_POWER_PAGABLE;
    // The event starts signaled, so the first paging notification passes without waiting.
    if (fx->Flags & FW_USAGE_PAGING) KeInitializeEvent(&fx->evPagingPath, SynchronizationEvent, TRUE);
    return STATUS_SUCCESS;
}

// A paging, hibernation or dump file on the device forbids the stop before the callback is asked.
// Without a callback the answer is yes.
BOOLEAN CanStopDevice(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    if (fx->npagefiles || fx->nhibernatefiles || fx->ndumpfiles) return FALSE;
    return fx->OkayToStop ? fx->OkayToStop(fx->DeviceObject, irp) : TRUE;
}

BOOLEAN CanRemoveDevice(FRAMEWORK_EXTENSION* fx, IRP* irp)
{
    if (fx->npagefiles || fx->nhibernatefiles || fx->ndumpfiles) return FALSE;
    return fx->OkayToRemove ? fx->OkayToRemove(fx->DeviceObject, irp) : TRUE;
}

// Interlocked because hibernation and dump notifications, unlike paging ones, aren't serialized by
// evPagingPath.
void UpdateUsageCount(LONG* count, BOOLEAN inPath)
{
    if (inPath)
        InterlockedIncrement(count);
    else
        InterlockedDecrement(count);
}

// Makes the reported capabilities agree with each other, in place: working is forced to D0 and
// shutdown to D3, and a D1 or D2 used for sleep or wake is marked as supported. DeviceWake ends as
// the lowest-powered state that has a wake flag.
void AdjustCapabilities(DEVICE_CAPABILITIES* c)
{
    if (c->DeviceState[PowerSystemWorking] != PowerDeviceD0)
        c->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemHibernate; ++s) {
        if (c->DeviceState[s] == PowerDeviceD1) c->DeviceD1 = 1;
        if (c->DeviceState[s] == PowerDeviceD2) c->DeviceD2 = 1;
    }
    auto wake = [c](DEVICE_POWER_STATE d) {
        switch (d) {
        case PowerDeviceD0:
            c->WakeFromD0 = 1;
            break;
        case PowerDeviceD1:
            c->WakeFromD1 = 1;
            c->DeviceD1 = 1;
            break;
        case PowerDeviceD2:
            c->WakeFromD2 = 1;
            c->DeviceD2 = 1;
            break;
        case PowerDeviceD3:
            c->WakeFromD3 = 1;
            break;
        default:
            break;
        }
    };
    wake(c->DeviceWake);
    // The upper bound keeps the index inside the DeviceState array.
    if (c->SystemWake != PowerSystemUnspecified && c->SystemWake < PowerSystemMaximum)
        wake(c->DeviceState[c->SystemWake]);
    if (c->DeviceState[PowerSystemShutdown] != PowerDeviceD3)
        c->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
    c->DeviceWake = c->WakeFromD3   ? PowerDeviceD3
                    : c->WakeFromD2 ? PowerDeviceD2
                    : c->WakeFromD1 ? PowerDeviceD1
                    : c->WakeFromD0 ? PowerDeviceD0
                                    : PowerDeviceUnspecified;
    // Searches from hibernation upwards for the deepest sleep the device can wake from. With
    // DeviceWake D2, and D3 listed for hibernation and Sleeping3 but D2 for Sleeping2, it stops at
    // Sleeping2.
    if (c->SystemWake == PowerSystemUnspecified && c->DeviceWake > PowerDeviceD0) {
        for (int s = PowerSystemHibernate; s >= PowerSystemSleeping1; --s) {
            if (c->DeviceState[s] <= c->DeviceWake) {
                c->SystemWake = SYSTEM_POWER_STATE(s);
                break;
            }
        }
    }
}

} // namespace vd470pcie
