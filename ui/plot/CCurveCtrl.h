#pragma once
// A plot window of named (x, y) curves on a grid with a title and axis labels.
// The user selects curves with the mouse and sees a point's values in a tooltip;
// with editing on, moves, inserts and deletes points of selected curves. Each
// such change is offered to the owner first, which may veto it.
//
// Render draws the whole picture onto any painter, so a page can be printed
// with the same code that paints the window.
#include "CCurve.h"
#include "CurveGeometry.h"

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QPainter;

namespace vdui
{

class CCurveCtrl;

// What a notification reports; the values are the control's notification codes.
enum class CurveEvent : int {
    PointInserted = -101,   // a point was inserted; a veto removes it again
    PointMoved = -102,      // a dragged point was released; a veto moves it back
    PointDeleting = -103,   // a point is about to be deleted; a veto keeps it
    CurveSelected = -104,   // a curve was selected; a veto deselects it
    CurveDeselected = -105, // a curve was deselected; a veto selects it
    NothingHit = -106,      // a click hit no curve
};

struct CurveNotification {
    CCurveCtrl* ctrl = nullptr;
    int id = 0;
    CurveEvent code = CurveEvent::NothingHit;
    CCurve* curve = nullptr; // none for NothingHit
    int point = -1;          // -1 for a click on a curve's line or none
    float x = 0, y = 0;
};

// Implemented by whoever hosts the control. Returning true vetoes the change.
// The owner may remove curves inside the call.
class CurveCtrlOwner
{
  public:
    virtual bool OnCurveNotify(const CurveNotification& n) = 0;

  protected:
    ~CurveCtrlOwner() = default;
};

class CCurveCtrl : public QWidget
{
    Q_OBJECT

  public:
    explicit CCurveCtrl(QWidget* parent = nullptr);
    ~CCurveCtrl() override;

    // Places the control in parent with its id and readies its tooltip; false when
    // it was created before.
    bool Create(const QRect& rect, QWidget* parent, int id);
    int Id() const { return m_id; }
    // The owner asked about changes; without one, a parent that implements the
    // interface; without either every change is accepted.
    void SetOwner(CurveCtrlOwner* owner) { m_owner = owner; }

    // Curves. A name is unique (compared case-sensitively) and not empty.
    int AddCurve(const QString& name, QColor colour = QColor(0, 0, 255), Qt::PenStyle style = Qt::SolidLine,
                 int width = 1);
    // A black curve filled from two arrays of one length, all finite; otherwise
    // false with the curve left empty.
    bool AddCurveData(const QString& name, const std::vector<float>& xs, const std::vector<float>& ys);
    // One point in X order; false for a missing curve or a value that is not finite.
    bool AddData(const QString& name, float x, float y);
    CCurve* GetCurve(int index) const;
    CCurve* GetCurve(const QString& name) const;
    int IndexOf(const CCurve* curve) const;
    bool RemoveCurve(int index);
    bool RemoveCurve(const QString& name);
    void RemoveAllCurves();
    int CurveCount() const { return static_cast<int>(m_curves.size()); }
    int SelectedCount() const;

    // Settings.
    void SetTitle(const QString& text);
    const QString& Title() const { return m_title; }
    void SetXLabel(const QString& text);
    const QString& XLabel() const { return m_xLabel; }
    void SetYLabel(const QString& text);
    const QString& YLabel() const { return m_yLabel; }
    void SetMargins(const CurveMargins& m);
    const CurveMargins& Margins() const { return m_margins; }
    void SetCrossLine(bool on);
    bool CrossLine() const { return m_crossLine; }
    void SetGridLineStyle(Qt::PenStyle style);
    Qt::PenStyle GridLineStyle() const { return m_gridStyle; }
    // Editing can only be on while a curve is selected.
    bool SetEditMode(bool on);
    bool EditMode() const { return m_edit; }

    // The view: shifts by a tenth or a page of the view's width, which stay within
    // the data; zoom steps of a quarter of the data's width, -3 to 3.
    bool Shift(bool right);
    bool ShiftPage(bool right);
    bool Zoom(bool in);
    int ZoomStep() const { return m_zoomStep; }

    // Edits of a curve's values; each recomputes the ranges. Values that are not
    // finite are refused, as are results beyond the largest float.
    bool MoveCurveX(int index, float d);
    bool MirrorCurveX(int index, float x0);
    bool MirrorCurveY(int index, float y0);
    // All ranges from all points; the whole data in view.
    void Restore();

    float DataXMin() const { return m_dataXMin; }
    float DataXMax() const { return m_dataXMax; }
    const CurveRange& Range() const { return m_range; }
    PlotRc PlotRect() const;
    // The window position of a curve's point (kNoScreenPoint out of view).
    QPoint ScreenPoint(int curve, int point) const;

    // The tooltip: its text and whether it shows on hover.
    const QString& TipText() const { return m_tipText; }
    bool TipActive() const { return m_tipActive; }
    // Whether a point is being dragged.
    bool Dragging() const { return m_dragCurve != nullptr; }

    // The whole picture into area of any painter. The cursor's cross line and
    // coordinates are drawn when cursor is given and lies in the plot.
    void Render(QPainter& dc, const QRect& area, const QPoint* cursor = nullptr);

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;

  private:
    struct Hit {
        CCurve* curve = nullptr;
        int point = -1;
    };
    Hit FirstHit(QPoint mouse);
    // True when the owner vetoes; with no owner, false. The owner may remove
    // curves meanwhile: what follows a notification asks Has first.
    bool Notify(CurveEvent code, CCurve* curve, int point, float x, float y);
    bool Has(const CCurve* curve) const;
    void LeftDown(QPoint pos, Qt::KeyboardModifiers mods);
    void RightDown(QPoint pos);
    void EndDrag();
    bool ShiftBy(float d);
    // Changes every X (x true) or Y value of a curve by f; refused when a result is not finite.
    bool EditValues(int index, bool x, float param, float (*f)(float value, float param));
    // Every removal of a curve goes through here: it ends a drag of the curve and
    // switches editing off when no selected curve remains.
    void RemoveCurveAt(int index);
    void TakeInX(float x);
    void ExtendYRange(float v, bool upper);
    void ViewAllData();
    // Brings the screen points up to the data, the ranges and the size.
    void Layout();

    std::vector<std::unique_ptr<CCurve>> m_curves;
    float m_dataXMax = -1.7014117e38f, m_dataXMin = 1.7014117e38f;
    CurveRange m_range{1.7014117e38f, -1.7014117e38f, 1.7014117e38f, -1.7014117e38f};
    CurveMargins m_margins;
    QString m_title, m_xLabel, m_yLabel;
    QColor m_background{255, 255, 255}, m_gridColour{0xC0, 0xC0, 0xC0}, m_axisColour{0, 0, 0};
    Qt::PenStyle m_gridStyle = Qt::DotLine;
    bool m_crossLine = false;
    bool m_edit = false;
    CCurve* m_dragCurve = nullptr;
    int m_dragPoint = -1;
    float m_dragX = 0, m_dragY = 0;
    int m_zoomStep = 0;
    int m_id = 0;
    bool m_created = false;
    CurveCtrlOwner* m_owner = nullptr;
    QString m_tipText;
    bool m_tipActive = false;
    QPoint m_mouse;
    bool m_mouseIn = false;
    std::vector<QPoint> m_trace; // reused by every paint
    PlotRc m_laidPlot;           // what the screen points were laid out for
    CurveRange m_laidRange;
};

} // namespace vdui
