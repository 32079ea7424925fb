// The frame of checks that every device export runs, and its order.
#include "devrecord.h"
#include "frame.h"
#include "guard_page.h"
#include "vd470lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vd470;

namespace
{

constexpr int kNeverOpen = 5; // no USB unit in the default machine

// Gives exports with different signatures one call shape, so a test can loop over them. A null
// `out` must reach the export as null, which the lambdas with several outputs handle themselves.
struct Export {
    const char* name;
    std::function<int(int devidx, void* out)> call; // out: an area of at least 16384 bytes, or null
};

// Device exports with output areas, across the families of the library.
const std::vector<Export>& Exports()
{
    static const std::vector<Export> list = {
        {"GetFlags", [](int d, void* o) { return VD470_GetFlags(d, static_cast<int*>(o)); }},
        {"GetFeatures", [](int d, void* o) { return VD470_GetFeatures(d, static_cast<int*>(o)); }},
        {"GetNumOfInputChannels",
         [](int d, void* o) { return VD470_GetNumOfInputChannels(d, static_cast<int*>(o)); }},
        {"GetSerialNumber", [](int d, void* o) { return VD470_GetSerialNumber(d, static_cast<char*>(o)); }},
        {"GetHardwareInfo",
         [](int d, void* o) {
             // Splits the one area into three outputs at offsets 0, 16 and 24. The offsets are
             // added only to a non-null pointer, so a null area makes all three null.
             char* c = static_cast<char*>(o);
             return VD470_GetHardwareInfo(d, c, o ? c + 16 : nullptr, o ? c + 24 : nullptr);
         }},
        {"GetBaseResolution",
         [](int d, void* o) {
             // The double fills the first 8 bytes and the int follows at offset 8, so the two
             // outputs do not overlap.
             return VD470_GetBaseResolution(d, static_cast<double*>(o),
                                            o ? reinterpret_cast<int*>(static_cast<char*>(o) + 8) : nullptr);
         }},
        {"GetSyncRate", [](int d, void* o) { return VD470_GetSyncRate(d, static_cast<int*>(o)); }},
        {"GetResolution", [](int d, void* o) { return VD470_GetResolution(d, static_cast<double*>(o)); }},
        {"CTCStatus", [](int d, void* o) { return VD470_CTCStatus(d, static_cast<int*>(o)); }},
        {"GetElapsedMeasTime",
         [](int d, void* o) { return VD470_GetElapsedMeasTime(d, static_cast<double*>(o)); }},
    };
    return list;
}

class FrameTest : public ::testing::Test
{
  protected:
    // The result of the open is ignored because only its side effect counts; without an armed
    // table the later expectations would not reach the checks they aim at.
    static void SetUpTestSuite()
    {
        char serial[8];
        VD470_OpenDevice(3, serial); // arms the table; slot 3 holds no board
        ASSERT_TRUE(TableArmed());
    }
    // The device records outlive a test, so a lock or damaged guard left behind would decide the
    // results of the next one.
    void TearDown() override
    {
        g_dev[kNeverOpen].callLock = 0;
        g_dev[kNeverOpen].startGuard = kGuardWord;
        g_dev[kNeverOpen].endGuard = kGuardWord;
    }
    // Aligned to 8 because some exports write a double at its start.
    alignas(8) char out_[16384] = {};
};

// Passing both a null and a valid area shows that a bad index wins over a bad output. The calls
// after the loop hold the exports missing from the list to the same rule.
TEST_F(FrameTest, IndexIsCheckedFirst)
{
    for (const Export& e : Exports()) {
        for (int idx : {-1, 8, 1000}) {
            EXPECT_EQ(e.call(idx, nullptr), VD470_ERROR_INVALID_ARGUMENT) << e.name << " " << idx;
            EXPECT_EQ(e.call(idx, out_), VD470_ERROR_INVALID_ARGUMENT) << e.name << " " << idx;
        }
    }
    EXPECT_EQ(VD470_CloseDevice(8), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_Initialize(-1, 0), VD470_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(VD470_GetHardwareDebugInfo(8, nullptr), VD470_ERROR_INVALID_ARGUMENT);
    char serial[8];
    EXPECT_EQ(VD470_OpenDevice(8, serial), VD470_ERROR_INVALID_ARGUMENT);
}

// Each row makes one check fail and every later one too; the first failing
// check decides the result, and a refused call leaves the call lock as it found it.
TEST_F(FrameTest, ChecksRunInOrder)
{
    struct Row {
        const char* what;
        bool badArea, badGuard, locked;
        int expected;
    };
    const Row rows[] = {
        {"output area", true, true, true, VD470_ERROR_INVALID_MEMORY},
        {"guard words", false, true, true, VD470_ERROR_INVALID_MEMORY},
        {"call lock", false, false, true, VD470_ERROR_DEVICE_LOCKED},
        {"device open", false, false, false, VD470_ERROR_DEVICE_NOT_OPEN},
    };
    for (const Export& e : Exports()) {
        for (const Row& r : rows) {
            DevRecord& d = g_dev[kNeverOpen];
            // Both fields are set afresh for each row, so nothing carries over from the row
            // before. In the second row the area is good, but guard and lock are both bad: the
            // expected INVALID_MEMORY shows that the guards are tested before the lock.
            d.endGuard = r.badGuard ? 0u : kGuardWord;
            d.callLock = r.locked ? 1 : 0;
            EXPECT_EQ(e.call(kNeverOpen, r.badArea ? nullptr : out_), r.expected) << e.name << ": " << r.what;
            EXPECT_EQ(d.callLock.load(), r.locked ? 1 : 0) << e.name << ": " << r.what;
            EXPECT_EQ(d.histoLock.load(), 0) << e.name << ": " << r.what;
        }
    }
}

TEST_F(FrameTest, AreaRunningIntoUnmappedPageIsRefused)
{
    GuardPage guard;
    int flags = 0;
    // Only 2 of the int's 4 bytes are mapped, so testing the start address alone would miss it.
    // The next call repeats this with a proper area and gets as far as the open check, which pins
    // the refusal on the area.
    EXPECT_EQ(VD470_GetFlags(kNeverOpen, reinterpret_cast<int*>(guard.tail(2))), VD470_ERROR_INVALID_MEMORY);
    EXPECT_EQ(VD470_GetFlags(kNeverOpen, &flags), VD470_ERROR_DEVICE_NOT_OPEN);
    // The first two areas are fine, so the refusal must come from the third, which has 15 bytes.
    // The debug report is likewise refused at 16383 bytes.
    EXPECT_EQ(VD470_GetHardwareInfo(kNeverOpen, out_, out_ + 16, guard.tail(15)), VD470_ERROR_INVALID_MEMORY);
    EXPECT_EQ(VD470_GetHardwareDebugInfo(kNeverOpen, guard.tail(16383)), VD470_ERROR_INVALID_MEMORY);
}

// Plays the part of another call that holds the lock. The preset 12345 reveals a write to the
// output, and the final check reveals a refused call that releases a lock it never took.
TEST_F(FrameTest, LockedCallReturnsAtOnceAndChangesNothing)
{
    DevRecord& d = g_dev[kNeverOpen];
    d.callLock = 1;
    const std::int32_t state = d.devState;
    int flags = 12345;
    EXPECT_EQ(VD470_GetFlags(kNeverOpen, &flags), VD470_ERROR_DEVICE_LOCKED);
    EXPECT_EQ(flags, 12345);
    EXPECT_EQ(VD470_CloseDevice(kNeverOpen), VD470_ERROR_DEVICE_LOCKED);
    EXPECT_EQ(d.devState, state);
    EXPECT_EQ(d.callLock.load(), 1);
}

// Closing succeeds even with a damaged guard word and on a unit that was never opened, so a caller
// can close regardless of state. The lock must be free again afterwards.
TEST_F(FrameTest, CloseNeedsOnlyIndexAndLock)
{
    g_dev[kNeverOpen].endGuard = 0;
    EXPECT_EQ(VD470_CloseDevice(kNeverOpen), VD470_ERROR_NONE);
    EXPECT_EQ(g_dev[kNeverOpen].devState, kStateClosed);
    EXPECT_EQ(g_dev[kNeverOpen].callLock.load(), 0);
}

// The reverse of the order in ChecksRunInOrder: with the same damaged guard, the listed exports
// report INVALID_MEMORY, while this one reports the closed unit first.
TEST_F(FrameTest, DebugReportChecksOpenBeforeGuards)
{
    g_dev[kNeverOpen].endGuard = 0;
    EXPECT_EQ(VD470_GetHardwareDebugInfo(kNeverOpen, out_), VD470_ERROR_DEVICE_NOT_OPEN);
}

// Initialize checks mode, guards, lock and open state in that order, and the recorded line tells
// apart refusals that share a code. Mode 1 is refused as an argument although guard and lock are
// bad too; 2008 and 1003 pass the mode check and fail later.
TEST_F(FrameTest, InitializeRecordsEachEarlyRefusal)
{
    struct Row {
        int mode;
        bool badGuard, locked;
        int code, line;
    };
    const Row rows[] = {
        {1, true, true, VD470_ERROR_INVALID_ARGUMENT, 1621},
        {1001, false, false, VD470_ERROR_INVALID_ARGUMENT, 1621},
        {3000, false, false, VD470_ERROR_INVALID_ARGUMENT, 1621},
        {0, true, true, VD470_ERROR_INVALID_MEMORY, 1623},
        {2008, false, true, VD470_ERROR_DEVICE_LOCKED, 1624},
        {1003, false, false, VD470_ERROR_DEVICE_NOT_OPEN, 1626},
    };
    for (const Row& r : rows) {
        DevRecord& d = g_dev[kNeverOpen];
        d.endGuard = r.badGuard ? 0u : kGuardWord;
        d.callLock = r.locked ? 1 : 0;
        EXPECT_EQ(VD470_Initialize(kNeverOpen, r.mode), r.code) << r.mode;
        EXPECT_EQ(d.errorCode, r.code) << r.mode;
        EXPECT_EQ(d.errorLine, r.line) << r.mode;
        // The requested mode and stage are recorded whichever check refused the call, even for an
        // invalid mode or while the lock is held elsewhere.
        EXPECT_EQ(d.requestedMode, r.mode);
        EXPECT_EQ(d.stage, 1);
        EXPECT_EQ(d.callLock.load(), r.locked ? 1 : 0);
    }
}

} // namespace
