#pragma once
// Where a DMA transfer's time goes, seen from the bus: a device that passes
// everything to the tests' board and notes when each chunk is started, when
// its completion raises the line and when the ISR acknowledges it. With the
// caller's own times around the request this splits a transfer into its
// stages. Only the benchmark plugs it in; the driver and host are unchanged.
#include "vdhw/pci.h"
#include "vdk_testing/test_board.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/resource.h>

namespace vdbench
{

inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process's voluntary context switches: each is a thread going to sleep, so
// their growth per transfer counts the wake-ups the transfer needed.
inline std::int64_t VoluntarySwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

class StageClock : public vdhw::PciDevice, public vdhw::PciBusHost
{
  public:
    struct Marks {
        std::vector<std::int64_t> starts, raises, acks;
    };

    explicit StageClock(std::shared_ptr<vdk_testing::TestBoard> board) : board_(std::move(board)) {}

    std::uint16_t vendorId() const override { return board_->vendorId(); }
    std::uint16_t deviceId() const override { return board_->deviceId(); }
    std::uint64_t barSize(int bar) const override { return board_->barSize(bar); }
    std::uint64_t mmioRead(int bar, std::uint64_t offset, unsigned size) override
    {
        return board_->mmioRead(bar, offset, size);
    }
    void mmioWrite(int bar, std::uint64_t offset, std::uint64_t value, unsigned size) override
    {
        if (bar == 0 && offset == 0x04 && size == 4) {
            // 1 starts a chunk; the acknowledgement bit is the ISR's first write.
            if (value == 1) mark(&Marks::starts);
            else if (value & 0x80) mark(&Marks::acks);
        }
        board_->mmioWrite(bar, offset, value, size);
    }
    void attach(vdhw::PciBusHost* host) override
    {
        // Plugged: the bus first, so the board's first report finds it; pulled: the board's
        // last report (its line dropped) still reaches the bus.
        if (host) bus_ = host;
        board_->attach(host ? this : nullptr);
        if (!host) bus_ = nullptr;
    }

    bool dmaWrite(std::uint64_t busAddress, const void* data, std::size_t length) override
    {
        return bus_->dmaWrite(busAddress, data, length);
    }
    void setIrqLevel(bool asserted) override
    {
        if (asserted) mark(&Marks::raises);
        bus_->setIrqLevel(asserted);
    }

    // The marks since the last call; the request's completion orders them before the caller.
    Marks take()
    {
        std::lock_guard lock(m_);
        Marks out = std::move(marks_);
        marks_ = {};
        return out;
    }

  private:
    void mark(std::vector<std::int64_t> Marks::*which)
    {
        const std::int64_t t = NowNs();
        std::lock_guard lock(m_);
        (marks_.*which).push_back(t);
    }

    std::shared_ptr<vdk_testing::TestBoard> board_;
    vdhw::PciBusHost* bus_ = nullptr;
    std::mutex m_;
    Marks marks_;
};

// Sums of one transfer's stages, in nanoseconds.
struct StageSums {
    double submit = 0;      // request sent to the first chunk's start (I/O manager, queue, StartIo, adapter)
    double dma = 0;         // the board moving the chunks (start to the line's rise)
    double firstIrq = 0;    // the first chunk's rise to its ISR: the interrupt thread waking
    double laterIrqs = 0;   // the same for the following chunks
    double dpc = 0;         // each ISR to the next chunk's start (DPC, flush, map, program)
    double completion = 0;  // the last ISR to the caller holding the result
    std::int64_t transfers = 0;
    std::int64_t skipped = 0; // transfers whose marks did not pair up

    void add(std::int64_t sent, std::int64_t done, const StageClock::Marks& m)
    {
        const std::size_t n = m.starts.size();
        if (n == 0 || m.raises.size() != n || m.acks.size() != n) {
            ++skipped;
            return;
        }
        submit += double(m.starts[0] - sent);
        for (std::size_t k = 0; k < n; ++k) {
            dma += double(m.raises[k] - m.starts[k]);
            (k == 0 ? firstIrq : laterIrqs) += double(m.acks[k] - m.raises[k]);
            if (k + 1 < n) dpc += double(m.starts[k + 1] - m.acks[k]);
        }
        completion += double(done - m.acks[n - 1]);
        ++transfers;
    }
};

} // namespace vdbench
