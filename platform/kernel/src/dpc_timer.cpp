// DPCs on the host's DPC thread, kernel timers on the host's clock, and the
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

void KernelHost::Impl::startThreads()
{
    dpcThread = std::thread([this] { dpcLoop(); });
    timerThread = std::thread([this] { timerLoop(); });
    workThread = std::thread([this] { workLoop(); });
}

void KernelHost::Impl::stopThreads()
{
    {
        std::scoped_lock lock(dpcMutex, timerMutex, workMutex);
        stopping = true;
    }
    dpcCv.notify_all();
    timerCv.notify_all();
    workCv.notify_all();
    timerThread.join();
    workThread.join();
    dpcThread.join();
}

// Runs the DPC at the head of the queue at DISPATCH_LEVEL; dpcMutex is held on
// entry and exit, and dropped while the routine runs.
void KernelHost::Impl::runFirstDpc(std::unique_lock<std::mutex>& lock)
{
    KDPC* dpc = dpcQueue.front();
    dpcQueue.pop_front();
    dpc->Inserted = 0;
    dpcBusy = true;
    KDEFERRED_ROUTINE* routine = dpc->DeferredRoutine;
    PVOID ctx = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    lock.unlock();
    routine(dpc, ctx, a1, a2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) verifier::Finding("a DPC returned at another IRQL");
    lock.lock();
    dpcBusy = false;
    dpcCv.notify_all();
}

void KernelHost::Impl::dpcLoop()
{
    SetCurrentProcessId(0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::unique_lock lock(dpcMutex);
    for (;;) {
        // A DPC runs on one thread at a time: an interrupt thread may be
        // running one (runQueuedDpcs).
        auto ready = [&] { return stopping || (!dpcQueue.empty() && !dpcBusy); };
        // Sleep until a DPC is queued; no polling with yields, which would
        // leave this thread behind a busy neighbour's whole time slice.
        dpcCv.wait(lock, ready);
        if (dpcBusy) { // stopping while another thread runs a DPC
            dpcCv.wait(lock, [&] { return !dpcBusy; });
            continue;
        }
        if (dpcQueue.empty()) break;
        runFirstDpc(lock);
    }
    KeLowerIrql(old);
}

// Runs the queued DPCs on the calling thread, as a processor drains its DPC
// queue when its IRQL falls below DISPATCH_LEVEL after an interrupt. Nothing
// runs while another thread is inside a DPC; that thread or the DPC thread
// takes what is left.
void KernelHost::Impl::runQueuedDpcs()
{
    std::unique_lock lock(dpcMutex);
    if (dpcBusy || dpcQueue.empty()) return;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    while (!dpcQueue.empty() && !dpcBusy)
        runFirstDpc(lock);
    lock.unlock();
    KeLowerIrql(old);
}

void KeInitializeDpc(KDPC* dpc, KDEFERRED_ROUTINE* routine, PVOID context)
{
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
    dpc->Inserted = 0;
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID arg1, PVOID arg2)
{
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->dpcMutex);
    if (dpc->Inserted) return FALSE;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    h->dpcQueue.push_back(dpc);
    h->dpcCv.notify_all();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc)
{
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->dpcMutex);
    if (!dpc->Inserted) return FALSE;
    dpc->Inserted = 0;
    h->dpcQueue.erase(std::remove(h->dpcQueue.begin(), h->dpcQueue.end(), dpc), h->dpcQueue.end());
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) verifier::Finding("KeFlushQueuedDpcs at DISPATCH_LEVEL");
    KernelHost::Impl* h = Host();
    std::unique_lock lock(h->dpcMutex);
    h->dpcCv.wait(lock, [&] { return h->dpcQueue.empty() && !h->dpcBusy; });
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
    KernelHost::Impl* h = Host();
    std::lock_guard lock(h->timerMutex);
    BOOLEAN was = timer->Inserted ? TRUE : FALSE;
    timer->DueTime = dueTime < 0 ? h->clock->now() - dueTime : dueTime;
    timer->Dpc = dpc;
    timer->Signaled = 0;
    if (!was) h->timers.push_back(timer);
    timer->Inserted = 1;
    h->timerCv.notify_all();
    return was;
}

BOOLEAN KeCancelTimer(KTIMER* timer)
{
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
        if (clock->isManual() || next == INT64_MAX)
            timerCv.wait(lock);
        else
            timerCv.wait_for(lock, std::chrono::nanoseconds((next - now) * 100));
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
        for (auto it = h->dpcQueue.begin(); it != h->dpcQueue.end();) {
            if (inside(*it)) {
                out.push_back("a DPC of a deleted device is still queued");
                (*it)->Inserted = 0;
                it = h->dpcQueue.erase(it);
            } else {
                ++it;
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
