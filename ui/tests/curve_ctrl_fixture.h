#pragma once
// A curve control of 449 by 289 pixels (its plot 300 by 200 at 79, 49) with an
// owner that records every notification and answers as a test tells it.
#include "CCurveCtrl.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vdtest
{

// Records every notification and answers with reply (accept when empty).
struct Recorder : vdui::CurveCtrlOwner {
    std::vector<vdui::CurveNotification> seen;
    std::function<bool(const vdui::CurveNotification&)> reply;
    bool OnCurveNotify(const vdui::CurveNotification& n) override
    {
        seen.push_back(n);
        return reply ? reply(n) : false;
    }
    std::vector<vdui::CurveEvent> Codes() const
    {
        std::vector<vdui::CurveEvent> codes;
        for (const vdui::CurveNotification& n : seen)
            codes.push_back(n.code);
        return codes;
    }
};

class CurveCtrlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ctrl.Create(QRect(0, 0, 449, 289), nullptr, 7);
        ctrl.SetOwner(&owner);
    }
    // Two curves: "a" rising through (0, 0), (50, 50), (100, 100); "b" flat at 20 from 0 to 100.
    void TwoCurves()
    {
        ASSERT_TRUE(ctrl.AddCurveData("a", {0, 50, 100}, {0, 50, 100}));
        ASSERT_TRUE(ctrl.AddCurveData("b", {0, 100}, {20, 20}));
    }
    void Show()
    {
        ctrl.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
    }
    QPoint At(int curve, int point) { return ctrl.ScreenPoint(curve, point); }
    void Click(QPoint p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(&ctrl, b, mods, p);
    }
    QImage Picture() { return ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    vdui::CCurveCtrl ctrl;
    Recorder owner;
};

} // namespace vdtest
