#pragma once
// Real-time correlator: photon streams of two channel routes A and B correlated live on a
// multi-tau lag grid while a time-tagged run streams to disk. One engine per process.
#include <cstdint>

constexpr int kRtCorrMaxLags = 640;
constexpr int kRtCorrMaxTrace = 512;
constexpr int kRtCorrMaxFeed = 0x200000;        // records per feed
constexpr std::uint32_t kRtCorrRing = 1u << 21; // photons kept
constexpr int kRtCorrFlagTrace = 1;
constexpr int kRtCorrFlagCorrelate = 2;

// Record formats of RtCorr_Feed.
constexpr int kRtCorrFormatT3 = 3;
constexpr int kRtCorrFormatT2 = 4;

constexpr int kRtCorrErrArg = -1;
constexpr int kRtCorrErrAccess = -2;
constexpr int kRtCorrErrRing = -3;
constexpr int kRtCorrErrThread = -4;
// The block was taken, but the ring could not hold every trigger's future up to the largest
// lag: the engine goes on with the lags the photons in the ring can serve (the curves beyond
// them get no new triggers until a reset), and photons that still could not be used were
// dropped (never computed from overwritten entries) with their time left out of the span.
constexpr int kRtCorrErrOverrun = -5;

// Returns the lag count L or an error. The counts are the triggers of routes A and B in the
// span, in 64 bits: a long run at a high rate passes 2^31 photons.
int RtCorr_Setup(int flags, int format, std::uint32_t divisor, double resolution, double* lagTimes,
                 double* gAA, double* gAB, double* gBB, double* gBA, double* startTime, double* span,
                 std::uint64_t* countA, std::uint64_t* countB, int pointsPerCascade, int routeA, int routeB, int* trace,
                 int traceLen, std::uint32_t traceBinWidth, const int* traceMask, int* traceTotal);
void RtCorr_RequestReset();
// While held, a finishing computation leaves the outputs alone; setting the hold waits for an
// output update in progress, so that what the caller copies next is one consistent result.
void RtCorr_SetHold(int hold);
int RtCorr_Feed(const std::uint32_t* records, int count);

// Waits for the computation of the last block (results are then in the outputs).
void RtCorr_Wait();
// Number of feeds that overran the ring since the last setup.
int RtCorr_Overruns();
// Threads that share one block's correlation; 0 picks from the machine. Results do not depend on it.
void RtCorr_SetComputeThreads(int n);

// The correlation sums of bins 0..L-2 (for diagnostics and tests); returns L - 1.
int RtCorr_ReadSums(std::uint64_t* cAA, std::uint64_t* cAB, std::uint64_t* cBB, std::uint64_t* cBA,
                    std::uint64_t* nA, std::uint64_t* nB);
