/*
 * Turns axis limits and two rectangles into pixel positions, tick labels and trace points, without
 * a painter. FrameGeometry yields the box size, which ComputeScales combines with the limits; the
 * tick functions and WalkTrace then work from those results. Ticks are placed relative to the
 * frame's corner, trace points relative to the box's corner, with y growing downwards and H as the
 * bottom line. Nothing is kept between calls but a table of logarithms.
 */
#include "PlotGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vdui
{

namespace
{
// The format must take exactly one double; snprintf cuts text beyond 63 characters.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A span of the stored limits; equal or inverted limits count as one unit.
double SpanOf(std::uint32_t from, std::uint32_t to)
{
    // Converted before subtracting, since unsigned subtraction would wrap for inverted limits.
    const double span = static_cast<double>(to) - static_cast<double>(from);
    return span > 0 ? span : 1.0;
}

// floor(v + 0.5) of a finite value, as an int that cannot overflow.
int RoundToPixel(double v)
{
    return static_cast<int>(std::clamp(std::floor(v + 0.5), -1.0e9, 1.0e9));
}
} // namespace

// The caller passes the larger limit, so one unit serves the whole axis. Decimals shrink as whole
// digits grow: a limit of 2500 is written 2.500 and one of 25000 as 25.00, both with divisor 1000.
TimeUnit TimeAxisUnit(std::uint32_t m)
{
    if (m < 1000u) return {"%-3.1f", "ns", 1.0};
    if (m < 10000u) return {"%-3.3f", "\xC2\xB5s", 1000.0};
    if (m < 100000u) return {"%-3.2f", "\xC2\xB5s", 1000.0};
    if (m < 1000000u) return {"%-3.1f", "\xC2\xB5s", 1000.0};
    if (m < 10000000u) return {"%-3.3f", "ms", 1000000.0};
    if (m < 100000000u) return {"%-3.2f", "ms", 1000000.0};
    return {"%-3.1f", "ms", 1000000.0};
}

PlotScales ComputeScales(const PlotAxes& a, int W, int H)
{
    PlotScales s;
    s.W = std::max(W, 0);
    s.H = std::max(H, 0);
    s.timeSpan = static_cast<float>(SpanOf(a.tMin, a.tMax));
    s.pxPerNs = static_cast<float>(s.W) / s.timeSpan;
    s.countSpan = static_cast<float>(SpanOf(a.cMin, a.cMax));
    s.pxPerCount = static_cast<float>(s.H) / s.countSpan;
    // A short span gets one division per count, so 0 to 3 gives three whole-number steps. SpanOf
    // returns at least 1, so LinearCountTicks can divide by this.
    s.linDivisions = s.countSpan < 5.0f ? static_cast<int>(s.countSpan) : 5;
    // Zero has no logarithm, so a minimum of 0 starts the axis at 0.1, a decade below count 1.
    // Otherwise the limits widen to whole decades: 50 to 2000 becomes decades 1 to 4.
    s.lowDecade = a.cMin == 0 ? -1 : static_cast<int>(std::log10(static_cast<double>(a.cMin)));
    s.highDecade =
        a.cMax == 0 ? s.lowDecade : static_cast<int>(std::ceil(std::log10(static_cast<double>(a.cMax))));
    // Inverted limits, equal ones at a power of ten or a maximum of 0 still
    // get one decade to scale with.
    if (s.highDecade - s.lowDecade < 1) s.highDecade = s.lowDecade + 1;
    s.decades = s.highDecade - s.lowDecade;
    s.pxPerDecade = static_cast<float>(s.H) / static_cast<float>(s.decades);
    return s;
}

// With the frame at 0 and a plot from 100 to 500, x0 is 101 and W is 399, so the box spans 101 to
// 500. DrawHistogram shifts traces by the same one pixel, which puts trace x 0 on the box's left
// edge.
PlotFrame FrameGeometry(const PlotRc& F, const PlotRc& P)
{
    PlotFrame f;
    f.W = P.right - P.left - 1;
    f.H = P.bottom - P.top - 1;
    f.x0 = P.left - F.left + 1;
    f.y0 = P.top - F.top + 1;
    f.tick = f.x0 / 8;
    return f;
}

std::vector<AxisTick> TimeTicks(const PlotAxes& a, const PlotScales& s, const PlotFrame& f)
{
    const TimeUnit unit = TimeAxisUnit(std::max(a.tMin, a.tMax));
    const float pxPerDiv = static_cast<float>(s.W) * 0.1f;
    const float nsPerDiv = s.timeSpan * 0.1f;
    std::vector<AxisTick> ticks;
    for (int i = 0; i <= 10; ++i) {
        AxisTick t;
        t.pos = f.x0 + RoundToPixel(static_cast<double>(static_cast<float>(i) * pxPerDiv));
        // The end ticks coincide with the box's edges and need no grid line.
        t.grid = i > 0 && i < 10;
        const double ns = static_cast<double>(static_cast<float>(i) * nsPerDiv) + a.tMin;
        t.label = Format(unit.format, ns / unit.divisor);
        ticks.push_back(std::move(t));
    }
    return ticks;
}

std::vector<AxisTick> LinearCountTicks(const PlotAxes& a, const PlotScales& s, const PlotFrame& f)
{
    const int n = s.linDivisions;
    const bool exponent = std::max(a.cMin, a.cMax) >= 1000000u;
    // The maximum's power of ten is shared by all labels: 0 to 1500000 reads 0.00e6, 0.30e6 and so
    // on up to 1.50e6. The floor of 1.0 keeps the logarithm defined for a maximum of 0.
    const int e = static_cast<int>(std::floor(std::log10(std::max(1.0, static_cast<double>(a.cMax)))));
    std::vector<AxisTick> ticks;
    for (int i = 0; i <= n; ++i) {
        AxisTick t;
        t.pos = f.y0 + f.H - RoundToPixel(static_cast<double>(i) * f.H / n);
        t.grid = i > 0 && i < n;
        const double value = static_cast<double>(i) * s.countSpan / n + a.cMin;
        if (!exponent) {
            t.label = Format("%1.0f", value);
        } else {
            char text[64];
            const double mantissa = value > 0 ? value / std::pow(10.0, e) : 0.0;
            std::snprintf(text, sizeof text, "%1.2fe%1d", mantissa, e);
            t.label = text;
        }
        ticks.push_back(std::move(t));
    }
    return ticks;
}

std::vector<AxisTick> LogCountTicks(const PlotScales& s, const PlotFrame& f)
{
    std::vector<AxisTick> ticks;
    for (int j = 0; j <= s.decades; ++j) {
        AxisTick t;
        const float offset = static_cast<float>(j) * s.pxPerDecade;
        t.pos = f.y0 + f.H - RoundToPixel(offset);
        t.grid = j > 0 && j < s.decades;
        const int exponent = s.lowDecade + j;
        char text[32];
        // A negative exponent brings its own sign: -1 gives 1e-1, 3 gives 1e+3.
        std::snprintf(text, sizeof text, exponent >= 0 ? "1e+%1d" : "1e%1d", exponent);
        t.label = text;
        ticks.push_back(std::move(t));
    }
    return ticks;
}

// Lines at 2 to 9 times each decade; at 100 pixels per decade, 2 lies 30 pixels above its decade
// line and 9 lies 95.
std::vector<int> LogMinorTicks(const PlotScales& s, const PlotFrame& f)
{
    std::vector<int> ys;
    for (int j = 0; j < s.decades; ++j) {
        const float offset = static_cast<float>(j) * s.pxPerDecade;
        for (int k = 2; k <= 9; ++k)
            ys.push_back(f.y0 + f.H -
                         RoundToPixel(static_cast<double>(std::log10(static_cast<float>(k)) * s.pxPerDecade +
                                                          offset)));
    }
    return ys;
}

namespace
{
// log10 of the small counts that fill a curve's tails, computed once.
constexpr std::uint32_t kLogTableSize = 4096;
// Entry 0 is only a filler; CountToY handles a zero count before calling here.
float Log10Count(std::uint32_t count)
{
    static const std::vector<float> table = [] {
        std::vector<float> t(kLogTableSize);
        for (std::uint32_t i = 1; i < kLogTableSize; ++i)
            t[i] = std::log10(static_cast<float>(i));
        return t;
    }();
    return count < kLogTableSize ? table[count] : std::log10(static_cast<float>(count));
}
} // namespace

// Result runs from 0 at the top to H at the bottom. On a linear axis from 0 to 1000 with H 400,
// count 250 rises 100 pixels and gives y 300.
int CountToY(std::uint32_t count, const PlotAxes& a, const PlotScales& s)
{
    double v;
    if (!a.log)
        v = (static_cast<double>(count) - static_cast<double>(a.cMin)) * s.pxPerCount;
    else
        v = count == 0
                ? -2147483647.0
                : static_cast<double>((Log10Count(count) - static_cast<float>(s.lowDecade)) * s.pxPerDecade);
    // Below the axis on the bottom line, above it on the top line.
    if (!(v > 0)) return s.H;
    const double vf = std::floor(v);
    // Compared as a double first, so only values below H are cast to int.
    return vf < s.H ? s.H - static_cast<int>(vf) : 0;
}

// Picks the form by bin width in pixels: 8 ps bins at 50 pixels per ns are 0.4 wide and follow
// drawMode, at 25 they are 0.2 wide and become Columns whatever drawMode says.
TraceForm FormOf(double resolutionPs, const PlotScales& s, int drawMode)
{
    const double bw = resolutionPs * 0.001 * s.pxPerNs;
    if (bw > 0.3) return drawMode == 0 ? TraceForm::Steps : TraceForm::Lines;
    return TraceForm::Columns;
}

// Walks the bins in time order and returns the number of points written. A bin adds at most two
// points, so out needs room for twice the bins walked. The cache is reset before the input checks,
// so rejected input leaves it empty.
int WalkTrace(const TraceInput& in, const PlotAxes& a, const PlotScales& s, int drawMode, PlotPoint* out,
              PlotTraceCache* cache)
{
    if (cache) {
        cache->nFirstIndex = -1;
        cache->nPoints = 0;
    }
    // A loaded file may claim more bins than a curve holds, or none.
    const int n = std::min<std::int32_t>(in.nBins, kHistoBins);
    const double res = in.resolutionPs;
    if (!in.bins || n <= 0 || !std::isfinite(res) || !(res > 0)) return 0;

    const TraceForm form = FormOf(res, s, drawMode);
    const float bw = static_cast<float>(res * 0.001 * s.pxPerNs);
    const float tMin = static_cast<float>(a.tMin);
    const float tMax = static_cast<float>(a.tMax);
    int count = 0;
    // The x reached so far; the walk stops once it gets to the right edge.
    int B = 0;
    // In Columns a bin is at most 0.3 pixel wide, so the first one in view lands below pixel 1 and
    // replaces these start values.
    int lowY = 100000, highY = 0;
    int first = -1;
    int drawn = 0;
    for (int i = 0; B < s.W && i < n; ++i) {
        // A bin is placed by its centre, in ns.
        const float t = static_cast<float>((i + 0.5) * res * 0.001);
        if (t < tMin) continue;
        if (first < 0) first = i;
        if (t > tMax) break;
        const int y = CountToY(in.bins[i], a, s);
        const float xf = (t - tMin) * s.pxPerNs;
        const int x = static_cast<int>(std::clamp(std::floor(xf), 0.0f, static_cast<float>(s.W)));
        switch (form) {
        case TraceForm::Steps: {
            // A flat piece from the previous bin's right edge to this one's; the next bin starts
            // at the same x, which makes the vertical step. With bins 10 pixels wide from tMin 0,
            // the first gives (0, y) and (10, y).
            out[count++] = {B, y};
            const float right = std::min(std::floor(xf + bw * 0.5f), static_cast<float>(s.W));
            B = static_cast<int>(std::max(right, 0.0f));
            out[count++] = {B, y};
            break;
        }
        case TraceForm::Lines:
            out[count++] = {x, y};
            B = x;
            break;
        case TraceForm::Columns:
            // Gathers the y extremes of bins until one reaches the next pixel, then writes them as
            // a vertical stroke there. At 0.2 pixel per bin, those at 0.1 to 0.9 are gathered and
            // the bin at 1.1 writes them at x 1, then opens the next group.
            if (xf < static_cast<float>(B) + 1.0f) {
                lowY = std::min(lowY, y);
                highY = std::max(highY, y);
            } else {
                B = x;
                out[count++] = {B, lowY};
                out[count++] = {B, highY};
                lowY = highY = y;
            }
            break;
        }
        if (cache) {
            // Indexed by bin, not by output point, so bins merged into a column keep their own
            // entry.
            cache->Points[i] = {x, y};
            cache->Counts[i] = static_cast<std::int32_t>(in.bins[i]);
            cache->Values[i] = t;
        }
        ++drawn;
    }
    if (cache) {
        // The filled entries are the nPoints bins from nFirstIndex on. If the first bin not before
        // tMin already lies past tMax, the index is set but nPoints is 0.
        cache->nFirstIndex = first;
        cache->nPoints = drawn;
    }
    return count;
}

} // namespace vdui
