// Feeds arbitrary bytes to the monochromator configuration reader as a file. The file lives
// in memory only: nothing is left behind in any folder, however the run ends.
#include "cfgfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
int MemoryFile()
{
    static const int fd = [] {
        const int d = memfd_create("fuzz_mono_cfg", MFD_CLOEXEC);
        if (d < 0) std::abort();
        return d;
    }();
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = MemoryFile();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0) return 0;
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        if (n <= 0) return 0;
        at += static_cast<std::size_t>(n);
    }
    mono::TCFGFile cfg(path);
    std::string text;
    float f = 0;
    int i = 0;
    cfg.ReadString("Monochromator", "Device", text);
    cfg.ReadFloat("Demo", "Start", f);
    cfg.ReadInteger("Demo", "Curves", i);
    cfg.SectionExists("Demo");
    long double v = 0;
    mono::parseDecimal(text, v);
    return 0;
}
