/*
 * Walks blocks of T2 records and adds to a struct the caller keeps, so overflow sums, previous
 * tags and counts carry over from one block to the next. The dead-time walk turns a photon record
 * into an absolute tag and measures it against the previous tag of the same channel. The marker
 * walk counts set bits, so one record can raise several counts.
 */
#include "HardwareTestAnalysis.h"

#include "vdcore/tttr_records.h"

namespace vdui
{

bool AnalyseDeadTime(DeadTimeAnalysis& a, const std::uint32_t* records, std::size_t n, double resolutionPs,
                     unsigned inputChannels)
{
    if (a.invalidChannels || a.backwards) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = records[i];
        if (tttr::IsOverflow(r)) {
            a.overflowTags += tttr::T2OverflowAdvance(r);
            continue;
        }
        if (tttr::IsSpecial(r)) continue; // sync and marker records
        const std::uint32_t ch = tttr::Channel(r);
        // The second bound protects the two-entry arrays when inputChannels is larger than 2.
        if (ch >= inputChannels || ch >= 2) {
            ++a.invalidChannels;
            return false;
        }
        const std::uint64_t tag = a.overflowTags + tttr::T2Time(r);
        if (a.seen[ch]) {
            if (tag < a.previousTag[ch]) {
                ++a.backwards;
                return false;
            }
            // The tags are unsigned, so this subtraction needs the order check above. A difference
            // of 20 tags at 25 ps gives 500 ps, stored as 0.5 ns.
            const double ns = static_cast<double>(tag - a.previousTag[ch]) * resolutionPs * 1e-3;
            if (ns < a.smallestNs[ch]) a.smallestNs[ch] = ns;
        }
        a.seen[ch] = true;
        a.previousTag[ch] = tag;
    }
    return true;
}

void CountMarkers(MarkerCounts& c, const std::uint32_t* records, std::size_t n, unsigned inputChannels)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = records[i];
        if (tttr::IsInvalidPhoton(r, inputChannels)) return;
        if (!tttr::IsMarker(r)) continue;
        const std::uint32_t bits = tttr::Markers(r);
        for (int m = 0; m < 4; ++m)
            if (bits & (1u << m)) ++c.count[m];
    }
}

} // namespace vdui
