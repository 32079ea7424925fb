// The program's document: open by extension, save as a histogram file without putting
// the replaced file at risk, the overwrite question, export and file comment.
#include "vdcore/document.h"

#include "files/replace_file.h"
#include "files/tag_writer.h"
#include "vd470lib.h"
#include "vdcore/file_access.h"
#include "vdcore/ui_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <unistd.h>

using vdcore::Ui;

namespace
{

constexpr const char* kHistogramFilter = "Veltrix Histogram Data Files (*.vhu)";
constexpr const char* kExportFilter = "ASCII Data Files (*.dat)";
constexpr const char* kOverwriteMessage =
    "The current data was loaded from an existing file and has changed.\nTo save the changes you can "
    "overwrite "
    "the old file contents.\nIf you want to keep the old file choose 'Save As'";

// Yields the last four characters in lower case, so RUN.VHU and run.vhu compare equal. A path
// shorter than four characters comes back whole and matches no known extension.
std::string LastFourLower(const std::string& path)
{
    // The lambda below takes unsigned char because std::tolower is undefined for negative values,
    // which bytes of UTF-8 names can be where char is signed.
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Cuts four characters whatever they are, so callers check the extension first: run.vtu gives run.
// A path shorter than four characters gives an empty string.
std::string WithoutLastFour(const std::string& path)
{
    return path.size() >= 4 ? path.substr(0, path.size() - 4) : std::string();
}

void Say(const std::string& text)
{
    Ui().MessageBox(text, vdcore::kMsgOk, vdcore::kMsgIconExclamation);
}

} // namespace

// Goes by the name alone and does not look into the file. OnOpenDocument picks the loader from the
// result, and SetPathName the path a later save will use.
DocFileKind FileKindOfPath(const std::string& path)
{
    const std::string ext = LastFourLower(path);
    if (ext == ".vhu") return DocFileKind::TaggedHistogram;
    if (ext == ".vtu") return DocFileKind::TaggedTimeTagged;
    if (ext == ".vdi") return DocFileKind::LegacyHistogram;
    if (ext == ".vk3") return DocFileKind::LegacyT3;
    return DocFileKind::Unknown;
}

CValdorixDoc::CValdorixDoc()
{
    m_Histogram.m_pDoc = this;
    // The lambda captures this, so the document must stay at its address while m_Histogram can
    // call it. It hands out m_strDataFile, the file really read or written, not m_strPathName,
    // which may lack its extension.
    m_Histogram.m_GetDocPathName = [this] { return m_strDataFile; };
    m_bLoaded = 0;
}

// Called only after a load or a save has succeeded. If no absolute path can be formed, both the
// file name and the last folder keep their old values.
void CValdorixDoc::RememberDataFile(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return;
    m_strDataFile = full.string();
    m_Histogram.m_Reg.strLastPath = full.parent_path().string();
}

CValdorixDoc::~CValdorixDoc()
{
    // Without an open device the library refuses index -1; nothing to do about it.
    VD470_SetTriggerOutput(g_nDevIdx, 0);
    VD470_CloseDevice(g_nDevIdx);
}

// Sets path and title together. The path is where the next save goes, so for files of other
// formats it differs from the file that was opened, while the title still names that file.
void CValdorixDoc::SetPathName(const std::string& path, bool addToRecent)
{
    auto frameworkSet = [this](const std::string& p, bool add) {
        m_strPathName = p;
        if (add && !p.empty()) Ui().AddToRecentFileList(p);
    };
    if (path.empty()) {
        m_strPathName.clear();
        m_strTitle = "Untitled";
        return;
    }
    switch (FileKindOfPath(path)) {
    case DocFileKind::TaggedTimeTagged:
    case DocFileKind::LegacyT3:
        // A later Save writes a histogram file beside the time-tagged one.
        frameworkSet(path, addToRecent);
        // The first call offers the opened file to the recent list; this one then replaces the
        // document path without the extension. After run.vtu the path is run, which OnSaveDocument
        // turns into run.vhu.
        frameworkSet(WithoutLastFour(path), false);
        m_strTitle = "Histogram from " + path;
        break;
    case DocFileKind::LegacyHistogram:
        // Dropping .vdi keeps a save from writing the new format into the legacy file: old.vdi
        // leads to old.vhu.
        frameworkSet(WithoutLastFour(path), false);
        m_strTitle = path;
        break;
    default:
        frameworkSet(path, addToRecent);
        m_strTitle = path;
        break;
    }
}

// Empties the data but leaves path, title and modified flag to the caller. The reset comes before
// the refresh, so that the windows are brought up to date with the emptied data set.
void CValdorixDoc::DeleteContents()
{
    m_Histogram.ResetData();
    Ui().RefreshAfterResetOrLoad();
    m_bLoaded = 0;
}

bool CValdorixDoc::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    m_strTitle = "Untitled";
    SetModifiedFlag(false);
    // The view shows the new data set's comment, not the one of the file it replaced.
    Ui().SetCommentLine(vdcore::FieldText(m_Histogram.m_szComment));
    Ui().SetViewPath(std::string());
    return true;
}

bool CValdorixDoc::OnOpenDocument(const std::string& path)
{
    const DocFileKind kind = FileKindOfPath(path);
    // A file of no known kind is refused before anything of the document is given up.
    if (kind == DocFileKind::Unknown) {
        Say("The file " + path + " is of an unknown type.\nLoading aborted.");
        return false;
    }
    if (!m_Histogram.m_bResetDone) m_Histogram.ResetData();
    // A pipe or a device would block or feed the readers no file: only regular files are read.
    const vdcore::OpenedFile opened = vdcore::OpenRegularFile(path);
    if (!opened.file) {
        Say(opened.notRegular ? opened.error + "\nLoading aborted." : "Unable to open " + path + "  ");
        return false;
    }
    std::FILE* f = opened.file;
    // A file is read once, front to back: let the system read well ahead.
    posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
    // From here on the previous data is gone, so the checks that can refuse the file without
    // touching it, its kind and whether it opens, stand above this line.
    DeleteContents();
    SetModifiedFlag(true);
    int ok = 0;
    switch (kind) {
    case DocFileKind::TaggedHistogram:
        // LoadTaggedFile serves both tagged kinds; the kind is noted before the call, 2 for a
        // histogram and 1 for time-tagged data.
        m_Histogram.m_nLoadedKind = 2;
        ok = m_Histogram.LoadTaggedFile(f);
        break;
    case DocFileKind::TaggedTimeTagged:
        m_Histogram.m_nLoadedKind = 1;
        ok = m_Histogram.LoadTaggedFile(f);
        break;
    // Only the two legacy kinds get here, as Unknown has already been refused.
    default:
        ok = m_Histogram.LoadLegacyFile(f);
        break;
    }
    // The stream belongs to this method, and it is closed whether or not the loader succeeded.
    std::fclose(f);
    SetModifiedFlag(false);
    if (!ok) {
        // A loader that fails midway may have filled part of the data set, so it is emptied again.
        DeleteContents();
        return false;
    }
    // DeleteContents refreshed the windows for the empty set; this second refresh shows the loaded
    // one.
    Ui().RefreshAfterResetOrLoad();
    Ui().SetCommentLine(vdcore::FieldText(m_Histogram.m_szComment));
    Ui().SetViewPath(path);
    m_bLoaded = 1;
    RememberDataFile(path);
    return true;
}

// Wraps OnOpenDocument with the naming: the document takes the path only once the data is in.
bool CValdorixDoc::OpenDocumentFile(const std::string& path)
{
    if (OnOpenDocument(path)) {
        SetPathName(path, true);
        return true;
    }
    // Never an emptied data set under the old file's name, which a Save would overwrite.
    OnNewDocument();
    return false;
}

// Writes through a ReplacingFile and commits only a complete file. On failure the modified flag,
// the path and the title stay as they were, so the user can try again.
bool CValdorixDoc::OnSaveDocument(const std::string& path)
{
    std::string target = path;
    if (LastFourLower(target) != ".vhu") target += ".vhu";
    vdcore::ReplacingFile file;
    if (!file.Open(target)) {
        Say("Unable to open " + target + " for writing. ");
        return false;
    }
    // Commit runs only if the writer reported success, and its own failure counts as a failed save
    // too.
    const bool ok = m_Histogram.WriteHistogramFile(file.Stream()) && file.Commit();
    if (!ok) {
        file.Abandon();
        Say("Saving Failed!");
        return false;
    }
    SetModifiedFlag(false);
    SetPathName(path, true);
    m_bLoaded = 1;
    // Takes target and not path, because the extension may have been added above: for path run the
    // file on disk is run.vhu.
    RememberDataFile(target);
    return true;
}

// An empty path means ask for a name. Returns false when the user cancels or the save fails; with
// replace false the file is written as a copy and the document keeps its name.
bool CValdorixDoc::DoSave(const std::string& path, bool replace)
{
    std::string name = path;
    if (name.empty()) {
        // A new document suggests Untitled.vhu; otherwise the current path is offered.
        const std::string suggested = m_strPathName.empty() ? m_strTitle + ".vhu" : m_strPathName;
        name = Ui().GetSaveFileName(suggested, kHistogramFilter);
        if (name.empty()) return false;
        // The typed name becomes the path of the file written, extension and all,
        // so that the title and the recent-file entry name a file that opens.
        if (LastFourLower(name) != ".vhu") name += ".vhu";
    }
    // Kept before the save because OnSaveDocument overwrites both on success.
    const std::string oldPath = m_strPathName, oldTitle = m_strTitle;
    if (!OnSaveDocument(name)) return false;
    // The save gave the document the new name; a copy keeps the old one.
    if (!replace) {
        m_strPathName = oldPath;
        m_strTitle = oldTitle;
    }
    return true;
}

bool CValdorixDoc::DoFileSave()
{
    // A file that may not be written is saved under a new name instead.
    if (m_strPathName.empty()) return DoSave(std::string());
    // The test below must look at the file that will really be written, so the extension is
    // completed just as OnSaveDocument does it.
    const std::string target =
        LastFourLower(m_strPathName) == ".vhu" ? m_strPathName : m_strPathName + ".vhu";
    // Only an existing file that is not writable leads to Save As. A missing one passes, since the
    // save creates it.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
        return DoSave(std::string());
    return DoSave(m_strPathName);
}

// Data from a time-tagged file is exempt: its save goes to a .vhu name beside the source and does
// not replace what was loaded. The user's setting can turn the question off.
bool CValdorixDoc::MustAskOverwrite() const
{
    return IsModified() && !m_strPathName.empty() && !m_Histogram.m_bFromTTTR &&
           m_Histogram.m_Reg.bPromptOverwrite;
}

void CValdorixDoc::OnFileSave()
{
    if (MustAskOverwrite()) {
        const int choice = Ui().AskOverwrite(kOverwriteMessage, m_strPathName, false);
        if (choice == vdcore::kOverwriteOverwrite)
            DoFileSave();
        else if (choice == vdcore::kOverwriteSaveAs)
            DoSave(std::string());
        // Cancel, or any other answer, ends the command without saving.
        return;
    }
    if (m_Histogram.m_bOldFormat) {
        Say("The current data was loaded from an old format.\nYou can only save the file in the new VHU "
            "format.");
        DoSave(std::string());
        return;
    }
    DoFileSave();
}

// Called before the data is given up: true lets the caller go on, false stops it. A failed save or
// a cancelled Save As also gives false, so that unsaved data is not lost.
bool CValdorixDoc::SaveModified()
{
    if (MustAskOverwrite()) {
        // Here the Discard button is shown, unlike in OnFileSave, because the user may want to
        // leave without saving.
        switch (Ui().AskOverwrite(std::string(kOverwriteMessage) + ".", m_strPathName, true)) {
        case vdcore::kOverwriteOverwrite:
            return DoFileSave();
        case vdcore::kOverwriteSaveAs:
            return DoSave(std::string());
        case vdcore::kOverwriteDiscard:
            return true;
        case vdcore::kOverwriteCancel:
            return false;
        default:
            return true;
        }
    }
    if (!IsModified()) return true;
    const std::string name = m_strPathName.empty() ? m_strTitle : m_strPathName;
    switch (Ui().MessageBox("Save changes to " + name + "?", vdcore::kMsgYesNoCancel,
                            vdcore::kMsgIconExclamation)) {
    case vdcore::kIdYes:
        return DoFileSave();
    case vdcore::kIdNo:
        return true;
    // Cancel stops the caller. The null host answers a Yes/No/Cancel box this way too.
    default:
        return false;
    }
}

void CValdorixDoc::OnFileExportAscii()
{
    // The nothrow form lets a lack of memory end in a message instead of an exception.
    std::unique_ptr<char[]> text(new (std::nothrow) char[kExportBufferSize]);
    if (!text) {
        Say("Error allocating Memory. Export aborted.");
        return;
    }
    // The last argument asks for all bins, so the question about different resolutions does not
    // come up.
    const int n = m_Histogram.FormatText(text.get(), kExportBufferSize, 1);
    // FormatText has already told the user that there is no valid curve.
    if (n == 0) return;
    // A result of the buffer size or more means the text did not fit, so nothing is written rather
    // than a cut-off table.
    if (n >= kExportBufferSize) {
        Say("Error exporting to ASCII. Too much Data.");
        return;
    }
    std::string name = "vd470export";
    const std::string& path = m_strPathName;
    // A document saved as /data/run.vhu suggests run; other documents suggest the fixed name.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".vhu") == 0) {
        const auto slash = path.find_last_of('/');
        name = WithoutLastFour(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    std::string chosen = Ui().GetSaveFileName(name, kExportFilter);
    if (chosen.empty()) return;
    const auto slash = chosen.find_last_of('/');
    // The dot is looked for after the last slash only: /a.b/run becomes /a.b/run.dat, while
    // /a.b/run.txt stays as typed.
    if (chosen.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) chosen += ".dat";
    std::FILE* f = std::fopen(chosen.c_str(), "wb");
    if (!f) {
        Say("Could not open file for writing");
        return;
    }
    const std::size_t written = std::fwrite(text.get(), 1, static_cast<std::size_t>(n), f);
    // Buffered text may reach the disk only on closing, so a full disk can show up here even when
    // fwrite succeeded.
    const bool closed = std::fclose(f) == 0;
    if (written != static_cast<std::size_t>(n) || !closed) Say("Export to ASCII failed!");
}

// The field is a reference to the array, so sizeof gives its 256 bytes and not a pointer's size.
void CValdorixDoc::OnEditFileComment()
{
    char(&comment)[256] = m_Histogram.m_szComment;
    vdcore::CommentEdit edit;
    edit.comment = vdcore::FieldText(comment);
    if (Ui().EditFileComment(edit)) {
        // Cleared first so that a shorter comment leaves no tail of the old one.
        std::memset(comment, 0, sizeof comment);
        std::size_t n = edit.length < 0 ? 0 : static_cast<std::size_t>(edit.length);
        // Bounded by the reported length, the real text and the field. A text of 256 bytes or more
        // fills the field without a terminator, so readers must stop at its end.
        n = std::min({n, edit.comment.size(), sizeof comment});
        std::memcpy(comment, edit.comment.data(), n);
        if (edit.changed) SetModifiedFlag(true);
    }
    // Runs after a cancelled dialog as well, and shows the comment as stored, cut to the field if
    // it was too long.
    Ui().SetCommentLine(vdcore::FieldText(comment));
}

// Returns true when the command belongs to the document, even if the user then cancelled it; false
// tells the caller it was not handled here.
bool CValdorixDoc::OnCmdMsg(int commandId)
{
    switch (commandId) {
    case kIdFileSave:
        OnFileSave();
        return true;
    case kIdFileExportAscii:
        OnFileExportAscii();
        return true;
    case kIdEditFileComment:
        OnEditFileComment();
        return true;
    default:
        return false;
    }
}
