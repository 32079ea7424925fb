// The curve control: its operations on curves, ranges and the view, and its
// picture sampled pixel by pixel, on the screen and on another painter.
#include "curve_ctrl_fixture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace vdui;
using vdtest::CurveCtrlTest;

namespace
{

// The cases share one control and run in order: "a" is refused the second time because the first
// case took the name, and "A" counts as a new name because case matters.
TEST_F(CurveCtrlTest, AddCurveRefusesEmptyAndUsedNames)
{
    struct Case {
        const char* name;
        // What AddCurve must return: the new curve's index, or -1 when it refuses. A refusal uses
        // up no index, so "A" gets 2 after two refused calls.
        int index;
    } cases[] = {{"a", 0}, {"b", 1}, {"", -1}, {"a", -1}, {"A", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(ctrl.AddCurve(c.name), c.index) << c.name;
    EXPECT_EQ(ctrl.CurveCount(), 3);
    EXPECT_EQ(ctrl.GetCurve(2)->Name(), "A");
    const CCurve* a = ctrl.GetCurve(0);
    // The pen a curve gets when AddCurve is given just a name is solid blue, one pixel wide.
    // AddCurveData starts its curves in black instead.
    EXPECT_EQ(a->Colour(), QColor(0, 0, 255));
    EXPECT_EQ(a->PenStyle(), Qt::SolidLine);
    EXPECT_EQ(a->PenWidth(), 1);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(a->IsVisible());
}

TEST_F(CurveCtrlTest, AddCurveResetsTheZoom)
{
    // The data must come first, since the zoom step is taken from its width.
    TwoCurves();
    ASSERT_TRUE(ctrl.Zoom(true));
    EXPECT_EQ(ctrl.ZoomStep(), 1);
    // A curve without any points is enough to reset the zoom.
    ctrl.AddCurve("c");
    EXPECT_EQ(ctrl.ZoomStep(), 0);
}

TEST_F(CurveCtrlTest, AddCurveDataSortsAndTakesInTheRanges)
{
    // The x values arrive unsorted and with 1 twice. Each y must travel with its x, so 3, 1, 2, 1
    // with 30, 10, 20, 11 ends as (1, 11), (1, 10), (2, 20), (3, 30).
    ASSERT_TRUE(ctrl.AddCurveData("d", {3, 1, 2, 1}, {30, 10, 20, 11}));
    const CCurve* d = ctrl.GetCurve("d");
    EXPECT_EQ(d->Colour(), QColor(0, 0, 0));
    EXPECT_EQ(d->Xs(), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(d->Ys(), (std::vector<float>{11, 10, 20, 30})); // the later 1 first
    EXPECT_EQ(ctrl.DataXMin(), 1);
    EXPECT_EQ(ctrl.DataXMax(), 3);
    EXPECT_EQ(ctrl.Range().viewXMin, 1);
    EXPECT_EQ(ctrl.Range().viewXMax, 3);
    EXPECT_FLOAT_EQ(ctrl.Range().yMin, 9);  // 10 less its margin of 1
    EXPECT_FLOAT_EQ(ctrl.Range().yMax, 31); // 30 and 1

    // Different lengths: false, and the curve stays, empty. A used name: false.
    EXPECT_FALSE(ctrl.AddCurveData("e", {1, 2}, {1}));
    // The curve is added before its arrays are accepted, so a caller that gets false may still own
    // a new empty curve under that name. With a used name nothing is added, which is why the count
    // below is 2: "d" and "e".
    ASSERT_NE(ctrl.GetCurve("e"), nullptr);
    EXPECT_EQ(ctrl.GetCurve("e")->PointCount(), 0);
    EXPECT_FALSE(ctrl.AddCurveData("d", {1}, {1}));
    EXPECT_EQ(ctrl.CurveCount(), 2);
}

TEST_F(CurveCtrlTest, AddDataInsertsInXOrderLaterBeforeEarlier)
{
    // An unknown name does not create a curve, so "a" below still gets index 0.
    EXPECT_FALSE(ctrl.AddData("none", 1, 1));
    ctrl.AddCurve("a");
    // Traced: 5 starts the list, 2 goes before it, the second 5 goes before the first, 9 goes to
    // the end, and the second 2 goes before the first. The y values then read 5, 2, 3, 1, 4.
    const float points[][2] = {{5, 1}, {2, 2}, {5, 3}, {9, 4}, {2, 5}};
    for (const auto& p : points)
        ASSERT_TRUE(ctrl.AddData("a", p[0], p[1]));
    const CCurve* a = ctrl.GetCurve(0);
    EXPECT_EQ(a->Xs(), (std::vector<float>{2, 2, 5, 5, 9}));
    EXPECT_EQ(a->Ys(), (std::vector<float>{5, 2, 3, 1, 4}));
    // The view follows the data as points arrive, without a call to Restore.
    EXPECT_EQ(ctrl.Range().viewXMin, 2);
    EXPECT_EQ(ctrl.Range().viewXMax, 9);

    // The same points in one call end up in the same order.
    std::vector<float> xs, ys;
    for (const auto& p : points) {
        xs.push_back(p[0]);
        ys.push_back(p[1]);
    }
    ASSERT_TRUE(ctrl.AddCurveData("b", xs, ys));
    // Comparing the y values is what shows the order of equal x values; the x values alone would
    // look the same either way.
    EXPECT_EQ(ctrl.GetCurve(1)->Ys(), a->Ys());
}

TEST_F(CurveCtrlTest, YRangeOfValuesFromHalfTo523)
{
    // The margin depends on the size of the value at each end: 0.5 gets 0.1 below it and 523 gets
    // 10 above it. The largest value comes third, so the smaller one after it must not pull the
    // maximum back.
    ctrl.AddCurve("a");
    for (float y : {0.5f, 7.0f, 523.0f, 100.0f})
        ctrl.AddData("a", y, y);
    EXPECT_FLOAT_EQ(ctrl.Range().yMin, 0.4f);
    EXPECT_FLOAT_EQ(ctrl.Range().yMax, 533);
    // Restore works the range out again from all points and must agree with the range that grew
    // point by point.
    ctrl.Restore();
    EXPECT_FLOAT_EQ(ctrl.Range().yMin, 0.4f);
    EXPECT_FLOAT_EQ(ctrl.Range().yMax, 533);
}

TEST_F(CurveCtrlTest, CurvesByIndexAndName)
{
    TwoCurves();
    ctrl.AddCurve("c");
    // Three curves have the indices 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(ctrl.GetCurve(3), nullptr);
    EXPECT_EQ(ctrl.GetCurve(-1), nullptr);
    EXPECT_EQ(ctrl.GetCurve("z"), nullptr);
    EXPECT_EQ(ctrl.IndexOf(ctrl.GetCurve("b")), 1);
    EXPECT_EQ(ctrl.IndexOf(nullptr), -1);
    EXPECT_FALSE(ctrl.RemoveCurve(3));
    EXPECT_FALSE(ctrl.RemoveCurve("z"));
    // Removing a curve moves those behind it down by one: b becomes 0 and c becomes 1.
    // RemoveCurve(1) below therefore removes c and leaves b.
    EXPECT_TRUE(ctrl.RemoveCurve("a"));
    EXPECT_EQ(ctrl.GetCurve(0)->Name(), "b");
    EXPECT_TRUE(ctrl.RemoveCurve(1));
    EXPECT_EQ(ctrl.CurveCount(), 1);
    ctrl.RemoveAllCurves();
    EXPECT_EQ(ctrl.CurveCount(), 0);
}

TEST_F(CurveCtrlTest, EditingNeedsASelectedCurve)
{
    TwoCurves();
    // Without a selected curve the call is refused and the mode stays off.
    EXPECT_FALSE(ctrl.SetEditMode(true));
    EXPECT_FALSE(ctrl.EditMode());
    ctrl.GetCurve(0)->Select(true);
    ctrl.GetCurve(1)->Select(true);
    EXPECT_EQ(ctrl.SelectedCount(), 2);
    EXPECT_TRUE(ctrl.SetEditMode(true));
    // Removing by index keeps editing while a selected curve remains.
    ASSERT_TRUE(ctrl.RemoveCurve(0));
    // Curve b has moved to index 0 and is still selected, so there is something left to edit.
    // Removing it as well ends editing.
    EXPECT_TRUE(ctrl.EditMode());
    ASSERT_TRUE(ctrl.RemoveCurve(0));
    EXPECT_FALSE(ctrl.EditMode());
    // The names "a" and "b" are free again after the removals, so the same two curves can be added
    // once more.
    TwoCurves();
    ctrl.GetCurve(1)->Select(true);
    ASSERT_TRUE(ctrl.SetEditMode(true));
    ctrl.RemoveAllCurves();
    EXPECT_FALSE(ctrl.EditMode());
}

TEST_F(CurveCtrlTest, SettingsAndTheirGetters)
{
    // The defaults are read before any setter runs. The fixture's plot position and size rest on
    // these margins.
    EXPECT_EQ(ctrl.Title(), "");
    EXPECT_EQ(ctrl.XLabel(), "");
    EXPECT_EQ(ctrl.YLabel(), "");
    EXPECT_FALSE(ctrl.CrossLine());
    EXPECT_EQ(ctrl.GridLineStyle(), Qt::DotLine);
    EXPECT_EQ(ctrl.Margins().left, 80);
    EXPECT_EQ(ctrl.Margins().top, 50);
    EXPECT_EQ(ctrl.Margins().right, 70);
    EXPECT_EQ(ctrl.Margins().bottom, 40);
    ctrl.SetTitle("Decay");
    ctrl.SetXLabel("Time");
    ctrl.SetYLabel("Counts");
    ctrl.SetCrossLine(true);
    ctrl.SetGridLineStyle(Qt::DashLine);
    ctrl.SetMargins({10, 20, 30, 40});
    EXPECT_EQ(ctrl.Title(), "Decay");
    EXPECT_EQ(ctrl.XLabel(), "Time");
    EXPECT_EQ(ctrl.YLabel(), "Counts");
    EXPECT_TRUE(ctrl.CrossLine());
    EXPECT_EQ(ctrl.GridLineStyle(), Qt::DashLine);
    EXPECT_EQ(ctrl.Margins().top, 20);
    // The plot starts one pixel before the left margin's value, 10 - 1 = 9, while its right end is
    // the width less the right margin. The new margins count at once, without a repaint.
    EXPECT_EQ(ctrl.PlotRect().left, 9);
    EXPECT_EQ(ctrl.PlotRect().right, 449 - 30);
}

TEST_F(CurveCtrlTest, ShiftStaysWithinTheData)
{
    // Each case starts from the view the one before it left, so their order matters. A refused
    // shift must leave that view as it was.
    TwoCurves(); // data and view 0 to 100
    struct Case {
        bool page, right, done;
        float lo, hi;
    } cases[] = {
        {false, true, true, 10, 110}, // a tenth to the right
        {false, false, true, 0, 100}, // and back
        {true, true, false, 0, 100},  // a page right would start at the data's maximum
        {true, false, false, 0, 100}, // a page left would end at its minimum
        {false, false, true, -10, 90}, {true, true, true, 90, 190},
        {false, true, false, 90, 190}, // a tenth more would start at the maximum
    };
    // From 0 to 100 a page right would give 100 to 200, which starts at the data's maximum and is
    // refused. From -10 to 90 it gives 90 to 190, which still shows the data from 90 on and is
    // allowed.
    for (const Case& c : cases) {
        const bool done = c.page ? ctrl.ShiftPage(c.right) : ctrl.Shift(c.right);
        EXPECT_EQ(done, c.done) << c.page << c.right << c.lo;
        // The bounds are compared with a tolerance because repeated float steps need not land on
        // exact values.
        EXPECT_NEAR(ctrl.Range().viewXMin, c.lo, 1e-4);
        EXPECT_NEAR(ctrl.Range().viewXMax, c.hi, 1e-4);
    }
}

TEST_F(CurveCtrlTest, ZoomStepsAQuarterOfTheDataUpToThreeEachWay)
{
    TwoCurves();
    // The data is 100 wide, so a step is 25. The left end of the view stays at 0 and the right end
    // moves in.
    const float want[] = {75, 50, 25};
    for (float hi : want) {
        ASSERT_TRUE(ctrl.Zoom(true));
        EXPECT_FLOAT_EQ(ctrl.Range().viewXMax, hi);
    }
    // A fourth step would bring the right end to 0 and leave a view of no width.
    EXPECT_FALSE(ctrl.Zoom(true)); // the fourth step in
    EXPECT_EQ(ctrl.ZoomStep(), 3);
    EXPECT_FLOAT_EQ(ctrl.Range().viewXMax, 25);
    // Six steps lead from step 3 through 0 to -3, and the right end goes from 25 to 175 = 100 + 3
    // * 25.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(ctrl.Zoom(false));
    EXPECT_EQ(ctrl.ZoomStep(), -3);
    EXPECT_FLOAT_EQ(ctrl.Range().viewXMax, 175);
    EXPECT_FALSE(ctrl.Zoom(false));
    EXPECT_FLOAT_EQ(ctrl.Range().viewXMin, 0);
}

TEST_F(CurveCtrlTest, EditsOfACurvesValuesRecomputeTheRanges)
{
    TwoCurves();
    ASSERT_TRUE(ctrl.Zoom(true));
    // The zoomed view ended at 75. After the edit it covers all data again, up to 110, and the
    // zoom step is back at 0.
    ASSERT_TRUE(ctrl.MoveCurveX(0, 10));
    EXPECT_EQ(ctrl.GetCurve(0)->Xs(), (std::vector<float>{10, 60, 110}));
    EXPECT_EQ(ctrl.DataXMax(), 110);
    EXPECT_EQ(ctrl.Range().viewXMax, 110);
    EXPECT_EQ(ctrl.ZoomStep(), 0);
    // Curve a is now -10, 40, 90, so the maximum falls from 110 to the 100 of curve b. Ranges that
    // could merely grow would keep 110.
    ASSERT_TRUE(ctrl.MoveCurveX(0, -20));
    EXPECT_EQ(ctrl.DataXMin(), -10);
    EXPECT_EQ(ctrl.DataXMax(), 100); // curve b

    // Each x becomes 2 * 50 - x, which gives 110, 60, 10. The points are then turned round to keep
    // x rising, and the y values turn with them.
    ASSERT_TRUE(ctrl.MirrorCurveX(0, 50)); // -10, 40, 90 with y 0, 50, 100 become 10, 60, 110 reversed
    EXPECT_EQ(ctrl.GetCurve(0)->Xs(), (std::vector<float>{10, 60, 110}));
    EXPECT_EQ(ctrl.GetCurve(0)->Ys(), (std::vector<float>{100, 50, 0}));
    EXPECT_EQ(ctrl.DataXMin(), 0);
    EXPECT_EQ(ctrl.DataXMax(), 110);

    // Each y becomes 2 * 0 - 20 = -20. The range below is -20 less 1 and, from curve a, 100 plus
    // 10.
    ASSERT_TRUE(ctrl.MirrorCurveY(1, 0)); // b at -20
    EXPECT_EQ(ctrl.GetCurve(1)->Ys(), (std::vector<float>{-20, -20}));
    EXPECT_FLOAT_EQ(ctrl.Range().yMin, -21);
    EXPECT_FLOAT_EQ(ctrl.Range().yMax, 110);

    // Two curves are there, so 2 is one past the last index.
    EXPECT_FALSE(ctrl.MoveCurveX(2, 1));
    EXPECT_FALSE(ctrl.MirrorCurveX(-1, 1));
    EXPECT_FALSE(ctrl.MirrorCurveY(5, 1));
}

TEST_F(CurveCtrlTest, RestoreShowsAllDataAndResetsTheZoom)
{
    TwoCurves();
    ASSERT_TRUE(ctrl.Zoom(true));
    // The shift moves the left end off the data's minimum, so Restore has both ends of the view to
    // put back.
    ASSERT_TRUE(ctrl.Shift(false));
    ctrl.Restore();
    EXPECT_EQ(ctrl.ZoomStep(), 0);
    EXPECT_EQ(ctrl.Range().viewXMin, 0);
    EXPECT_EQ(ctrl.Range().viewXMax, 100);
    EXPECT_FLOAT_EQ(ctrl.Range().yMin, -0.1f);
    EXPECT_FLOAT_EQ(ctrl.Range().yMax, 110);
}

// A value that is not a number or infinite would break the order of the points and
// every range; it is refused and changes nothing.
TEST_F(CurveCtrlTest, NonFiniteValuesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TwoCurves();
    // Both x values are finite and accepted, but the distance between them, 6e38, is more than a
    // float can hold (about 3.4e38). Zooming and shifting work with that distance and must refuse.
    ASSERT_TRUE(ctrl.AddCurveData("big", {-3e38f, 3e38f}, {1, 2}));
    // These are copies, not references, so they keep the state from before the changes.
    const std::vector<float> xs = ctrl.GetCurve(0)->Xs(), ys = ctrl.GetCurve(0)->Ys();
    const std::vector<float> bigX = ctrl.GetCurve(2)->Xs();
    const CurveRange range = ctrl.Range();
    const float xMin = ctrl.DataXMin(), xMax = ctrl.DataXMax();
    struct Case {
        const char* what;
        std::function<bool()> change;
    } cases[] = {
        {"x NaN", [&] { return ctrl.AddData("a", nan, 1); }},
        {"y NaN", [&] { return ctrl.AddData("a", 1, nan); }},
        {"x +inf", [&] { return ctrl.AddData("a", inf, 1); }},
        {"y -inf", [&] { return ctrl.AddData("a", 1, -inf); }},
        {"array x",
         [&] {
             // The first point is valid and the second is not. The arrays are taken whole or not
             // at all, so not even the first point is stored.
             return ctrl.AddCurveData("c", {1, nan}, {1, 2});
         }},
        {"array y",
         [&] {
             return ctrl.AddCurveData("d", {1, 2}, {inf, 2});
         }},
        {"move by inf", [&] { return ctrl.MoveCurveX(0, inf); }},
        {"move past the largest float", [&] { return ctrl.MoveCurveX(2, 3e38f); }},
        {"mirror x about NaN", [&] { return ctrl.MirrorCurveX(0, nan); }},
        {"mirror x past the largest float", [&] { return ctrl.MirrorCurveX(2, 3e38f); }},
        {"mirror y about -inf", [&] { return ctrl.MirrorCurveY(0, -inf); }},
        {"mirror y past the largest float", [&] { return ctrl.MirrorCurveY(0, 3e38f); }},
        {"zoom into data wider than the largest float", [&] { return ctrl.Zoom(true); }},
        {"zoom out of it", [&] { return ctrl.Zoom(false); }},
        {"shift by a tenth of it", [&] { return ctrl.Shift(true); }},
        {"shift by all of it", [&] { return ctrl.ShiftPage(false); }},
    };
    // The changes run one after another on the same control, so each must leave everything
    // untouched for the next. The curves "c" and "d" are added behind the others and do not shift
    // the indices 0 and 2.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.change()) << c.what;
        // A stored NaN would also fail here, since NaN is unequal to itself.
        EXPECT_EQ(ctrl.GetCurve(0)->Xs(), xs) << c.what;
        EXPECT_EQ(ctrl.GetCurve(0)->Ys(), ys) << c.what;
        // Moving this curve by 3e38 takes its first x to 0, which is valid, but its second to
        // 6e38. One value out of range must stop the whole move, with no point changed.
        EXPECT_EQ(ctrl.GetCurve(2)->Xs(), bigX) << c.what;
        EXPECT_EQ(ctrl.DataXMin(), xMin) << c.what;
        EXPECT_EQ(ctrl.DataXMax(), xMax) << c.what;
        EXPECT_EQ(ctrl.Range().viewXMin, range.viewXMin) << c.what;
        EXPECT_EQ(ctrl.Range().viewXMax, range.viewXMax) << c.what;
        EXPECT_EQ(ctrl.Range().yMin, range.yMin) << c.what;
        EXPECT_EQ(ctrl.Range().yMax, range.yMax) << c.what;
        EXPECT_EQ(ctrl.ZoomStep(), 0) << c.what;
    }
    // The refused arrays leave their curves, empty, as unequal lengths do.
    EXPECT_EQ(ctrl.GetCurve("c")->PointCount(), 0);
    EXPECT_EQ(ctrl.GetCurve("d")->PointCount(), 0);
}

// ---- the picture ---------------------------------------------------------------

bool Is(const QImage& img, QPoint p, QColor c)
{
    // The comparison is exact, alpha included. It works because Picture returns an opaque RGB32
    // image.
    return img.pixelColor(p) == c;
}

// Pixels of colour c in the rectangle.
int Count(const QImage& img, const QRect& r, QColor c)
{
    int n = 0;
    // QRect's bottom and right are the last row and column inside it, so the loops include them.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y) == c;
    return n;
}

// Pixels of text (antialiased, so any dark grey) in the rectangle.
int CountDark(const QImage& img, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y).lightness() < 160;
    return n;
}

TEST_F(CurveCtrlTest, PaintsFrameGridAndCurves)
{
    TwoCurves();
    const QImage img = Picture();
    // The plot's right and bottom are one past its last pixel, so the frame lies on them, while on
    // the other two sides it lies at left - 1 and top - 1.
    const PlotRc p = ctrl.PlotRect();
    const QColor black(0, 0, 0), white(255, 255, 255), grey(0xC0, 0xC0, 0xC0);
    // The frame one pixel outside the plot, white inside and around.
    for (QPoint at :
         {QPoint(p.left - 1, 150), QPoint(p.right, 150), QPoint(200, p.top - 1), QPoint(200, p.bottom)})
        EXPECT_TRUE(Is(img, at, black)) << at.x() << "," << at.y();
    EXPECT_TRUE(Is(img, {p.left - 3, p.top + 3}, white));
    EXPECT_TRUE(Is(img, {p.right + 3, p.top + 3}, white));
    // Dotted grid lines at the tenths: some grey pixels along them, none between.
    const int gy = p.top + (p.bottom - p.top) * 3 / 10, gx = p.left + (p.right - p.left) * 7 / 10;
    // The two limits together tell a dotted line from a missing one and from a solid one, which
    // would give about 120. The stretch ends well before curve a crosses this row.
    EXPECT_GT(Count(img, QRect(p.left, gy, 120, 1), grey), 20);
    EXPECT_LT(Count(img, QRect(p.left, gy, 120, 1), grey), 100);
    EXPECT_GT(Count(img, QRect(gx, p.top, 1, 120), grey), 20);
    EXPECT_EQ(Count(img, QRect(p.left, gy + 2, 120, 1), grey), 0);
    // Curve b flat at 20 in black from edge to edge; curve a through its middle point.
    const QPoint b0 = At(1, 0), b1 = At(1, 1);
    EXPECT_EQ(b0.y(), b1.y());
    // The count equals the width, so the line has no gap.
    EXPECT_EQ(Count(img, QRect(b0.x(), b0.y(), b1.x() - b0.x(), 1), black), b1.x() - b0.x());
    EXPECT_TRUE(Is(img, At(0, 1), black));
    // Nothing selected: no markers beside the middle point of a.
    EXPECT_TRUE(Is(img, At(0, 1) + QPoint(2, -1), white));
}

TEST_F(CurveCtrlTest, SelectedCurvesShowTheirPoints)
{
    // The curve is flat so that pixels above and below a point can belong to a marker but not to
    // the line.
    ASSERT_TRUE(ctrl.AddCurveData("flat", {0, 50, 100}, {10, 10, 10}));
    const QPoint mid = At(0, 1);
    // White before the selection, so the black found at the same pixel afterwards comes from the
    // marker.
    EXPECT_TRUE(Is(Picture(), mid + QPoint(0, -2), QColor(255, 255, 255)));
    ctrl.GetCurve(0)->Select(true);
    const QImage img = Picture();
    // A filled circle of radius 2 around every point of a line one pixel wide.
    EXPECT_TRUE(Is(img, mid + QPoint(0, -2), QColor(0, 0, 0)));
    EXPECT_TRUE(Is(img, mid + QPoint(0, 2), QColor(0, 0, 0)));
    EXPECT_TRUE(Is(img, mid + QPoint(0, -4), QColor(255, 255, 255)));
    // The first point lies on the plot's left edge and still gets its marker.
    EXPECT_TRUE(Is(img, At(0, 0) + QPoint(1, -2), QColor(0, 0, 0)));
}

TEST_F(CurveCtrlTest, ACurveOfOnePointIsASquare)
{
    ASSERT_EQ(ctrl.AddCurve("one", QColor(255, 0, 0), Qt::SolidLine, 3), 0);
    // This curve is there for its data: it spreads the ranges over 0 to 100, which a single point
    // could not do. It counts for the ranges even when invisible.
    ASSERT_TRUE(ctrl.AddCurveData("frame", {0, 100}, {0, 100}));
    ctrl.GetCurve("frame")->SetVisible(false);
    ASSERT_TRUE(ctrl.AddData("one", 50, 50));
    const QImage img = Picture();
    const QPoint c = At(0, 0);
    const QColor red(255, 0, 0);
    // Half-size (3 + 1) / 2 = 2, drawn with the curve's pen of width 3.
    EXPECT_TRUE(Is(img, c, red));
    EXPECT_TRUE(Is(img, c + QPoint(2, 2), red));
    EXPECT_TRUE(Is(img, c + QPoint(-2, -2), red));
    EXPECT_FALSE(Is(img, c + QPoint(6, 0), red)); // no line
    EXPECT_FALSE(Is(img, c + QPoint(-6, 0), red));
    // All red in the picture must lie in the 9 by 9 pixels around the point. The square reaches 2
    // from the centre and its wide pen one more, so it fits.
    EXPECT_EQ(Count(img, img.rect(), red), Count(img, QRect(c - QPoint(4, 4), QSize(9, 9)), red));
    // The invisible curve is not drawn.
    EXPECT_FALSE(Is(img, At(1, 0) + QPoint(3, -2), QColor(0, 0, 0)));
}

TEST_F(CurveCtrlTest, ALineLeavingToTheRightEndsAtTheEdge)
{
    // The data is 10 wide, so a zoom step is 2.5 and two of them end the view at 15. The second
    // point, at 20, is out of view, and the line must be cut where it crosses the edge.
    ASSERT_TRUE(ctrl.AddCurveData("up", {10, 20}, {0, 10}));
    ASSERT_TRUE(ctrl.Zoom(true));
    ASSERT_TRUE(ctrl.Zoom(true)); // view 10 to 15
    ASSERT_FLOAT_EQ(ctrl.Range().viewXMax, 15);
    const QImage img = Picture();
    const PlotRc p = ctrl.PlotRect();
    // Halfway between the points x is 15 and y is 5, so this is the row where the line has to
    // leave the plot.
    const int y5 = DataToScreen(15, 5, ctrl.Range(), p).y();
    // The last pixel before the frame is on y = 5; the line rises a pixel every three.
    EXPECT_TRUE(Is(img, {p.right - 1, y5}, QColor(0, 0, 0)));
    // Exactly one black pixel in the column: the line does not run on along the edge.
    EXPECT_EQ(Count(img, QRect(p.right - 1, y5 - 4, 1, 9), QColor(0, 0, 0)), 1);
    // Thirty pixels further left the line is about 9 rows lower, inside the rows 8 to 12 counted
    // here. This checks the slope, which would change if the end point were moved to the edge
    // without working out its y.
    EXPECT_EQ(Count(img, QRect(p.right - 31, y5 + 8, 1, 5), QColor(0, 0, 0)), 1);
    // Nothing right of the frame.
    EXPECT_EQ(Count(img, QRect(p.right + 1, p.top, 449 - p.right - 1, p.bottom - p.top), QColor(0, 0, 0)), 0);
}

TEST_F(CurveCtrlTest, CrossLineAndCoordinatesFollowTheMouse)
{
    TwoCurves();
    Show();
    const PlotRc p = ctrl.PlotRect();
    const QPoint m(200, 150);
    // The control keeps this position, so the pictures below show it without another move.
    QTest::mouseMove(&ctrl, m);
    QImage img = Picture();
    const QColor black(0, 0, 0);
    EXPECT_FALSE(Is(img, {m.x(), p.top + 3}, black));
    // The coordinates above the plot's right end.
    EXPECT_GT(CountDark(img, QRect(p.right - 80, 0, 80, p.top - 2)), 0);
    ctrl.SetCrossLine(true);
    img = Picture();
    EXPECT_TRUE(Is(img, {m.x(), p.top + 3}, black));
    EXPECT_TRUE(Is(img, {m.x(), p.bottom - 1}, black));
    EXPECT_TRUE(Is(img, {p.left + 3, m.y()}, black));
    // Outside the plot: neither.
    QTest::mouseMove(&ctrl, {20, 20});
    img = Picture();
    EXPECT_FALSE(Is(img, {m.x(), p.top + 3}, black));
    EXPECT_EQ(CountDark(img, QRect(p.right - 80, 0, 80, p.top - 2)), 0);
}

TEST_F(CurveCtrlTest, TextsAndYLabelsInTheMargins)
{
    const PlotRc p = ctrl.PlotRect();
    // The rectangles stop short of the frame, whose black would otherwise count as text.
    const QRect title(p.left, 0, p.right - p.left, p.top - 1),
        yLabels(0, p.top - 8, p.left - 4, p.bottom - p.top + 16);
    const QRect xLabel(p.left, p.bottom + 1, p.right - p.left, 289 - p.bottom - 1);
    QImage img = Picture();
    // Without curves there are no value labels either, so all margins are empty.
    EXPECT_EQ(CountDark(img, title) + CountDark(img, yLabels) + CountDark(img, xLabel), 0);
    TwoCurves();
    ctrl.SetTitle("Title");
    ctrl.SetXLabel("Time");
    img = Picture();
    EXPECT_GT(CountDark(img, title), 0);
    EXPECT_GT(CountDark(img, xLabel), 0);
    EXPECT_GT(CountDark(img, QRect(p.left - 40, p.bottom - 8, 38, 16)), 0); // the label of the lowest line
    // The leftmost 30 columns stay empty as long as no y label is set.
    EXPECT_EQ(CountDark(img, QRect(0, 0, 30, 289)), 0);
    ctrl.SetYLabel("Counts");
    img = Picture();
    EXPECT_GT(CountDark(img, QRect(p.left - 61, 40, 20, 200)), 0); // turned, at left - 60
}

// The same picture onto another painter at another place, as a page is printed.
TEST_F(CurveCtrlTest, RendersOntoAnyPainter)
{
    TwoCurves();
    ctrl.SetTitle("Title");
    ctrl.GetCurve(0)->Select(true);
    const QImage screen = Picture();
    QImage page(520, 330, QImage::Format_RGB32);
    // A colour the control does not use shows both a pixel painted outside the area and one left
    // unpainted inside it.
    page.fill(QColor(10, 20, 30));
    {
        // The painter ends with this block, so the drawing is finished before the image is read.
        QPainter dc(&page);
        ctrl.Render(dc, QRect(30, 20, 449, 289));
    }
    // The page was dark before, so the match also shows that Render fills its own background and
    // moves everything by the area's corner.
    EXPECT_EQ(page.copy(30, 20, 449, 289), screen);
    EXPECT_TRUE(Is(page, {10, 10}, QColor(10, 20, 30))); // nothing outside the area
    EXPECT_TRUE(Is(page, {500, 320}, QColor(10, 20, 30)));
    // A larger area: a larger plot, the curve still from corner to corner.
    QImage big(900, 600, QImage::Format_RGB32);
    {
        QPainter dc(&big);
        ctrl.Render(dc, big.rect());
    }
    // The plot is worked out from the area passed to Render, since PlotRect gives the one for the
    // control's own size. The margins stay the same in pixels, so the plot takes all the extra
    // room.
    const PlotRc bp = CurvePlotRect(big.rect(), ctrl.Margins());
    EXPECT_TRUE(Is(big, DataToScreen(50, 50, ctrl.Range(), bp), QColor(0, 0, 0)));
}

} // namespace
