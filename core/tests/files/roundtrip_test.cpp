// Saving and loading back: the bins bit for bit, and every field a histogram file
// carries equal, for data sets chosen to cover the writer's branches.
#include "file_fixture.h"
#include "tag_builder.h"
#include "vd470lib.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

namespace filetest
{
namespace
{

using FieldCheck = std::function<void(const CHistogram& a, const CHistogram& b)>;
// One compared histogram member. The name labels a failure through SCOPED_TRACE and check does the
// comparison. A setting without an entry in SettingFields isn't compared by the round trip at all.
struct Field {
    const char* name;
    FieldCheck check;
};

// The # operator makes the name from the argument's text, so FIELD(m_nOffset) gives "m_nOffset"
// and compares a.m_nOffset with b.m_nOffset exactly. A path such as m_HardwareInfo.nSerial works
// too, because the argument is pasted after the dot.
#define FIELD(expr)                                                                                          \
    {                                                                                                        \
#expr, [](const CHistogram& a, const CHistogram& b) { EXPECT_EQ(a.expr, b.expr); }                   \
    }
// EXPECT_DOUBLE_EQ accepts values up to 4 units in the last place apart, so a rounding step in the
// last bits of a resolution doesn't fail the test.
#define FIELD_D(expr)                                                                                        \
    {                                                                                                        \
#expr, [](const CHistogram& a, const CHistogram& b) { EXPECT_DOUBLE_EQ(a.expr, b.expr); }            \
    }
// Compares text up to the terminating zero. EXPECT_EQ on two char arrays would compare their
// addresses, which differ between two histogram objects. Bytes behind the terminator aren't
// checked.
#define FIELD_S(expr)                                                                                        \
    {                                                                                                        \
#expr, [](const CHistogram& a, const CHistogram& b) { EXPECT_STREQ(a.expr, b.expr); }                \
    }

// The settings and header fields a histogram file carries.
const std::vector<Field>& SettingFields()
{
    // Built on the first call and shared by later ones. Arrays of structs get a lambda of their
    // own, because the macros compare a single expression and can't loop.
    static const std::vector<Field> fields = {
        FIELD_S(m_szIdent),
        FIELD_S(m_szFormatVersion),
        FIELD_S(m_szCreatorName),
        FIELD_S(m_szCreatorVersion),
        FIELD_S(m_szComment),
        FIELD(m_nNumberOfCurves),
        FIELD(m_nBitsPerHistoBin),
        FIELD(m_nActiveCurve),
        FIELD(m_nMeasMode),
        FIELD(m_nSubMode),
        FIELD(m_nBinning),
        FIELD_D(m_dResolution),
        FIELD(m_nOffset),
        FIELD(m_nTacq),
        FIELD(m_nStopAt),
        FIELD(m_bStopOnOvfl),
        FIELD(m_bRestart),
        FIELD(m_bDispLog),
        FIELD(m_nTimeAxisFrom),
        FIELD(m_nTimeAxisTo),
        FIELD(m_nCountAxisFrom),
        FIELD(m_nCountAxisTo),
        FIELD(m_bParamIsWavelength),
        FIELD(m_strParamDevice),
        {"m_DispCurves",
         [](const CHistogram& a, const CHistogram& b) {
             for (int t = 0; t < kDisplayTraces; ++t) {
                 EXPECT_EQ(a.m_DispCurves[t].nMapTo, b.m_DispCurves[t].nMapTo) << t;
                 // Compared as truth values, so a flag saved as some other nonzero number may come
                 // back as 1.
                 EXPECT_EQ(a.m_DispCurves[t].bShow != 0, b.m_DispCurves[t].bShow != 0) << t;
             }
         }},
        {"m_Params",
         [](const CHistogram& a, const CHistogram& b) {
             for (int k = 0; k < kScanParams; ++k) {
                 // Floats are compared exactly. This holds for the data sets below because their
                 // values, such as 0.5 and 650, have an exact binary form.
                 EXPECT_EQ(a.m_Params[k].fStart, b.m_Params[k].fStart) << k;
                 EXPECT_EQ(a.m_Params[k].fStep, b.m_Params[k].fStep) << k;
                 EXPECT_EQ(a.m_Params[k].fStop, b.m_Params[k].fStop) << k;
             }
         }},
        FIELD_S(m_HardwareInfo.szModel),
        FIELD_S(m_HardwareInfo.szPartNo),
        FIELD_S(m_HardwareInfo.szVersion),
        FIELD(m_HardwareInfo.nSerial),
        FIELD(m_HardwareInfo.nFeatures),
        FIELD_D(m_HardwareInfo.dBaseResolution),
        FIELD(m_HardwareInfo.nTimingMode),
        FIELD(m_HardwareInfo.nEnabledMask),
        FIELD(m_HardwareInfo.nInputChannels),
        FIELD(m_HardwareInfo.nExternalDevices),
        FIELD(m_HardwareInfo.nTrigOutPeriod),
        FIELD(m_HardwareInfo.bTrigOutOn),
        FIELD(m_HardwareInfo.nSyncDivider),
        FIELD(m_HardwareInfo.nSyncTrigKind),
        FIELD(m_HardwareInfo.nSyncLevel),
        FIELD(m_HardwareInfo.nSyncZeroCrossOrEdge),
        FIELD(m_HardwareInfo.nSyncOffset),
        {"m_InputChannel",
         [](const CHistogram& a, const CHistogram& b) {
             // The bound comes from the saved histogram, which is passed first. Entries beyond its
             // channel count aren't compared, and a wrong count in the loaded one is reported by
             // the nInputChannels entry, not here.
             for (int c = 0; c < a.m_HardwareInfo.nInputChannels; ++c) {
                 EXPECT_EQ(a.m_InputChannel[c].nTrigKind, b.m_InputChannel[c].nTrigKind) << c;
                 EXPECT_EQ(a.m_InputChannel[c].nLevel, b.m_InputChannel[c].nLevel) << c;
                 EXPECT_EQ(a.m_InputChannel[c].nZeroCrossOrEdge, b.m_InputChannel[c].nZeroCrossOrEdge) << c;
                 EXPECT_EQ(a.m_InputChannel[c].nOffset, b.m_InputChannel[c].nOffset) << c;
             }
         }},
    };
    return fields;
}

// Counterparts of the FIELD macros for curve descriptors. They can't be shared, since the
// parameter types are written into the lambdas.
#define CURVE(expr)                                                                                          \
    {                                                                                                        \
#expr, [](const CurveDescriptor& a, const CurveDescriptor& b) { EXPECT_EQ(a.expr, b.expr); }         \
    }
#define CURVE_D(expr)                                                                                        \
    {                                                                                                        \
#expr, [](const CurveDescriptor& a, const CurveDescriptor& b) { EXPECT_DOUBLE_EQ(a.expr, b.expr); }  \
    }
#define CURVE_S(expr)                                                                                        \
    {                                                                                                        \
#expr, [](const CurveDescriptor& a, const CurveDescriptor& b) { EXPECT_STREQ(a.expr, b.expr); }      \
    }

struct CurveField {
    const char* name;
    std::function<void(const CurveDescriptor& a, const CurveDescriptor& b)> check;
};

// The descriptor fields a curve block carries.
const std::vector<CurveField>& CurveFields()
{
    // Channel.nDeadTimeCode has no entry here because its expected value depends on the board
    // model; ExpectSameDataSet checks it on its own.
    static const std::vector<CurveField> fields = {
        CURVE(tRecorded),
        CURVE_S(Hardware.szModel),
        CURVE_S(Hardware.szPartNo),
        CURVE_S(Hardware.szVersion),
        CURVE(Hardware.nSerial),
        CURVE(Hardware.nFeatures),
        CURVE_D(Hardware.dBaseResolution),
        CURVE(Hardware.nTimingMode),
        CURVE(Hardware.nEnabledMask),
        CURVE(Hardware.nInputChannels),
        CURVE(Hardware.nExternalDevices),
        CURVE(Hardware.nTrigOutPeriod),
        CURVE(Hardware.bTrigOutOn),
        CURVE(Hardware.nSyncDivider),
        CURVE(Hardware.nSyncTrigKind),
        CURVE(Hardware.nSyncLevel),
        CURVE(Hardware.nSyncZeroCrossOrEdge),
        CURVE(Hardware.nSyncOffset),
        CURVE(Channel.nTrigKind),
        CURVE(Channel.nLevel),
        CURVE(Channel.nZeroCrossOrEdge),
        CURVE(Channel.nOffset),
        CURVE(nChannel),
        CURVE(nMode),
        CURVE(nSubMode),
        CURVE(nBinning),
        CURVE_D(dResolution),
        CURVE(nTacq),
        CURVE(nStopAfter),
        CURVE(nStopReason),
        CURVE(fParam[0]),
        CURVE(fParam[1]),
        CURVE(fParam[2]),
        CURVE(nSyncRate),
        CURVE(nInputRate),
        CURVE(nHistCountRate),
        CURVE(nIntegralCount),
        CURVE(nBins),
    };
    return fields;
}

// Compares settings first, then each curve slot. An ASSERT that fails in here ends only this
// function, and the calling test goes on with its remaining checks. The order of the arguments
// matters: channel count, model and valid slots are taken from the saved side.
void ExpectSameDataSet(const CHistogram& saved, const CHistogram& loaded)
{
    for (const Field& f : SettingFields()) {
        SCOPED_TRACE(f.name);
        f.check(saved, loaded);
    }
    for (int s = 0; s < kCurveSlots; ++s) {
        // Checked for every slot, not just the filled ones, so a curve loaded into the wrong slot
        // shows up twice: as a missing one and as an extra one.
        ASSERT_EQ(saved.m_CurveValid[s].bValid != 0, loaded.m_CurveValid[s].bValid != 0) << "slot " << s;
        if (!saved.m_CurveValid[s].bValid) continue;
        SCOPED_TRACE("slot " + std::to_string(s));
        for (const CurveField& f : CurveFields()) {
            SCOPED_TRACE(f.name);
            f.check(saved.m_Curves[s], loaded.m_Curves[s]);
        }
        // Dead time codes are expected back only when the saved model is kModelF. With any other
        // model, as in all_512 and c_model, the loaded code must be 0 whatever the saved
        // descriptor holds.
        const bool deadTimes = std::strcmp(saved.m_HardwareInfo.szModel, kModelF) == 0;
        EXPECT_EQ(loaded.m_Curves[s].Channel.nDeadTimeCode,
                  deadTimes ? saved.m_Curves[s].Channel.nDeadTimeCode : 0);
        // Must stay an ASSERT, since the memcmp below would read through the null pointer. It
        // compares 4 bytes for each of the kHistoBins bins.
        ASSERT_NE(loaded.m_pBins[s], nullptr);
        EXPECT_EQ(std::memcmp(saved.m_pBins[s], loaded.m_pBins[s], 4 * static_cast<std::size_t>(kHistoBins)),
                  0);
    }
}

// One test case. The name serves as both test name and file name, so it has to be unique and made
// of letters, digits and underscores. The blocks are the curve slots to fill, and an empty list
// gives a file with settings only.
struct DataSet {
    const char* name;
    std::vector<int> blocks;
    const char* model;
    ScanParam params[kScanParams];
    bool wavelength;
};

class RoundTrip : public FileTest, public ::testing::WithParamInterface<DataSet>
{
};

TEST_P(RoundTrip, LoadsBackWhatWasSaved)
{
    const DataSet& ds = GetParam();
    FillSettings(*hist, ds.model);
    // Ends up as the index of the last parameter with a nonzero value, plus one. In the set
    // "params" only the second and third are used, yet p is 3, because the unused first one still
    // takes its place.
    int p = 0;
    for (int k = 0; k < kScanParams; ++k) {
        hist->m_Params[k] = ds.params[k];
        if (ds.params[k].fStart != 0 || ds.params[k].fStep != 0 || ds.params[k].fStop != 0) p = k + 1;
    }
    hist->m_bParamIsWavelength = ds.wavelength;
    // A device name is set only for a wavelength scan with at least one used parameter, which
    // among these sets is "tres" alone. The others expect an empty string back.
    hist->m_strParamDevice = ds.wavelength && p > 0 ? "mono.dll Simulator" : "";
    for (int s : ds.blocks) {
        FillCurve(*hist, s, ds.model, p);
        // Has to follow FillCurve, so that the value set here is the one that gets saved.
        if (ds.wavelength) hist->m_Curves[s].nSubMode = 2;
    }
    const std::string path = Path(std::string(ds.name) + ".vhu");
    ASSERT_EQ(Save(*hist, path), 1);

    CHistogram loaded;
    loaded.ResetData();
    // Counts of an earlier data set in the buffers must not survive the load.
    for (int s : ds.blocks) {
        loaded.m_pBins[s] = new std::uint32_t[kHistoBins];
        // A bin that the load leaves untouched keeps this pattern and fails the memcmp in
        // ExpectSameDataSet.
        std::fill(loaded.m_pBins[s], loaded.m_pBins[s] + kHistoBins, 0xDEADBEEFu);
    }
    // Drops what saving may have reported, so that the check below sees the messages of the load
    // alone.
    ui.Clear();
    ASSERT_EQ(Load(loaded, path), 1);
    // A file without curves still loads with result 1, but has to say so in exactly one message.
    // With curves there must be no message at all.
    EXPECT_EQ(ui.MessageTexts(),
              ds.blocks.empty()
                  ? std::vector<std::string>{"The file contains no measured data.\nOnly settings are loaded."}
                  : std::vector<std::string>{});
    ExpectSameDataSet(*hist, loaded);
    EXPECT_EQ(loaded.m_bAxisRefit, 1);
    EXPECT_EQ(loaded.m_bFromTTTR, 0);
    EXPECT_EQ(loaded.m_bOldFormat, 0);
    // The file time comes back within the second it was written in.
    std::tm a{}, b{};
    ASSERT_NE(strptime(hist->m_szFileTime, "%d/%m/%y %H:%M:%S", &a), nullptr);
    ASSERT_NE(strptime(loaded.m_szFileTime, "%d/%m/%y %H:%M:%S", &b), nullptr);
    // With -1, mktime works out itself whether daylight saving time applies. The zero from the
    // initialisation would claim that it doesn't.
    a.tm_isdst = b.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&a), std::mktime(&b))), 1.0);
    KeepAsSeed("load_tagged", std::string(ds.name) + ".vhu", path);
}

// The sets cover slots with gaps, no curve at all, every slot in use, parameters with an unused
// one in front, a wavelength scan, and the second model, for which no dead time codes come back.
INSTANTIATE_TEST_SUITE_P(
    DataSets, RoundTrip,
    ::testing::Values(DataSet{"slots_3_7", {3, 7}, kModelF, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false},
                      DataSet{"none", {}, kModelF, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false},
                      DataSet{"all_512",
                              [] {
                                  // A lambda called on the spot, as a braced list of every slot
                                  // number from 0 to kCurveSlots - 1 would be impractical.
                                  std::vector<int> v;
                                  for (int s = 0; s < kCurveSlots; ++s)
                                      v.push_back(s);
                                  return v;
                              }(),
                              kModelC,
                              {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
                              false},
                      DataSet{"params", {0, 511}, kModelF, {{0, 0, 0}, {0, 0.5f, 0}, {0, 0, 7}}, false},
                      DataSet{"tres", {1, 2, 5}, kModelF, {{450, 2, 650}, {0, 0, 0}, {0, 0, 0}}, true},
                      DataSet{"c_model", {9}, kModelC, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false}),
    [](const ::testing::TestParamInfo<DataSet>& info) { return std::string(info.param.name); });

// A decay measured on the simulated board goes through the file unchanged, and a
// loaded file's settings reach the open board.
class BoardRoundTrip : public FileTest
{
  protected:
    void SetUp() override { Start(""); }
};

TEST_F(BoardRoundTrip, MeasuredDecayAndSettingsReachTheBoard)
{
    // Everything below needs an open board, so the test stops here if Start did not provide one.
    ASSERT_GE(g_nDevIdx, 0);
    ASSERT_TRUE(hist->m_bHardwareActive);
    const int dev = g_nDevIdx;
    ASSERT_EQ(VD470_ClearHistMem(dev), 0);
    ASSERT_EQ(VD470_StartMeas(dev, 200), 0);
    int done = 0;
    // Polls up to 500 times with 10 ms between, so it gives up after about 5 seconds instead of
    // hanging when the measurement never ends.
    for (int i = 0; i < 500 && !done; ++i) {
        ASSERT_EQ(VD470_CTCStatus(dev, &done), 0);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(VD470_StopMeas(dev), 0);
    // Comes before VD470_GetHistogram, which needs the bin buffer of slot 0. In the reverse order
    // the filler's counts would replace the measured ones.
    FillCurve(*hist, 0, kModelF);
    ASSERT_EQ(VD470_GetHistogram(dev, hist->m_pBins[0], 0, 0), 0);
    // Summed in 64 bits, because the total of many 32-bit bins can exceed 32 bits. The sum must
    // not be 0: comparing two empty histograms would prove little.
    std::uint64_t counts = 0;
    for (int b = 0; b < kHistoBins; ++b)
        counts += hist->m_pBins[0][b];
    ASSERT_GT(counts, 0u);
    // A copy is needed because the same histogram object is reset and loaded into further down.
    std::vector<std::uint32_t> measured(hist->m_pBins[0], hist->m_pBins[0] + kHistoBins);

    // Changed in the histogram only, just before saving. Both the histogram and the board are set
    // to 0 again before the load, so a 2 found afterwards can only come from the file.
    hist->m_nBinning = 2;
    const std::string path = Path("decay.vhu");
    ASSERT_EQ(Save(*hist, path), 1);
    // The writer refreshed the board's identity from the device.
    EXPECT_STREQ(hist->m_HardwareInfo.szModel, kModelF);
    EXPECT_EQ(hist->m_HardwareInfo.nSerial, 1000001);

    hist->ResetData();
    hist->m_nBinning = 0;
    ASSERT_EQ(VD470_SetBinning(dev, 0), 0);
    ASSERT_EQ(Load(*hist, path), 1) << ui.LastMessage();
    EXPECT_EQ(std::memcmp(measured.data(), hist->m_pBins[0], 4 * static_cast<std::size_t>(kHistoBins)), 0);
    // The test never stores the measured sum in the descriptor, so this holds only if saving or
    // loading derives it from the bins.
    EXPECT_EQ(hist->m_Curves[0].nIntegralCount, counts);
    EXPECT_EQ(hist->m_nBinning, 2);
    double resolution = 0;
    ASSERT_EQ(VD470_GetResolution(dev, &resolution), 0);
    // Each binning step doubles the bin width: 25 at binning 0 becomes 25 * 2 * 2 = 100 at binning
    // 2. The value is read from the board, which shows that the load passed the setting on.
    EXPECT_DOUBLE_EQ(resolution, 25.0 * 4);
    KeepAsSeed("load_tagged", "decay.vhu", path);
}

} // namespace
} // namespace filetest
