/*
 * Turns a set of correlation data, a client size and a few text sizes into positions and strings
 * ready to paint. LayoutCorrelation fixes the plot rectangle first and hangs everything else on
 * it: axis ticks, readouts or help lines, and the curves. For the readouts it averages the early
 * lags into G(0) and scales that by the count rates to get B, so the average must come first.
 * Nothing is kept between calls, so equal input gives an equal picture.
 */
#include "CorrelationGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdui
{

namespace
{

// The window includes its lower bound and excludes its upper one. The lower bound also decides
// where the drawn curves begin.
constexpr double kZeroFrom = 1e-7, kZeroTo = 1e-6;
// Screen positions stay far inside int: a huge value lands off the plot, where the clip
// takes it, instead of overflowing the conversion.
constexpr double kFar = 1e6;

// Rounds halves upwards on both sides of zero: 2.5 gives 3 and -2.5 gives -2. Infinities are
// clamped, but NaN passes through clamp, so callers must rule it out first.
int Pixel(double v)
{
    return static_cast<int>(std::floor(std::clamp(v, -kFar, kFar) + 0.5));
}

const char* const kHelpLines[] = {
    "This mode performs real-time data collection.",
    "Do not run other programs to avoid loss of data.",
    "Main window and control panel are inactive now.",
    "Press F1 for help.",
};

} // namespace

// The default range of -1 to 5 gives 6, a range of 4 gives 4, and 4.5 or 12 fall back to 6. A
// range just under 3 also gives 6, as does NaN, so the result can always serve as a divisor.
int CorrelationDivisions(float range)
{
    const float whole = std::round(range);
    if (std::fabs(range - whole) <= 0.0001f && range >= 3.0f && range <= 11.0f) return static_cast<int>(whole);
    return 6;
}

// Relies on lags in ascending order. With lags 5e-8, 2e-7, 5e-7, 2e-6 and more after them, and AA
// values 9, 1.2, 1.4 at the first three, two points count and G(0) of AA is 1.3.
CorrZero CorrelationZero(const CorrelationData& d)
{
    CorrZero z{};
    double sum[3] = {};
    // Caps the count at the array size; a negative count simply leaves the loop empty.
    const int count = std::min(d.pointCount, kCorrMaxPoints);
    for (int i = 0; i <= count - 2; ++i) {
        if (d.lag[i] < kZeroFrom) continue;
        // Written as a negation so that a NaN lag ends the scan too.
        if (!(d.lag[i] < kZeroTo)) break;
        sum[0] += d.aa[i];
        sum[1] += d.bb[i];
        sum[2] += d.ab[i];
        ++z.points;
    }
    for (int c = 0; c < 3; ++c)
        z.g[c] = z.points > 0 ? sum[c] / z.points : std::numeric_limits<double>::quiet_NaN();
    return z;
}

void CorrelationBrightness(const CorrelationData& d, const CorrZero& z, double b[3])
{
    // An empty span would divide by zero. It gives 0 even where G(0) is NaN; otherwise a NaN
    // carries through to b.
    if (d.timeSpan == 0) {
        b[0] = b[1] = b[2] = 0;
        return;
    }
    // A + B in 64 bits: each may pass 2^32 in a long run.
    const std::uint64_t both = d.countA + d.countB;
    b[0] = z.g[0] * static_cast<double>(d.countA) / d.timeSpan;
    b[1] = z.g[1] * static_cast<double>(d.countB) / d.timeSpan;
    // With A = 400000, B = 600000, a span of 10 and G(0) = 1.2 this is 1.2 * 1000000 / 20 = 60000.
    b[2] = z.g[2] * static_cast<double>(both) / (2.0 * d.timeSpan);
}

CorrelationPicture LayoutCorrelation(const CorrelationData& d, QSize client, const CorrelationMetrics& m)
{
    CorrelationPicture p;
    p.left = m.wideWidth + 8;
    p.top = m.wideHeight + 2;
    // Half a wide text stays free on the right because the last lag label is centred on the plot's
    // right edge.
    p.width = client.width() - p.left - (m.wideWidth / 2 + 2);
    p.height = client.height() - p.top - (m.wideHeight + 8);
    const int W = p.width, H = p.height, left = p.left, top = p.top;
    const int right = p.Right(), bottom = p.Bottom();
    const float range = d.yMax - d.yMin;
    p.nY = CorrelationDivisions(range);
    // A small client can make W or H zero or negative. Ticks and curves are then left out, while
    // readouts and help lines are still placed.
    const bool room = W > 0 && H > 0;

    // Lag axis: one tick per decade from the lower exponent up.
    const int decades = d.xMaxExp - d.xMinExp;
    // Moves the lowest exponent to zero: with -7 the shift is 7 and the labels run from 1e-7
    // upwards. They write their own minus sign, so exponents are expected at or below 0.
    const int shift = -d.xMinExp;
    if (room && decades > 0) {
        const double perDecade = static_cast<double>(W) / decades;
        for (int i = 0; i <= decades; ++i) {
            const int x = left + Pixel(i * perDecade);
            CorrTick t{{x, bottom}, {x, bottom - 4}, d.grid != 0 && i > 0 && i < decades, {x, top}};
            p.ticks.push_back(t);
            p.texts.push_back({{x, bottom + 2}, QString::asprintf("1e-%1d", shift - i), CorrText::CentreTop});
        }
    }
    // G axis.
    if (room) {
        const double perDiv = static_cast<double>(H) / p.nY;
        const double valuePerDiv = static_cast<double>(range) / p.nY;
        // A range below 1 is cut into six; at 0.5 the steps are about 0.083, and one decimal would
        // repeat labels.
        const char* fmt = std::fabs(range) < 1.0f ? "%3.2f" : "%3.1f";
        for (int j = 0; j <= p.nY; ++j) {
            const int y = top + H - Pixel(j * perDiv);
            p.ticks.push_back({{left, y}, {left + 4, y}, d.grid != 0 && j > 0 && j < p.nY, {right, y}});
            p.texts.push_back({{left - 5, y}, QString::asprintf(fmt, d.yMin + j * valuePerDiv)});
        }
    }

    // Readouts.
    if (!d.idle) {
        const CorrZero z = CorrelationZero(d);
        double b[3];
        CorrelationBrightness(d, z, b);
        const int cw = m.digitWidth, ch = m.digitHeight;
        const int y0 = top + 21, xG = right - 10 - 8 * cw, xB = right - 10, xName = right - 10 - 14 * cw;
        p.texts.push_back({{xG, y0}, QStringLiteral("G(0)  ")});
        p.texts.push_back({{xB, y0}, QStringLiteral("B   ")});
        const char* names[3] = {" AA ", " BB ", " AB "};
        int y = y0;
        for (int c = 0; c < 3; ++c) {
            // Tested before y advances, so a hidden curve leaves no gap: mask 5 puts AB directly
            // below AA.
            if (!(d.showMask & (1 << c))) continue;
            y += ch;
            // No lag in the G(0) window: nothing to show rather than a made-up number.
            const bool known = z.points > 0;
            p.texts.push_back({{xName, y}, QString::fromLatin1(names[c]), CorrText::RightBaseline, c});
            p.texts.push_back({{xG, y}, known ? QString::asprintf(" %4.3f ", z.g[c]) : QStringLiteral(" ---- "),
                               CorrText::RightBaseline, c});
            p.texts.push_back({{xB, y}, known ? QString::asprintf(" %1.0f ", b[c]) : QStringLiteral(" ---- "),
                               CorrText::RightBaseline, c});
        }
    }

    // Curves: from the first lag of 1e-7 or more to the last point but one.
    const int count = std::min(d.pointCount, kCorrMaxPoints);
    if (room && decades > 0 && range > 0.0f && std::isfinite(range) && count >= 2) {
        int first = 1;
        // Point 0 is never drawn. If no lag reaches the bound, first ends at count - 1 and no
        // curve has points left.
        if (count >= 3)
            while (first < count - 1 && d.lag[first] < kZeroFrom)
                ++first;
        const double perDecade = static_cast<double>(W) / decades;
        const double perUnit = static_cast<double>(H) / range;
        const double* values[3] = {d.aa, d.bb, d.ab};
        for (int c = 0; c < 3; ++c) {
            if (!(d.showMask & (1 << c)) || count - 2 - first + 1 < 2) continue;
            std::vector<QPoint> run;
            for (int i = first; i <= count - 2; ++i) {
                // A lag of 0 gives minus infinity and a negative one NaN; the test below catches
                // both.
                const double lx = std::log10(d.lag[i]);
                const double v = values[c][i];
                if (!std::isfinite(lx) || !std::isfinite(v)) {
                    // A point that has no place breaks the line.
                    if (run.size() >= 2) p.curves[c].push_back(run);
                    run.clear();
                    continue;
                }
                // With shift 7 and 50 pixels per decade, a lag of 1e-4 lands (-4 + 7) * 50 = 150
                // pixels from the left. Values outside the G range stay in the run and land beyond
                // the plot.
                run.push_back({left + Pixel((lx + shift) * perDecade),
                               top + H - Pixel((v - static_cast<double>(d.yMin)) * perUnit)});
            }
            // The last run ends with the data, not at a gap, so it is stored here. A lone point
            // makes no line and is dropped.
            if (run.size() >= 2) p.curves[c].push_back(run);
        }
    }

    if (d.idle) {
        int y = H / 5;
        for (const char* line : kHelpLines) {
            p.texts.push_back({{left + W / 2, y}, QString::fromLatin1(line), CorrText::CentreBaseline});
            y += m.xHeight;
        }
    }
    return p;
}

} // namespace vdui
