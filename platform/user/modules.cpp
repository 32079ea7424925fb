// Module loading by absolute path only, never through the search path.
#include "vdwin/win.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace vdwin
{

// Maps the Windows module calls onto dlopen, dlsym and dlclose, with the dl handle itself serving
// as HMODULE. Failures are turned into last-error codes, except in ModuleDirectoryOf, which
// returns an empty string.
HMODULE LoadLibraryA(const char* absolutePath)
{
    if (!absolutePath || absolutePath[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // dlopen returns null for a missing file and for an unloadable one alike; this test tells them
    // apart.
    if (::access(absolutePath, F_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* module = ::dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return module;
}

HMODULE GetModuleHandleA(const char* name)
{
    if (name) { // only the program's own module is asked for by our callers
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Opened once and kept, so repeated calls return the same handle without adding references.
    static void* const self = ::dlopen(nullptr, RTLD_NOW);
    return self;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (!module || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    // Success leaves the last error as it was.
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return symbol;
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

std::string ModuleDirectoryOf(const void* address)
{
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    // The main program may be reported by the name it was started with.
    std::string path = info.dli_fname;
    char resolved[PATH_MAX];
    if (path.find('/') == std::string::npos || path[0] != '/') {
        if (::realpath(path.c_str(), resolved))
            path = resolved;
        else {
            // Reached when realpath fails, for example on a bare program name not in the current
            // directory. readlink adds no terminator, hence the explicit length.
            ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
            if (n <= 0) return {};
            path.assign(resolved, static_cast<std::size_t>(n));
        }
    }
    auto slash = path.rfind('/');
    // Keeps the slash: "/opt/app/x.so" gives "/opt/app/".
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

} // namespace vdwin
