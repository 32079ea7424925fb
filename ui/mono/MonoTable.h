#pragma once
// The monochromator module's functions as the program calls them: one entry per
// bound export. The loaded module fills the table (CMonoDll); a test fills it with
// scripted functions, so the scan runs without the module and without time.
// Every entry is set; an entry of a module that is not loaded answers kMonoNotLoaded.
#include <functional>

namespace vdui
{

inline constexpr int kMonoNotLoaded = -65535; // -0xFFFF
inline constexpr int kMonoNameBuffer = 256;
inline constexpr int kMonoStatusBuffer = 4096;

struct MonoTable {
    std::function<int(int mode)> SetTestMode;
    std::function<int(int* width, int* height)> GetSize;
    std::function<int(int left, int top)> ShowDlg;
    std::function<int()> HideDlg;
    std::function<int(int a, int b, int c, int* x, int* y)> DockDlg;
    std::function<int(const char* fileName, int maxCurves)> Configure;
    std::function<int(int* curve, float* position, float* param2, float* param3)> NextPos;
    std::function<int()> StopScan;
    std::function<int()> Rewind;
    std::function<int(char* buffer)> GetName;                            // kMonoNameBuffer bytes
    std::function<int(char* buffer)> GetVersion;                         // kMonoNameBuffer bytes
    std::function<int(int index, char* unit, char* label)> GetUnitLabel; // kMonoNameBuffer each
    std::function<int(char* buffer)> GetStatusString;                    // kMonoStatusBuffer bytes
    std::function<int(int* count)> GetCurveNumber;
    std::function<int(int index, float* start, float* step, float* stop)> GetStartStepStop;
    std::function<int(const char* fileName)> SetHelpFile;
};

// A table whose every entry answers kMonoNotLoaded without calling anything;
// GetStatusString also says so in its buffer.
MonoTable NotLoadedTable();

} // namespace vdui
