// DPCs on the DPC queues of the host's processors, kernel timers on the host's clock, and the
// system worker thread that carries power requests.
#include "host_impl.h"

#include <algorithm>
#include <chrono>

namespace vdk
{

LONGLONG SteadyClock::now() const
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return ns.count() / 100;
}

void ManualClock::advance(LONGLONG ticks100ns)
{
    now_ += ticks100ns;
    if (KernelHost::Impl* h = Host()) {
        std::lock_guard lock(h->timerMutex);
        h->timerCv.notify_all();
    }
}

namespace
{
thread_local int t_cpu = -1;
thread_local bool t_inInterrupt = false;
std::atomic<unsigned> g_nextCpu{0};
} // namespace

int CurrentProcessor()
{
    // A thread the host did not place runs on the processors in turn.
    if (t_cpu < 0) t_cpu = int(g_nextCpu.fetch_add(1) % kProcessors);
    return t_cpu;
}

void SetCurrentProcessor(int cpu)
{
    t_cpu = cpu;
}

void SetInInterrupt(bool inside)
{
    t_inInterrupt = inside;
}

void KernelHost::Impl::startThreads()
{
    for (int i = 0; i < kProcessors; ++i)
        cpus[i].thread = std::thread([this, i] { dpcLoop(i); });
    timerThread = std::thread([this] { timerLoop(); });
    workThread = std::thread([this] { workLoop(); });
}

void KernelHost::Impl::stopThreads()
{
    {
        std::scoped_lock lock(dpcMutex, timerMutex, workMutex);
        stopping = true;
    }
    for (Processor& cpu : cpus)
        cpu.cv.notify_all();
    timerCv.notify_all();
    workCv.notify_all();
    timerThread.join();
    workThread.join();
    for (Processor& cpu : cpus)
        cpu.thread.join();
}

// Runs the DPC at the head of the processor's queue at DISPATCH_LEVEL;
// dpcMutex is held on entry and exit, and dropped while the routine runs.
void KernelHost::Impl::runFirstDpc(Processor& cpu, std::unique_lock<std::mutex>& lock)
{
    KDPC* dpc = cpu.queue.front();
    cpu.queue.pop_front();
    dpc->Inserted = 0;
    cpu.busy = true;
    KDEFERRED_ROUTINE* routine = dpc->DeferredRoutine;
    PVOID ctx = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    lock.unlock();
    routine(dpc, ctx, a1, a2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) verifier::Finding("a DPC returned at another IRQL");
    lock.lock();
    cpu.busy = false;
    // Only someone waiting for this processor to be free needs a wake-up: a DPC
    // thread with work queued behind this one, a flush, or the host stopping.
    if (!cpu.queue.empty() || flushWaiters > 0 || stopping) cpu.cv.notify_all();
}

void KernelHost::Impl::dpcLoop(int index)
{
    SetCurrentProcessId(0);
    SetCurrentProcessor(index);
    Processor& cpu = cpus[index];
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::unique_lock lock(dpcMutex);
    for (;;) {
        // A processor runs one DPC at a time: an interrupt thread of this
        // processor may be running one (runQueuedDpcs).
        auto ready = [&] { return stopping || (!cpu.queue.empty() && !cpu.busy); };
        // Sleep until a DPC is queued; no polling with yields, which would
        // leave this thread behind a busy neighbour's whole time slice.
        cpu.cv.wait(lock, ready);
        if (cpu.busy) { // stopping while another thread runs a DPC
            cpu.cv.wait(lock, [&] { return !cpu.busy; });
            continue;
        }
        if (cpu.queue.empty()) break;
        runFirstDpc(cpu, lock);
    }
    KeLowerIrql(old);
}

// Runs the queued DPCs of the calling thread's processor on this thread, as a
// processor drains its DPC queue when its IRQL falls below DISPATCH_LEVEL
// after an interrupt. Nothing runs while another thread is inside a DPC of
// this processor; that thread or the processor's DPC thread takes what is left.
void KernelHost::Impl::runQueuedDpcs()
{
    Processor& cpu = cpus[CurrentProcessor()];
    std::unique_lock lock(dpcMutex);
    if (cpu.busy || cpu.queue.empty()) return;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    while (!cpu.queue.empty() && !cpu.busy)
        runFirstDpc(cpu, lock);
    lock.unlock();
    KeLowerIrql(old);
}

void KeInitializeDpc(KDPC* dpc, KDEFERRED_ROUTINE* routine, PVOID context)
{
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
    dpc->Inserted = 0;
    dpc->Number = kCurrentProcessor;
    dpc->QueuedOn = 0;
}

void KeSetTargetProcessorDpc(KDPC* dpc, CHAR number)
{
    dpc->Number = UCHAR(number) < kProcessors ? UCHAR(number) : kCurrentProcessor;
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID arg1, PVOID arg2)
{
    KernelHost::Impl* h = Host();
    int target = dpc->Number < kProcessors ? dpc->Number : CurrentProcessor();
    std::lock_guard lock(h->dpcMutex);
    if (dpc->Inserted) return FALSE;
    dpc->Inserted = 1;
    dpc->QueuedOn = UCHAR(target);
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    h->cpus[target].queue.push_back(dpc);
    // An ISR's DPC for its own processor runs on the interrupt thread as the ISR returns.
    if (!(t_inInterrupt && target == CurrentProcessor())) h->cpus[target].cv.notify_all();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc)
{
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->dpcMutex);
    if (!dpc->Inserted) return FALSE;
    dpc->Inserted = 0;
    auto& q = h->cpus[dpc->QueuedOn].queue;
    q.erase(std::remove(q.begin(), q.end(), dpc), q.end());
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) verifier::Finding("KeFlushQueuedDpcs at DISPATCH_LEVEL");
    KernelHost::Impl* h = Host();
    std::unique_lock lock(h->dpcMutex);
    ++h->flushWaiters;
    for (Processor& cpu : h->cpus)
        cpu.cv.wait(lock, [&] { return cpu.queue.empty() && !cpu.busy; });
    --h->flushWaiters;
}

void KeInitializeTimer(KTIMER* timer)
{
    timer->DueTime = 0;
    timer->Dpc = nullptr;
    timer->Inserted = 0;
    timer->Signaled = 0;
}

BOOLEAN KeSetTimer(KTIMER* timer, LONGLONG dueTime, KDPC* dpc)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) verifier::Finding("KeSetTimer above DISPATCH_LEVEL");
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->timerMutex);
    BOOLEAN was = timer->Inserted ? TRUE : FALSE;
    timer->DueTime = dueTime < 0 ? h->clock->now() - dueTime : dueTime;
    timer->Dpc = dpc;
    timer->Signaled = 0;
    if (!was) h->timers.push_back(timer);
    timer->Inserted = 1;
    // A timer due after the thread's own wake-up is found then, as a real
    // kernel's timer list costs the clock nothing until the timer is due.
    if (timer->DueTime < h->timerWakeAt) h->timerCv.notify_all();
    return was;
}

BOOLEAN KeCancelTimer(KTIMER* timer)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) verifier::Finding("KeCancelTimer above DISPATCH_LEVEL");
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->timerMutex);
    if (!timer->Inserted) return FALSE;
    timer->Inserted = 0;
    h->timers.erase(std::remove(h->timers.begin(), h->timers.end(), timer), h->timers.end());
    return TRUE;
}

ULONGLONG KeQueryInterruptTime()
{
    return ULONGLONG(Host()->clock->now());
}

void KernelHost::Impl::timerLoop()
{
    SetCurrentProcessId(0);
    SetCurrentProcessor(kClockProcessor);
    std::unique_lock lock(timerMutex);
    while (!stopping) {
        LONGLONG now = clock->now();
        LONGLONG next = INT64_MAX;
        for (auto it = timers.begin(); it != timers.end();) {
            KTIMER* t = *it;
            if (t->DueTime <= now) {
                it = timers.erase(it);
                t->Inserted = 0;
                t->Signaled = 1;
                if (t->Dpc) KeInsertQueueDpc(t->Dpc, nullptr, nullptr);
            } else {
                next = std::min(next, t->DueTime);
                ++it;
            }
        }
        // On the manual clock every advance wakes the thread, so only a timer
        // already due needs a wake-up of its own.
        if (clock->isManual()) {
            timerWakeAt = now + 1;
            timerCv.wait(lock);
        } else if (next == INT64_MAX) {
            timerWakeAt = INT64_MAX;
            timerCv.wait(lock);
        } else {
            timerWakeAt = next;
            timerCv.wait_for(lock, std::chrono::nanoseconds((next - now) * 100));
        }
        timerWakeAt = INT64_MIN;
    }
}

void KernelHost::Impl::queueWork(std::function<void()> fn)
{
    std::lock_guard lock(workMutex);
    work.push_back(std::move(fn));
    workCv.notify_all();
}

void KernelHost::Impl::drainWork()
{
    std::unique_lock lock(workMutex);
    workCv.wait(lock, [&] { return work.empty() && workBusy == 0; });
}

void KernelHost::Impl::workLoop()
{
    std::unique_lock lock(workMutex);
    for (;;) {
        workCv.wait(lock, [&] { return stopping || !work.empty(); });
        if (work.empty()) break;
        auto fn = std::move(work.front());
        work.pop_front();
        ++workBusy;
        lock.unlock();
        fn();
        lock.lock();
        --workBusy;
        workCv.notify_all();
    }
}

void TakeQueuedIn(const void* begin, std::size_t size, std::vector<std::string>& out)
{
    KernelHost::Impl* h = Host();
    auto inside = [&](const void* p) {
        auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(begin);
        return a >= b && a < b + size;
    };
    {
        std::lock_guard lock(h->dpcMutex);
        for (Processor& cpu : h->cpus) {
            for (auto it = cpu.queue.begin(); it != cpu.queue.end();) {
                if (inside(*it)) {
                    out.push_back("a DPC of a deleted device is still queued");
                    (*it)->Inserted = 0;
                    it = cpu.queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    std::lock_guard lock(h->timerMutex);
    for (auto it = h->timers.begin(); it != h->timers.end();) {
        if (inside(*it)) {
            out.push_back("a timer of a deleted device is still set");
            (*it)->Inserted = 0;
            it = h->timers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace vdk
