/*
 * Declares the contract between the board code and the layer that runs plug-and-play and request
 * queues. The board code fills a FRAMEWORK_INIT with its callbacks, InitializeFramework sets up a
 * FRAMEWORK_EXTENSION from it, and plug-and-play requests then go through DispatchPnpGeneric.
 * Transfers enter by StartPacket, reach the driver's StartIo, and are followed by StartNextPacket
 * when they end. Both sides share one REMOVE_COUNTER and one REQUEST_QUEUE, so references and
 * queue calls must balance across them.
 */
#pragma once
// The driver's device-independent layer: the plug-and-play state machine of a
// function device, cancel-safe request queues feeding a StartIo routine, the
// remove counter, capabilities and device-usage notifications.
#include "vdk/wdm.h"

namespace vd470pcie
{
using namespace vdk;

// Counts users of something that may go away. The driver keeps two: one for the device itself and
// one, BarUsers, for the register mapping.
struct REMOVE_COUNTER {
    LONG count;
    BOOLEAN removing;
    KEVENT evRemove;
};

using STARTIO = void(DEVICE_OBJECT* device, IRP* irp);
using QNOTIFY = void(PVOID context);

// CurrentIrp is the request StartIo is working on, null when idle. Code outside the queue routines
// takes lock before it reads abortstatus, tests CurrentIrp for idleness or unlinks an entry.
struct REQUEST_QUEUE {
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    STARTIO* StartIo;
    LONG stallcount;
    IRP* CurrentIrp;
    KEVENT evStop;
    QNOTIFY* notify;
    PVOID notifycontext;
    NTSTATUS abortstatus;
};

struct QUEUE_ENTRY {
    REQUEST_QUEUE* queue;
    STARTIO* StartIo;
};

using START_DEVICE = NTSTATUS(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST* raw,
                              CM_PARTIAL_RESOURCE_LIST* translated);
using STOP_DEVICE = void(DEVICE_OBJECT* device, BOOLEAN started);
using REMOVE_DEVICE = void(DEVICE_OBJECT* device);
using OKAY_QUERY = BOOLEAN(DEVICE_OBJECT* device, IRP* irp);
using QUERY_NOTIFY = void(DEVICE_OBJECT* device, ULONG reason);

// Single bits that can be combined.
enum : ULONG {
    FW_REGISTER_INTERFACE = 0x01,
    FW_USAGE_PAGING = 0x02,
    FW_USAGE_DUMP = 0x04,
    FW_USAGE_HIBERNATE = 0x08,
    FW_PENDING_IOCTLS = 0x10,
    FW_SURPRISE_OK = 0x20,
    FW_FLAG_MASK = 0x7F
};

// Versioned: fields beyond Size count as absent.
struct FRAMEWORK_INIT {
    // The caller sets this to its own sizeof, so new fields belong at the end and existing ones
    // must keep their offsets.
    ULONG Size;
    DEVICE_OBJECT* DeviceObject;
    DEVICE_OBJECT* Pdo;
    DEVICE_OBJECT* Ldo;
    REMOVE_COUNTER* RemoveCounter;
    REQUEST_QUEUE* Queue;
    STARTIO* StartIo;
    START_DEVICE* StartDevice;
    STOP_DEVICE* StopDevice;
    REMOVE_DEVICE* RemoveDevice;
    UNICODE_STRING DebugName;
    ULONG Flags;
    OKAY_QUERY* OkayToStop;
    OKAY_QUERY* OkayToRemove;
    ULONG_PTR Unused1;
    ULONG_PTR Unused2;
    ULONG_PTR Unused3;
    ULONG DefaultedFive;
    // Used with Queues for drivers with several queues; AddDevice leaves both zero and passes its
    // one queue in Queue and StartIo.
    ULONG NumQueues;
    QUEUE_ENTRY* Queues;
    QUERY_NOTIFY* QueryNotify;
    PVOID UnusedCallback;
};

enum PNPSTATE : int {
    STOPPED = 0,
    WORKING = 1,
    PENDINGSTOP = 2,
    PENDINGREMOVE = 3,
    SURPRISEREMOVED = 4,
    REMOVED = 5
};

// Embedded in the device extension, so it lives exactly as long as the device object.
struct FRAMEWORK_EXTENSION {
    DEVICE_OBJECT* DeviceObject;
    DEVICE_OBJECT* Pdo;
    DEVICE_OBJECT* LowerDeviceObject;
    REMOVE_COUNTER* RemoveCounter;
    PNPSTATE state;
    PNPSTATE prevstate;
    SYSTEM_POWER_STATE syspower;
    DEVICE_POWER_STATE devpower;
    DEVICE_CAPABILITIES devcaps;
    ULONG nqueues;
    REQUEST_QUEUE** queues;
    START_DEVICE* StartDevice;
    STOP_DEVICE* StopDevice;
    REMOVE_DEVICE* RemoveDevice;
    OKAY_QUERY* OkayToStop;
    OKAY_QUERY* OkayToRemove;
    QUERY_NOTIFY* QueryNotify;
    char DebugName[64];
    ULONG Flags;
    LONG npagefiles;
    LONG nhibernatefiles;
    LONG ndumpfiles;
    ULONG_PTR Unused1;
    ULONG_PTR Unused2;
    ULONG_PTR Unused3;
    ULONG DefaultedFive;
    ULONG PendingDeviceState;
    ULONG CurrentDeviceState;
    BOOLEAN started;
    BOOLEAN GotCapabilities;
    KEVENT evPagingPath;
};

// Call after attaching, since init carries the lower device. On failure the caller still has to
// detach and delete the device.
NTSTATUS InitializeFramework(FRAMEWORK_EXTENSION* fx, const FRAMEWORK_INIT* init);

// Check the result: a failed acquire must not be followed by a release.
NTSTATUS AcquireRemoveCounter(REMOVE_COUNTER* rc);
void ReleaseRemoveCounter(REMOVE_COUNTER* rc);

void InitializeQueue(REQUEST_QUEUE* q, STARTIO* startIo);
// Mark the IRP pending before the call, as it may be completed before this returns.
void StartPacket(REQUEST_QUEUE* q, DEVICE_OBJECT* device, IRP* irp, DRIVER_CANCEL* cancel);
// Call once for each request handed to StartIo, before completing it. It may start the next
// request at once, so save per-request fields first.
IRP* StartNextPacket(REQUEST_QUEUE* q, DEVICE_OBJECT* device);
void StallQueues(REQUEST_QUEUE** queues, ULONG count);
void RestartQueue(REQUEST_QUEUE* q, DEVICE_OBJECT* device);
void RestartQueues(REQUEST_QUEUE** queues, ULONG count, DEVICE_OBJECT* device);
void WaitForCurrentRequests(REQUEST_QUEUE** queues, ULONG count);
void AbortRequests(REQUEST_QUEUE** queues, ULONG count);
void AllowRequests(REQUEST_QUEUE** queues, ULONG count);
void CleanupRequests(REQUEST_QUEUE* q, FILE_OBJECT* file, NTSTATUS status);

NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status);
NTSTATUS CompleteRequestInfo(IRP* irp, NTSTATUS status, ULONG_PTR information);

NTSTATUS DispatchPnpGeneric(FRAMEWORK_EXTENSION* fx, IRP* irp);
NTSTATUS ForwardAndWait(FRAMEWORK_EXTENSION* fx, IRP* irp);
NTSTATUS PnpPassDown(FRAMEWORK_EXTENSION* fx, IRP* irp);

void AdjustCapabilities(DEVICE_CAPABILITIES* caps);
BOOLEAN CanStopDevice(FRAMEWORK_EXTENSION* fx, IRP* irp);
BOOLEAN CanRemoveDevice(FRAMEWORK_EXTENSION* fx, IRP* irp);
void UpdateUsageCount(LONG* count, BOOLEAN inPath);

} // namespace vd470pcie
