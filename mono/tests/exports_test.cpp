// The module as the program sees it: libmono.so loaded with dlopen and driven
// through its exports only.
#include "mono/mono_api.h"
#include "scripted_host.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cfenv>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace
{

// The whole export table, one pointer per function. The unnamed namespace keeps it apart from the
// smaller struct of the same name in the device tests.
struct Module {
    void* handle = nullptr;
    void (*fireTimers)() = nullptr;
    MonoGetVersionFn GetVersion;
    MonoGetSizeFn GetSize;
    MonoSetTestModeFn SetTestMode;
    MonoShowDlgFn ShowDlg;
    MonoHideDlgFn HideDlg;
    MonoDockDlgFn DockDlg;
    MonoNextPosFn NextPos;
    MonoStopScanFn StopScan;
    MonoRewindFn Rewind;
    MonoGetNameFn GetName;
    MonoGetStatusStringFn GetStatusString;
    MonoGetParameterNumberFn GetParameterNumber;
    MonoGetUnitLabelFn GetUnitLabel;
    MonoGetStartStepStopFn GetStartStepStop;
    MonoConfigureFn Configure;
    MonoGetCurveNumberFn GetCurveNumber;
    MonoFreeDLLFn FreeDLL;
    MonoSetHelpFileFn SetHelpFile;
    // The floating-point traps enabled before the library was loaded, kept for the comparison in
    // FloatingPointControlStaysTheHosts.
    int fenvBefore = 0;
};

// The field's type decides the cast. A name that isn't exported adds a failure and leaves null,
// and the lookups after it still run, so one run reports each missing name.
template <typename F> void bindTo(void* h, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(h, name));
    if (!f) ADD_FAILURE() << "missing export " << name;
}

// Loaded once per process and shared by the tests, so what one test leaves in the module the next
// would find. The fixture therefore frees it before and after each test.
Module& module()
{
    static Module m = [] {
        Module mod;
        // Must be read before dlopen, because the library's static initialisers run inside that
        // call and could already change the traps.
        mod.fenvBefore = fegetexcept();
        mod.handle = dlopen(MONO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!mod.handle) {
            ADD_FAILURE() << dlerror();
            return mod;
        }
        void* h = mod.handle;
        bindTo(h, "GetVersion", mod.GetVersion);
        bindTo(h, "GetSize", mod.GetSize);
        bindTo(h, "SetTestMode", mod.SetTestMode);
        bindTo(h, "ShowDlg", mod.ShowDlg);
        bindTo(h, "HideDlg", mod.HideDlg);
        bindTo(h, "DockDlg", mod.DockDlg);
        bindTo(h, "NextPos", mod.NextPos);
        bindTo(h, "StopScan", mod.StopScan);
        bindTo(h, "Rewind", mod.Rewind);
        bindTo(h, "GetName", mod.GetName);
        bindTo(h, "GetStatusString", mod.GetStatusString);
        bindTo(h, "GetParameterNumber", mod.GetParameterNumber);
        bindTo(h, "GetUnitLabel", mod.GetUnitLabel);
        bindTo(h, "GetStartStepStop", mod.GetStartStepStop);
        bindTo(h, "Configure", mod.Configure);
        bindTo(h, "GetCurveNumber", mod.GetCurveNumber);
        bindTo(h, "FreeDLL", mod.FreeDLL);
        bindTo(h, "SetHelpFile", mod.SetHelpFile);
        // The module's timers run on the host clock; learn how to fire them.
        vd_mono_host_hooks()->fire_timers = nullptr;
        // A call without a file name is enough to make the module fill in the hook. FreeDLL
        // afterwards returns it to the unconfigured state the tests start from.
        mod.Configure(nullptr, 0);
        mod.fireTimers = vd_mono_host_hooks()->fire_timers;
        mod.FreeDLL();
        return mod;
    }();
    return m;
}

} // namespace

namespace
{

// Base of the tests below. They share one library, so SetUp and TearDown both bring it back to the
// unconfigured state.
class Exports : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Clears what an earlier test left in the host, such as boxes. The ASSERTs that follow
        // keep the test body from running when the library did not load.
        host().reset();
        ASSERT_NE(module().handle, nullptr);
        ASSERT_NE(module().fireTimers, nullptr);
        m.FreeDLL();
    }
    void TearDown() override { m.FreeDLL(); }

    // Looked up afresh on each call, as Configure and FreeDLL can remove the form. Null means
    // there is none, and the tests of FreeDLL rely on that.
    QWidget* form() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("TDemo")) return w;
        return nullptr;
    }
    // Configures the simulation, shows the form and presses its Init button.
    void configureAndInitialise()
    {
        // The file has to exist before Configure reads it, and GetSize has to come before ShowDlg,
        // since the width places the form against the right edge of a 1920 pixel wide screen.
        folder.write(simulationConfig(400, 800));
        ASSERT_EQ(m.Configure("monochromator.cfg", 511), 0);
        ASSERT_EQ(m.SetHelpFile("valdorix470.chm"), 0);
        int w = 0, h = 0;
        ASSERT_EQ(m.GetSize(&w, &h), 0);
        ASSERT_EQ(m.ShowDlg(1920 - w, 0), 0);
        QWidget* f = form();
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->isVisible());
        EXPECT_TRUE(f->isWindow());
        auto* init = f->findChild<QPushButton*>(QStringLiteral("InitButton"));
        ASSERT_NE(init, nullptr);
        // Returns while the move to the lower limit is still going on. A test that needs the
        // device at rest must call waitIdle next.
        init->click();
    }
    // The host's measurement tick: poll the status until idle, on the host clock.
    int waitIdle(char* status)
    {
        int s = 1;
        // Polls before it advances, so an idle module costs no time on the clock. The bound of
        // 1000 rounds of 100 ms ends a move that never finishes; the caller then gets 1.
        for (int i = 0; i < 1000 && (s = m.GetStatusString(status)) == 1; ++i)
            host().advance(100, m.fireTimers);
        return s;
    }
    void setScan(const char* start, const char* stop, const char* delta, const char* irf)
    {
        // Sets the fields by their object names, as text, so the module has to parse the numbers
        // just as it would a user's input.
        const std::pair<const char*, const char*> edits[] = {
            {"EdStart", start}, {"EdStop", stop}, {"EdDelta", delta}, {"EdIRF", irf}};
        for (const auto& [name, text] : edits)
            form()->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(QString::fromLatin1(text));
    }

    Module& m = module();
    ConfigFolder folder;
};

// The outputs start with values other than the expected ones, which shows that a refused call
// still writes them. GetVersion, DockDlg and FreeDLL are the exceptions that return 0 without a
// configuration.
TEST_F(Exports, EveryExportBeforeConfiguration)
{
    char buf[MONO_STATUS_BUFFER];
    char unit[MONO_NAME_BUFFER], label[MONO_NAME_BUFFER];
    EXPECT_EQ(m.GetVersion(buf), 0);
    EXPECT_STREQ(buf, "1.0.9");
    int a = 5, b = 5;
    EXPECT_EQ(m.GetSize(&a, &b), -2);
    EXPECT_EQ(m.SetTestMode(1), -2);
    EXPECT_EQ(m.ShowDlg(0, 0), -2);
    EXPECT_EQ(m.HideDlg(), -2);
    // Refusal shows in the outputs alone here: the result is 0 and both values become -1.
    EXPECT_EQ(m.DockDlg(1, 2, 3, &a, &b), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    int curve = 7;
    float p = 1, p2 = 1, p3 = 1;
    EXPECT_EQ(m.NextPos(&curve, &p, &p2, &p3), -2);
    EXPECT_EQ(curve, -1);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(p2, 0.0f);
    EXPECT_EQ(p3, 0.0f);
    EXPECT_EQ(m.StopScan(), -2);
    EXPECT_EQ(m.Rewind(), -2);
    EXPECT_EQ(m.GetName(buf), -2);
    EXPECT_STREQ(buf, "Not configured");
    EXPECT_EQ(m.GetStatusString(buf), -2);
    EXPECT_STREQ(buf, "Monochromator/TRES: Not configured");
    EXPECT_EQ(m.GetParameterNumber(), -2);
    EXPECT_EQ(m.GetUnitLabel(0, unit, label), -2);
    EXPECT_STREQ(unit, "Not configured");
    EXPECT_STREQ(label, "Not configured");
    float s = 0, d = 0, e = 0;
    EXPECT_EQ(m.GetStartStepStop(0, &s, &d, &e), -2);
    EXPECT_EQ(s, -1.0f);
    EXPECT_EQ(d, -1.0f);
    EXPECT_EQ(e, -1.0f);
    int count = 0;
    EXPECT_EQ(m.GetCurveNumber(&count), -2);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(m.SetHelpFile("x.chm"), -2);
    EXPECT_EQ(m.FreeDLL(), 0);
}

TEST_F(Exports, ConfigureWithoutNameCreatesAnUnconfiguredSimulation)
{
    char buf[MONO_NAME_BUFFER];
    // This leaves a form but no configured device. GetSize works since it needs only the form,
    // while GetName and ShowDlg still return -2.
    EXPECT_EQ(m.Configure(nullptr, 511), 0);
    EXPECT_EQ(m.GetName(buf), -2);
    int w = 0, h = 0;
    EXPECT_EQ(m.GetSize(&w, &h), 0);
    EXPECT_GT(w, 0);
    EXPECT_EQ(m.ShowDlg(0, 0), -2);
    EXPECT_EQ(m.SetTestMode(1), 0);
    EXPECT_EQ(m.ShowDlg(0, 0), 0); // test mode reaches the form
}

// Filled by position. The count of boxes matters only in rows that name a text; the others expect
// no box at all.
struct ConfigureCase {
    const char* name;
    const char* file; // null: no file at all
    int result;
    const char* box; // null: no message
    // How often the box comes: every device class that reads the file shows it.
    std::size_t boxes = 1;
};

// Result -8 stands for a missing file and -9 for a file that yields no usable device. The unquoted
// name is reported six times, while an error inside the Simulation section comes once. The success
// row also shows that CRLF line ends, lower case and spaces around the device name are accepted.
const ConfigureCase kConfigure[] = {
    {"missing_file", nullptr, -8, nullptr},
    {"other_device", "[Hardware]\nMonochromator1=\"Mono XY-1\"\n[Mono XY-1]\nPort=1\n", -9, nullptr},
    {"unreadable_hardware", "[Hardware]\nMonochromator1=Simulation\n", -9,
     "Monochromator/TRES: Configuration file: Monochromator1: string expected", 6},
    {"missing_minpos",
     "[Hardware]\nMonochromator1=\"Simulation\"\n[Simulation]\nInitSuccess=\"ALWAYS\"\nUnit=\"nm\"\nMaxPos="
     "800\n",
     -9, "Monochromator/TRES: Configuration file: [Simulation], MinPos not found"},
    {"bad_float",
     "[Hardware]\nMonochromator1=\"Simulation\"\n[Simulation]\nInitSuccess=\"ALWAYS\"\nUnit=\"nm\"\nMinPos="
     "1\n"
     "MaxPos=800\nTurnIncrement=1,0,0\nStepsPerTurn=4\n",
     -9, "Monochromator/TRES: Configuration file: TurnIncrement: float expected"},
    {"success",
     "[Hardware]\r\nMonochromator1=\" simulation "
     "\"\r\n[Simulation]\r\nInitSuccess=\"ALWAYS\"\r\nUnit=\"nm\"\r\n"
     "MinPos=400\r\nMaxPos=800\r\nTurnIncrement=1.0\r\nStepsPerTurn=400\r\n",
     0, nullptr},
};

// Adds nothing but the parameter, so the rows run with the same set-up and helpers as the other
// tests.
class ConfigureTable : public Exports, public ::testing::WithParamInterface<ConfigureCase>
{
};

TEST_P(ConfigureTable, Result)
{
    const ConfigureCase& c = GetParam();
    // A row without text writes no file, which is the missing-file case itself.
    if (c.file) folder.write(c.file);
    char buf[MONO_NAME_BUFFER];
    EXPECT_EQ(m.Configure("monochromator.cfg", 511), c.result);
    if (c.box) {
        // The count is checked as well as the text, so a message that is repeated or lost fails
        // the row.
        ASSERT_EQ(host().boxes.size(), c.boxes);
        for (const auto& b : host().boxes) {
            EXPECT_EQ(b.text, c.box);
            EXPECT_EQ(b.icon, VD_MONO_ICON_WARNING);
        }
    } else {
        EXPECT_TRUE(host().boxes.empty());
    }
    // A failed Configure must leave the module answering as if it had never been configured, for
    // both result and text.
    EXPECT_EQ(m.GetName(buf), c.result == 0 ? 0 : -2);
    EXPECT_STREQ(buf, c.result == 0 ? "Simulation" : "Not configured");
}

// The row's name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigureTable, ::testing::ValuesIn(kConfigure),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exports, FailedConfigureAfterSuccessUnconfigures)
{
    // Starts from a working device, so that the failure has something to undo.
    configureAndInitialise();
    folder.write("[Hardware]\nMonochromator1=\"Mono XY-1\"\n");
    EXPECT_EQ(m.Configure("monochromator.cfg", 511), -9);
    char buf[MONO_NAME_BUFFER];
    EXPECT_EQ(m.GetName(buf), -2);
    // One form left behind, not one per attempt.
    int forms = 0;
    // The form's class is known only by name here, as the module's types aren't linked into the
    // test. inherits() compares that name through Qt's meta-object and adds 1 for each match.
    for (QWidget* w : QApplication::topLevelWidgets())
        forms += w->inherits("mono::TScanMode");
    EXPECT_EQ(forms, 1);
}

TEST_F(Exports, ConfigureWithoutNameKeepsTheConfiguredDevice)
{
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER];
    ASSERT_EQ(waitIdle(status), 0);
    // The pointer is kept to show that the same form survives. The status below then shows it is
    // still initialised: a new form would not stand at 400.00 nm.
    QWidget* before = form();
    EXPECT_EQ(m.Configure(nullptr, 511), 0);
    EXPECT_EQ(form(), before);
    EXPECT_EQ(m.GetStatusString(status), 0);
    EXPECT_STREQ(status, "400.00 nm");
    char name[MONO_NAME_BUFFER];
    EXPECT_EQ(m.GetName(name), 0);
}

TEST_F(Exports, FullSimulatedScan)
{
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER] = {};
    // Init moves to the lower limit on the form's timer: moving until the host clock runs it.
    EXPECT_EQ(m.GetStatusString(status), 1);
    ASSERT_EQ(waitIdle(status), 0);
    EXPECT_STREQ(status, "400.00 nm");
    // A downward scan whose delta is still typed as a positive number. The positions are 600, 570,
    // 540 and 510; the next, 480, would lie beyond the stop at 500. With the IRF at 450 that makes
    // five curves.
    setScan("600", "500", "30", "450");
    int count = 0;
    ASSERT_EQ(m.GetCurveNumber(&count), 5);
    EXPECT_EQ(count, 5);
    float start = 0, step = 0, stop = 0;
    ASSERT_EQ(m.GetStartStepStop(0, &start, &step, &stop), 0);
    EXPECT_EQ(start, 600.0f);
    // The step is reported as typed, without a sign for the direction.
    EXPECT_EQ(step, 30.0f);
    EXPECT_EQ(stop, 500.0f);
    char unit[MONO_NAME_BUFFER], label[MONO_NAME_BUFFER];
    ASSERT_EQ(m.GetUnitLabel(0, unit, label), 0);
    EXPECT_STREQ(unit, "nm");
    EXPECT_STREQ(label, "lambda");
    EXPECT_EQ(m.GetParameterNumber(), 1);
    ASSERT_EQ(m.Rewind(), 0);

    const int expectedCurves[] = {0, 1, 2, 3, 4};
    const float expectedPositions[] = {450, 600, 570, 540, 510};
    // Taken at 400, where Init left the device. The five steps cover 290 units, so at 50 ms each
    // at least 14500 ms must pass by the end.
    const std::int64_t began = host().clock;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(waitIdle(status), 0);
        int curve = -7;
        float pos = 0, p2 = 1, p3 = 1;
        ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1) << i;
        EXPECT_EQ(curve, expectedCurves[i]);
        EXPECT_EQ(pos, expectedPositions[i]);
        EXPECT_EQ(p2, 0.0f);
        EXPECT_EQ(p3, 0.0f);
        ASSERT_EQ(m.GetStatusString(status), 0);
        // The expected positions are whole numbers, so the status text can be built from the
        // integer and a fixed ".00".
        EXPECT_EQ(std::string(status), std::to_string(static_cast<int>(expectedPositions[i])) + ".00 nm");
    }
    // 50 + 150 + 3 x 30 units at 50 ms each passed on the host clock.
    EXPECT_GE(host().clock - began, 290 * 50);
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    // Past the last curve the call returns 0 and sets the curve back to 0, while the position
    // stays at 510 because nothing moved. StopScan then gives -6, as there is no step to stop.
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 0);
    EXPECT_EQ(curve, 0);
    EXPECT_EQ(pos, 510.0f);
    EXPECT_EQ(m.StopScan(), -6);
    EXPECT_TRUE(host().boxes.empty());
}

TEST_F(Exports, StopAndRewind)
{
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER];
    ASSERT_EQ(waitIdle(status), 0);
    setScan("600", "500", "30", "450");
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    ASSERT_EQ(curve, 0);
    // The host's Stop arrives while the module waits inside the next step.
    int pumps = 30, stopResult = -99, statusDuring = -99, rewindDuring = -99;
    // Acts on the 30th pump, when the move has begun but is far from done: 450 to 600 takes 7500
    // ms. The counter goes negative afterwards, so the body runs once. The results start at -99 to
    // show whether it ran at all.
    host().onPump = [&] {
        if (--pumps != 0) return;
        char s[MONO_STATUS_BUFFER];
        // StopScan comes last, so that the status and the refused Rewind are taken while the step
        // is still moving.
        statusDuring = m.GetStatusString(s);
        rewindDuring = m.Rewind();
        stopResult = m.StopScan();
    };
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 2);
    host().onPump = nullptr;
    EXPECT_EQ(statusDuring, 1);
    EXPECT_EQ(rewindDuring, -5);
    EXPECT_EQ(stopResult, 0);
    // The stopped step reports the curve it was heading for, with a position between the two ends.
    EXPECT_EQ(curve, 1);
    EXPECT_GT(pos, 450.0f);
    EXPECT_LT(pos, 600.0f);
    // The stopped curve is stepped to again; Rewind starts over at the IRF.
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    EXPECT_EQ(curve, 1);
    EXPECT_EQ(pos, 600.0f);
    EXPECT_EQ(m.Rewind(), 0);
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    EXPECT_EQ(curve, 0);
    EXPECT_EQ(pos, 450.0f);
}

// A host timer that frees or reconfigures the module while a step waits inside it must not
// pull the form from under the step.
TEST_F(Exports, FreeAndConfigureAreRefusedWhileAStepWaits)
{
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER];
    ASSERT_EQ(waitIdle(status), 0);
    setScan("600", "500", "30", "450");
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    int pumps = 20, freeDuring = -99, configureDuring = -99, keepDuring = -99;
    // The step from 400 to 450 lasts 2500 ms, so the 20th pump falls inside it. The calls are made
    // from within NextPos, whose form is still in use further up the stack.
    host().onPump = [&] {
        if (--pumps != 0) return;
        freeDuring = m.FreeDLL();
        configureDuring = m.Configure("monochromator.cfg", 511);
        // Without a file name Configure keeps the device it has and touches no form, so it is
        // allowed even here and returns 0.
        keepDuring = m.Configure(nullptr, 0);
    };
    // The refused calls must leave no trace: the step still arrives and returns 1.
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    host().onPump = nullptr;
    EXPECT_EQ(freeDuring, -5);
    EXPECT_EQ(configureDuring, -5);
    EXPECT_EQ(keepDuring, 0);
    EXPECT_EQ(curve, 0);
    EXPECT_EQ(pos, 450.0f);
    char name[MONO_NAME_BUFFER];
    EXPECT_EQ(m.GetName(name), 0);
    // Once the step is over both work again.
    EXPECT_EQ(m.Configure("monochromator.cfg", 511), 0);
    EXPECT_EQ(m.FreeDLL(), 0);
    EXPECT_EQ(m.GetName(name), -2);
}

// The same from inside a manual move's timer tick; between ticks the move holds nothing.
TEST_F(Exports, FreeIsRefusedInsideAManualMoveTick)
{
    // waitIdle is left out on purpose, so the move started by Init is still running on the form's
    // timer.
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER];
    int freeDuring = -99;
    // The -99 also serves as a flag, so that only the first pump inside the tick calls FreeDLL.
    host().onPump = [&] {
        if (freeDuring == -99) freeDuring = m.FreeDLL();
    };
    host().advance(100, m.fireTimers);
    host().onPump = nullptr;
    EXPECT_EQ(freeDuring, -5);
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(m.GetName(status), 0);
    // The tick has returned, so the same call is accepted now and takes the form with it.
    EXPECT_EQ(m.FreeDLL(), 0);
    EXPECT_EQ(form(), nullptr);
}

// The host prints the position while a step moves.
TEST_F(Exports, StatusWhileMovingCarriesThePosition)
{
    configureAndInitialise();
    // The buffer starts with other text to prove that a result of 1 still writes the position.
    char status[MONO_STATUS_BUFFER] = "untouched";
    ASSERT_EQ(m.GetStatusString(status), 1);
    EXPECT_STREQ(status, "400.00 nm");
    ASSERT_EQ(waitIdle(status), 0);
    setScan("600", "500", "30", "450");
    int curve = -7;
    float pos = 0, p2 = 0, p3 = 0;
    int pumps = 60, during = -99;
    std::string text;
    // The 60th pump falls within the 2500 ms of the step. The text is copied out because the
    // buffer ends with the lambda.
    host().onPump = [&] {
        if (--pumps != 0) return;
        char s[MONO_STATUS_BUFFER] = "untouched";
        during = m.GetStatusString(s);
        text = s;
    };
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    host().onPump = nullptr;
    EXPECT_EQ(during, 1);
    // Checked first, since on a shorter text size() - 3 would wrap round and substr would throw.
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), " nm");
    // stof reads the leading number and stops at the unit. The value must lie above 400, which
    // shows the text follows the move and isn't left from its start.
    const float shown = std::stof(text);
    EXPECT_GT(shown, 400.0f);
    EXPECT_LE(shown, 450.0f);
}

TEST_F(Exports, TextsAreCutToTheHostBuffers)
{
    // Longer than either host buffer, so both the status and the unit have to be cut.
    const std::string longUnit(5000, 'u');
    folder.write(simulationConfig(400, 800, "ALWAYS", longUnit.c_str()));
    ASSERT_EQ(m.Configure("monochromator.cfg", 511), 0);
    auto* init = form()->findChild<QPushButton*>(QStringLiteral("InitButton"));
    init->click();
    // Larger than the size the module may fill and stuffed with '#', so a write past the limit
    // lands in memory the test owns and can be seen.
    std::string status(MONO_STATUS_BUFFER + 64, '#');
    ASSERT_EQ(waitIdle(status.data()), 0);
    // One less than the buffer, as the last byte holds the terminating zero.
    EXPECT_EQ(std::strlen(status.c_str()), MONO_STATUS_BUFFER - 1u);
    EXPECT_EQ(status[MONO_STATUS_BUFFER], '#'); // nothing written past the buffer
    std::string unit(MONO_NAME_BUFFER + 8, '#'), label(MONO_NAME_BUFFER + 8, '#');
    ASSERT_EQ(m.GetUnitLabel(0, unit.data(), label.data()), 0);
    EXPECT_EQ(std::strlen(unit.c_str()), MONO_NAME_BUFFER - 1u);
    EXPECT_EQ(unit[MONO_NAME_BUFFER], '#');
}

TEST_F(Exports, HelpFileNameLength)
{
    // SetHelpFile returns -2 while there is no form, so one is created first; it needs no
    // configured device.
    ASSERT_EQ(m.Configure(nullptr, 0), 0);
    // 4094 characters are the longest name accepted, which makes 4095 bytes with the terminating
    // zero. One more is refused with -1.
    EXPECT_EQ(m.SetHelpFile(std::string(4095, 'h').c_str()), -1);
    EXPECT_EQ(m.SetHelpFile(std::string(4094, 'h').c_str()), 0);
}

TEST_F(Exports, FreeDllUnconfigures)
{
    configureAndInitialise();
    EXPECT_EQ(m.FreeDLL(), 0);
    char buf[MONO_NAME_BUFFER];
    EXPECT_EQ(m.GetName(buf), -2);
    // Unconfiguring isn't enough: the form itself must be gone from the application.
    EXPECT_EQ(form(), nullptr);
}

TEST_F(Exports, FloatingPointControlStaysTheHosts)
{
    configureAndInitialise();
    char status[MONO_STATUS_BUFFER];
    ASSERT_EQ(waitIdle(status), 0);
    int curve = 0;
    float pos = 0, p2 = 0, p3 = 0;
    // A whole step runs first, so that code used only while moving also had its chance to change
    // the traps.
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    // No trap was enabled by loading or running the module: the host's division by zero stays infinite.
    EXPECT_EQ(fegetexcept(), m.fenvBefore);
    // Checked apart from the comparison above, which would also hold if the traps had been on from
    // the start.
    EXPECT_EQ(fegetexcept() & (FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), 0);
    // volatile keeps the compiler from working out the division itself. It is done at run time,
    // where an enabled trap would end the process with SIGFPE.
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
}

} // namespace
