#pragma once
// The application object: start-up in its fixed order on an existing
// QApplication, the idle hook, help routing, the message box with a Help
// button, the Help menu's identity and support commands, the recent files.
#include "AboutDlg.h"
#include "CommandLine.h"
#include "Help.h"
#include "RecentFiles.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class CValdorixDoc;
namespace vdcore
{
class HistogramDeviceStatus;
class TTTRSession;
} // namespace vdcore
class QTimer;
class QWidget;

namespace vdui
{

class CMainFrame;
class CSplashWnd;
class ProgramUiHost;

// Addresses of the maker's pages.
inline constexpr const char* kWebsiteUrl = "https://www.veltrix.example/";
inline constexpr const char* kUserForumUrl = "https://forum.veltrix.example/";
inline constexpr const char* kSupportUrl = "https://www.veltrix.example/support/";

class CValdorixApp : public QObject, public AboutSource
{
    Q_OBJECT
  public:
    CValdorixApp();
    ~CValdorixApp() override;

    static CValdorixApp* Instance();

    // arguments without the program name; programPath names the program file
    // (help beside it). False when the program cannot start.
    bool InitInstance(const QStringList& arguments, const QString& programPath);
    // Destroys frame, view and document (the device closes), saves the recent files.
    void ExitInstance();

    // Idle processing: true while more idle work is wanted.
    bool OnIdle(int count);

    void WinHelp(unsigned data, unsigned command);
    void OnHelpSearch();
    void OnHelpIndex() { WinHelp(0, kHelpIndex); }
    void OnHelpTopics() { WinHelp(0, kHelpFinder); }
    // F1: the help of the active window.
    void OnHelp();

    // buttonsAndIcon: vdcore::MsgButtons | vdcore::MsgIcon.
    int MessageBoxWithHelp(QWidget* owner, const QString& text, int buttonsAndIcon, unsigned helpContext);

    void OnAppAbout();
    void OnVisitWebsite(QWidget* owner = nullptr) override;
    void OnVisitUserForum(QWidget* owner = nullptr) override;
    void OnRequestSupport() override;
    void OnOpenSupportPage(QWidget* owner = nullptr) override;
    bool CanCheckForUpdates() const override { return true; }
    void OnCheckForUpdates() override;

    // The service tests of the timing hardware (no menu offers them; HardwareTests.cpp):
    // only on an open board while no measurement runs; false when not run.
    bool OpenDeadtimeTest();
    bool OpenMarkerTest();

    // Opens a file as File Open does (recent files, dropped files): a running
    // measurement ends and the save question comes first.
    bool OpenDocumentFile(const QString& path);
    // File Open: the save question, then the file dialog in DataFolder().
    void OnFileOpen();
    // The folder of the file last opened or saved (kept in the settings); the home
    // folder when that folder is gone or was never set.
    QString DataFolder() const;
    // The folder of the document's file; DataFolder() for an untitled document.
    QString DocumentFolder() const;
    void OnFileNew();

    CMainFrame* MainFrame() const { return m_frame; }
    CValdorixDoc* Document() const { return m_doc.get(); }
    // The board's status and the time-tagged run, as the windows reach them.
    vdcore::HistogramDeviceStatus* Device() const { return m_device.get(); }
    vdcore::TTTRSession* TTTR() const { return m_tttr.get(); }
    const CDeviceCommandLineInfo& CommandLineInfo() const { return m_cmdInfo; }
    const QStringList& Arguments() const { return m_arguments; }
    HelpRouter& Help() { return m_help; }
    RecentFileList& RecentFiles() { return m_recent; }

    const std::string& VersionText() const override { return m_strVersion; }
    const std::string& HardwareText() const override { return m_strHardware; }
    const std::string& AboutText() const { return m_strAbout; }
    std::string SupportText() const;

    // Closing without a user (a signal): the stop question is answered yes, the
    // save prompt no, and message boxes go to stderr.
    void SetUnattended(bool on) { m_bUnattended = on; }
    bool Unattended() const { return m_bUnattended; }

    // Splash shown during start-up.
    void HideSplash();
    CSplashWnd* Splash() const { return m_splash; }

    // Saved frame placement (from the Display settings).
    int m_nSavedX = 0, m_nSavedY = 0, m_nSavedW = 0, m_nSavedH = 0;
    bool m_bNoSavedPlacement = true;

    // Time the start-up spent opening, initialising and programming the board (ms).
    double BoardSetupMs() const;

    // True once the first activation of the view has run.
    bool Started() const;

  signals:
    void FirstActivationDone();

  private:
    void ComposeTexts();
    void ScheduleIdle();
    // Without a browser the user learns where the page is: the help page, or the address.
    void SayNoBrowser(const QString& where, bool help);
    void OpenAddress(const char* url);
    // Before the document is replaced: a running measurement ends into its own
    // data, then the save question. False when the user kept the document.
    bool ReadyToReplaceDocument();
    // The one way a file becomes the document (File Open, the recent files, a
    // drop, the command line). A file that does not load leaves a new, untitled
    // document and leaves the recent files.
    bool LoadDocumentFile(const QString& path);

    CDeviceCommandLineInfo m_cmdInfo;
    QStringList m_arguments;
    HelpRouter m_help;
    RecentFileList m_recent{4};
    std::unique_ptr<ProgramUiHost> m_host;
    std::unique_ptr<CValdorixDoc> m_doc;
    std::unique_ptr<vdcore::HistogramDeviceStatus> m_device;
    std::unique_ptr<vdcore::TTTRSession> m_tttr;
    CMainFrame* m_frame = nullptr;
    CSplashWnd* m_splash = nullptr;
    QTimer* m_idleTimer = nullptr;
    std::string m_strVersion, m_strHardware, m_strAbout;
    bool m_bUnattended = false;
    bool m_bFirstDone = false;
    double m_boardMs = 0;
};

} // namespace vdui
