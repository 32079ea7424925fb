#include "TTTRCommands.h"

#include "CTTTRModeDlg.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"

#include "vdcore/device_status.h"
#include "vdcore/document.h"

namespace vdui
{

void RunTTTRModeCommand(CValdorixView& view, CValdorixApp& app)
{
    if (!app.Document()) return;
    view.RunTTTRDialog([&view, &app](TTTRDialogInput& in) {
        CTTTRModeDlg dlg(&view);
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

} // namespace vdui
