/*
 * Builds the tool windows and dialogs of this folder behind the ViewWindows interface, so that a
 * holder of the pointer from MakePanelWindows needs none of the dialog headers. The Make methods
 * construct a new window on each call, while RunGeneralSettings finishes its dialog before it
 * returns. The factory itself keeps no state.
 */
#include "PanelWindows.h"

#include "CAxisPanelDlg.h"
#include "CBigDisplayDlg.h"
#include "CDataCursorDlg.h"
#include "CControlPanelDlg.h"
#include "CGeneralSettingsDlg.h"
#include "CTraceMapDlg.h"
#include "services.h"

namespace vdui
{

namespace
{
class PanelWindows final : public ViewWindows
{
  public:
    CToolWindow* MakeAxisPanel(CValdorixView& view) override
    {
        return new CAxisPanelDlg(&view, view.window());
    }
    QWidget* MakeBigDisplay(CValdorixView& view, int index) override
    {
        // Null for an index outside 0..kCount - 1, so the result needs a test before use.
        return index >= 0 && index < ReadoutWindows::kCount ? new CBigDisplayDlg(&view, index) : nullptr;
    }
    bool RunGeneralSettings(QWidget* owner, GeneralSettingsValues& values, int features) override
    {
        CGeneralSettingsDlg dlg(owner ? owner->window() : nullptr);
        dlg.SetValues(values, features);
        if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return false;
        // Reached on acceptance alone, so a cancelled dialog leaves the caller's values untouched.
        values = dlg.Values();
        return true;
    }

    // Trace mapping and data cursor.
    CToolWindow* MakeTraceMap(CValdorixView& view) override { return new CTraceMapDlg(&view, view.window()); }
    CToolWindow* MakeDataCursor(CValdorixView& view) override { return new CDataCursorDlg(&view, view.window()); }
    // Control panel.
    CToolWindow* MakeControlPanel(CValdorixView& view) override
    {
        return new CControlPanelDlg(&view, view.window());
    }
};
} // namespace

std::unique_ptr<ViewWindows> MakePanelWindows()
{
    return std::make_unique<PanelWindows>();
}

} // namespace vdui
