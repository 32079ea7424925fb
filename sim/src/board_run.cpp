// The board's run control: starting and stopping a run, generating its records up to
// "now" into the FIFO, and the generation thread that does so on the real clock.
#include "vdsim/board.h"

#include "board_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace vdsim
{

namespace
{

using board_detail::kForever;

// The first edge of the external gate input of the wanted direction at or
// after `afterNs` (edges counted from `baseNs`; even-numbered ones rise), or
// kForever when the description has none.
std::int64_t GateEdgeNs(const std::vector<double>& edgesMs, std::int64_t baseNs, std::int64_t afterNs,
                        bool rising)
{
    for (std::size_t i = 0; i < edgesMs.size(); ++i) {
        const std::int64_t t = baseNs + std::llround(edgesMs[i] * 1e6);
        if ((i % 2 == 0) == rising && t >= afterNs) return t;
    }
    return kForever;
}

// The work a register access puts into generating a run itself on the real clock, in
// slices of the run.
constexpr auto kAccessBudget = std::chrono::milliseconds(5);
constexpr std::int64_t kAccessSliceNs = 200'000;

} // namespace

// ---------------------------------------------------------------- acquisition

bool Board::advance(std::int64_t maxStepNs, std::int64_t untilNs)
{
    if (!running_) return false;
    const std::int64_t now = clock_->nowNs();
    const std::int64_t whole = std::min(now, runEndNs_);
    const std::int64_t limit = std::min(whole, untilNs);
    advanceRunTo(limit - genNs_ > maxStepNs ? genNs_ + maxStepNs : limit);
    if (genNs_ < limit) return true;
    if (genNs_ < whole) return false; // what the caller needs is there; the run goes on
    if (now >= runEndNs_) {
        std::lock_guard<std::mutex> lk(mu_); // the status word reads these under mu_ alone
        running_ = false;
        acqOver_ = true;
        runStoppedNs_ = runEndNs_;
    }
    return false;
}

// Runs under genMu_ without mu_: the encoder hands over its records in runs,
// and mu_ is taken once per run.
void Board::advanceRunTo(std::int64_t limitNs)
{
    auto push = [this](const std::uint32_t* r, std::size_t n) { pushRecords(r, n); };
    while (genNs_ < limitNs) {
        // A full FIFO that nobody drains would only drop what comes: skip the
        // whole gates in between instead of generating them (the rate meters
        // fall back to their statistics there).
        if (limitNs - genNs_ > 2 * kRateWindowNs) {
            const std::int64_t to = limitNs / kRateWindowNs * kRateWindowNs;
            std::lock_guard<std::mutex> lk(mu_);
            if (fifo_.full() && to > genNs_) {
                encoder_.skipTo((to - runStartNs_) * 1000);
                countsAtBoundary_ = encoder_.counts();
                fifo_.noteDropped(1);
                genNs_ = to;
                continue;
            }
        }
        // Generate window by window so the rate meters see each 0.1 s gate.
        const std::int64_t boundary = (genNs_ / kRateWindowNs + 1) * kRateWindowNs;
        const std::int64_t target = std::min(boundary, limitNs);
        encoder_.generateUntil((target - runStartNs_) * 1000, push);
        if (target == boundary) {
            const std::int64_t index = boundary / kRateWindowNs - 1;
            const auto& counts = encoder_.counts();
            if (index * kRateWindowNs >= runStartNs_) {
                // Under mu_: the meters are read without genMu_ on the real clock.
                std::lock_guard<std::mutex> lk(mu_);
                windows_[index & 3] = {index,
                                       {counts[0] - countsAtBoundary_[0], counts[1] - countsAtBoundary_[1]}};
                latestGate_ = index;
            }
            countsAtBoundary_ = counts;
        }
        genNs_ = target;
    }
}

void Board::pushRecords(const std::uint32_t* r, std::size_t n)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lk(mu_);
        const std::uint64_t lostBefore = fifo_.dropped();
        fifo_.push(r, n);
        produced_.fetch_add(n, std::memory_order_relaxed);
        dropped_.fetch_add(fifo_.dropped() - lostBefore, std::memory_order_relaxed);
        if (fifo_.full()) fifoFullSeen_ = true;
        wake = dmaWantsData_;
    }
    if (wake) workerCv_.notify_all();
}

void Board::startRun()
{
    const std::int64_t now = clock_->nowNs();
    ++runCount_;
    const double rate = pendingRateHz_.exchange(-1, std::memory_order_relaxed);
    if (rate >= 0) source_.setCountRateHz(std::min(rate, 1e9));
    source_.restart(Rng::mix(cfg_.sample.seed, runCount_));
    encoder_.restart();
    applySettings();
    running_ = true;
    acqOver_ = false;
    runEverStarted_ = true;
    runStartNs_ = genNs_ = now;
    countsAtBoundary_ = {0, 0};
    latestGate_ = -1;
    measControl_ = (reg8(reg::kRunControl) >> 1) & 7;
    acqTimeUnits_ = regs_[reg::kMeasTime / 4];
    // With a gate input described, controls other than 0 are gated from
    // outside: the run becomes active at the start edge of the gate input
    // (bit 4: 1 rising, 0 falling); controls 4..6 end at the next stop edge
    // (bit 5), the others after the acquisition time counted from the start
    // edge. No such edge: the run waits for ever. Without one they start at once.
    const bool gated = measControl_ != 0 && !cfg_.sample.gateEdgesMs.empty();
    if (gated) {
        const std::uint8_t rc = reg8(reg::kRunControl);
        runStartNs_ = genNs_ = GateEdgeNs(cfg_.sample.gateEdgesMs, now, now, rc >> 4 & 1);
    }
    const std::int64_t start = runStartNs_;
    // An acquisition time of 0 sets no limit: the run lasts until it is stopped.
    const bool timed = measControl_ <= 3 && acqTimeUnits_ > 0 && start != kForever;
    runEndNs_ = timed ? start + static_cast<std::int64_t>(acqTimeUnits_) * 100000 : kForever;
    if (gated && measControl_ >= 4 && start != kForever)
        runEndNs_ = GateEdgeNs(cfg_.sample.gateEdgesMs, now, start + 1, reg8(reg::kRunControl) >> 5 & 1);
    genCv_.notify_all();
}

void Board::stopRun()
{
    if (!running_) return;
    running_ = false;
    runStoppedNs_ = clock_->nowNs();
    // The run ends where the generation got to: what it had not made by then never
    // existed, and nothing was lost at the input, so the events-dropped bit is left alone.
}

void Board::lockForAccess(std::unique_lock<std::mutex>& gen)
{
    // An access that waits already goes first: a thread that accesses in a loop would
    // otherwise take the lock back each time before the waiting one wakes.
    while (accessWaiting_.load(std::memory_order_relaxed) > 0)
        std::this_thread::yield();
    accessWaiting_.fetch_add(1, std::memory_order_relaxed);
    gen.lock();
    accessWaiting_.fetch_sub(1, std::memory_order_relaxed);
}

bool Board::advanceForAccess(std::int64_t untilNs)
{
    // On the real clock the generation thread makes a run's records; an access adds a few
    // milliseconds of work of its own at most. Offered more light than it can make in real
    // time, the generator falls behind, and an access that caught up all the way would hold
    // the accesses (the transfers among them) for as long as that takes while the FIFO fills.
    if (!realTime_) return advance(std::numeric_limits<std::int64_t>::max(), untilNs);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t genBefore = genNs_;
    bool behind;
    auto now = start;
    do {
        behind = advance(kAccessSliceNs, untilNs);
        now = std::chrono::steady_clock::now();
    } while (behind && now < start + kAccessBudget);
    if (genNs_ != genBefore) {
        catchUpAccesses_.fetch_add(1, std::memory_order_relaxed);
        catchUpNs_.fetch_add(static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count()),
                             std::memory_order_relaxed);
    }
    return behind;
}

void Board::resetFifo()
{
    if (cfg_.faults.fifoNeverEmpties) {
        // Stale records that no reset removes.
        while (fifo_.size() < 256)
            fifo_.push(0);
        return;
    }
    fifo_.clear();
    fifoFullSeen_ = false;
}

// ---------------------------------------------------------------- generation thread

void Board::generationWorker()
{
    // At the top rate the generation takes most of a core: here it runs
    // beside the transfers instead of inside the register accesses. It works
    // in short slices and lets go of genMu_ between them, so that a register
    // access waits for one slice at most and then finds little left to do.
    constexpr auto kPeriod = std::chrono::microseconds(200);
    constexpr std::int64_t kSliceNs = 200'000;
    std::unique_lock<std::mutex> gen(genMu_);
    while (!stopGen_) {
        if (!running_) {
            genCv_.wait(gen);
            continue;
        }
        if (advance(kSliceNs)) {
            gen.unlock();
            // A lock handed straight back would keep a waiting access out for as long as
            // the generator is behind.
            do
                std::this_thread::yield();
            while (accessWaiting_.load(std::memory_order_relaxed) > 0);
            gen.lock();
        } else {
            genCv_.wait_for(gen, kPeriod);
        }
    }
}

} // namespace vdsim
