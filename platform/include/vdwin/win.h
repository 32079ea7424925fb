#pragma once
// The user-mode services our code used to take from Windows, rebuilt on POSIX.
// Names and semantics follow what the callers expect of them; only what the
// library, the program and the plug-in actually call is here.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vdwin
{

using DWORD = std::uint32_t;
using BOOL = int;
using LONG = std::int32_t;
using HANDLE = void*;
using HMODULE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Win32 error codes (GetLastError) that callers test for.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_NOT_READY = 21,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_DEVICE_REMOVED = 1617,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_IO_INCOMPLETE = 996,
    ERROR_IO_PENDING = 997,
    ERROR_DELETE_PENDING = 303,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_BAD_EXE_FORMAT = 193,
    ERROR_NOT_OWNER = 288,
};

enum : DWORD {
    WAIT_OBJECT_0 = 0,
    WAIT_ABANDONED = 0x80,
    WAIT_TIMEOUT = 258,
    WAIT_FAILED = 0xFFFFFFFF,
    INFINITE = 0xFFFFFFFF,
};

// CreateFile
enum : DWORD {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    FILE_SHARE_READ = 1,
    FILE_SHARE_WRITE = 2,
    OPEN_EXISTING = 3,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_FLAG_OVERLAPPED = 0x40000000u,
};

// Thread priorities (best effort on Linux).
enum : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// CreateThread flags and GetExitCodeThread's answer for a running thread.
enum : DWORD {
    CREATE_SUSPENDED = 4, // refused: there is no ResumeThread
    STILL_ACTIVE = 259,
};

// Device-control codes: device type, function, method, access.
constexpr DWORD CTL_CODE(DWORD type, DWORD function, DWORD method, DWORD access)
{
    return (type << 16) | (access << 14) | (function << 2) | method;
}
enum : DWORD {
    METHOD_BUFFERED = 0,
    METHOD_IN_DIRECT = 1,
    METHOD_OUT_DIRECT = 2,
    METHOD_NEITHER = 3,
    FILE_ANY_ACCESS = 0,
    FILE_READ_ACCESS = 1,
    FILE_WRITE_ACCESS = 2,
};
constexpr DWORD IoctlMethod(DWORD code)
{
    return code & 3;
}

// Status kept in OVERLAPPED::Internal while a request is outstanding.
constexpr std::uintptr_t STATUS_PENDING_VALUE = 0x103;

struct OVERLAPPED {
    std::uintptr_t Internal = 0;     // Win32 error once complete; STATUS_PENDING_VALUE while pending
    std::uintptr_t InternalHigh = 0; // bytes transferred
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

// ---- errors
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- handles and waits
// Handle values are small multiples of 4, never 0 or INVALID_HANDLE_VALUE.
// Threads, events and mutexes can be waited on; WaitForMultipleObjects takes
// at most 64 handles.
BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- events
// Unnamed events only: a name is refused with ERROR_NOT_SUPPORTED.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// ---- mutexes; a named mutex is visible to every process of the machine.
// A create that finds the name already held elsewhere returns a handle and
// sets ERROR_ALREADY_EXISTS; "Global\" and "Local\" prefixes are accepted.
// A second create in the same process answers ERROR_ALREADY_EXISTS too.
// Names live in a per-user runtime folder ("Global\" names are per user as
// well); ownership (waits, ReleaseMutex) works within one process only.
HANDLE CreateMutexA(void* security, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE h); // FALSE with ERROR_NOT_OWNER when the caller does not own it

// ---- device files (see device.h for the providers behind the names)
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped);
// A DeviceIoControl with an OVERLAPPED on a handle opened with
// FILE_FLAG_OVERLAPPED resets the OVERLAPPED's event and returns FALSE with
// ERROR_IO_PENDING while the provider keeps the request; completion stores the
// error in Internal and the byte count in InternalHigh, then sets the event
// (also when it completes at once). Otherwise the call waits for completion.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE device);

// ---- threads
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// The pseudo handle of the calling thread (for SetThreadPriority); not to be closed.
HANDLE GetCurrentThread();
BOOL SetThreadPriority(HANDLE thread, int priority); // best effort: never fails for lack of rights
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
DWORD GetTickCount();

// ---- interlocked operations
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);

// ---- memory checks: TRUE when the caller may NOT write `size` bytes at `p`
// (null, unmapped or read-only anywhere in the range).
BOOL IsBadWritePtr(void* p, std::size_t size);
BOOL IsBadReadPtr(const void* p, std::size_t size);

// ---- modules, loaded by absolute path only
// A relative name is refused with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryA(const char* absolutePath);
// Only GetModuleHandleA(nullptr): the program's own module (for GetProcAddress).
HMODULE GetModuleHandleA(const char* name);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// Folder (with a trailing '/') of the module that holds `address`.
std::string ModuleDirectoryOf(const void* address);
// For a module that carries this layer and is unloaded while the process goes
// on (the shared library): frees the handle table and the name registries,
// which otherwise last as long as the process. Call from the unload, once the
// module's handles are closed and none of its threads runs; the layer must
// not be used afterwards.
void ReleaseLayerAtUnload();

// ---- time
struct SYSTEMTIME {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* out);
// The C library's asctime text of a calendar time, in local time: "Thu Dec 17 20:03:19 2026\n".
std::string AsctimeText(std::int64_t calendarSeconds);

} // namespace vdwin
