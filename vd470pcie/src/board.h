#pragma once
// The board device's record and the routines the driver's files share.
#include "generic.h"
#include "vd470pcie/driver.h"

namespace vd470pcie
{

// BAR mappings of one file object in its process.
struct USER_MAPPING {
    LIST_ENTRY link;
    FILE_OBJECT* file;
    ULONG process;
    MDL* mdl[6];
    PVOID user[6];
};

struct DEVICE_EXTENSION {
    DEVICE_OBJECT* DeviceObject;
    DEVICE_OBJECT* LowerDeviceObject;
    DEVICE_OBJECT* Pdo;
    REMOVE_COUNTER RemoveCounter;
    // Register requests that use the mapped BAR: open while the device is
    // started; StopDevice closes it and waits for them before it unmaps.
    REMOVE_COUNTER BarUsers;
    FRAMEWORK_EXTENSION* pfx;
    REQUEST_QUEUE dqReadWrite;
    LONG OpenCount;
    KINTERRUPT* InterruptObject;
    PVOID BarKernel[6];
    ULONG BarLength[6];
    LIST_ENTRY UserMappings; // USER_MAPPING records, guarded by MappingLock
    KEVENT MappingLock;
    ULONG NumBars;
    ULONG MaxBlockWords;
    KDPC WatchdogDpc;
    KTIMER WatchdogTimer;
    // When the running chunk's second is up (interrupt time): a watchdog DPC
    // that reaches the interrupt lock late, on another processor, must not
    // take back a chunk started after it fired.
    LONGLONG ChunkDeadline;
    BOOLEAN TimedOut;
    BOOLEAN ChunkAborted; // taken back by a stop or removal
    BOOLEAN BoardGone;    // the board read all ones
    PHYSICAL_ADDRESS BarPhys[6];
    DMA_ADAPTER* Adapter;
    ULONG NumMapRegisters;
    ULONG ChunkLength;
    ULONG BytesDone;
    ULONG BytesRemaining;
    ULONG MapRegsThisRequest;
    UCHAR* CurrentVa;
    PVOID MapRegisterBase;
    BOOLEAN DmaActive;
    UCHAR Serial[8];
    DEVICE_POWER_STATE DevicePower;
    FRAMEWORK_EXTENSION fx;
};

inline DEVICE_EXTENSION* Ext(DEVICE_OBJECT* d)
{
    return static_cast<DEVICE_EXTENSION*>(d->DeviceExtension);
}

// Register offsets of the board's BAR 0 that the driver touches.
enum : ULONG {
    REG_DMA_CONTROL = 0x00,
    REG_DMA_STATUS = 0x04,
    REG_DMA_ADDRESS = 0x08,
    REG_DMA_BLOCK_SIZE = 0x0C,
    REG_DMA_BLOCK_COUNT = 0x10,
    REG_BURST = 0x40,
    REG_SERIAL_LO = 0x140,
    REG_SERIAL_HI = 0x144,
};
constexpr ULONG kDmaDone = 0x100;
constexpr ULONG kDmaAck = 0x80;
constexpr ULONG kDmaIdle = 0x00800080;

ULONG ReadReg(DEVICE_EXTENSION* pdx, ULONG offset);
void WriteReg(DEVICE_EXTENSION* pdx, ULONG offset, ULONG value); // with a full barrier
void PulseDmaReset(DEVICE_EXTENSION* pdx);

// start_stop.cpp
NTSTATUS StartDevice(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST* raw,
                     CM_PARTIAL_RESOURCE_LIST* translated);
void StopDevice(DEVICE_OBJECT* device, BOOLEAN started);
void RemoveDevice(DEVICE_OBJECT* device);
void UnmapDeviceMemory(DEVICE_EXTENSION* pdx);
void InitializeBarUsers(DEVICE_EXTENSION* pdx); // closed until a start opens it

// control.cpp
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS MapBarsToUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file, ULONGLONG* out);
NTSTATUS UnmapBarsFromUser(DEVICE_EXTENSION* pdx, FILE_OBJECT* file);
BOOLEAN OkayToStop(DEVICE_OBJECT* device, IRP* irp);

// power.cpp
NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp);

// dma_read.cpp
NTSTATUS DispatchReadWrite(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS AcceptRead(DEVICE_EXTENSION* pdx, IRP* irp);
void StartIo(DEVICE_OBJECT* device, IRP* irp);
BOOLEAN OnInterrupt(KINTERRUPT* interrupt, PVOID context);
void DpcForIsr(KDPC* dpc, PVOID context, PVOID, PVOID);
void OnDmaTimeout(KDPC* dpc, PVOID context, PVOID, PVOID);
// Takes a running chunk back before the interrupt and adapter go (stop, removal).
void AbortRunningTransfer(DEVICE_EXTENSION* pdx);
// Block size in words and block count for a chunk; false when no split fits.
bool ChunkGeometry(ULONG chunkBytes, ULONG maxBlockWords, ULONG* blockWords, ULONG* blockCount);

} // namespace vd470pcie
