// The main view: readout texts, channel selector, printout paths, settings
// rounding, peak readouts; then the measurement cycle on the simulated board
// (idle rates, integration, sweeps, overflow, the system error, the TRES-data
// refusal, Edit Copy, save and reopen, the time-tagged dialog's return, no
// paint loop, close while measuring, replacing the document while measuring)
// and the live decay read back from the plotted pixels.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "object_names.h"
#include "vdsim/machine.h"

#include "ui_test_support.h"
#include "ViewTexts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// Counts are right-aligned to eight places and followed by two blanks, except for 999999999, which
// comes without them. The format of a time follows the second argument and not the time itself: up
// to 9999.9 it has three decimals, at 10000 it turns to exponent form.
TEST(ViewTexts, ReadoutFormats)
{
    EXPECT_EQ(RateText(20000000), QStringLiteral("2.00e+07"));
    EXPECT_EQ(RateText(0), QStringLiteral("0.00e+00"));
    EXPECT_EQ(PeakCountText(999999999u), QStringLiteral("999999999"));
    EXPECT_EQ(PeakCountText(999999998u), QStringLiteral("999999998  "));
    EXPECT_EQ(PeakCountText(12u), QStringLiteral("      12  "));
    EXPECT_EQ(PeakTimeText(5.25, 25), QStringLiteral("    5.250"));
    EXPECT_EQ(PeakTimeText(5.25, 9999.9), QStringLiteral("    5.250"));
    EXPECT_EQ(PeakTimeText(5250, 10000), QStringLiteral("5.25e+03"));
}

// The selector runs over the inputs and then channel 2, the sum, in both directions. With one
// input, channel 1 is left out.
TEST(ViewTexts, ChannelSelectorCyclesThroughInputsAndSum)
{
    struct Case {
        int n, step;
        std::vector<int> visits; // from channel 2 ("Sum") on
    } cases[] = {
        {2, 1, {0, 1, 2, 0}},
        {2, -1, {1, 0, 2, 1}},
        {1, 1, {0, 2, 0, 2}}, // one input: 1 and "Sum" alternate
        {1, -1, {0, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        int s = 2;
        for (int expected : c.visits) {
            // Each result is fed into the next call, so a row checks a walk with its wrap-around
            // and not just single steps.
            s = NextRateChannel(s, c.step, c.n);
            EXPECT_EQ(s, expected) << "n " << c.n << " step " << c.step;
        }
    }
    EXPECT_EQ(ChannelLabel(2), QStringLiteral("Sum"));
    EXPECT_EQ(ChannelLabel(0), QStringLiteral("1"));
    EXPECT_EQ(ChannelLabel(1), QStringLiteral("2"));
}

TEST(ViewTexts, PathShortening)
{
    struct Case {
        const char* path;
        int maximum;
        const char* expected;
    } cases[] = {
        {"/a/b/c", 10, "/a/b/c"},                                       // not longer than the maximum
        {"averyveryverylongname.vhu", 10, "averyveryverylongname.vhu"}, // no separator
        // five separators: the text before the second and the part from the fifth make 8
        {"/abcd/efgh/ijkl/mnop/q.vhu", 10, "/abcd/~ /q.vhu"},
        {"/ab/cd/ef/gh/ijklmnopqrstuvwxyz.vhu", 20, "/ab/~ /ijklmnopqrstuvwxyz.vhu"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenPathForDisplay(QString::fromLatin1(c.path), c.maximum),
                  QString::fromLatin1(c.expected))
            << c.path;
    // Levels count separators from 1. Up to level 3 is the text before the third one; from level 2
    // starts at the second one. A level beyond the last separator returns the whole path.
    EXPECT_EQ(PathUpToLevel(QStringLiteral("/x/y/z"), 3), QStringLiteral("/x/y"));
    EXPECT_EQ(PathFromLevel(QStringLiteral("/x/y/z"), 2), QStringLiteral("/y/z"));
    EXPECT_EQ(PathFromLevel(QStringLiteral("/x/y/z"), 9), QStringLiteral("/x/y/z"));
}

// Rounds to the nearest millisecond instead of cutting off: 0.0014 s gives 1, and 2.9999 s gives
// 3000 and not 2999.
TEST(ViewTexts, DisplayRateRoundsSeconds)
{
    const struct {
        double s;
        int ms;
    } cases[] = {{0.7, 700}, {0.1, 100}, {0.3, 300}, {1.0, 1000}, {0.0014, 1}, {2.9999, 3000}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayRateMs(c.s), c.ms) << c.s;
}

// Bins 99 to 101 hold at least half of the peak's 10 counts and bin 102 does not, so the width is
// 3 bins or 0.075 ns. The time is the middle of bin 100, 100.5 * 0.025 = 2.5125 ns. A bin count
// beyond the buffer must not be walked, and a zero or negative one gives zeros.
TEST(ViewTexts, PeakReadoutsWalkAtMostTheCurveBuffer)
{
    std::vector<std::uint32_t> bins(kHistoBins, 0);
    bins[100] = 10;
    bins[99] = 5; // half of 10 counts
    bins[101] = 6;
    bins[102] = 4;
    bins[200] = 10; // a later equal maximum is not the peak
    struct Case {
        int nBins;
        std::uint32_t count;
        double time, fwhm;
    } cases[] = {
        {kHistoBins, 10, 100.5 * 0.025, 3 * 0.025},
        {1 << 30, 10, 100.5 * 0.025, 3 * 0.025}, // an aborted load's bin count
        {0, 0, 0, 0},
        {-7, 0, 0, 0},
        {50, 0, 0, 0}, // all zero
    };
    for (const Case& c : cases) {
        const PeakReadout r = FindPeak(bins.data(), c.nBins, 0.025);
        EXPECT_EQ(r.count, c.count) << c.nBins;
        EXPECT_DOUBLE_EQ(r.timeNs, c.time) << c.nBins;
        EXPECT_DOUBLE_EQ(r.fwhmNs, c.fwhm) << c.nBins;
    }
}

// ---- on the simulated board ----

class ViewRun : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        StartedProgramTest::SetUp();
        // A fatal failure in the base set-up returns from that function only. Without this test h
        // could still be null in the next line.
        if (HasFatalFailure()) return;
        // On failure, the messages the program has shown are printed, as they may tell why the
        // hardware is not active.
        ASSERT_TRUE(h->m_bHardwareActive) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
    }
    void TearDown() override
    {
        // Takes the simulated fault back before the program is shut down. The machine is checked
        // for null because the start may have failed.
        if (auto* m = vdsim::SimMachine::current())
            if (auto b = m->board(0)) b->setStatusFault(0);
        // A test may stop at a failed assertion in the middle of a measurement, so the run is
        // ended here while view and document still exist.
        if (view && view->m_bRunning) view->EndMeasurementNow(1);
        StartedProgramTest::TearDown();
    }
    // One tick of a timer with all its steps; false when the timer is not running.
    bool Tick(int id)
    {
        if (!timers->Tick(id)) return false;
        vdtest::WaitFor([this] { return !view->TickPending(); }, 5000);
        return true;
    }
    // Ticks timer 0 every period until the measurement ended.
    bool RunToEnd(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (timers->IsActive(kMeasureTimer) && t.elapsed() < timeoutMs) {
            Tick(0);
            QThread::msleep(20);
        }
        return !timers->IsActive(kMeasureTimer);
    }
    // Sub mode 1 integrates for the given time into block 0. The assertion leaves only this
    // helper; the calling test goes on.
    void StartIntegration(int tacqMs)
    {
        h->m_nSubMode = 1;
        h->m_nTacq = tacqMs;
        h->m_nActiveCurve = 0;
        view->OnStartMeasurement();
        ASSERT_TRUE(view->m_bRunning);
    }
};

// The rate timer runs without a measurement and fills the readouts, whereas the measurement timer
// stays off.
TEST_F(ViewRun, IdleRatesShowTheBoardsRates)
{
    EXPECT_EQ(timers->Interval(kRateTimer), h->m_Reg.nDispRate);
    EXPECT_FALSE(timers->IsActive(kMeasureTimer));
    // The rates need some ticks and real time to settle, so the first readout is polled until its
    // text matches.
    ASSERT_TRUE(vdtest::WaitFor(
        [this] {
            Tick(1);
            QThread::msleep(20);
            return view->ReadoutText(0) == QStringLiteral("2.00e+07") && view->ReadoutText(1) != QString();
        },
        5000))
        << view->ReadoutText(0).toStdString();
    const double input = view->ReadoutText(1).toDouble();
    EXPECT_GT(input, 1e5); // two inputs at 2e5 counts/s, less the dead time
    EXPECT_LT(input, 5e5);
}

// The loop variable is also the expected stop reason: 0 when the time is over, 1 when the user
// stops.
TEST_F(ViewRun, IntegrationEndsByTimeOrByTheUser)
{
    for (int byUser = 0; byUser <= 1; ++byUser) {
        // 20 s cannot run out within the 5 s allowed below, so in the second round the end must
        // come from the stop command.
        StartIntegration(byUser ? 20000 : 400);
        EXPECT_EQ(timers->Interval(kMeasureTimer), h->m_Reg.nDispRate);
        EXPECT_TRUE(view->ReadoutEnabled(2));
        ASSERT_TRUE(Tick(0));
        if (byUser) {
            EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdStop));
            run->Frame()->OnCommand(kIdStop);
            // Stopping takes two stages: the running flag falls at once, while the timer stays on
            // for the tick that finishes the curve.
            EXPECT_FALSE(view->m_bRunning);
            EXPECT_TRUE(timers->IsActive(kMeasureTimer)); // the board stops at the next tick
        }
        ASSERT_TRUE(RunToEnd(5000));
        EXPECT_FALSE(view->m_bRunning);
        EXPECT_EQ(h->m_Curves[0].nStopReason, byUser) << "by user " << byUser;
        EXPECT_TRUE(h->m_CurveValid[0].bValid);
        EXPECT_GT(h->m_Curves[0].nIntegralCount, 0u);
        EXPECT_FALSE(view->ReadoutEnabled(2));
        EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdStart));
    }
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

TEST_F(ViewRun, ATickArrivingWhileAnotherRunsWaitsForIt)
{
    StartIntegration(20000);
    // With the stop already requested, the next tick of timer 0 is the one that ends the run.
    view->OnStopMeasurement();
    // Both timers share one period: timer 0's tick lands while timer 1's steps run.
    ASSERT_TRUE(timers->Tick(1));
    ASSERT_TRUE(view->TickPending());
    // Calls the timers directly, because the fixture's Tick() would first wait for the pending
    // steps. Timer 0 ticks just this once, so if the tick were dropped the measurement timer would
    // stay active.
    ASSERT_TRUE(timers->Tick(0));
    ASSERT_TRUE(vdtest::WaitFor([this] { return !view->TickPending(); }, 5000));
    EXPECT_FALSE(timers->IsActive(kMeasureTimer)); // the run ended at that tick
    EXPECT_EQ(h->m_Curves[0].nStopReason, kStopByUser);
    EXPECT_TRUE(h->m_CurveValid[0].bValid);
}

// Each round has two parts: sweeps without overflow, to count the redraws, then a limit so low
// that each sweep overflows. Stopping on overflow must end the run only when restarting is off.
TEST_F(ViewRun, OscilloscopeRedrawsOncePerSweepAndStopsOnOverflowUnlessRestarting)
{
    for (int restart = 0; restart <= 1; ++restart) {
        int redraws = 0;
        const QRect plot = view->PlotRect();
        // Counts only updates of the whole plot area, so that updates of other rectangles do not
        // pass as a sweep.
        auto c = QObject::connect(view, &CValdorixView::Updated, [&](QRect r) {
            if (r == plot) ++redraws;
        });
        h->m_nSubMode = 0;
        h->m_nTacq = 300;
        h->m_bStopOnOvfl = 1;
        h->m_bRestart = restart;
        h->m_nStopAt = 0xFFFFFFFFu; // no overflow in the first part
        view->OnStartMeasurement();
        int ticks = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000) {
            Tick(0);
            ++ticks;
            QThread::msleep(20);
        }
        EXPECT_GT(h->m_nDisplayCounts, 0u) << restart;
        EXPECT_GT(h->GetTraceEndIndex(0), 0) << restart;
        // About three sweeps of 300 ms in a second, each redrawn once.
        EXPECT_GE(redraws, 2) << restart;
        EXPECT_LE(redraws, 4) << restart;
        // Shows that redraws follow the sweeps and not the ticks: a second holds up to about 50
        // ticks but at most 4 redraws.
        EXPECT_GT(ticks, 3 * redraws);
        // Now every sweep overflows at once.
        h->m_nStopAt = 2;
        // The limit is changed in the middle of a run, so it has to be applied in a call of its
        // own.
        h->ApplyStopOverflow();
        t.restart();
        while (t.elapsed() < 1500 && timers->IsActive(kMeasureTimer)) {
            Tick(0);
            QThread::msleep(20);
        }
        EXPECT_EQ(view->m_bRunning, restart == 1) << restart;
        EXPECT_EQ(timers->IsActive(kMeasureTimer), restart == 1) << restart;
        // With restarting on, the sweeps would go on without end and reach into the rest of the
        // test.
        if (restart) view->EndMeasurementNow(1);
        // The lambda refers to locals of this round, so it must be disconnected before they go out
        // of scope.
        QObject::disconnect(c);
    }
}

TEST_F(ViewRun, SystemErrorShowsOneMessageWhicheverTimerSeesIt)
{
    for (int first = 0; first <= 1; ++first) {
        if (!h->m_bHardwareActive) break;
        StartIntegration(20000);
        ASSERT_TRUE(Tick(0));
        const int other = 1 - first;
        ScriptedMessageBoxes::Answer a;
        // The other timer ticks while the box is open, as a nested loop lets it.
        a.whileOpen = [this, other] {
            timers->Tick(other);
            vdtest::WaitFor([this] { return !view->TickPending(); }, 2000);
        };
        // The answer is queued before the fault is set, so it is ready when the message box opens.
        run->services.messages.Push(a);
        vdsim::SimMachine::current()->board(0)->setStatusFault(1u << 21);
        ASSERT_TRUE(vdtest::WaitFor(
            [&] {
                Tick(first);
                QThread::msleep(20);
                return !run->MessageTexts().isEmpty();
            },
            5000));
        // Later ticks of both timers must not bring up a second box; the count below would show
        // it.
        Tick(0);
        Tick(1);
        const QStringList texts = run->MessageTexts();
        ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("System Error. Stopped.\n\n")));
        EXPECT_TRUE(texts[0].endsWith(QStringLiteral("\n\nPlease copy this message for support.")));
        EXPECT_FALSE(timers->IsActive(kMeasureTimer));
        EXPECT_FALSE(timers->IsActive(kRateTimer));
        EXPECT_FALSE(view->m_bRunning);
        EXPECT_FALSE(h->m_bHardwareActive);
        EXPECT_EQ(h->m_Curves[0].nStopReason, kStopSystemError);
        // Counts gathered before the error are kept as a valid curve, marked by its stop reason.
        EXPECT_TRUE(h->m_CurveValid[0].bValid);
        // The hardware stays inactive: no start, no timers.
        EXPECT_FALSE(run->Frame()->Commands().IsEnabled(kIdStart));
        break; // the board stays in error for this program run
    }
}

// The wavelength flag marks the data as TRES data. An integration into block 3 must then be
// refused with one message and without starting a timer.
TEST_F(ViewRun, TresDataRefusesANonTresStartOutsideBlockZero)
{
    h->m_bParamIsWavelength = 1;
    h->m_nActiveCurve = 3;
    h->m_nSubMode = 1;
    view->OnStartMeasurement();
    const QStringList texts = run->MessageTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(
        QStringLiteral("The current file is a TRES file. It permits only two operations: \n\n")));
    EXPECT_EQ(texts[0].count('\n'), 9);
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(timers->IsActive(kMeasureTimer));
}

TEST_F(ViewRun, EditCopyPutsTheDisplayedCurvesOnTheClipboard)
{
    StartIntegration(300);
    ASSERT_TRUE(RunToEnd(5000));
    EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdEditCopy));
    // Cleared first, so that text left from earlier cannot pass the comparison.
    QGuiApplication::clipboard()->clear();
    run->Frame()->OnCommand(kIdEditCopy);
    std::vector<char> expected(kExportBufferSize);
    // The expected text comes from the program's own formatter on the same data, so this test
    // covers the way to the clipboard and not the format.
    const int n = h->FormatText(expected.data(), kExportBufferSize, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(expected.data(), n));
}

// Renders the plot widget into an image, which also makes it paint itself. A missing widget gives
// a null image, which callers can test for.
QImage PlotImage(CValdorixView* view)
{
    QWidget* frame = view->findChild<QWidget*>(QLatin1String(names::kPlotFrame));
    return frame ? frame->grab().toImage() : QImage();
}

TEST_F(ViewRun, MeasureSaveAndOpenShowTheSamePixels)
{
    h->m_nTimeAxisFrom = 0;
    h->m_nTimeAxisTo = 50;
    StartIntegration(400);
    ASSERT_TRUE(RunToEnd(5000));
    const QImage before = PlotImage(view);
    ASSERT_FALSE(before.isNull());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.vhu"));
    ASSERT_TRUE(run->Doc()->OnSaveDocument(path.toStdString()));
    run->Doc()->OnNewDocument();
    // The empty plot must differ from the measured one; otherwise the equality at the end would
    // prove nothing.
    EXPECT_NE(PlotImage(view), before);
    // Queued before the command, because the open dialog takes its answer during OnCommand().
    run->services.files.answers.push_back(path); // the open dialog's answer
    run->Frame()->OnCommand(kIdFileOpen);
    EXPECT_EQ(view->Path(), path);
    EXPECT_EQ(PlotImage(view), before);
}

TEST_F(ViewRun, TimeTaggedDialogReturnsToHistogramMode)
{
    // Starts as true, so the check below fails if the callback is not called at all.
    bool timer1During = true;
    TTTRDialogInput seen;
    h->m_nTTTRTacq = 2500;
    // The callback stands in for the dialog. The rate timer and the readouts must be off while it
    // runs and on again after it returns.
    view->RunTTTRDialog([&](TTTRDialogInput& in) {
        timer1During = timers->IsActive(kRateTimer);
        seen = in;
        EXPECT_FALSE(view->ReadoutEnabled(0));
    });
    EXPECT_FALSE(timer1During);
    // The document holds milliseconds, the dialog gets seconds: 2500 becomes 2.5.
    EXPECT_DOUBLE_EQ(seen.acquisitionSeconds, 2.5);
    EXPECT_EQ(h->m_nTTTRSubMode, 0);
    EXPECT_TRUE(timers->IsActive(kRateTimer));
    EXPECT_TRUE(view->ReadoutEnabled(0));
    EXPECT_TRUE(view->ReadoutEnabled(1));
    // The board measures histograms again.
    StartIntegration(200);
    ASSERT_TRUE(RunToEnd(5000));
    EXPECT_GT(h->m_Curves[0].nIntegralCount, 0u);
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join('|').toStdString();
}

// Counts the paints of one widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        // The event is only counted and passed on, so the widget still paints as usual.
        return false;
    }
};

TEST_F(ViewRun, NoPaintLoopWhileIdle)
{
    QWidget* frame = view->findChild<QWidget*>(QLatin1String(names::kPlotFrame));
    ASSERT_NE(frame, nullptr);
    // A hidden widget gets no paint events, and the count would be zero for the wrong reason.
    run->Frame()->show();
    // The predicate stays false, so this simply runs the event loop for 300 ms and lets the paints
    // of showing the window pass before counting.
    vdtest::WaitFor([] { return false; }, 300); // settle
    PaintCounter counter;
    frame->installEventFilter(&counter);
    for (int i = 0; i < 10; ++i) {
        Tick(1);
        vdtest::WaitFor([] { return false; }, 30);
    }
    // Ten ticks of the rate timer renew the readouts beside the plot; the plot itself must not be
    // painted for them.
    EXPECT_EQ(counter.paints, 0);
    frame->removeEventFilter(&counter);
}

TEST_F(ViewRun, CloseWhileMeasuring)
{
    StartIntegration(20000);
    ASSERT_TRUE(Tick(0));
    // Answered No: still measuring.
    run->services.messages.Push(vdcore::kIdNo);
    // The refused close must leave the run and its timer untouched.
    EXPECT_FALSE(run->Frame()->OnClose());
    EXPECT_TRUE(view->m_bRunning);
    EXPECT_TRUE(timers->IsActive(kMeasureTimer));
    // Yes: the curve is finished before the save prompt.
    run->services.messages.Push(vdcore::kIdYes);
    bool validAtPrompt = false;
    ScriptedMessageBoxes::Answer a;
    a.result = vdcore::kIdCancel;
    // Looks at the curve while the save prompt is open, as afterwards one could not tell which
    // came first.
    a.whileOpen = [&] { validAtPrompt = h->m_CurveValid[0].bValid && h->m_Curves[0].nStopReason == 1; };
    run->services.messages.Push(a);
    run->Frame()->OnClose();
    // Cancel at the save prompt does not bring the measurement back; the Yes before it has already
    // ended the run.
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(timers->IsActive(kMeasureTimer));
    EXPECT_TRUE(validAtPrompt);
}

TEST_F(ViewRun, ReplacingTheDocumentEndsTheMeasurementFirst)
{
    StartIntegration(20000);
    ASSERT_TRUE(Tick(0));
    bool finishedAtPrompt = false;
    ScriptedMessageBoxes::Answer a;
    a.result = vdcore::kIdNo;
    // The old curve must be complete when the user is asked about saving, or the file would lack
    // the end of the run.
    a.whileOpen = [&] { finishedAtPrompt = h->m_CurveValid[0].bValid && !timers->IsActive(kMeasureTimer); };
    run->services.messages.Push(a);
    run->app.OnFileNew();
    EXPECT_TRUE(finishedAtPrompt);
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(timers->IsActive(kMeasureTimer));
    // The timer is off, so no late tick can write counts into the new document.
    EXPECT_FALSE(Tick(0));
    // The new data set got nothing of the old run.
    EXPECT_FALSE(h->m_CurveValid[0].bValid);
    EXPECT_EQ(h->m_Curves[0].nIntegralCount, 0u);
}

TEST_F(ViewRun, SuspendWhileMeasuringEndsTheRunWithPowerDownAndBothMessagesInOrder)
{
    StartIntegration(20000);
    ASSERT_TRUE(Tick(0));
    EXPECT_TRUE(run->services.power.Send(kPowerSuspend));
    // As with a stop by the user, the flag falls at once and the following tick finishes the
    // curves.
    EXPECT_FALSE(view->m_bRunning);
    ASSERT_TRUE(RunToEnd(3000)); // the next tick stops the board and finishes the curves
    EXPECT_EQ(h->m_Curves[0].nStopReason, kStopPowerDown);
    EXPECT_EQ(h->m_Curves[1].nStopReason, kStopPowerDown);
    EXPECT_TRUE(h->m_CurveValid[0].bValid);
    run->services.power.Send(kPowerResumeAutomatic);
    // Both resume events are sent, yet the whole cycle must give only two messages: first the one
    // about the active device, then the one about the measurement.
    run->services.power.Send(kPowerResumeSuspend);
    const QStringList texts = run->MessageTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("running with an active device")));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("running a measurement")));
}

// Changes the settings during a run: the new rate reaches the rate timer at once, while the
// measurement timer keeps its interval.
TEST_F(ViewRun, GeneralSettingsRoundTheDisplayRateAndRestartOnlyTimerOne)
{
    StartIntegration(20000);
    const int before = timers->Interval(kMeasureTimer);
    GeneralSettingsValues v;
    v.displayRateSeconds = 0.7;
    v.drawMode = 0;
    v.markerEdge[1] = 0;
    v.markerEnable[3] = 0;
    view->ApplyGeneralSettings(v);
    EXPECT_EQ(h->m_Reg.nDispRate, 700);
    EXPECT_EQ(timers->Interval(kRateTimer), 700);
    EXPECT_EQ(timers->Interval(kMeasureTimer), before); // until the next start
    EXPECT_EQ(h->m_nDrawMode, 0);
    // The four edges are bits 0 to 3 and the four enables bits 8 to 11. Clearing edge 1 turns 0x0F
    // into 0x0D, and clearing enable 3 turns 0xF00 into 0x700.
    EXPECT_EQ(h->m_HardwareInfo.nMarkerBits, 0x0D | 0x700);
    view->EndMeasurementNow(1);
}

// Checks the whole way from counts to pixels: the lifetime is recovered from plotted points while
// the measurement is still running.
TEST_F(ViewRun, LiveDecayGivesBackTheLifetime)
{
    h->m_nTimeAxisFrom = 0;
    h->m_nTimeAxisTo = 50;
    h->m_bDispLog = 1;
    h->m_nCountAxisFrom = 1;
    h->m_nCountAxisTo = 100000;
    h->m_DispCurves[0] = {0, 1};
    StartIntegration(20000);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2500) {
        Tick(0);
        QThread::msleep(30);
    }
    ASSERT_TRUE(view->m_bRunning);
    PlotImage(view); // a paint fills the cache
    const int first = h->GetTraceFirstIndex(0);
    const int end = h->GetTraceEndIndex(0);
    ASSERT_GE(first, 0);
    ASSERT_GT(end, first + 1000);
    // The peak, then the slope of log10(counts) read back from the pixels
    // over the next two lifetimes.
    int peak = first;
    // The strict comparison keeps the first of several equal maxima.
    for (int b = first; b < end; ++b)
        if (h->GetTraceCount(0, b) > h->GetTraceCount(0, peak)) peak = b;
    const QRect plot = view->PlotRect();
    // Pixel rows run from 0 to height - 1, so the axis spans one less than the height.
    const double H = plot.height() - 1;
    const double ppd = H / 5.0; // 1e+0 .. 1e+5
    vdtest::LineFit fit;
    // 40 bins of 0.025 ns make 1 ns, which keeps the top of the peak out of the fit. The 200 bins
    // used cover 5 ns, or two lifetimes of 2.5 ns.
    for (int b = peak + 40; b < peak + 240 && b < end; ++b) { // 1 ns to 6 ns after the peak
        PlotPoint p;
        h->GetTracePoint(p, 0, b);
        const double x = h->GetTraceValue(0, b);
        // Pixel rows count downwards, so H - p.y is the height above the lower axis. With H = 500
        // a decade has 100 pixels, and a point at y = 200 stands for 3 decades or 1000 counts.
        fit.Add(x, (H - p.y) / ppd); // log10(count) less the lowest decade
    }
    ASSERT_GT(fit.Points(), 100);
    const double slope = fit.Slope();
    // A decay exp(-t/tau) has the slope -1/(tau * ln 10) in log10. For 2.5 ns that is about -0.174
    // per ns, and this line turns it back into the lifetime.
    const double tau = -1.0 / (slope * std::log(10.0));
    EXPECT_NEAR(tau, 2.5, 0.25);
}

} // namespace
