// The DMA adapter of a 32-bit bus master without scatter/gather: each map
// register is a bounce page at a bus address; the board's writes land in the
// bounce pages and reach the caller's buffer at the flush.
#include "host_impl.h"

#include <cstring>

namespace vdk
{
namespace
{

// What the driver receives as mapRegisterBase. runChannel creates it and deletes it on
// DeallocateObject; otherwise it lives until freeMapRegisters.
struct MapRegisterSet {
    HostAdapter* adapter;
    ULONG count;
};

HostAdapter* hostAdapter(DMA_ADAPTER* a)
{
    return static_cast<HostAdapter*>(a);
}

// Declared ahead because it and runChannel call each other.
void startWaiting(HostAdapter* a);

// Called with no lock held, since the driver's routine may call MapTransfer, which takes the
// adapter's mutex. The caller has already marked the channel and registers as taken.
void runChannel(HostAdapter* a, const HostAdapter::Waiter& w)
{
    auto* set = new MapRegisterSet{a, w.count};
    verifier::Track(verifier::Kind::MapRegisters, set, std::to_string(w.count) + " map registers");
    KIRQL old;
    // The routine expects DISPATCH_LEVEL; the maximum keeps a caller that is already higher from
    // being lowered.
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    IO_ALLOCATION_ACTION action = w.routine(w.device, w.device->CurrentIrp, set, w.context);
    KeLowerIrql(old);
    {
        std::lock_guard lock(a->mutex);
        if (action != KeepObject) a->channelBusy = false;
        if (action == DeallocateObject) {
            verifier::Untrack(verifier::Kind::MapRegisters, set);
            delete set;
            a->registersInUse = false;
        }
    }
    // What the routine gave back may be what the next waiter needs.
    if (action != KeepObject) startWaiting(a);
}

// Starts the next waiting channel request once the channel and registers are free.
void startWaiting(HostAdapter* a)
{
    // Takes one request, the oldest, and marks both resources busy under the same lock, so two
    // threads cannot start requests at once. Later ones follow when something is given back.
    HostAdapter::Waiter w;
    {
        std::lock_guard lock(a->mutex);
        if (a->waiting.empty() || a->channelBusy || a->registersInUse) return;
        w = a->waiting.front();
        a->waiting.pop_front();
        a->channelBusy = a->registersInUse = true;
    }
    runChannel(a, w);
}

void putAdapter(DMA_ADAPTER* adapter)
{
    HostAdapter* a = hostAdapter(adapter);
    {
        std::lock_guard lock(a->mutex);
        if (a->registersInUse || !a->waiting.empty()) verifier::Finding("DMA adapter put while in use");
    }
    verifier::Untrack(verifier::Kind::Adapter, a);
    if (a->slot) {
        // dmaWrite holds the same lock while it uses the adapter, so the board cannot reach one
        // being deleted. The comparison leaves a newer adapter of the slot in place.
        std::lock_guard lock(Host()->ioMutex);
        if (a->slot->adapter == a) a->slot->adapter = nullptr;
    }
    delete a;
}

NTSTATUS allocateChannel(DMA_ADAPTER* adapter, DEVICE_OBJECT* device, ULONG count, DRIVER_CONTROL* routine,
                         PVOID context)
{
    HostAdapter* a = hostAdapter(adapter);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        verifier::Finding("AllocateAdapterChannel not at DISPATCH_LEVEL");
    // A request for more registers than the adapter has could never be met and would block those
    // queued behind it.
    if (count == 0 || count > a->mapRegisters) return STATUS_INSUFFICIENT_RESOURCES;
    {
        std::lock_guard lock(a->mutex);
        a->waiting.push_back({device, count, routine, context});
    }
    // The routine may run inside this call or later, when another holder gives back what it needs;
    // success means only that the request was accepted.
    startWaiting(a);
    return STATUS_SUCCESS;
}

PHYSICAL_ADDRESS mapTransfer(DMA_ADAPTER* adapter, MDL*, PVOID base, PVOID currentVa, ULONG* length,
                             BOOLEAN writeToDevice)
{
    HostAdapter* a = hostAdapter(adapter);
    auto* set = static_cast<MapRegisterSet*>(base);
    ULONG offset = ULONG(reinterpret_cast<std::uintptr_t>(currentVa) & (PAGE_SIZE - 1));
    // Two registers hold 8192 bytes; from offset 0x345 (837) there is room for 7355, and a longer
    // request is cut to that.
    ULONG room = set->count * PAGE_SIZE - offset;
    if (*length > room) *length = room;
    std::lock_guard lock(a->mutex);
    a->mapped = true;
    a->mappedVa = static_cast<char*>(currentVa);
    a->mappedLength = *length;
    // The bus address keeps the buffer's offset within its page, so the same offset finds the data
    // in the bounce pages.
    a->mappedBus = a->busBase + offset;
    // Data for the board is copied now, so later changes to the caller's buffer do not reach it.
    if (writeToDevice) std::memcpy(a->bounce.data() + offset, currentVa, *length);
    return PHYSICAL_ADDRESS{LONGLONG(a->mappedBus)};
}

BOOLEAN flushBuffers(DMA_ADAPTER* adapter, MDL*, PVOID, PVOID currentVa, ULONG length, BOOLEAN writeToDevice)
{
    HostAdapter* a = hostAdapter(adapter);
    std::lock_guard lock(a->mutex);
    // A mapping can be flushed once; a further flush returns FALSE and copies nothing.
    if (!a->mapped) return FALSE;
    if (static_cast<char*>(currentVa) != a->mappedVa || length > a->mappedLength)
        verifier::Finding("FlushAdapterBuffers of a range that was not mapped");
    if (!writeToDevice)
        std::memcpy(a->mappedVa, a->bounce.data() + (a->mappedBus - a->busBase),
                    std::min(length, a->mappedLength));
    a->mapped = false;
    return TRUE;
}

void freeChannel(DMA_ADAPTER* adapter)
{
    HostAdapter* a = hostAdapter(adapter);
    {
        std::lock_guard lock(a->mutex);
        // The registers may still be held, in which case startWaiting returns at once and
        // freeMapRegisters starts the next request.
        a->channelBusy = false;
    }
    startWaiting(a);
}

void freeMapRegisters(DMA_ADAPTER* adapter, PVOID base, ULONG count)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) verifier::Finding("FreeMapRegisters not at DISPATCH_LEVEL");
    HostAdapter* a = hostAdapter(adapter);
    auto* set = static_cast<MapRegisterSet*>(base);
    // Checked before set is read, because a set given back earlier is already deleted.
    if (!verifier::Untrack(verifier::Kind::MapRegisters, set)) {
        verifier::Finding("FreeMapRegisters of registers not allocated");
        return;
    }
    if (set->count != count) verifier::Finding("FreeMapRegisters with another count than allocated");
    delete set;
    {
        std::lock_guard lock(a->mutex);
        a->registersInUse = false;
        // Ends the mapping too: later board writes are refused and a late flush returns FALSE.
        a->mapped = false;
    }
    startWaiting(a);
}

DMA_OPERATIONS g_operations = {sizeof(DMA_OPERATIONS), putAdapter, allocateChannel, flushBuffers, freeChannel,
                               freeMapRegisters,       mapTransfer};

} // namespace

DMA_ADAPTER* IoGetDmaAdapter(DEVICE_OBJECT* pdo, DEVICE_DESCRIPTION* d, ULONG* numberOfMapRegisters)
{
    Slot* slot = HostOf(pdo)->slot;
    if (!slot || slot->config.failAdapter) return nullptr;
    if (!d->Master || d->ScatterGather) return nullptr; // the bus offers bus-master channels only
    auto* a = new HostAdapter;
    a->Version = 1;
    a->Size = sizeof(DMA_ADAPTER);
    a->DmaOperations = &g_operations;
    a->slot = slot;
    // Rounds up to whole pages, so 10,000 bytes want 3. A length of zero still asks for one, and
    // the slot's configuration sets the upper limit.
    ULONG wanted = (d->MaximumLength + PAGE_SIZE - 1) / PAGE_SIZE;
    a->mapRegisters = std::min(wanted ? wanted : 1, slot->config.mapRegisters);
    // Each slot has its own 16 MB of bus addresses: slot 2 starts at 0x42000000.
    a->busBase = 0x40000000u + std::uint32_t(slot->index) * 0x01000000u;
    a->bounce.assign(std::size_t(a->mapRegisters) * PAGE_SIZE, 0);
    {
        std::lock_guard lock(Host()->ioMutex);
        slot->adapter = a;
    }
    verifier::Track(verifier::Kind::Adapter, a, "adapter of slot " + std::to_string(slot->index));
    *numberOfMapRegisters = a->mapRegisters;
    return a;
}

// Returns false, with nothing written, when there is no adapter or the range is not mapped. The
// I/O lock is taken first and the adapter's mutex inside it; code that needs both must keep that
// order.
bool Slot::dmaWrite(std::uint64_t busAddress, const void* data, std::size_t length)
{
    // The I/O lock keeps the adapter from being put while the board writes.
    std::lock_guard ioLock(Host()->ioMutex);
    HostAdapter* a = adapter;
    if (!a) return false;
    std::lock_guard lock(a->mutex);
    // The whole range must lie inside the mapping. With 0x100 bytes mapped at 0x40000345, a write
    // of 0x10 bytes fits at 0x40000435 but not one byte higher.
    if (!a->mapped || busAddress < a->mappedBus ||
        busAddress + length > std::uint64_t(a->mappedBus) + a->mappedLength)
        return false; // master abort
    std::memcpy(a->bounce.data() + (busAddress - a->busBase), data, length);
    return true;
}

} // namespace vdk
