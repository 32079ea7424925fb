// The configuration file: profiles that parse, and bad files that fail with
// the file and the line named.
#include "vdsim/board.h"
#include "vdsim/config.h"
#include "vdsim/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace vdsim;

namespace
{

// A profile that can't be opened gives an empty string and no error, so a caller that depends on
// the file has to check for empty text itself.
std::string ReadProfile(const std::string& name)
{
    std::ifstream in(std::string(VD_SIM_PROFILE_DIR) + "/" + name + ".cfg");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(Config, NoConfigurationIsOneDefaultBoardInSlotZero)
{
    const auto m = DefaultMachineConfig();
    ASSERT_TRUE(m.boards[0]);
    EXPECT_FALSE(m.boards[1] || m.boards[2] || m.boards[3]);
    EXPECT_FALSE(m.usbUnits[0]);
    EXPECT_EQ(m.boards[0]->serial, "1000001");
    EXPECT_EQ(m.boards[0]->model, Model::ConstantFraction);

    ::unsetenv("VD470_SIM");
    // The variable is removed first, because a value set in the shell that runs the tests would
    // choose another machine.
    auto machine = SimMachine::fromEnvironment();
    const auto boards = machine->pcieBoards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].slot, 0);
    EXPECT_TRUE(boards[0].hasMemoryResource && boards[0].hasInterruptResource);
    EXPECT_EQ(boards[0].device->vendorId(), Board::kPciVendorId);
    // Reads the model code through the device as a driver would see it, which shows that the board
    // in the list is built from this configuration and not just listed.
    EXPECT_EQ(boards[0].device->mmioRead(0, reg::kModelCode, 1) & 3, 1u);
}

TEST(Config, DefaultProfileEqualsTheBuiltInDefault)
{
    const auto m = ParseMachineConfig(ReadProfile("default"), "default.cfg");
    ASSERT_TRUE(m.boards[0]);
    // The comparison is with a default-constructed configuration, not with numbers written here,
    // so a changed default fails this test until the shipped profile is changed too.
    const BoardConfig d;
    const BoardConfig& b = *m.boards[0];
    EXPECT_EQ(b.serial, d.serial);
    EXPECT_EQ(b.channels, d.channels);
    EXPECT_EQ(b.firmwareMinor, d.firmwareMinor);
    EXPECT_DOUBLE_EQ(b.sample.syncRateHz, d.sample.syncRateHz);
    EXPECT_DOUBLE_EQ(b.sample.countRateHz, d.sample.countRateHz);
    // at() throws if a profile has no decay component, which fails the test cleanly where an index
    // would read past the end.
    EXPECT_DOUBLE_EQ(b.sample.decay.at(0).lifetimePs, d.sample.decay.at(0).lifetimePs);
    EXPECT_DOUBLE_EQ(b.sample.deadTimeNs[1], d.sample.deadTimeNs[1]);
}

TEST(Config, ShippedProfilesParse)
{
    for (const char* name : {"default", "two-boards", "usb-units", "antibunching", "diffusing", "faults"}) {
        const std::string text = ReadProfile(name);
        // Catches a missing file, which ReadProfile returns as empty text, before the parser sees
        // it.
        ASSERT_FALSE(text.empty()) << name;
        // Builds the whole machine and doesn't stop at parsing, so a profile whose values can't
        // make a board fails here as well.
        EXPECT_NO_THROW(SimMachine::fromText(text, name)) << name;
    }
    const auto two = ParseMachineConfig(ReadProfile("two-boards"), "two-boards");
    ASSERT_TRUE(two.boards[1]);
    EXPECT_EQ(two.boards[1]->model, Model::EdgeTrigger);
    EXPECT_EQ(two.boards[1]->channels, 1);
    EXPECT_EQ(two.boards[1]->firmwareMinor, 7);
    ASSERT_EQ(two.boards[0]->sample.decay.size(), 2u);
    EXPECT_DOUBLE_EQ(two.boards[0]->sample.decay[1].lifetimePs, 900.0);
    const auto usb = ParseMachineConfig(ReadProfile("usb-units"), "usb-units");
    ASSERT_TRUE(usb.usbUnits[0] && usb.usbUnits[1]);
    EXPECT_EQ(usb.usbUnits[0]->driverMinor, 10);
    EXPECT_EQ(usb.usbUnits[1]->driverMinor, 9);
    const auto faults = ParseMachineConfig(ReadProfile("faults"), "faults");
    // The field is a mask of command kinds, so the enum value is cast to the mask's type for the
    // comparison.
    EXPECT_EQ(faults.boards[0]->faults.commandNeverDone, static_cast<unsigned>(CmdInit));
    EXPECT_TRUE(faults.boards[1]->faults.wrongCrc);
    EXPECT_TRUE(faults.boards[2]->faults.removed);
    EXPECT_TRUE(faults.boards[3]->faults.dmaNeverCompletes);
}

TEST(Config, FaultsWithArguments)
{
    const auto m = ParseMachineConfig("[board 2]\n"
                                      "fault = command_error 0x12 trigger timing\n"
                                      "fault = status_error 0x200\n"
                                      "fault = no_interrupt_resource\n",
                                      "t");
    const Faults& f = m.boards[2]->faults;
    EXPECT_EQ(f.commandErrorBits, 0x12u);
    // The first argument is the error bits and the rest are command kinds, joined into one mask:
    // "trigger timing" sets both.
    EXPECT_EQ(f.commandErrorOn, static_cast<unsigned>(CmdTrigger | CmdTimingMode));
    // 0x200 is bit 9. Not every value is allowed: the bad cases below show 0x1 refused.
    EXPECT_EQ(f.statusErrorBits, 0x200u);
    EXPECT_TRUE(f.noInterruptResource);
    auto machine = SimMachine::fromText("[board 2]\nfault = no_memory_resource\n", "t");
    ASSERT_EQ(machine->pcieBoards().size(), 1u);
    // The list holds just one board, yet that board keeps slot 2: the slot comes from the
    // section's number and not from the position in the list.
    EXPECT_EQ(machine->pcieBoards()[0].slot, 2);
    EXPECT_FALSE(machine->pcieBoards()[0].hasMemoryResource);
}

// A text that must be refused, the line number the error must give, counted from 1, and a piece of
// the message that shows it was refused for the intended reason.
struct BadCase {
    const char* text;
    int line;
    const char* fragment;
};

class BadConfig : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(BadConfig, ErrorNamesFileAndLine)
{
    const auto& p = GetParam();
    try {
        ParseMachineConfig(p.text, "my.cfg");
        FAIL() << "accepted: " << p.text;
    } catch (const ConfigError& e) {
        const std::string what = e.what();
        // rfind with position 0 can match only at the start, so the message must begin with, for
        // example, "my.cfg:2: ". Editors and people can then find the line.
        EXPECT_EQ(what.rfind("my.cfg:" + std::to_string(p.line) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(p.fragment), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadConfig,
    ::testing::Values(BadCase{"serial = 1\n", 1, "before the first"},
                      BadCase{"# c\n[board 4]\n", 2, "0, 1, 2 or 3"},
                      BadCase{"[board 0]\n[board 0]\n", 2, "twice"}, BadCase{"[disk 0]\n", 1, "[board N]"},
                      BadCase{"[board 0]\n\nmodel = Valdorix 471\n", 3, "model"},
                      BadCase{"[board 0]\nchannels = 3\n", 2, "between 1 and 2"},
                      BadCase{"[board 0]\nsync_rate = fast\n", 2, "needs a number"},
                      BadCase{"[board 0]\nserial = 12345678\n", 2, "1 to 7 characters"},
                      BadCase{"[board 0]\nfirmware = 2\n", 2, "major.minor"},
                      BadCase{"[board 0]\nfault = melted\n", 2, "unknown fault"},
                      BadCase{"[board 0]\nfault = command_never_done soon\n", 2, "command kind"},
                      BadCase{"[board 0]\nfault = status_error 0x1\n", 2, "error groups"},
                      BadCase{"[board 0]\ncolour = blue\n", 2, "unknown key 'colour'"},
                      BadCase{"[board 0]\nsync_rate\n", 2, "key = value"},
                      BadCase{"[board 0]\ndecay = 1:-2\n", 2, "decay"},
                      BadCase{"[usb 1]\ndriver_version = 2.x\n", 2, "major.minor"},
                      BadCase{"[board 1]\nsync_rate = 1e5\ncount_rate = 5e6\n", 1, "count_rate"},
                      BadCase{"[board 0]\nhw_version = 1.0A2.1B\n", 2, "AAAA-BBBB"},
                      BadCase{"[board 0]\ngate = 50 20\n", 2, "'gate' times must rise"}));

TEST(Config, EnvironmentNamesAFileOrAProfile)
{
    const std::string path = ::testing::TempDir() + "/vdsim_env_test.cfg";
    {
        // The inner block closes the stream, so the text is on disk before the machine opens the
        // file.
        std::ofstream out(path);
        out << "[board 3]\nserial = 1234567\n";
    }
    ::setenv("VD470_SIM", path.c_str(), 1);
    auto m = SimMachine::fromEnvironment();
    ASSERT_EQ(m->pcieBoards().size(), 1u);
    EXPECT_EQ(m->pcieBoards()[0].slot, 3);

    ::setenv("VD470_SIM", "two-boards", 1);
    EXPECT_EQ(SimMachine::fromEnvironment()->pcieBoards().size(), 2u);

    ::setenv("VD470_SIM", "/nonexistent/board.cfg", 1);
    // A path that doesn't exist is an error; it doesn't fall back to the default board, which
    // would hide a mistyped name.
    EXPECT_THROW(SimMachine::fromEnvironment(), ConfigError);
    {
        std::ofstream out(path);
        out << "[board 0]\nchannels = nine\n";
    }
    ::setenv("VD470_SIM", path.c_str(), 1);
    try {
        SimMachine::fromEnvironment();
        FAIL();
    } catch (const ConfigError& e) {
        // The message must give the path taken from the variable along with the line, since the
        // user never passed a file name to the program directly.
        EXPECT_NE(std::string(e.what()).find(path + ":2:"), std::string::npos) << e.what();
    }
    ::unsetenv("VD470_SIM");
    std::remove(path.c_str());
}

// What VD470_SIM names is bounded, must be a file, and is quoted back printable.
TEST(Config, EnvironmentFileIsBoundedAndQuotedPrintable)
{
    struct Case {
        std::string path;
        const char* fragment;
    };
    const std::string dir = ::testing::TempDir();
    const std::string binary = dir + "/vdsim_binary.cfg";
    {
        std::ofstream out(binary, std::ios::binary);
        // The length is given so that exactly these nine bytes are written: two control
        // characters, "[2J", 0xff, "=3" and the newline. They form a key that would act on a
        // terminal if it were printed raw.
        out << "[board 0]\n" << std::string("\x01\x1b[2J\xff=3\n", 9);
    }
    // The endless device never reaches an end of file, so the limit must hold while reading and
    // can't depend on a file size known beforehand. The unreadable key must come back with its odd
    // bytes written as \x and two digits.
    const Case cases[] = {
        {dir, "is a directory"},
        {binary, "'\\x01\\x1b[2J\\xff'"},
        {"/dev/zero", "larger than"},
    };
    for (const Case& c : cases) {
        ::setenv("VD470_SIM", c.path.c_str(), 1);
        try {
            SimMachine::fromEnvironment();
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const ConfigError& e) {
            const std::string what = e.what();
            // Only the path and a colon are required here: a directory or a device has no line to
            // name.
            EXPECT_EQ(what.rfind(c.path + ":", 0), 0u) << what;
            EXPECT_NE(what.find(c.fragment), std::string::npos) << what;
            // The loop variable is unsigned because plain char may be signed, and 0xff would then
            // be reported as a negative number. The range from 0x20 up to 0x7E also rules out a
            // newline, so the message stays on one line.
            for (unsigned char ch : what)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.path << ": byte " << int(ch) << " in " << what;
        }
    }
    ::unsetenv("VD470_SIM");
    std::remove(binary.c_str());
}
