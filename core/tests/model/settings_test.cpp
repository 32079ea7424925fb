// Loading and saving the stored settings: ranges and defaults, the model's
// trigger keys, the sections without a board, and the refused or failed save.
#include "model_fixture.h"
#include "settings/settings_store.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <climits>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

using modeltest::ModelTest;

namespace
{

// Checks how stored settings are loaded, clamped and written back, and when a save is refused or
// fails. Values are put into a private settings folder before Build, which loads them into the
// registry copy m_Reg; ResetData carries them to the live fields, and SaveSettings writes the live
// state under the board's serial or NoHardware. Raw file contents, read whole and empty if the
// file cannot be opened, show whether a save touched the file. Table tests tear down the model,
// the interface scope and the environment after each row, so that every row starts with a fresh
// folder.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Root may write any file; for the length of a scope this thread may not.
class NoFileOverride
{
  public:
    NoFileOverride()
    {
        // Version 3 of this interface passes 64 capability bits in two structures, which is why
        // the arrays have two elements. The process id stays 0, meaning the calling thread.
        hdr_.version = _LINUX_CAPABILITY_VERSION_3;
        // If the state cannot be read, active_ stays false and the destructor has nothing to put
        // back.
        if (syscall(SYS_capget, &hdr_, saved_) != 0) return;
        __user_cap_data_struct d[2] = {saved_[0], saved_[1]};
        // Only the effective set is reduced. The permitted set stays as it was, which lets the
        // destructor raise the same capabilities again. All three numbers are below 32, so the
        // first structure holds them.
        d[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = syscall(SYS_capset, &hdr_, d) == 0;
    }
    ~NoFileOverride()
    {
        // Runs only after a successful change, so an incomplete saved state is never written back.
        if (active_) syscall(SYS_capset, &hdr_, saved_);
    }

  private:
    __user_cap_header_struct hdr_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

} // namespace

TEST(StoredWords, ParseInAnyLocaleAndBothSignednesses)
{
    using vdcore::settings::ParseStoredInt;
    EXPECT_EQ(ParseStoredInt("-1"), -1);
    // 4294967295 is 2^32 - 1, the same 32 bits as -1, so both spellings give one result. The next
    // number up needs 33 bits and is rejected.
    EXPECT_EQ(ParseStoredInt("4294967295"), -1);
    EXPECT_EQ(ParseStoredInt(" 12 "), 12);
    EXPECT_EQ(ParseStoredInt("+7"), 7);
    EXPECT_EQ(ParseStoredInt("-2147483648"), INT32_MIN);
    EXPECT_FALSE(ParseStoredInt("4294967296"));
    // A comma is not taken as a decimal sign and the leading digit is not used on its own; the
    // whole text is refused.
    EXPECT_FALSE(ParseStoredInt("1,5"));
    EXPECT_FALSE(ParseStoredInt("abc"));
    EXPECT_FALSE(ParseStoredInt(""));
}

// One table: what is stored, what the registry copy holds after loading.
TEST_F(ModelTest, StoredValuesLoadWithinTheirRanges)
{
    struct Row {
        const char* section;
        std::vector<std::pair<const char*, QVariant>> stored;
        // The 64-bit return type keeps the signedness of the field visible: an unsigned 0xFFFFFFFF
        // arrives as 4294967295, whereas a signed field with the same bits would arrive as -1.
        std::function<std::int64_t(const RegistrySettings&)> field;
        std::int64_t expected;
    };
    // Most rows sit on the edge of a range: WindowX1 keeps 1909 but turns 1910 into 0. Some limits
    // depend on another key. TAxisMin 500 with TAxisMax 100 gives a maximum of 501, one above the
    // minimum, while a minimum of -1 becomes 0 first and so leaves 100 alone. Equal count limits
    // of 1000 are kept with CAxisLinLog 0, but with 1 the maximum falls back to 0xFFFFFFFF.
    const std::vector<Row> rows = {
        {"ControlPanel", {{"AcqStopAt", 0}}, [](auto& r) { return r.nAcqStopAt; }, 0xFFFFFFFFll},
        {"ControlPanel", {{"AcqStopAt", 5000}}, [](auto& r) { return r.nAcqStopAt; }, 5000},
        {"AxisPanel", {{"TAxisMin", 500}, {"TAxisMax", 100}}, [](auto& r) { return r.nTAxisMax; }, 501},
        {"AxisPanel", {{"TAxisMin", -1}, {"TAxisMax", 100}}, [](auto& r) { return r.nTAxisMax; }, 100},
        {"AxisPanel", {{"TAxisMin", -1}}, [](auto& r) { return r.nTAxisMin; }, 0},
        {"AxisPanel",
         {{"CAxisLinLog", 1}, {"CAxisMin", 1000}, {"CAxisMax", 1000}},
         [](auto& r) { return r.nCAxisMax; },
         0xFFFFFFFFll},
        {"AxisPanel",
         {{"CAxisLinLog", 0}, {"CAxisMin", 1000}, {"CAxisMax", 1000}},
         [](auto& r) { return r.nCAxisMax; },
         1000},
        {"AxisPanel", {{"CAxisMax", "4294967295"}}, [](auto& r) { return r.nCAxisMax; }, 0xFFFFFFFFll},
        {"ControlPanel", {{"SyncDivider", 3}}, [](auto& r) { return r.nSyncDivider; }, 1},
        {"ControlPanel", {{"SyncDivider", 16}}, [](auto& r) { return r.nSyncDivider; }, 16},
        {"ControlPanel", {{"AcqTacq", 0}}, [](auto& r) { return r.nAcqTacq; }, 1000},
        {"ControlPanel", {{"AcqResol", 22}}, [](auto& r) { return r.nAcqResol; }, 0},
        {"ControlPanel", {{"SyncCFDLevel", -1201}}, [](auto& r) { return r.nSyncCFDLevel; }, -50},
        {"ControlPanel", {{"TrigOutP", 16777215}}, [](auto& r) { return r.nTrigOutP; }, 16777215},
        // The trigger-output period keeps the control panel's range, 100 ns .. 1.6 s.
        {"ControlPanel", {{"TrigOutP", 1600000000}}, [](auto& r) { return r.nTrigOutP; }, 1600000000},
        {"ControlPanel", {{"TrigOutP", 1600000001}}, [](auto& r) { return r.nTrigOutP; }, 1000},
        {"ControlPanel", {{"TrigOutP", 100}}, [](auto& r) { return r.nTrigOutP; }, 100},
        {"ControlPanel", {{"TrigOutP", 0}}, [](auto& r) { return r.nTrigOutP; }, 1000},
        {"ControlPanel", {{"InpChanOffs1", "12,5"}}, [](auto& r) { return r.nInpChanOffs[1]; }, 0},
        {"TraceMap", {{"Curve0MapTo", 600}}, [](auto& r) { return r.nCurveMapTo[0]; }, 0},
        {"TraceMap", {{"Curve5MapTo", -1}}, [](auto& r) { return r.nCurveMapTo[5]; }, 5},
        {"Display", {{"DispRate", 50}}, [](auto& r) { return r.nDispRate; }, 100},
        {"Display", {{"CPanOpen", -5}}, [](auto& r) { return r.nCPanOpen; }, -2147483647},
        {"Display", {{"WindowX1", 1910}}, [](auto& r) { return r.nWindowX1; }, 0},
        {"Display", {{"WindowX1", 1909}}, [](auto& r) { return r.nWindowX1; }, 1909},
        {"Display", {{"WindowX2", 5000}}, [](auto& r) { return r.nWindowX2; }, 1920},
        {"TTTRMode", {{"TTTRMeasMode", 4}}, [](auto& r) { return r.nTTTRMeasMode; }, 2},
        {"TTTRMode", {{"TTTRMarker3Enable", 2}}, [](auto& r) { return r.nTTTRMarkerEnable[2]; }, 1},
        {"ContMode", {{"NoOfBlocks", 0}}, [](auto& r) { return r.nNoOfBlocks; }, 1},
        {"Warnings", {{"WarningsMask", 0x55}}, [](auto& r) { return r.nWarningsMask; }, 0x55},
    };
    for (const Row& row : rows) {
        Machine(modeltest::kNoBoards);
        for (const auto& [key, value] : row.stored)
            env->Store(std::string("NoHardware/") + row.section, key, value);
        CHistogram& h = Build();
        const std::int64_t got = row.field(h.m_Reg);
        const std::int64_t want = row.expected;
        // Unsigned fields come back unsigned, signed ones signed.
        EXPECT_EQ(got, want) << row.section << "/" << row.stored.front().first;
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, TriggerKeysFollowTheStoredModel)
{
    struct Row {
        const char* config;
        const char* wanted;
        const char* section;
        // True for the model that stores trigger levels and edges, false for the one that stores
        // CFD levels and zero crossings.
        bool edgeKeys;
    };
    const Row rows[] = {
        {"two-boards", "1000001", "1000001", false},
        {"two-boards", "1000002", "1000002", true},
    };
    for (const Row& row : rows) {
        Machine(row.config, true);
        const std::string cp = std::string(row.section) + "/ControlPanel";
        // Keys of both models are stored for either board, so the pair that was ignored shows up
        // as the default of -50 instead of its stored value.
        env->Store(cp, "SyncCFDLevel", -300);
        env->Store(cp, "SyncTriggerLevel", 700);
        env->Store(cp, "InpTriggerEdge1", 1);
        env->Store(cp, "InpCFDZeroCross1", -20);
        g_strWantedSerial = row.wanted;
        CHistogram& h = Build();
        ASSERT_EQ(g_strSerial, row.section);
        if (row.edgeKeys) {
            EXPECT_EQ(h.m_Reg.strHardwareIdent, "Valdorix 470 C");
            EXPECT_EQ(h.m_Reg.nSyncTriggerLevel, 700);
            EXPECT_EQ(h.m_Reg.nInpTriggerEdge[1], 1);
            EXPECT_EQ(h.m_Reg.nSyncCFDLevel, -50); // the other model's keys are not read
        } else {
            EXPECT_EQ(h.m_Reg.nSyncCFDLevel, -300);
            EXPECT_EQ(h.m_Reg.nInpCFDZeroCross[1], -20);
            EXPECT_EQ(h.m_Reg.nSyncTriggerLevel, -50);
        }
        // The first reset takes the model's values into the live fields.
        h.ResetData();
        // Both models share one live level field, and nSyncTrigKind tells which kind it holds: 2
        // for a trigger level with an edge, 1 for a CFD level.
        EXPECT_EQ(h.m_HardwareInfo.nSyncLevel, row.edgeKeys ? 700 : -300);
        EXPECT_EQ(h.m_HardwareInfo.nSyncTrigKind, row.edgeKeys ? 2 : 1);

        // Saving writes the model's keys and leaves the others alone.
        h.m_HardwareInfo.nSyncLevel = -400;
        EXPECT_EQ(h.SaveSettings(), 1);
        EXPECT_EQ(env->Stored(cp, row.edgeKeys ? "SyncTriggerLevel" : "SyncCFDLevel").toInt(), -400);
        EXPECT_EQ(env->Stored(cp, row.edgeKeys ? "SyncCFDLevel" : "SyncTriggerLevel").toInt(),
                  row.edgeKeys ? -300 : 700);
        EXPECT_EQ(
            env->Stored(std::string(row.section) + "/DeviceInfo", "HardwareIdent").toString().toStdString(),
            row.edgeKeys ? "Valdorix 470 C" : "Valdorix 470 F");
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, AnotherModelsIdentifierGivesTheOopsMessageOnce)
{
    Machine("");
    // The default board is a 470 F, so this identifier contradicts the connected hardware.
    env->Store("1000001/DeviceInfo", "HardwareIdent", "Valdorix 470 C");
    env->Store("1000001/ControlPanel", "SyncCFDLevel", -77);
    CHistogram& h = Build();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(
        ui.messages[0].text.rfind("Oops, Registry value HardwareIdent is wrong! You may need to delete the "
                                  "registry key ",
                                  0),
        0u);
    EXPECT_NE(ui.messages[0].text.find(env->settingsFile()), std::string::npos) << ui.messages[0].text;
    EXPECT_NE(ui.messages[0].text.find("1000001"), std::string::npos);
    // The mismatch is reported but does not stop the load: the identifier is replaced by that of
    // the connected board, and the stored level of -77 is still taken.
    EXPECT_EQ(h.m_Reg.strHardwareIdent, "Valdorix 470 F");
    EXPECT_EQ(h.m_Reg.nSyncCFDLevel, -77);
}

TEST_F(ModelTest, WithoutABoardEverythingLivesInTheNoHardwareSections)
{
    Machine(modeltest::kNoBoards);
    env->Store("NoHardware/ControlPanel", "AcqTacq", 2500);
    CHistogram& h = Build();
    h.ResetData();
    EXPECT_EQ(h.m_nTacq, 2500);
    h.m_nTacq = 7000;
    h.m_nBinning = 4;
    // Sets the target block and then the shown flag, so trace 3 maps to block 42 and is hidden.
    h.m_DispCurves[3] = {42, 0};
    // The save asks this callback for the document's path and keeps only the folder part.
    h.m_GetDocPathName = [] { return std::string("/data/Run A/decay.vhu"); };
    EXPECT_EQ(h.SaveSettings(), 1);
    EXPECT_EQ(env->Stored("NoHardware/DeviceInfo", "HardwareIdent").toString(), "NoHardwareID");
    EXPECT_EQ(env->Stored("NoHardware/ControlPanel", "AcqTacq").toInt(), 7000);
    EXPECT_EQ(env->Stored("NoHardware/ControlPanel", "AcqResol").toInt(), 4);
    // Without a board the CFD keys are the ones written, here with the default level; the
    // trigger-level key is not created at all.
    EXPECT_EQ(env->Stored("NoHardware/ControlPanel", "SyncCFDLevel").toInt(), -50);
    EXPECT_FALSE(env->Stored("NoHardware/ControlPanel", "SyncTriggerLevel").isValid());
    EXPECT_EQ(env->Stored("NoHardware/TraceMap", "Curve3MapTo").toInt(), 42);
    // CurveShow packs one bit per trace. Hiding trace 3 clears bit 3, so 0xFF becomes 0xF7.
    EXPECT_EQ(env->Stored("NoHardware/TraceMap", "CurveShow").toInt(), 0xF7);
    EXPECT_EQ(env->Stored("NoHardware/FileLoadSave", "LastPath").toString(), "/data/Run A");
    // The unsigned maximum 0xFFFFFFFF is written as a signed number and so appears as -1; loading
    // turns it back into the same 32 bits.
    EXPECT_EQ(env->Stored("NoHardware/AxisPanel", "CAxisMax").toLongLong(), -1);
}

TEST_F(ModelTest, LastPathKeepsItsCaseAndFallsBackToTheDocumentsFolder)
{
    Machine(modeltest::kNoBoards);
    // Capitals and a space in the name reveal any change of case or cut in the stored path.
    const std::string existing = env->settingsDir() + "/Mixed Case";
    std::filesystem::create_directories(existing);
    env->Store("NoHardware/FileLoadSave", "LastPath", QString::fromStdString(existing));
    env->Store("NoHardware/FileLoadSave", "LastPathTTTRMode", "/no/such/Folder");
    CHistogram& h = Build();
    EXPECT_EQ(h.m_Reg.strLastPath, existing);
    // Loading also makes this folder the working directory of the whole process. The environment
    // goes back to the earlier directory before it deletes the folder.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(existing));
    // An empty request yields the fallback folder. It is expected both for a stored folder that
    // does not exist and for the third path, which was never stored.
    const std::string docs = GetValidPath("");
    EXPECT_EQ(h.m_Reg.strLastPathTTTRMode, docs);
    EXPECT_EQ(h.m_Reg.strLastPathContMode, docs);
}

TEST_F(ModelTest, SaveIsRefusedWhenTheBoardNoLongerMatches)
{
    struct Row {
        // Applied after a first good save, so the global identity no longer agrees with the one
        // the model was built with.
        std::function<void()> change;
        const char* message;
    };
    const Row rows[] = {
        {[] { g_strSerial = "1000099"; }, "Inconsistent serial info! \nSettings will not be saved"},
        {[] { g_strHardwareID = "Valdorix 470 C"; },
         "Inconsistent hardware identifier! \nSettings will not be saved"},
    };
    for (const Row& row : rows) {
        Machine("");
        CHistogram& h = Build();
        h.ResetData();
        ASSERT_EQ(h.SaveSettings(), 1);
        // Yields an empty text when the simulated machine has no board 0, which the next check
        // turns into a failure.
        const std::string before = modeltest::Environment::Board(0) ? ReadFile(env->settingsFile()) : "";
        ASSERT_FALSE(before.empty());
        row.change();
        // A changed live value makes the file comparison meaningful: a save that went ahead would
        // alter the contents.
        h.m_nTacq = 12345;
        ui.Clear();
        // A refused save still returns 1. The refusal shows only in the message and in the
        // unchanged file; 0 is the result of a failed write.
        EXPECT_EQ(h.SaveSettings(), 1);
        EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{row.message});
        EXPECT_EQ(ReadFile(env->settingsFile()), before);
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, AFailedInitialisationSavesAllButTheDeviceInfo)
{
    // The fault strikes during initialisation, after the board has been opened, so its serial is
    // known and names the settings group.
    Machine("[board 0]\nserial = 1000010\nfault = command_error 0x1 init\n");
    CHistogram& h = Build();
    EXPECT_EQ(g_strHardwareID, "HardwareFail");
    EXPECT_EQ(h.m_bHardwareActive, 0);
    h.ResetData();
    h.m_nTacq = 4321;
    EXPECT_EQ(h.SaveSettings(), 1);
    // The identity is "HardwareFail" at this point. Storing that as the identifier would make the
    // next start with a working board see a mismatch, so the key must not exist.
    EXPECT_FALSE(env->Stored("1000010/DeviceInfo", "HardwareIdent").isValid());
    EXPECT_EQ(env->Stored("1000010/ControlPanel", "AcqTacq").toInt(), 4321);
    EXPECT_EQ(env->Stored("1000010/Display", "DispRate").toInt(), 100);
}

TEST_F(ModelTest, AReadOnlySettingsFileFailsTheSaveAndKeepsItsContent)
{
    Machine(modeltest::kNoBoards);
    CHistogram& h = Build();
    h.ResetData();
    ASSERT_EQ(h.SaveSettings(), 1);
    const std::string file = env->settingsFile();
    const std::string before = ReadFile(file);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    // The folder is locked as well, because a file can be replaced by renaming a new one over it,
    // which needs write permission on the folder and not on the old file.
    ASSERT_EQ(chmod(std::filesystem::path(file).parent_path().c_str(), 0555), 0);
    h.m_nTacq = 999;
    {
        // Limited to the save itself, so that the steps around it keep their usual rights.
        NoFileOverride asUser;
        EXPECT_EQ(h.SaveSettings(), 0);
    }
    // Files can be deleted only from a writable folder, so this has to happen before the
    // environment removes its directories.
    chmod(std::filesystem::path(file).parent_path().c_str(), 0755);
    EXPECT_EQ(ReadFile(file), before);
}

namespace
{

// Puts a line QSettings cannot read in front of the settings file.
void AddMalformedLine(const std::string& file, const std::string& line)
{
    // The old contents must be read before the stream opens, since opening truncates the file.
    const std::string before = ReadFile(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The bad line comes after a complete foreign group and before the program's own groups. A
    // later check of "kept" shows that a save leaves other groups in place.
    out << "[Other]\nkept=5\n" << line << "\n" << before;
}

// A host that makes the settings folder read-only when the save asks for the window, that
// is after the first group has been written.
class FolderLockingHost : public vdcore::testing::ScriptedUiHost
{
  public:
    explicit FolderLockingHost(std::string folder) : folder_(std::move(folder)) {}
    vdcore::UiRect MainWindowRect() const override
    {
        // Changing the mode touches no member, so it fits in a const override. The default
        // rectangle is returned because only the moment of the call matters here.
        chmod(folder_.c_str(), 0555);
        return {};
    }

  private:
    std::string folder_;
};

} // namespace

// One line QSettings cannot read, anywhere in the file, makes its status a format error for
// good; the save still writes every group and succeeds.
TEST_F(ModelTest, AMalformedLineInTheSettingsFileDoesNotStopTheSave)
{
    // The samples break the syntax in different ways: a line with no equals sign, a group header
    // that is not closed, control characters, and a key that ends in a backslash.
    for (const char* bad : {"this line is broken", "[Display", "\x01\x02", "k\\=x"}) {
        SCOPED_TRACE(bad);
        Machine(modeltest::kNoBoards);
        CHistogram& h = Build();
        h.ResetData();
        ASSERT_EQ(h.SaveSettings(), 1);
        AddMalformedLine(env->settingsFile(), bad);
        // Values are changed in several sections, so a save that stopped part way would leave at
        // least one of the checks below with its old value.
        h.m_nTacq = 2468;
        h.m_nTimeAxisTo = 300;
        h.m_DispCurves[2] = {77, 1};
        h.m_Reg.nDispRate = 500;
        h.m_Reg.nTTTRTacq = 9000;
        h.m_Reg.nWarningsMask = 0x33;
        h.m_Reg.nClockSource = 1;
        EXPECT_EQ(h.SaveSettings(), 1);
        EXPECT_EQ(env->Stored("NoHardware/DeviceInfo", "HardwareIdent").toString(), "NoHardwareID");
        EXPECT_EQ(env->Stored("NoHardware/Display", "DispRate").toInt(), 500);
        EXPECT_EQ(env->Stored("NoHardware/FileLoadSave", "PromptOverwrite").toInt(), 1);
        EXPECT_EQ(env->Stored("NoHardware/AxisPanel", "TAxisMax").toInt(), 300);
        EXPECT_EQ(env->Stored("NoHardware/ControlPanel", "AcqTacq").toInt(), 2468);
        EXPECT_EQ(env->Stored("NoHardware/ContMode", "ClockSource").toInt(), 1);
        EXPECT_EQ(env->Stored("NoHardware/TTTRMode", "TTTRTacq").toInt(), 9000);
        EXPECT_EQ(env->Stored("NoHardware/TraceMap", "Curve2MapTo").toInt(), 77);
        EXPECT_EQ(env->Stored("NoHardware/Warnings", "WarningsMask").toInt(), 0x33);
        EXPECT_EQ(env->Stored("Other", "kept").toInt(), 5);
        hist.reset();
        scope.reset();
        env.reset();
    }
}

// A write that fails is a failure, also when a malformed line has already made the store's
// status a format error.
TEST_F(ModelTest, AFailedWriteAfterAMalformedLineStillFailsTheSave)
{
    struct Row {
        const char* name;
        // Selects between a save that cannot write from the start and one that loses write access
        // while it is running.
        bool fileReadOnly; // else the folder turns read-only after the first group
    };
    for (const Row& row : {Row{"read-only file", true}, Row{"folder read-only part way", false}}) {
        SCOPED_TRACE(row.name);
        Machine(modeltest::kNoBoards);
        CHistogram& h = Build();
        h.ResetData();
        ASSERT_EQ(h.SaveSettings(), 1);
        const std::string file = env->settingsFile();
        const std::string folder = std::filesystem::path(file).parent_path().string();
        AddMalformedLine(file, "this line is broken");
        h.m_nTacq = 999;
        // Created in both rows but installed only in the second; until then the fixture's own
        // interface stays in force.
        FolderLockingHost locking(folder);
        std::optional<vdcore::testing::ScopedUiHost> lockingScope;
        if (row.fileReadOnly) {
            ASSERT_EQ(chmod(file.c_str(), 0444), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        } else {
            lockingScope.emplace(locking);
        }
        {
            NoFileOverride asUser;
            EXPECT_EQ(h.SaveSettings(), 0);
        }
        // The inner scope ends before the fixture's outer one, so the hosts are put back in the
        // reverse order of their installation.
        lockingScope.reset();
        chmod(folder.c_str(), 0755);
        // Reads the file afresh: the new time must not have been stored, whichever way the write
        // failed.
        EXPECT_NE(env->Stored("NoHardware/ControlPanel", "AcqTacq").toInt(), 999);
        hist.reset();
        scope.reset();
        env.reset();
    }
}

// A settings path that names a pipe or a folder is not opened: loading keeps the defaults
// and saving is refused, each after a message, and nothing blocks.
TEST_F(ModelTest, ASettingsPathThatIsNoRegularFileIsNotOpened)
{
    struct Row {
        const char* name;
        // Creates the obstacle at the settings path and returns 0 on success, as both system calls
        // do.
        std::function<int(const std::string&)> make;
    };
    const Row rows[] = {
        {"pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine(modeltest::kNoBoards);
        const std::string file = env->settingsFile();
        // Neither call creates missing parent folders, so the path leading to the settings file
        // must exist first.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        ASSERT_EQ(row.make(file), 0);
        // Drops the messages of the previous row, which would otherwise add to the count of two
        // below.
        ui.Clear();
        ::alarm(20); // ends the test program if an open blocks
        CHistogram& h = Build();
        // After the message that no board is there.
        EXPECT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(ui.LastMessage(), file + " is not a regular file.\nDefault settings are used.");
        EXPECT_EQ(h.m_Reg.nDispRate, 100);
        EXPECT_EQ(h.m_Reg.nAcqTacq, 1000);
        EXPECT_EQ(h.m_Reg.nCurveMapTo[5], 5);
        h.ResetData();
        ui.Clear();
        // As with a mismatched board, refusing counts as handled and returns 1, not the 0 of a
        // failed write.
        EXPECT_EQ(h.SaveSettings(), 1);
        ::alarm(0);
        EXPECT_EQ(ui.MessageTexts(),
                  std::vector<std::string>{file + " is not a regular file.\nSettings will not be saved"});
        struct stat st {
        };
        // lstat looks at the path without opening it, so it cannot block on the pipe. The check
        // shows that the save did not put a regular file in its place.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        hist.reset();
        scope.reset();
        env.reset();
    }
}
