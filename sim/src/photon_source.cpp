#include "vdsim/photon_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vdsim
{

namespace
{

constexpr double kInf = std::numeric_limits<double>::infinity();

// Exponentially modified Gaussian: a Gaussian instrument response of width
// sigma centred at mu, convolved with a normalised exponential decay.
double Emg(double x, double mu, double sigma, double tau)
{
    const double d = x - mu;
    if (tau < 1e-3 * sigma) return std::exp(-0.5 * d * d / (sigma * sigma)) / (sigma * 2.5066282746310002);
    const double z = (sigma / tau - d / sigma) / 1.4142135623730951;
    if (z < 5.0) return 0.5 / tau * std::exp(0.5 * sigma * sigma / (tau * tau) - d / tau) * std::erfc(z);
    // erfc(z) = exp(-z^2) erfcx(z), with the asymptotic series of erfcx for large z.
    const double z2 = z * z;
    const double erfcx = 1.0 / (z * 1.7724538509055159) * (1.0 - 0.5 / z2 + 0.75 / (z2 * z2));
    return 0.5 / tau * std::exp(-0.5 * d * d / (sigma * sigma)) * erfcx;
}

} // namespace

PhotonSource::PhotonSource(const SampleConfig& sample, int channels, std::uint64_t seed)
    : sample_(sample), channels_(channels < 2 ? 1 : 2), rng_(seed), lanes_(Rng::mix(seed, 0x5A))
{
    periodPs_ = sample.syncRateHz > 0 ? std::max<std::int64_t>(1, std::llround(1e12 / sample.syncRateHz))
                                      : std::int64_t{1} << 50;
    for (int c = 0; c < 2; ++c)
        deadPs_[c] = std::llround(sample.deadTimeNs[c] * 1000.0);
    updateRates();
    if (pulsed_) buildTable(sample);
    if (sample_.emitter == Emitter::Diffusing) {
        molecules_ = static_cast<int>(rng_.poisson(sample_.molecules));
        const double tauD = sample_.diffusionTimeUs * 1e6;
        nextMoleculeEventPs_ = rng_.exponential() * tauD / (sample_.molecules + molecules_);
    }
}

void PhotonSource::restart(std::uint64_t seed)
{
    rng_.reseed(seed);
    lanes_.reseed(Rng::mix(seed, 0x5A));
    baseSync_ = 0;
    pos_ = 0;
    floorPs_ = 0;
    cwTimePs_ = 0;
    cwFracPs_ = 0;
    nextSignalPs_ = 0;
    nextDarkPs_ = darkRate_ > 0 ? rng_.exponential() / darkRate_ : kInf;
    lastPs_ = {INT64_MIN / 2, INT64_MIN / 2};
    rawPos_ = rawLen_ = EventBlock::kSize;
    blockSkipped_ = false;
    blockStartSync_ = 0;
    blockStartFraction_ = 0;
    if (sample_.emitter == Emitter::Diffusing) {
        molecules_ = static_cast<int>(rng_.poisson(sample_.molecules));
        nextMoleculeEventPs_ =
            rng_.exponential() * sample_.diffusionTimeUs * 1e6 / (sample_.molecules + molecules_);
    }
}

void PhotonSource::skipTo(std::int64_t tPs)
{
    dropRawBefore(tPs);
}

void PhotonSource::dropRawBefore(std::int64_t tPs)
{
    rawPos_ = rawLen_ = EventBlock::kSize;
    blockSkipped_ = false;
    // The Poisson process starts afresh at the period of tPs; what it places
    // before tPs is dropped as the block is filled.
    const std::uint64_t sync = static_cast<std::uint64_t>(tPs / periodPs_);
    if (sync > baseSync_ + (pos_ >> 24)) {
        baseSync_ = sync;
        pos_ = 0;
    }
    floorPs_ = std::max(floorPs_, tPs);
    if (static_cast<double>(tPs) > static_cast<double>(cwTimePs_) + cwFracPs_) {
        cwTimePs_ = tPs;
        cwFracPs_ = 0;
        const double t = static_cast<double>(tPs);
        nextSignalPs_ = signalRate_ > 0 ? t + rng_.exponential() / signalRate_ : 0;
        nextDarkPs_ = darkRate_ > 0 ? t + rng_.exponential() / darkRate_ : kInf;
        if (nextMoleculeEventPs_ < t)
            nextMoleculeEventPs_ =
                t + rng_.exponential() * sample_.diffusionTimeUs * 1e6 / (sample_.molecules + molecules_);
    }
}

void PhotonSource::setInputLive(int channel, bool live)
{
    if (live_[channel & 1] == live) return;
    live_[channel & 1] = live;
    settingsChanged();
}

void PhotonSource::setDeadTimePs(int channel, std::int64_t ps)
{
    if (deadPs_[channel & 1] == ps) return;
    deadPs_[channel & 1] = ps;
    settingsChanged();
}

void PhotonSource::setCountRateHz(double hz)
{
    if (!(hz >= 0) || hz == sample_.countRateHz) return;
    sample_.countRateHz = hz;
    settingsChanged();
    // The arrival table weighs signal against dark counts.
    if (pulsed_) buildTable(sample_);
}

void PhotonSource::settingsChanged()
{
    updateRates();
    if (!blockSkipped_ || rawPos_ >= rawLen_) return;
    // The process has no memory: it goes on from the last photon taken.
    if (rawPos_ > 0) {
        baseSync_ = block_.sync[rawPos_ - 1];
        pos_ = fraction_[rawPos_ - 1];
    } else {
        baseSync_ = blockStartSync_;
        pos_ = blockStartFraction_;
    }
    rawPos_ = rawLen_ = EventBlock::kSize;
    blockSkipped_ = false;
}

std::array<double, 2> PhotonSource::measuredRates(std::uint64_t seed, std::size_t events) const
{
    if (!live_[0] && !live_[1]) return {0.0, 0.0};
    PhotonSource probe(sample_, channels_, seed);
    for (int c = 0; c < 2; ++c) {
        probe.setDeadTimePs(c, deadPs_[c]);
        probe.setInputLive(c, live_[c]);
    }
    std::uint64_t alive[2] = {};
    std::int64_t lastPs = 0;
    probe.take(kNeverPs - 1, events, [&](const EventBlock&, std::size_t, unsigned c, std::int64_t t, bool a) {
        alive[c] += a;
        lastPs = t;
    });
    if (lastPs <= 0) return {0.0, 0.0};
    const double span = static_cast<double>(lastPs) * 1e-12;
    return {static_cast<double>(alive[0]) / span, static_cast<double>(alive[1]) / span};
}

void PhotonSource::updateRates()
{
    const double signal = sample_.countRateHz;
    const double d0 = sample_.darkRateHz[0];
    const double d1 = channels_ > 1 ? sample_.darkRateHz[1] : 0;
    const double split = channels_ == 1 ? 1.0 : sample_.splitToChannel0;
    // Events of a channel that does not fire are dropped one by one; with no
    // live channel left there are no events at all.
    double liveRate = 0;
    if (live_[0]) liveRate += signal * split + d0;
    if (channels_ > 1 && live_[1]) liveRate += signal * (1 - split) + d1;
    const double total = signal + d0 + d1;
    const double perPeriod = total * periodPs_ * 1e-12;
    pulsed_ = sample_.emitter == Emitter::Ensemble && perPeriod > 0;
    silent_ = !(liveRate > 0);
    gapScale_ = perPeriod > 0 ? 16777216.0 / perPeriod : 0;
    dark0Threshold_ = d0 + d1 > 0 ? static_cast<std::uint64_t>(d0 / (d0 + d1) * 16777216.0) : 0;
    splitThreshold_ = static_cast<std::uint64_t>(split * 16777216.0);
    // Skipping pays where many photons are placed per detected one: a jump
    // costs about as much as placing six. Per detector, as for light without
    // pulses (r / (1 + r * dead) detected of r).
    double detected = 0;
    for (int c = 0; c < channels_; ++c) {
        if (!live_[c]) continue;
        const double r = (c == 0 ? signal * split + d0 : signal * (1 - split) + d1) * 1e-12;
        detected += r / (1 + r * static_cast<double>(deadPs_[c]));
    }
    skipWorthIt_ = pulsed_ && !silent_ && total * 1e-12 >= kSkipPlacedPerDetected * detected;
    signalRate_ = signal * 1e-12;
    darkRate_ = (d0 + d1) * 1e-12;
    if (nextDarkPs_ == 0 || !std::isfinite(nextDarkPs_))
        nextDarkPs_ = darkRate_ > 0 ? cwTimePs_ + rng_.exponential() / darkRate_ : kInf;
}

void PhotonSource::buildTable(const SampleConfig& s)
{
    constexpr int kGrid = 1 << 16;
    const int tableSize = 1 << kTableBits;
    const double period = static_cast<double>(periodPs_);
    const double h = period / kGrid;
    const double sigma = std::max(1.0, s.irfFwhmPs / 2.3548200450309493);
    std::vector<double> density(kGrid, 0.0);
    double tauMax = 0;
    for (const auto& c : s.decay)
        tauMax = std::max(tauMax, c.lifetimePs);
    // Decays longer than the period wrap into the following periods.
    const double lo = s.delayPs - 12 * sigma, hi = s.delayPs + 12 * sigma + 40 * tauMax;
    const int mFirst = static_cast<int>(std::floor(lo / period)) - 1;
    const int mLast = std::min(static_cast<int>(std::ceil(hi / period)), mFirst + 400);
    for (const auto& c : s.decay) {
        const double weight = c.amplitude * std::max(c.lifetimePs, 1.0);
        if (weight <= 0) continue;
        for (int j = 0; j < kGrid; ++j) {
            const double x = (j + 0.5) * h;
            double sum = 0;
            for (int m = mFirst; m <= mLast; ++m)
                sum += Emg(x + m * period, s.delayPs, sigma, c.lifetimePs);
            density[j] += weight * sum;
        }
    }
    double signalMass = 0;
    for (double d : density)
        signalMass += d;
    // Dark counts are flat in the period; they join the signal in one table,
    // in proportion to their rates, so that one draw places every event.
    const double d0 = s.darkRateHz[0], d1 = channels_ > 1 ? s.darkRateHz[1] : 0;
    const double split = channels_ == 1 ? 1.0 : s.splitToChannel0;
    const double signalShare = s.countRateHz / (s.countRateHz + d0 + d1);
    if (signalMass > 0 && signalShare > 0) {
        for (auto& d : density)
            d *= signalShare / signalMass;
    } else {
        std::fill(density.begin(), density.end(), 0.0);
    }
    const double darkPerCell = (1 - signalShare) / kGrid;
    std::vector<double> signalOnly = density;
    for (auto& d : density)
        d += darkPerCell;
    double total = 0;
    for (double d : density)
        total += d;
    std::vector<float> quantiles(tableSize + 1, 0.0f);
    std::vector<std::uint32_t> threshold(tableSize + 1, 0);
    double cum = 0;
    int j = 0;
    for (int i = 1; i < tableSize; ++i) {
        const double target = total * i / tableSize;
        while (j < kGrid - 1 && cum + density[j] < target)
            cum += density[j++];
        const double within = density[j] > 0 ? (target - cum) / density[j] : 0.0;
        quantiles[i] = static_cast<float>((j + std::clamp(within, 0.0, 1.0)) * h);
    }
    quantiles[tableSize] = static_cast<float>(period);
    // float rounding must not let a sample reach the next period
    const float top = std::nextafter(static_cast<float>(period), 0.0f);
    for (auto& q : quantiles)
        q = std::min(q, top);
    // Which detector: in each cell, signal goes through the beam splitter and
    // dark counts come from each detector in proportion to its rate.
    const double dark0Share = d0 + d1 > 0 ? d0 / (d0 + d1) : 0.5;
    for (int i = 0; i < tableSize; ++i) {
        const double a = quantiles[i] / h, b = quantiles[i + 1] / h;
        double sig = 0;
        for (int k = static_cast<int>(a); k <= static_cast<int>(b) && k < kGrid; ++k) {
            const double lo = std::max(a, static_cast<double>(k)),
                         hi = std::min(b, static_cast<double>(k + 1));
            if (hi > lo) sig += signalOnly[k] * (hi - lo);
        }
        const double dark = darkPerCell * (b - a);
        const double p0 = sig + dark > 0 ? (split * sig + dark0Share * dark) / (sig + dark) : split;
        threshold[i] = static_cast<std::uint32_t>(std::clamp(p0, 0.0, 1.0) * 65536.0);
    }
    // Within a cell the time grows by a step per 2^-24 of a period. The last
    // step of a cell must not pass the next cell's start (the events of a
    // period stay in time order), computed as the placing does.
    constexpr int kSub = 1 << (24 - kTableBits);
    cells_.assign(tableSize, Cell{});
    for (int i = 0; i < tableSize; ++i) {
        const float start = quantiles[i], end = quantiles[i + 1];
        float step = std::max(0.0f, (end - start) / kSub);
        for (int tries = 0; step > 0 && start + static_cast<float>(kSub - 1) * step > end; ++tries)
            step = tries < 8 ? std::nextafter(step, 0.0f) : step * 0.5f;
        cells_[i] = Cell{start, step, threshold[i]};
    }
    slicesPerPs_ = kSlices / period;
    // For each slice of the period, the first fraction placed at its start or
    // later (the placing is monotonic in the fraction).
    slices_.assign(kSlices, 0);
    for (std::int64_t b = 0; b < kSlices; ++b) {
        const std::int64_t from = sliceStartPs(b);
        std::uint32_t lo = 0, hi = 1u << 24;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (placedDt(mid) < from)
                lo = mid + 1;
            else
                hi = mid;
        }
        slices_[static_cast<std::size_t>(b)] = lo;
    }
}

std::uint32_t PhotonSource::splitChannel(std::uint64_t bits) const
{
    return ((bits >> 16) & 0xFFFFFF) < splitThreshold_ ? 0u : 1u;
}

void PhotonSource::singleEmitterNext(DetectorEvent& e)
{
    const double tauA = sample_.antibunchingTimeNs * 1000.0;
    for (;;) {
        if (nextSignalPs_ == 0 && signalRate_ > 0) nextSignalPs_ = rng_.exponential() / signalRate_;
        const double sig = signalRate_ > 0 ? nextSignalPs_ : kInf;
        if (!std::isfinite(sig) && !std::isfinite(nextDarkPs_)) {
            fromAbsolute(e, kNeverPs);
            e.channel = 0;
            return;
        }
        std::uint32_t ch;
        double t;
        if (sig <= nextDarkPs_) {
            t = sig;
            ch = channels_ == 1 ? 0u : splitChannel(rng_.next());
            // After each emission the emitter must be excited again: the next
            // photon cannot come at once (the dip of the correlation).
            const double mean = std::max(1.0 / signalRate_ - tauA, 0.1 / signalRate_);
            nextSignalPs_ = t + mean * rng_.exponential() + tauA * rng_.exponential();
        } else {
            t = nextDarkPs_;
            ch = ((rng_.next() >> 16) & 0xFFFFFF) < dark0Threshold_ ? 0u : 1u;
            nextDarkPs_ = t + rng_.exponential() / darkRate_;
        }
        if (!live_[ch]) continue;
        fromAbsolute(e, static_cast<std::int64_t>(t));
        e.channel = ch;
        return;
    }
}

void PhotonSource::diffusingNext(DetectorEvent& e)
{
    const double tauD = sample_.diffusionTimeUs * 1e6;
    const double brightness = sample_.molecules > 0 ? signalRate_ / sample_.molecules : 0;
    double now = static_cast<double>(cwTimePs_) + cwFracPs_;
    for (;;) {
        const double rate = brightness * molecules_;
        const double sig = rate > 0 ? now + rng_.exponential() / rate : kInf;
        if (sig < nextMoleculeEventPs_ && sig <= nextDarkPs_) {
            now = sig;
            const std::uint32_t ch = channels_ == 1 ? 0u : splitChannel(rng_.next());
            if (!live_[ch]) continue;
            cwTimePs_ = static_cast<std::int64_t>(now);
            cwFracPs_ = now - static_cast<double>(cwTimePs_);
            fromAbsolute(e, cwTimePs_);
            e.channel = ch;
            return;
        }
        if (nextMoleculeEventPs_ < nextDarkPs_) {
            // A molecule enters (rate N / tauD) or one of those inside leaves (k / tauD).
            now = nextMoleculeEventPs_;
            const double in = sample_.molecules, out = molecules_;
            if (rng_.uniform() * (in + out) < in)
                ++molecules_;
            else
                --molecules_;
            nextMoleculeEventPs_ =
                now + rng_.exponential() * tauD / (in + molecules_ > 0 ? in + molecules_ : 1);
            continue;
        }
        if (!std::isfinite(nextDarkPs_)) {
            fromAbsolute(e, kNeverPs);
            e.channel = 0;
            return;
        }
        now = nextDarkPs_;
        nextDarkPs_ = now + rng_.exponential() / darkRate_;
        const std::uint32_t ch = ((rng_.next() >> 16) & 0xFFFFFF) < dark0Threshold_ ? 0u : 1u;
        if (!live_[ch]) continue;
        cwTimePs_ = static_cast<std::int64_t>(now);
        cwFracPs_ = now - static_cast<double>(cwTimePs_);
        fromAbsolute(e, cwTimePs_);
        e.channel = ch;
        return;
    }
}

void PhotonSource::rawNext(DetectorEvent& e)
{
    if (sample_.emitter == Emitter::SingleEmitter)
        singleEmitterNext(e);
    else if (sample_.emitter == Emitter::Diffusing)
        diffusingNext(e);
    else
        fromAbsolute(e, kNeverPs);
}

void PhotonSource::next(DetectorEvent& e)
{
    for (;;) {
        if (rawPos_ == rawLen_) refill();
        const std::size_t i = rawPos_;
        const std::int64_t t = block_.timePs[i];
        if (t >= kNeverPs || silent_) [[unlikely]] {
            fromAbsolute(e, kNeverPs);
            e.channel = 0;
            return;
        }
        ++rawPos_;
        const unsigned ch = block_.channel[i];
        if (!live_[ch] || t - lastPs_[ch] < deadPs_[ch]) continue;
        lastPs_[ch] = t;
        e.sync = block_.sync[i];
        e.timePs = t;
        e.dtPs = block_.dtPs[i];
        e.channel = ch;
        return;
    }
}

void PhotonSource::refill()
{
    for (;;) {
        rawPos_ = 0;
        rawLen_ = EventBlock::kSize;
        blockSkipped_ = false;
        if (pulsed_ && skipWorthIt_ && deadSkipping()) {
            skippingBatch();
        } else if (pulsed_) {
            pulsedBatch();
            placed_ += EventBlock::kSize;
        } else {
            placed_ += EventBlock::kSize;
            DetectorEvent e;
            for (std::size_t i = 0; i < EventBlock::kSize; ++i) {
                rawNext(e);
                block_.timePs[i] = e.timePs;
                block_.sync[i] = e.sync;
                block_.dtPs[i] = e.dtPs;
                block_.channel[i] = static_cast<std::uint8_t>(e.channel);
            }
        }
        // After a skip: what falls before it never happened.
        if (block_.timePs[rawLen_ - 1] < floorPs_) continue;
        while (block_.timePs[rawPos_] < floorPs_)
            ++rawPos_;
        return;
    }
}

namespace
{

// The gaps (scaled exponential variates, whole or as floats) and the detector
// picks (16 bits) of a batch, 16 events at a time: two gap vectors, then one
// vector whose halves are the picks. kInt: the gaps are scaled in the lanes
// to 31-bit integers.
template <bool kInt, class Gap>
[[gnu::always_inline]] inline void DrawLanes(LaneRng& state, float s, Gap* gaps, std::uint32_t* pick,
                                             std::size_t n)
{
    // A local copy stays in registers: the stores of the picks (32-bit words)
    // could otherwise alias the state, which would go through memory each round.
    LaneRng lanes = state;
    for (std::size_t i = 0; i < n; i += 16) {
        U32x8 r0, r1, p;
        lanes.next(r0);
        lanes.next(r1);
        lanes.next(p);
        F32x8 e0, e1;
        Exponential8(r0, e0);
        Exponential8(r1, e1);
        if constexpr (kInt) {
            const I32x8 g0 = __builtin_convertvector(e0 * s, I32x8);
            const I32x8 g1 = __builtin_convertvector(e1 * s, I32x8);
            std::memcpy(gaps + i, &g0, sizeof g0);
            std::memcpy(gaps + i + 8, &g1, sizeof g1);
        } else {
            std::memcpy(gaps + i, &e0, sizeof e0);
            std::memcpy(gaps + i + 8, &e1, sizeof e1);
        }
        const U32x8 low = p & 0xFFFF, high = p >> 16;
        std::memcpy(pick + i, &low, sizeof low);
        std::memcpy(pick + i + 8, &high, sizeof high);
    }
    state = lanes;
}

template <bool kInt, class Gap>
void DrawNarrow(LaneRng& lanes, float s, Gap* gaps, std::uint32_t* pick, std::size_t n)
{
    DrawLanes<kInt>(lanes, s, gaps, pick, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same numbers, a whole vector in one AVX2 register.
template <bool kInt, class Gap>
[[gnu::target("avx2")]] void DrawWide(LaneRng& lanes, float s, Gap* gaps, std::uint32_t* pick, std::size_t n)
{
    DrawLanes<kInt>(lanes, s, gaps, pick, n);
}

bool CpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

template <bool kInt, class Gap>
void Draw(LaneRng& lanes, float s, Gap* gaps, std::uint32_t* pick, std::size_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (PhotonSource::wideLanes()) return DrawWide<kInt>(lanes, s, gaps, pick, n);
#endif
    DrawNarrow<kInt>(lanes, s, gaps, pick, n);
}

} // namespace

bool PhotonSource::wideLanesAvailable()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = CpuHasAvx2();
    return has;
#else
    return false;
#endif
}

std::atomic<bool> PhotonSource::wideLanes_{PhotonSource::wideLanesAvailable()};
std::atomic<bool> PhotonSource::deadSkipping_{true};

void PhotonSource::setWideLanes(bool on)
{
    wideLanes_.store(on && wideLanesAvailable(), std::memory_order_relaxed);
}

void PhotonSource::pulsedBatch()
{
    // Photons form a Poisson process in "period units": whole periods above
    // 24 bits of fraction, and the fraction is the photon's quantile of the
    // arrival-time distribution, so photons within one period come out in
    // time order. The exponential gaps come from the vector lanes in a loop
    // of their own; the second loop only sums them and looks the quantiles
    // up, so many events are in flight at once.
    constexpr std::size_t n = EventBlock::kSize;
    const double scale = gapScale_;
    alignas(32) std::uint32_t pick[n];
    LaneRng lanes = lanes_;
    // At a mean gap below about 6 periods the gaps fit 31 bits even at the
    // largest variate (21.5 mean gaps) and are scaled in the lanes; sparser
    // light scales them one by one.
    if (scale < 0x1.0p31 / 22) {
        alignas(32) std::int32_t gaps[n];
        Draw<true>(lanes, static_cast<float>(scale), gaps, pick, n);
        placeBatch(gaps, pick);
    } else {
        alignas(32) float expo[n];
        Draw<false>(lanes, 0.0f, expo, pick, n);
        // A gap this long (2^37 periods) is as good as none.
        constexpr double kMaxGap = 0x1.0p61;
        alignas(16) std::int64_t gaps[n];
        for (std::size_t i = 0; i < n; ++i) {
            const double gap = expo[i] * scale;
            gaps[i] = static_cast<std::int64_t>(gap < kMaxGap ? gap : kMaxGap);
        }
        placeBatch(gaps, pick);
    }
    lanes_ = lanes;
}

template <class Gap> void PhotonSource::placeBatch(const Gap* gaps, const std::uint32_t* pick)
{
    // The fraction is the quantile: its cell, then linearly within the cell;
    // the cell's share of channel 0 picks the detector.
    std::uint64_t pos = pos_, base = baseSync_;
    constexpr unsigned kSubBits = 24 - kTableBits;
    const Cell* cells = cells_.data();
    const std::int64_t period = periodPs_;
    std::int64_t* timeOut = block_.timePs;
    std::uint64_t* syncOut = block_.sync;
    std::int64_t* dtOut = block_.dtPs;
    std::uint8_t* channelOut = block_.channel;
    // 31-bit gaps: a block adds less than 2^40, so one carry before it keeps
    // pos below 2^62 throughout (the sum base + pos / 2^24 is the same).
    constexpr bool kSmallGaps = sizeof(Gap) == 4;
    if (kSmallGaps && pos >= kCarry - (std::uint64_t{1} << 41)) {
        base += pos >> 24;
        pos &= 0xFFFFFF;
    }
#pragma GCC unroll 4
    for (std::size_t i = 0; i < EventBlock::kSize; ++i) {
        pos += static_cast<std::uint64_t>(gaps[i]);
        if (!kSmallGaps && pos >= kCarry) [[unlikely]] {
            base += pos >> 24;
            pos &= 0xFFFFFF;
        }
        const std::uint64_t sync = base + (pos >> 24);
        const Cell& cell = cells[(pos >> kSubBits) & (kTableSize - 1)];
        const float within = static_cast<float>(static_cast<int>(pos & ((1u << kSubBits) - 1)));
        const auto dt = static_cast<std::int64_t>(cell.start + within * cell.step);
        syncOut[i] = sync;
        dtOut[i] = dt;
        timeOut[i] = static_cast<std::int64_t>(sync) * period + dt;
        channelOut[i] = pick[i] < cell.channel0Threshold ? 0 : 1;
    }
    pos_ = pos;
    baseSync_ = base;
}

std::uint32_t PhotonSource::firstFractionAt(std::int64_t r) const
{
    // The answer at the start of r's slice of the period: every fraction
    // before it places its photon before that start, so before r (at worst a
    // slice's photons more are placed, and the dead time kills them).
    auto slice = static_cast<std::int64_t>(static_cast<double>(r) * slicesPerPs_);
    slice = std::clamp<std::int64_t>(slice, 0, kSlices - 1);
    if (slice > 0 && sliceStartPs(slice) > r) --slice;
    return slices_[static_cast<std::size_t>(slice)];
}

void PhotonSource::skippingBatch()
{
    constexpr std::size_t n = EventBlock::kSize;
    std::uint64_t pos = pos_, base = baseSync_;
    blockStartSync_ = base + (pos >> 24);
    blockStartFraction_ = static_cast<std::uint32_t>(pos & 0xFFFFFF);
    const double scale = gapScale_;
    constexpr double kMaxGap = 0x1.0p61;
    alignas(32) float expo[n];
    alignas(32) std::uint32_t pick[n];
    LaneRng lanes = lanes_;
    std::size_t drawn = n;
    const std::int64_t period = periodPs_;
    const std::int64_t dead[2] = {deadPs_[0], deadPs_[1]};
    // A photon before its detector's end of dead time is lost; a detector
    // that never fires never ends it.
    std::int64_t deadEnd[2];
    for (int c = 0; c < 2; ++c)
        deadEnd[c] = c < channels_ && live_[c] ? lastPs_[c] + dead[c] : kNeverPs;
    const std::int64_t floorPs = floorPs_;
    // A jump shorter than the mean gap between photons saves less than it costs.
    const std::int64_t worthPs = static_cast<std::int64_t>(scale / 16777216.0 * static_cast<double>(period));
    std::int64_t previous = INT64_MIN / 2;
    const double periodsPerPs = 1.0 / static_cast<double>(period);
    std::uint64_t made = 0;
    std::size_t out = 0;
    while (out < n) {
        // Nothing before this is detected: jump there.
        const std::int64_t detectable = std::max(std::min(deadEnd[0], deadEnd[1]), floorPs);
        if (detectable - previous > worthPs && detectable < kNeverPs) {
            std::uint64_t sync = base + (pos >> 24);
            std::int64_t r = detectable - static_cast<std::int64_t>(sync) * period;
            if (r >= period) {
                // Whole periods by the reciprocal, within one of the quotient.
                std::int64_t whole = static_cast<std::int64_t>(static_cast<double>(r) * periodsPerPs);
                r -= whole * period;
                if (r < 0) {
                    --whole;
                    r += period;
                } else if (r >= period) {
                    ++whole;
                    r -= period;
                }
                sync += static_cast<std::uint64_t>(whole);
            }
            if (r >= 0) {
                const std::uint32_t fraction = firstFractionAt(r);
                if (sync > base + (pos >> 24)) {
                    base = sync;
                    pos = fraction;
                } else {
                    pos = std::max(pos, (pos & ~std::uint64_t{0xFFFFFF}) + fraction);
                }
            }
        }
        if (drawn == n) {
            Draw<false>(lanes, 0.0f, expo, pick, n);
            drawn = 0;
        }
        const double gap = expo[drawn] * scale;
        pos += static_cast<std::uint64_t>(gap < kMaxGap ? gap : kMaxGap);
        const std::uint32_t picked = pick[drawn++];
        ++made;
        if (pos >= kCarry) [[unlikely]] {
            base += pos >> 24;
            pos &= 0xFFFFFF;
        }
        const std::uint64_t sync = base + (pos >> 24);
        const auto fraction = static_cast<std::uint32_t>(pos & 0xFFFFFF);
        const Cell& cell = cells_[fraction >> (24 - kTableBits)];
        const std::int64_t dt = placedDt(fraction);
        const std::int64_t t = static_cast<std::int64_t>(sync) * period + dt;
        const unsigned c = picked < cell.channel0Threshold ? 0 : 1;
        previous = t;
        if (t < floorPs || t < deadEnd[c]) continue;
        deadEnd[c] = t + dead[c];
        block_.timePs[out] = t;
        block_.sync[out] = sync;
        block_.dtPs[out] = dt;
        block_.channel[out] = static_cast<std::uint8_t>(c);
        fraction_[out] = fraction;
        ++out;
    }
    pos_ = pos;
    baseSync_ = base;
    lanes_ = lanes;
    placed_ += made;
    blockSkipped_ = true;
}

} // namespace vdsim
