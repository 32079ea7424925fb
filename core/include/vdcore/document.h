#pragma once
// The program's single document: it owns the data model, opens files by their
// extension, saves every data set as a histogram file, asks before an existing file
// is overwritten and carries the Save, Export ASCII and File Comment commands.
//
// The part a document framework would give (path name, title, modified flag, Save
// As, the recent-file list) is plain code here; everything that needs a window goes
// through vdcore::Ui().
#include "vdcore/histogram.h"

#include <string>

// Command ids of the document's menu commands.
constexpr int kIdFileSave = 57603;        // "&File/&Save\tCtrl+S"
constexpr int kIdFileExportAscii = 32814; // "&File/&Export ASCII"
constexpr int kIdEditFileComment = 32815; // "&Edit/File Comment"

// Size of the text buffer of the export and of the view's Edit Copy.
constexpr int kExportBufferSize = 6000000;

// The file kinds the document knows, from the last four characters of a path.
enum class DocFileKind { Unknown, TaggedHistogram, TaggedTimeTagged, LegacyHistogram, LegacyT3 };
DocFileKind FileKindOfPath(const std::string& path);

class CValdorixDoc
{
  public:
    // Builds the data model, which opens and initialises a device and loads the settings.
    CValdorixDoc();
    // Switches the trigger output off and closes the device before the model goes.
    virtual ~CValdorixDoc();
    CValdorixDoc(const CValdorixDoc&) = delete;
    CValdorixDoc& operator=(const CValdorixDoc&) = delete;

    // --- the framework's part ---
    const std::string& GetPathName() const { return m_strPathName; }
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }
    // Path name and title by the file's kind; addToRecent puts the file on the recent-file list.
    virtual void SetPathName(const std::string& path, bool addToRecent = true);
    virtual bool IsModified() const { return m_bModified; }
    virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    // Empties the document: a new data set, the view refreshed, m_bLoaded cleared.
    virtual void DeleteContents();
    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const std::string& path);
    virtual bool OnSaveDocument(const std::string& path);
    // Asked before the document is closed or replaced: true to go on.
    virtual bool SaveModified();
    // File Save: to the current path, or Save As when there is none.
    bool DoFileSave();
    // Saves under `path`; an empty path asks for a name first (Save As). With replace
    // the document takes the new name.
    bool DoSave(const std::string& path, bool replace = true);
    // Opens a file as the framework's File Open does: on success the document takes
    // its path (and the file enters the recent-file list), otherwise it is a new,
    // untitled document.
    bool OpenDocumentFile(const std::string& path);
    // Runs a menu command of the document; false when the id is not one of its commands.
    bool OnCmdMsg(int commandId);

    // --- commands ---
    void OnFileSave();
    void OnFileExportAscii();
    void OnEditFileComment();

    // The data model (its m_pDoc points back here).
    CHistogram m_Histogram;
    // The data came from or went to a file; cleared when the document is emptied.
    int m_bLoaded = 0;

  private:
    // The conditions under which a save asks whether to overwrite the loaded file.
    bool MustAskOverwrite() const;
    // A file was read or written: its folder is where the next Open starts, in this
    // run (the settings' last path) and after a restart (saved with the settings).
    void RememberDataFile(const std::string& path);

    std::string m_strDataFile; // the file last read or written, kept by File New
    std::string m_strPathName;
    std::string m_strTitle = "Untitled";
    bool m_bModified = false;
};
