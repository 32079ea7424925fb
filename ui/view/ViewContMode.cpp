// The view's side of the continuous-mode dialogs.
#include "CValdorixView.h"
#include "vdcore/document.h"

namespace vdui
{

void CValdorixView::RunContModeDialogs(const std::function<void()>& runDialogs)
{
    if (!m_pDoc) return;
    // No step of a tick and no rate reading comes between the dialogs' own use of the run.
    FinishPendingTick();
    KillTimer(kRateTimer);
    if (runDialogs) runDialogs();
    StartViewTimer(kRateTimer, m_pDoc->m_Histogram.m_Reg.nDispRate);
}

} // namespace vdui
