#include "ControlPanelRules.h"

#include <algorithm>
#include <cmath>

namespace vdui
{

namespace
{
constexpr std::int64_t kOffsetLimit = 99999;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

} // namespace

double RoundToSignificant(double x, int digits)
{
    const double k = std::trunc(std::fabs(x));
    const int m = k > 0 ? static_cast<int>(std::floor(std::log10(k))) : 0;
    const double e = std::pow(10.0, m - digits);
    return std::floor(x / e + 0.5) * e;
}

double ResolutionForBinning(double basePs, int code)
{
    const double scale = basePs < 1000 ? 0.001 : 0.000001;
    return RoundToSignificant(basePs * std::ldexp(1.0, code) * scale, 4);
}

int DividerComboIndex(int divider)
{
    // A stored divider the board never took (16, or a hand-edited value) selects an entry
    // all the same: with none selected, the next apply would shift 1 by -1.
    int index = 0;
    while (index < kDividerEntries - 1 && (1 << (index + 1)) <= divider)
        ++index;
    return index;
}

std::int32_t TriggerPeriodNs(double us)
{
    // Rounded, not truncated: 0.7 µs in a float is 699.99998 ns.
    return static_cast<std::int32_t>(std::llround(us * 1000.0));
}

Stepped<std::int64_t> ChannelOffsetStep(std::int64_t value, int delta, double basePs)
{
    // Below 1 ps (no board: 0) every whole ps is on the grid.
    const std::int64_t grid = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(basePs)));
    // The first multiple of the grid strictly beyond the value, in the step's direction.
    const std::int64_t next = delta > 0 ? (FloorDiv(value, grid) + 1) * grid : (-FloorDiv(-value, grid) - 1) * grid;
    return StepClamped(next, 0, -kOffsetLimit, kOffsetLimit);
}

int BlockForChannels(int block, int channels)
{
    const int c = std::max(1, channels);
    return block / c * c;
}

Stepped<std::int64_t> BlockStep(std::int64_t block, int delta, int channels)
{
    const int c = std::max(1, channels);
    // The last block Apply can take with these inputs.
    const std::int64_t top = kLastBlock / c * c;
    const std::int64_t base = std::clamp<std::int64_t>(block, 0, kLastBlock) / c * c;
    return StepClamped(base, static_cast<std::int64_t>(c) * (delta > 0 ? 1 : -1), 0, top);
}

} // namespace vdui
