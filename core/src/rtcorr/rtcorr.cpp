#include "vdcore/rtcorr.h"

#include "corr_common.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The engine keeps, per trigger route and lag boundary j, the sum over used triggers i of the
// number of partner photons between i and the boundary's pointer (first photon later than
// lag[j] after i). The sums of bin j are the differences of neighbouring boundaries, which
// equal the sliding-window sums photon for photon. Each boundary depends on nothing but its
// own pointer, so the triggers of one block can be cut into runs that threads take in turn.

namespace
{

constexpr std::uint64_t kMask = kRtCorrRing - 1;

struct Outputs {
    double* lagTimes = nullptr;
    double* g[4] = {}; // AA, AB, BB, BA
    double* startTime = nullptr;
    double* span = nullptr;
    int* countA = nullptr;
    int* countB = nullptr;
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
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lk(m_m);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads)
            t.join();
    }
    // Runs job(0) on this thread and job(1..) on up to helpers pooled threads (fewer when no
    // more can be started); returns when all have finished.
    void Run(int helpers, const std::function<void(int)>& job)
    {
        std::unique_lock<std::mutex> lk(m_m);
        while (static_cast<int>(m_threads.size()) < helpers) {
            try {
                const int slot = static_cast<int>(m_threads.size()) + 1;
                m_threads.emplace_back([this, slot] { Loop(slot); });
            } catch (const std::system_error&) {
                helpers = static_cast<int>(m_threads.size());
            }
        }
        m_job = &job;
        m_helpers = helpers;
        m_pending = helpers;
        ++m_generation;
        lk.unlock();
        m_wake.notify_all();
        job(0);
        lk.lock();
        m_done.wait(lk, [this] { return m_pending == 0; });
        m_job = nullptr;
    }

  private:
    void Loop(int slot)
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lk(m_m);
        for (;;) {
            m_wake.wait(lk, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            if (slot > m_helpers) continue;
            const std::function<void(int)>* job = m_job;
            lk.unlock();
            (*job)(slot);
            lk.lock();
            if (--m_pending == 0) m_done.notify_one();
        }
    }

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

Engine g_e;

constexpr std::uint32_t kNearMax = 1u << 16; // longest lag counted by pairs
constexpr int kWays = 4;                     // boundaries moved together: independent chains of loads

inline std::int32_t Bias(std::uint32_t t)
{
    return static_cast<std::int32_t>(t ^ 0x80000000u);
}
inline std::uint32_t Unbias(std::int32_t t)
{
    return static_cast<std::uint32_t>(t) ^ 0x80000000u;
}

// From c on, the index of the first entry not below tau; the entries are in order and end
// with eight sentinels above every tau.
inline std::uint64_t CountBelow(const std::int32_t* T, std::uint64_t c, std::int32_t tau)
{
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi32(tau);
    for (;;) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + c));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + c + 4));
        const unsigned m0 = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tv, x0))));
        const unsigned m1 = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tv, x1))));
        const unsigned k = static_cast<unsigned>(__builtin_ctz(~(m0 | (m1 << 4))));
        c += k;
        if (k < 8) return c;
    }
#else
    while (T[c] < tau)
        ++c;
    return c;
#endif
}

// One run of photons against kWays boundaries in one pass for both routes: each pointer moved
// on once per photon, the counts before it added to the sums of the photon's routes (fm holds
// per photon an all-ones mask for route A and one for route B).
template <bool kOneRouteEach, class Step>
inline __attribute__((always_inline)) void
GroupBoth(Step step, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm, std::size_t a0,
          std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* accA,
          std::uint64_t* accB)
{
    std::uint64_t cc[kWays], sa[kWays], sb[kWays];
    for (int u = 0; u < kWays; ++u) {
        cc[u] = c[u];
        sa[u] = accA[u];
        sb[u] = accB[u];
    }
    for (std::size_t t = a0; t < a1; ++t) {
        // A biased time plus a lag is the biased sum.
        const std::uint32_t tb = static_cast<std::uint32_t>(T[t]);
        const std::uint64_t fa = fm[2 * (t - a0)], fb = fm[2 * (t - a0) + 1];
#pragma GCC unroll 16
        for (int u = 0; u < kWays; ++u) {
            cc[u] = step(cc[u], static_cast<std::int32_t>(tb + lp1[u]));
            const std::uint64_t v = AB[cc[u]];
            sa[u] += v & fa;
            // Where each photon is of one route exactly, B's sums are all sums less A's.
            sb[u] += kOneRouteEach ? v : v & fb;
        }
    }
    for (int u = 0; u < kWays; ++u) {
        c[u] = cc[u];
        accA[u] = sa[u];
        accB[u] = kOneRouteEach ? sb[u] - sa[u] : sb[u];
    }
}

void Group(bool oneRouteEach, const std::int32_t* T, const std::uint64_t* AB, const std::uint64_t* fm,
           std::size_t a0, std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* accA,
           std::uint64_t* accB)
{
    auto step = [T](std::uint64_t cu, std::int32_t tau) { return CountBelow(T, cu, tau); };
    if (oneRouteEach)
        GroupBoth<true>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
    else
        GroupBoth<false>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
}

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return has;
}

// The same with eight times compared at once.
__attribute__((target("avx2,bmi"))) void GroupAvx2(bool oneRouteEach, const std::int32_t* T,
                                                   const std::uint64_t* AB, const std::uint64_t* fm,
                                                   std::size_t a0, std::size_t a1, const std::uint32_t* lp1,
                                                   std::uint64_t* c, std::uint64_t* accA, std::uint64_t* accB)
{
    auto step = [T](std::uint64_t cu, std::int32_t tau) __attribute__((target("avx2,bmi")))
    {
        const __m256i tv = _mm256_set1_epi32(tau);
        for (;;) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T + cu));
            const unsigned m =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(tv, x))));
            const unsigned k = _tzcnt_u32(~m);
            cu += k;
            if (k < 8) return cu;
        }
    };
    if (oneRouteEach)
        GroupBoth<true>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
    else
        GroupBoth<false>(step, T, AB, fm, a0, a1, lp1, c, accA, accB);
}
#endif

void Engine::Task(int route, const std::vector<std::uint64_t>& trig, int j0, int j1, std::uint64_t cnt)
{
    const std::uint64_t* T = time;
    const std::uint64_t* P = prefix;
    constexpr std::size_t kChunk = 4096;
    for (std::size_t c0 = 0; c0 < trig.size(); c0 += kChunk) {
        const std::size_t c1 = std::min(trig.size(), c0 + kChunk);
        for (int j = j0; j < j1; ++j) {
            const std::uint32_t lg = lag[j];
            std::uint64_t p = ptr[route][j];
            std::uint64_t sa = 0, sb = 0;
            for (std::size_t k = c0; k < c1; ++k) {
                const std::uint64_t i = trig[k];
                if (p < i) p = i;
                const std::uint64_t ti = T[i & kMask];
                while (p < cnt && T[p & kMask] - ti <= lg)
                    ++p;
                const std::uint64_t pp = P[p & kMask], pi = P[i & kMask];
                sa += static_cast<std::uint32_t>(static_cast<std::uint32_t>(pp) -
                                                 static_cast<std::uint32_t>(pi));
                sb += static_cast<std::uint32_t>(static_cast<std::uint32_t>(pp >> 32) -
                                                 static_cast<std::uint32_t>(pi >> 32));
            }
            ptr[route][j] = p;
            sumA[route][j] += sa;
            sumB[route][j] += sb;
        }
    }
}

// Copies entries k0..k1 of those UpdateSegment left pending from the ring into the segment.
void Engine::CopyNew(std::size_t k0, std::size_t k1)
{
    for (std::size_t k = k0; k < k1; ++k) {
        const std::uint64_t idx = pendFrom + k;
        const std::uint64_t ab = prefix[idx & kMask];
        segT[pendAt + k] = Bias(static_cast<std::uint32_t>(time[idx & kMask] - segBaseTime));
        segAB[pendAt + k] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ab >> 32) -
                                                        static_cast<std::uint32_t>(segBaseCounts >> 32))
                             << 32) |
                            static_cast<std::uint32_t>(static_cast<std::uint32_t>(ab) -
                                                       static_cast<std::uint32_t>(segBaseCounts));
    }
}

// Keeps the in-order segment from the processing start to the newest photon: entries of
// used photons are dropped, new ones appended. Times count from a base photon and counts
// from the counts before it; the base moves up when either would outgrow its range.
bool Engine::UpdateSegment()
{
    const int L = inUse;
    const std::uint64_t s0 = start, cnt = snap.cnt;
    const std::uint64_t p0 = segValid ? segBaseCounts : prefix[s0 & kMask];
    const std::uint64_t base = segValid ? segBaseTime : time[s0 & kMask];
    auto rel = [](std::uint64_t v, std::uint64_t from) {
        const std::uint32_t a = static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(from);
        const std::uint32_t b = static_cast<std::uint32_t>(v >> 32) - static_cast<std::uint32_t>(from >> 32);
        return (std::uint64_t{b} << 32) | a;
    };
    const std::uint64_t newestSpan = time[(cnt - 1) & kMask] - base;
    const std::uint64_t counts = rel(prefix[cnt & kMask], p0);
    const bool fits = newestSpan + lag[L - 1] + 2 < (std::uint64_t{1} << 32) &&
                      static_cast<std::uint32_t>(counts) < kRtCorrRing && (counts >> 32) < kRtCorrRing;
    if (!segValid || !fits || s0 < segFirst || s0 > segEnd || segEnd > cnt) {
        // Start afresh from the processing start.
        const std::uint64_t b0 = time[s0 & kMask];
        if (time[(cnt - 1) & kMask] - b0 + lag[L - 1] + 2 >= (std::uint64_t{1} << 32)) {
            segValid = false;
            return false;
        }
        segValid = true;
        segBaseTime = b0;
        segBaseCounts = prefix[s0 & kMask];
        segFirst = segEnd = s0;
        segOff = 0;
        segT.clear();
        segAB.clear();
    }
    // Drop what the processing start has passed. Now and then the rest moves down: copied
    // again from the ring, which still holds every photon from the processing start on.
    segOff += s0 - segFirst;
    segFirst = s0;
    const std::size_t used = static_cast<std::size_t>(segEnd - segFirst);
    pendFrom = segEnd;
    if (segOff > used) {
        segOff = 0;
        pendFrom = segFirst;
    }
    const std::size_t add = static_cast<std::size_t>(cnt - pendFrom);
    const std::size_t at = segOff + static_cast<std::size_t>(pendFrom - segFirst);
    if (segT.size() < at + add + 8) {
        segT.resize(at + add + 8);
        segAB.resize(at + add + 8);
    }
    // The computation's threads copy them in (CopyNew) before they read the segment.
    pendAt = at;
    pendAdd = add;
    for (std::size_t k = 0; k < 8; ++k) {
        segT[at + add + k] = Bias(0xFFFFFFFFu);
        segAB[at + add + k] = 0;
    }
    segEnd = cnt;
    segAfter = rel(prefix[cnt & kMask], segBaseCounts);
    return true;
}

// Where the photons from the processing start on come in time order, a boundary's pointer
// for trigger i is the number of photons no later than t_i + lag[j]. The segment is cut into
// runs of photons, each photon a trigger of its routes, so that one pass serves both routes;
// the runs go to the pooled threads. In a run the short lags are counted pair by pair, and
// for the others each boundary's pointer starts from a binary search and moves forward
// without branches on the data, a few boundaries at a time. The sums come out the same as
// the plain pointers give them, and the pointers are left where they would be.
bool Engine::FastCorrelate(std::uint64_t end, int nThreads)
{
    const int L = inUse;
    const std::uint64_t s0 = start, cnt = snap.cnt;
    const std::uint64_t n = cnt - s0;
    if (snap.lastDecrease > s0) return false;
    if (!UpdateSegment()) return false;
    const std::int32_t* T = segT.data() + segOff;
    const std::uint64_t* AB = segAB.data() + segOff;
    const std::uint64_t after = segAfter;

    const std::size_t m = static_cast<std::size_t>(end - s0); // photons used as triggers
    auto lower = [T, n](std::int32_t tau) {
        std::uint64_t lo = 0, hi = n;
        while (lo < hi) {
            const std::uint64_t mid = (lo + hi) / 2;
            if (T[mid] < tau)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };

    // Boundaries below `reach` are counted by pairing each trigger with the photons up to it,
    // the rest by moving pointers; the pairs cost about as much each as a pointer step, so the
    // pairing takes the boundaries whose reach holds fewer photons than the steps it saves.
    int near = 0;
    std::uint32_t reach = 0;
    {
        const double density =
            static_cast<double>(n) / (static_cast<double>(time[(cnt - 1) & kMask] - time[s0 & kMask]) + 1.0);
        double best = 0;
        for (int j = 0; j < L && lag[j] < kNearMax && j < 255; ++j) {
            const double gain = (j + 1) - 3.0 - density * (lag[j] + 1.0);
            if (gain > best) {
                best = gain;
                near = j + 1;
            }
        }
        reach = near > 0 ? lag[near - 1] + 1 : 0;
        firstBoundary.assign(reach, 0);
        for (int j = 0, d = 0; j < near; ++j)
            for (; d < static_cast<int>(lag[j] + 1); ++d)
                firstBoundary[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>(j);
    }

    // Runs of photons, each a trigger of its routes; A and B counts travel packed in one word:
    // a run of 1024 photons cannot carry the low half into the high one, the counts being
    // below 2^21 each.
    constexpr std::size_t kChunk = 1024;
    const std::size_t chunks = (m + kChunk - 1) / kChunk;
    const std::size_t stride = 4 * static_cast<std::size_t>(L); // per run: A triggers' A, B sums; B's
    partial.assign(chunks * stride, 0);
    std::uint64_t trigCount[2][64] = {}, lastTrig[2][64] = {};
    std::atomic<std::size_t> nextChunk{0};
    // The new photons go into the segment first, in pieces shared out like the runs.
    constexpr std::size_t kPiece = 16384;
    const std::size_t pieces = (pendAdd + kPiece - 1) / kPiece;
    std::atomic<std::size_t> nextPiece{0}, piecesDone{0};
    auto work = [&](int slot) {
        for (;;) {
            const std::size_t pc = nextPiece.fetch_add(1);
            if (pc >= pieces) break;
            CopyNew(pc * kPiece, std::min(pendAdd, (pc + 1) * kPiece));
            piecesDone.fetch_add(1, std::memory_order_release);
        }
        while (piecesDone.load(std::memory_order_acquire) < pieces)
            std::this_thread::yield();
        std::vector<std::uint64_t> fm(2 * kChunk);
        for (;;) {
            const std::size_t ch = nextChunk.fetch_add(1);
            if (ch >= chunks) return;
            const std::size_t a0 = ch * kChunk, a1 = std::min(m, a0 + kChunk);
            std::uint64_t* out = partial.data() + ch * stride;
            // The counts before each trigger, subtracted once for all boundaries.
            std::uint64_t ownA = 0, ownB = 0, nA = 0, nB = 0;
            bool oneRouteEach = true;
            for (std::size_t k = a0; k < a1; ++k) {
                const std::uint64_t next = k + 1 < n ? AB[k + 1] : after;
                const std::uint64_t fa = static_cast<std::uint32_t>(next) != static_cast<std::uint32_t>(AB[k])
                                             ? ~std::uint64_t{0}
                                             : 0;
                const std::uint64_t fb = (next >> 32) != (AB[k] >> 32) ? ~std::uint64_t{0} : 0;
                fm[2 * (k - a0)] = fa;
                fm[2 * (k - a0) + 1] = fb;
                oneRouteEach = oneRouteEach && (fa ^ fb) == ~std::uint64_t{0};
                ownA += AB[k] & fa;
                ownB += AB[k] & fb;
                nA += fa & 1;
                nB += fb & 1;
                if (fa) lastTrig[0][slot] = std::max(lastTrig[0][slot], k + 1);
                if (fb) lastTrig[1][slot] = std::max(lastTrig[1][slot], k + 1);
            }
            trigCount[0][slot] += nA;
            trigCount[1][slot] += nB;
            if (nA + nB == 0) continue;
            if (near > 0) {
                // The short lags pair each trigger with the photons just after it.
                std::uint64_t hA[kRtCorrMaxLags] = {}, hB[kRtCorrMaxLags] = {};
                for (std::size_t i = a0; i < a1; ++i) {
                    const std::uint64_t fa = fm[2 * (i - a0)], fb = fm[2 * (i - a0) + 1];
                    const std::uint32_t ti = Unbias(T[i]);
                    std::uint64_t prev = AB[i];
                    for (std::size_t k = i;; ++k) {
                        const std::uint32_t d = Unbias(T[k]) - ti;
                        if (d >= reach) break;
                        // k is below the newest photon, which lies beyond every lag of a trigger.
                        const std::uint64_t nx = AB[k + 1];
                        const std::uint64_t inc = nx - prev;
                        prev = nx;
                        const std::uint8_t b = firstBoundary[d];
                        hA[b] += inc & fa;
                        hB[b] += inc & fb;
                    }
                }
                std::uint64_t cA = 0, cB = 0;
                for (int j = 0; j < near; ++j) {
                    cA += hA[j];
                    cB += hB[j];
                    out[j] += cA & 0xFFFFFFFFu;
                    out[L + j] += cA >> 32;
                    out[2 * L + j] += cB & 0xFFFFFFFFu;
                    out[3 * L + j] += cB >> 32;
                }
            }
            for (int j0 = near; j0 < L; j0 += kWays) {
                std::uint32_t lp1[kWays];
                std::uint64_t c[kWays], accA[kWays], accB[kWays];
#pragma GCC unroll 8
                for (int u = 0; u < kWays; ++u) {
                    // Boundaries past the end repeat the last one; their sums are dropped.
                    lp1[u] = lag[std::min(j0 + u, L - 1)] + 1;
                    c[u] = lower(Bias(Unbias(T[a0]) + lp1[u]));
                    accA[u] = accB[u] = 0;
                }
#if defined(__x86_64__)
                if (HasAvx2())
                    GroupAvx2(oneRouteEach, T, AB, fm.data(), a0, a1, lp1, c, accA, accB);
                else
#endif
                    Group(oneRouteEach, T, AB, fm.data(), a0, a1, lp1, c, accA, accB);
                for (int u = 0; u < kWays && j0 + u < L; ++u) {
                    out[j0 + u] += (accA[u] & 0xFFFFFFFFu) - (ownA & 0xFFFFFFFFu);
                    out[L + j0 + u] += (accA[u] >> 32) - (ownA >> 32);
                    out[2 * L + j0 + u] += (accB[u] & 0xFFFFFFFFu) - (ownB & 0xFFFFFFFFu);
                    out[3 * L + j0 + u] += (accB[u] >> 32) - (ownB >> 32);
                }
            }
        }
    };
    const int want =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::min(nThreads, 64)), chunks));
    pool.Run(want - 1, work);
    for (std::size_t ch = 0; ch < chunks; ++ch) {
        const std::uint64_t* in = partial.data() + ch * stride;
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < L; ++j) {
                sumA[r][j] += in[2 * r * L + j];
                sumB[r][j] += in[(2 * r + 1) * L + j];
            }
    }
    for (int r = 0; r < 2; ++r) {
        fastCount[r] = 0;
        std::uint64_t last = 0; // one past the last trigger of the route
        for (int h = 0; h < 64; ++h) {
            fastCount[r] += trigCount[r][h];
            last = std::max(last, lastTrig[r][h]);
        }
        if (!last) continue;
        for (int j = 0; j < L; ++j)
            ptr[r][j] = s0 + lower(Bias(Unbias(T[last - 1]) + lag[j] + 1));
    }
    return true;
}

// Cuts the boundaries in use to the lags whose photons fit in the ring beside a block of this size, at
// the density of the photons pending, and correlates the triggers that then are complete.
void Engine::Resynchronise(std::uint64_t blockRecords)
{
    if (count == 0 || count <= start) return;
    const std::uint64_t pending = count - start;
    const std::uint64_t span = time[(count - 1) & kMask] - time[start & kMask];
    const std::uint64_t room = blockRecords < kRtCorrRing ? (kRtCorrRing - blockRecords) / 2 : 0;
    // Ring units that `room` photons cover at this density.
    const double cover =
        static_cast<double>(room) * (static_cast<double>(span) + 1.0) / static_cast<double>(pending);
    int r = 2;
    while (r < inUse && static_cast<double>(lag[r]) <= cover)
        ++r;
    inUse = std::min(inUse, r);
    snap = Snap{count, clock.current, lastDecrease, offset, skipped};
    launchStart = start;
    Correlate();
}

void Engine::Correlate()
{
    const int L = inUse;
    for (int r = 0; r < 2; ++r) {
        std::fill(sumA[r].begin(), sumA[r].begin() + L, 0);
        std::fill(sumB[r].begin(), sumB[r].begin() + L, 0);
    }
    const std::uint64_t cnt = snap.cnt;
    std::uint64_t i = start;
    std::vector<std::uint64_t> trig[2];
    if (cnt > 0 && L > 0) {
        const std::uint64_t newest = time[(cnt - 1) & kMask];
        const std::uint32_t maxLag = lag[L - 1];
        auto complete = [&](std::uint64_t k) {
            return rtcorr::FutureComplete(newest, time[k & kMask], maxLag);
        };
        if (snap.lastDecrease <= start) {
            // In order: the used triggers are a prefix.
            std::uint64_t lo = start, hi = cnt;
            while (lo < hi) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                if (complete(mid))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            i = lo;
        } else {
            while (i < cnt && complete(i))
                ++i;
        }
    }

    // By default every core but the one the feed decodes on.
    const unsigned cores = std::thread::hardware_concurrency();
    int nThreads = threads > 0 ? std::min(threads, 64) : static_cast<int>(std::clamp(cores, 2u, 65u) - 1);
    const bool fast = i > start && FastCorrelate(i, nThreads);
    if (!fast) {
        for (std::uint64_t k = start; k < i; ++k) {
            // k is below the newest photon, whose following count is stored too.
            const std::uint64_t d = prefix[(k + 1) & kMask] - prefix[k & kMask];
            if (static_cast<std::uint32_t>(d)) trig[0].push_back(k);
            if (static_cast<std::uint32_t>(d >> 32)) trig[1].push_back(k);
        }
    }

    // Share the boundaries out: each task a run of boundaries of one route, about equal work.
    struct Job {
        int route, j0, j1;
    };
    std::vector<Job> jobs;
    const std::size_t total = trig[0].size() + trig[1].size();
    if (total > 0 && !fast) {
        for (int r = 0; r < 2; ++r) {
            if (trig[r].empty()) continue;
            int parts = std::max<int>(
                1, static_cast<int>(static_cast<double>(nThreads) * trig[r].size() / total + 0.5));
            parts = std::min(parts, L);
            for (int k = 0; k < parts; ++k)
                jobs.push_back({r, L * k / parts, L * (k + 1) / parts});
        }
    }
    std::vector<std::thread> helpers;
    std::size_t next = 1;
    if (jobs.size() > 1 && trig[0].size() + trig[1].size() > 2048) {
        for (; next < jobs.size(); ++next) {
            try {
                const Job jb = jobs[next];
                helpers.emplace_back(
                    [this, jb, &trig, cnt] { Task(jb.route, trig[jb.route], jb.j0, jb.j1, cnt); });
            } catch (const std::system_error&) {
                break; // the rest runs on this thread
            }
        }
    }
    if (!jobs.empty()) Task(jobs[0].route, trig[jobs[0].route], jobs[0].j0, jobs[0].j1, cnt);
    for (std::size_t k = next; k < jobs.size(); ++k)
        Task(jobs[k].route, trig[jobs[k].route], jobs[k].j0, jobs[k].j1, cnt);
    for (auto& h : helpers)
        h.join();
    // Bins between boundaries in use take this computation's sums and triggers.
    for (int r = 0; r < 2; ++r) {
        const std::uint64_t used = fast ? fastCount[r] : trig[r].size();
        n[r] += used;
        for (int b = 0; b + 1 < L; ++b) {
            binA[r][b] += sumA[r][b + 1] - sumA[r][b];
            binB[r][b] += sumB[r][b + 1] - sumB[r][b];
            binN[r][b] += used;
        }
    }
    start = i;

    std::lock_guard<std::mutex> lk(out);
    if (hold) return;
    double T = 0;
    if (cnt) {
        const std::uint64_t newest = time[(cnt - 1) & kMask];
        const std::uint64_t first = start < cnt ? time[start & kMask] : newest;
        std::uint64_t t = snap.current - (newest - first);
        T = static_cast<double>(t > snap.skipped ? t - snap.skipped : 0);
    }
    rtcorr::Normalise(
        lag, n[0], n[1], T, [&](int r, int p, int bin) { return C(r, p, bin); },
        [&](int r, int bin) { return binN[r][bin]; }, o.g[0], o.g[1], o.g[2], o.g[3]);
    *o.startTime = static_cast<double>(snap.offset) * static_cast<double>(divisor) * resolution;
    *o.span = T * resolution;
    *o.countA = static_cast<int>(std::min<std::uint64_t>(n[0], 0x7FFFFFFF));
    *o.countB = static_cast<int>(std::min<std::uint64_t>(n[1], 0x7FFFFFFF));
}

} // namespace

int RtCorr_Setup(int flags, int format, std::uint32_t divisor, double resolution, double* lagTimes,
                 double* gAA, double* gAB, double* gBB, double* gBA, double* startTime, double* span,
                 int* countA, int* countB, int pointsPerCascade, int routeA, int routeB, int* trace,
                 int traceLen, std::uint32_t traceBinWidth, const int* traceMask, int* traceTotal)
{
    std::lock_guard<std::mutex> api(g_e.api);
    if (format < 0 || format > 4 || divisor == 0) return kRtCorrErrArg;
    if (!(resolution >= 0)) return kRtCorrErrArg;
    if (!lagTimes || !gAA || !gAB || !gBB || !gBA || !startTime || !span || !countA || !countB)
        return kRtCorrErrAccess;
    if (pointsPerCascade < 1 || pointsPerCascade > 32 || routeA < 0 || routeA > 511 || routeB < 0 ||
        routeB > 511 || traceLen < 0 || traceLen > kRtCorrMaxTrace)
        return kRtCorrErrArg;
    if ((traceLen > 0 && !trace) || !traceMask || !traceTotal) return kRtCorrErrAccess;

    // A computation still running would write into the outputs being replaced.
    g_e.Join();
    std::lock_guard<std::mutex> lk(g_e.out);
    Engine& e = g_e;
    e.flags = flags;
    e.format = format;
    e.divisor = divisor;
    e.resolution = resolution;
    e.maskA = static_cast<std::uint32_t>(routeA) & 0xFFu;
    e.maskB = static_cast<std::uint32_t>(routeB) & 0xFFu;
    if (format == 0) {
        e.maskA >>= 1;
        e.maskB >>= 1;
    }
    e.o =
        Outputs{lagTimes,  {gAA, gAB, gBB, gBA}, startTime, span, countA, countB, trace, traceLen, traceMask,
                traceTotal};
    if (traceLen) std::memset(trace, 0, sizeof(int) * static_cast<std::size_t>(traceLen));
    e.bins.assign(static_cast<std::size_t>(traceLen), 0);
    e.open = 0;
    e.binWidth = traceBinWidth;
    e.nextBoundary = traceBinWidth;
    e.clock = rtcorr::Clock{};
    e.offset = 0;
    e.count = e.start = 0;
    e.cumA = e.cumB = 0;
    e.skipped = 0;
    e.lastDecrease = 0;
    e.segValid = false;
    e.overruns = 0;
    e.resetRequested = 0;
    e.ReadTraceMask();
    *startTime = 0;
    *span = 0;
    *countA = 0;
    *countB = 0;
    if (!e.time) {
        e.time = new (std::nothrow) std::uint64_t[kRtCorrRing];
        e.prefix = new (std::nothrow) std::uint64_t[kRtCorrRing];
        if (!e.time || !e.prefix) {
            delete[] e.time;
            delete[] e.prefix;
            e.time = nullptr;
            e.prefix = nullptr;
            e.configured = false;
            return kRtCorrErrRing;
        }
        std::memset(e.prefix, 0, sizeof(std::uint64_t) * kRtCorrRing);
        std::memset(e.time, 0, sizeof(std::uint64_t) * kRtCorrRing);
    }
    const std::uint64_t keepA = e.n[0], keepB = e.n[1];
    e.ClearSums();
    e.n[0] = keepA; // the trigger counts go with the next reset
    e.n[1] = keepB;
    for (int k = 0; k < kRtCorrMaxLags; ++k) {
        lagTimes[k] = 0;
        gAA[k] = gAB[k] = gBB[k] = gBA[k] = 0;
    }
    rtcorr::BuildLagGrid(divisor, resolution, pointsPerCascade, e.lag, e.lagTime);
    for (std::size_t k = 0; k < e.lag.size(); ++k)
        lagTimes[k] = e.lagTime[k];
    e.inUse = static_cast<int>(e.lag.size());
    e.configured = true;
    return static_cast<int>(e.lag.size());
}

void RtCorr_RequestReset()
{
    g_e.resetRequested = 1;
}

void RtCorr_SetHold(int hold)
{
    std::lock_guard<std::mutex> lk(g_e.out);
    g_e.hold = hold;
}

void RtCorr_Wait()
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
}

int RtCorr_Overruns()
{
    std::lock_guard<std::mutex> api(g_e.api);
    return g_e.overruns;
}

void RtCorr_SetComputeThreads(int n)
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
    g_e.threads = std::max(0, n);
}

int RtCorr_ReadSums(std::uint64_t* cAA, std::uint64_t* cAB, std::uint64_t* cBB, std::uint64_t* cBA,
                    std::uint64_t* nA, std::uint64_t* nB)
{
    std::lock_guard<std::mutex> api(g_e.api);
    g_e.Join();
    const int bins = static_cast<int>(g_e.lag.size()) - 1;
    for (int b = 0; b < bins; ++b) {
        if (cAA) cAA[b] = g_e.C(0, 0, b);
        if (cAB) cAB[b] = g_e.C(0, 1, b);
        if (cBB) cBB[b] = g_e.C(1, 1, b);
        if (cBA) cBA[b] = g_e.C(1, 0, b);
    }
    if (nA) *nA = g_e.n[0];
    if (nB) *nB = g_e.n[1];
    return bins;
}

int RtCorr_Feed(const std::uint32_t* records, int count)
{
    if (count < 0 || count > kRtCorrMaxFeed) return kRtCorrErrArg;
    if (count == 0) return 0;
    if (!records) return kRtCorrErrAccess;
    std::lock_guard<std::mutex> api(g_e.api);
    Engine& e = g_e;
    if (!e.configured) return kRtCorrErrArg;

    if (e.resetRequested.exchange(0)) {
        e.Join();
        e.offset += e.clock.current;
        e.clock = rtcorr::Clock{};
        e.count = e.start = 0;
        e.cumA = e.cumB = 0;
        e.skipped = 0;
        e.lastDecrease = 0;
        e.segValid = false;
        e.ClearSums();
        e.prefix[0] = 0;
        e.inUse = static_cast<int>(e.lag.size());
    }

    // Photons from the processing start on must survive this block. When they cannot, drop
    // the oldest unused triggers now, while their entries are still intact, and leave their
    // time out of the span. While a computation runs, its own start is the safe bound.
    int result = 0;
    const std::uint64_t need = e.count + static_cast<std::uint64_t>(count);
    // One slot beyond the newest photon holds the counts after it.
    if (need - (e.compute.joinable() ? e.launchStart : e.start) >= kRtCorrRing) {
        e.Join();
        if (need - e.start >= kRtCorrRing) {
            // Resynchronise on the photons in the ring: correlate what they can still serve
            // before any is dropped. Only those still without a future are dropped.
            ++e.overruns;
            result = kRtCorrErrOverrun;
            if (e.flags & kRtCorrFlagCorrelate) e.Resynchronise(static_cast<std::uint64_t>(count));
        }
        if (need - e.start >= kRtCorrRing) {
            const std::uint64_t s = need - kRtCorrRing + 1;
            const std::uint64_t from = e.time[e.start & kMask];
            const std::uint64_t to = s < e.count ? e.time[s & kMask] : e.clock.current;
            e.skipped += to > from ? to - from : 0;
            e.start = s;
        }
    }
    // The entry a running computation reads as "counts after its newest photon" already
    // holds what the decoder would write there.
    const std::uint64_t keep = e.compute.joinable() ? e.snap.cnt : ~0ull;

    const bool traceOn = (e.flags & kRtCorrFlagTrace) != 0;
    const std::uint32_t mA = e.maskA, mB = e.maskB;
    rtcorr::Decode(
        e.format, e.divisor, records, count, e.clock, [&](bool photon, std::uint64_t t, std::uint32_t bit) {
            if (photon) {
                const std::uint64_t k = e.count;
                if (k > 0 && t < e.time[(k - 1) & kMask]) e.lastDecrease = k;
                e.time[k & kMask] = t;
                if (k != keep) e.prefix[k & kMask] = (static_cast<std::uint64_t>(e.cumB) << 32) | e.cumA;
                e.cumA += (bit & mA) != 0;
                e.cumB += (bit & mB) != 0;
                e.count = k + 1;
                // The count after the newest photon, read by the pointers' end.
                e.prefix[(k + 1) & kMask] = (static_cast<std::uint64_t>(e.cumB) << 32) | e.cumA;
            }
            if (traceOn) {
                if (t + e.offset > e.nextBoundary) {
                    e.nextBoundary += e.binWidth;
                    if (!e.bins.empty()) {
                        std::memmove(e.bins.data(), e.bins.data() + 1, (e.bins.size() - 1) * sizeof(int));
                        e.bins.back() = e.open;
                    }
                    e.open = 0;
                    e.ReadTraceMask();
                }
                if (photon && (bit & e.traceBits)) ++e.open;
            }
        });

    e.Join();
    // Boundaries an overrun took out come back one at a time while the photons pending
    // and a block take up little of the ring.
    const int L = static_cast<int>(e.lag.size());
    if (e.inUse < L && e.count - e.start + 2 * static_cast<std::uint64_t>(count) < kRtCorrRing / 4) ++e.inUse;
    if (e.flags & kRtCorrFlagCorrelate) {
        e.snap = Engine::Snap{e.count, e.clock.current, e.lastDecrease, e.offset, e.skipped};
        e.launchStart = e.start;
        try {
            e.compute = std::thread([] { g_e.Correlate(); });
        } catch (const std::system_error&) {
            return kRtCorrErrThread;
        }
    }
    if (traceOn) {
        std::lock_guard<std::mutex> lk(e.out);
        if (!e.hold) {
            long long total = 0;
            for (int k = 0; k < e.o.traceLen; ++k) {
                e.o.trace[k] = e.bins[static_cast<std::size_t>(k)];
                total += e.bins[static_cast<std::size_t>(k)];
            }
            *e.o.traceTotal = static_cast<int>(total);
        }
    }
    return result;
}
