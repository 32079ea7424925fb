// Device files: the name registry, CreateFileA, control requests with
// overlapped completion, CancelIo and close.
#include "objects.h"
#include "vdwin/device.h"

#include <atomic>
#include <map>
#include <shared_mutex>

namespace vdwin
{
namespace detail
{

namespace
{

// Maps device names to providers and carries control requests to the files these open. CreateFileA
// looks up the provider and wraps the file it returns in a handle. DeviceIoControl hands that file
// a Request, whose complete() publishes the outcome in the Request, in the caller's OVERLAPPED and
// through its event. A synchronous caller waits on the Request itself; an overlapped one collects
// the outcome later with GetOverlappedResult, which reads it from the OVERLAPPED alone. A name
// must be registered before it can be opened.
struct Registry {
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<DeviceProvider>> providers;
};

Registry& Names()
{
    return *LayerTable<Registry>(); // not destroyed at exit, like the handle table
}

// Owns the provider's file. Held by the handle and by every request in
// flight, so the file outlives requests that a provider completes late.
struct FileCore {
    explicit FileCore(std::unique_ptr<DeviceFile> f) : file(std::move(f)) {}
    std::unique_ptr<DeviceFile> file;
};

class FileObject final : public Object
{
  public:
    FileObject(std::shared_ptr<FileCore> c, bool ovl)
        : Object(Kind::File), core(std::move(c)), overlapped(ovl)
    {
    }
    // The last handle is gone (and no call on it is still running): cleanup and close.
    ~FileObject() override { core->file->close(); }
    std::shared_ptr<FileCore> core;
    // Fixed at open by FILE_FLAG_OVERLAPPED. Without it, DeviceIoControl blocks until completion
    // even when the call passes an OVERLAPPED.
    const bool overlapped;
};

std::uintptr_t LoadField(std::uintptr_t& field)
{
    // The OVERLAPPED fields are plain integers shared between threads; atomic_ref makes the access
    // atomic without changing the structure's layout.
    return std::atomic_ref<std::uintptr_t>(field).load(std::memory_order_acquire);
}

void StoreField(std::uintptr_t& field, std::uintptr_t value)
{
    std::atomic_ref<std::uintptr_t>(field).store(value, std::memory_order_release);
}

class Request final : public IoRequest
{
  public:
    void complete(DWORD error, std::size_t bytes) override
    {
        // If two threads complete the same request, the exchange lets one through. The other
        // leaves before it can overwrite the result or write to an OVERLAPPED already in reuse.
        if (claimed.exchange(true, std::memory_order_acq_rel)) return; // completes once
        result = error;
        transferred = bytes;
        if (overlapped) {
            // The caller may reuse its OVERLAPPED as soon as the event fires, so
            // it is written first and not touched after.
            StoreField(overlapped->InternalHigh, bytes);
            // Internal goes last: GetOverlappedResult takes any value but pending as finished and
            // then reads InternalHigh, so the reverse order could report 0 bytes.
            StoreField(overlapped->Internal, error);
        }
        // The release pairs with the acquire in DeviceIoControl and makes the plain fields result
        // and transferred visible there.
        done.store(true, std::memory_order_release);
        done.notify_all();
        if (event) event->set();
    }

    std::shared_ptr<FileCore> core;
    // Belongs to the caller and must stay valid until complete() has written it; null when the
    // call passed none.
    OVERLAPPED* overlapped = nullptr;
    // A reference of its own, so the event survives if the caller closes its handle before
    // completion.
    std::shared_ptr<Event> event;
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
    DWORD result = ERROR_SUCCESS;
    std::size_t transferred = 0;
};

// "\\?\GLOBALROOT\Device\X" names the kernel object "\Device\X".
std::string NamespaceName(const char* name)
{
    static const std::string globalRoot = "\\\\?\\GLOBALROOT";
    std::string n = name;
    // Position 0 makes rfind test the prefix only. Providers must register the short form, since
    // RegisterDeviceName does not strip the prefix.
    if (n.rfind(globalRoot, 0) == 0) n.erase(0, globalRoot.size());
    return n;
}

} // namespace

void FreeDeviceNames()
{
    FreeLayerTable<Registry>();
}

} // namespace detail

using namespace detail;

bool RegisterDeviceName(const std::string& name, std::shared_ptr<DeviceProvider> provider)
{
    if (!provider) return false;
    auto& r = Names();
    std::unique_lock lock(r.lock);
    // emplace keeps an existing entry, so a duplicate name returns false and the first provider
    // stays.
    return r.providers.emplace(name, std::move(provider)).second;
}

void UnregisterDeviceName(const std::string& name)
{
    auto& r = Names();
    // Declared outside the locked block so that a last reference is dropped after the lock is
    // released; the provider's destructor can then use the registry without deadlock.
    std::shared_ptr<DeviceProvider> gone;
    {
        std::unique_lock lock(r.lock);
        auto it = r.providers.find(name);
        if (it == r.providers.end()) return;
        gone = std::move(it->second);
        r.providers.erase(it);
    }
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD, DWORD flagsAndAttributes,
                   HANDLE)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string key = NamespaceName(name);
    std::shared_ptr<DeviceProvider> provider;
    {
        auto& r = Names();
        std::shared_lock lock(r.lock);
        auto it = r.providers.find(key);
        // The copied reference keeps the provider alive through open(), which runs without the
        // lock, even if the name is unregistered meanwhile.
        if (it != r.providers.end()) provider = it->second;
    }
    if (!provider) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<DeviceFile> file = provider->open(key, access, share, error);
    if (!file) {
        // A provider that returns no file but leaves error untouched must not make a failed open
        // look like ERROR_SUCCESS.
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    auto core = std::make_shared<FileCore>(std::move(file));
    bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::make_shared<FileObject>(std::move(core), overlapped));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped)
{
    auto file = LookupAs<FileObject>(device, Kind::File);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto request = std::make_shared<Request>();
    request->code = code;
    request->inBuffer = inBuffer;
    request->inSize = inSize;
    request->outBuffer = outBuffer;
    request->outSize = outSize;
    request->core = file->core;
    if (overlapped) {
        if (overlapped->hEvent) {
            request->event = LookupAs<Event>(overlapped->hEvent, Kind::Event);
            if (!request->event) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            // Reset before control(), because the request may complete inside that call and a
            // later reset would wipe out its signal. The pending mark below precedes it for the
            // same reason.
            request->event->reset();
        }
        StoreField(overlapped->InternalHigh, 0);
        StoreField(overlapped->Internal, STATUS_PENDING_VALUE);
        request->overlapped = overlapped;
    }
    const bool asynchronous = overlapped && file->overlapped;

    file->core->file->control(request);

    // A request already completed here returns its result directly, even on an overlapped file;
    // ERROR_IO_PENDING is reported only for one still open.
    if (!request->done.load(std::memory_order_acquire)) {
        if (asynchronous) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        request->done.wait(false, std::memory_order_acquire);
    }
    // Written on failure too, but left untouched when the request is still pending.
    if (bytesReturned) *bytesReturned = static_cast<DWORD>(request->transferred);
    if (request->result != ERROR_SUCCESS) {
        SetLastError(request->result);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait)
{
    if (!LookupAs<FileObject>(device, Kind::File)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    while (LoadField(overlapped->Internal) == STATUS_PENDING_VALUE) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The event is set after the result is stored. Without an event (or
        // when someone else set it early) fall back to polling.
        if (!overlapped->hEvent || WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0 ||
            LoadField(overlapped->Internal) == STATUS_PENDING_VALUE)
            Sleep(1);
    }
    DWORD error = static_cast<DWORD>(LoadField(overlapped->Internal));
    if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(LoadField(overlapped->InternalHigh));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE device)
{
    auto file = LookupAs<FileObject>(device, Kind::File);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Passes the cancel on and does not wait for requests to end, so an OVERLAPPED stays in use
    // until its request has completed.
    file->core->file->cancel();
    return TRUE;
}

} // namespace vdwin
