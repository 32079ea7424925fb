#pragma once
// The warning word: which rates and settings do not suit each other. Pure
// functions of the values the device record holds, so they can be checked
// without a board.
#include <cstddef>
#include <cstdint>

namespace vd470
{

struct WarningInputs {
    int measMode = 0;    // 0, 2, 3 or 8
    int modelCode = 0;   // 1 constant-fraction, 2 edge-trigger
    int timingMode = 0;  // 0 or 1
    int syncRate = 0;    // counts per second, as last read
    int syncDivider = 0; // 1, 2, 4, 8; 0 while never set
    int numChannels = 0; // input channels
    int inputRates[2] = {0, 0};
    double baseResolutionPs = 0;
    int binning = 0;
    int histoLen = 0; // bins
    int offsetNs = 0;
    bool countsDropped = false;
};

// The bits of the computation (not yet ORed into the accumulated word).
std::uint32_t ComputeWarnings(const WarningInputs& in);

// Appends the text of every known bit of `warnings`, in the display order,
// into `out` (capacity `size` bytes, always zero-terminated when size > 0).
// Returns 0, or -20 when the texts would not fit.
int FormatWarningsText(std::uint32_t warnings, char* out, std::size_t size);

// The sync divider that the rate computations divide by: a divider that was
// never set is 0, and the board then runs with its reset code 0, that is 1.
inline int EffectiveSyncDivider(int divider)
{
    return divider >= 1 ? divider : 1;
}

} // namespace vd470
