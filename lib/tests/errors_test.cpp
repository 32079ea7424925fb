// Error names and the library version: the two exports that need no device.
#include "errors.h"
#include "guard_page.h"
#include "vd470lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{

// The codes cover real rows as well as numbers that must fall through to the fallback text, which
// still returns success.
TEST(ErrorNames, CodesGiveTheirNames)
{
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {
        {0, "VD470_ERROR_NONE"},
        {-1, "VD470_ERROR_DEVICE_OPEN_FAIL"},
        {-11, "VD470_ERROR_DEVICE_LOCKED"},
        {-12, "VD470_ERROR_DEVICE_DRIVERVER_MISMATCH"},
        {-16, "VD470_ERROR_INSTANCE_RUNNING"},
        {-20, "VD470_ERROR_INVALID_MEMORY"},
        {-35, "VD470_ERROR_USB_HISPEED_FAIL"},
        {-37, "VD470_ERROR_USB_BULKRD_FAIL"},
        {-48, "VD470_ERROR_STATUS_FAIL"},
        {-56, "VD470_ERROR_INVALID_LENGTH"},
        {-66, "VD470_ERROR_EEPROM_F03"},
        {-74, "VD470_ERROR_EEPROM_F11"},
        {-80, "VD470_ERROR_UNSUPPORTED_FUNCTION"},
        {-9999, "Unknown Error"}, // the end row is never a match
        {-13, "Unknown Error"},
        {-201, "Unknown Error"}, // backend codes never reach a caller
        {1, "Unknown Error"},
    };
    for (const Case& c : cases) {
        char text[40];
        // With no zero byte in the area beforehand, the comparison can succeed only if the call
        // writes the terminator itself.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(VD470_GetErrorString(text, c.code), VD470_ERROR_NONE) << c.code;
        EXPECT_STREQ(text, c.name) << c.code;
    }
}

TEST(ErrorNames, TableHoldsEachCodeOnceWithItsPrefix)
{
    int rows = 0;
    const vd470::ErrorEntry* table = vd470::ErrorTable(&rows);
    // Stops the test on a wrong count, since the loop and the end-row checks index the table by
    // it.
    ASSERT_EQ(rows, 63);
    std::set<int> codes;
    for (int i = 0; i < rows; ++i) {
        // The insert reports false for a code already seen, which exposes duplicates.
        EXPECT_TRUE(codes.insert(table[i].code).second) << table[i].code;
        EXPECT_EQ(std::string(table[i].name).rfind("VD470_ERROR_", 0), 0u) << table[i].name;
        // Below 40 characters, a name and its terminator fit the 40-byte area callers must supply.
        EXPECT_LT(std::strlen(table[i].name), 40u);
    }
    // The end row lies just past the reported count, so reading at `rows` stays inside the table.
    EXPECT_EQ(table[rows].code, -9999);
    EXPECT_STREQ(table[rows].name, "ERROR_TABLE_END");
}

TEST(ErrorNames, OutputAreaMustHold40Bytes)
{
    GuardPage guard;
    EXPECT_EQ(VD470_GetErrorString(nullptr, 0), VD470_ERROR_INVALID_MEMORY);
    // The name for code 0 needs just 17 bytes, yet 39 are refused: the check goes by the fixed
    // size, not by the text at hand.
    EXPECT_EQ(VD470_GetErrorString(guard.tail(39), 0), VD470_ERROR_INVALID_MEMORY);
    EXPECT_EQ(VD470_GetErrorString(guard.tail(40), -80), VD470_ERROR_NONE);
    EXPECT_STREQ(guard.tail(40), "VD470_ERROR_UNSUPPORTED_FUNCTION");
}

TEST(LibraryVersion, IsThreePointOne)
{
    GuardPage guard;
    EXPECT_EQ(VD470_GetLibraryVersion(nullptr), VD470_ERROR_INVALID_MEMORY);
    // Three bytes would hold the characters of "3.1" but not its terminator, so four are the
    // minimum.
    EXPECT_EQ(VD470_GetLibraryVersion(guard.tail(3)), VD470_ERROR_INVALID_MEMORY);
    ASSERT_EQ(VD470_GetLibraryVersion(guard.tail(4)), VD470_ERROR_NONE);
    EXPECT_STREQ(guard.tail(4), "3.1");
}

} // namespace
