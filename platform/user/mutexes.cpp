// Mutexes. Ownership (waits, ReleaseMutex) works within the process. A named
// mutex also exists for every process of the user: each process that holds a
// handle to it keeps a shared flock on a lock file named after it, so a create
// that cannot take that file exclusively knows another process holds the name.
#include "objects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdwin
{
namespace detail
{

namespace
{

// Creators take the folder's gate lock around opening and locking a name's
// file, so the test for "held elsewhere" and taking our share are one step
// (flock's conversion from exclusive to shared is not atomic), and the last
// holder can remove the file without racing with an opener.
class Gate
{
  public:
    explicit Gate(const std::string& folder)
    {
        fd_ = ::open((folder + "/.gate").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~Gate()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// One process's share of a named mutex: the lock file held with LOCK_SH.
class NameLock
{
  public:
    NameLock(int fd, std::string folder, std::string path)
        : fd_(fd), folder_(std::move(folder)), path_(std::move(path))
    {
    }
    ~NameLock()
    {
        Gate gate(folder_);
        // The last holder anywhere removes the file, so lock files do not pile up.
        if (gate.held() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
        ::close(fd_); // drops our lock
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

  private:
    int fd_;
    std::string folder_;
    std::string path_;
};

class Mutex final : public Waitable
{
  public:
    Mutex() : Waitable(Kind::Mutex) {}
    ~Mutex() override;
    bool signalledFor(DWORD tid) const override { return owner == 0 || owner == tid; }
    void acquire(DWORD tid) override
    {
        owner = tid;
        ++recursion;
    }
    DWORD owner = 0;
    unsigned recursion = 0;
    std::string name; // key in the process's name map; empty when unnamed
    std::unique_ptr<NameLock> nameLock;
};

struct NameMap {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Mutex>> byName;
};

NameMap& Names()
{
    return *LayerTable<NameMap>(); // outlives mutexes closed at exit
}

Mutex::~Mutex()
{
    if (name.empty()) return;
    nameLock.reset(); // before the name is free again in this process
    auto& names = Names();
    std::lock_guard lock(names.lock);
    auto it = names.byName.find(name);
    if (it != names.byName.end() && it->second.expired()) names.byName.erase(it);
}

// The per-user folder of the lock files: private to the user, refused when
// someone else owns it (a planted folder in /tmp).
bool LockFolder(std::string& folder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base =
        runtime && *runtime ? std::string(runtime) + "/vdwin" : "/tmp/vdwin-" + std::to_string(getuid());
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    folder = base;
    return true;
}

// File name for a mutex name: "Global\X" and "Local\X" (or plain "X") are
// separate namespaces as on Windows; other characters than [A-Za-z0-9_.-] are escaped.
std::string FileStem(const std::string& name)
{
    std::string rest = name;
    std::string space = "l_";
    if (rest.rfind("Global\\", 0) == 0) {
        rest.erase(0, 7);
        space = "g_";
    } else if (rest.rfind("Local\\", 0) == 0) {
        rest.erase(0, 6);
    }
    std::string out = space;
    for (unsigned char c : rest) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

DWORD ErrnoToWin32(int e)
{
    return e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
}

// Takes this process's share of the name. `existed` tells whether another
// process held it already.
std::unique_ptr<NameLock> ShareName(const std::string& name, bool& existed, DWORD& error)
{
    std::string folder;
    if (!LockFolder(folder)) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::string stem = FileStem(name);
    if (stem.size() > 200) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    Gate gate(folder);
    if (!gate.held()) {
        error = ErrnoToWin32(errno);
        return nullptr;
    }
    std::string path = folder + "/" + stem + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoToWin32(errno);
        return nullptr;
    }
    existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (::flock(fd, LOCK_SH) != 0) {
        error = ErrnoToWin32(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<NameLock>(fd, folder, path);
}

} // namespace

void FreeMutexNames()
{
    FreeLayerTable<NameMap>();
}

} // namespace detail

using namespace detail;

HANDLE CreateMutexA(void*, BOOL initialOwner, const char* name)
{
    if (!name || !*name) {
        auto mutex = std::make_shared<Mutex>();
        if (initialOwner) mutex->acquire(GetCurrentThreadId());
        SetLastError(ERROR_SUCCESS);
        return AddHandle(std::move(mutex));
    }
    auto& names = Names();
    std::unique_lock lock(names.lock);
    if (auto existing = names.byName[name].lock()) {
        lock.unlock();
        HANDLE h = AddHandle(std::move(existing));
        SetLastError(ERROR_ALREADY_EXISTS); // initial ownership is ignored then, as on Windows
        return h;
    }
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto share = ShareName(name, existed, error);
    if (!share) {
        names.byName.erase(name);
        SetLastError(error);
        return nullptr;
    }
    auto mutex = std::make_shared<Mutex>();
    mutex->name = name;
    mutex->nameLock = std::move(share);
    // Ownership does not reach other processes, so an initial owner is granted
    // only when the name is new.
    if (initialOwner && !existed) mutex->acquire(GetCurrentThreadId());
    names.byName[name] = mutex;
    lock.unlock();
    HANDLE h = AddHandle(std::move(mutex));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL ReleaseMutex(HANDLE h)
{
    auto mutex = LookupAs<Mutex>(h, Kind::Mutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(WaitLock());
    if (mutex->owner != GetCurrentThreadId() || mutex->recursion == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mutex->recursion == 0) {
        mutex->owner = 0;
        mutex->wakeWaiters();
    }
    return TRUE;
}

} // namespace vdwin
