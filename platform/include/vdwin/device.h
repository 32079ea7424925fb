#pragma once
// The device namespace behind CreateFileA: providers register names, and the
// handles that CreateFileA returns send their requests to the provider's files.
//
// Names: "\\?\GLOBALROOT\Device\X" is the kernel object "\Device\X" (register
// it as "\Device\X"); "\\.\X" is a user-visible device name (register "\\.\X").
#include "vdwin/win.h"

#include <memory>
#include <string>

namespace vdwin
{

// One control request. For METHOD_BUFFERED the provider may copy through its
// own system buffer; for the direct methods outBuffer is the caller's buffer.
// Both buffers stay valid until the request completes.
class IoRequest
{
  public:
    virtual ~IoRequest() = default;
    DWORD code = 0;
    void* inBuffer = nullptr;
    DWORD inSize = 0;
    void* outBuffer = nullptr;
    DWORD outSize = 0;
    // Completes the request once: error is a Win32 error code (ERROR_SUCCESS on
    // success). Signals the caller's event or wakes a synchronous caller.
    // May be called from any thread, before or after control() returns; a
    // second call is ignored.
    virtual void complete(DWORD error, std::size_t bytes) = 0;
};

class DeviceFile
{
  public:
    virtual ~DeviceFile() = default;
    // Serves a request: either completes it (before returning) or keeps it and
    // completes it later. The caller sees ERROR_IO_PENDING for the latter when
    // it passed an OVERLAPPED, and waits otherwise.
    virtual void control(std::shared_ptr<IoRequest> request) = 0;
    // CancelIo: outstanding requests of this file complete with ERROR_OPERATION_ABORTED.
    virtual void cancel() {}
    // The last handle closes: cleanup then close. Outstanding requests must be
    // completed (cancelled) before this returns. The object itself is deleted
    // once the last request handed to control() has been released as well.
    virtual void close() = 0;
};

class DeviceProvider
{
  public:
    virtual ~DeviceProvider() = default;
    // Opens one file on `name`; returns null and sets `error` (a Win32 error) on refusal.
    virtual std::unique_ptr<DeviceFile> open(const std::string& name, DWORD access, DWORD share,
                                             DWORD& error) = 0;
};

// Registering a name that exists replaces nothing and returns false.
bool RegisterDeviceName(const std::string& name, std::shared_ptr<DeviceProvider> provider);
void UnregisterDeviceName(const std::string& name);

// Brings up the machine whose providers serve the device names (the simulated
// one in this build; a real back end would register the same names). Called by
// the library before it opens a device; idempotent and thread-safe. Defined by
// whichever machine the executable links, not by the platform layer.
void EnsureMachine();

} // namespace vdwin
