// The curve control's numbers: plot rectangle, data to screen and back, the Y
// range's margin, the Y labels, the hit test of one curve, the trace with its
// entry and exit at the view's edges, and the merged columns of a long line.
#include "CurveGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace vdui;

namespace
{

const PlotRc kPlot{79, 49, 379, 249}; // 300 by 200: the plot of a 449 by 289 control

TEST(CurveGeometry, PlotRectangleIsTheGrownClientLessTheMargins)
{
    const PlotRc p = CurvePlotRect(QRect(0, 0, 449, 289), CurveMargins{});
    EXPECT_EQ(p.left, kPlot.left);
    EXPECT_EQ(p.top, kPlot.top);
    EXPECT_EQ(p.right, kPlot.right);
    EXPECT_EQ(p.bottom, kPlot.bottom);
    const PlotRc q = CurvePlotRect(QRect(10, 20, 100, 100), CurveMargins{5, 6, 7, 8});
    EXPECT_EQ(q.left, 14);
    EXPECT_EQ(q.top, 25);
    EXPECT_EQ(q.right, 103);
    EXPECT_EQ(q.bottom, 112);
}

TEST(CurveGeometry, DataToScreen)
{
    const CurveRange r{0, 100, 0, 100};
    struct Case {
        float x, y;
        CurveRange range;
        QPoint want;
    } cases[] = {
        {0, 0, r, {79, 248}},     // bottom left: 249 - 0.5 truncated
        {100, 100, r, {379, 48}}, // the far corner lies on the plot's right and top edges
        {50, 50, r, {229, 148}},  // 229.5 and 148.5 truncated
        {10, 90, r, {109, 68}},
        {100, 150, r, {379, -51}}, // above the range: still a position, above the plot
        {-0.01f, 50, r, kNoScreenPoint},
        {100.01f, 50, r, kNoScreenPoint},
        {50, -0.01f, r, kNoScreenPoint},
        {50, 50, {100, 100, 0, 100}, kNoScreenPoint}, // empty X range
        {50, 50, {0, 100, 5, 5}, kNoScreenPoint},     // empty Y range
        {50, 50, {1.7014117e38f, -1.7014117e38f, 1.7014117e38f, -1.7014117e38f}, kNoScreenPoint},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataToScreen(c.x, c.y, c.range, kPlot), c.want) << c.x << "," << c.y;
}

TEST(CurveGeometry, ScreenToData)
{
    const CurveRange r{0, 100, 0, 100};
    struct Case {
        QPoint p;
        bool inside;
        float x, y;
    } cases[] = {
        {{79, 49}, true, 0, 100},  {{229, 149}, true, 50, 50}, {{378, 248}, true, 299.0f / 3, 0.5f},
        {{78, 100}, false, 0, 0},  // left of the plot
        {{379, 100}, false, 0, 0}, // the right edge is outside
        {{100, 249}, false, 0, 0}, // so is the bottom
        {{100, 48}, false, 0, 0},
    };
    for (const Case& c : cases) {
        float x = -1, y = -1;
        EXPECT_EQ(ScreenToData(c.p, r, kPlot, &x, &y), c.inside) << c.p.x() << "," << c.p.y();
        if (!c.inside) continue;
        EXPECT_NEAR(x, c.x, 1e-4) << c.p.x();
        EXPECT_NEAR(y, c.y, 1e-4) << c.p.y();
    }
}

TEST(CurveGeometry, YRangeMarginIsATenthOfTheLeadingDecade)
{
    struct Case {
        float v, margin;
    } cases[] = {
        {523, 10},    {-523, 10},  {0, 0.1f},    {0.5f, 0.1f},
        {9.4f, 0.1f}, {9.5f, 1}, // "%.0f" rounds 9.5 to "10"
        {99.4f, 1},   {99.6f, 10}, {1e6f, 1e5f}, {-0.4f, 0.1f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(YRangeMargin(c.v), c.margin) << c.v;
}

TEST(CurveGeometry, YTickLabels)
{
    {
        const auto labels = YTickLabels({0, 1, 0, 100}, kPlot, 10);
        ASSERT_EQ(labels.size(), 11u);
        EXPECT_EQ(labels[0].y, 249);
        EXPECT_EQ(labels[0].text, "0");
        EXPECT_EQ(labels[5].y, 149);
        EXPECT_EQ(labels[5].text, "50");
        EXPECT_EQ(labels[10].y, 49);
        EXPECT_EQ(labels[10].text, "100");
    }
    {
        // 0.4 to 533: tenths of 53.26, each rounded to hundredths, then written without decimals.
        const auto labels = YTickLabels({0, 1, 0.4f, 533}, kPlot, 10);
        ASSERT_EQ(labels.size(), 11u);
        EXPECT_EQ(labels[0].text, "0");
        EXPECT_EQ(labels[1].text, "54");  // 53.66
        EXPECT_EQ(labels[2].text, "107"); // 106.92
        EXPECT_EQ(labels[10].text, "533");
    }
    {
        // A plot lower than eleven text heights shows only the even labels.
        const auto labels = YTickLabels({0, 1, 0, 100}, kPlot, 19);
        ASSERT_EQ(labels.size(), 6u);
        EXPECT_EQ(labels[1].text, "20");
        EXPECT_EQ(labels[1].y, 209);
        EXPECT_EQ(YTickLabels({0, 1, 0, 100}, kPlot, 18).size(), 11u);
    }
    EXPECT_TRUE(YTickLabels({0, 1, 5, 5.000001f}, kPlot, 10).empty());
    EXPECT_TRUE(YTickLabels({0, 1, 5, 4}, kPlot, 10).empty());
}

TEST(CurveGeometry, HitTestOfOneCurve)
{
    const std::vector<QPoint> pts{{100, 100}, {110, 120}, {112, 130}, {200, 130}};
    struct Case {
        QPoint mouse;
        CurveHit want;
    } cases[] = {
        {{97, 100}, {true, 0}},                              // before the first point, 3 pixels away
        {{96, 100}, {false, -1}},                            // 4 pixels is not near
        {{97, 102}, {true, 0}},                              // 3.6 pixels
        {{202, 131}, {true, 3}},                             // after the last
        {{200, 134}, {false, -1}}, {{109, 118}, {true, 1}},  // between 0 and 1: point 1 first
        {{101, 102}, {true, 0}},                             // then point 0
        {{105, 110}, {true, -1}},                            // on the line between 0 and 1 (10 pixels apart)
        {{105, 113}, {true, -1}},                            // 3 off the line
        {{105, 114}, {false, -1}}, {{150, 131}, {true, -1}}, // the long flat segment
        {{111, 125}, {true, -1}},                            // 2 apart in x: strictly between the heights
        {{111, 124}, {true, -1}},  {{111, 135}, {false, -1}}, {{300, 100}, {false, -1}},
    };
    for (const Case& c : cases) {
        const CurveHit h = HitTestPoints(pts, c.mouse);
        EXPECT_EQ(h.hit, c.want.hit) << c.mouse.x() << "," << c.mouse.y();
        if (h.hit) {
            EXPECT_EQ(h.index, c.want.index) << c.mouse.x() << "," << c.mouse.y();
        }
    }
    EXPECT_FALSE(HitTestPoints({}, {100, 100}).hit);
}

// Points out of view have no screen position; (-1, -1) is not a place on the screen.
TEST(CurveGeometry, HitTestSkipsPointsOutOfView)
{
    const QPoint none = kNoScreenPoint;
    const std::vector<QPoint> pts{none, none, {100, 100}, {200, 100}, none};
    struct Case {
        QPoint mouse;
        CurveHit want;
    } cases[] = {
        {{1, 1}, {false, -1}}, // near (-1, -1)
        {{0, 0}, {false, -1}},
        {{50, 50}, {false, -1}},  // on the line from (-1, -1) to the first point in view
        {{97, 100}, {true, 2}},   // before the first point in view
        {{202, 101}, {true, 3}},  // after the last point in view
        {{150, 102}, {true, -1}}, // between the two
        {{300, 100}, {false, -1}},
    };
    for (const Case& c : cases) {
        const CurveHit h = HitTestPoints(pts, c.mouse);
        EXPECT_EQ(h.hit, c.want.hit) << c.mouse.x() << "," << c.mouse.y();
        if (h.hit) {
            EXPECT_EQ(h.index, c.want.index) << c.mouse.x() << "," << c.mouse.y();
        }
    }
    // A gap in the middle: no line across it.
    const std::vector<QPoint> gap{{100, 100}, none, {110, 100}};
    EXPECT_FALSE(HitTestPoints(gap, {105, 100}).hit);
    EXPECT_FALSE(HitTestPoints({none, none}, {1, 0}).hit);
}

TEST(CurveGeometry, TraceEntersAndLeavesAtTheViewsEdges)
{
    // The view shows 10 to 15; y 0 to 10.
    const CurveRange r{10, 15, 0, 10};
    const auto screenOf = [&](const std::vector<float>& xs, const std::vector<float>& ys) {
        std::vector<QPoint> s;
        for (std::size_t i = 0; i < xs.size(); ++i)
            s.push_back(DataToScreen(xs[i], ys[i], r, kPlot));
        return s;
    };
    std::vector<QPoint> line;
    {
        // Leaves to the right between x = 10 (y = 0) and x = 20 (y = 10): ends at the right edge at y = 5.
        const std::vector<float> xs{10, 20}, ys{0, 10};
        const CurveTraceInfo t = CurveTrace(xs, ys, screenOf(xs, ys), r, kPlot, &line, false);
        EXPECT_EQ(t.shape, TraceShape::Line);
        EXPECT_EQ(t.first, 0);
        EXPECT_EQ(t.end, 1);
        ASSERT_EQ(line.size(), 2u);
        EXPECT_EQ(line[0], QPoint(79, 248));
        EXPECT_EQ(line[1], QPoint(379, 148)); // 249 - (0.5 * 200 + 0.5)
    }
    {
        // Enters from the left between x = 5 (y = 10) and x = 12.5 (y = 0): at the left edge at y = 10/3.
        const std::vector<float> xs{5, 12.5f, 14}, ys{10, 0, 0};
        const CurveTraceInfo t = CurveTrace(xs, ys, screenOf(xs, ys), r, kPlot, &line, false);
        EXPECT_EQ(t.shape, TraceShape::Line);
        EXPECT_EQ(t.first, 1);
        EXPECT_EQ(t.end, 3);
        ASSERT_EQ(line.size(), 3u);
        EXPECT_EQ(line[0], QPoint(79, static_cast<int>(249 - (200.0 / 3 + 0.5))));
        EXPECT_EQ(line[1], QPoint(229, 248));
        EXPECT_EQ(line[2], QPoint(319, 248));
    }
    {
        // One point in view among several: the line comes in from the left and leaves to the right.
        const std::vector<float> xs{0, 12, 30}, ys{5, 5, 5};
        const CurveTraceInfo t = CurveTrace(xs, ys, screenOf(xs, ys), r, kPlot, &line, false);
        EXPECT_EQ(t.shape, TraceShape::Line);
        EXPECT_EQ(t.first, 1);
        EXPECT_EQ(t.end, 2);
        const int y = DataToScreen(12, 5, r, kPlot).y();
        EXPECT_EQ(line, (std::vector<QPoint>{{79, y}, DataToScreen(12, 5, r, kPlot), {379, y}}));
    }
    {
        // A curve of one point: a square there, no line.
        const std::vector<float> xs{12}, ys{5};
        const CurveTraceInfo t = CurveTrace(xs, ys, screenOf(xs, ys), r, kPlot, &line, false);
        EXPECT_EQ(t.shape, TraceShape::Square);
        EXPECT_EQ(line, (std::vector<QPoint>{DataToScreen(12, 5, r, kPlot)}));
        const std::vector<float> out{30};
        EXPECT_EQ(CurveTrace(out, ys, screenOf(out, ys), r, kPlot, &line, false).shape, TraceShape::None);
    }
    {
        // Merged, six points in the plot's first column keep the entry and the exit.
        const std::vector<float> xs{5, 10, 10.001f, 10.002f, 10.003f, 10.004f, 20}, ys{10, 2, 8, 1, 9, 3, 10};
        const std::vector<QPoint> screen = screenOf(xs, ys);
        std::vector<QPoint> full;
        CurveTrace(xs, ys, screen, r, kPlot, &full, false);
        ASSERT_EQ(full.size(), 7u);
        const CurveTraceInfo t = CurveTrace(xs, ys, screen, r, kPlot, &line, true);
        EXPECT_EQ(t.shape, TraceShape::Line);
        EXPECT_EQ(t.first, 1);
        EXPECT_EQ(t.end, 6);
        EXPECT_EQ(line, (std::vector<QPoint>{full[0], screen[1], screen[4], screen[3], screen[5], full[6]}));
    }
    {
        const std::vector<float> xs{0, 30}, ys{5, 5};
        EXPECT_EQ(CurveTrace(xs, ys, screenOf(xs, ys), r, kPlot, &line, false).shape, TraceShape::None);
        EXPECT_TRUE(line.empty());
    }
}

// A solid one-pixel line through thousands of points loses no pixel when the
// runs of each column are merged. The full line's stroker now and then leaves
// out the pixel of a point where the line turns, which the merged line draws.
TEST(CurveGeometry, MergedColumnsLoseNoPixel)
{
    const auto draw = [](const std::vector<QPoint>& p) {
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter dc(&img);
        QPen pen(Qt::blue, 1, Qt::SolidLine);
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::MiterJoin);
        dc.setPen(pen);
        dc.drawPolyline(p.data(), static_cast<int>(p.size()));
        return img;
    };
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // A random walk of 70 points a column.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> step(-9, 9);
        std::vector<QPoint> line;
        int y = 100;
        for (int i = 0; i < 20000; ++i) {
            y = std::clamp(y + step(rng), 0, 199);
            line.push_back({i / 70, y});
        }
        line.push_back({290, 10}); // a lone point in a column of its own
        std::vector<QPoint> merged;
        MergeColumns(line.data(), line.size(), &merged);
        EXPECT_LT(merged.size(), line.size() / 10);
        const QImage full = draw(line), less = draw(merged);
        int extra = 0;
        for (int py = 0; py < 200; ++py)
            for (int px = 0; px < 300; ++px) {
                const bool inFull = full.pixel(px, py) != 0xFFFFFFFFu,
                           inLess = less.pixel(px, py) != 0xFFFFFFFFu;
                EXPECT_FALSE(inFull && !inLess) << seed << ": " << px << "," << py;
                if (inLess && !inFull) {
                    ++extra;
                    EXPECT_NE(std::find(line.begin(), line.end(), QPoint(px, py)), line.end())
                        << px << "," << py;
                }
            }
        EXPECT_LE(extra, 3) << seed;
    }
    // Runs of four or fewer stay as they are.
    const std::vector<QPoint> few{{1, 1}, {1, 5}, {1, 2}, {1, 4}, {2, 3}};
    std::vector<QPoint> out{{0, 0}};
    MergeColumns(few.data(), few.size(), &out);
    EXPECT_EQ(out, (std::vector<QPoint>{{0, 0}, {1, 1}, {1, 5}, {1, 2}, {1, 4}, {2, 3}}));
    // Five in a column: first, lowest, highest, last.
    const std::vector<QPoint> five{{1, 3}, {1, 5}, {1, 0}, {1, 9}, {1, 4}, {2, 3}};
    out.clear();
    MergeColumns(five.data(), five.size(), &out);
    EXPECT_EQ(out, (std::vector<QPoint>{{1, 3}, {1, 0}, {1, 9}, {1, 4}, {2, 3}}));
}

} // namespace
