#pragma once
// Time-tagged run: a ring of blocks between a FIFO reader, which pulls the board's
// records into free blocks (and hands them to the correlator when asked), and a file
// writer, which appends filled blocks to the open file. One run per process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

constexpr int kTTTRRingBlocks = 1024;
constexpr int kTTTRBlockRecords = 0x20000;
constexpr std::size_t kTTTRRingAlign = 4096; // the library moves records into aligned blocks directly

// Run state.
constexpr int kTTTRStateRunning = 0;
constexpr int kTTTRStateStopRequested = 2;
constexpr int kTTTRStateReaderDone = 3;

// Error words of a run.
constexpr int kTTTRErrNone = 0;
constexpr int kTTTRErrStart = 1;     // channel count or start of the measurement
constexpr int kTTTRErrStatus = 2;    // flags or completion status
constexpr int kTTTRErrFifoRead = 3;  // FIFO read
constexpr int kTTTRErrSeek = 4;      // file seek
constexpr int kTTTRErrWrite = 5;     // short write to the file
constexpr int kTTTRErrFifoFull = 6;  // FIFO-full flag
constexpr int kTTTRErrRingFull = 7;  // no free ring block
constexpr int kTTTRErrSysError = 8;  // system-error flag
constexpr int kTTTRErrSyncLost = 11; // sync-lost flag
constexpr int kTTTRErrPatch = -5;    // the end patch or the close failed

// The stop reason a run's error word gives; an error word of 0 keeps `current`.
int TTTRStopReasonFor(int errorWord, int current);
// The message of an error word; `debugReport` fills the system-error message.
std::string TTTRErrorMessage(int errorWord, const std::string& debugReport = {});

// The ring. TTTRInitRing resets the indices and the writer's done signal and allocates the
// blocks (4096-byte aligned, committed) unless they are allocated; null when that fails.
std::uint32_t* TTTRInitRing();
void TTTRFreeRing();
bool TTTRRingAllocated();
void TTTRSetOnTheFly(int on);
int TTTRGetOnTheFly();
// The most filled blocks seen at one time since the ring was last prepared.
int TTTRRingPeakFill();
// How many of the ring's blocks the next runs use (2..kTTTRRingBlocks; anything else
// gives all of them), so that a test can exhaust a short ring at a rate any machine
// keeps up with. Set it only while no run uses the ring. Returns the count now in use.
int TTTRSetRingBlocks(int blocks);
int TTTRRingBlocks();

// Where the writer's bytes go. The run's file stays a buffered stream for the header;
// the record data and the end patch go straight to its descriptor through this seam, so
// that a refused write leaves nothing half-buffered and the patch never meets it.
class TTTROutput
{
  public:
    virtual ~TTTROutput() = default;
    // Appends at the descriptor's position; returns the bytes written (errno tells why
    // when fewer than asked).
    virtual std::size_t Append(int fd, const void* data, std::size_t bytes);
    // Writes at a position from the start of the file; true when all went.
    virtual bool WriteAt(int fd, std::int64_t position, const void* data, std::size_t bytes);
};
// Installs an output (nullptr: the plain one again); returns the previous one.
TTTROutput* TTTRSetOutput(TTTROutput* output);
TTTROutput& TTTRGetOutput();

// The fields the reader and the writer share with the run's owner. The owner keeps them
// alive until both loops have returned.
struct TTTRRunLink {
    int devIdx = -1;
    int tacqMs = 0;
    std::FILE* file = nullptr;
    std::atomic<int>* state = nullptr;
    std::atomic<int>* error = nullptr;
    std::atomic<std::uint64_t>* recordsRead = nullptr;    // grows as records arrive
    std::atomic<std::uint64_t>* recordsWritten = nullptr; // whole records in the file
    std::atomic<int>* elapsedMs = nullptr;
    std::atomic<int>* syncRate = nullptr;
    std::atomic<int>* inputRates = nullptr; // two
    std::atomic<int>* channels = nullptr;
    std::atomic<int>* flags = nullptr;
    std::atomic<int>* overruns = nullptr;
    // The run's own rate averages (reset by the reader at its start, final when it returns).
    double avgSyncRate = 0;
    double avgInputRate[2] = {0, 0};
    // The reader left because a stop was requested (not by time, not by an error).
    bool stoppedOnRequest = false;
    // Runs right after the device was stopped (the trigger output goes off there).
    std::function<void()> afterStop;
};

// The reader loop: starts the device, fills blocks until the time is over, a stop was
// requested or an error occurred, stops the device, tells the writer it has finished,
// waits for it and releases the ring.
void TTTRFifoReader(TTTRRunLink& run);
// The writer loop: writes filled blocks until the reader has finished and the ring is
// empty, or a write fails.
void TTTRFileWriter(TTTRRunLink& run);

// Process-wide high-resolution timer: the counter's frequency, in counts per second.
class CHiResTimer
{
  public:
    CHiResTimer();
    std::int64_t Frequency() const { return m_nFrequency; }

  private:
    std::int64_t m_nFrequency = 0;
};
extern CHiResTimer g_HiResTimer;

// Continuous-mode worker and its per-block hook; nothing starts it yet.
unsigned ContModeThreadProc(void* param);
void TTTRProcessStub(const std::uint32_t* records, int count);

// The run's two thread procedures; param is the CHistogram. Both return 0.
unsigned TTTRMeasThreadProc(void* param);
unsigned TTTRWriteThreadProc(void* param);
