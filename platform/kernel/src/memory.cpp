// Memory descriptor lists, I/O space mappings of BARs in kernel space and in
// the calling process, and register access through them.
#include "host_impl.h"

#include "vdhw/mmio.h"

#include <cstring>

namespace vdk
{
namespace
{

// Counts a register access as under way for its whole duration, including early returns.
// MmUnmapIoSpace reads the counter to report an unmap during an access.
struct Access {
    std::atomic<int>& n;
    explicit Access(KernelHost::Impl::Window* w) : n(w->inUse.n) { n.fetch_add(1); }
    ~Access() { n.fetch_sub(1); }
};

std::uint64_t windowRead(void* opaque, std::uint64_t offset, unsigned size)
{
    auto* w = static_cast<KernelHost::Impl::Window*>(opaque);
    Access access(w);
    // A 4-byte read gives 0xFFFFFFFF. Eight bytes are handled apart because shifting a 64-bit
    // value by 64 is undefined.
    if (!w->slot->present.load()) return size >= 8 ? ~0ull : ((1ull << (8 * size)) - 1); // pulled: all ones
    // The offset counts from the start of the window: register 0x10 in a window that begins at
    // 0x2000 is 0x2010 in the BAR.
    return w->board->mmioRead(w->bar, w->offset + offset, size);
}

void windowWrite(void* opaque, std::uint64_t offset, std::uint64_t value, unsigned size)
{
    auto* w = static_cast<KernelHost::Impl::Window*>(opaque);
    Access access(w);
    // A write to a board that has been pulled is dropped without an error.
    if (!w->slot->present.load()) return;
    w->board->mmioWrite(w->bar, w->offset + offset, value, size);
}

// Maps a window of a BAR; returns its base or null.
void* mapWindow(KernelHost::Impl::Window w)
{
    KernelHost::Impl* h = Host();
    // On the heap because the access callbacks keep a raw pointer to the window; moving the
    // unique_ptr into the map leaves that address unchanged.
    auto holder = std::make_unique<KernelHost::Impl::Window>(std::move(w));
    volatile void* base = vdhw::MmioMap(holder->length, vdhw::MmioOps{windowRead, windowWrite, holder.get()});
    if (!base) return nullptr;
    std::lock_guard lock(h->ioMutex);
    h->windows.emplace(reinterpret_cast<std::uintptr_t>(base), std::move(holder));
    return const_cast<void*>(base);
}

} // namespace

MDL* IoAllocateMdl(PVOID va, ULONG length, BOOLEAN, BOOLEAN, IRP* irp)
{
    auto* mdl = new MDL{};
    auto a = reinterpret_cast<std::uintptr_t>(va);
    // Splits the address into page start and offset: with 4 KiB pages, 0x12345 becomes StartVa
    // 0x12000 and ByteOffset 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~std::uintptr_t(PAGE_SIZE - 1));
    mdl->ByteOffset = ULONG(a & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    mdl->Size = sizeof(MDL);
    mdl->Process = CurrentProcessId();
    // Given an IRP, the MDL becomes its MdlAddress, which the completion callback in
    // io_manager.cpp unlocks and frees.
    if (irp) irp->MdlAddress = mdl;
    verifier::Track(verifier::Kind::Mdl, mdl, std::to_string(length) + " bytes");
    return mdl;
}

void IoFreeMdl(MDL* mdl)
{
    if (!mdl) return;
    // Only a tracked MDL is deleted, so a second free is reported instead of releasing the memory
    // twice.
    if (!verifier::Untrack(verifier::Kind::Mdl, mdl)) {
        verifier::Finding("IoFreeMdl of an MDL that is not allocated");
        return;
    }
    delete mdl;
}

void MmProbeAndLockPages(MDL* mdl, int, LOCK_OPERATION)
{
    // Only the flag changes; the address is not probed and no access mode is checked.
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}
void MmUnlockPages(MDL* mdl)
{
    mdl->MdlFlags &= SHORT(~MDL_PAGES_LOCKED);
}

void MmBuildMdlForNonPagedPool(MDL* mdl)
{
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, int)
{
    // There is no separate system mapping: the driver gets the very address the MDL describes.
    return MmGetMdlVirtualAddress(mdl);
}

PVOID MmMapLockedPagesSpecifyCache(MDL* mdl, int accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG, int)
{
    if (accessMode != UserMode) return mdl->StartVa;
    if (KeGetCurrentIrql() > APC_LEVEL) verifier::Finding("user mapping above APC_LEVEL");
    KernelHost::Impl* h = Host();
    KernelHost::Impl::Window w{};
    {
        std::lock_guard lock(h->ioMutex);
        auto k = reinterpret_cast<std::uintptr_t>(mdl->StartVa);
        // Finds the last window starting at or below the address. With windows at 0x10000 and
        // 0x20000, an address of 0x12000 gives 0x20000, and one step back gives 0x10000. If the
        // first window already starts above it, there is nothing to step back to.
        auto it = h->windows.upper_bound(k);
        if (it == h->windows.begin()) throw KernelException{STATUS_ACCESS_VIOLATION};
        --it;
        const auto& kw = *it->second;
        // Only a kernel mapping, marked by process 0, can be the source, and the whole range must
        // lie inside it.
        if (kw.process != 0 || k + mdl->ByteOffset + mdl->ByteCount > it->first + kw.length)
            throw KernelException{STATUS_ACCESS_VIOLATION};
        w = kw;
        // The new window refers to the BAR directly, not to the kernel mapping: 0x2000 into a
        // window at BAR offset 0x1000 gives 0x3000.
        w.offset = kw.offset + (k - it->first);
        w.length = mdl->ByteOffset + mdl->ByteCount;
        w.process = CurrentProcessId();
    }
    // Kept for the tracking text, as w is moved away in the next call.
    ULONG pid = w.process;
    void* base = mapWindow(std::move(w));
    if (!base) throw KernelException{STATUS_INSUFFICIENT_RESOURCES};
    verifier::Track(verifier::Kind::UserMapping, base, "BAR mapping in process " + std::to_string(pid));
    return base;
}

void MmUnmapLockedPages(PVOID base, MDL*)
{
    KernelHost::Impl* h = Host();
    {
        std::lock_guard lock(h->ioMutex);
        auto it = h->windows.find(reinterpret_cast<std::uintptr_t>(base));
        if (it == h->windows.end() || it->second->process == 0) {
            verifier::Finding("MmUnmapLockedPages of an address that is not a user mapping");
            return;
        }
        if (it->second->process != CurrentProcessId())
            verifier::Finding("a user mapping was removed from another process's context");
    }
    // Unmapped before the window is erased, because accesses still running use the window object,
    // and without ioMutex, so the wait for them does not block other mappings.
    vdhw::MmioUnmap(base);
    std::lock_guard lock(h->ioMutex);
    h->windows.erase(reinterpret_cast<std::uintptr_t>(base));
    verifier::Untrack(verifier::Kind::UserMapping, base);
}

// Finds the BAR that contains the whole range and maps that part for the kernel. For a BAR at
// 0xF0000000 of size 0x10000, address 0xF0002000 gives offset 0x2000. A range that runs past the
// end of its BAR matches none and gives null.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, std::size_t bytes, MEMORY_CACHING_TYPE)
{
    KernelHost::Impl* h = Host();
    auto pa = std::uint64_t(physical.QuadPart);
    for (Slot& s : h->slots) {
        // An empty slot has no BARs to search.
        if (!s.board) continue;
        for (int bar = 0; bar < 6; ++bar) {
            std::uint64_t size = s.board->barSize(bar);
            if (size && pa >= s.barPhys[bar] && pa + bytes <= s.barPhys[bar] + size) {
                void* base = mapWindow({&s, s.board, bar, pa - s.barPhys[bar], bytes, 0, {}});
                if (base)
                    verifier::Track(verifier::Kind::IoSpace, base,
                                    "BAR " + std::to_string(bar) + " of slot " + std::to_string(s.index));
                return base;
            }
        }
    }
    return nullptr;
}

void MmUnmapIoSpace(PVOID base, std::size_t)
{
    // The tracker serves as the list of valid kernel mappings, so a user mapping or a second unmap
    // is reported and goes no further.
    if (!verifier::Untrack(verifier::Kind::IoSpace, base)) {
        verifier::Finding("MmUnmapIoSpace of an address that is not mapped");
        return;
    }
    KernelHost::Impl* h = Host();
    {
        // On a real machine the access would fault once the mapping is gone.
        std::lock_guard lock(h->ioMutex);
        auto it = h->windows.find(reinterpret_cast<std::uintptr_t>(base));
        if (it != h->windows.end() && it->second->inUse.n.load() > 0)
            verifier::Finding("I/O space unmapped while a register access through it is under way");
    }
    vdhw::MmioUnmap(base); // waits for that access
    std::lock_guard lock(h->ioMutex);
    // Safe only after MmioUnmap has returned, since erasing destroys the window that the access
    // callbacks point to.
    h->windows.erase(reinterpret_cast<std::uintptr_t>(base));
}

ULONG READ_REGISTER_ULONG(volatile ULONG* address)
{
    return vdhw::read32(address);
}
void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value)
{
    vdhw::write32(address, value);
}

} // namespace vdk
