// IRQL, spin locks, events, pool and strings.
#include "host_impl.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vdk
{
namespace
{

// The IRQL belongs to the calling thread, so raising it on one thread neither pauses nor shows on
// another. Exclusion comes from the spin locks alone.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local ULONG t_process = 0;

// Events keep only their state in the caller's (zeroed) memory; waiters park
// on a shared table of condition variables, hashed by the event's address.
struct Parking {
    std::mutex mutex;
    std::condition_variable cv;
};
// Drops the low four address bits before taking the remainder: an event at 0x1230 gives 0x123, or
// 291, and slot 35. Unrelated events can land on one slot, so a waiter has to re-test its own
// event after each wake-up.
Parking& parkingFor(const void* p)
{
    static Parking table[64];
    return table[(reinterpret_cast<std::uintptr_t>(p) >> 4) % 64];
}

// Sits at the start of the raw allocation, kPoolHeader bytes in front of the pointer the caller
// gets. ExFreePoolWithTag steps back by the same distance to find it.
struct PoolHeader {
    std::size_t size;
    ULONG tag;
    ULONG magic;
};
constexpr ULONG kPoolMagic = 0x4C4F4F50;
constexpr std::size_t kPoolHeader = 32; // keeps the block 16-byte aligned

std::string tagText(ULONG tag)
{
    // The lowest byte comes first, so 0x64636261 reads "abcd".
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((tag >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

ULONG CurrentProcessId()
{
    return t_process;
}
void SetCurrentProcessId(ULONG pid)
{
    t_process = pid;
}

KIRQL KeGetCurrentIrql()
{
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql)
{
    // A wrong direction is only recorded; the change still takes effect, here and in KeLowerIrql.
    if (newIrql < t_irql) verifier::Finding("KeRaiseIrql to a lower IRQL");
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    if (newIrql > t_irql) verifier::Finding("KeLowerIrql to a higher IRQL");
    t_irql = newIrql;
}

void RtlInitUnicodeString(UNICODE_STRING* out, const WCHAR* text)
{
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    // The string borrows the caller's text, which must outlive it. Lengths count bytes and Length
    // leaves out the terminator: with a two-byte WCHAR, "abc" gives 6 and 8, while null text gives
    // 0 and 0.
    out->Buffer = const_cast<WCHAR*>(text);
    out->Length = USHORT(n * sizeof(WCHAR));
    out->MaximumLength = USHORT(text ? out->Length + sizeof(WCHAR) : 0);
}

void KeInitializeSpinLock(KSPIN_LOCK* lock)
{
    *lock = 0;
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock)
{
    std::atomic_ref<KSPIN_LOCK> l(*lock);
    // Only the exchange can take the lock. The inner loop just reads, so waiters do not fight over
    // the cache line, and it yields because the holder may need this core to get to its release.
    while (l.exchange(1, std::memory_order_acquire) != 0) {
        while (l.load(std::memory_order_relaxed) != 0)
            std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock)
{
    std::atomic_ref<KSPIN_LOCK> l(*lock);
    // An exchange instead of a plain store, because the old value tells whether the lock was held
    // at all.
    if (l.exchange(0, std::memory_order_release) == 0) verifier::Finding("release of a spin lock not held");
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql)
{
    if (t_irql > DISPATCH_LEVEL) verifier::Finding("KeAcquireSpinLock above DISPATCH_LEVEL");
    // The maximum leaves a caller already at DISPATCH_LEVEL where it is, and spares one above it a
    // second finding from KeRaiseIrql. The level in oldIrql must go back to KeReleaseSpinLock.
    KeRaiseIrql(std::max<KIRQL>(t_irql, DISPATCH_LEVEL), oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql)
{
    // Undoes the acquire in reverse order, so the thread is never below DISPATCH_LEVEL while it
    // still holds the lock.
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(oldIrql);
}

void KeStallExecutionProcessor(ULONG microseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    do
        std::this_thread::yield();
    while (std::chrono::steady_clock::now() < until);
}

void KeMemoryBarrier()
{
#if defined(__SANITIZE_THREAD__)
    // The race detector does not model fences; an exchange on a shared
    // location orders the same way for it.
    static std::atomic<int> barrier{0};
    barrier.exchange(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state)
{
    Parking& p = parkingFor(event);
    std::lock_guard lock(p.mutex);
    event->Type = type;
    event->Signaled = state ? 1 : 0;
}

LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN)
{
    Parking& p = parkingFor(event);
    std::lock_guard lock(p.mutex);
    LONG previous = event->Signaled;
    event->Signaled = 1;
    // Wakes the whole slot: a single wake-up could go to a waiter of another event that hashes
    // here, and the right one would sleep on.
    p.cv.notify_all();
    return previous;
}

void KeClearEvent(KEVENT* event)
{
    Parking& p = parkingFor(event);
    std::lock_guard lock(p.mutex);
    event->Signaled = 0;
}

LONG KeReadStateEvent(KEVENT* event)
{
    Parking& p = parkingFor(event);
    std::lock_guard lock(p.mutex);
    return event->Signaled;
}

NTSTATUS KeWaitForSingleObject(KEVENT* event, int, int, BOOLEAN, const LONGLONG* timeout)
{
    // A zero timeout only polls the state and cannot block, so it is allowed at any IRQL.
    if (t_irql >= DISPATCH_LEVEL && !(timeout && *timeout == 0))
        verifier::Finding("KeWaitForSingleObject at DISPATCH_LEVEL or above");
    Parking& p = parkingFor(event);
    std::unique_lock lock(p.mutex);
    if (timeout) {
        // Timeouts come in units of 100 ns, negative for a relative time: -10000 becomes 1,000,000
        // ns, or 1 ms.
        auto span = std::chrono::nanoseconds(std::abs(*timeout) * 100);
        if (!p.cv.wait_for(lock, span, [&] { return event->Signaled != 0; })) return STATUS_TIMEOUT;
    } else {
        p.cv.wait(lock, [&] { return event->Signaled != 0; });
    }
    // Still under the mutex that the state was tested with, so one signal of a synchronization
    // event releases one waiter. Other event types stay signaled until KeClearEvent.
    if (event->Type == SynchronizationEvent) event->Signaled = 0;
    return STATUS_SUCCESS;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE type, std::size_t bytes, ULONG tag)
{
    if (t_irql > DISPATCH_LEVEL || (type == PagedPool && t_irql > APC_LEVEL))
        verifier::Finding("pool allocation at too high an IRQL");
    void* raw = std::calloc(1, kPoolHeader + bytes);
    if (!raw) return nullptr;
    auto* h = new (raw) PoolHeader{bytes, tag, kPoolMagic};
    void* p = static_cast<char*>(raw) + kPoolHeader;
    // The ledger knows the block by the caller's pointer, not by the raw one; the free has to look
    // it up the same way.
    verifier::Track(verifier::Kind::Pool, p,
                    "tag '" + tagText(tag) + "', " + std::to_string(bytes) + " bytes");
    (void)h;
    return p;
}

void ExFreePoolWithTag(PVOID p, ULONG tag)
{
    if (!p) return;
    auto* h = reinterpret_cast<PoolHeader*>(static_cast<char*>(p) - kPoolHeader);
    // A block that fails either test is reported and left alone, since handing an unknown pointer
    // to free could corrupt the heap.
    if (h->magic != kPoolMagic || !verifier::Untrack(verifier::Kind::Pool, p)) {
        verifier::Finding("free of a block that is not pool");
        return;
    }
    // Tag 0 skips the comparison, which is what ExFreePool relies on. A mismatch is reported, but
    // the block is still freed.
    if (tag && h->tag != tag)
        verifier::Finding("pool freed with tag '" + tagText(tag) + "', allocated with '" + tagText(h->tag) +
                          "'");
    h->magic = 0;
    std::free(h);
}

void ExFreePool(PVOID p)
{
    ExFreePoolWithTag(p, 0);
}

} // namespace vdk
