// A histogram measurement: start, the per-tick update (histograms, rates,
// display sum, peak and width), the end of the curves.
#include "vd470lib.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

namespace
{

// Runs a histogram measurement from start to finished curves. StartMeasurement fills one
// descriptor and bin buffer per curve from m_nActiveCurve on and starts the board; UpdateMeas is
// then called per tick to fetch bins and rates, build the display sum and locate its peak;
// FinishMeasurement writes the totals and marks the curves valid. The three compute the same curve
// count from CurvesPerRun and CurvesInSlots, so the active curve, sub-mode and channel count must
// not change during a run.
std::uint64_t SumBins(const std::uint32_t* bins)
{
    std::uint64_t total = 0;
    for (int k = 0; k < kHistoBins; ++k)
        total += bins[k];
    return total;
}

// The two arrays must not overlap, as __restrict promises the compiler. Sums are 32-bit per bin.
void AddBins(std::uint32_t* __restrict dst, const std::uint32_t* __restrict src)
{
    for (int k = 0; k < kHistoBins; ++k)
        dst[k] += src[k];
}

// 500 counts in 250 ms give 2000 per second. Fractions are dropped, large results stop at the
// 32-bit signed maximum, and a zero or negative time gives 0.
std::int32_t RatePerSecond(std::uint64_t counts, std::int64_t ms)
{
    if (ms <= 0) return 0;
    const std::uint64_t r = counts * 1000u / static_cast<std::uint64_t>(ms);
    return r > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(r);
}

} // namespace

int CHistogram::CurvesPerRun() const
{
    // TRES data keep one curve per scan step, whatever mode the next run is in.
    if (m_nSubMode == 2 || m_bParamIsWavelength) return 1;
    return std::clamp(m_nNumChannels, 0, kMaxInputChannels);
}

namespace
{
// Curves of this run that have a slot: the run stops at block 511.
int CurvesInSlots(int activeCurve, int n)
{
    if (activeCurve < 0 || activeCurve >= kCurveSlots) return 0;
    // With 512 slots, active curve 510 and 4 inputs, 2 curves are kept.
    return std::min(n, kCurveSlots - activeCurve);
}
} // namespace

void CHistogram::StartMeasurement()
{
    if (m_nSubMode == 1) {
        m_nCounts[0] = 0;
        m_nCounts[1] = 0;
    }
    const int n = CurvesInSlots(m_nActiveCurve, CurvesPerRun());

    // UpdateMeas takes its first interval from here, so both times restart at zero.
    m_nLastElapsed = 0;
    m_nElapsed = 0;
    m_tStart = static_cast<std::int64_t>(std::time(nullptr));
    const double res = QueryResolution();
    UpdateTriggerOutput();

    for (int i = 0; i < n; ++i) {
        const int b = m_nActiveCurve + i;
        CurveDescriptor& c = m_Curves[b];
        // The descriptor gets copies, so later changes in the control panel do not alter what the
        // curve says about its recording.
        c.Hardware = m_HardwareInfo;
        c.Channel = m_InputChannel[i];
        c.dResolution = res;
        c.nChannel = i;
        c.nSubMode = m_nSubMode;
        m_nMeasMode = 0;
        c.nMode = 0;
        for (float& p : c.fParam)
            p = 0.0f;
        c.nBinning = m_nBinning;
        c.nBins = m_nBinsPerCurve;
        c.nOffset = m_nOffset;
        c.nTacq = m_nTacq;
        c.nStopAfter = 0;
        // A provisional reason: FinishMeasurement replaces it when the flags show an overflow or a
        // system error.
        c.nStopReason = kStopTimeOver;
        c.nSyncRate = 0;
        c.nInputRate = 0;
        c.nHistCountRate = 0;
        c.tRecorded = static_cast<std::int32_t>(m_tStart);
        // The slot counts as invalid until FinishMeasurement has written its totals.
        m_CurveValid[b].bValid = 0;
        if (!m_pBins[b]) {
            // Allocated and zeroed on the slot's first use, then kept for later runs. A failed
            // allocation returns before the board is started.
            m_pBins[b] = new (std::nothrow) std::uint32_t[kHistoBins]();
            if (!m_pBins[b]) {
                vdcore::Ui().MessageBox("Not enough memory.");
                return;
            }
        }
    }

    if (VD470_StartMeas(g_nDevIdx, m_nTacq) != 0) {
        m_bHardwareActive = 0;
        vdcore::Ui().SetViewRunning(false);
        vdcore::Ui().MessageBox("Error Starting Measurement");
    }
}

void CHistogram::StopMeasurement()
{
    if (VD470_StopMeas(g_nDevIdx) != 0) {
        m_bHardwareActive = 0;
        vdcore::Ui().SetViewRunning(false);
        vdcore::Ui().MessageBox("Error Stopping Measurement");
    }
    UpdateTriggerOutput();
}

// Returns 0, or a negative code naming the step that failed. Results of earlier steps stay stored,
// while later ones such as the peak keep the values of the previous tick.
int CHistogram::UpdateMeas()
{
    const int dev = g_nDevIdx;
    const int n = CurvesInSlots(m_nActiveCurve, CurvesPerRun());

    // 1. elapsed time
    double elapsed = 0.0;
    if (VD470_GetElapsedMeasTime(dev, &elapsed) != 0) return -101;
    m_nElapsed = static_cast<std::int32_t>(elapsed);

    // 2. histograms and totals
    std::uint64_t previous[kMaxInputChannels] = {};
    for (int i = 0; i < n; ++i) {
        // Saved before the new total replaces it; the interval rate below needs both.
        previous[i] = m_nCounts[i];
        std::uint32_t* bins = m_pBins[m_nActiveCurve + i];
        if (!bins || VD470_GetHistogram(dev, bins, i, 0) != 0) {
            m_nCounts[i] = 0;
            m_nDisplayCounts = 0;
            return -102;
        }
        m_nCounts[i] = SumBins(bins);
    }

    // 3. histogram count rates; the interval is the tick's, for every input
    if (m_nSubMode == 0) {
        for (int i = 0; i < n; ++i)
            m_nHistRate[i] = RatePerSecond(m_nCounts[i], m_nElapsed);
    } else {
        const std::int64_t dt = static_cast<std::int64_t>(m_nElapsed) - m_nLastElapsed;
        m_nLastElapsed = m_nElapsed;
        for (int i = 0; i < n; ++i)
            m_nHistRate[i] =
                (m_nCounts[i] > previous[i] && dt > 0) ? RatePerSecond(m_nCounts[i] - previous[i], dt) : 0;
        m_nSecondsToGo = (m_nTacq - m_nElapsed) / 1000;
    }

    // 4. rate meters
    if (VD470_GetSyncRate(dev, &m_nSyncRate) != 0) {
        m_nSyncRate = 0;
        return -104;
    }
    for (int i = 0; i < n; ++i) {
        if (VD470_GetCountRate(dev, i, &m_nInputRate[i]) != 0) {
            m_nInputRate[i] = 0;
            return -105;
        }
    }

    // 5. display sum of the inputs measured this tick
    std::uint32_t* sum = DisplaySum();
    // Copying the first curve and adding the rest saves clearing the sum. The buffers exist here
    // because step 2 returns on a null one.
    if (m_nRateChannel == 2 && n > 0) {
        std::memcpy(sum, m_pBins[m_nActiveCurve], sizeof(std::uint32_t) * kHistoBins);
        for (int i = 1; i < n; ++i)
            AddBins(sum, m_pBins[m_nActiveCurve + i]);
        std::int64_t inputRate = 0, histRate = 0;
        std::uint64_t counts = 0;
        for (int i = 0; i < n; ++i) {
            inputRate += m_nInputRate[i];
            histRate += m_nHistRate[i];
            counts += m_nCounts[i];
        }
        // Added up in 64 bits and capped, so several high rates cannot turn the displayed value
        // negative.
        m_nDisplayInputRate = static_cast<std::int32_t>(std::min<std::int64_t>(inputRate, 0x7FFFFFFF));
        m_nDisplayHistRate = static_cast<std::int32_t>(std::min<std::int64_t>(histRate, 0x7FFFFFFF));
        m_nDisplayCounts = counts;
    } else if (m_nRateChannel >= 0 && m_nRateChannel < n) {
        const int i = m_nRateChannel;
        std::memcpy(sum, m_pBins[m_nActiveCurve + i], sizeof(std::uint32_t) * kHistoBins);
        m_nDisplayInputRate = m_nInputRate[i];
        m_nDisplayHistRate = m_nHistRate[i];
        m_nDisplayCounts = m_nCounts[i];
    } else {
        std::memset(sum, 0, sizeof(std::uint32_t) * kHistoBins);
    }

    // 6.-8. peak and width
    const double res =
        (m_nActiveCurve >= 0 && m_nActiveCurve < kCurveSlots) ? m_Curves[m_nActiveCurve].dResolution : 0.0;
    // The width comes from the curve's own descriptor, so the peak keeps the scale in force at the
    // start of the run.
    FindPeakAndWidth(sum, res * 0.001);
    return 0;
}

void CHistogram::FindPeakAndWidth(const std::uint32_t* bins, double w)
{
    // The largest count first, then its first bin: the first of equal maxima wins.
    std::uint32_t top = 0;
    for (int k = 0; k < kHistoBins; ++k)
        top = std::max(top, bins[k]);
    if (top == 0) {
        m_nPeakBin = 0;
        m_nPeakCounts = 0;
        m_dPeakPos = 0.0;
        m_dFWHM = 0.0;
        return;
    }
    int peak = 0;
    // Needs no bound, because top was taken from these same bins.
    while (bins[peak] != top)
        ++peak;
    m_nPeakCounts = top;
    m_nPeakBin = peak;
    // The position is the middle of the bin: bin 3 with w = 0.5 gives 1.75.
    m_dPeakPos = (peak + 0.5) * w;

    // Width is counted in whole bins joined to the peak that reach half its height. For 0, 2, 5,
    // 10, 6, 4 the half is 5, bins 2 to 4 qualify and the width is 3 * w.
    const std::uint32_t h = top / 2;
    int c = 1;
    for (int k = peak - 1; k > 0 && bins[k] >= h; --k)
        ++c;
    for (int k = peak + 1; k < kHistoBins && bins[k] >= h; ++k)
        ++c;
    m_dFWHM = w * c;
}

void CHistogram::FinishMeasurement()
{
    const int n = CurvesInSlots(m_nActiveCurve, CurvesPerRun());
    for (int i = 0; i < n; ++i) {
        const int b = m_nActiveCurve + i;
        CurveDescriptor& c = m_Curves[b];
        if (m_bStopOnOvfl && (m_nFlags & FLAG_OVERFLOW)) c.nStopReason = kStopOverflow;
        // Tested after the overflow, so a system error wins when both flags are set.
        if (m_nFlags & FLAG_SYSERROR) c.nStopReason = kStopSystemError;
        // A run that used its full time is credited with the set time, an early stop with the time
        // measured. The count rate divides by this: 30000 counts stopped at 1500 ms give 20000 per
        // second.
        c.nStopAfter = c.nStopReason == kStopTimeOver ? m_nTacq : m_nElapsed;
        c.nHistCountRate = RatePerSecond(m_nCounts[i], c.nStopAfter);
        c.nSyncRate = m_nSyncRate;
        c.nInputRate = m_nInputRate[i];
        c.nIntegralCount = m_nCounts[i];
        m_CurveValid[b].bValid = 1;
        m_strRawDataGuid[b].clear();
    }
}
