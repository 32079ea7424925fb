// Histogram files against the disk itself: saving a full 512-curve file (flushed to disk),
// loading it, and sorting every record of a 1 GiB T3 file, each beside a dd-like
// yardstick of the same bytes in the same folder, measured in the same run. Reads start
// from a cold cache on both sides.
//
// Both sides report their best round. The folder is VD_BENCH_DIR, else /tmp. The tag writer's echo goes to
// /dev/null while a file is written or read, as it does in the program, which has no console.
#include "disk_yardstick.h"
#include "vdcore/document.h"
#include "vdcore/histogram.h"
#include "vdcore/tagfile.h"
#include "vdcore/ui_host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string Folder()
{
    // An empty VD_BENCH_DIR counts as unset. Otherwise the file names appended by the benchmarks
    // would start with a bare slash and land in the root directory.
    const char* d = std::getenv("VD_BENCH_DIR");
    return d && *d ? d : "/tmp";
}

// Gives 0 when the file can't be examined. MeasureDisk then writes nothing and Report shows speeds
// of 0 instead of a wrong figure.
std::uint64_t FileSize(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Points the process's standard output at /dev/null while it lives.
class QuietStdout
{
  public:
    QuietStdout()
    {
        // Text still in the stdio buffer belongs to the real output. It has to leave before
        // descriptor 1 is switched, or it would end up in /dev/null.
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    ~QuietStdout()
    {
        // The opposite case: echo still buffered from the quiet period is pushed to /dev/null
        // before the saved descriptor comes back, so it never reaches the console.
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, 1);
            ::close(m_saved);
        }
    }

  private:
    int m_saved = -1;
};

// Accepts the question about a record range without a dialog. It returns true and leaves both
// output references untouched, so the values the caller put there stand.
class AnswerAll : public vdcore::UiHost
{
  public:
    bool ChooseRecordRange(std::uint32_t, std::uint32_t&, std::uint32_t&) override { return true; }
};

// One document serves all the benchmarks here, built on the first call. The host is registered
// before the document is constructed, and being declared first it also outlives it.
CValdorixDoc& Document()
{
    static AnswerAll host;
    static std::unique_ptr<CValdorixDoc> doc = [] {
        vdcore::SetUiHost(&host);
        auto d = std::make_unique<CValdorixDoc>();
        d->OnNewDocument();
        return d;
    }();
    return *doc;
}

// All 512 slots filled with decay-like curves.
void FillAllCurves(CHistogram& h)
{
    // The fixed seed gives the same counts on each call, so the save and load benchmarks work on
    // equal data.
    std::mt19937 rng(7);
    for (int s = 0; s < kCurveSlots; ++s) {
        // Only empty slots get a buffer. A second call on the shared document overwrites the bins
        // already there.
        if (!h.m_pBins[s]) h.m_pBins[s] = new std::uint32_t[kHistoBins]();
        // Integer division makes the decay a staircase of 64-bin steps: bins 0 to 63 start from
        // 100000, bins 64 to 127 from 50000, and bin 6400 from 100000 / 101 = 990. The random part
        // adds 0 to 999.
        for (int b = 0; b < kHistoBins; ++b)
            h.m_pBins[s][b] = rng() % 1000 + 100000u / (1u + static_cast<unsigned>(b) / 64u);
        CurveDescriptor& d = h.m_Curves[s];
        // Starts from a default descriptor so that nothing from an earlier save or load stays in
        // fields not set below.
        d = CurveDescriptor{};
        std::snprintf(d.Hardware.szModel, sizeof d.Hardware.szModel, "%s", kModelF);
        d.Hardware.nSyncTrigKind = d.Channel.nTrigKind = 1;
        d.Hardware.nInputChannels = 2;
        d.dResolution = 25.0;
        d.nBins = kHistoBins;
        h.m_CurveValid[s].bValid = 1;
    }
    // The histogram's own settings repeat what each curve says: same resolution, model, trigger
    // kind and two inputs.
    h.m_dResolution = 25.0;
    HardwareInfo& hw = h.m_HardwareInfo;
    std::snprintf(hw.szModel, sizeof hw.szModel, "%s", kModelF);
    hw.nSyncTrigKind = 1;
    hw.nInputChannels = 2;
    h.m_InputChannel[0].nTrigKind = h.m_InputChannel[1].nTrigKind = 1;
}

// Runs `op` once per iteration after `prepare`, timing `op` alone; the best round in
// seconds. A round whose `op` fails marks the benchmark failed.
template <typename Prepare, typename Op>
double BestRound(benchmark::State& state, Prepare prepare, Op op, const char* failure)
{
    // Zero stands for "no round yet". It is also what the caller gets if no round ran, and Report
    // turns it into a speed of 0.
    double best = 0;
    for (auto _ : state) {
        prepare();
        // Created after the preparation and before the clock starts, so redirecting the output
        // isn't timed. Its scope is the round, so standard output is restored each time.
        QuietStdout quiet;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = op();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) state.SkipWithError(failure);
        // The benchmarks are registered with UseManualTime, so this value is what the library
        // reports as the iteration's time.
        state.SetIterationTime(s);
        if (best == 0 || s < best) best = s;
    }
    return best;
}

// The figure beside its yardstick, and their ratio.
void Report(benchmark::State& state, std::uint64_t bytes, double seconds, const char* name, double yardstick,
            const char* yardstickName)
{
    // Speeds arrive in bytes per second and are shown in units of 1e6 bytes. For example, 1e9
    // bytes in 2 s give 500 MB/s, and beside a yardstick of 625 MB/s the ratio is 0.8. A zero time
    // or yardstick yields 0 instead of a division by zero.
    const double speed = seconds > 0 ? bytes / seconds : 0;
    state.counters["file_MB"] = bytes / 1e6;
    state.counters[name] = speed / 1e6;
    state.counters[yardstickName] = yardstick / 1e6;
    state.counters["ratio"] = yardstick > 0 ? speed / yardstick : 0;
}

void BM_SaveFull512CurveFile(benchmark::State& state)
{
    CValdorixDoc& doc = Document();
    FillAllCurves(doc.m_Histogram);
    const std::string path = Folder() + "/vd_bench_save.vhu";
    // Removing the previous round's file first makes each save create a new file, as the
    // yardstick's first round does.
    const double best = BestRound(
        state, [&] { ::unlink(path.c_str()); }, [&] { return doc.OnSaveDocument(path); }, "save failed");
    // The size must be read before the file is removed, because the yardstick has to write exactly
    // as many bytes.
    const std::uint64_t bytes = FileSize(path);
    ::unlink(path.c_str());
    const vdbench::DiskSpeed disk = vdbench::MeasureDisk(Folder() + "/vd_bench_dd_save", bytes);
    Report(state, bytes, best, "save_MBps", disk.writeBytesPerSecond, "dd_write_MBps");
}
BENCHMARK(BM_SaveFull512CurveFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadFull512CurveFile(benchmark::State& state)
{
    CValdorixDoc& doc = Document();
    // Filled again here, since the save benchmark may have been filtered out on the command line.
    FillAllCurves(doc.m_Histogram);
    const std::string path = Folder() + "/vd_bench_load.vhu";
    {
        QuietStdout quiet;
        // Failing before the loop starts means that BestRound runs no rounds.
        if (!doc.OnSaveDocument(path)) state.SkipWithError("save failed");
    }
    const std::uint64_t bytes = FileSize(path);
    // The save, and later each load, leaves the file's pages in memory. DropFileCache syncs before
    // dropping them because dirty pages would stay cached.
    const double best = BestRound(
        state, [&] { vdbench::DropFileCache(path); }, [&] { return doc.OnOpenDocument(path); },
        "load failed");
    ::unlink(path.c_str());
    const vdbench::DiskSpeed disk = vdbench::MeasureDisk(Folder() + "/vd_bench_dd_load", bytes);
    Report(state, bytes, best, "load_MBps", disk.readBytesPerSecond, "dd_read_MBps");
}
BENCHMARK(BM_LoadFull512CurveFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A time-tagged file of `records` T3 records of two channels behind a complete header.
bool WriteT3File(const std::string& path, std::uint64_t records)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    QuietStdout quiet;
    TagFile_InitWriter();
    TagFile_WritePreamble(f, kTagKindVTU);
    // Finds a dictionary row by name and type together. The search starts at 1 because 0 is the
    // answer for "not found".
    auto row = [](const char* ident, std::uint32_t type) {
        for (int t = 1; t < kTagCount; ++t)
            if (std::strcmp(g_TagDictionary[t].ident, ident) == 0 && g_TagDictionary[t].type == type)
                return t;
        return 0;
    };
    // These four helpers write one tag each, and the helper chosen decides the type looked up.
    // Index -1 marks a tag that isn't repeated, while 0 and 1 number the input channels.
    auto i = [&](const char* id, int index, double v) {
        TagFile_WriteTag(f, row(id, kTagTypeInt8), index, v);
    };
    auto b = [&](const char* id, int index, double v) {
        TagFile_WriteTag(f, row(id, kTagTypeBool8), index, v);
    };
    auto d = [&](const char* id, double v) { TagFile_WriteTag(f, row(id, kTagTypeFloat8), -1, v); };
    auto t = [&](const char* id, const char* text) {
        TagFile_WriteTag(f, row(id, kTagTypeAnsiString), -1, 0, std::strlen(text), text);
    };
    TagFile_WriteTag(f, row("File_GUID", kTagTypeAnsiString), -1, 0);
    t("File_AssuredContent", "Valdorix 470: HWSETG SWSETG");
    t("CreatorSW_ContentVersion", "2.0");
    t("CreatorSW_Name", "Valdorix");
    t("CreatorSW_Version", "1.0.0.0");
    i("Measurement_Mode", -1, 3);
    i("Measurement_SubMode", -1, 0);
    i("TTResult_StopReason", -1, 0);
    i("TTResultFormat_TTTRRecType", -1, 0x00010306);
    // Matches the 4-byte words written after the header.
    i("TTResultFormat_BitsPerRecord", -1, 32);
    i("MeasDesc_BinningFactor", -1, 1);
    for (const char* id :
         {"MeasDesc_Offset", "MeasDesc_AcquisitionTime", "MeasDesc_StopAt", "CurSWSetting_DispAxisTimeFrom",
          "CurSWSetting_DispAxisTimeTo", "CurSWSetting_DispAxisCountFrom", "CurSWSetting_DispAxisCountTo",
          "CurSWSetting_DispCurves", "HW_Timingmode", "HW_ExternalDevices", "HWSync_Divider",
          "HWSync_CFDLevel", "HWSync_CFDZeroCross", "HWSync_Offset"})
        i(id, -1, 0);
    for (const char* id :
         {"MeasDesc_StopOnOvfl", "MeasDesc_Restart", "CurSWSetting_DispLog", "HWTriggerOut_On"})
        b(id, -1, 0);
    t("HW_Type", kModelF);
    t("HW_PartNo", "930200");
    t("HW_Version", "2.0");
    t("HW_SerialNo", "1000001");
    TagFile_WriteTag(f, row("HW_Features", kTagTypeBitSet64), -1, 0);
    d("HW_BaseResolution", 25e-12);
    d("HWTriggerOut_Period", 1e-6);
    i("HW_InpChannels", -1, 2);
    for (int c = 0; c < 2; ++c) {
        i("HWInpChan_CFDLevel", c, -50);
        i("HWInpChan_CFDZeroCross", c, -10);
        i("HWInpChan_Offset", c, 0);
        b("HWInpChan_Enabled", c, 1);
        i("TTResult_InputRate", c, 100000);
    }
    d("MeasDesc_Resolution", 25e-12);
    // This is the reciprocal of the sync rate written below: 1 / 20000000 = 50e-9. Change the two
    // together.
    d("MeasDesc_GlobalResolution", 50e-9);
    i("TTResult_SyncRate", -1, 20000000);
    i("TTResult_StopAfter", -1, 1000);
    // The count passes through a double, which holds 268435456 exactly.
    i("TTResult_NumberOfRecords", -1, static_cast<double>(records));
    // Must be the last tag, since the records follow directly behind it.
    TagFile_WriteTag(f, kTagHeaderEnd, -1, 0);

    // 262144 words of 4 bytes make 1 MiB, the same write size as the yardstick's.
    std::vector<std::uint32_t> block(1u << 18);
    std::mt19937 rng(3);
    for (std::uint64_t done = 0; done < records;) {
        const std::size_t n = std::min<std::uint64_t>(block.size(), records - done);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t r = rng();
            // Each thousandth word of a block is an overflow record. The others take the channel
            // from the top bit of r into bit 25, 15 bits of time into bits 10 to 24, and the low
            // ten bits as they are. So r = 0x80000005 becomes 0x02000005: channel 1, time 0, low
            // field 5.
            block[k] = (k % 1000 == 999) ? (0x80000000u | (63u << 25) | 1u)
                                         : (((r >> 31) << 25) | (((r >> 8) & 0x7FFFu) << 10) | (r & 0x3FFu));
        }
        if (std::fwrite(block.data(), 4, n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += n;
    }
    // fclose writes out what is still buffered, so a full disk may show up only here and must
    // count as a failure.
    return std::fclose(f) == 0;
}

void BM_BinT3FileOf1GiB(benchmark::State& state)
{
    CValdorixDoc& doc = Document();
    const std::string path = Folder() + "/vd_bench_t3.vtu";
    // 268435456 records fill 1 GiB exactly. The header comes on top, which is why the speed is
    // computed from the file's real size.
    const std::uint64_t records = (1ull << 30) / 4;
    if (!WriteT3File(path, records)) {
        state.SkipWithError("cannot write the T3 file");
        return;
    }
    const std::uint64_t bytes = FileSize(path);
    const double best = BestRound(
        state, [&] { vdbench::DropFileCache(path); },
        [&] { return doc.OnOpenDocument(path) && doc.m_Histogram.m_Curves[0].nIntegralCount > 0; },
        "binning failed");
    ::unlink(path.c_str());
    const vdbench::DiskSpeed disk = vdbench::MeasureDisk(Folder() + "/vd_bench_dd_t3", bytes);
    Report(state, bytes, best, "bin_MBps", disk.readBytesPerSecond, "dd_read_MBps");
}
BENCHMARK(BM_BinT3FileOf1GiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No board and settings of its own: the data model only.
    char dir[] = "/tmp/vdbenchfilesXXXXXX";
    if (mkdtemp(dir)) {
        const std::string machine = std::string(dir) + "/machine.cfg";
        if (std::FILE* f = std::fopen(machine.c_str(), "w")) {
            std::fputs("# nothing plugged in\n", f);
            std::fclose(f);
        }
        // Set before any benchmark runs. The document is created on first use, so it is built with
        // these settings in place.
        setenv("VD470_SIM", machine.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir, 1);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    // Initialize takes the library's own flags out of argv, so whatever remains for the next check
    // is unknown.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With an error code, a failed removal doesn't throw at the end of a finished run.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
