#pragma once
// Kernel-object stand-ins behind HANDLE values, shared by the files of the layer.
#include "vdwin/win.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vdwin::detail
{

enum class Kind { Event, Mutex, Thread, File };

class Object
{
  public:
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

// Something a thread can wait on. All waitable state is guarded by the one
// WaitLock(): waits on several objects (wait-all especially) then need no lock
// ordering, and an uncontended lock is as cheap as a per-object one.
class Waitable : public Object
{
  public:
    using Object::Object;
    // A wait by thread `tid` would be satisfied now.
    virtual bool signalledFor(DWORD tid) const = 0;
    // What a satisfied wait does to the object (auto reset, mutex ownership).
    virtual void acquire(DWORD tid) = 0;
    // Condition variables of the threads blocked on this object.
    std::vector<std::condition_variable*> waiters;
    void wakeWaiters()
    {
        for (auto* w : waiters)
            w->notify_one();
    }
};

std::mutex& WaitLock();

// The layer's tables (handles, name registries): made at first use and not
// destroyed at exit, where handles still open and detached threads may use
// them; freed only by ReleaseLayerAtUnload, through the Free* functions below.
template <class T> T*& LayerTable()
{
    static T* table = new T;
    return table;
}
template <class T> void FreeLayerTable()
{
    delete std::exchange(LayerTable<T>(), nullptr);
}
void FreeHandleTable();
void FreeMutexNames();
void FreeDeviceNames();

class Event final : public Waitable
{
  public:
    Event(bool manual, bool initial) : Waitable(Kind::Event), manualReset(manual), signalled(initial) {}
    bool signalledFor(DWORD) const override { return signalled; }
    void acquire(DWORD) override
    {
        if (!manualReset) signalled = false;
    }
    void set()
    {
        std::lock_guard lock(WaitLock());
        signalled = true;
        wakeWaiters();
    }
    void reset()
    {
        std::lock_guard lock(WaitLock());
        signalled = false;
    }
    const bool manualReset;
    bool signalled;
};

// Handle table. Values are small multiples of 4 as on Windows, never 0 or -1.
HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE h);
// Removes the handle and hands its object back, so that the caller drops it
// (running close work) outside the table lock.
std::shared_ptr<Object> RemoveHandle(HANDLE h);

template <class T> std::shared_ptr<T> LookupAs(HANDLE h, Kind kind)
{
    auto object = LookupHandle(h);
    if (!object || object->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// The pseudo handle GetCurrentThread() returns.
inline HANDLE const CURRENT_THREAD_PSEUDO = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// Applies a Win32 thread priority to an OS thread id, ignoring refusals.
void ApplyThreadPriority(long osTid, int priority);

} // namespace vdwin::detail
