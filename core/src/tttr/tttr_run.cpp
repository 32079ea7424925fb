// The time-tagged run of the data model: its file header, the start of its two threads
// and the end of the run (stop reason, the header values known only at the end, close).
#include "vdcore/device_status.h"
#include "vdcore/tttr_run.h"
#include "files/file_texts.h"
#include "files/tag_writer.h"
#include "vd470lib.h"
#include "vdcore/file_version_info.h"
#include "vdcore/histogram.h"
#include "vdcore/tttr_records.h"
#include "vdcore/ui_host.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

using vdcore::TagSink;

namespace
{

// A model or mode without a code gives 0, which the header then carries as its record type.
std::uint32_t RecordTypeCode(const std::string& model, int mode)
{
    if (model == kModelC) return mode == 2 ? kRecTypeT2C : mode == 3 ? kRecTypeT3C : 0;
    if (model == kModelF) return mode == 2 ? kRecTypeT2F : mode == 3 ? kRecTypeT3F : 0;
    return 0;
}

// ftello counts bytes still buffered in the stream, so positions are right without a flush after
// each tag.
std::int64_t Position(std::FILE* f)
{
    return static_cast<std::int64_t>(ftello(f));
}

// A text tag whose payload is a whole fixed field (zero bytes included).
template <std::size_t N> void FieldTag(TagSink& w, const char* ident, const char (&field)[N])
{
    // After a failed tag nothing more is written here; the header's final check of Ok() reports
    // it.
    if (!w.Ok()) return;
    const int tagNo = vdcore::TagNo(ident, kTagTypeAnsiString);
    if (tagNo <= 0 || TagFile_WriteTag(w.File(), tagNo, -1, 0.0, N, field) < 0) w.Fail();
}

// Points a run at the model's own fields, so progress shows in the model while the threads work.
// The link holds addresses inside h, which must outlive both threads. Each thread makes its own
// link, so the averages and stoppedOnRequest are filled only in the one given to the reader.
TTTRRunLink MakeLink(CHistogram& h)
{
    TTTRRunLink run;
    run.devIdx = g_nDevIdx;
    run.tacqMs = h.m_nTTTRTacq;
    run.file = h.m_pTTTRFile;
    run.state = &h.m_nTTTRState;
    run.error = &h.m_nTTTRError;
    run.recordsRead = &h.m_nTTTRRecords;
    run.recordsWritten = &h.m_nTTTRRecordsWritten;
    run.elapsedMs = &h.m_nTTTRElapsed;
    run.syncRate = &h.m_nTTTRSyncRate;
    run.inputRates = h.m_nTTTRInputRate;
    run.flags = &h.m_nTTTRFlags;
    run.overruns = &h.m_nTTTRCorrOverruns;
    return run;
}

// Rewrites one tag in place: same ident, index and type, so the same 48 bytes.
bool PatchTag(int fd, std::int64_t position, const char* ident, std::int32_t index, std::uint32_t type,
              std::uint64_t valueBits)
{
    // A position of -1 belongs to a tag that the header did not reach; writing there is refused.
    if (position < 0 || vdcore::TagNo(ident, type) <= 0) return false;
    TagHeader head{};
    // The rest of the zeroed field pads a short ident.
    std::memcpy(head.ident, ident, std::min(std::strlen(ident), sizeof head.ident));
    head.index = index;
    head.type = type;
    std::memcpy(head.value, &valueBits, 8);
    return TTTRGetOutput().WriteAt(fd, position, &head, sizeof head);
}

bool PatchInt(int fd, std::int64_t position, const char* ident, std::int32_t index, std::int64_t value)
{
    return PatchTag(fd, position, ident, index, kTagTypeInt8, static_cast<std::uint64_t>(value));
}

bool PatchFloat(int fd, std::int64_t position, const char* ident, double value)
{
    // The value travels as its bit pattern: 1.0 goes out as 0x3FF0000000000000, not as the integer
    // 1.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    return PatchTag(fd, position, ident, -1, kTagTypeFloat8, bits);
}

// Holds both threads until both exist, so that a failed creation starts nothing.
class StartGate
{
  public:
    // True when the threads may run.
    bool Wait()
    {
        // The open state is kept, so a thread that arrives after Open passes at once.
        std::unique_lock<std::mutex> lk(m_m);
        m_cv.wait(lk, [&] { return m_open; });
        return !m_cancelled;
    }
    void Open(bool cancelled)
    {
        {
            std::lock_guard<std::mutex> lk(m_m);
            m_open = true;
            m_cancelled = cancelled;
        }
        m_cv.notify_all();
    }

  private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_cancelled = false;
};

// Destroying a joinable std::thread would end the process, so the join comes first. It blocks
// until the thread ends and must not be called from that thread; a null pointer is accepted.
void JoinAndDelete(std::unique_ptr<std::thread>& t)
{
    if (t && t->joinable()) t->join();
    t.reset();
}

} // namespace

// Writes the header with placeholders for the values known only at the end and notes where each of
// them stands, so that TTTRMeasThreadProc can patch them. It must be complete before the threads
// start, since the records are appended right behind it. Returns 1 on success and 0 on failure;
// the file stays open either way.
int CHistogram::WriteTTTRHeader()
{
    std::FILE* f = m_pTTTRFile;
    if (!f || TagFile_InitWriter() != 0) return 0;

    const int mode = m_nTTTRMeasMode;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &local);
    CopyStringToBuffer(m_szFileTime, sizeof m_szFileTime, text);
    CopyStringToBuffer(m_szComment, sizeof m_szComment, mode == 3 ? "T3 Mode" : "T2 Mode");
    const std::uint32_t recType = RecordTypeCode(g_strHardwareID, mode);
    CopyStringToBuffer(m_szIdent, sizeof m_szIdent, vdcore::kIdentityText);
    CopyStringToBuffer(m_szFormatVersion, sizeof m_szFormatVersion, vdcore::kContentVersion);
    CFileVersionInfo version(CFileVersionInfo::OwnModule());
    CopyStringToBuffer(m_szCreatorName, sizeof m_szCreatorName, version.GetProductName());
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", version.Major(), version.Minor(), version.Release(),
                  version.Build());
    CopyStringToBuffer(m_szCreatorVersion, sizeof m_szCreatorVersion, text);

    // A run keeps its own averages: none from an earlier run reach this file.
    m_dTTTRAvgSyncRate.store(0.0);
    for (auto& r : m_dTTTRAvgInputRate)
        r.store(0.0);
    // One input-rate tag per channel of the hardware block, which bounds their index.
    m_nTTTRNumChannels = std::clamp(static_cast<int>(m_HardwareInfo.nInputChannels), 0, kMaxInputChannels);
    // -1 means not written, and PatchTag relies on it if the header breaks off early.
    m_nPosStopReason = m_nPosGlobalResolution = m_nPosSyncRate = m_nPosStopAfter = m_nPosNumberOfRecords = -1;
    for (auto& p : m_nPosInputRate)
        p = -1;

    if (TagFile_WritePreamble(f, kTagKindVTU) != 0) return 0;
    TagSink w(f);
    w.Text("File_GUID", -1, std::string());
    w.Text("File_AssuredContent", -1,
           std::string(vdcore::kIdentityText) +
               (m_nNumberOfCurves != 0 ? ": HWSETG SWSETG BinDATA" : ": HWSETG SWSETG"));
    FieldTag(w, "CreatorSW_ContentVersion", m_szFormatVersion);
    FieldTag(w, "CreatorSW_Name", m_szCreatorName);
    FieldTag(w, "CreatorSW_Version", m_szCreatorVersion);
    w.DateTime("File_CreatingTime", -1, NowToDateTime(static_cast<std::int64_t>(now)));
    w.Text("File_Comment", -1, mode == 3 ? "T3 Mode" : "T2 Mode");
    w.Int("Measurement_Mode", -1, mode);
    w.Int("Measurement_SubMode", -1, m_nTTTRSubMode);
    // Each position is taken just before its tag is written, so it is the offset of the tag's
    // first byte.
    m_nPosStopReason = Position(f);
    w.Int("TTResult_StopReason", -1, -1);
    w.Int("TTResultFormat_TTTRRecType", -1, recType);
    w.Int("TTResultFormat_BitsPerRecord", -1, 32);
    vdcore::WriteMeasDescTags(w, *this, m_nTTTRTacq);
    vdcore::WriteDisplayTags(w, *this);
    if (w.Ok() && WriteHardwareTags(f) != 1) w.Fail();
    w.Int("HW_Markers", -1, 4);
    for (int m = 0; m < 4; ++m)
        w.Bool("HWMarkers_RisingEdge", m, m_nTTTRMarkerEdge[m] != 0);
    for (int m = 0; m < 4; ++m)
        w.Bool("HWMarkers_Enabled", m, m_nTTTRMarkerEnable[m] != 0);
    w.Int("HWMarkers_HoldOff", -1, m_nTTTRMarkerHoldoff);
    m_nPosGlobalResolution = Position(f);
    // T3: the sync period, known at the end; until then a finite placeholder.
    w.Float("MeasDesc_GlobalResolution", -1, mode == 3 ? 0.0 : m_ResolutionTable[0] * 1e-12);
    m_nPosSyncRate = Position(f);
    w.Int("TTResult_SyncRate", -1, m_dTTTRAvgSyncRate.load());
    // Channels past m_nTTTRNumChannels keep position -1, and the end of the run skips them.
    for (int c = 0; c < m_nTTTRNumChannels; ++c) {
        m_nPosInputRate[c] = Position(f);
        w.Int("TTResult_InputRate", c, m_dTTTRAvgInputRate[c].load());
    }
    m_nPosStopAfter = Position(f);
    w.Int("TTResult_StopAfter", -1, m_nTTTRElapsed.load());
    m_nPosNumberOfRecords = Position(f);
    w.Int("TTResult_NumberOfRecords", -1, 0);
    if (!w.Ok()) return 0;
    TagFile_WriteTag(f, kTagHeaderEnd, -1, 0.0);
    // The records bypass the stream and go straight to the descriptor. Without this flush the
    // writer would take a wrong start position, and header bytes could land behind records.
    return std::fflush(f) == 0 ? 1 : 0;
}

// Resets the shared state, prepares the ring and creates both threads behind a gate that opens
// only when both exist. Nothing is returned: after a failed start the model reads as finished,
// with kTTTRErrStart set and the file closed.
void CHistogram::StartTTTRThreads()
{
    // An earlier run is waited for before the reset, since its threads write to the same counters
    // and states.
    JoinAndDelete(m_pTTTRMeasThread);
    JoinAndDelete(m_pTTTRWriteThread);
    m_nTTTRRecords.store(0);
    m_nTTTRRecordsWritten.store(0);
    m_nTTTRCorrOverruns.store(0);
    m_nTTTRFlags.store(0);
    m_nTTTRElapsed.store(0);
    m_nTTTRStopRequest.store(kStopTimeOver);
    m_nTTTRError.store(kTTTRErrNone);
    m_nTTTRState.store(kTTTRStateRunning);
    m_bTTTRThreadsDone.store(0);

    // The run cannot start: nothing runs, the file keeps its header and is closed.
    auto fail = [this](const char* why) {
        m_nTTTRError.store(kTTTRErrStart);
        m_nTTTRState.store(kTTTRStateReaderDone);
        if (m_pTTTRFile) std::fclose(m_pTTTRFile);
        m_pTTTRFile = nullptr;
        m_bTTTRThreadsDone.store(1);
        vdcore::Ui().MessageBox(TTTRErrorMessage(kTTTRErrStart) + "\n" + why, vdcore::kMsgOk,
                                vdcore::kMsgIconError);
    };

    // This also clears the done flags of the last run; with those left set, the new writer could
    // end at once and the reader would not wait for it.
    if (!TTTRInitRing()) {
        fail("Not enough memory for the data queue.");
        return;
    }
    // Both threads share ownership of the gate, so it survives this function's return for as long
    // as one of them needs it.
    auto gate = std::make_shared<StartGate>();
    try {
        // The reader waits for the writer, so the measurement thread's end is the run's.
        m_pTTTRMeasThread = std::make_unique<std::thread>([this, gate] {
            if (gate->Wait()) TTTRMeasThreadProc(this);
            m_bTTTRThreadsDone.store(1);
        });
    } catch (const std::system_error&) {
        // No thread exists yet, so the ring is freed here; in a run that starts, the reader does
        // it.
        TTTRFreeRing();
        fail("The measurement thread could not be created.");
        return;
    }
    try {
        m_pTTTRWriteThread = std::make_unique<std::thread>([this, gate] {
            if (gate->Wait()) TTTRWriteThreadProc(this);
        });
    } catch (const std::system_error&) {
        // The measurement thread is already waiting at the gate. Opened as cancelled, it ends
        // without touching the device, and it is joined before the ring and the file go away.
        gate->Open(true);
        JoinAndDelete(m_pTTTRMeasThread);
        TTTRFreeRing();
        fail("The write thread could not be created.");
        return;
    }
    gate->Open(false);
}

// Returns 1 when this call turned a running run into a stopping one, otherwise 0. It does not
// wait: the reader leaves its loop when it next looks at the state.
int CHistogram::RequestTTTRStop(int stopReason)
{
    if (m_nTTTRState.load() != kTTTRStateRunning) return 0;
    // The reason first: the run reads it once it sees the request.
    m_nTTTRStopRequest.store(stopReason);
    // The reader may finish between the check above and this exchange; its done state is then kept
    // and the request reports 0.
    int running = kTTTRStateRunning;
    return m_nTTTRState.compare_exchange_strong(running, kTTTRStateStopRequested) ? 1 : 0;
}

unsigned TTTRWriteThreadProc(void* param)
{
    CHistogram& h = *static_cast<CHistogram*>(param);
    TTTRRunLink run = MakeLink(h);
    TTTRFileWriter(run);
    return 0;
}

// Carries a run from the marker settings to the closed file. TTTRFifoReader returns only after the
// writer has signalled its end, so from then on the record count is final and the file can be
// patched without a second thread writing to it.
unsigned TTTRMeasThreadProc(void* param)
{
    CHistogram& h = *static_cast<CHistogram*>(param);
    const int dev = g_nDevIdx;
    h.m_nStopReason.store(kStopTimeOver);
    VD470_SetMarkerEdges(dev, h.m_nTTTRMarkerEdge[0], h.m_nTTTRMarkerEdge[1], h.m_nTTTRMarkerEdge[2],
                         h.m_nTTTRMarkerEdge[3]);
    VD470_SetMarkerEnable(dev, h.m_nTTTRMarkerEnable[0], h.m_nTTTRMarkerEnable[1], h.m_nTTTRMarkerEnable[2],
                          h.m_nTTTRMarkerEnable[3]);
    VD470_SetMarkerHoldoffTime(dev, h.m_nTTTRMarkerHoldoff);

    TTTRRunLink run = MakeLink(h);
    // The trigger output goes off with the device, from this thread: nobody else calls
    // the device while the run is active.
    run.afterStop = [&h] { h.SetTriggerOutputState(0); };
    TTTRFifoReader(run);

    if (h.m_nTTTRTacq >= 0) h.m_nTTTRElapsed.store(std::min(h.m_nTTTRElapsed.load(), h.m_nTTTRTacq));
    // An error outranks a stop request. A request counts only if it ended the reader's loop: when
    // the time ran out first, the reason stays kStopTimeOver even if a request came in afterwards.
    const int error = h.m_nTTTRError.load();
    int reason = kStopTimeOver;
    if (error != kTTTRErrNone)
        reason = TTTRStopReasonFor(error, reason);
    else if (run.stoppedOnRequest)
        reason = h.m_nTTTRStopRequest.load();
    h.m_nStopReason.store(reason);

    h.m_dTTTRAvgSyncRate.store(run.avgSyncRate);
    // The run's average replaces the last live meter reading.
    h.m_nTTTRSyncRate.store(static_cast<int>(run.avgSyncRate));
    for (int c = 0; c < kMaxInputChannels; ++c) {
        h.m_dTTTRAvgInputRate[c].store(run.avgInputRate[c]);
        h.m_nTTTRInputRate[c].store(static_cast<int>(run.avgInputRate[c]));
    }
    // Records written, not records read: after a failed write, blocks left in the ring never
    // reached the file, and the header has to match the file.
    const std::uint64_t records = h.m_nTTTRRecordsWritten.load();
    h.m_nTTResultSyncRate.store(static_cast<int>(run.avgSyncRate));
    h.m_nTTResultStopAfter.store(h.m_nTTTRElapsed.load());
    h.m_nTTResultRecords.store(records);

    bool ok = true;
    std::FILE* f = h.m_pTTTRFile;
    if (f) {
        // The records went to the descriptor; the stream holds nothing more.
        ok = std::fflush(f) == 0;
        const int fd = fileno(f);
        // At an average of 80000000 syncs per second the period becomes 1 / 80000000 = 1.25e-8 s.
        // A rate of 0 leaves the placeholder and avoids the division. Here and below, ok stands
        // last in each expression, so a patch is tried even after an earlier one failed.
        if (h.m_nTTTRMeasMode == 3 && run.avgSyncRate > 0)
            ok = PatchFloat(fd, h.m_nPosGlobalResolution, "MeasDesc_GlobalResolution",
                            1.0 / run.avgSyncRate) &&
                 ok;
        ok = PatchInt(fd, h.m_nPosSyncRate, "TTResult_SyncRate", -1, static_cast<int>(run.avgSyncRate)) && ok;
        for (int c = 0; c < kMaxInputChannels; ++c)
            if (h.m_nPosInputRate[c] >= 0)
                ok = PatchInt(fd, h.m_nPosInputRate[c], "TTResult_InputRate", c,
                              static_cast<int>(run.avgInputRate[c])) &&
                     ok;
        ok = PatchInt(fd, h.m_nPosStopAfter, "TTResult_StopAfter", -1, h.m_nTTTRElapsed.load()) && ok;
        ok = PatchInt(fd, h.m_nPosStopReason, "TTResult_StopReason", -1, reason) && ok;
        ok = PatchInt(fd, h.m_nPosNumberOfRecords, "TTResult_NumberOfRecords", -1,
                      static_cast<std::int64_t>(records)) &&
             ok;
        // fclose stands first, so the stream is closed whatever the patches returned.
        ok = std::fclose(f) == 0 && ok;
        h.m_pTTTRFile = nullptr;
    }
    if (!ok) {
        // A failed patch is recorded only when the run has no earlier error.
        int none = kTTTRErrNone;
        h.m_nTTTRError.compare_exchange_strong(none, kTTTRErrPatch);
    }

    // The message is shown before m_bTTTRThreadsDone is set, which happens when this function has
    // returned to the thread.
    const int final = h.m_nTTTRError.load();
    if (final != kTTTRErrNone) {
        const std::string report = final == kTTTRErrSysError ? vdcore::ReadDebugReport(dev) : std::string();
        vdcore::Ui().MessageBox(TTTRErrorMessage(final, report), vdcore::kMsgOk, vdcore::kMsgIconError);
    }
    return 0;
}
