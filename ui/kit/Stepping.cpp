/*
 * Computes the next value for an arrow step, either by a fixed delta, along a grid whose spacing
 * follows the value's decade, or by whole decades. The functions keep no state. The integer
 * versions find the decade by repeated multiplication and saturate at the 64-bit maximum, while
 * the floating-point one uses logarithms and a small tolerance for rounding.
 */
#include "Stepping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdui
{

namespace
{
constexpr double kEpsilon = 1.0 / (1 << 23); // the rounding the float fields allow

std::uint64_t Pow10(int n)
{
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// The largest power of ten not above v (v >= 1) and its exponent.
std::uint64_t Decade(std::uint64_t v, int* exponent = nullptr)
{
    std::uint64_t p = 1;
    int e = 0;
    // Comparing with v / 10 keeps p * 10 from overflowing; the largest result is 10^19. For v = 0
    // the loop does not run and p stays 1.
    while (p <= v / 10) {
        p *= 10;
        ++e;
    }
    if (exponent) *exponent = e;
    return p;
}
} // namespace

std::uint64_t DecadeOf(std::uint64_t v)
{
    return Decade(v);
}

Stepped<std::int64_t> StepClamped(std::int64_t value, std::int64_t delta, std::int64_t lo, std::int64_t hi)
{
    // In 128 bits nothing wraps before the clamp.
    const __int128 v = static_cast<__int128>(value) + delta;
    if (v < lo) return {lo, true};
    if (v > hi) return {hi, true};
    return {static_cast<std::int64_t>(v), false};
}

Stepped<double> DecadeStep(double value, int direction, double origin, double lo, double hi)
{
    bool corrected = false;
    double v = value;
    // The logarithm below needs a finite value above zero.
    if (!std::isfinite(v) || v < lo || v > hi || v <= 0) {
        v = std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
        if (v <= 0) v = std::max(lo, std::numeric_limits<double>::min());
        corrected = true;
    }
    const long double s = std::pow(10.0L, std::floor(std::log10(static_cast<long double>(v))));
    long double next;
    if (direction > 0) {
        // A value within the tolerance of the next decade, such as 9.99999999, already takes that
        // decade's step. From 15 with origin 0 the step is 10, k is 2 and the result 20; with
        // origin 1 it is 21.
        const long double step = (10 * s <= v + kEpsilon) ? 10 * s : s;
        if (origin > v + kEpsilon) {
            next = origin;
        } else {
            const long double k = std::floor((v + kEpsilon - origin) / step) + 1;
            next = origin + k * step;
        }
    } else {
        // At a power of ten the step is a tenth of it, so 100 goes to 90. From 15 the step is 10,
        // floorValue is just under 5, k is 1 and the result 10.
        const long double step = (s >= v - kEpsilon) ? s / 10 : s;
        const long double floorValue = v - step - kEpsilon;
        if (floorValue <= origin) {
            next = origin;
        } else {
            const long double k = std::ceil((floorValue - origin) / step);
            next = origin + std::max<long double>(k, 1) * step;
        }
    }
    double out = static_cast<double>(next);
    if (out < lo) out = lo, corrected = true;
    if (out > hi) out = hi, corrected = true;
    return {out, corrected};
}

std::uint64_t GridStepLinear(std::uint64_t value, int direction)
{
    if (direction > 0) {
        if (value == 0) return 1;
        const std::uint64_t p = Decade(value);
        const std::uint64_t next = (value / p + 1) * p;
        // Above 10^19 the product can wrap to a smaller number, which is how the overflow is
        // noticed.
        return next < value ? std::numeric_limits<std::uint64_t>::max() : next;
    }
    if (value == 0) return 0;
    std::uint64_t p = Decade(value);
    // 100 must step by 10, not by 100. Taking 1 off before the division then gives 99 / 10 * 10 =
    // 90, and 15 gives 14 / 10 * 10 = 10.
    if (value % p == 0 && value / p == 1) p = p > 1 ? p / 10 : 1;
    if (value == 1) return 0;
    return (value - 1) / p * p;
}

std::uint64_t DecadeStepLog(std::uint64_t value, int direction)
{
    if (value == 0) return direction > 0 ? 1 : 0;
    int e = 0;
    const std::uint64_t p = Decade(value, &e);
    // 10^20 does not fit in 64 bits.
    if (direction > 0) return e >= 19 ? std::numeric_limits<std::uint64_t>::max() : Pow10(e + 1);
    // ceil(log10 v) - 1: a power of ten steps down one decade, anything else to its own.
    if (value == p) return e == 0 ? 0 : Pow10(e - 1);
    return p;
}

} // namespace vdui
