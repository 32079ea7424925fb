// The main frame's events: placement, warnings icon, sleep and wake, USB
// removal, closing; and the core's display seam.
#include "ProgramUiHost.h"
#include "object_names.h"
#include "ui_test_support.h"
#include "vdcore/tttr_session.h"
#include "vdcore/device_status.h"
#include "StatusBarPanes.h"

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

using FrameTest = vdtest::ProgramTest;

// The first run stores its placement on closing, the settings are then read directly, and a second
// run must come up with the same rectangle.
TEST_F(FrameTest, PlacementRoundTripsTheMainWindowsOwnNormalRectangle)
{
    QRect placed;
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        EXPECT_TRUE(run.app.m_bNoSavedPlacement); // first start: the default place
        run.Frame()->setGeometry(120, 90, 700, 480);
        // The rectangle is read back after it was set, so the later comparisons use what the
        // window really got.
        placed = run.Frame()->geometry();
        // Another window is active when the settings are written: the main window's rectangle still counts.
        QDialog other(run.Frame());
        other.setGeometry(10, 10, 60, 40);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(run.Frame()->OnClose());
    }
    {
        auto s = OpenProfile();
        s->beginGroup(QStringLiteral("1000001/Display"));
        EXPECT_EQ(s->value(QStringLiteral("WindowX1")).toInt(), placed.x());
        EXPECT_EQ(s->value(QStringLiteral("WindowY1")).toInt(), placed.y());
        // Despite their names, X2 and Y2 hold the width and height, not the far corner: a window
        // at 120, 90 of 700 by 480 gives 700 and 480, not 820 and 570.
        EXPECT_EQ(s->value(QStringLiteral("WindowX2")).toInt(), placed.width());
        EXPECT_EQ(s->value(QStringLiteral("WindowY2")).toInt(), placed.height());
    }
    ProgramRun again;
    ASSERT_TRUE(again.Start());
    EXPECT_FALSE(again.app.m_bNoSavedPlacement);
    EXPECT_EQ(again.Frame()->geometry(), placed);
}

// The icon is clicked in three states: before a warning, with one, and after an empty text has
// taken it away. Only the middle click may open a message.
TEST_F(FrameTest, WarningsIconShowsAndTellsItsText)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CStatusBarStatic* icon = run.Frame()->WarningsIcon();
    ASSERT_NE(icon, nullptr);
    QTest::mouseClick(icon, Qt::LeftButton);
    EXPECT_TRUE(run.services.messages.shown.empty()) << run.MessageTexts().join(QLatin1Char('|')).toStdString(); // no warnings: nothing to tell

    run.Frame()->SetPaneIcon(QStringLiteral("Sync rate is too high"));
    EXPECT_FALSE(icon->pixmap().isNull());
    QTest::mouseClick(icon, Qt::LeftButton);
    ASSERT_EQ(run.services.messages.shown.size(), 1u);
    const auto& r = run.services.messages.shown[0].request;
    EXPECT_EQ(r.text, QStringLiteral("Sync rate is too high"));
    EXPECT_EQ(r.icon, vdcore::kMsgIconExclamation);
    EXPECT_EQ(r.helpContext, 0x1E707u);
    EXPECT_EQ(r.owner, run.Frame());

    run.Frame()->SetPaneIcon(QString());
    EXPECT_TRUE(icon->pixmap().isNull());
    QTest::mouseClick(icon, Qt::LeftButton);
    // The count still includes the message of the second click, so one means that this click added
    // none.
    EXPECT_EQ(run.services.messages.shown.size(), 1u);
}

// The message is compared character by character, including the blanks before its line breaks.
// Adjacent literals are joined by the compiler, so their split points do not matter.
const QString kSleepWhileMeasuring =
    QStringLiteral("The computer was unexpectedly put to sleep.\n\nYou should not put the computer to sleep "
                   "while the Valdorix "
                   "software is running a measurement. \n\nThe measurement was stopped but you may be able "
                   "to continue normally. If "
                   "the software hangs you will need to restart.");
const QString kSleepWithDevice = QStringLiteral("The computer was unexpectedly put to sleep.\nYou should not "
                                                "put the computer to sleep while the Valdorix "
                                                "software is running with an active device. Data may be "
                                                "lost. \nYou will need to restart the software to re-open "
                                                "the device.");

// Send hands back the frame's answer. The query is refused with false, while the suspend itself
// and the event number 99 get true. No message is due, since nothing was running and no wake-up
// followed.
TEST_F(FrameTest, ASuspendQueryIsRefusedEvenWhenIdle)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    EXPECT_FALSE(run.services.power.Send(kPowerQuerySuspend));
    EXPECT_TRUE(run.services.power.Send(kPowerSuspend));
    EXPECT_TRUE(run.services.power.Send(99));
    EXPECT_TRUE(run.services.messages.shown.empty());
}

TEST_F(FrameTest, SuspendDuringAnIntegrationGivesItsCurvesPowerDownAndBothMessagesOnWaking)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CHistogram& h = run.Doc()->m_Histogram;
    // An integration into blocks 3 and 4 as the view runs it.
    h.m_nSubMode = 1;
    // With two channels an integration starting at block 3 fills blocks 3 and 4. Block 5 is the
    // first one outside it and must keep its stop reason of 0.
    h.m_nActiveCurve = 3;
    // This is a precondition: with another channel count, the blocks checked below would be the
    // wrong ones.
    ASSERT_EQ(h.m_nNumChannels, 2);
    // The flag is set by hand without starting the board; the suspend handling goes by it.
    run.View()->m_bRunning = true;
    EXPECT_TRUE(run.services.power.Send(kPowerSuspend));
    EXPECT_FALSE(run.View()->m_bRunning);
    EXPECT_EQ(h.m_Curves[3].nStopReason, kStopPowerDown);
    EXPECT_EQ(h.m_Curves[4].nStopReason, kStopPowerDown);
    EXPECT_EQ(h.m_Curves[5].nStopReason, 0);
    // Waking: the automatic resume comes first, then the resume after suspend.
    run.services.power.Send(kPowerResumeAutomatic);
    run.services.power.Send(kPowerResumeSuspend);
    EXPECT_EQ(run.MessageTexts(), (QStringList{kSleepWithDevice, kSleepWhileMeasuring}));
    // The flag was cleared: a second wake-up says only the device line.
    run.services.power.Send(kPowerResumeSuspend);
    // The list still holds the same two texts, so the repeated event on its own added none.
    EXPECT_EQ(run.MessageTexts().size(), 2);
}

// One suspend event has to stop two things at once: the curve the view is measuring and a
// time-tagged session that is really recording.
TEST_F(FrameTest, SuspendDuringATresCurveAndATimeTaggedRunStopsThemWithPowerDown)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CHistogram& h = run.Doc()->m_Histogram;
    // In this mode the test looks at the active curve alone, block 7.
    h.m_nSubMode = 2;
    h.m_nActiveCurve = 7;
    run.View()->m_bRunning = true;
    run.View()->m_bTresPhase = true; // the curve is being measured, not stepped to
    // A time-tagged run that really runs, as the dialog starts it.
    QTemporaryDir dir;
    vdcore::TTTRSession* tttr = run.app.TTTR();
    ASSERT_NE(tttr, nullptr);
    // The view's rate timer is stopped before the session takes over the device; ReinitAfterTTTR
    // at the end gives the device back to the view.
    run.View()->KillTimer(kRateTimer);
    // The session is brought up in a fixed order: prepare, open the file, write the header, start.
    // Each step is asserted because the next one builds on it.
    ASSERT_EQ(tttr->Prepare(2), 0);
    std::string why;
    ASSERT_TRUE(tttr->OpenFile(dir.filePath(QStringLiteral("suspend.vtu")).toStdString(), why)) << why;
    ASSERT_TRUE(tttr->WriteHeader());
    // The long time keeps the run from ending by itself, so the stop reason read later is the one
    // set by the suspend.
    ASSERT_TRUE(tttr->Start(600000, false));
    QElapsedTimer t;
    t.start();
    // The suspend must hit a run that has data, so the test waits for the first records. qWait
    // keeps events running, and the limit of 60000 ms turns a stalled run into a failure at the
    // next check.
    while (tttr->Snapshot().records == 0 && t.elapsed() < 60000)
        QTest::qWait(5);
    ASSERT_GT(tttr->Snapshot().records, 0u);

    run.services.power.Send(kPowerSuspend);
    EXPECT_EQ(h.m_Curves[7].nStopReason, kStopPowerDown);
    // The session is ended before the snapshot is taken, so the values checked are final. A
    // power-down stop counts as finished without an error.
    tttr->End();
    const vdcore::TTTRSnapshot s = tttr->Snapshot();
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.stopReason, kStopPowerDown);
    EXPECT_TRUE(CMainFrame::StoppedBySuspend());
    // The running flag was set by hand, so it is also cleared by hand before the view takes the
    // device back.
    run.View()->m_bRunning = false;
    run.View()->ReinitAfterTTTR();
}

TEST_F(FrameTest, WakingWithoutADeviceSaysNothing)
{
    QTemporaryDir dir;
    // The configuration holds nothing but a comment line, so the program starts without hardware.
    const QString cfg = vdtest::WriteFile(dir, QStringLiteral("none.cfg"), "# no hardware\n");
    ASSERT_FALSE(cfg.isEmpty());
    ProgramRun run({}, cfg.toLocal8Bit().constData());
    ASSERT_TRUE(run.Start());
    // Starting without a device may already have put up messages, so the test compares counts and
    // not an empty list.
    const int before = run.MessageTexts().size();
    run.services.power.Send(kPowerSuspend);
    run.services.power.Send(kPowerResumeAutomatic);
    run.services.power.Send(kPowerResumeSuspend);
    EXPECT_EQ(run.MessageTexts().size(), before);
}

const QString kUsbGone = QStringLiteral(
    "The Valdorix USB device was disconnected or turned off.\nYou should never disconnect or power off your "
    "Valdorix "
    "\nwhile the software is using it. Data may be lost. \nYou will need to restart the software.");

// Notices that do not concern the open unit must change nothing. Two failing requests of the open
// unit must close it and give one message, and a late one must add nothing.
TEST_F(FrameTest, RemovalOfTheOpenUsbUnitClosesItAndSaysSo)
{
    ProgramRun run({QStringLiteral("-serial=2000001")}, "usb-units");
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(g_nDevIdx, 4);
    ASSERT_NE(run.Frame()->DeviceNotification(), nullptr);
    // Messages from the start are dropped, so the checks below see what the notices cause.
    run.services.messages.shown.clear();

    // A notice for another unit, or of another handle: nothing happens.
    std::thread([&] { CMainFrame::UsbRemovedCallback(run.Frame(), 1); }).join();
    // The address of a local variable serves as a device handle that cannot equal the registered
    // one.
    int dummy = 0;
    EXPECT_TRUE(run.Frame()->OnDeviceChange(kDbtDeviceRemoveComplete, kDbtDevtypHandle, &dummy));
    // Anything the callback posted is delivered here. Without this, an empty message list would
    // prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.services.messages.shown.empty());
    EXPECT_TRUE(run.Doc()->m_Histogram.m_bHardwareActive);
    EXPECT_TRUE(run.app.Device()->Identity().accessible);

    // The open unit gone: the library calls back from its own thread, once per failing request.
    run.View()->m_bRunning = true;
    std::thread worker([&] {
        CMainFrame::UsbRemovedCallback(run.Frame(), 0);
        CMainFrame::UsbRemovedCallback(run.Frame(), 0);
    });
    // While joining, this thread handles no events, so the callback must return without waiting
    // for the user interface. A callback that waited would hang here.
    worker.join();
    ASSERT_TRUE(vdtest::WaitFor([&] { return !run.services.messages.shown.empty(); }, 5000));
    // The wait above ends at the first message. This pass gives a second queued notice its chance
    // to appear before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(run.MessageTexts(), QStringList{kUsbGone}); // once, however many requests failed
    EXPECT_FALSE(run.View()->m_bRunning);
    EXPECT_FALSE(run.View()->TimerActive(kRateTimer));
    EXPECT_FALSE(run.Doc()->m_Histogram.m_bHardwareActive);
    EXPECT_EQ(g_nDevIdx, 4);                        // the index stays
    EXPECT_FALSE(run.app.Device()->Identity().accessible); // closed

    // Requests failing after the notice was handled (a run's reader still stopping) add nothing.
    std::thread([&] { CMainFrame::UsbRemovedCallback(run.Frame(), 0); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(run.MessageTexts(), QStringList{kUsbGone});
}

// Answering No has to leave everything as it was: the close is refused, the measurement still
// counts as running, and no settings are written.
TEST_F(FrameTest, CloseDuringAMeasurementAnsweredNoKeepsItRunningAndSavesNothing)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    run.View()->m_bRunning = true;
    run.services.messages.Push(vdcore::kIdNo);
    EXPECT_FALSE(run.Frame()->OnClose());
    EXPECT_TRUE(run.View()->m_bRunning);
    ASSERT_EQ(run.MessageTexts(),
              QStringList{QStringLiteral("Do you want to stop the current measurement?")});
    // An empty group list shows that not even the window placement, which a completed close
    // stores, reached the settings.
    auto s = OpenProfile();
    EXPECT_TRUE(s->childGroups().isEmpty()) << s->childGroups().join(',').toStdString();
    // No real run stands behind the flag, so it is cleared before the program is taken down.
    run.View()->m_bRunning = false;
}

// The order is the point here: the curves must already be valid when the program asks about
// saving, otherwise a save at that prompt would miss them.
TEST_F(FrameTest, CloseAnsweredYesEndsTheMeasurementBeforeTheSavePrompt)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CHistogram& h = run.Doc()->m_Histogram;
    // An integration into blocks 0 and 1, started on the board as the view starts it.
    h.m_nSubMode = 1;
    h.m_nActiveCurve = 0;
    // The long time keeps the integration running until the close stops it, so the stop reason has
    // to be the user's.
    h.m_nTacq = 100000;
    h.ApplySyncDividerAndClear();
    h.ApplyStopOverflow();
    h.StartMeasurement();
    run.View()->m_bRunning = true;
    run.View()->StartViewTimer(kMeasureTimer, 100);
    // The block is not valid yet, so a valid block at the prompt is the work of the close.
    ASSERT_EQ(h.m_CurveValid[0].bValid, 0);
    // The board gets time to count. msleep handles no events, so the view's timer does not tick
    // meanwhile.
    QThread::msleep(200);

    bool validAtPrompt = false;
    // Answers are used in the order they are pushed: this one goes to the stop question, the next
    // to the save question.
    run.services.messages.Push(vdcore::kIdYes); // stop the measurement
    ScriptedMessageBoxes::Answer save;
    save.result = vdcore::kIdNo; // do not save
    // The validity is sampled while the save question is open. Checking after the close would not
    // tell whether the run ended before or after it.
    save.whileOpen = [&] { validAtPrompt = h.m_CurveValid[0].bValid == 1 && h.m_CurveValid[1].bValid == 1; };
    run.services.messages.Push(save);
    // Without unsaved changes there would be no save question, and the sampling above would not
    // take place.
    run.Doc()->SetModifiedFlag(true);
    EXPECT_TRUE(run.Frame()->OnClose());
    EXPECT_FALSE(run.View()->m_bRunning);
    EXPECT_FALSE(run.View()->TimerActive(kMeasureTimer));
    EXPECT_TRUE(validAtPrompt) << run.MessageTexts().join('|').toStdString();
    EXPECT_EQ(h.m_Curves[0].nStopReason, kStopByUser);
    EXPECT_EQ(h.m_Curves[1].nStopReason, kStopByUser);
    EXPECT_EQ(h.IsAcquisitionDone(), 1); // the board is stopped
}

// ---------------------------------------------------------------------------
// The core's display seam

TEST(UiHostTest, StatusTextBeforeTheFrameExistsDoesNothing)
{
    // The application object exists here without a main window. The host's calls must then do
    // nothing, and the window rectangle must come back empty.
    CValdorixApp app;
    ProgramUiHost host(&app);
    host.SetStatusText("busy");
    host.RepaintPlotFrame();
    host.RefreshAfterResetOrLoad();
    host.SetCommentLine("c");
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(host.MainWindowRect().width(), 0);
}

TEST_F(FrameTest, StatusTextShowsAtOnceAndIdleBringsTheStateBack)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    vdcore::Ui().SetStatusText("     WRITING FILE");
    // No events are handled between the call and this check, so the text must be set within the
    // call itself. Its leading blanks are kept.
    EXPECT_EQ(run.Frame()->StatePane()->text(), QStringLiteral("     WRITING FILE"));
    run.app.OnIdle(0);
    // The text is trimmed before the comparison, so the test does not fix how the idle text is
    // padded.
    EXPECT_EQ(run.Frame()->StatePane()->text().trimmed(), QStringLiteral("READY"));
    // While a measurement runs, the idle update leaves the running text.
    run.View()->m_bRunning = true;
    vdcore::Ui().SetStatusText("RUNNING");
    run.app.OnIdle(0);
    EXPECT_EQ(run.Frame()->StatePane()->text(), QStringLiteral("RUNNING"));
    run.View()->m_bRunning = false;
}

TEST_F(FrameTest, RefreshCommentAndRepaintReachTheView)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CValdorixView* view = run.View();
    QList<QRect> areas;
    // Signal and receiver live in the same thread, so the connection is direct and the area is in
    // the list before the repaint call returns.
    QObject::connect(view, &CValdorixView::Updated, view, [&](QRect r) { areas << r; });
    vdcore::Ui().RepaintPlotFrame();
    ASSERT_EQ(areas.size(), 1);
    EXPECT_EQ(areas[0], view->FrameRect());
    // The repainted area is 4 pixels narrower than the plot frame widget: a widget 600 wide gives
    // 596.
    EXPECT_EQ(areas[0].width(), view->findChild<QWidget*>(QLatin1String(names::kPlotFrame))->width() - 4);

    view->m_bRunning = true;
    // After a reset or load the view must no longer count as running, which is read both from the
    // view and through the core's interface.
    vdcore::Ui().RefreshAfterResetOrLoad();
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_TRUE(vdcore::Ui().ViewRunning() == false);

    vdcore::Ui().SetCommentLine("Sample B, 20 C");
    vdcore::Ui().SetViewPath("/data/b.vhu");
    EXPECT_EQ(view->CommentLine(), QStringLiteral("Sample B, 20 C"));
    EXPECT_EQ(view->Path(), QStringLiteral("/data/b.vhu"));
    EXPECT_EQ(vdcore::Ui().CommandLine(), std::string());
}

} // namespace

namespace
{

TEST_F(FrameTest, CommandsOfWindowsNotBuiltYetAreDisabledAndViewTogglesWork)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CMainFrame* f = run.Frame();
    // The idle pass is what brings the enabled states up to date, so it is needed before the table
    // is checked and again after the running flag changes.
    run.app.OnIdle(0);
    struct Case {
        int id;
        bool enabled;
    } cases[] = {{kIdAppAbout, true},  {kIdFileOpen, true},  {kIdSave, true},  {kIdViewToolbar, true},
                 {kIdVisitWebsite, true},  {kIdRequestSupport, true},  {kIdHelpFinder, true},  {kIdStop, false},
                 {kIdControlPanel, true}, {kIdFilePrint, true}, {kIdCheckUpdates, true}};
    for (const Case& c : cases) {
        // The action is checked for null before it is used. The identifier is printed in
        // hexadecimal to tell which entry of the table failed.
        ASSERT_NE(f->Action(c.id), nullptr) << std::hex << c.id;
        EXPECT_EQ(f->Action(c.id)->isEnabled(), c.enabled) << std::hex << c.id;
    }
    // Stop is there while a measurement runs.
    run.View()->m_bRunning = true;
    run.app.OnIdle(0);
    EXPECT_TRUE(f->Action(kIdStop)->isEnabled());
    run.View()->m_bRunning = false;

    // The same command hides the bar and shows it again. Both the frame's own state and the widget
    // are checked after the first call.
    f->OnViewToolbar();
    QToolBar* bar = f->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(f->ToolbarShown());
    EXPECT_FALSE(bar->isVisible());
    f->OnViewToolbar();
    EXPECT_TRUE(bar->isVisible());
    f->OnViewStatusBar();
    EXPECT_FALSE(f->statusBar()->isVisible());
    // A status text with the bar hidden is kept for when it shows again.
    vdcore::Ui().SetStatusText("X");
    f->OnViewStatusBar();
    EXPECT_TRUE(f->statusBar()->isVisible());
    EXPECT_EQ(f->StatePane()->text(), QStringLiteral("X"));

    // The web commands open their pages.
    f->Action(kIdVisitWebsite)->trigger();
    f->Action(kIdVisitForum)->trigger();
    // The size is asserted first because the two entries are then read by index.
    ASSERT_EQ(run.services.urls.opened.size(), 2u);
    EXPECT_EQ(run.services.urls.opened[0].toString(), QString::fromLatin1(kWebsiteUrl));
    EXPECT_EQ(run.services.urls.opened[1].toString(), QString::fromLatin1(kUserForumUrl));
}

TEST(RecentFilesTest, FourNewestFirstWithoutRepeatsAndKeptInTheSettings)
{
    // This test has no program fixture, so it clears the stored settings itself.
    vdtest::ClearProfile();
    RecentFileList list;
    for (const char* p : {"/d/a.vhu", "/d/b.vhu", "/d/c.vhu", "/d/a.vhu", "/d/d.vhu", "/d/e.vhu"})
        list.Add(QString::fromLatin1(p));
    // Adding a, b, c gives c, b, a. The second a moves to the front: a, c, b. After d and e the
    // order is e, d, a, c, b, and the limit of four drops b.
    const QStringList want{QStringLiteral("/d/e.vhu"), QStringLiteral("/d/d.vhu"), QStringLiteral("/d/a.vhu"),
                           QStringLiteral("/d/c.vhu")};
    EXPECT_EQ(list.Files(), want);
    list.Save();
    // Loading into a fresh list makes sure that the entries come from the settings and not from
    // memory.
    RecentFileList loaded;
    loaded.Load();
    EXPECT_EQ(loaded.Files(), want);
    // The index counts from zero, so 1 removes the second entry, /d/d.vhu.
    loaded.Remove(1);
    loaded.Save();
    RecentFileList again;
    again.Load();
    EXPECT_EQ(again.Files().size(), 3);
    EXPECT_FALSE(again.Files().contains(QStringLiteral("/d/d.vhu")));
}

} // namespace

namespace
{

// A box runs an event loop of its own, so the removal can be handled while the user has not yet
// answered. The device has to be closed at that moment, not after the box.
TEST_F(FrameTest, ARemovalNoticeIsHandledInsideAnOpenMessageBoxsLoop)
{
    ProgramRun run({QStringLiteral("-serial=2000001")}, "usb-units");
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(g_nDevIdx, 4);
    run.services.messages.shown.clear();
    bool closedWhileOpen = false;
    ScriptedMessageBoxes::Answer open;
    open.runEventsMs = 300; // the box is open: its loop delivers what was posted
    open.whileOpen = [&] { closedWhileOpen = !run.Doc()->m_Histogram.m_bHardwareActive; };
    run.services.messages.Push(open);
    // The thread has finished before the box opens, so the notice is already waiting when the
    // box's loop starts.
    std::thread([&] { CMainFrame::UsbRemovedCallback(run.Frame(), 0); }).join();
    run.Frame()->SetPaneIcon(QStringLiteral("Input rate is too low"));
    run.Frame()->OnPaneIconClicked();
    EXPECT_TRUE(closedWhileOpen);
    // The notice's box closed inside the warnings box, so it is recorded first.
    EXPECT_EQ(run.MessageTexts(), (QStringList{kUsbGone, QStringLiteral("Input rate is too low")}));
}

TEST_F(FrameTest, FileOpenRecentFilesAndDroppedFilesOpenTheDocument)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.vhu"));
    const QString b = dir.filePath(QStringLiteral("b.vhu"));
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Doc()->OnSaveDocument(a.toStdString()));
    ASSERT_TRUE(run.Doc()->OnSaveDocument(b.toStdString()));

    // File Open: cancelled changes nothing; a chosen file opens and joins the recent files.
    run.Doc()->SetModifiedFlag(false);
    // The saves above may have given the document a path, so the cancelled open is compared with
    // whatever it is now.
    const std::string before = run.Doc()->GetPathName();
    run.Frame()->OnCommand(kIdFileOpen);
    EXPECT_EQ(run.Doc()->GetPathName(), before);
    run.services.files.answers.push_back(a);
    run.Frame()->OnCommand(kIdFileOpen);
    EXPECT_EQ(QString::fromStdString(run.Doc()->GetPathName()), a);
    EXPECT_EQ(run.View()->Path(), a);
    ASSERT_FALSE(run.app.RecentFiles().Files().isEmpty());
    EXPECT_EQ(run.app.RecentFiles().Files().front(), a);

    // A file dropped on the main window.
    EXPECT_TRUE(run.Frame()->acceptDrops());
    // The first address is not a local file and has to be passed over; the second one is the file
    // that opens.
    run.Frame()->OpenDroppedFiles(
        {QUrl(QStringLiteral("https://example.org/x.vhu")), QUrl::fromLocalFile(b)});
    EXPECT_EQ(QString::fromStdString(run.Doc()->GetPathName()), b)
        << run.MessageTexts().join('|').toStdString();

    // A recent file that is gone is dropped from the list.
    const QString gone = dir.filePath(QStringLiteral("gone.vhu"));
    run.app.RecentFiles().Add(gone);
    EXPECT_FALSE(run.app.OpenDocumentFile(gone));
    EXPECT_FALSE(run.app.RecentFiles().Files().contains(gone));
}

} // namespace

namespace
{

// The View menu of the frame's menu bar.
QMenu* ViewMenu(CMainFrame* f)
{
    // The text is compared with its ampersand, as the menu stores it. Without such a menu the
    // result is null, which the caller asserts against.
    for (QAction* a : f->menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("&View")) return a->menu();
    return nullptr;
}

TEST_F(FrameTest, AltVThenTTogglesTheToolbarAndEachViewItemHasALetterOfItsOwn)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    QMenu* view = ViewMenu(run.Frame());
    ASSERT_NE(view, nullptr);
    QStringList letters;
    for (QAction* a : view->actions()) {
        // The letter after the ampersand is the item's key, so "&Toolbar" gives "t". Items without
        // one, or with the ampersand at the very end, are skipped. Lower case is used because the
        // keys do not depend on case.
        const int amp = a->text().indexOf(QLatin1Char('&'));
        if (amp < 0 || amp + 1 >= a->text().size()) continue;
        const QString letter = a->text().mid(amp + 1, 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << a->text().toStdString();
        letters << letter;
    }
    ASSERT_TRUE(run.Frame()->ToolbarShown());
    // popup() returns at once, unlike exec(), so the test can wait for the menu and then send it
    // the key. It takes the place of pressing Alt+V.
    view->popup(run.Frame()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(vdtest::WaitFor([view] { return view->isVisible(); }, 5000));
    QTest::keyClick(view, Qt::Key_T);
    EXPECT_FALSE(run.Frame()->ToolbarShown());
    EXPECT_FALSE(view->isVisible());
}

TEST_F(FrameTest, EveryMenuGivesEachOfItsItemsALetterOfItsOwn)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    int menus = 0;
    for (QAction* top : run.Frame()->menuBar()->actions()) {
        if (!top->menu()) continue;
        ++menus;
        // The list starts anew for each menu: a letter may occur in two menus but not twice in
        // one.
        QStringList letters;
        for (QAction* a : top->menu()->actions()) {
            const int amp = a->text().indexOf(QLatin1Char('&'));
            if (amp < 0 || amp + 1 >= a->text().size()) continue;
            const QString letter = a->text().mid(amp + 1, 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << top->text().toStdString() << ": " << a->text().toStdString();
            letters << letter;
        }
    }
    // Without a lower limit the loop would also pass if it found no menus to check.
    EXPECT_GE(menus, 4);
}

TEST_F(FrameTest, AFourLineCommentShowsWholeAtASavedWindowSizeAndTheSmallest)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    const QString comment = QStringLiteral("Sample B\n20 C, 470 nm\nRun 3 of 5\nIRF in block 0");
    run.View()->SetCommentLine(comment);
    auto* line = run.View()->findChild<QLabel*>(QLatin1String(names::kCommentLine));
    ASSERT_NE(line, nullptr);
    // The text is measured in a rectangle far larger than it needs, so nothing limits the result
    // and the height is that of its four lines.
    const int needed =
        line->fontMetrics().boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignCenter, comment).height();
    // A size of 1 by 1 is below what the window can take, so the resize stops at its smallest
    // size.
    for (const QSize size : {QSize(700, 480), QSize(1, 1)}) {
        run.Frame()->resize(size);
        // The layout has to settle after the resize before the label's height is read.
        QCoreApplication::processEvents();
        EXPECT_GE(line->contentsRect().height(), needed) << size.width() << "x" << size.height();
    }
}

TEST_F(FrameTest, WithoutABrowserHelpAndTheWebCommandsSayWhereThePageIs)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    // The service now reports that no page could be opened but still records the attempt, which is
    // why one opened address is expected in each case below.
    run.services.urls.browser = false;
    const QString help = run.app.Help().HelpPath();
    // An empty path would be contained in any text and make the checks below pass without meaning.
    ASSERT_FALSE(help.isEmpty());
    struct Case {
        const char* name;
        std::function<void()> command;
        QString where;
    } cases[] = {
        {"F1", [&] { run.Frame()->OnCommand(kIdHelp); }, help},
        {"Help Topics", [&] { run.Frame()->OnCommand(kIdHelpFinder); }, help},
        {"Help Index", [&] { run.Frame()->OnCommand(kIdHelpIndex); }, help},
        {"Help Search", [&] { run.Frame()->OnCommand(kIdHelpSearch); }, help},
        {"Visit Website", [&] { run.Frame()->OnCommand(kIdVisitWebsite); }, QString::fromLatin1(kWebsiteUrl)},
        {"Visit User Forum", [&] { run.Frame()->OnCommand(kIdVisitForum); },
         QString::fromLatin1(kUserForumUrl)},
        {"support page", [&] { run.app.OnOpenSupportPage(run.Frame()); }, QString::fromLatin1(kSupportUrl)},
    };
    // Messages and addresses are cleared for each command, so exactly one of each must come from
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run.services.messages.shown.clear();
        run.services.urls.opened.clear();
        c.command();
        EXPECT_EQ(run.services.urls.opened.size(), 1u);
        ASSERT_EQ(run.MessageTexts().size(), 1);
        EXPECT_TRUE(run.MessageTexts()[0].contains(c.where)) << run.MessageTexts()[0].toStdString();
    }
    // With a browser nothing is said.
    run.services.urls.browser = true;
    run.services.messages.shown.clear();
    run.Frame()->OnCommand(kIdHelp);
    run.Frame()->OnCommand(kIdVisitWebsite);
    EXPECT_TRUE(run.MessageTexts().isEmpty());
}

// The question about saving must not come up while the drop event is still being handled, because
// the program the file was dragged from waits until the drop returns.
TEST_F(FrameTest, ADroppedFileOpensAfterTheDropEventReturned)
{
    QTemporaryDir dir;
    const QString b = dir.filePath(QStringLiteral("b.vhu"));
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Doc()->OnSaveDocument(b.toStdString()));
    run.Frame()->OnCommand(kIdFileNew);
    run.Doc()->SetModifiedFlag(true); // the drop asks to save first
    run.services.messages.shown.clear();
    bool inDrop = false, askedInDrop = false;
    ScriptedMessageBoxes::Answer no;
    no.result = vdcore::kIdNo;
    // The hook runs while the save question is open and notes whether the drop event was still
    // being handled at that time.
    no.whileOpen = [&] { askedInDrop = inDrop; };
    run.services.messages.Push(no);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(b)});
    // The drag is offered first and must be accepted, as in a real drag, where Qt delivers the
    // drop only after that.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(run.Frame(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    inDrop = true;
    // sendEvent returns once the handler is done, so the flag is true exactly for the duration of
    // the drop.
    QCoreApplication::sendEvent(run.Frame(), &drop);
    inDrop = false;
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(run.Doc()->GetPathName().empty()); // not yet: the drag source is free first
    // The file is opened from a later event, so the test lets events run until the path changes,
    // for at most 5000 ms.
    EXPECT_TRUE(vdtest::WaitFor([&] { return QString::fromStdString(run.Doc()->GetPathName()) == b; }, 5000));
    // value(0) gives an empty string for an empty list, so a missing question fails the comparison
    // without reading past the end.
    EXPECT_EQ(run.MessageTexts().value(0), QStringLiteral("Save changes to Untitled?"));
    EXPECT_FALSE(askedInDrop);
}

} // namespace
