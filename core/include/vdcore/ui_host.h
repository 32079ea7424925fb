#pragma once
// The one way the data core reaches the user interface.
//
// core/ never includes a widget. What it needs of the program's windows (status
// text, repaints, message boxes, the three small dialogs, a file name to save
// under, the wait cursor...) it asks of the UiHost installed with SetUiHost().
// The program installs its own; without one the null host answers: it shows
// nothing, presses the default button (OK, or Cancel where there is one) and
// cancels every dialog. Tests install a scripted host.
//
// Calls come from the user-interface thread, except where a member says
// otherwise; a host whose windows live on one thread must post what reaches it
// from another (the time-tagged run's end message does).
#include <cstdint>
#include <string>

namespace vdcore {

// Buttons and icons of a message box, and what a box returns. The numbers are
// the classic ones, so that code comparing results reads as the design does.
enum MsgButtons : int { kMsgOk = 0x0, kMsgOkCancel = 0x1, kMsgYesNoCancel = 0x3, kMsgYesNo = 0x4 };
enum MsgIcon : int {
    kMsgIconNone = 0x00,
    kMsgIconError = 0x10,
    kMsgIconQuestion = 0x20,
    kMsgIconExclamation = 0x30,
    kMsgIconInformation = 0x40,
};
enum MsgResult : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// What COverwriteDlg returns.
enum OverwriteChoice : int { kOverwriteSaveAs = 1, kOverwriteCancel = 2, kOverwriteOverwrite = 3, kOverwriteDiscard = 4 };

struct UiRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct CommentEdit {
    std::string comment; // in: the current comment; out: the edited one
    int length = 0;      // out: length of the edited text
    bool changed = false; // out: the user edited the text
};

class UiHost {
public:
    virtual ~UiHost() = default;

    // Status pane text, shown at once (the UI repaints its status bar before
    // returning). May be called before the main frame exists: then nothing.
    virtual void SetStatusText(const std::string& /*text*/) {}
    // Repaint the plot frame of the first view (at its next paint).
    virtual void RepaintPlotFrame() {}
    // After the document was reset or loaded: tool windows, peak readouts and
    // trace mapping brought up to date, in that order; clears the running flag.
    virtual void RefreshAfterResetOrLoad() {}
    // After a successful load: the view's comment line and remembered path.
    virtual void SetCommentLine(const std::string& /*comment*/) {}
    virtual void SetViewPath(const std::string& /*path*/) {}

    // A modal message box; helpContext 0 means no Help button. Returns a MsgResult.
    virtual int MessageBox(const std::string& /*text*/, int buttons = kMsgOk, int /*icon*/ = kMsgIconNone,
                           unsigned /*helpContext*/ = 0)
    {
        return (buttons == kMsgOk) ? kIdOk : kIdCancel;
    }

    // CFileCommentDlg: true when the user pressed OK.
    virtual bool EditFileComment(CommentEdit& /*edit*/) { return false; }
    // CLoadTTTRDlg: the caller sets from = 0 and to = records - 1 (0 when there
    // are none) before the call; true when the user pressed OK.
    virtual bool ChooseRecordRange(std::uint32_t /*records*/, std::uint32_t& /*from*/, std::uint32_t& /*to*/)
    {
        return false;
    }
    // COverwriteDlg: returns an OverwriteChoice.
    virtual int AskOverwrite(const std::string& /*message*/, const std::string& /*question*/, bool /*showDiscard*/)
    {
        return kOverwriteCancel;
    }
    // A file name to save under ("Save As"); empty when cancelled. filter is a
    // Qt-style filter text, suggested a path or a bare name.
    virtual std::string GetSaveFileName(const std::string& /*suggested*/, const std::string& /*filter*/) { return {}; }
    virtual void AddToRecentFileList(const std::string& /*path*/) {}

    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}

    // The view's running flag (a histogram measurement is running in the view).
    virtual bool ViewRunning() const { return false; }
    virtual void SetViewRunning(bool /*running*/) {}

    // Keep the system awake from now on (once a device is open).
    virtual void RequestKeepAwake() {}

    // The virtual screen (all monitors) and the main window's rectangle, for
    // checking stored window positions. Empty rectangles when unknown.
    virtual UiRect VirtualScreen() const { return {0, 0, 1920, 1080}; }
    virtual UiRect MainWindowRect() const { return {}; }

    // The program's command line as the user typed it (for messages).
    virtual std::string CommandLine() const { return {}; }
};

// The installed host; never null (the null host when none is installed).
UiHost& Ui();
// Installs a host (nullptr: the null host again). The caller keeps ownership.
void SetUiHost(UiHost* host);

// Waits shorter than a message box, while the wait cursor shows.
class WaitCursor {
public:
    WaitCursor() { Ui().BeginWaitCursor(); }
    ~WaitCursor() { Ui().EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace vdcore
