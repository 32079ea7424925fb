// Interrupts: each connected interrupt has a thread that runs the ISR under the
// interrupt's spin lock while its slot's line is asserted, then the DPCs that
// are queued, as the interrupted processor would. The board only flips the
// line; the ISR never runs inside setIrqLevel.
#include "host_impl.h"

namespace vdk
{

struct KINTERRUPT {
    KSERVICE_ROUTINE* isr;
    PVOID context;
    KSPIN_LOCK ownLock;
    KSPIN_LOCK* lock;
    KIRQL irql;
    Slot* slot;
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

void interruptLoop(KINTERRUPT* in)
{
    SetCurrentProcessId(0); // the system's context, as on the DPC thread
    Slot* slot = in->slot;
    std::uint64_t seen = 0; // the rising edge an unclaimed ISR call answered
    bool lastClaimed = false;
    std::unique_lock lock(slot->lineMutex);
    for (;;) {
        // Level-triggered: rerun while asserted after a claim; after an
        // unclaimed call wait for a new rising edge, so that a line nobody
        // claims does not spin.
        auto ready = [&] { return in->stop || (slot->level && (lastClaimed || slot->asserts != seen)); };
        // Sleep on the line rather than poll it with yields: a yielding thread
        // stays runnable, so the line's rise does not wake it, and on a CPU
        // shared with a busy thread it gets its turn back only after that
        // thread's whole time slice, milliseconds per chunk.
        slot->lineCv.wait(lock, ready);
        if (in->stop) break;
        std::uint64_t edge = slot->asserts;
        lock.unlock();
        KIRQL old = raiseTo(in->irql);
        KeAcquireSpinLockAtDpcLevel(in->lock);
        BOOLEAN claimed = in->isr(in, in->context);
        KeReleaseSpinLockFromDpcLevel(in->lock);
        KeLowerIrql(old);
        if (claimed) Host()->runQueuedDpcs();
        lock.lock();
        lastClaimed = claimed != FALSE;
        (claimed ? slot->claimed : slot->unclaimed)++;
        if (!claimed) seen = edge;
    }
}

} // namespace

NTSTATUS IoConnectInterrupt(KINTERRUPT** out, KSERVICE_ROUTINE* isr, PVOID context, KSPIN_LOCK* spinLock,
                            ULONG vector, KIRQL irql, KIRQL syncIrql, KINTERRUPT_MODE, BOOLEAN, KAFFINITY,
                            BOOLEAN)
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
    in->stop = false;
    {
        std::lock_guard lock(slot->lineMutex);
        slot->interrupt = in;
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
