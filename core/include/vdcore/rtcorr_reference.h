#pragma once
// The correlation step written the plain way (one thread, one sliding window per lag bin and
// route), sharing the engine's decoder. Used to check the engine and as its benchmark baseline.
#include <cstdint>
#include <vector>

class RtCorrReference
{
  public:
    // Returns the lag count L, or -1 for bad arguments.
    int Setup(int format, std::uint32_t divisor, double resolution, int pointsPerCascade, int routeA,
              int routeB);
    void RequestReset() { m_resetRequested = true; }
    // Decodes the block and correlates every trigger whose future is complete.
    void Feed(const std::uint32_t* records, int count);

    int LagCount() const { return static_cast<int>(m_lag.size()); }
    const std::vector<std::uint32_t>& Lags() const { return m_lag; }
    const std::vector<double>& LagTimes() const { return m_lagTime; }
    std::uint64_t C(int route, int partner, int bin) const { return m_c[route][partner][bin]; }
    std::uint64_t Triggers(int route) const { return m_n[route]; }
    // The four normalised curves (AA, AB, BB, BA), as the engine writes them.
    void Curves(double* gAA, double* gAB, double* gBB, double* gBA, double* span) const;

  private:
    struct Photon {
        std::uint64_t time;
        std::uint8_t a, b;
    };
    void Correlate(int route);

    int m_format = 3;
    std::uint32_t m_divisor = 1;
    double m_resolution = 0;
    std::uint32_t m_maskA = 0, m_maskB = 0;
    std::vector<std::uint32_t> m_lag;
    std::vector<double> m_lagTime;
    std::vector<Photon> m_ring;
    std::uint64_t m_count = 0, m_start = 0;
    std::uint64_t m_overflow = 0, m_current = 0;
    std::uint64_t m_n[2] = {};
    std::vector<std::uint64_t> m_c[2][2];  // [trigger route][partner route][bin]
    std::vector<std::uint64_t> m_ptr[2];   // [trigger route][boundary]
    std::vector<std::int64_t> m_win[2][2]; // [trigger route][partner route][bin]
    bool m_resetRequested = false;
};
