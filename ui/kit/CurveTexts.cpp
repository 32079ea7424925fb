/*
 * Turns the numeric mode, sub-mode and stop codes of a measurement into text for the screen and
 * for printing. Both kinds of output read the same two tables through FindSubMode and
 * FindStopReason, which return null for a code without a name. The callers then fall back to the
 * number itself: the screen texts show "Code 7", the printed lines the bare 7.
 */
#include "CurveTexts.h"

#include <array>

namespace vdui
{
namespace
{

// The two texts are kept apart because they can differ: -11 is shown as "Invalid data" but printed
// as "Invalid Data".
struct StopReason {
    int code;
    const char* shown;
    const char* printed; // after "Stop Reason = "
};

// The codes a run ends with; 3 and -3 both mean a stop on error.
constexpr std::array<StopReason, 17> kStopReasons{{
    {0, "Time over", "Time over"},
    {1, "User stop", "User stop"},
    {2, "Overflow", "Overflow"},
    {3, "Stop on error", "Stop on error"},
    {-1, "Unset error", "Unset error"},
    {-2, "Fifo overrun", "Fifo overrun"},
    {-3, "Stop on error", "Stop on error"},
    {-4, "API ret error", "API ret error"},
    {-5, "File I/O error", "File I/O error"},
    {-6, "Out of memory", "Out of memory"},
    {-7, "Power down", "Power down"},
    {-8, "SYSERROR", "SYSERROR"},
    {-9, "Data xfer fail", "Data xfer fail"},
    {-10, "Slow storage", "Slow storage"},
    {-11, "Invalid data", "Invalid Data"},
    {-12, "Reference clock lost", "Reference clock lost"},
    {-13, "Sync signal lost", "Sync signal lost"},
}};

// Searches by value because the codes run below zero and cannot serve as indexes.
const StopReason* FindStopReason(int code)
{
    for (const auto& r : kStopReasons)
        if (r.code == code)
            return &r;
    return nullptr;
}

struct ModeNames {
    int mode;
    const char* name;
    // Sub-mode names by code; nullptr where that code has none.
    std::array<const char*, 4> subModes;
};

// Rows must stay in mode order from 0 to 3: the lookups use the mode as the row index and do not
// read the mode field.
constexpr std::array<ModeNames, 4> kModes{{
    {0, "Interactive", {"Oscilloscope", "Integration", "TRES", nullptr}},
    {1, "Continuous", {"Internal Clk.", "External Clk.", nullptr, nullptr}},
    {2, "T2", {"T2 Timed", nullptr, nullptr, "T2 Imaging"}},
    {3, "T3", {"T3 Timed", nullptr, nullptr, "T3 Imaging"}},
}};

// Null covers both a code out of range and a gap in the table, such as mode 2 with sub-mode 1.
const char* FindSubMode(int mode, int subMode)
{
    if (mode < 0 || mode > 3 || subMode < 0 || subMode > 3)
        return nullptr;
    return kModes[static_cast<std::size_t>(mode)].subModes[static_cast<std::size_t>(subMode)];
}

QString Code(int n) { return QStringLiteral("Code %1").arg(n); }

} // namespace

// True for the pair the table names "External Clk.".
bool RunTimesNotApplicable(int mode, int subMode) { return mode == 1 && subMode == 1; }

QString MeasModeText(int mode)
{
    if (mode < 0 || mode > 3)
        return Code(mode);
    return QString::fromLatin1(kModes[static_cast<std::size_t>(mode)].name);
}

QString SubModeText(int mode, int subMode)
{
    const char* name = FindSubMode(mode, subMode);
    return name ? QString::fromLatin1(name) : Code(subMode);
}

QString StopReasonText(int code)
{
    const StopReason* r = FindStopReason(code);
    return r ? QString::fromLatin1(r->shown) : Code(code);
}

QStringList PrintedModeLines(int mode, int subMode)
{
    const QString modeLine = QStringLiteral("Measurement Mode = ");
    // An unknown mode has no table row, so both lines carry plain numbers, even for a sub-mode
    // code that has a name elsewhere.
    if (mode < 0 || mode > 3)
        return {modeLine + QString::number(mode), QStringLiteral("Submode = %1").arg(subMode)};
    const char* name = FindSubMode(mode, subMode);
    // The continuous mode's unnamed sub-modes have always been printed with two blanks.
    const QString unnamed = mode == 1 ? QStringLiteral("Submode =  %1") : QStringLiteral("Submode = %1");
    // Mode 1 with sub-mode 2 has no name and gives "Submode =  2"; mode 2 with sub-mode 1 gives
    // "Submode = 1".
    return {modeLine + MeasModeText(mode),
            name ? QStringLiteral("Submode = ") + QString::fromLatin1(name) : unnamed.arg(subMode)};
}

QString PrintedStopReason(int code)
{
    const StopReason* r = FindStopReason(code);
    return QStringLiteral("Stop Reason = ") + (r ? QString::fromLatin1(r->printed) : QString::number(code));
}

} // namespace vdui
