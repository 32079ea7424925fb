#include "engine.h"

#include <algorithm>
#include <system_error>

namespace rtcorr::engine
{

namespace
{

constexpr std::uint32_t kNearMax = 1u << 16; // longest lag counted by pairs

} // namespace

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
    *o.countA = n[0];
    *o.countB = n[1];
}

} // namespace rtcorr::engine
