#pragma once
// A small, fast, seedable generator: the simulation must be reproducible for a
// given seed and cheap enough to keep up with the board's top rate.
#include <cmath>
#include <cstdint>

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

// Exponential variates by the ziggurat method (256 layers): nearly always one
// table look-up and a multiplication, no logarithm.
class ExponentialZiggurat
{
  public:
    ExponentialZiggurat()
    {
        const double m2 = 4294967296.0;
        double de = 7.69711747013104972, te = de;
        const double ve = 3.949659822581572e-3;
        const double q = ve / std::exp(-de);
        k_[0] = static_cast<std::uint32_t>((de / q) * m2);
        k_[1] = 0;
        w_[0] = q / m2;
        w_[255] = de / m2;
        f_[0] = 1.0;
        f_[255] = std::exp(-de);
        for (int i = 254; i >= 1; --i) {
            de = -std::log(ve / de + std::exp(-de));
            k_[i + 1] = static_cast<std::uint32_t>((de / te) * m2);
            te = de;
            f_[i] = std::exp(-de);
            w_[i] = de / m2;
        }
    }
    // One variate from the 40 low bits of `bits` (layer and position); the
    // rare slow path draws more from rng.
    double operator()(std::uint64_t bits, Rng& rng) const
    {
        const unsigned layer = static_cast<unsigned>(bits & 0xFF);
        const std::uint32_t j = static_cast<std::uint32_t>(bits >> 8);
        if (j < k_[layer]) [[likely]]
            return j * w_[layer];
        return slow(layer, j, rng);
    }

  private:
    [[gnu::noinline]] double slow(unsigned layer, std::uint32_t j, Rng& rng) const
    {
        for (;;) {
            if (layer == 0) return 7.69711747013104972 - std::log(rng.uniformOpen());
            const double x = j * w_[layer];
            if (f_[layer] + rng.uniform() * (f_[layer - 1] - f_[layer]) < std::exp(-x)) return x;
            const std::uint64_t r = rng.next();
            layer = static_cast<unsigned>(r & 0xFF);
            j = static_cast<std::uint32_t>(r >> 8);
            if (j < k_[layer]) return j * w_[layer];
        }
    }

    std::uint32_t k_[256];
    double w_[256], f_[256];
};

} // namespace vdsim
