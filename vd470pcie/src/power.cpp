// Power requests: system states become device states D0 or D3.
#include "board.h"

namespace vd470pcie
{
namespace
{

// Turns system power changes into device power changes and tracks the board's state in
// DevicePower. A system set-power request goes down first; on its way back OnSystemPowerComplete
// asks for a device request, which comes in through DispatchPower, and the end of that one
// completes the system request. Every request needs PoStartNextPowerIrp before this driver lets go
// of it.
NTSTATUS passPower(DEVICE_EXTENSION* pdx, IRP* irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(pdx->LowerDeviceObject, irp);
}

void OnDevicePowerRequestComplete(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context,
                                  IO_STATUS_BLOCK* ioStatus)
{
    IRP* systemIrp = static_cast<IRP*>(context);
    PoStartNextPowerIrp(systemIrp);
    systemIrp->IoStatus.Status = ioStatus->Status;
    IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
}

NTSTATUS OnSystemPowerComplete(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    if (!NT_SUCCESS(status)) {
        PoStartNextPowerIrp(irp);
        return STATUS_SUCCESS;
    }
    SYSTEM_POWER_STATE target = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    POWER_STATE ds;
    // PowerSystemSleeping3, for example, gives D3, as do hibernation and shutdown.
    ds.DeviceState = target <= PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    status = PoRequestPowerIrp(pdx->Pdo, IRP_MN_SET_POWER, ds, OnDevicePowerRequestComplete, irp, nullptr);
    // From here the callback owns the system request and may already have completed it. If no
    // device request could be made, completion goes on with that error.
    if (status == STATUS_PENDING) return STATUS_MORE_PROCESSING_REQUIRED;
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    return STATUS_SUCCESS;
}

NTSTATUS OnPowerUpComplete(DEVICE_OBJECT* device, IRP* irp, PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    (void)irp;
    pdx->DevicePower = PowerDeviceD0;
    POWER_STATE ps;
    ps.DeviceState = PowerDeviceD0;
    PoSetPowerState(device ? device : pdx->DeviceObject, DevicePowerState, ps);
    PoStartNextPowerIrp(irp);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_POWER:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passPower(pdx, irp);
    case IRP_MN_SET_POWER:
        break;
    default:
        return passPower(pdx, irp);
    }
    if (stack->Parameters.Power.Type == SystemPowerState) {
        // Marked before the call, since the request can complete before PoCallDriver returns. The
        // mark and the fixed STATUS_PENDING have to go together.
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, OnSystemPowerComplete, pdx, TRUE, TRUE, TRUE);
        PoCallDriver(pdx->LowerDeviceObject, irp);
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    DEVICE_POWER_STATE wanted = stack->Parameters.Power.State.DeviceState;
    if (wanted == pdx->DevicePower) return passPower(pdx, irp);
    // Lower values mean more power, so this is a power-up, and the new state is recorded only on
    // the way back.
    if (wanted < pdx->DevicePower) {
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, OnPowerUpComplete, pdx, TRUE, TRUE, TRUE);
        PoCallDriver(pdx->LowerDeviceObject, irp);
        return STATUS_PENDING;
    }
    // Recorded before the request goes down, because the bus may cut the power after that.
    PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    pdx->DevicePower = wanted;
    return passPower(pdx, irp);
}

} // namespace vd470pcie
