/*
 * Turns time offsets into register codes and moves extreme trigger values inward for certain
 * firmware. It works on its arguments alone.
 */
#include "settings_internal.h"

#include <cmath>

namespace vd470
{

std::uint32_t ChannelOffsetField(int offsetPs, double baseResolutionPs)
{
    const auto code = static_cast<std::int64_t>(std::floor(offsetPs / baseResolutionPs));
    // An offset of -25 at resolution 10 floors to -3 and gives 0xFFFD.
    return static_cast<std::uint32_t>(code + 0x10000) & 0x1FFFFu;
}

bool HistoOffsetCode(int offsetNs, double baseResolutionPs, std::uint32_t& code)
{
    const double v = std::floor(static_cast<double>(offsetNs) * 1000.0 / baseResolutionPs);
    // The negated test also refuses NaN, which 0 over 0 yields.
    if (!(v >= 0 && v <= 4294967295.0)) return false;
    code = static_cast<std::uint32_t>(v);
    return true;
}

void AdjustCfdForFirmware(int fwMajor, int fwMinor, int& level, int& zeroCross)
{
    if (fwMajor != 1 || fwMinor >= 4) return;
    if (zeroCross == -40) zeroCross = -39;
    if (level == -1200) level = -1199;
}

} // namespace vd470
