#pragma once
// The rules behind the trace map's peak readouts and the data cursor, as plain functions
// on plain data, so that tables test them without a window.
#include <QPoint>
#include <QString>

#include <cstdint>

struct PlotTraceCache;

namespace vdui
{

// ---- peak readouts ----

// The block a display row maps to; a stored number outside 0..511 gives the default, block i.
int RowBlock(int storedBlock, int row);

struct TracePeak {
    std::uint32_t count = 0; // the largest count
    double timeNs = 0;       // centre of its first bin
    double fwhmNs = 0;       // width at half maximum
    double binNs = 0;        // bin width
};

// The peak of a curve of nBins bins (null or no bins: all zero); a resolution that is not
// a positive finite number counts as 0.
TracePeak PeakOfCurve(const std::uint32_t* bins, int nBins, double resolutionPs);

// The four texts of a shown trace: resolution [ps], peak count, peak time and FWHM [ns].
struct PeakTexts {
    QString resolution, count, time, fwhm;
};
PeakTexts PeakTextsOf(const TracePeak& peak);

// ---- data cursor ----

// The lock of the reference point: Shift held or CapsLock on.
struct CursorLock {
    bool lock = false;
    bool capsMode = false; // the lock was taken by CapsLock
    bool frozen = false;   // the window's reference readouts stay put
};

enum class CursorKey { CapsLock, Shift, Other };

// CapsLock reads "on and not pressed" while the cursor window is open.
void CursorCapsOn(CursorLock& s);
void CursorKeyDown(CursorLock& s, CursorKey key);
void CursorKeyUp(CursorLock& s, CursorKey key);

// Key flags of a cursor move: a click (left button, optionally with Shift), or the arrow keys.
enum CursorMoveFlags : int {
    kCursorClick = 1,
    kCursorShiftClick = 5,
    kCursorLeftArrow = 102,
    kCursorRightArrow = 119,
};

// The cached range of a trace: indices first .. end - 1; empty when end <= first or first < 0.
struct CursorRange {
    int first = -1;
    int end = -1;
    bool Empty() const { return first < 0 || end <= first; }
    // i moved into the range (the range must not be empty).
    int Clamp(int i) const { return i < first ? first : (i > end - 1 ? end - 1 : i); }
};
CursorRange CacheRange(const PlotTraceCache* cache, int trace);

struct CursorPoints {
    int current = 0;
    int reference = 0;
    bool clicked = false;
    int lockClicks = 0; // moves since the lock was taken
};

// The reference's step before a move: held while locked (from the second locked move on),
// else it takes the current point.
void TakeReference(CursorPoints& p, bool lock);

// The index of the cached point nearest to `click` (plot coordinates); the earliest of
// equally near points; -1 for an empty range.
int NearestPoint(const PlotTraceCache* cache, int trace, QPoint click);

// The current index after a move with those flags (clicks through NearestPoint); the
// index stays for any other flags. The range must not be empty.
int MovedIndex(const PlotTraceCache* cache, int trace, const CursorRange& range, int current, int flags,
               QPoint click);

} // namespace vdui
