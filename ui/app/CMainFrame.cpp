/*
 * Runs the main window: it builds the view, a command table and one QAction per command, and lets
 * menus, toolbar and shortcuts share those actions. A triggered action goes through OnCommand to
 * the command table, after which OnIdleUpdate refreshes the enabled states and the state pane.
 * OnCreate has to run after construction and in its given order, because the bars look up actions
 * that BuildCommands made. USB removal arrives on a library thread and is queued to the window's
 * thread before it touches the view or the device. Closing, device loss and sleep each end a
 * running measurement in their own way.
 */
#include "CMainFrame.h"
#include "object_names.h"

#include "CValdorixApp.h"
#include "PanelWindows.h"
#include "TresScan.h"
#include "services.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"
#include "vdcore/tttr_session.h"
#include "vdcore/ui_host.h"
#include "StatusBarPanes.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QWhatsThis>

#include <cstdio>
#include <mutex>
#include <set>

// The toolbar's pictures live in the application's static library.
static void InitIconResources()
{
    // Q_INIT_RESOURCE must not expand inside a namespace, so this wrapper stands outside vdui.
    // Without the call, resources in a static library may never be registered and the ":/icons"
    // paths would find nothing.
    Q_INIT_RESOURCE(icons);
}

namespace vdui
{

namespace
{

// Frames alive, so that a removal callback from a library thread never reaches a destroyed one.
std::mutex g_framesLock;
// The constructor inserts, the destructor erases and UsbRemovedCallback looks up, each under
// g_framesLock.
std::set<CMainFrame*> g_frames;

// The sleep that stopped a measurement, until the wake-up message was shown.
bool g_bStoppedBySuspend = false;

constexpr int kOkExclamation = int(vdcore::kMsgOk) | int(vdcore::kMsgIconExclamation);

// A toolbar picture: the desktop theme's icon of that name, else the program's own drawing.
QIcon ToolIcon(const char* themeName, const char* file)
{
    // The program's own drawing serves as fallback when the theme lacks the name; a null themeName
    // skips the theme altogether.
    const QIcon own(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file)));
    return themeName ? QIcon::fromTheme(QLatin1String(themeName), own) : own;
}

} // namespace

void CMainFrame::UsbRemovedCallback(void* window, int unit)
{
    // The lock is held across the post, so a destructor running meanwhile waits at its erase until
    // the frame is no longer used here. The pointer is only compared until it is found in the set,
    // so a stale one is never dereferenced. PostUsbRemoval merely queues, which keeps the wait
    // short.
    std::lock_guard<std::mutex> lock(g_framesLock);
    auto* frame = static_cast<CMainFrame*>(window);
    if (g_frames.count(frame)) frame->PostUsbRemoval(unit);
}

CMainFrame::CMainFrame(CValdorixApp* app, CValdorixDoc* doc) : m_app(app), m_doc(doc)
{
    {
        std::lock_guard<std::mutex> lock(g_framesLock);
        g_frames.insert(this);
    }
    InitIconResources();
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(QStringLiteral("Untitled - Valdorix"));
    PreCreateWindow();
}

CMainFrame::~CMainFrame()
{
    std::lock_guard<std::mutex> lock(g_framesLock);
    g_frames.erase(this);
}

void CMainFrame::PreCreateWindow()
{
    if (!m_app) return;
    // Only four zeros count as "nothing saved": a window stored at 0, 0 with size 800 by 600 is
    // still restored. m_bNoSavedPlacement passes the outcome back to the application.
    if (m_app->m_nSavedX || m_app->m_nSavedY || m_app->m_nSavedW || m_app->m_nSavedH) {
        // The same kind of rectangle that closing stores: the window's own normal one.
        setGeometry(m_app->m_nSavedX, m_app->m_nSavedY, m_app->m_nSavedW, m_app->m_nSavedH);
        m_app->m_bNoSavedPlacement = false;
    } else {
        m_app->m_bNoSavedPlacement = true;
    }
}

QRect CMainFrame::NormalRect() const
{
    // While the window is maximised, minimised or full screen, geometry() describes that state;
    // normalGeometry() gives the rectangle it returns to.
    return (isMaximized() || isMinimized() || isFullScreen()) ? normalGeometry() : geometry();
}

bool CMainFrame::OnCreate()
{
    // The view comes first because BuildCommandTable takes it, and the commands come before the
    // bars because those fetch their actions from m_actions. A null m_app is allowed and gives a
    // view without a device.
    m_view = new CValdorixView(m_doc, this, m_app ? m_app->Device() : nullptr);
    m_view->SetWindows(MakePanelWindows());
    m_view->SetTres(MakeMonoScan());
    setCentralWidget(m_view);
    BuildCommands();
    BuildMenus();
    if (!BuildToolBar()) return false;
    if (!BuildStatusBar()) return false;
    setAcceptDrops(false);

    if (vdcore::DeviceStatus* device = m_app ? m_app->Device() : nullptr) {
        // The unit is the device index less 4, so index 5 becomes unit 1; PostUsbRemoval compares
        // it with the unit the callback reports. Without a registered watch m_usbUnit stays -1.
        if (device->WatchRemoval(this, &m_hDevNotify, &UsbRemovedCallback)) m_usbUnit = device->DeviceIndex() - 4;
    }
    return true;
}

void CMainFrame::BuildCommands()
{
    m_commands = BuildCommandTable(*this, m_view, m_app, m_doc);
    for (const auto& [id, cmd] : m_commands.All()) {
        auto* a = new QAction(cmd.text, this);
        a->setStatusTip(cmd.prompt);
        a->setData(id);
        a->setCheckable(cmd.checkable);
        // Checkable commands start checked; m_bToolbarShown and m_bStatusBarShown likewise start
        // true.
        a->setChecked(cmd.checkable);
        // The init-capture copies the id, since a structured binding cannot be captured by plain
        // name before C++20 and the loop's names end with each pass.
        connect(a, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
        m_actions[id] = a;
        if (!cmd.keys.isEmpty()) {
            a->setShortcuts(cmd.keys);
            a->setShortcutContext(Qt::WindowShortcut);
            // A shortcut fires only if its action belongs to a suitable widget. Adding it to the
            // frame keeps the keys working for commands without a menu entry and while the toolbar
            // is hidden.
            addAction(a);
        }
    }
}

void CMainFrame::BuildMenus()
{
    // at() throws when an id has no command, so each id listed below must exist in the command
    // table.
    auto item = [this](QMenu* m, int id) { m->addAction(m_actions.at(id)); };
    QMenuBar* bar = menuBar();
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    for (int id :
         std::initializer_list<int>{kIdFileNew, kIdFileOpen, kIdSave, kIdFileSaveAs, kIdExportAscii})
        item(m_fileMenu, id);
    m_fileMenu->addSeparator();
    for (int id :
         std::initializer_list<int>{kIdFilePrint, kIdFilePrintPreview, kIdFilePageSetup, kIdFilePrintSetup})
        item(m_fileMenu, id);
    // UpdateRecentFileMenu inserts the recent files directly above this separator, which keeps
    // them between the print entries and Exit.
    m_recentAnchor = m_fileMenu->addSeparator();
    item(m_fileMenu, kIdAppExit);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    item(edit, kIdEditCopy);
    item(edit, kIdFileComment);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    item(view, kIdViewToolbar);
    item(view, kIdViewStatusBar);
    view->addSeparator();
    for (int id : std::initializer_list<int>{kIdControlPanelView, kIdAxisPanelView, kIdTraceMapView,
                                             kIdDataCursor, kIdGeneralSettings})
        item(view, id);

    QMenu* meas = bar->addMenu(QStringLiteral("&Measurement"));
    for (int id : std::initializer_list<int>{kIdStart, kIdStop})
        item(meas, id);
    meas->addSeparator();
    for (int id : std::initializer_list<int>{kIdTTTRMode, kIdTTTRCorrelation, kIdMonochromator})
        item(meas, id);
    // Continuous mode.
    item(meas, kIdContMode);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    for (int id : std::initializer_list<int>{kIdHelpFinder, kIdHelpIndex, kIdHelpSearch, kIdContextHelp})
        item(help, id);
    help->addSeparator();
    for (int id :
         std::initializer_list<int>{kIdVisitWebsite, kIdVisitForum, kIdRequestSupport, kIdCheckUpdates})
        item(help, id);
    help->addSeparator();
    item(help, kIdAppAbout);
    UpdateRecentFileMenu();
}

void CMainFrame::UpdateRecentFileMenu()
{
    if (!m_fileMenu || !m_app) return;
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        // The action is deleted later, not at once: opening a recent file runs inside that
        // action's own triggered signal, and a refresh caused by it must not destroy the sender.
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = m_app->RecentFiles().Files();
    for (int i = 0; i < files.size(); ++i) {
        // The first file reads "&1 path", so its number is the access key. The path is filled in
        // last, which leaves percent signs within it untouched.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), this);
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] { m_app->OpenDocumentFile(path); });
        m_fileMenu->insertAction(m_recentAnchor, a);
        m_recentActions.push_back(a);
    }
    // The separator goes above the first file and to the front of m_recentActions, so the next
    // refresh removes it along with the files. With an empty list only the anchor separator
    // remains.
    if (!files.isEmpty()) {
        QAction* sep = new QAction(this);
        sep->setSeparator(true);
        m_fileMenu->insertAction(m_recentActions.front(), sep);
        m_recentActions.insert(m_recentActions.begin(), sep);
    }
}

bool CMainFrame::BuildToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("Toolbar"));
    m_toolBar->setObjectName(QLatin1String(names::kToolBar));
    m_toolBar->setMovable(false);
    m_toolBar->setIconSize(QSize(16, 15));
    auto button = [this](int id, const QIcon& icon) {
        // This is the same QAction the menus use, so one enabled state serves both places and the
        // icon belongs to both.
        QAction* a = m_actions.at(id);
        a->setIcon(icon);
        m_toolBar->addAction(a);
    };
    button(kIdFileNew, ToolIcon("document-new", "new"));
    button(kIdFileOpen, ToolIcon("document-open", "open"));
    button(kIdSave, ToolIcon("document-save", "save"));
    m_toolBar->addSeparator();
    button(kIdEditCopy, ToolIcon("edit-copy", "copy"));
    m_toolBar->addSeparator();
    button(kIdFilePrint, ToolIcon("document-print", "print"));
    m_toolBar->addSeparator();
    button(kIdAppAbout, ToolIcon("help-about", "about"));
    button(kIdContextHelp, ToolIcon(nullptr, "context-help"));
    m_toolBar->addSeparator();
    // The toolbar uses the ids kIdAxisPanel, kIdControlPanel and kIdTraceMap, while the View menu
    // uses their "View" counterparts. These are separate actions, each needing its own command
    // entry.
    button(kIdAxisPanel, ToolIcon(nullptr, "axis"));
    button(kIdDataCursor, ToolIcon(nullptr, "cursor"));
    m_toolBar->addSeparator();
    button(kIdStart, ToolIcon("media-playback-start", "start"));
    button(kIdStop, ToolIcon("media-playback-stop", "stop"));
    m_toolBar->addSeparator();
    button(kIdControlPanel, ToolIcon(nullptr, "control-panel"));
    button(kIdTraceMap, ToolIcon(nullptr, "trace-map"));
    m_toolBar->addSeparator();
    button(kIdTTTRMode, ToolIcon(nullptr, "tttr"));
    button(kIdTTTRCorrelation, ToolIcon(nullptr, "tttr-corr"));
    m_toolBar->addSeparator();
    button(kIdMonochromator, ToolIcon(nullptr, "mono"));
    m_toolBar->addSeparator();
    button(kIdGeneralSettings, ToolIcon("preferences-system", "settings"));
    m_toolBar->addSeparator();

    // The last slot carries the device label instead of a button.
    m_deviceLabel = new QLabel(QStringLiteral("File Viewing Mode"));
    m_deviceLabel->setObjectName(QLatin1String(names::kDeviceLabel));
    m_deviceLabel->setAlignment(Qt::AlignCenter);
    // The fixed width keeps the toolbar's layout steady when SetDeviceLabel changes the text.
    m_deviceLabel->setFixedWidth(300);
    m_toolBar->addWidget(m_deviceLabel);
    return true;
}

bool CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QLatin1String(names::kStatusBar));
    const QFontMetrics fm(bar->font());
    m_statePane = new QLabel(QStringLiteral("READY"));
    m_statePane->setObjectName(QLatin1String(names::kStatePane));
    // Sizes the pane for READY between 34 and 35 blanks, 74 characters in the bar's font; longer
    // texts can still widen it, as this is only a minimum.
    const QString stateWidth =
        QString(34, QLatin1Char(' ')) + QStringLiteral("READY") + QString(35, QLatin1Char(' '));
    m_statePane->setMinimumWidth(fm.horizontalAdvance(stateWidth));
    m_statePane->setFrameShape(QFrame::Panel);
    m_statePane->setFrameShadow(QFrame::Sunken);

    m_warningsIcon = new CStatusBarStatic(0xE707, names::kWarningsPane);
    m_warningsIcon->setFixedWidth(fm.horizontalAdvance(QStringLiteral("\"___\"")) + 4);
    m_warningsIcon->setFont(bar->font());
    m_warningsIcon->setToolTip(QStringLiteral("Warnings"));
    connect(m_warningsIcon, &CStatusBarStatic::clicked, this, &CMainFrame::OnPaneIconClicked);

    // The keyboard lock panes stay empty: the desktop does not tell their state.
    m_capsPane = new QLabel;
    m_capsPane->setObjectName(QLatin1String(names::kCapsPane));
    m_capsPane->setMinimumWidth(fm.horizontalAdvance(QStringLiteral(" CAP ")));
    m_numPane = new QLabel;
    m_numPane->setObjectName(QLatin1String(names::kNumPane));
    m_numPane->setMinimumWidth(fm.horizontalAdvance(QStringLiteral(" NUM ")));
    // Permanent widgets sit at the right and are not covered by temporary messages, so the
    // commands' status tips leave the state readable.
    bar->addPermanentWidget(m_statePane);
    bar->addPermanentWidget(m_warningsIcon);
    bar->addPermanentWidget(m_capsPane);
    bar->addPermanentWidget(m_numPane);
    return true;
}

void CMainFrame::SetDeviceLabel(const QString& text)
{
    if (m_deviceLabel) m_deviceLabel->setText(text);
}

void CMainFrame::SetPaneIcon(const QString& text)
{
    // The view exists before the status bar is built, so a call may come before there is an icon.
    if (!m_warningsIcon) return;
    if (!text.isEmpty())
        m_warningsIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    else
        m_warningsIcon->clear();
    // Kept for OnPaneIconClicked, which shows this text; an empty one makes clicks on the cleared
    // icon do nothing.
    m_strWarnings = text;
}

void CMainFrame::OnPaneIconClicked()
{
    if (m_strWarnings.isEmpty() || !m_app) return;
    m_app->MessageBoxWithHelp(this, m_strWarnings, kOkExclamation, 0x1E707);
}

void CMainFrame::SetStatusText(const QString& text)
{
    if (!m_statePane) return;
    m_statePane->setText(text);
    // Painted now: the caller may keep the event loop busy for a while.
    if (statusBar()->isVisible()) statusBar()->repaint();
}

void CMainFrame::OnViewToolbar()
{
    // The frame keeps its own flag because isVisible() is also false while the window itself is
    // hidden.
    m_bToolbarShown = !m_bToolbarShown;
    m_toolBar->setVisible(m_bToolbarShown);
    m_actions[kIdViewToolbar]->setChecked(m_bToolbarShown);
}

void CMainFrame::OnViewStatusBar()
{
    m_bStatusBarShown = !m_bStatusBarShown;
    statusBar()->setVisible(m_bStatusBarShown);
    m_actions[kIdViewStatusBar]->setChecked(m_bStatusBarShown);
    if (m_view) m_view->OnUpdate(nullptr);
}

QAction* CMainFrame::Action(int id) const
{
    // find() leaves the map alone for an unknown id, where operator[] would add a null action that
    // OnIdleUpdate then dereferences.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::OnCommand(int id)
{
    m_commands.Run(id);
    // Refreshes at once, since the command may have changed which others are allowed.
    OnIdleUpdate();
}

void CMainFrame::OnIdleUpdate()
{
    for (auto& [id, action] : m_actions)
        action->setEnabled(m_commands.IsEnabled(id));
    if (m_view && m_statePane) {
        const QString state = m_view->StateText();
        // An empty state leaves the pane as it is, and comparing first avoids setting the same
        // text again at every idle pass.
        if (!state.isEmpty() && m_statePane->text() != state) m_statePane->setText(state);
        m_view->OnUpdateStatusReady();
    }
}

void CMainFrame::ShowMessage(const QString& text, int style, unsigned help)
{
    if (m_app)
        m_app->MessageBoxWithHelp(this, text, style, help);
    else
        vdcore::Ui().MessageBox(text.toStdString(), style & 0xF, style & 0xF0, help);
}

// Works in three steps: end a running measurement, store the settings, then settle unsaved data.
// The user can refuse at the first or the last step, and a refusal at the last one does not undo
// the earlier two. An unattended program is asked nothing; it reports to stderr and closes. A
// failed settings write is reported but does not hold up closing.
bool CMainFrame::OnClose()
{
    CValdorixView* view = m_view;
    if (view && view->m_bRunning) {
        if (m_app && m_app->Unattended()) {
            std::fprintf(stderr, "Valdorix: the running measurement was stopped.\n");
        } else if (!CValdorixView::AskStopMeasurement()) {
            return false;
        }
        // Ended now, not at a next tick that a closing program never gets: the
        // curve is finished and the board stopped before the save prompt.
        view->EndMeasurementNow(kStopByUser);
    }
    if (m_doc) {
        // The panel flags must be read while the tool windows are still up; closeEvent calls
        // CloseAll only after OnClose has returned true.
        CHistogram& h = m_doc->m_Histogram;
        // The panels open now reopen at the next start.
        h.m_Reg.nCPanOpen = m_tools.IsOpen(names::kControlPanel) ? 1 : 0;
        h.m_Reg.nAxisPanOpen = m_tools.IsOpen(names::kAxisPanel) ? 1 : 0;
        if (!h.SaveSettings())
            ShowMessage(QStringLiteral("Error writing to INI-File/Registry."), kOkExclamation);
        if (m_app && m_app->Unattended()) {
            if (m_doc->IsModified())
                std::fprintf(stderr, "Valdorix: the unsaved data of \"%s\" was dropped.\n",
                             m_doc->GetTitle().c_str());
        } else if (!m_doc->SaveModified()) {
            return false;
        }
    }
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (OnClose()) {
        // Tool windows and timers are touched only once closing is settled, so a refused close
        // does not take them away. The timers are stopped so that no tick reaches the view of a
        // closed window.
        m_tools.CloseAll();
        if (m_view) {
            m_view->KillTimer(kMeasureTimer);
            m_view->KillTimer(kRateTimer);
        }
        event->accept();
    } else {
        event->ignore();
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags carrying URLs are accepted; whether one is a local file is checked later, in
    // OpenDroppedFiles.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    // The save question and the load come after the drop returned, so the
    // program the file was dragged from is not held while the user answers.
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // The lambda holds its own copy of the list, because the event and its mime data are gone by
    // the time it runs.
    QMetaObject::invokeMethod(
        this, [this, urls] { OpenDroppedFiles(urls); }, Qt::QueuedConnection);
}

void CMainFrame::OpenDroppedFiles(const QList<QUrl>& urls)
{
    if (!m_app) return;
    // One document at a time: the first local file dropped opens.
    for (const QUrl& u : urls) {
        if (!u.isLocalFile()) continue;
        activateWindow();
        m_app->OpenDocumentFile(u.toLocalFile());
        break;
    }
}

void CMainFrame::PostUsbRemoval(int unit)
{
    // One notice per removal: the failing requests that follow add nothing.
    if (m_removalPosted.exchange(true)) return;
    // Removal of some other unit is posted with a null notification, which OnDeviceChange ignores.
    void* notification = (unit == m_usbUnit) ? m_hDevNotify : nullptr;
    // The queued call runs on the frame's thread, whichever thread reported the removal, and Qt
    // discards it if the frame is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, notification] {
            // Cleared before handling, so a later removal can be posted again; once the open
            // unit's own removal was handled, m_usbRemoved turns repeats away.
            m_removalPosted = false;
            OnDeviceChange(kDbtDeviceRemoveComplete, kDbtDevtypHandle, notification);
        },
        Qt::QueuedConnection);
}

// Acts only on the handle that WatchRemoval stored, and only once; anything else is acknowledged
// with true and dropped. It must run on the GUI thread, as it stops timers and shows a message.
bool CMainFrame::OnDeviceChange(unsigned event, unsigned devType, void* notification)
{
    CValdorixView* view = m_view;
    if (!view || event != kDbtDeviceRemoveComplete || devType != kDbtDevtypHandle || !notification ||
        notification != m_hDevNotify || m_usbRemoved)
        return true;
    // Said once: requests failing after this (a run's reader still stopping) add nothing.
    m_usbRemoved = true;
    // Timers stop first so that no tick asks the lost device for data. Clearing m_bRunning keeps
    // OnClose from trying to end a measurement on it. The message comes last, because events can
    // be handled while it waits for the user, and by then the device is already closed.
    view->KillTimer(kRateTimer);
    view->KillTimer(kMeasureTimer);
    view->m_bRunning = false;
    view->EndTresAfterDeviceLoss();
    if (m_app && m_app->Device()) m_app->Device()->Close();
    ShowMessage(
        QStringLiteral("The Valdorix USB device was disconnected or turned off.\nYou should never disconnect "
                       "or power off your Valdorix \nwhile the software is using it. Data may be lost. \nYou "
                       "will need to restart the software."),
        kOkExclamation);
    return true;
}

bool CMainFrame::StoppedBySuspend()
{
    // Set when a suspend stops a run and cleared after the wake-up message or by
    // ResetStoppedBySuspend. It is one flag for the whole program, not one per frame.
    return g_bStoppedBySuspend;
}
void CMainFrame::ResetStoppedBySuspend()
{
    g_bStoppedBySuspend = false;
}

// A suspend query is refused with false; the other events return true. If the system sleeps
// anyway, the suspend event stops the runs and sets g_bStoppedBySuspend, and the resume event uses
// that flag to decide whether to tell the user.
bool CMainFrame::OnPowerBroadcast(int event)
{
    CValdorixView* view = m_view;
    if (!view) return true;
    switch (event) {
    case kPowerQuerySuspend:
        // A minimised window is restored when a suspend query arrives, before the refusal is
        // returned.
        if (isMinimized()) showNormal();
        return false;
    case kPowerSuspend:
        if (view->m_bRunning) {
            g_bStoppedBySuspend = true;
            // The curves being measured say why they ended: power down, not the user.
            view->StopMeasurementWithReason(kStopPowerDown);
        }
        // The TTTR session is checked apart from the view's m_bRunning, so either kind of run sets
        // the flag and ends with the same power-down reason.
        if (vdcore::TTTRSession* run = m_app ? m_app->TTTR() : nullptr; run && run->Active()) {
            g_bStoppedBySuspend = true;
            run->RequestStop(kStopPowerDown);
        }
        return true;
    case kPowerResumeSuspend:
        // Needs both an open device and a run stopped by the sleep. The flag is cleared after the
        // message, so one sleep is reported here once; with no device it stays set.
        if (g_nDevIdx >= 0 && g_bStoppedBySuspend) {
            ShowMessage(QStringLiteral(
                            "The computer was unexpectedly put to sleep.\n\nYou should not put the computer "
                            "to sleep while the Valdorix software is running a measurement. \n\nThe "
                            "measurement was stopped but you may be able to continue normally. If the "
                            "software hangs you will need to restart."),
                        kOkExclamation);
            g_bStoppedBySuspend = false;
        }
        return true;
    case kPowerResumeAutomatic:
        // Depends on the open device alone, whether or not a measurement was running when the
        // computer went to sleep.
        if (g_nDevIdx >= 0)
            ShowMessage(QStringLiteral(
                            "The computer was unexpectedly put to sleep.\nYou should not put the computer to "
                            "sleep while the Valdorix software is running with an active device. Data may "
                            "be lost. \nYou will need to restart the software to re-open the device."),
                        kOkExclamation);
        return true;
    default:
        return true;
    }
}

} // namespace vdui
