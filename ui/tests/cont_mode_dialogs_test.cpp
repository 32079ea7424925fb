// The continuous-mode dialogs: the setup's display, spins, edits, file choice and the two
// files of its OK; the run dialog driven by the continuous-mode block and its tick, and the
// wait for a worker that does not end; the bank selection; the command on the program.
#include "CContModeDlg.h"
#include "CContModeSetupDlg.h"
#include "CLoadContModeDlg.h"
#include "CommandTable.h"
#include "RangeCheck.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vdui;

namespace
{

// Clears the field and then sends one key press per character, so the dialog sees each partial
// text on the way, unlike setText, which delivers the whole text at once. "0.25" passes "0", "0."
// and "0.2" first, which is why the value a test expects can come from a prefix of what it types.
void Type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// A file that cannot be opened gives "<missing>", so a test can tell it from one that exists but
// is empty, which gives "".
QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A setup dialog on a temporary folder with the scripted services.
class ContSetup : public ::testing::Test
{
  protected:
    // An ASSERT that fails here returns from SetUp, and GoogleTest then skips the test body, so no
    // test runs without its folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Fresh();
    }
    // Replaces the dialog by one with its constructor's values for all that is not set here, such
    // as 0.01 s per block and 1 bank. The folder and channels are set before OnInitDialog because
    // that call builds the full path and fills the fields from the members. Channels 0 to 4095
    // show as 4095 - 0 + 1 = 4096.
    void Fresh()
    {
        dlg = std::make_unique<CContModeSetupDlg>();
        dlg->m_strFolder = dir.path();
        dlg->m_nHistFrom = 0;
        dlg->m_nHistTo = 50;
        dlg->m_nFirstChannel = 0;
        dlg->m_nLastChannel = 4095;
        dlg->OnInitDialog();
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Field(const char* name) const { return dlg->Field(name)->text(); }

    // The members are destroyed in reverse order: the dialog first, while the services still
    // exist, and the folder last, after anything that used files in it.
    QTemporaryDir dir;
    // The dialog is not handed this object, yet its messages, beeps and file choices arrive here,
    // so it has to exist before a dialog is used.
    ScriptedServices svc;
    std::unique_ptr<CContModeSetupDlg> dlg;
};

} // namespace

TEST_F(ContSetup, DisplayFollowsTheValuesAndTheClockSource)
{
    // A bank is 32 blocks: 0.5 s per block gives 32 x 0.5 = 16 s per bank, and 3 banks give 48 s.
    // Numbers are padded to seven characters, but a longer one is not cut, as 65535 x 32 =
    // 2097120.000 shows. With clock source 1 the time per block is not known to the dialog, so
    // both times read "n.a." and the edit is disabled.
    struct Case {
        float perBlock;
        int banks, clock;
        const char *perBank, *total;
        bool editEnabled;
    } cases[] = {
        {0.01f, 1, 0, "  0.320", "  0.320", true},
        {0.5f, 3, 0, " 16.000", " 48.000", true},
        {1.0f, 65535, 0, " 32.000", "2097120.000", true},
        {0.5f, 3, 1, "n.a.", "n.a.", false},
    };
    for (const Case& c : cases) {
        dlg->m_fTimePerBlock = c.perBlock;
        dlg->m_nBanks = c.banks;
        dlg->m_nClockSource = c.clock;
        // Running the initialisation again on the same dialog reloads the fields from the members
        // just set.
        dlg->OnInitDialog();
        EXPECT_EQ(Field(names::kContTimePerBank), QString::fromLatin1(c.perBank)) << c.perBlock;
        EXPECT_EQ(Field(names::kContTotalTime), QString::fromLatin1(c.total)) << c.banks;
        EXPECT_EQ(dlg->TimePerBlockEdit()->isEnabled(), c.editEnabled);
        EXPECT_TRUE(dlg->ClockButton(c.clock)->isChecked());
        EXPECT_EQ(Field(names::kContChannels), QStringLiteral("4096"));
        EXPECT_EQ(Field(names::kContHistTo), QStringLiteral("50"));
    }
    // The radio buttons switch the display over.
    dlg->ClockButton(0)->click();
    // The last row left 0.5 s and 3 banks in the dialog, so going back to clock source 0 brings 32
    // x 0.5 x 3 = 48 s back: switching the clock does not lose the values.
    EXPECT_EQ(Field(names::kContTotalTime), QStringLiteral(" 48.000"));
    dlg->ClockButton(1)->click();
    EXPECT_EQ(dlg->m_nClockSource, 1);
    EXPECT_EQ(Field(names::kContTimePerBank), QStringLiteral("n.a."));
}

TEST_F(ContSetup, PathFieldShortensLongPaths)
{
    // The shortened text has 3 + 5 + 25 = 33 characters, and its last 25 hold the whole file name
    // "/default.vdc" and the end of the folder. The folders need not exist, as nothing is opened
    // before OK. Only the display is shortened; m_strFullPath keeps the full path.
    struct Case {
        QString folder;
        QString shown;
    } cases[] = {
        {QStringLiteral("/tmp/a"), QStringLiteral("/tmp/a/default.vdc")},
        // 20 + 1 + 11 = 32 characters: shown whole.
        {QStringLiteral("/tmp/abcdefghijklmno"), QStringLiteral("/tmp/abcdefghijklmno/default.vdc")},
        // 28 + 1 + 11 = 40 characters: the first 3, " ... ", the last 25.
        {QStringLiteral("/tmp/abcdefghijklmnopqrstuvw"), QStringLiteral("/tm ... klmnopqrstuvw/default.vdc")},
    };
    for (const Case& c : cases) {
        dlg->m_strFolder = c.folder;
        dlg->OnInitDialog();
        EXPECT_EQ(dlg->m_strFullPath, c.folder + QStringLiteral("/default.vdc"));
        EXPECT_EQ(Field(names::kContPath), c.shown) << c.folder.toStdString();
    }
}

TEST_F(ContSetup, SpinsStayInRangeAndBeepAtTheEnds)
{
    // The two spins differ at the top: banks beep on the step from 65534 to 65535, while the time
    // goes from 0.999 to 1.000 silently and beeps only when pressed again at 1.000. At the bottom
    // both reach their lowest value silently and beep on the next press. A time step is 0.001.
    struct Case {
        bool banks;
        float perBlock;
        int bankCount, delta;
        const char* edit;
        bool beep;
    } cases[] = {
        {true, 0.01f, 65534, 1, "65535", true}, // reaching the top already beeps
        {true, 0.01f, 65535, 1, "65535", true}, {true, 0.01f, 5, 1, "6", false},
        {true, 0.01f, 2, -1, "1", false},       {true, 0.01f, 1, -1, "1", true},
        {false, 0.010f, 1, 1, "0.011", false},  {false, 0.999f, 1, 1, "1.000", false},
        {false, 1.0f, 1, 1, "1.000", true},     {false, 0.002f, 1, -1, "0.001", false},
        {false, 0.001f, 1, -1, "0.001", true},
    };
    for (const Case& c : cases) {
        dlg->m_fTimePerBlock = c.perBlock;
        dlg->m_nBanks = c.bankCount;
        dlg->OnInitDialog();
        // The beeps add up over the rows, so they are cleared after the initialisation and just
        // before the click; what is counted below then comes from that one step.
        svc.beeps.beeps.clear();
        SpinButtons* spin = c.banks ? dlg->BanksSpin() : dlg->TimePerBlockSpin();
        (c.delta > 0 ? spin->Up() : spin->Down())->click();
        QLineEdit* edit = c.banks ? dlg->BanksEdit() : dlg->TimePerBlockEdit();
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.edit))
            << c.banks << " " << c.bankCount << " " << c.perBlock;
        EXPECT_EQ(svc.beeps.beeps.size(), c.beep ? 1u : 0u) << c.edit;
    }
    // The display follows a step.
    dlg->m_fTimePerBlock = 0.5f;
    dlg->m_nBanks = 1;
    dlg->OnInitDialog();
    dlg->BanksSpin()->Up()->click();
    // One step up from 1 bank gives 2, and 2 x 32 x 0.5 = 32 s; without the update the field would
    // still show 16.
    EXPECT_EQ(Field(names::kContTotalTime), QStringLiteral(" 32.000"));
}

TEST_F(ContSetup, TypedValuesCountOnlyInRangeAndOkRefusesTheRest)
{
    // The taken values are what the members hold after typing, before OK. A text with no prefix in
    // range leaves the constructor's value: "-3" passes "-" and "-3", so the banks stay at 1, and
    // "2" as a time leaves 0.01.
    struct Case {
        const char *perBlock, *banks;
        float takenPerBlock;
        int takenBanks;
        QString refusal; // the range message of OK, empty when OK goes through
    } cases[] = {
        {"0.25", "7", 0.25f, 7, {}},
        {"0.25", "0", 0.25f, 1, IntegerRangeText(1, 65535)},
        {"0.25", "-3", 0.25f, 1, IntegerRangeText(1, 65535)},
        // Typing takes each value in range on the way: "6553" before the refused "65536".
        {"0.25", "65536", 0.25f, 6553, IntegerRangeText(1, 65535)},
        {"0", "2", 0.01f, 2, NumberRangeText(0.001, 1)},
        {"2", "2", 0.01f, 2, NumberRangeText(0.001, 1)},
    };
    for (const Case& c : cases) {
        // Each row needs a new dialog, because a refused text leaves the earlier value in the
        // member and the rows expect that to be the constructor's value.
        Fresh();
        svc.messages.shown.clear();
        Type(dlg->TimePerBlockEdit(), QString::fromLatin1(c.perBlock));
        Type(dlg->BanksEdit(), QString::fromLatin1(c.banks));
        EXPECT_FLOAT_EQ(dlg->m_fTimePerBlock, c.takenPerBlock) << c.perBlock;
        EXPECT_EQ(dlg->m_nBanks, c.takenBanks) << c.banks;
        // OK judges the text in the edits, not the members: after "65536" the member holds 6553,
        // which is in range, and OK still refuses.
        dlg->OnOK();
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
            EXPECT_TRUE(svc.messages.shown.empty());
        } else {
            ASSERT_EQ(svc.messages.shown.size(), 1u) << c.perBlock << " " << c.banks;
            EXPECT_EQ(svc.messages.shown[0].request.text, c.refusal);
            EXPECT_EQ(dlg->DataFile(), nullptr);
            EXPECT_FALSE(QFile::exists(Path(QStringLiteral("default.vdc"))));
        }
        // The dialog goes before the files it may have opened are removed. Left in place, the
        // default.vdc of the accepted first row would fail the check in the refused rows that no
        // data file exists.
        dlg.reset();
        QFile::remove(Path(QStringLiteral("default.vdc")));
        QFile::remove(Path(QStringLiteral("default.vdl")));
    }
}

TEST_F(ContSetup, ChangeOffersTheDefaultExtensionAndTakesTheChosenFile)
{
    // A name without an extension gets ".vdc", a doubled ".vdc" is reduced to one, and another
    // extension such as ".dat" is kept. The title is the name without its extension.
    struct Case {
        QString chosen, path, name, title;
    } cases[] = {
        {Path("run.vdc"), Path("run.vdc"), "run.vdc", "run"},
        {Path("run"), Path("run.vdc"), "run.vdc", "run"},
        {Path("run.vdc.vdc"), Path("run.vdc"), "run.vdc", "run"},
        {Path("run.dat"), Path("run.dat"), "run.dat", "run"},
    };
    for (const Case& c : cases) {
        // Each queued answer serves one press of the button; a press with no answer left counts as
        // a cancelled file dialog, which the end of this test uses.
        svc.files.answers.push_back(c.chosen);
        dlg->ChangeButton()->click();
        EXPECT_EQ(dlg->m_strFullPath, c.path);
        EXPECT_EQ(dlg->m_strFileName, c.name);
        EXPECT_EQ(dlg->m_strFileTitle, c.title);
        EXPECT_EQ(dlg->m_strFolder, dir.path());
    }
    ASSERT_FALSE(svc.files.saveFilters.empty());
    // The filter lists the files the dialog writes.
    EXPECT_EQ(svc.files.saveFilters.back(), QStringLiteral("Valdorix Continuous Mode Files (*.vdc)"));
    // This is the suggestion of the fourth press, after three files named "run" were taken: it is
    // still the default name in the folder, without an extension, and does not follow the earlier
    // choice.
    EXPECT_EQ(svc.files.saveSuggestions.back(), dir.path() + QStringLiteral("/default"));
    // Cancelled: nothing changes.
    dlg->ChangeButton()->click();
    EXPECT_EQ(dlg->m_strFullPath, Path("run.dat"));
}

TEST_F(ContSetup, OkOpensTheDataFileAndItsLog)
{
    dlg->OnOK();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // A fatal check, as the stdio calls below must not get a null file.
    ASSERT_NE(dlg->DataFile(), nullptr);
    ASSERT_NE(dlg->LogFile(), nullptr);
    EXPECT_TRUE(svc.messages.shown.empty());
    // Both are the files on disk: what is written to them arrives there.
    std::fputs("data", dlg->DataFile());
    std::fputs("log", dlg->LogFile());
    // The text sits in the stdio buffer until it is flushed, and Contents reads the file through a
    // handle of its own, so without this it could find the file empty.
    std::fflush(dlg->DataFile());
    std::fflush(dlg->LogFile());
    EXPECT_EQ(Contents(Path("default.vdc")), QByteArray("data"));
    EXPECT_EQ(Contents(Path("default.vdl")), QByteArray("log"));
}

TEST_F(ContSetup, OkAsksBeforeReplacingAnExistingDataFile)
{
    const QString data = Path("default.vdc");
    ASSERT_FALSE(vdtest::WriteFile(dir, QStringLiteral("default.vdc"), "old run").isEmpty());
    // The order of the rows matters: No must leave the old contents for the second row to ask
    // about again, while Yes opens the file for writing and so empties it.
    struct Case {
        int answer;
        bool accepted;
        QByteArray after;
    } cases[] = {{vdcore::kIdNo, false, "old run"}, {vdcore::kIdYes, true, ""}};
    for (const Case& c : cases) {
        svc.messages.shown.clear();
        svc.messages.Push(c.answer);
        // Resets the result, so that the check below sees what this OK did and not what an earlier
        // one left.
        dlg->setResult(QDialog::Rejected);
        dlg->OnOK();
        ASSERT_EQ(svc.messages.shown.size(), 1u);
        EXPECT_EQ(svc.messages.shown[0].request.buttons, vdcore::kMsgYesNo);
        EXPECT_TRUE(svc.messages.shown[0].request.text.contains(QDir::toNativeSeparators(data)));
        EXPECT_EQ(dlg->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dlg->DataFile() != nullptr, c.accepted);
        EXPECT_EQ(Contents(data), c.after);
    }
}

TEST_F(ContSetup, AFileTheSaveDialogConfirmedIsNotAskedAgain)
{
    ASSERT_FALSE(vdtest::WriteFile(dir, QStringLiteral("run.vdc"), "old run").isEmpty());
    svc.files.answers.push_back(Path("run.vdc"));
    dlg->ChangeButton()->click();
    dlg->OnOK();
    EXPECT_TRUE(svc.messages.shown.empty());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The log takes its name from the chosen data file, not from the default. An empty content,
    // rather than "<missing>", shows that it was created.
    EXPECT_EQ(Contents(Path("run.vdl")), QByteArray(""));
}

TEST_F(ContSetup, OkRefusesALogPathThatIsTheDataPath)
{
    // "x.vdl" would get the log "x.vdl": the log would replace the data.
    ASSERT_FALSE(vdtest::WriteFile(dir, QStringLiteral("keep.vdl"), "precious").isEmpty());
    svc.files.answers.push_back(Path("keep.vdl"));
    dlg->ChangeButton()->click();
    svc.messages.Push(vdcore::kIdYes); // even when the user would replace the file
    dlg->OnOK();
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->DataFile(), nullptr);
    EXPECT_EQ(dlg->LogFile(), nullptr);
    ASSERT_FALSE(svc.messages.shown.empty());
    EXPECT_TRUE(svc.messages.shown[0].request.text.contains(QStringLiteral("keep.vdl")));
    // Opening the file for writing, even without writing a byte, would already have emptied it, so
    // the contents prove that the refusal came before any open.
    EXPECT_EQ(Contents(Path("keep.vdl")), QByteArray("precious"));
}

TEST_F(ContSetup, FailedFilesLeaveNothingOpen)
{
    // A folder with the file's name makes opening it for writing fail whatever the user's rights
    // are. In the first row the data file can be made and the log cannot; in the second the data
    // file itself fails.
    struct Case {
        const char* folderPart; // made a folder where a file should go
        QString expected;
    } cases[] = {
        {"default.vdl", QStringLiteral("Could not open logfile ") + Path("default.vdl")},
        {"default.vdc", QStringLiteral("Could not open 'default.vdc' for writing.")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(c.folderPart)));
        svc.messages.shown.clear();
        // Answers a question about replacing, should the folder be taken for an existing file; for
        // the same reason the last message is the one compared below.
        svc.messages.Push(vdcore::kIdYes);
        dlg->setResult(QDialog::Rejected);
        dlg->OnOK();
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        EXPECT_EQ(dlg->DataFile(), nullptr);
        EXPECT_EQ(dlg->LogFile(), nullptr);
        ASSERT_FALSE(svc.messages.shown.empty());
        EXPECT_EQ(svc.messages.shown.back().request.text, c.expected);
        // The folder must go before the check below, since QFile::exists is also true for a folder
        // and the second row's has the data file's name.
        ASSERT_TRUE(QDir(dir.path()).rmdir(QString::fromLatin1(c.folderPart)));
        // A failed log takes the data file it had made with it.
        EXPECT_FALSE(QFile::exists(Path("default.vdc")));
    }
}

TEST_F(ContSetup, OkRefusesATimeAxisWithoutChannels)
{
    // Channels 100 to 99 make 99 - 100 + 1 = 0 channels. OK reads these members directly, so no
    // new initialisation is needed.
    dlg->m_nFirstChannel = 100;
    dlg->m_nLastChannel = 99;
    dlg->OnOK();
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    ASSERT_EQ(svc.messages.shown.size(), 1u);
    EXPECT_EQ(
        svc.messages.shown[0].request.text,
        QStringLiteral("The current time axis setting contains no histogram cannels!\nCancel continuous mode "
                       "and review your time axis settings."));
    EXPECT_FALSE(QFile::exists(Path("default.vdc")));
}

TEST(ContLoad, BankSpinOkAndAFileWithoutBanks)
{
    ScriptedServices svc;
    // Banks count from 0, so 4 banks allow 0 to 3. Reaching either end is silent and only a press
    // beyond it beeps. With no bank at all the number stays 0 and both the range and the beep
    // behave as for a single bank.
    struct Case {
        int banks, start, delta;
        const char* edit;
        bool beep;
    } cases[] = {
        {4, 2, 1, "3", false},  {4, 3, 1, "3", true}, {4, 0, -1, "0", true},
        {4, 1, -1, "0", false}, {1, 0, 1, "0", true}, {0, 0, 1, "0", true},
    };
    for (const Case& c : cases) {
        CLoadContModeDlg dlg;
        dlg.m_nBanks = c.banks;
        dlg.m_nSelectedBank = c.start;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.BanksLabel()->text(), QString::number(c.banks));
        svc.beeps.beeps.clear();
        (c.delta > 0 ? dlg.BankSpin()->Up() : dlg.BankSpin()->Down())->click();
        EXPECT_EQ(dlg.BankEdit()->text(), QString::fromLatin1(c.edit)) << c.banks << " " << c.start;
        EXPECT_EQ(svc.beeps.beeps.size(), c.beep ? 1u : 0u) << c.banks << " " << c.start;
    }
    // "4" is the number of banks and so one past the last index. Text that is no number gets the
    // same range message, and a refused entry leaves the selection at 0. A file without banks has
    // its own message, as no range could be named for it.
    struct Ok {
        int banks;
        const char* edit;
        bool accepted;
        int selected;
        QString message;
    } oks[] = {
        {4, "3", true, 3, {}},
        {4, "4", false, 0, IntegerRangeText(0, 3)},
        {4, "x", false, 0, IntegerRangeText(0, 3)},
        {0, "0", false, 0, QStringLiteral("The file holds no bank to load.")},
    };
    for (const Ok& c : oks) {
        CLoadContModeDlg dlg;
        dlg.m_nBanks = c.banks;
        dlg.OnInitDialog();
        svc.messages.shown.clear();
        dlg.BankEdit()->setText(QString::fromLatin1(c.edit));
        dlg.OnOK();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.edit;
        EXPECT_EQ(dlg.m_nSelectedBank, c.selected);
        if (c.message.isEmpty())
            EXPECT_TRUE(svc.messages.shown.empty());
        else
            ASSERT_EQ(svc.messages.Texts(), std::vector<QString>{c.message});
    }
}

namespace
{

// The run dialog on the started program's continuous-mode block, with a manual clock.
class ContRun : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        StartedProgramTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the lines below would use h although it may be null.
        if (HasFatalFailure()) return;
        // The time is in milliseconds: 250 is 0.25 s per block, so a bank of 32 blocks takes 8 s
        // and the 3 banks 24 s. Bins 10 to 1033 are 1024 channels.
        h->m_nContTacq = 250;
        h->m_nContBlocks = 3;
        h->m_nContClockSource = 0;
        h->m_nTimeAxisFrom = 2;
        h->m_nTimeAxisTo = 52;
        h->m_nFirstBin = 10;
        h->m_nLastBin = 1033;
    }
    // The dialog goes first because it works on the block h points to. The worker of the endless
    // test loops until release is set, so that has to happen before the worker is destroyed, also
    // when the test ended early; otherwise waiting for it would not end.
    void TearDown() override
    {
        dlg.reset();
        if (h) {
            release = true;
            h->m_pContThread.reset();
        }
        StartedProgramTest::TearDown();
    }
    // Replaces any earlier dialog. The clock is set before the initialisation, so the dialog reads
    // nowMs from the start. The timers are the last ones created, those of this dialog, so they
    // are fetched anew at each opening and the earlier pointer must not be used after it.
    void Open()
    {
        dlg = std::make_unique<CContModeDlg>(*h);
        dlg->m_clock = [this] { return nowMs; };
        dlg->OnInitDialog();
        dialogTimers = run->services.timers.back();
    }
    QString F(const char* name) const { return dlg->FieldText(name); }

    std::unique_ptr<CContModeDlg> dlg;
    ScriptedTimers* dialogTimers = nullptr;
    // Not 0, so that a dialog that showed the clock itself instead of the time since Start would
    // be found out.
    std::int64_t nowMs = 1000;
    // The endless worker's switches; members, so that they outlive a test that fails early.
    std::atomic<bool> release{false};
    std::atomic<bool> sawStop{false};
};

} // namespace

TEST_F(ContRun, InitialisationShowsTheBlock)
{
    // The time to go is the total as hours, minutes and seconds: 24.000 s is 00:00:24. With clock
    // source 1 no duration can be worked out, but the elapsed time still starts at zero.
    struct Case {
        int clock;
        const char *perBlock, *perBank, *total, *toGo;
    } cases[] = {
        {0, "  0.250", "  8.000", " 24.000", "00:00:24"},
        {1, "external", "n.a.", "n.a.", "n.a."},
    };
    for (const Case& c : cases) {
        h->m_nContClockSource = c.clock;
        Open();
        EXPECT_EQ(F(names::kContHistFrom), QStringLiteral("2"));
        EXPECT_EQ(F(names::kContHistTo), QStringLiteral("52"));
        EXPECT_EQ(F(names::kContChannels), QStringLiteral("1024"));
        EXPECT_EQ(F(names::kContBanks), QStringLiteral("3"));
        EXPECT_EQ(F(names::kContTimePerBlock), QString::fromLatin1(c.perBlock));
        EXPECT_EQ(F(names::kContTimePerBank), QString::fromLatin1(c.perBank));
        EXPECT_EQ(F(names::kContTotalTime), QString::fromLatin1(c.total));
        EXPECT_EQ(F(names::kContTimeToGo), QString::fromLatin1(c.toGo));
        EXPECT_EQ(F(names::kContElapsed), QStringLiteral("00:00:00"));
        EXPECT_EQ(F(names::kContBanksDone), QStringLiteral("0"));
        EXPECT_EQ(F(names::kContLostBlocks), QStringLiteral("0"));
    }
}

TEST_F(ContRun, TicksFollowTheBlockUntilTheLastBank)
{
    // 3 banks of 32 x 4 s: 384 s in all, elapsed shown past a day.
    h->m_nContTacq = 4000;
    Open();
    // Left-over values of an earlier run, which Start must clear; with the error still set the
    // first tick would end the new run.
    h->m_nContError = 5;
    h->m_nContLostBlocks = 9;
    dlg->StartButton()->click();
    EXPECT_EQ(h->m_nContState, 0);
    EXPECT_EQ(h->m_nContError, 0);
    EXPECT_EQ(h->m_nContLostBlocks, 0);
    EXPECT_EQ(F(names::kContStatus), QStringLiteral("collecting data"));
    EXPECT_EQ(dlg->CancelButton()->text(), QStringLiteral("STOP"));
    EXPECT_TRUE(dlg->CancelButton()->isDefault());
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    EXPECT_FALSE(dlg->StartButton()->isDefault());
    EXPECT_EQ(dialogTimers->Interval(kContModeTimer), 500);
    // The time to go follows the banks done, not the clock: each bank is 128 s, so after one of
    // three 256 s remain, 00:04:16, even though 130 s have passed. Elapsed time drops the
    // fraction, and its hours run on past 24: 90061 s is 25:01:01. Lost blocks show as a number up
    // to 254 and as ">255" from 255 on. With the last bank the tick itself sets state 2.
    struct Step {
        std::int64_t elapsedMs;
        int done, lost;
        const char *elapsed, *toGo, *lostText;
        int stateAfter;
    } steps[] = {
        {500, 0, 0, "00:00:00", "00:06:24", "0", 0},
        {130500, 1, 254, "00:02:10", "00:04:16", "254", 0},
        {90061000, 2, 255, "25:01:01", "00:02:08", ">255", 0},
        {90062000, 3, 300, "25:01:02", "00:00:00", ">255", 2},
    };
    for (const Step& s : steps) {
        nowMs = 1000 + s.elapsedMs;
        h->m_nContBanksDone = s.done;
        h->m_nContLostBlocks = s.lost;
        ASSERT_TRUE(dialogTimers->Tick(kContModeTimer));
        EXPECT_EQ(F(names::kContElapsed), QString::fromLatin1(s.elapsed));
        EXPECT_EQ(F(names::kContBanksDone), QString::number(s.done));
        EXPECT_EQ(F(names::kContTimeToGo), QString::fromLatin1(s.toGo));
        EXPECT_EQ(F(names::kContLostBlocks), QString::fromLatin1(s.lostText));
        EXPECT_EQ(h->m_nContState, s.stateAfter);
    }
    // The tick after the end.
    ASSERT_TRUE(dialogTimers->Tick(kContModeTimer));
    EXPECT_EQ(F(names::kContStatus), QStringLiteral("done"));
    EXPECT_EQ(dlg->CancelButton()->text(), QStringLiteral("EXIT"));
    EXPECT_FALSE(dialogTimers->IsActive(kContModeTimer));
    EXPECT_TRUE(run->services.messages.shown.empty());
}

TEST_F(ContRun, ErrorsEndTheRunWithTheirBoxAndStatus)
{
    // Errors 1 to 3 have texts of their own, and the status of 1 and 2 is not simply the text of
    // the box. An unknown error shows its number and the state, which is already 2 by then.
    struct Case {
        int error;
        const char *box, *status;
    } cases[] = {
        {1, "Error writing to data file!\nDrive full?", "Error writing to data file. Stopped"},
        {2, "Timeout in continuous mode.", "Timeout in continuous mode. Stopped"},
        {3, "Error setting/starting continuous mode.", "Error setting/starting continuous mode."},
        {7, "Error 7 state 2", "Error 7 state 2"},
    };
    for (const Case& c : cases) {
        Open();
        dlg->StartButton()->click();
        run->services.messages.shown.clear();
        // Set after Start, because Start clears the error.
        h->m_nContError = c.error;
        ASSERT_TRUE(dialogTimers->Tick(kContModeTimer));
        EXPECT_EQ(h->m_nContState, 2);
        EXPECT_EQ(run->services.messages.Texts(), std::vector<QString>{QString::fromLatin1(c.box)});
        // The end takes two ticks: the first sees the error, sets state 2 and shows the box, the
        // second puts up the status and EXIT and stops the timer. A third therefore finds no timer
        // and returns false.
        ASSERT_TRUE(dialogTimers->Tick(kContModeTimer));
        EXPECT_EQ(F(names::kContStatus), QString::fromLatin1(c.status));
        EXPECT_EQ(dlg->CancelButton()->text(), QStringLiteral("EXIT"));
        EXPECT_FALSE(dialogTimers->Tick(kContModeTimer));
    }
}

TEST_F(ContRun, CancelWithoutAWorkerClosesAtOnce)
{
    Open();
    // Shown first, since a dialog that was never visible would pass the check for being closed.
    dlg->show();
    dlg->StartButton()->click();
    dlg->CancelButton()->click();
    EXPECT_EQ(h->m_nContState, 2);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dialogTimers->IsActive(kContModeTimer));
}

TEST_F(ContRun, AWorkerThatDoesNotEndKeepsTheDialogUntilItHasEnded)
{
    // A worker that ignores the stop request until the test lets it go.
    h->m_pContThread = std::make_unique<vdcore::ContWorker>([this] {
        while (!release.load()) {
            // Tells the test that the stop request, state 2, has reached the worker's thread,
            // which then goes on regardless.
            if (h->m_nContState == 2) sawStop = true;
            std::this_thread::yield();
        }
    });
    Open();
    // Sets the limit to 3 checks, so the ten ticks below pass it well; the box must still come
    // just once, and the timer must go on checking.
    dlg->m_nExitChecks = 3;
    dlg->show();
    dlg->StartButton()->click();
    dlg->CancelButton()->click();
    // The click returned: the wait runs on a timer, not in the click.
    EXPECT_TRUE(dlg->WaitingForWorker());
    EXPECT_EQ(dialogTimers->Interval(kContExitTimer), 100);
    // The timers are ticked by hand but the worker is a real thread, so the test has to wait in
    // real time for what that thread does.
    ASSERT_TRUE(vdtest::WaitFor([&] { return sawStop.load(); }));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(dialogTimers->Tick(kContExitTimer));
    EXPECT_EQ(run->services.messages.Texts(),
              std::vector<QString>{QStringLiteral("MM1 Thread Exit Timeout")});
    EXPECT_TRUE(dlg->isVisible());
    // Further presses, Escape and the window's close do not end it meanwhile.
    dlg->reject();
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    release = true;
    // The worker needs a moment to leave its loop after the release. A tick before that would find
    // it still running and leave the dialog open, and the checks below would fail.
    ASSERT_TRUE(vdtest::WaitFor([&] { return !h->m_pContThread->Running(); }));
    ASSERT_TRUE(dialogTimers->Tick(kContExitTimer));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(h->m_pContThread, nullptr);
    EXPECT_FALSE(dialogTimers->IsActive(kContExitTimer));
    EXPECT_EQ(run->services.messages.shown.size(), 1u);
}

TEST_F(ContRun, CommandRunsSetupThenTheRunAndKeepsTheValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    h->m_Reg.strLastPathContMode = dir.path().toStdString();
    CMainFrame* f = run->Frame();
    run->app.OnIdle(0);
    ASSERT_TRUE(f->Commands().IsEnabled(kIdContMode));
    // Starts as false, so the test also fails if the run dialog's script is never called.
    bool filesOpenDuringRun = false;
    // The scripts stand in for the modal loops, in the order the command shows the dialogs. Each
    // does the initialisation itself, and what it returns is the dialog's result for the command.
    run->services.dialogs.Push([](QDialog& d) {
        auto& setup = dynamic_cast<CContModeSetupDlg&>(d);
        setup.OnInitDialog();
        setup.BanksEdit()->setText(QStringLiteral("12"));
        setup.ClockButton(1)->click();
        setup.OnOK();
        return setup.result();
    });
    run->services.dialogs.Push([&](QDialog& d) {
        auto& dlg = dynamic_cast<CContModeDlg&>(d);
        dlg.OnInitDialog();
        filesOpenDuringRun =
            QFile::exists(dir.filePath("default.vdc")) && QFile::exists(dir.filePath("default.vdl"));
        EXPECT_EQ(dlg.FieldText(names::kContBanks), QStringLiteral("12"));
        EXPECT_EQ(dlg.FieldText(names::kContTimePerBlock), QStringLiteral("external"));
        // The view's rate display waits meanwhile.
        EXPECT_FALSE(timers->IsActive(vdui::kRateTimer));
        // The run ends as a cancelled one, yet the values from the setup must be kept, as the
        // checks of the block and of m_Reg below show.
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(f->Commands().Run(kIdContMode));
    EXPECT_EQ(run->services.dialogs.shown, (std::vector<QString>{QString::fromLatin1(names::kContModeSetup),
                                                                 QString::fromLatin1(names::kContMode)}));
    EXPECT_TRUE(filesOpenDuringRun);
    EXPECT_EQ(h->m_nContBlocks, 12);
    EXPECT_EQ(h->m_nContClockSource, 1);
    EXPECT_EQ(h->m_Reg.nNoOfBlocks, 12);
    EXPECT_EQ(h->m_Reg.nClockSource, 1);
    EXPECT_TRUE(timers->IsActive(vdui::kRateTimer));
    // Not while a measurement runs.
    view->m_bRunning = true;
    EXPECT_FALSE(f->Commands().IsEnabled(kIdContMode));
    // Put back, so that the teardown does not meet a program that seems to be measuring.
    view->m_bRunning = false;
}
