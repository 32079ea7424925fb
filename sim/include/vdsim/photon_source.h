#pragma once
// The light at the board's inputs: a pulsed source (the sync) exciting a sample
// whose photons reach one or two detectors behind a beam splitter. Produces
// detector events after each detector's dead time, in time order, lazily.
#include "vdsim/config.h"
#include "vdsim/random.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vdsim
{

struct DetectorEvent {
    std::uint64_t sync = 0;  // index of the sync period the event falls in
    std::int64_t timePs = 0; // absolute time since the source started
    std::int64_t dtPs = 0;   // time after the sync pulse that opened the period
    std::uint32_t channel = 0;
};

// Raw events (before the discriminators and the dead time) in time order, as
// arrays that the consumer's loop reads without gathering.
struct EventBlock {
    static constexpr std::size_t kSize = 512;
    alignas(64) std::int64_t timePs[kSize];
    alignas(64) std::uint64_t sync[kSize];
    alignas(64) std::int64_t dtPs[kSize];
    alignas(64) std::uint8_t channel[kSize];
};

class PhotonSource
{
  public:
    // The time of an event that never comes (no light reaches a live input).
    static constexpr std::int64_t kNeverPs = std::int64_t{1} << 62;

    PhotonSource(const SampleConfig& sample, int channels, std::uint64_t seed);

    // Starts again at time 0 with a new random sequence (a new run).
    void restart(std::uint64_t seed);
    // Jumps ahead to tPs without producing the events in between (a full FIFO
    // would drop them all anyway).
    void skipTo(std::int64_t tPs);
    std::int64_t syncPeriodPs() const { return periodPs_; }
    int channels() const { return channels_; }
    void setDeadTimePs(int channel, std::int64_t ps);
    // The sample's signal rate (per second, before dead time) from now on.
    void setCountRateHz(double hz);
    double countRateHz() const { return sample_.countRateHz; }
    std::int64_t deadTimePs(int channel) const { return deadPs_[channel & 1]; }
    // A channel whose discriminator never fires gives no events at all.
    void setInputLive(int channel, bool live);
    bool inputLive(int channel) const { return live_[channel & 1]; }
    // Detected rates per channel (after dead time, per second), measured on a fresh source
    // of the same light, inputs and dead times over up to `events` raw events: the same
    // model the runs draw from, whatever the emitter.
    std::array<double, 2> measuredRates(std::uint64_t seed, std::size_t events) const;

    // The next detector event, in time order, after the discriminators and
    // the dead time.
    void next(DetectorEvent& e);

    // Bulk taking, for the encoders: walks the raw events up to limitPs
    // (inclusive) in time order, applying the discriminators and the dead
    // time as each is taken, and calls f(block, i, channel, timePs, alive)
    // for each, at most maxEvents of them. True when every event up to
    // limitPs is taken; false when maxEvents came first. The settings apply
    // to the events taken after they change.
    template <class F>
    [[gnu::always_inline]] inline bool take(std::int64_t limitPs, std::size_t maxEvents, F&& f);
    // The exponential variates eight lanes wide where the core can (the same
    // numbers either way); off for a test of that.
    static bool wideLanesAvailable();
    static bool wideLanes() { return wideLanes_.load(std::memory_order_relaxed); }
    static void setWideLanes(bool on);
    // Where the dead time kills most photons, the pulsed source places only the
    // photons that can be detected and jumps over the rest (the same events
    // either way, in law); off for a test that compares.
    static bool deadSkipping() { return deadSkipping_.load(std::memory_order_relaxed); }
    static void setDeadSkipping(bool on) { deadSkipping_.store(on, std::memory_order_relaxed); }
    // Raw events placed so far (the generator's work).
    std::uint64_t rawEventsPlaced() const { return placed_; }
    // The time of the next raw event (kNeverPs: none comes).
    std::int64_t peekTimePs()
    {
        if (rawPos_ == rawLen_) refill();
        return block_.timePs[rawPos_];
    }

  private:
    void buildTable(const SampleConfig& s);
    void rawNext(DetectorEvent& e);
    void singleEmitterNext(DetectorEvent& e);
    void diffusingNext(DetectorEvent& e);
    void fromAbsolute(DetectorEvent& e, std::int64_t t) const
    {
        e.timePs = t;
        e.sync = static_cast<std::uint64_t>(t / periodPs_);
        e.dtPs = t - static_cast<std::int64_t>(e.sync) * periodPs_;
    }
    std::uint32_t splitChannel(std::uint64_t bits) const;
    void updateRates();
    // Drops the raw events before tPs: no input is live, or a skip.
    void dropRawBefore(std::int64_t tPs);

    // Pulsed excitation of an ensemble. Photons form a Poisson process in
    // "period units" s: the period is floor(s) and the fraction of s is the
    // photon's quantile of the arrival-time distribution, so photons within a
    // period come out in time order without sorting.
    void refill();
    void pulsedBatch();
    template <class Gap> void placeBatch(const Gap* gaps, const std::uint32_t* pick);
    // The same process with the dead time applied as it is placed: after each
    // detected photon the Poisson process jumps to where a photon could be
    // detected again (it has no memory), so the photons in between cost nothing.
    void skippingBatch();
    // A fraction of the period at or before the first one placed at r ps after
    // the sync or later: every fraction before it is placed earlier.
    std::uint32_t firstFractionAt(std::int64_t r) const;
    std::int64_t placedDt(std::uint32_t fraction) const
    {
        constexpr unsigned kSubBits = 24 - kTableBits;
        const Cell& cell = cells_[fraction >> kSubBits];
        const float within = static_cast<float>(static_cast<int>(fraction & ((1u << kSubBits) - 1)));
        return static_cast<std::int64_t>(cell.start + within * cell.step);
    }
    // A setting that decides which photons are detected changed: photons placed
    // under the old one and not taken yet are placed again.
    void settingsChanged();

    static std::atomic<bool> wideLanes_;
    static std::atomic<bool> deadSkipping_;
    static constexpr int kTableBits = 12;
    static constexpr int kTableSize = 1 << kTableBits;

    SampleConfig sample_;
    int channels_ = 1;
    bool pulsed_ = true;
    bool silent_ = false;
    Rng rng_;
    LaneRng lanes_;
    std::int64_t periodPs_ = 50000;
    std::array<std::int64_t, 2> deadPs_{86000, 86000};
    std::array<std::int64_t, 2> lastPs_{INT64_MIN / 2, INT64_MIN / 2};
    std::array<bool, 2> live_{true, true};

    static constexpr std::uint64_t kCarry = std::uint64_t{1} << 62;
    std::uint64_t baseSync_ = 0;
    std::uint64_t pos_ = 0; // periods since baseSync_, 24 bits of fraction
    double gapScale_ = 1e9 * 16777216.0;
    std::int64_t floorPs_ = 0; // raw events before it are not given out (after a skip)
    EventBlock block_;
    std::size_t rawPos_ = EventBlock::kSize, rawLen_ = EventBlock::kSize;
    // The arrival-time quantiles as cells: the start of each (ps), the time
    // per 2^-24 of a period within it, and the share of channel 0 in it (of
    // 2^16, against a 16-bit pick).
    struct Cell {
        float start;
        float step;
        std::uint32_t channel0Threshold;
        std::uint32_t unused = 0; // 16 bytes: the offset is a shift of the fraction
    };
    std::vector<Cell> cells_; // kTableSize entries
    // The period in slices, and for each the first fraction of the period
    // placed at the slice's start or later.
    static constexpr int kSliceBits = 12;
    static constexpr std::int64_t kSlices = std::int64_t{1} << kSliceBits;
    static constexpr double kSkipPlacedPerDetected = 6.5;
    std::vector<std::uint32_t> slices_;
    double slicesPerPs_ = 0;
    std::int64_t sliceStartPs(std::int64_t slice) const { return (slice * periodPs_) >> kSliceBits; }
    // Skipping: whether the dead time kills enough photons to place them as
    // detected, whether the current block was placed so, each event's fraction
    // of its period, and the position before the block.
    bool skipWorthIt_ = false;
    bool blockSkipped_ = false;
    std::uint32_t fraction_[EventBlock::kSize];
    std::uint64_t blockStartSync_ = 0;
    std::uint32_t blockStartFraction_ = 0;
    std::uint64_t placed_ = 0;
    std::uint64_t dark0Threshold_ = 0; // of 2^24: dark channel 0 vs 1 (continuous-wave emitters)
    std::uint64_t splitThreshold_ = 0; // of 2^24: beam splitter to channel 0

    // Continuous-wave emitters: absolute times.
    std::int64_t cwTimePs_ = 0;
    double cwFracPs_ = 0;
    double signalRate_ = 0; // per ps
    double darkRate_ = 0;   // per ps, both channels
    double nextDarkPs_ = 0;
    double nextSignalPs_ = 0;
    // Diffusing molecules in the focus (an M/M/inf occupancy).
    int molecules_ = 0;
    double nextMoleculeEventPs_ = 0;
};

template <class F> inline bool PhotonSource::take(std::int64_t limitPs, std::size_t maxEvents, F&& f)
{
    // The dead-time state in a local array indexed by the channel: no branch
    // on the channel, which is random.
    std::int64_t last[2] = {lastPs_[0], lastPs_[1]};
    // An event fires when more than this came after the last one; a channel
    // that never fires never gets that far (times and gaps stay below 2^63).
    const std::int64_t quiet[2] = {live_[0] ? deadPs_[0] - 1 : INT64_MAX,
                                   live_[1] ? deadPs_[1] - 1 : INT64_MAX};
    bool done = false;
    while (maxEvents > 0) {
        if (rawPos_ == rawLen_) {
            lastPs_ = {last[0], last[1]}; // the skipping placer starts from them
            refill();
        }
        const std::int64_t* time = block_.timePs;
        std::size_t end = std::min(rawLen_, rawPos_ + maxEvents);
        if (time[end - 1] > limitPs) {
            // Events are in time order: the first one beyond the limit ends it.
            end = static_cast<std::size_t>(std::upper_bound(time + rawPos_, time + end, limitPs) - time);
            done = true;
        }
        if (silent_) {
            // Nothing fires: the events are lost as they come.
            rawPos_ = end;
            if (done) break;
            if (rawPos_ == rawLen_ && limitPs < kNeverPs) dropRawBefore(limitPs + 1);
            continue;
        }
        const std::uint8_t* channel = block_.channel;
#pragma GCC unroll 2
        for (std::size_t i = rawPos_; i < end; ++i) {
            const std::int64_t t = time[i];
            const unsigned c = channel[i];
            const std::int64_t previous = last[c];
            const bool alive = t - previous > quiet[c];
            last[c] = alive ? t : previous;
            f(block_, i, c, t, alive);
        }
        maxEvents -= end - rawPos_;
        rawPos_ = end;
        if (done) break;
    }
    lastPs_ = {last[0], last[1]};
    return done;
}

} // namespace vdsim
