// Cancel-safe request queues, the remove counter and completion helpers.
#include "generic.h"

namespace vd470pcie
{

// Runs requests one at a time per queue: StartPacket starts a request or lists it, and
// StartNextPacket retires the current one and starts the next. A request starts only while the
// stall count is 0, the abort status is STATUS_SUCCESS and CurrentIrp is null, all checked under
// the queue's spin lock. A waiting request belongs to whoever clears its cancel routine first. The
// remove counter works beside the queues: it counts users and sets evRemove when the last one
// leaves.
NTSTATUS AcquireRemoveCounter(REMOVE_COUNTER* rc)
{
    // Count first, test second: the other way round, a removal between the two steps could see the
    // count reach 0 while this caller goes on. A refused caller may hold the last reference, so it
    // too has to set the event.
    InterlockedIncrement(&rc->count);
    if (ReadBooleanAcquire(&rc->removing)) {
        if (InterlockedDecrement(&rc->count) == 0) KeSetEvent(&rc->evRemove, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void ReleaseRemoveCounter(REMOVE_COUNTER* rc)
{
    if (InterlockedDecrement(&rc->count) == 0) KeSetEvent(&rc->evRemove, 0, FALSE);
}

NTSTATUS CompleteRequestInfo(IRP* irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Leaves Information as it is, so that results stored there by lower drivers survive.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A new queue begins with one stall, so requests wait until the first RestartQueue brings the
// count to 0.
void InitializeQueue(REQUEST_QUEUE* q, STARTIO* startIo)
{
    InitializeListHead(&q->head);
    KeInitializeSpinLock(&q->lock);
    q->StartIo = startIo;
    q->stallcount = 1;
    q->CurrentIrp = nullptr;
    KeInitializeEvent(&q->evStop, NotificationEvent, FALSE);
    q->abortstatus = STATUS_SUCCESS;
    q->notify = nullptr;
    q->notifycontext = nullptr;
}

namespace
{

IRP* irpOf(LIST_ENTRY* e)
{
    return VDK_CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
}

// With the lock held at `oldIrql`: starts the first waiting request that the
// cancel logic lets us take, releasing the lock. Returns false (lock still
// held) when none was started.
bool startWaiting(REQUEST_QUEUE* q, DEVICE_OBJECT* device, KIRQL oldIrql)
{
    while (q->stallcount == 0 && q->abortstatus == STATUS_SUCCESS && !q->CurrentIrp &&
           !IsListEmpty(&q->head)) {
        IRP* irp = irpOf(RemoveHeadList(&q->head));
        if (!IoSetCancelRoutine(irp, nullptr)) {
            // Its cancel routine runs and will unlink it: leave it a list of its own.
            InitializeListHead(&irp->Tail.Overlay.ListEntry);
            continue;
        }
        // Set under the lock, so that no second request can start. StartIo then runs without the
        // lock but still at DISPATCH_LEVEL.
        q->CurrentIrp = irp;
        KeReleaseSpinLockFromDpcLevel(&q->lock);
        q->StartIo(device, irp);
        KeLowerIrql(oldIrql);
        return true;
    }
    return false;
}

} // namespace

// The request may be completed, waiting or running on return, so the caller mustn't touch it
// afterwards.
void StartPacket(REQUEST_QUEUE* q, DEVICE_OBJECT* device, IRP* irp, DRIVER_CANCEL* cancel)
{
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    NTSTATUS abort = q->abortstatus;
    if (abort != STATUS_SUCCESS) {
        KeReleaseSpinLock(&q->lock, old);
        CompleteRequestInfo(irp, abort, 0);
        return;
    }
    if (q->CurrentIrp || q->stallcount) {
        IoSetCancelRoutine(irp, cancel);
        // Covers a cancel that came before the routine was set. Getting the routine back means
        // nobody else will complete the request, so it ends here. Getting null means the routine
        // is already running and expects to find the request on the list.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
            KeReleaseSpinLock(&q->lock, old);
            CompleteRequestInfo(irp, STATUS_CANCELLED, 0);
        } else {
            InsertTailList(&q->head, &irp->Tail.Overlay.ListEntry);
            KeReleaseSpinLock(&q->lock, old);
        }
        return;
    }
    q->CurrentIrp = irp;
    KeReleaseSpinLockFromDpcLevel(&q->lock);
    q->StartIo(device, irp);
    KeLowerIrql(old);
}

IRP* StartNextPacket(REQUEST_QUEUE* q, DEVICE_OBJECT* device)
{
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    IRP* current = q->CurrentIrp;
    q->CurrentIrp = nullptr;
    if (current) KeSetEvent(&q->evStop, 0, FALSE);
    QNOTIFY* notify = q->notify;
    PVOID context = q->notifycontext;
    q->notify = nullptr;
    if (startWaiting(q, device, old)) return current;
    KeReleaseSpinLock(&q->lock, old);
    if (notify) notify(context);
    return current;
}

// Stalls nest, and each needs its own restart. The current request runs on.
void StallQueues(REQUEST_QUEUE** queues, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&queues[i]->lock, &old);
        InterlockedIncrement(&queues[i]->stallcount);
        KeReleaseSpinLock(&queues[i]->lock, old);
    }
}

void RestartQueue(REQUEST_QUEUE* q, DEVICE_OBJECT* device)
{
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    // From a count of 2 the decrement leaves 1 and nothing starts. startWaiting releases the lock
    // itself when it starts a request.
    if (InterlockedDecrement(&q->stallcount) > 0 || !startWaiting(q, device, old))
        KeReleaseSpinLock(&q->lock, old);
}

void RestartQueues(REQUEST_QUEUE** queues, ULONG count, DEVICE_OBJECT* device)
{
    for (ULONG i = 0; i < count; ++i)
        RestartQueue(queues[i], device);
}

void WaitForCurrentRequests(REQUEST_QUEUE** queues, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        REQUEST_QUEUE* q = queues[i];
        // Cleared before the check, because clearing afterwards could erase the signal of a
        // request that had just ended and leave the wait hanging.
        KeClearEvent(&q->evStop);
        KIRQL old;
        KeAcquireSpinLock(&q->lock, &old);
        bool busy = q->CurrentIrp != nullptr;
        KeReleaseSpinLock(&q->lock, old);
        if (busy) KeWaitForSingleObject(&q->evStop, Executive, KernelMode, FALSE, nullptr);
    }
}

void AbortRequests(REQUEST_QUEUE** queues, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&queues[i]->lock, &old);
        // Set before the cleanup, so that no request can join the list behind it.
        queues[i]->abortstatus = STATUS_DELETE_PENDING;
        KeReleaseSpinLock(&queues[i]->lock, old);
        CleanupRequests(queues[i], nullptr, STATUS_DELETE_PENDING);
    }
}

void AllowRequests(REQUEST_QUEUE** queues, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&queues[i]->lock, &old);
        queues[i]->abortstatus = STATUS_SUCCESS;
        KeReleaseSpinLock(&queues[i]->lock, old);
    }
}

// A null file matches all waiting requests. Those whose cancel routine already runs are left to
// it. The rest are completed after the lock is released, because completion can run other drivers'
// code.
void CleanupRequests(REQUEST_QUEUE* q, FILE_OBJECT* file, NTSTATUS status)
{
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    for (LIST_ENTRY* e = q->head.Flink; e != &q->head;) {
        LIST_ENTRY* next = e->Flink;
        IRP* irp = irpOf(e);
        if ((!file || IoGetCurrentIrpStackLocation(irp)->FileObject == file) &&
            IoSetCancelRoutine(irp, nullptr)) {
            RemoveEntryList(e);
            InsertTailList(&taken, e);
        }
        e = next;
    }
    KeReleaseSpinLock(&q->lock, old);
    while (!IsListEmpty(&taken))
        CompleteRequestInfo(irpOf(RemoveHeadList(&taken)), status, 0);
}

} // namespace vd470pcie
