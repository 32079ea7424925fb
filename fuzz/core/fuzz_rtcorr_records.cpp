// The correlator's record decoding on any records: the first byte picks the format, the
// second the divisor, the rest are the 32-bit records. The decoder's time line must never run
// backwards over an overflow, and the engine must take whatever it decodes.
#include "rtcorr/corr_common.h"
#include "vdcore/rtcorr.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct Outputs {
    double lag[kRtCorrMaxLags], g[4][kRtCorrMaxLags], start, span;
    std::uint64_t a, b;
    int trace[16], mask = 0xFF, total;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const int format = data[0] % 5;
    const std::uint32_t divisor = 1u + data[1] % 7u;
    std::vector<std::uint32_t> rec((size - 2) / 4);
    if (!rec.empty()) std::memcpy(rec.data(), data + 2, rec.size() * 4);

    rtcorr::Clock clock;
    std::uint64_t overflow = 0, photons = 0;
    rtcorr::Decode(format, divisor, rec.data(), static_cast<int>(rec.size()), clock,
                   [&](bool photon, std::uint64_t t, std::uint32_t bit) {
                       if (clock.overflow < overflow) __builtin_trap();
                       if (bit & (bit - 1)) __builtin_trap(); // one channel at most
                       if (photon) {
                           ++photons;
                           if (t < overflow / divisor) __builtin_trap();
                       } else if (bit != 0) {
                           __builtin_trap();
                       }
                       overflow = clock.overflow;
                   });

    static Outputs o;
    static const bool once = [] {
        RtCorr_SetComputeThreads(1);
        return true;
    }();
    (void)once;
    if (RtCorr_Setup(kRtCorrFlagTrace | kRtCorrFlagCorrelate, format, divisor, 1e-6, o.lag, o.g[0], o.g[1],
                     o.g[2], o.g[3], &o.start, &o.span, &o.a, &o.b, 2, 0x1FF, 0x0F0, o.trace, 16, 7, &o.mask,
                     &o.total) < 0)
        __builtin_trap();
    RtCorr_RequestReset();
    const int half = static_cast<int>(rec.size() / 2);
    RtCorr_Feed(rec.data(), half);
    RtCorr_Feed(rec.data() + half, static_cast<int>(rec.size()) - half);
    RtCorr_Wait();
    std::uint64_t nA = 0, nB = 0;
    RtCorr_ReadSums(nullptr, nullptr, nullptr, nullptr, &nA, &nB);
    // The reset takes effect with the first records fed; without any the counts stay.
    if (!rec.empty() && (nA > photons || nB > photons)) __builtin_trap();
    return 0;
}
