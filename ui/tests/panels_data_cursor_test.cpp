// The data cursor: its key rules, the reference's hold, the nearest point and the arrows over
// ties, ends and empty traces, the readouts' extremes; then the window and the view's cursor in
// the running program (trace edit and arrows, clicks, Shift and CapsLock, hidden traces, the
// crosses' pixels, closing at Start) and, end to end on the simulated board, the cursor at the
// peak of a measured curve reading the view's peak.
#include "CDataCursorDlg.h"
#include "CommandTable.h"
#include "SpinButtons.h"
#include "Swatch.h"
#include "TraceCursorRules.h"
#include "object_names.h"
#include "scripted_keyboard.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace vdui;

namespace
{

// ---- rules ----

TEST(CursorRules, ShiftAndCapsLockTakeAndReleaseTheLock)
{
    enum Ev { CapsOn, CapsDown, ShiftDown, ShiftUp, OtherDown };
    struct Case {
        const char* what;
        std::vector<Ev> events;
        bool lock, capsMode, frozen;
    } cases[] = {
        {"shift held", {ShiftDown}, true, false, true},
        {"shift released", {ShiftDown, ShiftUp}, false, false, false},
        {"CapsLock on", {CapsOn}, true, true, true},
        {"CapsLock pressed", {CapsDown}, true, true, true},
        {"CapsLock lock outlives a shift release", {CapsDown, ShiftUp}, true, true, true},
        {"shift ends the CapsLock lock", {CapsDown, ShiftDown}, false, false, false},
        {"CapsLock again while its lock holds", {CapsDown, CapsDown}, true, true, true},
        {"CapsLock while shift holds", {ShiftDown, CapsDown}, true, true, true},
        {"other keys change nothing", {OtherDown}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CursorLock s;
        for (Ev e : c.events) {
            switch (e) {
            case CapsOn:
                CursorCapsOn(s);
                break;
            case CapsDown:
                CursorKeyDown(s, CursorKey::CapsLock);
                break;
            case ShiftDown:
                CursorKeyDown(s, CursorKey::Shift);
                break;
            case ShiftUp:
                CursorKeyUp(s, CursorKey::Shift);
                break;
            case OtherDown:
                CursorKeyDown(s, CursorKey::Other);
                break;
            }
        }
        EXPECT_EQ(s.lock, c.lock);
        EXPECT_EQ(s.capsMode, c.capsMode);
        EXPECT_EQ(s.frozen, c.frozen);
    }
}

TEST(CursorRules, TheReferenceHoldsFromTheSecondLockedMove)
{
    CursorPoints p;
    p.clicked = true;
    const int moves[] = {10, 20, 30, 40};
    std::vector<int> refs;
    for (int m : moves) {
        TakeReference(p, true);
        refs.push_back(p.reference);
        p.current = m;
    }
    // The first locked move takes the point current when the lock began; it stays.
    EXPECT_EQ(refs, (std::vector<int>{0, 0, 0, 0}));
    p.current = 50;
    TakeReference(p, true);
    EXPECT_EQ(p.reference, 0);
    TakeReference(p, false);
    EXPECT_EQ(p.reference, 50);
    EXPECT_EQ(p.lockClicks, 0);
}

// A cache of one trace with the points given from index `first` on.
std::unique_ptr<PlotTraceCache[]> Cache(int first, const std::vector<PlotPoint>& points)
{
    auto cache = std::make_unique<PlotTraceCache[]>(kDisplayTraces);
    for (int t = 0; t < kDisplayTraces; ++t)
        cache[t].nFirstIndex = -1, cache[t].nPoints = 0;
    cache[2].nFirstIndex = first;
    cache[2].nPoints = static_cast<int>(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        cache[2].Points[first + i] = points[i];
        cache[2].Counts[first + i] = static_cast<std::int32_t>(100 + i);
        cache[2].Values[first + i] = static_cast<float>(first + i);
    }
    return cache;
}

TEST(CursorRules, NearestPointAndArrowsOverTiesEndsAndEmptyTraces)
{
    // Indices 5..9; 6 and 7 lie on the same pixel, 8 as far from (20, 0) as 6.
    const auto cache = Cache(5, {{0, 0}, {10, 0}, {10, 0}, {30, 0}, {40, 0}});
    const CursorRange r = CacheRange(cache.get(), 2);
    ASSERT_FALSE(r.Empty());
    EXPECT_EQ(r.first, 5);
    EXPECT_EQ(r.end, 10);
    struct Case {
        const char* what;
        int current, flags;
        QPoint click;
        int want;
    } cases[] = {
        {"click on a tie: the earliest", 9, kCursorClick, {10, 3}, 6},
        {"equally near before and after: the earlier", 9, kCursorClick, {20, 0}, 6},
        {"shift click", 9, kCursorShiftClick, {41, 1}, 9},
        {"ctrl click does not move", 7, kCursorClick | 8, {0, 0}, 7},
        {"left arrow", 7, kCursorLeftArrow, {}, 6},
        {"left arrow at the first point", 5, kCursorLeftArrow, {}, 5},
        {"right arrow at the last point", 9, kCursorRightArrow, {}, 9},
        {"right arrow from a stale index past the end", 300, kCursorRightArrow, {}, 9},
        {"left arrow from a stale index before the start", 0, kCursorLeftArrow, {}, 5},
        {"left arrow from a stale index past the end", 300, kCursorLeftArrow, {}, 8},
        {"right arrow from a stale index before the start", 0, kCursorRightArrow, {}, 6},
        {"a click far beyond every point keeps the clamped index", 200, kCursorClick, {200000000, 0}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MovedIndex(cache.get(), 2, r, c.current, c.flags, c.click), c.want);
    }
    // A trace the plot did not draw has no range and no nearest point.
    EXPECT_TRUE(CacheRange(cache.get(), 3).Empty());
    EXPECT_EQ(NearestPoint(cache.get(), 3, {0, 0}), -1);
    EXPECT_TRUE(CacheRange(nullptr, 2).Empty());
}

TEST(CursorRules, ReadoutsOfTheCountExtremesAndBothTimeFormats)
{
    struct Case {
        const char* what;
        std::uint32_t refCount;
        float refTime;
        bool frozen;
        double resolution;
        std::uint32_t c;
        float t;
        CursorTexts want;
        std::uint32_t refAfter;
    } cases[] = {
        {"a step up", 10, 1.0f, false, 25, 15, 1.5f, {" 1.500", "15", " 1.000", "10", " 0.500", "5"}, 15},
        {"a step down", 15, 1.5f, false, 25, 10, 1.0f, {" 1.000", "10", " 1.500", "15", " 0.500", "5"}, 10},
        {"from 0 to the top of 32 bits",
         0,
         0.0f,
         false,
         25,
         4294967295u,
         2.0f,
         {" 2.000", "4294967295", " 0.000", "0", " 2.000", "4294967295"},
         4294967295u},
        {"from the top of 32 bits to 0",
         4294967295u,
         2.0f,
         false,
         25,
         0,
         0.0f,
         {" 0.000", "0", " 2.000", "4294967295", " 2.000", "4294967295"},
         0},
        {"frozen: the reference stays",
         7,
         3.0f,
         true,
         25,
         9,
         4.0f,
         {" 4.000", "9", " 3.000", "7", " 1.000", "2"},
         7},
        {"999 ps: three decimals",
         0,
         0.0f,
         false,
         999,
         1,
         12.25f,
         {"12.250", "1", " 0.000", "0", "12.250", "1"},
         1},
        {"1000 ps: none",
         0,
         0.0f,
         false,
         1000,
         1,
         12.0f,
         {"       12", "1", "        0", "0", "       12", "1"},
         1},
        {"stored NaN resolution: three decimals",
         0,
         0.0f,
         false,
         std::nan(""),
         1,
         1.0f,
         {" 1.000", "1", " 0.000", "0", " 1.000", "1"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CursorReference ref{c.refCount, c.refTime};
        const CursorTexts t = CursorValueTexts(ref, c.frozen, c.resolution, c.c, c.t);
        EXPECT_EQ(t.x1, c.want.x1);
        EXPECT_EQ(t.y1, c.want.y1);
        EXPECT_EQ(t.x2, c.want.x2);
        EXPECT_EQ(t.y2, c.want.y2);
        EXPECT_EQ(t.dx, c.want.dx);
        EXPECT_EQ(t.dy, c.want.dy);
        EXPECT_EQ(ref.count, c.refAfter);
    }
}

// ---- the window and the view's cursor in the running program ----

class CursorRun : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        StartedProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // A curve in block 5 with a ramp and a peak, shown by traces 0 and 3; trace 3 is the
        // one mapped to the current block.
        if (!h->m_pBins[5]) h->m_pBins[5] = new std::uint32_t[kHistoBins]();
        for (int b = 0; b < kHistoBins; ++b)
            h->m_pBins[5][b] = 10 + b / 20;
        h->m_pBins[5][200] = 5000;
        h->m_Curves[5].nBins = kHistoBins;
        h->m_Curves[5].dResolution = 25;
        h->m_CurveValid[5].bValid = 1;
        for (int i = 0; i < kDisplayTraces; ++i)
            h->m_DispCurves[i] = {i, 0};
        h->m_DispCurves[0] = {5, 1};
        h->m_DispCurves[3] = {5, 1};
        h->m_nActiveCurve = 5;
        h->m_TraceColor[3] = {200, 0, 0};
        // 10 ns over the plot: more than a pixel a bin, so that every point has its own pixel.
        h->m_nTimeAxisFrom = 0;
        h->m_nTimeAxisTo = 10;
        h->m_bDispLog = 0;
        h->m_nCountAxisFrom = 0;
        h->m_nCountAxisTo = 10000;
        h->m_bAxisRefit = 1;
        run->Doc()->SetModifiedFlag(true);
        Paint();
    }
    // Paints the plot (which fills the trace cache) and returns its pixels.
    QImage Paint() { return view->PlotFrame()->grab().toImage(); }
    CDataCursorDlg* Open()
    {
        EXPECT_TRUE(run->Frame()->Commands().IsEnabled(kIdDataCursor));
        run->Frame()->OnCommand(kIdDataCursor);
        auto* c = dynamic_cast<CDataCursorDlg*>(view->DataCursorWindow());
        Paint(); // the first paint draws the cross at the centre
        return c;
    }
    // A left click on point i of trace t, with the modifiers.
    void ClickPoint(int t, int i, Qt::KeyboardModifiers mods = {})
    {
        PlotPoint p;
        h->GetTracePoint(p, t, i);
        QTest::mouseClick(view->PlotFrame(), Qt::LeftButton, mods, view->PlotOrigin() + QPoint(p.x, p.y));
    }
    QString V(CDataCursorDlg* c, CDataCursorDlg::Field f) { return c->Value(f); }
};

TEST_F(CursorRun, OpensOnTheCurrentBlocksTraceAndTakesTracesTypedOrStepped)
{
    // Only for data measured or loaded.
    run->Doc()->SetModifiedFlag(false);
    run->Doc()->m_bLoaded = 0;
    EXPECT_FALSE(run->Frame()->Commands().IsEnabled(kIdDataCursor));
    run->Doc()->SetModifiedFlag(true);
    CDataCursorDlg* c = Open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->CursorTrace(), 0); // trace 0 shows block 5 too, and comes first
    EXPECT_EQ(c->TraceEdit()->text(), QStringLiteral("0"));
    EXPECT_EQ(V(c, CDataCursorDlg::kX1), QStringLiteral("----"));
    EXPECT_EQ(c->TraceSwatch()->Colour(),
              QColor(h->m_TraceColor[0].r, h->m_TraceColor[0].g, h->m_TraceColor[0].b));

    // Typing 3 applies trace 3 and its colour; 9 gives the range message, then trace 7,
    // hidden, so the swatch shows the button face.
    c->TraceEdit()->selectAll();
    QTest::keyClicks(c->TraceEdit(), QStringLiteral("3"));
    EXPECT_EQ(c->CursorTrace(), 3);
    EXPECT_EQ(c->TraceSwatch()->Colour(), QColor(200, 0, 0));
    c->TraceEdit()->selectAll();
    QTest::keyClicks(c->TraceEdit(), QStringLiteral("9"));
    EXPECT_EQ(run->MessageTexts().last(), QStringLiteral("Please enter an integer between 0 and 7."));
    EXPECT_EQ(c->CursorTrace(), 7);
    EXPECT_EQ(c->TraceEdit()->text(), QStringLiteral("7"));
    EXPECT_EQ(c->TraceSwatch()->Colour(), view->palette().color(QPalette::Button));
    // The arrow at 7 beeps and stays; down steps.
    auto* spin = c->findChild<SpinButtons*>(QLatin1String(names::kCursorTraceSpin));
    ASSERT_NE(spin, nullptr);
    QTest::mouseClick(spin->Up(), Qt::LeftButton);
    EXPECT_EQ(c->CursorTrace(), 7);
    EXPECT_EQ(run->services.beeps.beeps.size(), 1u);
    QTest::mouseClick(spin->Down(), Qt::LeftButton);
    EXPECT_EQ(c->CursorTrace(), 6);
    EXPECT_EQ(run->services.beeps.beeps.size(), 1u);
    // A second command activates the same window.
    run->Frame()->OnCommand(kIdDataCursor);
    EXPECT_EQ(view->DataCursorWindow(), c);
}

TEST_F(CursorRun, ClicksArrowsAndTheShiftHeldReference)
{
    CDataCursorDlg* c = Open();
    ASSERT_NE(c, nullptr);
    const int first = h->GetTraceFirstIndex(0), end = h->GetTraceEndIndex(0);
    ASSERT_GE(first, 0);
    ASSERT_GT(end, 300);
    ClickPoint(0, 200);
    EXPECT_EQ(view->CursorState().current, 200);
    EXPECT_EQ(V(c, CDataCursorDlg::kY1), QStringLiteral("5000"));
    EXPECT_EQ(V(c, CDataCursorDlg::kX1), QString::asprintf("%6.3f", double(h->GetTraceValue(0, 200))));
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(view->CursorState().current, 201);
    EXPECT_EQ(V(c, CDataCursorDlg::kY2), QStringLiteral("5000")); // the previous point
    EXPECT_EQ(V(c, CDataCursorDlg::kDy), QString::number(5000 - h->GetTraceCount(0, 201)));

    // Shift down at 201, three clicks: the reference stays at 201.
    QTest::keyPress(view, Qt::Key_Shift);
    EXPECT_TRUE(view->CursorLockState().lock);
    EXPECT_TRUE(c->Frozen());
    for (int i : {250, 260, 270}) {
        ClickPoint(0, i, Qt::ShiftModifier);
        EXPECT_EQ(view->CursorState().current, i);
        EXPECT_EQ(view->CursorState().reference, 201);
        EXPECT_EQ(V(c, CDataCursorDlg::kY2), QString::number(h->GetTraceCount(0, 201)));
    }
    // Released: the reference is the previous point again.
    QTest::keyRelease(view, Qt::Key_Shift);
    EXPECT_FALSE(c->Frozen());
    ClickPoint(0, 200);
    EXPECT_EQ(view->CursorState().reference, 270);
    // Arrows stop at the ends of the cached range.
    ClickPoint(0, first);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(view->CursorState().current, first);
    ClickPoint(0, end - 1);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(view->CursorState().current, end - 1);
}

TEST_F(CursorRun, CapsLockFreezesTheReferenceOnEveryClick)
{
    ScriptedKeyboard keyboard;
    CDataCursorDlg* c = Open();
    ASSERT_NE(c, nullptr);
    ClickPoint(0, 100);
    keyboard.capsLock = true;
    for (int i : {110, 120, 130}) {
        ClickPoint(0, i);
        EXPECT_TRUE(view->CursorLockState().capsMode);
        EXPECT_TRUE(c->Frozen());
        EXPECT_EQ(view->CursorState().reference, 100);
    }
    EXPECT_EQ(V(c, CDataCursorDlg::kY2), QString::number(h->GetTraceCount(0, 100)));
}

TEST_F(CursorRun, HiddenAndEmptyTracesMoveNothing)
{
    CDataCursorDlg* c = Open();
    ASSERT_NE(c, nullptr);
    ClickPoint(0, 150);
    const QString y1 = V(c, CDataCursorDlg::kY1);
    // Trace 0 hidden: click and arrow alike give the message and leave the point.
    h->m_DispCurves[0].bShow = 0;
    for (int round = 0; round < 2; ++round) {
        const int shown = run->MessageTexts().size();
        if (round == 0)
            QTest::mouseClick(view->PlotFrame(), Qt::LeftButton, {}, view->PlotOrigin() + QPoint(5, 5));
        else
            QTest::keyClick(view, Qt::Key_Right);
        ASSERT_EQ(run->MessageTexts().size(), shown + 1);
        EXPECT_EQ(
            run->MessageTexts().last(),
            QStringLiteral("The Curve you selected is not enabled!\nUse the Trace Map Dialog \"Show\"."));
        EXPECT_EQ(view->CursorState().current, 150);
        EXPECT_EQ(V(c, CDataCursorDlg::kY1), y1);
        EXPECT_EQ(c->TraceSwatch()->Colour(), view->palette().color(QPalette::Button));
    }
    // Shown again but with nothing in the plot's range: the readouts clear, nothing moves.
    h->m_DispCurves[0].bShow = 1;
    h->m_nTimeAxisFrom = 5000;
    h->m_nTimeAxisTo = 6000;
    h->m_bAxisRefit = 1;
    Paint();
    ASSERT_TRUE(CacheRange(h->m_pPlotCache, 0).Empty());
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(view->CursorState().current, 150);
    EXPECT_EQ(V(c, CDataCursorDlg::kY1), QStringLiteral("----"));
    EXPECT_EQ(V(c, CDataCursorDlg::kDy), QStringLiteral("----"));
}

TEST_F(CursorRun, CrossesInGreyBlackAndDarkRed)
{
    const QPoint o = view->PlotOrigin();
    auto pointAt = [this, &o](int i) {
        PlotPoint p;
        h->GetTracePoint(p, 0, i);
        return o + QPoint(p.x, p.y);
    };
    // Right after opening: a black cross at the centre of the plot area, drawn once.
    run->Frame()->OnCommand(kIdDataCursor);
    auto* c = dynamic_cast<CDataCursorDlg*>(view->DataCursorWindow());
    ASSERT_NE(c, nullptr);
    const QPoint centre = o + QPoint(view->PlotRect().width() / 2, view->PlotRect().height() / 2 - 8);
    EXPECT_EQ(Paint().pixelColor(centre), QColor(0, 0, 0));
    EXPECT_NE(Paint().pixelColor(centre), QColor(0, 0, 0));
    // The same point clicked twice: reference and current on one pixel, dark red.
    ClickPoint(0, 100);
    ClickPoint(0, 100);
    QImage img = Paint();
    EXPECT_EQ(img.pixelColor(pointAt(100) + QPoint(0, -8)), QColor(0x96, 0, 0));
    // Apart: the current cross black, the reference cross grey.
    ClickPoint(0, 300);
    img = Paint();
    EXPECT_EQ(img.pixelColor(pointAt(300) + QPoint(0, -8)), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(pointAt(100) + QPoint(0, -8)), QColor(0x78, 0x78, 0x78));
    // Closing the window takes the crosses away.
    c->close();
    img = Paint();
    EXPECT_NE(img.pixelColor(pointAt(300) + QPoint(0, -8)), QColor(0, 0, 0));
    EXPECT_NE(img.pixelColor(pointAt(100) + QPoint(0, -8)), QColor(0x78, 0x78, 0x78));
    EXPECT_EQ(view->DataCursorWindow(), nullptr);
}

TEST_F(CursorRun, TheTimeTaggedDialogsAndStartCloseTheCursor)
{
    Open();
    ASSERT_NE(view->DataCursorWindow(), nullptr);
    bool openDuringDialog = true;
    view->RunTTTRDialog([&](TTTRDialogInput&) { openDuringDialog = view->DataCursorWindow() != nullptr; });
    EXPECT_FALSE(openDuringDialog);
    Open();
    ASSERT_NE(view->DataCursorWindow(), nullptr);
    ASSERT_TRUE(run->StartIntegration(60000));
    vdtest::WaitFor([this] { return view->DataCursorWindow() == nullptr; }, 2000);
    EXPECT_EQ(view->DataCursorWindow(), nullptr);
    EXPECT_FALSE(run->Frame()->Commands().IsEnabled(kIdDataCursor));
    view->EndMeasurementNow(1);
}

// ---- end to end ----

TEST_F(CursorRun, TheCursorAtTheMeasuredPeakReadsTheViewsPeak)
{
    h->m_nRateChannel = 0;
    h->m_DispCurves[0] = {0, 1};
    h->m_bAxisRefit = 1;
    ASSERT_TRUE(run->StartIntegration(600));
    ASSERT_TRUE(run->RunToEnd(20000));
    view->UpdateRateFields();
    // 10 ns around the peak: more than a pixel a bin.
    const int peakNs = static_cast<int>(h->m_dPeakPos);
    h->m_nTimeAxisFrom = std::max(0, peakNs - 5);
    h->m_nTimeAxisTo = h->m_nTimeAxisFrom + 10;
    h->m_bAxisRefit = 1;
    Paint();
    CDataCursorDlg* c = Open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->CursorTrace(), 0);
    ClickPoint(0, h->m_nPeakBin);
    EXPECT_EQ(view->CursorState().current, h->m_nPeakBin);
    EXPECT_EQ(V(c, CDataCursorDlg::kY1).toUInt(), view->ReadoutText(4).trimmed().toUInt());
    EXPECT_NEAR(V(c, CDataCursorDlg::kX1).toDouble(), view->ReadoutText(5).toDouble(), 0.0015);
}

} // namespace
