#pragma once
// Turns detector events into the board's FIFO records as its settings say:
// sync divider, channel offsets, binning and histogram offset decide the time
// bin; disabled channels record nothing; T2 records every divided sync; the
// marker inputs give marker records; overflow records keep the counters whole.
#include "vdsim/photon_source.h"
#include "vdsim/records.h"

#include <array>
#include <cstdint>
#include <cstdlib>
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
    // Out of line: the hot loops keep none of the sink's state in registers.
    template <class Sink> [[gnu::noinline]] static void Flush(Buffer& b, Sink& sink)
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
    template <bool kT3, bool kExactBins, bool kUndivided, bool kOffsets, class Sink>
    void photonsT3(std::int64_t limitPs, Buffer& b, Sink& sink);
    template <bool kT3, class Sink> void photonsT3Any(std::int64_t limitPs, Buffer& b, Sink& sink)
    {
        const bool offsets =
            set_.inputOffsetPs[0] != set_.syncOffsetPs || set_.inputOffsetPs[1] != set_.syncOffsetPs;
        if (!exactBins_)
            photonsT3<kT3, false, false, true>(limitPs, b, sink);
        else if (divShift_ != 0)
            photonsT3<kT3, true, false, true>(limitPs, b, sink);
        else if (offsets)
            photonsT3<kT3, true, true, true>(limitPs, b, sink);
        else
            photonsT3<kT3, true, true, false>(limitPs, b, sink);
    }
    template <bool kWholeTags, bool kExact, class Sink>
    void photonsT2(std::int64_t limitPs, Buffer& b, Sink& sink);
    template <class Sink> void photonsT2Any(std::int64_t limitPs, Buffer& b, Sink& sink)
    {
        const std::int64_t late = std::max(set_.inputOffsetPs[0], set_.inputOffsetPs[1]);
        const bool exact = limitPs < exactEndPs_ - std::max<std::int64_t>(late, 0);
        if ((periodPs_ << divShift_) % set_.basePs != 0)
            photonsT2<false, false>(limitPs, b, sink);
        else if (exact)
            photonsT2<true, true>(limitPs, b, sink);
        else
            photonsT2<true, false>(limitPs, b, sink);
    }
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
    // Bins of 2 ps to 2^24 ps: the bin of a time in the window is the upper
    // half of its product with invBin_, exactly (the error of the reciprocal
    // times 2^15 bins stays below 2^64), and times outside give a bin past it.
    bool exactBins_ = true;
    // T2: times below it give their tag as the upper half of their product
    // with invBase_ (0: no such times, a base of 1 ps).
    std::int64_t exactEndPs_ = 0;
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
// kOffsets: an input or sync offset is set (else no event leaves its period).
template <bool kT3, bool kExactBins, bool kUndivided, bool kOffsets, class Sink>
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
    // The offset and the histogram's start in one addition; a disabled channel's
    // events fall far before the histogram.
    constexpr std::int64_t kFar = std::int64_t{1} << 62;
    const std::int64_t offBin[2] = {set_.enabled[0] ? off[0] - histOffset : -kFar,
                                    set_.enabled[1] ? off[1] - histOffset : -kFar};
    const bool enabled[2] = {set_.enabled[0], set_.enabled[1]};
    const std::uint32_t channelBits[2] = {rec::T3Photon(0, 0, 0), rec::T3Photon(1, 0, 0)};
    std::uint64_t counted[2] = {counts_[0], counts_[1]};
    std::uint64_t wrapBase = overflowBase_;
    std::size_t k = 0;
    std::uint32_t* const out = b.r;
    // kCheck: whether the event may need overflow records first (T3).
    auto event = [&](auto check, const EventBlock& blk, std::size_t i, unsigned c, bool alive) {
        constexpr bool kCheck = decltype(check)::value;
        counted[c] += alive;
        std::uint32_t valid = alive;
        const std::uint64_t s = blk.sync[i];
        const std::int64_t dt = blk.dtPs[i];
        const std::uint64_t n = kUndivided ? s : s >> shift;
        const std::int64_t x =
            (kUndivided ? 0 : static_cast<std::int64_t>(s & slotMask) * period) + dt + offBin[c];
        std::uint64_t bin;
        if constexpr (kExactBins) {
            // Exact inside the window; a time before it (a huge unsigned
            // number) or beyond it gives a bin past the last.
            bin = static_cast<std::uint64_t>(
                (static_cast<unsigned __int128>(static_cast<std::uint64_t>(x)) * invBin) >> 64);
            valid &= bin < 32768;
        } else {
            bin = static_cast<std::uint64_t>(Divide(x < 0 ? 0 : x, invBin, binPs));
            valid &= (x >= 0) & (bin <= 32767);
        }
        bool rare = false;
        if constexpr (kOffsets)
            rare = static_cast<std::uint64_t>(dt + off[c]) >= static_cast<std::uint64_t>(period);
        if constexpr (kCheck) rare |= valid & ((n >> 10) != wrapBase);
        if (rare) [[unlikely]] {
            if (alive & enabled[c]) {
                b.n = k;
                overflowBase_ = wrapBase;
                BufferSink<Sink> put{b, sink};
                emitT3(s, dt + off[c], c, false, put);
                MakeRoom(b, sink);
                k = b.n;
                wrapBase = overflowBase_;
            }
            return;
        }
        // Only a valid record is kept, and its bin is below 2^15.
        out[k] = channelBits[c] | static_cast<std::uint32_t>(bin) << 10 |
                 (static_cast<std::uint32_t>(n) & (rec::kT3Wrap - 1));
        k += valid;
    };
    auto checked = [&](const EventBlock& blk, std::size_t i, unsigned c, std::int64_t, bool alive) {
        event(std::bool_constant<kT3>{}, blk, i, c, alive);
    };
    auto unchecked = [&](const EventBlock& blk, std::size_t i, unsigned c, std::int64_t, bool alive) {
        event(std::false_type{}, blk, i, c, alive);
    };
    // An event's divided sync follows from its time: the events within the
    // sync counter's current wrap need no overflow record, and the check is
    // left to the few around a wrap. Offsets move a record by a few periods
    // at most: a margin of them on either side keeps those within the wrap too.
    constexpr bool kWrapSpans = kT3;
    const unsigned wrapBits = 10 + shift;
    const std::uint64_t wrapsMax = static_cast<std::uint64_t>(PhotonSource::kNeverPs / period) >> wrapBits;
    std::int64_t marginPs = 0;
    if constexpr (kOffsets) {
        const std::int64_t reach = std::max(std::abs(off[0]), std::abs(off[1]));
        marginPs =
            reach < PhotonSource::kNeverPs / 4 ? (reach / period + 2) * period : PhotonSource::kNeverPs;
    }
    bool done = false;
    while (!done) {
        k = b.n;
        if constexpr (kWrapSpans) {
            const std::int64_t next = src_.peekTimePs();
            const std::int64_t start = wrapBase < wrapsMax
                                           ? static_cast<std::int64_t>(wrapBase << wrapBits) * period
                                           : PhotonSource::kNeverPs;
            const std::int64_t end = wrapBase + 1 < wrapsMax
                                         ? static_cast<std::int64_t>((wrapBase + 1) << wrapBits) * period
                                         : PhotonSource::kNeverPs;
            if (next - start >= marginPs && end - next > marginPs) {
                const std::int64_t limit = std::min(limitPs, end - marginPs - 1);
                done = src_.take(limit, Buffer::kChunk, unchecked) && limit == limitPs;
            } else {
                done = src_.take(limitPs, 8, checked);
            }
        } else {
            done = src_.take(limitPs, Buffer::kChunk, checked);
        }
        b.n = k;
        MakeRoom(b, sink);
    }
    overflowBase_ = wrapBase;
    counts_ = {counted[0], counted[1]};
}

// T2: the photons and the divided sync pulses due before each, merged in time
// order; a sync record is stored for every event and kept when it is due.
// kWholeTags: the divided sync period is a whole number of tag units, so the
// next sync's tag follows from the last one by an addition.
// kExact: every time of the call is below exactEndPs_, where the upper half
// of its product with the reciprocal is its tag (a time before 0 gives a tag
// far beyond any wrap).
template <bool kWholeTags, bool kExact, class Sink>
void RecordEncoder::photonsT2(std::int64_t limitPs, Buffer& b, Sink& sink)
{
    const std::int64_t off[2] = {set_.inputOffsetPs[0], set_.inputOffsetPs[1]};
    const std::uint32_t enabled[2] = {set_.enabled[0], set_.enabled[1]};
    const std::uint32_t channelBits[2] = {rec::T2Photon(0, 0), rec::T2Photon(1, 0)};
    const std::int64_t basePs = set_.basePs;
    const std::uint64_t invBase = invBase_;
    const std::int64_t syncStepPs = periodPs_ << divShift_;
    std::uint64_t counted[2] = {counts_[0], counts_[1]};
    std::uint64_t wrapBase = overflowBase_;
    std::int64_t syncPs = nextSyncPs_;
    // The next sync's record while it needs no overflow record first (below
    // kPlainEnd), else kPlainEnd or more: the general way handles it.
    constexpr std::uint64_t kPlainEnd = rec::kSpecial + rec::kT2Wrap;
    std::uint64_t syncRecord = kPlainEnd;
    const std::uint64_t tagStep = static_cast<std::uint64_t>(syncStepPs / basePs);
    auto prepareSync = [&] {
        syncRecord = kPlainEnd;
        if (syncPs == kNever || syncPs < 0) return;
        const auto syncTag = static_cast<std::uint64_t>(Divide(syncPs, invBase, basePs));
        if ((syncTag >> 25) == wrapBase) syncRecord = rec::T2Sync(static_cast<std::uint32_t>(syncTag));
    };
    // The index of the sync pulse at syncPs (a multiple of the divider).
    auto syncIndex = [&] { return static_cast<std::uint64_t>((syncPs - set_.syncOffsetPs) / periodPs_); };
    std::uint32_t* const out = b.r;
    std::uint32_t* w = out + b.n;
    // The general way, one sync at a time (overflow records, several due).
    auto syncsThrough = [&](std::int64_t t) {
        std::uint64_t index = syncIndex();
        b.n = static_cast<std::size_t>(w - out);
        overflowBase_ = wrapBase;
        BufferSink<Sink> put{b, sink};
        while (syncPs <= t) {
            emitT2(syncPs, 0, true, put);
            index += std::uint64_t{1} << divShift_;
            syncPs = static_cast<std::int64_t>(index) * periodPs_ + set_.syncOffsetPs;
        }
        MakeRoom(b, sink);
        w = out + b.n;
        wrapBase = overflowBase_;
        prepareSync();
    };
    // kCheck: an event or a sync may need an overflow record first.
    auto event = [&](auto check, unsigned c, std::int64_t t, bool alive) {
        constexpr bool kCheck = decltype(check)::value;
        if constexpr (kWholeTags) {
            // Stored always, kept when due (and plain): no branch on it. Past
            // the wrap the record is no longer plain.
            std::uint64_t emit = syncPs <= t;
            if constexpr (kCheck) emit &= syncRecord < kPlainEnd;
            *w = static_cast<std::uint32_t>(syncRecord);
            w += emit;
            syncPs += static_cast<std::int64_t>(-emit & static_cast<std::uint64_t>(syncStepPs));
            syncRecord += -emit & tagStep;
        } else if ((syncPs <= t) & (syncRecord < kPlainEnd)) {
            *w++ = static_cast<std::uint32_t>(syncRecord);
            syncPs += syncStepPs;
            prepareSync();
        }
        if (syncPs <= t) [[unlikely]]
            syncsThrough(t);
        counted[c] += alive;
        const std::uint32_t valid = alive & enabled[c];
        const std::int64_t tt = t + off[c];
        std::uint64_t tag;
        if constexpr (kExact)
            tag = static_cast<std::uint64_t>(
                (static_cast<unsigned __int128>(static_cast<std::uint64_t>(tt)) * invBase) >> 64);
        else
            tag = static_cast<std::uint64_t>(Divide(tt < 0 ? 0 : tt, invBase, basePs));
        if (kCheck && (valid & ((tag >> 25) != wrapBase))) [[unlikely]] {
            b.n = static_cast<std::size_t>(w - out);
            overflowBase_ = wrapBase;
            BufferSink<Sink> put{b, sink};
            emitT2(tt, rec::T2Photon(c, 0), false, put);
            MakeRoom(b, sink);
            w = out + b.n;
            wrapBase = overflowBase_;
            prepareSync();
            return;
        }
        *w = channelBits[c] | (static_cast<std::uint32_t>(tag) & (rec::kT2Wrap - 1));
        w += kExact ? valid : valid & (tt >= 0);
    };
    auto checked = [&](const EventBlock&, std::size_t, unsigned c, std::int64_t t, bool alive) {
        event(std::true_type{}, c, t, alive);
    };
    auto unchecked = [&](const EventBlock&, std::size_t, unsigned c, std::int64_t t, bool alive) {
        event(std::false_type{}, c, t, alive);
    };
    // With whole and exact tags, the events whose times (offsets applied) and
    // the syncs that fall in the tag counter's current wrap need no overflow
    // record: the check is left to the few around a wrap.
    constexpr bool kWrapSpans = kWholeTags && kExact;
    const std::int64_t offLow = std::min(off[0], off[1]),
                       offHigh = std::max<std::int64_t>(std::max(off[0], off[1]), 0);
    const std::uint64_t wrapsMax = static_cast<std::uint64_t>(PhotonSource::kNeverPs / basePs) >> 25;
    prepareSync();
    bool done = false;
    while (!done) {
        if constexpr (kWrapSpans) {
            const std::int64_t start = wrapBase < wrapsMax
                                           ? static_cast<std::int64_t>(wrapBase << 25) * basePs
                                           : PhotonSource::kNeverPs;
            const std::int64_t end = wrapBase + 1 < wrapsMax
                                         ? static_cast<std::int64_t>((wrapBase + 1) << 25) * basePs - offHigh
                                         : PhotonSource::kNeverPs;
            const std::int64_t next = src_.peekTimePs();
            if (next < end && next + offLow >= start && syncPs >= start) {
                const std::int64_t limit = std::min(limitPs, end - 1);
                done = src_.take(limit, Buffer::kChunk, unchecked) && limit == limitPs;
            } else {
                done = src_.take(limitPs, 16, checked);
            }
        } else {
            done = src_.take(limitPs, Buffer::kChunk, checked);
        }
        b.n = static_cast<std::size_t>(w - out);
        MakeRoom(b, sink);
        w = out + b.n;
    }
    overflowBase_ = wrapBase;
    nextSyncPs_ = syncPs;
    if (syncPs != kNever) nextSyncIndex_ = syncIndex();
    updateNextSpecial();
    counts_ = {counted[0], counted[1]};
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
            photonsT2Any(limit, b, sink);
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
