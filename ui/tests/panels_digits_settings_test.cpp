// The large-digit windows (font and placement for every size, opening by double click,
// repainting with the rates, the minimum height, closing with the view) and the general
// settings dialog (the rate arrow, one message for bad input, defaults for values out of
// range, OK through the view into the settings file).
#include "BigDigits.h"
#include "CBigDisplayDlg.h"
#include "CGeneralSettingsDlg.h"
#include "object_names.h"
#include "profile.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// The darkest and lightest grey level of an image.
std::pair<int, int> GreyRange(const QImage& img)
{
    // Start from the opposite ends so that the first pixel replaces both. An image with no pixels
    // keeps them and comes back as the inverted pair {255, 0}.
    int lo = 255, hi = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // qGray weighs red, green and blue but returns a neutral grey unchanged, so the
            // background 0xE9, 0xE9, 0xE9 counts as exactly 0xE9 and the callers can compare the
            // lightest level for equality.
            const int g = qGray(img.pixel(x, y));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    return {lo, hi};
}

// ---- large digits: font, painting, placement ----

TEST(BigDigits, FontForEveryClientSizeUpTo2000Pixels)
{
    // The ASSERT macros return from the function they stand in, which must return void. Here that
    // is the lambda, so a bad size ends its own check while the loops below go on to the next
    // size.
    auto check = [](int w, int h) {
        const DigitFont f = BigDigitFont(w, h);
        ASSERT_GE(f.width, 1) << w << "x" << h;
        ASSERT_GE(f.height, 1) << w << "x" << h;
        // Integer division gives 0 for widths under 10, and the max lifts the limit back to the
        // smallest legal font of 1. For 50 pixels of height the limit is 50 * 110 / 100 = 55, so a
        // font may be a little taller than its window.
        ASSERT_LE(f.width, std::max(1, w / 10)) << w << "x" << h;
        ASSERT_LE(f.height, std::max(1, h * 110 / 100)) << w << "x" << h;
    };
    // One side runs through all its values against a few of the other, in both directions. That is
    // 12,000 and 14,000 sizes instead of the four million pairs of a full sweep, and the tiny
    // sides, where rounding down to 0 threatens, are among the fixed values.
    for (int w = 1; w <= 2000; ++w)
        for (int h : {1, 2, 9, 50, 333, 2000})
            check(w, h);
    for (int h = 1; h <= 2000; ++h)
        for (int w : {1, 9, 19, 20, 100, 777, 2000})
            check(w, h);
    // Exact results pin what the limits above leave open. In 1000x60 the height is at its limit,
    // 60 * 110 / 100 = 66. In 100x100 and 2000x2000 the height stays far below it, at four times
    // the width: 7 by 28 and 156 by 624. A change of the rounding shows up here first.
    struct Case {
        int w, h, fw, fh;
    } cases[] = {{300, 100, 23, 109}, {100, 100, 7, 28}, {2000, 2000, 156, 624}, {5, 5, 1, 4},
                 {1, 1, 1, 1},        {19, 200, 1, 4},   {1000, 60, 22, 66}};
    for (const Case& c : cases) {
        const DigitFont f = BigDigitFont(c.w, c.h);
        EXPECT_EQ(f.width, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(f.height, c.fh) << c.w << "x" << c.h;
    }
}

// Checks the painter without a window: first sizes with nothing to paint, then extreme shapes,
// then the grey levels of enabled and disabled text. The last argument of PaintBigDigits chooses
// between black (true) and grey (false).
TEST(BigDigits, PaintingFillsTheClientWithTheTextInBlackOrGrey)
{
    // A client area with one side of 0 gives a null image, not an image of the wrong size or a
    // failed painter.
    EXPECT_TRUE(PaintBigDigits(QSize(0, 50), QStringLiteral("1"), true).isNull());
    EXPECT_TRUE(PaintBigDigits(QSize(50, 0), QStringLiteral("1"), true).isNull());
    // The one-pixel sides leave almost no room for a font, yet the image must still have exactly
    // the size asked for. The 2000x2000 image covers the other end.
    for (const QSize size : {QSize(1, 1), QSize(1, 2000), QSize(2000, 1), QSize(19, 50), QSize(2000, 2000)}) {
        const QImage img = PaintBigDigits(size, QStringLiteral("1.23e+05"), true);
        ASSERT_EQ(img.size(), size);
        // A corner away from the centred text keeps the background.
        if (size.width() > 10 && size.height() > 10) {
            // pixel() returns the alpha byte too and qRgb sets it to 0xFF, so this also demands an
            // opaque background. The one-pixel shapes are left out because their corner may
            // already lie under the text.
            EXPECT_EQ(img.pixel(0, 0), qRgb(0xE9, 0xE9, 0xE9)) << size.width() << "x" << size.height();
        }
    }
    const QSize size(300, 100);
    // The levels are bounds and not exact values on the dark side, since the smoothing of the
    // strokes depends on the font that is found. The light side is exact: no text pixel may be
    // lighter than the background.
    const auto [blackLo, blackHi] = GreyRange(PaintBigDigits(size, QStringLiteral("2.00e+07"), true));
    EXPECT_LT(blackLo, 0x30); // solid strokes
    EXPECT_EQ(blackHi, 0xE9);
    const auto [greyLo, greyHi] = GreyRange(PaintBigDigits(size, QStringLiteral("2.00e+07"), false));
    // Disabled text has to stay within 0x9A to 0xAF: no pixel darker than the grey itself, and at
    // least one that comes close to it, so text too faint to reach that level fails.
    EXPECT_GE(greyLo, 0x9A);
    EXPECT_LT(greyLo, 0xB0);
    EXPECT_EQ(greyHi, 0xE9);
}

// Windows are stacked downwards from 25 pixels below the top of the desktop, flush with its right
// edge, and go on in a column further left when the next one would cross the bottom. If that
// column leaves the desktop there is no place at all.
TEST(BigDigits, PlacementDownTheRightEdgeOfTheVirtualDesktop)
{
    const QSize win(200, 100);
    // For a 200x100 window, index 6 on a 1600x1000 desktop lies at x = 1600 - 200 and y = 25 + 6 *
    // 100 = 625. At a height of 675 it would end at 725, so it starts the second column at x =
    // 1200, y = 25. With the desktop at -1920, -200 the right edge is -1920 + 3520 = 1600, which
    // gives 1400 and -175. A desktop 100 high cannot hold the window because of the 25 pixels
    // above it.
    struct Case {
        const char* what;
        QRect desktop;
        QSize window;
        int index;
        std::optional<QPoint> want;
    } cases[] = {
        {"first", {0, 0, 1600, 1000}, win, 0, QPoint(1400, 25)},
        {"seventh with room", {0, 0, 1600, 1000}, win, 6, QPoint(1400, 625)},
        {"sixth of six", {0, 0, 1600, 675}, win, 5, QPoint(1400, 525)},
        {"seventh of six: second column", {0, 0, 1600, 675}, win, 6, QPoint(1200, 25)},
        {"desktop left of and above the origin", {-1920, -200, 3520, 1280}, win, 0, QPoint(1400, -175)},
        {"desktop right of the origin", {1920, 0, 1920, 1080}, win, 1, QPoint(3640, 125)},
        {"second column off the desktop", {0, 0, 300, 200}, win, 1, std::nullopt},
        {"wider than the desktop", {0, 0, 100, 1000}, win, 0, std::nullopt},
        {"taller than the desktop", {0, 0, 1600, 100}, win, 0, std::nullopt},
        {"no size", {0, 0, 1600, 1000}, QSize(0, 0), 0, std::nullopt},
    };
    // Comparing the optionals checks both questions at once: whether there is a place, and where
    // it is.
    for (const Case& c : cases)
        EXPECT_EQ(BigDisplayPlace(c.desktop, c.window, c.index), c.want) << c.what;

    // Every size from 1 to 2000 pixels: a place is inside the desktop or there is none.
    const QRect desktop(-1280, 0, 3200, 1200);
    // The desktop starts at a negative x, so a mix-up of width and right edge would put windows
    // outside it. The windows are about half as high as wide; at a width of 150 seven of them need
    // 25 + 7 * 76 = 557 of the 1200 pixels, so a missing place at that size or below is an error.
    for (int s = 1; s <= 2000; ++s)
        for (int i = 0; i < 7; ++i) {
            const auto p = BigDisplayPlace(desktop, QSize(s, s / 2 + 1), i);
            if (p) {
                ASSERT_TRUE(desktop.contains(QRect(*p, QSize(s, s / 2 + 1)))) << s << " #" << i;
            } else {
                ASSERT_GT(s, 150) << "small windows always find a place: " << s << " #" << i;
            }
        }
}

// ---- large-digit windows in the program ----

class DigitsRun : public vdtest::StartedProgramTest
{
  protected:
    // Looks the group box up by object name among all descendants of the view. The index runs from
    // 0 to 6, the same numbering that BigDisplay, ReadoutText and ReadoutEnabled use.
    QWidget* Group(int i) { return view->findChild<QWidget*>(QLatin1String(names::kReadoutGroups[i])); }
    // The widget must not be null, since its rectangle is read for the centre before the event is
    // sent.
    void DoubleClick(QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, w->rect().center()); }
};

// Follows the windows through their whole life: opened by a double click, reused by a second one,
// deleted after Escape or the close box, and destroyed together with the view.
TEST_F(DigitsRun, DoubleClickedReadoutsOpenTheirWindowsOnceAndCloseWithTheView)
{
    for (int i : {0, 3, 6})
        DoubleClick(Group(i));
    // A double click on the value itself reaches its group.
    DoubleClick(view->findChild<QWidget*>(QLatin1String(names::kReadoutValues[2])));
    // Runs over all seven readouts and not just the clicked ones, so a double click that opened a
    // neighbour's window is noticed as well.
    for (int i = 0; i < 7; ++i) {
        const bool open = i == 0 || i == 2 || i == 3 || i == 6;
        ASSERT_EQ(view->BigDisplay(i) != nullptr, open) << i;
        if (!open) continue;
        // The view hands out a plain QWidget pointer. The cast proves the class and gives access
        // to Render, which paints without needing the screen.
        auto* w = qobject_cast<CBigDisplayDlg*>(view->BigDisplay(i));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->objectName(), QLatin1String(names::kBigDisplays[i]));
        // The window shows the view's value and takes the group's caption as its title.
        EXPECT_EQ(w->Render(QSize(300, 100)),
                  PaintBigDigits(QSize(300, 100), view->ReadoutText(i), view->ReadoutEnabled(i)));
        EXPECT_EQ(w->windowTitle(), qobject_cast<QGroupBox*>(Group(i))->title());
    }
    EXPECT_EQ(view->BigDisplay(6)->windowTitle(), QStringLiteral("FWHM  /ns"));
    // Keep the address to show that the second double click neither replaces the window nor opens
    // another. The count over all top-level widgets would also find a duplicate that the view
    // itself no longer knows: 0, 2, 3 and 6 make four.
    QWidget* first = view->BigDisplay(0);
    DoubleClick(Group(0)); // the open one again
    EXPECT_EQ(view->BigDisplay(0), first);
    const QWidgetList tops = QApplication::topLevelWidgets();
    EXPECT_EQ(
        std::count_if(tops.begin(), tops.end(), [](QWidget* w) { return qobject_cast<CBigDisplayDlg*>(w); }),
        4);

    // Closing hides the window at once but deletes it later, which is why the view can still be
    // asked for window 3 in the next line.
    QTest::keyClick(view->BigDisplay(3), Qt::Key_Escape);
    EXPECT_FALSE(view->BigDisplay(3)->isVisible());
    view->BigDisplay(2)->close(); // the close box
    // Deferred deletions wait for the event loop, which does not run in this test body. Sending
    // them by type carries them out here; without it the two null checks below would still find
    // the old windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->BigDisplay(3), nullptr);
    EXPECT_EQ(view->BigDisplay(2), nullptr);

    // A QPointer turns null when its object is destroyed, so it may be tested after the program is
    // gone, where a plain pointer would dangle.
    QPointer<QWidget> still = view->BigDisplay(6);
    ASSERT_TRUE(still);
    // Takes down the running program and with it the view. From here on the test touches nothing
    // but the QPointer.
    run.reset();
    EXPECT_FALSE(still); // gone with the view
}

TEST_F(DigitsRun, OpenWindowsRepaintWithEachRateUpdate)
{
    DoubleClick(Group(0));
    QWidget* w = view->BigDisplay(0);
    ASSERT_NE(w, nullptr);
    // An event filter sees the paint events without changing the window class. It returns false so
    // that the window still gets each event and really paints. Qt drops the filter by itself when
    // the counter goes out of scope before the window does.
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    w->installEventFilter(&counter);
    // Lets the paint caused by opening the window happen now; otherwise it could be taken for the
    // repaint of the first tick.
    QCoreApplication::processEvents();
    for (int tick = 1; tick <= 3; ++tick) {
        // Read before the tick, so a repaint that happens while Tick is still running counts too.
        const int before = counter.paints;
        ASSERT_TRUE(timers->Tick(kRateTimer));
        // The tick's work can still be pending when Tick returns. Waiting for both conditions
        // makes sure the update has finished and that the window was painted after it started, not
        // just one of the two.
        ASSERT_TRUE(vdtest::WaitFor([&] { return !view->TickPending() && counter.paints > before; }, 5000))
            << "tick " << tick;
    }
    EXPECT_EQ(view->ReadoutText(0), QStringLiteral("2.00e+07"));
}

TEST_F(DigitsRun, TheMinimumHeightIsAMinimumSizeNotAMove)
{
    DoubleClick(Group(1));
    QWidget* w = view->BigDisplay(1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->minimumHeight(), CBigDisplayDlg::kMinClientHeight);
    // Collects every size the window is given on the way, not just the final one. A window that
    // first shrank below the minimum and was then pushed back would end at the right size but be
    // caught by the loop at the end.
    struct Sizes : QObject {
        std::vector<QSize> seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize) seen.push_back(static_cast<QResizeEvent*>(e)->size());
            return false;
        }
    } sizes;
    w->installEventFilter(&sizes);
    // Move away from the start position first and read the position back, because the comparison
    // must use what the window system made of the request.
    w->move(300, 200);
    const QPoint at = w->pos();
    for (const QSize s : {QSize(300, 20), QSize(1, 1), QSize(2000, 2000), QSize(120, 50)}) {
        w->resize(s);
        QCoreApplication::processEvents();
        // expandedTo takes the larger value for width and height separately: 1x1 becomes 1 by the
        // minimum height, while 2000x2000 stays as it is. The width has no such limit here.
        EXPECT_EQ(w->size(), s.expandedTo(QSize(1, CBigDisplayDlg::kMinClientHeight)));
        EXPECT_EQ(w->pos(), at);
    }
    for (const QSize& s : sizes.seen)
        EXPECT_GE(s.height(), CBigDisplayDlg::kMinClientHeight);
}

// ---- general settings ----

class SettingsDialogTest : public ::testing::Test
{
  protected:
    // Must stay declared before the dialog. Members are built in this order and destroyed in
    // reverse, so the scripted messages and beeps are in place for the dialog's whole life.
    ScriptedServices services;
    CGeneralSettingsDlg dlg{nullptr};
    template <class T> T* Child(const char* name) { return dlg.findChild<T*>(QLatin1String(name)); }
    QPushButton* Ok() { return dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }
    // The messages shown, one a line.
    std::string Messages() const
    {
        // Joining the texts lets one comparison check both wording and number: a second message
        // would add a line break and its text and no longer match.
        QStringList out;
        for (const auto& s : services.messages.shown)
            out << s.request.text;
        return out.join(QLatin1Char('\n')).toStdString();
    }
};

TEST_F(SettingsDialogTest, RateArrowStepsWholeTenthsAndBeepsOnlyAtTheEnds)
{
    // The rows build on each other. The row with "x" steps from the last good value, the 0.2 left
    // by the row before it, and so gives 0.3, not 0.5 from the 0.4 set at the start. Reordering
    // the rows changes that result. Reaching an end is silent; trying to go past it beeps and
    // leaves the text alone.
    struct Case {
        const char* shown;
        int delta;
        const char* want;
        bool beep;
    } cases[] = {
        {"0.9", 1, "1.0", false},  {"1.0", 1, "1.0", true},  {"0.1", -1, "0.1", true},
        {"0.2", -1, "0.1", false}, {"0.5", 1, "0.6", false}, {"0.3", -1, "0.2", false},
        {"x", 1, "0.3", false}, // not a number: the last value
    };
    GeneralSettingsValues v;
    v.displayRateSeconds = 0.4;
    dlg.SetValues(v, 0);
    QLineEdit* rate = Child<QLineEdit>(names::kDisplayRate);
    for (const Case& c : cases) {
        services.beeps.beeps.clear();
        rate->setText(QLatin1String(c.shown));
        // Calls the handler directly, where a positive delta raises the rate. The real arrow
        // button is tried further down.
        dlg.OnDeltaposRate(c.delta);
        EXPECT_EQ(rate->text(), QLatin1String(c.want)) << c.shown << " by " << c.delta;
        EXPECT_EQ(services.beeps.beeps.size(), c.beep ? 1u : 0u) << c.shown << " by " << c.delta;
    }
    // From the bottom to the top by the arrow: nine steps without a beep, the tenth beeps.
    rate->setText(QStringLiteral("0.1"));
    services.beeps.beeps.clear();
    // The first tool button below the spin control is the upper arrow, so this relies on the order
    // in which the control creates its two buttons.
    auto* up = Child<QWidget>(names::kDisplayRateSpin)->findChildren<QToolButton*>()[0];
    for (int i = 0; i < 9; ++i)
        QTest::mouseClick(up, Qt::LeftButton);
    // Nine steps of 0.1 must end at exactly "1.0". An error adding up over the steps would show
    // here or bring the beep one click too early or too late.
    EXPECT_EQ(rate->text(), QStringLiteral("1.0"));
    EXPECT_TRUE(services.beeps.beeps.empty());
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(services.beeps.beeps.size(), 1u);
}

TEST_F(SettingsDialogTest, InvalidInputAtOkGivesOneMessageAndKeepsTheDialog)
{
    struct Case {
        const char* rate;
        const char* holdoff;
        const char* message;
    } cases[] = {
        {"5", "0", "Please enter a number between 0.1 and 1."},
        {"0.05", "0", "Please enter a number between 0.1 and 1."},
        {"fast", "0", "Please enter a number between 0.1 and 1."},
        {"0.5", "25501", "Please enter an integer between 0 and 25500."},
        {"0.5", "-1", "Please enter an integer between 0 and 25500."},
        {"9", "x", "Please enter a number between 0.1 and 1."}, // the first field's message only
    };
    for (const Case& c : cases) {
        services.messages.shown.clear();
        // A value that is neither Accepted (1) nor Rejected (0). If it is still there after OK,
        // the dialog was not ended in either way.
        dlg.setResult(-1);
        Child<QLineEdit>(names::kDisplayRate)->setText(QLatin1String(c.rate));
        Child<QLineEdit>(names::kHoldoff)->setText(QLatin1String(c.holdoff));
        // click() presses the button without moving the keyboard focus, so these rows test the
        // check made by OK alone, apart from the one made on leaving a field.
        Ok()->click();
        EXPECT_EQ(Messages(), c.message) << c.rate << " " << c.holdoff;
        EXPECT_EQ(dlg.result(), -1) << c.rate << " " << c.holdoff; // not ended
    }
    // Typed into the shown dialog and OK clicked: leaving the field for OK is no second check.
    dlg.show();
    // Focus changes are delivered to an active window only, and the steps below depend on them, so
    // there is no point in going on without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* rate = Child<QLineEdit>(names::kDisplayRate);
    // The last row of the table left "x" here. It has to be valid again so that the rate is the
    // one field that can complain.
    Child<QLineEdit>(names::kHoldoff)->setText(QStringLiteral("0"));
    rate->setFocus();
    rate->setText(QStringLiteral("7"));
    services.messages.shown.clear();
    // A real mouse click can take the focus from the field before it presses OK, so two checks
    // could each report the same bad rate. One message has to remain.
    QTest::mouseClick(Ok(), Qt::LeftButton);
    EXPECT_EQ(Messages(), "Please enter a number between 0.1 and 1.");
    EXPECT_TRUE(dlg.isVisible());
    // Leaving it for another field checks it, once.
    rate->setFocus();
    services.messages.shown.clear();
    QTest::keyClick(rate, Qt::Key_Tab);
    EXPECT_EQ(Messages(), "Please enter a number between 0.1 and 1.");
    // With a good value the same click passes: no message, the dialog ends as accepted, and Values
    // returns the number that was typed.
    rate->setText(QStringLiteral("0.7"));
    services.messages.shown.clear();
    QTest::mouseClick(Ok(), Qt::LeftButton);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dlg.Values().displayRateSeconds, 0.7);
}

TEST_F(SettingsDialogTest, ValuesOutOfRangeShowTheDefaultsAndTheDeadTimeListFollowsTheFeature)
{
    // Each field is outside its own range except the warnings mask, whose two bits stand for the
    // two boxes expected to be checked below. The draw mode shows that a default need not be the
    // first value: 7 gives "Lines", whereas 0 is "Stairs" further down.
    GeneralSettingsValues bad;
    bad.displayRateSeconds = 5.0;
    bad.drawMode = 7;
    bad.grid = 2;
    bad.promptOverwrite = -1;
    bad.markerEdge[2] = 9;
    bad.markerEnable[1] = 3;
    bad.markerHoldoff = 30000;
    bad.deadTimeCode = 12;
    bad.warningsMask = 0x0011;
    // The second argument carries the feature bits. 0x20 here against 0x1F below differ in bit 5
    // and in all the bits under it, so the dead-time list has to follow bit 5 and not simply any
    // bit that is set.
    dlg.SetValues(bad, 0x20);
    EXPECT_EQ(Child<QLineEdit>(names::kDisplayRate)->text(), QStringLiteral("0.1"));
    EXPECT_EQ(Child<QComboBox>(names::kDrawMode)->currentText(), QStringLiteral("Lines"));
    EXPECT_TRUE(Child<QCheckBox>(names::kGrid)->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(names::kPromptOverwrite)->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(names::kMarkerRising[2])->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(names::kMarkerEnable[1])->isChecked());
    EXPECT_EQ(Child<QLineEdit>(names::kHoldoff)->text(), QStringLiteral("0"));
    QComboBox* dead = Child<QComboBox>(names::kDeadTime);
    // Code 12 lies beyond the eight entries and falls back to the first one.
    EXPECT_EQ(dead->currentIndex(), 0);
    EXPECT_TRUE(dead->isEnabled());
    EXPECT_EQ(dead->count(), 8);
    EXPECT_EQ(dead->itemText(7), QStringLiteral("182"));
    EXPECT_TRUE(Child<QCheckBox>("SYNC_RATE_ZERO")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("INPT_RATE_ZERO")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("COUNTS_DROPPED")->isChecked());

    GeneralSettingsValues fine;
    fine.displayRateSeconds = 1.0;
    fine.drawMode = 0;
    fine.deadTimeCode = 5;
    // Setting values a second time must refill the list, not append to it: the count stays at
    // eight. Entry 5 remains selected though all entries read "n.a.", which keeps the stored code
    // from being lost on a board without the feature. The rate 1.0 is the upper limit itself and
    // is accepted.
    dlg.SetValues(fine, 0x1F); // no dead-time feature
    EXPECT_EQ(Child<QLineEdit>(names::kDisplayRate)->text(), QStringLiteral("1.0"));
    EXPECT_EQ(Child<QComboBox>(names::kDrawMode)->currentText(), QStringLiteral("Stairs"));
    EXPECT_FALSE(dead->isEnabled());
    EXPECT_EQ(dead->count(), 8);
    EXPECT_EQ(dead->itemText(0), QStringLiteral("n.a."));
    EXPECT_EQ(dead->itemText(7), QStringLiteral("n.a."));
    EXPECT_EQ(dead->currentIndex(), 5);
}

using SettingsRun = vdtest::ProgramTest;

TEST_F(SettingsRun, GeneralSettingsThroughOkIntoTheSettingsFile)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    CHistogram& h = run.Doc()->m_Histogram;
    h.m_nFeatures = 0; // a board without the dead-time feature still stores the chosen entry
    // Set inside the dialog's answer and checked afterwards. The list can be looked at only while
    // the dialog exists, and an ASSERT cannot stand in a lambda that returns a value.
    bool listAsOffered = false;
    // The pushed function takes the user's place when the next dialog opens: it fills in the
    // fields, presses OK and returns the result as the dialog's own.
    run.services.dialogs.Push([&](QDialog& d) {
        auto child = [&d](const char* name) { return d.findChild<QWidget*>(QLatin1String(name)); };
        auto* dead = qobject_cast<QComboBox*>(child(names::kDeadTime));
        listAsOffered = !dead->isEnabled() && dead->itemText(3) == QStringLiteral("n.a.");
        qobject_cast<QLineEdit*>(child(names::kDisplayRate))->setText(QStringLiteral("0.7"));
        // The position in the list is not the stored number: entry 1 is "Stairs", which is saved
        // as draw mode 0 and checked as such below.
        qobject_cast<QComboBox*>(child(names::kDrawMode))->setCurrentIndex(1);
        qobject_cast<QCheckBox*>(child(names::kGrid))->setChecked(false);
        qobject_cast<QCheckBox*>(child(names::kPromptOverwrite))->setChecked(false);
        qobject_cast<QRadioButton*>(child(names::kMarkerFalling[1]))->setChecked(true);
        qobject_cast<QCheckBox*>(child(names::kMarkerEnable[3]))->setChecked(false);
        qobject_cast<QLineEdit*>(child(names::kHoldoff))->setText(QStringLiteral("1200"));
        qobject_cast<QCheckBox*>(child("SYNC_RATE_ZERO"))->setChecked(false);
        dead->setCurrentIndex(3);
        // Going through the button runs the dialog's own checks and its transfer of the values;
        // returning Accepted directly would skip both.
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return d.result();
    });
    run.Frame()->OnCommand(kIdGeneralSettings);
    EXPECT_EQ(run.services.dialogs.shown, std::vector<QString>{QLatin1String(names::kGeneralSettings)});
    EXPECT_TRUE(listAsOffered);
    EXPECT_TRUE(run.MessageTexts().isEmpty()) << run.MessageTexts().join('|').toStdString();

    auto s = OpenProfile();
    s->beginGroup(QStringLiteral("1000001"));
    // The controls count markers from 0 and the keys from 1: the falling edge of marker [1] ends
    // up in TTTRMarker2Edge and the cleared box [3] in TTTRMarker4Enable. Marker1Edge and
    // Marker3Enable are listed to show that the neighbours kept their 1.
    struct Key {
        const char* key;
        int want;
    } keys[] = {
        {"Display/DispRate", 700}, // 0.7 s rounded, not truncated to 699 ms
        {"Display/DrawMode", 0},
        {"Display/Grid", 0},
        {"FileLoadSave/PromptOverwrite", 0},
        {"TTTRMode/TTTRMarker1Edge", 1},
        {"TTTRMode/TTTRMarker2Edge", 0},
        {"TTTRMode/TTTRMarker4Enable", 0},
        {"TTTRMode/TTTRMarker3Enable", 1},
        {"TTTRMode/TTTRMarkerHoldoff", 1200},
        {"Warnings/WarningsMask", 0x3F56}, // the eleven boxes less SYNC_RATE_ZERO
        {"ControlPanel/DeadTimeCode", 3},
    };
    for (const Key& k : keys)
        EXPECT_EQ(s->value(QLatin1String(k.key)).toInt(), k.want) << k.key;
    EXPECT_EQ(h.m_nDrawMode, 0);
    // The low four bits hold the edges, 1 for rising: with the second marker falling, 1111 becomes
    // 1101 = 0x0D. The enable bits start at bit 8: with the fourth marker off, 0111 gives 0x700.
    EXPECT_EQ(h.m_HardwareInfo.nMarkerBits, 0x0D | 0x700);
    auto* timers = dynamic_cast<ScriptedTimers*>(&run.View()->Timers());
    ASSERT_NE(timers, nullptr);
    // The new rate must also reach the timer that is already running, in milliseconds, and not
    // wait for the next start.
    EXPECT_EQ(timers->Interval(kRateTimer), 700);

    // Cancel changes nothing.
    run.services.dialogs.Push([](QDialog& d) {
        d.findChild<QLineEdit*>(QLatin1String(names::kDisplayRate))->setText(QStringLiteral("0.3"));
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        return d.result();
    });
    run.Frame()->OnCommand(kIdGeneralSettings);
    EXPECT_EQ(h.m_Reg.nDispRate, 700);
}

} // namespace
