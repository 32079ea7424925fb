// The plot's paint and the live run's responsiveness.
//
// Paint: eight full traces of 32768 bins on an 1800-pixel screen plot with
// every bin in view (full and plot-only redraws), and on a 10000-pixel paper
// plot where every bin is a step of two points; beside filling the same image.
//
// Live run: the longest gap between the ticks of a 1 ms probe timer on the
// user-interface thread while an oscilloscope run redraws every 100 ms,
// beside the same probe with the program idle.
#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "vdcore/document.h"
#include "CValdorixView.h"
#include "HistogramPainter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include "probe_gap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

vdui::CValdorixApp* g_app = nullptr;

// The program's own data model, its first eight blocks filled with decays.
CHistogram& Model()
{
    static CHistogram* h = [] {
        CHistogram* m = &g_app->Document()->m_Histogram;
        for (int b = 0; b < kDisplayTraces; ++b) {
            if (!m->m_pBins[b]) m->m_pBins[b] = new std::uint32_t[kHistoBins];
            for (int i = 0; i < kHistoBins; ++i)
                m->m_pBins[b][i] = static_cast<std::uint32_t>(1 + 50000 * std::exp(-i * 0.025 / (1.0 + b)) +
                                                              (i * 7919u % 97u));
            m->m_Curves[b].nBins = kHistoBins;
            m->m_Curves[b].dResolution = 25;
            m->m_DispCurves[b] = {b, 1};
        }
        m->m_nTimeAxisFrom = 0;
        m->m_nCountAxisFrom = 1;
        m->m_nCountAxisTo = 100000;
        m->m_bDispLog = 1;
        m->m_Reg.bGrid = 1;
        return m;
    }();
    return *h;
}

struct Target {
    int width, height;
    QRect frame, plot;
};
// The screen: a plot 1800 pixels wide inside its frame.
Target Screen()
{
    return {1884, 1004, QRect(2, 2, 1880, 1000), QRect(52, 32, 1800, 920)};
}
// Paper: 10000 pixels wide.
Target Paper()
{
    return {10300, 7200, QRect(0, 0, 10300, 7200), QRect(200, 100, 10000, 7000)};
}

void PaintOnce(QImage& img, const Target& t, bool plotOnly, bool print, std::uint32_t tMax)
{
    CHistogram& h = Model();
    h.m_nTimeAxisTo = tMax;
    h.m_nDrawMode = print ? 0 : 1;
    QPainter dc(&img);
    if (plotOnly) dc.setClipRect(t.plot);
    dc.fillRect(QRect(0, 0, t.width, t.height), QColor(0xF0, 0xF0, 0xF0));
    dc.fillRect(t.frame, Qt::white);
    vdui::DrawHistogram(h, dc, t.frame, t.plot, print ? 2 : 1, print ? 1 : 0, print ? 1 : 0);
}

void BM_ScreenPaintFull(benchmark::State& state)
{
    const Target t = Screen();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    for (auto _ : state)
        PaintOnce(img, t, false, false, 820);
    state.counters["points_trace0"] = Model().GetTraceEndIndex(0) - Model().GetTraceFirstIndex(0);
}

void BM_ScreenPaintPlotOnly(benchmark::State& state)
{
    const Target t = Screen();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    for (auto _ : state)
        PaintOnce(img, t, true, false, 820);
}

// The same frame with no trace shown: what the axes, grid and texts cost.
void BM_ScreenPaintAxesOnly(benchmark::State& state)
{
    const Target t = Screen();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    CHistogram& h = Model();
    for (DisplayCurve& d : h.m_DispCurves)
        d.bShow = 0;
    for (auto _ : state)
        PaintOnce(img, t, false, false, 820);
    for (DisplayCurve& d : h.m_DispCurves)
        d.bShow = 1;
}

void BM_ScreenFillYardstick(benchmark::State& state)
{
    const Target t = Screen();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter dc(&img);
        dc.fillRect(QRect(0, 0, t.width, t.height), QColor(0xF0, 0xF0, 0xF0));
        dc.fillRect(t.frame, Qt::white);
    }
}

void BM_PaperPaint(benchmark::State& state)
{
    const Target t = Paper();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    // 819 ns on 10000 pixels: 0.305 pixels a bin, every bin a step of two points.
    for (auto _ : state)
        PaintOnce(img, t, false, true, 819);
    state.counters["bins_trace0"] = Model().GetTraceEndIndex(0) - Model().GetTraceFirstIndex(0);
}

void BM_PaperFillYardstick(benchmark::State& state)
{
    const Target t = Paper();
    QImage img(t.width, t.height, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter dc(&img);
        dc.fillRect(QRect(0, 0, t.width, t.height), QColor(0xF0, 0xF0, 0xF0));
        dc.fillRect(t.frame, Qt::white);
    }
}

void LiveRun(benchmark::State& state, bool measuring)
{
    vdui::CValdorixView* view = g_app->MainFrame()->GetActiveView();
    CHistogram& h = g_app->Document()->m_Histogram;
    for (auto _ : state) {
        if (measuring) {
            h.m_nSubMode = 0;
            h.m_nTacq = 100;
            h.m_Reg.nDispRate = 100;
            h.m_nTimeAxisTo = 820;
            view->OnStartMeasurement();
        }
        const double gap = vdbench::LongestProbeGapMs(3000);
        if (measuring) view->EndMeasurementNow(1);
        state.SetIterationTime(gap / 1000.0);
        state.counters["longest_gap_ms"] = gap;
        state.counters["frame_ms"] = 16.0;
    }
}
void BM_LiveOscilloscopeProbe(benchmark::State& state)
{
    LiveRun(state, true);
}
void BM_IdleProbeYardstick(benchmark::State& state)
{
    LiveRun(state, false);
}

BENCHMARK(BM_ScreenFillYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenPaintAxesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenPaintFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenPaintPlotOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaperFillYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaperPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleProbeYardstick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LiveOscilloscopeProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    vdui::CValdorixApp app;
    app.SetUnattended(true); // no prompt waits for an answer
    if (!app.InitInstance({}, QCoreApplication::applicationFilePath())) return 1;
    while (!app.Started())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    g_app = &app;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app.ExitInstance();
    return 0;
}
