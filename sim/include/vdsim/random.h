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

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::int32_t I32x4 __attribute__((vector_size(16)));
typedef float F32x4 __attribute__((vector_size(16)));

// Four generators side by side (xoshiro128++ per lane), in the vector
// registers of any x86-64 or ARM core: four numbers for the work of one.
class LaneRng
{
  public:
    using U4 = U32x4;
    explicit LaneRng(std::uint64_t seed = 1) { reseed(seed); }
    void reseed(std::uint64_t seed)
    {
        std::uint64_t x = seed;
        for (int lane = 0; lane < 4; ++lane) {
            const std::uint64_t a = Rng::splitmix(x), b = Rng::splitmix(x);
            s0_[lane] = static_cast<std::uint32_t>(a);
            s1_[lane] = static_cast<std::uint32_t>(a >> 32);
            s2_[lane] = static_cast<std::uint32_t>(b);
            s3_[lane] = static_cast<std::uint32_t>(b >> 32) | 1; // never all zero
        }
    }
    U4 next()
    {
        const U4 sum = s0_ + s3_;
        const U4 result = ((sum << 7) | (sum >> 25)) + s0_;
        const U4 t = s1_ << 9;
        s2_ ^= s0_;
        s3_ ^= s1_;
        s1_ ^= s2_;
        s0_ ^= s3_;
        s2_ ^= t;
        s3_ = (s3_ << 11) | (s3_ >> 21);
        return result;
    }

  private:
    U4 s0_, s1_, s2_, s3_;
};

typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef float F32x8 __attribute__((vector_size(32)));

// Exponential variates (mean 1) from random words, lane by lane, without a
// branch or a table: -ln u for u = (odd 31-bit number) / 2^31, the logarithm
// by exponent and mantissa with a polynomial (float precision). The largest
// value, 21.5, cuts off a share of 5e-10 of the tail. Any vector width gives
// the same value in each lane (no fused multiply-add).
// (By reference: wide vectors passed by value would depend on the target's ABI.)
template <class U, class I, class F> [[gnu::always_inline]] inline void ExponentialN(const U& r, F& out)
{
    const I odd = (I)((r >> 1) | 1);
    const F u = __builtin_convertvector(odd, F) * 0x1.0p-31f;
    // u = 2^e m with m in [0.5, 1); then m in [sqrt(1/2), sqrt(2)) as 1 + x.
    const I bits = (I)u;
    I e = ((bits >> 23) & 0xFF) - 126;
    const F m = (F)((bits & 0x007FFFFF) | 0x3F000000);
    const I low = m < 0.70710678f; // all ones where m is below sqrt(1/2)
    e += low;                      // -1 there
    const F x = (F)(((I)(m + m) & low) | ((I)m & ~low)) - 1.0f;
    const F z = x * x;
    F y = x * 7.0376836292E-2f - 1.1514610310E-1f;
    y = y * x + 1.1676998740E-1f;
    y = y * x - 1.2420140846E-1f;
    y = y * x + 1.4249322787E-1f;
    y = y * x - 1.6668057665E-1f;
    y = y * x + 2.0000714765E-1f;
    y = y * x - 2.4999993993E-1f;
    y = y * x + 3.3333331174E-1f;
    const F fe = __builtin_convertvector(e, F);
    y = y * x * z - 2.12194440e-4f * fe - 0.5f * z;
    out = -(x + y + 0.693359375f * fe);
}

// Four of them, in the vector registers of any x86-64 or ARM core.
inline F32x4 Exponential4(U32x4 r)
{
    F32x4 e;
    ExponentialN<U32x4, I32x4, F32x4>(r, e);
    return e;
}

} // namespace vdsim
