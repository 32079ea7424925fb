// The document as the user reaches it through the program: every way of
// opening a file, New, Save, Save As and Export, and the data folder the file
// dialogs start in.
#include "ui_test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace vdui;
using vdtest::ProgramRun;

namespace
{

// The tests drive a started program through its commands, scripted dialog answers and recorded
// messages, then check the document, the view and the files on disk. The temporary folder holds
// what they write. The helpers prepare that material: one stores the current data set under a
// comment, one measures first so that the file has curves, and one finds the menu entry to
// trigger. A file dialog that finds no scripted answer counts as cancelled.
class DocumentsTest : public vdtest::ProgramTest
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first. A fatal assertion here makes GoogleTest skip the test body,
        // so no test works with a folder that could not be made.
        ProgramTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // Saves the current data set with the comment under name; returns the path.
    QString SaveWithComment(ProgramRun& run, const QString& name, const char* comment)
    {
        CHistogram& h = run.Doc()->m_Histogram;
        // The copy is bounded by the size of the comment array, so a longer text is cut and still
        // ends in a null. Passing the text through "%s" keeps a percent sign in it literal.
        std::snprintf(h.m_szComment, sizeof h.m_szComment, "%s", comment);
        const QString path = dir.filePath(name);
        // ASSERT macros return without a value, which does not compile in a function returning a
        // QString, so the helpers use EXPECT. The path is returned even after a failed save.
        EXPECT_TRUE(run.Doc()->OnSaveDocument(path.toStdString()));
        return path;
    }
    // A short integration on the board, saved with the comment under name.
    QString MeasureAndSave(ProgramRun& run, const QString& name, const char* comment)
    {
        EXPECT_TRUE(run.StartIntegration(300));
        EXPECT_TRUE(run.RunToEnd());
        return SaveWithComment(run, name, comment);
    }
    // The recent-file entry of the File menu that names path.
    static QAction* RecentEntry(ProgramRun& run, const QString& path)
    {
        // The space in front of the path anchors the match: looking for "/d/a.vhu" does not find
        // an entry ending in "/x/d/a.vhu". Without a match the result is null, so callers check it
        // before triggering.
        for (QAction* a : run.Frame()->findChildren<QAction*>())
            if (a->text().endsWith(QLatin1Char(' ') + path)) return a;
        return nullptr;
    }
    QTemporaryDir dir;
};

TEST_F(DocumentsTest, AFailedOpenByAnyWayLeavesANewUntitledDocumentThatSaveDoesNotWriteOverTheOldFile)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    const QString good = MeasureAndSave(run, QStringLiteral("good.vhu"), "Sample A");
    const qint64 goodSize = QFileInfo(good).size();
    ASSERT_GT(goodSize, 0);
    const QString bad = vdtest::WriteFile(dir, QStringLiteral("bad.vhu"), "this is not a data file");
    ASSERT_FALSE(bad.isEmpty());
    // The lambdas capture by reference and run inside the loop below, after the good file has been
    // opened again.
    struct Way {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"File Open",
         [&] {
             run.services.files.answers.push_back(bad);
             run.Frame()->OnCommand(kIdFileOpen);
         }},
        {"recent file",
         [&] {
             run.app.RecentFiles().Add(bad);
             run.Frame()->UpdateRecentFileMenu();
             QAction* entry = RecentEntry(run, bad);
             // A failed assertion here leaves the lambda, not the test, so the checks after
             // way.open() still run.
             ASSERT_NE(entry, nullptr);
             entry->trigger();
         }},
        {"drop", [&] { run.Frame()->OpenDroppedFiles({QUrl::fromLocalFile(bad)}); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way starts from an open file with a path and a comment to lose; the round before
        // ended with an untitled document.
        ASSERT_TRUE(run.app.OpenDocumentFile(good));
        ASSERT_EQ(run.View()->CommentLine(), QStringLiteral("Sample A"));
        // Messages from earlier steps are dropped, so what is found below was said by this
        // attempt.
        run.services.messages.shown.clear();
        way.open();
        EXPECT_FALSE(run.MessageTexts().isEmpty()); // the reason the file did not open
        EXPECT_EQ(run.Doc()->GetTitle(), "Untitled");
        EXPECT_TRUE(run.Doc()->GetPathName().empty());
        EXPECT_FALSE(run.Doc()->IsModified());
        EXPECT_EQ(run.View()->CommentLine(), QStringLiteral("Untitled"));
        // The window title is checked after an idle pass, which the test calls by hand because no
        // event loop runs here.
        run.app.OnIdle(0);
        EXPECT_EQ(run.Frame()->windowTitle(), QStringLiteral("Untitled - Valdorix"));
        // Ctrl+S asks for a name (cancelled here) and leaves the old file alone.
        const std::size_t asked = run.services.files.saveSuggestions.size();
        // The document has no path now, so Save has to ask for one. The suggestions add up over
        // the three rounds, hence the comparison with the count taken just before.
        run.Frame()->OnCommand(kIdSave);
        EXPECT_EQ(run.services.files.saveSuggestions.size(), asked + 1);
        EXPECT_EQ(QFileInfo(good).size(), goodSize);
    }
}

// The saved file is opened first so that New has a path and a comment to replace. The freshly
// opened document has nothing unsaved, so New must not put up a message either.
TEST_F(DocumentsTest, FileNewShowsTheNewDataSetsCommentAndForgetsThePath)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    const QString path = SaveWithComment(run, QStringLiteral("sample.vhu"), "Sample B, 20 C");
    ASSERT_TRUE(run.app.OpenDocumentFile(path));
    ASSERT_EQ(run.View()->CommentLine(), QStringLiteral("Sample B, 20 C"));
    run.services.messages.shown.clear();
    run.Frame()->OnCommand(kIdFileNew);
    EXPECT_EQ(run.Doc()->GetTitle(), "Untitled");
    EXPECT_EQ(run.View()->CommentLine(), QStringLiteral("Untitled"));
    EXPECT_TRUE(run.View()->Path().isEmpty());
    EXPECT_TRUE(run.MessageTexts().isEmpty()) << run.MessageTexts().join('|').toStdString();
}

// The tests compare the whole message list with this text, so an extra message fails them as much
// as a missing one.
const QString kStopQuestion = QStringLiteral("Do you want to stop the current measurement?");

// Each command is given twice during the same run, first answered No and then Yes.
TEST_F(DocumentsTest, SaveSaveAsAndExportDuringARunAskToStopItFirst)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    // The reference is used across New and Open in the loop, so the test relies on both refilling
    // the same document object.
    CHistogram& h = run.Doc()->m_Histogram;
    struct Case {
        int command;
        const char* file;
    } cases[] = {{kIdSave, "saved.vhu"}, {kIdFileSaveAs, "saved-as.vhu"}, {kIdExportAscii, "export.dat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString target = dir.filePath(QString::fromLatin1(c.file));
        // New drops the path of the round before. Save then has to ask for a name as the other two
        // commands do, and takes the target from the scripted answers.
        run.Frame()->OnCommand(kIdFileNew);
        // The time is long so that the run is still going when the questions are answered and ends
        // through the Yes, not by itself.
        ASSERT_TRUE(run.StartIntegration(20000));
        ASSERT_TRUE(run.Tick(kMeasureTimer));
        run.services.messages.shown.clear();
        // No: the run goes on and nothing is written.
        run.services.messages.Push(vdcore::kIdNo);
        // A file name is ready even for the No case: a command that went on regardless would write
        // the target and fail the check below. Assigning the list, not appending, drops an answer
        // left unused.
        run.services.files.answers = {target};
        run.Frame()->OnCommand(c.command);
        EXPECT_EQ(run.MessageTexts(), QStringList{kStopQuestion});
        EXPECT_TRUE(run.View()->m_bRunning);
        EXPECT_TRUE(run.Timers()->IsActive(kMeasureTimer));
        EXPECT_FALSE(QFileInfo::exists(target));
        // Yes: the run ends into its curves, which the file then holds.
        run.services.messages.Push(vdcore::kIdYes);
        run.services.files.answers = {target};
        run.Frame()->OnCommand(c.command);
        EXPECT_FALSE(run.View()->m_bRunning);
        EXPECT_FALSE(run.Timers()->IsActive(kMeasureTimer));
        EXPECT_EQ(h.m_Curves[0].nStopReason, kStopByUser);
        ASSERT_TRUE(QFileInfo::exists(target));
        // The export is judged by its size alone and is not opened again as a data file, so the
        // remaining checks are skipped for it.
        if (c.command == kIdExportAscii) {
            EXPECT_GT(QFileInfo(target).size(), 1000);
            continue;
        }
        EXPECT_FALSE(run.Doc()->IsModified());
        // Opening the file refills the histogram, so the curve checked next comes from the disk
        // and not from the run still in memory.
        ASSERT_TRUE(run.app.OpenDocumentFile(target));
        EXPECT_TRUE(h.m_CurveValid[0].bValid);
        EXPECT_GT(h.m_Curves[0].nIntegralCount, 0u);
    }
}

TEST_F(DocumentsTest, ARunThatEndsWithDataSetsTheUnsavedMarkAgain)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.StartIntegration(300));
    ASSERT_TRUE(run.Tick(kMeasureTimer));
    // Whatever cleared the mark while the run went on, its curves are not in any file.
    run.Doc()->SetModifiedFlag(false);
    ASSERT_TRUE(run.RunToEnd());
    ASSERT_TRUE(run.Doc()->m_Histogram.m_CurveValid[0].bValid);
    EXPECT_TRUE(run.Doc()->IsModified());
    // File Exit asks before the measurement is gone (cancelled here).
    run.services.messages.shown.clear();
    // The answer is queued before the close because the question is asked inside OnClose. Cancel
    // makes OnClose return false.
    run.services.messages.Push(vdcore::kIdCancel);
    EXPECT_FALSE(run.Frame()->OnClose());
    EXPECT_EQ(run.MessageTexts(), QStringList{QStringLiteral("Save changes to Untitled?")});
}

TEST_F(DocumentsTest, SaveAsGivesTheTypedNameItsExtensionBeforeItBecomesTheDocumentsPath)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    // "run1" has no extension and gets one. "RUN2.VHU" stays as typed, since the extension counts
    // in capitals too. In "run.3" the part after the dot is not the data file extension, so the
    // result is "run.3.vhu".
    struct Case {
        const char* typed;
        const char* file;
    } cases[] = {{"run1", "run1.vhu"}, {"RUN2.VHU", "RUN2.VHU"}, {"run.3", "run.3.vhu"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        run.services.files.answers = {dir.filePath(QString::fromLatin1(c.typed))};
        run.Frame()->OnCommand(kIdFileSaveAs);
        ASSERT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(QString::fromStdString(run.Doc()->GetPathName()), file);
        EXPECT_EQ(QString::fromStdString(run.Doc()->GetTitle()), file);
        ASSERT_FALSE(run.app.RecentFiles().Files().isEmpty());
        EXPECT_EQ(run.app.RecentFiles().Files().front(), file);
        // The recent entry opens the file written.
        run.Frame()->OnCommand(kIdFileNew);
        run.services.messages.shown.clear();
        QAction* entry = RecentEntry(run, file);
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        // File New has cleared the path in between, so a match here comes from the recent entry
        // and not from the Save As.
        EXPECT_EQ(QString::fromStdString(run.Doc()->GetPathName()), file);
        // contains() on a string list compares whole entries, so the two spaces at the end belong
        // to the text looked for.
        EXPECT_FALSE(
            run.MessageTexts().contains(QStringLiteral("Unable to open ") + file + QStringLiteral("  ")));
    }
}

// The desktop's documents folder named in the user's folder list, removed again at the end.
struct DocumentsFolderSetting {
    QString file = vdtest::ConfigHome() + QStringLiteral("/user-dirs.dirs");
    explicit DocumentsFolderSetting(const QString& folder)
    {
        // The file object is local to the constructor. It is closed and flushed on return, before
        // a program started afterwards reads the setting.
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) f.write("XDG_DOCUMENTS_DIR=\"" + folder.toLocal8Bit() + "\"\n");
    }
    ~DocumentsFolderSetting() { QFile::remove(file); }
};

// Three program runs follow one another. The first ends with its last file in dir, the second
// opens one in other, and the next start of each must offer the folder left by the one before.
TEST_F(DocumentsTest, OpenStartsInTheFolderOfTheFileLastOpenedOrSavedAlsoAfterARestart)
{
    // A fresh account: the desktop's documents folder does not exist yet.
    DocumentsFolderSetting docs(dir.filePath(QStringLiteral("no-such-documents")));
    QTemporaryDir other;
    const QString b = other.filePath(QStringLiteral("b.vhu"));
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        run.Frame()->OnCommand(kIdFileOpen); // cancelled
        ASSERT_EQ(run.services.files.openFolders.size(), 1u);
        EXPECT_TRUE(QFileInfo(run.services.files.openFolders[0]).isDir())
            << run.services.files.openFolders[0].toStdString(); // a folder, not a file name to fill in
        // This save goes to the other folder first, so the expected result has to come from the
        // later Save As to a.vhu and not from this one.
        ASSERT_TRUE(run.Doc()->OnSaveDocument(b.toStdString()));
        run.services.files.answers = {dir.filePath(QStringLiteral("a.vhu"))};
        run.Frame()->OnCommand(kIdFileSaveAs);
        run.Frame()->OnCommand(kIdFileOpen);
        EXPECT_EQ(run.services.files.openFolders.back(), dir.path());
        // The run is closed the regular way before the next one starts, so the folder has to come
        // back from what was stored.
        ASSERT_TRUE(run.Frame()->OnClose());
    }
    {
        ProgramRun run;
        ASSERT_TRUE(run.Start());
        run.services.files.answers = {b};
        run.Frame()->OnCommand(kIdFileOpen);
        // The recorded folders belong to this run's services, so the first entry is the folder
        // carried over from the run before.
        ASSERT_EQ(run.services.files.openFolders.size(), 1u);
        EXPECT_EQ(run.services.files.openFolders[0], dir.path());
        ASSERT_EQ(QString::fromStdString(run.Doc()->GetPathName()), b);
        run.Frame()->OnCommand(kIdFileNew); // the folder stays that of the file last opened
        ASSERT_TRUE(run.Frame()->OnClose());
    }
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    run.Frame()->OnCommand(kIdFileOpen);
    ASSERT_EQ(run.services.files.openFolders.size(), 1u);
    EXPECT_EQ(run.services.files.openFolders[0], other.path());
}

// Both names are expected in dir, the folder of the file opened: "run1" without an extension for
// the export, and "Untitled.vhu" for Save As after File New.
TEST_F(DocumentsTest, ExportAndSaveAsOfferTheirNameInTheDocumentsFolderNotTheWorkingFolder)
{
    ProgramRun run;
    ASSERT_TRUE(run.Start());
    const QString path = MeasureAndSave(run, QStringLiteral("run1.vhu"), "decay");
    ASSERT_TRUE(run.app.OpenDocumentFile(path));
    QTemporaryDir elsewhere;
    const QString working = QDir::currentPath();
    // The working folder is moved away from dir, so a suggestion built from it would differ from
    // the expected one.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    run.Frame()->OnCommand(kIdExportAscii); // cancelled
    run.Frame()->OnCommand(kIdFileNew);
    run.Frame()->OnCommand(kIdFileSaveAs); // cancelled
    // The old working folder is restored before the check and before the temporary one is removed,
    // so later tests in this process do not start in a deleted folder.
    QDir::setCurrent(working);
    EXPECT_EQ(run.services.files.saveSuggestions,
              (std::vector<QString>{dir.filePath(QStringLiteral("run1")),
                                    dir.filePath(QStringLiteral("Untitled.vhu"))}));
}

} // namespace
