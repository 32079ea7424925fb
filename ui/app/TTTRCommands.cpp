#include "TTTRCommands.h"

#include "CTTTRCorrDlg.h"
#include "CTTTRModeDlg.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"

#include "vdcore/device_status.h"
#include "vdcore/document.h"

namespace vdui
{

namespace
{

template <class Dialog>
void RunTTTRDialogOf(CValdorixView& view, CValdorixApp& app)
{
    if (!app.Document()) return;
    view.RunTTTRDialog([&view, &app](TTTRDialogInput& in) {
        Dialog dlg(&view);
        dlg.m_pHistogram = &app.Document()->m_Histogram;
        dlg.m_pRun = app.TTTR();
        dlg.m_pDevice = app.Device();
        dlg.m_fAcqTime = static_cast<float>(in.acquisitionSeconds);
        dlg.m_nMode = in.measMode;
        dlg.m_strFolder = in.lastFolder;
        dlg.m_onHelp = [&app](unsigned context) { app.WinHelp(context, kHelpContext); };
        Svc().dialogs->Run(dlg);
    });
}

} // namespace

void RunTTTRModeCommand(CValdorixView& view, CValdorixApp& app)
{
    RunTTTRDialogOf<CTTTRModeDlg>(view, app);
}

void RunTTTRCorrelationCommand(CValdorixView& view, CValdorixApp& app)
{
    RunTTTRDialogOf<CTTTRCorrDlg>(view, app);
}

} // namespace vdui
