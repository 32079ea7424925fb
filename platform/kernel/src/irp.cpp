// IRPs: allocation, the call down a stack, completion up it, cancellation.
#include "host_impl.h"

#include <cstdlib>
#include <cstring>

namespace vdk
{
namespace
{
// One lock for all IRPs. IoCancelIrp holds it when it calls a cancel routine.
KSPIN_LOCK g_cancelLock = 0;
}

// Creates an IRP with one zeroed stack location for each device below the sender. onComplete may
// be empty; otherwise it runs when the completion walk has passed the last location.
IRP* AllocateIrp(CHAR stackSize, std::function<void(IRP*)> onComplete)
{
    auto* irp = static_cast<IRP*>(std::calloc(1, sizeof(IRP)));
    irp->StackBase =
        static_cast<IO_STACK_LOCATION*>(std::calloc(std::size_t(stackSize), sizeof(IO_STACK_LOCATION)));
    irp->Size = sizeof(IRP);
    irp->StackCount = stackSize;
    // Starts one past the end, as no driver has the request yet. With two locations it is 3 and
    // the pointer is StackBase + 2; the first IoCallDriver moves them to 2 and StackBase + 1, the
    // next to 1 and StackBase.
    irp->CurrentLocation = CHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = irp->StackBase + stackSize;
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    auto* h = new IrpHost;
    h->onComplete = std::move(onComplete);
    irp->HostContext = h;
    verifier::Track(verifier::Kind::Irp, irp, "request never completed");
    return irp;
}

// Each call needs a matching ReleaseIrp. The count covers only the memory: a request that is still
// referenced may already be completed.
void ReferenceIrp(IRP* irp)
{
    static_cast<IrpHost*>(irp->HostContext)->refs++;
}

void ReleaseIrp(IRP* irp)
{
    auto* h = static_cast<IrpHost*>(irp->HostContext);
    if (--h->refs > 0) return;
    delete h;
    std::free(irp->StackBase);
    std::free(irp);
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp)
{
    IO_STACK_LOCATION* cur = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    // Copies only the fields laid out before CompletionRoutine, so the order of members in
    // IO_STACK_LOCATION matters. The routine, its context and the control flags belong to the
    // current driver; if they were passed on, its routine would be called twice.
    std::memcpy(static_cast<void*>(next), cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

// The routine is stored in the next lower location, not the caller's own, so it runs when the
// lower driver's location is left on the way up. It must be set after copying the location,
// because the copy clears it.
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel)
{
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

DRIVER_CANCEL* IoSetCancelRoutine(IRP* irp, DRIVER_CANCEL* routine)
{
    // The exchange decides a race between cancelling and completing: only one side gets the
    // non-null routine back, and that side handles the cancellation or knows that it will not
    // happen.
    return std::atomic_ref<DRIVER_CANCEL*>(irp->CancelRoutine).exchange(routine);
}

void IoAcquireCancelSpinLock(KIRQL* irql)
{
    KeAcquireSpinLock(&g_cancelLock, irql);
}
void IoReleaseCancelSpinLock(KIRQL irql)
{
    KeReleaseSpinLock(&g_cancelLock, irql);
}

// Returns TRUE if a cancel routine was called, FALSE if none was set. In the second case the
// request stays with its driver, which can only notice the Cancel flag.
BOOLEAN IoCancelIrp(IRP* irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that installs its routine and then checks
    // Cancel cannot miss a cancellation arriving in between.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    DRIVER_CANCEL* routine = IoSetCancelRoutine(irp, nullptr);
    if (routine) {
        // The cancel routine is entered with the cancel lock held and must release it with this
        // saved IRQL; that is why this path returns without releasing it.
        irp->CancelIrql = irql;
        // An IRP that has not been sent to a driver yet has no current location, hence no device.
        DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                    ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                    : nullptr;
        routine(device, irp);
        return TRUE;
    }
    IoReleaseCancelSpinLock(irql);
    return FALSE;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) verifier::Finding("IoCallDriver above DISPATCH_LEVEL");
    // At location 1 the lowest slot is already in use. The request is completed here with an
    // error, so a sender waiting for its completion does not hang.
    if (irp->CurrentLocation <= 1) {
        verifier::Finding("IoCallDriver without a free stack location");
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    // Recorded so that IoCancelIrp and the completion walk can hand each routine the device of its
    // own location.
    sl->DeviceObject = device;
    DRIVER_DISPATCH* dispatch = device->DriverObject->MajorFunction[sl->MajorFunction];
    // Kept alive past a completion inside the call, for the check below.
    ReferenceIrp(irp);
    auto* h = static_cast<IrpHost*>(irp->HostContext);
    // One bit for each stack location, numbered from the bottom: index 2 gives 4. It is worked out
    // before the dispatch, as the current location may have moved by the time it returns.
    std::uint32_t bit = 1u << (sl - irp->StackBase);
    NTSTATUS status = dispatch(device, irp);
    // Whoever marks a request pending returns STATUS_PENDING, and only they:
    // the caller decides by the return value whether to wait for completion.
    bool marked =
        (std::atomic_ref<UCHAR>(sl->Control).load() & SL_PENDING_RETURNED) || (h->pendingMarked.load() & bit);
    if (status == STATUS_PENDING && !marked)
        verifier::Finding("a dispatch routine returned STATUS_PENDING without marking the request pending");
    else if (status != STATUS_PENDING && marked)
        verifier::Finding("a dispatch routine marked the request pending and returned another status");
    ReleaseIrp(irp);
    return status;
}

// Walks from the current location up to the sender, calling the completion routines that drivers
// have set. A routine can stop the walk, and a later call for the same IRP resumes it at the
// location reached.
void IoCompleteRequest(IRP* irp, int)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) verifier::Finding("IoCompleteRequest above DISPATCH_LEVEL");
    auto* h = static_cast<IrpHost*>(irp->HostContext);
    if (h->completed) {
        verifier::Finding("a request was completed twice");
        return;
    }
    if (irp->IoStatus.Status == STATUS_PENDING)
        verifier::Finding("a request was completed with STATUS_PENDING");
    if (irp->CancelRoutine) verifier::Finding("a request was completed with its cancel routine still set");
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (sl->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        IO_COMPLETION_ROUTINE* routine = sl->CompletionRoutine;
        PVOID context = sl->Context;
        UCHAR control = sl->Control;
        // The control byte is cleared just below, so the pending mark is kept here for the check
        // in IoCallDriver after its dispatch returns.
        if (control & SL_PENDING_RETURNED) h->pendingMarked.fetch_or(1u << (sl - irp->StackBase));
        sl->CompletionRoutine = nullptr;
        std::atomic_ref<UCHAR>(sl->Control).store(0);
        // Moved up before the routine is called, so the routine sees the location of the driver
        // that set it, not that of the lower driver.
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        NTSTATUS st = irp->IoStatus.Status;
        // The cancel condition is independent of the status: a request with Cancel set still runs
        // a routine registered for cancellation, even if it ended in success.
        bool call = routine && ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                                (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (call) {
            DEVICE_OBJECT* dev = irp->CurrentLocation <= irp->StackCount
                                     ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                     : nullptr;
            // The routine has taken the IRP back, perhaps to reuse or free it, so it must not be
            // touched after this return.
            if (routine(dev, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // Without a routine the pending mark is carried up to the next location here; a
            // routine that does run has to do that itself when PendingReturned is set.
            IoMarkIrpPending(irp);
        }
    }
    // Set only at the end of the whole walk, so resuming after STATUS_MORE_PROCESSING_REQUIRED
    // does not count as a second completion.
    h->completed = true;
    verifier::Untrack(verifier::Kind::Irp, irp);
    if (h->onComplete) h->onComplete(irp);
    ReleaseIrp(irp);
}

IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN)
{
    return AllocateIrp(stackSize, nullptr);
}

// For an IRP whose completion walk was stopped by its creator's routine, or that was never sent. A
// walk that reaches its end releases the IRP by itself.
void IoFreeIrp(IRP* irp)
{
    verifier::Untrack(verifier::Kind::Irp, irp);
    ReleaseIrp(irp);
}

DEVICE_OBJECT* TopOfStack(DEVICE_OBJECT* device)
{
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

namespace
{
// Shared by the waiting thread and the completion callback, so it stays valid while the callback
// is still notifying after the waiter has woken.
struct SyncWait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = 0;
    ULONG_PTR info = 0;
};
} // namespace

// Sends a new IRP and blocks until it is completed, whether or not the driver returned
// STATUS_PENDING. setup fills the location the target driver will see and may override the
// defaults, such as the requestor mode.
NTSTATUS SendSynchronous(DEVICE_OBJECT* device, const std::function<void(IRP*, IO_STACK_LOCATION*)>& setup,
                         ULONG_PTR* information)
{
    auto wait = std::make_shared<SyncWait>();
    IRP* irp = AllocateIrp(device->StackSize, [wait](IRP* done) {
        std::lock_guard lock(wait->m);
        wait->status = done->IoStatus.Status;
        wait->info = done->IoStatus.Information;
        wait->done = true;
        wait->cv.notify_all();
    });
    irp->RequestorMode = KernelMode;
    setup(irp, IoGetNextIrpStackLocation(irp));
    IoCallDriver(device, irp);
    std::unique_lock lock(wait->m);
    // The done flag covers a completion that ran inside IoCallDriver, before the wait began.
    wait->cv.wait(lock, [&] { return wait->done; });
    if (information) *information = wait->info;
    return wait->status;
}

// ---- power manager

POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state)
{
    POWER_STATE old{};
    if (type == DevicePowerState) {
        // Only device power states are recorded; for a system state nothing changes and the zeroed
        // old value is returned.
        old.DeviceState = HostOf(device)->reportedPower;
        HostOf(device)->reportedPower = state.DeviceState;
    }
    return old;
}

void PoStartNextPowerIrp(IRP*) {}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp)
{
    return IoCallDriver(device, irp);
}

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minor, POWER_STATE state,
                           REQUEST_POWER_COMPLETE* done, PVOID context, IRP** irpOut)
{
    if (irpOut) *irpOut = nullptr;
    KernelHost::Impl* h = Host();
    DEVICE_OBJECT* top = TopOfStack(device);
    // The IRP is created and sent from a work item, so the caller gets STATUS_PENDING before done
    // can report the outcome, and irpOut receives null.
    h->queueWork([=] {
        IRP* irp = AllocateIrp(top->StackSize, [=](IRP* finished) {
            IO_STATUS_BLOCK iosb = finished->IoStatus;
            if (done) done(device, minor, state, context, &iosb);
        });
        IO_STACK_LOCATION* sl = IoGetNextIrpStackLocation(irp);
        sl->MajorFunction = IRP_MJ_POWER;
        sl->MinorFunction = minor;
        sl->Parameters.Power.Type = DevicePowerState;
        sl->Parameters.Power.State = state;
        // This status remains if no driver in the stack sets another, so done can tell an
        // unhandled request from a successful one.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoCallDriver(top, irp);
    });
    return STATUS_PENDING;
}

} // namespace vdk
