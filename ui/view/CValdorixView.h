#pragma once
// The program's only view: a form with the plot frame, the seven live
// readouts, the file comment line and the input-channel selector. This file
// holds the form and what the main frame, the application and the core's
// display seam call of it; the measurement cycle (MeasurementCycle) runs its ticks.
#include "TraceCursorRules.h"
#include "PrintSwitches.h"
#include "ViewWindows.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class CValdorixDoc;
class QFrame;
namespace vdcore
{
class DeviceStatus;
}
class QGroupBox;
class QLabel;
class QPainter;

namespace vdui
{

class CToolWindow;
class MeasurementCycle;
class SpinButtons;
class TresScanLink;
class TimerService;
class ToolWindowSet;

// What the view asks of the window that holds it.
class ViewFrame
{
  public:
    virtual ~ViewFrame() = default;
    virtual void SetDeviceLabel(const QString& text) = 0;
    // Shows the warnings icon when text is not empty, else removes it.
    virtual void SetPaneIcon(const QString& text) = 0;
    // Menu and toolbar enabling after a change of state.
    virtual void OnIdleUpdate() = 0;
    // The frame's open tool windows (the axis panel is one); null when it keeps none.
    virtual ToolWindowSet* ToolWindows() { return nullptr; }
};

// The view's timers.
enum ViewTimer : int {
    kMeasureTimer = 0, // the measurement tick
    kRateTimer = 1,    // the idle rate display
};

// What the view hands a time-tagged dialog and what the dialog may change.
struct TTTRDialogInput {
    double acquisitionSeconds = 0;
    int measMode = 0;
    QString lastFolder;
};

// The values of the general settings dialog.
struct GeneralSettingsValues {
    int promptOverwrite = 1;
    int grid = 1;
    double displayRateSeconds = 0.1;
    int drawMode = 1;
    int markerEdge[4] = {1, 1, 1, 1};
    int markerEnable[4] = {1, 1, 1, 1};
    int markerHoldoff = 0;
    int warningsMask = -1;
    int deadTimeCode = 0;
};

class CValdorixView : public QWidget
{
    Q_OBJECT
  public:
    CValdorixView(CValdorixDoc* doc, ViewFrame* frame, vdcore::DeviceStatus* device, QWidget* parent = nullptr);
    ~CValdorixView() override;

    CValdorixDoc* GetDocument() const { return m_pDoc; }

    // The framework's steps.
    void OnInitialUpdate();
    // Invalidates the rectangle (view coordinates), or the whole view for null.
    void OnUpdate(const QRect* hint);

    // The application's idle hook: one-time work once the board was set up.
    void ActivateFirstTime();
    bool FirstActivationDone() const
    {
        return m_bLabelDone && m_bCalibrated && m_bCPanDone && m_bAxisPanDone;
    }
    void Calibrate();

    // After the document was reset or loaded.
    void RefreshToolWindows();
    void UpdatePeakReadouts();
    void ApplyTraceMapping();

    // Stops a running histogram measurement; the curves still being measured get
    // the reason (1 by the user, -7 by a suspend). The board stops at the next tick.
    void OnStopMeasurement();
    void StopMeasurementWithReason(int reason);
    // Stops the board and finishes the curves now, for a close that cannot wait for a tick.
    void EndMeasurementNow(int reason);

    // The state pane's text at an idle update; empty while a measurement runs
    // (the running status text stays).
    QString StateText() const;

    void SetCommentLine(const QString& comment);
    void SetPath(const QString& path) { m_strPath = path; }
    const QString& Path() const { return m_strPath; }
    QString CommentLine() const;

    // The white plot frame less 2 pixels on every side, and the area inside the
    // axes (view coordinates).
    QRect FrameRect() const;
    QRect PlotRect() const;
    // Redraws the plot area alone (the tick's redraw).
    void InvalidatePlot();
    // The plot's paint into the plot frame's own coordinates; area is what needs painting.
    void OnDraw(QPainter& dc, const QRect& area);

    // Measurement.
    void OnStartMeasurement();
    // A tick of a view timer: its device steps run as separate events, one after
    // the other; a tick arriving while they run is dropped.
    void OnTimer(int id);
    bool TickPending() const;
    void UpdateRateFields();
    void EnableRateFields(bool on);
    void UpdateWarnings();
    void OnEditCopy();
    // The dialog's OK values applied (the dialog itself plugs in later).
    void ApplyGeneralSettings(const GeneralSettingsValues& v);
    // The steps around a time-tagged dialog; runDialog stands for the modal dialog.
    void RunTTTRDialog(const std::function<void(TTTRDialogInput&)>& runDialog);
    void ReinitAfterTTTR();
    // The steps around the continuous-mode dialogs; runDialogs stands for them.
    void RunContModeDialogs(const std::function<void()>& runDialogs);
    // Before the document is replaced (Open, New, a recent file, a drop): a
    // running measurement ends into the data it belongs to.
    void EndMeasurementBeforeReplace();
    // Before the data is written (Save, Save As, Export): a running measurement
    // ends only when the user agrees to stop it; one stopped and waiting for its
    // last tick ends now. False when the user kept it running.
    bool EndMeasurementBeforeSave();
    // "Do you want to stop the current measurement?": true for Yes.
    static bool AskStopMeasurement();
    void OnDeltaposChannelSpin(int step);
    QString ReadoutText(int i) const;
    bool ReadoutEnabled(int i) const;
    QString ChannelText() const;

    // The view's timers (ViewTimer).
    void StartViewTimer(int id, int intervalMs);
    void KillTimer(int id);
    bool TimerActive(int id) const;
    TimerService& Timers() { return *m_timers; }

    // What the command table asks before it routes a command here.
    bool CanStart() const;
    bool CanStop() const { return m_bRunning; }
    // Copy: not while a measurement runs.
    bool IdleCommandsEnabled() const { return !m_bRunning; }
    void OnFileSaveAs();

    void UpdateChannelLabel();

    bool m_bRunning = false;
    bool m_bTresPhase = false;
    bool m_bWarnings = false;
    QString m_strPath;
    QString m_strResultText;  // the hidden control's text after calibration
    double m_calibrateMs = 0; // time the calibration took

    // The windows of the floors above (axis panel, large digits, general settings),
    // handed over by the frame; double clicks on a readout or an axis strip open them.
    void SetWindows(std::unique_ptr<ViewWindows> windows);
    // Opens the axis panel, or activates the open one.
    void OnAxisPanel();
    // Copies the document's axes into the open axis panel.
    void SyncAxisPanel();
    AxisSettings AxisSettingsFromDocument() const;
    // Opens the large digits of readout i (0..6), or activates the open window.
    void OpenBigDisplay(int i);
    QWidget* BigDisplay(int i) const { return m_bigDisplays.At(i); }
    // The caption of readout i's group, which its large-digit window takes as its title.
    QString ReadoutTitle(int i) const;
    // Runs the general settings dialog; its OK values are applied and saved.
    void OnGeneralSettings();

    // ---- trace mapping and data cursor (ViewTraceCursor.cpp) ----
    // Opens the trace-mapping window, or activates the open one (the command, and the
    // control panel's block indicator).
    void OnTraceMapping();
    void OpenTraceMap() { OnTraceMapping(); }
    CToolWindow* TraceMapWindow() const;
    // The TRES scan shows trace 0 alone at its start (mask 1) and all eight at its end (0xFF).
    void SetTraceShownMask(unsigned mask);
    // The peak readouts of trace i (0..7) as the trace map shows them; empty for a hidden one.
    const PeakTexts& TracePeakTexts(int i) const;
    // The tick's refresh of an open trace map: readouts and mapping.
    void RefreshTraceMap();
    // A running measurement is filling the block.
    bool BlockInUse(int block) const;

    void OnDataCursor();
    // Not while a measurement runs, and only for data loaded or measured.
    bool CanDataCursor() const;
    CToolWindow* DataCursorWindow() const;
    void CloseDataCursor();
    // The swatch of the cursor window: the trace's colour while it is shown, else the button face.
    void RefreshCursorColour();
    // A cursor move by its key flags (CursorMoveFlags); click in plot coordinates.
    void CursorMove(int flags, QPoint click = {});
    const CursorLock& CursorLockState() const { return m_cursorLock; }
    const CursorPoints& CursorState() const { return m_cursor; }
    // The cursor's key rules for an event to the main window (mainWindow) or to the cursor
    // window; true when the event was used up (an arrow key).
    bool CursorKeyEvent(QEvent* event, bool mainWindow);
    // The origin of plot coordinates (the plot area's top-left corner plus one pixel) in the
    // plot frame.
    QPoint PlotOrigin() const;
    QWidget* PlotFrame() const;

    // Control panel (ViewControlPanel.cpp): opens it or activates the open one (only with a
    // device open), copies the document's values in, and the state pane's enabling.
    void OnControlPanel();
    bool CanOpenControlPanel() const;
    // The open panel's resolution and block indicator again (after the trace map changed).
    void RefreshControlPanelDisplay();
    void SyncControlPanel();
    ControlPanelValues ControlPanelValuesFromDocument() const;
    void OnUpdateStatusReady();
    // A panel step around which a running measurement stops and starts again; with
    // finishCurve the integration's curve in progress is finished first.
    void PanelRestartAround(const std::function<void()>& step, bool finishCurve);
    // TRES: a scan runs; it is stepping the monochromator (no curve in progress).
    bool TresScanActive() const;
    bool TresStepping() const;
    // The printout's switches; both page setup paths write them.
    PrintSwitches m_printSwitches;

    // TRES scans (ViewTres.cpp): the scan over the monochromator module, handed over
    // by the frame; the Monochromator command while it is bound.
    void SetTres(std::unique_ptr<TresScanLink> scan);
    TresScanLink* Tres() const { return m_tres.get(); }
    bool MonochromatorEnabled() const;
    void OnMonochromator();
    bool m_bTresRun = false; // a scan was started and has not ended yet
    // The device is gone: a running scan ends here, without another call to the device.
    void EndTresAfterDeviceLoss();

  signals:
    void Updated(QRect area);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class MeasurementCycle;
    void FinishPendingTick();
    // The board stopped: the run's curves are finished and the document holds
    // data no file has yet.
    void FinishRun();
    QString DebugReport() const;
    void UpdateToolbar();
    void SetReadout(int i, const QString& text);

    CValdorixDoc* m_pDoc;
    ViewFrame* m_pFrame;
    vdcore::DeviceStatus* m_device;
    std::unique_ptr<TimerService> m_timers;
    std::unique_ptr<MeasurementCycle> m_cycle;

    QFrame* m_plotFrame;
    QLabel* m_comment;
    QLabel* m_hidden;
    QLabel* m_readouts[7] = {};
    QGroupBox* m_channelGroup;
    SpinButtons* m_channelSpin;
    QLabel* m_channelLabel;

    bool m_bLaidOut = false;
    bool m_bLabelDone = false;
    bool m_bCalibrated = false;
    bool m_bCPanDone = false;
    bool m_bAxisPanDone = false;
    QImage m_buffer; // the plot's memory bitmap

    // At the first activation: the axis panel again when it was open at the last exit.
    void ReopenAxisPanel();
    std::unique_ptr<ViewWindows> m_windows;
    ReadoutWindows m_bigDisplays;

    // Trace mapping and data cursor.
    TraceMapLink* TraceMap() const;
    DataCursorLink* Cursor() const;
    void DrawCursorCrosses(QPainter& dc, const QRect& plot);
    void OnCursorClosed();
    PeakTexts m_peakTexts[8];
    CursorLock m_cursorLock;
    CursorPoints m_cursor;
    bool m_cursorJustOpened = false;
    bool m_capsDown = false;
    std::unique_ptr<QObject> m_cursorKeys; // the key filter while the cursor window is open

    // Control panel.
    ControlPanelLink* ControlPanel() const;
    bool TakeControlPanelValues();
    void ReopenControlPanel();
    void ControlPanelRunStarted();
    void ControlPanelRunEnded();
    void FinishCurveInProgress();

    // The start every run shares: modified, running, readouts, sync divider, stop on overflow.
    void BeginRun();
    // TRES (ViewTres.cpp).
    void StartTres();
    void StopTres(int reason);
    // The end of a scan's run, once: only a curve in progress is finished.
    void EndTresRun();
    std::unique_ptr<TresScanLink> m_tres;
};

} // namespace vdui
