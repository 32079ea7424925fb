// Feeds arbitrary bytes to the monochromator configuration reader as a file.
#include "cfgfile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/fuzz_mono_cfg_" + std::to_string(getpid()) + ".cfg";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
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
