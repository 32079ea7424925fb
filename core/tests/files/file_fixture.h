#pragma once
// Fixtures of the file tests: a machine without boards (or the default board), the
// scripted user interface, a data model, a folder of the test's own, and helpers that
// fill curves, save and load.
#include "model_fixture.h"
#include "scripted_ui_host.h"
#include "vdcore/histogram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace filetest
{

inline std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// Keeps a test's file as a seed of a fuzz target's corpus: only when VD_KEEP_FUZZ_SEEDS is
// set, so that an ordinary test run leaves the source tree alone.
inline void KeepAsSeed(const std::string& corpus, const std::string& name, const std::string& path)
{
#ifdef VD_FUZZ_CORPUS_DIR
    if (!std::getenv("VD_KEEP_FUZZ_SEEDS")) return;
    const std::filesystem::path dir = std::filesystem::path(VD_FUZZ_CORPUS_DIR) / corpus;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return;
    // The header is what a reader's fuzzing works on: long bins are cut to keep seeds small.
    auto bytes = ReadAll(path);
    if (bytes.empty()) return;
    if (bytes.size() > 16384) bytes.resize(16384);
    WriteAll((dir / name).string(), bytes);
#else
    (void)corpus, (void)name, (void)path;
#endif
}

// A descriptor of the given model with every field the file carries set to a value of
// its own; the trigger kinds follow the model as a measurement on that board sets them.
inline void FillDescriptor(CurveDescriptor& d, int slot, const char* model, int params)
{
    d = CurveDescriptor{};
    const bool f = std::strcmp(model, kModelF) == 0;
    d.tRecorded = 1700000000 + slot * 61;
    std::snprintf(d.Hardware.szModel, sizeof d.Hardware.szModel, "%s", model);
    std::snprintf(d.Hardware.szPartNo, sizeof d.Hardware.szPartNo, "9302%02d", slot % 100);
    std::snprintf(d.Hardware.szVersion, sizeof d.Hardware.szVersion, "2.%d", slot % 10);
    d.Hardware.nSerial = 1000000 + slot;
    d.Hardware.nFeatures = 0x0103 + slot;
    d.Hardware.dBaseResolution = f ? 25.0 : 4.0;
    d.Hardware.nTimingMode = f ? slot % 2 : 0;
    d.Hardware.nEnabledMask = 3;
    d.Hardware.nInputChannels = 2;
    d.Hardware.nExternalDevices = 0;
    d.Hardware.nTrigOutPeriod = 1000 + slot;
    d.Hardware.bTrigOutOn = slot % 2;
    d.Hardware.nSyncDivider = 1 << (slot % 5);
    d.Hardware.nSyncTrigKind = f ? 1 : 2;
    d.Hardware.nSyncLevel = -50 - slot % 7;
    d.Hardware.nSyncZeroCrossOrEdge = f ? -10 : slot % 2;
    d.Hardware.nSyncOffset = -10000 + slot;
    d.Channel.nTrigKind = f ? 1 : 2;
    d.Channel.nLevel = -60 - slot % 11;
    d.Channel.nZeroCrossOrEdge = f ? -12 : 1;
    d.Channel.nOffset = 100 + slot;
    d.Channel.nDeadTimeCode = f ? slot % 8 : 0;
    d.nChannel = slot % 2;
    d.nMode = 0;
    d.nSubMode = slot % 2;
    d.nBinning = slot % 22;
    d.dResolution = d.Hardware.dBaseResolution * (1 << (slot % 22));
    d.nTacq = 1000 + slot;
    d.nStopAfter = 900 + slot;
    d.nStopReason = slot % 3;
    for (int j = 0; j < params; ++j)
        d.fParam[j] = 400.5f + static_cast<float>(slot) + 0.25f * static_cast<float>(j);
    d.nSyncRate = 20000000 + slot;
    d.nInputRate = 200000 + slot;
    d.nHistCountRate = 150000 + slot;
    d.nBins = kHistoBins;
}

// Fills a slot with a decay-like curve and a descriptor; marks it valid.
inline void FillCurve(CHistogram& h, int slot, const char* model = kModelF, int params = 0,
                      int bins = kHistoBins)
{
    if (!h.m_pBins[slot]) h.m_pBins[slot] = new std::uint32_t[kHistoBins]();
    std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(slot * 7919);
    for (int b = 0; b < kHistoBins; ++b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        h.m_pBins[slot][b] = (b < bins) ? (x % 1000) + static_cast<std::uint32_t>(100000 / (1 + b / 64)) : 0;
    }
    FillDescriptor(h.m_Curves[slot], slot, model, params);
    h.m_Curves[slot].nBins = bins;
    h.m_CurveValid[slot].bValid = 1;
}

// Settings of the data set and of the board as a file stores them.
inline void FillSettings(CHistogram& h, const char* model)
{
    const bool f = std::strcmp(model, kModelF) == 0;
    h.m_nActiveCurve = 7;
    h.m_nSubMode = 1;
    h.m_nBinning = 3;
    h.m_dResolution = f ? 200.0 : 32.0;
    h.m_nOffset = 12;
    h.m_nTacq = 4321;
    h.m_nStopAt = 65000;
    h.m_bStopOnOvfl = 1;
    h.m_bRestart = 1;
    h.m_bDispLog = 0;
    h.m_nTimeAxisFrom = 5;
    h.m_nTimeAxisTo = 200;
    h.m_nCountAxisFrom = 10;
    h.m_nCountAxisTo = 100000;
    for (int t = 0; t < kDisplayTraces; ++t)
        h.m_DispCurves[t] = DisplayCurve{(t * 37) % kCurveSlots, t % 2};
    std::snprintf(h.m_szComment, sizeof h.m_szComment, "round trip on %s", model);
    HardwareInfo& hw = h.m_HardwareInfo;
    hw = HardwareInfo{};
    std::snprintf(hw.szModel, sizeof hw.szModel, "%s", model);
    std::snprintf(hw.szPartNo, sizeof hw.szPartNo, "930200");
    std::snprintf(hw.szVersion, sizeof hw.szVersion, "2.0");
    hw.nSerial = 1000042;
    hw.nFeatures = 0x0107;
    hw.dBaseResolution = f ? 25.0 : 4.0;
    hw.nTimingMode = f ? 1 : 0;
    hw.nEnabledMask = 3;
    hw.nInputChannels = 2;
    hw.nTrigOutPeriod = 1500;
    hw.bTrigOutOn = 1;
    hw.nSyncDivider = 4;
    hw.nSyncTrigKind = f ? 1 : 2;
    hw.nSyncLevel = -55;
    hw.nSyncZeroCrossOrEdge = f ? -9 : 1;
    hw.nSyncOffset = -5000;
    for (int c = 0; c < kMaxInputChannels; ++c) {
        h.m_InputChannel[c] =
            InputChannelSettings{f ? 1 : 2, -70 - c, f ? -11 - c : c, 300 + c, f ? 2 + c : 0};
    }
}

// The whole program side without a board: machine, user interface, data model, a folder.
class FileTest : public ::testing::Test
{
  protected:
    void SetUp() override { Start(modeltest::kNoBoards); }
    void TearDown() override
    {
        hist.reset();
        scope.reset();
        env.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    void Start(const std::string& machine)
    {
        env = std::make_unique<modeltest::Environment>(machine);
        scope = std::make_unique<vdcore::testing::ScopedUiHost>(ui);
        hist = std::make_unique<CHistogram>();
        hist->ResetData();
        dir = modeltest::MakeTempDir("vdfiles");
        ui.Clear();
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    static int Save(CHistogram& h, const std::string& path)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return -1;
        const int r = h.WriteHistogramFile(f);
        std::fclose(f);
        return r;
    }
    // Loads by the file's extension as the document does.
    static int Load(CHistogram& h, const std::string& path)
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return -1;
        const std::string ext = path.substr(path.size() - 4);
        int r;
        if (ext == ".vhu" || ext == ".vtu") {
            h.m_nLoadedKind = ext == ".vhu" ? 2 : 1;
            r = h.LoadTaggedFile(f);
        } else {
            r = h.LoadLegacyFile(f);
        }
        std::fclose(f);
        return r;
    }

    vdcore::testing::ScriptedUiHost ui;
    std::unique_ptr<modeltest::Environment> env;
    std::unique_ptr<vdcore::testing::ScopedUiHost> scope;
    std::unique_ptr<CHistogram> hist;
    std::string dir;
};

} // namespace filetest
