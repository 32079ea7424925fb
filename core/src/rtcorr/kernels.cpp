#include "engine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rtcorr::engine
{

namespace
{

// From c on, the index of the first entry not below tau; the entries are in order and end
// with eight sentinels above every tau.
inline std::uint64_t CountBelow(const std::int32_t* T, std::uint64_t c, std::int32_t tau)
{
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi32(tau);
    for (;;) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + c));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + c + 4));
        const unsigned m0 = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tv, x0))));
        const unsigned m1 = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tv, x1))));
        const unsigned k = static_cast<unsigned>(__builtin_ctz(~(m0 | (m1 << 4))));
        c += k;
        if (k < 8) return c;
    }
#else
    while (T[c] < tau)
        ++c;
    return c;
#endif
}

// One run of photons against kWays boundaries in one pass for both routes: each pointer moved
// on once per photon, the counts before it added to the sums of the photon's routes (fm holds
// per photon an all-ones mask for route A and one for route B).
template <bool kOneRouteEach, class Step>
inline __attribute__((always_inline)) void
GroupBoth(Step step, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm, std::size_t a0,
          std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* accA,
          std::uint64_t* accB)
{
    std::uint64_t cc[kWays], sa[kWays], sb[kWays];
    for (int u = 0; u < kWays; ++u) {
        cc[u] = c[u];
        sa[u] = accA[u];
        sb[u] = accB[u];
    }
    for (std::size_t t = a0; t < a1; ++t) {
        // A biased time plus a lag is the biased sum.
        const std::uint32_t tb = static_cast<std::uint32_t>(T[t]);
        const std::uint64_t fa = fm[2 * (t - a0)], fb = fm[2 * (t - a0) + 1];
#pragma GCC unroll 16
        for (int u = 0; u < kWays; ++u) {
            cc[u] = step(cc[u], static_cast<std::int32_t>(tb + lp1[u]));
            const std::uint64_t v = AB[cc[u]];
            sa[u] += v & fa;
            // Where each photon is of one route exactly, B's sums are all sums less A's.
            sb[u] += kOneRouteEach ? v : v & fb;
        }
    }
    for (int u = 0; u < kWays; ++u) {
        c[u] = cc[u];
        accA[u] = sa[u];
        accB[u] = kOneRouteEach ? sb[u] - sa[u] : sb[u];
    }
}

} // namespace

void Group(bool oneRouteEach, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm,
           std::size_t a0, std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* accA,
           std::uint64_t* accB)
{
    auto step = [T](std::uint64_t cu, std::int32_t tau) { return CountBelow(T, cu, tau); };
    if (oneRouteEach)
        GroupBoth<true>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
    else
        GroupBoth<false>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
}

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return has;
}

// The same with eight times compared at once.
__attribute__((target("avx2,bmi"))) void GroupAvx2(bool oneRouteEach, const std::int32_t* T,
                                                   const std::uint64_t* AB, const std::uint64_t* fm,
                                                   std::size_t a0, std::size_t a1, const std::uint32_t* lp1,
                                                   std::uint64_t* c, std::uint64_t* accA, std::uint64_t* accB)
{
    auto step = [T](std::uint64_t cu, std::int32_t tau) __attribute__((target("avx2,bmi")))
    {
        const __m256i tv = _mm256_set1_epi32(tau);
        for (;;) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T + cu));
            const unsigned m =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(tv, x))));
            const unsigned k = _tzcnt_u32(~m);
            cu += k;
            if (k < 8) return cu;
        }
    };
    if (oneRouteEach)
        GroupBoth<true>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
    else
        GroupBoth<false>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
}
#endif

} // namespace rtcorr::engine
