// Error codes and their names, and the two exports that need no device.
#include "errors.h"

#include "frame.h"

#include <cstring>

namespace vd470
{

namespace
{
// Maps error codes to their names. The macro below builds each named row from one identifier: #
// turns it into text before any expansion, so number and name cannot drift apart. ErrorName scans
// the table for a code, and the C export checks the caller's buffer before it passes the lookup
// on. The table is constant, so a lookup needs neither a lock nor an open device.
#define ROW(name)                                                                                            \
    {                                                                                                        \
        name, #name                                                                                          \
    }
// A name may have at most 39 characters, since the field of 40 includes the terminator; a longer
// literal does not compile. The longest one here has 37.
const ErrorEntry kErrorTable[] = {
    ROW(VD470_ERROR_NONE),
    ROW(VD470_ERROR_DEVICE_OPEN_FAIL),
    ROW(VD470_ERROR_DEVICE_BUSY),
    ROW(VD470_ERROR_DEVICE_HEVENT_FAIL),
    ROW(VD470_ERROR_DEVICE_CALLBSET_FAIL),
    ROW(VD470_ERROR_DEVICE_BARMAP_FAIL),
    ROW(VD470_ERROR_DEVICE_CLOSE_FAIL),
    ROW(VD470_ERROR_DEVICE_RESET_FAIL),
    ROW(VD470_ERROR_DEVICE_GETVERSION_FAIL),
    ROW(VD470_ERROR_DEVICE_VERSION_MISMATCH),
    ROW(VD470_ERROR_DEVICE_NOT_OPEN),
    ROW(VD470_ERROR_DEVICE_LOCKED),
    ROW(VD470_ERROR_DEVICE_DRIVERVER_MISMATCH),
    ROW(VD470_ERROR_INSTANCE_RUNNING),
    ROW(VD470_ERROR_INVALID_ARGUMENT),
    ROW(VD470_ERROR_INVALID_MODE),
    ROW(VD470_ERROR_INVALID_OPTION),
    ROW(VD470_ERROR_INVALID_MEMORY),
    ROW(VD470_ERROR_INVALID_RDATA),
    ROW(VD470_ERROR_NOT_INITIALIZED),
    ROW(VD470_ERROR_NOT_CALIBRATED),
    ROW(VD470_ERROR_DMA_FAIL),
    ROW(VD470_ERROR_XTDEVICE_FAIL),
    ROW(VD470_ERROR_FPGACONF_FAIL),
    ROW(VD470_ERROR_IFCONF_FAIL),
    ROW(VD470_ERROR_FIFORESET_FAIL),
    ROW(VD470_ERROR_THREADSTATE_FAIL),
    ROW(VD470_ERROR_THREADLOCK_FAIL),
    ROW(VD470_ERROR_USB_GETDRIVERVER_FAIL),
    ROW(VD470_ERROR_USB_DRIVERVER_MISMATCH),
    ROW(VD470_ERROR_USB_GETIFINFO_FAIL),
    ROW(VD470_ERROR_USB_HISPEED_FAIL),
    ROW(VD470_ERROR_USB_VCMD_FAIL),
    ROW(VD470_ERROR_USB_BULKRD_FAIL),
    ROW(VD470_ERROR_LANEUP_TIMEOUT),
    ROW(VD470_ERROR_DONEALL_TIMEOUT),
    ROW(VD470_ERROR_MB_ACK_TIMEOUT),
    ROW(VD470_ERROR_MACTIVE_TIMEOUT),
    ROW(VD470_ERROR_MEMCLEAR_FAIL),
    ROW(VD470_ERROR_MEMTEST_FAIL),
    ROW(VD470_ERROR_CALIB_FAIL),
    ROW(VD470_ERROR_REFSEL_FAIL),
    ROW(VD470_ERROR_STATUS_FAIL),
    ROW(VD470_ERROR_MODNUM_FAIL),
    ROW(VD470_ERROR_DIGMUX_FAIL),
    ROW(VD470_ERROR_MODMUX_FAIL),
    ROW(VD470_ERROR_MODFWPCB_MISMATCH),
    ROW(VD470_ERROR_MODFWVER_MISMATCH),
    ROW(VD470_ERROR_MODPROPERTY_MISMATCH),
    ROW(VD470_ERROR_INVALID_MAGIC),
    ROW(VD470_ERROR_INVALID_LENGTH),
    ROW(VD470_ERROR_EEPROM_F01),
    ROW(VD470_ERROR_EEPROM_F02),
    ROW(VD470_ERROR_EEPROM_F03),
    ROW(VD470_ERROR_EEPROM_F04),
    ROW(VD470_ERROR_EEPROM_F05),
    ROW(VD470_ERROR_EEPROM_F06),
    ROW(VD470_ERROR_EEPROM_F07),
    ROW(VD470_ERROR_EEPROM_F08),
    ROW(VD470_ERROR_EEPROM_F09),
    ROW(VD470_ERROR_EEPROM_F10),
    ROW(VD470_ERROR_EEPROM_F11),
    ROW(VD470_ERROR_UNSUPPORTED_FUNCTION),
    {-9999, "ERROR_TABLE_END"},
};
#undef ROW
// The end row is left out of the count, so a new code also needs the 63 in the assertion raised.
constexpr int kErrorRows = static_cast<int>(sizeof(kErrorTable) / sizeof(kErrorTable[0])) - 1;
static_assert(kErrorRows == 63, "63 named codes and an end row");
} // namespace

// The result points to static data that the caller must not free. Index 62 is the last named row
// and index 63 the end row; rows may be null if the count is not wanted.
const ErrorEntry* ErrorTable(int* rows)
{
    if (rows) *rows = kErrorRows;
    return kErrorTable;
}

void ErrorName(int code, char* out)
{
    // The scan stops before the end row, so -9999 gives "Unknown Error" like other codes that are
    // not listed.
    for (int i = 0; i < kErrorRows; ++i) {
        if (kErrorTable[i].code == code) {
            std::strcpy(out, kErrorTable[i].name);
            return;
        }
    }
    std::strcpy(out, "Unknown Error");
}

} // namespace vd470

// An unlisted code is no failure here: the caller gets VD470_ERROR_NONE and the text "Unknown
// Error". The buffer must take 40 bytes however short the name is.
extern "C" int VD470_GetErrorString(char* errstring, int errcode)
{
    if (!vd470::CheckOut(errstring, 40)) return VD470_ERROR_INVALID_MEMORY;
    vd470::ErrorName(errcode, errstring);
    return VD470_ERROR_NONE;
}
