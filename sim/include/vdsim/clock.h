#pragma once
// Time as the simulated board sees it. The board asks its clock for "now" and
// generates everything lazily up to that moment; tests use a manual clock so
// that a run advances exactly as far as they say.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vdsim
{

class Clock
{
  public:
    virtual ~Clock() = default;
    // Nanoseconds since an arbitrary origin; never decreases.
    virtual std::int64_t nowNs() const = 0;
};

class SteadyClock : public Clock
{
  public:
    std::int64_t nowNs() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                    origin_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

class ManualClock : public Clock
{
  public:
    std::int64_t nowNs() const override { return now_.load(); }
    void advanceNs(std::int64_t ns) { now_.fetch_add(ns); }
    void advanceMs(double ms) { now_.fetch_add(static_cast<std::int64_t>(ms * 1e6)); }

  private:
    std::atomic<std::int64_t> now_{0};
};

} // namespace vdsim
