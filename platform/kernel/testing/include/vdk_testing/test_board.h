#pragma once
// A small board model for kernel host and driver tests: a register file, a
// FIFO of counting words, a DMA engine with the board's registers, and an
// interrupt line; with the faults the tests need. The line is level-triggered:
// asserted while bit 8 (a completed transfer) is set, or while a neighbour on
// the shared line holds it (raiseLine).
#include "vdhw/pci.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vdk_testing
{

class TestBoard : public vdhw::PciDevice
{
  public:
    struct Chunk {
        std::uint32_t address, blockWords, blockCount;
    };
    enum class Dma {
        Complete, // completes at once: data written, bit 8 set, line raised
        Never,    // accepts the start and never completes
        Manual,   // completes when completeDma() is called
    };

    static constexpr std::uint64_t kBarSize = 0x1000;

    // Faults
    Dma dma = Dma::Complete;
    int completeBeforeNever = -1; // with Never: this many chunks still complete first
    int doneSurvivesAcks = 0;     // bit 8 of a completion stays set through this many acknowledgements
    bool vanishOnStart = false;   // reads all ones from the start command on, after a last pulse of the line

    explicit TestBoard(std::uint32_t burstCode = 7, std::uint64_t serial = 0x3635343332315856ull)
    {
        regs_[0x40] = burstCode << 8;
        regs_[0x140] = std::uint32_t(serial);
        regs_[0x144] = std::uint32_t(serial >> 32);
    }

    std::uint16_t vendorId() const override { return 0x1A2B; }
    std::uint16_t deviceId() const override { return 0x0470; }
    std::uint64_t barSize(int bar) const override { return bar == 0 ? kBarSize : 0; }

    std::uint64_t mmioRead(int bar, std::uint64_t offset, unsigned size) override
    {
        std::unique_lock lock(m_);
        if (holdAt_ && offset == *holdAt_) { // a slow register: the bus waits, the board's lock is free
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holdAt_; });
            held_ = false;
        }
        if (gone_ || bar != 0) return ~0ull >> (64 - 8 * size);
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= std::uint64_t(byteAt(offset + i)) << (8 * i);
        return v;
    }

    void mmioWrite(int bar, std::uint64_t offset, std::uint64_t value, unsigned size) override
    {
        if (bar != 0) return;
        std::unique_lock lock(m_);
        if (gone_) return;
        writes_.push_back({std::uint32_t(offset), std::uint32_t(value)});
        if (offset == 0x00 && size == 4) {
            if (value == 1) ++resetPulses_;
            return;
        }
        if (offset == 0x04 && size == 4) {
            if (value & 0x80) { // acknowledge
                if (acksLeft_ > 0)
                    --acksLeft_;
                else
                    regs_[0x04] &= ~0x100u;
                report();
                return;
            }
            if (value == 1) {
                start(lock);
                return;
            }
            return;
        }
        for (unsigned i = 0; i < size; ++i)
            setByte(offset + i, std::uint8_t(value >> (8 * i)));
    }

    void attach(vdhw::PciBusHost* host) override
    {
        std::lock_guard lock(m_);
        if (!host && host_) host_->setIrqLevel(false);
        host_ = host;
        reported_ = false;
    }

    // Completes a chunk held back in Manual mode.
    void completeDma()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return pending_; });
        finish(lock);
    }
    // A neighbour on the shared line raises and lowers it: no transfer behind it.
    void raiseLine()
    {
        std::lock_guard lock(m_);
        shared_ = true;
        report();
    }
    void lowerLine()
    {
        std::lock_guard lock(m_);
        shared_ = false;
        report();
    }
    // Reads of the register at `offset` wait until releaseReads().
    void holdReadsAt(std::uint32_t offset)
    {
        std::lock_guard lock(m_);
        holdAt_ = offset;
    }
    bool waitHeldRead(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return held_; });
    }
    void releaseReads()
    {
        std::lock_guard lock(m_);
        holdAt_.reset();
        cv_.notify_all();
    }
    // A completion that no transfer of the driver's asked for.
    void spuriousDone()
    {
        std::lock_guard lock(m_);
        regs_[0x04] |= 0x100;
        report();
    }
    bool lineAsserted()
    {
        std::lock_guard lock(m_);
        return reported_;
    }
    // Waits until `n` start commands were seen.
    bool waitStarts(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return chunks_.size() >= n; });
    }
    std::vector<Chunk> chunks()
    {
        std::lock_guard lock(m_);
        return chunks_;
    }
    std::uint32_t reg(std::uint32_t offset)
    {
        std::lock_guard lock(m_);
        return regs_[offset];
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes()
    {
        std::lock_guard lock(m_);
        return writes_;
    }
    int resetPulses()
    {
        std::lock_guard lock(m_);
        return resetPulses_;
    }
    bool dmaFailed()
    {
        std::lock_guard lock(m_);
        return masterAbort_;
    }
    // The words the FIFO has given out so far count up from 0.
    std::uint32_t wordsGiven()
    {
        std::lock_guard lock(m_);
        return next_;
    }

  private:
    std::uint8_t byteAt(std::uint64_t offset)
    {
        auto it = regs_.find(std::uint32_t(offset & ~3ull));
        return it == regs_.end() ? 0 : std::uint8_t(it->second >> (8 * (offset & 3)));
    }
    void setByte(std::uint64_t offset, std::uint8_t b)
    {
        std::uint32_t& r = regs_[std::uint32_t(offset & ~3ull)];
        unsigned shift = 8 * unsigned(offset & 3);
        r = (r & ~(0xFFu << shift)) | (std::uint32_t(b) << shift);
    }
    // Tells the host the line's level when it changed.
    void report()
    {
        bool level = shared_ || (!gone_ && (regs_[0x04] & 0x100));
        if (host_ && level != reported_) host_->setIrqLevel(level);
        reported_ = level;
    }
    void start(std::unique_lock<std::mutex>& lock)
    {
        chunks_.push_back({regs_[0x08], regs_[0x0C], regs_[0x10]});
        cv_.notify_all();
        regs_[0x04] &= ~0x100u; // a new transfer clears the last completion
        acksLeft_ = 0;
        report();
        if (vanishOnStart) {
            gone_ = true;
            if (host_) {
                host_->setIrqLevel(true);
                host_->setIrqLevel(false);
            }
            reported_ = false;
            return;
        }
        if (dma == Dma::Never && (completeBeforeNever < 0 || int(chunks_.size()) > completeBeforeNever))
            return;
        pending_ = true;
        if (dma == Dma::Manual) return;
        finish(lock);
    }
    void finish(std::unique_lock<std::mutex>& lock)
    {
        pending_ = false;
        std::uint64_t words = std::uint64_t(regs_[0x0C]) * regs_[0x10];
        std::vector<std::uint32_t>& data = scratch_; // kept: a fresh block per chunk costs page faults
        data.resize(words);
        // A local count: through the member, every store into data could alias it,
        // and the fill would run a word at a time.
        std::uint32_t next = next_;
        for (auto& w : data)
            w = next++;
        next_ = next;
        std::uint32_t address = regs_[0x08];
        vdhw::PciBusHost* host = host_;
        lock.unlock();
        bool ok = host && host->dmaWrite(address, data.data(), data.size() * 4);
        lock.lock();
        if (!ok) masterAbort_ = true;
        regs_[0x04] |= 0x100;
        acksLeft_ = doneSurvivesAcks;
        report();
    }

    std::mutex m_;
    std::condition_variable cv_;
    vdhw::PciBusHost* host_ = nullptr;
    std::map<std::uint32_t, std::uint32_t> regs_;
    std::vector<Chunk> chunks_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes_;
    int resetPulses_ = 0;
    bool pending_ = false;
    bool gone_ = false;
    bool shared_ = false;   // the neighbour's part of the line
    bool reported_ = false; // the level the host last heard
    std::optional<std::uint64_t> holdAt_;
    bool held_ = false;
    int acksLeft_ = 0;
    bool masterAbort_ = false;
    std::uint32_t next_ = 0;
    std::vector<std::uint32_t> scratch_;
};

} // namespace vdk_testing
