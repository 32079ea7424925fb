// The names of modes and stop reasons that the details window and the print share.
#include "CurveTexts.h"

#include <gtest/gtest.h>

namespace
{

// Runs tables of code numbers through the functions that turn them into words, and compares both
// the wording for the window and the line for the print. A row carries both texts because they can
// differ for one code: an unnamed 5 reads "Code 5" in the window and only "5" in print. Each loop
// traces its row's codes, so a failure says which row it came from.
struct StopRow {
    int code;
    const char* shown;
    const char* printed;
};

TEST(CurveTexts, StopReasonsInTheWindowAndInPrint)
{
    // 3 and -3 share one text, and -11 is spelt with a capital D only in print. 5 and -14 have no
    // name and fall back to the number.
    const StopRow rows[] = {
        {0, "Time over", "Stop Reason = Time over"},
        {3, "Stop on error", "Stop Reason = Stop on error"},
        {-3, "Stop on error", "Stop Reason = Stop on error"},
        {-7, "Power down", "Stop Reason = Power down"},
        {-11, "Invalid data", "Stop Reason = Invalid Data"},
        {-13, "Sync signal lost", "Stop Reason = Sync signal lost"},
        {5, "Code 5", "Stop Reason = 5"},
        {-14, "Code -14", "Stop Reason = -14"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(vdui::StopReasonText(r.code).toStdString(), r.shown);
        EXPECT_EQ(vdui::PrintedStopReason(r.code).toStdString(), r.printed);
    }
}

struct ModeRow {
    int mode, sub;
    const char* modeText;
    const char* subText;
    const char* printedMode;
    const char* printedSub;
};

TEST(CurveTexts, ModesAndSubModes)
{
    // A sub mode's name depends on its mode: sub 1 is "External Clk." under mode 1 but has no name
    // under mode 3.
    const ModeRow rows[] = {
        {0, 0, "Interactive", "Oscilloscope", "Measurement Mode = Interactive", "Submode = Oscilloscope"},
        {0, 2, "Interactive", "TRES", "Measurement Mode = Interactive", "Submode = TRES"},
        {0, 3, "Interactive", "Code 3", "Measurement Mode = Interactive", "Submode = 3"},
        {1, 1, "Continuous", "External Clk.", "Measurement Mode = Continuous", "Submode = External Clk."},
        {1, 2, "Continuous", "Code 2", "Measurement Mode = Continuous", "Submode =  2"},
        {2, 3, "T2", "T2 Imaging", "Measurement Mode = T2", "Submode = T2 Imaging"},
        {3, 0, "T3", "T3 Timed", "Measurement Mode = T3", "Submode = T3 Timed"},
        {3, 1, "T3", "Code 1", "Measurement Mode = T3", "Submode = 1"},
        {7, 0, "Code 7", "Code 0", "Measurement Mode = 7", "Submode = 0"},
        {-1, -1, "Code -1", "Code -1", "Measurement Mode = -1", "Submode = -1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << "/" << r.sub);
        EXPECT_EQ(vdui::MeasModeText(r.mode).toStdString(), r.modeText);
        EXPECT_EQ(vdui::SubModeText(r.mode, r.sub).toStdString(), r.subText);
        const QStringList lines = vdui::PrintedModeLines(r.mode, r.sub);
        // Stops the test here, since the two index accesses below need both lines.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0].toStdString(), r.printedMode);
        EXPECT_EQ(lines[1].toStdString(), r.printedSub);
    }
    // Both arguments count: 1 in just one of them is not enough.
    EXPECT_TRUE(vdui::RunTimesNotApplicable(1, 1));
    EXPECT_FALSE(vdui::RunTimesNotApplicable(1, 0));
    EXPECT_FALSE(vdui::RunTimesNotApplicable(0, 1));
}

} // namespace
