// The view's side of a TRES scan: the start with its checks and preparation, the
// two phases on the measurement tick, the stop and the end of the run. The scan
// (TresScanLink) talks to the monochromator; every device step stays here, one
// per step of the measurement cycle.
#include "ViewTres.h"
#include "CValdorixView.h"
#include "MeasurementCycle.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <memory>

namespace vdui
{

namespace
{
const char* const kTresNotBound =
    "Measurement mode TRES:\nRequired Module 'libmono.so' (beside the program) is not loaded.\n\n"
    "To measure without it, choose another measurement mode in the control panel's mode list.";
} // namespace

void CValdorixView::SetTres(std::unique_ptr<TresScanLink> scan)
{
    m_tres = std::move(scan);
}

bool CValdorixView::MonochromatorEnabled() const
{
    return m_tres && m_tres->Bound();
}

void CValdorixView::OnMonochromator()
{
    if (MonochromatorEnabled()) m_tres->OnMonochromator();
}

void CValdorixView::StartTres()
{
    CHistogram& h = m_pDoc->m_Histogram;
    if (!MonochromatorEnabled()) {
        vdcore::Ui().MessageBox(kTresNotBound, vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        return;
    }
    if (!m_tres->CheckStart(h)) return;

    BeginRun();

    // One curve per position: trace 0 follows the block being measured.
    for (DisplayCurve& d : h.m_DispCurves)
        d.bShow = 0;
    h.m_nActiveCurve = 0;
    h.m_DispCurves[0] = {0, 1};
    SetTraceShownMask(1);
    for (int b = 0; b < kCurveSlots; ++b) {
        h.m_CurveValid[b] = {};
        h.m_Curves[b] = {};
    }
    if (ControlPanelLink* panel = ControlPanel()) panel->EnableChannelGroups(false);
    m_bTresPhase = false;
    m_bTresRun = true;
    m_tres->Begin();
    StartViewTimer(kMeasureTimer, h.m_Reg.nDispRate);
}

void CValdorixView::StopTres(int reason)
{
    CHistogram& h = m_pDoc->m_Histogram;
    // Only a curve being measured takes the reason; between curves the last one keeps its own.
    if (m_bTresPhase && h.m_nActiveCurve >= 0 && h.m_nActiveCurve < kCurveSlots)
        h.m_Curves[h.m_nActiveCurve].nStopReason = reason;
    if (m_bTresRun && m_tres) m_tres->Stop();
}

void CValdorixView::EndTresRun()
{
    CHistogram& h = m_pDoc->m_Histogram;
    m_bTresRun = false;
    // The board was stopped: a curve still being measured is complete as far as it got.
    if (m_bTresPhase) h.FinishMeasurement();
    m_bTresPhase = false;
    if (m_tres) m_tres->End();
    if (ControlPanelLink* panel = ControlPanel()) panel->EnableChannelGroups(true);
    for (int i = 0; i < kDisplayTraces; ++i)
        h.m_DispCurves[i] = {i, 1};
    SetTraceShownMask(0xFF);
    m_pDoc->SetModifiedFlag(true);
    EnableRateFields(false);
    UpdateToolbar();
    OnUpdate(nullptr);
}

void CValdorixView::EndTresAfterDeviceLoss()
{
    if (m_bTresRun) EndTresRun();
}

bool MeasurementCycle::StoppedBetweenSteps()
{
    // A stop, a suspend or a close handled between this tick's steps: no curve starts.
    if (m_v.m_bRunning && m_v.m_bTresRun) return false;
    if (m_v.m_bTresRun)
        TickEnd();
    else
        EndTick();
    return true;
}

void MeasurementCycle::BuildTresTick()
{
    CHistogram& h = m_v.m_pDoc->m_Histogram;
    TresScanLink* scan = m_v.m_tres.get();
    if (!scan || scan->PromptOpen()) {
        TickWarnings();
        return;
    }
    if (!m_v.m_bTresPhase) {
        Then([this, &h, scan] {
            TresPosition next;
            const TresStep r = scan->Step(next, [this] { return m_v.m_bRunning; });
            // A close or a system error inside the module's call ended the run already.
            if (!m_v.m_bTresRun) {
                EndTick();
                return;
            }
            if (r == TresStep::Ended) m_v.m_bRunning = false;
            if (!m_v.m_bRunning) {
                TickEnd();
                return;
            }
            if (r != TresStep::StartCurve) {
                TickWarnings();
                return;
            }
            // The module moved in its own time: a system error meanwhile starts no curve.
            Then([this, &h, next] {
                if (StoppedBetweenSteps()) return;
                int flags = 0;
                if (h.GetFlags(flags) == 0 && (flags & vdcore::kDeviceFlagSysError)) {
                    OnSystemError();
                    return;
                }
                h.m_nActiveCurve = next.curve;
                h.m_DispCurves[0].nMapTo = next.curve;
                Then([&h] { h.ClearHistogramMemory(); });
                Then([this, &h, next] {
                    if (StoppedBetweenSteps()) return;
                    h.StartMeasurement();
                    if (!h.m_bHardwareActive || !h.m_pBins[next.curve]) {
                        // The curve never started: it stays invalid and the scan ends.
                        m_v.m_bRunning = false;
                        TickEnd();
                        return;
                    }
                    h.m_Curves[next.curve].fParam[0] = next.position;
                    h.m_Curves[next.curve].fParam[1] = next.param2;
                    h.m_Curves[next.curve].fParam[2] = next.param3;
                    h.m_Params[0].fStop = next.position;
                    h.m_Params[1].fStop = next.param2;
                    h.m_Params[2].fStop = next.param3;
                    if (ControlPanelLink* panel = m_v.ControlPanel()) panel->ShowBlock(next.curve);
                    m_v.m_bTresPhase = true;
                });
            });
        });
        return;
    }
    Then([this, &h, scan] {
        auto done = std::make_shared<bool>(h.IsAcquisitionDone() != 0);
        Then([this, &h, scan, done] {
            const int r = h.UpdateMeas();
            if (r < 0) {
                // A failed read ends the scan; the curve is not finished on what it could not read.
                m_v.m_bTresPhase = false;
                m_v.m_bRunning = false;
                scan->Stop();
                TickEnd();
                vdcore::Ui().MessageBox(QString::asprintf("UpdateMeas Error %d", -r).toStdString());
                return;
            }
            if (!scan->MeasuringStatus(h.m_nTacq, h.m_nSecondsToGo)) {
                m_v.m_bRunning = false;
                TickEnd();
                return;
            }
            if (*done) {
                Then([&h] { h.StopMeasurement(); });
                Then([this, &h] {
                    h.FinishMeasurement();
                    m_v.m_bTresPhase = false;
                    m_v.RefreshControlPanelDisplay();
                });
            }
            Then([this] {
                m_v.InvalidatePlot();
                TickWarnings();
            });
        });
    });
}

} // namespace vdui
