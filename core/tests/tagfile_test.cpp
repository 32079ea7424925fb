/*
 * Tests the tag file writer, reader, dictionary, preamble, date conversion and GUID functions on
 * streams held in memory. Write tests send tags to a MemWriter and compare the bytes or the log
 * echo. Read tests feed written or hand-built bytes through a MemReader into a TagList and search
 * it. The writer's counts are queried without naming a stream, so the fixtures call
 * TagFile_InitWriter before each test. Echo capture swaps the process-wide Qt message handler, so
 * CaptureEcho and GetCapturedEcho must run as a pair and must not nest.
 */
#include "vdcore/tagfile.h"

#include <QLoggingCategory>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace
{

using testing::HasSubstr;

// The writer's echo comes from its logging category, switched on while it is captured; each
// message is one line.
std::string g_echo;
// The handler that was active before the capture. A second CaptureEcho without a GetCapturedEcho
// between them would store KeepEcho here, and the earlier handler could not be restored.
QtMessageHandler g_otherHandler = nullptr;

// Messages from other categories are dropped during a capture, not passed on to the earlier
// handler. The null check comes first because strcmp needs a real string.
void KeepEcho(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::strcmp(context.category, "valdorix.tagfile") == 0)
        g_echo += text.toStdString() + "\n";
}

void CaptureEcho()
{
    g_echo.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("valdorix.tagfile.debug=true"));
    g_otherHandler = qInstallMessageHandler(KeepEcho);
}

std::string GetCapturedEcho()
{
    // Handing the handler back first means nothing more is added to g_echo while the text is taken
    // out below.
    qInstallMessageHandler(g_otherHandler);
    QLoggingCategory::setFilterRules(QString());
    // exchange returns the collected text and leaves the buffer empty in one step.
    return std::exchange(g_echo, std::string());
}

// Looks up an entry by ident and type together, because some idents occur twice with different
// types. The ident is compared with the stored pattern, so "Usr%s" is passed unexpanded. Where two
// entries share both, the first one wins, and -1 means no match.
int TagNo(const char* ident, std::uint32_t type)
{
    for (int i = 0; i < kTagCount; ++i)
        if (std::strcmp(g_TagDictionary[i].ident, ident) == 0 && g_TagDictionary[i].type == type) return i;
    return -1;
}

// A memory stream that collects what the writer writes.
class MemWriter
{
  public:
    // open_memstream allocates and grows the buffer itself. buf and len are only up to date after
    // a flush or close.
    MemWriter() { f = open_memstream(&buf, &len); }
    ~MemWriter()
    {
        // The stream must be closed before the buffer is freed, since closing still writes to it.
        // The buffer then belongs to the caller, hence the free.
        if (f) std::fclose(f);
        std::free(buf);
    }
    // Flushes and returns a copy, so a test can look at the bytes, go on writing and look again.
    std::vector<std::uint8_t> Bytes()
    {
        std::fflush(f);
        return std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf),
                                         reinterpret_cast<std::uint8_t*>(buf) + len);
    }
    std::FILE* f = nullptr;

  private:
    char* buf = nullptr;
    std::size_t len = 0;
};

// Keeps its own copy of the bytes, because the stream from fmemopen reads straight from that
// memory until it is closed.
class MemReader
{
  public:
    explicit MemReader(std::vector<std::uint8_t> d) : data(std::move(d))
    {
        // The spare byte gives fmemopen a real address for empty input. The flag keeps the stream
        // length at 0, so the reader still meets the end of the file at once.
        if (data.empty()) data.push_back(0), empty = true;
        f = fmemopen(data.data(), empty ? 0 : data.size(), "rb");
    }
    ~MemReader() { std::fclose(f); }
    std::vector<std::uint8_t> data;
    bool empty = false;
    std::FILE* f;
};

// Builds the expected 48-byte tag head by hand, independently of the writer: ident in bytes 0 to
// 31, index at 32, type at 36, value at 40, numbers in the host's byte order. Shorter idents are
// zero padded, and one of 32 characters or more fills the field without a terminator.
std::vector<std::uint8_t> Head(const char* ident, std::int32_t index, std::uint32_t type, std::uint64_t value)
{
    std::vector<std::uint8_t> b(48, 0);
    std::memcpy(b.data(), ident, std::min<std::size_t>(std::strlen(ident), 32));
    std::memcpy(b.data() + 32, &index, 4);
    std::memcpy(b.data() + 36, &type, 4);
    std::memcpy(b.data() + 40, &value, 8);
    return b;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

// Fixture for tests that write tag by tag. Write runs its own capture, so echo holds the messages
// of the latest call only, and a test must not have a capture open when it calls Write.
class TagWriteTest : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(TagFile_InitWriter(), 0); }
    // Writes one tag and returns its result and the echo.
    int Write(int tag, std::int32_t index, double value, std::uint64_t len = 0, const void* data = nullptr,
              int extLen = 0, const void* ext = nullptr)
    {
        CaptureEcho();
        int r = TagFile_WriteTag(w.f, tag, index, value, len, data, extLen, ext);
        echo = GetCapturedEcho();
        return r;
    }
    MemWriter w;
    std::string echo;
};

// Pins positions in the dictionary. Later tests use numbers such as 3, 4, 10 and 134 directly, so
// an entry inserted before them shows up here by name.
TEST(TagDictionary, CountsAndKeyPositions)
{
    EXPECT_STREQ(g_TagDictionary[0].ident, "<no_tag>");
    EXPECT_STREQ(g_TagDictionary[kTagFileGuid].ident, "File_GUID");
    EXPECT_STREQ(g_TagDictionary[kTagHistResDscrDataOffset].ident, "HistResDscr_DataOffset");
    EXPECT_STREQ(g_TagDictionary[kTagFastLoadEnd].ident, "Fast_Load_End");
    EXPECT_STREQ(g_TagDictionary[kTagHeaderEnd].ident, "Header_End");
    EXPECT_EQ(TagNo("Measurement_Mode", kTagTypeInt8), 10);
    EXPECT_EQ(TagNo("HW_InpChannels", kTagTypeInt8), 32);
    EXPECT_EQ(TagNo("HWInpChan_Offset", kTagTypeInt8), 37);
    EXPECT_EQ(TagNo("HistoResult_NumberOfCurves", kTagTypeInt8), 134);
    // The three idents with two types, text first.
    EXPECT_EQ(TagNo("File_Comment", kTagTypeAnsiString), 3);
    EXPECT_EQ(TagNo("File_Comment", kTagTypeWideString), 4);
    EXPECT_EQ(TagNo("File_CreatingTime", kTagTypeAnsiString), 5);
    EXPECT_EQ(TagNo("File_CreatingTime", kTagTypeTDateTime), 6);
    EXPECT_EQ(TagNo("HW_SerialNo", kTagTypeAnsiString), 73);
    EXPECT_EQ(TagNo("HW_SerialNo", kTagTypeInt8), 74);

    int mandatory = 0, counts = 0, fast = 0, numExt = 0, textExt = 0, vhuOnly = 0, vtuOnly = 0;
    for (const auto& e : g_TagDictionary) {
        mandatory += e.mandatory;
        counts += e.countTag;
        fast += e.fastLoad;
        numExt += e.extKind == 1;
        textExt += e.extKind == -1;
        // Compared for equality, not as a bit test, so entries valid for both file kinds count in
        // neither total.
        vhuOnly += e.kindMask == 0x2;
        vtuOnly += e.kindMask == 0x1;
    }
    EXPECT_EQ(mandatory, 17);
    EXPECT_EQ(counts, 8);
    EXPECT_EQ(fast, 18);
    EXPECT_EQ(numExt, 22);
    EXPECT_EQ(textExt, 33);
    EXPECT_EQ(vhuOnly, 72);
    EXPECT_EQ(vtuOnly, 55);
    // Of the two float Par%s entries the first is for histogram files, the second for time-tagged ones.
    EXPECT_EQ(g_TagDictionary[196].kindMask, 0x2u);
    EXPECT_EQ(g_TagDictionary[197].kindMask, 0x1u);
    // The same entry is written in IndexAndExtensionRules, where the result is kTagErrOldVersion.
    EXPECT_EQ(g_TagDictionary[TagNo("HW_RoutingChannels", kTagTypeInt8)].verHigh, 1);
    EXPECT_EQ(g_TagDictionary[TagNo("Tav2_GWB_%3.3d_FineIntensity", kTagTypeInt8)].verLow, 3);
    EXPECT_EQ(g_TagDictionary[TagNo("HistResDscr_HWModuleTypeCode%2.2d", kTagTypeInt8)].extCountTag,
              TagNo("HistResDscr_HWModules", kTagTypeInt8));
}

TEST(TagDictionary, EveryStoredHashRecomputed)
{
    // One literal value fixes the hash function itself; the loop below only shows that the table
    // and the function agree.
    EXPECT_EQ(TagFile_IdentHash("File_GUID"), 0x3F8D1FB8u);
    for (int i = 0; i < kTagCount; ++i) {
        const auto& e = g_TagDictionary[i];
        SCOPED_TRACE(e.ident);
        // Idents with an extension are patterns whose final text differs from tag to tag, so they
        // have no single hash and store 0, as does entry 0.
        if (i == 0 || e.extKind != 0)
            EXPECT_EQ(e.hash, 0u);
        else
            EXPECT_EQ(e.hash, TagFile_IdentHash(e.ident));
        // A fixed ident goes into the 32-byte field as it stands, so 31 characters plus the zero
        // is the limit. Patterns may be longer because the placeholder is replaced:
        // "Tav2_GWC_%3.3d_Seq_BurstLen" has 27 characters but becomes 25 once the number is in.
        if (e.extKind == 0) {
            EXPECT_LT(std::strlen(e.ident), 32u);
        }
        EXPECT_LT(std::strlen(e.ident), 40u);
    }
}

// Compares a whole file byte for byte: a 16-byte preamble, five heads of 48 bytes and one 8-byte
// payload, 264 bytes in all. Four tags are written but five heads appear, because the writer adds
// Fast_Load_End itself.
TEST_F(TagWriteTest, GoldenBytesOfASmallFile)
{
    ASSERT_EQ(TagFile_WritePreamble(w.f, kTagKindVHU), 0);
    ASSERT_EQ(Write(10, -1, 0), 0);  // Measurement_Mode, in the fast-load group
    ASSERT_EQ(Write(134, -1, 1), 0); // HistoResult_NumberOfCurves: Fast_Load_End goes first
    const char text[] = "Hi";
    ASSERT_EQ(Write(3, -1, 0, 2, text), 0); // File_Comment
    ASSERT_EQ(Write(kTagHeaderEnd, -1, 0), 0);

    std::vector<std::uint8_t> expect = {'V', 'X', 'H', 'I', 'S', 'T', 'O', 0,
                                        '1', '.', '1', '.', '0', '0', 0,   0};
    Append(expect, Head("Measurement_Mode", -1, kTagTypeInt8, 0));
    Append(expect, Head("Fast_Load_End", -1, kTagTypeEmpty, 0));
    Append(expect, Head("HistoResult_NumberOfCurves", -1, kTagTypeInt8, 1));
    // For a tag with a payload the value field holds the padded payload length, not the value
    // passed in: the 2 bytes of "Hi" are stored as 8.
    Append(expect, Head("File_Comment", -1, kTagTypeAnsiString, 8));
    Append(expect, {'H', 'i', 0, 0, 0, 0, 0, 0});
    Append(expect, Head("Header_End", -1, kTagTypeEmpty, 0));
    EXPECT_EQ(w.Bytes(), expect);
    EXPECT_EQ(TagFile_WrittenCount(kTagFastLoadEnd), 1);
    EXPECT_EQ(TagFile_CountValue(134), 1);
}

// Payloads are padded with zeros to a multiple of 8. Text reserves room for a terminator first,
// one byte for plain text and two for wide text, so 8 bytes of either take 16. Arrays need no
// terminator: 24 bytes stay 24, 20 become 24 and 0 stay 0.
TEST_F(TagWriteTest, PayloadSizes)
{
    struct Case {
        int tag;
        std::size_t bytes;
        std::uint64_t padded;
    };
    const int usrArray = TagNo("Usr%s", kTagTypeFloat8Array);
    const Case cases[] = {
        {3, 0, 8},          {3, 7, 8},          {3, 8, 16},
        {3, 15, 16},        {3, 16, 24},                          // text: at least one zero
        {4, 6, 8},          {4, 8, 16},         {4, 0, 8},        // wide text: 3 and 4 characters, empty
        {usrArray, 24, 24}, {usrArray, 20, 24}, {usrArray, 0, 0}, // float array
    };
    // The filler is not zero and is longer than the largest case, so source bytes copied past the
    // given length would show up in the padding check.
    const std::vector<std::uint8_t> data(64, 'x');
    // Writes the group end to the fixture's stream beforehand. The writer remembers this across
    // streams; otherwise the first case would have an extra 48-byte head in front and its offsets
    // would be wrong.
    Write(kTagFastLoadEnd, -1, 0);
    for (const Case& c : cases) {
        // A new stream for each case puts the tag's head at offset 0.
        MemWriter m;
        CaptureEcho();
        int r = TagFile_WriteTag(m.f, c.tag, -1, 0, c.bytes, c.bytes ? data.data() : nullptr, 0,
                                 c.tag == usrArray ? "Arr" : nullptr);
        GetCapturedEcho();
        ASSERT_EQ(r, 0);
        auto b = m.Bytes();
        std::uint64_t len;
        std::memcpy(&len, b.data() + 40, 8);
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " bytes " << c.bytes);
        EXPECT_EQ(len, c.padded);
        ASSERT_EQ(b.size(), 48 + c.padded);
        for (std::size_t k = c.bytes; k < c.padded; ++k)
            EXPECT_EQ(b[48 + k], 0);
    }
}

TEST_F(TagWriteTest, ValueRounding)
{
    struct Case {
        int tag;
        double value;
        std::int64_t stored;
    };
    const int boolTag = TagNo("MeasDesc_StopOnOvfl", kTagTypeBool8);
    const int bitTag = TagNo("HW_Features", kTagTypeBitSet64);
    // The halves follow none of the usual rules: -1.5 gives -2, which excludes rounding half up;
    // -0.5 gives 0, which excludes half away from zero; 2.5 gives 3, which excludes half to even.
    // Values out of range stop at the 64-bit limits and NaN becomes 0. A bool is true from a
    // magnitude of 0.5 and is stored as -1.
    const Case cases[] = {
        {10, -1.5, -2},      {10, 2.5, 3},       {10, -0.5, 0},          {10, -0.7, -1},
        {10, -0.3, 0},       {10, 0.49, 0},      {10, 1e300, INT64_MAX}, {10, -1e300, INT64_MIN},
        {10, NAN, 0},        {bitTag, 3.5, 4},   {boolTag, 1, -1},       {boolTag, 0.5, -1},
        {boolTag, -0.5, -1}, {boolTag, 0.49, 0},
    };
    // Sent to the fixture's stream for the same reason as in PayloadSizes: the size check below
    // expects exactly one head.
    Write(kTagFastLoadEnd, -1, 0);
    for (const Case& c : cases) {
        MemWriter m;
        CaptureEcho();
        ASSERT_EQ(TagFile_WriteTag(m.f, c.tag, -1, c.value), 0);
        GetCapturedEcho();
        auto b = m.Bytes();
        ASSERT_EQ(b.size(), 48u);
        std::int64_t v;
        std::memcpy(&v, b.data() + 40, 8);
        EXPECT_EQ(v, c.stored) << c.value;
    }
    // Floats and dates go through unchanged.
    MemWriter m;
    CaptureEcho();
    ASSERT_EQ(TagFile_WriteTag(m.f, TagNo("MeasDesc_Resolution", kTagTypeFloat8), -1, 2.5e-11), 0);
    GetCapturedEcho();
    double d;
    // The value field carries the bits of the double itself. The temporary vector lives until the
    // end of this statement, long enough for the copy.
    std::memcpy(&d, m.Bytes().data() + 40, 8);
    EXPECT_EQ(d, 2.5e-11);
}

// Tags 10 and 11 belong to the fast-load group and 134 does not. The added head is therefore the
// third record, bytes 96 to 143, and 136 does not bring a second one.
TEST_F(TagWriteTest, FastLoadEndOnlyBeforeTheFirstTagOutsideTheGroup)
{
    ASSERT_EQ(Write(10, -1, 0), 0);
    ASSERT_EQ(Write(11, -1, 0), 0);
    ASSERT_EQ(Write(134, -1, 1), 0);
    ASSERT_EQ(Write(136, 0, -1), 0);
    auto b = w.Bytes();
    ASSERT_EQ(b.size(), 5 * 48u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 96, b.begin() + 144),
              Head("Fast_Load_End", -1, kTagTypeEmpty, 0));
    EXPECT_EQ(TagFile_WrittenCount(kTagFastLoadEnd), 1);
}

// The same tag and index are echoed with "?" before Header_End has been written and with "!"
// afterwards.
TEST_F(TagWriteTest, DataOffsetEchoMarksTheHeaderEnd)
{
    Write(134, -1, 1);
    Write(136, 0, -1);
    EXPECT_EQ(echo, "? HistResDscr_DataOffset[0]\n");
    Write(kTagHeaderEnd, -1, 0);
    Write(136, 0, 100);
    EXPECT_EQ(echo, "! HistResDscr_DataOffset[0]\n");
}

TEST_F(TagWriteTest, IndexAndExtensionRules)
{
    Write(kTagFastLoadEnd, -1, 0);
    const int offset = 37, channels = 32;
    const int burst = TagNo("Tav2_GWC_%3.3d_Seq_BurstLen", kTagTypeInt8);
    const int modType = TagNo("HistResDscr_HWModuleTypeCode%2.2d", kTagTypeInt8);
    const int usrText = TagNo("Usr%s", kTagTypeAnsiString);
    const std::int32_t one = 1, minus = -1;
    const std::int8_t small = 5;
    // An 8-byte extension is cut to its low half, so this value counts as 3 and the ident must
    // contain "003", which is checked at the end of the test.
    const std::int64_t wide = (std::int64_t{7} << 32) | 3; // the low 32 bits count

    // Before the count tag: accepted with a warning.
    EXPECT_EQ(Write(offset, 2, 0), 0);
    EXPECT_THAT(echo, HasSubstr("Index might be out of bounds!"));
    EXPECT_THAT(echo, HasSubstr("(Tag 'HW_InpChannels' yet undefined)"));
    // A count of 2 allows the indexes 0 and 1 for HWInpChan_Offset. The cases below depend on this
    // stored count, so it must be written before them.
    ASSERT_EQ(Write(channels, -1, 2), 0);
    EXPECT_EQ(TagFile_CountValue(channels), 2);

    struct Case {
        int tag;
        std::int32_t index;
        int extLen;
        const void* ext;
        int result;
        const char* message;
    };
    // Number extensions of 1, 4 and 8 bytes are accepted and 3 is refused. The long text has 30
    // characters, which with "Usr" makes 33, too many for the 32-byte ident field. A null message
    // means that the echo is not checked for that case.
    const Case cases[] = {
        {offset, 1, 0, nullptr, 0, nullptr},
        {offset, 2, 0, nullptr, kTagErrIndex, "HWInpChan_Offset[2] : Index out of bounds (0..1)!"},
        {offset, -1, 0, nullptr, kTagErrIndex, "HWInpChan_Offset[-1] : Index out of bounds!"},
        {10, -2, 0, nullptr, kTagErrIndex, "Measurement_Mode[-2] : Index out of bounds!"},
        {burst, 7, 4, &one, 0, nullptr},
        {burst, 8, 4, &one, kTagErrIndex, "Tav2_GWC_001_Seq_BurstLen[8] : Index out of bounds (0..7)!"},
        {burst, 0, 0, nullptr, kTagErrExtMissing,
         "Tav2_GWC_%3.3d_Seq_BurstLen : Tag ident extension missing!"},
        {burst, 0, 3, &one, kTagErrExtLength, "Illegal tag ident extension length!"},
        {burst, 0, 4, &minus, kTagErrExtValue, "Illegal tag ident extension value (-1)!"},
        {burst, 0, 1, &small, 0, nullptr},
        {burst, 0, 8, &wide, 0, nullptr},
        {modType, 0, 4, &one, 0, "Tag ident extension value 1 might be out of range!"},
        {usrText, -1, 0, "ThisExtensionIsFarTooLongToFit", kTagErrExtLength,
         "Illegal tag ident extension length!"},
        {TagNo("HW_RoutingChannels", kTagTypeInt8), -1, 0, nullptr, kTagErrOldVersion, nullptr},
        {263, -1, 0, nullptr, kTagErrTagNumber, nullptr},
        {-1, -1, 0, nullptr, kTagErrTagNumber, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " index " << c.index);
        std::size_t before = w.Bytes().size();
        EXPECT_EQ(Write(c.tag, c.index, 0, 0, nullptr, c.extLen, c.ext), c.result);
        if (c.message) {
            EXPECT_THAT(echo, HasSubstr(c.message));
        }
        // Refusal has to come before the first byte goes out, or a broken record would stay in the
        // file. The size is not compared for kTagErrOldVersion.
        if (c.result < 0 && c.result != kTagErrOldVersion) {
            EXPECT_EQ(w.Bytes().size(), before) << "a refused tag wrote";
        }
    }
    // The number extension is formatted into the ident.
    auto b = w.Bytes();
    // The bytes go into a std::string by range, so the search carries on past the zeros between
    // the records.
    std::string all(b.begin(), b.end());
    EXPECT_THAT(all, HasSubstr("Tav2_GWC_005_Seq_BurstLen"));
    EXPECT_THAT(all, HasSubstr("Tav2_GWC_003_Seq_BurstLen"));
}

TEST_F(TagWriteTest, ExtensionBoundByItsCountTag)
{
    // HistResDscr_HWModules is no count tag, so its bound stays undefined: a warning only.
    const int modType = TagNo("HistResDscr_HWModuleTypeCode%2.2d", kTagTypeInt8);
    const std::int32_t big = 99;
    EXPECT_EQ(Write(modType, 0, 0, 0, nullptr, 4, &big), 0);
    EXPECT_THAT(echo, HasSubstr("(Tag 'HistResDscr_HWModules' yet undefined)"));
}

TEST_F(TagWriteTest, StreamErrorsAreReported)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    // Asserted before the capture starts, so leaving the test here keeps the message handler as it
    // was.
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail with a full-disk error. Without a buffer the failure comes at the
    // write itself; with one it could stay hidden until a flush or the close.
    std::setvbuf(full, nullptr, _IONBF, 0);
    CaptureEcho();
    EXPECT_EQ(TagFile_WritePreamble(full, kTagKindVHU), kTagErrAlloc);
    // The stream error of the Fast_Load_End written first is not lost either.
    EXPECT_EQ(TagFile_WriteTag(full, 134, -1, 1), kTagErrStream);
    EXPECT_EQ(TagFile_WriteTag(full, 3, -1, 0, 5, "hello"), kTagErrStream);
    GetCapturedEcho();
    // A tag whose write failed must not be counted as written.
    EXPECT_EQ(TagFile_WrittenCount(3), 0);
    std::fclose(full);
}

TEST_F(TagWriteTest, FileGuidMadeWhenNoneGiven)
{
    ASSERT_EQ(Write(kTagFileGuid, -1, 0), 0);
    auto b = w.Bytes();
    // A GUID has 38 characters with its braces; the terminator makes 39 and padding makes 40.
    ASSERT_EQ(b.size(), 48u + 40u);
    std::string text(reinterpret_cast<const char*>(b.data()) + 48);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << text;
}

TEST(TagGuid, FormAndUniqueness)
{
    // Room for the 38 characters and the terminating zero.
    char a[39], b[39];
    ASSERT_EQ(TagFile_MakeGuid(a), 0);
    ASSERT_EQ(TagFile_MakeGuid(b), 0);
    EXPECT_EQ(std::strlen(a), 38u);
    // Stricter than the pattern in FileGuidMadeWhenNoneGiven: the third group must start with 4,
    // the version digit of a random GUID.
    EXPECT_TRUE(std::regex_match(
        a, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << a;
    EXPECT_STRNE(a, b);
}

// With only the GUID and Measurement_Mode written, several mandatory tags are missing. The return
// value is the number of the first one, while the report gives its name as well.
TEST_F(TagWriteTest, ValidityCheckNamesTheFirstMissingTag)
{
    Write(kTagFileGuid, -1, 0);
    Write(10, -1, 0);
    CaptureEcho();
    int first = TagFile_CheckValidity(kTagKindVHU, 3);
    std::string report = GetCapturedEcho();
    EXPECT_EQ(first, 11); // Measurement_SubMode
    EXPECT_THAT(report, HasSubstr("VHU - Validity Check"));
    EXPECT_THAT(report, HasSubstr("missing mandatory tag  11 'Measurement_SubMode'"));
    EXPECT_THAT(report, HasSubstr(": failed"));
}

TEST(TagPreamble, Errors)
{
    // Builds a 16-byte preamble from two zero-padded 8-byte fields. A string that fills its field,
    // such as "1.1.00xx", leaves no terminator, so those cases need a comparison limited to 8
    // bytes.
    auto pre = [](const char* magic, const char* version) {
        std::vector<std::uint8_t> b(16, 0);
        std::memcpy(b.data(), magic, std::min<std::size_t>(8, std::strlen(magic)));
        std::memcpy(b.data() + 8, version, std::min<std::size_t>(8, std::strlen(version)));
        return b;
    };
    struct Case {
        std::vector<std::uint8_t> bytes;
        int kind;
        int result;
        int version;
    };
    // The version text is turned into a number from 0 to 3. Truncated input gives two different
    // results: 2 bytes do not complete the magic, while 9 bytes complete it and break off inside
    // the version.
    const Case cases[] = {
        {pre("VXHISTO", "1.1.00"), kTagKindVHU, 0, 3},
        {pre("VXTTTR", "00.0.0"), kTagKindVTU, 0, 0},
        {pre("VXTTTR", "00.0.1"), kTagKindVTU, 0, 1},
        {pre("VXTTTR", "1.0.00"), kTagKindVTU, 0, 2},
        {pre("VXHISTO", "1.1.00"), kTagKindVTU, kTagErrWrongMagic, -1},
        {pre("VXHISTOX", "1.1.00"), kTagKindVHU, kTagErrWrongMagic, -1}, // no zero: compared within 8 bytes
        {pre("VXHISTO", "1.1.01"), kTagKindVHU, kTagErrUnknownVersion, -1},
        {pre("VXHISTO", "1.1.00xx"), kTagKindVHU, kTagErrUnknownVersion, -1},
        {std::vector<std::uint8_t>{'V', 'X'}, kTagKindVHU, kTagErrShortMagic, -1},
        {std::vector<std::uint8_t>{'V', 'X', 'H', 'I', 'S', 'T', 'O', 0, '1'}, kTagKindVHU, kTagErrAlloc, -1},
        {pre("VXHISTO", "1.1.00"), 7, kTagErrWrongMagic, -1},
    };
    for (const Case& c : cases) {
        MemReader r(c.bytes);
        // Starts at -1, a value that no version has, so the check also shows that a failed read
        // leaves the caller's variable alone.
        int version = -1;
        EXPECT_EQ(TagFile_ReadPreamble(r.f, c.kind, &version), c.result);
        EXPECT_EQ(version, c.version);
    }
}

TEST(TagDate, UnixEpochAndRoundTrip)
{
    // 25569 is the number of days from 30 December 1899, day 0 of this date format, to 1 January
    // 1970.
    EXPECT_EQ(TimeToDateTime(TimeRecord{0, 0, 0, 0}), 25569.0);
    EXPECT_EQ(TimeToDateTime64(TimeRecord64{86400, 0, 0, 0}), 25570.0);
    // The third field is in minutes and is subtracted, so -60 adds 3600 seconds; 500 milliseconds
    // add the 0.5. In the next check the last field adds an hour of its own.
    EXPECT_DOUBLE_EQ(TimeToDateTime(TimeRecord{0, 500, -60, 0}), 25569.0 + (3600 + 0.5) / 86400.0);
    EXPECT_DOUBLE_EQ(TimeToDateTime(TimeRecord{0, 0, 0, 1}), 25569.0 + 3600 / 86400.0);
    // Whole seconds come back whole, never a second early.
    for (std::int32_t t = 1700000000; t < 1700000000 + 20000; t += 7) {
        // A second is 1/86400 of a day, which a double cannot hold exactly, so plain truncation on
        // the way back could give t - 1. The same -120 minutes must be passed in both directions
        // to cancel out.
        double day = TimeToDateTime(TimeRecord{t, 0, -120, 0});
        ASSERT_EQ(DateTimeToTimeWith(day, -120, 0), t);
    }
    // A fraction of a second is still dropped.
    EXPECT_EQ(DateTimeToTimeWith(TimeToDateTime(TimeRecord{1000, 700, 0, 0}), 0, 0), 1000);
    EXPECT_EQ(DateTimeToTimeWith(NAN, 0, 0), 0);
    // The current zone's own functions invert each other.
    EXPECT_EQ(DateTimeToTime(NowToDateTime(1700000123)), 1700000123);
}

// Writes a file with the given tags (header only) and returns its bytes.
class TagReadTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(TagFile_InitWriter(), 0);
        // The capture stays open for the whole test to keep the writer's messages out of the
        // output. Tests on this fixture therefore call TagFile_WriteTag directly and open no
        // capture of their own.
        CaptureEcho();
    }
    // TearDown also runs after a failed ASSERT, so the earlier message handler comes back in that
    // case too.
    void TearDown() override { GetCapturedEcho(); }
    std::vector<std::uint8_t> Written() { return w.Bytes(); }
    // Reads the whole header; returns the last result.
    int ReadAll(std::vector<std::uint8_t> bytes, int kind, TagList& list, int version = 3)
    {
        MemReader r(std::move(bytes));
        int res;
        for (;;) {
            ReadTag t;
            // A negative result is an error, and that tag is not added to the list. 0 means that
            // more tags follow, and 1 marks Header_End, which is added before the loop stops.
            res = TagFile_ReadTagHeader(r.f, kind, version, &t);
            if (res < 0) break;
            list.Add(std::move(t));
            if (res == 1) break;
        }
        return res;
    }
    MemWriter w;
};

TEST_F(TagReadTest, WrittenHeaderReadsBack)
{
    const std::u16string wide = u"Ab\u00e9";
    const std::int32_t gwb = 12;
    const int usrText = TagNo("Usr%s", kTagTypeAnsiString);
    TagFile_WriteTag(w.f, kTagFileGuid, -1, 0);
    TagFile_WriteTag(w.f, 3, -1, 0, 5, "hello");
    // The length is in bytes, not characters: three UTF-16 units make 6.
    TagFile_WriteTag(w.f, 4, -1, 0, wide.size() * 2, wide.data());
    TagFile_WriteTag(w.f, 134, -1, 2);
    TagFile_WriteTag(w.f, 136, 1, 4096);
    TagFile_WriteTag(w.f, TagNo("Tav2_GWB_%3.3d_SerialNo", kTagTypeAnsiString), -1, 0, 3, "abc", 4, &gwb);
    TagFile_WriteTag(w.f, usrText, -1, 0, 2, "ok", 0, "Note");
    TagFile_WriteTag(w.f, kTagHeaderEnd, -1, 0);
    auto bytes = Written();
    // Reading has to stop at Header_End; going on would take these 4 bytes for a truncated head.
    bytes.insert(bytes.end(), {1, 2, 3, 4}); // bulk data after the header

    TagList list;
    ASSERT_EQ(ReadAll(bytes, kTagKindVHU, list), 1);
    // Eight tags were written; the ninth is the Fast_Load_End added before tag 134, which moves
    // the later ones up by one position.
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].tagNo, kTagFileGuid);
    EXPECT_EQ(list[0].payload.size(), 40u);
    EXPECT_EQ(list[1].tagNo, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(list[1].payload.data()), "hello");
    EXPECT_EQ(list[2].tagNo, 4); // matched to the entry of its own type
    EXPECT_EQ(list[3].tagNo, kTagFastLoadEnd);
    EXPECT_EQ(list[5].ValueInt(), 4096);
    EXPECT_EQ(list[6].tagNo, TagNo("Tav2_GWB_%3.3d_SerialNo", kTagTypeAnsiString)); // not the HeadType entry
    EXPECT_EQ(list[6].extNumber, 12);
    EXPECT_EQ(list[7].tagNo, usrText);
    EXPECT_EQ(list[7].extText, "Note");
    // One more than the four characters of "Note".
    EXPECT_EQ(list[7].extLength, 5);
    EXPECT_EQ(list[8].tagNo, kTagHeaderEnd);

    // The result is a position in the list, not a tag number. Ident, type and index must all
    // match, with kTagTypeAny accepting whatever type is stored, and idents with an extension are
    // searched for in their expanded form.
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeInt8, 1), 5);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeAny, 1), 5);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeInt8, 0), kTagErrNotFound);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeFloat8, 1),
              kTagErrNotFound);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "File_Comment", kTagTypeWideString, -1), 2);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "Tav2_GWB_012_SerialNo", kTagTypeAnsiString, -1), 6);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "UsrNote", kTagTypeAny, -1), 7);
}

TEST_F(TagReadTest, KindDecidesWhatIsRecognised)
{
    TagFile_WriteTag(w.f, 134, -1, 1); // a histogram-only tag
    TagFile_WriteTag(w.f, TagNo("Usr%s", kTagTypeAnsiString), -1, 0, 1, "x", 0, "Any");
    TagFile_WriteTag(w.f, kTagHeaderEnd, -1, 0);
    TagList list;
    ASSERT_EQ(ReadAll(Written(), kTagKindVTU, list), 1);
    // Read as a time-tagged file, the histogram tag matches no entry.
    EXPECT_EQ(list[1].tagNo, 0);
    EXPECT_EQ(list[2].tagNo, TagNo("Usr%s", kTagTypeAnsiString));
    EXPECT_EQ(TagFile_FindTag(kTagKindVTU, list, "UsrAny", kTagTypeAnsiString, -1), 2);

    // Read as a histogram file and searched for in kind VTU: found, but not valid there.
    TagList vhu;
    ASSERT_EQ(ReadAll(Written(), kTagKindVHU, vhu), 1);
    // kTagErrWrongKind differs from kTagErrNotFound: the tag is in the list, but its dictionary
    // entry does not allow this file kind.
    EXPECT_EQ(TagFile_FindTag(kTagKindVTU, vhu, "HistoResult_NumberOfCurves", kTagTypeAny, -1),
              kTagErrWrongKind);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, vhu, "HistoResult_NumberOfCurves", kTagTypeAny, -1), 1);
}

TEST_F(TagReadTest, UnknownLongTagIsSkippedWhole)
{
    // An unknown tag keeps its head in the list but loses its payload. The 16 bytes still have to
    // be passed over exactly, or the next head would be read from the 0xAB bytes.
    std::vector<std::uint8_t> b = Head("Mystery", -1, kTagTypeBinaryBlob, 16);
    Append(b, std::vector<std::uint8_t>(16, 0xAB));
    Append(b, Head("Header_End", -1, kTagTypeEmpty, 0));
    TagList list;
    EXPECT_EQ(ReadAll(b, kTagKindVHU, list), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].tagNo, 0);
    EXPECT_TRUE(list[0].payload.empty());
    EXPECT_EQ(list[1].tagNo, kTagHeaderEnd);
}

TEST_F(TagReadTest, BadPayloadLengthsAndShortRecords)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        int result;
    };
    // Claims 1 GiB but supplies 8 bytes. That length is still accepted as such, so the result is a
    // short payload, whereas 4 GiB in the first case is refused as a bad length.
    std::vector<std::uint8_t> beyond = Head("File_Comment", -1, kTagTypeAnsiString, 1u << 30);
    Append(beyond, std::vector<std::uint8_t>(8, 'a'));
    const Case cases[] = {
        {Head("File_Comment", -1, kTagTypeAnsiString, std::uint64_t{1} << 32), kTagReadBadLength},
        {Head("Mystery", -1, kTagTypeBinaryBlob, 0x8000000000000008ull), kTagReadBadLength},
        {beyond, kTagReadShortPayload},
        {Head("Mystery", -1, kTagTypeFloat8Array, 64), kTagReadShortPayload},
        {std::vector<std::uint8_t>(47, 'a'), kTagReadShortHead},
        {std::vector<std::uint8_t>{}, kTagReadShortHead},
    };
    for (const Case& c : cases) {
        MemReader r(c.bytes);
        ReadTag t;
        EXPECT_EQ(TagFile_ReadTagHeader(r.f, kTagKindVHU, 3, &t), c.result);
    }
}

TEST_F(TagReadTest, IdentWithoutTerminatorStaysInItsField)
{
    std::vector<std::uint8_t> b(48, 'Z'); // 32 characters, no zero byte, then index bytes 'ZZZZ'
    // Puts a known type back at offset 36, because the fill would otherwise leave 'ZZZZ' there. A
    // reader that ran past the ident field would return more than 32 characters.
    std::uint32_t type = kTagTypeInt8;
    std::memcpy(b.data() + 36, &type, 4);
    MemReader r(b);
    ReadTag t;
    ASSERT_EQ(TagFile_ReadTagHeader(r.f, kTagKindVHU, 3, &t), 0);
    EXPECT_EQ(t.Ident(), std::string(32, 'Z'));
    EXPECT_EQ(t.identHash, TagFile_IdentHash(std::string(32, 'Z').c_str()));
    EXPECT_EQ(t.tagNo, 0);
}

TEST(TagList, FindsAmongManyTagsByIndex)
{
    TagList list;
    for (int i = 0; i < 20000; ++i) {
        ReadTag t;
        // Odd passes make DataOffset tags and even ones CurveIndex tags, both with index i / 2.
        // DataOffset with index 9999 is therefore at position 19999, and index 10000 does not
        // exist for either.
        std::snprintf(t.head.ident, 32, "%s", i % 2 ? "HistResDscr_DataOffset" : "HistResDscr_CurveIndex");
        t.head.index = i / 2;
        t.head.type = kTagTypeInt8;
        t.tagNo = i % 2 ? 136 : 135;
        // These tags do not pass through the reader, which would fill in the hash, so it is set by
        // hand before Add.
        t.identHash = TagFile_IdentHash(t.head.ident);
        list.Add(std::move(t));
    }
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeInt8, 9999), 19999);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_CurveIndex", kTagTypeAny, 0), 0);
    EXPECT_EQ(TagFile_FindTag(kTagKindVHU, list, "HistResDscr_CurveIndex", kTagTypeAny, 10000),
              kTagErrNotFound);
}

} // namespace
