#pragma once
// The stepping rules of the program's up-down arrows, as pure functions: the new value
// and whether the step had to be corrected (the caller beeps then).
#include <cstdint>

namespace vdui
{

template <typename T> struct Stepped {
    T value;
    bool corrected = false; // clamped or refused: beep
};

// value + delta, clamped to lo..hi.
Stepped<std::int64_t> StepClamped(std::int64_t value, std::int64_t delta, std::int64_t lo, std::int64_t hi);

// One decade step on a grid starting at `origin` (0 or 1): up to the next multiple of the
// value's decade (of ten times it at a power of ten), down likewise; the result clamped to
// lo..hi. A value that is not finite, not above zero or outside lo..hi is clamped into the
// range first (and counts as corrected), so a step always ends.
Stepped<double> DecadeStep(double value, int direction, double origin, double lo, double hi);

// One step along the 1-2-...-9 x 10^n grid (9 to 10, 10 to 20, 15 to 20 up; 100 to 90,
// 15 to 10, 10 to 9, 1 to 0 down; 0 stays 0 down), in 64 bits.
std::uint64_t GridStepLinear(std::uint64_t value, int direction);

// The largest power of ten not above v (1 for 0 and 1).
std::uint64_t DecadeOf(std::uint64_t v);

// One decade on a logarithmic axis: up 10^(floor(log10 v) + 1), down 10^(ceil(log10 v) - 1);
// a step down from 1 or up from 0 is given by the caller's rule for that limit.
std::uint64_t DecadeStepLog(std::uint64_t value, int direction);

} // namespace vdui
