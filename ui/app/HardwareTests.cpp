// The application's openers of the two service tests of the timing hardware. The tests
// put the board into time-tagged mode with their own levels and markers, so they run
// between the view's steps around a time-tagged dialog: the rate display paused before,
// the board set up again for histograms after.
#include "CDeadtimeTestDlg.h"
#include "CMainFrame.h"
#include "CMarkerTestDlg.h"
#include "CValdorixApp.h"
#include "CValdorixView.h"
#include "services.h"
#include "vdcore/board_test.h"
#include "vdcore/device_status.h"

namespace vdui
{

namespace
{

template <class Dialog> bool RunHardwareTest(CValdorixApp& app)
{
    CValdorixView* view = app.MainFrame() ? app.MainFrame()->GetActiveView() : nullptr;
    if (!view || view->m_bRunning || !app.Device() || app.Device()->DeviceIndex() < 0) return false;
    vdcore::BoardTest board(app.Device()->DeviceIndex());
    view->RunTTTRDialog([&](TTTRDialogInput&) {
        Dialog dlg(board, app.MainFrame());
        if (dlg.OnInitDialog()) Svc().dialogs->Run(dlg);
    });
    return true;
}

} // namespace

bool CValdorixApp::OpenDeadtimeTest()
{
    return RunHardwareTest<CDeadtimeTestDlg>(*this);
}

bool CValdorixApp::OpenMarkerTest()
{
    return RunHardwareTest<CMarkerTestDlg>(*this);
}

} // namespace vdui
