#pragma once
// The curve control's numbers without a window: the plot rectangle, data to
// screen and back, the Y range's margin, the Y tick labels, the hit test of one
// curve and the line a curve is drawn as. CCurveCtrl paints and hit-tests with
// these, so tables can test them without a screen.
//
// Rectangles are the classic kind: right and bottom lie one past the last pixel.
#include "PlotGeometry.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

namespace vdui
{

// A data point outside the view has this screen position.
inline constexpr QPoint kNoScreenPoint{-1, -1};

// The range shown: X from the view, Y from the data with its margins.
struct CurveRange {
    float viewXMin = 0, viewXMax = 0;
    float yMin = 0, yMax = 0;
    bool operator==(const CurveRange&) const = default;
};

struct CurveMargins {
    int left = 80, top = 50, right = 70, bottom = 40;
};

// The client area grown by one pixel at the left and the top, less the margins.
PlotRc CurvePlotRect(const QRect& client, const CurveMargins& m);

// Inside the plot: left and top included, right and bottom not.
bool InPlot(const PlotRc& plot, QPoint p);

// The window position of a data point; kNoScreenPoint left or right of the view,
// below the Y range, or when either range is empty.
QPoint DataToScreen(float x, float y, const CurveRange& r, const PlotRc& plot);

// The data position of a window point; false outside the plot.
bool ScreenToData(QPoint p, const CurveRange& r, const PlotRc& plot, float* x, float* y);

// The margin the Y range keeps around a value: a tenth of the value's leading
// decade, from the digits of its magnitude written without decimals.
float YRangeMargin(float v);

// One Y axis label: its text and the height of its grid line.
struct YTickLabel {
    int y = 0;
    QString text;
};
// The labels of the eleven grid heights; only the even ones when the plot is
// lower than eleven text heights; none when the range's tenth is below float
// resolution.
std::vector<YTickLabel> YTickLabels(const CurveRange& r, const PlotRc& plot, int textHeight);

// The result of hit-testing one curve: a point (its index) or the line (-1).
struct CurveHit {
    bool hit = false;
    int index = -1;
};
// Hit test of a curve's screen points against the mouse: points within 4 pixels,
// else the line between the two points around the mouse's x. Points without a
// screen position are left out.
CurveHit HitTestPoints(const std::vector<QPoint>& screen, QPoint mouse);

// What a curve is drawn as: nothing, a square (a curve of one point), or a line.
enum class TraceShape { None, Square, Line };
struct CurveTraceInfo {
    TraceShape shape = TraceShape::None;
    int first = 0, end = 0; // the data points drawn, [first, end)
};
// The line through a curve's drawn points: from its first point with a screen
// position to the last before a point without one. It enters at the plot's left
// edge and leaves at its right edge where the data crosses the view's limits.
// The screen points are those of the data, in the same order. mergeColumns
// shortens the line as MergeColumns does, for a solid pen one pixel wide.
CurveTraceInfo CurveTrace(const std::vector<float>& xs, const std::vector<float>& ys,
                          const std::vector<QPoint>& screen, const CurveRange& r, const PlotRc& plot,
                          std::vector<QPoint>* out, bool mergeColumns);

// Appends a line of n points with fewer points that a solid one-pixel pen draws
// the same: a run of five or more points in one pixel column becomes its first,
// lowest, highest and last point. (Where the full line turns, Qt's stroker now
// and then leaves out the turning point's pixel, which the shorter line draws.)
void MergeColumns(const QPoint* p, std::size_t n, std::vector<QPoint>* out);

} // namespace vdui
