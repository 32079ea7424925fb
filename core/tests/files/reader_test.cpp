// The tagged reader on crafted files: each fault gets its one message and a failed
// load; what loads, loads with the documented side effects.
#include "file_fixture.h"
#include "tag_builder.h"

#include <functional>

namespace filetest
{
namespace
{

// Takes a valid tagged file apart into its tags and bins, changes it, writes it back and checks
// how the loader answers. The parameterised suite runs one change for each Craft, from GoodFile
// through Write to Load, and compares the result and the full list of messages. The single tests
// below it cover a file that is not tagged at all, the pairing of curve blocks with their data,
// the clearing of reused bin buffers and creating times out of range. Loads mostly go into a fresh
// CHistogram, so that hist can stay as the reference.
constexpr const char* kCorrupt = "The file is corrupt.\nLoading aborted.";

// One fault: the change made to a valid file, and the load result and message it must lead to. A
// result of 1 with a message stands for a file from which only the settings are taken.
struct Craft {
    const char* name;
    std::function<void(TagFileBuilder&)> change;
    int result;
    const char* message; // null: no message at all
};

class ReaderMessages : public FileTest, public ::testing::WithParamInterface<Craft>
{
  protected:
    // A valid histogram file with curves in slots 3 and 7 and one scan parameter.
    TagFileBuilder GoodFile()
    {
        // Settings come first, then the curves, and the file is saved only when both are in place.
        // Saved curve block 0 is slot 3 and block 1 is slot 7; the crafted cases address the
        // blocks by these indexes, not by slot.
        FillSettings(*hist, kModelF);
        hist->m_Params[0] = ScanParam{1, 2, 3};
        FillCurve(*hist, 3, kModelF, 1);
        FillCurve(*hist, 7, kModelF, 1);
        const std::string path = Path("good.vhu");
        EXPECT_EQ(Save(*hist, path), 1);
        TagFileBuilder b = TagFileBuilder::FromFile(path, kTagKindVHU);
        // The bins are taken from memory and kept by block, so a case can shorten or drop the data
        // of one curve.
        b.curveBins = {std::vector<std::uint32_t>(hist->m_pBins[3], hist->m_pBins[3] + kHistoBins),
                       std::vector<std::uint32_t>(hist->m_pBins[7], hist->m_pBins[7] + kHistoBins)};
        return b;
    }
};

TEST_P(ReaderMessages, OneMessageEach)
{
    const Craft& c = GetParam();
    TagFileBuilder b = GoodFile();
    c.change(b);
    const std::string path = Path(std::string(c.name) + ".vhu");
    ASSERT_TRUE(b.Write(path));
    // A fresh object, because hist already holds the good data and would hide a value that the
    // load failed to set.
    CHistogram loaded;
    loaded.ResetData();
    // GoodFile has saved a file by now; only messages of the load may count.
    ui.Clear();
    EXPECT_EQ(Load(loaded, path), c.result);
    if (c.message)
        EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{c.message});
    else
        EXPECT_TRUE(ui.messages.empty());
    KeepAsSeed("load_tagged", std::string(c.name) + ".vhu", path);
}

// The name of a case becomes part of the test name and of the file name, so it must be unique and
// hold only letters, digits and underscores. Limits are tried just outside: 512 for a curve index,
// whose valid values end at 511, and 3 for the channels. Binning is stored here as a factor, so 1
// << 22 matches the 22 of the legacy files. A curve count of 513 still loads the settings, whereas
// the legacy reader calls it corrupt.
INSTANTIATE_TEST_SUITE_P(
    Crafted, ReaderMessages,
    ::testing::Values(
        Craft{"no_guid", [](TagFileBuilder& b) { b.Drop("File_GUID"); }, 0,
              "File_GUID  not found. \nLoading aborted."},
        Craft{"no_content",
              [](TagFileBuilder& b) {
                  b.Drop("File_AssuredContent");
                  // The message quotes the creating program and its version, so both are set to
                  // known texts.
                  b.SetText("CreatorSW_Name", -1, "Other");
                  b.SetText("CreatorSW_Version", -1, "9.1");
              },
              0,
              "Unable to find assured content identifier. Loading aborted.   \n\nFound Hardware Ident: "
              "Valdorix 470 "
              "F\n\nThe file was created by  Other  ver. 9.1   \nPlease use this software to open the file."},
        Craft{"wrong_content",
              [](TagFileBuilder& b) { b.SetText("File_AssuredContent", -1, "Other: HWSETG"); }, 0,
              "Inappropriate content identifier! \n\nFound: Other: HWSETG   \nNeed:   Valdorix 470   "
              "\n\nLoading "
              "aborted."},
        Craft{"content_without_bins",
              [](TagFileBuilder& b) { b.SetText("File_AssuredContent", -1, "Valdorix 470: HWSETG SWSETG"); },
              1, nullptr},
        Craft{"content_version", [](TagFileBuilder& b) { b.SetText("CreatorSW_ContentVersion", -1, "2.1"); },
              0, "This file is of an unsupported content version.\nLoading aborted."},
        Craft{"no_resolution", [](TagFileBuilder& b) { b.Drop("MeasDesc_Resolution"); }, 0,
              "MeasDesc_Resolution  not found. \nLoading aborted."},
        Craft{"binning_factor_0", [](TagFileBuilder& b) { b.Set("MeasDesc_BinningFactor", -1, 0); }, 0,
              kCorrupt},
        Craft{"binning_22", [](TagFileBuilder& b) { b.Set("MeasDesc_BinningFactor", -1, 1 << 22); }, 0,
              kCorrupt},
        Craft{"resolution_0", [](TagFileBuilder& b) { b.Set("MeasDesc_Resolution", -1, 0.0); }, 0, kCorrupt},
        Craft{"resolution_nan", [](TagFileBuilder& b) { b.Set("MeasDesc_Resolution", -1, std::nan("")); }, 0,
              kCorrupt},
        Craft{"active_512", [](TagFileBuilder& b) { b.Set("CurSWSetting_ActiveCurve", -1, 512); }, 0,
              kCorrupt},
        Craft{"map_512", [](TagFileBuilder& b) { b.Set("CurSWSetting_DispCurve_MapTo", 2, 512); }, 0,
              kCorrupt},
        Craft{"channels_3", [](TagFileBuilder& b) { b.Set("HW_InpChannels", -1, 3); }, 0,
              "The number of input channels in this file is wrong.\nLoading aborted."},
        Craft{"channels_negative", [](TagFileBuilder& b) { b.Set("HW_InpChannels", -1, -1); }, 0, kCorrupt},
        Craft{"bits_16", [](TagFileBuilder& b) { b.Set("HistoResult_BitsPerBin", -1, 16); }, 0,
              "The file has a histogram storage format unsupported by this software version.\nLoading "
              "aborted."},
        Craft{"curve_index_512", [](TagFileBuilder& b) { b.Set("HistResDscr_CurveIndex", 1, 512); }, 0,
              "Invalid curve index, loading aborted."},
        Craft{"curve_index_twice", [](TagFileBuilder& b) { b.Set("HistResDscr_CurveIndex", 1, 3); }, 0,
              kCorrupt},
        Craft{"curve_channel_2", [](TagFileBuilder& b) { b.Set("HistResDscr_HWInpChanIdx", 0, 2); }, 0,
              kCorrupt},
        Craft{"curve_binning_0", [](TagFileBuilder& b) { b.Set("HistResDscr_MDescBinningFactor", 1, 0); }, 0,
              kCorrupt},
        Craft{"curve_binning_22",
              [](TagFileBuilder& b) { b.Set("HistResDscr_MDescBinningFactor", 1, 1 << 22); }, 0, kCorrupt},
        Craft{"bins_negative", [](TagFileBuilder& b) { b.Set("HistResDscr_HistogramBins", 0, -1); }, 0,
              kCorrupt},
        Craft{"bins_too_many", [](TagFileBuilder& b) { b.Set("HistResDscr_HistogramBins", 1, 32769); }, 0,
              "Unexpected size of data block, aborted."},
        Craft{"no_param_value",
              [](TagFileBuilder& b) {
                  // Removes the value of the second curve only, so the first curve's parameter is
                  // still read and the failure comes midway through the curves. The loop must stop
                  // after the erase, which invalidates the iterator.
                  for (auto it = b.tags.begin(); it != b.tags.end(); ++it)
                      if (it->ext == "Value0" && it->index == 1) {
                          b.tags.erase(it);
                          break;
                      }
              },
              0, "Cannot read curve parameter value. Loading aborted."},
        Craft{"offset_negative",
              [](TagFileBuilder& b) {
                  b.curveBins.clear();
                  // An offset before the start of the file makes the seek itself fail, ahead of
                  // any read.
                  b.Set("HistResDscr_DataOffset", 0, -8);
              },
              0, "Unable to seek to histogram data block, aborted."},
        Craft{"bins_cut_short", [](TagFileBuilder& b) { b.curveBins[1].resize(100); }, 0,
              "Unable to read expected data block, aborted."},
        Craft{"no_data_offset", [](TagFileBuilder& b) { b.Drop("HistResDscr_DataOffset", 1); }, 0,
              "HistResDscr_DataOffset  not found. \nLoading aborted."},
        Craft{"mode_t2", [](TagFileBuilder& b) { b.Set("Measurement_Mode", -1, 2); }, 0,
              "Loading T2 mode data is currently not supported, aborted."},
        Craft{"mode_5", [](TagFileBuilder& b) { b.Set("Measurement_Mode", -1, 5); }, 0, nullptr},
        Craft{"no_header_end",
              [](TagFileBuilder& b) {
                  // Bins and data go too, so the file stops right after its last tag and no curve
                  // data can be taken for further tags.
                  b.headerEnd = false;
                  b.curveBins.clear();
                  b.data.clear();
              },
              0, kCorrupt},
        Craft{"too_many_tags",
              [](TagFileBuilder& b) {
                  // The filler tags are well formed and differ only in their index, so their sheer
                  // number is the fault.
                  TagSpec s;
                  s.tagNo = vdcore::TagNo("Usr%s", kTagTypeInt8);
                  s.ext = "Filler";
                  std::vector<TagSpec> filler(30000, s);
                  for (int i = 0; i < 30000; ++i)
                      filler[i].index = i;
                  // Inserted behind the first tag, which keeps its place at the head of the list.
                  b.tags.insert(b.tags.begin() + 1, filler.begin(), filler.end());
              },
              0, kCorrupt},
        Craft{"curves_513", [](TagFileBuilder& b) { b.Set("HistoResult_NumberOfCurves", -1, 513); }, 1,
              "The file contains no measured data.\nOnly settings are loaded."}),
    [](const ::testing::TestParamInfo<Craft>& info) { return std::string(info.param.name); });

TEST_F(FileTest, WrongPreambleIsRefused)
{
    const std::string path = Path("bad.vhu");
    // Sixty-four bytes are there to be read, so the load fails on their content and not on a file
    // that is too short.
    WriteAll(path, std::vector<unsigned char>(64, 'x'));
    EXPECT_EQ(Load(*hist, path), 0);
    EXPECT_EQ(ui.MessageTexts(),
              std::vector<std::string>{"Expected file preamble not found.\nLoading aborted."});
}

// The bins of curve block i come from data offset i, whatever the slots' order.
TEST_F(FileTest, BinsFollowTheirOwnDataOffset)
{
    // The blocks exchange their slot numbers while their data stays put. A reader that went by
    // slot order would hand slot 3 the bins of block 0 and fail both comparisons.
    FillSettings(*hist, kModelF);
    FillCurve(*hist, 3);
    FillCurve(*hist, 7);
    const std::string path = Path("order.vhu");
    ASSERT_EQ(Save(*hist, path), 1);
    TagFileBuilder b = TagFileBuilder::FromFile(path, kTagKindVHU);
    // Block 0 names slot 7 and block 1 slot 3: each keeps its own bins.
    b.Set("HistResDscr_CurveIndex", 0, 7);
    b.Set("HistResDscr_CurveIndex", 1, 3);
    // Ordered by block: entry 0 holds the bins saved from slot 3, although block 0 now names slot
    // 7.
    b.curveBins = {std::vector<std::uint32_t>(hist->m_pBins[3], hist->m_pBins[3] + kHistoBins),
                   std::vector<std::uint32_t>(hist->m_pBins[7], hist->m_pBins[7] + kHistoBins)};
    ASSERT_TRUE(b.Write(Path("swapped.vhu")));
    CHistogram loaded;
    loaded.ResetData();
    ASSERT_EQ(Load(loaded, Path("swapped.vhu")), 1);
    // The sizes are in bytes, four for each bin.
    EXPECT_EQ(std::memcmp(loaded.m_pBins[7], hist->m_pBins[3], 4 * kHistoBins), 0);
    EXPECT_EQ(std::memcmp(loaded.m_pBins[3], hist->m_pBins[7], 4 * kHistoBins), 0);
}

// A curve shorter than the buffer leaves no counts of an earlier data set behind.
TEST_F(FileTest, ShortCurveClearsTheRestOfItsBuffer)
{
    FillSettings(*hist, kModelF);
    FillCurve(*hist, 5, kModelF, 0, 1000);
    ASSERT_EQ(Save(*hist, Path("short.vhu")), 1);
    CHistogram loaded;
    loaded.ResetData();
    // Stands for a buffer left by an earlier data set: every bin holds 77, so a bin that the load
    // does not touch is recognised.
    loaded.m_pBins[5] = new std::uint32_t[kHistoBins];
    std::fill(loaded.m_pBins[5], loaded.m_pBins[5] + kHistoBins, 77u);
    ASSERT_EQ(Load(loaded, Path("short.vhu")), 1);
    EXPECT_EQ(loaded.m_Curves[5].nBins, 1000);
    EXPECT_EQ(std::memcmp(loaded.m_pBins[5], hist->m_pBins[5], 4 * 1000), 0);
    // The file supplies bins 0 to 999; from 1000 on the loader itself has to write the zeros.
    // ASSERT stops at the first wrong bin instead of reporting thousands.
    for (int b = 1000; b < kHistoBins; ++b)
        ASSERT_EQ(loaded.m_pBins[5][b], 0u) << b;
}

// A creating time the calendar cannot show leaves the file-time text as it was.
TEST_F(FileTest, UnshowableCreatingTimeKeepsTheText)
{
    FillSettings(*hist, kModelF);
    ASSERT_EQ(Save(*hist, Path("t.vhu")), 1);
    // Two values far outside any calendar, one that is no number, and 3.5e6 days, which is about
    // 9580 years and so passes the year 9999. Such values have to be caught while still a double,
    // since converting one that does not fit to an integer is undefined.
    for (double day : {1e300, -1e12, std::nan(""), 3.5e6}) {
        SCOPED_TRACE(day);
        TagFileBuilder b = TagFileBuilder::FromFile(Path("t.vhu"), kTagKindVHU);
        b.Set("File_CreatingTime", -1, day);
        ASSERT_TRUE(b.Write(Path("time.vhu")));
        CHistogram loaded;
        loaded.ResetData();
        // Set after ResetData, so that the text is in place when the load begins.
        std::snprintf(loaded.m_szFileTime, sizeof loaded.m_szFileTime, "kept");
        // The bad time costs only the text; the load as a whole succeeds.
        ASSERT_EQ(Load(loaded, Path("time.vhu")), 1);
        EXPECT_STREQ(loaded.m_szFileTime, "kept");
    }
    // A day number the calendar can show is taken: 1 January 2000, noon.
    TagFileBuilder b = TagFileBuilder::FromFile(Path("t.vhu"), kTagKindVHU);
    // The whole part counts days, with 36526 for the first day of 2000, and the fraction is the
    // time of day: 0.5 gives 12:00:00.
    b.Set("File_CreatingTime", -1, 36526.5);
    ASSERT_TRUE(b.Write(Path("time.vhu")));
    ASSERT_EQ(Load(*hist, Path("time.vhu")), 1);
    EXPECT_STREQ(hist->m_szFileTime, "01/01/00 12:00:00");
}

} // namespace
} // namespace filetest
