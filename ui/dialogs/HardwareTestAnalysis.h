#pragma once
// What the two service tests make of the board's T2 records: the smallest spacing of two
// events of one input (dead time) and the count of each marker. Pure functions over blocks
// of records, so the dialogs feed them as reads arrive and tests feed them synthetic streams.
#include <cstddef>
#include <cstdint>

namespace vdui
{

// The spacing shown before a channel had two events.
inline constexpr double kNoSpacingNs = 9999.9;

struct DeadTimeAnalysis {
    std::uint64_t overflowTags = 0; // what the overflow records added, in time-tag units
    bool seen[2] = {false, false};
    std::uint64_t previousTag[2] = {0, 0};
    double smallestNs[2] = {kNoSpacingNs, kNoSpacingNs};
    int invalidChannels = 0; // photon records of an input the board does not have
    int backwards = 0;       // events earlier than the channel's previous one
};

// Analyses a block; false when a record ended the analysis (an invalid channel or a
// negative spacing), after which the analysis takes no more blocks.
bool AnalyseDeadTime(DeadTimeAnalysis& a, const std::uint32_t* records, std::size_t n, double resolutionPs,
                     unsigned inputChannels);

struct MarkerCounts {
    int count[4] = {};
};

// Counts the marker records of a block; a photon record of an input the board does not
// have ends the block's count.
void CountMarkers(MarkerCounts& c, const std::uint32_t* records, std::size_t n, unsigned inputChannels);

} // namespace vdui
