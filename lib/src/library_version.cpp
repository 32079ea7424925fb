// The library's own version text.
#include "frame.h"

#include <cstring>

extern "C" int VD470_GetLibraryVersion(char* version)
{
    if (!vd470::CheckOut(version, 4)) return VD470_ERROR_INVALID_MEMORY;
    std::memcpy(version, VD470_LIB_VERSION, 4);
    return VD470_ERROR_NONE;
}
