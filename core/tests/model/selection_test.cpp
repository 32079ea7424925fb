// Choosing the board at start-up and the messages when none can be used.
#include "frame.h"
#include "model_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

// Checks which board the model takes at start-up, and what it tells the user when it gets none or
// the board fails to initialise. A test describes a machine, optionally sets the wanted serial,
// builds the model and then inspects the identity globals and the recorded messages. Boards in use
// elsewhere are produced by a real second process, which inherits this environment and so sees the
// same simulated machine and lock folder. It must therefore start after Machine has set the
// variables and before Build.
extern char** environ;

using modeltest::ModelTest;

namespace
{

// The holder program in a process of its own, holding the given boards until
// it is destroyed.
class Holder
{
  public:
    // Returns once the child has printed "held" or its output has ended, so the boards are already
    // taken when the caller builds its model.
    explicit Holder(const std::vector<std::string>& devices)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child must not keep the write end of its own input pipe, or it would never see end
        // of file and never exit.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<std::string> args = {VD_MODEL_HOLDER};
        args.insert(args.end(), devices.begin(), devices.end());
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so they are collected only after the last
        // insertion, which could move them.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VD_MODEL_HOLDER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        // With the parent's copy of the write end closed, the read loop below ends even if the
        // child exits without printing "held".
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fdopen(fromChild[0], "r");
        char line[128];
        while (out_ && std::fgets(line, sizeof line, out_)) {
            output_ += line;
            if (std::string(line) == "held\n") break;
        }
    }
    ~Holder()
    {
        // Closing the pipe ends the child's input, which makes it close its boards and exit.
        // Waiting before this would block forever; after the wait the process is gone.
        if (in_ >= 0) close(in_);
        if (out_) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
    std::string output_;
};

constexpr const char* kFileViewing = "\n\nProgram will run in file viewing mode.  ";

} // namespace

TEST_F(ModelTest, TwoBoardsTheLowestIndexWinsUnlessASerialIsWanted)
{
    struct Row {
        const char* wanted;
        int index;
        const char* serial;
        const char* model;
    };
    const Row rows[] = {
        {"", 0, "1000001", "Valdorix 470 F"},
        {"1000002", 1, "1000002", "Valdorix 470 C"},
    };
    for (const Row& row : rows) {
        Machine("two-boards", true);
        // This has to follow Machine, since setting up the environment clears the wanted serial.
        g_strWantedSerial = row.wanted;
        CHistogram& h = Build();
        EXPECT_EQ(g_nDevIdx, row.index);
        EXPECT_EQ(g_strSerial, row.serial);
        EXPECT_EQ(g_strHardwareID, row.model);
        EXPECT_EQ(h.m_bHardwareActive, 1);
        EXPECT_TRUE(ui.messages.empty());
        // The board not taken is closed again.
        char serial[8] = {};
        // With two boards, 1 - index is the other one: 1 for row 0 and 0 for row 1.
        EXPECT_EQ(VD470_GetSerialNumber(1 - row.index, serial), VD470_ERROR_DEVICE_NOT_OPEN);
        hist.reset();
        scope.reset();
        // The old environment must go before the next Machine call. Assigning over it would build
        // the new one first, and the old destructor would then put the earlier variables back and
        // undo the new setup.
        env.reset();
    }
}

TEST_F(ModelTest, AnUnknownSerialOpensAndClosesEveryBoard)
{
    Machine("two-boards", true);
    g_strWantedSerial = "1234567";
    // The message quotes this command line as it stands, while the selection itself goes by the
    // wanted serial set above.
    ui.commandLine = "-serial 1234567";
    CHistogram& h = Build();
    EXPECT_EQ(g_nDevIdx, -1);
    EXPECT_EQ(h.m_bHardwareActive, 0);
    EXPECT_EQ(g_strSerial, "NoHardware");
    for (int i = 0; i < 2; ++i) {
        char serial[8] = {};
        EXPECT_EQ(VD470_GetSerialNumber(i, serial), VD470_ERROR_DEVICE_NOT_OPEN) << i;
    }
    // Both boards could be opened again: none was left held.
    char serial[8] = {};
    EXPECT_EQ(VD470_OpenDevice(1, serial), 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, std::string("Could not open the Valdorix 470 device \nspecified by the "
                                               "commandline:\n\n  -serial 1234567 \n\n") +
                                       "Have device and driver been installed properly?  \n" + kFileViewing);
}

TEST_F(ModelTest, BoardsHeldByAnotherProgramAreCountedBusy)
{
    struct Row {
        std::vector<std::string> held;
        const char* text;
    };
    const Row rows[] = {
        {{"0"}, "The device may be in use by other software  \n(1 busy device was found)."},
        {{"0", "1"}, "The device may be in use by other software  \n(2 busy devices were found)."},
    };
    for (const Row& row : rows) {
        Machine("[board 0]\nserial = 1000001\n[board 1]\nserial = 1000002\n");
        std::string held;
        {
            Holder holder(row.held);
            held = holder.output();
            // With only board 0 held, board 1 is free and would be chosen, so the held serial is
            // asked for by name. With both held no wish is needed.
            g_strWantedSerial = row.held.size() == 1 ? "1000001" : "";
            CHistogram& h = Build();
            EXPECT_EQ(g_nBusyDevices, static_cast<int>(row.held.size())) << held;
            EXPECT_EQ(h.m_bHardwareActive, 0);
        }
        ASSERT_EQ(ui.messages.size(), 1u) << held;
        const std::string& text = ui.messages[0].text;
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
        // Compares the end of the message, as the text before it varies with the number of busy
        // boards.
        EXPECT_EQ(text.substr(text.size() - std::strlen(kFileViewing)), kFileViewing);
        // The scripted interface lives as long as the fixture, so its messages are dropped here to
        // let the next row expect exactly one.
        ui.Clear();
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, InitialisationFailuresNameTheErrorAndAHint)
{
    // The code is used only to fetch the library's own error text, which the message must carry;
    // the hint is the advice that goes with it.
    struct Row {
        const char* config;
        int code;
        const char* hint;
    };
    const Row rows[] = {
        {"[board 0]\nfault = refused_revision\n", VD470_ERROR_DEVICE_VERSION_MISMATCH,
         "\nMismatch between hardware/firmware and software version.\nMake sure you are using the latest "
         "software!"},
        {"[usb 0]\nfull_speed = yes\n", VD470_ERROR_USB_HISPEED_FAIL,
         "\nValdorix USB device is not running in USB 2.0 High Speed Mode.\nAttached to USB 2.0 "
         "port?\nCorrect "
         "mainboard drivers installed?\nUSB 2.0 High Speed cables (max 5m) used?"},
        {"[board 0]\nfault = command_error 0x1 init\n", VD470_ERROR_STATUS_FAIL,
         "\nPlease copy this message for support (Ctrl C)."},
    };
    for (const Row& row : rows) {
        Machine(row.config);
        CHistogram& h = Build();
        EXPECT_GE(g_nDevIdx, 0);
        EXPECT_EQ(h.m_bHardwareActive, 0);
        EXPECT_EQ(g_strHardwareID, "HardwareFail");
        char name[64] = {};
        VD470_GetErrorString(name, row.code);
        ASSERT_EQ(ui.messages.size(), 1u) << row.config;
        const std::string& text = ui.messages[0].text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(text.rfind(std::string("Hardware_Init: ") + name + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(row.hint), std::string::npos) << text;
        // Unlike kFileViewing, this ending has no trailing spaces.
        const std::string tail = "\n\nProgram will run in file viewing mode.";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_EQ(ui.messages[0].icon, vdcore::kMsgIconExclamation);
        // The board stays open; measuring functions are off.
        EXPECT_TRUE(vd470::DeviceIsOpen(g_nDevIdx));
        ui.Clear();
        hist.reset();
        scope.reset();
        env.reset();
    }
}
