#pragma once
// Turns detector events into the board's FIFO records as its settings say:
// sync divider, channel offsets, binning and histogram offset decide the time
// bin; disabled channels record nothing; T2 records every divided sync; the
// marker inputs give marker records; overflow records keep the counters whole.
#include "vdsim/photon_source.h"
#include "vdsim/records.h"

#include <array>
#include <cstdint>
#include <limits>

namespace vdsim
{

enum class RecordMode { Histogram, T2, T3 };

struct EncoderSettings {
    RecordMode mode = RecordMode::Histogram;
    int divider = 1; // 1, 2, 4 or 8
    int binning = 0;
    std::int64_t basePs = 25;
    std::int64_t histOffsetPs = 0; // start of bin 0 after the divided sync
    std::int64_t syncOffsetPs = 0;
    std::array<std::int64_t, 2> inputOffsetPs{0, 0};
    std::array<bool, 2> enabled{true, true};
    bool syncLive = true;
    unsigned markerEnables = 0; // bits 0..3
    unsigned markerEdges = 0xF; // bit set: rising edge
    std::int64_t markerHoldoffPs = 0;
};

class RecordEncoder
{
  public:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kMarkerPulsePs = 20000; // marker pulses are 20 ns wide

    RecordEncoder(PhotonSource& source, const std::array<double, 4>& markerRateHz)
        : src_(source), markerRateHz_(markerRateHz)
    {
        apply(EncoderSettings{});
    }

    const EncoderSettings& settings() const { return set_; }
    // Takes effect for events after the time generated so far.
    void apply(const EncoderSettings& s);
    // Detector events seen per channel since the start (what the rate meters count).
    const std::array<std::uint64_t, 2>& counts() const { return counts_; }
    std::int64_t generatedUntilPs() const { return until_; }
    // A new run: source time 0, counters and overflow state cleared.
    void restart();
    // Continues from tPs on as if nothing had happened in between.
    void skipTo(std::int64_t tPs);

    // Produces every record up to tEndPs (source time) into sink(record).
    template <class Sink> void generateUntil(std::int64_t tEndPs, Sink&& sink);

  private:
    template <class Sink>
    [[gnu::always_inline]] inline void emitT3(std::uint64_t sync, std::int64_t rel, std::uint32_t ch,
                                              bool marker, Sink& sink);
    template <class Sink>
    [[gnu::always_inline]] inline void emitT2(std::int64_t t, std::uint32_t word, bool sync, Sink& sink);
    template <class Sink> bool special(std::int64_t tEvent, std::int64_t tEndPs, Sink& sink);
    void updateNextSpecial()
    {
        nextSpecialPs_ = nextSyncPs_;
        for (auto t : nextMarkerPs_)
            nextSpecialPs_ = std::min(nextSpecialPs_, t);
    }
    // x / d for x >= 0 by a multiplication with a rounded-up reciprocal
    // (m = ceil(2^64 / d)); the quotient is exact or one too large.
    static std::int64_t Divide(std::int64_t x, std::uint64_t m, std::int64_t d)
    {
        if (m == 0) return x; // d == 1
        auto q = static_cast<std::int64_t>(
            (static_cast<unsigned __int128>(static_cast<std::uint64_t>(x)) * m) >> 64);
        if (q * d > x) --q;
        return q;
    }
    static std::uint64_t Reciprocal(std::int64_t d)
    {
        return d <= 1 ? 0 : ~std::uint64_t{0} / static_cast<std::uint64_t>(d) + 1;
    }
    std::int64_t binOf(std::int64_t x) const { return Divide(x, invBin_, binPs_); }
    std::int64_t tagOf(std::int64_t t) const { return Divide(t, invBase_, set_.basePs); }
    void scheduleMarkers();

    PhotonSource& src_;
    std::array<double, 4> markerRateHz_;
    EncoderSettings set_;
    std::int64_t periodPs_ = 1;
    std::uint64_t divShift_ = 0;
    std::int64_t binPs_ = 25;
    std::uint64_t invBin_ = Reciprocal(25), invBase_ = Reciprocal(25);
    std::int64_t until_ = 0;
    DetectorEvent pending_{};
    bool havePending_ = false;
    std::array<std::uint64_t, 2> counts_{0, 0};
    std::uint64_t overflowBase_ = 0;   // T3: sync/1024 emitted; T2: tag/2^25 emitted
    std::int64_t nextSyncPs_ = kNever; // T2 sync records
    std::uint64_t nextSyncIndex_ = 0;
    std::array<std::int64_t, 4> markerPeriodPs_{kNever, kNever, kNever, kNever};
    std::array<std::int64_t, 4> nextMarkerPs_{kNever, kNever, kNever, kNever};
    std::int64_t lastMarkerPs_ = std::numeric_limits<std::int64_t>::min() / 2;
    std::int64_t nextSpecialPs_ = kNever; // the earliest T2 sync or marker
};

template <class Sink>
inline void RecordEncoder::emitT3(std::uint64_t sync, std::int64_t rel, std::uint32_t ch, bool marker,
                                  Sink& sink)
{
    // rel: time after the sync pulse `sync`, offsets applied; may leave the period.
    if (rel < 0 || rel >= periodPs_) {
        std::int64_t k = rel / periodPs_;
        if (rel < 0 && k * periodPs_ != rel) --k;
        if (k < 0 && static_cast<std::uint64_t>(-k) > sync) return; // before the first sync
        sync = static_cast<std::uint64_t>(static_cast<std::int64_t>(sync) + k);
        rel -= k * periodPs_;
    }
    const std::uint64_t n = sync >> divShift_;
    const std::int64_t pos = static_cast<std::int64_t>(sync & ((1u << divShift_) - 1)) * periodPs_ + rel;
    std::int64_t bin = pos - set_.histOffsetPs;
    if (bin < 0) {
        if (!marker) return; // before the histogram's window: not recorded
        bin = 0;
    } else {
        bin = binOf(bin);
        if (bin > 32767) {
            if (!marker) return;
            bin = 32767;
        }
    }
    if (set_.mode == RecordMode::T3) {
        const std::uint64_t wraps = n >> 10;
        if (wraps < overflowBase_) return; // offsets moved it behind records already written
        while (wraps > overflowBase_) {
            const std::uint64_t k = std::min<std::uint64_t>(wraps - overflowBase_, 1023);
            sink(rec::T3Overflow(static_cast<std::uint32_t>(k)));
            overflowBase_ += k;
        }
        sink(marker ? rec::T3Marker(ch, static_cast<std::uint32_t>(bin), static_cast<std::uint32_t>(n))
                    : rec::T3Photon(ch, static_cast<std::uint32_t>(bin), static_cast<std::uint32_t>(n)));
    } else if (!marker) {
        sink(rec::T3Photon(ch, static_cast<std::uint32_t>(bin), static_cast<std::uint32_t>(n)));
    }
}

template <class Sink>
inline void RecordEncoder::emitT2(std::int64_t t, std::uint32_t word, bool sync, Sink& sink)
{
    if (t < 0) return;
    const std::int64_t tag = tagOf(t);
    const std::uint64_t wraps = static_cast<std::uint64_t>(tag) >> 25;
    if (wraps < overflowBase_) return; // offsets moved it behind records already written
    while (wraps > overflowBase_) {
        const std::uint64_t k = std::min<std::uint64_t>(wraps - overflowBase_, rec::kT2Wrap - 1);
        sink(rec::T2Overflow(static_cast<std::uint32_t>(k)));
        overflowBase_ += k;
    }
    const std::uint32_t low = static_cast<std::uint32_t>(tag) & (rec::kT2Wrap - 1);
    sink(sync ? rec::T2Sync(low) : (word | low));
}

// Handles a T2 sync record or a marker due before the pending event; false
// when the next thing due lies beyond tEndPs.
template <class Sink> bool RecordEncoder::special(std::int64_t tEvent, std::int64_t tEndPs, Sink& sink)
{
    std::int64_t tMarker = kNever;
    int marker = -1;
    for (int i = 0; i < 4; ++i)
        if (nextMarkerPs_[i] < tMarker) {
            tMarker = nextMarkerPs_[i];
            marker = i;
        }
    if (nextSyncPs_ <= tEvent && nextSyncPs_ <= tMarker) {
        if (nextSyncPs_ > tEndPs) return false;
        emitT2(nextSyncPs_, 0, true, sink);
        nextSyncIndex_ += std::uint64_t{1} << divShift_;
        nextSyncPs_ = static_cast<std::int64_t>(nextSyncIndex_) * periodPs_ + set_.syncOffsetPs;
        updateNextSpecial();
        return true;
    }
    if (tMarker > tEndPs) return false;
    nextMarkerPs_[marker] += markerPeriodPs_[marker];
    updateNextSpecial();
    if (tMarker - lastMarkerPs_ < set_.markerHoldoffPs) return true;
    lastMarkerPs_ = tMarker;
    const std::uint32_t bits = 1u << marker;
    if (set_.mode == RecordMode::T2) {
        emitT2(tMarker, rec::T2Marker(bits, 0), false, sink);
    } else if (set_.syncLive) {
        const std::uint64_t s = static_cast<std::uint64_t>(tMarker / periodPs_);
        emitT3(s, tMarker - static_cast<std::int64_t>(s) * periodPs_ - set_.syncOffsetPs, bits, true, sink);
    }
    return true;
}

template <class Sink> void RecordEncoder::generateUntil(std::int64_t tEndPs, Sink&& sink)
{
    if (tEndPs <= until_) return;
    // The pending event lives in locals: the sink's stores could otherwise
    // alias it and force reloads on every record.
    DetectorEvent ev = pending_;
    bool have = havePending_;
    // Counted in registers: an indexed increment in memory would chain each
    // event to the last one of its channel.
    std::uint64_t n0 = counts_[0], n1 = counts_[1];
    for (;;) {
        if (!have) {
            src_.next(ev);
            have = true;
        }
        if (nextSpecialPs_ <= ev.timePs) {
            if (special(ev.timePs, tEndPs, sink)) continue;
            break;
        }
        if (ev.timePs > tEndPs) break;
        have = false;
        const std::uint32_t ch = ev.channel;
        n0 += ch == 0;
        n1 += ch != 0;
        if (!set_.enabled[ch]) continue;
        if (set_.mode == RecordMode::T2) {
            emitT2(ev.timePs + set_.inputOffsetPs[ch], rec::T2Photon(ch, 0), false, sink);
        } else if (set_.syncLive) {
            emitT3(ev.sync, static_cast<std::int64_t>(ev.dtPs) + set_.inputOffsetPs[ch] - set_.syncOffsetPs,
                   ch, false, sink);
        }
    }
    pending_ = ev;
    havePending_ = have;
    counts_ = {n0, n1};
    until_ = tEndPs;
}

} // namespace vdsim
