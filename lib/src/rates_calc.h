#pragma once
// Arithmetic of the rate meters and the sync period counter.
#include <cstdint>

namespace vd470
{

// A rate meter counts per 0.1 s in bits 0..25.
inline std::int32_t RateFromRegister(std::uint32_t reg)
{
    return static_cast<std::int32_t>(reg & 0x3FFFFFFu) * 10;
}

// One reading of the 36-bit sync period counter: first word, plus bits 0..3
// of the second word as bits 32..35.
inline std::uint64_t SyncPeriodReading(std::uint32_t low, std::uint32_t high)
{
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high & 0xFu) << 32);
}

// Of three readings, the mean of the closest pair (earlier pair on a tie)
// whose difference is below 2,000,000,000; 0 when no pair is that close.
std::uint64_t SyncPeriodMean(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Resolution in ps: base resolution times 2 to the power of binning.
double ResolutionPs(double baseResolutionPs, int binning);

} // namespace vd470
