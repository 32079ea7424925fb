// The plot's trace cache as the data cursor and the other readers see it: the painter
// fills it, these read it with every index checked.
#include "vdcore/histogram.h"

namespace vdcore
{

namespace
{
// The single check of cache and trace for all readers: null means no cache was allocated or the
// trace is out of range, and each reader turns it into its own fallback.
const PlotTraceCache* Entry(const PlotTraceCache* cache, int trace)
{
    if (!cache || trace < 0 || trace >= kDisplayTraces) return nullptr;
    return cache + trace;
}
bool BinInRange(int bin)
{
    return bin >= 0 && bin < kHistoBins;
}
} // namespace

int CacheFirstIndex(const PlotTraceCache* cache, int trace)
{
    const PlotTraceCache* c = Entry(cache, trace);
    return c ? c->nFirstIndex : -1;
}

// A first index of 100 with 50 points gives 150; -1 means there is no entry.
int CacheEndIndex(const PlotTraceCache* cache, int trace)
{
    const PlotTraceCache* c = Entry(cache, trace);
    return c ? c->nFirstIndex + c->nPoints : -1;
}

// Two marker points tell the cases apart: -10000 for a bin before the first index, -30000 for no
// entry or a bin too high. The lower test comes first, so bin -1 with first index 0 gives -10000.
PlotPoint CachePoint(const PlotTraceCache* cache, int trace, int bin)
{
    const PlotTraceCache* c = Entry(cache, trace);
    if (!c) return {-30000, -30000};
    if (bin < c->nFirstIndex) return {-10000, -10000};
    if (bin > c->nFirstIndex + c->nPoints || !BinInRange(bin)) return {-30000, -30000};
    return c->Points[bin];
}

// Bins are absolute, not counted from nFirstIndex. A result of 0 can be a real count or a failed
// check.
int CacheCount(const PlotTraceCache* cache, int trace, int bin)
{
    const PlotTraceCache* c = Entry(cache, trace);
    return c && BinInRange(bin) ? c->Counts[bin] : 0;
}

float CacheValue(const PlotTraceCache* cache, int trace, int bin)
{
    const PlotTraceCache* c = Entry(cache, trace);
    return c && BinInRange(bin) ? c->Values[bin] : 0.0f;
}

} // namespace vdcore

int CHistogram::GetTraceFirstIndex(int trace) const
{
    return vdcore::CacheFirstIndex(m_pPlotCache, trace);
}

int CHistogram::GetTraceEndIndex(int trace) const
{
    return vdcore::CacheEndIndex(m_pPlotCache, trace);
}

void CHistogram::GetTracePoint(PlotPoint& out, int trace, int bin) const
{
    out = vdcore::CachePoint(m_pPlotCache, trace, bin);
}

int CHistogram::GetTraceCount(int trace, int bin) const
{
    return vdcore::CacheCount(m_pPlotCache, trace, bin);
}

float CHistogram::GetTraceValue(int trace, int bin) const
{
    return vdcore::CacheValue(m_pPlotCache, trace, bin);
}
