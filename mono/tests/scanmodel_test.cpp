/*
 * Runs scans on the demo form: GetCurveNumber validates the scan values and counts the
 * measurements, and NextPos then moves to one position per call until it returns 0. Two tables
 * cover the position sequences and the host's curve maximum; the single tests cover bad input,
 * stopping, rewinding and timing. What happens during a step is observed through the scripted
 * host's onPump hook, which runs inside the form's waits and may call back into the form. The stop
 * request and the pump depth are static, so they outlast a single form.
 */
#include "demo_fixture.h"

#include <QLabel>
#include <cfenv>
#include <vector>

namespace
{

// Result and count part ways without an IRF: 600 to 500 by 30 gives 600, 570, 540 and 510, so the
// result is 4, while count still includes the IRF and is 5.
struct ScanCase {
    const char* name;
    const char *start, *stop, *delta, *irf;
    bool doIrf;
    std::vector<int> curves;
    std::vector<float> positions;
    int curveNumber; // GetCurveNumber's result
    int count;       // and the count it writes
    int finalCurve;  // the curve of the call that finds the run finished
};

// The last row depends on limits of 400 and 800: start 300 and IRF 100 become 400, stop 900
// becomes 800, and steps of 200 give 400, 600 and 800 after the IRF. The positions are whole
// numbers, which a float holds exactly, so they can be compared without a tolerance.
const ScanCase kScans[] = {
    {"down_with_irf", "600", "500", "30", "450", true, {0, 1, 2, 3, 4}, {450, 600, 570, 540, 510}, 5, 5, 0},
    {"down_without_irf", "600", "500", "30", "450", false, {1, 2, 3, 4}, {600, 570, 540, 510}, 4, 5, 1},
    {"start_equals_stop_irf", "500", "500", "10", "450", true, {0, 1}, {450, 500}, 2, 2, 0},
    {"start_equals_stop", "500", "500", "10", "450", false, {1}, {500}, 1, 2, 1},
    {"up", "500", "510", "5", "450", false, {1, 2, 3}, {500, 505, 510}, 3, 4, 1},
    {"delta_beyond_span", "500", "502", "5", "450", false, {1}, {500}, 1, 2, 1},
    {"clamped_into_limits", "300", "900", "200", "100", true, {0, 1, 2, 3}, {400, 400, 600, 800}, 4, 4, 0},
};

class ScanTable : public DemoFixture, public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(ScanTable, StepsCurveByCurve)
{
    const ScanCase& c = GetParam();
    initialise();
    setScan(c.start, c.stop, c.delta, c.irf, c.doIrf);
    int count = 0;
    EXPECT_EQ(demo->GetCurveNumber(count), c.curveNumber);
    EXPECT_EQ(count, c.count);
    std::vector<int> curves;
    std::vector<float> positions;
    // The longest row has five curves. The bound ends the loop if NextPos keeps returning 1, and
    // the comparison of the vectors then fails instead of the test hanging.
    for (int guard = 0; guard < 20; ++guard) {
        // The seeds are values no row expects, so an output that NextPos leaves unwritten shows
        // up.
        int curve = -7;
        float pos = -1, p2 = -1, p3 = -1;
        const int r = demo->NextPos(curve, pos, p2, p3);
        if (r != 1) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(curve, c.finalCurve);
            break;
        }
        EXPECT_EQ(p2, 0.0f);
        EXPECT_EQ(p3, 0.0f);
        curves.push_back(curve);
        positions.push_back(pos);
    }
    EXPECT_EQ(curves, c.curves);
    EXPECT_EQ(positions, c.positions);
    EXPECT_TRUE(host().boxes.empty());
}

// The row's name becomes the test's suffix, so it may hold only letters, digits and underscores
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, ScanTable, ::testing::ValuesIn(kScans),
                         [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    const char *stop, *delta;
    int maxCurves;
    int result;
    int count;
    const char* label;
    const char* boxPart; // empty: no box
};

// From 400 by 0.5, a stop of 655 is 510 steps, so 511 positions and 512 measurements with the IRF.
// A maximum of 511 admits them because curves count from 0; half a unit more makes 513 and fails.
// A delta of 0 counts as 0.01: 100 / 0.01 = 10000 steps, 10001 positions, 10002 measurements. A
// maximum of 0 sets no limit.
const LimitCase kLimits[] = {
    {"511_positions_pass", "655", "0.5", 511, 512, 512, "Validation: OK", ""},
    {"512_positions_fail", "655.5", "0.5", 511, -11, 513, "Validation: Too many steps.",
     "would result in\n\ra total of 513 measurements including the IRF.\n\rThe maximum number of curves that "
     "can be "
     "measured and stored is 512.\n\r"},
    {"no_host_maximum", "655.5", "0.5", 0, 513, 513, "Validation: OK", ""},
    {"zero_step_becomes_hundredth", "500", "0", 511, -11, 10002, "Validation: Too many steps.",
     "10002 measurements"},
    {"zero_step_without_maximum", "500", "0", 0, 10002, 10002, "Validation: OK", ""},
};

class LimitTable : public DemoFixture, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(LimitTable, ChecksTheHostMaximum)
{
    const LimitCase& c = GetParam();
    initialise();
    demo->setMaxCurves(c.maxCurves);
    setScan("400", c.stop, c.delta, "400", true);
    int count = 0;
    EXPECT_EQ(demo->GetCurveNumber(count), c.result);
    // A refused scan still reports how many measurements it would have taken.
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(child<QLabel>("Label1")->text().toStdString(), c.label);
    if (*c.boxPart) {
        ASSERT_EQ(host().boxes.size(), 1u);
        EXPECT_NE(host().boxes[0].text.find(c.boxPart), std::string::npos) << host().boxes[0].text;
        // Searching backwards from index 0 can match only at the start of the text, so this tests
        // for a prefix.
        EXPECT_EQ(host().boxes[0].text.rfind("Monochromator/TRES:  The current TRES settings", 0), 0u);
        EXPECT_EQ(host().beeps, 1);
        int curve = -7;
        float pos = 0, p2 = 0, p3 = 0;
        // Values that fail validation also keep NextPos from starting a step.
        EXPECT_EQ(demo->NextPos(curve, pos, p2, p3), -11);
        EXPECT_FALSE(demo->stepping());
    } else {
        EXPECT_TRUE(host().boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitTable, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoFixture, ZeroStepBecomesTheSmallestDelta)
{
    initialise();
    setScan("400", "500", "0", "400", true);
    // Without a maximum the 10002 measurements pass; any smaller limit would bring in the refusal
    // that LimitTable covers.
    demo->setMaxCurves(0);
    int count = 0;
    demo->GetCurveNumber(count);
    EXPECT_FLOAT_EQ(demo->delta(), 0.01f);
    EXPECT_EQ(child<QLineEdit>("EdDelta")->text(), QStringLiteral("0.01"));
}

TEST_F(DemoFixture, UnreadableValueStopsValidationAndStaysPending)
{
    initialise();
    // The values are read in order, start before stop, so the error in the second leaves the first
    // applied.
    setScan("600", "5x0", "30", "450", true);
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    EXPECT_EQ(demo->NextPos(curve, pos, p2, p3), -11);
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].text, "TRES: Improper stop value found");
    EXPECT_EQ(host().beeps, 1);
    std::string status;
    EXPECT_EQ(demo->GetStatusString(status), -10);
    EXPECT_EQ(status, "Monochromator/TRES: Improper stop value found");
    // The start before the bad text was applied; the edits after it were not read.
    EXPECT_FLOAT_EQ(demo->start(), 600.0f);
    EXPECT_EQ(child<QLabel>("Label1")->text(), QStringLiteral("Validation: Error found."));
}

TEST_F(DemoFixture, NextPosBeforeInitialisation)
{
    // There is no initialise() here: the call must fail with -3 and still overwrite all four
    // seeded outputs with zero.
    int curve = -7;
    float pos = -1, p2 = -1, p3 = -1;
    EXPECT_EQ(demo->NextPos(curve, pos, p2, p3), -3);
    EXPECT_EQ(curve, 0);
    EXPECT_EQ(pos, 0.0f);
    EXPECT_EQ(p2, 0.0f);
    EXPECT_EQ(p3, 0.0f);
    std::string status;
    EXPECT_EQ(demo->GetStatusString(status), -10);
    EXPECT_EQ(status, "Monochromator/TRES: Not initialized");
}

TEST_F(DemoFixture, StopDuringAStepRepeatsThatCurve)
{
    initialise();
    setScan("600", "500", "30", "450", false);
    int stopResult = -99;
    // The stop comes from inside the step's own wait. Forty pumps of 10 ms are far less than the
    // 10 seconds that 200 units at 50 ms each take, so the position is still between the two ends.
    int pumpsBeforeStop = 40;
    host().onPump = [&] {
        if (--pumpsBeforeStop == 0) stopResult = demo->StopScan();
    };
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    EXPECT_EQ(demo->NextPos(curve, pos, p2, p3), 2);
    EXPECT_EQ(stopResult, 0);
    EXPECT_EQ(curve, 1);
    EXPECT_GT(pos, 400.0f);
    EXPECT_LT(pos, 600.0f);
    // The counter advances only when a step completes. A stopped step returns 2 and leaves it at
    // 0, which is why the next call delivers curve 1 again.
    EXPECT_EQ(demo->curveCounter(), 0);
    EXPECT_FALSE(mono::TScanMode::stopRequested());
    host().onPump = nullptr;
    EXPECT_EQ(demo->NextPos(curve, pos, p2, p3), 1);
    EXPECT_EQ(curve, 1);
    EXPECT_EQ(pos, 600.0f);
    // With no step running, StopScan has nothing to stop and answers -6.
    EXPECT_EQ(demo->StopScan(), -6);
}

TEST_F(DemoFixture, RewindDuringAStepIsRefused)
{
    initialise();
    setScan("600", "500", "30", "450", false);
    int curve = 0;
    float pos = 0, p2 = 0, p3 = 0;
    ASSERT_EQ(demo->NextPos(curve, pos, p2, p3), 1);
    int rewindResult = -99, statusResult = -99, busyResult = -99;
    host().onPump = [&] {
        // The hook runs at each pump of the step; the first one makes the three nested calls and
        // -99 marks them as still to be made.
        if (rewindResult != -99) return;
        rewindResult = demo->Rewind();
        std::string s;
        statusResult = demo->GetStatusString(s);
        int c2 = 0;
        float a = 0, b = 0, d = 0;
        busyResult = demo->NextPos(c2, a, b, d);
    };
    ASSERT_EQ(demo->NextPos(curve, pos, p2, p3), 1);
    EXPECT_EQ(rewindResult, -5);
    EXPECT_EQ(statusResult, 1);
    EXPECT_EQ(busyResult, -5);
    EXPECT_EQ(demo->curveCounter(), 2);
    // The hook refers to locals of this test, so it is removed once the step is over.
    host().onPump = nullptr;
    EXPECT_EQ(demo->Rewind(), 0);
    EXPECT_EQ(demo->curveCounter(), 0);
    ASSERT_EQ(demo->NextPos(curve, pos, p2, p3), 1);
    EXPECT_EQ(curve, 1);
    EXPECT_EQ(pos, 600.0f);
}

TEST_F(DemoFixture, SimulatedStepTakesFiftyMillisecondsPerUnit)
{
    initialise();
    setScan("430", "500", "30", "450", false);
    int curve = 0;
    float pos = 0, p2 = 0, p3 = 0;
    // The host clock is not reset between tests, so only differences are meaningful.
    const std::int64_t before = host().clock;
    ASSERT_EQ(demo->NextPos(curve, pos, p2, p3), 1);
    const std::int64_t took = host().clock - before;
    // 30 steps, each a wait of just over 50 ms on the host clock.
    EXPECT_GE(took, 30 * 50);
    EXPECT_LT(took, 30 * 80);
    EXPECT_EQ(pos, 430.0f);
}

TEST_F(DemoFixture, StepCountDividesNothingBeforeConfiguration)
{
    mono::TDemo fresh;
    // Floating-point exception flags are sticky; clearing them first makes a set flag the work of
    // the two calls below. A float division by zero would otherwise pass unnoticed, since by
    // default it does not trap.
    std::feclearexcept(FE_ALL_EXCEPT);
    fresh.SetStart(5.0f);
    fresh.SetStop(7.0f);
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
    EXPECT_EQ(fresh.stepCount(), 0);
    EXPECT_EQ(fresh.findChild<QLabel*>(QStringLiteral("StepsPanel"))->text(), QStringLiteral("1"));
}

TEST_F(DemoFixture, StopRequestOutlivesTheInnerWait)
{
    // The lambda runs inside the outer PumpMessages, so the pump depth is above zero when it asks
    // for the stop and tries to clear it.
    host().onPump = [] {
        mono::TScanMode::RequestStop();
        mono::TScanMode::ClearStopRequest(); // inside the outer wait: stays set
        EXPECT_TRUE(mono::TScanMode::stopRequested());
        const int pumps = host().pumps;
        mono::TScanMode::PumpMessages(); // refused while the request is set
        EXPECT_EQ(host().pumps, pumps);
    };
    mono::TScanMode::PumpMessages();
    host().onPump = nullptr;
    EXPECT_TRUE(mono::TScanMode::stopRequested());
    EXPECT_EQ(mono::TScanMode::pumpDepth(), 0);
    // Back at depth 0 the request can be cleared. Being static, it would otherwise reach the next
    // test.
    mono::TScanMode::ClearStopRequest();
    EXPECT_FALSE(mono::TScanMode::stopRequested());
}

} // namespace
