// The curve control with eight curves of 100000 points on a 1600 by 900 window:
// a whole paint, and one mouse move (the hit test of every curve, then the
// repaint that every move asks for); each beside filling an image of the same
// size, measured in the same run. Prints the ratios and whether a repaint fits
// in one frame of a 60 Hz screen.
#include "CCurveCtrl.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

constexpr int kWidth = 1600, kHeight = 900, kCurves = 8, kPoints = 100000;
constexpr double kFrameMs = 16.7;

vdui::CCurveCtrl* g_ctrl = nullptr;
double g_fillMs = 0, g_paintMs = 0, g_moveMs = 0;

void MakeCurves(vdui::CCurveCtrl& ctrl)
{
    std::vector<float> xs(kPoints), ys(kPoints);
    for (int c = 0; c < kCurves; ++c) {
        for (int i = 0; i < kPoints; ++i) {
            xs[i] = static_cast<float>(i) * 0.01f;
            ys[i] = static_cast<float>(1000.0 * std::exp(-xs[i] / (60.0 * (c + 1))) + 100.0 * c +
                                       static_cast<double>((i * 7919 + c * 31) % 41) - 20.0);
        }
        ctrl.AddCurveData(QStringLiteral("curve %1").arg(c), xs, ys);
    }
    ctrl.SetTitle(QStringLiteral("Eight decays"));
    ctrl.SetXLabel(QStringLiteral("Time"));
    ctrl.SetYLabel(QStringLiteral("Counts"));
    ctrl.SetCrossLine(true);
}

double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Report(benchmark::State& state, double ms)
{
    state.counters["ms"] = ms;
    state.counters["fill_ms"] = g_fillMs;
    state.counters["x_fill"] = g_fillMs > 0 ? ms / g_fillMs : 0;
    state.counters["fits_frame"] = ms <= kFrameMs ? 1 : 0;
}

// The yardstick: one fill of an image the size of the window.
void BM_FillYardstick(benchmark::State& state)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        img.fill(QColor(255, 255, 255));
        benchmark::DoNotOptimize(img.constBits());
        total += MsSince(t0);
    }
    g_fillMs = total / static_cast<double>(state.iterations());
    state.counters["ms"] = g_fillMs;
}

// A whole paint of the window.
void BM_Paint(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        g_ctrl->repaint();
        total += MsSince(t0);
    }
    g_paintMs = total / static_cast<double>(state.iterations());
    Report(state, g_paintMs);
}

// One mouse move where no curve is near, so every point of every curve is tested,
// then its repaint with the cross line and coordinates.
void BM_MouseMove(benchmark::State& state)
{
    const vdui::PlotRc p = g_ctrl->PlotRect();
    const QPointF at[2] = {QPointF(p.right - 40, p.top + 20), QPointF(p.right - 60, p.top + 30)};
    int k = 0;
    double total = 0;
    for (auto _ : state) {
        const QPointF pos = at[k ^= 1];
        QMouseEvent move(QEvent::MouseMove, pos, g_ctrl->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        const auto t0 = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(g_ctrl, &move);
        g_ctrl->repaint();
        total += MsSince(t0);
    }
    g_moveMs = total / static_cast<double>(state.iterations());
    Report(state, g_moveMs);
}

BENCHMARK(BM_FillYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MouseMove)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vdui::CCurveCtrl ctrl;
    ctrl.Create(QRect(0, 0, kWidth, kHeight), nullptr, 1);
    MakeCurves(ctrl);
    ctrl.show();
    QCoreApplication::processEvents();
    g_ctrl = &ctrl;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_fillMs > 0) {
        std::printf("fill of %dx%d: %.3f ms\n", kWidth, kHeight, g_fillMs);
        std::printf("paint, %d curves of %d points: %.3f ms = %.1f x fill; fits a %.1f ms frame: %s\n",
                    kCurves, kPoints, g_paintMs, g_paintMs / g_fillMs, kFrameMs,
                    g_paintMs <= kFrameMs ? "yes" : "no");
        std::printf("mouse move (hit test and repaint): %.3f ms = %.1f x fill; fits a %.1f ms frame: %s\n",
                    g_moveMs, g_moveMs / g_fillMs, kFrameMs, g_moveMs <= kFrameMs ? "yes" : "no");
    }
    return 0;
}
