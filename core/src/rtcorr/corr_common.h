#pragma once
// Pieces shared by the correlator engine and its plain reference: the record decoder, the
// lag grid and the normalisation of the curves.
#include <cstdint>
#include <vector>

namespace rtcorr
{

struct Clock {
    std::uint64_t overflow = 0; // record time units
    std::uint64_t current = 0;  // ring units: time of the last photon or overflow
};

// Calls ev(isPhoton, time, channelBit) for every photon and overflow record, in order.
template <class Ev>
inline void Decode(int format, std::uint32_t divisor, const std::uint32_t* rec, int n, Clock& c, Ev&& ev)
{
    for (int k = 0; k < n; ++k) {
        const std::uint32_t r = rec[k];
        switch (format) {
        case 0:
            if (r & 0x40000000u) {
                c.current = ((r & 0xFFFFu) + c.overflow) / divisor;
                ev(true, c.current, 1u << ((r >> 28) & 3u));
            } else if (r & 0x08000000u) {
                c.current = ((r & 0xFFFFu) + c.overflow) / divisor;
                c.overflow += 65536;
                ev(false, c.current, 0u);
            }
            break;
        case 1:
        case 2:
            if (r < 0xF0000000u) {
                std::uint32_t field = format == 1 ? (r & 0xFFFFu) : (r & 0x0FFFFFFFu);
                c.current = (field + c.overflow) / divisor;
                ev(true, c.current, 1u << (r >> 28));
            } else if (format == 1 ? (r & 0x0FFF0000u) == 0 : (r & 0xFu) == 0) {
                c.overflow += format == 1 ? 65536u : 210698240u;
                c.current = c.overflow / divisor;
                ev(false, c.current, 0u);
            }
            break;
        case 3: {
            const std::uint32_t ch = (r >> 25) & 0x3Fu;
            const std::uint32_t nsync = r & 0x3FFu;
            if (!(r >> 31)) {
                c.current = (nsync + c.overflow) / divisor;
                ev(true, c.current, ch < 31 ? 1u << (ch + 1) : 0u);
            } else if (ch == 63) {
                c.overflow += nsync ? nsync * 1024ull : 1024ull;
                c.current = c.overflow / divisor;
                ev(false, c.current, 0u);
            }
            break;
        }
        default: { // 4: T2
            const std::uint32_t ch = (r >> 25) & 0x3Fu;
            const std::uint32_t field = r & 0x1FFFFFFu;
            if (!(r >> 31)) {
                c.current = (field + c.overflow) / divisor;
                ev(true, c.current, ch < 31 ? 1u << (ch + 1) : 0u);
            } else if (ch == 63) {
                c.overflow += field ? field * 33554432ull : 33554432ull;
                c.current = c.overflow / divisor;
                ev(false, c.current, 0u);
            } else if (ch == 0) {
                c.current = (field + c.overflow) / divisor;
                ev(true, c.current, 1u);
            }
            break;
        }
        }
    }
}

// Lags in ring units and their times in seconds: P points per cascade, the step doubling from
// one cascade to the next, up to the first lag above 0.1 s or 20 cascades.
inline void BuildLagGrid(std::uint32_t divisor, double resolution, int points,
                         std::vector<std::uint32_t>& lag, std::vector<double>& lagTime)
{
    lag.clear();
    lagTime.clear();
    std::uint64_t w = 0, s = 1;
    for (int k = 0; k < 20; ++k) {
        for (int p = 0; p < points; ++p) {
            lag.push_back(static_cast<std::uint32_t>(w));
            lagTime.push_back(static_cast<double>(divisor) * static_cast<double>(w) * resolution);
            w += s;
            if (lagTime.back() > 0.1) break;
        }
        if (lagTime.back() > 0.1) break;
        w += s;
        s *= 2;
    }
}

// G[i+1] from the sums of bin i, for i = 0..L-3; entries 0 and L-1 are left alone.
// c(route, partner, bin) gives the sums: route/partner 0 = A, 1 = B; t(route, bin) the triggers
// of the route counted in the bin (all of nA or nB unless an overrun cut the reach of some).
template <class Sums, class Triggers>
inline void Normalise(const std::vector<std::uint32_t>& lag, std::uint64_t nA, std::uint64_t nB, double T,
                      Sums&& c, Triggers&& t, double* gAA, double* gAB, double* gBB, double* gBA)
{
    const int L = static_cast<int>(lag.size());
    const double dA = static_cast<double>(nA), dB = static_cast<double>(nB);
    for (int i = 0; i <= L - 3; ++i) {
        const double w = static_cast<double>(lag[i + 1] - lag[i]);
        const std::uint64_t tA = t(0, i), tB = t(1, i);
        const double eA = static_cast<double>(tA), eB = static_cast<double>(tB);
        gAA[i + 1] = tA > 0 && nA > 0 ? T / (eA * dA) * static_cast<double>(c(0, 0, i)) / w - 1.0 : 0.0;
        gBB[i + 1] = tB > 0 && nB > 0 ? T / (eB * dB) * static_cast<double>(c(1, 1, i)) / w - 1.0 : 0.0;
        gAB[i + 1] = tA > 0 && nB > 0 ? T / (eA * dB) * static_cast<double>(c(0, 1, i)) / w - 1.0 : 0.0;
        gBA[i + 1] = tB > 0 && nA > 0 ? T / (dA * eB) * static_cast<double>(c(1, 0, i)) / w - 1.0 : 0.0;
    }
}

// A trigger is used once the newest photon lies beyond the largest lag: then every partner
// within the grid has arrived, however the stream is cut into blocks. Differences are taken
// on the full times: a gap of 2^32 units or more must not look like a short one.
inline bool FutureComplete(std::uint64_t newest, std::uint64_t t, std::uint32_t maxLag)
{
    return newest - t > maxLag;
}

} // namespace rtcorr
