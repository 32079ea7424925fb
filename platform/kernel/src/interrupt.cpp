// Interrupts: each connected interrupt has a thread, bound to a processor of
// the host, that runs the ISR under the interrupt's spin lock for each rising
// edge of its slot's line and for as long as the line stays asserted
// (level-triggered), then the DPCs queued on its processor, as the
// interrupted processor would. The board only flips the line; the ISR never
// runs inside setIrqLevel.
#include "host_impl.h"

#include <chrono>

namespace vdk
{

struct KINTERRUPT {
    KSERVICE_ROUTINE* isr;
    PVOID context;
    KSPIN_LOCK ownLock;
    KSPIN_LOCK* lock;
    KIRQL irql;
    Slot* slot;
    int cpu;                   // the processor the interrupt is bound to
    std::uint64_t connectedAt; // the line's rising edges before the connection
    bool stop;
    std::thread thread;
};

void Slot::setIrqLevel(bool asserted)
{
    std::lock_guard lock(lineMutex);
    if (asserted && !level) ++asserts;
    level = asserted;
    lineCv.notify_all();
}

namespace
{

KIRQL raiseTo(KIRQL irql)
{
    KIRQL old;
    KeRaiseIrql(irql, &old);
    return old;
}

// A line that stays asserted while the ISR does not claim it is called again
// and again, as a level-triggered line would be; so many calls make a storm.
// The calls come a millisecond apart, so that a neighbour that shares the
// line has time to take its own interrupt back.
constexpr int kUnclaimedStormCalls = 500;
// An ISR that claims the interrupt but leaves the line asserted is called
// back at once; this many calls in a row with no drop of the line are a storm.
constexpr int kClaimedStormCalls = 20000;

void interruptLoop(KINTERRUPT* in)
{
    SetCurrentProcessId(0); // the system's context, as on the DPC threads
    SetCurrentProcessor(in->cpu);
    Slot* slot = in->slot;
    std::unique_lock lock(slot->lineMutex);
    std::uint64_t served = in->connectedAt; // the last rising edge an ISR call answered
    int again = 0;                          // calls in a row with the line held asserted
    bool masked = false;                    // after a storm, until the line drops
    for (;;) {
        // A rising edge is latched even if the line falls before the ISR
        // runs; a line held asserted calls the ISR again.
        auto ready = [&] { return in->stop || slot->asserts != served || (slot->level && !masked); };
        // Sleep on the line rather than poll it with yields: a yielding thread
        // stays runnable, so the line's rise does not wake it, and on a CPU
        // shared with a busy thread it gets its turn back only after that
        // thread's whole time slice, milliseconds per chunk.
        slot->lineCv.wait(lock, ready);
        if (in->stop) break;
        std::uint64_t edge = slot->asserts;
        if (edge != served) masked = false; // the line fell and rose again
        lock.unlock();
        KIRQL old = raiseTo(in->irql);
        KeAcquireSpinLockAtDpcLevel(in->lock);
        SetInInterrupt(true);
        BOOLEAN claimed = in->isr(in, in->context);
        SetInInterrupt(false);
        KeReleaseSpinLockFromDpcLevel(in->lock);
        KeLowerIrql(old);
        // Whether or not it claimed the line, what the ISR queued here runs now.
        Host()->runQueuedDpcs();
        lock.lock();
        (claimed ? slot->claimed : slot->unclaimed)++;
        served = edge;
        if (!slot->level || slot->asserts != edge) {
            again = 0;
            continue;
        }
        ++again;
        if (again >= (claimed ? kClaimedStormCalls : kUnclaimedStormCalls)) {
            verifier::Finding("interrupt storm on slot " + std::to_string(slot->index) +
                              (claimed ? ": the ISR claims the interrupt but the line stays asserted"
                                       : ": the line stays asserted and the ISR does not claim it"));
            masked = true;
            again = 0;
        } else if (!claimed) {
            slot->lineCv.wait_for(lock, std::chrono::milliseconds(1),
                                  [&] { return in->stop || !slot->level || slot->asserts != edge; });
        }
    }
}

} // namespace

NTSTATUS IoConnectInterrupt(KINTERRUPT** out, KSERVICE_ROUTINE* isr, PVOID context, KSPIN_LOCK* spinLock,
                            ULONG vector, KIRQL irql, KIRQL syncIrql, KINTERRUPT_MODE, BOOLEAN,
                            KAFFINITY affinity, BOOLEAN)
{
    *out = nullptr;
    KernelHost::Impl* h = Host();
    Slot* slot = nullptr;
    for (Slot& s : h->slots)
        if (s.pdo && 0x50u + ULONG(s.index) == vector) slot = &s;
    if (!slot) return STATUS_INVALID_PARAMETER;
    if (slot->config.failConnectInterrupt) return STATUS_INSUFFICIENT_RESOURCES;
    if (slot->interrupt) return STATUS_INVALID_PARAMETER;
    auto* in = new KINTERRUPT{};
    in->isr = isr;
    in->context = context;
    in->ownLock = 0;
    in->lock = spinLock ? spinLock : &in->ownLock;
    in->irql = std::max(irql, syncIrql);
    in->slot = slot;
    in->cpu = kInterruptProcessor;
    for (int i = 0; i < kProcessors; ++i) {
        if (affinity & (KAFFINITY(1) << i)) {
            in->cpu = i;
            break;
        }
    }
    in->stop = false;
    {
        std::lock_guard lock(slot->lineMutex);
        slot->interrupt = in;
        in->connectedAt = slot->asserts; // an edge from now on counts, however late the thread starts
    }
    in->thread = std::thread(interruptLoop, in);
    verifier::Track(verifier::Kind::Interrupt, in, "interrupt of slot " + std::to_string(slot->index));
    *out = in;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* in)
{
    if (!in) return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) verifier::Finding("IoDisconnectInterrupt above PASSIVE_LEVEL");
    {
        std::lock_guard lock(in->slot->lineMutex);
        in->stop = true;
        in->slot->interrupt = nullptr;
        in->slot->lineCv.notify_all();
    }
    in->thread.join();
    verifier::Untrack(verifier::Kind::Interrupt, in);
    delete in;
}

BOOLEAN KeSynchronizeExecution(KINTERRUPT* in, KSYNCHRONIZE_ROUTINE* routine, PVOID context)
{
    KIRQL old = raiseTo(std::max(in->irql, KeGetCurrentIrql()));
    KeAcquireSpinLockAtDpcLevel(in->lock);
    BOOLEAN r = routine(context);
    KeReleaseSpinLockFromDpcLevel(in->lock);
    KeLowerIrql(old);
    return r;
}

bool InterruptContextIn(const void* begin, std::size_t size)
{
    KernelHost::Impl* h = Host();
    auto b = reinterpret_cast<std::uintptr_t>(begin);
    for (Slot& s : h->slots) {
        std::lock_guard lock(s.lineMutex);
        if (s.interrupt) {
            auto c = reinterpret_cast<std::uintptr_t>(s.interrupt->context);
            if (c >= b && c < b + size) return true;
        }
    }
    return false;
}

} // namespace vdk
