#pragma once
// What the correlator's pieces share: the engine's state (one per process), the pool of
// helper threads and the counting kernels. Private to src/rtcorr.
#include "vdcore/rtcorr.h"

#include "corr_common.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The engine keeps, per trigger route and lag boundary j, the sum over used triggers i of the
// number of partner photons between i and the boundary's pointer (first photon later than
// lag[j] after i). The sums of bin j are the differences of neighbouring boundaries, which
// equal the sliding-window sums photon for photon. Each boundary depends on nothing but its
// own pointer, so the triggers of one block can be cut into runs that threads take in turn.

namespace rtcorr::engine
{

constexpr std::uint64_t kMask = kRtCorrRing - 1;

struct Outputs {
    double* lagTimes = nullptr;
    double* g[4] = {}; // AA, AB, BB, BA
    double* startTime = nullptr;
    double* span = nullptr;
    std::uint64_t* countA = nullptr;
    std::uint64_t* countB = nullptr;
    int* trace = nullptr;
    int traceLen = 0;
    const int* traceMask = nullptr;
    int* traceTotal = nullptr;
};

// Helper threads kept for the life of the process: starting a dozen threads for every block
// costs more than handing them the block's work.
class Pool
{
  public:
    ~Pool();
    // Runs job(0) on this thread and job(1..) on up to helpers pooled threads (fewer when no
    // more can be started); returns when all have finished.
    void Run(int helpers, const std::function<void(int)>& job);

  private:
    void Loop(int slot);

    std::mutex m_m;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(int)>* m_job = nullptr;
    int m_helpers = 0, m_pending = 0;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
};

struct Engine {
    std::mutex api; // one setup or feed at a time
    std::mutex out; // the caller's outputs against the hold
    std::atomic<int> resetRequested{0};
    int hold = 0;
    std::thread compute;
    int threads = 0;
    Pool pool;

    // configuration
    bool configured = false;
    int flags = 0, format = 3;
    std::uint32_t divisor = 1;
    double resolution = 0;
    std::uint32_t maskA = 0, maskB = 0;
    Outputs o;
    std::vector<std::uint32_t> lag;
    std::vector<double> lagTime;

    // ring: time, and the running counts of A and B photons before each entry
    std::uint64_t* time = nullptr;
    std::uint64_t lastDecrease = 0;  // last photon earlier than the one before it
    std::uint64_t* prefix = nullptr; // low half A count, high half B count, both modulo 2^32
    std::uint32_t cumA = 0, cumB = 0;
    std::uint64_t count = 0, start = 0;
    rtcorr::Clock clock;
    std::uint64_t offset = 0;
    std::uint64_t skipped = 0; // ring units whose triggers an overrun dropped
    // What a computation reads of the decoder's state, taken when it starts: the next block
    // is decoded while it runs, into ring entries it does not read.
    struct Snap {
        std::uint64_t cnt, current, lastDecrease, offset, skipped;
    } snap{};
    std::uint64_t launchStart = 0; // the processing start when the running computation began
    int overruns = 0;

    // per trigger route (0 A, 1 B)
    std::uint64_t n[2] = {};
    std::vector<std::uint64_t> ptr[2];
    std::vector<std::uint64_t> sumA[2], sumB[2]; // per boundary, of the running computation
    // Per bin: the sums of A and B partners, and the triggers counted.
    std::vector<std::uint64_t> binA[2], binB[2], binN[2];
    // Boundaries in use. When the ring cannot hold a trigger's future up to the largest lag,
    // an overrun cuts this down to the lags it can hold, so that correlating goes on; it
    // grows back while the ring has room, and a reset restores it.
    int inUse = 0;

    // scratch of the in-order path
    // The in-order segment: times from its start, biased by 2^31 so that signed compares
    // order them; and the A photons before each entry | the B photons before it << 32.
    std::vector<std::int32_t> segT;
    std::vector<std::uint64_t> segAB;
    bool segValid = false;
    std::uint64_t segBaseTime = 0, segBaseCounts = 0;
    std::uint64_t segFirst = 0, segEnd = 0, segAfter = 0; // photon indices of the segment
    std::size_t segOff = 0;                               // vector index of photon segFirst
    std::size_t pendAt = 0, pendAdd = 0;                  // new entries still to copy in
    std::uint64_t pendFrom = 0;
    std::vector<std::uint8_t> firstBoundary; // per time difference below the pairs' reach
    std::vector<std::uint64_t> partial;      // per run of photons, the sums of its triggers
    std::uint64_t fastCount[2] = {};

    // trace
    std::vector<int> bins;
    int open = 0;
    std::uint64_t binWidth = 1, nextBoundary = 1;
    std::uint32_t traceBits = 0;

    ~Engine()
    {
        if (compute.joinable()) compute.join();
        delete[] time;
        delete[] prefix;
    }
    void Join()
    {
        if (compute.joinable()) compute.join();
    }
    void ReadTraceMask()
    {
        traceBits = o.traceMask ? static_cast<std::uint32_t>(*o.traceMask) : 0u;
        if (format == 0) traceBits >>= 1;
    }
    void ClearSums()
    {
        for (int r = 0; r < 2; ++r) {
            n[r] = 0;
            ptr[r].assign(kRtCorrMaxLags, 0);
            sumA[r].assign(kRtCorrMaxLags, 0);
            sumB[r].assign(kRtCorrMaxLags, 0);
            binA[r].assign(kRtCorrMaxLags, 0);
            binB[r].assign(kRtCorrMaxLags, 0);
            binN[r].assign(kRtCorrMaxLags, 0);
        }
    }
    std::uint64_t C(int route, int partner, int bin) const
    {
        return (partner == 0 ? binA[route] : binB[route])[bin];
    }
    void Correlate();
    void Resynchronise(std::uint64_t blockRecords);
    bool FastCorrelate(std::uint64_t end, int nThreads);
    bool UpdateSegment();
    void CopyNew(std::size_t k0, std::size_t k1);
    void Task(int route, const std::vector<std::uint64_t>& trig, int j0, int j1, std::uint64_t cnt);
};

constexpr int kWays = 4; // boundaries moved together: independent chains of loads

inline std::int32_t Bias(std::uint32_t t)
{
    return static_cast<std::int32_t>(t ^ 0x80000000u);
}
inline std::uint32_t Unbias(std::int32_t t)
{
    return static_cast<std::uint32_t>(t) ^ 0x80000000u;
}

// The counting kernels (kernels.cpp): one run of photons a0..a1 against kWays boundaries.
void Group(bool oneRouteEach, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm,
           std::size_t a0, std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* accA,
           std::uint64_t* accB);
#if defined(__x86_64__)
bool HasAvx2();
void GroupAvx2(bool oneRouteEach, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm,
               std::size_t a0, std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c,
               std::uint64_t* accA, std::uint64_t* accB);
#endif

} // namespace rtcorr::engine
