/*
 * Brings the program up and down around one document, its board and one main frame, and serves the
 * application-wide commands. InitInstance builds in dependency order: settings identity, command
 * line, UI host, document, the device objects that work on the document's histogram, then the
 * frame. ExitInstance takes these apart and also cleans up after a start-up that stopped midway.
 * Once running, a timer drives OnIdle, which refreshes the frame and announces the first
 * activation. Open and New pass through ReadyToReplaceDocument before the data changes, and help
 * or web requests fall back to a message box when no browser opens.
 */
#include "CValdorixApp.h"

#include "AppTexts.h"
#include "CMainFrame.h"
#include "ProgramUiHost.h"
#include "AboutDlg.h"
#include "CPosDialog.h"
#include "CUpdateCheckDlg.h"
#include "services.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"
#include "vdcore/tttr_session.h"
#include "CValdorixView.h"
#include "Splash.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace vdui
{

namespace
{
CValdorixApp* g_app = nullptr;
// Help context of the main window; OnHelp uses it whenever no dialog with its own template id is
// active.
constexpr unsigned kFrameHelpContext = kHelpContextBase + 128;

// The open-file filter, in the dialog's own form.
const char* const kOpenFilter = "Veltrix Histogram Data Files (*.vhu);;Veltrix TTTR Mode Data Files (*.vtu);;"
                                "Legacy Valdorix 470 Data Files (*.vdi *.vk3);;"
                                "All Loadable Files (*.vhu *.vtu *.vdi *.vk3)";
} // namespace

CValdorixApp::CValdorixApp()
{
    g_app = this;
}

CValdorixApp::~CValdorixApp()
{
    // Harmless after an explicit ExitInstance: each object is tested or already reset, and the
    // recent files are saved only while a document exists.
    ExitInstance();
    if (g_app == this) g_app = nullptr;
}

CValdorixApp* CValdorixApp::Instance()
{
    return g_app;
}

bool CValdorixApp::InitInstance(const QStringList& arguments, const QString& programPath)
{
    m_arguments = arguments;
    // Settings live in the user's "Veltrix" folder under the profile "Valdorix470".
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Valdorix470"));
    m_recent.Load();

    m_splash = new CSplashWnd;
    m_splash->SetBitmapResource(210);
    m_splash->ShowNow();

    // The wanted serial must be known before the document opens a device.
    m_cmdInfo = CDeviceCommandLineInfo();
    // Parsing needs the fresh object assigned above, because ParseParam keeps the first file name
    // it finds and would hold on to an earlier one.
    m_cmdInfo.Parse(arguments);
    g_strWantedSerial = m_cmdInfo.m_strWantedSerial.toStdString();

    m_host = std::make_unique<ProgramUiHost>(this);
    // The host is registered before the document is constructed, so the core already has it while
    // the board is being opened.
    vdcore::SetUiHost(m_host.get());
    // The handler reads m_frame at the time of the event; before the frame exists, or after it is
    // gone, the answer is true.
    Svc().power->SetHandler([this](int event) { return m_frame ? m_frame->OnPowerBroadcast(event) : true; });

    // The document opens and initialises the board and loads the settings.
    QElapsedTimer boardTime;
    boardTime.start();
    m_doc = std::make_unique<CValdorixDoc>();
    // Both objects are built on the histogram inside the document, so they must be destroyed
    // before m_doc; ExitInstance keeps that order.
    m_device = std::make_unique<vdcore::HistogramDeviceStatus>(m_doc->m_Histogram);
    m_tttr = std::make_unique<vdcore::TTTRSession>(m_doc->m_Histogram);
    // Nanoseconds to milliseconds with the fraction kept: 2,500,000 ns gives 2.5.
    m_boardMs = static_cast<double>(boardTime.nsecsElapsed()) / 1e6;
    if (m_splash) m_splash->Refresh();

    const RegistrySettings& reg = m_doc->m_Histogram.m_Reg;
    m_nSavedX = reg.nWindowX1;
    m_nSavedY = reg.nWindowY1;
    m_nSavedW = reg.nWindowX2;
    m_nSavedH = reg.nWindowY2;
    m_frame = new CMainFrame(this, m_doc.get());
    // A false return leaves the objects built so far in place; ExitInstance, at the latest from
    // the destructor, releases them.
    if (!m_frame->OnCreate()) return false;
    if (m_splash) m_splash->Refresh();

    // The first reset programs the board; a file named on the command line is read
    // instead (one that does not load leaves a new document, which resets the board).
    if (!m_cmdInfo.m_strFileName.isEmpty()) {
        LoadDocumentFile(m_cmdInfo.m_strFileName);
    } else {
        // Restarted so that the time spent creating the frame is not counted as board time.
        boardTime.restart();
        if (!m_doc->OnNewDocument()) return false;
        m_boardMs += static_cast<double>(boardTime.nsecsElapsed()) / 1e6;
    }
    // The view gets its first update only now, when the document holds either a loaded file or
    // new, empty data.
    m_frame->GetActiveView()->OnInitialUpdate();
    m_frame->OnIdleUpdate();
    if (m_bNoSavedPlacement) m_frame->adjustSize();
    m_frame->show();

    m_frame->setAcceptDrops(true);
    HideSplash();

    m_help.ResetHelpWindow();
    m_help.SetHelpPath(HelpRouter::HelpPathFor(programPath));
    ComposeTexts();
    ScheduleIdle();
    return true;
}

// Starts the repeating idle pass. The timer is created once and owned by this object; the extra
// zero-delay shot runs the first pass as soon as the event loop turns, not 100 ms later.
void CValdorixApp::ScheduleIdle()
{
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(this);
        m_idleTimer->setInterval(100);
        connect(m_idleTimer, &QTimer::timeout, this, [this] { OnIdle(0); });
    }
    m_idleTimer->start();
    QTimer::singleShot(0, this, [this] { OnIdle(0); });
}

void CValdorixApp::HideSplash()
{
    if (!m_splash) return;
    // The splash is told to accept closing before close() is called. Clearing m_splash afterwards
    // makes the other splash checks skip it while deleteLater waits for the event loop.
    m_splash->AllowClose();
    m_splash->close();
    m_splash->deleteLater();
    m_splash = nullptr;
}

// Order matters here: idle passes and power events stop first, then the frame goes while the
// document it was given still exists, then the objects working on the histogram, then the
// document, and the UI host last.
void CValdorixApp::ExitInstance()
{
    if (m_idleTimer) m_idleTimer->stop();
    Svc().power->SetHandler({});
    if (m_frame) {
        // The member is cleared before the delete, so anything that calls back while the frame is
        // being destroyed finds no frame.
        CMainFrame* f = m_frame;
        m_frame = nullptr;
        delete f;
    }
    // A time-tagged run still running ends before its data model goes.
    m_tttr.reset();
    m_device.reset();
    if (m_doc) {
        m_recent.Save();
        m_doc.reset();
    }
    if (m_host) {
        // The core lets go of the host before it is destroyed, and only after the document has
        // gone, so the document's destructor still has a host.
        vdcore::SetUiHost(nullptr);
        m_host.reset();
    }
    // Still set only when start-up ended before HideSplash. It is deleted directly, since no
    // further event loop pass can be counted on.
    if (m_splash) {
        delete m_splash;
        m_splash = nullptr;
    }
}

bool CValdorixApp::Started() const
{
    return m_bFirstDone;
}

double CValdorixApp::BoardSetupMs() const
{
    // Calibration is timed by the view, so it is added on request: 120 ms here and 30 ms in the
    // view give 150.
    const CValdorixView* view = m_frame ? m_frame->GetActiveView() : nullptr;
    return m_boardMs + (view ? view->m_calibrateMs : 0.0);
}

// One pass, run by the timer about every 100 ms. The title is rebuilt each time, so a changed
// document name shows without a notification; both exits return false, asking for no further idle
// work.
bool CValdorixApp::OnIdle(int)
{
    if (!m_frame) return false;
    m_frame->OnIdleUpdate();
    if (m_doc)
        m_frame->setWindowTitle(QString::fromStdString(m_doc->GetTitle()) + QStringLiteral(" - Valdorix"));
    CValdorixView* view = m_frame->GetActiveView();
    if (view) view->ActivateFirstTime();
    if (!m_bFirstDone && view && view->FirstActivationDone()) {
        // Set before the signal, so a slot that asks Started() gets true and a nested idle pass
        // does not emit it again.
        m_bFirstDone = true;
        emit FirstActivationDone();
    }
    return false;
}

void CValdorixApp::ComposeTexts()
{
    m_strVersion = ComposeVersionText();
    m_strHardware = ComposeHardwareText(m_device ? m_device->Identity() : vdcore::DeviceIdentity());
    // Success is recognised by the exact sentence, so this literal must stay identical to the one
    // ComposeHardwareText returns when it finds no board.
    const bool hardwareOk = m_strHardware != "Valdorix hardware is not accessible.";
    m_strAbout = ComposeAboutText(m_strVersion, m_strHardware, hardwareOk);
}

std::string CValdorixApp::SupportText() const
{
    // The system facts are read anew on each call, while the About text stays as composed at
    // start-up.
    return ComposeSupportText(m_strAbout, ReadSystemFacts(m_device && m_device->UsbBridged()));
}

void CValdorixApp::SayNoBrowser(const QString& where, bool help)
{
    const QString text = help ? QStringLiteral("No web browser could show the help.\nThe help page is\n%1")
                              : QStringLiteral("No web browser could open the page.\nIts address is\n%1");
    MessageBoxWithHelp(m_frame, text.arg(where), int(vdcore::kMsgOk) | int(vdcore::kMsgIconExclamation), 0);
}

void CValdorixApp::OpenAddress(const char* url)
{
    const QUrl address(QString::fromLatin1(url));
    if (!Svc().urls->Open(address)) SayNoBrowser(address.toString(), false);
}

void CValdorixApp::WinHelp(unsigned data, unsigned command)
{
    if (!m_help.WinHelp(data, command)) SayNoBrowser(m_help.HelpPath(), true);
}

void CValdorixApp::OnHelpSearch()
{
    if (!m_help.HelpSearch()) SayNoBrowser(m_help.HelpPath(), true);
}

void CValdorixApp::OnHelp()
{
    unsigned context = kFrameHelpContext;
    QWidget* w = QApplication::activeModalWidget();
    // A modal dialog comes first, then the active window. With neither, the cast yields null and
    // the frame's context stays; a CPosDialog with template id 130 gives kHelpContextBase + 130.
    if (!w) w = QApplication::activeWindow();
    if (auto* d = qobject_cast<CPosDialog*>(w); d && d->TemplateId() > 0)
        context = kHelpContextBase + static_cast<unsigned>(d->TemplateId());
    WinHelp(context, kHelpContext);
}

int CValdorixApp::MessageBoxWithHelp(QWidget* owner, const QString& text, int buttonsAndIcon,
                                     unsigned helpContext)
{
    // The low four bits select the buttons and the next four the icon: 0x34 splits into 0x4 and
    // 0x30.
    const int buttons = buttonsAndIcon & 0xF;
    if (m_bUnattended) {
        // Nobody is there to answer: the text goes to stderr, the answer is "no".
        std::fprintf(stderr, "Valdorix: %s\n", text.toLocal8Bit().constData());
        switch (buttons) {
        case vdcore::kMsgYesNo:
        case vdcore::kMsgYesNoCancel:
            return vdcore::kIdNo;
        case vdcore::kMsgOkCancel:
            return vdcore::kIdCancel;
        default:
            return vdcore::kIdOk;
        }
    }
    // A start-up message is never hidden behind the splash.
    if (m_splash) m_splash->hide();
    MessageRequest r;
    r.owner = owner;
    r.caption = QStringLiteral("Valdorix470");
    r.text = text;
    r.buttons = buttons;
    r.icon = buttonsAndIcon & 0xF0;
    r.helpContext = helpContext;
    return Svc().messages->Show(r, [this, helpContext] { WinHelp(helpContext, kHelpContext); });
}

void CValdorixApp::OnAppAbout()
{
    CAboutDlg dlg(this, m_frame);
    // The dialog lives on the stack, so Run must be finished with it when it returns; the other
    // dialogs here follow the same pattern.
    Svc().dialogs->Run(dlg);
}

void CValdorixApp::OnVisitWebsite(QWidget*)
{
    OpenAddress(kWebsiteUrl);
}

void CValdorixApp::OnVisitUserForum(QWidget*)
{
    OpenAddress(kUserForumUrl);
}

void CValdorixApp::OnOpenSupportPage(QWidget*)
{
    OpenAddress(kSupportUrl);
}

void CValdorixApp::OnRequestSupport()
{
    CSupportInfoDlg dlg(this, QString::fromStdString(SupportText()), m_frame);
    Svc().dialogs->Run(dlg);
}

void CValdorixApp::OnCheckForUpdates()
{
    const vdcore::DeviceIdentity id = m_device ? m_device->Identity() : vdcore::DeviceIdentity();
    // Seven zeros stand in when there is no device or its serial could not be read.
    const QString serial = id.serialOk ? QString::fromStdString(id.serial) : QStringLiteral("0000000");
    // The wait cursor covers only the dialog's construction and is restored before the user can
    // work in it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CUpdateCheckDlg dlg(QStringLiteral("VD470"), serial, QString::fromStdString(ProgramFileVersion()), m_frame);
    QApplication::restoreOverrideCursor();
    Svc().dialogs->Run(dlg);
}

bool CValdorixApp::ReadyToReplaceDocument()
{
    // A running measurement ends into its own data before the data set is replaced.
    if (m_frame && m_frame->GetActiveView()) m_frame->GetActiveView()->EndMeasurementBeforeReplace();
    // False without a document too, which lets callers use m_doc unchecked after a true result.
    return m_doc && m_doc->SaveModified();
}

// Asks nothing about unsaved data, so callers other than start-up go through
// ReadyToReplaceDocument first.
bool CValdorixApp::LoadDocumentFile(const QString& path)
{
    if (!m_doc) return false;
    const bool ok = m_doc->OpenDocumentFile(path.toStdString());
    if (!ok) {
        // Looked up by absolute path: "run.vhu" opened from /data is searched as "/data/run.vhu".
        // A file that was not listed gives -1 and removes nothing.
        const int i = m_recent.Files().indexOf(QFileInfo(path).absoluteFilePath());
        if (i >= 0) m_recent.Remove(i);
    }
    if (m_frame) {
        m_frame->UpdateRecentFileMenu();
        if (CValdorixView* v = m_frame->GetActiveView()) v->OnUpdate(nullptr);
    }
    return ok;
}

bool CValdorixApp::OpenDocumentFile(const QString& path)
{
    return ReadyToReplaceDocument() && LoadDocumentFile(path);
}

void CValdorixApp::OnFileOpen()
{
    // Asked before the dialog appears, so a measurement has already ended even if the user then
    // cancels the file choice.
    if (!ReadyToReplaceDocument()) return;
    const QString path = Svc().files->OpenFileName(m_frame, DataFolder(), QString::fromLatin1(kOpenFilter));
    if (!path.isEmpty()) LoadDocumentFile(path);
}

QString CValdorixApp::DataFolder() const
{
    // A folder that does not exist would reach the dialog as a file name to fill in.
    const QString folder = m_doc ? QString::fromStdString(m_doc->m_Histogram.m_Reg.strLastPath) : QString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString CValdorixApp::DocumentFolder() const
{
    const QString path = m_doc ? QString::fromStdString(m_doc->GetPathName()) : QString();
    // "/data/run1.vhu" gives "/data"; an empty path means the document is untitled.
    return path.isEmpty() ? DataFolder() : QFileInfo(path).absolutePath();
}

void CValdorixApp::OnFileNew()
{
    if (!ReadyToReplaceDocument()) return;
    m_doc->OnNewDocument();
    if (m_frame && m_frame->GetActiveView()) m_frame->GetActiveView()->OnUpdate(nullptr);
}

} // namespace vdui
