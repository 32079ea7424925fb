// The TTTR mode dialog from the view's command on the simulated board: T2 and T3 runs read
// back, STOP, CANCEL, the end by time and histogram mode after it, write and header
// failures, a suspend and a status fault in the middle of a run; the pure helpers by table.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"
#include "vdsim/usb_unit.h"

#include "fault_outputs.h"
#include "tttr_fixture.h"

#include "CTTTRModeDlg.h"
#include "CommandTable.h"
#include "FileDialogs.h"
#include "ui_test_support.h"
#include "vdcore/device_status.h"
#include "vdcore/tttr_session.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// Table checks of three pure text helpers. They need no board or dialog, so this is a plain TEST
// without the fixture.
TEST(TTTRDialogText, ShortenedPathNumberedTitleElapsed)
{
    // 32 characters is the longest path shown whole. At 33 the result is the first 3 characters, "
    // ... " and the last 25, which is again 3 + 5 + 25 = 33 characters.
    const QString p32 = QStringLiteral("/tmp/abcdefghijklmnopqrstuvw.vtu"); // 32 characters
    ASSERT_EQ(p32.size(), 32);
    EXPECT_EQ(ShortenedPath(p32), p32);
    const QString p33 = QStringLiteral("/tmp/abcdefghijklmnopqrstuvwx.vtu");
    EXPECT_EQ(ShortenedPath(p33), QStringLiteral("/tm ... defghijklmnopqrstuvwx.vtu"));

    // Only an underscore with exactly three digits at the end counts as a number. So run_012 steps
    // to run_013, while run_12 and x_1a2 get a fresh _000. After _999 there is no next number and
    // the helper returns false.
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"data", true, "data_000"}, {"data_000", true, "data_001"}, {"run_012", true, "run_013"},
        {"run_12", true, "run_12_000"}, {"data_998", true, "data_999"}, {"data_999", false, nullptr},
        {"x_1a2", true, "x_1a2_000"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, because the helper rewrites the string it is given and its
        // return value only says whether that worked.
        QString t = QString::fromLatin1(c.in);
        EXPECT_EQ(NextNumberedTitle(t), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(t, QString::fromLatin1(c.out)) << c.in;
        }
    }

    EXPECT_EQ(ElapsedText(0), QStringLiteral("00:00:00"));
    // The argument is in milliseconds and the rest is cut off, not rounded: 3725999 ms is 1 h 2
    // min 5.999 s and reads 01:02:05. Hours are not wrapped at 24 and may take three digits.
    EXPECT_EQ(ElapsedText(3725999), QStringLiteral("01:02:05"));
    EXPECT_EQ(ElapsedText(90000000), QStringLiteral("25:00:00"));    // past a day
    EXPECT_EQ(ElapsedText(360000000), QStringLiteral("100:00:00")); // the longest run
}

// Modest rates: the tests never ask the machine to keep up with a fast board.
const char* kSlowBoard = "[board 0]\nmodel = Valdorix 470 F\nserial = 1000001\nchannels = 2\nrevision = 1\n"
                         "firmware = 2.05\nbase_resolution_ps = 25\nsync_rate = 1e6\ncount_rate = 1e5\n"
                         "decay = 1:2.5\nirf_fwhm_ps = 150\ndelay_ns = 5\ndark_rate = 100\ndead_time_ns = 86\n";

// Fixture that runs the whole program on a simulated machine, with files in a temporary directory.
// Tests drive the dialog through RunCommand and look at the file and the histogram state after it
// has closed.
class TTTRDialogRun : public vdtest::ProgramTest
{
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        Restart(kSlowBoard);
    }
    // The program started anew on a machine of this description.
    void Restart(const char* config)
    {
        // The old program must be gone before the new one is built. Assigning the new pointer
        // alone would construct the second program while the first still lived. It also makes h
        // stale until it is set again below.
        run.reset();
        const QString cfg = vdtest::WriteFile(dir, QStringLiteral("slow.cfg"), QByteArray(config));
        // Kept in a member so that the pointer handed over by c_str() stays valid while the
        // program lives.
        cfgPath = cfg.toStdString();
        run = std::make_unique<ProgramRun>(QStringList{}, cfgPath.c_str());
        ASSERT_TRUE(run->Start());
        h = &run->Doc()->m_Histogram;
        ASSERT_TRUE(h->m_bHardwareActive) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
        // The dialog takes its starting directory from here, which is why FilePath() can look for
        // the results in the temporary directory.
        h->m_Reg.strLastPathTTTRMode = dir.path().toStdString();
    }
    void TearDown() override
    {
        // A test that failed halfway may have left the status fault set, so it is cleared before
        // the program shuts down. Machine and board are both checked, as either may be absent.
        if (auto* m = vdsim::SimMachine::current())
            if (auto b = m->board(0)) b->setStatusFault(0);
        // Tests install the address of a local object, which is already destroyed when TearDown
        // runs, so the pointer is dropped before the program ends.
        TTTRSetOutput(nullptr);
        run.reset();
    }

    // Runs the view's TTTR command; `body` works the open dialog, then the dialog closes
    // as EXIT/CANCEL closes it unless the body closed it.
    void RunCommand(const std::function<void(CTTTRModeDlg&)>& body)
    {
        // Shows that the handler really ran. Without it a command that opened no dialog would pass
        // with none of the body's checks made.
        bool ran = false;
        // The handler has to be queued before the command runs, because it is called from within
        // Run(). That is also why it may capture locals by reference.
        run->services.dialogs.Push([&](QDialog& d) {
            // The cast to a reference throws if the command opens some other dialog, so a wrong
            // dialog cannot be tested by mistake.
            auto& dlg = dynamic_cast<CTTTRModeDlg&>(d);
            dlg.show();
            // The newest timer set is the one of the dialog just opened. The check below confirms
            // it by its running timer.
            timers = run->services.timers.back();
            EXPECT_TRUE(timers->IsActive(kTTTRTimer));
            body(dlg);
            // An ASSERT that fails in the body leaves only the body, so this line still closes the
            // dialog and ends a run left active. The visibility test skips a dialog that the body
            // or the main window has closed already.
            if (dlg.isVisible()) dlg.CancelButton()->click();
            ran = true;
            return dlg.result();
        });
        ASSERT_TRUE(run->Frame()->Commands().Run(kIdTTTRMode));
        EXPECT_TRUE(ran);
    }
    // Ticks the dialog's timer as the desktop would until pred holds.
    bool TickUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < timeoutMs) {
            timers->Tick(kTTTRTimer);
            // The condition is never true, so this is a plain wait of 50 ms between ticks. The
            // default limit of 60 s thus allows about 1200 ticks at most.
            vdtest::WaitFor([] { return false; }, 50);
        }
        return pred();
    }
    // Starts a run of `seconds` and ticks until records come.
    void StartRun(CTTTRModeDlg& dlg, int mode, int seconds, bool waitRecords = true, const char* title = nullptr)
    {
        dlg.ModeButton(mode)->click(); // a mode resets the title
        if (title) dlg.SetTitle(QString::fromLatin1(title));
        // The edit holds seconds, while the stored setting is in milliseconds: 2 typed here is
        // later found as 2000 in nTTTRTacq.
        dlg.AcqTimeEdit()->setText(QString::number(seconds));
        dlg.StartButton()->click();
        ASSERT_TRUE(dlg.RunActive()) << dlg.StatusText().toStdString();
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("collecting data"));
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        if (waitRecords) {
            ASSERT_TRUE(TickUntil([&] { return dlg.FieldText("Records").toULongLong() > 0; }));
        }
    }
    // True for every kind of end, whether by time, by STOP or by an error. Tests tell them apart
    // by the status text or the stop reason in the file.
    bool Over(CTTTRModeDlg& dlg) { return !dlg.RunActive(); }
    // Counts message boxes whose text contains the part. A box that has it twice still counts
    // once.
    int Shown(const QString& part) const
    {
        int n = 0;
        for (const QString& t : run->MessageTexts())
            n += t.contains(part) ? 1 : 0;
        return n;
    }
    // The texts of boxes shown off the GUI thread: a box belongs to the GUI thread.
    std::string OffGuiThread() const
    {
        QStringList off;
        for (const auto& m : run->services.messages.shown)
            if (m.thread != QCoreApplication::instance()->thread()) off << m.request.text;
        return off.join(u'|').toStdString();
    }
    // Where the dialog writes for a given title. The default argument is the title the dialog
    // starts with when a test sets none.
    std::string FilePath(const char* title = "default") const
    {
        return (dir.path() + u'/' + QString::fromLatin1(title) + QStringLiteral(".vtu")).toStdString();
    }
    // Histogram mode again: the view's rate timer runs and the board measures.
    void ExpectHistogramMode()
    {
        EXPECT_TRUE(run->View()->Timers().IsActive(kRateTimer));
        EXPECT_TRUE(run->View()->CanStart());
        EXPECT_EQ(h->m_pTTTRFile, nullptr);
        EXPECT_FALSE(run->app.TTTR()->Active());
    }

    // The order of these members matters: they are destroyed in reverse, so the program goes
    // before its configuration text, and the directory with the files goes last.
    QTemporaryDir dir;
    std::string cfgPath;
    std::unique_ptr<ProgramRun> run;
    // Points into the document owned by run, so it is valid only until the next Restart or
    // TearDown.
    CHistogram* h = nullptr;
    // Set anew by each RunCommand for its dialog. Use it only inside the body.
    ScriptedTimers* timers = nullptr;
};

TEST_F(TTTRDialogRun, CommandIsEnabledWhenNotRunningWithTheBoardActive)
{
    // Of the three states, only an idle view with active hardware enables the commands. The flags
    // are set by hand, so no run or board failure is needed.
    CMainFrame* f = run->Frame();
    struct Case {
        bool running, hardware, enabled;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        run->View()->m_bRunning = c.running;
        h->m_bHardwareActive = c.hardware ? 1 : 0;
        // The idle pass brings the commands up to date with the flags just changed, so it has to
        // come before the checks.
        run->app.OnIdle(0);
        // The correlator's command follows the same rule.
        for (int id : {kIdTTTRMode, kIdTTTRCorrelation}) {
            EXPECT_EQ(f->Action(id)->isEnabled(), c.enabled) << std::hex << id << c.running << c.hardware;
            EXPECT_EQ(f->Commands().IsEnabled(id), c.enabled);
        }
    }
    // Back to the state the program started with, so that it shuts down normally.
    run->View()->m_bRunning = false;
    h->m_bHardwareActive = 1;
}

TEST_F(TTTRDialogRun, TwoSecondRunsEndByTimeAndReadBack)
{
    // Both modes use the same file name and the same program, so the second pass also shows that a
    // run leaves nothing behind that blocks the next.
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        // The first pass leaves default.vtu behind. Without this the second dialog would open with
        // the file exists flag set and START would meet an existing file.
        std::remove(FilePath().c_str());
        RunCommand([&](CTTTRModeDlg& dlg) {
            EXPECT_FALSE(dlg.FileExistsFlag());
            StartRun(dlg, mode, 2);
            ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
            EXPECT_EQ(dlg.StatusText(), QStringLiteral("done")) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("EXIT"));
            EXPECT_FALSE(dlg.StopButton()->isEnabled());
            EXPECT_TRUE(dlg.StartButton()->isEnabled());
            EXPECT_TRUE(dlg.FileExistsFlag()); // the name turns red
            // Only hours and minutes are compared, since the exact second at which the run is seen
            // to end depends on the ticks.
            EXPECT_EQ(dlg.FieldText("Elapsed").left(6), QStringLiteral("00:00:"));
        });
        // Read after the dialog has closed. The header's record count must agree with the records
        // really found in the file.
        const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.Int("Measurement_Mode"), mode);
        EXPECT_EQ(f.Int("TTResult_StopReason"), kStopTimeOver);
        EXPECT_GT(f.recordCount, 0u);
        EXPECT_EQ(f.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(f.recordCount));
        EXPECT_GT(f.Int("TTResult_SyncRate"), 0); // the dialog's average reached the file
        EXPECT_EQ(h->m_Reg.nTTTRMeasMode, mode);
        EXPECT_EQ(h->m_Reg.nTTTRTacq, 2000);
        EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
        ExpectHistogramMode();
    }
}

TEST_F(TTTRDialogRun, StopAndCancelAreUserStops)
{
    struct Case {
        // Each case has its own title, so the second run does not meet the first one's file and
        // each result is read from its own.
        const char* title;
        bool viaCancel;
    } cases[] = {{"stopped", false}, {"cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RunCommand([&](CTTTRModeDlg& dlg) {
            // 100 s is far longer than the test takes, so the run cannot end by time before the
            // user's stop.
            StartRun(dlg, 2, 100, true, c.title);
            if (c.viaCancel) {
                dlg.CancelButton()->click();
                EXPECT_FALSE(dlg.isVisible());
                // The dialog is closed here, so the checks on its buttons below apply to the STOP
                // case only.
                return;
            }
            dlg.StopButton()->click();
            EXPECT_FALSE(dlg.RunActive());
            EXPECT_EQ(dlg.StatusText(), QStringLiteral("stopped"));
            EXPECT_TRUE(dlg.StartButton()->isEnabled());
            EXPECT_TRUE(dlg.ModeButton(3)->isEnabled());
        });
        const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath(c.title));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.Int("TTResult_StopReason"), kStopByUser);
        EXPECT_GT(f.recordCount, 0u);
        EXPECT_EQ(h->m_HardwareInfo.bTrigOutOn, 0);
        ExpectHistogramMode();
    }
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

TEST_F(TTTRDialogRun, WriteFailureShowsItsMessageOnce)
{
    // The object has to outlive the run, so it is created before the command and in the scope of
    // the test.
    tttrtest::FailOnWrite fail(1);
    TTTRSetOutput(&fail);
    RunCommand([&](CTTTRModeDlg& dlg) {
        // No waiting for records: the write fails early, and the run may be over before the field
        // shows a count.
        StartRun(dlg, 2, 100, false);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        // The status line and the single message box carry the same text. The box must also have
        // come from the GUI thread, although the failure arises while data are written.
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("Error writing to data file. Stopped."));
        EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("EXIT"));
    });
    EXPECT_EQ(Shown(QStringLiteral("Error writing to data file. Stopped.")), 1)
        << run->MessageTexts().join('|').toStdString();
    EXPECT_EQ(OffGuiThread(), "");
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, HeaderFailureClosesTheFileAndTurnsTheTriggerOutputOff)
{
    // On Linux /dev/full can be opened but fails every write with "no space left". The link gives
    // it a name with the extension the dialog accepts, so the failure comes with the first data,
    // the header.
    const QString full = dir.path() + QStringLiteral("/full.vtu");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    h->m_bTrigOutAuto = 1; // on for a run, off again at its end
    RunCommand([&](CTTTRModeDlg& dlg) {
        // The answer is queued before the click, because Browse asks for the file at once. The
        // button is found by its label.
        run->services.files.answers.push_back(full);
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Browse")) b->click();
        EXPECT_EQ(dlg.FullPath(), full);
        EXPECT_TRUE(dlg.FileExistsFlag());
        // StartRun is not used here, since it asserts that a run becomes active and this one must
        // fail at START.
        dlg.StartButton()->click();
        EXPECT_FALSE(dlg.RunActive());
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        // START had switched the trigger output on by the time the header failed, so this shows
        // that the failure path undoes it and closes the file.
        EXPECT_EQ(h->m_HardwareInfo.bTrigOutOn, 0);
        EXPECT_EQ(h->m_pTTTRFile, nullptr);
    });
    // The link counts as an existing file, so the overwrite question comes first. The second
    // message proves that START went on past it.
    EXPECT_EQ(Shown(QStringLiteral("already exists.\nOverwite?")), 1);
    EXPECT_EQ(Shown(QStringLiteral("Error writing to data file!\nDisk full?")), 1)
        << run->MessageTexts().join('|').toStdString();
    h->m_bTrigOutAuto = 0;
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, SuspendStopsTheRunAsPowerDown)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 3, 100);
        // The suspend only asks the run to end. Ticks are still needed before the dialog shows it
        // as over.
        EXPECT_TRUE(run->services.power.Send(kPowerSuspend));
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("EXIT"));
    });
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    // The file must be complete and readable after the suspend, with a stop reason different from
    // a user's stop.
    EXPECT_EQ(f.Int("TTResult_StopReason"), kStopPowerDown);
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, StatusFaultMidRunEndsTheRunWithOneMessage)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 100);
        vdsim::SimMachine::current()->board(0)->setStatusFault(0x80);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        // The fault is taken away before the dialog closes, because the board has to return to
        // histogram mode for the last check.
        vdsim::SimMachine::current()->board(0)->setStatusFault(0);
        EXPECT_NE(dlg.StatusText(), QStringLiteral("done"));
        // Only the ending is fixed here. The full line is then taken from the dialog and must
        // match exactly one message box.
        EXPECT_TRUE(dlg.StatusText().endsWith(QStringLiteral("Stopped."))) << dlg.StatusText().toStdString();
        const QString line = dlg.StatusText();
        EXPECT_EQ(Shown(line), 1) << run->MessageTexts().join('|').toStdString();
    });
    EXPECT_EQ(OffGuiThread(), "");
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    // An error is stored as a negative stop reason, unlike the ends by time or by the user.
    EXPECT_LT(f.Int("TTResult_StopReason"), 0);
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, ClosingTheMainWindowEndsTheDialogAsCancelFirst)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 100);
        // The window is closed from within the open dialog. Its close must cancel the run and the
        // dialog first, so all three checks hold as soon as the call returns. RunCommand then
        // finds the dialog hidden and does not click CANCEL.
        run->Frame()->close();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_FALSE(dlg.RunActive());
        EXPECT_FALSE(run->app.TTTR()->Active());
    });
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Int("TTResult_StopReason"), kStopByUser);
    EXPECT_GT(f.recordCount, 0u);
}

TEST_F(TTTRDialogRun, ALostBoardOrASystemErrorWhileIdleDisablesStartAndSaysWhy)
{
    // The two conditions differ in source: one is the program's own hardware flag, the other a
    // status read from the board. Both must block START in the same way.
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* message;
    } cases[] = {
        {"lost", [this] { h->m_bHardwareActive = 0; }, "The device is no longer available. START is disabled."},
        {"system error", [] { vdsim::SimMachine::current()->board(0)->setStatusFault(0x80); },
         "System Error in TTTR Mode (not running)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of the earlier case would spoil the count of exactly one.
        run->services.messages.shown.clear();
        RunCommand([&](CTTTRModeDlg& dlg) {
            // One tick in good state first, to show that it is the fault that disables START.
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            EXPECT_TRUE(dlg.StartButton()->isEnabled());
            c.fault();
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            timers->Tick(kTTTRTimer); // a further tick says nothing more
            EXPECT_FALSE(dlg.StartButton()->isEnabled());
            dlg.StartButton()->click();
            EXPECT_FALSE(dlg.RunActive());
            EXPECT_EQ(Shown(QString::fromLatin1(c.message)), 1) << run->MessageTexts().join('|').toStdString();
            // The status line need not repeat the whole box text, so only its first 20 characters
            // are compared with the start of the message.
            EXPECT_TRUE(QString::fromLatin1(c.message).startsWith(dlg.StatusText().left(20)))
                << dlg.StatusText().toStdString();
        });
        // Both faults are undone after each case, whichever was set, so that the next dialog opens
        // on a working board.
        vdsim::SimMachine::current()->board(0)->setStatusFault(0);
        h->m_bHardwareActive = 1;
    }
}

TEST_F(TTTRDialogRun, BrowseAppendNumbersAndTheSpin)
{
    // The chosen name goes through the numbering first: run_012 becomes run_013 and run_12 becomes
    // run_12_000. The two refusals come from a wrong extension and from a number that cannot be
    // raised.
    struct Case {
        const char* chosen;     // in Browse
        const char* started;    // the file START writes; nullptr: refused
        const char* message;    // shown instead
    } cases[] = {
        {"run_012.vtu", "run_013.vtu", nullptr},
        {"run_12.vtu", "run_12_000.vtu", nullptr},
        {"data.dat", nullptr, "Invalid file name extension!"},
        {"data_999.vtu", nullptr, "Max. number appendix _999 exceeded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        run->services.messages.shown.clear();
        RunCommand([&](CTTTRModeDlg& dlg) {
            run->services.files.answers.push_back(dir.path() + u'/' + QString::fromLatin1(c.chosen));
            for (QPushButton* b : dlg.findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Browse")) b->click();
            dlg.AppendNumbersBox()->setChecked(true);
            dlg.AcqTimeEdit()->setText(QStringLiteral("100"));
            dlg.StartButton()->click();
            if (!c.started) {
                EXPECT_FALSE(dlg.RunActive());
                // A refused START gives one message and leaves the dialog open without a run.
                EXPECT_EQ(Shown(QString::fromLatin1(c.message)), 1) << run->MessageTexts().join('|').toStdString();
                return;
            }
            ASSERT_TRUE(dlg.RunActive());
            EXPECT_EQ(dlg.FullPath(), dir.path() + u'/' + QString::fromLatin1(c.started));
            dlg.StopButton()->click();
        });
        if (c.started) {
            // The file exists although the run was stopped at once.
            EXPECT_TRUE(QFile::exists(dir.path() + u'/' + QString::fromLatin1(c.started)));
        }
    }
    // The spin stops at both ends with a beep.
    RunCommand([&](CTTTRModeDlg& dlg) {
        // Boxes and beeps add up over the program's life, so the count is taken relative to this
        // point.
        const std::size_t beeps = run->services.beeps.beeps.size();
        dlg.AcqTimeEdit()->setText(QStringLiteral("360000"));
        // The range is 1 to 360000 s, that is 100 hours. A step up from 360000 and a step down
        // from 1 change nothing and beep, while 1 to 2 is silent: two beeps in all.
        dlg.OnDeltaposAcqTime(1);
        EXPECT_EQ(dlg.AcqTimeEdit()->text(), QStringLiteral("360000"));
        dlg.AcqTimeEdit()->setText(QStringLiteral("1"));
        dlg.OnDeltaposAcqTime(-1);
        EXPECT_EQ(dlg.AcqTimeEdit()->text(), QStringLiteral("1"));
        dlg.OnDeltaposAcqTime(1);
        EXPECT_EQ(dlg.AcqTimeEdit()->text(), QStringLiteral("2"));
        EXPECT_EQ(run->services.beeps.beeps.size(), beeps + 2);
    });
}

// A writer that stalls past the wait's warning: the warning once, the GUI live while the
// threads finish, no START or EXIT under live threads, then the file complete.
TEST_F(TTTRDialogRun, WriterHeldPastTheExitTimeoutKeepsTheGuiLive)
{
    // This limit outlives the test, so the old value is kept and put back at the end. 100 ms
    // brings the warning quickly.
    const int previousWarnMs = SetThreadExitWarnMs(100);
    tttrtest::HeldBack held;
    TTTRSetOutput(&held);
    // Frees the writer should the GUI never get to it: the test then fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lk(m);
        // wait_for gives false only if 30 s pass without over being set. In the normal course the
        // thread leaves without touching the writer.
        if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return over; })) held.Release();
    });
    const QString warning = QStringLiteral("T3R Thread Exit Timeout");
    bool releasedByGui = false;
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 3, 100); // records read, none written
        int ticksAfterWarning = 0;
        QTimer probe;
        // This slot can run only if events are processed while the STOP click below is waiting.
        // That it runs at all is the proof that the GUI is live.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The order of the conditions matters: ticks are counted only once the warning is up.
            // The first two are let pass and the third does the checks, so the wait is known to go
            // on after the warning.
            if (releasedByGui || Shown(warning) == 0 || ++ticksAfterWarning < 3) return;
            // Still waiting after the warning: nothing starts or closes under live threads.
            EXPECT_TRUE(run->app.TTTR()->Active());
            EXPECT_FALSE(dlg.StartButton()->isEnabled());
            EXPECT_FALSE(dlg.CancelButton()->isEnabled());
            // Called directly, because a click on a disabled button does nothing. The handlers
            // themselves must refuse while the threads live.
            dlg.OnStart();
            dlg.OnCancel();
            static_cast<QDialog&>(dlg).reject(); // Escape
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(run->app.TTTR()->Active());
            releasedByGui = true;
            // Lets the writer finish, which in turn lets the STOP click return.
            held.Release();
        });
        probe.start(5);
        dlg.StopButton()->click(); // returns once the threads have ended
        probe.stop();
        EXPECT_TRUE(releasedByGui);
        EXPECT_FALSE(run->app.TTTR()->Active());
        EXPECT_FALSE(dlg.RunActive());
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("stopped"));
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        EXPECT_TRUE(dlg.CancelButton()->isEnabled());
    });
    {
        // Set under the mutex, so the watchdog cannot check the flag and then miss the
        // notification that follows.
        std::lock_guard<std::mutex> lk(m);
        over = true;
    }
    cv.notify_one();
    // The thread uses the mutex, the condition and the writer of this scope, so it has to end
    // before they are destroyed. Destroying a thread that was not joined would terminate the
    // program.
    watchdog.join();
    SetThreadExitWarnMs(previousWarnMs);
    EXPECT_EQ(Shown(warning), 1) << run->MessageTexts().join('|').toStdString();
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Int("TTResult_StopReason"), kStopByUser);
    // The records held back were written after the release, so a late stop loses none that the
    // header counts.
    EXPECT_GT(f.recordCount, 0u);
    EXPECT_EQ(f.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(f.recordCount));
    ExpectHistogramMode();
}

// The program's device status with the flags or one input's rate failing.
class FailingStatus final : public vdcore::DeviceStatus
{
  public:
    // Only a reference is kept, so the real status must outlive this object.
    explicit FailingStatus(vdcore::DeviceStatus& real) : m_real(real) {}
    int flagsRc = 0;     // returned instead of reading the flags, when not 0
    int failInput = -1;  // this input's rate fails with inputRc
    int inputRc = 0;

    int DeviceIndex() const override { return m_real.DeviceIndex(); }
    int Flags(int& flags) override
    {
        if (flagsRc == 0) return m_real.Flags(flags);
        // The output is zeroed as well as the error returned, so the caller has to go by the
        // return code and not by the value.
        flags = 0;
        return flagsRc;
    }
    int Rate(int which) override { return m_real.Rate(which); }
    int InputRate(int channel, int& rate) override
    {
        // The default of -1 matches no channel. Channels count from 0, so failInput 1 is what the
        // dialog calls input 2.
        if (channel != failInput) return m_real.InputRate(channel, rate);
        rate = 0;
        return inputRc;
    }
    std::string WarningsText() override { return m_real.WarningsText(); }
    std::string RunWarningsText() override { return m_real.RunWarningsText(); }
    std::string DebugReport() override { return m_real.DebugReport(); }
    vdcore::DeviceIdentity Identity() override { return m_real.Identity(); }
    bool UsbBridged() override { return m_real.UsbBridged(); }
    bool WatchRemoval(void* owner, void** handle, void (*onRemoved)(void*, int)) override
    {
        return m_real.WatchRemoval(owner, handle, onRemoved);
    }
    void Close() override { m_real.Close(); }

  private:
    vdcore::DeviceStatus& m_real;
};

TEST_F(TTTRDialogRun, AFailedIdleReadShowsItsErrorNotStaleValues)
{
    // Failed flags leave no reading at all, so both fields show a dash. A failed input loses its
    // own line only, and the sync rate and the other input stay.
    struct Case {
        const char* name;
        int flagsRc, failInput, inputRc;
        const char* status;
        bool syncShown;        // the sync rate is still a reading
        const char* rateLines; // the input rates field, '#' for a reading
    } cases[] = {
        {"flags", -16, -1, 0, "Error -16 reading the device status.", false, "-"},
        {"input 2", 0, 1, -17, "Error -17 reading the count rate of input 2.", true, "#\n-\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the dialog opens and destroyed after it has closed, because the dialog holds
        // a pointer to it.
        FailingStatus status(*run->app.Device());
        RunCommand([&](CTTTRModeDlg& dlg) {
            dlg.m_pDevice = &status;
            // Good ticks first, so real values are on display when the failure comes. Otherwise
            // stale values could not be told from missing ones.
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(timers->Tick(kTTTRTimer));
            EXPECT_EQ(dlg.StatusText(), QStringLiteral("ready to start"));
            const QStringList good = dlg.FieldText("InputRates").split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(good.size(), 2);
            EXPECT_GT(good[0].toDouble(), 0);
            EXPECT_GT(dlg.FieldText("SyncRate").toDouble(), 0);

            status.flagsRc = c.flagsRc;
            status.failInput = c.failInput;
            status.inputRc = c.inputRc;
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            EXPECT_EQ(dlg.StatusText(), QString::fromLatin1(c.status));
            // A dash converts to 0, so this comparison covers both a shown and a missing rate.
            EXPECT_EQ(dlg.FieldText("SyncRate").toDouble() > 0, c.syncShown) << dlg.FieldText("SyncRate").toStdString();
            if (!c.syncShown) {
                EXPECT_EQ(dlg.FieldText("SyncRate"), QStringLiteral("-"));
            }
            QString lines = dlg.FieldText("InputRates");
            // Rates vary from run to run, so each is replaced by a mark: "5.00e+04\n-\n" becomes
            // "#\n-\n", which can be compared exactly.
            lines.replace(QRegularExpression(QStringLiteral("\\d\\.\\d\\de[+-]\\d\\d")), QStringLiteral("#"));
            EXPECT_EQ(lines, QString::fromLatin1(c.rateLines));
            EXPECT_TRUE(dlg.StartButton()->isEnabled()); // a failed read is not a lost board

            // Once the reads work again, a single tick must bring back the status text and both
            // rates.
            status.flagsRc = 0;
            status.failInput = -1;
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            EXPECT_EQ(dlg.StatusText(), QStringLiteral("ready to start"));
            EXPECT_EQ(dlg.FieldText("InputRates").split(u'\n', Qt::SkipEmptyParts).size(), 2);
        });
    }
    // A failed idle read is shown in the status line only, without a message box.
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

TEST_F(TTTRDialogRun, AFailedModeInitialisationDisablesStartAndSaysWhy)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        ASSERT_TRUE(dlg.StartButton()->isEnabled());
        // The device index is wrong only for the mode click and is put back at once, so that
        // closing the dialog can return the real board to histogram mode.
        const int dev = g_nDevIdx;
        g_nDevIdx = 3; // a slot without an open board: the library refuses to initialise it
        dlg.ModeButton(3)->click();
        g_nDevIdx = dev;
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("Error setting/starting TTTR mode."));
        EXPECT_EQ(Shown(QStringLiteral("The board could not be set to T3 mode")), 1)
            << run->MessageTexts().join('|').toStdString();
        EXPECT_EQ(Shown(QStringLiteral("START is disabled.")), 1);
        // A good idle tick afterwards neither enables START nor hides the reason.
        ASSERT_TRUE(timers->Tick(kTTTRTimer));
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("Error setting/starting TTTR mode."));
        dlg.StartButton()->click();
        // The click above is stopped by the disabled button. The direct call shows that the
        // handler refuses too.
        dlg.OnStart();
        EXPECT_FALSE(dlg.RunActive());
        EXPECT_FALSE(run->app.TTTR()->Active());
    });
    ExpectHistogramMode();
}

// A T3 run of 2 s opened as the program opens a file: the tagged reader bins input 1's
// records into the board's decay (2.5 ns).
TEST_F(TTTRDialogRun, T3RunBinnedByTheTaggedReaderIsTheDecay)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 3, 2);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("done"));
    });
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath(), false);
    ASSERT_TRUE(f.ok);
    // About 1e5 counts/s over 2 s give some 200000 records, so 50000 leaves a wide margin and
    // still enough for the fit.
    ASSERT_GT(f.recordCount, 50000u);
    // Queued before the file is opened, since opening it brings up the range dialog. The range
    // includes both ends, so the last index is the count less one.
    run->services.dialogs.Push([&](QDialog& d) {
        auto& range = dynamic_cast<CLoadTTTRDlg&>(d);
        EXPECT_EQ(range.m_nRecords, f.recordCount);
        range.m_nFrom = 0;
        range.m_nTo = range.m_nRecords - 1;
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(run->app.OpenDocumentFile(QString::fromStdString(FilePath())))
        << run->MessageTexts().join('|').toStdString();
    ASSERT_EQ(h->m_bFromTTTR, 1);
    const std::uint32_t* bins = h->m_pBins[0];
    ASSERT_NE(bins, nullptr);
    const int n = h->m_nBinsPerCurve;
    const double binPs = h->m_dResolution;
    ASSERT_GT(binPs, 0);
    // Every photon of both inputs is in a bin; the other records are sync overflows.
    const std::uint64_t binned = h->m_Curves[0].nIntegralCount + h->m_Curves[1].nIntegralCount;
    EXPECT_LE(binned, f.recordCount);
    // In whole numbers: for 200000 records at least 190001 must be in the bins.
    EXPECT_GT(binned, f.recordCount * 95 / 100);
    // A sharp rise to the peak (the instrument response is 150 ps wide), then the slope of
    // ln(counts) over 200 ps groups from 1 ns to 6 ns after it.
    int peak = 0;
    // The strict comparison keeps the first of equal maxima.
    for (int b = 0; b < n; ++b)
        if (bins[b] > bins[peak]) peak = b;
    // Bins per nanosecond: with bins of 25 ps this is 40, and a group of 200 ps is then 8 bins.
    const int ns = static_cast<int>(1000 / binPs);
    // Also guards the index peak - ns used below from going negative.
    ASSERT_GT(peak, ns);
    EXPECT_GT(bins[peak], 500u);
    // One nanosecond before the peak the counts must be below a twentieth of it, which shows a
    // steep rise and a low background.
    EXPECT_LT(bins[peak - ns] * 20, bins[peak]);
    // At least one bin, should a bin be wider than 200 ps. With 0 the loop below would not
    // advance.
    const int group = std::max(1, static_cast<int>(200 / binPs));
    vdtest::LineFit fit;
    // The window starts 1 ns after the peak to stay clear of the instrument response, and only
    // whole groups are used. At 25 ps that is 5 * 40 / 8 = 25 groups, above the 20 points asked
    // for afterwards.
    for (int b = peak + ns; b + group <= n && b < peak + 6 * ns; b += group) {
        double sum = 0;
        for (int k = 0; k < group; ++k)
            sum += bins[b + k];
        // The logarithm of an empty group would spoil the fit.
        ASSERT_GT(sum, 0);
        fit.Add((b + group / 2.0) * binPs / 1000, std::log(sum)); // ns, ln(counts)
    }
    ASSERT_GE(fit.Points(), 20);
    const double slope = fit.Slope();
    // An exponential decay has the slope -1/lifetime on this scale: -0.4 per ns for 2.5 ns.
    // Lifetimes from 2.25 to 2.75 ns pass.
    EXPECT_NEAR(-1.0 / slope, 2.5, 0.25);
}

TEST_F(TTTRDialogRun, TimeOverThenAHistogramMeasuresAgain)
{
    // A run that ended by itself, not by STOP, must also leave the board ready for the view's own
    // measurement.
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 1);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("done"));
    });
    ExpectHistogramMode();
    ASSERT_TRUE(run->StartIntegration(500));
    ASSERT_TRUE(run->RunToEnd(60000));
    EXPECT_EQ(h->m_CurveValid[0].bValid, 1);
    EXPECT_EQ(h->m_Curves[0].nStopReason, kStopTimeOver);
    // About 25000 counts are expected, so the limit allows for less than half of them.
    EXPECT_GT(h->m_Curves[0].nIntegralCount, 10000u); // 0.5 s of 5e4 counts/s
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

const char* kSlowUsbUnit = "[usb 0]\nserial = 2000001\nsync_rate = 1e6\ncount_rate = 1e5\ndecay = 1:2.5\n";

// The unit pulled out while a run reads it: the run ends with its error once, the file
// keeps what was written, the removal is said once and START stays off.
TEST_F(TTTRDialogRun, AUsbUnitPulledMidRunEndsTheRunAndDisablesStart)
{
    // A fatal failure inside Restart returns only from Restart. The macro makes it end this test
    // too.
    ASSERT_NO_FATAL_FAILURE(Restart(kSlowUsbUnit));
    // Makes sure that the program opened the USB unit, whose index lies above those of the board
    // slots.
    ASSERT_GE(g_nDevIdx, 4);
    // Kept outside the body, because the boxes are counted again after the dialog has closed.
    QString line;
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 3, 100);
        vdsim::SimMachine::current()->usbUnit(0)->pullOut();
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        line = dlg.StatusText();
        EXPECT_TRUE(line.endsWith(QStringLiteral("Stopped."))) << line.toStdString();
        // The removal is reported separately from the end of the run, so it may come later and is
        // waited for.
        ASSERT_TRUE(vdtest::WaitFor([&] { return Shown(QStringLiteral("USB device was disconnected")) > 0; }))
            << run->MessageTexts().join('|').toStdString();
        // The first tick finds the device gone and the second must stay silent. The count after
        // the dialog proves that it was said once.
        timers->Tick(kTTTRTimer);
        timers->Tick(kTTTRTimer);
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("The device is no longer available. START is disabled."));
        dlg.StartButton()->click();
        EXPECT_FALSE(dlg.RunActive());
    });
    EXPECT_EQ(Shown(line), 1) << run->MessageTexts().join('|').toStdString();
    EXPECT_EQ(Shown(QStringLiteral("USB device was disconnected")), 1);
    EXPECT_EQ(Shown(QStringLiteral("The device is no longer available. START is disabled.")), 1);
    EXPECT_EQ(OffGuiThread(), "");
    // The histogram mode check is left out, as there is no device to return to. Only the end of
    // the session and the closed file are checked.
    EXPECT_FALSE(run->app.TTTR()->Active());
    EXPECT_EQ(h->m_pTTTRFile, nullptr);
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    EXPECT_LT(f.Int("TTResult_StopReason"), 0);
    EXPECT_GT(f.recordCount, 0u);
    EXPECT_EQ(f.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(f.recordCount));
}

} // namespace
