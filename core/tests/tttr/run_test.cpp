// Time-tagged runs end to end: the library, the driver's DMA and the simulated board.
#include "fault_outputs.h"
#include "tttr_fixture.h"
#include "vdcore/file_version_info.h"
#include "vdcore/rtcorr.h"
#include "vdcore/tttr_records.h"
#include "vdsim/board.h"
#include "vdsim/machine.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>

namespace
{

using namespace tttrtest;

constexpr const char* kDecayBoard = "[board 0]\ncount_rate = 1000000\nseed = 7\n";

// The dtime histogram of a T3 stream's photons.
std::vector<double> DtimeHistogram(const std::vector<std::uint32_t>& rec, std::size_t bins)
{
    std::vector<double> h(bins, 0);
    for (std::uint32_t r : rec)
        if (!tttr::IsSpecial(r) && tttr::T3DTime(r) < bins) ++h[tttr::T3DTime(r)];
    return h;
}

double Sum(const std::vector<double>& v, std::size_t from, std::size_t to)
{
    double s = 0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        s += v[i];
    return s;
}

// Settings of the data model that go into the header, set to values a default would not give.
void SetDistinctSettings(CHistogram& h)
{
    h.m_nBinning = 3;
    h.m_nOffset = 7;
    h.m_nStopAt = 12345;
    h.m_bStopOnOvfl = 1;
    h.m_bRestart = 0;
    h.m_bDispLog = 0;
    h.m_nTimeAxisFrom = 11;
    h.m_nTimeAxisTo = 22;
    h.m_nCountAxisFrom = 33;
    h.m_nCountAxisTo = 44;
    for (int t = 0; t < kDisplayTraces; ++t)
        h.m_DispCurves[t] = {7 - t, t % 2};
    const int edges[4] = {1, 0, 1, 0}, enables[4] = {0, 1, 1, 0};
    for (int m = 0; m < 4; ++m) {
        h.m_nTTTRMarkerEdge[m] = edges[m];
        h.m_nTTTRMarkerEnable[m] = enables[m];
    }
    h.m_nTTTRMarkerHoldoff = 3;
    h.m_nTTTRSubMode = 1;
}

TEST(TTTRRunFile, EveryHeaderTagAndTheRecordsOfT2AndT3)
{
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode == 2 ? "T2" : "T3");
        TempDir dir;
        // T2 records every sync pulse: a slower sync keeps the stream within what the
        // sanitizer builds move.
        TTTRRun run(mode == 2 ? "[board 0]\nsync_rate = 1e6\ncount_rate = 1e6\nseed = 7\n" : kDecayBoard,
                    mode);
        ASSERT_TRUE(run.ready()) << run.openRc();
        SetDistinctSettings(run.h);
        const std::string path = dir.File("run.vtu");
        const std::time_t before = std::time(nullptr);
        ASSERT_TRUE(run.Start(path, 1000));
        ASSERT_TRUE(run.WaitEnd());
        EXPECT_EQ(run.h.m_pTTTRFile, nullptr); // closed
        EXPECT_EQ(run.h.m_nTTTRError.load(), 0);
        EXPECT_TRUE(run.ui.messages.empty());

        const TTTRFile file = ReadTTTRFile(path);
        ASSERT_TRUE(file.ok);
        CFileVersionInfo version(CFileVersionInfo::OwnModule());
        char versionText[48];
        std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", version.Major(), version.Minor(),
                      version.Release(), version.Build());
        EXPECT_EQ(file.Text("File_GUID").size(), 38u);
        EXPECT_EQ(file.Text("File_AssuredContent"), "Valdorix 470: HWSETG SWSETG");
        EXPECT_EQ(file.Text("CreatorSW_ContentVersion"), "2.0");
        EXPECT_EQ(file.Text("CreatorSW_Name"), version.GetProductName().substr(0, 17));
        EXPECT_EQ(file.Text("CreatorSW_Version"), std::string(versionText).substr(0, 11));
        EXPECT_NEAR(file.Float("File_CreatingTime"), NowToDateTime(before), 5.0 / 86400);
        EXPECT_EQ(file.Text("File_Comment"), mode == 2 ? "T2 Mode" : "T3 Mode");

        const std::uint32_t recType = mode == 2 ? kRecTypeT2F : kRecTypeT3F;
        struct Tag {
            const char* ident;
            int index;
            std::int64_t value;
        };
        std::vector<Tag> tags = {
            {"Measurement_Mode", -1, mode},
            {"Measurement_SubMode", -1, 1},
            {"TTResult_StopReason", -1, 0},
            {"TTResultFormat_TTTRRecType", -1, recType},
            {"TTResultFormat_BitsPerRecord", -1, 32},
            {"MeasDesc_BinningFactor", -1, 8},
            {"MeasDesc_Offset", -1, 7},
            {"MeasDesc_AcquisitionTime", -1, 1000},
            {"MeasDesc_StopAt", -1, 12345},
            {"MeasDesc_StopOnOvfl", -1, -1}, // a true boolean is all ones
            {"MeasDesc_Restart", -1, 0},
            {"CurSWSetting_DispLog", -1, 0},
            {"CurSWSetting_DispAxisTimeFrom", -1, 11},
            {"CurSWSetting_DispAxisTimeTo", -1, 22},
            {"CurSWSetting_DispAxisCountFrom", -1, 33},
            {"CurSWSetting_DispAxisCountTo", -1, 44},
            {"CurSWSetting_DispCurves", -1, 8},
            {"HW_Markers", -1, 4},
            {"HWMarkers_RisingEdge", 0, -1},
            {"HWMarkers_RisingEdge", 1, 0},
            {"HWMarkers_RisingEdge", 2, -1},
            {"HWMarkers_RisingEdge", 3, 0},
            {"HWMarkers_Enabled", 0, 0},
            {"HWMarkers_Enabled", 1, -1},
            {"HWMarkers_Enabled", 2, -1},
            {"HWMarkers_Enabled", 3, 0},
            {"HWMarkers_HoldOff", -1, 3},
            {"TTResult_NumberOfRecords", -1, static_cast<std::int64_t>(file.records.size())},
        };
        for (int t = 0; t < kDisplayTraces; ++t) {
            tags.push_back({"CurSWSetting_DispCurve_MapTo", t, 7 - t});
            tags.push_back({"CurSWSetting_DispCurve_Show", t, t % 2 ? -1 : 0});
        }
        for (const Tag& t : tags)
            EXPECT_EQ(file.Int(t.ident, t.index), t.value) << t.ident << "[" << t.index << "]";
        EXPECT_NE(file.Find("Fast_Load_End"), nullptr);
        EXPECT_NE(file.Find("HW_InpChannels"), nullptr); // the hardware block

        // Nothing lost: every record read is in the file, whole.
        EXPECT_EQ(file.trailingBytes, 0u);
        EXPECT_EQ(file.records.size(), run.h.m_nTTTRRecords.load());
        EXPECT_GT(file.records.size(), 600000u);

        // The patched values: rates of this run, elapsed time within the acquisition time.
        const std::int64_t sync = file.Int("TTResult_SyncRate");
        const double syncHz = mode == 2 ? 1e6 : 20e6;
        EXPECT_NEAR(static_cast<double>(sync), syncHz, syncHz * 0.02);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(static_cast<double>(file.Int("TTResult_InputRate", c)), 0.45e6, 0.1e6) << c;
        const std::int64_t after = file.Int("TTResult_StopAfter");
        EXPECT_LE(after, 1000);
        EXPECT_GE(after, 900);
        EXPECT_EQ(after, run.h.m_nTTTRElapsed.load());
        if (mode == 2) {
            EXPECT_DOUBLE_EQ(file.Float("MeasDesc_GlobalResolution"), 25e-12);
            // Times rise through the overflows; a sync record every microsecond.
            std::uint64_t base = 0, last = 0, syncs = 0, overflows = 0;
            bool rising = true;
            for (std::uint32_t r : file.records) {
                if (tttr::IsOverflow(r)) {
                    base += tttr::T2OverflowAdvance(r);
                    ++overflows;
                    continue;
                }
                const std::uint64_t t = base + tttr::T2Time(r);
                rising = rising && t >= last;
                last = t;
                if (tttr::IsT2Sync(r)) ++syncs;
            }
            EXPECT_TRUE(rising);
            EXPECT_GT(overflows, 0u);
            EXPECT_NEAR(static_cast<double>(syncs), syncHz * after / 1000.0, syncHz * 0.05);
        } else {
            EXPECT_NEAR(file.Float("MeasDesc_GlobalResolution"), 1.0 / static_cast<double>(sync), 1e-15);
            // The simulated decay: peak at the 5 ns delay (200 bins of 25 ps), then down by e
            // every 2.5 ns (100 bins).
            const auto h = DtimeHistogram(file.records, 2048);
            const auto peak = static_cast<std::size_t>(std::max_element(h.begin(), h.end()) - h.begin());
            EXPECT_NEAR(static_cast<double>(peak), 200, 30);
            const double a = Sum(h, peak + 40, peak + 140), b = Sum(h, peak + 140, peak + 240);
            ASSERT_GT(b, 0);
            EXPECT_NEAR(a / b, std::exp(1.0), 0.3);
        }
    }
}

TEST(TTTRRunFile, OneChannelBoardGivesOneInputRate)
{
    TempDir dir;
    TTTRRun run("[board 0]\nchannels = 1\n", 3);
    ASSERT_TRUE(run.ready()) << run.openRc();
    const std::string path = dir.File("one.vtu");
    ASSERT_TRUE(run.Start(path, 300));
    ASSERT_TRUE(run.WaitEnd());
    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_NE(file.Find("TTResult_InputRate", 0), nullptr);
    EXPECT_EQ(file.Find("TTResult_InputRate", 1), nullptr);
    EXPECT_GT(file.Int("TTResult_InputRate", 0), 0);
}

TEST(TTTRRunFile, HeaderThatCannotBeWrittenFailsTheStart)
{
    TTTRRun run("[board 0]\n", 2);
    ASSERT_TRUE(run.ready()) << run.openRc();
    run.h.m_pTTTRFile = std::fopen("/dev/full", "wb");
    ASSERT_NE(run.h.m_pTTTRFile, nullptr);
    EXPECT_EQ(run.h.WriteTTTRHeader(), 0);
    run.h.m_pTTTRFile = nullptr;
    EXPECT_EQ(run.h.WriteTTTRHeader(), 0); // no file
}

// How a run ends: cause, error word, stop reason; the file is closed with the records it
// holds in every case.
TEST(TTTRRunEnds, CauseErrorWordAndStopReason)
{
    // SyncBelowPulses: the sync level lies beyond the pulses' peak, so the sync never fires.
    enum Action { None, StopAt300, StopAfterEnd, SyncBelowPulses, StatusFaultAt300 };
    struct Case {
        const char* cause;
        std::string config;
        int mode;
        int tacq;
        Action action;
        int error;
        int reason;
    };
    const Case cases[] = {
        {"time over", kDecayBoard, 3, 400, None, 0, 0},
        {"no records at all", "[board 0]\ncount_rate = 0\ndark_rate = 0\n", 3, 300, None, 0, 0},
        {"user stop, ring drained", kDecayBoard, 3, 60000, StopAt300, 0, 1},
        {"stop after the reader finished", kDecayBoard, 3, 300, StopAfterEnd, 0, 0},
        {"small FIFO at 10 M counts/s",
         "[board 0]\nfifo_records = 65536\ncount_rate = 1e7\ndead_time_ns = 10\n", 3, 2000, None, 6, -2},
        {"status fault switched on mid-run", kDecayBoard, 3, 60000, StatusFaultAt300, 8, -8},
        {"DMA that never completes", "[board 0]\nfault = dma_never_completes\n", 3, 2000, None, 3, -10},
        {"sync lost in T3", "[board 0]\n", 3, 2000, SyncBelowPulses, 11, -13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        TempDir dir;
        TTTRRun run(c.config, c.mode);
        ASSERT_TRUE(run.ready()) << run.openRc();
        const std::string path = dir.File("end.vtu");
        if (c.action == SyncBelowPulses) {
            ASSERT_EQ(VD470_SetSyncCFD(run.dev(), -1000, -10), 0);
        }
        if (c.action == StopAt300) {
            // The interface switches the trigger output on before the run.
            run.h.m_bTrigOutAuto = 1;
            run.h.m_HardwareInfo.nTrigOutPeriod = 10000;
            ASSERT_EQ(run.h.SetTriggerOutputState(1), 0);
            ASSERT_EQ(run.h.m_HardwareInfo.bTrigOutOn, 1);
        }
        ASSERT_TRUE(run.Start(path, c.tacq));
        if (c.action == StopAt300 || c.action == StatusFaultAt300) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Under the sanitizers the first readings may take longer.
            for (int i = 0; i < 500 && run.h.m_nTTTRElapsed.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (c.action == StopAt300) {
                // What the interface shows comes from the run, without device calls of its own.
                EXPECT_GT(run.h.m_nTTTRSyncRate.load(), 0);
                EXPECT_GT(run.h.m_nTTTRInputRate[0].load(), 0);
                EXPECT_GT(run.h.m_nTTTRElapsed.load(), 0);
                EXPECT_GT(run.h.m_nTTTRRecords.load(), 0u);
                EXPECT_EQ(run.h.RequestTTTRStop(), 1);
                EXPECT_EQ(run.h.RequestTTTRStop(), 0); // once is enough
            } else {
                vdsim::SimMachine::current()->board(0)->setStatusFault(0x80);
            }
        }
        ASSERT_TRUE(run.WaitEnd(std::chrono::seconds(60)));
        if (c.action == StopAfterEnd) {
            // The interface's STOP, CANCEL or suspend notice after the end changes nothing.
            EXPECT_EQ(run.h.RequestTTTRStop(), 0);
            EXPECT_EQ(run.h.RequestTTTRStop(kStopPowerDown), 0);
            EXPECT_EQ(run.h.m_nTTTRState.load(), kTTTRStateReaderDone);
        }
        EXPECT_EQ(run.h.m_nTTTRError.load(), c.error);
        EXPECT_EQ(run.h.m_nStopReason.load(), c.reason);
        EXPECT_EQ(run.h.m_pTTTRFile, nullptr);
        if (c.action == StopAt300) {
            EXPECT_EQ(run.h.m_HardwareInfo.bTrigOutOn, 0); // off with the device, by the run
        }
        EXPECT_FALSE(TTTRRingAllocated());
        const TTTRFile file = ReadTTTRFile(path);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.Int("TTResult_StopReason"), c.reason);
        EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
        // Whatever was read before the end reaches the file.
        EXPECT_EQ(file.records.size(), run.h.m_nTTTRRecords.load());
        EXPECT_LE(file.Int("TTResult_StopAfter"), c.tacq);
        if (std::strcmp(c.cause, "no records at all") == 0) {
            EXPECT_TRUE(file.records.empty());
            // The sync is there: the resolution comes from it, finite.
            EXPECT_NEAR(file.Float("MeasDesc_GlobalResolution"), 50e-9, 1e-9);
        }
        if (std::strcmp(c.cause, "sync lost in T3") == 0) {
            EXPECT_TRUE(std::isfinite(file.Float("MeasDesc_GlobalResolution")));
        }
        if (c.error == kTTTRErrSysError) {
            ASSERT_EQ(run.ui.MessageTexts().size(), 1u);
            const std::string text = run.ui.LastMessage();
            EXPECT_EQ(text.rfind("System Error in TTTR mode. Stopped.\n\n", 0), 0u) << text;
            EXPECT_GT(text.size(), TTTRErrorMessage(c.error).size()); // the board's report
        } else if (c.error) {
            ASSERT_EQ(run.ui.MessageTexts().size(), 1u);
            EXPECT_EQ(run.ui.LastMessage(), TTTRErrorMessage(c.error));
        } else {
            EXPECT_TRUE(run.ui.messages.empty());
        }
    }
}

// The rates in a file are the run's own: an earlier run's averages, a run shorter than the
// interface's tick or one without records change nothing, and the T3 resolution is finite.
TEST(TTTRRunFile, RatesAndResolutionAreTheRunsOwn)
{
    struct Case {
        const char* name;
        const char* config;
        int tacq;
    };
    const Case cases[] = {
        {"shorter than a tick", kDecayBoard, 20},
        {"without records", "[board 0]\ncount_rate = 0\ndark_rate = 0\nsync_rate = 1e7\n", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TTTRRun run(c.config, 3);
        ASSERT_TRUE(run.ready()) << run.openRc();
        // What an earlier run left behind.
        run.h.m_dTTTRAvgSyncRate.store(12345.0);
        run.h.m_dTTTRAvgInputRate[0].store(777.0);
        run.h.m_nTTTRSyncRate.store(12345);
        const std::string path = dir.File("rates.vtu");
        ASSERT_TRUE(run.Start(path, c.tacq));
        ASSERT_TRUE(run.WaitEnd());
        EXPECT_EQ(run.h.m_nTTTRError.load(), 0);
        const TTTRFile file = ReadTTTRFile(path);
        ASSERT_TRUE(file.ok);
        const double sync = std::strstr(c.config, "sync_rate = 1e7") ? 1e7 : 2e7;
        EXPECT_NEAR(static_cast<double>(file.Int("TTResult_SyncRate")), sync, sync * 0.02);
        EXPECT_NE(file.Int("TTResult_InputRate", 0), 777);
        EXPECT_NEAR(file.Float("MeasDesc_GlobalResolution"), 1.0 / sync, 0.02 / sync);
        EXPECT_LE(file.Int("TTResult_StopAfter"), c.tacq);
        EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
    }
}

// A disk that stalls: the ring fills up and the run ends with "no free block"; every block
// read before that still reaches the file once the disk moves again. A short ring at a slow
// sync fills within a few reads while the board's FIFO could hold ten seconds of records, so
// the outcome does not hang on how fast this machine keeps up with the board.
TEST(TTTRRunEnds, WriterHeldBackExhaustsTheRing)
{
    constexpr int kShortRing = 4;
    struct RingSize {
        explicit RingSize(int n) { TTTRSetRingBlocks(n); }
        ~RingSize() { TTTRSetRingBlocks(kTTTRRingBlocks); }
    } ringSize(kShortRing);
    ASSERT_EQ(TTTRRingBlocks(), kShortRing);
    TempDir dir;
    HeldBack disk;
    ScopedOutput scope(&disk);
    TTTRRun run("[board 0]\nsync_rate = 2e5\ncount_rate = 0\ndark_rate = 0\n", 2);
    ASSERT_TRUE(run.ready()) << run.openRc();
    const std::string path = dir.File("held.vtu");
    ASSERT_TRUE(run.Start(path, 120000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (run.h.m_nTTTRError.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    disk.Release();
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.h.m_nTTTRError.load(), kTTTRErrRingFull);
    EXPECT_EQ(run.h.m_nStopReason.load(), kStopNoRingBlock);
    EXPECT_EQ(TTTRRingPeakFill(), kShortRing - 1);
    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.Int("TTResult_StopReason"), kStopNoRingBlock);
    EXPECT_EQ(file.records.size(), run.h.m_nTTTRRecords.load());
    EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
}

// The records of an undisturbed T3 run of `ms` with the decay board's seed.
std::vector<std::uint32_t> UndisturbedT3(const std::string& path, int ms)
{
    TTTRRun run(kDecayBoard, 3);
    EXPECT_TRUE(run.ready());
    EXPECT_TRUE(run.Start(path, ms));
    EXPECT_TRUE(run.WaitEnd());
    return ReadTTTRFile(path).records;
}

// The program's own tagged reader takes a T3 file and offers `records` records. Its data
// model opens a board of its own: closed again afterwards.
void ExpectTaggedReaderLoads(const std::string& path, std::size_t records)
{
    ASSERT_GT(records, 0u);
    vdcore::testing::ScriptedUiHost ui;
    vdcore::SetUiHost(&ui);
    {
        CHistogram reader;
        reader.m_nLoadedKind = kTagKindVTU;
        ui.rangeAnswers.push_back({true, 0, static_cast<std::uint32_t>(records - 1)});
        std::FILE* in = std::fopen(path.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        if (in) {
            EXPECT_EQ(reader.LoadTaggedFile(in), 1) << ui.LastMessage();
            std::fclose(in);
        }
        EXPECT_EQ(reader.m_nTTResultRecords, records);
        EXPECT_FALSE(ui.dialogs.empty());
        if (!ui.dialogs.empty()) {
            EXPECT_EQ(ui.dialogs.back().records, records);
        }
    }
    vdcore::SetUiHost(nullptr);
    SimMachine::Reset();
}

// A disk that fills up or fails: error 5, stop reason -5, the message, the file closed and
// patched with the whole records it holds, which are the run's first records.
TEST(TTTRRunDiskFull, FileKeepsWhatWasWritten)
{
    TempDir dir;
    const auto reference = UndisturbedT3(dir.File("ref.vtu"), 1000);
    ASSERT_GT(reference.size(), 400000u);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TTTROutput>()> output;
        std::size_t records; // 0: whatever the first write brought
    };
    const Case cases[] = {
        {"no space after 1 MB + 2 bytes", [] { return std::make_unique<NoSpaceAfter>((1u << 20) + 2); },
         (1u << 20) / 4},
        {"I/O error on the 3rd write", [] { return std::make_unique<FailOnWrite>(3); }, 0},
    };
    std::vector<std::pair<std::string, std::size_t>> loaded; // read back once the runs are over
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.output();
        ScopedOutput scope(out.get());
        TTTRRun run(kDecayBoard, 3);
        ASSERT_TRUE(run.ready()) << run.openRc();
        const std::string path = dir.File("full.vtu");
        ASSERT_TRUE(run.Start(path, 1000));
        ASSERT_TRUE(run.WaitEnd());
        EXPECT_EQ(run.h.m_nTTTRError.load(), kTTTRErrWrite);
        EXPECT_EQ(run.h.m_nStopReason.load(), kStopFileIO);
        EXPECT_EQ(run.ui.MessageTexts(),
                  std::vector<std::string>{"Error writing to data file. Stopped.\nDisk full?"});
        EXPECT_EQ(run.h.m_pTTTRFile, nullptr);
        const TTTRFile file = ReadTTTRFile(path);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.trailingBytes, 0u);
        if (c.records) {
            EXPECT_EQ(file.records.size(), c.records);
        }
        EXPECT_GT(file.records.size(), 0u);
        EXPECT_LT(file.records.size(), run.h.m_nTTTRRecords.load());
        EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
        EXPECT_EQ(file.Int("TTResult_StopReason"), kStopFileIO);
        ASSERT_LE(file.records.size(), reference.size());
        EXPECT_TRUE(std::equal(file.records.begin(), file.records.end(), reference.begin()));

        loaded.emplace_back(path + "." + std::to_string(loaded.size()), file.records.size());
        std::filesystem::rename(path, loaded.back().first);
    }
    for (const auto& [file, records] : loaded)
        ExpectTaggedReaderLoads(file, records);
}

// What a run in a child process ended with.
struct ChildReport {
    bool ok = false;
    int status = -1; // as waitpid gives it
    int error = 0, reason = 0, messages = 0, closed = 0;
    unsigned long long read = 0;
    std::string lastMessage; // its line breaks as '|'
};

// Runs the child program in `mode`; `limit` runs in the child before the program starts.
ChildReport RunChild(const char* mode, const std::string& path, const std::string& report,
                     const std::function<void()>& limit)
{
    ChildReport out;
    const pid_t pid = fork();
    if (pid < 0) return out;
    if (pid == 0) {
        limit();
        execl(VD_TTTR_CHILD, VD_TTTR_CHILD, mode, path.c_str(), report.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return out;
    out.status = status;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
    std::FILE* r = std::fopen(report.c_str(), "r");
    if (!r) return out;
    char last[512] = {};
    out.ok = std::fscanf(r, "%d %d %d %d %llu %511[^\n]", &out.error, &out.reason, &out.messages, &out.closed,
                         &out.read, last) == 6;
    out.lastMessage = last;
    std::fclose(r);
    return out;
}

// Once with a real file: the process may not write beyond a size limit.
TEST(TTTRRunDiskFull, RealFileUnderASizeLimit)
{
    TempDir dir;
    const std::string path = dir.File("limit.vtu");
    constexpr rlim_t kLimit = 3u << 20;
    const ChildReport child = RunChild("disk-full", path, dir.File("report.txt"), [] {
        rlimit lim{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &lim); // the child program's start-up call keeps SIGXFSZ from ending it
    });
    ASSERT_TRUE(child.ok) << "child status " << child.status;
    EXPECT_EQ(child.error, kTTTRErrWrite);
    EXPECT_EQ(child.reason, kStopFileIO);
    EXPECT_EQ(child.messages, 1);
    EXPECT_EQ(child.lastMessage, "Error writing to data file. Stopped.|Disk full?");
    EXPECT_EQ(child.closed, 1);

    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.trailingBytes, 0u);
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    EXPECT_GT(file.records.size(), 600000u); // most of the 3 MB
    EXPECT_LT(file.records.size(), child.read);
    EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
    EXPECT_EQ(file.Int("TTResult_StopReason"), kStopFileIO);
    const auto reference = UndisturbedT3(dir.File("ref.vtu"), 2000);
    ASSERT_LE(file.records.size(), reference.size());
    EXPECT_TRUE(std::equal(file.records.begin(), file.records.end(), reference.begin()));
    ExpectTaggedReaderLoads(path, file.records.size());
}

// The ring cannot be had: the start ends with a clear error, nothing runs, and the file
// keeps its header and is closed.
TEST(TTTRRunStart, RingThatCannotBeAllocatedEndsTheStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit also starves the sanitizer's own shadow memory";
#else
    TempDir dir;
    const std::string path = dir.File("nomem.vtu");
    const ChildReport child = RunChild("no-memory", path, dir.File("report.txt"), [] {});
    ASSERT_TRUE(child.ok) << "child status " << child.status;
    EXPECT_EQ(child.error, kTTTRErrStart);
    EXPECT_EQ(child.messages, 1);
    EXPECT_EQ(child.lastMessage, "Error setting/starting TTTR mode.|Not enough memory for the data queue.");
    EXPECT_EQ(child.closed, 1);
    EXPECT_EQ(child.read, 0u);
    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_TRUE(file.records.empty());
    EXPECT_EQ(file.Int("TTResult_StopReason"), -1); // the placeholder: the run never ran
#endif
}

TEST(TTTRRunUsb, T3RunOnAUsbUnit)
{
    TempDir dir;
    TTTRRun run("[usb 0]\nsync_rate = 1000000\ncount_rate = 200000\n", 3, 4);
    ASSERT_TRUE(run.ready()) << run.openRc();
    const std::string path = dir.File("usb.vtu");
    ASSERT_TRUE(run.Start(path, 500));
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.h.m_nTTTRError.load(), 0);
    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
    EXPECT_NEAR(static_cast<double>(file.records.size()), 0.5 * 2e5, 0.5 * 2e5 * 0.15);
    EXPECT_NEAR(file.Float("MeasDesc_GlobalResolution"), 1e-6, 1e-8);
}

// Correlator outputs of one set-up, T3 records of the board's 20 MHz sync.
struct Correlator {
    double lag[kRtCorrMaxLags] = {}, g[4][kRtCorrMaxLags] = {};
    double start = 0, span = 0;
    std::uint64_t countA = 0, countB = 0;
    int trace[8] = {}, traceMask = 0, traceTotal = 0;
    int Setup(int pointsPerCascade = 8)
    {
        // Route A input 0, route B input 1; a lag unit of the sync period.
        return RtCorr_Setup(kRtCorrFlagCorrelate, kRtCorrFormatT3, 1, 50e-9, lag, g[0], g[1], g[2], g[3],
                            &start, &span, &countA, &countB, pointsPerCascade, 2, 4, trace, 8, 100,
                            &traceMask, &traceTotal);
    }
};

TEST(TTTRRunCorrelation, DiffusingProfileShowsItsBump)
{
    TempDir dir;
    TTTRRun run("[board 0]\nemitter = diffusing\nmolecules = 2\ndiffusion_us = 100\ncount_rate = 5e5\n", 3);
    ASSERT_TRUE(run.ready()) << run.openRc();
    auto corr = std::make_unique<Correlator>();
    const int lags = corr->Setup();
    ASSERT_GT(lags, 40);
    RtCorr_SetComputeThreads(0);
    RtCorr_RequestReset();
    TTTRSetOnTheFly(1);
    ASSERT_TRUE(run.Start(dir.File("fcs.vtu"), 4000));
    ASSERT_TRUE(run.WaitEnd());
    RtCorr_Wait();
    TTTRSetOnTheFly(0);
    EXPECT_EQ(run.h.m_nTTTRError.load(), 0);
    // Every block was correlated: the curves span the whole run.
    EXPECT_EQ(run.h.m_nTTTRCorrOverruns.load(), 0);
    // G_AB - 1 = exp(-t / 100 us) / 2: the amplitude at short lags, and the decay time from
    // a straight line through the logarithm between 5 and 200 us.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int i = 1; i < lags - 1; ++i) {
        const double t = corr->lag[i], g = corr->g[1][i];
        if (t < 5e-6 || t > 200e-6 || g <= 0) continue;
        sx += t, sy += std::log(g), sxx += t * t, sxy += t * std::log(g);
        ++n;
    }
    ASSERT_GT(n, 8);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double amplitude = std::exp((sy - slope * sx) / n);
    EXPECT_NEAR(amplitude, 0.5, 0.1);
    EXPECT_NEAR(-1.0 / slope, 100e-6, 25e-6);
}

TEST(TTTRRunCorrelation, OverrunsAreCountedAndTheFileStaysComplete)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build's simulated board cannot sustain a stream faster than its correlator";
#endif
    TempDir dir;
    // The finest lag grid on one compute thread cannot keep up with 5 M photons/s: within
    // 3 s its queue of copies runs full.
    TTTRRun run("[board 0]\ncount_rate = 5e6\ndead_time_ns = 10\n", 3);
    ASSERT_TRUE(run.ready()) << run.openRc();
    auto corr = std::make_unique<Correlator>();
    ASSERT_GT(corr->Setup(32), 400);
    RtCorr_SetComputeThreads(1);
    RtCorr_RequestReset();
    TTTRSetOnTheFly(1);
    const std::string path = dir.File("fast.vtu");
    ASSERT_TRUE(run.Start(path, 3000));
    ASSERT_TRUE(run.WaitEnd());
    RtCorr_Wait();
    TTTRSetOnTheFly(0);
    RtCorr_SetComputeThreads(0);
    EXPECT_EQ(run.h.m_nTTTRError.load(), 0);
    EXPECT_GT(run.h.m_nTTTRCorrOverruns.load(), 0);
    const TTTRFile file = ReadTTTRFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.records.size(), run.h.m_nTTTRRecords.load());
    EXPECT_EQ(file.Int("TTResult_NumberOfRecords"), static_cast<std::int64_t>(file.records.size()));
}

} // namespace
