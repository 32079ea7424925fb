#pragma once
// Sorting T3 records from a file into one histogram per input channel; shared by the
// tagged and the legacy reader.
#include <cstdint>
#include <cstdio>

namespace vdcore
{

class T3Binner
{
  public:
    enum Result { kOk = 0, kShortRead = 1, kIllegalChannel = 2 };

    // bins[c] (32768 counts) receives channel c; channels is 0..2. A photon whose
    // channel field exceeds maxChannelField makes the data illegal. resolutionPs and
    // syncPeriodPs give the photon times from which the count rate is formed.
    T3Binner(std::uint32_t* const bins[2], int channels, std::uint32_t maxChannelField,
             std::uint64_t resolutionPs, std::uint64_t syncPeriodPs);

    // Sorts `count` records read from the stream's position, 8192 at a time.
    Result Run(std::FILE* f, std::uint64_t count);
    // Sorts records held in memory.
    Result Feed(const std::uint32_t* records, std::size_t n);

    // Photons sorted into channel c so far.
    std::uint64_t IntegralCount(int c) const;
    // Time of the first photon whose time is not 0, and of the last photon (ps); 0 when none.
    std::uint64_t FirstTime() const { return m_first; }
    std::uint64_t LastTime() const;

  private:
    std::uint32_t* m_bins[2];
    std::uint32_t m_channels;
    std::uint32_t m_maxField;
    std::uint64_t m_res, m_period;
    std::uint64_t m_overflow = 0;
    std::uint64_t Sum(std::uint32_t c) const;

    std::uint64_t m_integral[2] = {0, 0}; // the channels' bin sums at the start
    bool m_haveFirst = false;
    std::uint64_t m_first = 0;
    bool m_haveLast = false;
    std::uint64_t m_lastOverflow = 0;
    std::uint32_t m_lastRecord = 0;
};

// The histogram count rate of a curve: counts per second over the span between the
// first and the last photon; 0 for an empty span, at most the largest int.
std::int32_t CountRate(std::uint64_t counts, std::uint64_t firstPs, std::uint64_t lastPs);

} // namespace vdcore
