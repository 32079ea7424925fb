#include "corr_feeder.h"
#include "ring_internal.h"
#include "vd470lib.h"
#include "vdcore/rtcorr.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{

constexpr int kEmptyReadsAfterTime = 4;
constexpr int kSmallRead = 65536;
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
// The board's rate meters show one 0.1 s gate; sampling them more often only repeats it.
constexpr auto kRateSample = std::chrono::milliseconds(100);

// The first error of a run wins: a later one is a consequence.
void SetError(std::atomic<int>& error, int value)
{
    int none = kTTTRErrNone;
    error.compare_exchange_strong(none, value);
}

// Running means of the rate meters over one run.
struct RateMeans {
    double sum[3] = {0, 0, 0};
    int samples = 0;

    void Add(int sync, const int* inputs)
    {
        sum[0] += sync;
        sum[1] += inputs[0];
        sum[2] += inputs[1];
        ++samples;
    }
    // The mean rounded to whole counts per second, as the files carry integers.
    double Mean(int i) const { return samples ? static_cast<int>(sum[i] / samples + 0.5) : 0.0; }
};

class RateReader
{
  public:
    RateReader(TTTRRunLink& run, int channels) : m_run(run), m_channels(channels) {}

    // Reads the meters into the run's fields; a reading with a failed meter is not averaged.
    void Read()
    {
        int sync = 0;
        int inputs[2] = {0, 0};
        bool ok = VD470_GetSyncRate(m_run.devIdx, &sync) == 0;
        for (int c = 0; c < m_channels; ++c)
            ok = VD470_GetCountRate(m_run.devIdx, c, &inputs[c]) == 0 && ok;
        if (m_run.syncRate) m_run.syncRate->store(sync);
        if (m_run.inputRates)
            for (int c = 0; c < 2; ++c)
                m_run.inputRates[c].store(inputs[c]);
        if (ok) m_means.Add(sync, inputs);
    }

    void ReadElapsed()
    {
        double elapsed = 0;
        if (VD470_GetElapsedMeasTime(m_run.devIdx, &elapsed) == 0 && m_run.elapsedMs) {
            int ms = static_cast<int>(elapsed);
            if (m_run.tacqMs > 0) ms = std::min(ms, m_run.tacqMs);
            m_run.elapsedMs->store(std::max(ms, 0));
        }
    }

    // During the run: the meters and the elapsed time at most once per gate.
    void Poll()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastSample < kRateSample) return;
        m_lastSample = now;
        Read();
        ReadElapsed();
    }

    // After the stop: one more reading, so that a run shorter than one gate has one too.
    void Finish()
    {
        Read();
        m_run.avgSyncRate = m_means.Mean(0);
        m_run.avgInputRate[0] = m_means.Mean(1);
        m_run.avgInputRate[1] = m_means.Mean(2);
    }

  private:
    TTTRRunLink& m_run;
    int m_channels;
    RateMeans m_means;
    std::chrono::steady_clock::time_point m_lastSample{};
};

} // namespace

void TTTRFifoReader(TTTRRunLink& run)
{
    tttr_ring::Ring& ring = tttr_ring::Get();
    std::atomic<int>& error = *run.error;
    std::atomic<int>& state = *run.state;
    const int dev = run.devIdx;

    run.avgSyncRate = 0;
    run.avgInputRate[0] = run.avgInputRate[1] = 0;
    run.recordsRead->store(0);
    if (run.recordsWritten) run.recordsWritten->store(0);

    int channels = 0;
    if (VD470_GetNumOfInputChannels(dev, &channels) != 0) {
        channels = 0;
        SetError(error, kTTTRErrStart);
    }
    channels = std::clamp(channels, 0, 2);
    if (run.channels) run.channels->store(channels);
    RateReader rates(run, channels);

    std::uint32_t* const blocks = ring.blocks.load();
    // The run's owner prepares the ring before the threads start.
    if (error.load() == kTTTRErrNone && !blocks) SetError(error, kTTTRErrRingFull);
    if (error.load() == kTTTRErrNone && VD470_StartMeas(dev, run.tacqMs) != 0) SetError(error, kTTTRErrStart);

    // The correlator gets the blocks from a thread of its own; without one, in place.
    tttr_ring::CorrFeeder feeder(run.overruns);
    const bool correlate = ring.onTheFly.load() != 0;
    const bool feederRuns = correlate && feeder.Start();

    run.stoppedOnRequest = false;
    bool timeOver = false;
    int emptyAfterTime = 0;
    while (error.load() == kTTTRErrNone && state.load() == kTTTRStateRunning) {
        int flags = 0;
        if (VD470_GetFlags(dev, &flags) != 0) {
            SetError(error, kTTTRErrStatus);
            break;
        }
        if (run.flags) run.flags->store(flags);
        if (flags & FLAG_SYNC_LOST) {
            SetError(error, kTTTRErrSyncLost);
            break;
        }
        if (flags & FLAG_SYSERROR) {
            SetError(error, kTTTRErrSysError);
            break;
        }
        if (flags & FLAG_FIFOFULL) {
            SetError(error, kTTTRErrFifoFull);
            break;
        }

        int index = -1;
        {
            std::lock_guard<std::mutex> lk(ring.lock);
            if (ring.writeIndex != ring.readIndex) index = ring.writeIndex;
        }
        if (index < 0) {
            SetError(error, kTTTRErrRingFull);
            break;
        }

        std::uint32_t* block = blocks + static_cast<std::size_t>(index) * kTTTRBlockRecords;
        int got = 0;
        if (VD470_ReadFiFo(dev, block, kTTTRBlockRecords, &got) != 0) {
            SetError(error, kTTTRErrFifoRead);
            break;
        }

        if (got > 0) {
            if (feederRuns) {
                feeder.Offer(block, got);
            } else if (correlate) {
                // The correlator keeps its own count of overruns; its result never ends the run.
                RtCorr_Feed(block, got);
                if (run.overruns) run.overruns->store(RtCorr_Overruns());
            }
            {
                std::lock_guard<std::mutex> lk(ring.lock);
                ring.count[index] = got;
                ring.writeIndex = tttr_ring::Next(ring.writeIndex);
                ring.peakFill = std::max(ring.peakFill, tttr_ring::Filled(ring));
            }
            run.recordsRead->fetch_add(static_cast<std::uint64_t>(got));
        } else {
            int ctc = 0;
            if (VD470_CTCStatus(dev, &ctc) != 0) {
                SetError(error, kTTTRErrStatus);
                break;
            }
            if (ctc) {
                if (++emptyAfterTime >= kEmptyReadsAfterTime) {
                    timeOver = true;
                    break;
                }
            } else {
                std::this_thread::sleep_for(kIdleSleep);
            }
        }
        if (got < kSmallRead) std::this_thread::sleep_for(kIdleSleep);
        rates.Poll();
    }

    run.stoppedOnRequest = !timeOver && error.load() == kTTTRErrNone && state.load() != kTTTRStateRunning;
    rates.ReadElapsed();
    VD470_StopMeas(dev);
    if (run.afterStop) run.afterStop();
    rates.Finish();
    // The correlation is complete before the run reports its end.
    feeder.Stop();
    state.store(kTTTRStateReaderDone);
    // Every block is published before this: the writer drains the ring and then ends.
    ring.readerDone.store(true);
    tttr_ring::WaitWriterDone();
    TTTRFreeRing();
}
