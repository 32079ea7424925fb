// Claiming the board's BAR, adapter and interrupt at start; releasing them at stop.
#include "board.h"

#include <cstring>

namespace vd470pcie
{
namespace
{

// Brings the board into service and takes it out again. StartDevice picks the resources, maps the
// registers, gets the DMA adapter, resets the DMA and connects the interrupt, and only then opens
// BarUsers to register requests. StopDevice closes BarUsers first and waits for its users, then
// ends a running transfer and gives the interrupt, mapping and adapter back. Pointers are nulled
// on release, so stopping twice or after a failed start finds nothing left to free.
BOOLEAN NothingSynchronized(PVOID)
{
    return TRUE;
}

} // namespace

// Begins in the closed state, so that a StopDevice before the first start returns from
// closeBarUsers at once instead of waiting.
void InitializeBarUsers(DEVICE_EXTENSION* pdx)
{
    KeInitializeEvent(&pdx->BarUsers.evRemove, NotificationEvent, TRUE);
    pdx->BarUsers.count = 0;
    pdx->BarUsers.removing = TRUE;
}

namespace
{

void openBarUsers(DEVICE_EXTENSION* pdx)
{
    KeClearEvent(&pdx->BarUsers.evRemove);
    InterlockedExchange(&pdx->BarUsers.count, 1);
    // Cleared last, with release order, so that whoever sees FALSE also sees the count of 1 and
    // the cleared event.
    WriteBooleanRelease(&pdx->BarUsers.removing, FALSE);
}

// Refuses new register requests and waits for those under way.
void closeBarUsers(DEVICE_EXTENSION* pdx)
{
    // Already closed: the started device's reference was given back before and mustn't be dropped
    // twice.
    if (ReadBooleanAcquire(&pdx->BarUsers.removing)) return;
    WriteBooleanRelease(&pdx->BarUsers.removing, TRUE);
    ReleaseRemoveCounter(&pdx->BarUsers); // the reference of the started device
    KeWaitForSingleObject(&pdx->BarUsers.evRemove, Executive, KernelMode, FALSE, nullptr);
}

} // namespace

void UnmapDeviceMemory(DEVICE_EXTENSION* pdx)
{
    for (ULONG i = 0; i < 6; ++i) {
        if (pdx->BarKernel[i]) MmUnmapIoSpace(pdx->BarKernel[i], pdx->BarLength[i]);
        pdx->BarKernel[i] = nullptr;
        pdx->BarLength[i] = 0;
    }
    pdx->NumBars = 0;
}

NTSTATUS StartDevice(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST*, CM_PARTIAL_RESOURCE_LIST* translated)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    pdx->DevicePower = PowerDeviceD0;
    if (!translated || translated->Count == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;

    ULONG vector = 0;
    KIRQL irql = 0;
    KAFFINITY affinity = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN shared = FALSE;
    bool haveInterrupt = false;
    ULONG memoryRanges = 0;
    ULONG length = 0;
    PHYSICAL_ADDRESS base{};
    for (ULONG i = 0; i < translated->Count && i < 8; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = translated->PartialDescriptors[i];
        if (d.Type == CmResourceTypeInterrupt) {
            haveInterrupt = true;
            irql = KIRQL(d.u.Interrupt.Level);
            vector = d.u.Interrupt.Vector;
            affinity = d.u.Interrupt.Affinity;
            mode = (d.Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            shared = d.ShareDisposition == CmResourceShareShared;
        } else if (d.Type == CmResourceTypeMemory) {
            if (memoryRanges == 0) {
                base = d.u.Memory.Start;
                length = d.u.Memory.Length;
            }
            ++memoryRanges;
        }
    }
    // Exactly one memory range is accepted, because only one BAR gets mapped, and without an
    // interrupt the start fails. Only the first eight descriptors are looked at.
    if (memoryRanges != 1 || !haveInterrupt) return STATUS_DEVICE_CONFIGURATION_ERROR;

    ULONG busType = 0, got = 0;
    NTSTATUS status =
        IoGetDeviceProperty(pdx->Pdo, DevicePropertyLegacyBusType, sizeof busType, &busType, &got);
    if (!NT_SUCCESS(status)) return status;

    pdx->BarPhys[0] = base;
    pdx->BarKernel[0] = MmMapIoSpace(base, length, MmNonCached);
    if (!pdx->BarKernel[0]) return STATUS_INSUFFICIENT_RESOURCES;
    pdx->BarLength[0] = length;
    pdx->NumBars = 1;

    // Bits 8 to 10 give the power of two: a register value of 0x300 yields 3, and 32 << 3 is 256.
    // The range is 32 to 4096.
    pdx->MaxBlockWords = 32u << ((ReadReg(pdx, REG_BURST) >> 8) & 7);
    // The value is a mask, so 127 asks for 128-byte alignment; a stricter one is kept.
    if (device->AlignmentRequirement < 127) device->AlignmentRequirement = 127;

    DEVICE_DESCRIPTION dd{};
    dd.Version = 2;
    dd.Master = TRUE;
    dd.ScatterGather = FALSE;
    dd.Dma32BitAddresses = TRUE;
    dd.InterfaceType = INTERFACE_TYPE(busType);
    dd.MaximumLength = 0x20000;
    pdx->Adapter = IoGetDmaAdapter(pdx->Pdo, &dd, &pdx->NumMapRegisters);
    if (!pdx->Adapter) {
        UnmapDeviceMemory(pdx);
        return STATUS_UNSUCCESSFUL;
    }

    WriteReg(pdx, REG_DMA_STATUS, kDmaIdle);
    PulseDmaReset(pdx);

    ULONG lo = ReadReg(pdx, REG_SERIAL_LO);
    ULONG hi = ReadReg(pdx, REG_SERIAL_HI);
    std::memcpy(pdx->Serial, &lo, 4);
    std::memcpy(pdx->Serial + 4, &hi, 4);

    // OnInterrupt can run before this call returns, so the mapping, the adapter and the DMA reset
    // have to come first.
    status = IoConnectInterrupt(&pdx->InterruptObject, OnInterrupt, pdx, nullptr, vector, irql, irql, mode,
                                shared, affinity, FALSE);
    if (!NT_SUCCESS(status)) {
        pdx->InterruptObject = nullptr;
        UnmapDeviceMemory(pdx);
        pdx->Adapter->DmaOperations->PutDmaAdapter(pdx->Adapter);
        pdx->Adapter = nullptr;
        return status;
    }
    KeSynchronizeExecution(pdx->InterruptObject, NothingSynchronized, pdx);
    openBarUsers(pdx);
    return STATUS_SUCCESS;
}

void StopDevice(DEVICE_OBJECT* device, BOOLEAN started)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    closeBarUsers(pdx);
    // The interrupt is connected last, so a non-null object means that the registers are still
    // mapped and may be written.
    if (pdx->InterruptObject) {
        // A stop without query-stop and a surprise removal come with a read
        // possibly on the board: end it before its interrupt and adapter go.
        AbortRunningTransfer(pdx);
        if (started) {
            WriteReg(pdx, REG_DMA_STATUS, kDmaIdle);
            PulseDmaReset(pdx);
        }
        // Disconnected before the unmapping, so that no interrupt arrives with the registers gone.
        IoDisconnectInterrupt(pdx->InterruptObject);
        pdx->InterruptObject = nullptr;
    }
    UnmapDeviceMemory(pdx);
    if (pdx->Adapter) {
        pdx->Adapter->DmaOperations->PutDmaAdapter(pdx->Adapter);
        pdx->Adapter = nullptr;
    }
}

} // namespace vd470pcie
