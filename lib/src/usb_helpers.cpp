// Helpers of the USB layer that the acquisition program uses directly.
#include "usb.h"

#include <cstring>
#include <sys/utsname.h>

namespace vd470
{

int IsWow64()
{
    // The counterpart here: a 32-bit process on a 64-bit kernel.
    if (sizeof(void*) != 4) return 0;
    utsname u{};
    if (uname(&u) != 0) return 0;
    return std::strstr(u.machine, "64") != nullptr ? 1 : 0;
}

} // namespace vd470
