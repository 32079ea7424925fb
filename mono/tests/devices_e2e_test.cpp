// Each serial and CAN monochromator as the program meets it: libmono.so loaded
// with dlopen, configured for the class's simulator, initialised with the
// form's Init button and stepped through whole TRES scans by the host.
#include "device_fixture.h"
#include "mono/mono_api.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <dlfcn.h>
#include <functional>

// Declared ahead, and at global scope, because the callbacks in ClassCase take an EndToEnd& before
// the class is defined. Declared inside the unnamed namespace it would name a different class.
class EndToEnd;

namespace
{

// Typed pointers for just the exports these tests call. They start as null, so a library that
// fails to load leaves something TearDown can test before calling FreeDLL.
struct Module {
    void* handle = nullptr;
    void (*fireTimers)() = nullptr;
    MonoConfigureFn Configure = nullptr;
    MonoShowDlgFn ShowDlg = nullptr;
    MonoNextPosFn NextPos = nullptr;
    MonoStopScanFn StopScan = nullptr;
    MonoRewindFn Rewind = nullptr;
    MonoGetNameFn GetName = nullptr;
    MonoGetStatusStringFn GetStatusString = nullptr;
    MonoGetCurveNumberFn GetCurveNumber = nullptr;
    MonoFreeDLLFn FreeDLL = nullptr;
};

// Takes the function type from the field it fills, so field and cast can't disagree. A missing
// export is a non-fatal failure: the pointer stays null and the remaining names are still looked
// up.
template <typename F> void bindTo(void* h, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(h, name));
    if (!f) ADD_FAILURE() << "missing export " << name;
}

// Loads the library on the first call and hands out the same table afterwards. The library is not
// closed between tests, so its state carries over unless a test ends with FreeDLL.
Module& module()
{
    static Module m = [] {
        Module mod;
        // RTLD_NOW resolves the library's function references at load, so an unresolved one shows
        // up here in dlerror rather than in the middle of a scan. RTLD_LOCAL keeps its symbols
        // from serving libraries loaded later.
        mod.handle = dlopen(MONO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!mod.handle) {
            ADD_FAILURE() << dlerror();
            return mod;
        }
        bindTo(mod.handle, "Configure", mod.Configure);
        bindTo(mod.handle, "ShowDlg", mod.ShowDlg);
        bindTo(mod.handle, "NextPos", mod.NextPos);
        bindTo(mod.handle, "StopScan", mod.StopScan);
        bindTo(mod.handle, "Rewind", mod.Rewind);
        bindTo(mod.handle, "GetName", mod.GetName);
        bindTo(mod.handle, "GetStatusString", mod.GetStatusString);
        bindTo(mod.handle, "GetCurveNumber", mod.GetCurveNumber);
        bindTo(mod.handle, "FreeDLL", mod.FreeDLL);
        // Cleared first, so that the value read back after Configure is one set during that call.
        // Configure without a file name is enough for this, and FreeDLL then drops what it
        // created.
        vd_mono_host_hooks()->fire_timers = nullptr;
        mod.Configure(nullptr, 0);
        mod.fireTimers = vd_mono_host_hooks()->fire_timers;
        mod.FreeDLL();
        return mod;
    }();
    return m;
}

// The form is reached by its object name because the module hands out no widget pointer. It works
// since module and test share one QApplication; null means no such form exists at the moment.
QWidget* topLevel(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

// One row of the table in cases(), filled by position, so the order of the fields matters. The
// callbacks take the running test because they start simulators in it and write to its folder.
struct ClassCase {
    const char* device;
    const char* form;
    // Writes the configuration and starts the simulator; returns the real position in the module's unit.
    std::function<std::function<double()>(EndToEnd&)> setUp;
    // Makes the device stop answering mid-scan.
    std::function<void(EndToEnd&)> fault;
    const char* faultText;
    int faultResult;
    // Allowed error of both the reported and the real position, in the module's unit. The ST-9055
    // needs 0.2 because a single motor step there is up to about 0.145 nm; the ST-9030 targets
    // fall on whole steps, so 0.01 is enough.
    double tolerance;
};

} // namespace

// The parameter is an index into cases(). Device set-up happens in the test body and not in SetUp,
// as it depends on the chosen row.
class EndToEnd : public DeviceTest, public ::testing::WithParamInterface<int>
{
  public:
    Module& m = module();
    // Borrowed, not deleted here. It is set by the rows that use a serial port and stays null for
    // the CAN row, which is how the test decides how to bring the device back.
    vdsim::PtyDevice* serial = nullptr;

    // The module is freed before the base class cleans up, so its form goes while the simulators
    // it talks to still exist.
    void TearDown() override
    {
        if (m.FreeDLL) m.FreeDLL();
        DeviceTest::TearDown();
    }

    QWidget* form(const char* name) const { return topLevel(name); }

    // One scan: every step arrives at its position; returns the positions reported.
    void fullScan(int n, float start, float delta, float irf, const std::function<double()>& real, double tol)
    {
        // Curve 0 is the IRF and curve k after it is start + (k - 1) * delta. With start 410,
        // delta 5 and IRF 405 the four steps are 405, 410, 415 and 420.
        for (int k = 0; k < n; ++k) {
            int curve = -1;
            float pos = 0, p2 = 0, p3 = 0;
            // A failed ASSERT leaves only this helper, so the calling test goes on with its next
            // stage.
            ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1) << "step " << k;
            EXPECT_EQ(curve, k);
            const float want = k == 0 ? irf : start + (k - 1) * delta;
            EXPECT_NEAR(pos, want, tol) << "step " << k;
            // Compares with the simulator's own position, so a module that reports the target
            // without having moved there is caught.
            EXPECT_NEAR(real(), want, tol) << "step " << k;
        }
        int curve = -1;
        float pos = 0, p2 = 0, p3 = 0;
        EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 0) << "the scan ends after its last curve";
    }
};

namespace
{

// Building the table starts nothing: a simulator comes up only when the setUp of the chosen row
// runs. The position functions it returns refer to that simulator and must not be called after it
// is gone.
std::vector<ClassCase> cases()
{
    using Opts = vdsim::StepperControllerSim::Options;
    return {
        {"Mono ST-9055", "TST9055",
         [](EndToEnd& t) -> std::function<double()> {
             Opts o;
             o.stepsPerMs = 20;
             auto& sim = t.stepperSim(o);
             t.serial = &sim;
             t.folder.write(DeviceTest::st9055Config(sim.link()));
             // The wavelength of the controller's real step, by the grating equation of grating 1.
             return [&sim] {
                 // Count 100 is angle zero and 2000 counts are 10 degrees. Count 3100 is thus 15
                 // degrees, and 2 / 1200 * sin(15°) * 1e6 gives about 431.4 nm.
                 const double a = (sim.counter() - 100) * 10.0 / 2000.0 * M_PI / 180.0;
                 return 2.0 / 1200.0 * std::sin(a) * 1e6;
             };
         },
         [](EndToEnd& t) { t.serial->unplug(); }, "Monochromator/TRES: Hardware not responding", -4, 0.2},
        {"Mono ST-9030", "TST9030OV",
         [](EndToEnd& t) -> std::function<double()> {
             t.folder.write(DeviceTest::st9030ovConfig());
             // Count 100 stands for 400 and 50 counts make 2.5 units, so count 200 reads 405 and
             // count 500 reads 420.
             return [] { return (canSim().counter() - 100) * 2.5 / 50.0 + 400.0; };
         },
         [](EndToEnd&) { canSim().failReads(VD_CAN_BUS_OFF, 1000); },
         "Monochromator/TRES: Error $E4: Motor hardware not responding.", -4, 0.01},
        {"Mono ST-9030 via QM250", "TST9030COM",
         [](EndToEnd& t) -> std::function<double()> {
             Opts o;
             o.stepsPerMs = 20;
             o.reference = 2000000;
             o.maxSteps = 3000000;
             auto& sim = t.stepperSim(o);
             t.serial = &sim;
             t.folder.write(DeviceTest::st9030comConfig(sim.link()));
             // Position 0 lies at count -10 with 0.05 units per count, so the shifted IRF position
             // of 25 is count 490.
             return [&sim] { return (sim.counter() + 10) * 2.5 / 50.0; };
         },
         [](EndToEnd& t) { t.serial->unplug(); }, "Monochromator/TRES: Hardware not responding", -4, 0.01},
        {"Mono SP-2155", "TSP2155",
         [](EndToEnd& t) -> std::function<double()> {
             vdsim::GratingMonoSim::Options o;
             o.nmPerMs = 0.5;
             auto& sim = t.gratingSim(o);
             t.serial = &sim;
             t.folder.write(DeviceTest::sp2155Config(sim.link()));
             return [&sim] { return sim.wavelength(); };
         },
         [](EndToEnd& t) { t.serial->unplug(); }, "Monochromator/TRES: Hardware not responding", -4, 0.001},
        {"Mono SP-275", "TSP275",
         [](EndToEnd& t) -> std::function<double()> {
             vdsim::GratingMonoSim::Options o;
             o.nmPerMs = 0.5;
             auto& sim = t.gratingSim(o);
             t.serial = &sim;
             t.folder.write(DeviceTest::sp275Config(sim.link()));
             return [&sim] { return sim.wavelength(); };
         },
         [](EndToEnd& t) { t.serial->unplug(); }, "Monochromator/TRES: Hardware not responding", -4, 0.001},
    };
}

} // namespace

TEST_P(EndToEnd, ScanStopRewindAndFault)
{
    ASSERT_NE(m.handle, nullptr);
    // Copied, since the vector returned by cases() is gone at the end of this statement and a
    // reference into it would dangle.
    const ClassCase c = cases()[static_cast<std::size_t>(GetParam())];
    const std::function<double()> real = c.setUp(*this);
    host().boxes.clear();
    ASSERT_EQ(m.Configure("monochromator.cfg", 511), 0);
    char name[MONO_NAME_BUFFER] = {};
    ASSERT_EQ(m.GetName(name), 0);
    EXPECT_STREQ(name, c.device);
    ASSERT_EQ(m.ShowDlg(0, 0), 0);
    QWidget* f = form(c.form);
    ASSERT_NE(f, nullptr) << c.form;
    // click() runs the connected handler before it returns, so boxes and status can be checked
    // straight away.
    f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    for (const auto& b : host().boxes)
        ADD_FAILURE() << "box during initialisation: " << b.text;
    char status[MONO_STATUS_BUFFER] = {};
    ASSERT_EQ(m.GetStatusString(status), 0) << status;

    // 410 to 420 in steps of 5, IRF at 405: curves 0 (IRF) to 3.
    const float start = 410, stop = 420, delta = 5, irf = 405;
    const bool st9030com = std::string(c.form) == "TST9030COM";
    // With the offset of -380 the scan runs from 30 to 40 with the IRF at 25, and the number of
    // curves stays the same.
    const float off = st9030com ? -380.0f : 0.0f; // this one works from 0 to 800 in small steps
    f->findChild<QLineEdit*>(QStringLiteral("EdStart"))->setText(QString::number(start + off));
    f->findChild<QLineEdit*>(QStringLiteral("EdStop"))->setText(QString::number(stop + off));
    f->findChild<QLineEdit*>(QStringLiteral("EdDelta"))->setText(QString::number(delta));
    f->findChild<QLineEdit*>(QStringLiteral("EdIRF"))->setText(QString::number(irf + off));
    f->findChild<QCheckBox*>(QStringLiteral("DoIRF"))->setChecked(true);
    int curves = 0;
    // The count is also the return value: (420 - 410) / 5 + 1 = 3 positions and one more for the
    // IRF.
    ASSERT_EQ(m.GetCurveNumber(&curves), 4);
    fullScan(4, start + off, delta, irf + off, real, c.tolerance);

    // A stop from the host while a step waits ends that step.
    ASSERT_EQ(m.Rewind(), 0);
    int stops = 0;
    // The hook runs while NextPos waits, which is the one moment a single-threaded host can call
    // StopScan during a step. The counter limits it to the first pump.
    host().onPump = [&] {
        if (stops++ == 0) m.StopScan();
    };
    int curve = -1;
    float pos = 0, p2 = 0, p3 = 0;
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 2);
    // The hook refers to the local counter, so it must be gone before the test returns.
    host().onPump = nullptr;

    // Rewound, the scan runs from its start again.
    ASSERT_EQ(m.Rewind(), 0);
    fullScan(4, start + off, delta, irf + off, real, c.tolerance);

    // The device goes away mid-scan.
    ASSERT_EQ(m.Rewind(), 0);
    // One good step first, so that the fault meets a device already in use and not one that never
    // answered.
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    c.fault(*this);
    host().answers.clear();
    // Measured on the scripted clock, not in real time. The serial configurations use time-outs of
    // 500 or 1000 by default, well inside the bound of 5000.
    const std::int64_t before = host().clock;
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), c.faultResult);
    EXPECT_LT(host().clock - before, 5000) << "the failed step ends within its time-out";
    EXPECT_EQ(m.GetStatusString(status), -10);
    EXPECT_STREQ(status, c.faultText);

    // The device back, a new Init takes it up again (a hung-up port is opened anew).
    if (serial)
        serial->plug();
    else
        canSim().failReads(0, 0);
    // Drops the boxes of the failed step, so the check below sees those of the new Init alone.
    host().boxes.clear();
    f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    EXPECT_TRUE(host().boxes.empty());
    EXPECT_EQ(m.GetStatusString(status), 0) << status;
    ASSERT_EQ(m.Rewind(), 0);
    // The stepper classes' Init puts the scan back to the lower limit: the user types it again.
    f->findChild<QLineEdit*>(QStringLiteral("EdStart"))->setText(QString::number(start + off));
    f->findChild<QLineEdit*>(QStringLiteral("EdStop"))->setText(QString::number(stop + off));
    f->findChild<QLineEdit*>(QStringLiteral("EdDelta"))->setText(QString::number(delta));
    f->findChild<QLineEdit*>(QStringLiteral("EdIRF"))->setText(QString::number(irf + off));
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    EXPECT_NEAR(pos, irf + off, c.tolerance);
    EXPECT_NEAR(real(), irf + off, c.tolerance);
}

// The order must match cases(). Device names such as "Mono ST-9055" can't serve here, as
// GoogleTest allows no spaces or hyphens in test names.
static std::string className(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"ST9055", "ST9030OnCan", "ST9030ViaQM250", "SP2155", "SP275"};
    return names[info.param];
}

// The end of Range is exclusive, so this runs indexes 0 to 4. A new row in cases() needs a larger
// end and one more name.
INSTANTIATE_TEST_SUITE_P(FiveClasses, EndToEnd, ::testing::Range(0, 5), className);

// A flood of foreign frames on the bus delays a step but does not spoil it.
TEST_F(DeviceTest, CanFloodMidScanIsSkipped)
{
    Module& m = module();
    ASSERT_NE(m.handle, nullptr);
    folder.write(st9030ovConfig());
    ASSERT_EQ(m.Configure("monochromator.cfg", 511), 0);
    ASSERT_EQ(m.ShowDlg(0, 0), 0);
    QWidget* f = topLevel("TST9030OV");
    ASSERT_NE(f, nullptr);
    f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    f->findChild<QLineEdit*>(QStringLiteral("EdStart"))->setText(QStringLiteral("410"));
    f->findChild<QLineEdit*>(QStringLiteral("EdStop"))->setText(QStringLiteral("420"));
    f->findChild<QLineEdit*>(QStringLiteral("EdDelta"))->setText(QStringLiteral("5"));
    f->findChild<QLineEdit*>(QStringLiteral("EdIRF"))->setText(QStringLiteral("405"));
    int curve = -1;
    float pos = 0, p2 = 0, p3 = 0;
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    // Queued between two steps, so the next step finds 350 frames it did not ask for ahead of its
    // own answers. The second batch is made of remote frames, which carry no data.
    canSim().flood(300, 0x123, 0);
    canSim().flood(50, 0x015, VD_CAN_MSGTYPE_REMOTE);
    ASSERT_EQ(m.NextPos(&curve, &pos, &p2, &p3), 1);
    EXPECT_EQ(curve, 1);
    EXPECT_NEAR(pos, 410.0f, 0.01f);
    EXPECT_LT(canSim().queued(), 10) << "the flood was read and skipped";
    // The module restarting mid-scan ends the next step.
    canSim().modOn();
    // The result is -3 and not the -4 of a device that stops answering: the module on the bus
    // still talks, but the position found at Init no longer counts.
    EXPECT_EQ(m.NextPos(&curve, &pos, &p2, &p3), -3);
    char status[MONO_STATUS_BUFFER] = {};
    EXPECT_EQ(m.GetStatusString(status), -10);
    EXPECT_STREQ(status, "Monochromator/TRES: Initialization position passed. Restart initialization.");
    // Freed by hand because this test runs on DeviceTest and so doesn't get the TearDown of
    // EndToEnd.
    m.FreeDLL();
}

// Configure tries the stepper classes before the grating ones; what they did to the form's
// page must not shut the grating form's waits to the host's events.
TEST_F(DeviceTest, GratingWaitsLetHostEventsThroughAfterConfigure)
{
    Module& m = module();
    ASSERT_NE(m.handle, nullptr);
    auto& sim = gratingSim();
    // Silenced before Init, so that its first query has to wait out the time-out. That wait is
    // what the test looks at.
    sim.setSilent(true);
    folder.write(sp275Config(sim.link()));
    ASSERT_EQ(m.Configure("monochromator.cfg", 511), 0);
    ASSERT_EQ(m.ShowDlg(0, 0), 0);
    QWidget* f = topLevel("TSP275");
    ASSERT_NE(f, nullptr);
    // Zeroed after Configure and ShowDlg, so that only pumps during Init count.
    host().pumps = 0;
    f->findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].text, "Monochromator/TRES: Hardware not responding");
    EXPECT_GE(host().pumps, 5) << "the silent Init let no host event through";
    m.FreeDLL();
}
