#include "files/replace_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdcore
{

namespace
{

std::atomic<bool> g_unnamedAllowed{true};

constexpr std::size_t kRandomEnd = 6; // characters after the prefix, as mkostemp makes them

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The mode a newly created file would get: what the old file had, else 0666 less the umask.
mode_t ModeFor(const std::string& target)
{
    struct stat st {
    };
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool IsAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kRandomEnd || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t k = prefix.size(); k < name.size(); ++k)
        if (!IsAlnum(name[k])) return false;
    return true;
}

// Removes the temporaries of earlier saves of this file that ended without renaming or
// removing theirs. A save under way holds a lock on its temporary; a killed one's lock went
// with its process.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTemporaryName(e->d_name, prefix)) continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {
        };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::string RandomEnd()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kRandomEnd] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the system's random bytes, the clock and the process make a name.
        unsigned long long x = static_cast<unsigned long long>(::getpid()) * 2654435761ull ^
                               static_cast<unsigned long long>(::clock());
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(x >>= 7);
    }
    std::string out;
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

} // namespace

void ReplacingFile::AllowUnnamed(bool allowed)
{
    g_unnamedAllowed = allowed;
}

bool ReplacingFile::Open(const std::string& path)
{
    Abandon();
    if (path.empty()) return false;
    m_target = path;
    // Replace what a link points to, not the link itself.
    struct stat lst {
    };
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) m_target = resolved;
    }
    const auto slash = m_target.find_last_of('/');
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    m_folder = FolderOf(m_target);
    m_prefix = "." + name + ".";
    RemoveStaleTemporaries(m_folder, m_prefix);

    // An unnamed file needs /proc/self/fd to be linked in later.
    int fd = -1;
    if (g_unnamedAllowed && ::access("/proc/self/fd", X_OK) == 0)
        fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    m_unnamed = fd >= 0;
    if (!m_unnamed) {
        std::string pattern = m_folder + "/" + m_prefix + "XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return false;
        m_temp = pattern;
    }
    // The lock lives on a second descriptor, so that it outlasts the stream's close.
    m_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_lock >= 0) ::flock(m_lock, LOCK_EX);
    ::fchmod(fd, ModeFor(m_target));
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        ::close(fd);
        Abandon();
        return false;
    }
    // Many small tag records and large bin blocks: write them to the disk in large pieces.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool ReplacingFile::LinkIntoFolder()
{
    const std::string proc = "/proc/self/fd/" + std::to_string(::fileno(m_file));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = m_folder + "/" + m_prefix + RandomEnd();
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(::fileno(m_file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
            m_temp = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::Commit()
{
    if (!m_file) return false;
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    ok = ok && ::fsync(::fileno(m_file)) == 0;
    // The complete file gets a name only now; a process killed before leaves nothing.
    if (ok && m_unnamed) ok = LinkIntoFolder();
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    ok = ok && closed && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!ok) {
        Abandon();
        return false;
    }
    m_temp.clear();
    Abandon(); // the lock
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void ReplacingFile::Abandon()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
    m_unnamed = false;
}

} // namespace vdcore
