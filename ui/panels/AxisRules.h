#pragma once
// The axis panel's arrows: one step of one limit along the 1-2-...-9 grid (or by decades on
// a logarithmic count axis), then the limits that keep minimum below maximum, all in 64-bit
// integers so that nothing wraps near 4294967295.
#include "ViewWindows.h"

#include <cstdint>

namespace vdui
{

inline constexpr std::int64_t kAxisTop = 4294967295; // the largest limit of either axis

enum class AxisField { TimeMin, TimeMax, CountMin, CountMax };

// Steps the field by the arrow's delta (+1 up, -1 down); true when the result had to be
// corrected to respect the limits (the caller beeps).
bool StepAxisValue(AxisSettings& axes, AxisField field, int delta);

// Axes as the panel may show them: a pair whose minimum is not below its maximum, or
// that lies outside 0..4294967295, becomes the default pair; any kind but 0 is logarithmic.
AxisSettings SanitizeAxes(const AxisSettings& axes);

} // namespace vdui
