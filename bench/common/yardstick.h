#pragma once
// Yardsticks measured in the same run as a benchmark, so that results are
// compared as ratios rather than raw times on whatever machine runs them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vdbench {

// Memory bandwidth of a plain memcpy of `bytes` (default 64 MiB), in bytes per second.
inline double MemcpyBytesPerSecond(std::size_t bytes = 64u << 20, int rounds = 5)
{
    std::vector<std::uint8_t> a(bytes, 1), b(bytes, 0);
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0 && bytes / s > best) best = bytes / s;
    }
    return best;
}

// The yardstick, measured once per run.
inline double MemcpyYardstick()
{
    static const double bw = MemcpyBytesPerSecond();
    return bw;
}

// Reports the yardstick as a counter of the benchmark state.
inline void AddMemcpyYardstick(benchmark::State& state)
{
    state.counters["memcpy_GBps"] = MemcpyYardstick() / 1e9;
}

} // namespace vdbench
