// The board's bus-master DMA engine: starting and resetting transfers, moving
// bursts from the FIFO to the bus, the interrupt line, the engine's thread, and
// attaching the board to a bus (which starts the board's threads).
#include "vdsim/board.h"

#include <algorithm>
#include <chrono>

namespace vdsim
{

// ---------------------------------------------------------------- DMA engine

void Board::dmaStartLocked()
{
    ++dmaSeq_;
    const std::uint64_t words =
        static_cast<std::uint64_t>(regs_[reg::kDmaBlockSize / 4]) * (regs_[reg::kDmaBlockCount / 4] & 0xFFFF);
    dmaCursor_ = regs_[reg::kDmaAddress / 4];
    dmaRemainingWords_ = words;
    dmaStatus_ &= ~(dma::kDone | dma::kMasterAbort);
    if (words == 0) {
        if (!cfg_.faults.dmaNeverCompletes) dmaStatus_ |= dma::kDone;
        return;
    }
    dmaStatus_ |= dma::kBusy;
}

void Board::dmaResetLocked()
{
    ++dmaSeq_;
    dmaStatus_ = 0;
    dmaRemainingWords_ = 0;
}

void Board::updateIrq()
{
    // Every caller reports the level it finds, one after the other, so that
    // each drop of the line reaches the host before the next completion can
    // raise it again: a drop folded into the next rise would leave the line
    // high without a new edge, and the host would not run the ISR for it.
    // Blocking here is safe: the host never runs the ISR inside setIrqLevel,
    // and no board lock is held on the way in.
    std::lock_guard<std::mutex> ilk(irqMu_);
    bool level;
    vdhw::PciBusHost* host;
    {
        std::lock_guard<std::mutex> lk(mu_);
        level = (dmaStatus_ & dma::kDone) != 0 && host_ != nullptr;
        host = host_;
    }
    if (host && level != irqReported_) {
        host->setIrqLevel(level);
        irqReported_ = level;
    }
}

// Moves one burst of the current transfer from the FIFO to the bus: what the
// FIFO holds, at most what buf takes. mu_ is held on entry and on return and
// dropped while the burst is on the bus. False when there was nothing to move.
bool Board::dmaBurst(std::unique_lock<std::mutex>& lk, std::vector<std::uint32_t>& buf)
{
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>({dmaRemainingWords_, fifo_.size(), buf.size()}));
    if (n == 0) return false;
    fifo_.pop(buf.data(), n);
    const std::uint64_t seq = dmaSeq_, address = dmaCursor_;
    vdhw::PciBusHost* host = host_;
    lk.unlock();
    const bool ok = host->dmaWrite(address, buf.data(), std::size_t{n} * 4);
    lk.lock();
    if (seq != dmaSeq_) return true; // reset while the burst was on the bus
    if (!ok) {
        dmaStatus_ = (dmaStatus_ & ~dma::kBusy) | dma::kMasterAbort;
        return true;
    }
    dmaCursor_ += std::uint64_t{n} * 4;
    dmaRemainingWords_ -= n;
    if (dmaRemainingWords_ == 0) {
        dmaStatus_ = (dmaStatus_ & ~dma::kBusy) | dma::kDone;
        lk.unlock();
        updateIrq();
        lk.lock();
    }
    return true;
}

bool Board::dmaRunnable() const
{
    return (dmaStatus_ & dma::kBusy) && !cfg_.faults.dmaNeverCompletes && host_ != nullptr;
}

// A transfer whose records are all in the FIFO when it starts runs at once, in
// the thread that started it, as a board's engine would move them within
// microseconds: handing it to the engine's thread would cost a wake-up per
// chunk, which a busy or virtualised machine can stretch to milliseconds.
void Board::runStartedTransfer(std::unique_lock<std::mutex>& lk)
{
    if (dmaPumping_ || !dmaRunnable() || fifo_.size() < dmaRemainingWords_) return;
    dmaPumping_ = true;
    if (pumpBuf_.empty()) pumpBuf_.resize(kDmaBurstWords);
    while (dmaRunnable() && dmaBurst(lk, pumpBuf_)) {
    }
    dmaPumping_ = false;
}

// The engine's thread moves the transfers that had to wait for records.
void Board::dmaWorker()
{
    std::vector<std::uint32_t> buf(kDmaBurstWords);
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopWorker_) {
        if (!dmaRunnable() || dmaPumping_) {
            workerCv_.wait(lk);
            continue;
        }
        if (!realTime_ && fifo_.size() < std::min<std::uint64_t>(dmaRemainingWords_, buf.size())) {
            // Short of data on the manual clock: bring the FIFO up to now.
            // The generation runs without mu_; the transfer may have been
            // reset meanwhile. On the real clock the generation thread does
            // this, and the engine waits for its records instead.
            lk.unlock();
            {
                std::lock_guard<std::mutex> gen(genMu_);
                advance();
            }
            lk.lock();
            if (!dmaRunnable() || dmaPumping_) continue;
        }
        if (!dmaBurst(lk, buf)) {
            // Waiting for the FIFO to fill; whoever generates wakes us, and on
            // its own the board looks again after a short while.
            dmaWantsData_ = true;
            workerCv_.wait_for(lk, std::chrono::microseconds(500));
            dmaWantsData_ = false;
        }
    }
}

void Board::attach(vdhw::PciBusHost* host)
{
    if (host) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (host_ == host) return;
            host_ = host;
            stopWorker_ = false;
        }
        {
            std::lock_guard<std::mutex> gen(genMu_);
            stopGen_ = false;
        }
        if (!worker_.joinable()) worker_ = std::thread([this] { dmaWorker(); });
        if (!genWorker_.joinable()) genWorker_ = std::thread([this] { generationWorker(); });
        genThreadRuns_.store(true, std::memory_order_relaxed);
        updateIrq();
        return;
    }
    {
        std::lock_guard<std::mutex> gen(genMu_);
        stopGen_ = true;
    }
    genThreadRuns_.store(false, std::memory_order_relaxed);
    genCv_.notify_all();
    if (genWorker_.joinable()) genWorker_.join();
    vdhw::PciBusHost* old;
    {
        std::lock_guard<std::mutex> lk(mu_);
        old = host_;
        stopWorker_ = true;
        dmaResetLocked();
    }
    workerCv_.notify_all();
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard<std::mutex> ilk(irqMu_); // the worker has ended; only mmio callers remain
        if (old && irqReported_) old->setIrqLevel(false);
        irqReported_ = false;
        std::lock_guard<std::mutex> lk(mu_);
        host_ = nullptr;
    }
}

} // namespace vdsim
