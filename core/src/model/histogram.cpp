// The data model's life: construction (board, settings), the reset of a data
// set and the destruction of the bin buffers.
#include "vdcore/histogram.h"

#include "model_internal.h"

#include "vdcore/file_version_info.h"
#include "vdcore/ui_host.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

namespace
{

// The display sum: rebuilt on every tick of a running measurement, so it is
// allocated once for the program.
alignas(64) std::uint32_t g_displaySum[kHistoBins];

constexpr TraceColor kTraceColors[kDisplayTraces] = {
    {0, 0, 100},   {230, 0, 0},   {0, 200, 0},   {30, 40, 255},
    {220, 140, 0}, {230, 0, 230}, {0, 220, 220}, {150, 0, 0},
};

// Zeroing the whole field first leaves no tail of an older, longer text behind the terminator.
// Text that does not fit is cut to size - 1 characters.
void SetField(char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::snprintf(field, size, "%s", text);
}

} // namespace

namespace vdcore::model
{

// The field is zeroed and at most size - 1 characters are copied, so the last byte stays zero and
// ends the text. In a 12-byte field 12345.6.789.10 becomes 12345.6.789. The size must be at least
// 1, since size - 1 would wrap at zero.
void FormatCreatorVersion(const CFileVersionInfo& version, char* field, std::size_t size)
{
    // Four parts of up to five digits do not fit the 12-byte field: the text
    // is cut there rather than written past it.
    char text[32];
    // Four five-digit parts and three dots make 23 characters, so the buffer holds the full text
    // before the cut.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(version.Major()), unsigned(version.Minor()),
                  unsigned(version.Release()), unsigned(version.Build()));
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(std::strlen(text), size - 1));
}

} // namespace vdcore::model

// Hands out the one static array, not a buffer of this object: callers must not free it, and a
// second model would write over the same sums.
std::uint32_t* CHistogram::DisplaySum()
{
    return g_displaySum;
}

// Plain defaults go in first, so that nothing the device and settings calls store is overwritten
// by them. The data set itself is not set up here: m_bResetDone stays 0 until ResetData has run.
CHistogram::CHistogram()
{
    // Numbers shown to the user follow the user's locale; our own parsing
    // never depends on it (std::from_chars and the C locale's formats only).
    std::setlocale(LC_ALL, "");

    // A failed allocation leaves a null pointer instead of throwing; the trace readers accept that
    // and return their fallback values.
    m_pPlotCache = new (std::nothrow) PlotTraceCache[kDisplayTraces];

    m_bResetDone = 0;
    m_bHardwareInitRun = 0;
    // Entry i is 2 to the power i, so the table runs 1, 2, 4 and entry 5 is 32.
    for (int i = 0; i < kResolutionSteps; ++i)
        m_ResolutionTable[i] = std::ldexp(1.0, i);
    m_nBinningSteps = 21;
    for (int i = 0; i < kDisplayTraces; ++i)
        m_TraceColor[i] = kTraceColors[i];
    m_bHardwareActive = 0;
    m_bFromTTTR = 0;
    m_bOldFormat = 0;
    m_nLoadedKind = 0;
    m_nFeatures = 0;
    m_nNumChannels = 0;
    m_nBinsPerCurve = kHistoBins;

    SelectAndOpenDevice();
    InitHardware();
    LoadSettings();

    m_HardwareInfo.nTrigOutPeriod = m_Reg.nTrigOutP;
    m_bTrigOutForced = 0;
    m_bTrigOutAuto = 0;
}

CHistogram::~CHistogram()
{
    // The model owns these buffers, which must come from new[]. Slots that were never allocated
    // are null, and delete[] ignores them.
    for (auto*& bins : m_pBins) {
        delete[] bins;
        bins = nullptr;
    }
    delete[] m_pPlotCache;
    m_pPlotCache = nullptr;
}

void CHistogram::Serialize(void* /*archive*/) {}

// The mapped slot is range-checked before it indexes m_CurveValid, so a trace mapped to -1 is
// simply not counted. Two traces mapped to the same valid curve count twice.
int CHistogram::CountShownTracesWithData() const
{
    int n = 0;
    for (const DisplayCurve& trace : m_DispCurves) {
        if (trace.nMapTo >= 0 && trace.nMapTo < kCurveSlots && m_CurveValid[trace.nMapTo].bValid) ++n;
    }
    return n;
}

// Every call renews the header texts, live values, curve slots and trace map. Only the first call
// in the program goes on to step 7; later ones return before it, so binning, offset, acquisition
// time and input levels keep their current values. The first call reads m_Reg, which the
// constructor's LoadSettings call must precede.
void CHistogram::ResetData()
{
    // 1. header texts
    SetField(m_szIdent, sizeof m_szIdent, "Valdorix 470");
    SetField(m_szCreatorName, sizeof m_szCreatorName, "Valdorix 470");
    {
        const CFileVersionInfo own(CFileVersionInfo::OwnModule());
        vdcore::model::FormatCreatorVersion(own, m_szCreatorVersion, sizeof m_szCreatorVersion);
    }
    SetField(m_szFormatVersion, sizeof m_szFormatVersion, "2.0");
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The formatted time takes 17 characters and a terminator. A field under 18 bytes would
        // make strftime return 0 and leave its contents undefined.
        std::memset(m_szFileTime, 0, sizeof m_szFileTime);
        std::strftime(m_szFileTime, sizeof m_szFileTime, "%d/%m/%y %H:%M:%S", &local);
    }
    SetField(m_szComment, sizeof m_szComment, "Untitled");

    // 2.
    m_nNumberOfCurves = 0;
    m_nBitsPerHistoBin = 32;
    for (ScanParam& p : m_Params)
        p = {};

    // 3. live values, time-tagged results and run, continuous mode, data origin
    m_nPeakBin = 0;
    m_nFlags = 0;
    m_nDisplayCounts = 0;
    m_nDisplayHistRate = 0;
    m_nDisplayInputRate = 0;
    for (int c = 0; c < kMaxInputChannels; ++c) {
        m_nCounts[c] = 0;
        m_nInputRate[c] = 0;
        m_nHistRate[c] = 0;
    }
    m_nSyncRate = 0;
    m_nPeakCounts = 0;
    m_dPeakPos = 0.0;
    m_dFWHM = 0.0;
    m_nTTResultSyncRate = 0;
    m_nTTResultStopAfter = 0;
    m_nStopReason = 0;
    m_nTTResultRecords = 0;
    m_nTTTRState = 0;
    m_nTTTRError = 0;
    m_nTTTRRecords = 0;
    m_nTTTRElapsed = 0;
    m_nTTTRSyncRate = 0;
    for (auto& r : m_nTTTRInputRate)
        r = 0;
    m_pTTTRFile = nullptr;
    m_nContState = 0;
    m_nContBanksDone = 0;
    m_nContLostBlocks = 0;
    m_nContError = 0;
    m_bFromTTTR = 0;
    m_bOldFormat = 0;

    // 4. curve slots; buffers stay allocated, only valid blocks are ever used
    std::memset(static_cast<void*>(m_Curves), 0, sizeof m_Curves);
    // With bValid at 0 everywhere, CountShownTracesWithData returns 0 until a curve is marked
    // valid again, although the map below already points the traces at slots.
    std::memset(static_cast<void*>(m_CurveValid), 0, sizeof m_CurveValid);
    // These are std::string objects, so each is cleared by its own method; zeroing their bytes as
    // above would corrupt them.
    for (std::string& guid : m_strRawDataGuid)
        guid.clear();

    // 5. identity trace map
    for (int i = 0; i < kDisplayTraces; ++i)
        m_DispCurves[i] = {i, 1};

    // 6.
    m_nMeasMode = 0;
    m_nActiveCurve = 0;
    m_nLegacyWords[0] = 0;
    m_nLegacyWords[1] = 1;
    m_nLegacyWords[2] = 0;
    m_nLegacyWords[3] = 0;
    m_bAxisRefit = 1;
    m_bResetDone = 1;
    m_bParamIsWavelength = 0;
    m_strParamDevice.clear();

    // 7. the first reset takes the stored settings over and programs the board
    if (!g_bFirstReset) return;

    m_nContTacq = m_Reg.nMM1Tacq;
    m_nContBlocks = m_Reg.nNoOfBlocks;
    m_nContClockSource = m_Reg.nClockSource;
    m_nTTTRTacq = m_Reg.nTTTRTacq;
    m_nTTTRMeasMode = m_Reg.nTTTRMeasMode;
    m_nTTTRSubMode = m_Reg.nTTTRSubMode;
    m_nBinning = m_Reg.nAcqResol;
    m_bDispLog = m_Reg.nCAxisLinLog;
    m_nOffset = m_Reg.nAcqOffset;
    m_bRestart = m_Reg.bAcqRestart;
    m_bStopOnOvfl = m_Reg.bAcqStopOFlow;
    m_nTimeAxisFrom = m_Reg.nTAxisMin;
    m_nTimeAxisTo = m_Reg.nTAxisMax;
    m_nCountAxisFrom = m_Reg.nCAxisMin;
    m_nCountAxisTo = m_Reg.nCAxisMax;
    m_nFirstBin = 0;
    // Both ends are inclusive, hence the last bin is kHistoBins - 1.
    m_nLastBin = kHistoBins - 1;
    for (auto& w : m_nReserved)
        w = 0;

    // This also wipes the trigger output period that the constructor stored, which is why it is
    // copied from m_Reg again below.
    m_HardwareInfo = {};
    m_HardwareInfo.nTimingMode = m_Reg.nTimingMode;
    m_HardwareInfo.nTrigOutPeriod = m_Reg.nTrigOutP;
    m_HardwareInfo.bTrigOutOn = 0;
    m_HardwareInfo.nSyncDivider = m_Reg.nSyncDivider;

    // The same level and edge fields serve both kinds of input, so their meaning depends on the
    // board: kModelC takes the trigger level and edge, any other ID, including the one set when no
    // board is found, the CFD level and zero cross.
    if (g_strHardwareID != kModelC) {
        m_HardwareInfo.nSyncLevel = m_Reg.nSyncCFDLevel;
        m_HardwareInfo.nSyncZeroCrossOrEdge = m_Reg.nSyncCFDZeroCross;
        for (int c = 0; c < kMaxInputChannels; ++c) {
            m_InputChannel[c].nLevel = m_Reg.nInpCFDLevel[c];
            m_InputChannel[c].nZeroCrossOrEdge = m_Reg.nInpCFDZeroCross[c];
        }
    } else {
        m_HardwareInfo.nSyncLevel = m_Reg.nSyncTriggerLevel;
        m_HardwareInfo.nSyncZeroCrossOrEdge = m_Reg.nSyncTriggerEdge;
        for (int c = 0; c < kMaxInputChannels; ++c) {
            m_InputChannel[c].nLevel = m_Reg.nInpTriggerLevel[c];
            m_InputChannel[c].nZeroCrossOrEdge = m_Reg.nInpTriggerEdge[c];
        }
    }
    m_HardwareInfo.nSyncOffset = m_Reg.nSyncChanOffs;
    for (int c = 0; c < kMaxInputChannels; ++c) {
        m_InputChannel[c].nOffset = m_Reg.nInpChanOffs[c];
        m_InputChannel[c].nDeadTimeCode = 0;
    }

    m_nTacq = m_Reg.nAcqTacq;
    m_nSubMode = m_Reg.nAcqMode;
    m_nStopAt = m_Reg.nAcqStopAt;
    m_nDrawMode = m_Reg.nDrawMode;
    m_nRateChannel = 2;

    // Runs last, once all the fields above are filled. The flag drops only after it returns, so
    // ApplySettings still sees g_bFirstReset at 1.
    ApplySettings();
    g_bFirstReset = 0;
}
