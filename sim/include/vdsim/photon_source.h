#pragma once
// The light at the board's inputs: a pulsed source (the sync) exciting a sample
// whose photons reach one or two detectors behind a beam splitter. Produces
// detector events after each detector's dead time, in time order, lazily.
#include "vdsim/config.h"
#include "vdsim/random.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vdsim
{

struct DetectorEvent {
    std::uint64_t sync = 0;  // index of the sync period the event falls in
    std::int64_t timePs = 0; // absolute time since the source started
    std::uint32_t dtPs = 0;  // time after the sync pulse that opened the period
    std::uint32_t channel = 0;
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
    void setDeadTimePs(int channel, std::int64_t ps) { deadPs_[channel & 1] = ps; }
    std::int64_t deadTimePs(int channel) const { return deadPs_[channel & 1]; }
    // A channel whose discriminator never fires gives no events at all.
    void setInputLive(int channel, bool live);
    bool inputLive(int channel) const { return live_[channel & 1]; }
    // Detected rate per channel (after dead time) that the source produces on average.
    double expectedRate(int channel) const;

    // The next detector event, in time order. Raw events come in batches that
    // do not depend on the settings; the discriminators and the dead time
    // are applied here, as each event is taken.
    [[gnu::always_inline]] inline void next(DetectorEvent& e)
    {
        for (;;) {
            if (rawPos_ == rawLen_) [[unlikely]]
                refill();
            const DetectorEvent& c = raw_[rawPos_];
            if (c.timePs >= kNeverPs || silent_) [[unlikely]] {
                e = DetectorEvent{};
                e.timePs = kNeverPs;
                e.sync = static_cast<std::uint64_t>(kNeverPs / periodPs_);
                return;
            }
            ++rawPos_;
            const unsigned ch = c.channel;
            if (!live_[ch] || c.timePs - lastPs_[ch] < deadPs_[ch]) continue;
            lastPs_[ch] = c.timePs;
            e = c;
            return;
        }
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
        e.dtPs = static_cast<std::uint32_t>(t - static_cast<std::int64_t>(e.sync) * periodPs_);
    }
    std::uint32_t splitChannel(std::uint64_t bits) const;
    void updateRates();

    // Pulsed excitation of an ensemble. Photons form a Poisson process in
    // "period units" s: the period is floor(s) and the fraction of s is the
    // photon's quantile of the arrival-time distribution, so photons within a
    // period come out in time order without sorting.
    void refill();
    void pulsedBatch();

    static constexpr int kTableBits = 12;
    static constexpr int kTableSize = 1 << kTableBits;

    SampleConfig sample_;
    int channels_ = 1;
    bool pulsed_ = true;
    bool silent_ = false;
    Rng rng_;
    Rng slowRng_;
    std::int64_t periodPs_ = 50000;
    std::array<std::int64_t, 2> deadPs_{86000, 86000};
    std::array<std::int64_t, 2> lastPs_{INT64_MIN / 2, INT64_MIN / 2};
    std::array<bool, 2> live_{true, true};

    static constexpr std::uint64_t kCarry = std::uint64_t{1} << 62;
    std::uint64_t baseSync_ = 0;
    std::uint64_t pos_ = 0;       // periods since baseSync_, 24 bits of fraction
    double meanGapPeriods_ = 1e9; // 1 / (events per period), signal and dark together
    double gapScale_ = 1e9 * 16777216.0;
    ExponentialZiggurat zig_;
    static constexpr unsigned kBatch = 256;
    std::array<DetectorEvent, kBatch> raw_{};
    // Not 32-bit: the record stores of a sink must not alias them.
    std::size_t rawPos_ = kBatch, rawLen_ = kBatch;
    std::vector<float> quantiles_; // kTableSize + 1 entries, ps
    // The same table as cells that one load brings in: start and end of the
    // cell (ps) and the share of channel 0 in it (of 2^24).
    struct Cell {
        float start, end;
        std::uint32_t channel0Threshold, unused;
    };
    std::vector<Cell> cells_;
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

} // namespace vdsim
