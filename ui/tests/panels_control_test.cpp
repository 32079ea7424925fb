// The control panel: its arithmetic, then the panel in the running program on the simulated
// board (every field read back from the board's registers, the arrows and their limits, the
// C model, runs of each mode around the panel's steps, TRES, Start, reopening at start).
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "CControlPanelDlg.h"
#include "CommandTable.h"
#include "ControlPanelRules.h"
#include "SpinButtons.h"
#include "object_names.h"
#include "profile.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// ---- arithmetic ----

TEST(ControlPanelRules, ResolutionsDividersAndPeriods)
{
    // The base in ps doubles with each binning step: 25 ps at step 1 is 50 ps, shown as 0.05 ns.
    // At step 20 it is 26214.4 ns, cut to 26214. The unit follows the base alone: 4000 ps times 8
    // is 32 ns but reads 0.032, in µs.
    EXPECT_DOUBLE_EQ(ResolutionForBinning(25, 0), 0.025);
    EXPECT_DOUBLE_EQ(ResolutionForBinning(25, 1), 0.05);
    EXPECT_DOUBLE_EQ(ResolutionForBinning(25, 20), 26214);    // 10^4..: no decimals left
    EXPECT_DOUBLE_EQ(ResolutionForBinning(4000, 3), 0.032);   // µs from 1000 ps on
    // The second argument is not a plain count of digits: 0.123456 keeps four decimals, 12.34567
    // three and 123.4567 two. Zero has no leading digit to count from, so it gets its own check.
    EXPECT_DOUBLE_EQ(RoundToSignificant(0.123456, 4), 0.1235);
    EXPECT_DOUBLE_EQ(RoundToSignificant(12.34567, 4), 12.346);
    EXPECT_DOUBLE_EQ(RoundToSignificant(123.4567, 4), 123.46);
    EXPECT_DOUBLE_EQ(RoundToSignificant(0, 4), 0);

    // Index i stands for a divider of 2^i, from 1 to 8. A stored value without an entry takes the
    // one below it, 3 becoming 2 and 16 becoming 8, and 0 or a negative one takes the first.
    struct Divider {
        int stored, index;
    } dividers[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 3}, {0, 0}, {-5, 0}, {3, 1}, {1 << 30, 3}};
    for (const Divider& d : dividers)
        EXPECT_EQ(DividerComboIndex(d.stored), d.index) << d.stored;

    // The nearest float to 0.7 lies just under it, so cutting the product off could give 699 ns
    // where 700 is wanted. The last period, 1600000 µs, is 1600000000 ns and still fits a signed
    // 32-bit integer.
    struct Period {
        float us;
        std::int32_t ns;
    } periods[] = {{0.7f, 700}, {0.1f, 100}, {1.3f, 1300}, {16777.215f, 16777215}, {1600000.0f, 1600000000}};
    for (const Period& p : periods)
        EXPECT_EQ(TriggerPeriodNs(p.us), p.ns) << p.us;
}

TEST(ControlPanelRules, OffsetAndBlockArrows)
{
    // An arrow goes to the next multiple of the base resolution in its direction, also below zero:
    // 30 on 25 ps gives 50 or 25, and -30 gives -25 or -50. From 99990 the next multiple would be
    // 100000, beyond the limit, so 99999 and a beep come back. A base under 1 ps steps by 1.
    struct Offset {
        std::int64_t value;
        int delta;
        double basePs;
        std::int64_t want;
        bool beep;
    } offsets[] = {
        {0, 1, 25, 25, false},         {0, -1, 25, -25, false},     {30, -1, 25, 25, false},
        {30, 1, 25, 50, false},        {-30, 1, 25, -25, false},    {-30, -1, 25, -50, false},
        {99990, 1, 25, 99999, true},   {-99990, -1, 25, -99999, true},
        {0, 1, 0, 1, false},           {7, -1, 0, 6, false},        {5, 1, 0.5, 6, false},
        {-99999, -1, 0, -99999, true}, {10, 1, 1, 11, false},
    };
    for (const Offset& o : offsets) {
        const auto s = ChannelOffsetStep(o.value, o.delta, o.basePs);
        EXPECT_EQ(s.value, o.want) << o.value << " by " << o.delta << " on " << o.basePs;
        EXPECT_EQ(s.corrected, o.beep) << o.value << " by " << o.delta << " on " << o.basePs;
    }

    // With two channels a block number names an even pair, so steps are 2 wide and start from the
    // even number: 7 is taken as 6 and goes to 8 or 4. The last pair is 510 and 511, which makes
    // 510 the top. No channels at all counts like one.
    struct Block {
        std::int64_t block;
        int delta, channels;
        std::int64_t want;
        bool beep;
    } blocks[] = {
        {0, 1, 1, 1, false},    {0, 1, 2, 2, false},    {7, 1, 2, 8, false},     {7, -1, 2, 4, false},
        {0, -1, 2, 0, true},    {508, 1, 2, 510, false}, {510, 1, 2, 510, true}, {511, 1, 2, 510, true},
        {511, 1, 1, 511, true}, {510, 1, 1, 511, false}, {3, 1, 0, 4, false},
    };
    for (const Block& b : blocks) {
        const auto s = BlockStep(b.block, b.delta, b.channels);
        EXPECT_EQ(s.value, b.want) << b.block << " by " << b.delta << " with " << b.channels;
        EXPECT_EQ(s.corrected, b.beep) << b.block << " by " << b.delta << " with " << b.channels;
        // The arrow stops where Apply does.
        EXPECT_EQ(BlockForChannels(static_cast<int>(s.value), b.channels), s.value);
    }
}

// ---- the board's registers ----

vdsim::Board* Board()
{
    // The board belongs to the running simulator; without one the result is null.
    vdsim::SimMachine* m = vdsim::SimMachine::current();
    return m ? m->board(0).get() : nullptr;
}

// Call it while a program with a simulated board is running.
std::uint32_t Reg(std::uint32_t offset)
{
    return Board()->read32(offset);
}

// A channel offset register as ps on a board of that base resolution.
std::int64_t OffsetPs(std::uint32_t offset, int basePs)
{
    // The offset sits in 17 bits with 0x10000 as its zero: -250 ps on 25 ps is stored as 65526,
    // which is 10 below. The cast to a signed type comes before the subtraction, which would
    // otherwise wrap.
    return (static_cast<std::int64_t>(Reg(offset) & 0x1FFFF) - 0x10000) * basePs;
}

// Asks the board itself and not the view's m_bRunning, since the two can differ: in a scan the
// view runs while the board is idle between curves.
bool BoardMeasuring()
{
    return (Reg(vdsim::reg::kStatus) & vdsim::status::kMeasActive) != 0;
}

// ---- the panel in the program ----

class ControlPanelRun : public vdtest::StartedProgramTest
{
  protected:
    // Null when the command opened no panel, so callers assert it before use.
    CControlPanelDlg* Open()
    {
        run->Frame()->OnCommand(kIdControlPanel);
        return dynamic_cast<CControlPanelDlg*>(run->Frame()->Tools().Find(names::kControlPanel));
    }
    // W must be the child's type or a base of it; with another type or name the result is null.
    template <class W = QLineEdit> W* Child(CControlPanelDlg* p, const char* name)
    {
        return p->findChild<W*>(QLatin1String(name));
    }
    void Arrow(CControlPanelDlg* p, const char* spin, bool up)
    {
        auto* s = Child<SpinButtons>(p, spin);
        QTest::mouseClick(up ? s->Up() : s->Down(), Qt::LeftButton);
    }
    void ApplyClick(CControlPanelDlg* p) { QTest::mouseClick(Child<QWidget>(p, names::kCpApply), Qt::LeftButton); }
    // Counts everything recorded so far, so tests compare two readings around a click.
    std::size_t Beeps() const { return run->services.beeps.beeps.size(); }
    // Ticks an integration until its first curve holds counts.
    bool WaitForCounts(int block)
    {
        return vdtest::WaitFor([&] {
            // The test turns the measure timer by hand. The bins may not exist yet, and then the
            // sum stays 0 and the wait goes on; 64 bits keep the sum of 32-bit bins from wrapping.
            run->Tick(kMeasureTimer);
            const std::uint32_t* bins = h->m_pBins[block];
            std::uint64_t sum = 0;
            for (int k = 0; bins && k < kHistoBins; ++k)
                sum += bins[k];
            return sum > 0;
        });
    }
};

TEST_F(ControlPanelRun, OpensOnceWithTheDocumentsValuesAndTitle)
{
    EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdControlPanel));
    EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdControlPanelView));
    // Stored in ms and shown in s, so 2500 reads 2.5; the period below is stored in ns and shown
    // in µs.
    h->m_nTacq = 2500;
    h->m_HardwareInfo.nTrigOutPeriod = 1300;
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Valdorix Control Panel  (Valdorix 470 F  S/N 1000001)"));
    EXPECT_EQ(Child(p, names::kCpTacq)->text(), QStringLiteral("2.5"));
    EXPECT_EQ(Child(p, names::kCpTrigPeriod)->text(), QStringLiteral("1.3"));
    EXPECT_EQ(Child(p, names::kCpResolution)->text(), QStringLiteral("0.025"));
    EXPECT_EQ(Child<QLabel>(p, names::kCpResolutionUnit)->text(), QStringLiteral("ns"));
    // isVisibleTo asks whether the box is hidden within the panel, whatever the panel's own state.
    EXPECT_TRUE(Child<QCheckBox>(p, names::kCpLowres)->isVisibleTo(p));
    run->Frame()->OnCommand(kIdControlPanelView);
    EXPECT_EQ(run->Frame()->findChildren<CControlPanelDlg*>().size(), 1);

    // A reset or load brings the document's values into the open panel.
    h->m_nOffset = 77;
    vdcore::Ui().RefreshAfterResetOrLoad();
    EXPECT_EQ(Child(p, names::kCpOffset)->text(), QStringLiteral("77"));
}

// The block indicator opens the trace mapping, and a trace hidden there shows in it.
TEST_F(ControlPanelRun, BlockIndicatorOpensTheTraceMapWhichRecoloursIt)
{
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    auto* indicator = Child<QLabel>(p, names::kCpBlockIndicator);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->text(), QStringLiteral("    "));
    EXPECT_EQ(run->Frame()->Tools().Find(names::kTraceMap), nullptr);
    QTest::mouseClick(indicator, Qt::LeftButton);
    QWidget* map = run->Frame()->Tools().Find(names::kTraceMap);
    ASSERT_NE(map, nullptr);
    auto* show0 = map->findChild<QCheckBox*>(QLatin1String(names::kTraceShow[0]));
    ASSERT_NE(show0, nullptr);
    ASSERT_TRUE(show0->isChecked());
    QTest::mouseClick(show0, Qt::LeftButton);
    // The click in the map alone must change the text from the four blanks; nothing is applied in
    // between.
    EXPECT_EQ(indicator->text(), QString(3, QChar(0x201A)));
}

// Each field typed and applied, then read back from the board (registers) and the model.
TEST_F(ControlPanelRun, EveryFieldReachesTheBoard)
{
    using namespace vdsim::reg;
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // The rows share one panel and one document, and an Apply hands over the complete panel, so a
    // value stays in force for the rows after it. Negative levels and zero crosses are held as
    // positive numbers in the registers, the level in the low 16 bits and the zero cross above:
    // -120 is read as 120.
    struct Case {
        const char* what;
        const char* field;
        const char* text;
        std::function<bool()> applied; // the model and the board agree with the text
    } cases[] = {
        {"sync level", names::kCpLevel[0], "-120",
         [&] { return h->m_HardwareInfo.nSyncLevel == -120 && (Reg(kSyncTrigger) & 0xFFFF) == 120; }},
        {"sync zero cross", names::kCpZeroCross[0], "-22",
         [&] { return h->m_HardwareInfo.nSyncZeroCrossOrEdge == -22 && (Reg(kSyncTrigger) >> 16) == 22; }},
        {"input 1 level", names::kCpLevel[1], "-300",
         [&] { return h->m_InputChannel[0].nLevel == -300 && (Reg(kInputTrigger0) & 0xFFFF) == 300; }},
        {"input 2 zero cross", names::kCpZeroCross[2], "-5",
         [&] { return h->m_InputChannel[1].nZeroCrossOrEdge == -5 && (Reg(kInputTrigger1) >> 16) == 5; }},
        {"sync offset", names::kCpChannelOffset[0], "-250",
         [&] { return h->m_HardwareInfo.nSyncOffset == -250 && OffsetPs(kSyncOffset, 25) == -250; }},
        {"input 1 offset", names::kCpChannelOffset[1], "500",
         [&] { return h->m_InputChannel[0].nOffset == 500 && OffsetPs(kInputOffset0, 25) == 500; }},
        {"input 2 offset", names::kCpChannelOffset[2], "-1000",
         [&] { return h->m_InputChannel[1].nOffset == -1000 && OffsetPs(kInputOffset1, 25) == -1000; }},
        {"resolution between codes takes the next", names::kCpResolution, "0.03",
         [&] {
             // 0.03 ns lies between 0.025 (step 0) and 0.05 (step 1) and goes to the coarser one.
             // The model holds 50 ps, and the field is rewritten to what was really set.
             return h->m_nBinning == 1 && (Board()->read8(kBinning) & 0x1F) == 1 &&
                    std::fabs(h->m_dResolution - 50) < 1e-9 &&
                    Child(p, names::kCpResolution)->text() == QStringLiteral("0.05");
         }},
        {"offset", names::kCpOffset, "40",
         [&] { return h->m_nOffset == 40 && Reg(kHistOffset) == 40u * 1000 / 25; }},
        {"acquisition time", names::kCpTacq, "2.5", [&] { return h->m_nTacq == 2500; }},
        {"block with two inputs", names::kCpBlock, "7",
         [&] { return h->m_nActiveCurve == 6 && Child(p, names::kCpBlock)->text() == QStringLiteral("6"); }},
        {"stop-at count", names::kCpStopAt, "4294967295", [&] { return h->m_nStopAt == 4294967295u; }},
        {"trigger period 0.7 µs is 700 ns", names::kCpTrigPeriod, "0.7",
         [&] { return h->m_HardwareInfo.nTrigOutPeriod == 700; }},
    };
    for (const Case& c : cases) {
        Child(p, c.field)->setText(QLatin1String(c.text));
        ApplyClick(p);
        EXPECT_TRUE(c.applied()) << c.what;
        EXPECT_TRUE(run->MessageTexts().isEmpty()) << c.what;
    }

    // The switches apply at their click; the trigger output reaches the board in 100 ns units.
    Child<QCheckBox>(p, names::kCpTrigForced)->click();
    EXPECT_EQ(h->m_bTrigOutForced, 1);
    // 700 ns from the last row is 7 units of 100 ns in the low bits; bit 24 switches the output
    // on. Switched off, both parts read 0.
    EXPECT_EQ(Reg(kTriggerOutput) & 0x1FFFFFF, 7u | 1u << 24);
    Child<QCheckBox>(p, names::kCpTrigForced)->click();
    EXPECT_EQ(Reg(kTriggerOutput) & 0x1FFFFFF, 0u);
    Child<QCheckBox>(p, names::kCpStopOverflow)->click();
    EXPECT_EQ(h->m_bStopOnOvfl, 1);
    Child<QCheckBox>(p, names::kCpRestart)->click();
    EXPECT_EQ(h->m_bRestart, 1);
    auto* divider = Child<QComboBox>(p, names::kCpDivider);
    divider->setCurrentIndex(2);
    // Qt sends activated for a user's choice and not for setCurrentIndex, so the signal is raised
    // by hand.
    emit divider->activated(2);
    EXPECT_EQ(h->m_HardwareInfo.nSyncDivider, 4);
    // The register takes the index, here 2, while the model takes the divider, 4.
    EXPECT_EQ(Board()->read8(kSyncDivider) & 3, 2u);

    // The timing mode switches the base resolution and sets the offset to 0.
    Child<QCheckBox>(p, names::kCpLowres)->click();
    EXPECT_EQ(h->m_HardwareInfo.nTimingMode, 1);
    EXPECT_EQ(Reg(kTimingMode) & 1, 1u);
    // It was 40 from the rows above, so the 0 is a real change.
    EXPECT_EQ(h->m_nOffset, 0);
    EXPECT_EQ(Child(p, names::kCpOffset)->text(), QStringLiteral("0"));
    // With a base of 1000 ps or more the resolution is shown in µs.
    EXPECT_GE(h->m_ResolutionTable[0], 1000);
    EXPECT_EQ(Child<QLabel>(p, names::kCpResolutionUnit)->text(), QStringLiteral("µs"));
}

TEST_F(ControlPanelRun, RefusedFieldsApplyNothing)
{
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // Apply checks the complete panel before it hands anything over: 123 is a fine offset typed
    // beside one bad field, and the model's offset has to stay 0. The axis panel differs there,
    // since it still takes its good axis.
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {names::kCpLevel[0], "5", "Please enter an integer between -1200 and 0."},
        {names::kCpZeroCross[1], "-41", "Please enter an integer between -40 and 0."},
        {names::kCpChannelOffset[2], "100000", "Please enter an integer between -99999 and 99999."},
        {names::kCpTacq, "0", "Please enter a number between 0.001 and 360000."},
        {names::kCpTrigPeriod, "1600001", "Please enter a number between 0.1 and 1.6e+06."},
        {names::kCpBlock, "512", "Please enter an integer between 0 and 511."},
        {names::kCpStopAt, "0", "Please enter an integer between 1 and 4294967295."},
    };
    for (const Case& c : cases) {
        run->services.messages.shown.clear();
        Child(p, names::kCpOffset)->setText(QStringLiteral("123"));
        Child(p, c.field)->setText(QLatin1String(c.text));
        ApplyClick(p);
        EXPECT_EQ(run->MessageTexts().join(QLatin1Char('\n')), QLatin1String(c.message)) << c.field;
        EXPECT_EQ(h->m_nOffset, 0) << c.field; // nothing else was applied either
        // Puts the document's values back into the fields, so that a bad text is not refused again
        // in the next row.
        p->SetValues(view->ControlPanelValuesFromDocument());
    }
}

// A stored divider the combo lacks shows and applies its nearest entry.
TEST_F(ControlPanelRun, StoredDividerOfSixteenBecomesEight)
{
    h->m_HardwareInfo.nSyncDivider = 16;
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Child<QComboBox>(p, names::kCpDivider)->currentIndex(), 3);
    // The divider itself is not touched; the switch's apply writes the complete panel, and with it
    // the 8 that the combo shows.
    Child<QCheckBox>(p, names::kCpRestart)->click(); // any immediate apply
    EXPECT_EQ(h->m_HardwareInfo.nSyncDivider, 8);
    EXPECT_EQ(Board()->read8(vdsim::reg::kSyncDivider) & 3, 3u);
}

// The arrows, each read back from the model; the decade steps end whatever the field holds.
TEST_F(ControlPanelRun, ArrowsStepAndClampWithABeep)
{
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // A decade arrow first brings the typed value into range, then steps: 0 s becomes 0.001 and
    // then 0.002, with a beep for the correction; 1e300 becomes 360000 and steps down to 300000.
    // NaN compares false with both limits, yet must be treated as the lower one.
    struct Case {
        const char* what;
        const char* field;
        const char* spin;
        const char* text; // typed first
        bool up;
        const char* want; // the field afterwards
        bool beep;
    } cases[] = {
        {"tacq 1 down", names::kCpTacq, names::kCpTacqSpin, "1", false, "0.9", false},
        {"tacq 0.9 up", names::kCpTacq, names::kCpTacqSpin, "0.9", true, "1", false},
        {"tacq 10 up", names::kCpTacq, names::kCpTacqSpin, "10", true, "20", false},
        {"tacq 0 up", names::kCpTacq, names::kCpTacqSpin, "0", true, "0.002", true},
        {"tacq -1 down", names::kCpTacq, names::kCpTacqSpin, "-1", false, "0.001", true},
        {"tacq NaN up", names::kCpTacq, names::kCpTacqSpin, "nan", true, "0.002", true},
        {"tacq 1e-30 up", names::kCpTacq, names::kCpTacqSpin, "1e-30", true, "0.002", true},
        {"tacq bottom down", names::kCpTacq, names::kCpTacqSpin, "0.001", false, "0.001", true},
        {"tacq top up", names::kCpTacq, names::kCpTacqSpin, "360000", true, "360000", true},
        {"tacq above the top down", names::kCpTacq, names::kCpTacqSpin, "1e300", false, "300000", true},
        {"stop-at 1 up", names::kCpStopAt, names::kCpStopAtSpin, "1", true, "2", false},
        {"stop-at 10 up", names::kCpStopAt, names::kCpStopAtSpin, "10", true, "11", false},
        {"stop-at 1000 up", names::kCpStopAt, names::kCpStopAtSpin, "1000", true, "1001", false},
        {"stop-at 1 down", names::kCpStopAt, names::kCpStopAtSpin, "1", false, "1", false},
        {"stop-at 0 down", names::kCpStopAt, names::kCpStopAtSpin, "0", false, "1", true},
        {"stop-at top up", names::kCpStopAt, names::kCpStopAtSpin, "4294967295", true, "4294967295", true},
        {"period 0.1 down", names::kCpTrigPeriod, names::kCpTrigPeriodSpin, "0.1", false, "0.1", true},
        {"period top up", names::kCpTrigPeriod, names::kCpTrigPeriodSpin, "1600000", true, "1600000", true},
        {"period NaN down", names::kCpTrigPeriod, names::kCpTrigPeriodSpin, "nan", false, "0.1", true},
        {"period 1 up", names::kCpTrigPeriod, names::kCpTrigPeriodSpin, "1", true, "2", false},
        {"offset 0 down", names::kCpOffset, names::kCpOffsetSpin, "0", false, "0", true},
        {"offset 0 up", names::kCpOffset, names::kCpOffsetSpin, "0", true, "1", false},
        {"level bottom down", names::kCpLevel[1], names::kCpLevelSpin[1], "-1200", false, "-1200", true},
        {"level top up", names::kCpLevel[0], names::kCpLevelSpin[0], "0", true, "0", true},
        {"zero cross -40 down", names::kCpZeroCross[2], names::kCpZeroCrossSpin[2], "-40", false, "-40", true},
        {"sync offset up on 25 ps", names::kCpChannelOffset[0], names::kCpChannelOffsetSpin[0], "10", true, "25",
         false},
        {"block 508 up with two inputs", names::kCpBlock, names::kCpBlockSpin, "508", true, "510", false},
        {"block 510 up with two inputs", names::kCpBlock, names::kCpBlockSpin, "510", true, "510", true},
        {"resolution up", names::kCpResolution, names::kCpResolutionSpin, "0", true, "0.05", false},
    };
    for (const Case& c : cases) {
        // The arrows of fields other than the decade ones step the panel's own value: it
        // takes the typed text through Apply first.
        Child(p, c.field)->setText(QLatin1String(c.text));
        // These four keep their typed text, which may be out of range: Apply would refuse a time
        // of 0 with a message. The names are compared as strings, as comparing two char pointers
        // would compare addresses.
        if (std::string(c.field) != names::kCpTacq && std::string(c.field) != names::kCpStopAt &&
            std::string(c.field) != names::kCpTrigPeriod && std::string(c.field) != names::kCpResolution)
            ApplyClick(p);
        run->services.messages.shown.clear();
        const std::size_t before = Beeps();
        Arrow(p, c.spin, c.up);
        EXPECT_EQ(Child(p, c.field)->text(), QLatin1String(c.want)) << c.what;
        // One beep at most, even when the value was both corrected and stepped.
        EXPECT_EQ(Beeps() - before, c.beep ? 1u : 0u) << c.what;
        EXPECT_TRUE(run->MessageTexts().isEmpty()) << c.what;
        // Refreshes the fields, while the document keeps what the row has set; the checks after
        // the loop count on this.
        p->SetValues(view->ControlPanelValuesFromDocument());
    }
    // The stepped values reached the model.
    EXPECT_EQ(h->m_nActiveCurve, 510);
    EXPECT_EQ(h->m_HardwareInfo.nSyncOffset, 25);

    // A decade arrow applies what was typed elsewhere; the other arrows write the panel's
    // own values back first, and the typed text is gone.
    Child(p, names::kCpOffset)->setText(QStringLiteral("55"));
    Arrow(p, names::kCpTacqSpin, true);
    EXPECT_EQ(h->m_nOffset, 55);
    Child(p, names::kCpOffset)->setText(QStringLiteral("66"));
    Arrow(p, names::kCpLevelSpin[0], false);
    // 66 is not applied: the model stays at 55, and the field is set back to it.
    EXPECT_EQ(h->m_nOffset, 55);
    EXPECT_EQ(Child(p, names::kCpOffset)->text(), QStringLiteral("55"));
}

// Without a board's base resolution the offset arrows step by 1, never dividing by 0.
TEST_F(ControlPanelRun, OffsetArrowsWithoutABaseResolutionStepByOne)
{
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // 0 stands for a missing base, and 0.4 is above 0 yet less than one whole ps, so it would turn
    // into 0 as an integer.
    for (double base : {0.0, 0.4}) {
        h->m_ResolutionTable[0] = base;
        p->SetValues(view->ControlPanelValuesFromDocument());
        // Read anew in each pass, as the first pass has already moved the offset.
        const int before = h->m_InputChannel[0].nOffset;
        Arrow(p, names::kCpChannelOffsetSpin[1], true);
        EXPECT_EQ(h->m_InputChannel[0].nOffset, before + 1) << base;
    }
}

// A level arrow keeps an oscilloscope running (the sweep's settings stay those of its
// start); a resolution arrow stops and starts it with the new binning.
TEST_F(ControlPanelRun, LevelKeepsAnOscilloscopeRunningResolutionRestartsIt)
{
    h->m_nSubMode = 0;
    // One hour in ms, so the sweep cannot end by itself during the test.
    h->m_nTacq = 3600000;
    view->OnStartMeasurement();
    ASSERT_TRUE(view->m_bRunning);
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(Child(p, names::kCpLevel[1])->isEnabled()); // groups off while running
    EXPECT_FALSE(Child<QComboBox>(p, names::kCpMode)->isEnabled());
    const int level = h->m_InputChannel[0].nLevel;
    // The groups are off, but this arrow still works during a run.
    Arrow(p, names::kCpLevelSpin[1], true);
    EXPECT_EQ(h->m_InputChannel[0].nLevel, level + 1);
    // The register holds the negated level, as this model's levels run from -1200 to 0.
    EXPECT_EQ(Reg(vdsim::reg::kInputTrigger0) & 0xFFFF, static_cast<std::uint32_t>(-(level + 1)));
    // m_Curves holds the settings of the curve's start: an old level shows that the run went on, a
    // new binning further down shows a restart.
    EXPECT_EQ(h->m_Curves[0].Channel.nLevel, level); // not restarted
    EXPECT_TRUE(BoardMeasuring());
    Arrow(p, names::kCpResolutionSpin, true);
    EXPECT_EQ(h->m_nBinning, 1);
    EXPECT_EQ(h->m_Curves[0].nBinning, 1); // restarted with it
    EXPECT_EQ(h->m_Curves[0].Channel.nLevel, level + 1);
    EXPECT_TRUE(view->m_bRunning);
    EXPECT_TRUE(BoardMeasuring());
    view->OnStopMeasurement();
    ASSERT_TRUE(run->RunToEnd());
    EXPECT_TRUE(Child(p, names::kCpLevel[1])->isEnabled());
    EXPECT_TRUE(Child<QComboBox>(p, names::kCpMode)->isEnabled());
}

// A block or acquisition-time change in a running integration keeps the curve measured so
// far: it is finished in its block before the run goes on.
TEST_F(ControlPanelRun, BlockChangeFinishesTheIntegrationsCurve)
{
    ASSERT_TRUE(run->StartIntegration(3600000));
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    // There must be counts before the change, or there would be no curve to keep.
    ASSERT_TRUE(WaitForCounts(0));
    Child(p, names::kCpBlock)->setText(QStringLiteral("4"));
    ApplyClick(p);
    // Two inputs fill two blocks, so both 0 and 1 have to be finished.
    for (int b : {0, 1}) {
        EXPECT_EQ(h->m_CurveValid[b].bValid, 1) << b;
        EXPECT_EQ(h->m_Curves[b].nStopReason, kStopByUser) << b;
        EXPECT_GT(h->m_Curves[b].nIntegralCount, 0u) << b;
    }
    EXPECT_EQ(h->m_nActiveCurve, 4);
    EXPECT_TRUE(view->m_bRunning);
    EXPECT_TRUE(BoardMeasuring());
    // The new run has just begun in block 4; its curve becomes valid when it is finished.
    EXPECT_EQ(h->m_CurveValid[4].bValid, 0);
    ASSERT_TRUE(WaitForCounts(4));
    Child(p, names::kCpTacq)->setText(QStringLiteral("1800"));
    ApplyClick(p);
    EXPECT_EQ(h->m_nTacq, 1800000);
    EXPECT_EQ(h->m_nActiveCurve, 4);
    EXPECT_EQ(h->m_Curves[4].nTacq, 1800000); // the run goes on with the new time
    EXPECT_TRUE(BoardMeasuring());
    view->OnStopMeasurement();
    ASSERT_TRUE(run->RunToEnd());
}

TEST_F(ControlPanelRun, StartTakesThePanelsValuesAndARefusalStartsNothing)
{
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    Child(p, names::kCpTacq)->setText(QStringLiteral("0"));
    // Start goes through the panel without an Apply click. A refused field has to stop it before
    // the run begins.
    view->OnStartMeasurement();
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_EQ(run->MessageTexts(), QStringList{QStringLiteral("Please enter a number between 0.001 and 360000.")});
    Child(p, names::kCpTacq)->setText(QStringLiteral("0.2"));
    auto* mode = Child<QComboBox>(p, names::kCpMode);
    // No activated signal here: the mode reaches the document because Start reads the combo.
    mode->setCurrentIndex(1);
    view->OnStartMeasurement();
    EXPECT_TRUE(view->m_bRunning);
    EXPECT_EQ(h->m_nTacq, 200);
    EXPECT_EQ(h->m_nSubMode, 1);
    ASSERT_TRUE(run->RunToEnd());
    // The run's end: groups back on, the block label red over the block that now holds data.
    EXPECT_TRUE(Child(p, names::kCpTacq)->isEnabled());
    EXPECT_EQ(Child<QLabel>(p, names::kCpBlockLabel)->palette().color(QPalette::WindowText), QColor(230, 0, 0));
}

// TRES: the scan owns the block; stepping reaches the board without starting it; a curve
// in progress restarts in its own block with its parameter; a panel opened mid-scan has its
// groups off.
TEST_F(ControlPanelRun, InATresScanThePanelNeverStartsARunOfItsOwn)
{
    h->m_nSubMode = 2;
    h->m_nActiveCurve = 5;
    // The scan is set up by hand, without a monochromator: the view is told it runs while the
    // board is idle. The two asserts make sure the view takes this for a scan between curves.
    view->m_bRunning = true;
    view->m_bTresPhase = false; // the monochromator is moving
    ASSERT_TRUE(view->TresScanActive());
    ASSERT_TRUE(view->TresStepping());
    CControlPanelDlg* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(Child(p, names::kCpLevel[0])->isEnabled());
    EXPECT_FALSE(Child(p, names::kCpTacq)->isEnabled());
    Arrow(p, names::kCpResolutionSpin, true);
    EXPECT_EQ(h->m_nBinning, 1);
    EXPECT_EQ(Board()->read8(vdsim::reg::kBinning) & 0x1F, 1u);
    EXPECT_FALSE(BoardMeasuring());
    // This click has no effect on the model or the field, since the scan has chosen block 5.
    Arrow(p, names::kCpBlockSpin, true);
    EXPECT_EQ(h->m_nActiveCurve, 5);
    EXPECT_EQ(Child(p, names::kCpBlock)->text(), QStringLiteral("5"));

    // A curve in progress.
    h->StartMeasurement();
    // Written after the start, so the restart below, which fills in the curve's settings anew, has
    // to carry it over. 612.5 is exact in binary, so equality may be tested.
    h->m_Curves[5].fParam[0] = 612.5f;
    view->m_bTresPhase = true;
    ASSERT_FALSE(view->TresStepping());
    Arrow(p, names::kCpOffsetSpin, true);
    EXPECT_EQ(h->m_nOffset, 1);
    EXPECT_EQ(h->m_Curves[5].nOffset, 1); // restarted
    EXPECT_EQ(h->m_Curves[5].fParam[0], 612.5f);
    EXPECT_EQ(h->m_nActiveCurve, 5);
    EXPECT_TRUE(BoardMeasuring());
    h->StopMeasurement();
    // The run flag was set by hand and is taken back by hand, after the board has been stopped.
    view->m_bRunning = false;
}

TEST(ControlPanelModelC, EdgeLabelsAndRanges)
{
    // This test has no fixture, so it clears the stored settings itself; values left by another
    // test could otherwise be loaded.
    vdtest::ClearProfile();
    QTemporaryDir dir;
    const QString cfg = vdtest::WriteFile(dir, QStringLiteral("c.cfg"),
                                          "[board 0]\nmodel = Valdorix 470 C\nserial = 1000007\nchannels = 1\n"
                                          "base_resolution_ps = 25\n");
    ASSERT_FALSE(cfg.isEmpty());
    ProgramRun run({}, cfg.toLocal8Bit().constData());
    ASSERT_TRUE(run.Start());
    CHistogram& h = run.Doc()->m_Histogram;
    run.Frame()->OnCommand(kIdControlPanel);
    auto* p = dynamic_cast<CControlPanelDlg*>(run.Frame()->Tools().Find(names::kControlPanel));
    ASSERT_NE(p, nullptr);
    // Row 0 is the sync channel, 1 and 2 are the inputs. Input 2 does not exist on this board, but
    // its label changes too.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(p->findChild<QLabel*>(QLatin1String(names::kCpZeroCrossLabel[c]))->text(), QStringLiteral("Edge"));
        EXPECT_TRUE(p->findChild<QLabel*>(QLatin1String(names::kCpZeroCrossUnit[c]))->text().isEmpty());
    }
    EXPECT_FALSE(p->findChild<QCheckBox*>(QLatin1String(names::kCpLowres))->isVisibleTo(p));
    EXPECT_FALSE(p->findChild<QWidget*>(QLatin1String(names::kCpChannelGroups[2]))->isEnabled()); // no input 2
    p->findChild<QLineEdit*>(QLatin1String(names::kCpLevel[1]))->setText(QStringLiteral("300"));
    p->findChild<QLineEdit*>(QLatin1String(names::kCpZeroCross[1]))->setText(QStringLiteral("1"));
    p->OnApply();
    EXPECT_TRUE(run.MessageTexts().isEmpty());
    EXPECT_EQ(h.m_InputChannel[0].nLevel, 300);
    // Levels of this model may have either sign, so the low 16 bits are read as a signed number.
    EXPECT_EQ(static_cast<std::int16_t>(Reg(vdsim::reg::kInputTrigger0) & 0xFFFF), 300);
    EXPECT_EQ(h.m_InputChannel[0].nZeroCrossOrEdge, 1);
    // The arguments are the channel row and the direction; a further step up is refused with a
    // beep and the edge stays 1.
    p->OnZeroCrossSpin(1, 1); // edge 1 is the top
    EXPECT_EQ(h.m_InputChannel[0].nZeroCrossOrEdge, 1);
    EXPECT_EQ(run.services.beeps.beeps.size(), 1u);
    // The sync level, one past the limit. The range is symmetric here, while the other model's
    // ends at 0.
    p->findChild<QLineEdit*>(QLatin1String(names::kCpLevel[0]))->setText(QStringLiteral("1201"));
    p->OnApply();
    EXPECT_EQ(run.MessageTexts(), QStringList{QStringLiteral("Please enter an integer between -1200 and 1200.")});
}

using ControlPanelStartTest = vdtest::ProgramTest;

// Without a board the toolbar's command is off and the menu's opens nothing.
TEST_F(ControlPanelStartTest, FileViewingModeOpensNoPanel)
{
    QTemporaryDir dir;
    // A file with a comment and no board section leaves the program without hardware; it still has
    // to start.
    const QString cfg = vdtest::WriteFile(dir, QStringLiteral("none.cfg"), "# no hardware at all\n");
    ASSERT_FALSE(cfg.isEmpty());
    ProgramRun run({}, cfg.toLocal8Bit().constData());
    ASSERT_TRUE(run.Start());
    EXPECT_FALSE(run.Frame()->Commands().IsEnabled(kIdControlPanel));
    EXPECT_TRUE(run.Frame()->Commands().IsEnabled(kIdControlPanelView));
    run.Frame()->OnCommand(kIdControlPanelView);
    EXPECT_FALSE(run.Frame()->Tools().IsOpen(names::kControlPanel));
}

// Open at the exit, open again at the next start; the stored trigger-output period keeps
// every period the panel accepts.
TEST_F(ControlPanelStartTest, ReopensAtStartAndKeepsItsLongPeriod)
{
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        run.Frame()->OnCommand(kIdControlPanel);
        auto* p = dynamic_cast<CControlPanelDlg*>(run.Frame()->Tools().Find(names::kControlPanel));
        ASSERT_NE(p, nullptr);
        // The longest period the panel accepts, kept in the model as 1600000000 ns.
        p->findChild<QLineEdit*>(QLatin1String(names::kCpTrigPeriod))->setText(QStringLiteral("1600000"));
        ASSERT_TRUE(p->OnApply());
        ASSERT_TRUE(run.Frame()->OnClose());
    }
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        EXPECT_TRUE(run.Frame()->Tools().IsOpen(names::kControlPanel));
        EXPECT_EQ(run.Doc()->m_Histogram.m_Reg.nCPanOpen, 1);
        EXPECT_EQ(run.Doc()->m_Histogram.m_HardwareInfo.nTrigOutPeriod, 1600000000);
        EXPECT_TRUE(run.MessageTexts().isEmpty());
        auto* p = dynamic_cast<CControlPanelDlg*>(run.Frame()->Tools().Find(names::kControlPanel));
        ASSERT_NE(p, nullptr);
        // Plain digits are wanted, not the 1.6e+06 that the range message prints.
        EXPECT_EQ(p->findChild<QLineEdit*>(QLatin1String(names::kCpTrigPeriod))->text(), QStringLiteral("1600000"));
    }
}

} // namespace
