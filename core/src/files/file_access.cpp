/*
 * Opens files for the loaders so that only regular files are read and a pipe cannot block the
 * program, and reports why an open failed. It also provides a type check by path and makes writes
 * past the file size limit fail instead of ending the process.
 */
#include "vdcore/file_access.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdcore
{

namespace
{

std::string NotRegularText(const std::string& path)
{
    return path + " is not a regular file.";
}

} // namespace

// On success the caller owns the stream and must close it. Otherwise file is null and error holds
// the text.
OpenedFile OpenRegularFile(const std::string& path)
{
    OpenedFile out;
    auto fail = [&](int fd, int err) {
        // The error number came in as an argument, so closing cannot change it before it is read.
        out.error = path + ": " + std::strerror(err);
        if (fd >= 0) ::close(fd);
        return out;
    };
    // Without O_NONBLOCK, opening a pipe waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(-1, errno);
    struct stat st {
    };
    // Asks the open descriptor, not the path, so the file checked is the one that will be read.
    if (::fstat(fd, &st) != 0) return fail(fd, errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        out.notRegular = true;
        out.error = NotRegularText(path);
        return out;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(fd, errno);
    out.file = ::fdopen(fd, "rb");
    if (!out.file) return fail(fd, errno);
    return out;
}

// Empty also when stat fails, as for a missing file.
std::string NotARegularFile(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return NotRegularText(path);
}

void IgnoreFileSizeSignal()
{
    struct sigaction ignore {
    };
    // With the signal ignored, such a write returns an error that the caller can report.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace vdcore
