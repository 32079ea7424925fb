#pragma once
// The acquisition data model: one CHistogram, embedded in the program's single
// document, holds the current data set (header, 512 curve slots), the board's
// settings as last applied, the live values of a running measurement, the
// state of a time-tagged run and a copy of every stored setting.
//
// Fields are public: the user interface reads and writes them directly. The
// members that measure, load, store and set up the board are grouped below by
// the piece of the core that implements them.
#include "vdcore/cont_worker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CValdorixDoc;
struct TagDictionaryEntry;
class TagList;

// ---------------------------------------------------------------------------
// Sizes of the model.
constexpr int kHistoBins = 32768;    // bins per curve
constexpr int kCurveSlots = 512;     // memory blocks
constexpr int kDisplayTraces = 8;    // plot traces
constexpr int kMaxInputChannels = 2; // input channels of a board
constexpr int kResolutionSteps = 22; // binning codes 0..21
constexpr int kScanParams = 3;       // scan parameters

// ---------------------------------------------------------------------------
// Stop reasons, stored in CurveDescriptor::nStopReason, m_nStopReason and files.
// -3 and any code not listed are an error of unspecified kind.
enum StopReason : int {
    kStopTimeOver = 0,
    kStopByUser = 1,
    kStopOverflow = 2,
    kStopError = -1,
    kStopFifoOverrun = -2,
    kStopLibraryCall = -4,
    kStopFileIO = -5,
    kStopOutOfMemory = -6,
    kStopPowerDown = -7,
    kStopSystemError = -8,
    kStopNoRingBlock = -9,
    kStopFifoRead = -10,
    kStopInvalidData = -11,
    kStopRefClockLost = -12,
    kStopSyncLost = -13,
};

// Model texts the program branches on, and the identity placeholders.
inline constexpr const char* kModelF = "Valdorix 470 F";
inline constexpr const char* kModelC = "Valdorix 470 C";
inline constexpr const char* kNoHardware = "NoHardware";
inline constexpr const char* kNoHardwareID = "NoHardwareID";
inline constexpr const char* kHardwareFail = "HardwareFail";

// ---------------------------------------------------------------------------
// Program-wide identity of the open board.
extern std::string g_strSerial;       // serial text; "NoHardware" without a board
extern std::string g_strHardwareID;   // model text, "NoHardwareID" or "HardwareFail"
extern int g_nDevIdx;                 // open device index, -1 none
extern int g_nBusyDevices;            // busy devices seen by the last device search
extern std::string g_strWantedSerial; // serial named on the command line; empty: any
extern int g_bFirstReset;             // 1 until the first reset took the stored settings over

// ---------------------------------------------------------------------------
// Records shared with the file writers and readers.

// The board as last applied (26 words; copied into every curve at its start).
struct HardwareInfo {
    char szModel[16];
    char szPartNo[8];
    char szVersion[16];
    std::int32_t nSerial;
    std::int32_t nFeatures;
    double dBaseResolution; // ps
    std::int32_t nTimingMode;
    std::int32_t nEnabledMask;
    std::int32_t nInputChannels;
    std::int32_t nExternalDevices;
    std::int32_t nMarkerBits;    // bits 0-3 rising edges, bits 8-11 enables
    std::int32_t nTrigOutPeriod; // ns
    std::int32_t bTrigOutOn;
    std::int32_t nSyncDivider;
    std::int32_t nSyncTrigKind; // 1 constant fraction (F), 2 edge (C)
    std::int32_t nSyncLevel;    // mV
    std::int32_t nSyncZeroCrossOrEdge;
    std::int32_t nSyncOffset; // ps
};
static_assert(sizeof(HardwareInfo) == 26 * 4);

struct InputChannelSettings {
    std::int32_t nTrigKind; // 1 or 2 as HardwareInfo::nSyncTrigKind
    std::int32_t nLevel;    // mV
    std::int32_t nZeroCrossOrEdge;
    std::int32_t nOffset;       // ps
    std::int32_t nDeadTimeCode; // 0..7
};

struct CurveDescriptor {
    std::int32_t tRecorded; // seconds since 1970
    HardwareInfo Hardware;
    InputChannelSettings Channel;
    std::int32_t nChannel;
    std::int32_t nMode;
    std::int32_t nSubMode;
    std::int32_t nBinning;
    double dResolution;      // ps
    std::int32_t nOffset;    // ns
    std::int32_t nTacq;      // ms
    std::int32_t nStopAfter; // ms
    std::int32_t nStopReason;
    float fParam[kScanParams];
    std::int32_t nSyncRate;
    std::int32_t nInputRate;
    std::int32_t nHistCountRate;
    std::uint64_t nIntegralCount;
    std::int32_t nBins;
    std::int32_t nLegacyExtra;
};

struct CurveValidRecord {
    std::int32_t bValid;
    std::int32_t nReserved[2];
};

struct PlotPoint {
    std::int32_t x;
    std::int32_t y;
};

// Filled by the plot drawing, one per display trace.
struct PlotTraceCache {
    PlotPoint Points[kHistoBins];
    std::int32_t Counts[kHistoBins];
    float Values[kHistoBins]; // ns
    std::int32_t nFirstIndex;
    std::int32_t nPoints;
};

namespace vdcore
{
// The accessors' rules on one cache (null: nothing to report).
int CacheFirstIndex(const PlotTraceCache* cache, int trace);
int CacheEndIndex(const PlotTraceCache* cache, int trace);
PlotPoint CachePoint(const PlotTraceCache* cache, int trace, int bin);
int CacheCount(const PlotTraceCache* cache, int trace, int bin);
float CacheValue(const PlotTraceCache* cache, int trace, int bin);
} // namespace vdcore

struct DisplayCurve {
    std::int32_t nMapTo; // memory block 0..511
    std::int32_t bShow;
};

struct ScanParam {
    float fStart;
    float fStep;
    float fStop;
};

struct TraceColor {
    std::uint8_t r, g, b;
};

// The copy of every stored setting (one field per stored value). Loading fills
// it, the first reset copies it into the live fields, saving copies the live
// fields back before writing.
struct RegistrySettings {
    // DeviceInfo
    std::string strHardwareIdent;
    // Display
    std::int32_t nWindowX1 = 0, nWindowY1 = 0, nWindowX2 = 0, nWindowY2 = 0;
    std::int32_t nDispRate = 100;
    std::int32_t nDrawMode = 1;
    std::int32_t bGrid = 1;
    std::int32_t nCPanOpen = 0;
    std::int32_t nAxisPanOpen = 0;
    // FileLoadSave
    std::string strLastPath;
    std::int32_t bPromptOverwrite = 1;
    std::string strLastPathContMode;
    std::string strLastPathTTTRMode;
    // AxisPanel
    std::uint32_t nTAxisMin = 0, nTAxisMax = 820;
    std::int32_t nCAxisLinLog = 1;
    std::uint32_t nCAxisMin = 0, nCAxisMax = 0xFFFFFFFFu;
    // ControlPanel
    std::int32_t nSyncDivider = 1;
    std::int32_t nSyncCFDZeroCross = -10, nSyncCFDLevel = -50;
    std::int32_t nInpCFDZeroCross[kMaxInputChannels] = {-10, -10};
    std::int32_t nInpCFDLevel[kMaxInputChannels] = {-50, -50};
    std::int32_t nSyncTriggerEdge = 0, nSyncTriggerLevel = -50;
    std::int32_t nInpTriggerEdge[kMaxInputChannels] = {0, 0};
    std::int32_t nInpTriggerLevel[kMaxInputChannels] = {-50, -50};
    std::int32_t nSyncChanOffs = -10000;
    std::int32_t nInpChanOffs[kMaxInputChannels] = {0, 0};
    std::int32_t nAcqResol = 0;
    std::int32_t nAcqBlock = 0;
    std::int32_t nAcqOffset = 0;
    std::int32_t nAcqMode = 0;
    std::int32_t nAcqTacq = 1000;
    std::uint32_t nAcqStopAt = 0xFFFFFFFFu;
    std::int32_t bAcqRestart = 0;
    std::int32_t bAcqStopOFlow = 0;
    std::int32_t nRefClockSource = 0; // written only
    std::int32_t nTimingMode = 0;
    std::int32_t nTrigOutP = 1000;
    std::int32_t nDeadTimeCode = 0;
    // ContMode
    std::int32_t nMM1Tacq = 10;
    std::int32_t nNoOfBlocks = 1;
    std::int32_t nClockSource = 0;
    // TTTRMode
    std::int32_t nTTTRTacq = 60000;
    std::int32_t nTTTRMeasMode = 2;
    std::int32_t nTTTRSubMode = 0;
    std::int32_t nTTTRMarkerEdge[4] = {1, 1, 1, 1};
    std::int32_t nTTTRMarkerEnable[4] = {1, 1, 1, 1};
    std::int32_t nTTTRMarkerHoldoff = 0;
    // TraceMap
    std::int32_t nCurveShow = 255; // bit i: trace i shown
    std::int32_t nCurveMapTo[kDisplayTraces] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Warnings
    std::int32_t nWarningsMask = -1;
};

// ---------------------------------------------------------------------------
class CHistogram
{
  public:
    CHistogram();
    ~CHistogram();
    CHistogram(const CHistogram&) = delete;
    CHistogram& operator=(const CHistogram&) = delete;

    // --- data set (model) ---
    void ResetData();
    int CountShownTracesWithData() const;
    void Serialize(void* archive); // files go through the tagged writers and readers only
    // The display sum: one buffer of kHistoBins bins for the whole program.
    static std::uint32_t* DisplaySum();

    // --- stored settings (settings) ---
    void LoadSettings();
    int SaveSettings(); // 1: written or refused after a message; 0: a write failed

    // --- board set-up and histogram measurement (setup) ---
    int InitHardware();
    void ApplySettings();
    void ApplyInputSettings();
    void SetChannelTrigger(int channel); // 0 sync, n input n-1
    void SetChannelOffset(int channel);
    void ApplyTimingSettings();
    void ApplyBinningAndOffset();
    void ClearHistogramMemory();
    void ApplyStopOverflow();
    void ApplySyncDivider();
    void ApplyDeadTimes();
    void ApplySyncDividerAndClear();
    int InitTTTRMode(int mode); // 2 T2, 3 T3
    void StartMeasurement();
    void StopMeasurement();
    int GetRate(int which);
    void GetWarningsText(std::string& text);
    int GetFlags(int& flags);
    int IsAcquisitionDone();
    int UpdateMeas(); // 0, -101, -102, -104 or -105
    void FinishMeasurement();
    void UpdateTriggerOutput();
    int SetTriggerOutputState(int running);
    // members without callers in the program
    void SetDefaultTimeAxis();
    void SetTimeAxisAroundPeak();
    int TimeWindowToBins();
    void EmptyHook();
    int GetFileWriteError();
    void IgnoreValue(int value);
    // Number of curves a histogram run records: 1 for TRES data, else the inputs.
    int CurvesPerRun() const;
    // Peak bin, counts, position and width (ns) of a display buffer with bins w ns wide.
    void FindPeakAndWidth(const std::uint32_t* bins, double w);

    // --- histogram file writer (files) ---
    int WriteHistogramFile(std::FILE* f);
    int WriteHardwareTags(std::FILE* f);

    // --- tagged and legacy file readers (files) ---
    int LoadTaggedFile(std::FILE* f);
    int LoadLegacyFile(std::FILE* f);
    int GetTagInt(const TagList& list, const TagDictionaryEntry& entry, int index, std::int32_t& out,
                  int required);
    int GetTagInt(const TagList& list, const TagDictionaryEntry& entry, int index, std::uint32_t& out,
                  int required);
    int GetTagInt64(const TagList& list, const TagDictionaryEntry& entry, int index, std::int64_t& out,
                    int required);
    int GetTagFloat(const TagList& list, const TagDictionaryEntry& entry, int index, float& out,
                    int required);
    int GetTagDouble(const TagList& list, const TagDictionaryEntry& entry, int index, double& out,
                     int required);
    int GetTagString(const TagList& list, const TagDictionaryEntry& entry, int index, char* field, int size,
                     int required);
    int GetTagCString(const TagList& list, const TagDictionaryEntry& entry, int index, std::string& out,
                      int required);
    int GetTagIntFmt(const TagList& list, const TagDictionaryEntry& entry, int number, int index,
                     std::int32_t& out, int required);

    // --- time-tagged run (tttr) ---
    int WriteTTTRHeader();
    void StartTTTRThreads();
    // The user interface's way to end a run: turns "running" into "stop requested" and
    // nothing else; returns 1 when it did. stopReason: 1 user stop, -7 power down.
    int RequestTTTRStop(int stopReason = kStopByUser);

    // --- document text export (files) ---
    int FormatText(char* buffer, int size, int allBins);

    // --- plot trace cache accessors (the painter fills the cache) ---
    int GetTraceFirstIndex(int trace) const;
    int GetTraceEndIndex(int trace) const;
    void GetTracePoint(PlotPoint& out, int trace, int bin) const;
    int GetTraceCount(int trace, int bin) const;
    float GetTraceValue(int trace, int bin) const;

    // ======================= fields, in this order =========================
    // 1. owner
    CValdorixDoc* m_pDoc = nullptr;

    // 2. file header (order of the legacy file)
    char m_szIdent[16] = {};
    char m_szFormatVersion[6] = {};
    char m_szCreatorName[18] = {};
    char m_szCreatorVersion[12] = {};
    char m_szFileTime[18] = {};
    char m_szLineBreak[2] = {};
    char m_szComment[256] = {};
    std::int32_t m_nNumberOfCurves = 0;
    std::int32_t m_nBitsPerHistoBin = 32;
    std::int32_t m_nActiveCurve = 0;
    std::int32_t m_nMeasMode = 0;
    std::int32_t m_nSubMode = 0; // 0 oscilloscope, 1 integration, 2 TRES
    std::int32_t m_nBinning = 0;
    double m_dResolution = 0.0;  // ps
    std::int32_t m_nOffset = 0;  // ns
    std::int32_t m_nTacq = 1000; // ms
    std::uint32_t m_nStopAt = 0xFFFFFFFFu;
    std::int32_t m_bStopOnOvfl = 0;
    std::int32_t m_bRestart = 0;
    std::int32_t m_bDispLog = 1;
    std::uint32_t m_nTimeAxisFrom = 0, m_nTimeAxisTo = 820;
    std::uint32_t m_nCountAxisFrom = 0, m_nCountAxisTo = 0xFFFFFFFFu;
    DisplayCurve m_DispCurves[kDisplayTraces] = {};
    ScanParam m_Params[kScanParams] = {};
    std::int32_t m_nLegacyWords[4] = {};
    std::int32_t m_nReserved[5] = {};
    std::int32_t m_bParamIsWavelength = 0;
    std::string m_strParamDevice;

    // 3., 4. the board as last applied
    HardwareInfo m_HardwareInfo = {};
    InputChannelSettings m_InputChannel[kMaxInputChannels] = {};

    // 5. curve slots
    CurveDescriptor m_Curves[kCurveSlots] = {};
    std::string m_strRawDataGuid[kCurveSlots];
    std::uint32_t* m_pBins[kCurveSlots] = {}; // owned; allocated on first use, zeroed
    CurveValidRecord m_CurveValid[kCurveSlots] = {};

    // 6. time-tagged result block
    std::atomic<std::int32_t> m_nTTResultSyncRate{0};
    std::atomic<std::int32_t> m_nTTResultStopAfter{0}; // ms
    std::atomic<std::int32_t> m_nStopReason{0};
    std::int32_t m_nImgHdrSize = 0; // 32-bit words, legacy T3 files only
    std::atomic<std::uint64_t> m_nTTResultRecords{0};

    // 7. display colours
    TraceColor m_TraceColor[kDisplayTraces] = {};

    // 8. board and display state
    std::int32_t m_nFlags = 0;
    std::int32_t m_nNumChannels = 0;
    std::int32_t m_nBinsPerCurve = kHistoBins;
    std::int32_t m_nRateChannel = 2; // 0, 1 that input; 2 the sum
    std::int32_t m_bHardwareInitRun = 0;
    std::int32_t m_bHardwareActive = 0;
    std::int32_t m_nFirstBin = 0, m_nLastBin = kHistoBins - 1;
    std::int32_t m_nDrawMode = 1;
    std::int32_t m_nPeakBin = 0;
    std::int32_t m_nBinningSteps = 21;
    double m_ResolutionTable[kResolutionSteps] = {};

    // 9. live values of a histogram measurement
    std::uint64_t m_nDisplayCounts = 0;
    std::uint64_t m_nCounts[kMaxInputChannels] = {};
    std::int32_t m_nDisplayHistRate = 0;
    std::int32_t m_nSyncRate = 0;
    std::int32_t m_nDisplayInputRate = 0;
    std::int32_t m_nInputRate[kMaxInputChannels] = {};
    std::int32_t m_nHistRate[kMaxInputChannels] = {}; // histogram count rate of each input this tick
    std::uint32_t m_nPeakCounts = 0;
    double m_dPeakPos = 0.0; // ns
    double m_dFWHM = 0.0;    // ns
    std::int32_t m_bAxisRefit = 0;
    std::int64_t m_tStart = 0; // seconds since 1970
    std::int32_t m_nSecondsToGo = 0;
    std::int32_t m_nLastElapsed = 0, m_nElapsed = 0; // ms

    // 10. the display sum is static (DisplaySum())

    // 11. data origin
    std::int32_t m_bResetDone = 0;
    std::int32_t m_bFromTTTR = 0;
    std::int32_t m_bOldFormat = 0;
    std::int32_t m_nFeatures = 0;
    std::int32_t m_nLoadedKind = 0; // 2 histogram file, 1 time-tagged file

    // 12. continuous-mode block
    // Shared by the run dialog and the run's worker, which read and write them without a lock.
    std::atomic<std::int32_t> m_nContTacq{10};  // ms per block
    std::atomic<std::int32_t> m_nContBlocks{1}; // number of banks
    std::atomic<std::int32_t> m_nContClockSource{0};
    std::atomic<std::int32_t> m_nContState{0}; // 0 running, 2 stop requested or finished
    std::atomic<std::int32_t> m_nContBanksDone{0};
    std::atomic<std::int32_t> m_nContLostBlocks{0};
    // 0 none, 1 writing the data file, 2 time-out, 3 setting or starting the mode
    std::atomic<std::int32_t> m_nContError{0};
    std::unique_ptr<vdcore::ContWorker> m_pContThread; // the run's worker, or none

    // 13. time-tagged run block (shared with the run's two threads)
    std::atomic<std::int32_t> m_nTTTRState{0}; // 0 running, 2 stop requested, 3 reader finished
    std::atomic<std::int32_t> m_nTTTRError{0};
    std::unique_ptr<std::thread> m_pTTTRMeasThread;
    std::unique_ptr<std::thread> m_pTTTRWriteThread;
    std::int32_t m_nTTTRTacq = 60000; // ms
    std::int32_t m_nTTTRMeasMode = 2; // 2 T2, 3 T3
    std::int32_t m_nTTTRSubMode = 0;
    std::FILE* m_pTTTRFile = nullptr; // opened and owned by the dialog
    std::atomic<std::uint64_t> m_nTTTRRecords{0};
    std::atomic<std::int32_t> m_nTTTRElapsed{0}; // ms
    std::atomic<std::int32_t> m_nTTTRSyncRate{0};
    std::atomic<std::int32_t> m_nTTTRInputRate[kMaxInputChannels] = {};
    std::atomic<double> m_dTTTRAvgSyncRate{0.0};
    std::atomic<double> m_dTTTRAvgInputRate[kMaxInputChannels] = {};
    std::int32_t m_nTTTRMarkerEdge[4] = {};
    std::int32_t m_nTTTRMarkerEnable[4] = {};
    std::int32_t m_nTTTRMarkerHoldoff = 0;
    std::int32_t m_nTTTRNumChannels = 0;
    std::atomic<std::int32_t> m_bTTTRRunActive{0};
    // Both threads have done all their work (the writer emptied the ring, the file is closed).
    std::atomic<std::int32_t> m_bTTTRThreadsDone{1};
    // File positions of the tags patched at the end of a run.
    std::int64_t m_nPosStopReason = -1;
    std::int64_t m_nPosGlobalResolution = -1;
    std::int64_t m_nPosSyncRate = -1;
    std::int64_t m_nPosInputRate[kMaxInputChannels] = {-1, -1};
    std::int64_t m_nPosStopAfter = -1;
    std::int64_t m_nPosNumberOfRecords = -1;
    // Published by the run for the user interface, which makes no device call during a run.
    std::atomic<std::uint64_t> m_nTTTRRecordsWritten{0}; // whole records in the file
    std::atomic<std::int32_t> m_nTTTRFlags{0};
    std::atomic<std::int32_t> m_nTTTRCorrOverruns{0};
    std::atomic<std::int32_t> m_nTTTRStopRequest{0}; // stop reason of the pending stop request

    // 14. trigger-output requests
    std::int32_t m_bTrigOutForced = 0;
    std::int32_t m_bTrigOutAuto = 0;

    // 15. plot cache for eight traces, one allocation (null when it failed)
    PlotTraceCache* m_pPlotCache = nullptr;

    // 16. virtual screen
    std::int32_t m_cxVirtualScreen = 0, m_cyVirtualScreen = 0;

    // 17. stored settings copy
    RegistrySettings m_Reg;

    // The document's path name (empty when it has none), for the last-path
    // setting; the document sets it when it embeds the model (files).
    std::function<std::string()> m_GetDocPathName;
};

// ---------------------------------------------------------------------------
// Device selection and identity (setup).
int SelectAndOpenDevice();        // 0 a device is open, else -1
int InitDeviceGetModel(int mode); // 0 or a library error
int GetExternalDevices();         // 0
double QueryResolution();         // ps; 0 when the board does not answer

// Settings helpers (settings).
std::string GetValidPath(const std::string& folder);
void ReportInvalidSetting(const char* name);

// Copies text into a fixed field: at most size - 1 characters, then a zero (files).
void CopyStringToBuffer(char* field, std::size_t size, const std::string& text);
