// The curve control's numbers: mapping, margins, labels, hit test and trace.
#include "CurveGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vdui
{

PlotRc CurvePlotRect(const QRect& client, const CurveMargins& m)
{
    // QRect's right and bottom are the last pixel; the classic kind lies one past.
    return {client.left() - 1 + m.left, client.top() - 1 + m.top, client.right() + 1 - m.right,
            client.bottom() + 1 - m.bottom};
}

bool InPlot(const PlotRc& plot, QPoint p)
{
    return p.x() >= plot.left && p.x() < plot.right && p.y() >= plot.top && p.y() < plot.bottom;
}

namespace
{
// A value far above the range stays far above the plot rather than wrapping.
int Whole(double v)
{
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

int ScreenY(float y, const CurveRange& r, const PlotRc& plot)
{
    const double fy = (static_cast<double>(y) - r.yMin) / (static_cast<double>(r.yMax) - r.yMin);
    return Whole(plot.bottom - (fy * (plot.bottom - plot.top) + 0.5));
}
} // namespace

QPoint DataToScreen(float x, float y, const CurveRange& r, const PlotRc& plot)
{
    if (x < r.viewXMin || x > r.viewXMax || y < r.yMin) return kNoScreenPoint;
    if (!(r.viewXMax > r.viewXMin) || !(r.yMax > r.yMin)) return kNoScreenPoint;
    const double fx = (static_cast<double>(x) - r.viewXMin) / (static_cast<double>(r.viewXMax) - r.viewXMin);
    return {Whole(plot.left + (fx * (plot.right - plot.left) + 0.5)), ScreenY(y, r, plot)};
}

bool ScreenToData(QPoint p, const CurveRange& r, const PlotRc& plot, float* x, float* y)
{
    if (!InPlot(plot, p)) return false;
    const double w = plot.right - plot.left, h = plot.bottom - plot.top;
    *x = static_cast<float>(r.viewXMin +
                            (p.x() - plot.left) / w * (static_cast<double>(r.viewXMax) - r.viewXMin));
    *y = static_cast<float>(r.yMax - (p.y() - plot.top) / h * (static_cast<double>(r.yMax) - r.yMin));
    return true;
}

float YRangeMargin(float v)
{
    char digits[64];
    const int n = std::snprintf(digits, sizeof digits, "%.0f", std::fabs(static_cast<double>(v)));
    return static_cast<float>(std::pow(10.0, n - 1) / 10.0);
}

std::vector<YTickLabel> YTickLabels(const CurveRange& r, const PlotRc& plot, int textHeight)
{
    std::vector<YTickLabel> labels;
    const float tenth = (r.yMax - r.yMin) / 10.0f;
    if (!(tenth > FLT_EPSILON)) return labels;
    const int h = plot.bottom - plot.top;
    const bool evenOnly = h < 11 * textHeight;
    for (int i = 0; i <= 10; ++i) {
        if (evenOnly && i % 2) continue;
        const double v =
            std::round((static_cast<double>(r.yMin) + i * static_cast<double>(tenth)) * 100.0) / 100.0;
        labels.push_back({plot.bottom - h * i / 10, QString::asprintf("%.0f", v)});
    }
    return labels;
}

namespace
{
bool Near(QPoint a, QPoint b)
{
    const long dx = a.x() - b.x(), dy = a.y() - b.y();
    return dx * dx + dy * dy < 16;
}
} // namespace

CurveHit HitTestPoints(const std::vector<QPoint>& screen, QPoint mouse)
{
    // Only points with a screen position take part: prev is the last of them at or
    // left of the mouse, next the first right of it.
    const int n = static_cast<int>(screen.size());
    int prev = -1, next = -1;
    for (int k = 0; k < n; ++k) {
        if (screen[k] == kNoScreenPoint) continue;
        if (screen[k].x() > mouse.x()) {
            next = k;
            break;
        }
        prev = k;
    }
    if (prev < 0 && next < 0) return {};
    if (prev < 0) return Near(screen[next], mouse) ? CurveHit{true, next} : CurveHit{}; // before the first
    if (next < 0) return Near(screen[prev], mouse) ? CurveHit{true, prev} : CurveHit{}; // after the last
    if (Near(screen[next], mouse)) return {true, next};
    if (Near(screen[prev], mouse)) return {true, prev};
    if (next != prev + 1) return {}; // the line is not drawn across a point out of view
    const QPoint a = screen[prev], b = screen[next];
    if (b.x() - a.x() > 3) {
        const double lineY =
            a.y() + static_cast<double>(b.y() - a.y()) * (mouse.x() - a.x()) / (b.x() - a.x());
        if (static_cast<int>(std::fabs(lineY - mouse.y())) < 4) return {true, -1};
        return {};
    }
    if (mouse.y() > std::min(a.y(), b.y()) && mouse.y() < std::max(a.y(), b.y())) return {true, -1};
    return {};
}

namespace
{
// The y of the data line from point a to point b at x, in data units.
float CrossingY(float ax, float ay, float bx, float by, float x)
{
    if (bx == ax) return ay;
    return static_cast<float>(ay + (static_cast<double>(by) - ay) * (static_cast<double>(x) - ax) /
                                       (static_cast<double>(bx) - ax));
}
} // namespace

CurveTraceInfo CurveTrace(const std::vector<float>& xs, const std::vector<float>& ys,
                          const std::vector<QPoint>& screen, const CurveRange& r, const PlotRc& plot,
                          std::vector<QPoint>* out, bool mergeColumns)
{
    out->clear();
    const int n = static_cast<int>(screen.size());
    int first = 0;
    while (first < n && screen[first] == kNoScreenPoint)
        ++first;
    if (first == n) return {};
    int end = first;
    while (end < n && screen[end] != kNoScreenPoint)
        ++end;
    out->reserve(static_cast<std::size_t>(end - first) + 2);
    if (first > 0) {
        // Enter at the left edge where the segment from the point before crosses the view's minimum.
        const float y = CrossingY(xs[first - 1], ys[first - 1], xs[first], ys[first], r.viewXMin);
        out->push_back({plot.left, ScreenY(y, r, plot)});
    }
    if (mergeColumns)
        MergeColumns(screen.data() + first, static_cast<std::size_t>(end - first), out);
    else
        out->insert(out->end(), screen.begin() + first, screen.begin() + end);
    if (end < n) {
        // The curve leaves the view here: end at the right edge where it crosses the view's maximum.
        const float y = CrossingY(xs[end - 1], ys[end - 1], xs[end], ys[end], r.viewXMax);
        out->push_back({plot.right, ScreenY(y, r, plot)});
    }
    return {n == 1 ? TraceShape::Square : TraceShape::Line, first, end};
}

void MergeColumns(const QPoint* p, std::size_t n, std::vector<QPoint>* out)
{
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        int lo = p[i].y(), hi = p[i].y();
        while (j + 1 < n && p[j + 1].x() == p[i].x()) {
            ++j;
            lo = std::min(lo, p[j].y());
            hi = std::max(hi, p[j].y());
        }
        if (j - i < 4) {
            out->insert(out->end(), p + i, p + j + 1);
        } else {
            const int x = p[i].x();
            out->insert(out->end(), {p[i], QPoint(x, lo), QPoint(x, hi), p[j]});
        }
        i = j + 1;
    }
}

} // namespace vdui
