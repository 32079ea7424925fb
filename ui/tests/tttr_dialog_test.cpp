// The TTTR mode dialog from the view's command on the simulated board: T2 and T3 runs read
// back, STOP, CANCEL, the end by time and histogram mode after it, write and header
// failures, a suspend and a status fault in the middle of a run; the pure helpers by table.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "fault_outputs.h"
#include "tttr_fixture.h"

#include "CTTTRModeDlg.h"
#include "CommandTable.h"
#include "ui_test_support.h"
#include "vdcore/tttr_session.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

TEST(TTTRDialogText, ShortenedPathNumberedTitleElapsed)
{
    const QString p32 = QStringLiteral("/tmp/abcdefghijklmnopqrstuvw.vtu"); // 32 characters
    ASSERT_EQ(p32.size(), 32);
    EXPECT_EQ(ShortenedPath(p32), p32);
    const QString p33 = QStringLiteral("/tmp/abcdefghijklmnopqrstuvwx.vtu");
    EXPECT_EQ(ShortenedPath(p33), QStringLiteral("/tm ... defghijklmnopqrstuvwx.vtu"));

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
        QString t = QString::fromLatin1(c.in);
        EXPECT_EQ(NextNumberedTitle(t), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(t, QString::fromLatin1(c.out)) << c.in;
        }
    }

    EXPECT_EQ(ElapsedText(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(ElapsedText(3725999), QStringLiteral("01:02:05"));
    EXPECT_EQ(ElapsedText(90000000), QStringLiteral("25:00:00"));    // past a day
    EXPECT_EQ(ElapsedText(360000000), QStringLiteral("100:00:00")); // the longest run
}

// Modest rates: the tests never ask the machine to keep up with a fast board.
const char* kSlowBoard = "[board 0]\nmodel = Valdorix 470 F\nserial = 1000001\nchannels = 2\nrevision = 1\n"
                         "firmware = 2.05\nbase_resolution_ps = 25\nsync_rate = 1e6\ncount_rate = 1e5\n"
                         "decay = 1:2.5\nirf_fwhm_ps = 150\ndelay_ns = 5\ndark_rate = 100\ndead_time_ns = 86\n";

class TTTRDialogRun : public vdtest::ProgramTest
{
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        const QString cfg = vdtest::WriteFile(dir, QStringLiteral("slow.cfg"), QByteArray(kSlowBoard));
        cfgPath = cfg.toStdString();
        run = std::make_unique<ProgramRun>(QStringList{}, cfgPath.c_str());
        ASSERT_TRUE(run->Start());
        h = &run->Doc()->m_Histogram;
        ASSERT_TRUE(h->m_bHardwareActive) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
        h->m_Reg.strLastPathTTTRMode = dir.path().toStdString();
    }
    void TearDown() override
    {
        if (auto* m = vdsim::SimMachine::current())
            if (auto b = m->board(0)) b->setStatusFault(0);
        TTTRSetOutput(nullptr);
        run.reset();
    }

    // Runs the view's TTTR command; `body` works the open dialog, then the dialog closes
    // as EXIT/CANCEL closes it unless the body closed it.
    void RunCommand(const std::function<void(CTTTRModeDlg&)>& body)
    {
        bool ran = false;
        run->services.dialogs.Push([&](QDialog& d) {
            auto& dlg = dynamic_cast<CTTTRModeDlg&>(d);
            dlg.show();
            timers = run->services.timers.back();
            EXPECT_TRUE(timers->IsActive(kTTTRTimer));
            body(dlg);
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
            vdtest::WaitFor([] { return false; }, 50);
        }
        return pred();
    }
    // Starts a run of `seconds` and ticks until records come.
    void StartRun(CTTTRModeDlg& dlg, int mode, int seconds, bool waitRecords = true, const char* title = nullptr)
    {
        dlg.ModeButton(mode)->click(); // a mode resets the title
        if (title) dlg.SetTitle(QString::fromLatin1(title));
        dlg.AcqTimeEdit()->setText(QString::number(seconds));
        dlg.StartButton()->click();
        ASSERT_TRUE(dlg.RunActive()) << dlg.StatusText().toStdString();
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("collecting data"));
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        if (waitRecords) {
            ASSERT_TRUE(TickUntil([&] { return dlg.FieldText("Records").toULongLong() > 0; }));
        }
    }
    bool Over(CTTTRModeDlg& dlg) { return !dlg.RunActive(); }
    int Shown(const QString& part) const
    {
        int n = 0;
        for (const QString& t : run->MessageTexts())
            n += t.contains(part) ? 1 : 0;
        return n;
    }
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

    QTemporaryDir dir;
    std::string cfgPath;
    std::unique_ptr<ProgramRun> run;
    CHistogram* h = nullptr;
    ScriptedTimers* timers = nullptr;
};

TEST_F(TTTRDialogRun, CommandIsEnabledWhenNotRunningWithTheBoardActive)
{
    CMainFrame* f = run->Frame();
    struct Case {
        bool running, hardware, enabled;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        run->View()->m_bRunning = c.running;
        h->m_bHardwareActive = c.hardware ? 1 : 0;
        run->app.OnIdle(0);
        // The correlator's command follows the same rule.
        for (int id : {kIdTTTRMode, kIdTTTRCorrelation}) {
            EXPECT_EQ(f->Action(id)->isEnabled(), c.enabled) << std::hex << id << c.running << c.hardware;
            EXPECT_EQ(f->Commands().IsEnabled(id), c.enabled);
        }
    }
    run->View()->m_bRunning = false;
    h->m_bHardwareActive = 1;
}

TEST_F(TTTRDialogRun, TwoSecondRunsEndByTimeAndReadBack)
{
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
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
            EXPECT_EQ(dlg.FieldText("Elapsed").left(6), QStringLiteral("00:00:"));
        });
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
        const char* title;
        bool viaCancel;
    } cases[] = {{"stopped", false}, {"cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RunCommand([&](CTTTRModeDlg& dlg) {
            StartRun(dlg, 2, 100, true, c.title);
            if (c.viaCancel) {
                dlg.CancelButton()->click();
                EXPECT_FALSE(dlg.isVisible());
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
    tttrtest::FailOnWrite fail(1);
    TTTRSetOutput(&fail);
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 100, false);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("Error writing to data file. Stopped."));
        EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("EXIT"));
    });
    EXPECT_EQ(Shown(QStringLiteral("Error writing to data file. Stopped.")), 1)
        << run->MessageTexts().join('|').toStdString();
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, HeaderFailureClosesTheFileAndTurnsTheTriggerOutputOff)
{
    const QString full = dir.path() + QStringLiteral("/full.vtu");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    h->m_bTrigOutAuto = 1; // on for a run, off again at its end
    RunCommand([&](CTTTRModeDlg& dlg) {
        run->services.files.answers.push_back(full);
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Browse")) b->click();
        EXPECT_EQ(dlg.FullPath(), full);
        EXPECT_TRUE(dlg.FileExistsFlag());
        dlg.StartButton()->click();
        EXPECT_FALSE(dlg.RunActive());
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(h->m_HardwareInfo.bTrigOutOn, 0);
        EXPECT_EQ(h->m_pTTTRFile, nullptr);
    });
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
        EXPECT_TRUE(run->services.power.Send(kPowerSuspend));
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("EXIT"));
    });
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Int("TTResult_StopReason"), kStopPowerDown);
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, StatusFaultMidRunEndsTheRunWithOneMessage)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 100);
        vdsim::SimMachine::current()->board(0)->setStatusFault(0x80);
        ASSERT_TRUE(TickUntil([&] { return Over(dlg); }));
        vdsim::SimMachine::current()->board(0)->setStatusFault(0);
        EXPECT_NE(dlg.StatusText(), QStringLiteral("done"));
        EXPECT_TRUE(dlg.StatusText().endsWith(QStringLiteral("Stopped."))) << dlg.StatusText().toStdString();
        const QString line = dlg.StatusText();
        EXPECT_EQ(Shown(line), 1) << run->MessageTexts().join('|').toStdString();
    });
    const tttrtest::TTTRFile f = tttrtest::ReadTTTRFile(FilePath());
    ASSERT_TRUE(f.ok);
    EXPECT_LT(f.Int("TTResult_StopReason"), 0);
    ExpectHistogramMode();
}

TEST_F(TTTRDialogRun, ClosingTheMainWindowEndsTheDialogAsCancelFirst)
{
    RunCommand([&](CTTTRModeDlg& dlg) {
        StartRun(dlg, 2, 100);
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
        run->services.messages.shown.clear();
        RunCommand([&](CTTTRModeDlg& dlg) {
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            EXPECT_TRUE(dlg.StartButton()->isEnabled());
            c.fault();
            ASSERT_TRUE(timers->Tick(kTTTRTimer));
            timers->Tick(kTTTRTimer); // a further tick says nothing more
            EXPECT_FALSE(dlg.StartButton()->isEnabled());
            dlg.StartButton()->click();
            EXPECT_FALSE(dlg.RunActive());
            EXPECT_EQ(Shown(QString::fromLatin1(c.message)), 1) << run->MessageTexts().join('|').toStdString();
            EXPECT_TRUE(QString::fromLatin1(c.message).startsWith(dlg.StatusText().left(20)))
                << dlg.StatusText().toStdString();
        });
        vdsim::SimMachine::current()->board(0)->setStatusFault(0);
        h->m_bHardwareActive = 1;
    }
}

TEST_F(TTTRDialogRun, BrowseAppendNumbersAndTheSpin)
{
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
                EXPECT_EQ(Shown(QString::fromLatin1(c.message)), 1) << run->MessageTexts().join('|').toStdString();
                return;
            }
            ASSERT_TRUE(dlg.RunActive());
            EXPECT_EQ(dlg.FullPath(), dir.path() + u'/' + QString::fromLatin1(c.started));
            dlg.StopButton()->click();
        });
        if (c.started) {
            EXPECT_TRUE(QFile::exists(dir.path() + u'/' + QString::fromLatin1(c.started)));
        }
    }
    // The spin stops at both ends with a beep.
    RunCommand([&](CTTTRModeDlg& dlg) {
        const std::size_t beeps = run->services.beeps.beeps.size();
        dlg.AcqTimeEdit()->setText(QStringLiteral("360000"));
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

} // namespace
