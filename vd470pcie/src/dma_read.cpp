// The DMA read engine: requests split into chunks the map registers cover,
// each programmed as equal blocks; one interrupt and one DPC per chunk.
#include "board.h"

namespace vd470pcie
{
namespace
{

constexpr LONGLONG kWatchdog = -10'000'000; // 1 s, relative
constexpr int kMaxAcks = 16;                // bound on the ISR's acknowledgement loop
constexpr ULONG kAllOnes = 0xFFFFFFFFu;

// Entered with the system cancel lock held, which is released first with the IRQL saved in the
// IRP. The request is then unlinked under the queue's own lock before completion, since a
// completed IRP must not stay on the list.
void OnCancelReadWrite(DEVICE_OBJECT* device, IRP* irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    REQUEST_QUEUE* q = &Ext(device)->dqReadWrite;
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&q->lock, old);
    CompleteRequestInfo(irp, STATUS_CANCELLED, 0);
}

// Reads arrive as IRP_MJ_READ or as the control code; past AcceptRead both are handled alike. The
// result, inverted, is the write-to-device argument of the adapter calls.
bool isDmaRead(IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    return stack->MajorFunction == IRP_MJ_READ ||
           (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
            stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_VD470_DMA_READ);
}

// A failing value tells DpcForIsr to end the request after the current chunk, even if bytes
// remain.
NTSTATUS queueAbortStatus(REQUEST_QUEUE* q)
{
    KIRQL old;
    KeAcquireSpinLock(&q->lock, &old);
    NTSTATUS s = q->abortstatus;
    KeReleaseSpinLock(&q->lock, old);
    return s;
}

// Invalid chunks are refused before the timer or the board is touched, so on failure runChunk has
// only the mapping to undo. The flags left by the previous chunk are cleared before anything can
// set them for this one.
NTSTATUS ProgramDmaChunk(DEVICE_EXTENSION* pdx, ULONG busAddress, bool read)
{
    ULONG blockWords, blockCount;
    if (!read || (busAddress & 3) ||
        !ChunkGeometry(pdx->ChunkLength, pdx->MaxBlockWords, &blockWords, &blockCount))
        return STATUS_INVALID_PARAMETER;
    pdx->TimedOut = FALSE;
    pdx->ChunkAborted = FALSE;
    pdx->BoardGone = FALSE;
    // Before the timer: its expiry is then never earlier than the deadline.
    pdx->ChunkDeadline = LONGLONG(KeQueryInterruptTime()) - kWatchdog;
    KeSetTimer(&pdx->WatchdogTimer, kWatchdog, &pdx->WatchdogDpc);
    PulseDmaReset(pdx);
    WriteReg(pdx, REG_DMA_ADDRESS, busAddress);
    WriteReg(pdx, REG_DMA_BLOCK_SIZE, blockWords);
    WriteReg(pdx, REG_DMA_BLOCK_COUNT, blockCount);
    // Must precede the start: an interrupt that found the flag false would be acknowledged without
    // queueing the DPC. The release store also publishes ChunkDeadline to AbortDmaChunk, which
    // reads the flag with acquire.
    WriteBooleanRelease(&pdx->DmaActive, TRUE);
    WriteReg(pdx, REG_DMA_STATUS, 1);
    return STATUS_SUCCESS;
}

// Ends the current request: map registers back, next request started, this one completed.
void finishRequest(DEVICE_EXTENSION* pdx, IRP* irp, NTSTATUS status)
{
    ULONG done = pdx->BytesDone; // the next StartIo reuses the fields
    if (pdx->MapRegisterBase) {
        // AdapterControl kept these registers for the whole request. They go back before
        // StartNextPacket, because the next StartIo overwrites the base and the count.
        pdx->Adapter->DmaOperations->FreeMapRegisters(pdx->Adapter, pdx->MapRegisterBase,
                                                      pdx->MapRegsThisRequest);
        pdx->MapRegisterBase = nullptr;
    }
    StartNextPacket(&pdx->dqReadWrite, pdx->DeviceObject);
    CompleteRequestInfo(irp, status, done);
    // Pairs with the acquire in StartIo and comes last, so the device stays until the extension is
    // no longer needed.
    ReleaseRemoveCounter(&pdx->RemoveCounter);
}

// Maps and programs the current chunk; ends the request when it cannot run.
void runChunk(DEVICE_EXTENSION* pdx, IRP* irp)
{
    bool read = isDmaRead(irp);
    // MapTransfer may shorten ChunkLength. The block geometry and the byte counts in DpcForIsr
    // both use the shortened value, and the rest goes into a later chunk.
    PHYSICAL_ADDRESS pa =
        pdx->Adapter->DmaOperations->MapTransfer(pdx->Adapter, irp->MdlAddress, pdx->MapRegisterBase,
                                                 pdx->CurrentVa, &pdx->ChunkLength, read ? FALSE : TRUE);
    NTSTATUS status = ProgramDmaChunk(pdx, ULONG(pa.QuadPart & 0xFFFFFFFF), read);
    if (!NT_SUCCESS(status)) {
        // Balances MapTransfer with the same address and length, and must come before
        // finishRequest frees the map registers.
        pdx->Adapter->DmaOperations->FlushAdapterBuffers(pdx->Adapter, irp->MdlAddress, pdx->MapRegisterBase,
                                                         pdx->CurrentVa, pdx->ChunkLength,
                                                         read ? FALSE : TRUE);
        finishRequest(pdx, irp, status);
    }
}

// Called once the map registers are available. Its return value frees the adapter for others but
// keeps the registers, which later chunks reuse until finishRequest.
IO_ALLOCATION_ACTION AdapterControl(DEVICE_OBJECT*, IRP*, PVOID mapRegisterBase, PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    pdx->MapRegisterBase = mapRegisterBase;
    runChunk(pdx, pdx->dqReadWrite.CurrentIrp);
    return DeallocateObjectKeepRegisters;
}

// Runs through KeSynchronizeExecution, so it cannot interleave with OnInterrupt. Whichever of them
// finds DmaActive set clears it and queues the DPC, which gives a chunk one DPC.
BOOLEAN AbortDmaChunk(PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    // Only the chunk the watchdog was armed for, which is overdue; a chunk
    // started since (its deadline written before DmaActive was set) has its own.
    if (ReadBooleanAcquire(&pdx->DmaActive) && LONGLONG(KeQueryInterruptTime()) >= pdx->ChunkDeadline) {
        WriteReg(pdx, REG_DMA_STATUS, kDmaAck);
        PulseDmaReset(pdx);
        WriteBooleanRelease(&pdx->DmaActive, FALSE);
        pdx->TimedOut = TRUE;
        KeInsertQueueDpc(&pdx->DeviceObject->Dpc, nullptr, nullptr);
    }
    return TRUE;
}

// Unlike the watchdog's version it has no deadline test, since a stop must end whatever chunk is
// running.
BOOLEAN AbortChunkForStop(PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    if (ReadBooleanAcquire(&pdx->DmaActive)) {
        WriteReg(pdx, REG_DMA_STATUS, kDmaAck);
        PulseDmaReset(pdx);
        WriteBooleanRelease(&pdx->DmaActive, FALSE);
        pdx->ChunkAborted = TRUE;
        KeInsertQueueDpc(&pdx->DeviceObject->Dpc, nullptr, nullptr);
    }
    return TRUE;
}

} // namespace

// Halves the block size until it divides the word count, but not below 2. For 200 bytes and a
// maximum of 32: 50 words are not divisible by 32, 16, 8 or 4, so the result is 25 blocks of 2
// words. The outputs are meaningful only when it returns true.
bool ChunkGeometry(ULONG chunkBytes, ULONG maxBlockWords, ULONG* blockWords, ULONG* blockCount)
{
    ULONG words = chunkBytes / 4;
    ULONG d = maxBlockWords;
    while (d > 2 && words % d)
        d >>= 1;
    if (d == 0) return false;
    ULONG count = words / d;
    *blockWords = d;
    *blockCount = count;
    // The product is 64-bit so it cannot wrap, and it catches a remainder: 12 bytes give 3 words,
    // one block of 2 and a product of 8, so the split is refused.
    return count > 0 && count <= 0xFFFF && ULONGLONG(count) * d * 4 == chunkBytes;
}

NTSTATUS AcceptRead(DEVICE_EXTENSION* pdx, IRP* irp)
{
    MDL* mdl = irp->MdlAddress;
    // No MDL means there is nothing to transfer: success with 0 bytes.
    if (!mdl) return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
    auto va = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    // AlignmentRequirement is a mask: with 3, an address ending in 2 is refused. A multiple of 8
    // bytes is a whole number of 2-word blocks, the smallest size ChunkGeometry halves down to.
    if ((va & pdx->DeviceObject->AlignmentRequirement) || MmGetMdlByteCount(mdl) % 8)
        return CompleteRequestInfo(irp, STATUS_INVALID_PARAMETER, 0);
    // Marked first because the request may complete before StartPacket returns; after that the IRP
    // must not be touched and the only valid result is STATUS_PENDING.
    IoMarkIrpPending(irp);
    StartPacket(&pdx->dqReadWrite, pdx->DeviceObject, irp, OnCancelReadWrite);
    return STATUS_PENDING;
}

NTSTATUS DispatchReadWrite(DEVICE_OBJECT* device, IRP* irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE)
        return CompleteRequestInfo(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return AcceptRead(Ext(device), irp);
}

void StartIo(DEVICE_OBJECT* device, IRP* irp)
{
    DEVICE_EXTENSION* pdx = Ext(device);
    // This reference lasts until finishRequest. If removal has begun, the queue is still advanced
    // so that waiting requests are not stranded.
    if (!NT_SUCCESS(AcquireRemoveCounter(&pdx->RemoveCounter))) {
        StartNextPacket(&pdx->dqReadWrite, device);
        CompleteRequestInfo(irp, STATUS_DELETE_PENDING, 0);
        return;
    }
    MDL* mdl = irp->MdlAddress;
    pdx->BytesDone = 0;
    pdx->BytesRemaining = pdx->ChunkLength = MmGetMdlByteCount(mdl);
    pdx->CurrentVa = static_cast<UCHAR*>(MmGetMdlVirtualAddress(mdl));
    pdx->MapRegisterBase = nullptr;
    ULONG offset = ULONG(reinterpret_cast<ULONG_PTR>(pdx->CurrentVa) & (PAGE_SIZE - 1));
    // Pages touched, not bytes over page size: with 4096-byte pages, offset 2048 and 4096 bytes
    // touch 2 pages. The 64-bit sum keeps large lengths from wrapping.
    ULONG pages = ULONG((ULONGLONG(offset) + pdx->ChunkLength + PAGE_SIZE - 1) / PAGE_SIZE);
    if (pdx->NumMapRegisters < pages) {
        // The first chunk ends on a page boundary. With 16 registers, offset 2048 and 100000
        // bytes, 25 pages are needed, so the chunk is 65536 - 2048 = 63488 bytes.
        pdx->ChunkLength = pdx->NumMapRegisters * PAGE_SIZE - offset;
        pdx->MapRegsThisRequest = pdx->NumMapRegisters;
    } else {
        pdx->MapRegsThisRequest = pages;
    }
    NTSTATUS status = pdx->Adapter ? pdx->Adapter->DmaOperations->AllocateAdapterChannel(
                                         pdx->Adapter, device, pdx->MapRegsThisRequest, AdapterControl, pdx)
                                   : STATUS_DEVICE_NOT_READY;
    // AdapterControl will not run, so there are no map registers to free and the request ends here
    // with 0 bytes.
    if (!NT_SUCCESS(status)) {
        StartNextPacket(&pdx->dqReadWrite, device);
        CompleteRequestInfo(irp, status, 0);
        ReleaseRemoveCounter(&pdx->RemoveCounter);
    }
}

// Does only what must happen at interrupt level: quiet the board, clear DmaActive and queue the
// DPC. FALSE passes the interrupt on to other drivers sharing the line.
BOOLEAN OnInterrupt(KINTERRUPT*, PVOID context)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    ULONG status = ReadReg(pdx, REG_DMA_STATUS);
    if (status == kAllOnes) {
        // A removed board reads all ones: it raised nothing, but its chunk will never end.
        if (ReadBooleanAcquire(&pdx->DmaActive)) {
            WriteBooleanRelease(&pdx->DmaActive, FALSE);
            pdx->BoardGone = TRUE;
            pdx->ChunkAborted = TRUE;
            KeInsertQueueDpc(&pdx->DeviceObject->Dpc, nullptr, nullptr);
        }
        return FALSE;
    }
    if (!(status & kDmaDone)) return FALSE; // a neighbour's on the shared line
    // Bit 8 holds the line asserted, whether or not a chunk waits for it: a
    // completion no chunk waits for, or the rest of one that outlasted the
    // bounded loop below, is acknowledged and claimed too. Disowned, the line
    // would stay asserted and call us again and again (a storm).
    for (int round = 0; round < kMaxAcks && (status & kDmaDone); ++round) {
        WriteReg(pdx, REG_DMA_STATUS, status | kDmaAck);
        PulseDmaReset(pdx);
        status = ReadReg(pdx, REG_DMA_STATUS);
        if (status == kAllOnes) {
            pdx->BoardGone = TRUE;
            break;
        }
    }
    if (ReadBooleanAcquire(&pdx->DmaActive)) {
        WriteBooleanRelease(&pdx->DmaActive, FALSE);
        KeInsertQueueDpc(&pdx->DeviceObject->Dpc, nullptr, nullptr);
    }
    return TRUE;
}

// Ends a chunk, whether OnInterrupt, the watchdog or a stop queued it; TimedOut, ChunkAborted and
// BoardGone tell which. It then runs the next chunk or finishes the request.
void DpcForIsr(KDPC*, PVOID context, PVOID, PVOID)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    IRP* irp = pdx->dqReadWrite.CurrentIrp;
    if (!irp) return;
    bool read = isDmaRead(irp);
    // Must use the address and length given to MapTransfer, so it precedes any change to CurrentVa
    // or ChunkLength.
    pdx->Adapter->DmaOperations->FlushAdapterBuffers(pdx->Adapter, irp->MdlAddress, pdx->MapRegisterBase,
                                                     pdx->CurrentVa, pdx->ChunkLength, read ? FALSE : TRUE);
    NTSTATUS status;
    if (pdx->TimedOut) {
        status = STATUS_IO_TIMEOUT;
    } else {
        // A watchdog that fired as the chunk completed must not hit the next chunk.
        KeCancelTimer(&pdx->WatchdogTimer);
        KeRemoveQueueDpc(&pdx->WatchdogDpc);
        status = queueAbortStatus(&pdx->dqReadWrite);
        if (pdx->ChunkAborted) {
            // Taken back unfinished: it does not count, and the request cannot go on.
            if (NT_SUCCESS(status)) status = pdx->BoardGone ? STATUS_DEVICE_REMOVED : STATUS_DELETE_PENDING;
        } else {
            pdx->BytesRemaining -= pdx->ChunkLength;
            pdx->BytesDone += pdx->ChunkLength;
            // The board vanished after signalling completion: the chunk counts, but no further one
            // is started.
            if (pdx->BoardGone && NT_SUCCESS(status)) status = STATUS_DEVICE_REMOVED;
        }
    }
    if (pdx->BytesRemaining > 0 && NT_SUCCESS(status)) {
        pdx->CurrentVa += pdx->ChunkLength;
        ULONG offset = ULONG(reinterpret_cast<ULONG_PTR>(pdx->CurrentVa) & (PAGE_SIZE - 1));
        ULONG pages = ULONG((ULONGLONG(offset) + pdx->BytesRemaining + PAGE_SIZE - 1) / PAGE_SIZE);
        // Reuses the registers already held. In the example of 100000 bytes, 36512 remain at a
        // page start and touch 9 pages, which 16 registers cover, so this chunk is the last.
        pdx->ChunkLength = pages > pdx->MapRegsThisRequest ? pdx->MapRegsThisRequest * PAGE_SIZE - offset
                                                           : pdx->BytesRemaining;
        runChunk(pdx, irp);
        return;
    }
    finishRequest(pdx, irp, status);
}

void OnDmaTimeout(KDPC*, PVOID context, PVOID, PVOID)
{
    auto* pdx = static_cast<DEVICE_EXTENSION*>(context);
    if (pdx->InterruptObject) KeSynchronizeExecution(pdx->InterruptObject, AbortDmaChunk, pdx);
}

// Repeats until no request is current. One pass may not do: the request may still be waiting for
// map registers, or the DPC may have just started another chunk. Flushing the DPCs lets DpcForIsr
// finish what was aborted, so this must run where waiting is allowed.
void AbortRunningTransfer(DEVICE_EXTENSION* pdx)
{
    REQUEST_QUEUE* q = &pdx->dqReadWrite;
    for (;;) {
        KIRQL old;
        KeAcquireSpinLock(&q->lock, &old);
        bool busy = q->CurrentIrp != nullptr;
        KeReleaseSpinLock(&q->lock, old);
        if (!busy) break;
        KeSynchronizeExecution(pdx->InterruptObject, AbortChunkForStop, pdx);
        KeCancelTimer(&pdx->WatchdogTimer);
        KeFlushQueuedDpcs();
        KeStallExecutionProcessor(10);
    }
    // The last pass may have raced with a chunk that armed the timer again. Afterwards no watchdog
    // DPC is queued or running.
    KeCancelTimer(&pdx->WatchdogTimer);
    KeRemoveQueueDpc(&pdx->WatchdogDpc);
    KeFlushQueuedDpcs();
}

} // namespace vd470pcie
