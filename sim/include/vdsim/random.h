#pragma once
// A small, fast, seedable generator: the simulation must be reproducible for a
// given seed and cheap enough to keep up with the board's top rate.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vdsim
{

class Rng
{
  public:
    explicit Rng(std::uint64_t seed = 1) { reseed(seed); }
    void reseed(std::uint64_t seed)
    {
        std::uint64_t x = seed;
        const std::uint64_t hi = splitmix(x), lo = splitmix(x);
        state_ = static_cast<unsigned __int128>(hi) << 64 | (lo | 1); // odd: the full period
    }
    // A multiplicative congruential generator on 128 bits, taking the upper
    // half: one multiplication per number, and every bit of it usable.
    std::uint64_t next()
    {
        state_ *= 0xDA942042E4DD58B5ull;
        return static_cast<std::uint64_t>(state_ >> 64);
    }
    // Uniform in (0, 1]: never 0, so its logarithm is finite.
    double uniformOpen() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double exponential() { return -std::log(uniformOpen()); }
    double normal()
    {
        const double u = uniformOpen(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    // Poisson count; a normal approximation for large means.
    std::uint64_t poisson(double mean)
    {
        if (mean <= 0) return 0;
        if (mean > 50) {
            const double x = std::floor(mean + std::sqrt(mean) * normal() + 0.5);
            return x < 0 ? 0 : static_cast<std::uint64_t>(x);
        }
        const double limit = std::exp(-mean);
        double p = uniform();
        std::uint64_t k = 0;
        while (p > limit) {
            p *= uniform();
            ++k;
        }
        return k;
    }

    static std::uint64_t splitmix(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b)
    {
        std::uint64_t x = a ^ (b * 0xD6E8FEB86659FD93ull);
        return splitmix(x);
    }

  private:
    unsigned __int128 state_;
};

typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef float F32x8 __attribute__((vector_size(32)));

// Eight generators side by side (xoshiro128++ per lane): one AVX2 register
// per state word, or two SSE/NEON registers where the core has no more; the
// numbers are the same either way. Always inlined and passed by reference,
// so that the code follows the target of its caller (wide vectors passed by
// value would depend on the target's ABI).
class LaneRng
{
  public:
    explicit LaneRng(std::uint64_t seed = 1) { reseed(seed); }
    void reseed(std::uint64_t seed)
    {
        std::uint64_t x = seed;
        for (int lane = 0; lane < 8; ++lane) {
            const std::uint64_t a = Rng::splitmix(x), b = Rng::splitmix(x);
            s0_[lane] = static_cast<std::uint32_t>(a);
            s1_[lane] = static_cast<std::uint32_t>(a >> 32);
            s2_[lane] = static_cast<std::uint32_t>(b);
            s3_[lane] = static_cast<std::uint32_t>(b >> 32) | 1; // never all zero
        }
    }
    [[gnu::always_inline]] inline void next(U32x8& result)
    {
        const U32x8 sum = s0_ + s3_;
        result = ((sum << 7) | (sum >> 25)) + s0_;
        const U32x8 t = s1_ << 9;
        s2_ ^= s0_;
        s3_ ^= s1_;
        s1_ ^= s2_;
        s0_ ^= s3_;
        s2_ ^= t;
        s3_ = (s3_ << 11) | (s3_ >> 21);
    }

  private:
    U32x8 s0_, s1_, s2_, s3_;
};

// Exponential variates (mean 1) from random words, lane by lane, without a
// branch or a table: -ln u for u = (odd 31-bit number) / 2^31. With u = 2^k m,
// m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s) for s = (m - 1) / (m + 1), |s|
// below 0.172, whose series to s^7 is within 3e-8. The largest value, 21.5,
// cuts off a share of 5e-10 of the tail. Single-precision operations only,
// none fused: every vector width and core gives the same value in each lane.
[[gnu::always_inline]] inline void Exponential8(const U32x8& r, F32x8& out)
{
    const I32x8 odd = (I32x8)((r >> 1) | 1);
    const F32x8 u = __builtin_convertvector(odd, F32x8) * 0x1.0p-31f;
    const I32x8 bits = (I32x8)u;
    const I32x8 k = (bits - 0x3F3504F3) >> 23; // arithmetic: the exponent that leaves m in the range
    const F32x8 m = (F32x8)((U32x8)bits - ((U32x8)k << 23));
    const F32x8 s = (m - 1.0f) / (m + 1.0f);
    const F32x8 s2 = s * s;
    F32x8 p = s2 * (-2.0f / 7) + (-2.0f / 5);
    p = p * s2 + (-2.0f / 3);
    p = p * s2 - 2.0f;
    out = s * p + __builtin_convertvector(k, F32x8) * -0.69314718f;
}

} // namespace vdsim
