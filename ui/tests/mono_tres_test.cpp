// The monochromator binding (stand-in modules built beside this test) and the TRES
// scan driven by a scripted table of module functions on the simulated board:
// start checks, prompts, curve numbers out of range, error results, and stops,
// system errors and closes that arrive while the module moves or a prompt is open.
// The simulator's headers come before Qt's, whose emit macro they would meet.
#include "vdsim/board.h"
#include "vdsim/machine.h"

#include "CMonoDll.h"
#include "CommandTable.h"
#include "CToolWindow.h"
#include "TresScan.h"
#include "object_names.h"
#include "scripted_ui_host.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <dlfcn.h>

using namespace vdui;

namespace
{

QString Stub(const char* name)
{
    return QStringLiteral(VD_MONO_STUBS "/%1/libmono.so").arg(QLatin1String(name));
}

TEST(MonoBinding, StubModules)
{
    const QString wrongVersion =
        QStringLiteral("Wrong version of libmono.so.\nThis program needs version 1.0.x or 1.1.x");
    const struct Case {
        const char* stub;
        bool bound;
        QString message; // empty: none
    } cases[] = {
        {"absent", false, {}}, // no module: silent
        {"v11", true, {}},     // 1.1 whatever follows
        {"v10", true, {}},
        {"v12", false, wrongVersion},
        {"v2", false, wrongVersion},
        {"nohelp", false,
         QStringLiteral("Wrong version of libmono.so.\nThis program needs version 1.0.4 or higher.")},
        {"nonext", false, QStringLiteral("Could not load required routines from libmono.so.")},
    };
    for (const Case& c : cases) {
        vdcore::testing::ScriptedUiHost host;
        vdcore::testing::ScopedUiHost scoped(host);
        CMonoDll dll(Stub(c.stub));
        EXPECT_EQ(dll.Bound(), c.bound) << c.stub;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(host.messages.empty()) << c.stub;
        } else {
            ASSERT_EQ(host.messages.size(), 1u) << c.stub;
            EXPECT_EQ(QString::fromStdString(host.messages[0].text), c.message) << c.stub;
        }
        char status[kMonoStatusBuffer];
        const int s = dll.Table().GetStatusString(status);
        if (c.bound) {
            EXPECT_EQ(s, 0);
            EXPECT_STREQ(status, "stub idle");
        } else {
            EXPECT_EQ(s, kMonoNotLoaded) << c.stub;
            EXPECT_STREQ(status, "Required DLL is not loaded.") << c.stub;
        }
    }
}

TEST(MonoBinding, OnlyTheProgramsFolderCounts)
{
    vdcore::testing::ScriptedUiHost host;
    vdcore::testing::ScopedUiHost scoped(host);
    // ctest puts a libmono.so on the library search path, where a load by name finds it.
    void* byName = dlopen("libmono.so", RTLD_NOW | RTLD_LOCAL);
    if (!byName) GTEST_SKIP() << "no libmono.so on the search path (run through ctest)";
    dlclose(byName);
    EXPECT_FALSE(CMonoDll(QStringLiteral("libmono.so")).Bound());
    // Beside this test program there is none: unbound, and nothing said.
    EXPECT_FALSE(CMonoDll(CMonoDll::DefaultPath()).Bound());
    EXPECT_TRUE(host.messages.empty());
}

TEST(MonoBinding, NotLoadedAnswers)
{
    const MonoTable t = NotLoadedTable();
    int a = 7, b = 7;
    float f = 1, g = 1, k = 1;
    char text[kMonoNameBuffer];
    const int results[] = {t.SetTestMode(1),
                           t.GetSize(&a, &b),
                           t.ShowDlg(0, 0),
                           t.HideDlg(),
                           t.DockDlg(0, 0, 0, &a, &b),
                           t.Configure("x", 1),
                           t.NextPos(&a, &f, &g, &k),
                           t.StopScan(),
                           t.Rewind(),
                           t.GetName(text),
                           t.GetVersion(text),
                           t.GetUnitLabel(0, text, text),
                           t.GetCurveNumber(&a),
                           t.GetStartStepStop(0, &f, &g, &k),
                           t.SetHelpFile("x")};
    for (int r : results)
        EXPECT_EQ(r, -0xFFFF);
}

TEST(MonoBinding, OddAnswersAreCutAndPreset)
{
    vdcore::testing::ScriptedUiHost host;
    vdcore::testing::ScopedUiHost scoped(host);
    CMonoDll dll(Stub("odd"));
    ASSERT_TRUE(dll.Bound());
    const MonoTable& t = dll.Table();
    // The text ends inside the buffer, whatever the module wrote.
    std::vector<char> status(kMonoStatusBuffer + 16, '#');
    ASSERT_EQ(t.GetStatusString(status.data()), 0);
    EXPECT_EQ(std::strlen(status.data()), std::size_t(kMonoStatusBuffer - 1));
    EXPECT_EQ(status[kMonoStatusBuffer], '#'); // and nothing beyond it was touched
    char name[kMonoNameBuffer];
    std::memset(name, 'z', sizeof name);
    EXPECT_EQ(t.GetName(name), 0);
    EXPECT_STREQ(name, ""); // never written: empty, not stale
    int curve = 42;
    float p = 1, p2 = 1, p3 = 1;
    EXPECT_EQ(t.NextPos(&curve, &p, &p2, &p3), 1);
    EXPECT_EQ(curve, -1); // no curve given is none, which ends a scan with its message
    EXPECT_EQ(p, 0.0f);
}

TEST(MonoBinding, ACallInProgressKeepsTheModule)
{
    vdcore::testing::ScriptedUiHost host;
    vdcore::testing::ScopedUiHost scoped(host);
    auto dll = std::make_unique<CMonoDll>(Stub("v11"));
    ASSERT_TRUE(dll->Bound());
    // What a call on the stack holds: its own copy of the function.
    const std::function<int(char*)> inCall = dll->Table().GetStatusString;
    dll->Unload();
    EXPECT_FALSE(dll->Bound());
    char status[kMonoStatusBuffer];
    EXPECT_EQ(dll->Table().GetStatusString(status), kMonoNotLoaded);
    dll.reset();
    // The module's code is still there for the call that began before.
    EXPECT_EQ(inCall(status), 0);
    EXPECT_STREQ(status, "stub idle");
}

TEST(MonoWindow, PlacedTopRightInsideTheVirtualDesktop)
{
    const struct {
        vdcore::UiRect desktop;
        int width, left;
    } cases[] = {
        {{0, 0, 1920, 1080}, 300, 1620},
        {{-1280, 0, 1920, 1024}, 300, 1620},   // a monitor left of the primary one
        {{100, 50, 1380, 850}, 300, 1080},     // a desktop that does not start at 0
        {{-1280, 0, 1920, 1024}, 5000, -1280}, // wider than the desktop: its left edge
        {{100, 50, 1380, 850}, 0, 100},        // no size: the left edge, not off the right
        {{100, 50, 1380, 850}, -40, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TopRightLeft(c.desktop, c.width), c.left) << c.desktop.left << " " << c.width;
}

TEST(MonoBuffers, TextsEndAtTheBuffer)
{
    char full[8];
    std::memset(full, 'A', sizeof full); // no terminator at all
    EXPECT_EQ(BufferText(full, sizeof full), QStringLiteral("AAAAAAAA"));
    char shortText[8] = "ab";
    EXPECT_EQ(BufferText(shortText, sizeof shortText), QStringLiteral("ab"));
}

// ---- the scan, scripted ----------------------------------------------------

struct NextAnswer {
    int result = 1;
    int curve = 0;
    float position = 0;
    std::function<void()> inside; // runs while the module "moves"
};

// A module whose answers the test writes down; it counts what it was asked.
struct ScriptedMono {
    int statusResult = 0;
    std::deque<int> stepStatuses; // GetStatusString results, first while stepping (then statusResult)
    std::string statusText = "idle @ 500.0 nm";
    int curveResult = 3, curveCount = 3;
    int sssResult = 0;
    float start = 500, step = 5, stop = 510;
    std::deque<NextAnswer> answers;
    int stopScans = 0, rewinds = 0, nextCalls = 0, configures = 0;
    int configureResult = 0;
    std::vector<std::pair<int, int>> shown;
    std::string helpFile;

    MonoTable Table()
    {
        MonoTable t = NotLoadedTable();
        t.GetStatusString = [this](char* b) {
            // A text longer than the buffer, as an odd module might leave it.
            std::memset(b, 'x', kMonoStatusBuffer);
            std::memcpy(b, statusText.c_str(), statusText.size() + 1);
            if (!stepStatuses.empty()) {
                const int s = stepStatuses.front();
                stepStatuses.pop_front();
                return s;
            }
            return statusResult;
        };
        t.GetCurveNumber = [this](int* n) {
            *n = curveCount;
            return curveResult;
        };
        t.GetStartStepStop = [this](int, float* a, float* b, float* c) {
            *a = start;
            *b = step;
            *c = stop;
            return sssResult;
        };
        t.GetName = [](char* b) {
            std::strcpy(b, "Scripted");
            return 0;
        };
        t.Rewind = [this] { return ++rewinds, 0; };
        t.StopScan = [this] { return ++stopScans, 0; };
        t.Configure = [this](const char*, int) { return ++configures, configureResult; };
        t.SetHelpFile = [this](const char* f) { return helpFile = f, 0; };
        t.GetSize = [](int* w, int* h) { return *w = 250, *h = 400, 0; };
        t.ShowDlg = [this](int l, int top) { return shown.emplace_back(l, top), 0; };
        t.NextPos = [this](int* c, float* p, float* p2, float* p3) {
            ++nextCalls;
            if (answers.empty()) return 0; // the scan is finished
            NextAnswer a = answers.front();
            answers.pop_front();
            if (a.inside) a.inside();
            *c = a.curve;
            *p = a.position;
            *p2 = a.position * 2;
            *p3 = -a.position;
            return a.result;
        };
        return t;
    }
};

const QString kIrf = QStringLiteral("Please insert medium for IRF measurement!");
const QString kSample = QStringLiteral("Please insert sample for TRES measurement!");

class TresRun : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        StartedProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(h->m_bHardwareActive);
        view->SetTres(std::make_unique<TresScan>(mono.Table(), true));
        h->m_nSubMode = 2;
        h->m_nTacq = 100;
    }
    void TearDown() override
    {
        if (auto* m = vdsim::SimMachine::current())
            if (auto b = m->board(0)) b->setStatusFault(0);
        if (view && view->m_bRunning) view->EndMeasurementNow(1);
        StartedProgramTest::TearDown();
    }
    bool Tick()
    {
        if (!timers->Tick(kMeasureTimer)) return false;
        vdtest::WaitFor([this] { return !view->TickPending(); }, 5000);
        return true;
    }
    // Ticks until the run ended (the measurement timer stopped).
    bool RunScan(int timeoutMs = 30000)
    {
        return vdtest::WaitFor(
            [this] {
                if (!Tick()) return true;
                QThread::msleep(10);
                return !timers->IsActive(kMeasureTimer);
            },
            timeoutMs);
    }
    void Start() { view->OnStartMeasurement(); }
    // A new module script under a new scan (the old scan goes first: it stops its module).
    void Fresh()
    {
        view->SetTres(nullptr);
        mono = ScriptedMono();
        view->SetTres(std::make_unique<TresScan>(mono.Table(), true));
    }
    static NextAnswer At(int curve, float position) { return {1, curve, position, {}}; }
    // A scan whose curve 1 is being measured, for a minute.
    bool StartLongCurve()
    {
        h->m_nTacq = 60000;
        mono.answers = {At(1, 500), At(2, 505)};
        Start();
        return vdtest::WaitFor([&] {
            Tick();
            return view->m_bTresPhase;
        });
    }
    ScriptedMono mono;
};

TEST_F(TresRun, StartChecks)
{
    const struct Case {
        int status, curves, count, sss;
        QString message; // empty: none
    } cases[] = {
        {-3, 3, 3, 0, QStringLiteral("idle @ 500.0 nm")}, // the module's own text, cut at its buffer
        {0, -2, 3, 0, QStringLiteral("Error in TRES configuration GetCurveNumber (error -2, curves 3)")},
        {0, 3, -1, 0, QStringLiteral("Error in TRES configuration GetCurveNumber (error 3, curves -1)")},
        {0, 3, 3, -1, QStringLiteral("Error in TRES configuration GetStartStepStop")},
    };
    for (const Case& c : cases) {
        run->services.messages.shown.clear();
        mono.statusResult = c.status;
        mono.curveResult = c.curves;
        mono.curveCount = c.count;
        mono.sssResult = c.sss;
        Start();
        EXPECT_FALSE(view->m_bRunning);
        EXPECT_FALSE(timers->IsActive(kMeasureTimer));
        EXPECT_EQ(run->MessageTexts(), QStringList{c.message});
        EXPECT_EQ(mono.rewinds, 0);
    }
    // A NaN range is an odd answer, not a scan.
    Fresh();
    mono.start = std::nanf("");
    run->services.messages.shown.clear();
    Start();
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_EQ(run->MessageTexts(),
              QStringList{QStringLiteral("Error in TRES configuration GetStartStepStop")});
}

TEST_F(TresRun, NoModuleSaysWhyAndHowToLeave)
{
    view->SetTres(std::make_unique<TresScan>(NotLoadedTable(), false));
    EXPECT_FALSE(run->Frame()->Commands().IsEnabled(kIdMonochromator));
    Start();
    EXPECT_FALSE(view->m_bRunning);
    const QStringList texts = run->MessageTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Measurement mode TRES:\nRequired Module 'libmono.so'")));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("control panel"))) << texts[0].toStdString();
}

TEST_F(TresRun, ScanWithAndWithoutIrf)
{
    for (bool irf : {true, false}) {
        Fresh();
        run->services.messages.shown.clear();
        const int first = irf ? 0 : 1;
        for (int c = first; c <= 3; ++c)
            mono.answers.push_back(At(c, 495.0f + 5.0f * c));
        Start();
        ASSERT_TRUE(view->m_bRunning);
        EXPECT_EQ(mono.rewinds, 1);
        EXPECT_EQ(h->m_strParamDevice, "mono.dll Scripted");
        EXPECT_EQ(h->m_Params[0].fStart, 500.0f);
        EXPECT_EQ(h->m_bParamIsWavelength, 1);
        ASSERT_TRUE(RunScan());
        EXPECT_FALSE(view->m_bRunning);
        EXPECT_EQ(run->MessageTexts(), (irf ? QStringList{kIrf, kSample} : QStringList{})) << irf;
        EXPECT_EQ(bool(h->m_CurveValid[0].bValid), irf);
        for (int c = 1; c <= 3; ++c) {
            EXPECT_TRUE(h->m_CurveValid[c].bValid) << c;
            EXPECT_EQ(h->m_Curves[c].fParam[0], 495.0f + 5.0f * c);
            EXPECT_EQ(h->m_Curves[c].fParam[1], 2 * (495.0f + 5.0f * c));
            EXPECT_EQ(h->m_Curves[c].nStopReason, kStopTimeOver);
            EXPECT_GT(h->m_Curves[c].nIntegralCount, 0u) << c;
        }
        EXPECT_FALSE(h->m_CurveValid[4].bValid);
        EXPECT_EQ(h->m_Params[0].fStop, 510.0f);
        EXPECT_EQ(h->m_Params[2].fStop, -510.0f);
        EXPECT_EQ(mono.stopScans, 1); // the scan ends once
        for (int i = 0; i < kDisplayTraces; ++i) {
            EXPECT_EQ(h->m_DispCurves[i].nMapTo, i);
            EXPECT_EQ(h->m_DispCurves[i].bShow, 1);
        }
    }
}

// An open control panel and trace map follow the scan: channel groups off and the block
// being measured in the panel, trace 0 alone in the map; all back at the scan's end.
TEST_F(TresRun, OpenPanelAndTraceMapFollowTheScan)
{
    run->Frame()->OnCommand(kIdControlPanel);
    run->Frame()->OnCommand(kIdTraceMap);
    QWidget* panel = run->Frame()->Tools().Find(names::kControlPanel);
    QWidget* map = run->Frame()->Tools().Find(names::kTraceMap);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(map, nullptr);
    auto* syncLevel = panel->findChild<QLineEdit*>(QLatin1String(names::kCpLevel[0]));
    auto* block = panel->findChild<QLineEdit*>(QLatin1String(names::kCpBlock));
    ASSERT_NE(syncLevel, nullptr);
    ASSERT_NE(block, nullptr);
    const auto shown = [map] {
        unsigned mask = 0;
        for (int i = 0; i < kDisplayTraces; ++i)
            if (auto* box = map->findChild<QCheckBox*>(QLatin1String(names::kTraceShow[i])); box && box->isChecked())
                mask |= 1u << i;
        return mask;
    };
    EXPECT_EQ(shown(), 0xFFu);
    ASSERT_TRUE(StartLongCurve());
    EXPECT_FALSE(syncLevel->isEnabled());
    EXPECT_EQ(block->text(), QStringLiteral("1"));
    EXPECT_EQ(shown(), 0x1u);
    view->OnStopMeasurement();
    ASSERT_TRUE(RunScan());
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_TRUE(syncLevel->isEnabled());
    EXPECT_EQ(shown(), 0xFFu);
}

TEST_F(TresRun, OddAndErrorResultsEndTheScanWithOneMessage)
{
    const struct Case {
        NextAnswer answer;
        std::deque<int> statuses;
        QString message;
    } cases[] = {
        {{1, 512, 600, {}}, {}, QStringLiteral("TRES curve index exceeded, stopped.")},
        {{1, -1, 600, {}}, {}, QStringLiteral("TRES curve index exceeded, stopped.")},
        {{-5, 2, 600, {}}, {}, QStringLiteral(" TRES stepping error -5")},
        {{1, 2, 505, {}}, {0, 0, -2}, QStringLiteral("idle @ 500.0 nm")}, // status error during curve 2
        {{1, 2, 505, {}}, {0, -1}, QStringLiteral("idle @ 500.0 nm")},    // status error while stepping
    };
    for (const Case& c : cases) {
        Fresh();
        run->services.messages.shown.clear();
        mono.answers = {At(1, 500), c.answer};
        Start();
        // Curve 1 first, complete.
        ASSERT_TRUE(vdtest::WaitFor([&] {
            Tick();
            QThread::msleep(10);
            return h->m_CurveValid[1].bValid != 0;
        }));
        mono.stepStatuses = c.statuses;
        ASSERT_TRUE(RunScan());
        EXPECT_EQ(run->MessageTexts(), QStringList{c.message});
        EXPECT_TRUE(h->m_CurveValid[1].bValid);
        EXPECT_EQ(h->m_Curves[1].nStopReason, kStopTimeOver);
        EXPECT_EQ(mono.stopScans, 1);
        EXPECT_FALSE(h->m_CurveValid[0].bValid); // nothing made block 0 valid
    }
}

void Close(CValdorixView&, vdtest::ProgramRun& r)
{
    r.services.messages.Push(vdcore::kIdYes);
    r.services.messages.Push(vdcore::kIdNo);
    r.Frame()->OnClose();
}

TEST_F(TresRun, StopsWhileTheModuleMovesOrAPromptIsOpen)
{
    // What happens while NextPos or the IRF prompt is on the stack.
    const struct Case {
        const char* name;
        bool inPrompt;
        std::function<void(CValdorixView&, vdtest::ProgramRun&)> act;
        int messages;
    } cases[] = {
        {"stop in NextPos", false, [](CValdorixView& v, vdtest::ProgramRun&) { v.OnStopMeasurement(); }, 0},
        {"stop in prompt", true, [](CValdorixView& v, vdtest::ProgramRun&) { v.OnStopMeasurement(); }, 0},
        // Arrives after NextPos returned, between the steps that start the curve.
        {"stop after NextPos", false,
         [](CValdorixView& v, vdtest::ProgramRun&) {
             QMetaObject::invokeMethod(
                 &v, [&v] { v.OnStopMeasurement(); }, Qt::QueuedConnection);
         },
         1}, // the IRF prompt came before it
        {"suspend in NextPos", false,
         [](CValdorixView& v, vdtest::ProgramRun&) { v.StopMeasurementWithReason(kStopPowerDown); }, 0},
        // The close asks to stop (Yes) and to save (No).
        {"close in NextPos", false, Close, 2},
        {"close in prompt", true, Close, 2},
    };
    for (const Case& c : cases) {
        Fresh();
        run->services.messages.shown.clear();
        h->m_CurveValid[0].bValid = 0;
        NextAnswer a = At(0, 500);
        if (c.inPrompt) {
            ScriptedMessageBoxes::Answer box;
            box.whileOpen = [this, &c] { c.act(*view, *run); };
            run->services.messages.Push(box);
        } else {
            a.inside = [this, &c] { c.act(*view, *run); };
        }
        mono.answers = {a, At(1, 505)};
        Start();
        ASSERT_TRUE(view->m_bRunning) << c.name;
        RunScan();
        EXPECT_FALSE(view->m_bRunning) << c.name;
        EXPECT_FALSE(view->m_bTresRun) << c.name;
        EXPECT_FALSE(timers->IsActive(kMeasureTimer)) << c.name;
        EXPECT_FALSE(h->m_CurveValid[0].bValid) << c.name; // no curve started
        EXPECT_EQ(mono.nextCalls, 1) << c.name;
        EXPECT_EQ(mono.stopScans, 1) << c.name;
        EXPECT_EQ(run->MessageTexts().size(), c.messages + (c.inPrompt ? 1 : 0)) << c.name;
    }
}

TEST_F(TresRun, OnlyTheCurveInProgressTakesTheStopReason)
{
    // Between curves: curve 1 keeps its own end, curve 2 never starts.
    mono.answers = {At(1, 500), {1, 2, 505, [this] { view->OnStopMeasurement(); }}};
    Start();
    ASSERT_TRUE(RunScan());
    EXPECT_TRUE(h->m_CurveValid[1].bValid);
    EXPECT_EQ(h->m_Curves[1].nStopReason, kStopTimeOver);
    EXPECT_FALSE(h->m_CurveValid[2].bValid);
    EXPECT_EQ(mono.stopScans, 1);

    // During a curve: that curve ends by the user, as far as it got.
    Fresh();
    ASSERT_TRUE(StartLongCurve());
    Tick();
    view->OnStopMeasurement();
    ASSERT_TRUE(RunScan());
    EXPECT_TRUE(h->m_CurveValid[1].bValid);
    EXPECT_EQ(h->m_Curves[1].nStopReason, kStopByUser);
    EXPECT_LT(h->m_Curves[1].nStopAfter, 60000);
    EXPECT_FALSE(h->m_CurveValid[2].bValid);
    EXPECT_EQ(mono.stopScans, 1);
    EXPECT_TRUE(run->MessageTexts().isEmpty());
}

TEST_F(TresRun, TicksWhileTheModuleMovesOnlyShowWhereItIs)
{
    QStringList seen;
    int curvesSeen = -1;
    mono.answers = {{1, 1, 500, [&] {
                         mono.statusText = "moving 497.5 nm";
                         mono.stepStatuses = {1, 1};
                         for (int i = 0; i < 2; ++i) {
                             timers->Tick(kMeasureTimer); // nested: the step that called NextPos still runs
                             seen << run->Frame()->StatePane()->text();
                         }
                         curvesSeen = mono.nextCalls;
                     }}};
    Start();
    ASSERT_TRUE(RunScan());
    EXPECT_EQ(seen, QStringList(2, QStringLiteral(" TRES stepping @ moving 497.5 nm")));
    EXPECT_EQ(curvesSeen, 1); // no second NextPos from a nested tick
    EXPECT_TRUE(h->m_CurveValid[1].bValid);
    EXPECT_EQ(mono.nextCalls, 2);
    EXPECT_TRUE(run->MessageTexts().isEmpty());
}

TEST_F(TresRun, AFailedReadDuringACurveEndsTheScanAndLeavesTheCurveInvalid)
{
    ASSERT_TRUE(StartLongCurve());
    // The next read of the curve fails: the board is out of reach for it.
    const int dev = g_nDevIdx;
    g_nDevIdx = -1;
    ScriptedMessageBoxes::Answer box;
    box.whileOpen = [dev] { g_nDevIdx = dev; };
    run->services.messages.Push(box);
    ASSERT_TRUE(RunScan());
    EXPECT_EQ(run->MessageTexts(), QStringList{QStringLiteral("UpdateMeas Error 101")});
    EXPECT_FALSE(h->m_CurveValid[1].bValid);
    EXPECT_FALSE(view->m_bTresRun);
    EXPECT_EQ(mono.nextCalls, 1);
    EXPECT_EQ(mono.stopScans, 1);
}

TEST_F(TresRun, ACurveThatDoesNotStartEndsTheScanAndStaysInvalid)
{
    // Curve 1 is complete; the board is out of reach when curve 2 starts.
    const int dev = g_nDevIdx;
    mono.answers = {At(1, 500), {1, 2, 505, [] { g_nDevIdx = -1; }}, At(3, 510)};
    ScriptedMessageBoxes::Answer box;
    box.whileOpen = [dev] { g_nDevIdx = dev; };
    run->services.messages.Push(box);
    Start();
    RunScan();
    EXPECT_EQ(run->MessageTexts(), QStringList{QStringLiteral("Error Starting Measurement")});
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(view->m_bTresRun);
    EXPECT_TRUE(h->m_CurveValid[1].bValid);
    EXPECT_FALSE(h->m_CurveValid[2].bValid);
    EXPECT_EQ(mono.nextCalls, 2);
    EXPECT_EQ(mono.stopScans, 1);
}

TEST_F(TresRun, SystemErrorWhileTheModuleMovesStartsNoCurve)
{
    mono.answers = {{1, 1, 500, [] { vdsim::SimMachine::current()->board(0)->setStatusFault(1u << 21); }}};
    Start();
    ASSERT_TRUE(RunScan());
    const QStringList texts = run->MessageTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("System Error. Stopped.")));
    EXPECT_FALSE(h->m_CurveValid[1].bValid);
    EXPECT_FALSE(h->m_CurveValid[0].bValid);
    EXPECT_FALSE(view->m_bTresRun);
    EXPECT_EQ(mono.stopScans, 1);
}

TEST_F(TresRun, MonochromatorCommandConfiguresOnceAndPlacesTheWindow)
{
    ASSERT_TRUE(run->Frame()->Commands().IsEnabled(kIdMonochromator));
    mono.configureResult = -3;
    run->Frame()->Commands().Run(kIdMonochromator);
    const QStringList texts = run->MessageTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0],
              QStringLiteral("Missing or faulty configuration file %1\n(error -3)").arg(MonoConfigPath()));
    EXPECT_TRUE(mono.shown.empty());
    mono.configureResult = 0;
    run->Frame()->Commands().Run(kIdMonochromator);
    run->Frame()->Commands().Run(kIdMonochromator);
    EXPECT_EQ(mono.configures, 2); // tried again after the failure, then never
    EXPECT_TRUE(QString::fromStdString(mono.helpFile).endsWith(QStringLiteral(".html"))) << mono.helpFile;
    const vdcore::UiRect desktop = vdcore::Ui().VirtualScreen();
    ASSERT_EQ(mono.shown.size(), 2u);
    EXPECT_EQ(mono.shown[0], std::make_pair(TopRightLeft(desktop, 250), desktop.top));
}

} // namespace

namespace
{

TEST(TresUsb, APulledUnitWhileTheModuleMovesEndsTheScanWithItsOneMessage)
{
    vdtest::ClearProfile();
    vdtest::ProgramRun run({QStringLiteral("-serial=2000001")}, "usb-units");
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.Frame()->DeviceNotification(), nullptr);
    CValdorixView* view = run.View();
    CHistogram& h = run.Doc()->m_Histogram;
    ScriptedMono mono;
    view->SetTres(std::make_unique<TresScan>(mono.Table(), true));
    h.m_nSubMode = 2;
    h.m_nTacq = 100;
    mono.answers = {{1, 1, 500, [&] {
                         run.Frame()->OnDeviceChange(kDbtDeviceRemoveComplete, kDbtDevtypHandle,
                                                     run.Frame()->DeviceNotification());
                     }}};
    run.services.messages.shown.clear();
    view->OnStartMeasurement();
    ASSERT_TRUE(view->m_bRunning);
    run.Tick(kMeasureTimer);
    const QStringList texts = run.MessageTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("The Valdorix USB device was disconnected")));
    EXPECT_FALSE(view->m_bRunning);
    EXPECT_FALSE(view->m_bTresRun);
    EXPECT_FALSE(h.m_CurveValid[1].bValid);
    EXPECT_EQ(mono.stopScans, 1);
    view->SetTres(nullptr);
}

} // namespace
