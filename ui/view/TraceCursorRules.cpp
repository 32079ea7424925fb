/*
 * Pure rules for the peak readouts and the data cursor: the caller holds the state in small
 * structs and passes it in with plot data. Key events change CursorLock, whose lock flag is the
 * kind of value TakeReference expects. TakeReference copies the current point, so it must run
 * before the index from MovedIndex is stored as the new current one.
 */
#include "TraceCursorRules.h"

#include "ViewTexts.h"
#include "vdcore/histogram.h"

#include <algorithm>
#include <cmath>

namespace vdui
{

int RowBlock(int storedBlock, int row)
{
    return storedBlock >= 0 && storedBlock < kCurveSlots ? storedBlock : row;
}

TracePeak PeakOfCurve(const std::uint32_t* bins, int nBins, double resolutionPs)
{
    TracePeak p;
    // Picoseconds become nanoseconds: 4 ps gives 0.004, which PeakTextsOf turns back into "4".
    // NaN, infinity, zero and negatives give 0.
    p.binNs = std::isfinite(resolutionPs) && resolutionPs > 0 ? resolutionPs * 0.001 : 0.0;
    const PeakReadout r = FindPeak(bins, nBins, p.binNs);
    p.count = r.count;
    p.timeNs = r.timeNs;
    p.fwhmNs = r.fwhmNs;
    return p;
}

PeakTexts PeakTextsOf(const TracePeak& peak)
{
    PeakTexts t;
    t.resolution = QString::asprintf("%1.0lf", peak.binNs * 1000);
    t.count = QString::asprintf("%10u", peak.count);
    t.time = QString::asprintf("%7.3lf", peak.timeNs);
    t.fwhm = QString::asprintf("%7.3lf", peak.fwhmNs);
    return t;
}

void CursorCapsOn(CursorLock& s)
{
    s.capsMode = true;
    s.lock = true;
    s.frozen = true;
}

void CursorKeyDown(CursorLock& s, CursorKey key)
{
    if (key == CursorKey::CapsLock && !s.capsMode) {
        CursorCapsOn(s);
    } else if (key == CursorKey::Shift) {
        if (!s.lock) {
            s.lock = true;
            s.frozen = true;
        }
        // Shift ends a lock CapsLock took.
        if (s.capsMode) s = CursorLock{};
    }
}

void CursorKeyUp(CursorLock& s, CursorKey key)
{
    if (key == CursorKey::Shift && !s.capsMode) {
        s.lock = false;
        s.frozen = false;
    }
}

CursorRange CacheRange(const PlotTraceCache* cache, int trace)
{
    CursorRange r;
    r.first = vdcore::CacheFirstIndex(cache, trace);
    // The end is capped at kHistoBins, whatever the cache reports.
    r.end = std::min(vdcore::CacheEndIndex(cache, trace), kHistoBins);
    return r;
}

void TakeReference(CursorPoints& p, bool lock)
{
    // The first locked click still moves the reference to the point being left; from the second on
    // it holds. The counter is then pinned at 10, so it cannot grow without limit.
    if (lock && p.clicked) {
        ++p.lockClicks;
        if (p.lockClicks < 2)
            p.reference = p.current;
        else
            p.lockClicks = 10;
    } else {
        p.reference = p.current;
        p.lockClicks = 0;
    }
}

int NearestPoint(const PlotTraceCache* cache, int trace, QPoint click)
{
    const CursorRange r = CacheRange(cache, trace);
    if (r.Empty()) return -1;
    int best = -1;
    double bestDistance = 1e8;
    for (int i = r.first; i < r.end; ++i) {
        const PlotPoint pt = vdcore::CachePoint(cache, trace, i);
        const double dx = static_cast<double>(pt.x) - click.x();
        const double dy = static_cast<double>(pt.y) - click.y();
        const double d = std::sqrt(dx * dx + dy * dy);
        // Strictly less keeps the earliest of equal distances.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int MovedIndex(const PlotTraceCache* cache, int trace, const CursorRange& range, int current, int flags,
               QPoint click)
{
    // A current index left outside the range is pulled in first, so an arrow steps from a valid
    // point and stops at either end.
    const int at = range.Clamp(current);
    switch (flags) {
    case kCursorClick:
    case kCursorShiftClick: {
        const int i = NearestPoint(cache, trace, click);
        return i < 0 ? at : i;
    }
    case kCursorLeftArrow:
        return std::max(range.first, at - 1);
    case kCursorRightArrow:
        return std::min(range.end - 1, at + 1);
    default:
        return at;
    }
}

} // namespace vdui
