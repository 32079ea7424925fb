#pragma once
// The program's single top-level window: menu, toolbar with the device label,
// status bar with the state pane and the warnings icon, and the handling of
// closing, USB removal, sleep and wake.
#include "CValdorixView.h"
#include "CommandTable.h"
#include "ToolWindowSet.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

class CValdorixDoc;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace vdui
{

class CStatusBarStatic;
class CValdorixApp;

// Device-change events of the removal notice.
constexpr unsigned kDbtDeviceRemoveComplete = 0x8004;
constexpr unsigned kDbtDevtypHandle = 6;

class CMainFrame : public QMainWindow, public ViewFrame
{
    Q_OBJECT
  public:
    CMainFrame(CValdorixApp* app, CValdorixDoc* doc);
    ~CMainFrame() override;

    // Builds toolbar, status bar, device label and the view; registers for the
    // removal of an open USB unit. False when a bar could not be built.
    bool OnCreate();

    CValdorixView* GetActiveView() const { return m_view; }
    CValdorixDoc* GetDocument() const { return m_doc; }

    void SetDeviceLabel(const QString& text) override;
    QLabel* DeviceLabel() const { return m_deviceLabel; }
    QLabel* StatePane() const { return m_statePane; }
    CStatusBarStatic* WarningsIcon() const { return m_warningsIcon; }

    // Shows the warnings icon when text is not empty, else removes it.
    void SetPaneIcon(const QString& text) override;
    const QString& WarningsText() const { return m_strWarnings; }
    void OnPaneIconClicked();

    // The state pane, repainted at once.
    void SetStatusText(const QString& text);

    void OnViewToolbar();
    void OnViewStatusBar();
    bool ToolbarShown() const { return m_bToolbarShown; }
    bool StatusBarShown() const { return m_bStatusBarShown; }

    // Answers as the system expects (true, or false to refuse a suspend query).
    bool OnDeviceChange(unsigned event, unsigned devType, void* notification);
    bool OnPowerBroadcast(int event);
    void* DeviceNotification() const { return m_hDevNotify; }
    // The library's removal callback, from any thread: posts to the window's thread.
    void PostUsbRemoval(int unit);
    // What the frame hands the library as its removal callback.
    static void UsbRemovedCallback(void* window, int unit);

    // Closing as the close button does; false when the user kept the program open.
    bool OnClose();

    // Files dropped on the window: the first local one opens (a drop calls this
    // once the drop event returned).
    void OpenDroppedFiles(const QList<QUrl>& urls);

    // Menu and toolbar enabling and the state pane, at idle time.
    void OnIdleUpdate() override;
    QAction* Action(int id) const;
    void OnCommand(int id);
    const CommandTable& Commands() const { return m_commands; }
    // The open tool windows.
    ToolWindowSet& Tools() { return m_tools; }
    ToolWindowSet* ToolWindows() override { return &m_tools; }
    void UpdateRecentFileMenu();

    // The main window's own rectangle in its normal (not minimised or maximised) state.
    QRect NormalRect() const;

    static bool StoppedBySuspend();
    static void ResetStoppedBySuspend();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void PreCreateWindow();
    void BuildCommands();
    void BuildMenus();
    bool BuildToolBar();
    bool BuildStatusBar();
    void ShowMessage(const QString& text, int style, unsigned help = 0);

    CValdorixApp* m_app;
    CValdorixDoc* m_doc;
    CValdorixView* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QLabel* m_statePane = nullptr;
    CStatusBarStatic* m_warningsIcon = nullptr;
    QLabel* m_capsPane = nullptr;
    QLabel* m_numPane = nullptr;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentAnchor = nullptr;
    std::vector<QAction*> m_recentActions;
    CommandTable m_commands;
    ToolWindowSet m_tools;
    std::map<int, QAction*> m_actions;
    QString m_strWarnings;
    bool m_bToolbarShown = true;
    bool m_bStatusBarShown = true;
    void* m_hDevNotify = nullptr;
    int m_usbUnit = -1;
    std::atomic<bool> m_removalPosted{false};
    bool m_usbRemoved = false; // the open unit's removal was handled (GUI thread only)
};

} // namespace vdui
