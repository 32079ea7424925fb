#pragma once
// The modeless tool window "Valdorix Trace Mapping": per display trace whether it is shown
// and which memory block it shows, its peak readouts, its curve's details and a Clear of
// its block. Every change applies at once; there is no OK button.
#include "CToolWindow.h"
#include "ViewWindows.h"
#include "vdcore/histogram.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vdui
{

class CValdorixView;
class SpinButtons;
class Swatch;

class CTraceMapDlg : public CToolWindow, public TraceMapLink
{
    Q_OBJECT
  public:
    static constexpr int kRows = kDisplayTraces;
    CTraceMapDlg(CValdorixView* view, QWidget* owner);
    ~CTraceMapDlg() override;

    // TraceMapLink.
    void SetRows(const DisplayCurve* rows, const TraceColor* colours) override;
    void Rows(DisplayCurve* out) const override;
    void UpdateControls(bool setBlocks) override;
    void SetShownMask(unsigned mask) override;

    // Reads the controls (a refused block edit: the range message, nothing applied) and
    // applies them to the document's display traces.
    void OnApply();
    void OnAll();
    // Maps trace i to block i, with one apply at the end.
    void OnIdentity();
    // "view": the curve details of the block that trace `row` shows.
    void ShowCurveInfo(int row);
    // "Clear": empties the block that trace `row` shows, after asking.
    void DeleteBlock(int row);
    // The user's up-down step of a row's block.
    void OnBlockStep(int row, int delta);

    QCheckBox* ShowBox(int row) const { return m_show[row]; }
    QLineEdit* BlockEdit(int row) const { return m_block[row]; }
    QLineEdit* Readout(int row, int column) const { return m_readouts[row][column]; }
    QPushButton* ViewButton(int row) const { return m_details[row]; }
    QToolButton* ClearButton(int row) const { return m_clear[row]; }
    Swatch* RowSwatch(int row) const { return m_swatch[row]; }

  protected:
    bool OnInitDialog() override;

  private:
    void WriteControls();
    bool ReadControls();
    void OnBlockEdited(int row, const QString& text);

    CValdorixView* m_view;
    DisplayCurve m_rows[kRows];
    bool m_initialised = false;
    Swatch* m_swatch[kRows] = {};
    QCheckBox* m_show[kRows] = {};
    QLineEdit* m_block[kRows] = {};
    SpinButtons* m_spin[kRows] = {};
    QLineEdit* m_readouts[kRows][4] = {};
    QPushButton* m_details[kRows] = {};
    QToolButton* m_clear[kRows] = {};
};

} // namespace vdui
