#pragma once
// The control panel's arithmetic as pure functions: the resolution of a binning code, the
// rounding of shown resolutions, the sync divider's combo entry, the trigger-output period
// in ns, and the steps of the offset and block arrows.
#include "Stepping.h"

#include <cstdint>

namespace vdui
{

// x rounded to n significant digits counted from the integer part: values below 10 keep n
// decimals, 10..99 n - 1, and so on.
double RoundToSignificant(double x, int digits);

// The resolution shown for binning code i on a board of that base resolution (ps): ns
// below 1000 ps, else µs, rounded to 4 significant digits.
double ResolutionForBinning(double basePs, int code);

// The divider combo's entries are 1, 2, 4 and 8: the entry of a divider, any other value
// clamped to the nearest entry (16 shows as 8).
inline constexpr int kDividerEntries = 4;
int DividerComboIndex(int divider);

// The trigger-output period in whole ns of a period in µs, rounded (0.7 µs is 700 ns).
std::int32_t TriggerPeriodNs(double us);

// A channel offset's arrow: the next multiple of the integer part of the base resolution
// (ps) in the step's direction; by 1 when that part is 0 (no board); clamped to
// -99999..99999.
Stepped<std::int64_t> ChannelOffsetStep(std::int64_t value, int delta, double basePs);

// The memory block's arrow with `channels` inputs (at least 1): rounded down to a multiple
// of them, moved by one multiple, and clamped to 0 and the last multiple not above 511 (the
// block that Apply takes).
inline constexpr int kLastBlock = 511;
Stepped<std::int64_t> BlockStep(std::int64_t block, int delta, int channels);
// The block Apply takes: rounded down to a multiple of the inputs.
int BlockForChannels(int block, int channels);

} // namespace vdui
