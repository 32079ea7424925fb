// The document: files by extension, titles and paths, saving without risking the old
// file, the overwrite question, the export text and the file comment.
#include "document_fixture.h"
#include "file_fixture.h"
#include "files/tag_writer.h"
#include "vdcore/document.h"

#include <clocale>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace filetest
{
namespace
{

using vdcore::kOverwriteCancel;
using vdcore::kOverwriteDiscard;
using vdcore::kOverwriteOverwrite;
using vdcore::kOverwriteSaveAs;

// A file that cannot be opened gives an empty string, so callers see it as missing text and not as
// an error of its own.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at CR LF and drops the separators; a final CR LF adds no empty line. "a\r\nb\r\n" gives
// "a" and "b", which lets the export tests count lines exactly and take the last bin from back().
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// "vhu" and the empty path are shorter than four characters. They must give Unknown, since size()
// - 4 would wrap around for them.
TEST(DocumentFileKinds, ByTheLastFourCharactersLowerCased)
{
    struct Case {
        const char* path;
        DocFileKind kind;
    };
    for (const Case& c :
         {Case{"/d/a.vhu", DocFileKind::TaggedHistogram}, Case{"/d/DATA.VHU", DocFileKind::TaggedHistogram},
          Case{"run.Vtu", DocFileKind::TaggedTimeTagged}, Case{"old.vdi", DocFileKind::LegacyHistogram},
          Case{"t3.VK3", DocFileKind::LegacyT3}, Case{"notes.txt", DocFileKind::Unknown},
          Case{"vhu", DocFileKind::Unknown}, Case{"", DocFileKind::Unknown}})
        EXPECT_EQ(FileKindOfPath(c.path), c.kind) << c.path;
}

TEST_F(DocumentTest, OpenUpperCaseHistogramFile)
{
    const std::string path = SavedFile("DATA.VHU");
    // Empties the data model, so the valid curve in slot 2 and the comment checked below can only
    // come from the file.
    doc->OnNewDocument();
    ui.Clear();
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    EXPECT_TRUE(H().m_CurveValid[2].bValid);
    EXPECT_EQ(doc->GetPathName(), path);
    EXPECT_EQ(doc->GetTitle(), path);
    EXPECT_EQ(doc->m_bLoaded, 1);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(ui.commentLines.back(), "first");
    EXPECT_EQ(ui.viewPaths.back(), path);
    EXPECT_EQ(ui.recentFiles.back(), path);
}

// A time-tagged file gives up its extension in the path but keeps it in the title, so a later save
// can append .vhu to the path. The old .vdi file stays out of the recent list although the call
// asks for it to be added.
TEST_F(DocumentTest, TitlesAndPathsByKind)
{
    struct Case {
        const char* name;
        std::string path; // expected, relative to the folder
        // Expected prefix only; the full path with its extension follows it.
        std::string title;
        bool recent;
    };
    for (const Case& c : {Case{"run.vtu", "run", "Histogram from ", true}, Case{"old.vdi", "old", "", false},
                          Case{"x.vhu", "x.vhu", "", true}}) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        doc->SetPathName(Path(c.name), true);
        EXPECT_EQ(doc->GetPathName(), Path(c.path));
        EXPECT_EQ(doc->GetTitle(), c.title + Path(c.name));
        EXPECT_EQ(ui.recentFiles,
                  c.recent ? std::vector<std::string>{Path(c.name)} : std::vector<std::string>{});
    }
    doc->SetPathName("", false);
    EXPECT_EQ(doc->GetPathName(), "");
    EXPECT_EQ(doc->GetTitle(), "Untitled");
}

// After a time-tagged file, Save writes a histogram file beside it.
TEST_F(DocumentTest, SaveAfterTimeTaggedFileWritesBesideIt)
{
    // Path and flag are set by hand in place of loading a real time-tagged file.
    doc->SetPathName(Path("run.vtu"), true);
    H().m_bFromTTTR = 1;
    FillCurve(H(), 0);
    doc->OnFileSave();
    EXPECT_TRUE(std::filesystem::exists(Path("run.vhu")));
    EXPECT_EQ(doc->GetPathName(), Path("run"));
    EXPECT_TRUE(ui.messages.empty());
}

// The file on disk is name.vhu while the document's path stays "name", as typed. A later save
// appends the extension again and reaches the same file.
TEST_F(DocumentTest, SaveAppendsTheExtensionAndKeepsTheTypedName)
{
    FillCurve(H(), 0);
    doc->SetModifiedFlag(true);
    ASSERT_TRUE(doc->OnSaveDocument(Path("name")));
    EXPECT_TRUE(std::filesystem::exists(Path("name.vhu")));
    EXPECT_FALSE(std::filesystem::exists(Path("name")));
    EXPECT_EQ(doc->GetPathName(), Path("name"));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->m_bLoaded, 1);
    // Looks for entries whose names start with a dot, so it also catches a partly written file
    // left in the folder.
    EXPECT_TRUE(NoTemporaryFiles());
}

// The extension is judged before the document is emptied, so the curve in slot 4 survives. Compare
// the next test, where the kind is known and the curve is gone.
TEST_F(DocumentTest, UnknownExtensionIsRefusedAndNothingLost)
{
    FillCurve(H(), 4);
    WriteAll(Path("notes.txt"), {'h', 'i'});
    EXPECT_FALSE(doc->OnOpenDocument(Path("notes.txt")));
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"The file " + Path("notes.txt") +
                                                          " is of an unknown type.\nLoading aborted."});
    EXPECT_TRUE(H().m_CurveValid[4].bValid);
}

TEST_F(DocumentTest, FailedOpenLeavesAnEmptyDocument)
{
    FillCurve(H(), 4);
    EXPECT_FALSE(doc->OnOpenDocument(Path("missing.vhu")));
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Unable to open " + Path("missing.vhu") + "  "});
    // A known extension on 100 zero bytes: the file can be opened, but reading it fails.
    WriteAll(Path("bad.vhu"), std::vector<unsigned char>(100, 0));
    ui.Clear();
    EXPECT_FALSE(doc->OnOpenDocument(Path("bad.vhu")));
    // Only the number of messages is fixed here, not the wording.
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_FALSE(H().m_CurveValid[4].bValid);
    EXPECT_EQ(doc->m_bLoaded, 0);
}

// A save that fails leaves the file it would have replaced as it was.
TEST_F(DocumentTest, FailingSaveKeepsTheOldFile)
{
    const std::string path = SavedFile("keep.vhu");
    const auto before = ReadAll(path);
    ASSERT_FALSE(before.empty());
    // The slot's buffer holds kHistoBins values, so the writer has to refuse this count instead of
    // reading past its end.
    H().m_Curves[2].nBins = kHistoBins + 5; // cannot be written
    ui.Clear();
    EXPECT_FALSE(doc->OnSaveDocument(path));
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Saving Failed!"});
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(NoTemporaryFiles());

    ui.Clear();
    // With the folder missing the file cannot even be opened, which gives a different message from
    // a failure while writing.
    EXPECT_FALSE(doc->OnSaveDocument(Path("no/such/folder/x.vhu")));
    EXPECT_EQ(ui.MessageTexts(),
              std::vector<std::string>{"Unable to open " + Path("no/such/folder/x.vhu") + " for writing. "});
}

// The disk refusing the new file part way (here a file size limit) fails the save and
// leaves the old file whole.
TEST_F(DocumentTest, DiskRefusingTheNewFileKeepsTheOldOne)
{
    const std::string path = SavedFile("limit.vhu", "old");
    const auto before = ReadAll(path);
    // A second curve makes the new file outgrow the old one by far more than 1000 bytes, so the
    // second limit below is reached as well.
    FillCurve(H(), 9);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is ignored
    // the write fails with an error instead, and that is the failure the save has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The first limit stops the write near its start, the second only after more bytes than the
    // old file holds.
    for (rlim_t limit : {rlim_t{4096}, static_cast<rlim_t>(before.size() + 1000)}) {
        SCOPED_TRACE(limit);
        rlimit limited = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        limited.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        ui.Clear();
        const bool saved = doc->OnSaveDocument(path);
        // The limit applies to the whole process, so it is lifted before the checks, whose output
        // may itself go to a file.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(saved);
        EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Saving Failed!"});
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_TRUE(NoTemporaryFiles());
    }
    std::signal(SIGXFSZ, oldHandler);
}

// Saving over a link replaces the file it points to and keeps the link.
TEST_F(DocumentTest, SaveThroughALinkKeepsTheLink)
{
    const std::string target = SavedFile("target.vhu", "old");
    std::filesystem::create_symlink(target, Path("link.vhu"));
    std::snprintf(H().m_szComment, sizeof H().m_szComment, "new");
    ASSERT_TRUE(doc->OnSaveDocument(Path("link.vhu")));
    // Renaming a new file onto the link's own name would replace the link by a plain file and
    // leave the target with the old comment. The two checks cover both halves.
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.vhu")));
    EXPECT_NE(ReadText(target).find("new"), std::string::npos);
}

// Starts each test with a loaded and modified document: the file says "old", the model says
// "changed". Searching the file for "changed" then tells whether it was overwritten.
class OverwriteQuestion : public DocumentTest
{
  protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        path = SavedFile("loaded.vhu", "old");
        doc->OnNewDocument();
        ASSERT_TRUE(doc->OpenDocumentFile(path));
        // Set after loading, because the load brings back the comment stored in the file.
        std::snprintf(H().m_szComment, sizeof H().m_szComment, "changed");
        doc->SetModifiedFlag(true);
        ui.Clear();
    }
    bool FileSaysChanged() const { return ReadText(path).find("changed") != std::string::npos; }
    std::string path;
};

TEST_F(OverwriteQuestion, SaveCommand)
{
    struct Case {
        int answer;
        std::string saveAs; // name given to the save-file dialog, if asked
        bool overwritten;
        bool savedAs;
    };
    // Overwrite comes last because it puts "changed" into the file, which the earlier cases expect
    // not to find there.
    for (const Case& c :
         {Case{kOverwriteCancel, "", false, false}, Case{kOverwriteSaveAs, "copy", false, true},
          Case{kOverwriteOverwrite, "", true, false}}) {
        SCOPED_TRACE(c.answer);
        // A copy left by an earlier case would make the exists check below pass or fail for the
        // wrong reason.
        std::filesystem::remove(Path("copy.vhu"));
        // Loads again for each case, since a save can move the document to another path and clears
        // the modified flag.
        ASSERT_TRUE(doc->OpenDocumentFile(path));
        std::snprintf(H().m_szComment, sizeof H().m_szComment, "changed");
        doc->SetModifiedFlag(true);
        ui.Clear();
        ui.overwriteAnswers.push_back(c.answer);
        // Queued only when it will be used: ui.Clear keeps the answer queues, so a spare name
        // would answer a later dialog.
        if (!c.saveAs.empty()) ui.saveFileAnswers.push_back(Path(c.saveAs));
        doc->OnFileSave();
        ASSERT_FALSE(ui.dialogs.empty());
        EXPECT_EQ(ui.dialogs[0].kind, "overwrite");
        EXPECT_EQ(
            ui.dialogs[0].text,
            "The current data was loaded from an existing file and has changed.\nTo save the changes you can "
            "overwrite the old file contents.\nIf you want to keep the old file choose 'Save As'");
        EXPECT_EQ(ui.dialogs[0].extra, path);
        EXPECT_EQ(ui.dialogs[0].records, 0u); // no Discard button
        EXPECT_EQ(FileSaysChanged(), c.overwritten);
        EXPECT_EQ(std::filesystem::exists(Path("copy.vhu")), c.savedAs);
    }
}

TEST_F(OverwriteQuestion, ClosingTheDocument)
{
    struct Case {
        int answer;
        bool result;
        bool overwritten;
    };
    // Save As returns false here because no file name is queued: the save dialog gives back an
    // empty name, nothing is saved and the closing is called off. Discard returns true with the
    // file untouched.
    for (const Case& c : {Case{kOverwriteCancel, false, false}, Case{kOverwriteDiscard, true, false},
                          Case{kOverwriteSaveAs, false, false}, Case{kOverwriteOverwrite, true, true}}) {
        SCOPED_TRACE(c.answer);
        ui.Clear();
        doc->SetModifiedFlag(true);
        ui.overwriteAnswers.push_back(c.answer);
        EXPECT_EQ(doc->SaveModified(), c.result);
        ASSERT_FALSE(ui.dialogs.empty());
        EXPECT_EQ(ui.dialogs[0].records, 1u); // with the Discard button
        // The wording differs from the Save command's text, which ends in 'Save As' without a full
        // stop.
        EXPECT_EQ(ui.dialogs[0].text.back(), '.');
        EXPECT_EQ(FileSaysChanged(), c.overwritten);
    }
    // Without a change nothing is asked.
    ui.Clear();
    // The last case overwrote the file, which cleared the modified flag.
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(DocumentTest, OldFormatSavesUnderANewName)
{
    // A minimal legacy histogram file with no curves.
    std::vector<unsigned char> f(640 + 16);
    // The vector starts zeroed, so the text is terminated by the bytes after it, and fields not
    // set here read as 0.
    std::memcpy(f.data(), "Valdorix 470", 12);
    std::memcpy(f.data() + 16, "1.0", 3);
    const double res = 4.0;
    std::memcpy(f.data() + 352, &res, 8);
    const std::int32_t bits = 32, channels = 1;
    std::memcpy(f.data() + 332, &bits, 4);
    std::memcpy(f.data() + 600, &channels, 4);
    WriteAll(Path("old.vdi"), f);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("old.vdi"))) << ui.LastMessage();
    ui.Clear();
    // Given without an extension; the save adds .vhu. The old file must still be there afterwards.
    ui.saveFileAnswers.push_back(Path("new"));
    doc->OnFileSave();
    EXPECT_EQ(ui.MessageTexts(),
              std::vector<std::string>{"The current data was loaded from an old format.\nYou can only save "
                                       "the file in the new VHU format."});
    EXPECT_TRUE(std::filesystem::exists(Path("new.vhu")));
    EXPECT_TRUE(std::filesystem::exists(Path("old.vdi")));
}

// With no file loaded the question is an ordinary message box and not the overwrite dialog. No
// lets the closing go on, Cancel stops it.
TEST_F(DocumentTest, StandardQuestionWithoutALoadedFile)
{
    doc->SetModifiedFlag(true);
    ui.messageAnswers.push_back(vdcore::kIdNo);
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_EQ(ui.LastMessage(), "Save changes to Untitled?");
    // The answer No must leave the modified flag set, or this second call would return true
    // without asking.
    ui.messageAnswers.push_back(vdcore::kIdCancel);
    EXPECT_FALSE(doc->SaveModified());
}

class ExportTest : public DocumentTest
{
  protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        FillCurve(H(), 0);
        FillCurve(H(), 1);
        // FillDescriptor gives slot 0 a resolution of 25 and slot 1 one of 50. They are made equal
        // because different resolutions bring up a warning and switch off the time window.
        H().m_Curves[0].dResolution = H().m_Curves[1].dResolution = 25.0;
        // Above 2147483647, so a count printed as a signed 32-bit number would appear as
        // -1294967296.
        H().m_pBins[1][0] = 3000000000u;
        for (int t = 0; t < kDisplayTraces; ++t)
            H().m_DispCurves[t] = DisplayCurve{t, t < 2};
    }
    void TearDown() override
    {
        // The locale belongs to the whole process, so a test that changed it must not pass it on
        // to the next one.
        std::setlocale(LC_ALL, "C");
        DocumentTest::TearDown();
    }
    // The name is given without an extension and the export adds .dat. If nothing was written the
    // result is empty.
    std::string Export(const std::string& name)
    {
        ui.saveFileAnswers.push_back(Path(name));
        doc->OnFileExportAscii();
        return ReadText(Path(name + ".dat"));
    }
};

TEST_F(ExportTest, TextUnderTheCLocale)
{
    std::setlocale(LC_ALL, "C");
    const auto lines = Lines(Export("c"));
    // Ten header lines and one line for each of the 32768 bins.
    ASSERT_EQ(lines.size(), 10u + kHistoBins);
    // Checks only the start of the line; what follows the tabs is left open.
    EXPECT_EQ(lines[0].rfind("#Valdorix 470  Histogram Data\t\t\t", 0), 0u);
    EXPECT_EQ(lines[1], "#channels per curve");
    EXPECT_EQ(lines[2], "32768");
    EXPECT_EQ(lines[3], "#display curve no.");
    EXPECT_EQ(lines[4], "0\t1\t");
    EXPECT_EQ(lines[5], "#memory block no.");
    EXPECT_EQ(lines[6], "0\t1\t");
    EXPECT_EQ(lines[7], "#ns/bin");
    // 25 ps are 0.025 ns, written with four decimals, one value for each displayed curve.
    EXPECT_EQ(lines[8], "0.0250\t0.0250\t");
    EXPECT_EQ(lines[9], "#counts");
    EXPECT_EQ(lines[10], std::to_string(H().m_pBins[0][0]) + "\t3000000000\t");
    EXPECT_EQ(lines.back(), std::to_string(H().m_pBins[0][kHistoBins - 1]) + "\t" +
                                std::to_string(H().m_pBins[1][kHistoBins - 1]) + "\t");
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].text, "vd470export");
    EXPECT_EQ(ui.dialogs[0].extra, "ASCII Data Files (*.dat)");
}

TEST_F(ExportTest, TextUnderACommaLocale)
{
    // Systems spell the codeset differently, so both names are tried. A failed setlocale returns
    // null and leaves the locale as it was.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/setup-deps.sh generates it)";
    const auto lines = Lines(Export("de"));
    ASSERT_GT(lines.size(), 10u);
    // Only the decimal sign follows the locale; the counts below must stay free of digit grouping.
    EXPECT_EQ(lines[8], "0,0250\t0,0250\t");
    EXPECT_EQ(lines[10], std::to_string(H().m_pBins[0][0]) + "\t3000000000\t");
}

TEST_F(ExportTest, ProposedNameFromTheHistogramFile)
{
    struct Case {
        std::string path, proposed;
    };
    // Only a lower-case .vhu supplies the name. DATA.VHU gets the default although it counts as a
    // histogram file when opened.
    for (const Case& c : {Case{"/data/run1.vhu", "run1"}, Case{"/data/DATA.VHU", "vd470export"},
                          Case{"/data/run.vtu", "vd470export"}}) {
        ui.Clear();
        doc->SetPathName(c.path, false);
        // No file name is queued, so the dialog returns an empty one and only the suggestion is
        // examined.
        doc->OnFileExportAscii();
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].text, c.proposed) << c.path;
    }
}

TEST_F(ExportTest, UnwritableTargetIsReported)
{
    ui.saveFileAnswers.push_back(Path("no/folder/x.dat"));
    doc->OnFileExportAscii();
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Could not open file for writing"});
    // A file size limit makes the disk refuse the text part way.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Every bin takes at least six bytes, two digits, two tabs and CR LF, so the text needs over
    // 196608 bytes and cannot fit.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ui.Clear();
    ui.saveFileAnswers.push_back(Path("limited.dat"));
    doc->OnFileExportAscii();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"Export to ASCII failed!"});
}

TEST_F(ExportTest, TimeWindowAndResolutions)
{
    char buf[1 << 16];
    // 5..10 ns with 25 ps bins: bins 200 to 399.
    H().m_nTimeAxisFrom = 5;
    H().m_nTimeAxisTo = 10;
    H().m_pBins[1][0] = 1;
    ASSERT_GT(H().FormatText(buf, sizeof buf, 0), 0);
    auto lines = Lines(buf);
    EXPECT_EQ(lines[2], "200");
    EXPECT_EQ(lines[10],
              std::to_string(H().m_pBins[0][200]) + "\t" + std::to_string(H().m_pBins[1][200]) + "\t");
    // 0..820 ns: the bin reaching 820 ns lies beyond the last bin.
    H().m_nTimeAxisFrom = 0;
    // 820000 ps / 25 ps is 32800, past the 32768 bins, so the count is cut to 32768.
    H().m_nTimeAxisTo = 820;
    std::vector<char> big(kExportBufferSize);
    ASSERT_GT(H().FormatText(big.data(), kExportBufferSize, 0), 0);
    EXPECT_EQ(Lines(big.data())[2], "32768");
    // A window of millions of ns does not wrap in 32 bits.
    H().m_nTimeAxisFrom = 4300000;
    // 4300000 ns are 4300000000 ps, more than 32 bits hold. At 6553600 ps per bin both ends fall
    // into bin 656, so the window has no bins, yet the header is still written and the result is
    // above 0.
    H().m_nTimeAxisTo = 4300001;
    H().m_Curves[0].dResolution = H().m_Curves[1].dResolution = 262144.0 * 25;
    ASSERT_GT(H().FormatText(big.data(), kExportBufferSize, 0), 0);
    EXPECT_EQ(Lines(big.data())[2], "0");
    // Different resolutions: asked; Cancel gives nothing, OK all bins.
    H().m_Curves[1].dResolution = 50.0;
    ui.Clear();
    ui.messageAnswers.push_back(vdcore::kIdCancel);
    EXPECT_EQ(H().FormatText(big.data(), kExportBufferSize, 0), 0);
    EXPECT_EQ(ui.LastMessage(),
              "Warning!\nThe curves have different resolutions!\nAll channels of all curves will be "
              "copied.");
    // The narrow window from above is still set, so 32768 bins show that OK makes the export
    // ignore it.
    ui.messageAnswers.push_back(vdcore::kIdOk);
    ASSERT_GT(H().FormatText(big.data(), kExportBufferSize, 0), 0);
    EXPECT_EQ(Lines(big.data())[2], "32768");
}

TEST_F(ExportTest, NoValidTraceAndTooSmallBuffer)
{
    char small[200];
    // As with snprintf, a result of at least the buffer size means that the text did not fit. A
    // result of 0 means that there is nothing to export.
    EXPECT_GE(H().FormatText(small, sizeof small, 1), static_cast<int>(sizeof small));
    for (int s : {0, 1})
        H().m_CurveValid[s].bValid = 0;
    ui.Clear();
    EXPECT_EQ(H().FormatText(small, sizeof small, 1), 0);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{"None of the selected curves contain valid data!"});
}

TEST_F(DocumentTest, FileCommentOfFullLength)
{
    std::memset(H().m_szComment, 'x', sizeof H().m_szComment); // 256 characters, no terminating zero
    // A cancelled dialog leaves comment and modified flag alone, but the comment line is still
    // sent to the user interface again.
    ui.commentAnswers.push_back({false, ""});
    doc->OnEditFileComment();
    ASSERT_EQ(ui.dialogs.size(), 1u);
    // The field may fill all 256 bytes, so its length has to be bounded by the array and not by a
    // search for a zero.
    EXPECT_EQ(ui.dialogs[0].text, std::string(256, 'x'));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(ui.commentLines.back(), std::string(256, 'x'));

    ui.commentAnswers.push_back({true, "short one"});
    doc->OnEditFileComment();
    EXPECT_STREQ(H().m_szComment, "short one");
    // This byte was 'x' before, so a zero here shows that the rest of the field was cleared and
    // not just the byte after the text.
    EXPECT_EQ(H().m_szComment[255], '\0');
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(ui.commentLines.back(), "short one");
}

// The result tells whether the id is known, not whether the command achieved anything: the comment
// dialog is cancelled and the export finds no curve, yet both return true.
TEST_F(DocumentTest, CommandsByTheirIds)
{
    EXPECT_TRUE(doc->OnCmdMsg(kIdEditFileComment));
    EXPECT_EQ(ui.dialogs.back().kind, "comment");
    EXPECT_TRUE(doc->OnCmdMsg(kIdFileExportAscii));
    EXPECT_EQ(ui.LastMessage(), "None of the selected curves contain valid data!");
    EXPECT_FALSE(doc->OnCmdMsg(12345));
}

} // namespace
} // namespace filetest
