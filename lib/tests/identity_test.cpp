// Identity texts and the debug report of the default simulated board
// (a constant-fraction board, revision 1, firmware 2.05, two channels).
#include "devrecord.h"
#include "frame.h"
#include "vd470lib.h"

#include <gtest/gtest.h>

#include <string>

using namespace vd470;

namespace
{

// Checks what the exports report about device 0: its texts, features, channels, base resolution
// and debug report. The fixture opens the device before a test and closes it afterwards, but
// leaves initialisation to the test, since several cases are about a device that was never
// initialised or was refused. Most checks go through the exports. Some also look into g_dev, to
// compare the report with the device's record or to set its call lock by hand.
class Identity : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char serial[8];
        ASSERT_EQ(VD470_OpenDevice(0, serial), VD470_ERROR_NONE);
    }
    void TearDown() override { VD470_CloseDevice(0); }
    std::string Report()
    {
        // One static buffer serves all calls, so Report() must not run on two threads at once; the
        // caller gets a std::string copy that the next call cannot change. EXPECT is used because
        // the ASSERT macros only compile in functions returning void.
        static char text[16384];
        EXPECT_EQ(VD470_GetHardwareDebugInfo(0, text), VD470_ERROR_NONE);
        return text;
    }
    // __DATE__ is the day this test was compiled, so the comparison holds only when the library's
    // text carries the same date.
    const std::string libLine_ = std::string("    \n\nLib version: 3.1  ") + __DATE__;
};

TEST_F(Identity, TextsOfTheBoard)
{
    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    // The version text is 15 characters, so with its terminator it fills version exactly; the
    // seven-digit serial number does the same with its 8 bytes.
    char model[16], part[8], version[16], serial[8];
    ASSERT_EQ(VD470_GetHardwareInfo(0, model, part, version), VD470_ERROR_NONE);
    EXPECT_STREQ(model, "Valdorix 470 F");
    EXPECT_STREQ(part, "930044");
    EXPECT_STREQ(version, "1.0A-2.1B-02.05");
    ASSERT_EQ(VD470_GetSerialNumber(0, serial), VD470_ERROR_NONE);
    EXPECT_STREQ(serial, "1000001");
    int features = 0, channels = 0, steps = 0;
    ASSERT_EQ(VD470_GetFeatures(0, &features), VD470_ERROR_NONE);
    EXPECT_EQ(features, 0x3F); // stored 0x3D on a constant-fraction board with dead time
    ASSERT_EQ(VD470_GetNumOfInputChannels(0, &channels), VD470_ERROR_NONE);
    EXPECT_EQ(channels, 2);
    double base = 0;
    ASSERT_EQ(VD470_GetBaseResolution(0, &base, &steps), VD470_ERROR_NONE);
    EXPECT_DOUBLE_EQ(base, 25.0);
    EXPECT_EQ(steps, 22);
    // A valid first pointer is not enough: one null output refuses the call.
    EXPECT_EQ(VD470_GetBaseResolution(0, &base, nullptr), VD470_ERROR_INVALID_MEMORY);
}

TEST_F(Identity, NotInitialisedGivesEmptyTexts)
{
    // The buffer starts full, so an empty text afterwards proves that the refused call still wrote
    // a terminator.
    char serial[8] = "abcdefg";
    EXPECT_EQ(VD470_GetSerialNumber(0, serial), VD470_ERROR_NOT_INITIALIZED);
    EXPECT_STREQ(serial, "");
    int features = 0;
    EXPECT_EQ(VD470_GetFeatures(0, &features), VD470_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(Report(), "VD470_Initialize was not called.\n" + libLine_);
}

TEST_F(Identity, IdentifyOnlyModeLeavesTheDeviceNotInitialised)
{
    // Mode 2003 returns success and records error code 0, yet the channel query below is refused.
    // The return code alone therefore does not say that a device is ready.
    ASSERT_EQ(VD470_Initialize(0, 2003), VD470_ERROR_NONE);
    int channels = 0;
    EXPECT_EQ(VD470_GetNumOfInputChannels(0, &channels), VD470_ERROR_NOT_INITIALIZED);
    const std::string report = Report();
    // rfind with position 0 can match only at the very start, so a result of 0 means the report
    // begins with this text.
    EXPECT_EQ(report.rfind("VD470_Initialize failed with:\n"
                           "   libver:  3.1  " __DATE__ "\n"
                           "   devindex :  0 \n"
                           "   initmode :  2003 \n"
                           "   errorcode:  0 \n"
                           "   errorline:  1899 \n"
                           "   oktostage:  6 \n"
                           "   hilevelinit:  OK \n"
                           "   moduleinfo:   1 \n"
                           "   hardwrerev:   1 \n",
                           0),
              0u)
        << report;
    EXPECT_NE(
        report.find("   serialnum:   1000001 \n   hw_version:   1.0A-2.1B-02.05 \n   numchannels:   2 \n"),
        std::string::npos)
        << report;
    EXPECT_EQ(report.find("baseresol"), std::string::npos);
}

TEST_F(Identity, ReportOfAnInitialisedBoard)
{
    // The record keeps the mode as requested, 1003, beside the measurement mode 3 that is left
    // without the thousand.
    ASSERT_EQ(VD470_Initialize(0, 1003), VD470_ERROR_NONE);
    EXPECT_EQ(g_dev[0].requestedMode, 1003);
    EXPECT_EQ(g_dev[0].measMode, 3);
    EXPECT_EQ(g_dev[0].markerEnables, 15); // all markers in T3
    const std::string report = Report();
    EXPECT_EQ(report.rfind("Measmode:    3 \nTimingmode:  0 \nMeascontrol:   0 \nDevicestate:    3 \n", 0),
              0u)
        << report;
    EXPECT_EQ(report.find("Histothrdstat"), std::string::npos); // T3 runs no threads
    EXPECT_NE(report.find("Status: \n"), std::string::npos);
    EXPECT_NE(report.find("FPGA Temp:      4"), std::string::npos) << report;
    EXPECT_NE(report.find("Module Temp:   3"), std::string::npos) << report;
    EXPECT_NE(report.find("    \nHardware version: 1.0A-2.1B-02.05" + libLine_), std::string::npos) << report;

    // The status line: the shadow in hex, then its 32 bits in groups of four.
    const std::uint32_t status = g_dev[0].reg.status;
    char head[16];
    // %04X sets a minimum width only: a status above FFFF prints up to eight digits, which still
    // fit in head with the separator and terminator.
    std::snprintf(head, sizeof head, "%04X = ", status);
    std::string bits;
    // A space goes before bits 31, 27 and so on down to 3, so the first group has one too. A
    // status ending in hex 5 ends in " 0101".
    for (int b = 31; b >= 0; --b)
        bits += std::string(b % 4 == 3 ? " " : "") + char('0' + ((status >> b) & 1));
    EXPECT_NE(report.find(std::string("Status: \n") + head + bits + "     \n\n"), std::string::npos)
        << report;
}

TEST_F(Identity, HistogrammingEnablesNoMarkersAndReportsThreadState)
{
    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    EXPECT_EQ(g_dev[0].markerEnables, 0);
    EXPECT_EQ(g_dev[0].reg.markerControl & 0xFF, 0xF0u); // rising edges, none enabled
    EXPECT_NE(Report().find("Histothrdstat: 0 \nHistothrderr:  0 \n\n"), std::string::npos);
}

TEST_F(Identity, DebugReportRunsWhileAnotherCallerHoldsTheDevice)
{
    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    // Setting the lock word by hand stands in for a second caller, so the outcome does not depend
    // on thread timing.
    g_dev[0].callLock = 1;
    EXPECT_NE(Report().find("Hardware version"), std::string::npos);
    int channels = 0;
    EXPECT_EQ(VD470_GetNumOfInputChannels(0, &channels), VD470_ERROR_DEVICE_LOCKED);
    // The checks above are EXPECTs, so a failure still reaches this line and the lock is free
    // again before TearDown closes the device.
    g_dev[0].callLock = 0;
}

TEST_F(Identity, FailedReinitialisationLeavesTheDeviceNotInitialised)
{
    ASSERT_EQ(VD470_Initialize(0, 0), VD470_ERROR_NONE);
    // The earlier success must not survive the refused mode: the channel query fails afterwards,
    // and the report describes this second attempt, with mode 1 and code -17.
    EXPECT_EQ(VD470_Initialize(0, 1), VD470_ERROR_INVALID_ARGUMENT);
    int channels = 0;
    EXPECT_EQ(VD470_GetNumOfInputChannels(0, &channels), VD470_ERROR_NOT_INITIALIZED);
    const std::string report = Report();
    EXPECT_NE(
        report.find("   initmode :  1 \n   errorcode:  -17 \n   errorline:  1621 \n   oktostage:  1 \n"),
        std::string::npos)
        << report;
}

} // namespace
