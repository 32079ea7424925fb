/*
 * Drives a time-tagged measurement that is written to a file, using the threads, file handle and
 * atomic state held in m_h. The calls go Prepare, OpenFile, WriteHeader, Start; the caller then
 * polls Snapshot or Finished, may ask for an early end with RequestStop, and calls End to join the
 * threads and close the file. The destructor stops and ends a run that is still active.
 */
#include "vdcore/tttr_session.h"

#include "vdcore/histogram.h"
#include "vdcore/tttr_run.h"

#include <cerrno>
#include <cstring>

namespace vdcore
{

namespace
{

void Join(std::unique_ptr<std::thread>& t)
{
    if (t && t->joinable()) t->join();
    t.reset();
}

} // namespace

TTTRSession::~TTTRSession()
{
    if (Active()) {
        RequestStop(kStopByUser);
        End();
    }
}

int TTTRSession::Prepare(int mode)
{
    m_h.m_nTTTRMeasMode = mode;
    return m_h.InitTTTRMode(mode);
}

bool TTTRSession::OpenFile(const std::string& path, std::string& error)
{
    if (m_h.m_pTTTRFile) std::fclose(m_h.m_pTTTRFile);
    m_h.m_pTTTRFile = std::fopen(path.c_str(), "wb");
    if (!m_h.m_pTTTRFile) {
        // errno is read at once, before another call can change it.
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool TTTRSession::WriteHeader()
{
    // Only 1 counts as success. On failure the handle is cleared as well as closed, so that End
    // does not close it a second time.
    if (m_h.WriteTTTRHeader() == 1) return true;
    if (m_h.m_pTTTRFile) std::fclose(m_h.m_pTTTRFile);
    m_h.m_pTTTRFile = nullptr;
    return false;
}

bool TTTRSession::Start(int tacqMs, bool correlateOnTheFly)
{
    m_h.m_nTTTRTacq = tacqMs;
    TTTRSetOnTheFly(correlateOnTheFly ? 1 : 0);
    m_h.StartTTTRThreads();
    // The measuring thread alone decides whether the run counts as started.
    const bool started = m_h.m_pTTTRMeasThread != nullptr;
    m_h.m_bTTTRRunActive.store(started ? 1 : 0);
    return started;
}

bool TTTRSession::RequestStop(int stopReason)
{
    return m_h.RequestTTTRStop(stopReason) == 1;
}

TTTRSnapshot TTTRSession::Snapshot() const
{
    // Each value is loaded on its own while the threads go on, so the fields may stem from
    // slightly different moments.
    TTTRSnapshot s;
    s.active = Active();
    s.state = m_h.m_nTTTRState.load();
    s.finished = s.state == kTTTRStateReaderDone;
    s.error = m_h.m_nTTTRError.load();
    s.stopReason = m_h.m_nStopReason.load();
    s.records = m_h.m_nTTTRRecords.load();
    s.recordsWritten = m_h.m_nTTTRRecordsWritten.load();
    s.elapsedMs = m_h.m_nTTTRElapsed.load();
    s.syncRate = m_h.m_nTTTRSyncRate.load();
    for (int c = 0; c < 2 && c < kMaxInputChannels; ++c)
        s.inputRates[c] = m_h.m_nTTTRInputRate[c].load();
    s.flags = m_h.m_nTTTRFlags.load();
    s.corrOverruns = m_h.m_nTTTRCorrOverruns.load();
    return s;
}

int TTTRSession::SetTriggerOutput(int running)
{
    return m_h.SetTriggerOutputState(running);
}

bool TTTRSession::Active() const
{
    return m_h.m_bTTTRRunActive.load() != 0;
}

bool TTTRSession::Finished() const
{
    // The reader reports its end before the writer has drained the ring, which a slow
    // disk can make take long: only the threads' own end says End() is near.
    return m_h.m_nTTTRState.load() == kTTTRStateReaderDone && m_h.m_bTTTRThreadsDone.load() != 0;
}

void TTTRSession::End()
{
    Join(m_h.m_pTTTRMeasThread);
    Join(m_h.m_pTTTRWriteThread);
    // The file is closed after both joins because the writer drains the ring into it. The active
    // mark falls last, so Active() stays true until the rest is done.
    if (m_h.m_pTTTRFile) std::fclose(m_h.m_pTTTRFile);
    m_h.m_pTTTRFile = nullptr;
    TTTRSetOnTheFly(0);
    m_h.m_bTTTRRunActive.store(0);
}

} // namespace vdcore
