#pragma once
// What the disk itself does with a file of the same size in the same folder, like dd:
// 1 MiB writes then fdatasync, and 1 MiB reads after the file's pages were dropped
// from the cache. File benchmarks report their speed beside these figures.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vdbench
{

// Drops the cached pages of a file, so that the next read comes from the disk.
inline void DropFileCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct DiskSpeed {
    double writeBytesPerSecond = 0;
    double readBytesPerSecond = 0;
};

// Writes `bytes` to `path` in 1 MiB writes with fdatasync at the end, then reads the file
// back in 1 MiB reads from a cold cache; the best of `rounds`. The file is removed.
inline DiskSpeed MeasureDisk(const std::string& path, std::uint64_t bytes, int rounds = 2)
{
    constexpr std::size_t kBlock = 1u << 20;
    std::vector<char> block(kBlock, 'v');
    DiskSpeed best;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return best;
        for (std::uint64_t done = 0; done < bytes;) {
            const std::size_t n = bytes - done < kBlock ? static_cast<std::size_t>(bytes - done) : kBlock;
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
            done += n;
        }
        ::fdatasync(fd);
        ::close(fd);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0 && bytes / s > best.writeBytesPerSecond) best.writeBytesPerSecond = bytes / s;

        DropFileCache(path);
        t0 = std::chrono::steady_clock::now();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return best;
        std::uint64_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), kBlock);
            if (n <= 0) break;
            got += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0 && got / s > best.readBytesPerSecond) best.readBytesPerSecond = got / s;
    }
    ::unlink(path.c_str());
    return best;
}

} // namespace vdbench
