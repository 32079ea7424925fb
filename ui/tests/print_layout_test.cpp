// The printout's layout and texts: page grid and areas, page count and the places of the
// curve blocks, the file data lines, a curve's parameter block (both models, every mode,
// "n.a." rules, stop reasons, in the C and in a comma locale) and the text printout's fit.
#include "CNewPreview.h"
#include "PrintEditText.h"
#include "PrintLayout.h"
#include "vdcore/histogram.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace vdui;

namespace
{

// Checks the printout's arithmetic and texts by value, without a printer or a PDF: table rows go
// into the layout functions and the results are compared with expected numbers. Block placement
// runs on a CHistogram whose traces map one to one onto blocks until MapTraces changes them. The
// parameter block starts from one descriptor, ModelFCurve, which is compared whole in two locales
// and then changed a few fields at a time. The locale tests change process-wide state and have to
// put it back, or later tests would inherit it.
std::unique_ptr<CHistogram> Model()
{
    auto h = std::make_unique<CHistogram>();
    for (int t = 0; t < kDisplayTraces; ++t)
        h->m_DispCurves[t] = {t, 1};
    return h;
}

// Marks blocks valid; every trace t shows block map[t].
void MapTraces(CHistogram& h, std::initializer_list<int> validBlocks, const int (&map)[kDisplayTraces])
{
    for (auto& v : h.m_CurveValid)
        v.bValid = 0;
    for (int b : validBlocks)
        h.m_CurveValid[b].bValid = 1;
    for (int t = 0; t < kDisplayTraces; ++t)
        h.m_DispCurves[t].nMapTo = map[t];
}

TEST(PrintLayout, GridByThePagesPhysicalShape)
{
    struct Row {
        int wPx, hPx;
        double wMm, hMm;
        bool landscape;
        int ux, uy;
    } rows[] = {
        {9921, 14031, 210, 297, false, 49, 48}, // A4 at 1200 dpi
        {14031, 9921, 297, 210, true, 48, 49},
        {1000, 1000, 100, 100, true, 3, 5}, // square: not taller than wide
        {100, 100, 10, 20, false, 0, 0},    // too small for a unit
    };
    for (const Row& r : rows) {
        // The expected units fit a portrait grid of 200 by 290 and a landscape one of 290 by 200,
        // remainders dropped: 9921 / 200 = 49 and 14031 / 290 = 48. The square counts as
        // landscape, giving 1000 / 290 = 3 and 1000 / 200 = 5.
        const PageGrid g = MakePageGrid(r.wPx, r.hPx, r.wMm, r.hMm);
        SCOPED_TRACE(testing::Message() << r.wPx << "x" << r.hPx);
        EXPECT_EQ(g.landscape, r.landscape);
        EXPECT_EQ(g.unitX, r.ux);
        EXPECT_EQ(g.unitY, r.uy);
    }
    const PageGrid p = MakePageGrid(9921, 14031, 210, 297);
    // A QRect built from two corners includes both, hence the -1 on the far one: 980 to 9799 is
    // 8820 pixels, exactly 180 units of 49, and a neighbouring area can start at 9800 without
    // overlap.
    EXPECT_EQ(AreaRect(p, PrintArea::Plot),
              QRect(QPoint(20 * 49, 80 * 48), QPoint(200 * 49 - 1, 220 * 48 - 1)));
    EXPECT_EQ(PlotInnerRect(p), QRect(QPoint(34 * 49, 94 * 48), QPoint(186 * 49 - 1, 206 * 48 - 1)));
    EXPECT_EQ(AreaRect(p, PrintArea::Block4).topLeft(), QPoint(105 * 49, 160 * 48));
    EXPECT_EQ(PrintFontTenths(p), 101); // 297 / 290 * 99.2126..., truncated
    EXPECT_EQ(PrintLineOffset(p), 206); // 4.3 * 48
    const PageGrid l = MakePageGrid(14031, 9921, 297, 210);
    EXPECT_EQ(AreaRect(l, PrintArea::Header),
              QRect(QPoint(210 * 48, 10 * 49), QPoint(263 * 48 - 1, 40 * 49 - 1)));
    // The upright side is now 210 mm over 200 units: 210 / 200 * 99.2126 = 104.17, truncated.
    EXPECT_EQ(PrintFontTenths(l), 104);
    // Landscape: the four curve blocks side by side in one row.
    int lastLeft = -1;
    for (PrintArea a : {PrintArea::Block1, PrintArea::Block2, PrintArea::Block3, PrintArea::Block4}) {
        const QRect r = AreaRect(l, a);
        EXPECT_EQ(r.top(), 40 * 49);
        EXPECT_GT(r.left(), lastLeft);
        lastLeft = r.left();
    }
}

TEST(PrintLayout, PageCountAndBlockPlaces)
{
    struct Row {
        const char* name;
        std::initializer_list<int> valid;
        int map[kDisplayTraces];
        int details;
        int pages;
        // Trace, block, page and position, in that order. Page 1 holds the plot, so curve blocks
        // start on page 2 with positions 1 to 4; the fifth of six lands on page 3, position 1, and
        // the count is 1 + 2 = 3.
        std::vector<CurvePlacement> places;
    } rows[] = {
        {"details off", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 1, {}},
        {"nothing valid", {}, {0, 1, 2, 3, 4, 5, 6, 7}, 1, 1, {}},
        {"three valid",
         {0, 1, 2},
         {0, 1, 2, 3, 4, 5, 6, 7},
         1,
         2,
         {{0, 0, 2, 1}, {1, 1, 2, 2}, {2, 2, 2, 3}}},
        {"four valid",
         {0, 1, 2, 3},
         {0, 1, 2, 3, 4, 5, 6, 7},
         1,
         2,
         {{0, 0, 2, 1}, {1, 1, 2, 2}, {2, 2, 2, 3}, {3, 3, 2, 4}}},
        {"six valid",
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 3, 4, 5, 6, 7},
         1,
         3,
         {{0, 0, 2, 1}, {1, 1, 2, 2}, {2, 2, 2, 3}, {3, 3, 2, 4}, {4, 4, 3, 1}, {5, 5, 3, 2}}},
        // A trace on a block without a valid curve takes no place.
        {"gaps", {7, 9}, {5, 7, 6, 9, 0, 1, 2, 3}, 1, 2, {{1, 7, 2, 1}, {3, 9, 2, 2}}},
        // Two traces on one valid block both print it.
        {"shared block", {4}, {4, 4, 0, 0, 0, 0, 0, 0}, 1, 2, {{0, 4, 2, 1}, {1, 4, 2, 2}}},
        // A loaded file's mapping outside the slots shows nothing and breaks nothing.
        {"out of range",
         {0, 511},
         {-1, 512, 1 << 30, -2147483647 - 1, 511, 0, 3, 3},
         1,
         2,
         {{4, 511, 2, 1}, {5, 0, 2, 2}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto h = Model();
        // Positions count the shown traces, not the trace numbers: in "gaps" only traces 1 and 3
        // point at valid blocks, and they take positions 1 and 2. In "out of range" 511 is the
        // last usable slot, so 512 and the negative values are skipped while trace 4 on 511 is
        // placed.
        MapTraces(*h, r.valid, r.map);
        PrintSwitches s;
        s.curveDetails = r.details;
        EXPECT_EQ(PrintPageCount(*h, s), r.pages);
        // PlaceCurveBlocks does not get the switches and so cannot know that details are off; in
        // that case only the page count tells.
        if (!r.details) continue;
        const std::vector<CurvePlacement> got = PlaceCurveBlocks(*h);
        ASSERT_EQ(got.size(), r.places.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].trace, r.places[i].trace) << i;
            EXPECT_EQ(got[i].block, r.places[i].block) << i;
            EXPECT_EQ(got[i].page, r.places[i].page) << i;
            EXPECT_EQ(got[i].position, r.places[i].position) << i;
        }
    }
}

TEST(PrintLayout, HeaderFileDataAndTexts)
{
    const QString header = PrintHeaderText();
    EXPECT_TRUE(header.startsWith(QStringLiteral("Veltrix - Valdorix 470\nTCSPC System\nSoftware Version ")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Version \\d+\\.\\d+$")).match(header).hasMatch())
        << header.toStdString();

    const QDateTime now = QDateTime::fromSecsSinceEpoch(1766044800); // a fixed moment
    const QString title = QStringLiteral("/home/lab/data/2026/december/sample.vhst");
    PrintSwitches all;
    const QString text = FileDataText(all, title, QStringLiteral("18/12/26 10:00:00"), now);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    // The date's own form is left open: "Print Date: " is 12 characters, so a longer line means
    // that something follows it.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Print Date: ")));
    EXPECT_GT(lines[0].size(), 12);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("File: ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("sample.vhst")));
    EXPECT_LT(lines[1].size(), 6 + title.size()); // shortened
    EXPECT_EQ(lines[2], QStringLiteral("Date of File: 18/12/26 10:00:00"));
    PrintSwitches onlyDate;
    onlyDate.printDate = 0;
    onlyDate.fileName = 0;
    // Lines switched off leave no empty line behind, and with all three off the text is empty.
    EXPECT_EQ(FileDataText(onlyDate, title, QStringLiteral("x"), now), QStringLiteral("Date of File: x"));
    onlyDate.dateOfFile = 0;
    EXPECT_TRUE(FileDataText(onlyDate, title, QStringLiteral("x"), now).isEmpty());

    // A file's fixed text field ends at its first zero or at its end, never past it.
    char field[8] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w'};
    EXPECT_EQ(FieldString(field), QStringLiteral("abc"));
    // Eight letters and no zero: the length has to come from the array, as searching for a
    // terminator would read beyond it.
    std::memset(field, 'Q', sizeof field);
    EXPECT_EQ(FieldString(field), QStringLiteral("QQQQQQQQ"));
    EXPECT_EQ(CurveBlockTitle(3, 17), QStringLiteral("Display Trace 3 (Block 17)\n\n"));
}

// Starts zeroed, so tRecorded is 0 and the block has no date line. The times are in milliseconds:
// 1500 prints as 1.500 s and 1499 as 1.499 s, and since they differ, a swap of the two would show.
// nChannel counts from 0 and is printed from 1.
CurveDescriptor ModelFCurve()
{
    CurveDescriptor c{};
    c.Hardware.nSyncDivider = 1;
    c.Hardware.nSyncTrigKind = 1;
    c.Hardware.nSyncZeroCrossOrEdge = -10;
    c.Hardware.nSyncLevel = -50;
    c.Hardware.nSyncOffset = -10000;
    c.Hardware.nSerial = 1234;
    c.Hardware.nEnabledMask = 1;
    c.Channel = {1, -60, -8, 250, 0};
    c.nChannel = 0;
    c.nMode = 0;
    c.nSubMode = 1;
    c.nOffset = 12;
    c.dResolution = 4.0;
    c.nTacq = 1500;
    c.nStopAfter = 1499;
    c.nStopReason = 0;
    c.fParam[0] = 1.5f;
    c.fParam[1] = 2.25f;
    c.fParam[2] = -3.125f;
    c.nSyncRate = 80000000;
    c.nInputRate = 123456;
    c.nHistCountRate = 120000;
    c.nIntegralCount = 180000ull;
    return c;
}

// The whole text is compared, so line order, units and number forms are fixed here as well: a
// divider of 1 reads "None", the serial number is filled to seven digits, and rates have two
// places and an exponent.
const char* const kFExpected = "Sync Divider: None\n"
                               "Sync CFD Zero Cross = -10 mV\n"
                               "Sync CFD Level = -50 mV\n"
                               "Sync Offset = -10000 ps\n"
                               "Input CFD Zero Cross = -8 mV\n"
                               "Input CFD Level = -60 mV\n"
                               "Input Offset = 250 ps\n"
                               "Hardware S/N = 0001234\n"
                               "Measurement Mode = Interactive\n"
                               "Submode = Integration\n"
                               "Offset = 12 ns\n"
                               "Resolution = 4 ps\n"
                               "Active Input Channels = 1\n"
                               "Input Channel = 1\n"
                               "Acquisition Time = 1.500 s\n"
                               "Stop After = 1.499 s\n"
                               "Stop Reason = Time over\n"
                               "Parameter 1 = 1.500\n"
                               "Parameter 2 = 2.250\n"
                               "Parameter 3 = -3.125\n"
                               "Sync Rate = 8.00e+07/s\n"
                               "Input Rate = 1.23e+05/s\n"
                               "Histog. Rate = 1.20e+05/s\n"
                               "Integ. Count = 1.80e+05\n";

// The parameter block in the C locale and in one with a decimal comma: the numbers keep
// their points; the recording date follows the locale's own form.
class PrintCurveInfoLocales : public testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        // setlocale gives null for a locale the system lacks; the skip in SetUp keeps the test
        // body from running.
        if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "locale " << GetParam() << " not installed";
        m_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
        // The recording time is printed as local time, so a fixed zone is needed for the same text
        // on every machine; tzset makes the C library read the variable again.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        if (m_tz.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_tz.c_str(), 1);
        tzset();
    }
    std::string m_tz;
};

TEST_P(PrintCurveInfoLocales, ModelFIntegration)
{
    // Under a comma locale plain printf would write 1,500 for the acquisition time; the same
    // expected text in both runs shows that the block does not follow the locale there.
    EXPECT_EQ(PrintCurveInfo(ModelFCurve()).toStdString(), kFExpected);
}

TEST_P(PrintCurveInfoLocales, RecordingDateInTheLocalesForm)
{
    CurveDescriptor c = ModelFCurve();
    c.tRecorded = 1766052000; // 18 December 2025, 10:00:00 UTC
    const QStringList lines = PrintCurveInfo(c).split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 8);
    // Index 7 because the date comes after the seven trigger and offset lines and before the
    // serial number.
    EXPECT_EQ(lines[7].toStdString(),
              std::string(GetParam()) == "C" ? "Date = 12/18/25  10:00:00" : "Date = 18.12.2025  10:00:00");
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("Hardware S/N")));
}

INSTANTIATE_TEST_SUITE_P(Locales, PrintCurveInfoLocales, testing::Values("C", "de_DE.UTF-8"));

TEST(PrintCurveInfo, ModelCModesAndRules)
{
    struct Row {
        const char* name;
        void (*edit)(CurveDescriptor&);
        std::vector<const char*> present; // lines that must appear
        std::vector<const char*> absent;  // prefixes that must not
    } rows[] = {
        {"model C edges, divider, two inputs on input 2",
         [](CurveDescriptor& c) {
             c.Hardware.nSyncTrigKind = 2;
             c.Hardware.nSyncZeroCrossOrEdge = 1;
             c.Hardware.nSyncLevel = -120;
             c.Hardware.nSyncDivider = 8;
             c.Hardware.nEnabledMask = 3;
             c.Channel = {2, -90, 0, 0, 0};
             c.nChannel = 1;
         },
         {"Sync Divider: 8", "Sync Tigger Edge = 1", "Sync Trigger Level = -120 mV", "Input Trigger Edge = 0",
          "Input Trigger Level = -90 mV", "Active Input Channels = 2", "Input Channel = 2"},
         {"Sync CFD", "Input CFD"}},
        {"unknown trigger kinds print neither pair",
         [](CurveDescriptor& c) {
             // Kinds 1 and 2 choose between the CFD pair and the edge pair; with 0 or 7 neither is
             // printed, while both offset lines remain.
             c.Hardware.nSyncTrigKind = 0;
             c.Channel.nTrigKind = 7;
         },
         {"Sync Offset = -10000 ps", "Input Offset = 250 ps"},
         {"Sync CFD", "Sync Tigger", "Sync Trigger", "Input CFD", "Input Trigger"}},
        {"continuous with external clock: n.a.",
         [](CurveDescriptor& c) {
             // nTacq and nStopAfter still hold 1500 and 1499 here. Mode 1 with submode 1 prints
             // n.a. in their place and for the stop reason, while submode 0 in the next row prints
             // the real values.
             c.nMode = 1;
             c.nSubMode = 1;
             c.nStopReason = 1;
         },
         {"Measurement Mode = Continuous", "Submode = External Clk.", "Acquisition Time = n.a.",
          "Stop After = n.a.", "Stop Reason = n.a."},
         {"Stop Reason = User"}},
        {"continuous with internal clock keeps its times",
         [](CurveDescriptor& c) {
             c.nMode = 1;
             c.nSubMode = 0;
             c.nStopReason = 1;
         },
         {"Submode = Internal Clk.", "Acquisition Time = 1.500 s", "Stop Reason = User stop"},
         {"Stop Reason = n.a."}},
        {"T3",
         [](CurveDescriptor& c) {
             // A submode's name depends on the mode: 0 is T3 Timed here and Internal Clk. in mode
             // 1.
             c.nMode = 3;
             c.nSubMode = 0;
             c.nStopReason = -13;
         },
         {"Measurement Mode = T3", "Submode = T3 Timed", "Stop Reason = Sync signal lost"},
         {}},
        {"TRES: wavelength and two places",
         [](CurveDescriptor& c) {
             // Submode 2 turns the first parameter into the wavelength and prints the other two
             // with two places, filled to five characters: " 2.25" with a blank, "-3.50" without.
             c.nSubMode = 2;
             c.fParam[0] = 532.5f;
             c.fParam[2] = -3.5f;
         },
         {"Submode = TRES", "Emission Wavelength = 532.50 nm", "Parameter 2 =  2.25", "Parameter 3 = -3.50"},
         {"Parameter 1"}},
        {"unknown stop reason and mode",
         [](CurveDescriptor& c) {
             c.nMode = 9;
             c.nSubMode = 4;
             c.nStopReason = 42;
         },
         {"Measurement Mode = 9", "Submode = 4", "Stop Reason = 42"},
         {}},
        {"a loaded file's odd numbers",
         [](CurveDescriptor& c) {
             c.dResolution = std::numeric_limits<double>::quiet_NaN();
             // The lowest int divided by 1000 is -2147483.648. In the lines below, a mask of -1
             // has all 32 bits set, and the channel plus one gives 2147483648, which does not fit
             // a 32-bit int, so the sum has to be made in a wider type.
             c.nTacq = -2147483647 - 1;
             c.Hardware.nEnabledMask = -1;
             c.nChannel = 2147483647;
             c.nIntegralCount = ~0ull;
         },
         {"Active Input Channels = 32", "Input Channel = 2147483648", "Acquisition Time = -2147483.648 s",
          "Integ. Count = 1.84e+19"},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CurveDescriptor c = ModelFCurve();
        r.edit(c);
        const QString text = PrintCurveInfo(c);
        ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
        // What must appear is looked up as a whole line, so "Submode = 4" would not pass on a line
        // "Submode = 42"; what must be absent is tested as a prefix of every line.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const char* p : r.present)
            EXPECT_TRUE(lines.contains(QString::fromLatin1(p))) << p << "\n" << text.toStdString();
        for (const char* a : r.absent)
            for (const QString& l : lines)
                EXPECT_FALSE(l.startsWith(QString::fromLatin1(a))) << l.toStdString();
    }
}

TEST(PrintPreviewText, PageNumbers)
{
    EXPECT_EQ(CNewPreview::PageNumberText(1, 1), QStringLiteral("Page 1"));
    EXPECT_EQ(CNewPreview::PageNumberText(2, 2), QStringLiteral("Pages 2-3"));
    EXPECT_EQ(CNewPreview::PageNumberText(3, 1), QStringLiteral("Page 3"));
}

// The text printout starts 250 device units from the page's corner and keeps the same
// margin on the far sides.
TEST(PrintEditTextLayout, LinesAndCharactersWithinTheMargins)
{
    struct Row {
        int w, h, lineHeight, charWidth;
        int chars, lines;
    } rows[] = {
        {9000, 13000, 100, 50, 170, 125}, // (9000 - 500) / 50, (13000 - 500) / 100
        {600, 700, 100, 50, 2, 2},
        {600, 599, 100, 50, 2, 0}, // no line fits: the caller refuses, nothing divides by it
        {500, 13000, 100, 50, 0, 125},
        {100, 100, 100, 50, 0, 0},
        {9000, 13000, 0, 0, 0, 0}, // a font without size
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " " << r.lineHeight << "/" << r.charWidth);
        // A side shorter than the two margins of 250 gives 0 and not a negative count: 100 - 500
        // would be -400. At a height of 599 the 99 units left are less than one line of 100.
        const EditTextLayout l = LayoutEditText(r.w, r.h, r.lineHeight, r.charWidth);
        EXPECT_EQ(l.charsPerLine, r.chars);
        EXPECT_EQ(l.linesPerPage, r.lines);
    }
}

} // namespace
