// The plot's geometry: label formats and units, divisions, decades, minor
// ticks, trace points in the three forms, the cache and its accessors, the
// degenerate inputs; then the drawing into images: plot-only equal to full,
// and print mode.
#include "ui_test_support.h"
#include "HistogramPainter.h"
#include "PlotGeometry.h"
#include "ViewTexts.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace vdui;

namespace
{

PlotAxes Axes(std::uint32_t tMin, std::uint32_t tMax, std::uint32_t cMin, std::uint32_t cMax, bool log)
{
    PlotAxes a;
    a.tMin = tMin;
    a.tMax = tMax;
    a.cMin = cMin;
    a.cMax = cMax;
    a.log = log;
    return a;
}

TEST(PlotGeometry, TimeAxisUnitByTheLargerLimit)
{
    struct Case {
        std::uint32_t m;
        const char* format;
        const char* unit;
        double divisor;
    } cases[] = {
        {0, "%-3.1f", "ns", 1},
        {999, "%-3.1f", "ns", 1},
        {1000, "%-3.3f", "\xC2\xB5s", 1000},
        {99999, "%-3.2f", "\xC2\xB5s", 1000},
        {100000, "%-3.1f", "\xC2\xB5s", 1000},
        {1000000, "%-3.3f", "ms", 1e6},
        {10000000, "%-3.2f", "ms", 1e6},
        {99999999, "%-3.2f", "ms", 1e6},
        {100000000, "%-3.1f", "ms", 1e6},
        {0xFFFFFFFFu, "%-3.1f", "ms", 1e6},
    };
    for (const Case& c : cases) {
        const TimeUnit u = TimeAxisUnit(c.m);
        EXPECT_STREQ(u.format, c.format) << c.m;
        EXPECT_STREQ(u.unit, c.unit) << c.m;
        EXPECT_EQ(u.divisor, c.divisor) << c.m;
    }
}

TEST(PlotGeometry, TimeTickLabelsAndPositions)
{
    const PlotFrame f{1000, 400, 51, 31, 6};
    {
        const PlotAxes a = Axes(0, 1000, 0, 100, false);
        const auto ticks = TimeTicks(a, ComputeScales(a, f.W, f.H), f);
        ASSERT_EQ(ticks.size(), 11u);
        EXPECT_EQ(ticks[0].label, "0.000");
        EXPECT_EQ(ticks[10].label, "1.000"); // 1000 ns in µs
        EXPECT_EQ(ticks[5].pos, 51 + 500);
        EXPECT_FALSE(ticks[0].grid);
        EXPECT_TRUE(ticks[5].grid);
        EXPECT_FALSE(ticks[10].grid);
    }
    {
        const PlotAxes a = Axes(0, 999, 0, 100, false);
        const auto ticks = TimeTicks(a, ComputeScales(a, f.W, f.H), f);
        EXPECT_EQ(ticks[10].label, "999.0");
        EXPECT_EQ(ticks[1].label, "99.9");
    }
}

TEST(PlotGeometry, LinearCountDivisionsAndLabels)
{
    const PlotFrame f{1000, 500, 51, 31, 6};
    struct Case {
        std::uint32_t cMin, cMax;
        std::size_t labels;
        const char* first;
        const char* last;
    } cases[] = {
        {0, 3, 4, "0", "3"},                 // a span of 3: three divisions
        {10, 1010, 6, "10", "1010"},         // five divisions
        {0, 2500000, 6, "0.00e6", "2.50e6"}, // from a million on: mantissa and exponent
        {0, 999999, 6, "0", "999999"},
        {5, 5, 2, "5", "6"}, // equal limits: one division of one count
    };
    for (const Case& c : cases) {
        const PlotAxes a = Axes(0, 100, c.cMin, c.cMax, false);
        const auto ticks = LinearCountTicks(a, ComputeScales(a, f.W, f.H), f);
        ASSERT_EQ(ticks.size(), c.labels) << c.cMax;
        EXPECT_EQ(ticks.front().label, c.first) << c.cMax;
        EXPECT_EQ(ticks.back().label, c.last) << c.cMax;
        EXPECT_EQ(ticks.front().pos, f.y0 + f.H);
        EXPECT_EQ(ticks.back().pos, f.y0);
    }
}

TEST(PlotGeometry, LogDecadesIncludingDegenerateLimits)
{
    struct Case {
        std::uint32_t cMin, cMax;
        int low, decades;
        const char* first;
        const char* last;
    } cases[] = {
        {0, 10000, -1, 5, "1e-1", "1e+4"}, // a minimum of 0 starts at 1e-1
        {1, 1000, 0, 3, "1e+0", "1e+3"},
        {10, 150, 1, 2, "1e+1", "1e+3"},
        {100, 100, 2, 1, "1e+2", "1e+3"}, // equal limits at a power of ten
        {0, 0, -1, 1, "1e-1", "1e+0"},    // a maximum of 0
        {1000, 10, 3, 1, "1e+3", "1e+4"}, // inverted limits
        {0, 0xFFFFFFFFu, -1, 11, "1e-1", "1e+10"},
    };
    const PlotFrame f{800, 400, 51, 31, 6};
    for (const Case& c : cases) {
        const PlotAxes a = Axes(0, 100, c.cMin, c.cMax, true);
        const PlotScales s = ComputeScales(a, f.W, f.H);
        EXPECT_EQ(s.lowDecade, c.low) << c.cMin << ".." << c.cMax;
        EXPECT_EQ(s.decades, c.decades) << c.cMin << ".." << c.cMax;
        EXPECT_TRUE(std::isfinite(s.pxPerDecade));
        const auto ticks = LogCountTicks(s, f);
        ASSERT_EQ(ticks.size(), static_cast<std::size_t>(c.decades + 1));
        EXPECT_EQ(ticks.front().label, c.first);
        EXPECT_EQ(ticks.back().label, c.last);
        EXPECT_EQ(ticks.back().pos, f.y0);
        const auto minor = LogMinorTicks(s, f);
        ASSERT_EQ(minor.size(), static_cast<std::size_t>(8 * c.decades));
        // log10(2) of the first decade, above its bottom line.
        EXPECT_EQ(minor[0],
                  f.y0 + f.H - static_cast<int>(std::floor(std::log10(2.0f) * s.pxPerDecade + 0.5)));
        for (int y : minor) {
            EXPECT_GT(y, f.y0 - 1);
            EXPECT_LT(y, f.y0 + f.H);
        }
    }
}

TEST(PlotGeometry, CountsMapToTheBoxAndClampAtItsEdges)
{
    const PlotAxes lin = Axes(0, 100, 100, 1100, false);
    const PlotScales s = ComputeScales(lin, 1000, 1000);
    EXPECT_EQ(CountToY(600, lin, s), 500);
    EXPECT_EQ(CountToY(50, lin, s), 1000); // below the axis: bottom line
    EXPECT_EQ(CountToY(100, lin, s), 1000);
    EXPECT_EQ(CountToY(5000000, lin, s), 0);           // above: top line
    const PlotAxes log = Axes(0, 100, 0, 10000, true); // decades -1..4
    const PlotScales ls = ComputeScales(log, 1000, 500);
    EXPECT_EQ(CountToY(0, log, ls), 500);
    EXPECT_EQ(CountToY(1, log, ls), 400);
    EXPECT_EQ(CountToY(10000, log, ls), 0);
}

// A curve in a buffer of its own.
struct Curve {
    std::vector<std::uint32_t> bins;
    TraceInput in(double resPs) const { return in(resPs, static_cast<int>(bins.size())); }
    TraceInput in(double resPs, int n) const
    {
        TraceInput t;
        t.bins = bins.data();
        t.nBins = n;
        t.resolutionPs = resPs;
        return t;
    }
};

struct Walk {
    std::unique_ptr<PlotPoint[]> points{new PlotPoint[kTracePointCapacity]};
    std::unique_ptr<PlotTraceCache[]> cache{new PlotTraceCache[kDisplayTraces]};
    int count = 0;
    int Run(const TraceInput& in, const PlotAxes& a, int W, int H, int drawMode)
    {
        count = WalkTrace(in, a, ComputeScales(a, W, H), drawMode, points.get(), &cache[0]);
        return count;
    }
};

TEST(PlotGeometry, TracePointsInTheThreeForms)
{
    Curve c{{10, 20, 30, 40}};
    const PlotAxes a = Axes(0, 4, 0, 100, false); // 4 ns on 100 pixels: 1 ns bins are 25 pixels
    Walk w;
    // Steps: a horizontal segment per bin from the previous right edge to its own.
    ASSERT_EQ(w.Run(c.in(1000), a, 100, 100, 0), 8);
    const std::vector<std::pair<int, int>> steps = {{0, 90},  {25, 90}, {25, 80}, {50, 80},
                                                    {50, 70}, {75, 70}, {75, 60}, {100, 60}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w.points[i].x, steps[i].first) << i;
        EXPECT_EQ(w.points[i].y, steps[i].second) << i;
    }
    EXPECT_EQ(w.cache[0].Points[1].x, 37); // the bin's own x: its centre
    // Lines: one point per bin at its centre.
    ASSERT_EQ(w.Run(c.in(1000), a, 100, 100, 1), 4);
    EXPECT_EQ(w.points[0].x, 12);
    EXPECT_EQ(w.points[3].x, 87);
    EXPECT_EQ(w.points[3].y, 60);
    EXPECT_EQ(w.cache[0].nFirstIndex, 0);
    EXPECT_EQ(w.cache[0].nPoints, 4);
    EXPECT_FLOAT_EQ(w.cache[0].Values[2], 2.5f);
    EXPECT_EQ(w.cache[0].Counts[2], 30);
}

TEST(PlotGeometry, NarrowBinsReduceToTwoPointsPerColumn)
{
    Curve c;
    c.bins.resize(kHistoBins);
    for (int i = 0; i < kHistoBins; ++i)
        c.bins[i] = static_cast<std::uint32_t>(i % 10); // 0..9 in every column
    const PlotAxes a = Axes(0, 819, 0, 9, false);       // 25 ps bins: 40 bins a ns
    Walk w;
    const int W = 818;
    w.Run(c.in(25), a, W, 900, 0);
    // Every column (but the last, never appended) gives its lowest and highest y.
    EXPECT_LE(w.count, 2 * (W + 1));
    EXPECT_GE(w.count, 2 * (W - 2));
    for (int i = 2; i + 1 < w.count; i += 2) {
        EXPECT_EQ(w.points[i].x, w.points[i + 1].x);
        EXPECT_EQ(w.points[i].y, 0);       // the column's 9
        EXPECT_EQ(w.points[i + 1].y, 900); // and its 0
    }
    // The walk stops at the axis's right end.
    EXPECT_LT(w.cache[0].nPoints, kHistoBins);
    EXPECT_LE(w.cache[0].nPoints, 819 * 40 + 1);
}

TEST(PlotGeometry, FirstIndexAndPointCountAtTheAxisEnds)
{
    Curve c{std::vector<std::uint32_t>(100, 5)};
    Walk w;
    // All bins beyond the axis: the first bin is the first index, nothing drawn.
    w.Run(c.in(10000), Axes(0, 4, 0, 10, false), 100, 100, 1);
    EXPECT_EQ(w.cache[0].nFirstIndex, 0);
    EXPECT_EQ(w.cache[0].nPoints, 0);
    // All bins below the axis: no first index.
    w.Run(c.in(1000), Axes(500, 600, 0, 10, false), 100, 100, 1);
    EXPECT_EQ(w.cache[0].nFirstIndex, -1);
    EXPECT_EQ(w.cache[0].nPoints, 0);
    // From the axis minimum on.
    w.Run(c.in(1000), Axes(10, 20, 0, 10, false), 100, 100, 1);
    EXPECT_EQ(w.cache[0].nFirstIndex, 10);
    EXPECT_EQ(w.cache[0].nPoints, 10);
}

TEST(PlotGeometry, BadCurvesAreSkippedOrClamped)
{
    Curve c{std::vector<std::uint32_t>(kHistoBins, 7)};
    const PlotAxes a = Axes(0, 100000, 0, 10, false);
    Walk w;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double res;
        int nBins;
        bool walks;
    } cases[] = {
        {nan, 100, false},   {inf, 100, false}, {-25, 100, false},   {0, 100, false},
        {25, 0, false},      {25, -5, false},   {25, 1 << 30, true}, // claims more bins than the buffer
        {1e-300, 100, true},                                         // all at time 0
        {1e300, 100, true},                                          // beyond every axis
    };
    for (const Case& k : cases) {
        w.Run(c.in(k.res, k.nBins), a, 800, 400, 0);
        EXPECT_LE(w.count, kTracePointCapacity);
        EXPECT_LE(w.cache[0].nPoints, kHistoBins);
        if (!k.walks) {
            EXPECT_EQ(w.count, 0) << k.res << " " << k.nBins;
            EXPECT_EQ(w.cache[0].nFirstIndex, -1);
        }
        for (int i = 0; i < w.count; ++i) {
            EXPECT_GE(w.points[i].x, 0);
            EXPECT_LE(w.points[i].x, 800);
        }
    }
    // Inverted and zero spans: finite scales, points inside the box.
    for (const PlotAxes& d :
         {Axes(100, 10, 10, 5, false), Axes(50, 50, 7, 7, false), Axes(0, 100, 9, 0, true)}) {
        const PlotScales s = ComputeScales(d, 800, 400);
        EXPECT_TRUE(std::isfinite(s.pxPerNs) && std::isfinite(s.pxPerCount) && std::isfinite(s.pxPerDecade));
        EXPECT_GE(s.linDivisions, 1);
        w.Run(c.in(1000), d, 800, 400, 0);
        for (int i = 0; i < w.count; ++i) {
            EXPECT_GE(w.points[i].y, 0);
            EXPECT_LE(w.points[i].y, 400);
        }
    }
}

TEST(PlotGeometry, CacheAccessorsCheckTraceAndBin)
{
    std::unique_ptr<PlotTraceCache[]> cache(new PlotTraceCache[kDisplayTraces]());
    cache[3].nFirstIndex = 10;
    cache[3].nPoints = 5;
    cache[3].Points[12] = {7, 8};
    cache[3].Points[15] = {1, 2}; // left by an earlier drawing
    cache[3].Counts[12] = 99;
    cache[3].Values[12] = 1.5f;
    struct Case {
        int trace, bin, x, y;
    } points[] = {
        {3, 9, -10000, -10000},
        {3, 12, 7, 8},
        {3, 15, 1, 2},
        {3, 16, -30000, -30000},
        {-1, 12, -30000, -30000},
        {8, 12, -30000, -30000},
        {3, kHistoBins, -30000, -30000},
    };
    for (const Case& c : points) {
        const PlotPoint p = CachePoint(cache.get(), c.trace, c.bin);
        EXPECT_EQ(p.x, c.x) << c.trace << "/" << c.bin;
        EXPECT_EQ(p.y, c.y) << c.trace << "/" << c.bin;
    }
    cache[0].nFirstIndex = -1;
    cache[0].nPoints = 0;
    EXPECT_EQ(CachePoint(cache.get(), 0, -1).x, -30000); // no first index: bin -1 is no bin
    EXPECT_EQ(CacheFirstIndex(cache.get(), 3), 10);
    EXPECT_EQ(CacheEndIndex(cache.get(), 3), 15);
    EXPECT_EQ(CacheFirstIndex(cache.get(), 9), -1);
    EXPECT_EQ(CacheCount(cache.get(), 3, 12), 99);
    EXPECT_EQ(CacheCount(cache.get(), 3, -1), 0);
    EXPECT_EQ(CacheCount(cache.get(), 12, 0), 0);
    EXPECT_FLOAT_EQ(CacheValue(cache.get(), 3, 12), 1.5f);
    EXPECT_EQ(CacheValue(cache.get(), 3, 40000), 0.0f);
    EXPECT_EQ(CacheFirstIndex(nullptr, 0), -1);
    EXPECT_EQ(CacheCount(nullptr, 0, 0), 0);
}

// ---- the drawing into images ----

// A data model with a decay in trace 0 and a flat line in trace 1.
struct Model {
    std::unique_ptr<CHistogram> h = std::make_unique<CHistogram>();
    Model()
    {
        for (int b = 0; b < 2; ++b) {
            h->m_pBins[b] = new std::uint32_t[kHistoBins]();
            h->m_Curves[b].nBins = kHistoBins;
            h->m_Curves[b].dResolution = 25;
            h->m_DispCurves[b] = {b, 1};
            h->m_TraceColor[b] = b == 0 ? TraceColor{255, 0, 0} : TraceColor{0, 0, 255};
        }
        for (int i = 0; i < kHistoBins; ++i) {
            h->m_pBins[0][i] = static_cast<std::uint32_t>(100000 * std::exp(-i * 0.025 / 2.5));
            h->m_pBins[1][i] = 100;
        }
        h->m_nTimeAxisFrom = 0;
        h->m_nTimeAxisTo = 50;
        h->m_nCountAxisFrom = 1;
        h->m_nCountAxisTo = 100000;
        h->m_bDispLog = 1;
        h->m_Reg.bGrid = 1;
    }
    ~Model()
    {
        h.reset();
        vdtest::ResetIdentity(); // the model looked for a board; the next program start looks again
    }
};

void Paint(CHistogram& h, QImage& img, const QRect& frame, const QRect& plot, const QRect* clip, int print)
{
    QPainter dc(&img);
    if (clip) dc.setClipRect(*clip);
    dc.fillRect(img.rect(), QColor(0xF0, 0xF0, 0xF0));
    dc.fillRect(frame, Qt::white);
    DrawHistogram(h, dc, frame, plot, print ? 2 : 1, print, print);
}

TEST(PlotDraw, PlotOnlyRedrawLeavesThePixelsOfAFullOne)
{
    for (int log = 0; log <= 1; ++log) {
        Model m;
        m.h->m_bDispLog = log;
        const QRect frame(2, 2, 700, 400);
        const QRect plot = frame.adjusted(50, 30, -30, -50);
        QImage full(704, 404, QImage::Format_RGB32);
        Paint(*m.h, full, frame, plot, nullptr, 0);
        QImage redrawn = full.copy();
        Paint(*m.h, redrawn, frame, plot, &plot, 0);
        EXPECT_EQ(redrawn, full) << "log " << log;
        // The grid and the box are there to be kept.
        EXPECT_EQ(full.pixel(plot.left() + 1, plot.center().y()), qRgb(0, 0, 0));
    }
}

TEST(PlotDraw, ScreenDrawingFillsTheCacheAndClearsTheRefitFlag)
{
    Model m;
    m.h->m_bAxisRefit = 1;
    QImage img(704, 404, QImage::Format_RGB32);
    const QRect frame(2, 2, 700, 400);
    Paint(*m.h, img, frame, frame.adjusted(50, 30, -30, -50), nullptr, 0);
    EXPECT_EQ(m.h->m_bAxisRefit, 0);
    EXPECT_EQ(m.h->GetTraceFirstIndex(0), 0);
    EXPECT_EQ(m.h->GetTraceEndIndex(0), 2000); // 50 ns of 25 ps bins
    PlotPoint p;
    m.h->GetTracePoint(p, 0, 0);
    EXPECT_LE(p.y, 1); // 1e5 at the top of 1e0..1e5, within the single-precision scale
    EXPECT_EQ(m.h->GetTraceCount(0, 0), 100000);
    // The decay's red sits at the top-left of the plot.
    EXPECT_EQ(img.pixel(52 + 1, 32 + 1 + p.y), qRgb(255, 0, 0));
    // Hidden trace: first index reset, its point count kept.
    m.h->m_DispCurves[1].bShow = 0;
    Paint(*m.h, img, frame, frame.adjusted(50, 30, -30, -50), nullptr, 0);
    EXPECT_EQ(m.h->GetTraceFirstIndex(1), -1);
    EXPECT_EQ(m.h->m_pPlotCache[1].nPoints, 2000);
}

TEST(PlotDraw, PrintModeDrawsIntoAnImageWithLegendAndLabel)
{
    Model m;
    QImage img(2100, 1500, QImage::Format_RGB32);
    const QRect frame(0, 0, 2100, 1500);
    const QRect plot(200, 100, 1800, 1200);
    Paint(*m.h, img, frame, plot, nullptr, 1);
    // Two-pixel pens: the box's left edge is two pixels wide.
    const int x0 = plot.left() + 1;
    EXPECT_EQ(img.pixel(x0 - 1, plot.top() + 600), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(x0, plot.top() + 600), qRgb(0, 0, 0));
    // The legend's white box with a blue sample line for block 1, near the top right.
    int blue = 0;
    for (int y = plot.top(); y < plot.top() + 200; ++y)
        for (int x = plot.right() - 200; x < plot.right(); ++x)
            if (img.pixel(x, y) == qRgb(0, 0, 255)) ++blue;
    EXPECT_GT(blue, 20);
    // The vertical "counts" to the left of the count labels: dark pixels there.
    int dark = 0;
    for (int y = 100; y < 1300; ++y)
        for (int x = 90; x < 140; ++x) // left of the count labels
            if (qGray(img.pixel(x, y)) < 128) ++dark;
    EXPECT_GT(dark, 10);
}

TEST(PlotDraw, DegenerateAxesAndBadFilesDrawHarmlessly)
{
    struct Case {
        std::uint32_t tMin, tMax, cMin, cMax;
        int log;
        double res;
        int nBins;
    } cases[] = {
        {100, 10, 50, 5, 0, 25, kHistoBins},
        {50, 50, 7, 7, 0, 25, kHistoBins},
        {0, 100, 100, 100, 1, 25, kHistoBins},
        {0, 100, 0, 0, 1, 25, kHistoBins},
        {0, 100, 1000, 10, 1, 25, kHistoBins},
        {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1, 25, 1 << 30},
        {0, 100, 0, 10, 0, std::numeric_limits<double>::quiet_NaN(), 100},
        {0, 100, 0, 10, 0, -1, 100},
        {0, 100, 0, 10, 0, 1e300, 100},
    };
    for (const Case& c : cases) {
        Model m;
        m.h->m_nTimeAxisFrom = c.tMin;
        m.h->m_nTimeAxisTo = c.tMax;
        m.h->m_nCountAxisFrom = c.cMin;
        m.h->m_nCountAxisTo = c.cMax;
        m.h->m_bDispLog = c.log;
        m.h->m_Curves[0].dResolution = c.res;
        m.h->m_Curves[0].nBins = c.nBins;
        m.h->m_DispCurves[2] = {600, 1}; // a block number beyond the slots
        QImage img(704, 404, QImage::Format_RGB32);
        const QRect frame(2, 2, 700, 400);
        Paint(*m.h, img, frame, frame.adjusted(50, 30, -30, -50), nullptr, 0);
        EXPECT_LE(m.h->GetTraceEndIndex(0), kHistoBins);
        EXPECT_EQ(m.h->GetTraceFirstIndex(2), -1);
    }
}

} // namespace
