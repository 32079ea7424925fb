// The board's registers: construction, settings, commands, the register words and
// the byte-range accesses. Run control and the generation thread are in
// board_run.cpp, the DMA engine in board_dma.cpp.
#include "vdsim/board.h"

#include "board_internal.h"
#include "vdsim/info_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vdsim
{

namespace
{

using board_detail::kForever;
constexpr std::uint64_t kMask36 = (std::uint64_t{1} << 36) - 1;
// An edge trigger set to the rising edge fires on the trailing edge of the
// (negative) detector pulse, this much later.
constexpr std::int64_t kTrailingEdgePs = 2000;
// Dead times the constant-fraction model offers by code (the program's list), never
// below the input's own.
constexpr std::array<double, 8> kDeadTimeNs{25, 44, 66, 88, 112, 135, 158, 182};
// Raw events a measurement of the meters' rates between runs takes.
constexpr std::size_t kIdleRateEvents = 400000;

std::int64_t MsToNs(double ms)
{
    return static_cast<std::int64_t>(std::llround(ms * 1e6));
}

} // namespace

const char* ModelText(Model m)
{
    return m == Model::EdgeTrigger ? "Valdorix 470 C" : "Valdorix 470 F";
}

Board::Board(const BoardConfig& config, std::shared_ptr<Clock> clock)
    : cfg_(config), clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      realTime_(dynamic_cast<SteadyClock*>(clock_.get()) != nullptr),
      pageCount_(FlashPageCount(config.revision)),
      source_(config.sample, config.channels, Rng::mix(config.sample.seed, 0)),
      encoder_(source_, config.sample.markerRateHz), fifo_(config.fifoRecords)
{
    const auto info = MakeDeviceInfoBlock(cfg_);
    const std::uint32_t first = pageCount_ - 256;
    std::array<std::uint8_t, 256> page;
    page.fill(0xFF);
    std::memcpy(page.data(), info.data(), 256);
    flash_[first] = page;
    page.fill(0xFF);
    std::memcpy(page.data(), info.data() + 256, kInfoBlockSize - 256);
    flash_[first + 1] = page;

    regs_[reg::kChannelEnable / 4] = 7u << 8;
    regs_[reg::kMode / 4] = 0x22u << 16;
    const std::uint32_t trigger = cfg_.model == Model::ConstantFraction ? 0x000A0064u : 0x0000FF9Cu;
    regs_[reg::kSyncTrigger / 4] = regs_[reg::kInputTrigger0 / 4] = regs_[reg::kInputTrigger1 / 4] = trigger;
    regs_[reg::kSyncOffset / 4] = regs_[reg::kInputOffset0 / 4] = regs_[reg::kInputOffset1 / 4] = 0x10000;
    regs_[reg::kMarkerControl / 4] = 0xF0;
    const char ident[12] = {'V', 'D', '4', '7', '0', '-', 'S', 'I', 'M', 0, 0, 0};
    std::memcpy(&regs_[reg::kIdentBlock / 4], ident, 12);
    applySettings();
}

Board::~Board()
{
    attach(nullptr);
}

// ---------------------------------------------------------------- settings

std::int64_t Board::basePs() const
{
    const double ps = cfg_.model == Model::ConstantFraction && timingMode_ == 1 ? cfg_.longRangeResolutionPs
                                                                                : cfg_.baseResolutionPs;
    return std::max<std::int64_t>(1, std::llround(ps));
}

std::int64_t Board::offsetPs(std::uint32_t v) const
{
    return (static_cast<std::int64_t>(v & 0x1FFFF) - 0x10000) * basePs();
}

bool Board::inputFires(std::uint32_t v, int) const
{
    // Pulses are negative; the discriminator fires when its level lies between
    // the pulse's peak and zero.
    const int level = cfg_.model == Model::ConstantFraction ? -static_cast<int>(v & 0xFFFF)
                                                            : static_cast<std::int16_t>(v & 0xFFFF);
    return level < 0 && level > cfg_.sample.pulseAmplitudeMv;
}

void Board::applySettings()
{
    EncoderSettings s;
    const std::uint8_t mode = reg8(reg::kMode);
    s.mode = (mode & 7) == 1 ? RecordMode::T2 : (mode & 0x20) ? RecordMode::Histogram : RecordMode::T3;
    s.divider = 1 << (reg8(reg::kSyncDivider) & 3);
    s.binning = reg8(reg::kBinning) & 0x1F;
    s.basePs = basePs();
    s.histOffsetPs = static_cast<std::int64_t>(regs_[reg::kHistOffset / 4]) * s.basePs;
    s.syncOffsetPs = offsetPs(regs_[reg::kSyncOffset / 4]);
    s.inputOffsetPs = {offsetPs(regs_[reg::kInputOffset0 / 4]), offsetPs(regs_[reg::kInputOffset1 / 4])};
    if (cfg_.model == Model::EdgeTrigger) {
        const std::uint8_t edges = reg8(reg::kEdgeSelect);
        if (edges & 1) s.syncOffsetPs += kTrailingEdgePs;
        if (edges & 2) s.inputOffsetPs[0] += kTrailingEdgePs;
        if (edges & 4) s.inputOffsetPs[1] += kTrailingEdgePs;
    }
    const std::uint8_t enable = reg8(reg::kChannelEnable);
    for (int c = 0; c < 2; ++c) {
        s.enabled[c] = c < cfg_.channels && (enable >> (c + 1) & 1);
        const std::uint32_t trig = regs_[(c == 0 ? reg::kInputTrigger0 : reg::kInputTrigger1) / 4];
        source_.setInputLive(c, c < cfg_.channels && inputFires(trig, c));
        const double intrinsic = cfg_.sample.deadTimeNs[c];
        const bool coded = cfg_.model == Model::ConstantFraction && cfg_.deadTimeCapable;
        const double ns = coded ? std::max(intrinsic, kDeadTimeNs[deadCode_[c] & 7]) : intrinsic;
        source_.setDeadTimePs(c, std::llround(ns * 1000.0));
    }
    s.syncLive = cfg_.sample.syncRateHz > 0 && inputFires(regs_[reg::kSyncTrigger / 4], 0);
    s.markerEnables = reg8(reg::kMarkerControl) & 0xF;
    s.markerEdges = reg8(reg::kMarkerControl) >> 4;
    s.markerHoldoffPs = static_cast<std::int64_t>(reg8(reg::kMarkerHoldoff)) * 100000;
    encoder_.apply(s);
}

std::int64_t Board::deadTimePs(int channel)
{
    std::lock_guard<std::mutex> gen(genMu_);
    return source_.deadTimePs(channel);
}

// ---------------------------------------------------------------- commands

void Board::issueCommand(CommandKind kind, double latencyMs)
{
    command_ = PendingCommand{};
    if (cfg_.faults.commandNeverDone & kind) return;
    command_.active = true;
    command_.doneNs = clock_->nowNs() + MsToNs(latencyMs);
    if (cfg_.faults.commandErrorOn & kind)
        command_.errorBits = (cfg_.faults.commandErrorBits ? cfg_.faults.commandErrorBits : 1u) & 0x7FFFFFFF;
}

void Board::flashCommand(std::uint32_t value)
{
    const unsigned cmd = value >> 28;
    const std::uint32_t page = (value >> 8) & 0xFFFF;
    const std::uint32_t sector = (value >> 16) & 0xFF;
    auto* window = reinterpret_cast<std::uint8_t*>(&regs_[reg::kFlashWindow / 4]);
    bool ok = true;
    double latencyMs = cfg_.flashLatencyUs / 1000.0;
    switch (cmd) {
    case 1: // read page
        if (page < pageCount_) {
            auto it = flash_.find(page);
            if (it == flash_.end())
                std::memset(window, 0xFF, 256);
            else
                std::memcpy(window, it->second.data(), 256);
        } else {
            ok = false;
        }
        break;
    case 2: // write page: programming can only clear bits
        if (page < pageCount_) {
            auto it = flash_.find(page);
            if (it == flash_.end()) {
                std::array<std::uint8_t, 256> erased;
                erased.fill(0xFF);
                it = flash_.emplace(page, erased).first;
            }
            for (int i = 0; i < 256; ++i)
                it->second[i] &= window[i];
        } else {
            ok = false;
        }
        break;
    case 3: // erase sector (64 KiB, 256 pages)
        if (sector < pageCount_ / 256) {
            flash_.erase(flash_.lower_bound(sector * 256), flash_.lower_bound((sector + 1) * 256));
        } else {
            ok = false;
        }
        latencyMs = cfg_.eraseLatencyMs;
        break;
    case 4: // erase all
        flash_.clear();
        latencyMs = cfg_.eraseLatencyMs * 4;
        break;
    default:
        ok = false;
        break;
    }
    issueCommand(CmdFlash, latencyMs);
    if (!ok && command_.active) command_.errorBits |= 1;
}

// ---------------------------------------------------------------- register words

std::uint32_t Board::statusWord()
{
    std::uint32_t s = 0;
    if (clock_->nowNs() >= initBusyUntilNs_) s |= status::kReady | status::kReady2;
    if (acqOver_) s |= status::kAcqOver;
    if (fifoFullSeen_) s |= status::kFifoFull;
    // A gated run is active only from its start edge on.
    if (running_ && clock_->nowNs() >= runStartNs_) s |= status::kMeasActive;
    if (!encoder_.settings().syncLive) s |= status::kSyncLost;
    if (fifo_.dropped() > 0) s |= status::kEventsDropped;
    return s | cfg_.faults.statusErrorBits | statusFault_.load(std::memory_order_relaxed);
}

std::uint32_t Board::fifoLevelWord()
{
    const std::uint32_t n = fifo_.size();
    const std::uint32_t blocks = std::min<std::uint32_t>(n / 256, 0x1FFF);
    return blocks << 16 | ((n % 256) / 2);
}

std::uint32_t Board::measTimeWord()
{
    if (!runEverStarted_) return regs_[reg::kMeasTime / 4];
    const std::int64_t end = running_ ? clock_->nowNs() : runStoppedNs_;
    const std::int64_t elapsed = std::max<std::int64_t>(0, end - runStartNs_) / 100000;
    switch (measControl_) {
    case 0:
    case 2:
        return static_cast<std::uint32_t>(std::max<std::int64_t>(0, acqTimeUnits_ - elapsed));
    case 1:
    case 3:
        return static_cast<std::uint32_t>(acqTimeUnits_ > 0 ? std::min<std::int64_t>(elapsed, acqTimeUnits_)
                                                            : elapsed);
    default:
        return 0;
    }
}

std::uint64_t Board::syncPeriodCount() const
{
    if (!encoder_.settings().syncLive) return 0;
    const double period = static_cast<double>(source_.syncPeriodPs()) * encoder_.settings().divider;
    return static_cast<std::uint64_t>(std::llround(period / static_cast<double>(basePs()))) & kMask36;
}

double Board::idleRate(int channel)
{
    // The settings change under mu_ and genMu_ both; reading them under mu_ is enough.
    const std::array<std::int64_t, 2> dead{source_.deadTimePs(0), source_.deadTimePs(1)};
    const std::array<bool, 2> live{source_.inputLive(0), source_.inputLive(1)};
    IdleRates& r = idleRates_;
    if (!r.valid || r.deadPs != dead || r.live != live) {
        // About 0.2 % statistical error at any rate; measured once per setting.
        r.perSecond = source_.measuredRates(Rng::mix(cfg_.sample.seed, 0x1D1E), kIdleRateEvents);
        r.deadPs = dead;
        r.live = live;
        r.valid = true;
    }
    return r.perSecond[channel & 1];
}

std::uint32_t Board::rateWord(int which)
{
    const std::int64_t index = clock_->nowNs() / kRateWindowNs - 1; // the last complete gate
    if (index < 0) return 0;
    std::uint64_t count = 0;
    if (which < 0) {
        if (encoder_.settings().syncLive) {
            const std::int64_t p = source_.syncPeriodPs();
            const std::int64_t w = kRateWindowNs * 1000;
            count = static_cast<std::uint64_t>((index + 1) * w / p - index * w / p);
        }
    } else if (which < cfg_.channels) {
        if (windows_[index & 3].index == index) {
            count = windows_[index & 3].counts[which];
        } else if (running_ && latestGate_ >= 0 && latestGate_ < index) {
            // The generation thread lags: the meter shows the newest gate it has made.
            count = windows_[latestGate_ & 3].counts[which];
        } else {
            // No run covered this gate: the meter still counts what the detector sees.
            Rng rng(Rng::mix(Rng::mix(cfg_.sample.seed, static_cast<std::uint64_t>(index)), 7 + which));
            count = rng.poisson(idleRate(which) * 0.1);
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0x3FFFFFF));
}

std::uint32_t Board::readWord(std::uint32_t off)
{
    switch (off) {
    case reg::kDmaStatus:
        return dmaStatus_;
    case reg::kBurst:
        return static_cast<std::uint32_t>(cfg_.burstCode & 7) << 8;
    case reg::kFifoLevel:
        return fifoLevelWord();
    case reg::kStatus:
        return statusWord();
    case 0x54: {
        const std::uint32_t modelCode = cfg_.model == Model::ConstantFraction ? 1 : 2;
        const std::uint32_t cap = cfg_.model == Model::ConstantFraction && cfg_.deadTimeCapable ? 1 : 0;
        return (regs_[off / 4] & 0xFFFF) | modelCode << 16 | cap << 24;
    }
    case reg::kMeasTime:
        return measTimeWord();
    case reg::kSyncPeriod:
        return static_cast<std::uint32_t>(syncPeriodCount());
    case reg::kSyncPeriod + 4:
        return static_cast<std::uint32_t>(syncPeriodCount() >> 32);
    case reg::kVersion: {
        const std::uint32_t rev =
            cfg_.faults.refusedRevision ? 2 : static_cast<std::uint32_t>(cfg_.revision & 0xF);
        return rev << 28 | static_cast<std::uint32_t>(cfg_.clockCode & 0xF) << 24 |
               static_cast<std::uint32_t>(cfg_.registerRevision & 0xFFF) << 12 |
               (static_cast<std::uint32_t>(cfg_.firmwareMajor * 100 + cfg_.firmwareMinor) & 0xFFF);
    }
    case reg::kSyncRate:
        return rateWord(-1);
    case reg::kInputRate0:
        return rateWord(0);
    case reg::kInputRate1:
        return rateWord(1);
    case reg::kFpgaTemp:
        return static_cast<std::uint32_t>(std::lround((cfg_.fpgaTemperatureC + 273.15) * 1024.0 / 503.975)) &
               0x3FF;
    case reg::kFanPwm:
        return (regs_[off / 4] & 0xFFFFFF00u) | (static_cast<std::uint32_t>(cfg_.fanPwmPercent) & 0x7F);
    case reg::kCommandStatus:
        if (command_.active && clock_->nowNs() >= command_.doneNs) {
            commandStatus_ = 0x80000000u | command_.errorBits;
            command_.active = false;
        }
        return commandStatus_;
    case reg::kModuleTemp:
        return static_cast<std::uint32_t>(std::lround(cfg_.moduleTemperatureC / 0.0625)) & 0xFFFF;
    case reg::kBaseResolution:
        return static_cast<std::uint32_t>(basePs());
    case reg::kSerial:
    case reg::kSerial + 4: {
        char s[8] = {};
        std::memcpy(s, cfg_.serial.data(), std::min<std::size_t>(7, cfg_.serial.size()));
        std::uint32_t w;
        std::memcpy(&w, s + (off - reg::kSerial), 4);
        return w;
    }
    default:
        return regs_[off / 4];
    }
}

void Board::writeWord(std::uint32_t off, std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t old = regs_[off / 4];
    const std::uint32_t v = (old & ~mask) | (value & mask);
    regs_[off / 4] = v;
    switch (off) {
    case reg::kControl:
        if (v & 1) dmaResetLocked();
        if (v & 2) resetFifo();
        break;
    case reg::kDmaStatus:
        if (value & dma::kAck) {
            dmaStatus_ &= ~dma::kDone;
        } else if (value & dma::kStart) {
            dmaStartLocked();
        }
        break;
    case 0x60:
        if (mask & 0xFF000000u) {
            const bool was = old >> 24 & 1, now = v >> 24 & 1;
            if (now && !was)
                startRun();
            else if (!now && was)
                stopRun();
        }
        applySettings();
        break;
    case 0x54:
    case 0x58:
    case 0x5C:
    case 0x64:
    case reg::kSyncOffset:
    case reg::kInputOffset0:
    case reg::kInputOffset1:
    case reg::kHistOffset:
        applySettings();
        break;
    case reg::kCommandStatus:
        if (v == 0) commandStatus_ = 0;
        break;
    case reg::kConfig0:
    case reg::kConfig1:
    case reg::kConfig2:
        issueCommand(CmdConfig, cfg_.commandLatencyMs);
        break;
    case reg::kSyncTrigger:
    case reg::kInputTrigger0:
    case reg::kInputTrigger1:
        issueCommand(CmdTrigger, cfg_.commandLatencyMs);
        applySettings();
        break;
    case reg::kTimingMode:
        if (cfg_.model == Model::ConstantFraction) timingMode_ = static_cast<int>(v & 1);
        issueCommand(CmdTimingMode, cfg_.commandLatencyMs);
        applySettings();
        break;
    case reg::kDeadTime: {
        const int channel = static_cast<int>((v >> 8) & 0xFF) - 1;
        if (cfg_.model == Model::ConstantFraction && cfg_.deadTimeCapable && channel >= 0 &&
            channel < cfg_.channels)
            deadCode_[channel] = static_cast<int>(v & 7);
        issueCommand(CmdDeadTime, cfg_.commandLatencyMs);
        applySettings();
        break;
    }
    case reg::kInitCommand:
        if (v & 1) {
            stopRun();
            acqOver_ = false;
            resetFifo();
            fifo_.clear();
            if (cfg_.faults.fifoNeverEmpties) resetFifo();
            fifoFullSeen_ = false;
            issueCommand(CmdInit, cfg_.initLatencyMs);
            initBusyUntilNs_ = command_.active ? command_.doneNs : kForever;
        }
        break;
    case reg::kFlashCommand:
        flashCommand(v);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- access

std::uint64_t Board::mmioRead(int bar, std::uint64_t offset, unsigned size)
{
    const std::uint64_t ones = size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    if (bar != 0 || (size != 1 && size != 2 && size != 4 && size != 8) || offset + size > kBar0Size)
        return ones;
    std::uint8_t bytes[8] = {};
    readBytes(static_cast<std::uint32_t>(offset), bytes, size);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return v;
}

void Board::mmioWrite(int bar, std::uint64_t offset, std::uint64_t value, unsigned size)
{
    if (bar != 0 || (size != 1 && size != 2 && size != 4 && size != 8) || offset + size > kBar0Size) return;
    std::uint8_t bytes[8];
    for (unsigned i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    writeBytes(static_cast<std::uint32_t>(offset), bytes, size);
}

bool Board::dmaEngineOnly(std::uint32_t offset, std::uint32_t count, const std::uint8_t* writeData)
{
    // 0x00..0x13: control, DMA status, address, block size, block count. They
    // show nothing of the FIFO or the run, so they need no generation; only the
    // FIFO reset (bit 1 of 0x00) does, and a write that leaves the low byte of
    // 0x00 alone keeps whatever bit 1 held.
    if (std::uint64_t{offset} + count > reg::kDmaBlockCount + 4) return false;
    if (!writeData || offset >= reg::kDmaStatus) return true;
    return offset == 0 && (writeData[0] & 2) == 0;
}

void Board::readBytes(std::uint32_t offset, void* out, std::uint32_t count)
{
    auto* p = static_cast<std::uint8_t*>(out);
    if (cfg_.faults.removed || std::uint64_t{offset} + count > kBar0Size) {
        std::memset(p, 0xFF, count);
        return;
    }
    std::unique_lock<std::mutex> gen(genMu_, std::defer_lock);
    // On the real clock the status, the FIFO level, the rate meters and the
    // measurement time show what the generation thread has produced so far and
    // generate nothing: the library's FIFO loop reads them every round or every
    // 0.1 s, and generating there would make the reader fill the FIFO faster
    // than its transfers empty it whenever the generation thread falls behind;
    // waiting for that thread would stall the transfers.
    const auto within = [&](std::uint32_t first, std::uint32_t last) {
        return offset >= first && offset + count <= last + 4;
    };
    if (!realTime_ || !genThreadRuns_.load(std::memory_order_relaxed)) {
        // Without the generation thread (the manual clock, or a board on no bus) the access generates.
        if (!dmaEngineOnly(offset, count, nullptr)) {
            lockForAccess(gen);
            advanceForAccess();
        }
    } else if (!within(reg::kFifoLevel, reg::kStatus) && !within(reg::kSyncRate, reg::kInputRate1) &&
               !within(reg::kMeasTime, reg::kMeasTime) && !dmaEngineOnly(offset, count, nullptr)) {
        lockForAccess(gen);
        advanceForAccess();
    }
    std::lock_guard<std::mutex> lk(mu_);
    std::uint32_t cachedOff = ~0u, word = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t a = offset + i, w = a & ~3u;
        if (w != cachedOff) {
            word = readWord(w);
            cachedOff = w;
        }
        p[i] = static_cast<std::uint8_t>(word >> (8 * (a & 3)));
    }
}

void Board::writeBytes(std::uint32_t offset, const void* data, std::uint32_t count)
{
    if (cfg_.faults.removed || std::uint64_t{offset} + count > kBar0Size) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    {
        std::unique_lock<std::mutex> gen(genMu_, std::defer_lock);
        if (!dmaEngineOnly(offset, count, p)) {
            lockForAccess(gen);
            advanceForAccess();
        }
        std::unique_lock<std::mutex> lk(mu_);
        const std::uint64_t seqBefore = dmaSeq_;
        std::uint32_t i = 0;
        while (i < count) {
            const std::uint32_t w = (offset + i) & ~3u;
            std::uint32_t value = 0, mask = 0;
            for (; i < count && ((offset + i) & ~3u) == w; ++i) {
                const unsigned shift = 8 * ((offset + i) & 3);
                value |= static_cast<std::uint32_t>(p[i]) << shift;
                mask |= 0xFFu << shift;
            }
            writeWord(w, value, mask);
        }
        if (dmaSeq_ != seqBefore) {
            if (gen.owns_lock()) gen.unlock();
            runStartedTransfer(lk);
        }
    }
    workerCv_.notify_all();
    updateIrq();
}

std::uint32_t Board::takeRecords(std::uint32_t* out, std::uint32_t max)
{
    std::unique_lock<std::mutex> gen(genMu_, std::defer_lock);
    lockForAccess(gen);
    advanceForAccess();
    std::lock_guard<std::mutex> lk(mu_);
    return fifo_.pop(out, max);
}

std::uint32_t Board::fifoRecords()
{
    std::unique_lock<std::mutex> gen(genMu_, std::defer_lock);
    lockForAccess(gen);
    advanceForAccess();
    std::lock_guard<std::mutex> lk(mu_);
    return fifo_.size();
}

} // namespace vdsim
