// The correlation plot: its layout rules by table (divisions, ticks and labels, readouts,
// curves and their edges: no G(0) point, NaN, infinities, huge values, degenerate ranges,
// a failed set-up) and the pixels the control paints.
#include "CCorrelationPlot.h"
#include "CorrelationGeometry.h"

#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vdui;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fixed text sizes, so that the positions are plain numbers.
CorrelationMetrics Metrics()
{
    CorrelationMetrics m;
    m.wideWidth = 30;
    m.wideHeight = 12;
    m.digitWidth = 6;
    m.digitHeight = 12;
    m.xHeight = 12;
    return m;
}

// Lags 10^(k/10 - 8) for k = 0..n-1 (from 1e-8 up), every curve at `value`.
CorrelationData Curves(int n, double value = 1.0)
{
    CorrelationData d;
    d.pointCount = n;
    for (int k = 0; k < n; ++k) {
        d.lag[k] = std::pow(10.0, k / 10.0 - 8.0);
        d.aa[k] = d.bb[k] = d.ab[k] = value;
    }
    d.idle = 0;
    return d;
}

std::vector<QString> Texts(const CorrelationPicture& p)
{
    std::vector<QString> out;
    for (const CorrText& t : p.texts)
        out.push_back(t.text);
    return out;
}

const CorrText* FindText(const CorrelationPicture& p, const QString& text)
{
    for (const CorrText& t : p.texts)
        if (t.text == text) return &t;
    return nullptr;
}

TEST(CorrelationPlotLayout, DivisionsOfTheGRange)
{
    struct Case {
        float range;
        int divisions;
    } cases[] = {{6.0f, 6}, {2.0f, 6}, {0.5f, 6}, {10.00005f, 10}, {3.9999998f, 4},
                 {12.0f, 6}, {3.0f, 3}, {11.0f, 11}, {2.99f, 6}, {5.5f, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(CorrelationDivisions(c.range), c.divisions) << c.range;
}

TEST(CorrelationPlotLayout, DefaultsBeforeTheFirstRun)
{
    const CorrelationData d; // idle, -7..-1, -1..5, mask 7
    const CorrelationPicture p = LayoutCorrelation(d, {600, 400}, Metrics());
    EXPECT_EQ(p.left, 38);
    EXPECT_EQ(p.top, 14);
    EXPECT_EQ(p.width, 600 - 38 - 17);
    EXPECT_EQ(p.height, 400 - 14 - 20);
    EXPECT_EQ(p.nY, 6);
    const std::vector<QString> texts = Texts(p);
    const std::vector<QString> expected = {
        "1e-7", "1e-6", "1e-5", "1e-4", "1e-3", "1e-2", "1e-1", "-1.0", "0.0", "1.0", "2.0", "3.0", "4.0", "5.0",
        "This mode performs real-time data collection.", "Do not run other programs to avoid loss of data.",
        "Main window and control panel are inactive now.", "Press F1 for help."};
    EXPECT_EQ(texts, expected);
    // The lag ticks sit on the bottom edge, the G ticks on the left; no grid lines.
    ASSERT_EQ(p.ticks.size(), 14u);
    EXPECT_EQ(p.ticks[0].from, QPoint(38, p.Bottom()));
    EXPECT_EQ(p.ticks[6].from, QPoint(38 + 545, p.Bottom()));
    EXPECT_EQ(p.ticks[7].from, QPoint(38, p.Bottom()));
    EXPECT_EQ(p.ticks[13].from, QPoint(38, 14));
    for (const CorrTick& t : p.ticks)
        EXPECT_FALSE(t.grid);
    // The help lines: from a fifth of the height down, one text height apart, centred.
    const CorrText* first = FindText(p, "Press F1 for help.");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->at, QPoint(38 + 545 / 2, 366 / 5 + 3 * 12));
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(p.curves[c].empty());
}

TEST(CorrelationPlotLayout, GLabelsAndGridByRange)
{
    struct Case {
        float yMin, yMax;
        std::vector<QString> labels;
    } cases[] = {
        {-1.0f, 1.0f, {"-1.0", "-0.7", "-0.3", "0.0", "0.3", "0.7", "1.0"}},
        {0.0f, 0.5f, {"0.00", "0.08", "0.17", "0.25", "0.33", "0.42", "0.50"}},
        {0.0f, 4.0f, {"0.0", "1.0", "2.0", "3.0", "4.0"}},
    };
    for (const Case& c : cases) {
        CorrelationData d;
        d.yMin = c.yMin;
        d.yMax = c.yMax;
        d.grid = 1;
        const CorrelationPicture p = LayoutCorrelation(d, {600, 400}, Metrics());
        std::vector<QString> labels;
        int grid = 0;
        for (std::size_t k = 7; k < p.ticks.size(); ++k) {
            labels.push_back(p.texts[k].text);
            grid += p.ticks[k].grid;
        }
        EXPECT_EQ(labels, c.labels) << c.yMax;
        EXPECT_EQ(grid, static_cast<int>(c.labels.size()) - 2); // none at the ends
    }
}

TEST(CorrelationPlotLayout, ReadoutsByShowMaskSpanAndWindow)
{
    const CorrelationMetrics m = Metrics();
    CorrelationData d = Curves(60, 0.5);
    d.timeSpan = 2.0;
    d.countA = 1000;
    d.countB = 3000;
    // The lags 1e-7..1e-6 are points 10..19; those below or beyond must not count.
    for (int k = 0; k < 60; ++k)
        if (k < 10 || k >= 20) d.aa[k] = d.bb[k] = d.ab[k] = 100.0;
    CorrelationPicture p = LayoutCorrelation(d, {600, 400}, m);
    const int right = p.Right(), y0 = p.top + 21;
    EXPECT_EQ(FindText(p, "G(0)  ")->at, QPoint(right - 10 - 48, y0));
    EXPECT_EQ(FindText(p, "B   ")->at, QPoint(right - 10, y0));
    EXPECT_EQ(FindText(p, " 0.500 ")->colour, 0);
    EXPECT_NE(FindText(p, " 250 "), nullptr);  // 0.5 x 1000 / 2
    EXPECT_NE(FindText(p, " 750 "), nullptr);  // 0.5 x 3000 / 2
    EXPECT_NE(FindText(p, " 500 "), nullptr);  // 0.5 x 4000 / 4
    EXPECT_EQ(FindText(p, " AB ")->at.y(), y0 + 3 * 12);

    // Only BB: its row right under the header.
    d.showMask = 2;
    p = LayoutCorrelation(d, {600, 400}, m);
    EXPECT_EQ(FindText(p, " AA "), nullptr);
    EXPECT_EQ(FindText(p, " BB ")->at.y(), y0 + 12);
    EXPECT_EQ(FindText(p, " BB ")->colour, 1);

    // An empty span: every B is 0.
    d.showMask = 7;
    d.timeSpan = 0;
    p = LayoutCorrelation(d, {600, 400}, m);
    int zeros = 0;
    for (const CorrText& t : p.texts)
        zeros += t.text == QStringLiteral(" 0 ");
    EXPECT_EQ(zeros, 3);
}

TEST(CorrelationPlotLayout, NoLagInTheZeroWindowShowsDashes)
{
    // Lags jump from below 1e-7 to 1e-6 and beyond: no point to average.
    CorrelationData d = Curves(40);
    for (int k = 0; k < 40; ++k)
        d.lag[k] = k < 5 ? 1e-8 * (k + 1) : 1e-6 * k;
    d.timeSpan = 1;
    d.countA = d.countB = 10;
    const CorrZero z = CorrelationZero(d);
    EXPECT_EQ(z.points, 0);
    EXPECT_TRUE(std::isnan(z.g[0]));
    const CorrelationPicture p = LayoutCorrelation(d, {600, 400}, Metrics());
    int dashes = 0;
    for (const CorrText& t : p.texts) {
        dashes += t.text == QStringLiteral(" ---- ");
        EXPECT_FALSE(t.text.contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << t.text.toStdString();
    }
    EXPECT_EQ(dashes, 6); // G(0) and B of three rows
}

TEST(CorrelationPlotLayout, CountsBeyond32BitsGiveB)
{
    CorrelationData d = Curves(60, 1.0);
    d.timeSpan = 1.0;
    d.countA = 3000000000ull;
    d.countB = 3000000000ull; // A + B passes 2^32
    const CorrZero z = CorrelationZero(d);
    double b[3];
    CorrelationBrightness(d, z, b);
    EXPECT_DOUBLE_EQ(b[0], 3e9);
    EXPECT_DOUBLE_EQ(b[1], 3e9);
    EXPECT_DOUBLE_EQ(b[2], 3e9);
    d.countA = 1ull << 40;
    d.countB = 0;
    CorrelationBrightness(d, z, b);
    EXPECT_DOUBLE_EQ(b[0], std::ldexp(1.0, 40));
}

TEST(CorrelationPlotLayout, CurvesSkipShortLagsAndTheLastPoint)
{
    CorrelationData d = Curves(30, 2.0); // lags 1e-8 .. 10^-5.1; 1e-7 is point 10
    d.showMask = 1;
    const CorrelationPicture p = LayoutCorrelation(d, {600, 400}, Metrics());
    ASSERT_EQ(p.curves[0].size(), 1u);
    EXPECT_TRUE(p.curves[1].empty());
    EXPECT_TRUE(p.curves[2].empty());
    const auto& run = p.curves[0][0];
    ASSERT_EQ(run.size(), 19u); // points 10..28
    // 1e-7 on the left edge; G = 2 is three divisions up from -1 (61 pixels each).
    EXPECT_EQ(run.front(), QPoint(38, 14 + 366 - 183));
    const int lastX = 38 + static_cast<int>(std::floor((std::log10(d.lag[28]) + 7) * 545.0 / 6 + 0.5));
    EXPECT_EQ(run.back().x(), lastX);
}

TEST(CorrelationPlotLayout, EdgesDrawNothingOrStayInRange)
{
    struct Case {
        const char* what;
        std::function<void(CorrelationData&)> change;
        bool curve;
    } cases[] = {
        {"one point", [](CorrelationData& d) { d.pointCount = 1; }, false},
        {"two points", [](CorrelationData& d) { d.pointCount = 2; }, false},
        {"failed set-up", [](CorrelationData& d) { d.pointCount = -3; }, false},
        {"more than the arrays", [](CorrelationData& d) { d.pointCount = 100000; }, true},
        {"empty G range", [](CorrelationData& d) { d.yMax = d.yMin; }, false},
        {"reversed G range", [](CorrelationData& d) { d.yMax = -5; }, false},
        {"NaN G range", [](CorrelationData& d) { d.yMax = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"no decades", [](CorrelationData& d) { d.xMaxExp = d.xMinExp; }, false},
        {"huge values", [](CorrelationData& d) { std::fill(d.aa, d.aa + kCorrMaxPoints, 1e300); }, true},
        {"minus infinity", [](CorrelationData& d) { std::fill(d.aa, d.aa + kCorrMaxPoints, -kInf); }, false},
        {"NaN values", [](CorrelationData& d) { std::fill(d.aa, d.aa + kCorrMaxPoints, kNaN); }, false},
        {"zero lags", [](CorrelationData& d) { std::fill(d.lag, d.lag + kCorrMaxPoints, 0.0); }, false},
    };
    for (const Case& c : cases) {
        CorrelationData d = Curves(60, 1.0);
        d.showMask = 1;
        d.timeSpan = 1;
        c.change(d);
        for (QSize size : {QSize(600, 400), QSize(20, 10), QSize(0, 0)}) {
            const CorrelationPicture p = LayoutCorrelation(d, size, Metrics());
            const bool room = size.width() > 100;
            EXPECT_EQ(!p.curves[0].empty(), c.curve && room) << c.what << " " << size.width();
            for (const auto& run : p.curves[0]) {
                EXPECT_GE(run.size(), 2u) << c.what;
                for (QPoint q : run) {
                    EXPECT_LE(std::abs(q.x()), 2000000) << c.what;
                    EXPECT_LE(std::abs(q.y()), 2000000) << c.what;
                }
            }
        }
    }
    // A NaN in the middle breaks the line into two runs.
    CorrelationData d = Curves(60, 1.0);
    d.showMask = 1;
    d.aa[30] = kNaN;
    const CorrelationPicture p = LayoutCorrelation(d, {600, 400}, Metrics());
    ASSERT_EQ(p.curves[0].size(), 2u);
    EXPECT_EQ(p.curves[0][0].size() + p.curves[0][1].size(), 48u); // points 10..58 less one
}

// The control's own paint: the frame, a flat curve in its colour where the layout puts it,
// grey grid lines, and no curve colour at all before the first run.
TEST(CorrelationPlotPaint, PixelsOfCurvesGridAndIdle)
{
    CCorrelationPlot plot;
    plot.resize(602, 402);
    plot.grid = 1;
    plot.showMask = 2; // BB only
    plot.pointCount = 60; // set up, but no results yet: every lag 0

    auto count = [](const QImage& img, QColor c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y) == c;
        return n;
    };
    QImage idle = plot.grab().toImage();
    EXPECT_EQ(count(idle, kCorrColourBB), 0);
    EXPECT_GT(count(idle, kCorrGridColour), 100);

    const CorrelationData d = Curves(60, 1.0);
    std::copy(d.lag, d.lag + 60, plot.lag);
    std::copy(d.bb, d.bb + 60, plot.bb);
    std::fill(plot.aa, plot.aa + 60, 3.0);
    plot.idle = 0;
    const QImage img = plot.grab().toImage();
    EXPECT_EQ(count(img, kCorrColourAA), 0); // hidden by the mask
    EXPECT_GT(count(img, kCorrColourBB), 300);
    // The curve's row: G = 1 at the layout's place, shifted by the one-pixel frame.
    QImage inner(600, 400, QImage::Format_RGB32);
    PaintCorrelation(inner, plot, plot.font());
    const QFontMetrics fm(plot.font());
    CorrelationMetrics m;
    m.wideWidth = fm.horizontalAdvance(QStringLiteral("00000"));
    m.wideHeight = m.digitHeight = m.xHeight = fm.height();
    m.digitWidth = fm.horizontalAdvance(QStringLiteral("0"));
    const CorrelationPicture p = LayoutCorrelation(plot, inner.size(), m);
    ASSERT_EQ(p.curves[1].size(), 1u);
    const QPoint mid = p.curves[1][0][p.curves[1][0].size() / 2];
    EXPECT_EQ(inner.pixelColor(mid), kCorrColourBB);
    EXPECT_EQ(img.pixelColor(mid + QPoint(1, 1)), kCorrColourBB);
    EXPECT_EQ(img.pixelColor(p.left + 1, p.top + 1), QColor(Qt::black)); // the frame's corner
}

} // namespace
