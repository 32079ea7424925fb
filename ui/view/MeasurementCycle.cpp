#include "MeasurementCycle.h"

#include "CValdorixView.h"
#include "ViewTexts.h"
#include "ViewTres.h"
#include "status_texts.h"
#include "vdcore/device_status.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <QTimer>

namespace vdui
{

void MeasurementCycle::OnTimer(int id)
{
    if (!m_v.m_pDoc) return;
    // A tick arriving while the steps of another run waits for them (ticks of
    // one timer coalesce): two timers of one period must not starve each other.
    if (m_busy) {
        m_waiting[id == 0 ? 0 : 1] = true;
        // Inside the module's move a TRES tick shows where it is, nothing more.
        if (id == kMeasureTimer && m_v.m_bTresRun && m_v.m_tres) m_v.m_tres->NestedTick();
        return;
    }
    m_busy = true;
    m_steps.clear();
    if (id == kMeasureTimer)
        BuildTick0();
    else
        BuildTick1();
    RunSteps();
}

void MeasurementCycle::RunSteps()
{
    // Each step is an event of its own, queued behind the timers and paints
    // already due: the library's waits inside one step never add up to a long
    // stall of the user interface.
    QTimer::singleShot(1, Qt::PreciseTimer, &m_v, [this] { RunOneStep(); });
}

void MeasurementCycle::FinishPendingTick()
{
    // A tick half-way through its steps finishes first, so the board sees its
    // calls in order and none of the caller's in between.
    while (m_busy)
        RunOneStep();
}

void MeasurementCycle::RunOneStep()
{
    if (!m_steps.empty()) {
        std::function<void()> step = std::move(m_steps.front());
        m_steps.pop_front();
        step();
    }
    if (!m_steps.empty()) {
        RunSteps();
        return;
    }
    m_busy = false;
    // The tick that waited runs now, if its timer still runs.
    for (int id = 0; id < 2; ++id) {
        if (!m_waiting[id]) continue;
        m_waiting[id] = false;
        if (m_v.TimerActive(id)) {
            OnTimer(id);
            return;
        }
    }
}

void MeasurementCycle::BuildTick1()
{
    CHistogram& h = m_v.m_pDoc->m_Histogram;
    Then([this, &h] {
        int flags = 0;
        if (h.GetFlags(flags) == 0 && (flags & vdcore::kDeviceFlagSysError)) {
            OnSystemError();
            return;
        }
        if (!m_v.m_bRunning && h.m_bHardwareActive) {
            Then([this, &h] { m_v.SetReadout(0, RateText(h.GetRate(0))); });
            Then([this, &h] { m_v.SetReadout(1, RateText(h.GetRate(1))); });
        }
        Then([this] { m_v.UpdateWarnings(); });
    });
}

void MeasurementCycle::BuildTick0()
{
    CHistogram& h = m_v.m_pDoc->m_Histogram;
    Then([this, &h] {
        int flags = 0;
        const int rc = h.GetFlags(flags);
        if (rc == 0 && (flags & vdcore::kDeviceFlagSysError)) {
            OnSystemError();
            return;
        }
        m_flags = rc == 0 ? flags : 0;
        if (!m_v.m_bRunning) {
            TickEnd();
            return;
        }
        const bool overflowStop = h.m_bStopOnOvfl && (m_flags & vdcore::kDeviceFlagOverflow);
        if (h.m_nSubMode == 0) {
            Then([this, &h, overflowStop] {
                if (!h.IsAcquisitionDone()) {
                    TickWarnings();
                    return;
                }
                Then([&h] { h.StopMeasurement(); });
                Then([this, &h, overflowStop] {
                    const int r = h.UpdateMeas();
                    if (r < 0) {
                        m_v.m_bRunning = false;
                        EndTick();
                        vdcore::Ui().MessageBox(QString::asprintf("UpdateMeas Error %d", -r).toStdString());
                        return;
                    }
                    // An overflow stops the sweeps unless they restart.
                    if (overflowStop) m_v.m_bRunning = h.m_bRestart != 0;
                    if (m_v.m_bRunning) {
                        Then([&h] { h.ClearHistogramMemory(); });
                        Then([&h] { h.StartMeasurement(); });
                    }
                    Then([this] {
                        m_v.InvalidatePlot();
                        TickWarnings();
                    });
                });
            });
        } else if (h.m_nSubMode == 1) {
            Then([this, &h, overflowStop] {
                if (h.IsAcquisitionDone()) m_v.m_bRunning = false;
                if (overflowStop) m_v.m_bRunning = false;
                Then([this, &h] {
                    const int r = h.UpdateMeas();
                    if (r < 0) {
                        m_v.m_bRunning = false;
                        EndTick();
                        vdcore::Ui().MessageBox(QString::asprintf("UpdateMeas Error %d\n", -r).toStdString());
                        return;
                    }
                    if (m_v.m_bRunning) {
                        vdcore::Ui().SetStatusText(
                            QString::asprintf(" INTEGRATION - Seconds to go: %4d", h.m_nSecondsToGo)
                                .toStdString());
                    } else {
                        Then([&h] { h.StopMeasurement(); });
                        Then([&h] { h.ClearHistogramMemory(); });
                        if (h.m_bRestart) {
                            Then([this, &h] {
                                m_v.m_bRunning = true;
                                h.StartMeasurement();
                            });
                        }
                    }
                    Then([this] {
                        m_v.InvalidatePlot();
                        TickWarnings();
                    });
                });
            });
        } else if (h.m_nSubMode == 2 && m_v.m_bTresRun) {
            BuildTresTick();
        } else {
            TickWarnings();
        }
    });
}

void MeasurementCycle::TickWarnings()
{
    if (!m_v.m_bRunning) return;
    Then([this] { m_v.RefreshTraceMap(); });
    Then([this] { m_v.UpdateWarnings(); });
}

void MeasurementCycle::TickEnd()
{
    CHistogram& h = m_v.m_pDoc->m_Histogram;
    m_v.KillTimer(kMeasureTimer);
    Then([&h] { h.StopMeasurement(); });
    Then([this] { m_v.FinishRun(); });
    Then([this] { m_v.RefreshTraceMap(); });
    Then([this] { m_v.UpdateWarnings(); });
}

void MeasurementCycle::OnSystemError()
{
    CHistogram& h = m_v.m_pDoc->m_Histogram;
    // Whichever timer sees the flag handles it once: both timers end before the
    // message, whose own event loop would otherwise let the other tick show it again.
    const bool measuring = m_v.m_bRunning || m_v.TimerActive(kMeasureTimer);
    m_v.KillTimer(kMeasureTimer);
    m_v.KillTimer(kRateTimer);
    EndTick();
    m_v.m_bRunning = false;
    // The monochromator stops before the message, not after the user read it.
    if (m_v.m_bTresRun && m_v.m_tres) m_v.m_tres->Stop();
    h.m_bHardwareActive = 0;
    const QString text =
        QStringLiteral("System Error. Stopped.\n\n%1\n\nPlease copy this message for support.")
            .arg(m_v.DebugReport());
    vdcore::Ui().MessageBox(text.toStdString(), vdcore::kMsgOk, vdcore::kMsgIconError);
    if (measuring) {
        h.StopMeasurement();
        m_v.FinishRun();
    }
}

} // namespace vdui
