// The TTTR correlator dialog from the view's command on the simulated board: settings and
// their bad values, the route and show boxes, the spins, the refresh tick, START's
// refusals, the T2 divisor and the T3 resolution.
#include "tttr_corr_fixture.h"

#include "SpinButtons.h"
#include "profile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using namespace vdui;

namespace
{

// Stores one setting before a dialog is opened. OpenProfile() gives a new object at each call, so
// sync() writes the value out for the object the dialog will read from.
void Put(const char* key, const QVariant& v)
{
    auto s = OpenProfile();
    s->setValue(QStringLiteral("TTTRCorrelation/") + QLatin1String(key), v);
    s->sync();
}

// Reads through a freshly opened profile, so it sees what was really stored. A key that is not
// there gives an invalid QVariant, whose toInt() is 0.
QVariant Get(const char* key)
{
    return OpenProfile()->value(QStringLiteral("TTTRCorrelation/") + QLatin1String(key));
}

// The profile keeps the G limits as an integer with the float's bit pattern, so tests must store
// and compare them in that form: 6.0f is 0x40C00000, not 6. The memcpy avoids the undefined
// behaviour of reading a float through an integer pointer.
std::int32_t Bits(float f)
{
    std::int32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CorrDialog : public corrtest::CorrDialogTest
{
};

using corrtest::Board;

TEST_F(CorrDialog, DefaultsOnAOneChannelBoardAndStoredValuesOutOfRange)
{
    Start(Board("1e7", "count_rate = 1e5\n", 1));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("TTTR Mode Real-Time Correlator"));
        // In a route mask bit 0 is the sync and bit n is channel n, so 2 means channel 1 alone.
        EXPECT_EQ(dlg.RouteA(), 2);
        EXPECT_EQ(dlg.RouteB(), 2);
        EXPECT_EQ(dlg.PointsPerCascade(), 8);
        EXPECT_EQ(dlg.PointsCombo()->count(), 5);
        const CCorrelationPlot& p = *dlg.Plot();
        EXPECT_EQ(p.xMinExp, -7);
        EXPECT_EQ(p.xMaxExp, -1);
        EXPECT_EQ(p.yMin, -1.0f);
        EXPECT_EQ(p.yMax, 5.0f);
        EXPECT_EQ(p.showMask, 7);
        // Idle and yet with points: the plot has curves to show before anything is measured.
        EXPECT_EQ(p.idle, 1);
        EXPECT_GT(p.pointCount, 10);
        EXPECT_EQ(dlg.UpdateTime(), 1.0f);
        EXPECT_EQ(dlg.OscInt(), 1);
        EXPECT_TRUE(dlg.IntButton()->isChecked());
        EXPECT_FALSE(dlg.SaveButton()->isEnabled());
        EXPECT_EQ(dlg.OverrunsField()->text(), QStringLiteral("0"));
        EXPECT_TRUE(dlg.OverrunsField()->isReadOnly());
        // Channel 2 is not there; the sync boxes are in T2.
        EXPECT_TRUE(dlg.RouteBox(0, 0)->isEnabled());
        EXPECT_TRUE(dlg.RouteBox(0, 1)->isEnabled());
        EXPECT_FALSE(dlg.RouteBox(0, 2)->isEnabled());
        EXPECT_FALSE(dlg.RouteBox(1, 2)->isEnabled());
        // Edits and spins share one numbering: 0 and 1 are the lower and upper G limit, 2 and 3
        // the lower and upper lag exponent, 4 the update time.
        EXPECT_EQ(dlg.Edit(0)->text(), QStringLiteral("-1"));
        EXPECT_EQ(dlg.Edit(4)->text(), QStringLiteral("1"));
    });

    // Stored values: out of range, NaN or inconsistent pairs give the defaults; a route
    // mask is cut to the board's channels.
    struct Case {
        // Each case stores a single key, so a pair is judged against the other key's default.
        // CorrXMin -1 meets the default maximum of -1 and CorrYMax -1.0 meets the default minimum
        // of -1.0; both pairs are empty ranges and fall back as a whole. Mask 7 on a one-channel
        // board loses bit 2 and becomes 3.
        const char* key;
        QVariant stored;
        std::function<bool(CTTTRCorrDlg&)> check;
    } cases[] = {
        {"RtMask1", 7, [](CTTTRCorrDlg& d) { return d.RouteA() == 3; }},
        {"CorrPointsIdx", 9, [](CTTTRCorrDlg& d) { return d.PointsPerCascade() == 8; }},
        {"CorrPointsIdx", 4, [](CTTTRCorrDlg& d) { return d.PointsPerCascade() == 32; }},
        {"CorrXMin", -1, [](CTTTRCorrDlg& d) { return d.Plot()->xMinExp == -7 && d.Plot()->xMaxExp == -1; }},
        {"CorrYMin", Bits(std::nanf("")), [](CTTTRCorrDlg& d) { return d.Plot()->yMin == -1.0f; }},
        {"CorrYMax", Bits(-1.0f), [](CTTTRCorrDlg& d) { return d.Plot()->yMin == -1.0f && d.Plot()->yMax == 5.0f; }},
        {"CorrYMax", Bits(8.0f), [](CTTTRCorrDlg& d) { return d.Plot()->yMax == 8.0f; }},
        {"UpdateTime", 11, [](CTTTRCorrDlg& d) { return d.UpdateTime() == 1.0f; }},
        {"Show", 8, [](CTTTRCorrDlg& d) { return d.Plot()->showMask == 7; }},
        {"CorrOscInt", 0, [](CTTTRCorrDlg& d) { return d.OscInt() == 0 && d.OscButton()->isChecked(); }},
    };
    for (const Case& c : cases) {
        // Closing the dialog writes its settings, so without this the case before would leave a
        // full set of keys behind.
        vdtest::ClearProfile();
        Put(c.key, c.stored);
        RunCommand(2, [&](CTTTRCorrDlg& dlg) { EXPECT_TRUE(c.check(dlg)) << c.key; });
    }
}

TEST_F(CorrDialog, SettingsAreWrittenAtCancelAndReadBack)
{
    Start(Board("1e7"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        // Every change here moves a setting off its default, so that a value read back later
        // cannot be a default in disguise.
        SetRoutes(dlg, 1 | 4, 2);
        dlg.ShowBox(1)->click(); // BB off
        dlg.OscButton()->click();
        dlg.PointsCombo()->setCurrentIndex(3);
        dlg.Spin(4)->Step(2);
        dlg.Spin(1)->Step(1);
    });
    // RunCommand has closed the dialog with CANCEL by now, which is what wrote these. Show is 7
    // without bit 1, so 5; the update time went from 1 by two steps to 3; the upper G limit went
    // from 5 to 6.
    EXPECT_EQ(Get("RtMask1").toInt(), 5);
    EXPECT_EQ(Get("RtMask2").toInt(), 2);
    EXPECT_EQ(Get("Show").toInt(), 5);
    EXPECT_EQ(Get("CorrOscInt").toInt(), 0);
    EXPECT_EQ(Get("CorrPointsIdx").toInt(), 3);
    EXPECT_EQ(Get("UpdateTime").toInt(), 3);
    EXPECT_EQ(Get("CorrYMax").toInt(), Bits(6.0f));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        EXPECT_EQ(dlg.RouteA(), 5);
        EXPECT_EQ(dlg.Plot()->showMask, 5);
        EXPECT_FALSE(dlg.ShowBox(1)->isChecked());
        EXPECT_EQ(dlg.PointsPerCascade(), 16);
        EXPECT_EQ(dlg.UpdateTime(), 3.0f);
        EXPECT_EQ(dlg.Plot()->yMax, 6.0f);
    });
}

TEST_F(CorrDialog, T3UnticksTheSyncBoxesAndTheMasksFollow)
{
    Start(Board("1e7"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        // The sync bits must be ticked while still in T2: click() does nothing on a disabled box,
        // and T3 disables them.
        SetRoutes(dlg, 1 | 2, 1);
        EXPECT_EQ(dlg.RouteA(), 3);
        EXPECT_EQ(dlg.RouteB(), 1);
        dlg.ModeButton(3)->click();
        EXPECT_FALSE(dlg.RouteBox(0, 0)->isChecked());
        EXPECT_FALSE(dlg.RouteBox(1, 0)->isEnabled());
        // A hidden sync bit would pass the check and correlate nothing.
        EXPECT_EQ(dlg.RouteA(), 2);
        EXPECT_EQ(dlg.RouteB(), 0);
        // Going back to T2 enables the sync boxes again but does not bring back their ticks, so
        // the masks stay at 2 and 0.
        dlg.ModeButton(2)->click();
        EXPECT_TRUE(dlg.RouteBox(0, 0)->isEnabled());
        EXPECT_FALSE(dlg.RouteBox(0, 0)->isChecked());

        // Both masks empty: the caption turns red and START is refused.
        SetRoutes(dlg, 0, 0);
        EXPECT_EQ(dlg.RouteGroup()->palette().color(QPalette::WindowText), QColor(230, 0, 0));
        EXPECT_FALSE(StartRun(dlg, 1));
        EXPECT_EQ(Shown(QStringLiteral("Corr(Ax,Bx) is incomplete.\nYou must tick at least one channel.")), 1);
        // One channel in either mask is enough to clear the warning; B may stay empty.
        SetRoutes(dlg, 2, 0);
        EXPECT_EQ(dlg.RouteGroup()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    });
}

TEST_F(CorrDialog, RefreshIntervalInTicks)
{
    Start(Board("1e7"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        // A tick stands for 500 ms, so 3 s are 6 ticks. A refresh is due once 6 ticks have passed
        // since the last one: at tick 11 only 5 have passed since tick 6, at tick 12 it is due
        // again.
        dlg.Edit(4)->setText(QStringLiteral("3"));
        dlg.OnOK();
        ASSERT_EQ(dlg.UpdateTime(), 3.0f);
        struct Step {
            int tick, lastRefresh;
        } steps[] = {{1, 0}, {5, 0}, {6, 6}, {7, 6}, {11, 6}, {12, 12}, {17, 12}, {18, 18}};
        for (const Step& s : steps) {
            dlg.OnTick(s.tick);
            EXPECT_EQ(dlg.LastRefreshTick(), s.lastRefresh) << s.tick;
        }
        // A reset also starts the refresh count again from tick 0.
        dlg.OnReset();
        EXPECT_EQ(dlg.LastRefreshTick(), 0);
    });
}

// Limits below 1 in size move on a grid of tenths, those from 1 up on whole numbers. The limit is
// first cut to the grid towards zero: 0.37 becomes 0.3 and steps up to 0.4, -0.55 becomes -0.5 and
// steps down to -0.6, and 1.5 becomes 1 and steps down to 0.
TEST(CorrGLimitStep, SnapsTowardsZeroThenSteps)
{
    struct Case {
        float limit;
        int delta;
        float result;
    } cases[] = {{0.37f, 1, 0.4f}, {1.5f, 1, 2.0f}, {1.5f, -1, 0.0f}, {1.0f, -1, 0.0f}, {0.1f, -1, 0.0f},
                 {-0.5f, 1, -0.4f}, {-0.55f, -1, -0.6f}, {5.0f, 1, 6.0f}, {99.0f, 1, 100.0f}, {0.0f, 1, 0.1f}};
    for (const Case& c : cases)
        EXPECT_NEAR(StepGLimit(c.limit, c.delta), c.result, 1e-6) << c.limit << " " << c.delta;
    EXPECT_EQ(StepGLimit(0.1f, -1), 0.0f); // exactly 0, not a rounding rest
}

TEST_F(CorrDialog, SpinsKeepTheirRangesAndBeep)
{
    Start(Board("1e7"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        CCorrelationPlot& p = *dlg.Plot();
        // A step that would leave the range or close it is refused with a beep and the value
        // stays. With a lower limit of 4.5 and an upper one of 5, a step up would give 4 + 1 = 5
        // and meet the upper limit. The setups write straight into the plot, and what one case
        // sets stays for the next.
        struct Case {
            int spin, delta;
            std::function<void()> before;
            std::function<bool()> after;
            bool beep;
        } cases[] = {
            {0, -1, [&] { p.yMin = -1.0f; }, [&] { return p.yMin == -1.0f; }, true},
            {0, 1, [&] { p.yMin = 4.5f; p.yMax = 5.0f; }, [&] { return p.yMin == 4.5f; }, true},
            {0, 1, [&] { p.yMin = 0.37f; p.yMax = 5.0f; }, [&] { return std::fabs(p.yMin - 0.4f) < 1e-6; }, false},
            {1, 1, [&] { p.yMax = 100.0f; }, [&] { return p.yMax == 100.0f; }, true},
            {1, -1, [&] { p.yMin = 1.0f; p.yMax = 1.5f; }, [&] { return p.yMax == 1.5f; }, true},
            {1, 1, [&] { p.yMin = -1.0f; p.yMax = 1.5f; }, [&] { return p.yMax == 2.0f; }, false},
            {2, -1, [&] { p.xMinExp = -7; }, [&] { return p.xMinExp == -7; }, true},
            {2, 1, [&] { p.xMinExp = -3; p.xMaxExp = -2; }, [&] { return p.xMinExp == -3; }, true},
            {3, 1, [&] { p.xMaxExp = -1; }, [&] { return p.xMaxExp == -1; }, true},
            {3, -1, [&] { p.xMinExp = -4; p.xMaxExp = -3; }, [&] { return p.xMaxExp == -3; }, true},
            {3, -1, [&] { p.xMinExp = -7; p.xMaxExp = -1; }, [&] { return p.xMaxExp == -2; }, false},
            {4, 1, [&] { dlg.Spin(4)->Step(20); }, [&] { return dlg.UpdateTime() == 10.0f; }, true},
            {4, -1, [&] { dlg.Spin(4)->Step(-20); }, [&] { return dlg.UpdateTime() == 1.0f; }, true},
        };
        int k = 0;
        for (const Case& c : cases) {
            // Must run before the beeps are counted, since the setups of spin 4 step far past the
            // range themselves and may beep too.
            c.before();
            const std::size_t beeps = run->services.beeps.beeps.size();
            dlg.Spin(c.spin)->Step(c.delta);
            EXPECT_TRUE(c.after()) << "case " << k;
            EXPECT_EQ(run->services.beeps.beeps.size() > beeps, c.beep) << "case " << k;
            ++k;
        }
        // The edits show what the spins left.
        EXPECT_EQ(dlg.Edit(4)->text(), QStringLiteral("1"));
        EXPECT_EQ(dlg.Edit(2)->text(), QString::number(p.xMinExp));
    });
}

TEST_F(CorrDialog, TypedValuesOutOfRangeShowTheRangeMessage)
{
    Start(Board("1e7"));
    RunCommand(2, [&](CTTTRCorrDlg& dlg) {
        // Some values are wrong only against the other end of the pair: a lower exponent of -1
        // meets the upper one, and an upper exponent of -7 meets the lower one. For the update
        // time 0.5 has the whole part 0 and is refused.
        struct Case {
            int edit;
            const char* text;
        } cases[] = {{0, "-2"}, {0, "99.5"}, {1, "-0.95"}, {1, "101"}, {2, "-8"}, {2, "-1"},
                     {3, "-7"}, {3, "0"},    {4, "0.5"},   {4, "11"},  {4, "x"}};
        for (const Case& c : cases) {
            const int before = run->MessageTexts().size();
            const QString old = dlg.Edit(c.edit)->text();
            dlg.Edit(c.edit)->setText(QString::fromLatin1(c.text));
            dlg.OnOK();
            EXPECT_EQ(run->MessageTexts().size(), before + 1) << c.text;
            // Puts the good text back, or the next OnOK would still find this edit wrong and its
            // message would prove nothing about the next case.
            dlg.Edit(c.edit)->setText(old);
        }
        EXPECT_EQ(dlg.Plot()->yMin, -1.0f);
        EXPECT_EQ(dlg.UpdateTime(), 1.0f);
        dlg.Edit(4)->setText(QStringLiteral("10.5")); // the whole part counts
        dlg.OnOK();
        // Only the range check uses the whole part; the fraction itself is kept.
        EXPECT_EQ(dlg.UpdateTime(), 10.5f);
    });
}

// START refused: a message, no file, and the plot, Save and the unsaved flag as they were.
TEST_F(CorrDialog, RefusedStartsChangeNothing)
{
    Start(Board("1e7"));
    // The message is just a part of the text to look for. For the slow sync, 10 MHz divided by 16
    // is 0.625 MHz, below the 1 MHz limit. The base resolution is in picoseconds, so 30000 is 30
    // ns.
    struct Case {
        const char* what;
        int mode;
        std::function<void(CTTTRCorrDlg&)> set;
        const char* message;
    } cases[] = {
        {"no route", 2, [&](CTTTRCorrDlg& d) { SetRoutes(d, 0, 0); }, "Corr(Ax,Bx) is incomplete."},
        {"T3 divided sync too slow", 3, [&](CTTTRCorrDlg&) { h->m_HardwareInfo.nSyncDivider = 16; },
         "Inappropriate sync signal. Must be in range 1..100 MHz"},
        {"T2 base resolution 0", 2, [&](CTTTRCorrDlg&) { h->m_HardwareInfo.dBaseResolution = 0; },
         "does not allow correlation in T2 mode"},
        {"T2 base resolution above 25 ns", 2, [&](CTTTRCorrDlg&) { h->m_HardwareInfo.dBaseResolution = 30000; },
         "does not allow correlation in T2 mode"},
        {"file cannot be opened", 2, [&](CTTTRCorrDlg& d) { d.m_strFolder = Path(QStringLiteral("missing/deeper")); },
         "for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vdtest::ClearProfile(); // no route masks left by the case before
        // Taken before the dialog opens because a case may overwrite it from inside.
        const double base = h->m_HardwareInfo.dBaseResolution;
        RunCommand(c.mode, [&](CTTTRCorrDlg& dlg) {
            c.set(dlg);
            EXPECT_FALSE(StartRun(dlg, 1, "refused"));
            EXPECT_EQ(Shown(QString::fromLatin1(c.message)), 1)
                << run->MessageTexts().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(dlg.Plot()->idle, 1);
            EXPECT_FALSE(dlg.SaveButton()->isEnabled());
            EXPECT_FALSE(dlg.NotSaved());
            EXPECT_TRUE(dlg.PointsCombo()->isEnabled());
            EXPECT_TRUE(dlg.ModeButton(2)->isEnabled());
        });
        EXPECT_FALSE(QFile::exists(Path(QStringLiteral("refused.vtu"))));
        // The program and its hardware data serve all cases, so a changed divider or resolution
        // would have the next START refused for the wrong reason.
        h->m_HardwareInfo.nSyncDivider = 1;
        h->m_HardwareInfo.dBaseResolution = base;
        // Shown() counts over the whole list, and two cases expect the same text: without
        // clearing, the second would find it twice.
        run->services.messages.shown.clear();
    }
}

TEST_F(CorrDialog, T2DivisorAndT3ResolutionOfTheEngine)
{
    Start(Board("1e7"));
    struct Case {
        // In T2 the engine's time unit is the 25 ps base resolution and the divisor of 1000 makes
        // a lag step 25 ns. In T3 the unit is the sync period times the divider, 100 ns at 10 MHz
        // and 800 ns with a divider of 8, and the divisor is 1.
        int mode, divider;
        double divisor, resolution;
    } cases[] = {{2, 1, 1000, 25e-12}, {3, 1, 1, 1e-7}, {3, 8, 1, 8e-7}};
    for (const Case& c : cases) {
        h->m_HardwareInfo.nSyncDivider = c.divider;
        RunCommand(c.mode, [&](CTTTRCorrDlg& dlg) {
            // A failed ASSERT leaves only this body; RunCommand still closes the dialog
            // afterwards.
            ASSERT_TRUE(StartRun(dlg, 2)) << dlg.StatusText().toStdString();
            EXPECT_EQ(dlg.Divisor(), c.divisor);
            // The tolerance scales with the expected value, as a fixed one that suits 1e-7 would
            // accept almost anything near 25e-12.
            EXPECT_NEAR(dlg.Resolution(), c.resolution, c.resolution * 1e-9);
            EXPECT_NEAR(dlg.Plot()->tauResolution, c.divisor * c.resolution, c.resolution * 1e-6);
            EXPECT_EQ(dlg.Plot()->idle, 0);
            EXPECT_TRUE(dlg.NotSaved());
            EXPECT_FALSE(dlg.PointsCombo()->isEnabled());
            EXPECT_FALSE(dlg.RouteBox(0, 1)->isEnabled());
            // Stopping by hand frees the controls but leaves the results unsaved, so RunCommand
            // answers No to the question when it closes the dialog.
            dlg.StopButton()->click();
            EXPECT_TRUE(dlg.PointsCombo()->isEnabled());
            EXPECT_TRUE(dlg.SaveButton()->isEnabled());
        });
    }
    h->m_HardwareInfo.nSyncDivider = 1;
}

} // namespace
