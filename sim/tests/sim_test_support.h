#pragma once
// Shared pieces of the simulator's tests: a board on a manual clock, and a
// small PCI bus of the tests' own for the DMA engine.
#include "vdhw/pci.h"
#include "vdsim/board.h"
#include "vdsim/clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vdsim::test
{

// Maximum-likelihood lifetime of an exponential truncated to [0, span], from
// the mean of the binned times (bin centres).
inline double TruncatedExponentialLifetime(double mean, double span)
{
    double lo = span * 1e-4, hi = span * 100;
    for (int i = 0; i < 200; ++i) {
        const double tau = 0.5 * (lo + hi);
        const double m = tau - span * std::exp(-span / tau) / (1 - std::exp(-span / tau));
        (m < mean ? lo : hi) = tau;
    }
    return 0.5 * (lo + hi);
}

class TestBus : public vdhw::PciBusHost
{
  public:
    explicit TestBus(std::uint64_t base = 0x10000000, std::size_t size = 1 << 20)
        : base_(base), mem_(size, 0xEE)
    {
    }

    bool dmaWrite(std::uint64_t address, const void* data, std::size_t length) override
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (refuse_ || address < base_ || address + length > base_ + mem_.size()) return false;
        std::memcpy(mem_.data() + (address - base_), data, length);
        bytesWritten_ += length;
        return true;
    }
    void setIrqLevel(bool asserted) override
    {
        std::lock_guard<std::mutex> lk(mu_);
        irq_ = asserted;
        if (asserted) ++raises_;
        cv_.notify_all();
    }
    // Waits (generously) for the line to reach `level`.
    bool waitIrq(bool level, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return irq_ == level; });
    }
    bool irq()
    {
        std::lock_guard<std::mutex> lk(mu_);
        return irq_;
    }
    int raises()
    {
        std::lock_guard<std::mutex> lk(mu_);
        return raises_;
    }
    void refuse(bool r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        refuse_ = r;
    }
    std::size_t bytesWritten()
    {
        std::lock_guard<std::mutex> lk(mu_);
        return bytesWritten_;
    }
    std::uint32_t word(std::uint64_t address)
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::uint32_t w;
        std::memcpy(&w, mem_.data() + (address - base_), 4);
        return w;
    }
    std::uint64_t base() const { return base_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t base_;
    std::vector<std::uint8_t> mem_;
    bool irq_ = false;
    bool refuse_ = false;
    int raises_ = 0;
    std::size_t bytesWritten_ = 0;
};

// A configuration without dark counts and with one decay, for exact checks.
inline BoardConfig QuietBoard()
{
    BoardConfig c;
    c.sample.darkRateHz = {0, 0};
    return c;
}

// Starts a run with no acquisition time in `mode` (the mode register) on any clock.
inline void StartOpenEndedRun(Board& b, std::uint8_t mode)
{
    b.write8(reg::kMode, mode);
    b.write8(reg::kRunControl, 0);
    b.write32(reg::kControl, 2);
    b.write32(reg::kControl, 0);
    b.write32(reg::kMeasTime, 0);
    b.write8(reg::kRunControl, 1);
}

struct BoardRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<Board> board;

    explicit BoardRig(const BoardConfig& c = BoardConfig{}) : board(std::make_unique<Board>(c, clock)) {}

    // A command as the library runs it: clear, write, then the status once done.
    std::uint32_t command(std::uint32_t reg, std::uint32_t value, double waitMs = 100)
    {
        board->write32(reg::kCommandStatus, 0);
        board->write32(reg, value);
        clock->advanceMs(waitMs);
        return board->read32(reg::kCommandStatus);
    }
    // Sets the mode register and starts a run (measurement control 0).
    void start(std::uint8_t mode, std::uint32_t acqMs)
    {
        board->write8(reg::kMode, mode);
        board->write8(reg::kRunControl, 0);
        board->write32(reg::kControl, 2);
        board->write32(reg::kControl, 0);
        board->write32(reg::kMeasTime, acqMs * 10);
        board->write8(reg::kRunControl, 1);
    }
    // Drains the FIFO while the clock runs on, in steps of `stepMs`.
    std::vector<std::uint32_t> collect(double totalMs, double stepMs = 10)
    {
        std::vector<std::uint32_t> out;
        std::vector<std::uint32_t> buf(1 << 16);
        for (double t = 0; t < totalMs; t += stepMs) {
            clock->advanceMs(stepMs);
            for (;;) {
                const std::uint32_t n =
                    board->takeRecords(buf.data(), static_cast<std::uint32_t>(buf.size()));
                out.insert(out.end(), buf.begin(), buf.begin() + n);
                if (n < buf.size()) break;
            }
        }
        return out;
    }
};

} // namespace vdsim::test
