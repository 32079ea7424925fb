#pragma once
// The plot's geometry without any painting: scales, axis ticks and their label
// texts, and the walk that turns a curve's bins into trace points and fills the
// plot trace cache. CHistogram::Draw paints what these compute, so tables can
// test the numbers without a screen.
//
// Rectangles here are the classic kind: right and bottom lie one past the last
// pixel.
#include "vdcore/histogram.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vdui
{

struct PlotRc {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The axis settings of a data set, as stored.
struct PlotAxes {
    std::uint32_t tMin = 0, tMax = 820;  // ns
    std::uint32_t cMin = 0, cMax = 1000; // counts
    bool log = false;
};

// Label format of the time axis by the larger of its two limits.
struct TimeUnit {
    const char* format;
    const char* unit;
    double divisor;
};
TimeUnit TimeAxisUnit(std::uint32_t largerLimit);

// Scales of one drawing. Degenerate axes (equal or inverted limits, a log
// maximum of 0) get a span of one unit or one decade so nothing divides by zero.
struct PlotScales {
    int W = 0, H = 0;   // plot width and height less one pixel
    float timeSpan = 1; // ns, at least 1
    float pxPerNs = 0;
    float countSpan = 1; // counts, at least 1
    float pxPerCount = 0;
    int linDivisions = 1; // 1..5
    int lowDecade = -1, highDecade = 0, decades = 1;
    float pxPerDecade = 0;
};
PlotScales ComputeScales(const PlotAxes& axes, int W, int H);

// One tick of an axis: its position (x for the time axis, y for the count axis,
// both in frame coordinates) and label; grid when a grid line continues it.
struct AxisTick {
    int pos = 0;
    std::string label;
    bool grid = false;
};

// W and H from the plot rectangle, x0 and y0 the plot's corner in the frame.
struct PlotFrame {
    int W = 0, H = 0, x0 = 0, y0 = 0, tick = 0;
};
PlotFrame FrameGeometry(const PlotRc& frame, const PlotRc& plot);

std::vector<AxisTick> TimeTicks(const PlotAxes& axes, const PlotScales& s, const PlotFrame& f);
std::vector<AxisTick> LinearCountTicks(const PlotAxes& axes, const PlotScales& s, const PlotFrame& f);
std::vector<AxisTick> LogCountTicks(const PlotScales& s, const PlotFrame& f);
// The eight minor ticks (k = 2..9) of every decade but the last, as y positions.
std::vector<int> LogMinorTicks(const PlotScales& s, const PlotFrame& f);

// The y of a count in plot coordinates (0 top, H bottom).
int CountToY(std::uint32_t count, const PlotAxes& axes, const PlotScales& s);

// How a trace is drawn.
enum class TraceForm { Steps, Lines, Columns };
TraceForm FormOf(double resolutionPs, const PlotScales& s, int drawMode);

// One curve's input to the walk.
struct TraceInput {
    const std::uint32_t* bins = nullptr;
    std::int32_t nBins = 0;
    double resolutionPs = 0;
};

// Room for every point a walk can produce: two per bin.
constexpr int kTracePointCapacity = 2 * kHistoBins;

// Walks the bins of one curve into points (plot coordinates) and, when cache is
// not null, its cache entry. Returns the number of points written to out, which
// holds kTracePointCapacity. Bins beyond kHistoBins, non-finite or non-positive
// resolutions are not walked.
int WalkTrace(const TraceInput& in, const PlotAxes& axes, const PlotScales& s, int drawMode, PlotPoint* out,
              PlotTraceCache* cache);

// The accessors' rules on one cache live with the data in the core.
using vdcore::CacheCount;
using vdcore::CacheEndIndex;
using vdcore::CacheFirstIndex;
using vdcore::CachePoint;
using vdcore::CacheValue;

} // namespace vdui
