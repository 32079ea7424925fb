// The TTTR correlator's refresh and the live run's responsiveness.
//
// Refresh: hold the engine, copy its outputs, paint a 900x500 plot of three 640-point
// curves into an image; beside filling that image.
//
// Live run: the longest gap between the ticks of a 1 ms probe timer on the user-interface
// thread during a correlated T3 run at 1e7 counts/s refreshed every second, beside the
// same probe with the program idle.
#include "CMainFrame.h"
#include "CTTTRCorrDlg.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"
#include "scripted_services.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include "probe_gap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

vdui::CValdorixApp* g_app = nullptr;
constexpr int kWidth = 900, kHeight = 500;

void FillOutputs()
{
    vdui::CorrEngineOutputs& o = vdui::EngineOutputs();
    for (int i = 0; i < vdui::kCorrMaxPoints; ++i) {
        o.lag[i] = 1e-8 * std::pow(10.0, i / 100.0);
        o.gAA[i] = 0.5 * std::exp(-o.lag[i] / 1e-4) + 0.01 * std::sin(i);
        o.gBB[i] = 0.4 * std::exp(-o.lag[i] / 1e-4);
        o.gAB[i] = o.gBA[i] = -0.8 * std::exp(-o.lag[i] / 1e-6);
    }
    o.countA = o.countB = 1000000;
    o.span = 1;
}

void BM_CorrRefresh(benchmark::State& state)
{
    FillOutputs();
    vdui::CTTTRCorrDlg dlg(nullptr);
    vdui::CCorrelationPlot& p = *dlg.Plot();
    p.pointCount = vdui::kCorrMaxPoints;
    p.idle = 0;
    p.grid = 1;
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        dlg.TakeResults(); // hold, copy, release
        vdui::PaintCorrelation(img, p, p.font());
    }
    int drawn = 0;
    const QColor aa = vdui::kCorrColourAA;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            drawn += img.pixelColor(x, y) == aa;
    state.counters["aa_pixels"] = drawn;
}

void BM_CorrFillYardstick(benchmark::State& state)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter dc(&img);
        dc.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
    }
}

void LiveRun(benchmark::State& state, bool correlating)
{
    QTemporaryDir dir;
    // Message boxes answered by script (the unsaved question at the end); timers are real.
    vdui::ScriptedMessageBoxes boxes;
    vdui::Services s;
    s.messages = &boxes;
    const vdui::Services previous = vdui::InstallServices(s);
    vdui::CValdorixView* view = g_app->MainFrame()->GetActiveView();
    for (auto _ : state) {
        double gap = 0;
        bool started = true;
        // As the view's command runs it: the view's own timers stop while the dialog is open.
        view->RunTTTRDialog([&](vdui::TTTRDialogInput&) {
            vdui::CTTTRCorrDlg dlg(view);
            dlg.m_pHistogram = &g_app->Document()->m_Histogram;
            dlg.m_pRun = g_app->TTTR();
            dlg.m_pDevice = g_app->Device();
            dlg.m_nMode = 3;
            dlg.m_strFolder = dir.path();
            dlg.show(); // initialises it
            vdbench::LongestProbeGapMs(1200); // idle ticks read the sync rate
            if (correlating) {
                dlg.AcqTimeEdit()->setText(QStringLiteral("20"));
                dlg.StartButton()->click();
                started = dlg.RunActive();
                if (started) gap = vdbench::LongestProbeGapMs(8000);
                state.counters["counts_A"] = static_cast<double>(dlg.Plot()->countA);
                state.counters["overruns"] = dlg.OverrunsField()->text().toDouble();
                state.counters["records"] = dlg.FieldText("Records").toDouble();
                boxes.Push(vdcore::kIdNo);
            } else {
                gap = vdbench::LongestProbeGapMs(8000);
            }
            dlg.OnCancel();
        });
        if (!started) {
            state.SkipWithError("the run did not start");
            break;
        }
        state.SetIterationTime(gap / 1000.0);
        state.counters["longest_gap_ms"] = gap;
        state.counters["frame_ms"] = 16.0;
    }
    vdui::InstallServices(previous);
}
void BM_LiveCorrelatorProbe(benchmark::State& state)
{
    LiveRun(state, true);
}
void BM_IdleProbeYardstick(benchmark::State& state)
{
    LiveRun(state, false);
}

BENCHMARK(BM_CorrFillYardstick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleProbeYardstick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LiveCorrelatorProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A board at 1e7 counts/s on a 20 MHz sync, unless the caller names another.
    char cfg[] = "/tmp/vdbenchcorrXXXXXX";
    const int fd = mkstemp(cfg);
    if (fd >= 0) {
        const char text[] = "[board 0]\nserial = 1000001\nchannels = 2\nsync_rate = 2e7\ncount_rate = 1e7\n";
        const bool ok = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        close(fd);
        if (ok) setenv("VD470_SIM", cfg, 0);
    }
    QApplication qapp(argc, argv);
    int rc = 1;
    {
        vdui::CValdorixApp app;
        app.SetUnattended(true); // no prompt waits for an answer
        if (app.InitInstance({}, QCoreApplication::applicationFilePath())) {
            while (!app.Started())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            g_app = &app;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            app.ExitInstance();
            rc = 0;
        }
    }
    if (fd >= 0) std::remove(cfg);
    return rc;
}
