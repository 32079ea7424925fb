#pragma once
// The modeless tool window "Valdorix Axis Panel": the limits of the time axis (ns) and the
// count axis of the main plot, the count axis linear or logarithmic. Its arrows step the
// limits (AxisRules); Apply, Enter, a Lin/Log click and every arrow store the changes in the
// document and redraw the plot; Escape closes it.
#include "AxisRules.h"
#include "CToolWindow.h"
#include "ViewWindows.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vdui
{

class CValdorixView;
class SpinButtons;

class CAxisPanelDlg : public CToolWindow, public AxisPanelLink
{
    Q_OBJECT
  public:
    CAxisPanelDlg(CValdorixView* view, QWidget* owner);
    ~CAxisPanelDlg() override;

    // The view's values, shown (a pair that cannot be an axis shows the default one).
    void SetAxes(const AxisSettings& axes) override;
    const AxisSettings& Axes() const { return m_axes; }

    // Reads the controls (the first refused field gives one message and keeps its axis),
    // stores what differs from the document, redraws, and writes the fields back.
    void OnApply();
    // An arrow of one limit: the step (a beep when it had to be corrected), then Apply.
    void OnDeltapos(AxisField field, int delta);

    QLineEdit* Edit(AxisField field) const { return m_edits[static_cast<int>(field)]; }

  protected:
    bool OnInitDialog() override;
    // Enter applies; the panel stays open.
    void accept() override { OnApply(); }

  private:
    void WriteControls();
    // The edit whose text was refused, or null.
    QLineEdit* ReadControls();
    void OnKindClicked(QRadioButton* button, int log);

    CValdorixView* m_view;
    AxisSettings m_axes;
    QLineEdit* m_edits[4] = {};
    SpinButtons* m_spins[4] = {};
    QRadioButton* m_lin;
    QRadioButton* m_log;
    QPushButton* m_apply;
};

} // namespace vdui
