#include "ContModeCommands.h"

#include "CContModeDlg.h"
#include "CContModeSetupDlg.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"
#include "services.h"

#include "vdcore/document.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace vdui
{

void RunContModeCommand(CValdorixView& view, CValdorixApp& app)
{
    if (!app.Document()) return;
    CHistogram& h = app.Document()->m_Histogram;
    view.RunContModeDialogs([&view, &h] {
        CContModeSetupDlg setup(&view);
        setup.m_fTimePerBlock = static_cast<float>(std::clamp(
            h.m_nContTacq * 0.001, CContModeSetupDlg::kMinTimePerBlock, CContModeSetupDlg::kMaxTimePerBlock));
        setup.m_nBanks = std::clamp<int>(h.m_nContBlocks, 1, 65535);
        setup.m_nHistFrom = static_cast<int>(h.m_nTimeAxisFrom);
        setup.m_nHistTo = static_cast<int>(h.m_nTimeAxisTo);
        setup.m_nFirstChannel = h.m_nFirstBin;
        setup.m_nLastChannel = h.m_nLastBin;
        setup.m_nClockSource = h.m_nContClockSource;
        setup.m_strFolder = QString::fromStdString(h.m_Reg.strLastPathContMode);
        if (setup.m_strFolder.isEmpty()) setup.m_strFolder = QDir::homePath();
        if (Svc().dialogs->Run(setup) != QDialog::Accepted) return;
        h.m_nContTacq = static_cast<int>(std::lround(setup.m_fTimePerBlock * 1000.0));
        h.m_nContBlocks = setup.m_nBanks;
        h.m_nContClockSource = setup.m_nClockSource;
        h.m_Reg.nMM1Tacq = h.m_nContTacq;
        h.m_Reg.nNoOfBlocks = h.m_nContBlocks;
        h.m_Reg.nClockSource = h.m_nContClockSource;
        h.m_Reg.strLastPathContMode = setup.m_strFolder.toStdString();
        CContModeDlg run(h, &view);
        Svc().dialogs->Run(run);
    });
}

} // namespace vdui
