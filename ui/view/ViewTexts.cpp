/*
 * Formats readout values, cuts paths for display, steps the rate selector, converts the display
 * rate and measures a curve's peak. The functions keep no state, so they can be called in any
 * order. ShortenPathForDisplay builds its result from the two functions that cut a path at a
 * level.
 */
#include "ViewTexts.h"

#include "vdcore/histogram.h"

#include <algorithm>
#include <cmath>

namespace vdui
{

QString RateText(double value)
{
    return QString::asprintf("%3.2e", value);
}

QString PeakCountText(std::uint32_t count)
{
    return QString::asprintf(count < 999999999u ? "%8u  " : "%8u", count);
}

QString PeakTimeText(double ns, double resolutionPs)
{
    return QString::asprintf(resolutionPs < 10000.0 ? "%9.3f" : "%3.2e", ns);
}

int NextRateChannel(int s, int d, int n)
{
    // An input the board lacks is stepped over. With n = 1, up from 0 gives 1, which becomes 2;
    // down from 2 gives 1, which becomes 0.
    s += d;
    if (d == 1) {
        if (s > 2) s = 0;
        if (s >= n) s = 2;
    } else {
        if (s >= n) s = n - 1;
        if (s < 0) s = 2;
    }
    return s;
}

QString ChannelLabel(int channel)
{
    return channel == 2 ? QStringLiteral("Sum") : QString::number(channel + 1);
}

namespace
{
constexpr QChar kSep = QLatin1Char('/');

// Position of the level-th separator (1-based), or -1.
qsizetype NthSeparator(const QString& path, int level)
{
    if (level < 1) return -1;
    qsizetype pos = -1;
    for (int i = 0; i < level; ++i) {
        pos = path.indexOf(kSep, pos + 1);
        if (pos < 0) return -1;
    }
    return pos;
}
} // namespace

QString PathUpToLevel(const QString& path, int level)
{
    const qsizetype pos = NthSeparator(path, level);
    return pos < 0 ? path : path.left(pos);
}

QString PathFromLevel(const QString& path, int level)
{
    const qsizetype pos = NthSeparator(path, level);
    return pos < 0 ? path : path.mid(pos);
}

QString ShortenPathForDisplay(const QString& path, int maximum)
{
    if (path.size() <= maximum || !path.contains(kSep)) return path;
    const int n = static_cast<int>(path.count(kSep));
    const int limit = static_cast<int>(maximum * 0.8);
    QString head, tail;
    // Head and tail grow in turn from the two ends until together they reach the limit, 40
    // characters for a maximum of 50. Round 1 sets both, later even rounds lengthen the head and
    // odd ones the tail.
    for (int i = 1; i <= n; ++i) {
        if (i == 1 || i % 2 == 0) head = PathUpToLevel(path, i + 1);
        if (i == 1 || i % 2 == 1) tail = PathFromLevel(path, n - i + 1);
        if (head.size() + tail.size() >= limit) return head + QStringLiteral("/~ ") + tail;
    }
    return path;
}

int DisplayRateMs(double seconds)
{
    // lround has no defined result for NaN or infinity.
    if (!std::isfinite(seconds)) return 0;
    return static_cast<int>(std::clamp(std::lround(seconds * 1000.0), 0L, 2147483647L));
}

PeakReadout FindPeak(const std::uint32_t* bins, int nBins, double binNs)
{
    PeakReadout r;
    // A load that failed half-way may leave a bin count above the buffer's size.
    const int n = std::min(nBins, kHistoBins);
    if (!bins || n <= 0) return r;
    int k = 0;
    std::uint32_t a = 0;
    for (int i = 0; i < n; ++i)
        if (bins[i] > a) {
            a = bins[i];
            k = i;
        }
    if (a == 0) return r;
    int width = 1;
    // The half is an integer: bins 0, 3, 5, 2, 1 peak at k = 2 with threshold 2, so bins 1 to 3
    // give width 3.
    for (int j = k - 1; j >= 1 && bins[j] >= a / 2; --j)
        ++width;
    for (int j = k + 1; j < n && bins[j] >= a / 2; ++j)
        ++width;
    r.count = a;
    r.timeNs = (k + 0.5) * binNs;
    r.fwhmNs = width * binNs;
    return r;
}

} // namespace vdui
