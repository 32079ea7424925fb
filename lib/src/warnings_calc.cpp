/*
 * Judges measured rates against the settings, collects the findings as bits of one word, and turns
 * such a word into text. The measurement mode decides which sync checks run; the input checks are
 * shared by the modes that are judged at all. Nothing is kept between calls, so a caller that
 * wants warnings to accumulate has to combine the words itself before asking for the text.
 */
#include "warnings_calc.h"

#include <cmath>
#include <cstring>

namespace vd470
{

namespace
{

constexpr double kSyncRateTooHigh = 4e7; // per second, after the divider
constexpr double kInputRateTooHigh = 4e7;
constexpr double kSyncRateVeryLow = 100;
constexpr double kDividerUseful = 3.9e7;
constexpr double kPileUpRatio = 0.05;

// Caps the channels at two, the size of `inputRates`. The sum is 64 bits wide because two large
// int rates could overflow an int. Without channels the sum stays 0 and the no-signal bit is set.
std::uint32_t InputRateBits(const WarningInputs& in)
{
    std::uint32_t bits = 0;
    const int channels = in.numChannels < 2 ? in.numChannels : 2;
    std::int64_t sum = 0;
    for (int ch = 0; ch < channels; ++ch)
        sum += in.inputRates[ch];
    if (sum == 0 || channels <= 0) bits |= 0x10;
    if (static_cast<double>(sum) >= kInputRateTooHigh) bits |= 0x40;
    if (in.countsDropped) bits |= 0x2000;
    return bits;
}

} // namespace

std::uint32_t ComputeWarnings(const WarningInputs& in)
{
    // Held as a double so that the divisions by `d` below keep their fraction.
    const double r = in.syncRate;
    const int d = EffectiveSyncDivider(in.syncDivider);
    std::uint32_t bits = 0;

    if (in.measMode == 2) {
        if (r / d >= kSyncRateTooHigh) bits |= 0x4;
        if (d >= 2) bits |= 0x200;
        return bits | InputRateBits(in);
    }
    // Other modes get no warnings, not even the one for dropped counts.
    if (in.measMode != 0 && in.measMode != 3) return 0;

    // Seconds per bin: a base of 4 ps with binning 3 gives 32 ps. In mode 0 with 65536 bins the
    // span is about 2.1 us, so a 400 kHz sync, with its 2.5 us period, sets 0x400 below.
    const double res = in.baseResolutionPs * std::ldexp(1.0, in.binning) * 1e-12;
    const double span = res * (in.measMode == 0 ? in.histoLen : 32768);

    if (r / d >= kSyncRateTooHigh) bits |= 0x4;
    // A zero rate has to be caught before the period is computed, as that divides by it.
    if (r <= 0) {
        bits |= 0x1;
    } else {
        const double period = 1.0 / r;
        if (r < kSyncRateVeryLow) bits |= 0x2;
        if (span < period) bits |= 0x400;
        if (in.offsetNs > 0 && period < span) bits |= 0x800;
        // Asks for a larger divider only while one exists: 1e8 per second with divider 2 leaves
        // 5e7 and sets the bit, divider 4 leaves 2.5e7 and does not.
        if (r / d >= kSyncRateTooHigh && d < 8) bits |= 0x1000;
        if (r < kDividerUseful && d > 1) bits |= 0x200;
    }
    const int channels = in.numChannels < 2 ? in.numChannels : 2;
    for (int ch = 0; ch < channels; ++ch) {
        // The test for zero must precede the division. At 1,000,000 syncs per second, 60,000
        // counts on one channel set the bit; exactly 50,000 do not.
        if (in.modelCode == 1 && in.timingMode == 0 && r != 0 && in.inputRates[ch] / r > kPileUpRatio)
            bits |= 0x100;
    }
    return bits | InputRateBits(in);
}

namespace
{

struct WarningText {
    std::uint32_t bit;
    const char* text;
};

// Display order; the ratio text carries its percent sign already formatted.
constexpr WarningText kTexts[] = {
    {0x1, "WARNING_SYNC_RATE_ZERO: \nThere is no signal at the sync input.  \n\n\n"},
    {0x2,
     "WARNING_SYNC_RATE_VERY_LOW: \nThe detected pulse rate at the sync input is very low \nand cannot be "
     "determined accurately. \n\n\n"},
    {0x4, "WARNING_SYNC_RATE_TOO_HIGH: \nThe pulse rate at the sync input is too high.  \n\n\n"},
    {0x10, "WARNING_INPT_RATE_ZERO: \nThere is no signal at any of the input channels.  \n\n\n"},
    {0x40, "WARNING_INPT_RATE_TOO_HIGH: \nThe pulse rate at the input channels \nis too high.  \n\n\n"},
    {0x100,
     "WARNING_INPT_RATE_RATIO: \nThe pulse rate ratio R(ch)/R(sync) is over 5% \nfor at least one input "
     "channel. \nThis may cause pile-up and deadtime artefacts.  \n\n\n"},
    {0x200, "WARNING_DIVIDER_GREATER_ONE: \nThe sync divider is >1 and probably not useful for the \ncurrent "
            "measurement conditions.  \n\n\n"},
    {0x1000,
     "WARNING_DIVIDER_TOO_SMALL: \nThe sync divider is too small for the \ncurrent sync rate.  \n\n\n"},
    {0x400, "WARNING_TIME_SPAN_TOO_SMALL: \nThe sync period is longer than the measurable time \nspan at the "
            "current resolution. Events falling outside \nthis span will not be recorded.  \n\n\n"},
    {0x800,
     "WARNING_OFFSET_UNNECESSARY: \nAn offset >0 is unnecessary at the current sync \nrate and resolution. "
     "Events will be dropped.  \n\n\n"},
    {0x2000,
     "WARNING_COUNTS_DROPPED: \nEvents were dropped due to very high input rate. \nThis may also affect "
     "the rate meter readings.  \n\n\n"},
};

} // namespace

int FormatWarningsText(std::uint32_t warnings, char* out, std::size_t size)
{
    std::size_t used = 0;
    for (const WarningText& w : kTexts) {
        if (!(warnings & w.bit)) continue;
        const std::size_t len = std::strlen(w.text);
        // The extra byte is for the terminator, which each following text overwrites. Checking
        // before copying means that a -20 leaves only whole texts in `out`.
        if (used + len + 1 > size) return -20;
        std::memcpy(out + used, w.text, len + 1);
        used += len;
    }
    return 0;
}

} // namespace vd470
