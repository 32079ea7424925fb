#pragma once
// What the monochromator fuzz targets give the module from their own
// program: a host clock that moves on with every read (so no wait sleeps),
// message boxes answered at once, and a CAN interface whose frames and
// statuses come from the fuzz input (bound through the module's fallback to
// the program's own CAN functions).
#include "hooks.h"
#include "mono/can_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzhost
{

extern std::int64_t g_clock;
extern const std::uint8_t* g_data;
extern std::size_t g_left;

inline bool take(void* out, std::size_t n)
{
    if (g_left < n) {
        g_left = 0;
        return false;
    }
    std::memcpy(out, g_data, n);
    g_data += n;
    g_left -= n;
    return true;
}

inline void feed(const std::uint8_t* data, std::size_t size)
{
    g_data = data;
    g_left = size;
}

} // namespace fuzzhost
