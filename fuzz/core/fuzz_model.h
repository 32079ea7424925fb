#pragma once
// One data model for the file readers' fuzz targets, built without a board and with
// settings in a folder of its own, and a user interface that answers every dialog.
#include "vdcore/histogram.h"
#include "vdcore/tagfile.h"
#include "vdcore/ui_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vdfuzz
{

class AnsweringHost : public vdcore::UiHost
{
  public:
    // The whole file, as the dialog offers it.
    bool ChooseRecordRange(std::uint32_t, std::uint32_t&, std::uint32_t&) override { return true; }
};

inline std::string& ScratchFolder()
{
    static std::string dir;
    return dir;
}

inline void PrepareEnvironment()
{
    char dir[] = "/tmp/vdfuzzXXXXXX";
    if (mkdtemp(dir)) {
        ScratchFolder() = dir;
        std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
        const std::string machine = std::string(dir) + "/machine.cfg";
        if (std::FILE* f = std::fopen(machine.c_str(), "w")) {
            std::fputs("# nothing plugged in\n", f);
            std::fclose(f);
        }
        setenv("VD470_SIM", machine.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir, 1);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    // The tag writer echoes what it reads and writes; nobody reads it here.
    if (!std::freopen("/dev/null", "w", stdout)) return;
}

inline CHistogram& Model()
{
    static AnsweringHost host;
    static CHistogram* model = [] {
        vdcore::SetUiHost(&host);
        auto* h = new CHistogram();
        h->ResetData();
        return h;
    }();
    return *model;
}

// What a finished load must leave: valid curves that fit their buffers.
inline void CheckModel(const CHistogram& h)
{
    for (int s = 0; s < kCurveSlots; ++s) {
        if (!h.m_CurveValid[s].bValid) continue;
        if (h.m_Curves[s].nBins < 0 || h.m_Curves[s].nBins > kHistoBins || !h.m_pBins[s]) __builtin_trap();
    }
}

} // namespace vdfuzz
