#pragma once
// What the parts of the board's implementation (board*.cpp) share.
#include <cstdint>
#include <limits>

namespace vdsim::board_detail
{

// A moment that never comes: no end to a run, no gate edge, a command that never completes.
inline constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

} // namespace vdsim::board_detail
