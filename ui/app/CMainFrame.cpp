#include "CMainFrame.h"

#include "CValdorixApp.h"
#include "services.h"
#include "vd470_program.h"
#include "vd470lib.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"
#include "view/CValdorixView.h"
#include "widgets/StatusBarPanes.h"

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

namespace vdui
{

namespace
{

// Frames alive, so that a removal callback from a library thread never reaches a destroyed one.
std::mutex g_framesLock;
std::set<CMainFrame*> g_frames;

// The sleep that stopped a measurement, until the wake-up message was shown.
bool g_bStoppedBySuspend = false;

enum : int {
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
    kIdDeviceLabelSlot = 0x802D,
};

constexpr int kOkExclamation = int(vdcore::kMsgOk) | int(vdcore::kMsgIconExclamation);

// A small toolbar picture for commands without a standard one.
QIcon GlyphIcon(const QString& glyph)
{
    QPixmap pm(16, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f = p.font();
    f.setPixelSize(glyph.size() > 1 ? 9 : 12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0, 0, 128));
    p.drawText(pm.rect(), Qt::AlignCenter, glyph);
    return QIcon(pm);
}

} // namespace

void CMainFrame::UsbRemovedCallback(void* window, int unit)
{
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
    return (isMaximized() || isMinimized() || isFullScreen()) ? normalGeometry() : geometry();
}

bool CMainFrame::OnCreate()
{
    m_view = new CValdorixView(m_doc, this);
    setCentralWidget(m_view);
    BuildCommands();
    BuildMenus();
    if (!BuildToolBar()) return false;
    if (!BuildStatusBar()) return false;
    setAcceptDrops(false);

    if (g_nDevIdx >= 4) {
        m_usbUnit = g_nDevIdx - 4;
        vd470::UsbRegisterRemoval(m_usbUnit, this, &m_hDevNotify, &UsbRemovedCallback);
    }
    return true;
}

void CMainFrame::BuildCommands()
{
    auto add = [this](int id, const char* text, const char* prompt, std::function<void()> run = {},
                      std::function<bool()> enabled = {}) {
        m_commands[id] =
            Command{QString::fromUtf8(text), QString::fromUtf8(prompt), std::move(run), std::move(enabled)};
    };
    CValdorixApp* app = m_app;
    CValdorixDoc* doc = m_doc;
    add(kIdFileNew, "&New", "Create a new document", [app] {
        if (app) app->OnFileNew();
    });
    add(kIdFileOpen, "&Open...", "Open an existing document");
    add(kIdFileSave, "&Save", "Save the active document", [doc] {
        if (doc) doc->OnFileSave();
    });
    add(kIdFileSaveAs, "Save &As...", "Save the active document with a new name");
    add(kIdFileExportAscii, "&Export ASCII", "Export the curves as text", [doc] {
        if (doc) doc->OnFileExportAscii();
    });
    add(kIdFilePrint, "&Print...", "Print the active document");
    add(kIdFilePrintPreview, "Print Pre&view", "Display full pages");
    add(kIdFilePageSetup, "Page Set&up...", "Set up the printed page");
    add(kIdFilePrintSetup, "P&rint Setup...", "Change the printer and printing options");
    add(kIdAppExit, "E&xit", "Quit the application", [this] { close(); });
    add(kIdEditCopy, "&Copy", "Copy the curves to the clipboard");
    add(kIdEditFileComment, "File Comment", "Edit the file title and comment", [doc] {
        if (doc) doc->OnEditFileComment();
    });
    add(kIdViewToolbar, "&Toolbar", "Show or hide the toolbar", [this] { OnViewToolbar(); });
    add(kIdViewStatusBar, "&Status Bar", "Show or hide the status bar", [this] { OnViewStatusBar(); });
    add(kIdControlPanelView, "&Control Panel", "Open the control panel");
    add(kIdControlPanel, "Control Panel", "Open the control panel");
    add(kIdAxisPanelView, "&Axis Panel", "Open the axis panel");
    add(kIdAxisPanel, "Axis Panel", "Open the axis panel");
    add(kIdTraceMapView, "&Trace Mapping", "Map memory blocks to display traces");
    add(kIdTraceMap, "Trace Mapping", "Map memory blocks to display traces");
    add(kIdDataCursor, "&Data Cursor", "Show the data cursor");
    add(kIdGeneralSettings, "&General Settings", "General settings");
    add(kIdStart, "&Start Measurement", "Start the measurement");
    add(kIdStop, "S&top Measurement", "Stop the measurement");
    add(kIdTTTRMode, "TTTR &Mode...", "Time-tagged measurement");
    add(kIdTTTRCorrelation, "TTTR &Correlation...", "Time-tagged measurement with correlation");
    add(kIdMonochromator, "Mo&nochromator / TRES...", "Monochromator / TRES");
    add(kIdHelpFinder, "Help &Topics", "List help topics", [app] {
        if (app) app->OnHelpTopics();
    });
    add(kIdHelpIndex, "Help &Index", "Open the help index", [app] {
        if (app) app->OnHelpIndex();
    });
    add(kIdHelpSearch, "Help &Search", "Open help search", [app] {
        if (app) app->OnHelpSearch();
    });
    add(kIdContextHelp, "Activate &Context Help", "Display help for clicked buttons, menus and windows",
        [] { QWhatsThis::enterWhatsThisMode(); });
    add(kIdHelp, "Help", "Help for the current task", [this] { OnHelp(); });
    add(kIdVisitWebsite, "Visit &Website", "Visit the Veltrix web site", [app, this] {
        if (app) app->OnVisitWebsite(this);
    });
    add(kIdVisitForum, "Visit User &Forum", "Visit the Veltrix user forum", [app, this] {
        if (app) app->OnVisitUserForum(this);
    });
    add(kIdRequestSupport, "Request &Support", "Request support", [app] {
        if (app) app->OnRequestSupport();
    });
    add(
        kIdCheckUpdates, "Check for &Updates", "Check for availability of updates",
        [app] {
            if (app) app->OnCheckForUpdates();
        },
        [app] { return app && app->CanCheckForUpdates(); });
    add(kIdAppAbout, "&About Valdorix...", "Display program information, version number and copyright",
        [app] {
            if (app) app->OnAppAbout();
        });

    for (auto& [id, cmd] : m_commands) {
        auto* a = new QAction(cmd.text, this);
        a->setStatusTip(cmd.prompt);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
        m_actions[id] = a;
    }
    m_actions[kIdViewToolbar]->setCheckable(true);
    m_actions[kIdViewToolbar]->setChecked(true);
    m_actions[kIdViewStatusBar]->setCheckable(true);
    m_actions[kIdViewStatusBar]->setChecked(true);

    // Accelerators.
    auto keys = [this](int id, std::initializer_list<QKeySequence> seq) {
        m_actions[id]->setShortcuts(QList<QKeySequence>(seq));
        m_actions[id]->setShortcutContext(Qt::WindowShortcut);
        addAction(m_actions[id]);
    };
    keys(kIdFileNew, {QKeySequence(Qt::CTRL | Qt::Key_N)});
    keys(kIdFileOpen, {QKeySequence(Qt::CTRL | Qt::Key_O)});
    keys(kIdFileSave, {QKeySequence(Qt::CTRL | Qt::Key_S)});
    keys(kIdFilePrint, {QKeySequence(Qt::CTRL | Qt::Key_P)});
    keys(kIdEditCopy, {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    keys(kIdAxisPanel, {QKeySequence(Qt::ALT | Qt::Key_A)});
    keys(kIdControlPanel, {QKeySequence(Qt::ALT | Qt::Key_C)});
    keys(kIdStart, {QKeySequence(Qt::ALT | Qt::Key_G)});
    keys(kIdStop, {QKeySequence(Qt::ALT | Qt::Key_S)});
    keys(kIdHelp, {QKeySequence(Qt::Key_F1)});
    keys(kIdContextHelp, {QKeySequence(Qt::SHIFT | Qt::Key_F1)});
}

void CMainFrame::BuildMenus()
{
    auto item = [this](QMenu* m, int id) { m->addAction(m_actions.at(id)); };
    QMenuBar* bar = menuBar();
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    for (int id :
         std::initializer_list<int>{kIdFileNew, kIdFileOpen, kIdFileSave, kIdFileSaveAs, kIdFileExportAscii})
        item(m_fileMenu, id);
    m_fileMenu->addSeparator();
    for (int id :
         std::initializer_list<int>{kIdFilePrint, kIdFilePrintPreview, kIdFilePageSetup, kIdFilePrintSetup})
        item(m_fileMenu, id);
    m_recentAnchor = m_fileMenu->addSeparator();
    item(m_fileMenu, kIdAppExit);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    item(edit, kIdEditCopy);
    item(edit, kIdEditFileComment);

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
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = m_app->RecentFiles().Files();
    for (int i = 0; i < files.size(); ++i) {
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), this);
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] { m_app->OpenDocumentFile(path); });
        m_fileMenu->insertAction(m_recentAnchor, a);
        m_recentActions.push_back(a);
    }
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
    m_toolBar->setObjectName(QStringLiteral("0xE800"));
    m_toolBar->setMovable(false);
    m_toolBar->setIconSize(QSize(16, 15));
    QStyle* st = style();
    auto button = [this](int id, const QIcon& icon) {
        QAction* a = m_actions.at(id);
        a->setIcon(icon);
        m_toolBar->addAction(a);
    };
    button(kIdFileNew, st->standardIcon(QStyle::SP_FileIcon));
    button(kIdFileOpen, st->standardIcon(QStyle::SP_DialogOpenButton));
    button(kIdFileSave, st->standardIcon(QStyle::SP_DialogSaveButton));
    m_toolBar->addSeparator();
    button(kIdEditCopy, GlyphIcon(QStringLiteral("Cp")));
    m_toolBar->addSeparator();
    button(kIdFilePrint, GlyphIcon(QStringLiteral("Pr")));
    m_toolBar->addSeparator();
    button(kIdAppAbout, GlyphIcon(QStringLiteral("?")));
    button(kIdContextHelp, st->standardIcon(QStyle::SP_TitleBarContextHelpButton));
    m_toolBar->addSeparator();
    button(kIdAxisPanel, GlyphIcon(QStringLiteral("Ax")));
    button(kIdDataCursor, GlyphIcon(QStringLiteral("+")));
    m_toolBar->addSeparator();
    button(kIdStart, st->standardIcon(QStyle::SP_MediaPlay));
    button(kIdStop, st->standardIcon(QStyle::SP_MediaStop));
    m_toolBar->addSeparator();
    button(kIdControlPanel, GlyphIcon(QStringLiteral("CP")));
    button(kIdTraceMap, GlyphIcon(QStringLiteral("TM")));
    m_toolBar->addSeparator();
    button(kIdTTTRMode, GlyphIcon(QStringLiteral("T")));
    button(kIdTTTRCorrelation, GlyphIcon(QStringLiteral("TC")));
    m_toolBar->addSeparator();
    button(kIdMonochromator, GlyphIcon(QStringLiteral("M")));
    m_toolBar->addSeparator();
    button(kIdGeneralSettings, GlyphIcon(QStringLiteral("GS")));
    m_toolBar->addSeparator();

    // The last slot carries the device label instead of a button.
    m_deviceLabel = new QLabel(QStringLiteral("File Viewing Mode"));
    m_deviceLabel->setObjectName(QStringLiteral("0xFFFF"));
    m_deviceLabel->setAlignment(Qt::AlignCenter);
    m_deviceLabel->setFixedWidth(300);
    m_toolBar->addWidget(m_deviceLabel);
    return true;
}

bool CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("0xE801"));
    const QFontMetrics fm(bar->font());
    m_statePane = new QLabel(QStringLiteral("READY"));
    m_statePane->setObjectName(QStringLiteral("0xE706"));
    const QString stateWidth =
        QString(34, QLatin1Char(' ')) + QStringLiteral("READY") + QString(35, QLatin1Char(' '));
    m_statePane->setMinimumWidth(fm.horizontalAdvance(stateWidth));
    m_statePane->setFrameShape(QFrame::Panel);
    m_statePane->setFrameShadow(QFrame::Sunken);

    m_warningsIcon = new CStatusBarStatic(0xE707);
    m_warningsIcon->setFixedWidth(fm.horizontalAdvance(QStringLiteral("\"___\"")) + 4);
    m_warningsIcon->setFont(bar->font());
    m_warningsIcon->setToolTip(QStringLiteral("Warnings"));
    connect(m_warningsIcon, &CStatusBarStatic::clicked, this, &CMainFrame::OnPaneIconClicked);

    // The keyboard lock panes stay empty: the desktop does not tell their state.
    m_capsPane = new QLabel;
    m_capsPane->setObjectName(QStringLiteral("0xE701"));
    m_capsPane->setMinimumWidth(fm.horizontalAdvance(QStringLiteral(" CAP ")));
    m_numPane = new QLabel;
    m_numPane->setObjectName(QStringLiteral("0xE702"));
    m_numPane->setMinimumWidth(fm.horizontalAdvance(QStringLiteral(" NUM ")));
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
    if (!m_warningsIcon) return;
    if (!text.isEmpty())
        m_warningsIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    else
        m_warningsIcon->clear();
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
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::OnCommand(int id)
{
    if (m_view && m_view->HandlesCommand(id)) {
        m_view->OnCommand(id);
    } else {
        auto it = m_commands.find(id);
        if (it == m_commands.end() || !it->second.run) return;
        if (it->second.enabled && !it->second.enabled()) return;
        it->second.run();
    }
    OnIdleUpdate();
}

void CMainFrame::OnIdleUpdate()
{
    for (auto& [id, action] : m_actions) {
        bool on;
        if (m_view && m_view->HandlesCommand(id)) {
            on = m_view->IsCommandEnabled(id);
        } else {
            const Command& c = m_commands[id];
            on = c.run && (!c.enabled || c.enabled());
        }
        action->setEnabled(on);
    }
    if (m_view && m_statePane) {
        const QString state = m_view->StateText();
        if (!state.isEmpty() && m_statePane->text() != state) m_statePane->setText(state);
    }
}

void CMainFrame::OnHelp()
{
    if (m_app) m_app->OnHelp();
}

void CMainFrame::ShowMessage(const QString& text, int style, unsigned help)
{
    if (m_app)
        m_app->MessageBoxWithHelp(this, text, style, help);
    else
        vdcore::Ui().MessageBox(text.toStdString(), style & 0xF, style & 0xF0, help);
}

bool CMainFrame::OnClose()
{
    CValdorixView* view = m_view;
    if (view && view->m_bRunning) {
        if (m_app && m_app->Unattended()) {
            std::fprintf(stderr, "Valdorix: the running measurement was stopped.\n");
        } else {
            const int answer = vdcore::Ui().MessageBox("Do you want to stop the current measurement?",
                                                       vdcore::kMsgYesNo, vdcore::kMsgIconQuestion);
            if (answer != vdcore::kIdYes) return false;
        }
        // Ended now, not at a next tick that a closing program never gets: the
        // curve is finished and the board stopped before the save prompt.
        view->EndMeasurementNow(kStopByUser);
    }
    if (m_doc) {
        CHistogram& h = m_doc->m_Histogram;
        // The tool windows that reopen at the next start are not part of the program yet.
        h.m_Reg.nCPanOpen = 0;
        h.m_Reg.nAxisPanOpen = 0;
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
        if (m_view) {
            m_view->KillTimer(0);
            m_view->KillTimer(1);
        }
        event->accept();
    } else {
        event->ignore();
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    OpenDroppedFiles(event->mimeData()->urls());
    event->acceptProposedAction();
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
    void* notification = (unit == m_usbUnit) ? m_hDevNotify : nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, notification] {
            m_removalPosted = false;
            OnDeviceChange(kDbtDeviceRemoveComplete, kDbtDevtypHandle, notification);
        },
        Qt::QueuedConnection);
}

bool CMainFrame::OnDeviceChange(unsigned event, unsigned devType, void* notification)
{
    CValdorixView* view = m_view;
    if (!view || event != kDbtDeviceRemoveComplete || devType != kDbtDevtypHandle || !notification ||
        notification != m_hDevNotify)
        return true;
    view->KillTimer(1);
    view->KillTimer(0);
    view->m_bRunning = false;
    if (m_doc) m_doc->m_Histogram.m_bHardwareActive = 0;
    if (g_nDevIdx >= 0) VD470_CloseDevice(g_nDevIdx);
    ShowMessage(
        QStringLiteral("The Valdorix USB device was disconnected or turned off.\nYou should never disconnect "
                       "or power off your Valdorix \nwhile the software is using it. Data may be lost. \nYou "
                       "will need to restart the software."),
        kOkExclamation);
    return true;
}

bool CMainFrame::StoppedBySuspend()
{
    return g_bStoppedBySuspend;
}
void CMainFrame::ResetStoppedBySuspend()
{
    g_bStoppedBySuspend = false;
}

bool CMainFrame::OnPowerBroadcast(int event)
{
    CValdorixView* view = m_view;
    if (!view) return true;
    switch (event) {
    case kPowerQuerySuspend:
        if (isMinimized()) showNormal();
        return false;
    case kPowerSuspend:
        if (view->m_bRunning) {
            g_bStoppedBySuspend = true;
            // The curves being measured say why they ended: power down, not the user.
            view->StopMeasurementWithReason(kStopPowerDown);
        }
        if (m_doc && m_doc->m_Histogram.m_bTTTRRunActive) {
            g_bStoppedBySuspend = true;
            m_doc->m_Histogram.m_nTTTRState = 2;
            m_doc->m_Histogram.m_nStopReason = kStopPowerDown;
        }
        return true;
    case kPowerResumeSuspend:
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
