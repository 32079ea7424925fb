/*
 * Checks how CFileVersionInfo takes a version from a string, from packed fixed fields, or from a
 * marked text block in a file or in the running program, and how it formats and compares it. A
 * block is the marker, then lines of key=value, then a closing \x02 byte. An object keeps its
 * earlier values wherever a new source gives nothing, so several tests fill one first and then
 * read something poorer into it. The program's own block is compared with the build's version
 * constants, while decoy blocks linked into the same program carry other versions.
 */
#include "vdcore/build_version.h"
#include "vdcore/file_version_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

// Version blocks that are not the build's own: one among the constants, one among the
// writable data. Whatever order the linker gives them, neither may be taken for the block.
__attribute__((used)) const char g_decoyConstBlock[] = "\x01VdVersionBlock\x01"
                                                       "FileVersion=9.9.9.9\n"
                                                       "ProductName=Decoy\n\x02";
// The literal is split after the second \x01 because F is a hex digit: written in one piece, \x01F
// would be read as a single escape. The same goes for the constant block above.
__attribute__((used)) char g_decoyDataBlock[] = "\x01VdVersionBlock\x01"
                                                "FileVersion=8.8.8.8\n"
                                                "ProductName=Decoy\n\x02";

// Returns the path of a new file holding exactly these bytes, or an empty string if it could not
// be created. The caller removes the file.
std::string WriteTemp(const std::string& bytes)
{
    char path[] = "/tmp/vdverXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    std::FILE* f = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closes the descriptor too, since fdopen handed it over to the stream.
    std::fclose(f);
    return path;
}

const std::string kMarker("\x01VdVersionBlock\x01", 16);

CFileVersionInfo V(const char* text)
{
    return CFileVersionInfo(text);
}

TEST(FileVersionInfo, ParseAndFormat)
{
    struct Case {
        const char* text;
        const char* dotted;
        const char* shortForm;
    };
    const Case cases[] = {
        {"3.2", "3.2.0.0", "3.2"}, {"1.0.0.5", "1.0.0.5", "1.0"},   {"2.10.3.65535", "2.10.3.65535", "2.10"},
        {"7", "7.0.0.0", "7.0"},   {"4.5.6.7.8", "4.5.6.7", "4.5"}, {"3b.1x", "3.1.0.0", "3.1"},
        {"", "0.0.0.0", "0.0"},
    };
    // Missing parts stay 0, a fifth part is dropped, and letters after the digits of a part are
    // skipped, so "3b.1x" gives 3.1.0.0.
    for (const Case& c : cases) {
        CFileVersionInfo v(c.text);
        // 24 bytes fit the longest text: four parts of five digits, three separators and the
        // terminator.
        char a[24], b[24];
        EXPECT_STREQ(v.FormatDotted(a), c.dotted) << c.text;
        EXPECT_STREQ(v.FormatShort(b), c.shortForm) << c.text;
    }
    CFileVersionInfo v("1.2.3.4");
    char c[24];
    EXPECT_STREQ(v.FormatCommas(c), "1,2,3,4");
    EXPECT_STREQ(v.GetVersionText(), "1.2.3.4");
    // Parts not given keep their values.
    v.ParseVersionString("9.8");
    EXPECT_STREQ(v.FormatDotted(c), "9.8.3.4");
    // Each 32-bit word packs two parts, the higher one in the upper 16 bits: 5 and 6 in the first,
    // 7 and 8 in the second.
    CFileVersionInfo fixed(FixedFileInfo{(5u << 16) | 6u, (7u << 16) | 8u});
    EXPECT_STREQ(fixed.FormatDotted(c), "5.6.7.8");
}

TEST(FileVersionInfo, CompareAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"3.1.0.3", "3.1.0.10", -1}, {"2.0.0.0", "1.9.9.9", 1}, {"1.2.3.4", "1.2.3.4", 0},
        {"1.10", "1.9", 1},          {"0.0.1", "0.0.0.9", 1},   {"65535.0", "1.65535", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V(c.a).Compare(V(c.b)), c.result) << c.a << " vs " << c.b;
        EXPECT_EQ(V(c.b).Compare(V(c.a)), -c.result);
        EXPECT_EQ(V(c.a) > V(c.b), c.result == 1);
        EXPECT_EQ(V(c.a) < V(c.b), c.result == -1);
        EXPECT_EQ(V(c.a) == V(c.b), c.result == 0);
    }
}

TEST(FileVersionInfo, OwnModuleCarriesTheBuildVersion)
{
    CFileVersionInfo v(CFileVersionInfo::OwnModule());
    char buf[24];
    EXPECT_STREQ(v.FormatDotted(buf), VD_VERSION_TEXT);
    EXPECT_EQ(v.GetProductName(), VD_PRODUCT_NAME);
    EXPECT_EQ(v.GetCompanyName(), VD_COMPANY_NAME);
    EXPECT_EQ(v.GetLegalCopyright(), VD_LEGAL_COPYRIGHT);
    std::string product;
    v.GetProductAndVersion(product);
    EXPECT_EQ(product, std::string(VD_PRODUCT_NAME) + " " + std::to_string(VD_VERSION_MAJOR) + "." +
                           std::to_string(VD_VERSION_MINOR));
    CFileVersionInfo copy = v;
    EXPECT_EQ(copy.GetProductName(), v.GetProductName());
    EXPECT_TRUE(copy == v);
    // The cast selects the module constructor, as a bare nullptr would also fit the one taking
    // text. A null module gives version zero and empty texts.
    CFileVersionInfo none(static_cast<ModuleHandle>(nullptr));
    EXPECT_STREQ(none.FormatDotted(buf), "0.0.0.0");
    EXPECT_EQ(none.GetProductName(), "");
}

TEST(FileVersionInfo, FileWithoutVersionLeavesEverythingAsItWas)
{
    char path[] = "/tmp/vdverXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::FILE* f = fdopen(fd, "wb");
    std::fputs("no version here", f);
    std::fclose(f);
    // Starts from a version other than zero, so a failed read that cleared the object would show.
    CFileVersionInfo v("4.3.2.1");
    EXPECT_EQ(v.Read(path), 0);
    char buf[24];
    EXPECT_STREQ(v.FormatDotted(buf), "4.3.2.1");
    EXPECT_EQ(v.ReadFromFile("/nonexistent/file"), 0);
    EXPECT_STREQ(v.FormatDotted(buf), "4.3.2.1");
    std::remove(path);
    // The test program itself links the block in.
    EXPECT_EQ(v.Read("/proc/self/exe"), 1);
    EXPECT_STREQ(v.FormatDotted(buf), VD_VERSION_TEXT);
}

TEST(FileVersionInfo, TextsTheBlockDoesNotHoldStayAsTheyWere)
{
    CFileVersionInfo v;
    ASSERT_EQ(v.Read("/proc/self/exe"), 1);
    ASSERT_EQ(v.GetProductName(), VD_PRODUCT_NAME);
    const std::string path = WriteTemp(kMarker + "FileVersion=3.4\nCompanyName=\n\x02");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(v.Read(path.c_str()), 1);
    std::remove(path.c_str());
    char buf[24];
    // The fixed information sets all four parts.
    EXPECT_STREQ(v.FormatDotted(buf), "3.4.0.0");
    EXPECT_EQ(v.GetProductName(), VD_PRODUCT_NAME);
    EXPECT_EQ(v.GetLegalCopyright(), VD_LEGAL_COPYRIGHT);
    EXPECT_EQ(v.GetCompanyName(), ""); // an empty value empties it
}

TEST(FileVersionInfo, MarkerTextElsewhereDoesNotHideTheBlock)
{
    // A file that is no program: the block is the last one.
    const std::string path = WriteTemp("data " + kMarker + " quoted in a text\x02 more " + kMarker +
                                       "FileVersion=2.7.1.5\n\x02tail");
    ASSERT_FALSE(path.empty());
    CFileVersionInfo v;
    // The first marker is followed by plain text and its own \x02, with no FileVersion, so
    // settling for it would miss 2.7.1.5.
    EXPECT_EQ(v.Read(path.c_str()), 1);
    std::remove(path.c_str());
    char buf[24];
    EXPECT_STREQ(v.FormatDotted(buf), "2.7.1.5");
    // The test program carries copies of the marker before and after its block; the block is
    // found where the build put it.
    CFileVersionInfo own;
    ASSERT_EQ(own.Read("/proc/self/exe"), 1);
    EXPECT_STREQ(own.FormatDotted(buf), VD_VERSION_TEXT);
    EXPECT_EQ(own.GetProductName(), VD_PRODUCT_NAME);
    EXPECT_EQ(g_decoyDataBlock[0], '\x01');
}

} // namespace
