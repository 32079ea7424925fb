// The view's side of the control panel: opening it with the document's values and its
// title, the values after a reset or load, the groups while a measurement runs, Start
// taking the panel's values, the stops and starts around the panel's steps, and reopening
// it at the first activation.
#include "CToolWindow.h"
#include "CValdorixView.h"
#include "ToolWindowSet.h"
#include "object_names.h"
#include "vdcore/document.h"

#include <QApplication>

#include <algorithm>
#include <cstring>

namespace vdui
{

ControlPanelLink* CValdorixView::ControlPanel() const
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    return dynamic_cast<ControlPanelLink*>(tools ? tools->Find(names::kControlPanel) : nullptr);
}

void CValdorixView::RefreshControlPanelDisplay()
{
    if (ControlPanelLink* panel = ControlPanel()) panel->UpdateResolutionDisplay();
}

bool CValdorixView::CanOpenControlPanel() const
{
    return m_pDoc && g_nDevIdx >= 0;
}

bool CValdorixView::TresScanActive() const
{
    return m_bRunning && m_pDoc && m_pDoc->m_Histogram.m_nSubMode == 2;
}

bool CValdorixView::TresStepping() const
{
    return TresScanActive() && !m_bTresPhase;
}

ControlPanelValues CValdorixView::ControlPanelValuesFromDocument() const
{
    ControlPanelValues v;
    if (!m_pDoc) return v;
    const CHistogram& h = m_pDoc->m_Histogram;
    v.subMode = h.m_nSubMode;
    v.zeroCross[0] = h.m_HardwareInfo.nSyncZeroCrossOrEdge;
    v.level[0] = h.m_HardwareInfo.nSyncLevel;
    v.channelOffset[0] = h.m_HardwareInfo.nSyncOffset;
    for (int i = 0; i < kMaxInputChannels; ++i) {
        v.zeroCross[i + 1] = h.m_InputChannel[i].nZeroCrossOrEdge;
        v.level[i + 1] = h.m_InputChannel[i].nLevel;
        v.channelOffset[i + 1] = h.m_InputChannel[i].nOffset;
    }
    v.tacqSeconds = h.m_nTacq / 1000.0;
    v.binning = h.m_nBinning;
    v.offset = h.m_nOffset;
    v.stopAt = h.m_nStopAt;
    v.restart = h.m_bRestart;
    v.stopOnOverflow = h.m_bStopOnOvfl;
    v.block = h.m_nActiveCurve;
    v.syncDivider = h.m_HardwareInfo.nSyncDivider;
    v.timingMode = h.m_HardwareInfo.nTimingMode;
    v.trigPeriodUs = h.m_HardwareInfo.nTrigOutPeriod * 0.001;
    v.trigForced = h.m_bTrigOutForced;
    v.trigAuto = h.m_bTrigOutAuto;
    return v;
}

void CValdorixView::SyncControlPanel()
{
    if (ControlPanelLink* panel = ControlPanel()) {
        panel->SetValues(ControlPanelValuesFromDocument());
        panel->UpdateResolutionDisplay();
    }
}

void CValdorixView::OnControlPanel()
{
    ToolWindowSet* tools = m_pFrame ? m_pFrame->ToolWindows() : nullptr;
    if (!tools || !m_windows || !CanOpenControlPanel()) return;
    CToolWindow* w = tools->Open(names::kControlPanel, [this]() -> CToolWindow* {
        CToolWindow* made = m_windows->MakeControlPanel(*this);
        if (auto* link = dynamic_cast<ControlPanelLink*>(made)) {
            link->SetValues(ControlPanelValuesFromDocument());
            link->UpdateResolutionDisplay();
        }
        return made;
    });
    auto* panel = dynamic_cast<ControlPanelLink*>(w);
    if (!panel) return;
    const CHistogram& h = m_pDoc->m_Histogram;
    // Off while any measurement runs, also a scan that is moving the monochromator.
    panel->EnableChannelGroups(!m_bRunning);
    w->setWindowTitle(h.m_bHardwareActive ? QStringLiteral("Valdorix Control Panel  (") +
                                                QString::fromStdString(g_strHardwareID) + QStringLiteral("  S/N ") +
                                                QString::fromStdString(g_strSerial) + QLatin1Char(')')
                                          : QStringLiteral("Valdorix 470 Control Panel  (hardware not active)"));
}

void CValdorixView::OnUpdateStatusReady()
{
    if (ControlPanelLink* panel = ControlPanel()) panel->EnableIdleControls(!m_bRunning, g_strHardwareID == kModelF);
}

bool CValdorixView::TakeControlPanelValues()
{
    ControlPanelLink* panel = ControlPanel();
    return !panel || panel->ApplyForStart();
}

void CValdorixView::ReopenControlPanel()
{
    // Anything but 1 (a hand-edited value) is the default: closed.
    if (!m_pDoc || m_pDoc->m_Histogram.m_Reg.nCPanOpen != 1) return;
    QWidget* before = QApplication::activeWindow();
    OnControlPanel();
    if (before) before->activateWindow();
}

void CValdorixView::ControlPanelRunStarted()
{
    if (ControlPanelLink* panel = ControlPanel()) panel->EnableChannelGroups(false);
}

void CValdorixView::ControlPanelRunEnded()
{
    if (ControlPanelLink* panel = ControlPanel()) {
        panel->UpdateResolutionDisplay();
        panel->EnableChannelGroups(true);
    }
}

void CValdorixView::FinishCurveInProgress()
{
    // The board is stopped: its last counts become the curve, finished as a user stop.
    CHistogram& h = m_pDoc->m_Histogram;
    if (h.UpdateMeas() < 0) return;
    for (int i = 0; i < h.CurvesPerRun(); ++i) {
        const int b = h.m_nActiveCurve + i;
        if (b < 0 || b >= kCurveSlots) break;
        h.m_Curves[b].nStopReason = kStopByUser;
    }
    h.FinishMeasurement();
    h.ClearHistogramMemory();
    m_pDoc->SetModifiedFlag(true);
    InvalidatePlot();
}

void CValdorixView::PanelRestartAround(const std::function<void()>& step, bool finishCurve)
{
    if (!m_pDoc) return;
    FinishPendingTick();
    CHistogram& h = m_pDoc->m_Histogram;
    if (!m_bRunning || TresStepping()) {
        // Nothing measures now (in a scan: the monochromator moves): the setting reaches
        // the board and the scan starts its next curve itself.
        if (step) step();
        return;
    }
    if (TresScanActive()) {
        // The curve in progress starts again in its own block with its scan parameter.
        const int block = h.m_nActiveCurve;
        float params[kScanParams] = {};
        if (block >= 0 && block < kCurveSlots) std::memcpy(params, h.m_Curves[block].fParam, sizeof params);
        h.StopMeasurement();
        if (step) step();
        h.m_nActiveCurve = block;
        if (!m_bRunning) return;
        h.StartMeasurement();
        if (block >= 0 && block < kCurveSlots) std::memcpy(h.m_Curves[block].fParam, params, sizeof params);
        return;
    }
    h.StopMeasurement();
    // An integration's curve so far is kept: finished in its block before the run goes on.
    if (finishCurve && h.m_nSubMode == 1) FinishCurveInProgress();
    if (step) step();
    if (m_bRunning) h.StartMeasurement();
}

} // namespace vdui
