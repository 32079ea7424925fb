#pragma once
// Whether a board is free for this process: opens and closes it again.
#include "vd470lib.h"

namespace vdcore::testing
{

// The library's result of opening board `idx` (0 free and now closed again, -2 busy...).
inline int ProbeBoard(int idx)
{
    char serial[8] = {};
    const int rc = VD470_OpenDevice(idx, serial);
    if (rc == 0) VD470_CloseDevice(idx);
    return rc;
}

} // namespace vdcore::testing
