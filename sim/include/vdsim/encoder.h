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
#include <type_traits>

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

    // Produces every record up to tEndPs (source time) into the sink: either
    // sink(record) per record, or sink(records, count) for runs of them.
    template <class Sink> void generateUntil(std::int64_t tEndPs, Sink&& sink);

  private:
    // Records go through a buffer of the generating call: the hot loops store
    // every candidate and advance only over the valid ones.
    struct Buffer {
        static constexpr std::size_t kSize = 4096;
        // Events per pass of a hot loop; each writes at most two records, and a
        // pass starts with at least half the buffer free.
        static constexpr std::size_t kChunk = kSize / 8;
        std::size_t n = 0;
        alignas(64) std::uint32_t r[kSize];
    };
    template <class Sink> static void Flush(Buffer& b, Sink& sink)
    {
        if constexpr (std::is_invocable_v<Sink&, const std::uint32_t*, std::size_t>) {
            if (b.n) sink(static_cast<const std::uint32_t*>(b.r), b.n);
        } else {
            for (std::size_t i = 0; i < b.n; ++i)
                sink(b.r[i]);
        }
        b.n = 0;
    }
    // Keeps room for a chunk after a slow path wrote more than one record.
    template <class Sink> static void MakeRoom(Buffer& b, Sink& sink)
    {
        if (b.n > Buffer::kSize / 2) Flush(b, sink);
    }
    template <class Sink> struct BufferSink {
        Buffer& b;
        Sink& sink;
        void operator()(std::uint32_t r)
        {
            if (b.n == Buffer::kSize) Flush(b, sink);
            b.r[b.n++] = r;
        }
    };
    template <bool kT3, bool kShort, bool kUndivided, class Sink>
    void photonsT3(std::int64_t limitPs, Buffer& b, Sink& sink);
    template <bool kT3, class Sink> void photonsT3Any(std::int64_t limitPs, Buffer& b, Sink& sink)
    {
        if (!shortSpan_)
            photonsT3<kT3, false, false>(limitPs, b, sink);
        else if (divShift_ == 0)
            photonsT3<kT3, true, true>(limitPs, b, sink);
        else
            photonsT3<kT3, true, false>(limitPs, b, sink);
    }
    template <bool kWholeTags, class Sink> void photonsT2(std::int64_t limitPs, Buffer& b, Sink& sink);
    template <class Sink> void countOnly(std::int64_t limitPs);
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
    // Times within a divided period below 2^31 ps: the bin by one 64-bit
    // multiplication and a shift, exact for every such time.
    bool shortSpan_ = true;
    std::uint64_t binMul_ = 0;
    unsigned binShift_ = 31;
    std::int64_t until_ = 0;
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

// T3 and histogramming: one record per event of an enabled channel inside the
// histogram's window, without a branch on either; offsets that move an event
// out of its period and the overflow records take the general path.
// kUndivided: the sync divider is 1, the period is the divided period.
template <bool kT3, bool kShort, bool kUndivided, class Sink>
void RecordEncoder::photonsT3(std::int64_t limitPs, Buffer& b, Sink& sink)
{
    const std::int64_t period = periodPs_;
    const unsigned shift = static_cast<unsigned>(divShift_);
    const std::uint64_t slotMask = (std::uint64_t{1} << shift) - 1;
    const std::int64_t histOffset = set_.histOffsetPs;
    const std::int64_t binPs = binPs_;
    const std::uint64_t invBin = invBin_;
    // Per channel in local arrays: the channel is random, a branch on it is not.
    const std::int64_t off[2] = {set_.inputOffsetPs[0] - set_.syncOffsetPs,
                                 set_.inputOffsetPs[1] - set_.syncOffsetPs};
    const bool en[2] = {set_.enabled[0], set_.enabled[1]};
    // Events alive (both channels) and of channel 1: no branch on the channel.
    std::uint64_t alive0 = counts_[0] + counts_[1], n1 = counts_[1];
    std::uint64_t wrapBase = overflowBase_;
    const std::uint64_t binMul = binMul_;
    const std::uint64_t binWindow =
        static_cast<std::uint64_t>(binPs) * 32768; // the first time past bin 32767
    const unsigned binShift = binShift_;
    bool done = false;
    while (!done) {
        std::size_t k = b.n;
        std::uint32_t* out = b.r;
        done = src_.take(
            limitPs, Buffer::kChunk,
            [&](const EventBlock& blk, std::size_t i, unsigned c, std::int64_t, bool alive) {
                alive0 += alive;
                n1 += alive & c;
                bool valid = alive & en[c];
                const std::uint64_t s = blk.sync[i];
                const std::int64_t rel = blk.dtPs[i] + off[c];
                const std::uint64_t n = kUndivided ? s : s >> shift;
                const std::int64_t x =
                    (kUndivided ? 0 : static_cast<std::int64_t>(s & slotMask) * period) + rel - histOffset;
                std::int64_t bin;
                if constexpr (kShort) {
                    // Below 0 or beyond the last bin: one unsigned comparison.
                    const auto ux = static_cast<std::uint64_t>(x);
                    valid &= ux < binWindow;
                    bin = static_cast<std::int64_t>(((ux & 0x7FFFFFFF) * binMul) >> binShift);
                } else {
                    bin = Divide(x < 0 ? 0 : x, invBin, binPs);
                    valid &= (x >= 0) & (bin <= 32767);
                }
                const bool wrapped = kT3 && (n >> 10) != wrapBase;
                if ((static_cast<std::uint64_t>(rel) >= static_cast<std::uint64_t>(period)) |
                    (valid & wrapped)) [[unlikely]] {
                    if (alive & en[c]) {
                        b.n = k;
                        overflowBase_ = wrapBase;
                        BufferSink<Sink> put{b, sink};
                        emitT3(s, rel, c, false, put);
                        MakeRoom(b, sink);
                        k = b.n;
                        wrapBase = overflowBase_;
                    }
                    return;
                }
                out[k] = rec::T3Photon(c, static_cast<std::uint32_t>(bin), static_cast<std::uint32_t>(n));
                k += valid;
            });
        b.n = k;
        MakeRoom(b, sink);
    }
    overflowBase_ = wrapBase;
    counts_ = {alive0 - n1, n1};
}

// T2: the photons and the divided sync pulses due before each, merged in time
// order; a sync record is stored for every event and kept when it is due.
// kWholeTags: the divided sync period is a whole number of tag units, so the
// next sync's tag follows from the last one by an addition.
template <bool kWholeTags, class Sink>
void RecordEncoder::photonsT2(std::int64_t limitPs, Buffer& b, Sink& sink)
{
    const std::int64_t off[2] = {set_.inputOffsetPs[0], set_.inputOffsetPs[1]};
    const bool en[2] = {set_.enabled[0], set_.enabled[1]};
    const std::int64_t basePs = set_.basePs;
    const std::uint64_t invBase = invBase_;
    const std::int64_t syncStepPs = periodPs_ << divShift_;
    std::uint64_t alive0 = counts_[0] + counts_[1], n1 = counts_[1];
    std::uint64_t wrapBase = overflowBase_;
    std::int64_t syncPs = nextSyncPs_;
    std::uint64_t syncIndex = nextSyncIndex_;
    // The record of the next sync, and whether it needs no overflow record first.
    std::uint32_t syncRecord = 0;
    bool syncPlain = false;
    std::uint64_t syncTag = 0;
    std::uint64_t wrapEnd = 0; // the first tag past the current wrap
    const std::uint64_t tagStep = static_cast<std::uint64_t>(syncStepPs / basePs);
    auto prepareSync = [&] {
        wrapEnd = (wrapBase + 1) << 25;
        if (syncPs == kNever || syncPs < 0) {
            syncPlain = false;
            return;
        }
        syncTag = static_cast<std::uint64_t>(Divide(syncPs, invBase, basePs));
        syncRecord = rec::T2Sync(static_cast<std::uint32_t>(syncTag));
        syncPlain = (syncTag >> 25) == wrapBase;
    };
    // The general way, one sync at a time (overflow records, several due).
    auto syncsThrough = [&](std::int64_t t, std::size_t& k) {
        b.n = k;
        overflowBase_ = wrapBase;
        BufferSink<Sink> put{b, sink};
        while (syncPs <= t) {
            emitT2(syncPs, 0, true, put);
            syncIndex += std::uint64_t{1} << divShift_;
            syncPs = static_cast<std::int64_t>(syncIndex) * periodPs_ + set_.syncOffsetPs;
        }
        MakeRoom(b, sink);
        k = b.n;
        wrapBase = overflowBase_;
        prepareSync();
    };
    prepareSync();
    bool done = false;
    while (!done) {
        std::size_t k = b.n;
        std::uint32_t* out = b.r;
        done = src_.take(limitPs, Buffer::kChunk,
                         [&](const EventBlock&, std::size_t, unsigned c, std::int64_t t, bool alive) {
                             const bool due = syncPs <= t;
                             if constexpr (kWholeTags) {
                                 // Stored always, kept when due: no branch on it.
                                 const std::uint64_t emit = due & syncPlain;
                                 out[k] = rec::T2Sync(static_cast<std::uint32_t>(syncTag));
                                 k += emit;
                                 syncIndex += emit << divShift_;
                                 syncPs += static_cast<std::int64_t>(emit) * syncStepPs;
                                 syncTag += emit * tagStep;
                                 // Tags only grow, and a plain sync never reaches kNever:
                                 // the next stays plain until the wrap ends.
                                 syncPlain = syncPlain & (syncTag < wrapEnd);
                             } else if (due & syncPlain) {
                                 out[k++] = syncRecord;
                                 syncIndex += std::uint64_t{1} << divShift_;
                                 syncPs += syncStepPs;
                                 prepareSync();
                             }
                             if (syncPs <= t) [[unlikely]]
                                 syncsThrough(t, k);
                             alive0 += alive;
                             n1 += alive & c;
                             const bool enabled = alive & en[c];
                             const std::int64_t tt = t + off[c];
                             const std::int64_t tag = Divide(tt < 0 ? 0 : tt, invBase, basePs);
                             if (enabled & (static_cast<std::uint64_t>(tag) >> 25 != wrapBase)) [[unlikely]] {
                                 b.n = k;
                                 overflowBase_ = wrapBase;
                                 BufferSink<Sink> put{b, sink};
                                 emitT2(tt, rec::T2Photon(c, 0), false, put);
                                 MakeRoom(b, sink);
                                 k = b.n;
                                 wrapBase = overflowBase_;
                                 prepareSync();
                                 return;
                             }
                             out[k] = rec::T2Photon(c, static_cast<std::uint32_t>(tag));
                             k += enabled & (tt >= 0);
                         });
        b.n = k;
        MakeRoom(b, sink);
    }
    overflowBase_ = wrapBase;
    nextSyncPs_ = syncPs;
    nextSyncIndex_ = syncIndex;
    updateNextSpecial();
    counts_ = {alive0 - n1, n1};
}

// No sync: T3 and histogramming record nothing, the events are only counted.
template <class Sink> void RecordEncoder::countOnly(std::int64_t limitPs)
{
    std::uint64_t alive0 = counts_[0] + counts_[1], n1 = counts_[1];
    while (!src_.take(limitPs, std::numeric_limits<std::size_t>::max(),
                      [&](const EventBlock&, std::size_t, unsigned c, std::int64_t, bool alive) {
                          alive0 += alive;
                          n1 += alive & c;
                      })) {
    }
    counts_ = {alive0 - n1, n1};
}

template <class Sink> void RecordEncoder::generateUntil(std::int64_t tEndPs, Sink&& sink)
{
    if (tEndPs <= until_) return;
    Buffer b;
    BufferSink<Sink> put{b, sink};
    for (;;) {
        // The photons before the next marker, then what is due at that point.
        std::int64_t nextMarker = kNever;
        for (auto t : nextMarkerPs_)
            nextMarker = std::min(nextMarker, t);
        const std::int64_t limit = std::min(tEndPs, nextMarker - 1);
        if (set_.mode == RecordMode::T2)
            (periodPs_ << divShift_) % set_.basePs == 0 ? photonsT2<true>(limit, b, sink)
                                                        : photonsT2<false>(limit, b, sink);
        else if (set_.syncLive && set_.mode == RecordMode::T3)
            photonsT3Any<true>(limit, b, sink);
        else if (set_.syncLive)
            photonsT3Any<false>(limit, b, sink);
        else
            countOnly<Sink>(limit);
        const std::int64_t tNext = src_.peekTimePs();
        while (nextSpecialPs_ <= tEndPs && nextSpecialPs_ <= tNext) {
            special(tNext, tEndPs, put);
            MakeRoom(b, sink);
        }
        if (limit == tEndPs) break;
    }
    Flush(b, sink);
    until_ = tEndPs;
}

} // namespace vdsim
