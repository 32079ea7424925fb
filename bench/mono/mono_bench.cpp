// The monochromator device classes on the real clock:
// - CPU time of the GUI thread while a step waits on a slow device, beside a
//   bare event loop waiting as long (target: under 10 % of a core);
// - wall time per scan step of each class with moves that take no time,
//   beside the fixed waits its steps contain.
#include "gratingmono.h"
#include "hooks.h"
#include "serial_sims.h"
#include "st9030ov.h"
#include "stcom.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

// Message boxes are answered at once; the clock stays the real one.
extern "C" __attribute__((visibility("default"))) VdMonoHostHooks* vd_mono_host_hooks()
{
    // Built on the first call and then kept, so each call returns the same address and the pointer
    // stays valid until the process exits.
    static VdMonoHostHooks h = [] {
        // Value-initialisation leaves the other hooks null; only the message box is replaced.
        VdMonoHostHooks t{};
        // The lambda captures nothing, which lets it convert to a plain function pointer. The text
        // goes to stderr so that an unexpected box still shows up in the benchmark's output.
        t.message_box = [](void*, int, const char* text, int) {
            std::fprintf(stderr, "box: %s\n", text);
            return static_cast<int>(VD_MONO_ANS_OK);
        };
        return t;
    }();
    return &h;
}

namespace
{

// Qt needs an application object before any widget or event loop exists, and the generated main
// makes none, so each benchmark calls this first. The first call creates the object and later ones
// return it. It is never deleted, which keeps its destructor out of static teardown.
QApplication& app()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "mono_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        // Must be set before the constructor, which picks the platform plugin. It replaces a value
        // from the environment, so no display is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

// CPU time of the calling thread alone: time spent asleep, or work done by other threads of the
// process, is not in it.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The steady clock's zero is arbitrary, so only differences between two calls mean anything.
double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One temporary directory shared by all benchmarks of the process, created on first use and
// removed with its contents at exit. It holds the configuration file and the simulators' ports.
QTemporaryDir& folder()
{
    static QTemporaryDir d;
    return d;
}

// Each benchmark writes the same file name, and "wb" truncates it, so nothing of the previous
// benchmark's settings remains. Call it before the form is given the configuration name.
void writeConfig(const std::string& text)
{
    qputenv("VD_MONO_DIR", folder().path().toLocal8Bit());
    FILE* f =
        std::fopen((folder().path() + QStringLiteral("/monochromator.cfg")).toLocal8Bit().constData(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string port(const char* name)
{
    return (folder().path() + QLatin1Char('/') + QLatin1String(name)).toStdString();
}

// Fills the form's own fields as a user would. The strings must match the widgets' object names,
// because findChild returns null for an unknown one.
void setScan(QWidget* f, double start, double stop, double delta)
{
    f->findChild<QLineEdit*>(QStringLiteral("EdStart"))->setText(QString::number(start));
    f->findChild<QLineEdit*>(QStringLiteral("EdStop"))->setText(QString::number(stop));
    f->findChild<QLineEdit*>(QStringLiteral("EdDelta"))->setText(QString::number(delta));
    f->findChild<QLineEdit*>(QStringLiteral("EdIRF"))->setText(QString::number(start));
    f->findChild<QCheckBox*>(QStringLiteral("DoIRF"))->setChecked(false);
}

// One slow move of 500 ms on the grating device; CPU of this thread against wall time.
void BM_GuiThreadCpuDuringSlowStep(benchmark::State& state)
{
    app();
    vdsim::GratingMonoSim::Options o;
    o.nmPerMs = 0.1; // 50 nm take 500 ms
    vdsim::GratingMonoSim sim(port("slowmono"), o);
    sim.start();
    writeConfig("[Hardware]\nMonochromator1=\"Mono SP-2155\"\n[Mono SP-2155]\nPort=\"" + sim.link() +
                "\"\nUnit=\"nm\"\nTimeOut=1000\nMinWl=200\nMaxWl=900\n");
    mono::TSP2155 form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    form.findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    // Successive targets must differ, or there would be no move to time. Between 300 and 350 each
    // move covers 50 nm. Both values are exact in a float, so the comparison that flips them is
    // reliable.
    float target = 350;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds(), w0 = wallSeconds();
        form.GotoPosition(target);
        cpu += threadCpuSeconds() - c0;
        wall += wallSeconds() - w0;
        target = target == 350 ? 300 : 350;
    }
    // Totals over all passes: 0.15 s of CPU in 3 s of wall time gives 5 %.
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["wait_ms"] = 1000.0 * wall / static_cast<double>(state.iterations());
    // The form outlives this call: locals go in reverse order, so it is destroyed after the
    // simulator stops but before the simulator object goes.
    sim.stop();
}
BENCHMARK(BM_GuiThreadCpuDuringSlowStep)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: a bare event loop waiting 500 ms.
void BM_BareEventLoopWait(benchmark::State& state)
{
    app();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds(), w0 = wallSeconds();
        QEventLoop loop;
        // The timer is armed before exec but can fire only once the loop runs, so the quit cannot
        // be missed.
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += threadCpuSeconds() - c0;
        wall += wallSeconds() - w0;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["wait_ms"] = 1000.0 * wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareEventLoopWait)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scan steps of one class at zero moving time; fixed_wait_ms is what the
// class's own waits add up to per step.
template <typename Form>
void stepBench(benchmark::State& state, Form& form, double start, double delta, double fixedMs)
{
    form.setMaxCurves(100000);
    // Through a plain QWidget reference findChild does not depend on the template parameter, so
    // the call needs no "template" keyword.
    QWidget& w = form;
    w.findChild<QPushButton*>(QStringLiteral("InitButton"))->click();
    // Checked before the loop, so a failed initialisation is reported as an error instead of being
    // timed. The caller still stops its simulator.
    if (!form.initialized()) {
        state.SkipWithError("not initialized");
        return;
    }
    // Room for 1000 steps, far more than the 20 taken: from 300 by 0.5 the stop is 800, while the
    // run covers about 10 nm.
    setScan(&form, start, start + 1000 * delta, delta);
    int curve = 0;
    float pos = 0, a = 0, b = 0;
    for (auto _ : state) {
        // Any result but 1 ends the run as an error.
        if (form.NextPos(curve, pos, a, b) != 1) {
            state.SkipWithError("step failed");
            break;
        }
    }
    // Reported beside the measured time, not subtracted from it: 112 ms per step with 100 here
    // leaves 12 ms for the class itself.
    state.counters["fixed_wait_ms"] = fixedMs;
}

void BM_StepSP275(benchmark::State& state)
{
    app();
    vdsim::GratingMonoSim sim(port("sp275"), {});
    sim.start();
    // The 100 ms passed to stepBench follows from TimeOut=1000; change one and the other must
    // change too.
    writeConfig("[Hardware]\nMonochromator1=\"Mono SP-275\"\n[Mono SP-275]\nPort=\"" + sim.link() +
                "\"\nUnit=\"nm\"\nTimeOut=1000\nMinWl1=200\nMaxWl1=900\nMinWl2=200\nMaxWl2=900\nMinWl3=200\n"
                "MaxWl3=900\n");
    mono::TSP275 form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    // The read-back waits a tenth of the time-out before it reads.
    stepBench(state, form, 300, 0.5, 100);
    sim.stop();
}
BENCHMARK(BM_StepSP275)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepSP2155(benchmark::State& state)
{
    app();
    vdsim::GratingMonoSim sim(port("sp2155"), {});
    sim.start();
    writeConfig("[Hardware]\nMonochromator1=\"Mono SP-2155\"\n[Mono SP-2155]\nPort=\"" + sim.link() +
                "\"\nUnit=\"nm\"\nTimeOut=1000\nMinWl=200\nMaxWl=900\n");
    mono::TSP2155 form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    stepBench(state, form, 300, 0.5, 0);
    sim.stop();
}
BENCHMARK(BM_StepSP2155)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepST9055(benchmark::State& state)
{
    app();
    vdsim::StepperControllerSim sim(port("st9055"), {});
    sim.start();
    writeConfig(
        "[Hardware]\nMonochromator1=\"Mono ST-9055\"\n[Mono ST-9055]\nPort=\"" + sim.link() +
        "\"\nUnit=\"nm\"\nTimeOut=500\nTurnIncrement=10\nStepsPerTurn=2000\nV=100\nT=50\nInputAngle=0\n"
        "OutputAngle=0\nMinWl=200\nMaxWl=900\n[ST-9055 Grating1]\nPitch=1200\nBlaze=500\n"
        "MinEffWave=200\nMaxEffWave=900\nZeroPos=100\nLocation=0\nFromStep=0\nToStep=20000\n");
    mono::TST9055 form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    // Two pieces per step (the move, then the arrival), each after a 50 ms wait.
    stepBench(state, form, 400, 0.5, 100);
    sim.stop();
}
BENCHMARK(BM_StepST9055)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepST9030ViaQM250(benchmark::State& state)
{
    app();
    vdsim::StepperControllerSim::Options o;
    o.reference = 2000000;
    o.maxSteps = 3000000;
    o.physical = 150;
    vdsim::StepperControllerSim sim(port("st9030com"), o);
    sim.start();
    writeConfig("[Hardware]\nMonochromator1=\"Mono ST-9030 via QM250\"\n[Mono ST-9030 via QM250]\nPort=\"" +
                sim.link() +
                "\"\nUnit=\"nm\"\nTimeOut=500\nTurnIncrement=2.5\nStepsPerTurn=50\nMinPos=10\nV=100\nT=50\n"
                "MinWl=0\nMaxWl=800\n");
    mono::TST9030COM form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    stepBench(state, form, 20, 0.5, 100);
    sim.stop();
}
BENCHMARK(BM_StepST9030ViaQM250)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepST9030OnCan(benchmark::State& state)
{
    app();
    // The port is a fixed name here, not a simulator's link, so there is no simulator object to
    // start or stop.
    writeConfig(
        "[Hardware]\nMonochromator1=\"Mono ST-9030\"\n[Mono ST-9030]\nPort=\"vdcansim\"\nNumModule=0\n"
        "MBlock=1\nRampStart=10\nRampEnd=20\nCurrent=40\nLowerSwitch=1\nUpperSwitch=2\nTimeOut=500\n"
        "Unit=\"nm\"\nMinPos=100\nTurnIncrement=2.5\nMinWl=400\nMaxWl=800\nStepsPerTurn=50\n");
    mono::TST9030OV form;
    form.SetConfigurationName(QStringLiteral("monochromator.cfg"));
    // Two pieces per step, each after a 100 ms wait.
    stepBench(state, form, 410, 0.5, 200);
}
BENCHMARK(BM_StepST9030OnCan)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
