// Handle table, last-error slot, waits and events.
#include "objects.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <shared_mutex>
#include <type_traits>

namespace vdwin
{
namespace detail
{

namespace
{

struct HandleTable {
    std::shared_mutex lock;
    std::vector<std::shared_ptr<Object>> slots;
    std::deque<std::size_t> freeSlots; // oldest first
};

// Not destroyed at exit: handles still open then must not run close work
// while the providers behind them are being torn down (Windows closes them
// after the last thread, too).
HandleTable& Table()
{
    return *LayerTable<HandleTable>();
}

std::size_t SlotOf(HANDLE h)
{
    auto value = reinterpret_cast<std::uintptr_t>(h);
    if (value == 0 || value % 4 != 0) return SIZE_MAX;
    return value / 4 - 1;
}

} // namespace

// Detached threads may still use it at exit: constant-initialised and
// trivially destroyed, it stays usable to the end and needs no freeing.
static_assert(std::is_trivially_destructible_v<std::mutex>);
namespace
{
constinit std::mutex g_waitLock;
}
std::mutex& WaitLock()
{
    return g_waitLock;
}

void FreeHandleTable()
{
    FreeLayerTable<HandleTable>();
}

HANDLE AddHandle(std::shared_ptr<Object> object)
{
    auto& t = Table();
    std::unique_lock lock(t.lock);
    std::size_t slot;
    // Freed values wait behind 64 others before reuse, so that a handle used
    // after its close fails instead of reaching a newer object.
    if (t.freeSlots.size() >= 64) {
        slot = t.freeSlots.front();
        t.freeSlots.pop_front();
        t.slots[slot] = std::move(object);
    } else {
        slot = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<Object> LookupHandle(HANDLE h)
{
    std::size_t slot = SlotOf(h);
    auto& t = Table();
    std::shared_lock lock(t.lock);
    if (slot >= t.slots.size()) return nullptr;
    return t.slots[slot];
}

std::shared_ptr<Object> RemoveHandle(HANDLE h)
{
    std::size_t slot = SlotOf(h);
    auto& t = Table();
    std::unique_lock lock(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) return nullptr;
    std::shared_ptr<Object> object = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.freeSlots.push_back(slot);
    return object;
}

} // namespace detail

using namespace detail;

namespace
{
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_lastError;
}
void SetLastError(DWORD error)
{
    t_lastError = error;
}

BOOL CloseHandle(HANDLE h)
{
    std::shared_ptr<Object> object = RemoveHandle(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset(); // the last reference runs the object's close work here, outside the table lock
    return TRUE;
}

namespace
{

constexpr DWORD kMaxWaitObjects = 64;

DWORD WaitOn(std::shared_ptr<Waitable>* objects, DWORD count, bool waitAll, DWORD milliseconds)
{
    const DWORD tid = GetCurrentThreadId();
    std::chrono::steady_clock::time_point deadline; // taken when the first look fails
    std::condition_variable wake;
    bool registered = false;
    bool timedOut = false;
    DWORD result = WAIT_TIMEOUT;

    std::unique_lock lock(WaitLock());
    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects, objects + count, [&](auto& o) { return o->signalledFor(tid); });
            if (all) {
                for (DWORD i = 0; i < count; ++i)
                    objects[i]->acquire(tid);
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            bool any = false;
            for (DWORD i = 0; i < count && !any; ++i) {
                if (objects[i]->signalledFor(tid)) {
                    objects[i]->acquire(tid);
                    result = WAIT_OBJECT_0 + i;
                    any = true;
                }
            }
            if (any) break;
        }
        if (milliseconds == 0 || timedOut) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!registered) {
            for (DWORD i = 0; i < count; ++i)
                objects[i]->waiters.push_back(&wake);
            registered = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        }
        if (milliseconds == INFINITE)
            wake.wait(lock);
        else if (wake.wait_until(lock, deadline) == std::cv_status::timeout)
            timedOut = true; // one more look before reporting the time-out
    }
    if (registered) {
        for (DWORD i = 0; i < count; ++i) {
            auto& w = objects[i]->waiters;
            auto it = std::find(w.begin(), w.end(), &wake);
            if (it != w.end()) w.erase(it);
        }
    }
    return result;
}

std::shared_ptr<Waitable> WaitableOf(HANDLE h)
{
    auto object = LookupHandle(h);
    if (!object || object->kind == Kind::File) return nullptr;
    return std::static_pointer_cast<Waitable>(std::move(object));
}

} // namespace

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    std::shared_ptr<Waitable> object = WaitableOf(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitOn(&object, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > kMaxWaitObjects || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<std::shared_ptr<Waitable>, kMaxWaitObjects> objects;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = WaitableOf(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Wait-all on one object twice cannot be satisfied atomically.
        if (waitAll) {
            for (DWORD j = 0; j < i; ++j) {
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }
    return WaitOn(objects.data(), count, waitAll != FALSE, milliseconds);
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name)
{
    // Named events are not used by our callers; refuse rather than hand out an
    // event that another process would not see.
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE h)
{
    auto event = LookupAs<Event>(h, Kind::Event);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE h)
{
    auto event = LookupAs<Event>(h, Kind::Event);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->reset();
    return TRUE;
}

void ReleaseLayerAtUnload()
{
    // The handles first: objects dropped with them may still look up a name.
    FreeHandleTable();
    FreeMutexNames();
    FreeDeviceNames();
}

} // namespace vdwin
