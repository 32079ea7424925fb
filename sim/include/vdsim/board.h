#pragma once
// The simulated Valdorix 470 board as its registers show it: BAR 0 with the
// register map, the command handshake, the flash with the device-info block,
// the FIFO filled lazily from the photon source up to "now", the measurement
// timer, the rate meters, and the bus-master DMA engine with its interrupt.
// The same board model sits behind the USB unit (without the DMA engine).
#include "vdhw/pci.h"
#include "vdsim/clock.h"
#include "vdsim/config.h"
#include "vdsim/encoder.h"
#include "vdsim/fifo.h"
#include "vdsim/photon_source.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vdsim
{

// Register offsets in BAR 0.
namespace reg
{
constexpr std::uint32_t kControl = 0x00; // bit 0 DMA engine reset, bit 1 FIFO reset
constexpr std::uint32_t kDmaStatus = 0x04;
constexpr std::uint32_t kDmaAddress = 0x08;
constexpr std::uint32_t kDmaBlockSize = 0x0C;
constexpr std::uint32_t kDmaBlockCount = 0x10;
constexpr std::uint32_t kBurst = 0x40;
constexpr std::uint32_t kFifoLevel = 0x48;
constexpr std::uint32_t kStatus = 0x50;
constexpr std::uint32_t kChannelEnable = 0x55;
constexpr std::uint32_t kModelCode = 0x56;
constexpr std::uint32_t kCapability = 0x57;
constexpr std::uint32_t kMarkerHoldoff = 0x5B;
constexpr std::uint32_t kModeAux = 0x5C;
constexpr std::uint32_t kMode = 0x5E;
constexpr std::uint32_t kMarkerControl = 0x60;
constexpr std::uint32_t kSyncDivider = 0x61;
constexpr std::uint32_t kBinning = 0x62;
constexpr std::uint32_t kRunControl = 0x63;
constexpr std::uint32_t kEdgeSelect = 0x66;
constexpr std::uint32_t kMeasTime = 0x68;
constexpr std::uint32_t kSyncOffset = 0x6C;
constexpr std::uint32_t kInputOffset0 = 0x70;
constexpr std::uint32_t kInputOffset1 = 0x74;
constexpr std::uint32_t kHistOffset = 0x78;
constexpr std::uint32_t kSyncPeriod = 0x7C;
constexpr std::uint32_t kVersion = 0x84;
constexpr std::uint32_t kSyncRate = 0x88;
constexpr std::uint32_t kInputRate0 = 0x8C;
constexpr std::uint32_t kInputRate1 = 0x90;
constexpr std::uint32_t kIdentBlock = 0x94;
constexpr std::uint32_t kFpgaTemp = 0xA0;
constexpr std::uint32_t kTriggerOutput = 0xA4;
constexpr std::uint32_t kFanPwm = 0xA8;
constexpr std::uint32_t kModeAux2 = 0xA9;
constexpr std::uint32_t kFifoEnableOld = 0xB4;
constexpr std::uint32_t kCommandStatus = 0x104;
constexpr std::uint32_t kModuleTemp = 0x108;
constexpr std::uint32_t kConfig0 = 0x10C;
constexpr std::uint32_t kConfig1 = 0x110;
constexpr std::uint32_t kConfig2 = 0x114;
constexpr std::uint32_t kSyncTrigger = 0x118;
constexpr std::uint32_t kInputTrigger0 = 0x11C;
constexpr std::uint32_t kInputTrigger1 = 0x120;
constexpr std::uint32_t kTimingMode = 0x12C;
constexpr std::uint32_t kBaseResolution = 0x130;
constexpr std::uint32_t kSerial = 0x140;
constexpr std::uint32_t kDeadTime = 0x170;
constexpr std::uint32_t kInitCommand = 0x200;
constexpr std::uint32_t kFlashCommand = 0x700;
constexpr std::uint32_t kFlashWindow = 0x704;
} // namespace reg

// Status register bits.
namespace status
{
constexpr std::uint32_t kReady = 1u << 0;
constexpr std::uint32_t kReady2 = 1u << 16;
constexpr std::uint32_t kAcqOver = 1u << 17;
constexpr std::uint32_t kFifoFull = 1u << 18;
constexpr std::uint32_t kMeasActive = 1u << 19;
constexpr std::uint32_t kSyncLost = 1u << 20;
constexpr std::uint32_t kEventsDropped = 1u << 25;
} // namespace status

// DMA status and command register bits.
namespace dma
{
constexpr std::uint32_t kStart = 1u << 0;
constexpr std::uint32_t kAck = 1u << 7;
constexpr std::uint32_t kDone = 1u << 8;
constexpr std::uint32_t kBusy = 1u << 9;         // a transfer is programmed and running
constexpr std::uint32_t kMasterAbort = 1u << 10; // the bus refused a write; the engine stopped
} // namespace dma

class Board : public vdhw::PciDevice
{
  public:
    static constexpr std::uint16_t kPciVendorId = 0x1F47;
    static constexpr std::uint16_t kPciDeviceId = 0x0470;
    static constexpr std::uint64_t kBar0Size = 0x1000;
    static constexpr std::int64_t kRateWindowNs = 100'000'000; // rate meters: 0.1 s gates

    explicit Board(const BoardConfig& config, std::shared_ptr<Clock> clock = nullptr);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // vdhw::PciDevice
    std::uint16_t vendorId() const override { return kPciVendorId; }
    std::uint16_t deviceId() const override { return kPciDeviceId; }
    std::uint64_t barSize(int bar) const override { return bar == 0 ? kBar0Size : 0; }
    std::uint64_t mmioRead(int bar, std::uint64_t offset, unsigned size) override;
    void mmioWrite(int bar, std::uint64_t offset, std::uint64_t value, unsigned size) override;
    void attach(vdhw::PciBusHost* host) override;

    // Byte-range register access (the USB transport moves up to 128 bytes at once).
    void readBytes(std::uint32_t offset, void* out, std::uint32_t count);
    void writeBytes(std::uint32_t offset, const void* data, std::uint32_t count);
    std::uint32_t read32(std::uint32_t offset) { return static_cast<std::uint32_t>(mmioRead(0, offset, 4)); }
    void write32(std::uint32_t offset, std::uint32_t v) { mmioWrite(0, offset, v, 4); }
    std::uint8_t read8(std::uint32_t offset) { return static_cast<std::uint8_t>(mmioRead(0, offset, 1)); }
    void write8(std::uint32_t offset, std::uint8_t v) { mmioWrite(0, offset, v, 1); }

    // Takes up to `max` records out of the FIFO (the USB unit's FIFO reads).
    std::uint32_t takeRecords(std::uint32_t* out, std::uint32_t max);
    // Records in the FIFO now (after generating up to now).
    std::uint32_t fifoRecords();
    std::uint32_t fifoCapacity() const { return fifo_.capacity(); }

    const BoardConfig& config() const { return cfg_; }
    Clock& clock() { return *clock_; }
    std::uint32_t flashPageCount() const { return pageCount_; }
    // The source that feeds the inputs (tests look at its settings).
    std::int64_t deadTimePs(int channel);

    // Run-time fault switch: status error bits (7..15, 21..24) forced into the
    // status word from now on, besides the configured ones; 0 switches it off.
    void setStatusFault(std::uint32_t bits) { statusFault_.store(bits, std::memory_order_relaxed); }
    // Records offered to the FIFO since the board was made, and those of them
    // that found it full (read-only counters for tests).
    std::uint64_t recordsProduced() const { return produced_.load(std::memory_order_relaxed); }
    std::uint64_t recordsDropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Generation done inside register accesses on the real clock, where the
    // generation thread should do it: how many accesses generated and the time they spent.
    struct AccessCatchUp {
        std::uint64_t accesses = 0;
        std::uint64_t ns = 0;
    };
    AccessCatchUp accessCatchUp() const
    {
        return {catchUpAccesses_.load(std::memory_order_relaxed), catchUpNs_.load(std::memory_order_relaxed)};
    }
    // Run-time light control: the sample's signal rate (per second) from the next
    // run start on, as when a monochromator in front of the detector moves between runs.
    void setCountRateHz(double hz) { pendingRateHz_.store(hz, std::memory_order_relaxed); }

  private:
    struct PendingCommand {
        bool active = false;
        std::int64_t doneNs = 0;
        std::uint32_t errorBits = 0;
    };

    std::uint32_t readWord(std::uint32_t offset);
    void writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t byteMask);
    // Generates up to now, or up to untilNs when that is earlier (at most
    // maxStepNs of it); true when it stopped short of that.
    bool advance(std::int64_t maxStepNs = std::numeric_limits<std::int64_t>::max(),
                 std::int64_t untilNs = std::numeric_limits<std::int64_t>::max());
    bool advanceForAccess(std::int64_t untilNs = std::numeric_limits<std::int64_t>::max());
    void advanceRunTo(std::int64_t limitNs);
    void startRun();
    void stopRun();
    void resetFifo();
    void applySettings();
    void issueCommand(CommandKind kind, double latencyMs);
    void flashCommand(std::uint32_t value);
    std::uint32_t statusWord();
    std::uint32_t fifoLevelWord();
    std::uint32_t measTimeWord();
    std::uint32_t rateWord(int which);
    std::uint64_t syncPeriodCount() const;
    std::uint8_t reg8(std::uint32_t offset) const
    {
        return static_cast<std::uint8_t>(regs_[offset / 4] >> (8 * (offset & 3)));
    }
    std::int64_t basePs() const;
    std::int64_t offsetPs(std::uint32_t regValue) const;
    bool inputFires(std::uint32_t triggerReg, int edgeBit) const;
    void dmaStartLocked();
    void dmaResetLocked();
    void dmaWorker();
    bool dmaRunnable() const;
    bool dmaBurst(std::unique_lock<std::mutex>& lk, std::vector<std::uint32_t>& buf);
    void runStartedTransfer(std::unique_lock<std::mutex>& lk);
    void generationWorker();
    void updateIrq();
    // Takes a run of generated records into the FIFO under mu_.
    void pushRecords(const std::uint32_t* r, std::size_t n);
    static bool dmaEngineOnly(std::uint32_t offset, std::uint32_t count, const std::uint8_t* writeData);

    // Two locks, taken in this order: genMu_ serialises the generation (the
    // source, the encoder, the run and the rate meters) and every register but
    // the DMA engine's (on the real clock the status and the FIFO level may
    // skip it while the generation thread holds it); mu_ guards the FIFO, the
    // register file and the DMA engine and is held only briefly, so that
    // moving records to the bus and the driver's DMA register accesses never
    // wait for a generation.
    BoardConfig cfg_;
    std::shared_ptr<Clock> clock_;
    bool realTime_ = false; // the steady clock: generation also runs in the background
    std::mutex genMu_;
    // Accesses waiting for genMu_: the generation thread lets them in between its slices.
    std::atomic<int> accessWaiting_{0};
    void lockForAccess(std::unique_lock<std::mutex>& gen);
    mutable std::mutex mu_;
    std::array<std::uint32_t, kBar0Size / 4> regs_{};
    std::uint32_t pageCount_ = 16384;
    std::map<std::uint32_t, std::array<std::uint8_t, 256>> flash_; // pages not listed are erased
    PendingCommand command_;
    std::uint32_t commandStatus_ = 0;
    int timingMode_ = 0;
    std::int64_t initBusyUntilNs_ = 0;

    // Acquisition.
    PhotonSource source_;
    RecordEncoder encoder_;
    Fifo fifo_;
    bool running_ = false; // measurement active
    bool acqOver_ = false; // the timer ran out
    bool fifoFullSeen_ = false;
    std::uint64_t runCount_ = 0;
    int measControl_ = 0;
    std::int64_t runStartNs_ = 0, runEndNs_ = 0, runStoppedNs_ = 0;
    std::int64_t genNs_ = 0; // clock time generated up to, in a run
    bool runEverStarted_ = false;
    std::uint32_t acqTimeUnits_ = 0; // 0.1 ms
    std::array<std::uint64_t, 2> countsAtBoundary_{0, 0};
    struct WindowCounts {
        std::int64_t index = -1;
        std::array<std::uint64_t, 2> counts{0, 0};
    };
    std::array<WindowCounts, 4> windows_{};
    std::int64_t latestGate_ = -1; // the newest gate of this run in windows_ (mu_)
    std::array<int, 2> deadCode_{0, 0};
    // The meters' rates between runs, measured for the inputs and dead times they were
    // measured with (mu_).
    struct IdleRates {
        bool valid = false;
        std::array<std::int64_t, 2> deadPs{0, 0};
        std::array<bool, 2> live{false, false};
        std::array<double, 2> perSecond{0, 0};
    } idleRates_;
    double idleRate(int channel);
    // While a run is active, this thread keeps the FIFO up to "now", so that a
    // register access finds little left to generate (genMu_).
    std::thread genWorker_;
    std::atomic<bool> genThreadRuns_{false}; // genWorker_ started and not told to stop
    std::condition_variable genCv_;
    bool stopGen_ = false;

    std::atomic<std::uint32_t> statusFault_{0};
    std::atomic<double> pendingRateHz_{-1}; // negative: no change asked
    std::atomic<std::uint64_t> produced_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> catchUpAccesses_{0};
    std::atomic<std::uint64_t> catchUpNs_{0};

    // DMA engine.
    vdhw::PciBusHost* host_ = nullptr;
    std::uint32_t dmaStatus_ = 0;
    std::uint64_t dmaCursor_ = 0;
    std::uint64_t dmaRemainingWords_ = 0;
    std::uint64_t dmaSeq_ = 0;
    bool dmaWantsData_ = false; // the engine's thread waits for the FIFO to fill
    bool dmaPumping_ = false;   // a starting thread moves the transfer (runStartedTransfer)
    std::vector<std::uint32_t> pumpBuf_;
    static constexpr std::size_t kDmaBurstWords = 1u << 15;
    bool stopWorker_ = false;
    std::thread worker_;
    std::condition_variable workerCv_;
    std::mutex irqMu_;
    bool irqReported_ = false;
};

} // namespace vdsim
