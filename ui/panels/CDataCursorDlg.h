#pragma once
// The modeless tool window "Data Cursor": the display trace the view's cursor reads, the
// current point (x1, y1), a reference point (x2, y2) and their distance (dx, dy).
#include "CToolWindow.h"
#include "ViewWindows.h"

#include <QString>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace vdui
{

class CValdorixView;
class SpinButtons;
class Swatch;

// The reference point, shared by every cursor window of the program's run.
struct CursorReference {
    std::uint32_t count = 0;
    float timeNs = 0;
};

struct CursorTexts {
    QString x1, y1, x2, y2, dx, dy;
};

// The readouts of a point with count c at time t (ns) of a curve of that resolution; the
// reference follows the point unless frozen.
CursorTexts CursorValueTexts(CursorReference& ref, bool frozen, double resolutionPs, std::uint32_t c,
                             float t);

class CDataCursorDlg : public CToolWindow, public DataCursorLink
{
    Q_OBJECT
  public:
    enum Field { kX1, kY1, kX2, kY2, kDx, kDy, kFields };
    CDataCursorDlg(CValdorixView* view, QWidget* owner);
    ~CDataCursorDlg() override;

    // DataCursorLink.
    int CursorTrace() const override { return m_cursorTrace; }
    void SetSwatchColour(const QColor& colour) override;
    void SetFrozen(bool frozen) override { m_frozen = frozen; }
    bool Frozen() const override { return m_frozen; }
    void UpdateValues(int index) override;
    void ClearValues() override;

    // Applies trace n (0..7) as the cursor trace.
    void Apply(int n);
    // The up-down control's step.
    void OnStep(int delta);

    QString Value(Field f) const;
    QLineEdit* TraceEdit() const { return m_trace; }
    Swatch* TraceSwatch() const { return m_swatch; }
    static CursorReference& Reference();

  protected:
    bool OnInitDialog() override;
    // Enter in the trace edit does not close the window.
    void accept() override {}

  private:
    void OnTraceEdited(const QString& text);
    void WriteControls();

    CValdorixView* m_view;
    int m_cursorTrace = 0;
    bool m_frozen = false;
    bool m_initialised = false;
    Swatch* m_swatch;
    QLineEdit* m_trace;
    SpinButtons* m_spin;
    QLineEdit* m_values[kFields] = {};
};

} // namespace vdui
