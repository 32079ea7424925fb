// Register windows: address ranges reserved with no access, whose accesses the
// accessors dispatch to a device model's ops.
//
// The window table is fixed and scanned without a lock. A reader announces
// itself in the window's user count and then checks that the window is still
// there; MmioUnmap clears the base and then waits for the user count to drop.
// Both sides use sequentially consistent operations, so one of them always
// sees the other.
#include "vdhw/mmio.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vdhw
{

namespace
{

constexpr int kMaxWindows = 64;

struct Window {
    std::atomic<std::uintptr_t> base{0}; // 0 while the slot is free
    std::atomic<std::uintptr_t> end{0};
    std::atomic<int> users{0};
    std::atomic<std::size_t> reserved{0};
    MmioOps ops{}; // written only while the slot is free and unused
};

Window g_windows[kMaxWindows];
std::atomic<int> g_used{0}; // slots ever used; the scan stops there
std::mutex g_mapLock;

[[noreturn]] void Stray(const volatile void* address, unsigned size)
{
    std::fprintf(stderr, "vdhw: %u-byte register access at %p lies in no mapped window\n", size,
                 const_cast<const void*>(address));
    std::abort();
}

// Finds and pins the window of [address, address+size); the caller unpins it.
Window& Pin(const volatile void* address, unsigned size)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (;;) {
        bool raced = false;
        const int used = g_used.load(std::memory_order_acquire);
        for (int i = 0; i < used && !raced; ++i) {
            Window& w = g_windows[i];
            std::uintptr_t base = w.base.load(std::memory_order_acquire);
            if (base == 0 || a < base || a >= w.end.load(std::memory_order_acquire)) continue;
            w.users.fetch_add(1, std::memory_order_seq_cst);
            if (w.base.load(std::memory_order_seq_cst) == base) {
                if (a + size <= w.end.load(std::memory_order_acquire)) return w;
                w.users.fetch_sub(1, std::memory_order_release);
                Stray(address, size); // runs past the window's end
            }
            w.users.fetch_sub(1, std::memory_order_release);
            raced = true; // unmapped meanwhile: look again
        }
        if (!raced) Stray(address, size);
    }
}

std::uint64_t Read(const volatile void* address, unsigned size)
{
    Window& w = Pin(address, size);
    std::uint64_t offset = reinterpret_cast<std::uintptr_t>(address) - w.base.load(std::memory_order_relaxed);
    std::uint64_t value = w.ops.read(w.ops.opaque, offset, size);
    w.users.fetch_sub(1, std::memory_order_release);
    return value;
}

void Write(volatile void* address, std::uint64_t value, unsigned size)
{
    Window& w = Pin(address, size);
    std::uint64_t offset = reinterpret_cast<std::uintptr_t>(address) - w.base.load(std::memory_order_relaxed);
    w.ops.write(w.ops.opaque, offset, value, size);
    w.users.fetch_sub(1, std::memory_order_release);
}

void WaitUnused(Window& w)
{
    while (w.users.load(std::memory_order_seq_cst) != 0)
        sched_yield();
}

} // namespace

volatile void* MmioMap(std::size_t length, const MmioOps& ops)
{
    if (length == 0 || !ops.read || !ops.write) return nullptr;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t reserved = (length + page - 1) / page * page;
    void* area = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return nullptr;

    std::lock_guard lock(g_mapLock);
    for (int i = 0; i < kMaxWindows; ++i) {
        Window& w = g_windows[i];
        if (w.base.load(std::memory_order_relaxed) != 0) continue;
        WaitUnused(w); // a reader that raced with an earlier unmap backs off
        w.ops = ops;
        w.reserved.store(reserved, std::memory_order_relaxed);
        w.end.store(reinterpret_cast<std::uintptr_t>(area) + length, std::memory_order_relaxed);
        w.base.store(reinterpret_cast<std::uintptr_t>(area), std::memory_order_seq_cst);
        if (i >= g_used.load(std::memory_order_relaxed)) g_used.store(i + 1, std::memory_order_release);
        return static_cast<volatile void*>(area);
    }
    ::munmap(area, reserved);
    return nullptr;
}

void MmioUnmap(volatile void* base)
{
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    if (b == 0) return;
    std::lock_guard lock(g_mapLock);
    const int used = g_used.load(std::memory_order_relaxed);
    for (int i = 0; i < used; ++i) {
        Window& w = g_windows[i];
        if (w.base.load(std::memory_order_relaxed) != b) continue;
        w.base.store(0, std::memory_order_seq_cst);
        WaitUnused(w);
        ::munmap(reinterpret_cast<void*>(b), w.reserved.load(std::memory_order_relaxed));
        return;
    }
}

std::uint8_t read8(const volatile void* a)
{
    return static_cast<std::uint8_t>(Read(a, 1));
}
std::uint16_t read16(const volatile void* a)
{
    return static_cast<std::uint16_t>(Read(a, 2));
}
std::uint32_t read32(const volatile void* a)
{
    return static_cast<std::uint32_t>(Read(a, 4));
}
std::uint64_t read64(const volatile void* a)
{
    return Read(a, 8);
}
void write8(volatile void* a, std::uint8_t v)
{
    Write(a, v, 1);
}
void write16(volatile void* a, std::uint16_t v)
{
    Write(a, v, 2);
}
void write32(volatile void* a, std::uint32_t v)
{
    Write(a, v, 4);
}
void write64(volatile void* a, std::uint64_t v)
{
    Write(a, v, 8);
}

} // namespace vdhw
