/*
 * Scales the base resolution by the binning and reduces three sync period readings to one value,
 * so that a single stray reading does not distort the result.
 */
#include "rates_calc.h"

#include <cmath>

namespace vd470
{

std::uint64_t SyncPeriodMean(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    constexpr std::uint64_t kMaxSpread = 2000000000u;
    const std::uint64_t pairs[3][2] = {{a, b}, {b, c}, {c, a}};
    int best = -1;
    std::uint64_t bestDiff = 0;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t x = pairs[i][0], y = pairs[i][1];
        const std::uint64_t diff = x > y ? x - y : y - x;
        if (diff >= kMaxSpread) continue;
        // The strict comparison keeps the earlier pair on a tie: 100, 102 and 104 differ by 2, 2
        // and 4, giving 101.
        if (best < 0 || diff < bestDiff) {
            best = i;
            bestDiff = diff;
        }
    }
    if (best < 0) return 0;
    return (pairs[best][0] + pairs[best][1]) / 2;
}

double ResolutionPs(double baseResolutionPs, int binning)
{
    return baseResolutionPs * std::ldexp(1.0, binning);
}

} // namespace vd470
