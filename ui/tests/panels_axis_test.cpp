// The axis panel: the arrows' steps and limits, then the panel in the running program on the
// simulated board (opening, reopening at start, Apply with a refused field, Enter and Escape,
// Lin/Log refitting the plot, the axis strips' double click, the refresh after a load).
#include "AxisRules.h"
#include "CAxisPanelDlg.h"
#include "object_names.h"
#include "profile.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// ---- stepping ----

TEST(AxisStepping, StepsAndLimitsOfEachField)
{
    // 2^32 - 1, the largest end an axis can have, held in 64 bits so that sums beyond it do not
    // wrap.
    constexpr std::int64_t top = 4294967295;
    using F = AxisField;
    // One row is a start state, one step and the field's value afterwards. On a linear axis the
    // step size follows the leading decade: 1000 goes up to 2000 but down to 900, and 15 lands on
    // 20 or 10. A log axis goes to the next power of ten, so 500 becomes 1000 or 100, with 0
    // standing below 1 for the minimum.
    struct Case {
        const char* what;
        std::int64_t tMin, tMax, cMin, cMax;
        int log;
        F field;
        int delta;
        // A refused step need not leave the value where it was: a log minimum of 1000 under a
        // maximum of 5000 is wanted back as 100, one decade below the maximum's own power of ten.
        std::int64_t want;
        // A beep and a change are separate: a log maximum of 10^9 going up moves to the top and
        // beeps, while a linear minimum of 0 going down stays put in silence.
        bool beep;
    } cases[] = {
        // Time axis 0..1000.
        {"time max up", 0, 1000, 0, 100, 0, F::TimeMax, 1, 2000, false},
        {"time max down", 0, 1000, 0, 100, 0, F::TimeMax, -1, 900, false},
        {"time min up", 0, 1000, 0, 100, 0, F::TimeMin, 1, 1, false},
        {"time min reaching the max", 999, 1000, 0, 100, 0, F::TimeMin, 1, 999, true},
        {"time max 9 up", 0, 9, 0, 100, 0, F::TimeMax, 1, 10, false},
        {"time max 15 up", 0, 15, 0, 100, 0, F::TimeMax, 1, 20, false},
        {"time max 95 up", 0, 95, 0, 100, 0, F::TimeMax, 1, 100, false},
        {"time max 15 down", 0, 15, 0, 100, 0, F::TimeMax, -1, 10, false},
        {"time max 10 down", 0, 10, 0, 100, 0, F::TimeMax, -1, 9, false},
        // The ends of 32 bits.
        {"time max at the top up", 0, top, 0, 100, 0, F::TimeMax, 1, top, true},
        {"count max at the top up", 0, 10, 0, top, 0, F::CountMax, 1, top, true},
        {"time max 2^31+5 down", 0, 2147483653, 0, 100, 0, F::TimeMax, -1, 2000000000, false},
        {"time max 1 down", 0, 1, 0, 100, 0, F::TimeMax, -1, 1, true},
        {"time min 1 down", 1, 10, 0, 100, 0, F::TimeMin, -1, 0, false},
        {"time min under the top up", top - 1, top, 0, 100, 0, F::TimeMin, 1, top - 1, true},
        // 0 on both kinds of count axis.
        {"linear min 0 down", 0, 10, 0, 100, 0, F::CountMin, -1, 0, false},
        {"linear min 0 up", 0, 10, 0, 100, 0, F::CountMin, 1, 1, false},
        {"log min 0 up", 0, 10, 0, 100, 1, F::CountMin, 1, 1, false},
        {"log min 0 down", 0, 10, 0, 100, 1, F::CountMin, -1, 0, true},
        {"log max of 0..1 down", 0, 10, 0, 1, 1, F::CountMax, -1, 1, true},
        {"log min under a max of 1 up", 0, 10, 0, 1, 1, F::CountMin, 1, 0, true},
        // Decades.
        {"log max 500 up", 0, 10, 0, 500, 1, F::CountMax, 1, 1000, false},
        {"log max 500 down", 0, 10, 0, 500, 1, F::CountMax, -1, 100, false},
        {"log max 1000 up", 0, 10, 0, 1000, 1, F::CountMax, 1, 10000, false},
        {"log max 1000 down", 0, 10, 0, 1000, 1, F::CountMax, -1, 100, false},
        {"log max 1e9 up", 0, 10, 0, 1000000000, 1, F::CountMax, 1, top, true},
        {"log max at the top down", 0, 10, 0, top, 1, F::CountMax, -1, 1000000000, false},
        {"log max down onto the min", 0, 10, 100, 1000, 1, F::CountMax, -1, 1000, true},
        {"log max down onto a min of 500", 0, 10, 500, 1000, 1, F::CountMax, -1, 1000, true},
        {"log min up onto the max", 0, 10, 100, 1000, 1, F::CountMin, 1, 100, true},
        {"log min up onto a max of 5000", 0, 10, 1000, 5000, 1, F::CountMin, 1, 100, true},
        {"log min 10 down", 0, 10, 10, 1000, 1, F::CountMin, -1, 1, false},
        {"log min 1 down", 0, 10, 1, 1000, 1, F::CountMin, -1, 0, false},
        {"log min 500 down", 0, 10, 500, 100000, 1, F::CountMin, -1, 100, false},
        {"log min under the top up", 0, 10, 1000000000, top, 1, F::CountMin, 1, 100000000, true},
    };
    for (const Case& c : cases) {
        AxisSettings a;
        a.timeMin = c.tMin;
        a.timeMax = c.tMax;
        a.countMin = c.cMin;
        a.countMax = c.cMax;
        a.log = c.log;
        const bool beep = StepAxisValue(a, c.field, c.delta);
        const std::int64_t got = c.field == F::TimeMin    ? a.timeMin
                                 : c.field == F::TimeMax  ? a.timeMax
                                 : c.field == F::CountMin ? a.countMin
                                                          : a.countMax;
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(beep, c.beep) << c.what;
        // Holds for refused steps too: 999 under a maximum of 1000 cannot become 1000, since an
        // axis needs at least one unit between its ends.
        EXPECT_LT(a.timeMin, a.timeMax) << c.what;
        EXPECT_LT(a.countMin, a.countMax) << c.what;
    }
}

TEST(AxisStepping, RepeatedStepsNeverStickOrLeaveTheRange)
{
    // Up from 0 to the top and down again, on each kind: every step moves until a limit.
    for (int log = 0; log <= 1; ++log) {
        AxisSettings a;
        a.countMin = 0;
        a.countMax = 1;
        a.log = log;
        int steps = 0;
        // The cap ends the walk if the steps are far too small: single units would need more than
        // four billion passes to reach the top.
        while (a.countMax < kAxisTop && steps < 1000) {
            const std::int64_t before = a.countMax;
            StepAxisValue(a, AxisField::CountMax, 1);
            ASSERT_GT(a.countMax, before) << "log " << log;
            ++steps;
        }
        EXPECT_EQ(a.countMax, kAxisTop);
        // Nine linear steps per decade make 81 from 1 to 10^9, then 2, 3 and 4 times 10^9 and the
        // top give 85. The log walk takes 9 steps to 10^9 and one more to the top, which is 10.
        EXPECT_LT(steps, log ? 12 : 100) << "log " << log;
        // The count of the climb is the budget for the descent, so going down may not take more
        // steps than going up did. If it runs out early, the maximum is still above 1 and the
        // check after the loop fails.
        while (steps-- > 0 && a.countMax > 1) {
            const std::int64_t before = a.countMax;
            StepAxisValue(a, AxisField::CountMax, -1);
            ASSERT_LT(a.countMax, before) << "log " << log << " from " << before;
        }
        EXPECT_EQ(a.countMax, 1);
    }
}

// Minimum and maximum are judged as a pair: 7 would do as a minimum, but a maximum one past the
// top sends both ends to the defaults. Equal ends leave no span and fail the same way.
TEST(AxisStepping, PairsThatCannotBeAnAxisGiveTheDefaults)
{
    AxisSettings bad;
    bad.timeMin = 500;
    bad.timeMax = 500;
    bad.countMin = 7;
    bad.countMax = kAxisTop + 1;
    // Neither 0 nor 1. It is wanted back as the literal 1, whatever the default switch is.
    bad.log = 3;
    const AxisSettings a = SanitizeAxes(bad);
    const AxisSettings def;
    EXPECT_EQ(a.timeMin, def.timeMin);
    EXPECT_EQ(a.timeMax, def.timeMax);
    EXPECT_EQ(a.countMin, def.countMin);
    EXPECT_EQ(a.countMax, def.countMax);
    EXPECT_EQ(a.log, 1);
    AxisSettings good;
    good.timeMin = 3;
    good.timeMax = 4;
    good.log = 0;
    EXPECT_EQ(SanitizeAxes(good).timeMax, 4);
    EXPECT_EQ(SanitizeAxes(good).log, 0);
}

// ---- the panel in the program ----

class AxisPanelRun : public vdtest::StartedProgramTest
{
  protected:
    // The axes are fixed in the document before a test opens the panel, so the expected numbers do
    // not depend on stored settings. A failed ASSERT in the base class leaves just that function,
    // hence the check before h is used.
    void SetUp() override
    {
        StartedProgramTest::SetUp();
        if (HasFatalFailure()) return;
        h->m_nTimeAxisFrom = 0;
        h->m_nTimeAxisTo = 1000;
        h->m_nCountAxisFrom = 0;
        h->m_nCountAxisTo = 100000;
        h->m_bDispLog = 0;
    }
    // Opens the panel through its command, as the program does. The result is null if no panel of
    // that name and type is open, so callers assert it first.
    CAxisPanelDlg* Open()
    {
        run->Frame()->OnCommand(kIdAxisPanel);
        return dynamic_cast<CAxisPanelDlg*>(run->Frame()->Tools().Find(names::kAxisPanel));
    }
    // Index 0 to 3 is time minimum, time maximum, count minimum, count maximum.
    QLineEdit* Field(CAxisPanelDlg* p, int i)
    {
        return p->findChild<QLineEdit*>(QLatin1String(names::kAxisEdits[i]));
    }
    // grab() paints the widget, so taking the image also carries out a pending axis refit.
    QImage PlotImage()
    {
        return view->findChild<QWidget*>(QLatin1String(names::kPlotFrame))->grab().toImage();
    }
};

TEST_F(AxisPanelRun, CommandsOpenOnePanelShowingTheDocumentsAxes)
{
    for (int id : {kIdAxisPanel, kIdAxisPanelView, kIdGeneralSettings})
        EXPECT_TRUE(run->Frame()->Commands().IsEnabled(id)) << std::hex << id;
    CAxisPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Valdorix Axis Panel"));
    const char* want[4] = {"0", "1000", "0", "100000"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Field(p, i)->text(), QLatin1String(want[i])) << i;
    EXPECT_TRUE(p->findChild<QRadioButton*>(QLatin1String(names::kAxisLin))->isChecked());
    run->Frame()->OnCommand(kIdAxisPanelView); // the open one again
    EXPECT_EQ(dynamic_cast<CAxisPanelDlg*>(run->Frame()->Tools().Find(names::kAxisPanel)), p);
    // Find returns a single panel, so a second one beside it would show up in this count.
    EXPECT_EQ(run->Frame()->findChildren<CAxisPanelDlg*>().size(), 1);

    // A reset or load brings the document's new axes into the open panel.
    h->m_nTimeAxisTo = 50;
    h->m_bDispLog = 1;
    vdcore::Ui().RefreshAfterResetOrLoad();
    EXPECT_EQ(Field(p, 1)->text(), QStringLiteral("50"));
    EXPECT_TRUE(p->findChild<QRadioButton*>(QLatin1String(names::kAxisLog))->isChecked());
}

TEST_F(AxisPanelRun, ApplyWithAMaximumUnderItsMinimumLeavesThatAxis)
{
    // Each axis is taken or left as a pair, independently of the other: with count 500..20 the
    // time axis still moves to 2000. The bounds in the message follow the minimum typed beside it,
    // so 100 gives 101 as the lowest maximum, and a minimum ends one below the top to leave room
    // for a maximum.
    struct Case {
        const char* what;
        const char* texts[4];  // time min, time max, count min, count max
        std::uint32_t want[4]; // the document's axes after Apply, in the same order
        const char* message;   // empty: none
    } cases[] = {
        {"time max under min",
         {"100", "50", "0", "100000"},
         {0, 1000, 0, 100000},
         "Please enter an integer between 101 and 4294967295."},
        {"count max under min",
         {"0", "2000", "500", "20"},
         {0, 2000, 0, 100000},
         "Please enter an integer between 501 and 4294967295."},
        {"time max equal to min",
         {"7", "7", "0", "100000"},
         {0, 1000, 0, 100000},
         "Please enter an integer between 8 and 4294967295."},
        {"time min not a number",
         {"x", "900", "0", "100000"},
         {0, 1000, 0, 100000},
         "Please enter an integer between 0 and 4294967294."},
        {"time max beyond 32 bits",
         {"0", "4294967296", "0", "100000"},
         {0, 1000, 0, 100000},
         "Please enter an integer between 1 and 4294967295."},
        {"both fine", {"5", "4294967295", "1", "2"}, {5, 4294967295u, 1, 2}, ""},
    };
    CAxisPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    for (const Case& c : cases) {
        h->m_nTimeAxisFrom = 0;
        h->m_nTimeAxisTo = 1000;
        h->m_nCountAxisFrom = 0;
        h->m_nCountAxisTo = 100000;
        // One panel serves all rows, so the fields and the recorded messages are reset along with
        // the document.
        view->SyncAxisPanel();
        run->services.messages.shown.clear();
        for (int i = 0; i < 4; ++i)
            Field(p, i)->setText(QLatin1String(c.texts[i]));
        QTest::mouseClick(p->findChild<QWidget*>(QLatin1String(names::kAxisApply)), Qt::LeftButton);
        const std::uint32_t now[4] = {h->m_nTimeAxisFrom, h->m_nTimeAxisTo, h->m_nCountAxisFrom,
                                      h->m_nCountAxisTo};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(now[i], c.want[i]) << c.what << " field " << i;
        // Joining the texts makes a second message fail the comparison too.
        EXPECT_EQ(run->MessageTexts().join(QLatin1Char('\n')).toStdString(), c.message) << c.what;
        // The fields show what the document now holds.
        EXPECT_EQ(Field(p, 1)->text(), QString::number(h->m_nTimeAxisTo)) << c.what;
        // After the refused 500..20 this field is back at 100000.
        EXPECT_EQ(Field(p, 3)->text(), QString::number(h->m_nCountAxisTo)) << c.what;
    }
}

TEST_F(AxisPanelRun, LinLogRefitsThePlot)
{
    CAxisPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // The first image also uses up a refit left pending from the opening, so the flag is 0 before
    // the click.
    const QImage linear = PlotImage();
    EXPECT_EQ(h->m_bAxisRefit, 0);
    p->findChild<QRadioButton*>(QLatin1String(names::kAxisLog))->click();
    EXPECT_EQ(h->m_bDispLog, 1);
    EXPECT_EQ(h->m_bAxisRefit, 1); // the next drawing lays the axes out again
    const QImage log = PlotImage();
    EXPECT_EQ(h->m_bAxisRefit, 0);
    EXPECT_NE(log, linear);
    p->findChild<QRadioButton*>(QLatin1String(names::kAxisLin))->click();
    EXPECT_EQ(h->m_bDispLog, 0);
    // Pixel for pixel the first image again: the way back to linear must leave nothing of the log
    // layout.
    EXPECT_EQ(PlotImage(), linear);
    EXPECT_TRUE(run->MessageTexts().isEmpty());
}

TEST_F(AxisPanelRun, ArrowsStepTheDocumentAndBeepAtTheLimits)
{
    CAxisPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    auto arrow = [p](int field, bool up) {
        auto* spin = p->findChild<QWidget*>(QLatin1String(names::kAxisSpins[field]));
        // Relies on the order of the child buttons: the first one found is up, the second is down.
        QTest::mouseClick(spin->findChildren<QToolButton*>()[up ? 0 : 1], Qt::LeftButton);
    };
    arrow(1, true);
    EXPECT_EQ(h->m_nTimeAxisTo, 2000u);
    // From 2000 the first click gives 1000 and the second 900, as the step shrinks at the decade.
    arrow(1, false);
    arrow(1, false);
    EXPECT_EQ(h->m_nTimeAxisTo, 900u);
    EXPECT_TRUE(run->services.beeps.beeps.empty());
    p->findChild<QRadioButton*>(QLatin1String(names::kAxisLog))->click();
    arrow(2, false); // log minimum 0 down: refused
    EXPECT_EQ(h->m_nCountAxisFrom, 0u);
    EXPECT_EQ(run->services.beeps.beeps.size(), 1u);
    arrow(2, true);
    EXPECT_EQ(h->m_nCountAxisFrom, 1u);
    h->m_nCountAxisTo = 1000000000;
    // The document was written directly, so the panel is synced before its arrow steps from 10^9.
    view->SyncAxisPanel();
    arrow(3, true); // 10^10 does not fit: the top
    EXPECT_EQ(h->m_nCountAxisTo, 4294967295u);
    EXPECT_EQ(Field(p, 3)->text(), QStringLiteral("4294967295"));
    // Being cut to the top counts as a limit, so this step beeped although the value changed.
    EXPECT_EQ(run->services.beeps.beeps.size(), 2u);
}

TEST_F(AxisPanelRun, EnterAppliesEscapeClosesAndTheAxisStripsOpenIt)
{
    CAxisPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    Field(p, 1)->setText(QStringLiteral("3000"));
    QTest::keyClick(Field(p, 1), Qt::Key_Return);
    EXPECT_EQ(h->m_nTimeAxisTo, 3000u);
    EXPECT_TRUE(p->isVisible());
    QTest::keyClick(p, Qt::Key_Escape);
    EXPECT_FALSE(p->isVisible());
    // Runs a deferred deletion of the closed panel now, without an event loop; p must not be used
    // after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(run->Frame()->Tools().IsOpen(names::kAxisPanel));

    // The inside of the plot opens nothing; each axis strip opens the panel.
    QWidget* frame = view->findChild<QWidget*>(QLatin1String(names::kPlotFrame));
    QTest::mouseDClick(frame, Qt::LeftButton, {}, frame->rect().center());
    EXPECT_FALSE(run->Frame()->Tools().IsOpen(names::kAxisPanel));
    // One point lies 10 pixels above the bottom edge and one 20 pixels from the left edge, both
    // halfway along their strip.
    for (const QPoint at :
         {QPoint(frame->width() / 2, frame->height() - 10), QPoint(20, frame->height() / 2)}) {
        QTest::mouseDClick(frame, Qt::LeftButton, {}, at);
        EXPECT_TRUE(run->Frame()->Tools().IsOpen(names::kAxisPanel)) << at.x() << "," << at.y();
        // Closed again so that the second strip has to open the panel itself.
        run->Frame()->Tools().CloseAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

using PanelStartTest = vdtest::ProgramTest;

// The panel open at the exit opens again at the next start; a stored value that is not a
// switch counts as closed.
TEST_F(PanelStartTest, AxisPanelReopensAtStartWhenItWasOpenAtTheExit)
{
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        run.Frame()->OnCommand(kIdAxisPanel);
        // The panel is still open at this point, and OnClose has to store that for the next start.
        ASSERT_TRUE(run.Frame()->OnClose());
    }
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        EXPECT_TRUE(run.Frame()->Tools().IsOpen(names::kAxisPanel));
        EXPECT_EQ(run.Doc()->m_Histogram.m_Reg.nAxisPanOpen, 1);
    }
    for (int stored : {0, 2, -1}) {
        {
            // s goes out of scope before the program starts. 2 and -1 are not 0, so reading the
            // value as a plain truth test would open the panel.
            auto s = OpenProfile();
            s->setValue(QStringLiteral("1000001/Display/AxisPanOpen"), stored);
        }
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        EXPECT_FALSE(run.Frame()->Tools().IsOpen(names::kAxisPanel)) << stored;
    }
}

} // namespace
