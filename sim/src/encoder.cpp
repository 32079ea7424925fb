/*
 * Derives the encoder's working values from its settings and plans when the next sync and marker
 * events fall due. Changed settings, a restart and a skip all end in the same planning step, which
 * starts from until_, the time already generated. until_, the settings and the sync period must
 * therefore be up to date before it runs.
 */
#include "vdsim/encoder.h"

#include <cmath>

namespace vdsim
{

void RecordEncoder::apply(const EncoderSettings& s)
{
    // Compared before set_ is overwritten. A change of binning alone leaves the pending sync and
    // marker times as they are.
    const bool scheduleChanged = s.mode != set_.mode || s.divider != set_.divider ||
                                 s.syncLive != set_.syncLive || s.syncOffsetPs != set_.syncOffsetPs ||
                                 s.markerEnables != set_.markerEnables || s.markerEdges != set_.markerEdges;
    set_ = s;
    periodPs_ = src_.syncPeriodPs();
    // Rounds down to a power of two, at most 8: a divider of 5 gives shift 2, so every 4th pulse
    // counts.
    divShift_ = s.divider >= 8 ? 3 : s.divider >= 4 ? 2 : s.divider >= 2 ? 1 : 0;
    set_.basePs = s.basePs > 0 ? s.basePs : 1;
    binPs_ = set_.basePs << (s.binning & 31);
    invBin_ = Reciprocal(binPs_);
    invBase_ = Reciprocal(set_.basePs);
    exactBins_ = binPs_ >= 2 && binPs_ <= (std::int64_t{1} << 24);
    // x m / 2^64 = x / d + x e / (d 2^64) with e = m d - 2^64 < d: exact while x e < 2^64.
    exactEndPs_ = 0;
    if (invBase_ != 0) {
        const std::uint64_t e = invBase_ * static_cast<std::uint64_t>(set_.basePs); // mod 2^64
        // For e of 1 to 3 the cap of 2^62 applies, which keeps the limit within a signed 64-bit
        // time.
        const std::uint64_t end = e == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} / e;
        exactEndPs_ = static_cast<std::int64_t>(std::min<std::uint64_t>(end, std::uint64_t{1} << 62));
    }
    if (scheduleChanged) scheduleMarkers();
}

void RecordEncoder::restart()
{
    until_ = 0;
    counts_ = {0, 0};
    overflowBase_ = 0;
    // Half the minimum, so that subtracting it from a time cannot overflow.
    lastMarkerPs_ = std::numeric_limits<std::int64_t>::min() / 2;
    scheduleMarkers();
}

void RecordEncoder::skipTo(std::int64_t tPs)
{
    if (tPs <= until_) return;
    src_.skipTo(tPs);
    until_ = tPs;
    // The overflow records of the skipped stretch are lost with everything else.
    overflowBase_ = set_.mode == RecordMode::T2
                        ? static_cast<std::uint64_t>(tagOf(tPs)) >> 25
                        : (static_cast<std::uint64_t>(tPs / periodPs_) >> divShift_) >> 10;
    scheduleMarkers();
}

void RecordEncoder::scheduleMarkers()
{
    // T2 records every divided sync pulse; the first one after what is generated.
    nextSyncPs_ = kNever;
    if (set_.mode == RecordMode::T2 && set_.syncLive && periodPs_ > 0) {
        const std::uint64_t step = std::uint64_t{1} << divShift_;
        std::int64_t from = until_ - set_.syncOffsetPs;
        // Rounds up to a whole period, then to a multiple of step: period 1000, no offset, until_
        // 2500 and step 4 give 3, then 4, so 4000 ps.
        std::uint64_t idx = from <= 0 ? 0 : static_cast<std::uint64_t>((from + periodPs_ - 1) / periodPs_);
        idx = (idx + step - 1) / step * step;
        nextSyncIndex_ = idx;
        nextSyncPs_ = static_cast<std::int64_t>(idx) * periodPs_ + set_.syncOffsetPs;
        // A negative offset can put pulses before time 0. A pulse exactly at until_ is already
        // done, except at the very start.
        while (nextSyncPs_ < 0 || (until_ > 0 && nextSyncPs_ <= until_)) {
            nextSyncIndex_ += step;
            nextSyncPs_ = static_cast<std::int64_t>(nextSyncIndex_) * periodPs_ + set_.syncOffsetPs;
        }
    }
    for (int i = 0; i < 4; ++i) {
        nextMarkerPs_[i] = kNever;
        markerPeriodPs_[i] = kNever;
        if (set_.mode == RecordMode::Histogram || !(set_.markerEnables >> i & 1) || !(markerRateHz_[i] > 0))
            continue;
        const std::int64_t period = std::max<std::int64_t>(1, std::llround(1e12 / markerRateHz_[i]));
        // Pulses rise at k * period; a marker input set to the falling edge sees them later.
        const std::int64_t edge = (set_.markerEdges >> i & 1) ? 0 : kMarkerPulsePs;
        std::int64_t k = until_ <= edge ? 0 : (until_ - edge) / period + 1;
        markerPeriodPs_[i] = period;
        nextMarkerPs_[i] = k * period + edge;
        // Reached when until_ falls exactly on the first falling edge, where k is still 0.
        if (nextMarkerPs_[i] <= until_ && until_ > 0) nextMarkerPs_[i] += period;
    }
    updateNextSpecial();
}

} // namespace vdsim
