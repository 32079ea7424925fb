#pragma once
// Pieces shared by the tagged and the legacy file reader.
#include "vdcore/histogram.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vdcore
{

inline constexpr const char* kMsgCorrupt = "The file is corrupt.\nLoading aborted.";

// One message box for a reader's failure.
void LoadMessage(const std::string& text);

// The number that the leading decimal digits of a text give; 0 when there are none.
std::int32_t LeadingNumber(const std::string& text);
// A double truncated into an int, saturating; 0 for what is not a number.
std::int32_t TruncToInt(double v);
// log2 of a binning factor rounded to the nearest integer (factor > 0).
std::int32_t BinningCode(std::int64_t factor);

// The bin buffer of a slot, allocated zeroed when it has none; null when memory is short.
std::uint32_t* EnsureBins(CHistogram& h, int slot);

// Before the data of a file: the views repainted, every curve slot emptied and the
// wavelength flag cleared.
void ClearCurveSlots(CHistogram& h);
// Histogram data must be stored in 32-bit bins; false after the message.
bool HistogramStorageSupported(const CHistogram& h);
// The bin buffer for the curve in `slot`, checked against its bin count; null after the message.
std::uint32_t* CurveBuffer(CHistogram& h, int slot);
// Reads `count` bins from the stream's position and clears the rest of the buffer, so that
// a shorter curve shows no counts of an earlier data set; false after the message.
bool ReadCurveBins(std::FILE* f, std::uint32_t* bins, int count);

// The size of the file behind a stream; -1 when unknown.
std::int64_t StreamSize(std::FILE* f);

// Time-tagged data: fills the descriptors of the input channels' blocks from the header
// (step before the record range is chosen); false after "Not enough memory.".
bool PrepareT3Curves(CHistogram& h, const std::string& rawDataGuid);

// Asks for the record range and sorts the chosen records into the channels' blocks.
// `dataStart` is the file position of record 0, `records` the count in the file and
// `maxChannelField` the highest channel field a photon may carry. Returns 1 on success
// (also when the user cancels), 0 after a message.
int LoadT3Records(CHistogram& h, std::FILE* f, std::int64_t dataStart, std::uint64_t records,
                  std::uint32_t maxChannelField);

} // namespace vdcore
