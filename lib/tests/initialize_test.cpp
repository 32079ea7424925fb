// Initialisation on simulated boards of both models and hardware revisions,
// and each refusal with its code, error line and stage in the debug report.
// Every machine configuration runs in a probe process of its own.
#include "probe_runner.h"
#include "vd470lib.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Runs the probe program on described machines and compares its output with what initialisation
// should give. A test passes RunProbe a configuration text and a flat list of call names and
// arguments, which run in the order given. The result is then read by call name and device index,
// or as whole output where the order matters. Working boards are checked by their identity and
// marker settings, refused ones by the returned code and the debug report.
TEST(Initialize, GoodBoardsOfBothModelsAndRevisions)
{
    // Board 0 names no serial number and gets the default 1000001. The last two keys belong to
    // board 3, because the string simply continues its section.
    const std::string config = "[board 0]\nmodel = F\nrevision = 1\nfirmware = 2.05\n"
                               "[board 1]\nmodel = C\nrevision = 1\nfirmware = 2.05\nserial = 1000002\n"
                               "[board 2]\nmodel = F\nrevision = 0\nfirmware = 1.07\nserial = 1000003\n"
                               "[board 3]\nmodel = C\nrevision = 0\nfirmware = 1.03\nserial = 1000004\n"
                               "channels = 1\nbase_resolution_ps = 100\n";
    std::vector<std::string> calls;
    for (const char* d : {"0", "1", "2", "3"}) {
        for (const char* c :
             {"open", "init", "hwinfo", "serial", "features", "channels", "baseres", "markers"}) {
            calls.push_back(c);
            // The list alternates name and argument. Only init takes a mode after the device, so
            // device 2 gives "open", "2", "init", "2:0" and so on.
            calls.push_back(std::string(c) == "init" ? std::string(d) + ":0" : d);
        }
    }
    const ProbeResult r = RunProbe(config, calls);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    struct Board {
        const char* hwinfo;
        const char* serial;
        int features;
        int channels;
        const char* baseres;
    };
    // The row index is the device index. The texts start with the return code 0, as the probe
    // prints it.
    const Board boards[] = {
        {"0 Valdorix 470 F|930044|1.0A-2.1B-02.05", "0 1000001", 0x3F, 2, "0 25.0 22"},
        {"0 Valdorix 470 C|930044|1.0A-2.1B-02.05", "0 1000002", 0x17, 2, "0 25.0 22"}, // no dead time
        {"0 Valdorix 470 F|930044|1.0A-2.1B-01.07", "0 1000003", 0x3F, 2, "0 25.0 22"},
        {"0 Valdorix 470 C|930044|1.0A-2.1B-01.03", "0 1000004", 0x17, 1, "0 100.0 22"},
    };
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(r.code("open", d), 0) << r.out;
        EXPECT_EQ(r.code("init", d), 0) << r.out;
        EXPECT_EQ(r.line("hwinfo", d), boards[d].hwinfo);
        EXPECT_EQ(r.line("serial", d), boards[d].serial);
        // The probe prints features in decimal: 0x3F is expected as "0 63" and 0x17 as "0 23".
        EXPECT_EQ(r.line("features", d), "0 " + std::to_string(boards[d].features));
        EXPECT_EQ(r.line("channels", d), "0 " + std::to_string(boards[d].channels));
        EXPECT_EQ(r.line("baseres", d), boards[d].baseres);
        EXPECT_EQ(r.line("markers", d), "0 0 F0");
    }
}

TEST(Initialize, TimeTaggedModesEnableAllMarkers)
{
    // The device is opened once and initialised three times. Ending in mode 0 shows that
    // initialising again also takes back the marker enables of the earlier modes.
    const ProbeResult r = RunProbe("", {"open", "0", "init", "0:2", "markers", "0", "init", "0:1008",
                                        "markers", "0", "init", "0:0", "markers", "0"});
    EXPECT_NE(
        r.out.find("init 0 0\nmarkers 0 0 15 FF\ninit 0 0\nmarkers 0 0 15 FF\ninit 0 0\nmarkers 0 0 0 F0\n"),
        std::string::npos)
        << r.out;
}

// Each row is a board with one fault; the report names how far initialisation came.
TEST(Initialize, RefusalsRecordCodeLineAndStage)
{
    struct Row {
        const char* what;
        const char* board;
        int code;   // returned
        int stored; // error code in the report
        int line;
        int stage;
    };
    const Row rows[] = {
        {"hardware revision 2", "fault = refused_revision", -9, -9, 1781, 2},
        {"revision 0 needs firmware 1", "revision = 0\nfirmware = 2.05", -9, -9, 1750, 2},
        {"revision 1 needs firmware 2", "revision = 1\nfirmware = 1.07", -9, -9, 1767, 2},
        {"initialisation command fails", "fault = command_error 0x4 init", -48, -48, 1811, 3},
        {"FIFO never empties", "fault = fifo_never_empties", -28, -28, 1824, 4},
        {"flash page read fails", "fault = command_error 0x1 flash", -66, -66, 1846, 5},
        {"info block CRC wrong", "fault = wrong_crc", -67, -67, 1850, 5},
        {"info block of another product", "fault = foreign_tag", -67, -67, 1850, 5},
        {"timing mode command fails", "fault = command_error 0x2 timing", -48, -48, 1878, 6},
        {"base resolution too fine", "base_resolution_ps = 5", -21, -21, 1891, 6},
        {"status shows an error", "fault = status_error 0x80", -48, 0, 0, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ProbeResult r = RunProbe(std::string("[board 0]\n") + row.board + "\n",
                                       {"open", "0", "init", "0:1000", "report", "0", "channels", "0"});
        EXPECT_EQ(r.code("init", 0), row.code) << r.out;
        // Code, line and stage are searched as one piece of text, so they have to stand together
        // in the report and cannot match separately elsewhere.
        const std::string expected = "   initmode :  1000 \n   errorcode:  " + std::to_string(row.stored) +
                                     " \n   errorline:  " + std::to_string(row.line) +
                                     " \n   oktostage:  " + std::to_string(row.stage) + " \n";
        const std::string report = r.report(0);
        EXPECT_EQ(report.rfind("VD470_Initialize failed with:\n", 0), 0u) << report;
        EXPECT_NE(report.find(expected), std::string::npos) << report;
        // Comparing two truth values checks both directions: FAILED must appear in the row of
        // stage 3 and must be absent from all the others.
        EXPECT_EQ(report.find("hilevelinit:  FAILED") != std::string::npos, row.stage == 3) << report;
        // The serial number is expected from stage 5 on, even in the row where the flash page read
        // fails. At stages 2 to 4 it must be missing.
        EXPECT_EQ(report.find("serialnum:   1000001") != std::string::npos, row.stage > 4) << report;
        EXPECT_EQ(report.find("statusreg[2]") != std::string::npos, row.stage > 7) << report;
        // This holds for the last row too, although its report shows no error code.
        EXPECT_EQ(r.code("channels", 0), VD470_ERROR_NOT_INITIALIZED) << r.out;
    }
}

TEST(Initialize, UsbUnitsOnBothRegisterPaths)
{
    // USB units follow the four board slots, so unit 0 is device 4 and unit 3 is device 7. Driver
    // versions count by whole minor numbers, ten after nine; read as a decimal, 2.10 would rank
    // below 2.9.
    const std::string config = "[usb 0]\ndriver_version = 2.10\nserial = 2000001\n"
                               "[usb 1]\ndriver_version = 2.9\nserial = 2000002\nmodel = C\n"
                               "[usb 2]\nfull_speed = yes\nserial = 2000003\n"
                               "[usb 3]\ndriver_version = 1.20\nserial = 2000004\n";
    const ProbeResult r =
        RunProbe(config, {"open",   "4", "init",   "4:0", "usbpath", "4",   "hwinfo",  "4",
                          "serial", "4", "open",   "5",   "init",    "5:3", "usbpath", "5",
                          "hwinfo", "5", "serial", "5",   "open",    "6",   "init",    "6:0",
                          "report", "6", "open",   "7",   "init",    "7:0", "report",  "7"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.line("open", 4), "0 2000001");
    EXPECT_EQ(r.code("init", 4), 0) << r.out;
    EXPECT_EQ(r.line("usbpath", 4), "0 1");
    EXPECT_EQ(r.line("hwinfo", 4), "0 Valdorix 470 F|930044|1.0A-2.1B-02.05");
    EXPECT_EQ(r.line("serial", 4), "0 2000001");

    EXPECT_EQ(r.line("open", 5), "0 2000002");
    EXPECT_EQ(r.code("init", 5), 0) << r.out;
    EXPECT_EQ(r.line("usbpath", 5), "0 0"); // driver 2.9: bulk-only transport
    EXPECT_EQ(r.line("hwinfo", 5), "0 Valdorix 470 C|930044|1.0A-2.1B-02.05");
    EXPECT_EQ(r.line("serial", 5), "0 2000002");

    // Opening succeeds on a full-speed unit; the refusal comes only from initialisation, so both
    // codes are checked.
    EXPECT_EQ(r.code("open", 6), 0);
    EXPECT_EQ(r.code("init", 6), VD470_ERROR_USB_HISPEED_FAIL) << r.out;
    EXPECT_NE(r.report(6).find("   errorcode:  -35 \n   errorline:  1675 \n   oktostage:  1 \n"),
              std::string::npos)
        << r.report(6);

    // An old driver behaves likewise: the open works and initialisation reports the mismatch.
    EXPECT_EQ(r.code("open", 7), 0);
    EXPECT_EQ(r.code("init", 7), VD470_ERROR_USB_DRIVERVER_MISMATCH) << r.out;
    EXPECT_NE(r.report(7).find("   errorcode:  -33 \n   errorline:  1644 \n"), std::string::npos)
        << r.report(7);
}

TEST(Initialize, UsbUnitOfAnotherProductIsNotOpened)
{
    // After the failed open, initialisation must answer that the device is not open, not report a
    // fault of the unit.
    const ProbeResult r = RunProbe("[usb 0]\nproduct_id = 0x0471\n", {"open", "4", "init", "4:0"});
    EXPECT_EQ(r.code("open", 4), VD470_ERROR_DEVICE_OPEN_FAIL) << r.out;
    EXPECT_EQ(r.code("init", 4), VD470_ERROR_DEVICE_NOT_OPEN) << r.out;
}

TEST(Initialize, DeviceExportsBeforeTheFirstOpenFindNoGuards)
{
    // Device 1 is never opened here, so the change from -20 to -10 comes from opening device 0 and
    // not from device 1's own state.
    const ProbeResult r = RunProbe("", {"syncrate", "0", "open", "0", "syncrate", "1"});
    EXPECT_EQ(r.out.rfind("syncrate 0 -20\nopen 0 0 1000001\nsyncrate 1 -10\n", 0), 0u) << r.out;
}

} // namespace
