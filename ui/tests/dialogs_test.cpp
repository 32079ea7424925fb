// Position memory, settings accessors and the three file dialogs.
#include "CPosDialog.h"
#include "object_names.h"
#include "FileDialogs.h"
#include "ui_test_support.h"
#include "SpinButtons.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vdui;

namespace
{

// Drives the position-remembering dialog base and the three file dialogs through their widgets and
// members, then compares the stored settings, field texts, beeps and messages. The settings tests
// put raw values into the profile, open a dialog on the same section and look at what it made of
// them, or go the other way and read back what the dialog wrote. The profile is shared state, so
// it is cleared before each test of this fixture, and again between the cases of a table. The
// comment and range dialogs get their data in members before they are shown, because showing fills
// the fields from them.
class ProfileTest : public ::testing::Test
{
  protected:
    void SetUp() override { vdtest::ClearProfile(); }
    // Groups are written with forward slashes here, while the dialogs are given backslashes: the
    // section 1000001\ControlPanel of a dialog is the group 1000001/ControlPanel in the profile.
    static void Put(const QString& group, const QString& key, const QVariant& v)
    {
        auto s = OpenProfile();
        s->beginGroup(group);
        s->setValue(key, v);
        s->endGroup();
        // Writes the value out before the dialog under test opens the settings for itself.
        s->sync();
    }
    static QVariant Get(const QString& group, const QString& key)
    {
        auto s = OpenProfile();
        return s->value(group + QLatin1Char('/') + key);
    }
};

// A tool window that opens at a known place before its stored position applies.
class ToolWindow : public CPosDialog
{
  public:
    // A coordinate that is missing or refused stays at 33 or 44, which is how the tests recognise
    // it. Without a frame the outer and inner positions agree, so the expected values need no
    // allowance for a title bar.
    explicit ToolWindow(const QString& section) : CPosDialog(section, nullptr)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        resize(200, 100);
        move(33, 44);
    }
};

TEST_F(ProfileTest, RestoredPositionTakesEachCoordinateOnlyWhenOnScreen)
{
    const ScreenSize screen = VirtualScreenSize();
    ASSERT_GT(screen.width, 100);
    const int w = screen.width, h = screen.height;
    // A coordinate is taken from 0 up to the screen's size less 51. On a screen 1920 wide, x =
    // 1869 is used and x = 1870 leaves the window at 33.
    struct Case {
        QVariant x, y;
        int wantX, wantY;
    } cases[] = {
        {0, 0, 0, 0},                     // 0 is a position
        {-1, 10, 33, 10},                 // negative x ignored, y used
        {w - 50, 20, 33, 20},             // at the width less 50: ignored
        {w - 51, h - 51, w - 51, h - 51}, // just inside
        {15, h - 50, 15, 44},             // y judged on its own
        {QVariant(), QVariant(), 33, 44}, // nothing stored
        {QStringLiteral("x"), 7, 33, 7},  // not a number reads as missing
    };
    for (const Case& c : cases) {
        // An invalid QVariant means the key is not written at all, so a value left by the case
        // before would be read in its place.
        vdtest::ClearProfile();
        if (c.x.isValid()) Put(QStringLiteral("1000001/ControlPanel"), QStringLiteral("WindowPosX"), c.x);
        if (c.y.isValid()) Put(QStringLiteral("1000001/ControlPanel"), QStringLiteral("WindowPosY"), c.y);
        ToolWindow dlg(QStringLiteral("1000001\\ControlPanel"));
        // The base constructor runs before move(33, 44), which would undo a position set there.
        // The expected values therefore need the stored position to be applied when the window is
        // shown.
        dlg.show();
        EXPECT_EQ(dlg.frameGeometry().topLeft(), QPoint(c.wantX, c.wantY))
            << c.x.toString().toStdString() << "," << c.y.toString().toStdString();
        EXPECT_EQ(dlg.size(), QSize(200, 100));
        dlg.hide();
    }
}

TEST_F(ProfileTest, SavePositionStoresZeroForCoordinatesOffTheScreenAndNothingWhenMinimised)
{
    ToolWindow dlg(QStringLiteral("TTTRCorrelation"));
    dlg.show();
    // First only x is off the screen, then only y. The good coordinate is kept each time, giving
    // 0, 25 and then 40, 0.
    dlg.move(-30, 25);
    dlg.SavePosition();
    EXPECT_EQ(Get(QStringLiteral("TTTRCorrelation"), QStringLiteral("WindowPosX")).toInt(), 0);
    EXPECT_EQ(Get(QStringLiteral("TTTRCorrelation"), QStringLiteral("WindowPosY")).toInt(), 25);
    dlg.move(40, -5);
    dlg.SavePosition();
    EXPECT_EQ(Get(QStringLiteral("TTTRCorrelation"), QStringLiteral("WindowPosX")).toInt(), 40);
    EXPECT_EQ(Get(QStringLiteral("TTTRCorrelation"), QStringLiteral("WindowPosY")).toInt(), 0);

    dlg.showMinimized();
    // Not every window system honours the request to minimise, so this part runs only where the
    // window reports that state. The 40 of the save before must survive; a save while minimised
    // would have put 70 there.
    if (dlg.isMinimized()) {
        dlg.move(70, 80);
        dlg.SavePosition();
        EXPECT_EQ(Get(QStringLiteral("TTTRCorrelation"), QStringLiteral("WindowPosX")).toInt(), 40);
    }
    // A reopened window comes back where it was saved.
    dlg.hide();
    dlg.showNormal();
    dlg.hide();
    // A second window shares nothing with the first but the section name, so 40, 0 can only have
    // come from the profile.
    ToolWindow again(QStringLiteral("TTTRCorrelation"));
    again.show();
    EXPECT_EQ(again.frameGeometry().topLeft(), QPoint(40, 0));
}

TEST_F(ProfileTest, IntegerAccessorKeepsStoredValuesInsideTheRangeOnly)
{
    CPosDialog dlg(QStringLiteral("1000001\\AxisPanel"), nullptr);
    // The default 7 equals none of the stored values, so getting 7 shows that the fallback was
    // taken. Both limits belong to the range, and a value outside is replaced by the default, not
    // clamped: 11 gives 7, not 10.
    struct Case {
        QVariant stored;
        int want;
    } cases[] = {{5, 5},
                 {0, 0},
                 {10, 10},
                 {-1, 7},
                 {11, 7},
                 {QVariant(), 7},
                 {QStringLiteral("abc"), 7},
                 {QStringLiteral("5000000000"), 7}};
    for (const Case& c : cases) {
        vdtest::ClearProfile();
        if (c.stored.isValid()) Put(QStringLiteral("1000001/AxisPanel"), QStringLiteral("Value"), c.stored);
        EXPECT_EQ(dlg.GetProfileIntRange(nullptr, "Value", 0, 10, 7), c.want)
            << c.stored.toString().toStdString();
    }
}

TEST_F(ProfileTest, SectionArgumentReplacesTheDialogsSectionForOneCall)
{
    CPosDialog dlg(QStringLiteral("1000001\\ControlPanel"), nullptr);
    ASSERT_TRUE(dlg.WriteProfileInt("Other\\Place", "N", 3));
    // The null section comes second on purpose: if the section of the call before had stuck, this
    // 4 would overwrite the 3 in Other/Place.
    ASSERT_TRUE(dlg.WriteProfileInt(nullptr, "N", 4));
    EXPECT_EQ(Get(QStringLiteral("Other/Place"), QStringLiteral("N")).toInt(), 3);
    EXPECT_EQ(Get(QStringLiteral("1000001/ControlPanel"), QStringLiteral("N")).toInt(), 4);
    // The default -1 lies outside 0 to 9, so it cannot be mistaken for a stored value.
    EXPECT_EQ(dlg.GetProfileIntRange("Other\\Place", "N", 0, 9, -1), 3);
    EXPECT_EQ(dlg.GetProfileIntRange(nullptr, "N", 0, 9, -1), 4);

    // The helper also works without a dialog: attached to the same section, it reads what dlg
    // wrote and treats the section argument the same way.
    CWndPosHelper helper;
    helper.Attach(QStringLiteral("1000001\\ControlPanel"), nullptr);
    EXPECT_EQ(helper.GetProfileIntRange(nullptr, "N", 0, 9, -1), 4);
    EXPECT_EQ(helper.GetProfileIntRange("Other\\Place", "N", 0, 9, -1), 3);
}

// Floats are stored as the integer with the same bits, not as a converted number: 2.5f becomes
// 0x40200000, where a cast would give 2. memcpy copies the bits without breaking the aliasing
// rules.
std::int32_t Bits(float f)
{
    std::int32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(ProfileTest, FloatAccessorReadsTheStoredPatternAndRefusesWhatIsNoNumberInRange)
{
    CPosDialog dlg(QStringLiteral("1000001\\Corr"), nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        QVariant stored;
        float want;
    } cases[] = {
        {Bits(2.5f), 2.5f},
        {Bits(-1.0f), -1.0f},         // the lower limit itself
        {Bits(-1.5f), 0.25f},         // below
        {Bits(100.5f), 0.25f},        // above
        {Bits(std::nanf("")), 0.25f}, // NaN passes no range
        {Bits(inf), 0.25f},
        {Bits(-inf), 0.25f},
        {QVariant(), 0.25f},
        {static_cast<qlonglong>(static_cast<std::uint32_t>(Bits(3.0f))), 3.0f}, // stored unsigned
    };
    for (const Case& c : cases) {
        vdtest::ClearProfile();
        if (c.stored.isValid()) Put(QStringLiteral("1000001/Corr"), QStringLiteral("F"), c.stored);
        const float got = dlg.GetProfileFloatRange(nullptr, "F", -1.0f, 100.0f, 0.25f);
        // Exact comparison is right here, because a bit pattern comes back without rounding.
        EXPECT_EQ(got, c.want) << c.stored.toString().toStdString();
    }
    // The opposite direction: the profile must hold the pattern of 1.75 as an integer, and reading
    // it must give 1.75 again, not the default 0.
    ASSERT_TRUE(dlg.WriteProfileFloat(nullptr, "G", 1.75f));
    EXPECT_EQ(Get(QStringLiteral("1000001/Corr"), QStringLiteral("G")).toInt(), Bits(1.75f));
    EXPECT_EQ(dlg.GetProfileFloatRange(nullptr, "G", 0.0f, 2.0f, 0.0f), 1.75f);
}

// ---------------------------------------------------------------------------
// Title and comment

class CommentTest : public ::testing::Test
{
  protected:
    // Declared before the dialog, so the services are in place when it is built and still there
    // when it is destroyed.
    ScriptedServices services;
    CFileCommentDlg dlg{nullptr};
    void Open(const QString& text)
    {
        // Must be set before show, which carries the text into the edit. The cursor then goes to
        // the end, so that typed keys append.
        dlg.m_strComment = text;
        dlg.show();
        dlg.Edit()->setFocus();
        QTextCursor c = dlg.Edit()->textCursor();
        c.movePosition(QTextCursor::End);
        // textCursor returns a copy; moving it has no effect on the edit until it is set back.
        dlg.Edit()->setTextCursor(c);
    }
};

TEST_F(CommentTest, OpeningReportsTheLengthAndAcceptsEdits)
{
    Open(QStringLiteral("Sample A"));
    EXPECT_EQ(dlg.m_nLength, 8);
    // Filling the edit on opening does not count as a change. The key typed next sets the flag and
    // reaches m_strComment at once, without OK.
    EXPECT_EQ(dlg.m_bChanged, 0);
    QTest::keyClicks(dlg.Edit(), QStringLiteral("1"));
    EXPECT_EQ(dlg.m_strComment, QStringLiteral("Sample A1"));
    EXPECT_EQ(dlg.m_nLength, 9);
    EXPECT_EQ(dlg.m_bChanged, 1);
    EXPECT_TRUE(services.beeps.beeps.empty());
}

TEST_F(CommentTest, AFifthLineIsRefusedWithABeep)
{
    Open(QStringLiteral("one\ntwo\nthree\nfour"));
    // The text already has four lines, so this key alone would start a fifth. The edit keeps its
    // text and one beep sounds.
    QTest::keyClick(dlg.Edit(), Qt::Key_Return);
    EXPECT_EQ(dlg.Edit()->toPlainText(), QStringLiteral("one\ntwo\nthree\nfour"));
    ASSERT_EQ(services.beeps.beeps.size(), 1u);
    EXPECT_EQ(services.beeps.beeps[0], BeepKind::Asterisk);
    // Typing on the fourth line still works.
    QTest::keyClicks(dlg.Edit(), QStringLiteral("!"));
    EXPECT_EQ(dlg.Edit()->toPlainText(), QStringLiteral("one\ntwo\nthree\nfour!"));
}

TEST_F(CommentTest, TheLimitIs255BytesAndNoCharacterIsCut)
{
    Open(QString(254, QLatin1Char('a')));
    // A two-byte character does not fit into the one byte left: refused whole.
    dlg.Edit()->insertPlainText(QString(QChar(0xE9)));
    EXPECT_EQ(CommentBytes(dlg.Edit()->toPlainText()), 254);
    EXPECT_EQ(services.beeps.beeps.size(), 1u);
    // One byte more makes exactly 255, which is still allowed. The c after it would make 256 and
    // brings the second beep.
    QTest::keyClicks(dlg.Edit(), QStringLiteral("b"));
    EXPECT_EQ(CommentBytes(dlg.Edit()->toPlainText()), 255);
    QTest::keyClicks(dlg.Edit(), QStringLiteral("c"));
    EXPECT_EQ(CommentBytes(dlg.Edit()->toPlainText()), 255);
    EXPECT_EQ(services.beeps.beeps.size(), 2u);
}

TEST(CommentFit, LongerTextIsCutBetweenCharacters)
{
    const QString euro(QChar(0x20AC)); // three bytes
    // 253 and 3 bytes make 256, one too many, so the cut falls before the euro sign. The y and z
    // go too, although they would fit: the result is a prefix of the text.
    const QString text = QString(253, QLatin1Char('x')) + euro + QStringLiteral("yz");
    const QString fit = FitComment(text);
    EXPECT_EQ(fit, QString(253, QLatin1Char('x')));
    EXPECT_EQ(FitComment(QString(100, QLatin1Char('q'))), QString(100, QLatin1Char('q')));
    EXPECT_EQ(CommentBytes(FitComment(euro.repeated(300))), 255); // 85 whole characters
}

// ---------------------------------------------------------------------------
// Record range

class RangeTest : public ::testing::Test
{
  protected:
    ScriptedServices services;
    CLoadTTTRDlg dlg{nullptr};
    void Open(std::uint32_t records)
    {
        // Must be set before show, which derives the label and the To field from it: 1000 records
        // give 0 to 999.
        dlg.m_nRecords = records;
        dlg.show();
    }
    // Only fills the fields, as typing would. The spin steps and accept that follow have to work
    // from these texts, not from numbers held earlier.
    void Set(const QString& from, const QString& to)
    {
        dlg.FromEdit()->setText(from);
        dlg.ToEdit()->setText(to);
    }
};

TEST_F(RangeTest, OpeningOffersTheWholeFile)
{
    Open(1000);
    EXPECT_EQ(dlg.RecordsLabel()->text(), QStringLiteral("1000"));
    EXPECT_EQ(dlg.FromEdit()->text(), QStringLiteral("0"));
    EXPECT_EQ(dlg.ToEdit()->text(), QStringLiteral("999"));
}

TEST_F(RangeTest, AFileWithoutRecordsOffersZeroToZeroAndEverySpinStepBeeps)
{
    Open(0);
    EXPECT_EQ(dlg.RecordsLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(dlg.FromEdit()->text(), QStringLiteral("0"));
    EXPECT_EQ(dlg.ToEdit()->text(), QStringLiteral("0"));
    // With no records, the last record number cannot be taken as records - 1, which is 4294967295
    // in unsigned arithmetic. Both fields stay at 0, steps in either direction beep, and 0 to 0
    // still passes validation.
    dlg.OnDeltaposFrom(-1);
    dlg.OnDeltaposFrom(1);
    dlg.OnDeltaposTo(-1);
    dlg.OnDeltaposTo(1);
    EXPECT_EQ(services.beeps.beeps.size(), 4u);
    EXPECT_EQ(dlg.m_nFrom, 0u);
    EXPECT_EQ(dlg.m_nTo, 0u);
    EXPECT_TRUE(dlg.UpdateData(true));
}

TEST_F(RangeTest, ValidationHoldsTheFullUnsignedRangeAndRefusesOutsideIt)
{
    // With 4294967295 records the last one is 4294967294, which does not fit a signed int, so the
    // fields must be read as unsigned. 4294967296 must be refused, not wrapped: as 0 it would form
    // a valid range.
    struct Case {
        std::uint32_t records;
        const char *from, *to;
        bool ok;
    } cases[] = {
        {0, "0", "0", true},
        {0, "1", "1", false}, // no wrap of records - 1 with no records
        {0, "0", "4294967295", false},
        {4294967295u, "4294967293", "4294967294", true},
        {4294967295u, "0", "4294967295", false}, // one past the last record
        {4294967295u, "4294967296", "4294967294", false},
        {100, "50", "49", false}, // To before From
        {100, "50", "50", true},
        {100, "-1", "5", false},
        {100, "abc", "5", false},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so no text or count carries over.
        CLoadTTTRDlg d(nullptr);
        d.m_nRecords = c.records;
        d.show();
        d.FromEdit()->setText(QString::fromLatin1(c.from));
        d.ToEdit()->setText(QString::fromLatin1(c.to));
        // The services outlive the cases and their message list keeps growing, so only the
        // difference counts: one message for a refusal, none for an accepted range.
        const std::size_t before = services.messages.shown.size();
        EXPECT_EQ(d.UpdateData(true), c.ok) << c.records << " " << c.from << ".." << c.to;
        EXPECT_EQ(services.messages.shown.size(), before + (c.ok ? 0 : 1));
        if (c.ok) {
            EXPECT_EQ(d.m_nFrom, QString::fromLatin1(c.from).toUInt());
            EXPECT_EQ(d.m_nTo, QString::fromLatin1(c.to).toUInt());
        }
    }
}

TEST_F(RangeTest, SpinStepsMoveWithinTheRangeAndBeepAtItsEnds)
{
    Open(10);
    // The steps build on each other: the 1 that the second row puts into From is still there in
    // the last two. A step that cannot be taken beeps and leaves both fields as they were.
    struct Step {
        bool from;
        int delta;
        const char *wantFrom, *wantTo;
        bool beep;
    } steps[] = {
        {true, -1, "0", "9", true}, // From already 0
        {true, 1, "1", "9", false},
        {false, 1, "1", "9", true}, // To at the last record
        {false, -1, "1", "8", false},
    };
    for (const Step& s : steps) {
        const std::size_t before = services.beeps.beeps.size();
        if (s.from)
            dlg.OnDeltaposFrom(s.delta);
        else
            dlg.OnDeltaposTo(s.delta);
        EXPECT_EQ(dlg.FromEdit()->text(), QString::fromLatin1(s.wantFrom));
        EXPECT_EQ(dlg.ToEdit()->text(), QString::fromLatin1(s.wantTo));
        EXPECT_EQ(services.beeps.beeps.size(), before + (s.beep ? 1 : 0));
    }
    Set(QStringLiteral("7"), QStringLiteral("8"));
    // The step would make both 8. The spin keeps From below To, although validation accepts equal
    // ends such as 50 to 50.
    dlg.OnDeltaposFrom(1); // From would reach To: it stops one before
    EXPECT_EQ(dlg.FromEdit()->text(), QStringLiteral("7"));
    Set(QStringLiteral("7"), QStringLiteral("7"));
    // From equal ends, the step down would give 6. To lands on 8 instead, one above From.
    dlg.OnDeltaposTo(-1); // To would pass From
    EXPECT_EQ(dlg.ToEdit()->text(), QStringLiteral("8"));
    // The arrow buttons are the spin.
    Set(QStringLiteral("2"), QStringLiteral("8"));
    // Goes through the button's signal, where the steps above called the handlers directly.
    dlg.FromSpin()->Up()->click();
    EXPECT_EQ(dlg.FromEdit()->text(), QStringLiteral("3"));
}

TEST_F(RangeTest, OkWithABadRangeKeepsTheDialogOpen)
{
    Open(10);
    // Ten records end at 9, so 12 is past the last one.
    Set(QStringLiteral("5"), QStringLiteral("12"));
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    // 0 is also the value of QDialog::Rejected, so the result alone would not show that the dialog
    // is still open; the check of visibility does.
    EXPECT_EQ(dlg.result(), 0);
    Set(QStringLiteral("5"), QStringLiteral("9"));
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_nFrom, 5u);
    EXPECT_EQ(dlg.m_nTo, 9u);
}

// ---------------------------------------------------------------------------
// Overwrite question

TEST(OverwriteTest, EachButtonEndsTheDialogWithItsNumber)
{
    // The flag decides only whether the discard button is shown. Save As is the default button
    // either way.
    for (bool discard : {false, true}) {
        COverwriteDlg dlg(nullptr, QStringLiteral("The file was loaded from disk."),
                          QStringLiteral("/data/a.vhu"), discard);
        // isVisible is false for a widget whose window is not shown, so the dialog must be shown
        // before the button is asked.
        dlg.show();
        EXPECT_EQ(dlg.Button(vdcore::kOverwriteDiscard)->isVisible(), discard);
        EXPECT_TRUE(dlg.Button(vdcore::kOverwriteSaveAs)->isDefault());
        EXPECT_EQ(dlg.findChild<QLabel*>(QLatin1String(names::kOverwriteMessage))->text(),
                  QStringLiteral("The file was loaded from disk."));
        EXPECT_EQ(dlg.findChild<QLabel*>(QLatin1String(names::kOverwritePath))->text(), QStringLiteral("/data/a.vhu"));
        dlg.hide();
    }
    const int ids[] = {vdcore::kOverwriteSaveAs, vdcore::kOverwriteOverwrite, vdcore::kOverwriteDiscard,
                       vdcore::kOverwriteCancel};
    for (int id : ids) {
        COverwriteDlg dlg(nullptr, QStringLiteral("m"), QStringLiteral("q"), true);
        // exec blocks in its own event loop, so the click is queued first and runs once that loop
        // starts. The id is captured by value; dlg can be captured by reference because it
        // outlives exec.
        QTimer::singleShot(0, &dlg, [&dlg, id] { dlg.Button(id)->click(); });
        // The result is the number of the button pressed, so the caller can tell all four answers
        // apart.
        EXPECT_EQ(dlg.exec(), id);
    }
    COverwriteDlg esc(nullptr, QStringLiteral("m"), QStringLiteral("q"), false);
    // Escape gives the same number as the cancel button, here with the discard button not offered.
    QTimer::singleShot(0, &esc, [&esc] { QTest::keyClick(&esc, Qt::Key_Escape); });
    EXPECT_EQ(esc.exec(), vdcore::kOverwriteCancel);
}

} // namespace
