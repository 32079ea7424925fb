/*
 * Moves one axis limit by one grid step or decade and then corrects it against the opposite limit
 * and the ends of the range. StepAxisValue picks one of four helpers by field and axis kind; each
 * changes only the limit being stepped and returns true when it had to correct the result.
 * SanitizeAxes is separate and repairs whole pairs that come from elsewhere.
 */
#include "AxisRules.h"

#include "Stepping.h"

namespace vdui
{

namespace
{

// A stored limit outside 0..top steps from the nearest end.
std::uint64_t Unsigned(std::int64_t v)
{
    return static_cast<std::uint64_t>(v < 0 ? 0 : v > kAxisTop ? kAxisTop : v);
}

bool StepMaximumLinear(std::int64_t& max, std::int64_t min, int d)
{
    std::uint64_t next = GridStepLinear(Unsigned(max), d);
    bool corrected = false;
    if (next > static_cast<std::uint64_t>(kAxisTop)) {
        next = kAxisTop;
        corrected = true;
    }
    std::int64_t v = static_cast<std::int64_t>(next);
    // With a minimum of 500, a step down that lands on 500 or less gives 501.
    if (v <= min) {
        v = min + 1;
        corrected = true;
    }
    max = v;
    return corrected;
}

bool StepMinimumLinear(std::int64_t& min, std::int64_t max, int d)
{
    std::int64_t v = static_cast<std::int64_t>(GridStepLinear(Unsigned(min), d));
    bool corrected = false;
    if (v >= max) {
        v = max - 1;
        corrected = true;
    }
    // This check must come last: with a maximum of 0 the one above yields -1, which is lifted to 0
    // here.
    if (v < 0) {
        v = 0;
        corrected = true;
    }
    min = v;
    return corrected;
}

bool StepMaximumLog(std::int64_t& max, std::int64_t min, int d)
{
    const std::uint64_t next = DecadeStepLog(Unsigned(max), d);
    // A decade strictly above the minimum and within the top is taken as it is; the branches below
    // handle a result too low, then one too high.
    if (next > static_cast<std::uint64_t>(min) && next <= static_cast<std::uint64_t>(kAxisTop)) {
        max = static_cast<std::int64_t>(next);
        return false;
    }
    if (next <= static_cast<std::uint64_t>(min)) {
        // The decade above the minimum (1 above 0).
        const std::uint64_t above = DecadeStepLog(Unsigned(min), 1);
        max = above > static_cast<std::uint64_t>(kAxisTop) ? kAxisTop : static_cast<std::int64_t>(above);
    } else {
        max = kAxisTop;
    }
    return true;
}

bool StepMinimumLog(std::int64_t& min, std::int64_t max, int d)
{
    // From 0 the arrow's delta itself: 1 up, -1 (refused) down.
    const std::int64_t next = min <= 0 ? d : static_cast<std::int64_t>(DecadeStepLog(Unsigned(min), d));
    if (next < 0) {
        min = 0;
        return true;
    }
    if (next >= max) {
        // The decade below the maximum's; a maximum under 10 leaves 0.
        const std::uint64_t m = Unsigned(max);
        // A maximum of 5000 lies in the decade of 1000 and gives 100; a maximum of 10 gives 1.
        min = m >= 10 ? static_cast<std::int64_t>(DecadeOf(m) / 10) : 0;
        return true;
    }
    min = next;
    return false;
}

} // namespace

bool StepAxisValue(AxisSettings& a, AxisField field, int delta)
{
    if (delta == 0) return false;
    // Only the sign counts: a delta of 5 is still one step.
    const int d = delta > 0 ? 1 : -1;
    switch (field) {
    case AxisField::TimeMin:
        return StepMinimumLinear(a.timeMin, a.timeMax, d);
    case AxisField::TimeMax:
        return StepMaximumLinear(a.timeMax, a.timeMin, d);
    case AxisField::CountMin:
        return a.log ? StepMinimumLog(a.countMin, a.countMax, d)
                     : StepMinimumLinear(a.countMin, a.countMax, d);
    case AxisField::CountMax:
        return a.log ? StepMaximumLog(a.countMax, a.countMin, d)
                     : StepMaximumLinear(a.countMax, a.countMin, d);
    }
    return false;
}

AxisSettings SanitizeAxes(const AxisSettings& axes)
{
    const AxisSettings defaults;
    AxisSettings a = axes;
    auto pair = [](std::int64_t& min, std::int64_t& max, std::int64_t defMin, std::int64_t defMax) {
        // An equal pair is refused too, and both limits are replaced together: a time axis of 100
        // to 50 becomes the default one while a good count axis is kept. A minimum above the top
        // needs no test, since it must be below the maximum.
        if (min < 0 || max > kAxisTop || min >= max) {
            min = defMin;
            max = defMax;
        }
    };
    pair(a.timeMin, a.timeMax, defaults.timeMin, defaults.timeMax);
    pair(a.countMin, a.countMax, defaults.countMin, defaults.countMax);
    a.log = a.log ? 1 : 0;
    return a;
}

} // namespace vdui
