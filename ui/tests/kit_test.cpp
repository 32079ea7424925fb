// The shared kit of the program's windows: stepping rules, the range check, the tool-window
// set and the dialog runner's scripted twin.
#include "CToolWindow.h"
#include "RangeCheck.h"
#include "Stepping.h"
#include "ToolWindowSet.h"
#include "scripted_services.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace vdui;

TEST(Stepping, GridStepLinearFollowsTheOneToNineGrid)
{
    struct Case {
        std::uint64_t v;
        int d;
        std::uint64_t want;
    } cases[] = {
        {9, 1, 10},   {10, 1, 20},  {15, 1, 20},  {95, 1, 100}, {0, 1, 1},
        {100, -1, 90}, {15, -1, 10}, {10, -1, 9},  {1, -1, 0},   {0, -1, 0},
        {4294967295u, 1, 5000000000u}, {2147483653u, -1, 2000000000u},
        {std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GridStepLinear(c.v, c.d), c.want) << c.v << " by " << c.d;
}

TEST(Stepping, DecadeStepLogMovesWholeDecades)
{
    struct Case {
        std::uint64_t v;
        int d;
        std::uint64_t want;
    } cases[] = {{500, 1, 1000}, {500, -1, 100}, {1000, 1, 10000}, {1000, -1, 100},
                 {1, -1, 0},     {0, 1, 1},      {0, -1, 0},       {9, 1, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(DecadeStepLog(c.v, c.d), c.want) << c.v << " by " << c.d;
}

TEST(Stepping, DecadeStepOnItsGridAndAlwaysEnds)
{
    struct Case {
        double v;
        int d;
        double origin, lo, hi;
        double want;
        bool corrected;
    } cases[] = {
        {5, 1, 0, 0.001, 360000, 6, false},
        {5, -1, 0, 0.001, 360000, 4, false},
        {1, -1, 0, 0.001, 360000, 0.9, false},
        {10, 1, 0, 0.001, 360000, 20, false},
        {1, 1, 1, 1, 4294967295.0, 2, false},
        {360000, 1, 0, 0.001, 360000, 360000, true},     // clamped at the top
        {0.001, -1, 0, 0.001, 360000, 0.001, true},      // clamped at the bottom
        {0, 1, 0, 0.001, 360000, 0.002, true},           // zero: clamped first
        {-1, 1, 0, 0.1, 1600000, 0.2, true},             // negative: clamped first
        {NAN, 1, 0, 0.1, 1600000, 0.2, true},            // not a number: the minimum first
        {1e-30, -1, 0, 0.001, 360000, 0.001, true},      // far below: clamped, then held
        {INFINITY, -1, 0, 0.001, 360000, 0.001, true},
    };
    for (const Case& c : cases) {
        const Stepped<double> s = DecadeStep(c.v, c.d, c.origin, c.lo, c.hi);
        EXPECT_NEAR(s.value, c.want, 1e-9 * std::max(1.0, c.want)) << c.v << " by " << c.d;
        EXPECT_EQ(s.corrected, c.corrected) << c.v << " by " << c.d;
        EXPECT_TRUE(std::isfinite(s.value));
    }
}

TEST(Stepping, StepClampedNeverWraps)
{
    const auto top = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(StepClamped(5, 1, 0, 10).value, 6);
    EXPECT_FALSE(StepClamped(5, 1, 0, 10).corrected);
    EXPECT_EQ(StepClamped(10, 1, 0, 10).value, 10);
    EXPECT_TRUE(StepClamped(10, 1, 0, 10).corrected);
    EXPECT_EQ(StepClamped(0, -1, 0, 10).value, 0);
    EXPECT_EQ(StepClamped(top, 1, 0, top).value, top);
    EXPECT_TRUE(StepClamped(top, 1, 0, top).corrected);
}

class KitTest : public ::testing::Test
{
  protected:
    ScriptedServices services;
};

TEST_F(KitTest, RangeCheckAcceptsTheRangeAndRefusesTheRestWithOneMessage)
{
    QWidget owner;
    auto* edit = new QLineEdit(&owner);
    owner.show();
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"5", true}, {" 10 ", true}, {"0", true}, {"11", false}, {"-1", false}, {"x", false}, {"", false}};
    for (const Case& c : cases) {
        services.messages.shown.clear();
        edit->setText(QString::fromLatin1(c.text));
        std::int64_t v = -7;
        EXPECT_EQ(CheckInteger(edit, 0, 10, v, &owner), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, QString::fromLatin1(c.text).trimmed().toLongLong());
            EXPECT_TRUE(services.messages.shown.empty());
        } else {
            EXPECT_EQ(v, -7);
            ASSERT_EQ(services.messages.shown.size(), 1u) << c.text;
            EXPECT_EQ(services.messages.shown[0].request.text, QStringLiteral("Please enter an integer between 0 and 10."));
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
    }
    services.messages.shown.clear();
    edit->setText(QStringLiteral("1.5"));
    double d = 0;
    EXPECT_TRUE(CheckNumber(edit, 0.1, 1.0, d, &owner) == false);
    EXPECT_EQ(services.messages.shown.back().request.text, QStringLiteral("Please enter a number between 0.1 and 1."));
    edit->setText(QStringLiteral("0.5"));
    EXPECT_TRUE(CheckNumber(edit, 0.1, 1.0, d, &owner));
    EXPECT_DOUBLE_EQ(d, 0.5);
}

TEST_F(KitTest, ToolWindowSetKeepsOneOfEachAndForgetsAClosedOne)
{
    vdtest::ClearProfile();
    QWidget owner;
    ToolWindowSet set;
    int made = 0;
    auto make = [&] {
        ++made;
        return new CToolWindow(QStringLiteral("KitTest"), "panel", &owner);
    };
    CToolWindow* first = set.Open("panel", make);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(set.Open("panel", make), first); // a second open activates the first
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(set.IsOpen("panel"));
    first->move(140, 120);
    QTest::keyClick(first, Qt::Key_Escape); // Escape closes like the close box
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(set.IsOpen("panel"));
    // Reopened where it was left.
    CToolWindow* again = set.Open("panel", make);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(again->pos(), QPoint(140, 120));
    set.CloseAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(set.IsOpen("panel"));
}

TEST_F(KitTest, EscapeAndCloseTakeTheToolWindowOffTheScreenAndDeleteIt)
{
    vdtest::ClearProfile();
    QWidget owner;
    ToolWindowSet set;
    for (int byEscape = 0; byEscape <= 1; ++byEscape) {
        QPointer<CToolWindow> w =
            set.Open("panel", [&] { return new CToolWindow(QStringLiteral("KitTest"), "panel", &owner); });
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->isVisible());
        if (byEscape)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            w->close();
        EXPECT_FALSE(set.IsOpen("panel"));
        ASSERT_TRUE(w) << "deleted later, not within the event";
        EXPECT_FALSE(w->isVisible()) << "by escape " << byEscape;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(w) << "by escape " << byEscape;
    }
}

TEST_F(KitTest, ScriptedDialogsAnswerWithoutShowingAndRecordTheDialog)
{
    QDialog dlg;
    dlg.setObjectName(QStringLiteral("someDialog"));
    services.dialogs.Push([](QDialog& d) {
        d.setWindowTitle(QStringLiteral("filled"));
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(Svc().dialogs->Run(dlg), QDialog::Accepted);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("filled"));
    EXPECT_EQ(Svc().dialogs->Run(dlg), QDialog::Rejected); // unscripted: as Escape
    EXPECT_EQ(services.dialogs.shown, (std::vector<QString>{QStringLiteral("someDialog"), QStringLiteral("someDialog")}));
}

} // namespace
