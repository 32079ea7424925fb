// The trace map and the curve details: descriptors to texts, then the window in the running
// program (rows, typed and stepped blocks, All, 0..7, the TRES mask, Clear and its refusals,
// the tick's refresh) and, end to end on the simulated board, an integration into blocks 0
// and 1 whose trace map and details read what the view shows.
#include "CCurveDetailsDlg.h"
#include "CTraceMapDlg.h"
#include "CommandTable.h"
#include "SpinButtons.h"
#include "Swatch.h"
#include "object_names.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace vdui;

namespace
{

// ---- descriptors to texts ----

CurveDescriptor Descriptor()
{
    // The braces set all fields to zero, and the tests rely on it: mode 0 and sub-mode 0 read as
    // "Interactive" and "Oscilloscope", and a recording time of 0 means there is none.
    CurveDescriptor d{};
    d.Hardware.nSyncDivider = 1;
    d.Hardware.nSyncTrigKind = 1;
    d.Hardware.nSyncLevel = -50;
    d.Hardware.nSyncZeroCrossOrEdge = 10;
    d.Hardware.nSyncOffset = -2000;
    d.Hardware.nInputChannels = 2;
    d.Hardware.nSerial = 42;
    // Seven bytes are the six digits and the terminating zero. The field holds eight, which one of
    // the edge cases fills completely.
    std::memcpy(d.Hardware.szPartNo, "930021", 7);
    d.Channel.nTrigKind = 1;
    d.Channel.nLevel = -100;
    d.Channel.nZeroCrossOrEdge = 20;
    d.Channel.nOffset = 300;
    // Channels are counted from 0 here and from 1 in the window, so this one reads "2 of 2".
    d.nChannel = 1;
    // In picoseconds; the window shows nanoseconds, 0.025.
    d.dResolution = 25;
    d.nOffset = 7;
    // The two times differ by a single millisecond, so a mix-up of the fields or a rounding to
    // fewer digits becomes visible as 1.500 s against 1.499 s.
    d.nTacq = 1500;
    d.nStopAfter = 1499;
    d.nStopReason = 0;
    d.nSyncRate = 20000000;
    d.nInputRate = 123456;
    d.nHistCountRate = 1000;
    // Larger than 32 bits can hold (4,294,967,295), so cutting the count short anywhere on the way
    // to the text would give something other than 1.23e+10.
    d.nIntegralCount = 12345678901ull;
    return d;
}

TEST(CurveDetails, DescriptorFieldsAsTheWindowShowsThem)
{
    // An array of exactly 18 characters without a terminating zero, as a fixed-width header field
    // has it. The length is passed along with it, and reading on until a zero would run past the
    // end.
    const char fileTime[18] = {'1', '8', '/', '1', '2', '/', '2', '6', ' ',
                               '0', '8', ':', '0', '0', ':', '0', '0', ' '};
    // Trace 3 and block 17 are different numbers, so the title shows whether the two arguments
    // were swapped.
    const CurveDetails t = DetailTextsOf(3, 17, Descriptor(), fileTime, sizeof fileTime);
    EXPECT_EQ(t.title, QStringLiteral(" Details for Display Trace 3  =  Curve in Memory Block 17"));
    struct Row {
        DetailField f;
        const char* label;
        const char* value;
    } rows[] = {
        {DetailField::SyncDivider, "Divider", "None"},
        {DetailField::SyncZeroCross, "CFD ZeroCross", "10 mV"},
        {DetailField::SyncLevel, "CFD Level", "-50 mV"},
        {DetailField::SyncOffset, "Offset", "-2000 ps"},
        {DetailField::Channel, "Channel", "2 of 2"},
        {DetailField::InputZeroCross, "CFD ZeroCross", "20 mV"},
        {DetailField::InputOffset, "Offset", "300 ps"},
        // No recording time: the header's text, all 18 characters of a field without an end.
        {DetailField::Recorded, "Recorded on", "18/12/26 08:00:00 "},
        {DetailField::Model, "Device  Model", "930021"},
        {DetailField::Serial, "Device S/N", "0042"},
        {DetailField::Resolution, "Resolution", "0.025 ns"},
        {DetailField::Offset, "Offset", "7 ns"},
        {DetailField::Mode, "Meas. Mode", "Interactive"},
        {DetailField::SubMode, "Sub-Mode", "Oscilloscope"},
        {DetailField::AcquTime, "Acqu. Time", "1.500 s"},
        {DetailField::StopAfter, "Stop After", "1.499 s"},
        {DetailField::StopReason, "Stop Reason", "Time over"},
        {DetailField::SyncRate, "Sync Rate", "2.00e+07/s"},
        {DetailField::InputRate, "Input Rate", "1.23e+05/s"},
        {DetailField::CountRate, "Count Rate", "1.00e+03/s"},
        {DetailField::TotalCount, "Total Count", "1.23e+10"},
    };
    for (const Row& r : rows) {
        // Names the row in the failure message. Labels such as "Offset" and "CFD ZeroCross" occur
        // more than once, so the value printed with it tells which row is meant.
        SCOPED_TRACE(r.label);
        EXPECT_EQ(t[r.f].label.toStdString(), r.label);
        EXPECT_EQ(t[r.f].value.toStdString(), r.value);
        EXPECT_TRUE(t[r.f].visible);
    }
    // Sub-mode 0: no parameters.
    EXPECT_FALSE(t[DetailField::Param1].visible);
    EXPECT_FALSE(t[DetailField::Param3].visible);
}

TEST(CurveDetails, EdgeCasesOfTheDescriptor)
{
    using F = DetailField;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case changes as little as it can in the common descriptor and looks at one field. The
    // resolution cases sit on both sides of a change of format: 9999 ps still has three decimals,
    // 9.999 ns, while 10000 ps is shown whole and padded to five characters. A stored NaN is shown
    // as zero and not as text.
    struct Case {
        const char* what;
        std::function<void(CurveDescriptor&)> set;
        F field;
        const char* label; // null: unchanged
        const char* value;
        bool visible;
    } cases[] = {
        {"divider 4", [](CurveDescriptor& d) { d.Hardware.nSyncDivider = 4; }, F::SyncDivider, nullptr, "4",
         true},
        {"sync edge trigger", [](CurveDescriptor& d) { d.Hardware.nSyncTrigKind = 2; }, F::SyncZeroCross,
         "Trigger Edge", "10", true},
        {"sync edge level", [](CurveDescriptor& d) { d.Hardware.nSyncTrigKind = 2; }, F::SyncLevel,
         "Trigger Level", "-50 mV", true},
        {"input edge trigger", [](CurveDescriptor& d) { d.Channel.nTrigKind = 2; }, F::InputZeroCross,
         "Trigger Edge", "20", true},
        {"9999 ps", [](CurveDescriptor& d) { d.dResolution = 9999; }, F::Resolution, nullptr, "9.999 ns",
         true},
        {"10000 ps", [](CurveDescriptor& d) { d.dResolution = 10000; }, F::Resolution, nullptr, "   10 ns",
         true},
        {"stored NaN resolution", [nan](CurveDescriptor& d) { d.dResolution = nan; }, F::Resolution, nullptr,
         "0.000 ns", true},
        {"continuous, external clock: time", [](CurveDescriptor& d) { d.nMode = 1, d.nSubMode = 1; },
         F::AcquTime, nullptr, "n.a.", true},
        {"continuous, external clock: stop after", [](CurveDescriptor& d) { d.nMode = 1, d.nSubMode = 1; },
         F::StopAfter, nullptr, "n.a.", true},
        {"continuous, external clock: reason", [](CurveDescriptor& d) { d.nMode = 1, d.nSubMode = 1; },
         F::StopReason, nullptr, "n.a.", true},
        {"continuous mode name", [](CurveDescriptor& d) { d.nMode = 1, d.nSubMode = 0; }, F::Mode, nullptr,
         "Continuous", true},
        {"continuous internal clock", [](CurveDescriptor& d) { d.nMode = 1, d.nSubMode = 0; }, F::SubMode,
         nullptr, "Internal Clk.", true},
        {"stop reason 3", [](CurveDescriptor& d) { d.nStopReason = 3; }, F::StopReason, nullptr,
         "Stop on error", true},
        {"stop reason -3", [](CurveDescriptor& d) { d.nStopReason = -3; }, F::StopReason, nullptr,
         "Stop on error", true},
        {"stop reason 5", [](CurveDescriptor& d) { d.nStopReason = 5; }, F::StopReason, nullptr, "Code 5",
         true},
        {"TRES wavelength", [](CurveDescriptor& d) { d.nSubMode = 2, d.fParam[0] = 532.5f; }, F::Param1,
         "Emission-WL", "532.50 nm", true},
        {"TRES parameter 3", [](CurveDescriptor& d) { d.nSubMode = 2, d.fParam[2] = 1.25f; }, F::Param3,
         "Parameter 3", " 1.25", true},
        {"other sub-mode", [](CurveDescriptor& d) { d.nSubMode = 3, d.fParam[1] = 2.5f; }, F::Param2,
         "Parameter 2", "  2.500", true},
        {"stored NaN parameter", [](CurveDescriptor& d) { d.nSubMode = 3, d.fParam[0] = NAN; }, F::Param1,
         "Parameter 1", "  0.000", true},
        {"integration hides parameters", [](CurveDescriptor& d) { d.nSubMode = 1; }, F::Param2, nullptr, "",
         false},
        // A part number filling its whole field ends with the field.
        {"unterminated part number",
         [](CurveDescriptor& d) { std::memcpy(d.Hardware.szPartNo, "ABCDEFGH", 8); }, F::Model, nullptr,
         "ABCDEFGH", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh descriptor for each case, so that no change carries over into the next one.
        CurveDescriptor d = Descriptor();
        c.set(d);
        // With a length of 0 there is no header text either, which is enough here because no case
        // looks at the recording time.
        const CurveDetails t = DetailTextsOf(0, 0, d, "", 0);
        // A null label means the case makes no statement about it. In the same way the text of a
        // hidden field is not compared below, as nobody gets to see it.
        if (c.label) {
            EXPECT_EQ(t[c.field].label.toStdString(), c.label);
        }
        EXPECT_EQ(t[c.field].visible, c.visible);
        if (c.visible) {
            EXPECT_EQ(t[c.field].value.toStdString(), c.value);
        }
    }
}

TEST(CurveDetails, ARecordingTimeShowsAsLocalDateAndTime)
{
    CurveDescriptor d = Descriptor();
    d.tRecorded = 1766044800; // a Friday in December 2026
    // A header text is passed as well, to show that a recording time in the descriptor takes
    // precedence over it. The 11 is its length.
    const CurveDetails t = DetailTextsOf(0, 0, d, "header time", 11);
    // The digits themselves are not compared, because local time depends on the time zone of the
    // machine that runs the test.
    const QString v = t[DetailField::Recorded].value;
    EXPECT_NE(v, QStringLiteral("header time"));
    EXPECT_TRUE(v.contains(QStringLiteral("      "))) << v.toStdString(); // date, six blanks, time
}

// ---- the window in the running program ----

class TraceMapRun : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        // A failed ASSERT in the base class returns from the base function only. Without the check
        // after it, the loop would go on with a document that may never have been set up.
        StartedProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // Trace i shows block i and is visible. The tests change single entries from this known
        // state and expect it for the rest.
        for (int i = 0; i < kDisplayTraces; ++i)
            h->m_DispCurves[i] = {i, 1};
    }
    CTraceMapDlg* Open()
    {
        // Goes through the program's command, as the menu does, and then asks the view for the
        // window. The result is null if there is none or it has another class, so callers check it
        // first.
        run->Frame()->OnCommand(kIdTraceMap);
        return dynamic_cast<CTraceMapDlg*>(view->TraceMapWindow());
    }
    // A valid curve in block b with one peak.
    void PutCurve(int b, std::uint32_t peak, int at, double resolution = 25)
    {
        // Allocates a buffer only if the block has none, with new[] to match the delete[] used on
        // these buffers elsewhere. An existing one is reused and cleared, so counts from earlier
        // contents cannot form a second peak.
        if (!h->m_pBins[b]) h->m_pBins[b] = new std::uint32_t[kHistoBins]();
        std::fill(h->m_pBins[b], h->m_pBins[b] + kHistoBins, 0u);
        h->m_pBins[b][at] = peak;
        // The following bin gets half the peak, which makes the curve two bins wide at half
        // height. The peak should be even, as an odd one is rounded down to just under half, and
        // the position must leave room for one more bin.
        h->m_pBins[b][at + 1] = peak / 2;
        h->m_Curves[b].nBins = kHistoBins;
        h->m_Curves[b].dResolution = resolution;
        h->m_CurveValid[b].bValid = 1;
    }
    void Type(QLineEdit* edit, const QString& text)
    {
        // With the old text selected, the first key replaces it. Key events count as edits by the
        // user, unlike setText, and that is the difference the window has to make.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(TraceMapRun, RowsMirrorTheDocumentAndItsPeaks)
{
    // Set up before the window opens, since opening it reads the mapping, the colours and the
    // curves. Traces 1 and 2 share block 3, one shown and one hidden, so any difference between
    // their rows comes from the show flag alone.
    PutCurve(3, 1000, 40, 100);
    h->m_DispCurves[1] = {3, 1};
    h->m_DispCurves[2] = {3, 0};
    h->m_DispCurves[5] = {700, 1}; // stored out of range: the default block
    h->m_TraceColor[1] = {10, 20, 30};
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->windowTitle(), QStringLiteral("Valdorix Trace Mapping"));
    EXPECT_EQ(map->BlockEdit(1)->text(), QStringLiteral("3"));
    EXPECT_EQ(map->BlockEdit(5)->text(), QStringLiteral("5"));
    // Opening the map corrects the document as well as the field: 700 lies above the last block,
    // 511, and trace 5 goes back to block 5.
    EXPECT_EQ(h->m_DispCurves[5].nMapTo, 5);
    EXPECT_TRUE(map->ShowBox(1)->isChecked());
    EXPECT_FALSE(map->ShowBox(2)->isChecked());
    EXPECT_EQ(map->RowSwatch(1)->Colour(), QColor(10, 20, 30));
    // Row 1 shows block 3: its readouts, and its buttons while the block is valid.
    EXPECT_EQ(map->Readout(1, 0)->text(), QStringLiteral("100"));
    EXPECT_EQ(map->Readout(1, 1)->text(), QStringLiteral("      1000"));
    EXPECT_EQ(map->Readout(1, 2)->text(), QStringLiteral("  4.050")); // (40 + 0.5) x 0.1 ns
    EXPECT_EQ(map->Readout(1, 3)->text(), QStringLiteral("  0.200")); // two bins at half or more
    EXPECT_TRUE(map->ViewButton(1)->isEnabled());
    EXPECT_TRUE(map->ClearButton(1)->isEnabled());
    // A hidden row has empty readouts; a row without a valid curve no buttons.
    EXPECT_EQ(map->Readout(2, 1)->text(), QString());
    EXPECT_FALSE(map->ViewButton(0)->isEnabled());
    EXPECT_FALSE(map->ClearButton(0)->isEnabled());
    // A second command activates the same window.
    run->Frame()->OnCommand(kIdTraceMapView);
    // Comparing the addresses proves that it is the same window and not a new one with the same
    // contents. This command has another number than the one in Open.
    EXPECT_EQ(view->TraceMapWindow(), map);
}

TEST_F(TraceMapRun, TypedAndSteppedBlocksApplyProgramWritesDoNot)
{
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    // The window's own writes are no edits.
    map->BlockEdit(2)->setText(QStringLiteral("9"));
    EXPECT_EQ(h->m_DispCurves[2].nMapTo, 2);
    // Brings the field back in line with the document, so that the typing below starts from block
    // 2 and not from the 9.
    map->UpdateControls(true);
    // Typing applies each number as it forms.
    Type(map->BlockEdit(2), QStringLiteral("60"));
    EXPECT_EQ(h->m_DispCurves[2].nMapTo, 60);
    // Above 511: the range message, the last valid block stays.
    QTest::keyClicks(map->BlockEdit(2), QStringLiteral("0"));
    EXPECT_EQ(h->m_DispCurves[2].nMapTo, 60);
    // Stops here if there is no message, because last() must not be called on an empty list.
    ASSERT_FALSE(run->MessageTexts().isEmpty());
    EXPECT_EQ(run->MessageTexts().last(), QStringLiteral("Please enter an integer between 0 and 511."));
    // A text that is no number yet is ignored.
    const int shown = run->MessageTexts().size();
    // A lone minus is the beginning of a number that is out of range, but not a number yet. The
    // message count taken before shows that the user is not interrupted while still typing.
    Type(map->BlockEdit(3), QStringLiteral("-"));
    EXPECT_EQ(h->m_DispCurves[3].nMapTo, 3);
    EXPECT_EQ(run->MessageTexts().size(), shown);
    map->UpdateControls(true);
    // The arrows step and apply, within 0..511.
    QTest::mouseClick(map->findChild<SpinButtons*>(QLatin1String(names::kTraceBlockSpin[4]))->Up(),
                      Qt::LeftButton);
    EXPECT_EQ(h->m_DispCurves[4].nMapTo, 5);
    // Block 0 is the lower end: stepping down leaves both the document and the field at 0 instead
    // of wrapping round or showing -1.
    map->OnBlockStep(0, -1);
    EXPECT_EQ(h->m_DispCurves[0].nMapTo, 0);
    EXPECT_EQ(map->BlockEdit(0)->text(), QStringLiteral("0"));
}

TEST_F(TraceMapRun, ShowBoxesAllIdentityAndTheScanMask)
{
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    // SetUp left all traces visible, so one click turns trace 6 off and gives the All button
    // something to restore.
    map->ShowBox(6)->click();
    EXPECT_EQ(h->m_DispCurves[6].bShow, 0);
    QTest::mouseClick(map->findChild<QPushButton*>(QLatin1String(names::kTraceAll)), Qt::LeftButton);
    for (int i = 0; i < kDisplayTraces; ++i)
        EXPECT_EQ(h->m_DispCurves[i].bShow, 1) << i;

    // 0..7 over other blocks: one apply at the end, so no edit's change of the way applies
    // a half-written mapping.
    for (int i = 0; i < kDisplayTraces; ++i)
        h->m_DispCurves[i].nMapTo = 100 + i;
    view->ApplyTraceMapping();
    int updates = 0;
    // Connected after that apply, so its update is not counted. A handler that applied the mapping
    // after every single field would give more than one update here.
    QObject::connect(view, &CValdorixView::Updated, [&updates](QRect) { ++updates; });
    QTest::mouseClick(map->findChild<QPushButton*>(QLatin1String(names::kTraceIdentity)), Qt::LeftButton);
    EXPECT_EQ(updates, 1);
    for (int i = 0; i < kDisplayTraces; ++i)
        EXPECT_EQ(h->m_DispCurves[i].nMapTo, i) << i;

    // The TRES scan: trace 0 alone at its start, all at its end, each mapped to its own block.
    h->m_DispCurves[3].nMapTo = 30;
    view->ApplyTraceMapping();
    // Bit i of the mask stands for trace i: 1 leaves trace 0 alone, and 0xFF further down shows
    // all eight.
    view->SetTraceShownMask(1);
    for (int i = 0; i < kDisplayTraces; ++i) {
        EXPECT_EQ(h->m_DispCurves[i].bShow, i == 0 ? 1 : 0) << i;
        EXPECT_EQ(h->m_DispCurves[i].nMapTo, i) << i;
    }
    view->SetTraceShownMask(0xFF);
    for (int i = 0; i < kDisplayTraces; ++i)
        EXPECT_EQ(h->m_DispCurves[i].bShow, 1) << i;
}

TEST_F(TraceMapRun, ClearAsksRechecksAndMarksTheDocumentUnsaved)
{
    PutCurve(4, 500, 10);
    h->m_DispCurves[1] = {4, 1};
    // Clears the flag before the first question, so a later change of it can be put down to
    // deleting the block.
    run->Doc()->SetModifiedFlag(false);
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->ClearButton(1)->isEnabled());

    // Cancel: nothing changes.
    run->services.messages.Push(vdcore::kIdCancel);
    map->DeleteBlock(1);
    EXPECT_EQ(run->MessageTexts().last(), QStringLiteral("Really delete block 4?"));
    EXPECT_EQ(h->m_CurveValid[4].bValid, 1);
    EXPECT_EQ(h->m_pBins[4][10], 500u);
    EXPECT_FALSE(run->Doc()->IsModified());

    // The block stops being valid while the question is open: nothing is written.
    vdui::ScriptedMessageBoxes::Answer gone;
    gone.result = vdcore::kIdOk;
    // Runs while the question is on the screen, as a change from elsewhere in the program could.
    // The handler therefore has to check the block again after the answer, and an OK alone is not
    // enough to clear it.
    gone.whileOpen = [this] { h->m_CurveValid[4].bValid = 0; };
    run->services.messages.Push(gone);
    map->DeleteBlock(1);
    EXPECT_EQ(h->m_pBins[4][10], 500u);
    EXPECT_FALSE(run->Doc()->IsModified());
    // Although nothing was deleted, the row has to take note that its block is no longer valid.
    EXPECT_FALSE(map->ClearButton(1)->isEnabled());

    // OK: the block empties, its resolution goes, the readouts follow, the document is unsaved.
    h->m_CurveValid[4].bValid = 1;
    map->UpdateControls(true);
    run->services.messages.Push(vdcore::kIdOk);
    map->DeleteBlock(1);
    EXPECT_EQ(h->m_CurveValid[4].bValid, 0);
    // The buffer still exists and is read here: deleting sets the counts to zero but does not free
    // the memory.
    EXPECT_EQ(h->m_pBins[4][10], 0u);
    EXPECT_EQ(h->m_Curves[4].dResolution, 0.0);
    EXPECT_TRUE(run->Doc()->IsModified());
    EXPECT_FALSE(map->ClearButton(1)->isEnabled());
    // The trace is still shown, so its count reads 0, right-aligned to ten characters, and not the
    // empty text of a hidden row.
    EXPECT_EQ(map->Readout(1, 1)->text(), QStringLiteral("         0"));
}

TEST_F(TraceMapRun, ClearOfACurveWithoutBinsOrOfABlockBeingMeasured)
{
    // A loaded curve of 0 bins has no buffer.
    delete[] h->m_pBins[7];
    h->m_pBins[7] = nullptr;
    h->m_Curves[7].nBins = 0;
    h->m_Curves[7].dResolution = 25;
    h->m_CurveValid[7].bValid = 1;
    h->m_DispCurves[2] = {7, 1};
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    run->services.messages.Push(vdcore::kIdOk);
    map->DeleteBlock(2);
    // The block can be cleared without a buffer to write to: it loses its validity and its
    // resolution, and no buffer is created for it.
    EXPECT_EQ(h->m_CurveValid[7].bValid, 0);
    EXPECT_EQ(h->m_pBins[7], nullptr);
    EXPECT_EQ(h->m_Curves[7].dResolution, 0.0);

    // A running integration fills blocks 0 and 1: Clear of block 1 is refused, unasked.
    ASSERT_TRUE(run->StartIntegration(60000));
    // Made valid by hand, so that the refusal can be due to the measurement alone and not to a
    // block with nothing to clear.
    h->m_CurveValid[1].bValid = 1;
    h->m_DispCurves[3] = {1, 1};
    map->UpdateControls(true);
    const int before = run->MessageTexts().size();
    map->DeleteBlock(3);
    // Exactly one message, the refusal itself. No answer was put in the queue, since the question
    // must not be asked at all.
    ASSERT_EQ(run->MessageTexts().size(), before + 1);
    EXPECT_EQ(run->MessageTexts().last(), QStringLiteral("Block 1 is being measured."));
    EXPECT_EQ(h->m_CurveValid[1].bValid, 1);
    // Ends the long run here, so that it is not still going when the fixture is taken down.
    view->EndMeasurementNow(1);
}

TEST_F(TraceMapRun, DetailsRunModallyWithTheBlocksDescriptor)
{
    PutCurve(9, 100, 5);
    h->m_Curves[9].nStopReason = 1;
    h->m_DispCurves[4] = {9, 1};
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    QString title, reason;
    // Runs in place of the user while the details are open and copies the texts out, as the dialog
    // need not exist after the click returns. A dialog of another class leaves the texts empty,
    // and the comparisons below then fail.
    run->services.dialogs.Push([&](QDialog& d) {
        auto* details = dynamic_cast<CCurveDetailsDlg*>(&d);
        if (details) {
            title = details->windowTitle();
            reason = details->Value(DetailField::StopReason);
        }
        return QDialog::Accepted;
    });
    // Trace 4 shows block 9, so title and stop reason must come from the block behind the row and
    // not from block 4.
    QTest::mouseClick(map->ViewButton(4), Qt::LeftButton);
    ASSERT_FALSE(run->services.dialogs.shown.empty());
    EXPECT_EQ(run->services.dialogs.shown.back(), QLatin1String(names::kCurveDetails));
    EXPECT_EQ(title, QStringLiteral(" Details for Display Trace 4  =  Curve in Memory Block 9"));
    EXPECT_EQ(reason, QStringLiteral("User stop"));
}

// ---- end to end ----

TEST_F(TraceMapRun, IntegrationIntoBlocksZeroAndOneReadsAsTheViewShowsIt)
{
    // Opened before the run, so the values compared below can have got there only by the refreshes
    // during it.
    CTraceMapDlg* map = Open();
    ASSERT_NE(map, nullptr);
    h->m_nRateChannel = 0; // the view's readouts show the first input, block 0
    ASSERT_TRUE(run->StartIntegration(600));
    ASSERT_TRUE(run->RunToEnd(20000));
    // The tick that ended the run refreshed the open map.
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        ASSERT_EQ(h->m_CurveValid[b].bValid, 1);
        // The expected texts are worked out from the bins as they are after the run. A map that
        // stopped refreshing before the last counts arrived would show older numbers.
        const PeakTexts want =
            PeakTextsOf(PeakOfCurve(h->m_pBins[b], h->m_Curves[b].nBins, h->m_Curves[b].dResolution));
        // Makes sure that something was measured; otherwise two empty curves would agree with each
        // other and the comparison would prove nothing. The text is padded, hence the trim before
        // the conversion.
        EXPECT_GT(want.count.trimmed().toUInt(), 10u);
        EXPECT_EQ(map->Readout(b, 1)->text(), want.count);
        EXPECT_EQ(map->Readout(b, 2)->text(), want.time);
        EXPECT_EQ(map->Readout(b, 3)->text(), want.fwhm);
        EXPECT_TRUE(map->ViewButton(b)->isEnabled());
    }
    // Block 0 is what the view's own readouts show (the first input).
    view->UpdateRateFields();
    // Readouts 4, 5 and 6 of the view are the peak count, its time and its width. The count is
    // compared as text without padding and the other two as numbers, so the two windows may differ
    // in their spacing.
    EXPECT_EQ(map->Readout(0, 1)->text().trimmed(), view->ReadoutText(4).trimmed());
    EXPECT_DOUBLE_EQ(map->Readout(0, 2)->text().toDouble(), view->ReadoutText(5).toDouble());
    EXPECT_DOUBLE_EQ(map->Readout(0, 3)->text().toDouble(), view->ReadoutText(6).toDouble());
    // The details of block 1: the second input of the board, ended by time.
    QString channel, reason, resolution;
    run->services.dialogs.Push([&](QDialog& d) {
        if (auto* details = dynamic_cast<CCurveDetailsDlg*>(&d)) {
            channel = details->Value(DetailField::Channel);
            reason = details->Value(DetailField::StopReason);
            resolution = details->Value(DetailField::Resolution);
        }
        return QDialog::Accepted;
    });
    // Opens the details for row 1, which reports the second channel as "2 of 2", counted from 1.
    map->ShowCurveInfo(1);
    EXPECT_EQ(channel, QStringLiteral("2 of 2"));
    EXPECT_EQ(reason, QStringLiteral("Time over"));
    // Uses the format for resolutions below 10000 ps, with the picoseconds of the curve turned
    // into nanoseconds by the factor 0.001.
    EXPECT_EQ(resolution, QString::asprintf("%5.3f ns", h->m_Curves[1].dResolution * 0.001));
}

} // namespace
