// Legacy files built byte by byte from their layout: identity and version, curves and
// bins, T3 files with an image header and a record range, and files cut short.
#include "file_fixture.h"
#include "files/tag_writer.h"

namespace filetest
{
namespace
{

// Builds legacy files in memory, loads them and checks either what arrives in the histogram or
// which message refuses the file. Header lays down 640 bytes plus 16 for each input channel;
// Curve, Bins and the T3 helper then append behind it, so the order of the calls is the layout of
// the file. LoadBytes writes the bytes to disk and loads them into the fixture's hist. The refusal
// tests start from a well-formed file and patch it at fixed offsets, and those past the header
// hold only for the channel count the file was built with.
constexpr const char* kCorrupt = "The file is corrupt.\nLoading aborted.";

// The fixed header, the curve records and the bins of a legacy file.
struct LegacyFile {
    // Starts as 640 zero bytes, so a header field that nobody sets reads as zero.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(640);

    // T fixes the width in the file, so callers name it: Put<std::int32_t>(404, t < 2) stores a
    // bool as four bytes. The buffer grows when the value ends beyond it, and memcpy spares the
    // offset any alignment.
    template <typename T> void Put(std::size_t offset, T v)
    {
        if (bytes.size() < offset + sizeof v) bytes.resize(offset + sizeof v);
        std::memcpy(bytes.data() + offset, &v, sizeof v);
    }
    // Zeroes the whole field first, so a shorter text leaves nothing of an earlier one. A text as
    // long as the field gets no terminating zero. Unlike Put this never grows the buffer; the
    // field must already lie inside it.
    void Text(std::size_t offset, std::size_t size, const std::string& s)
    {
        std::memset(bytes.data() + offset, 0, size);
        std::memcpy(bytes.data() + offset, s.data(), std::min(size, s.size()));
    }
    // The source must not lie inside bytes itself, because the insert may move the buffer.
    void Append(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    template <typename T> void Append(T v) { Append(&v, sizeof v); }

    // A valid header of the given mode with `channels` inputs and `curves` curves.
    static LegacyFile Header(int mode, int channels, int curves)
    {
        LegacyFile f;
        f.Text(0, 16, "Valdorix 470");
        f.Text(16, 6, "1.0");
        f.Text(22, 18, "Valdorix 470");
        f.Text(40, 12, "3.0.0.1");
        // The X is the 18th character and fills the field to its end; the loaded text is expected
        // to stop after the 17 characters before it.
        f.Text(52, 18, "24/12/09 10:11:12X");
        f.Put<std::uint16_t>(70, 0x0A0D);
        f.Text(72, 256, "a legacy comment");
        f.Put<std::int32_t>(328, curves);
        f.Put<std::int32_t>(332, 32);
        f.Put<std::int32_t>(336, 1);
        f.Put<std::int32_t>(340, mode);
        f.Put<std::int32_t>(344, 1);
        f.Put<std::int32_t>(348, 2);
        f.Put<double>(352, 16.0);
        f.Put<std::int32_t>(360, 3);
        f.Put<std::int32_t>(364, 1000);
        // Above 2147483647, so reading it as a signed 32-bit number would show.
        f.Put<std::uint32_t>(368, 4000000000u);
        f.Put<std::int32_t>(380, 1);
        f.Put<std::uint32_t>(388, 50);
        f.Put<std::uint32_t>(396, 65535);
        // Eight pairs of a curve number and a flag, eight bytes apart. Pair 5 starts at 400 + 40 =
        // 440, which the map512 case overwrites.
        for (int t = 0; t < 8; ++t) {
            f.Put<std::int32_t>(400 + 8 * t, t + 1);
            f.Put<std::int32_t>(404 + 8 * t, t < 2);
        }
        f.Put<float>(464, 400.0f);
        f.Put<float>(468, 5.0f);
        f.Put<float>(472, 500.0f);
        f.Put<std::int32_t>(500, 7);
        f.Put<std::int32_t>(504, 1);
        f.Text(536, 16, kModelC);
        f.Text(552, 8, "930300");
        f.Text(560, 16, "1.1");
        f.Put<std::int32_t>(576, 1234567);
        f.Put<double>(584, 4.0);
        f.Put<std::int32_t>(596, 3);        // enabled mask
        f.Put<std::int32_t>(600, channels); // input channels
        f.Put<std::int32_t>(624, 2);        // sync trigger kind
        f.Put<std::int32_t>(628, -40);      // sync level
        f.bytes.resize(640);
        // Sixteen bytes for each input, with values that differ by channel so that mixed-up
        // channels show: input 1 gets level -31 and offset 100. With two inputs the header ends at
        // 640 + 32 = 672, where the first curve record begins.
        for (int c = 0; c < channels; ++c) {
            f.Append<std::int32_t>(2);
            f.Append<std::int32_t>(-30 - c);
            f.Append<std::int32_t>(1);
            f.Append<std::int32_t>(100 * c);
        }
        return f;
    }
    // A 208-byte curve record for memory block `block`.
    void Curve(int block, int bins, int channel = 0, int binning = 2)
    {
        std::vector<unsigned char> rec(208);
        // The type of the argument decides how many bytes are written: 16.0 takes eight, 410.5f
        // four. Changing a literal's type can therefore run into the next field.
        auto put = [&](std::size_t o, auto v) { std::memcpy(rec.data() + o, &v, sizeof v); };
        put(0, std::int32_t{block});
        put(4, std::int32_t{1260000000 + block});
        std::memcpy(rec.data() + 8, kModelC, std::strlen(kModelC));
        put(128, std::int32_t{channel});
        put(136, std::int32_t{2});
        put(140, std::int32_t{binning});
        put(144, 16.0);
        put(168, 410.5f);
        put(192, std::uint64_t{123456789});
        put(200, std::int32_t{bins});
        put(204, std::int32_t{77});
        Append(rec.data(), rec.size());
    }
    // Counts rise by one from base, so a bin read from the wrong place has the wrong value. The
    // data must be appended after every curve record, in ascending block order.
    void Bins(int n, std::uint32_t base)
    {
        for (int b = 0; b < n; ++b)
            Append<std::uint32_t>(base + static_cast<std::uint32_t>(b));
    }
};

class LegacyFiles : public FileTest
{
  protected:
    int LoadBytes(const LegacyFile& f, const std::string& name)
    {
        const std::string path = Path(name);
        WriteAll(path, f.bytes);
        KeepAsSeed("load_legacy", name, path);
        // Cleared just before the load, so that tests can compare the whole message list. Range
        // answers must survive this call, since the T3 tests queue them before LoadBytes.
        ui.Clear();
        return Load(*hist, path);
    }
};

TEST_F(LegacyFiles, HistogramFileLoads)
{
    LegacyFile f = LegacyFile::Header(0, 2, 2);
    // The records stand in the order 9, 4 while the bins below follow as 4, 9; a reader that took
    // the bins in record order would fail the checks on both blocks.
    f.Curve(9, 1000, 1);
    f.Curve(4, kHistoBins, 0);
    f.Bins(kHistoBins, 1); // block 4 comes first: ascending block order
    f.Bins(1000, 5000);
    ASSERT_EQ(LoadBytes(f, "hist.vdi"), 1) << ui.LastMessage();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_STREQ(hist->m_szFileTime, "24/12/09 10:11:12");
    EXPECT_STREQ(hist->m_szComment, "a legacy comment");
    EXPECT_EQ(hist->m_nStopAt, 4000000000u);
    EXPECT_EQ(hist->m_nLegacyWords[0], 7);
    EXPECT_DOUBLE_EQ(hist->m_dResolution, 16.0);
    EXPECT_EQ(hist->m_HardwareInfo.nSerial, 1234567);
    EXPECT_EQ(hist->m_InputChannel[1].nLevel, -31);
    EXPECT_EQ(hist->m_InputChannel[1].nOffset, 100);
    EXPECT_EQ(hist->m_InputChannel[1].nDeadTimeCode, 0);
    EXPECT_TRUE(hist->m_CurveValid[4].bValid);
    EXPECT_TRUE(hist->m_CurveValid[9].bValid);
    EXPECT_EQ(hist->m_Curves[9].nLegacyExtra, 77);
    EXPECT_EQ(hist->m_Curves[9].nIntegralCount, 123456789u);
    EXPECT_EQ(hist->m_pBins[4][0], 1u);
    // Block 9 has 1000 bins counting from 5000, so its last is 5000 + 999. The bin after it must
    // be zero, not data from elsewhere.
    EXPECT_EQ(hist->m_pBins[9][999], 5999u);
    EXPECT_EQ(hist->m_pBins[9][1000], 0u);
    EXPECT_EQ(hist->m_bParamIsWavelength, 1);
    EXPECT_EQ(hist->m_bOldFormat, 1);
    EXPECT_EQ(hist->m_bAxisRefit, 1);
}

TEST_F(LegacyFiles, RefusedFiles)
{
    struct Case {
        const char* name;
        std::function<void(LegacyFile&)> change;
        int result;
        const char* message;
    };
    // Each change patches the file built in the loop: the curve record starts at 672, its channel
    // is at +128, its binning at +140, its bin count at +200, and the bins start at 880. The short
    // files end inside a chosen part: 300 in the comment, 600 in the fixed header, 650 in the
    // first channel record, and curveshort at 870, ten bytes before the curve record is complete.
    const std::vector<Case> cases = {
        {"ident.vdi", [](LegacyFile& f) { f.Text(0, 16, "Other 470"); }, 0,
         "Other 470 file identifier not found.\nLoading aborted."},
        // A 16-character identity has no terminating zero in the file.
        {"ident16.vdi", [](LegacyFile& f) { f.Text(0, 16, "ABCDEFGHIJKLMNOP"); }, 0,
         "ABCDEFGHIJKLMNOP file identifier not found.\nLoading aborted."},
        {"version.vdi", [](LegacyFile& f) { f.Text(16, 6, "1.1"); }, 0,
         "This file is of an unsupported format version.\nLoading aborted."},
        {"nocurves.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(328, 0); }, 1,
         "The file contains no measured data.\nOnly settings are loaded."},
        {"active512.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(336, 512); }, 0, kCorrupt},
        {"binning22.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(348, 22); }, 0, kCorrupt},
        {"resolution.vdi", [](LegacyFile& f) { f.Put<double>(352, -1.0); }, 0, kCorrupt},
        {"map512.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(400 + 8 * 5, 512); }, 0, kCorrupt},
        {"curves513.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(328, 513); }, 0, kCorrupt},
        {"channels3.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(600, 3); }, 0, kCorrupt},
        {"channelsneg.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(600, -1); }, 0, kCorrupt},
        {"bits16.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(332, 16); }, 0,
         "The file has a histogram storage format unsupported by this software version.\nLoading aborted."},
        {"mode2.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(340, 2); }, 0,
         "Unsupported measurement mode, loading aborted."},
        {"mode7.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(340, 7); }, 0, nullptr},
        {"headershort.vdi", [](LegacyFile& f) { f.bytes.resize(300); }, 0, kCorrupt},
        {"boardshort.vdi", [](LegacyFile& f) { f.bytes.resize(600); }, 0, kCorrupt},
        {"channelshort.vdi", [](LegacyFile& f) { f.bytes.resize(650); }, 0, kCorrupt},
        {"curveshort.vdi", [](LegacyFile& f) { f.bytes.resize(f.bytes.size() - 4 * kHistoBins - 10); }, 0,
         kCorrupt},
        {"binsshort.vdi", [](LegacyFile& f) { f.bytes.resize(f.bytes.size() - 4); }, 0,
         "Unable to read expected data block, aborted."},
        {"block512.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(672, 512); }, 0,
         "Invalid curve index, aborted."},
        {"bins32769.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(672 + 200, 32769); }, 0,
         "Unexpected size of data block, aborted."},
        {"binsneg.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(672 + 200, -5); }, 0, kCorrupt},
        {"channel2.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(672 + 128, 2); }, 0, kCorrupt},
        {"curvebinning.vdi", [](LegacyFile& f) { f.Put<std::int32_t>(672 + 140, 22); }, 0, kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so no change carries over to the next.
        LegacyFile f = LegacyFile::Header(0, 2, 1);
        f.Curve(3, kHistoBins);
        f.Bins(kHistoBins, 0);
        c.change(f);
        EXPECT_EQ(LoadBytes(f, c.name), c.result);
        // Mode 7 fails without a message, while mode 2 is named as unsupported; a null message
        // therefore asserts silence.
        if (c.message)
            EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(LegacyFiles, BlockNamedTwiceIsCorrupt)
{
    LegacyFile f = LegacyFile::Header(0, 1, 2);
    f.Curve(3, 10);
    f.Curve(3, 10);
    // Twenty bins serve both records of ten, so the repeated block is the only fault.
    f.Bins(20, 0);
    EXPECT_EQ(LoadBytes(f, "twice.vdi"), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{kCorrupt});
}

// A comment that fills its whole field is kept whole and read only within the field.
TEST_F(LegacyFiles, FullCommentStaysInItsField)
{
    // With no curves the load still gives 1 and keeps the settings, which is enough to look at the
    // comment.
    LegacyFile f = LegacyFile::Header(0, 1, 0);
    f.Text(72, 256, std::string(256, 'c'));
    ASSERT_EQ(LoadBytes(f, "comment.vdi"), 1);
    EXPECT_EQ(vdcore::FieldText(hist->m_szComment), std::string(256, 'c'));
}

class LegacyT3 : public LegacyFiles
{
  protected:
    // A T3 file with `channels` inputs, an image header of `words` words and records k
    // that land in channel k % channels at bin k.
    static LegacyFile T3(int channels, std::int32_t words, int records, std::uint64_t count)
    {
        LegacyFile f = LegacyFile::Header(3, channels, 0);
        for (int c = 0; c < channels; ++c)
            f.Append<std::int32_t>(500 + c);
        f.Append<std::int32_t>(10000000);
        f.Append<std::int32_t>(2000);
        f.Append<std::int32_t>(1);
        f.Append<std::int32_t>(words);
        f.Append<std::uint64_t>(count);
        // Holds the layout that the offsets in RefusedT3Files rely on: for n channels the word
        // count is at 652 + 20n and the record count at 656 + 20n. EXPECT is used because a
        // function that returns a value cannot hold an ASSERT.
        EXPECT_EQ(f.bytes.size(), 664u + 20u * channels);
        for (int w = 0; w < words; ++w)
            f.Append<std::uint32_t>(0xFFFFFFFFu);
        // The channel goes in from bit 25, the bin from bit 10, and the low bits hold 1. With two
        // channels, record 3 is (1 << 25) | (3 << 10) | 1.
        for (int k = 0; k < records; ++k)
            f.Append<std::uint32_t>((static_cast<std::uint32_t>(k % channels) << 25) |
                                    (static_cast<std::uint32_t>(k) << 10) | 1u);
        return f;
    }
};

TEST_F(LegacyT3, ImageHeaderOfThreeWordsAndARange)
{
    ui.rangeAnswers.push_back({true, 10, 20});
    ASSERT_EQ(LoadBytes(T3(2, 3, 50, 50), "img.vk3"), 1) << ui.LastMessage();
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].records, 50u);
    EXPECT_EQ(hist->m_nImgHdrSize, 3);
    // Record k lands in bin k, so a start that is off by even one record, or a wrongly skipped
    // image header, shows at the edges. The range is half open: 10 is counted, 20 is not.
    for (int k = 0; k < 50; ++k) {
        const bool in = k >= 10 && k < 20;
        EXPECT_EQ(hist->m_pBins[k % 2][k], in ? 1u : 0u) << k;
    }
    // Of records 10 to 19 the even ones, 10, 12, 14, 16 and 18, belong to channel 0.
    EXPECT_EQ(hist->m_Curves[0].nIntegralCount, 5u);
    EXPECT_EQ(hist->m_Curves[1].nInputRate, 501);
    EXPECT_EQ(hist->m_Curves[1].nSyncRate, 10000000);
    EXPECT_TRUE(hist->m_CurveValid[1].bValid);
    EXPECT_EQ(hist->m_bFromTTTR, 1);
    EXPECT_EQ(hist->m_strRawDataGuid[0], "");
}

TEST_F(LegacyT3, RefusedT3Files)
{
    struct Case {
        const char* name;
        LegacyFile file;
        vdcore::testing::RangeAnswer range;
        const char* message;
    };
    LegacyFile channel3 = T3(2, 0, 5, 5);
    channel3.Append<std::uint32_t>((3u << 25) | 1u);
    // The count for two channels is at 656 + 40; it must be raised to 6 so that the appended
    // record is part of the file's data.
    channel3.Put<std::uint64_t>(656 + 40, 6);
    const std::vector<Case> cases = {
        {"channel3.vk3", channel3, {true, 0, 6}, "\nIllegal Channel. File may be corrupt."},
        {"negheader.vk3", T3(2, -1, 5, 5), {true, 0, 5}, kCorrupt},
        {"beyond.vk3",
         [] {
             LegacyFile f = T3(1, 0, 5, 5);
             f.Put<std::int32_t>(652 + 20, 1000000); // an image header far beyond the file's end
             return f;
         }(),
         {true, 0, 5},
         "Unable to seek the selected start record!"},
        {"short.vk3", T3(2, 0, 5, 50), {true, 0, 40}, "Unexpected end of file. Aborted."},
        {"resultshort.vk3",
         [] {
             LegacyFile f = T3(2, 0, 0, 0);
             // For two channels the channel records run from 640 to 672, so the file ends inside
             // the first of them.
             f.bytes.resize(650);
             return f;
         }(),
         {true, 0, 0},
         kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A load that fails before it asks for a range would leave its answer for the next case.
        ui.rangeAnswers.clear();
        ui.rangeAnswers.push_back(c.range);
        EXPECT_EQ(LoadBytes(c.file, c.name), 0);
        EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{c.message});
    }
}

TEST_F(LegacyT3, CancelOrNoRecordsLoadsNoCurve)
{
    // No answer is queued here, which is the cancelled dialog; the load still counts as done. The
    // checks at the end see the state after the second load.
    EXPECT_EQ(LoadBytes(T3(2, 0, 5, 5), "cancel.vk3"), 1);
    ui.rangeAnswers.push_back({true, 0, 0});
    EXPECT_EQ(LoadBytes(T3(2, 0, 0, 0), "empty.vk3"), 1);
    EXPECT_EQ(hist->m_bFromTTTR, 1);
    EXPECT_FALSE(hist->m_CurveValid[0].bValid);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace filetest
