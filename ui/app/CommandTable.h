#pragma once
// The program's commands in one table: id, menu text, status prompt, accelerators,
// whether it is enabled now and what it does. The menus, the toolbar, the accelerators
// and the idle enabling all read this table; nothing else decides a command's state.
#include "vdcore/document.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <map>

namespace vdui
{

class CMainFrame;
class CValdorixApp;
class CValdorixView;

// Command ids. The help contexts and the document's own commands use these numbers.
enum CommandId : int {
    kIdFileNew = 0xE100,
    kIdFileOpen = 0xE101,
    kIdFileSaveAs = 0xE104,
    kIdFilePageSetup = 0x499,
    kIdFilePrint = 0xE107,
    kIdFilePrintPreview = 0xE109,
    kIdFilePrintSetup = 0xE106,
    kIdAppExit = 0xE141,
    kIdEditCopy = 0xE122,
    kIdViewToolbar = 0xE800,
    kIdViewStatusBar = 0xE801,
    kIdAppAbout = 0xE140,
    kIdHelpIndex = 0xE142,
    kIdHelpFinder = 0xE143,
    kIdContextHelp = 0xE145,
    kIdHelp = 0xE146,
    kIdHelpSearch = 0x802C,
    kIdVisitWebsite = 0x8030,
    kIdVisitForum = 0x8031,
    kIdRequestSupport = 0x8032,
    kIdCheckUpdates = 0x8033,
    kIdStart = 0x800B,
    kIdStop = 0x800C,
    kIdControlPanel = 0x8006,
    kIdControlPanelView = 0x8023,
    kIdAxisPanel = 0x8026,
    kIdAxisPanelView = 0x8027,
    kIdTraceMap = 0x800F,
    kIdTraceMapView = 0x8024,
    kIdDataCursor = 0x801E,
    kIdGeneralSettings = 0x8018,
    kIdTTTRMode = 0x801A,
    kIdTTTRCorrelation = 0x802A,
    kIdMonochromator = 0x801F,
    // Continuous mode.
    kIdContMode = 0x8040,
};
// The document's commands keep the ids the core gives them.
inline constexpr int kIdSave = ::kIdFileSave;
inline constexpr int kIdExportAscii = ::kIdFileExportAscii;
inline constexpr int kIdFileComment = ::kIdEditFileComment;

struct Command {
    QString text;
    QString prompt;
    QList<QKeySequence> keys;
    bool checkable = false;
    // Null: enabled while it has a handler. The windows behind some commands are not
    // part of the program yet: they have no handler and stay disabled.
    std::function<bool()> enabled;
    std::function<void()> run;
};

class CommandTable
{
  public:
    void Add(int id, Command command) { m_commands[id] = std::move(command); }
    const Command* Find(int id) const;
    bool IsEnabled(int id) const;
    // Runs an enabled command; false when it is unknown or disabled.
    bool Run(int id) const;
    const std::map<int, Command>& All() const { return m_commands; }

  private:
    std::map<int, Command> m_commands;
};

// Every command of the main window, routed to the frame, the view, the document or the
// application.
CommandTable BuildCommandTable(CMainFrame& frame, CValdorixView* view, CValdorixApp* app, CValdorixDoc* doc);

} // namespace vdui
