/*
 * Builds the table that ties each command id to its texts, shortcuts, handler and enabling test,
 * and answers lookups on it. BuildCommandTable fills it through small local helpers that wrap view
 * and document methods into handlers. IsEnabled evaluates the stored test at the moment of the
 * call, so a command's state follows the view without being stored, and Run goes through the same
 * test before calling the handler. The handlers keep the frame, view, application and document by
 * reference or pointer, so these must outlive any use of the table.
 */
#include "CommandTable.h"

#include "CMainFrame.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"
#include "ContModeCommands.h"
#include "PrintCommands.h"
#include "TTTRCommands.h"

#include <QWhatsThis>

namespace vdui
{

// Null for an unknown id. The pointer stays valid while other commands are added, since map nodes
// do not move; adding the same id again changes what it points to.
const Command* CommandTable::Find(int id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : &it->second;
}

bool CommandTable::IsEnabled(int id) const
{
    const Command* c = Find(id);
    // Three conditions in turn: the id is known, it has a handler, and its test is either absent
    // or true. A command without a handler is therefore disabled whatever its test says.
    return c && c->run && (!c->enabled || c->enabled());
}

bool CommandTable::Run(int id) const
{
    // Tested again here, so a shortcut or a menu drawn earlier cannot run a command that has since
    // become disabled. Passing the test also proves that Find is not null below.
    if (!IsEnabled(id)) return false;
    Find(id)->run();
    return true;
}

CommandTable BuildCommandTable(CMainFrame& frame, CValdorixView* view, CValdorixApp* app, CValdorixDoc* doc)
{
    CommandTable t;
    // Stores one command under its id; a second call with the same id replaces the first. Leaving
    // out run gives a disabled command, leaving out enabled gives one that is available whenever
    // it has a handler.
    auto add = [&t](int id, const char* text, const char* prompt, std::function<void()> run = {},
                    std::function<bool()> enabled = {}, QList<QKeySequence> keys = {}) {
        Command c;
        c.text = QString::fromUtf8(text);
        c.prompt = QString::fromUtf8(prompt);
        c.run = std::move(run);
        c.enabled = std::move(enabled);
        c.keys = std::move(keys);
        t.Add(id, std::move(c));
    };
    auto key = [](auto... k) { return QList<QKeySequence>{QKeySequence(k)...}; };
    // The view's commands wait for a view; without one they stay disabled.
    auto viewRun = [view](void (CValdorixView::*f)()) -> std::function<void()> {
        // The empty function is what disables the command, because IsEnabled requires a handler.
        if (!view) return {};
        // The method pointer is captured by value, since the helper's parameter is gone by the
        // time the command runs.
        return [view, f] { (view->*f)(); };
    };
    auto idle = [view] { return view && view->IdleCommandsEnabled(); };
    // What writes the data waits for a running measurement to end, if the user lets it.
    auto afterRun = [view, doc](void (CValdorixDoc::*f)()) -> std::function<void()> {
        return [view, doc, f] {
            // Without a view there is no measurement to end and the document method runs directly.
            // If the user refuses to end the run, nothing is written. Unlike viewRun, this returns
            // a handler even without a document, so the command stays enabled and does nothing.
            if (doc && (!view || view->EndMeasurementBeforeSave())) (doc->*f)();
        };
    };

    add(kIdFileNew, "&New", "Create a new document", [app] {
        if (app) app->OnFileNew();
    }, {}, key(Qt::CTRL | Qt::Key_N));
    add(kIdFileOpen, "&Open...", "Open an existing document", [app] {
        if (app) app->OnFileOpen();
    }, {}, key(Qt::CTRL | Qt::Key_O));
    add(kIdSave, "&Save", "Save the active document", afterRun(&CValdorixDoc::OnFileSave), {},
        key(Qt::CTRL | Qt::Key_S));
    add(kIdFileSaveAs, "Save &As...", "Save the active document with a new name",
        viewRun(&CValdorixView::OnFileSaveAs));
    add(kIdExportAscii, "&Export ASCII", "Export the curves as text",
        afterRun(&CValdorixDoc::OnFileExportAscii));
    // The four printing entries get texts but no handler here, so they are disabled unless
    // AddPrintCommands, called with the table at the end, supplies one.
    add(kIdFilePrint, "&Print...", "Print the active document", {}, {}, key(Qt::CTRL | Qt::Key_P));
    add(kIdFilePrintPreview, "Print Pre&view", "Display full pages");
    add(kIdFilePageSetup, "Page Set&up...", "Set up the printed page");
    add(kIdFilePrintSetup, "P&rint Setup...", "Change the printer and printing options");
    add(kIdAppExit, "E&xit", "Quit the application", [&frame] { frame.close(); });
    add(kIdEditCopy, "&Copy", "Copy the curves to the clipboard", viewRun(&CValdorixView::OnEditCopy), idle,
        {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    add(kIdFileComment, "File Comment", "Edit the file title and comment", [doc] {
        if (doc) doc->OnEditFileComment();
    });
    add(kIdViewToolbar, "&Toolbar", "Show or hide the toolbar", [&frame] { frame.OnViewToolbar(); });
    add(kIdViewStatusBar, "&Status Bar", "Show or hide the status bar", [&frame] { frame.OnViewStatusBar(); });
    add(kIdControlPanelView, "&Control Panel", "Open the control panel", viewRun(&CValdorixView::OnControlPanel));
    // Shares its handler with the entry above but not its condition: this id also asks
    // CanOpenControlPanel and carries Alt+C, while the other needs only a view.
    add(kIdControlPanel, "Control Panel", "Open the control panel", viewRun(&CValdorixView::OnControlPanel),
        [view] { return view && view->CanOpenControlPanel(); }, key(Qt::ALT | Qt::Key_C));
    add(kIdAxisPanelView, "&Axis Panel", "Open the axis panel", viewRun(&CValdorixView::OnAxisPanel));
    add(kIdAxisPanel, "Axis Panel", "Open the axis panel", viewRun(&CValdorixView::OnAxisPanel), {},
        key(Qt::ALT | Qt::Key_A));
    add(kIdTraceMapView, "Trace &Mapping", "Map memory blocks to display traces",
        viewRun(&CValdorixView::OnTraceMapping));
    add(kIdTraceMap, "Trace Mapping", "Map memory blocks to display traces", viewRun(&CValdorixView::OnTraceMapping));
    add(kIdDataCursor, "&Data Cursor", "Show the data cursor", viewRun(&CValdorixView::OnDataCursor),
        [view] { return view && view->CanDataCursor(); });
    add(kIdGeneralSettings, "&General Settings", "General settings",
        viewRun(&CValdorixView::OnGeneralSettings));
    add(kIdStart, "&Start Measurement", "Start the measurement", viewRun(&CValdorixView::OnStartMeasurement),
        [view] { return view && view->CanStart(); }, key(Qt::ALT | Qt::Key_G));
    add(kIdStop, "S&top Measurement", "Stop the measurement", viewRun(&CValdorixView::OnStopMeasurement),
        [view] { return view && view->CanStop(); }, key(Qt::ALT | Qt::Key_S));
    // Started through a free function that needs both view and application. The test looks only at
    // the view, so the handler checks both pointers itself; the correlation and continuous mode
    // entries work alike.
    add(kIdTTTRMode, "TTTR &Mode...", "Time-tagged measurement", [view, app] {
        if (view && app) RunTTTRModeCommand(*view, *app);
    }, [view] { return view && view->CanStart(); });
    add(kIdTTTRCorrelation, "TTTR &Correlation...", "Time-tagged measurement with correlation", [view, app] {
        if (view && app) RunTTTRCorrelationCommand(*view, *app);
    }, [view] { return view && view->CanStart(); });
    add(kIdMonochromator, "Mo&nochromator / TRES...", "Monochromator / TRES",
        viewRun(&CValdorixView::OnMonochromator), [view] { return view && view->MonochromatorEnabled(); });
    add(kIdHelpFinder, "Help &Topics", "List help topics", [app] {
        if (app) app->OnHelpTopics();
    });
    add(kIdHelpIndex, "Help &Index", "Open the help index", [app] {
        if (app) app->OnHelpIndex();
    });
    add(kIdHelpSearch, "Help &Search", "Open help search", [app] {
        if (app) app->OnHelpSearch();
    });
    // Needs neither view nor application, so it is available in every state.
    add(kIdContextHelp, "Activate &Context Help", "Display help for clicked buttons, menus and windows",
        [] { QWhatsThis::enterWhatsThisMode(); }, {}, key(Qt::SHIFT | Qt::Key_F1));
    add(kIdHelp, "Help", "Help for the current task", [app] {
        if (app) app->OnHelp();
    }, {}, key(Qt::Key_F1));
    add(kIdVisitWebsite, "Visit &Website", "Visit the Veltrix web site", [app, &frame] {
        if (app) app->OnVisitWebsite(&frame);
    });
    add(kIdVisitForum, "Visit User &Forum", "Visit the Veltrix user forum", [app, &frame] {
        if (app) app->OnVisitUserForum(&frame);
    });
    add(kIdRequestSupport, "&Request Support", "Request support", [app] {
        if (app) app->OnRequestSupport();
    });
    add(kIdCheckUpdates, "Check for &Updates", "Check for availability of updates", [app] {
        if (app) app->OnCheckForUpdates();
    }, [app] { return app && app->CanCheckForUpdates(); });
    add(kIdAppAbout, "&About Valdorix...", "Display program information, version number and copyright", [app] {
        if (app) app->OnAppAbout();
    });
    // Continuous mode.
    add(kIdContMode, "C&ontinuous Mode...", "Continuous measurement in banks of 32 curves", [view, app] {
        if (view && app) RunContModeCommand(*view, *app);
    }, [view] { return view && view->CanStart(); });
    for (int id : {kIdViewToolbar, kIdViewStatusBar}) {
        // Find returns a pointer to const, so the entry is copied, marked checkable and stored
        // again under its id. The dereference relies on both ids having been added above.
        Command c = *t.Find(id);
        c.checkable = true;
        t.Add(id, std::move(c));
    }
    // Printing, preview, page setup and print setup.
    AddPrintCommands(t, frame, view);
    // The handlers added in this function do not refer to the local table or its helpers, so the
    // table can be returned by value.
    return t;
}

} // namespace vdui
