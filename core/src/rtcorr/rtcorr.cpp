#include "vdcore/rtcorr.h"

#include "corr_common.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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
// own pointer, so the boundaries of one block are shared out among threads.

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

struct Engine {
    std::mutex api; // one setup or feed at a time
    std::mutex out; // the caller's outputs against the hold
    std::atomic<int> resetRequested{0};
    int hold = 0;
    std::thread compute;
    int threads = 0;

    // configuration
    bool configured = false;
    int flags = 0, format = 3;
    std::uint32_t divisor = 1;
    double resolution = 0;
    std::uint32_t maskA = 0, maskB = 0;
    Outputs o;
    std::vector<std::uint32_t> lag;
    std::vector<double> lagTime;

    // ring: time (differences are taken on its low 32 bits), and the running counts of A
    // and B photons before each entry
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
    std::vector<std::uint64_t> sumA[2], sumB[2]; // per boundary

    // scratch of the in-order path
    // The in-order segment: times from its start, biased by 2^31 so that signed compares
    // order them; and the A photons before each entry | the B photons before it << 32.
    std::vector<std::int32_t> segT;
    std::vector<std::uint64_t> segAB;
    bool segValid = false;
    std::uint64_t segBaseTime = 0, segBaseCounts = 0;
    std::uint64_t segFirst = 0, segEnd = 0, segAfter = 0; // photon indices of the segment
    std::size_t segOff = 0;                               // vector index of photon segFirst
    std::vector<std::uint32_t> trigs[2];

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
        }
    }
    std::uint64_t C(int route, int partner, int bin) const
    {
        const auto& s = partner == 0 ? sumA[route] : sumB[route];
        return s[bin + 1] - s[bin];
    }
    void Correlate();
    bool FastCorrelate(std::uint64_t end, int nThreads);
    bool UpdateSegment();
    void Task(int route, const std::vector<std::uint64_t>& trig, int j0, int j1, std::uint64_t cnt);
};

Engine g_e;

constexpr int kWays = 4; // boundaries moved together: independent chains of loads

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

// One run of triggers against kWays boundaries: each pointer moved on, the counts before it added.
void Group(const std::int32_t* T, const std::uint64_t* AB, const std::uint32_t* tk, std::size_t a0,
           std::size_t a1, const std::uint32_t* lp1, std::uint64_t* c, std::uint64_t* acc)
{
    for (std::size_t t = a0; t < a1; ++t) {
        const std::uint32_t ti = Unbias(T[tk[t]]);
#pragma GCC unroll 8
        for (int u = 0; u < kWays; ++u) {
            c[u] = CountBelow(T, c[u], Bias(ti + lp1[u]));
            acc[u] += AB[c[u]];
        }
    }
}

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return has;
}

// The same with eight times compared at once.
__attribute__((target("avx2,bmi"))) void GroupAvx2(const std::int32_t* T, const std::uint64_t* AB,
                                                   const std::uint32_t* tk, std::size_t a0, std::size_t a1,
                                                   const std::uint32_t* lp1, std::uint64_t* c,
                                                   std::uint64_t* acc)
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
    std::uint64_t cc[kWays], ss[kWays];
    for (int u = 0; u < kWays; ++u) {
        cc[u] = c[u];
        ss[u] = acc[u];
    }
    for (std::size_t t = a0; t < a1; ++t) {
        // A biased time plus a lag is the biased sum.
        const std::uint32_t tb = static_cast<std::uint32_t>(T[tk[t]]);
#pragma GCC unroll 16
        for (int u = 0; u < kWays; ++u) {
            cc[u] = step(cc[u], static_cast<std::int32_t>(tb + lp1[u]));
            ss[u] += AB[cc[u]];
        }
    }
    for (int u = 0; u < kWays; ++u) {
        c[u] = cc[u];
        acc[u] = ss[u];
    }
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
                while (p < cnt && static_cast<std::uint32_t>(T[p & kMask] - ti) <= lg)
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

// Keeps the in-order segment from the processing start to the newest photon: entries of
// used photons are dropped, new ones appended. Times count from a base photon and counts
// from the counts before it; the base moves up when either would outgrow its range.
bool Engine::UpdateSegment()
{
    const int L = static_cast<int>(lag.size());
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
    // Drop what the processing start has passed; move the rest down now and then.
    segOff += s0 - segFirst;
    segFirst = s0;
    const std::size_t used = static_cast<std::size_t>(segEnd - segFirst);
    if (segOff > used && segOff > 65536) {
        std::memmove(segT.data(), segT.data() + segOff, used * sizeof(std::int32_t));
        std::memmove(segAB.data(), segAB.data() + segOff, used * sizeof(std::uint64_t));
        segOff = 0;
    }
    const std::size_t at = segOff + used;
    const std::size_t add = static_cast<std::size_t>(cnt - segEnd);
    segT.resize(at + add + 8);
    segAB.resize(at + add + 8);
    for (std::size_t k = 0; k < add; ++k) {
        const std::uint64_t idx = segEnd + k;
        segT[at + k] = Bias(static_cast<std::uint32_t>(time[idx & kMask] - segBaseTime));
        segAB[at + k] = rel(prefix[idx & kMask], segBaseCounts);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        segT[at + add + k] = Bias(0xFFFFFFFFu);
        segAB[at + add + k] = 0;
    }
    segEnd = cnt;
    segAfter = rel(prefix[cnt & kMask], segBaseCounts);
    return true;
}

// Where the photons from the processing start on come in time order, a boundary's pointer
// for trigger i is the number of photons no later than t_i + lag[j]. Each run of triggers
// finds its starting pointers by binary search and moves them forward without branches on
// the data, a few boundaries at a time; runs go to several threads. The sums come out the
// same as the plain pointers give them, and the pointers are left where they would be.
bool Engine::FastCorrelate(std::uint64_t end, int nThreads)
{
    const int L = static_cast<int>(lag.size());
    const std::uint64_t s0 = start, cnt = snap.cnt;
    const std::uint64_t n = cnt - s0;
    if (snap.lastDecrease > s0) return false;
    if (!UpdateSegment()) return false;
    const std::int32_t* T = segT.data() + segOff;
    const std::uint64_t* AB = segAB.data() + segOff;
    const std::uint64_t after = segAfter;

    // Trigger lists per route; a photon of both routes is in both.
    trigs[0].clear();
    trigs[1].clear();
    for (std::uint64_t k = 0; k < end - s0; ++k) {
        const std::uint64_t next = k + 1 < n ? AB[k + 1] : after;
        if (static_cast<std::uint32_t>(next) != static_cast<std::uint32_t>(AB[k]))
            trigs[0].push_back(static_cast<std::uint32_t>(k));
        if ((next >> 32) != (AB[k] >> 32)) trigs[1].push_back(static_cast<std::uint32_t>(k));
    }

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

    // A and B counts travel packed in one word: a run of 1024 triggers cannot carry the low
    // half into the high one, the counts being below 2^21 each.
    constexpr std::size_t kChunk = 1024;
    struct Run {
        int route;
        std::size_t a0, a1;
    };
    std::vector<Run> runs;
    for (int r = 0; r < 2; ++r)
        for (std::size_t a0 = 0; a0 < trigs[r].size(); a0 += kChunk)
            runs.push_back({r, a0, std::min(trigs[r].size(), a0 + kChunk)});
    const std::size_t chunks = runs.size();
    std::vector<std::uint64_t> partial(chunks * 2 * static_cast<std::size_t>(L), 0);
    std::atomic<std::size_t> nextChunk{0};
    auto work = [&] {
        for (;;) {
            const std::size_t ch = nextChunk.fetch_add(1);
            if (ch >= chunks) return;
            const Run run = runs[ch];
            const std::uint32_t* tk = trigs[run.route].data();
            std::uint64_t* out = partial.data() + ch * 2 * static_cast<std::size_t>(L);
            std::uint64_t own = 0; // the counts before each trigger, subtracted once for all boundaries
            for (std::size_t t = run.a0; t < run.a1; ++t)
                own += AB[tk[t]];
            for (int j0 = 0; j0 < L; j0 += kWays) {
                std::uint32_t lp1[kWays];
                std::uint64_t c[kWays], acc[kWays];
#pragma GCC unroll 8
                for (int u = 0; u < kWays; ++u) {
                    // Boundaries past the end repeat the last one; their sums are dropped.
                    lp1[u] = lag[std::min(j0 + u, L - 1)] + 1;
                    c[u] = lower(Bias(Unbias(T[tk[run.a0]]) + lp1[u]));
                    acc[u] = 0;
                }
#if defined(__x86_64__)
                if (HasAvx2())
                    GroupAvx2(T, AB, tk, run.a0, run.a1, lp1, c, acc);
                else
#endif
                    Group(T, AB, tk, run.a0, run.a1, lp1, c, acc);
                for (int u = 0; u < kWays && j0 + u < L; ++u) {
                    out[j0 + u] += (acc[u] & 0xFFFFFFFFu) - (own & 0xFFFFFFFFu);
                    out[L + j0 + u] += (acc[u] >> 32) - (own >> 32);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nThreads), chunks));
    for (int h = 1; h < want; ++h) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    for (std::size_t ch = 0; ch < chunks; ++ch) {
        const std::uint64_t* in = partial.data() + ch * 2 * static_cast<std::size_t>(L);
        const int r = runs[ch].route;
        for (int j = 0; j < L; ++j) {
            sumA[r][j] += in[j];
            sumB[r][j] += in[L + j];
        }
    }
    for (int r = 0; r < 2; ++r) {
        if (trigs[r].empty()) continue;
        for (int j = 0; j < L; ++j)
            ptr[r][j] = s0 + lower(Bias(Unbias(T[trigs[r].back()]) + lag[j] + 1));
    }
    return true;
}

void Engine::Correlate()
{
    const int L = static_cast<int>(lag.size());
    const std::uint64_t cnt = snap.cnt;
    std::uint64_t i = start;
    std::vector<std::uint64_t> trig[2];
    if (cnt > 0 && L > 0) {
        const std::uint32_t newest = static_cast<std::uint32_t>(time[(cnt - 1) & kMask]);
        const std::uint32_t maxLag = lag[L - 1];
        auto complete = [&](std::uint64_t k) {
            return rtcorr::FutureComplete(newest, static_cast<std::uint32_t>(time[k & kMask]), maxLag);
        };
        if (snap.lastDecrease <= start &&
            time[(cnt - 1) & kMask] - time[start & kMask] < (std::uint64_t{1} << 32)) {
            // In order and within one 32-bit span: the used triggers are a prefix.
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

    int nThreads = threads > 0
                       ? threads
                       : static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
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
    n[0] += fast ? trigs[0].size() : trig[0].size();
    n[1] += fast ? trigs[1].size() : trig[1].size();
    start = i;

    std::lock_guard<std::mutex> lk(out);
    if (hold) return;
    double T = 0;
    if (cnt) {
        const std::uint32_t newest = static_cast<std::uint32_t>(time[(cnt - 1) & kMask]);
        const std::uint32_t first = start < cnt ? static_cast<std::uint32_t>(time[start & kMask]) : newest;
        std::uint64_t t = snap.current - static_cast<std::uint32_t>(newest - first);
        T = static_cast<double>(t > snap.skipped ? t - snap.skipped : 0);
    }
    rtcorr::Normalise(
        lag, n[0], n[1], T, [&](int r, int p, int bin) { return C(r, p, bin); }, o.g[0], o.g[1], o.g[2],
        o.g[3]);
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
            const std::uint64_t s = need - kRtCorrRing + 1;
            const std::uint32_t from = static_cast<std::uint32_t>(e.time[e.start & kMask]);
            const std::uint32_t to =
                static_cast<std::uint32_t>(s < e.count ? e.time[s & kMask] : e.clock.current);
            e.skipped += static_cast<std::uint32_t>(to - from);
            e.start = s;
            ++e.overruns;
            result = kRtCorrErrOverrun;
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
