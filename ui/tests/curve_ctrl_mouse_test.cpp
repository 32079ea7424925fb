// The curve control under the mouse: selection, insertion, dragging, deletion and
// the tooltip, each offered to an owner that records and vetoes.
#include "curve_ctrl_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vdui;
using vdtest::CurveCtrlTest;
using vdtest::Recorder;

namespace
{

TEST_F(CurveCtrlTest, ClicksSelectAndDeselectAndTheOwnerMayVeto)
{
    TwoCurves();
    Show();
    Click(At(0, 1));
    ASSERT_EQ(owner.seen.size(), 1u);
    const CurveNotification n = owner.seen[0];
    EXPECT_EQ(n.ctrl, &ctrl);
    EXPECT_EQ(n.id, 7);
    EXPECT_EQ(n.code, CurveEvent::CurveSelected);
    EXPECT_EQ(n.curve, ctrl.GetCurve(0));
    EXPECT_EQ(n.point, 1);
    EXPECT_EQ(n.x, 50);
    EXPECT_EQ(n.y, 50);
    EXPECT_TRUE(ctrl.GetCurve(0)->IsSelected());

    // Ctrl adds b (clicked on its line: the mouse's data position); a plain click on b keeps only b.
    const QPoint onB = (At(1, 0) + At(1, 1)) / 2;
    Click(onB, Qt::ControlModifier);
    EXPECT_EQ(owner.seen.back().code, CurveEvent::CurveSelected);
    EXPECT_EQ(owner.seen.back().point, -1);
    EXPECT_NEAR(owner.seen.back().x, 50, 0.5);
    EXPECT_NEAR(owner.seen.back().y, 20, 1.2); // within two pixels
    EXPECT_EQ(ctrl.SelectedCount(), 2);
    Click(onB);
    EXPECT_EQ(owner.seen.back().code, CurveEvent::CurveSelected);
    EXPECT_EQ(ctrl.SelectedCount(), 1);
    EXPECT_TRUE(ctrl.GetCurve(1)->IsSelected());
    // Shift toggles b off.
    Click(onB, Qt::ShiftModifier);
    EXPECT_EQ(owner.seen.back().code, CurveEvent::CurveDeselected);
    EXPECT_EQ(ctrl.SelectedCount(), 0);

    // Vetoes undo both ways.
    owner.reply = [](const CurveNotification&) { return true; };
    Click(At(0, 2));
    EXPECT_EQ(owner.seen.back().code, CurveEvent::CurveSelected);
    EXPECT_FALSE(ctrl.GetCurve(0)->IsSelected());
    ctrl.GetCurve(0)->Select(true);
    Click(At(0, 2), Qt::ControlModifier);
    EXPECT_EQ(owner.seen.back().code, CurveEvent::CurveDeselected);
    EXPECT_TRUE(ctrl.GetCurve(0)->IsSelected());
}

TEST_F(CurveCtrlTest, AClickOnNothingDeselectsAllUnlessCtrlOrShift)
{
    TwoCurves();
    Show();
    ctrl.GetCurve(0)->Select(true);
    const QPoint empty(300, 60);
    Click(empty, Qt::ControlModifier);
    EXPECT_TRUE(owner.seen.empty());
    EXPECT_TRUE(ctrl.GetCurve(0)->IsSelected());
    owner.reply = [](const CurveNotification&) { return true; }; // nothing to undo
    Click(empty);
    ASSERT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::NothingHit});
    EXPECT_EQ(owner.seen[0].curve, nullptr);
    EXPECT_EQ(ctrl.SelectedCount(), 0);
}

TEST_F(CurveCtrlTest, WithoutAnOwnerEveryChangeIsAccepted)
{
    TwoCurves();
    ctrl.SetOwner(nullptr);
    Show();
    Click(At(0, 1));
    EXPECT_TRUE(ctrl.GetCurve(0)->IsSelected());
    ASSERT_TRUE(ctrl.SetEditMode(true));
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(0, 1));
    EXPECT_EQ(ctrl.GetCurve(0)->PointCount(), 2);
}

TEST_F(CurveCtrlTest, EditingInsertsAPointOnTheLine)
{
    TwoCurves();
    Show();
    ctrl.GetCurve(1)->Select(true);
    ASSERT_TRUE(ctrl.SetEditMode(true));
    const QPoint on = (At(1, 0) * 3 + At(1, 1)) / 4;
    owner.reply = [](const CurveNotification&) { return true; };
    Click(on);
    ASSERT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::PointInserted});
    EXPECT_EQ(owner.seen[0].point, 1);
    EXPECT_EQ(ctrl.GetCurve(1)->PointCount(), 2); // vetoed: removed again
    owner.reply = nullptr;
    Click(on);
    const CCurve* b = ctrl.GetCurve(1);
    ASSERT_EQ(b->PointCount(), 3);
    EXPECT_NEAR(b->X(1), 25, 0.5);
    EXPECT_NEAR(b->Y(1), 20, 1.2);
    EXPECT_EQ(owner.seen.back().x, b->X(1));
    // Clicking an unselected curve in edit mode changes nothing.
    Click(At(0, 2));
    EXPECT_EQ(owner.seen.size(), 2u);
    EXPECT_FALSE(ctrl.GetCurve(0)->IsSelected());
}

TEST_F(CurveCtrlTest, DraggingAPointMovesItVertically)
{
    TwoCurves();
    Show();
    ctrl.GetCurve(0)->Select(true);
    ASSERT_TRUE(ctrl.SetEditMode(true));
    const QPoint from = At(0, 1);
    for (const bool veto : {true, false}) {
        owner.seen.clear();
        owner.reply = [veto](const CurveNotification&) { return veto; };
        QTest::mousePress(&ctrl, Qt::LeftButton, {}, from);
        EXPECT_TRUE(ctrl.Dragging());
        EXPECT_EQ(ctrl.cursor().shape(), Qt::SizeVerCursor);
        QTest::mouseMove(&ctrl, from + QPoint(7, -40));
        const float dragged = ctrl.GetCurve(0)->Y(1);
        EXPECT_GT(dragged, 65);
        EXPECT_EQ(ctrl.GetCurve(0)->X(1), 50); // X stays
        QTest::mouseRelease(&ctrl, Qt::LeftButton, {}, from + QPoint(7, -40));
        ASSERT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::PointMoved});
        EXPECT_EQ(owner.seen[0].point, 1);
        EXPECT_EQ(owner.seen[0].y, dragged);
        EXPECT_FALSE(ctrl.Dragging());
        EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(ctrl.GetCurve(0)->Y(1), veto ? 50 : dragged);
    }
}

TEST_F(CurveCtrlTest, RightClickDeletesAPointUnlessTheParentVetoes)
{
    // The parent is the owner when none is set.
    struct Parent : QWidget, Recorder {
    } parent;
    parent.resize(500, 300);
    ctrl.SetOwner(nullptr);
    ctrl.setParent(&parent);
    TwoCurves();
    ctrl.show();
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ctrl.GetCurve(0)->Select(true);
    ASSERT_TRUE(ctrl.SetEditMode(true));
    parent.reply = [](const CurveNotification& n) { return n.code == CurveEvent::PointDeleting; };
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(0, 1));
    ASSERT_EQ(parent.Codes(), std::vector<CurveEvent>{CurveEvent::PointDeleting});
    EXPECT_EQ(parent.seen[0].point, 1);
    EXPECT_EQ(ctrl.GetCurve(0)->PointCount(), 3); // the point stays
    parent.reply = nullptr;
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(0, 1));
    EXPECT_EQ(ctrl.GetCurve(0)->Xs(), (std::vector<float>{0, 100}));
    // Not on a point, or on an unselected curve: nothing.
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, (At(0, 0) + At(0, 1)) / 2);
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(1, 1));
    EXPECT_EQ(parent.seen.size(), 2u);
    // The last points go, and the curve with them.
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(0, 1));
    QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(0, 0));
    EXPECT_EQ(ctrl.CurveCount(), 1);
    EXPECT_EQ(ctrl.GetCurve(0)->Name(), "b");
    ctrl.setParent(nullptr);
}

TEST_F(CurveCtrlTest, TooltipShowsThePointUnderTheMouse)
{
    TwoCurves();
    Show();
    EXPECT_EQ(ctrl.TipText(), "Control ToolTips");
    EXPECT_TRUE(ctrl.TipActive());
    Click({300, 60});
    EXPECT_FALSE(ctrl.TipActive());
    QTest::mouseMove(&ctrl, At(0, 1));
    EXPECT_FALSE(ctrl.TipActive()); // a is not selected
    ctrl.GetCurve(0)->Select(true);
    QTest::mouseMove(&ctrl, At(0, 1) + QPoint(1, 1));
    EXPECT_TRUE(ctrl.TipActive());
    EXPECT_EQ(ctrl.TipText(), "a[1]: 50.0,50.0");
    EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);
    ASSERT_TRUE(ctrl.SetEditMode(true));
    QTest::mouseMove(&ctrl, At(0, 2));
    EXPECT_EQ(ctrl.TipText(), "a[2]: 100.0,100.0");
    EXPECT_EQ(ctrl.cursor().shape(), Qt::SizeVerCursor);
    QTest::mouseMove(&ctrl, {300, 60});
    EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CurveCtrlTest, CreateOnlyOnce)
{
    QWidget parent;
    EXPECT_FALSE(ctrl.Create(QRect(5, 6, 100, 80), &parent, 9));
    EXPECT_EQ(ctrl.Id(), 7);
    CCurveCtrl other;
    EXPECT_TRUE(other.Create(QRect(5, 6, 100, 80), &parent, 9));
    EXPECT_EQ(other.parentWidget(), &parent);
    EXPECT_EQ(other.geometry(), QRect(5, 6, 100, 80));
    EXPECT_EQ(other.Id(), 9);
}

// Every change of data, view or size moves the points on the screen; a click
// right after it, before any repaint, finds them where they now are.
TEST_F(CurveCtrlTest, AClickFindsPointsWhereTheyAreNow)
{
    TwoCurves();
    Show();
    struct Case {
        const char* what;
        std::function<void()> change;
        int curve, point;
    } cases[] = {
        {"point added", [&] { ctrl.AddData("a", 200, 100); }, 0, 2},
        {"zoomed", [&] { ctrl.Zoom(true); }, 0, 2},
        {"shifted", [&] { ctrl.Shift(true); }, 0, 1},
        {"restored", [&] { ctrl.Restore(); }, 0, 1},
        {"mirrored", [&] { ctrl.MirrorCurveX(1, 100); }, 1, 0},
        {"margins",
         [&] {
             ctrl.SetMargins({120, 30, 20, 60});
         },
         0, 1},
        {"resized", [&] { ctrl.resize(300, 400); }, 0, 2},
        {"curve removed", [&] { ctrl.RemoveCurve(0); }, 0, 0},
    };
    for (const Case& c : cases) {
        ctrl.repaint(); // the old positions are on the screen
        c.change();
        owner.seen.clear();
        const QPoint at = At(c.curve, c.point);
        ASSERT_NE(at, kNoScreenPoint) << c.what;
        Click(at);
        ASSERT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::CurveSelected}) << c.what;
        EXPECT_EQ(owner.seen[0].curve, ctrl.GetCurve(c.curve)) << c.what;
        EXPECT_EQ(owner.seen[0].point, c.point) << c.what;
    }
}

// A curve whose points lie left of the view has no points on the screen: a click
// in the window's corner, near the (-1, -1) of "no position", hits nothing.
TEST_F(CurveCtrlTest, PointsOutOfViewAreNotHit)
{
    TwoCurves();
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(ctrl.Shift(true)); // view 90 to 190: a's first two points out
    Show();
    ASSERT_EQ(At(0, 1), kNoScreenPoint);
    Click({1, 1});
    EXPECT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::NothingHit});
    EXPECT_FALSE(ctrl.GetCurve(0)->IsSelected());
}

// A right click while a point is dragged would delete the dragged point, or with
// it its curve. It is ignored; the drag ends as usual.
TEST_F(CurveCtrlTest, ARightClickDuringADragIsIgnored)
{
    for (const int points : {3, 1}) {
        SCOPED_TRACE(points);
        ctrl.RemoveAllCurves();
        owner.seen.clear();
        ASSERT_TRUE(ctrl.AddCurveData("b", {0, 100}, {20, 20}));
        ctrl.AddCurve("drag");
        for (int i = 0; i < points; ++i)
            ctrl.AddData("drag", 40.0f * i + 10, 50);
        Show();
        ctrl.GetCurve(1)->Select(true);
        ASSERT_TRUE(ctrl.SetEditMode(true));
        const QPoint p = At(1, 0);
        QTest::mousePress(&ctrl, Qt::LeftButton, {}, p);
        ASSERT_TRUE(ctrl.Dragging());
        QTest::mouseMove(&ctrl, p + QPoint(0, 10));
        QTest::mousePress(&ctrl, Qt::RightButton, {}, p + QPoint(0, 10));
        QTest::mouseRelease(&ctrl, Qt::RightButton, {}, p + QPoint(0, 10));
        EXPECT_TRUE(ctrl.Dragging());
        QTest::mouseMove(&ctrl, p + QPoint(0, 20));
        QTest::mouseRelease(&ctrl, Qt::LeftButton, {}, p + QPoint(0, 20));
        ASSERT_EQ(ctrl.CurveCount(), 2);
        EXPECT_EQ(ctrl.GetCurve(1)->PointCount(), points);
        EXPECT_EQ(owner.Codes(), std::vector<CurveEvent>{CurveEvent::PointMoved});
        EXPECT_LT(ctrl.GetCurve(1)->Y(0), 50);
        EXPECT_FALSE(ctrl.Dragging());
    }
}

// Editing is on only while a curve is selected; deleting the last point of the
// last selected curve deletes the curve and switches editing off.
TEST_F(CurveCtrlTest, DeletingTheLastSelectedCurvesPointsEndsEditing)
{
    struct Case {
        bool otherSelected, editing;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.otherSelected);
        ctrl.RemoveAllCurves();
        ASSERT_TRUE(ctrl.AddCurveData("b", {0, 100}, {20, 20}));
        ASSERT_TRUE(ctrl.AddCurveData("one", {50}, {50}));
        Show();
        ctrl.GetCurve(0)->Select(c.otherSelected);
        ctrl.GetCurve(1)->Select(true);
        ASSERT_TRUE(ctrl.SetEditMode(true));
        QTest::mouseClick(&ctrl, Qt::RightButton, {}, At(1, 0));
        ASSERT_EQ(ctrl.CurveCount(), 1);
        EXPECT_EQ(ctrl.EditMode(), c.editing);
    }
}

// The owner may remove curves when it is told of a change, vetoing or not. The
// control then touches neither the removed curves nor a drag of one of them.
TEST_F(CurveCtrlTest, AnOwnerMayRemoveCurvesInEveryNotification)
{
    const CurveEvent codes[] = {CurveEvent::PointInserted,   CurveEvent::PointMoved,
                                CurveEvent::PointDeleting,   CurveEvent::CurveSelected,
                                CurveEvent::CurveDeselected, CurveEvent::NothingHit};
    for (const CurveEvent code : codes)
        for (const bool all : {true, false})
            for (const bool veto : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << static_cast<int>(code) << (all ? " all" : " this") << (veto ? " veto" : ""));
                ctrl.RemoveAllCurves();
                TwoCurves();
                Show();
                const bool editing = code == CurveEvent::PointInserted || code == CurveEvent::PointMoved ||
                                     code == CurveEvent::PointDeleting;
                ctrl.GetCurve(0)->Select(editing || code == CurveEvent::CurveDeselected);
                ASSERT_TRUE(ctrl.SetEditMode(editing));
                owner.seen.clear();
                owner.reply = [&](const CurveNotification& n) {
                    if (all || !n.curve)
                        ctrl.RemoveAllCurves();
                    else
                        ctrl.RemoveCurve(ctrl.IndexOf(n.curve));
                    return veto;
                };
                const QPoint onA = At(0, 1), lineA = (At(0, 0) + At(0, 1)) / 2;
                switch (code) {
                case CurveEvent::PointInserted:
                    Click(lineA);
                    break;
                case CurveEvent::PointMoved:
                    QTest::mousePress(&ctrl, Qt::LeftButton, {}, onA);
                    QTest::mouseMove(&ctrl, onA + QPoint(0, -15));
                    QTest::mouseRelease(&ctrl, Qt::LeftButton, {}, onA + QPoint(0, -15));
                    break;
                case CurveEvent::PointDeleting:
                    Click(onA, {}, Qt::RightButton);
                    break;
                case CurveEvent::CurveSelected:
                    Click(onA);
                    break;
                case CurveEvent::CurveDeselected:
                    Click(onA, Qt::ControlModifier);
                    break;
                case CurveEvent::NothingHit:
                    Click({300, 60});
                    break;
                }
                owner.reply = nullptr;
                ASSERT_EQ(owner.Codes(), std::vector<CurveEvent>{code});
                EXPECT_EQ(ctrl.GetCurve("a"), nullptr);
                EXPECT_EQ(ctrl.CurveCount(), all || code == CurveEvent::NothingHit ? 0 : 1);
                EXPECT_FALSE(ctrl.Dragging());
                EXPECT_FALSE(ctrl.EditMode());
                // The control goes on: a paint, a move, clicks.
                ctrl.repaint();
                QTest::mouseMove(&ctrl, onA);
                Click(onA);
                Click(onA, {}, Qt::RightButton);
            }
}

} // namespace
