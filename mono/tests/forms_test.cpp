/*
 * Exercises the demo monochromator form, its configuration editor and the value formatter without
 * hardware. Most tests start from a fixture form that has already read a configuration with limits
 * 400 to 800, queue the answers to coming message boxes in host(), then click or call and compare
 * widgets, positions and the boxes recorded. Time is simulated: a move proceeds as host().advance
 * fires the due timers. The default locale, the host record and the stop request outlive a single
 * form, so tests that touch them outside the fixture put them back themselves.
 */
#include "cfgfile.h"
#include "demo_fixture.h"
#include "editor.h"
#include "mybutton.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

namespace
{

struct FormatCase {
    float value;
    const char* text;
};

TEST(FormatValue, HundredthsHalvesToEven)
{
    // The expected texts have a decimal point, so the default locale is pinned before formatting.
    QLocale::setDefault(QLocale::c());
    // 0.125 and 0.375 are exact in binary and so are true ties: 12.5 hundredths goes to the even
    // 12, 37.5 to the even 38. Rounding halves up would give 0.13 for the first, so that row tells
    // the two rules apart.
    const FormatCase cases[] = {{0.125f, "0.12"}, {500.0f, "500.00"}, {0.5f, "0.50"},      {0.375f, "0.38"},
                                {-2.5f, "-2.50"}, {0.001f, "0.00"},   {123.456f, "123.46"}};
    for (const auto& c : cases)
        EXPECT_EQ(mono::TStpMonoBase::FormatValue(c.value).toStdString(), c.text) << c.value;
}

TEST(FormatValue, UsesTheLocaleSeparator)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(mono::TStpMonoBase::FormatValue(0.125f).toStdString(), "0,12");
    EXPECT_EQ(mono::TStpMonoBase::FormatValue(500.0f).toStdString(), "500,00");
    // The default locale is process-wide; left German, it would turn an expected "800.00" in a
    // later test into "800,00".
    QLocale::setDefault(QLocale::c());
}

TEST_F(DemoFixture, FirstConfigurationReadSetsDeltasAndClamps)
{
    EXPECT_FLOAT_EQ(demo->delta(), 1.0f);
    EXPECT_FLOAT_EQ(demo->manualDelta(), 1.0f);
    EXPECT_FLOAT_EQ(demo->start(), 400.0f);
    EXPECT_FLOAT_EQ(demo->irf(), 400.0f);
    EXPECT_EQ(demo->unit(), QStringLiteral("nm"));
    EXPECT_TRUE(demo->cfgFound());
}

TEST_F(DemoFixture, ShowPositionOutsideLimitsShowsDashes)
{
    // The upper limit itself is inside: 800.01 gives dashes, 800 a number. Going back inside also
    // shows that the dashes do not stick.
    demo->ShowPosition(800.01f);
    EXPECT_EQ(child<QLabel>("PosPanel")->text(), QStringLiteral("---"));
    demo->ShowPosition(800.0f);
    EXPECT_EQ(child<QLabel>("PosPanel")->text(), QStringLiteral("800.00"));
}

TEST_F(DemoFixture, OtherParameterIndexIsRefused)
{
    // The preset text shows that a refused call leaves both strings as they were.
    std::string unit = "keep", label = "keep";
    EXPECT_EQ(demo->GetUnitLabel(1, unit, label), -12);
    EXPECT_EQ(unit, "keep");
    EXPECT_EQ(label, "keep");
    EXPECT_EQ(demo->GetUnitLabel(0, unit, label), 0);
    EXPECT_EQ(unit, "nm");
    EXPECT_EQ(label, "lambda");
    // Here the preset 1 shows the opposite habit: GetStartStepStop writes zeros to its outputs
    // even when it refuses the index.
    float a = 1, b = 1, c = 1;
    EXPECT_EQ(demo->GetStartStepStop(1, a, b, c), -12);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 0.0f);
}

TEST_F(DemoFixture, ShowDlgKeepsEdgesBelowMinus999)
{
    demo->move(10, 20);
    // A coordinate of -1000 means "keep this edge", so x stays at 10 while y becomes 50.
    EXPECT_EQ(demo->ShowDlg(-1000, 50), 0);
    EXPECT_EQ(demo->pos(), QPoint(10, 50));
    EXPECT_TRUE(demo->isVisible());
    // -999 is still a real coordinate and moves the form; y keeps the 50 from the call before.
    demo->ShowDlg(-999, -1000);
    EXPECT_EQ(demo->pos(), QPoint(-999, 50));
    EXPECT_EQ(demo->HideDlg(), 0);
    EXPECT_FALSE(demo->isVisible());
}

TEST_F(DemoFixture, HelpFileNameChoosesTheHelpKind)
{
    demo->SetHelpFileName("a.chm"); // five characters
    EXPECT_FALSE(demo->winHelpMode());
    EXPECT_EQ(demo->htmlHelpFile(), QStringLiteral("a.chm"));
    demo->SetHelpFileName(".CHM"); // four characters
    EXPECT_TRUE(demo->winHelpMode());
    // The name before left the form in WinHelp mode, so an HTML help file is set again before
    // topics are asked for.
    demo->SetHelpFileName("valdorix470.chm");
    // With 258 the text is the topic, and ".html" goes before a "#" if there is one, else at the
    // end. With 1 the number is passed on as the context.
    demo->ApplicationEventsHelp(258, QStringLiteral("tres#start"), 0);
    demo->ApplicationEventsHelp(258, QStringLiteral("tres"), 0);
    demo->ApplicationEventsHelp(1, QString(), 393216);
    ASSERT_EQ(host().helps.size(), 3u);
    EXPECT_EQ(host().helps[0].topic, "tres.html#start");
    EXPECT_EQ(host().helps[1].topic, "tres.html");
    EXPECT_EQ(host().helps[2].context, 393216);
    EXPECT_EQ(host().helps[2].file, "valdorix470.chm");
}

TEST_F(DemoFixture, TabsRefuseChangesUntilInitialised)
{
    auto* tabs = child<QTabBar>("Tabs");
    tabs->setCurrentIndex(0);
    // Before initialisation the tab bar puts itself back to index 2, the Settings page.
    EXPECT_EQ(tabs->currentIndex(), 2);
    // isVisibleTo asks whether the page would show if the form did, so the form need not be on
    // screen.
    EXPECT_TRUE(demo->findChild<QWidget*>(QStringLiteral("Settings"))->isVisibleTo(demo.get()));
    initialise();
    tabs->setCurrentIndex(0);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(demo->findChild<QWidget*>(QStringLiteral("Manual"))->isVisibleTo(demo.get()));
}

// An answer of 0 means that none is queued, because no question is expected.
struct InitCase {
    const char* initSuccess;
    int answer;
    bool asked;
    bool initialised;
    const char* statusText;
};

TEST(DemoInit, InitSuccessDecidesTheQuestion)
{
    // The blanks around "always" and the capitals of "ASK" do not matter. "always" skips the
    // question; "never" still asks, and here the No makes the initialisation fail.
    const InitCase cases[] = {{" always ", 0, false, true, "Initialization OK"},
                              {"ASK", VD_MONO_ANS_YES, true, true, "Initialization OK"},
                              {"never", VD_MONO_ANS_NO, true, false, "Initialization failed!"}};
    for (const auto& c : cases) {
        // Boxes and answers pile up in the host, so each row starts from an empty record.
        host().reset();
        ConfigFolder folder;
        folder.write(simulationConfig(400, 800, c.initSuccess));
        mono::TDemo demo;
        ASSERT_EQ(demo.SetConfigurationName("monochromator.cfg"), 0);
        // The question is asked inside the click, so its answer must be waiting beforehand.
        if (c.answer) host().answers.push_back(c.answer);
        demo.findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
        EXPECT_EQ(host().boxes.size(), c.asked ? 1u : 0u) << c.initSuccess;
        if (c.asked) {
            EXPECT_EQ(host().boxes[0].text, "Simulation: Initialization successful?");
        }
        EXPECT_EQ(demo.initialized(), c.initialised) << c.initSuccess;
        EXPECT_EQ(demo.findChild<QLabel*>(QStringLiteral("InitStatus"))->text().toStdString(), c.statusText);
        std::string status;
        // Comparing two truth values checks both directions: -10 comes back exactly when the row
        // expects no initialisation.
        EXPECT_EQ(demo.GetStatusString(status) == -10, !c.initialised);
        demo.StopScan();
        // The stop request belongs to the class, not to the form, so it is cleared before the next
        // row builds a new one.
        mono::TScanMode::ClearStopRequest();
    }
}

TEST_F(DemoFixture, ManualMoveRunsOnTheTimer)
{
    initialise();
    child<QLineEdit>("EdPos")->setText(QStringLiteral("403"));
    child<QLineEdit>("EdDelta2")->setText(QStringLiteral("2"));
    child<QPushButton>("Button1")->click();
    EXPECT_TRUE(demo->stepping());
    // The click returns while the move is still under way. The bound of 20 ticks turns a move that
    // never ends into a failed expectation instead of a hang.
    for (int i = 0; i < 20 && demo->stepping(); ++i)
        host().advance(100, &mono::fireDueTimers);
    EXPECT_FALSE(demo->stepping());
    EXPECT_EQ(demo->CurrentPosition(), 403.0f);
    EXPECT_FLOAT_EQ(demo->manualDelta(), 2.0f);
    // The up arrow moves by the manual delta; the target is clamped into the limits.
    demo->findChild<mono::TMyButton*>(QStringLiteral("MyButtonUp"))->click();
    EXPECT_FLOAT_EQ(demo->manualTarget(), 405.0f);
    demo->GotoManual(900.0f);
    EXPECT_FLOAT_EQ(demo->manualTarget(), 800.0f);
    // The move to 800 is under way here; one more tick is allowed before stepping and the timer
    // must both be off.
    child<QPushButton>("ManStopButton")->click();
    host().advance(100, &mono::fireDueTimers);
    EXPECT_FALSE(demo->stepping());
    EXPECT_FALSE(demo->timer1()->isEnabled());
}

TEST_F(DemoFixture, KeyFilterSwallowsLettersAndMinus)
{
    initialise();
    auto* ed = child<QLineEdit>("EdStart");
    ed->clear();
    // The "a" and the "-" are dropped with a beep each, which leaves 5, 0, the point and 5.
    QTest::keyClicks(ed, QStringLiteral("5a-0.5"));
    EXPECT_EQ(ed->text(), QStringLiteral("50.5"));
    EXPECT_EQ(host().beeps, 2);
    QTest::keyClick(ed, Qt::Key_Return);
    EXPECT_FLOAT_EQ(demo->start(), 400.0f); // 50.5 clamped to the lower limit
    EXPECT_EQ(child<QLabel>("Label1")->text(), QStringLiteral("Validation: OK"));
}

TEST_F(DemoFixture, EditorCancelKeepsItOpenAndUnchanged)
{
    demo->SetTestMode(1);
    // Taken in order: OK to the warning before the editor opens, Cancel to the first close, No to
    // the second.
    host().answers = {VD_MONO_ANS_OK, VD_MONO_ANS_CANCEL, VD_MONO_ANS_NO};
    // Kept outside the callback, so if the editor never opens this stays false and the test fails.
    bool stayedOpen = false;
    QString textAfterCancel;
    host().onModal = [&](QWidget* w) {
        auto* editor = qobject_cast<mono::TEditor*>(w);
        ASSERT_NE(editor, nullptr);
        // Without this the editor would count as invisible from the start, and staying open could
        // not be seen.
        editor->show();
        editor->memo()->appendPlainText(QStringLiteral("; edited"));
        editor->close(); // answered Cancel
        stayedOpen = editor->isVisible();
        textAfterCancel = editor->memo()->toPlainText();
        editor->close(); // answered No: closes without writing
        EXPECT_FALSE(editor->isVisible());
    };
    demo->EditButtonClick();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(textAfterCancel.endsWith(QStringLiteral("; edited")));
    ASSERT_EQ(host().boxes.size(), 3u);
    EXPECT_EQ(
        host().boxes[0].text,
        "Caution! Improper changes in the stepper configuration may cause hardware damage! Edit anyway?");
    EXPECT_EQ(host().boxes[1].text,
              "Caution! Improper changes in the stepper configuration may cause hardware "
              "damage! Configurations changed. Save?");
    mono::TCFGFile cfg(folder.path());
    int minPos = 0;
    EXPECT_TRUE(cfg.ReadInteger("Simulation", "MinPos", minPos));
}

TEST_F(DemoFixture, EditorSavesOnlyAfterAChangeAndAYes)
{
    mono::TEditor editor;
    editor.LoadFile(QString::fromStdString(folder.path()));
    editor.Save1Click();
    EXPECT_TRUE(host().boxes.empty()); // nothing changed, nothing asked
    editor.memo()->setPlainText(QString::fromStdString(simulationConfig(100, 900)));
    // The No must leave the editor marked as changed so that the second save asks again; the Yes
    // writes and clears the mark.
    host().answers = {VD_MONO_ANS_NO, VD_MONO_ANS_YES};
    editor.Save1Click();
    EXPECT_TRUE(editor.changed());
    editor.Save1Click();
    EXPECT_FALSE(editor.changed());
    ASSERT_EQ(host().boxes.size(), 2u);
    EXPECT_EQ(host().boxes[1].text,
              "Caution! Improper changes in the stepper configuration may cause hardware "
              "damage! Save anyway?");
    // The form reads what was written.
    EXPECT_EQ(demo->LoadConfiguration(), 0);
    EXPECT_FLOAT_EQ(demo->upperLimit(), 900.0f);
}

TEST_F(DemoFixture, BrowseLoadsTheChosenFile)
{
    demo->SetTestMode(1);
    // The range 100 to 200 lies wholly outside the fixture's 400 to 800, so neither limit can pass
    // by being left over.
    folder.write(simulationConfig(100, 200), "other.cfg");
    host().openFileAnswer = folder.path("other.cfg");
    demo->BrowseButtonClick();
    EXPECT_EQ(demo->configurationPath().toStdString(), folder.path("other.cfg"));
    EXPECT_FLOAT_EQ(demo->lowerLimit(), 100.0f);
    EXPECT_FLOAT_EQ(demo->upperLimit(), 200.0f);
}

} // namespace
