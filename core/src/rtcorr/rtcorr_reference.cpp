/*
 * Decodes photon records into a ring buffer and counts, for two photon classes A and B, how many
 * photons follow each trigger photon within each lag bin. Setup sets the masks and the lag grid
 * and comes first; Feed then takes records batch by batch and runs Correlate once per trigger
 * class; Curves normalises the sums gathered so far. Photons keep a running number, which modulo
 * the ring size gives their slot.
 */
#include "vdcore/rtcorr_reference.h"

#include "corr_common.h"

#include "vdcore/rtcorr.h"

int RtCorrReference::Setup(int format, std::uint32_t divisor, double resolution, int points, int routeA,
                           int routeB)
{
    if (format < 0 || format > 4 || divisor == 0 || !(resolution >= 0) || points < 1 || points > 32 ||
        routeA < 0 || routeA > 511 || routeB < 0 || routeB > 511)
        return -1;
    m_format = format;
    m_divisor = divisor;
    m_resolution = resolution;
    // The low eight bits of a route act as a mask: with routeA 6, a photon whose bit is 2 or 4
    // belongs to A. Format 0 shifts the mask down by one, so 6 becomes 3.
    m_maskA = static_cast<std::uint32_t>(routeA) & 0xFFu;
    m_maskB = static_cast<std::uint32_t>(routeB) & 0xFFu;
    if (format == 0) {
        m_maskA >>= 1;
        m_maskB >>= 1;
    }
    rtcorr::BuildLagGrid(divisor, resolution, points, m_lag, m_lagTime);
    m_ring.assign(kRtCorrRing, Photon{});
    m_resetRequested = true;
    return LagCount();
}

void RtCorrReference::Feed(const std::uint32_t* records, int count)
{
    const int L = LagCount();
    if (m_resetRequested) {
        m_resetRequested = false;
        m_count = m_start = m_overflow = m_current = 0;
        for (int r = 0; r < 2; ++r) {
            m_n[r] = 0;
            m_ptr[r].assign(L, 0);
            for (int p = 0; p < 2; ++p) {
                m_c[r][p].assign(L, 0);
                m_win[r][p].assign(L, 0);
            }
        }
    }
    rtcorr::Clock clk{m_overflow, m_current};
    rtcorr::Decode(
        m_format, m_divisor, records, count, clk, [&](bool photon, std::uint64_t t, std::uint32_t bit) {
            if (!photon) return;
            m_ring[m_count % kRtCorrRing] = Photon{t, static_cast<std::uint8_t>((bit & m_maskA) != 0),
                                                   static_cast<std::uint8_t>((bit & m_maskB) != 0)};
            ++m_count;
        });
    m_overflow = clk.overflow;
    m_current = clk.current;
    // Both routes start from the same processing start and reach the same end.
    const std::uint64_t from = m_start;
    Correlate(0);
    // Correlate(0) has moved m_start past the triggers it handled; without this step route 1 would
    // skip them.
    m_start = from;
    Correlate(1);
}

void RtCorrReference::Correlate(int route)
{
    const int L = LagCount();
    if (m_count == 0 || L == 0) return;
    const std::uint64_t newest = m_ring[(m_count - 1) % kRtCorrRing].time;
    const std::uint32_t maxLag = m_lag[L - 1];
    std::uint64_t i = m_start;
    for (; i < m_count; ++i) {
        const Photon& trig = m_ring[i % kRtCorrRing];
        // A trigger whose longest lag may still gain photons waits for a later Feed, and m_start
        // stays on it.
        if (!rtcorr::FutureComplete(newest, trig.time, maxLag)) break;
        if (!(route == 0 ? trig.a : trig.b)) continue;
        ++m_n[route];
        for (int j = 0; j < L; ++j) {
            std::uint64_t& p = m_ptr[route][j];
            std::int64_t a = 0, b = 0;
            // Photons before the trigger are passed first, as their unsigned time difference would
            // wrap to a huge value.
            for (; p < i; ++p) {
                a += m_ring[p % kRtCorrRing].a;
                b += m_ring[p % kRtCorrRing].b;
            }
            for (; p < m_count && m_ring[p % kRtCorrRing].time - trig.time <= m_lag[j]; ++p) {
                a += m_ring[p % kRtCorrRing].a;
                b += m_ring[p % kRtCorrRing].b;
            }
            // Photons passing boundary j leave window j and enter window j-1. With lags 0 and 10
            // and photons at 0, 5 and 8, the trigger at 0 takes window 0 to -1 and then to -1 + 3
            // = 2. This dip is why the windows are signed.
            m_win[route][0][j] -= a;
            m_win[route][1][j] -= b;
            if (j > 0) {
                m_win[route][0][j - 1] += a;
                m_win[route][1][j - 1] += b;
                m_c[route][0][j - 1] += static_cast<std::uint64_t>(m_win[route][0][j - 1]);
                m_c[route][1][j - 1] += static_cast<std::uint64_t>(m_win[route][1][j - 1]);
            }
        }
    }
    m_start = i;
}

void RtCorrReference::Curves(double* gAA, double* gAB, double* gBB, double* gBA, double* span) const
{
    double T = 0;
    if (m_count) {
        const std::uint64_t newest = m_ring[(m_count - 1) % kRtCorrRing].time;
        const std::uint64_t first = m_start < m_count ? m_ring[m_start % kRtCorrRing].time : newest;
        // Takes off the stretch whose triggers still wait: current time 1000, newest photon 990
        // and first waiting photon 900 give 1000 - 90 = 910.
        T = static_cast<double>(m_current - (newest - first));
    }
    rtcorr::Normalise(
        m_lag, m_n[0], m_n[1], T, [&](int r, int p, int bin) { return m_c[r][p][bin]; },
        [&](int r, int) { return m_n[r]; }, gAA, gAB, gBB, gBA);
    if (span) *span = T * m_resolution;
}
