// The curve control: curves and their ranges, the view, the mouse, the owner's vetoes.
// Its picture is in CCurveCtrlPaint.cpp.
#include "CCurveCtrl.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace vdui
{

namespace
{
// An empty range has its ends swapped, so the first value taken in replaces both the minimum and
// the maximum.
constexpr float kEmptyMax = -1.7014117e38f, kEmptyMin = 1.7014117e38f;

// A value that is not a number breaks the order of the points, an infinite one
// every range; neither is taken.
bool AllFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}
} // namespace

CCurveCtrl::CCurveCtrl(QWidget* parent) : QWidget(parent)
{
    // The whole picture is painted on every paint; there is no background to erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a button is down, and the tips and m_mouse
    // would not follow a free pointer.
    setMouseTracking(true);
}

CCurveCtrl::~CCurveCtrl() = default;

bool CCurveCtrl::Create(const QRect& rect, QWidget* parent, int id)
{
    // A second call changes nothing, not even the geometry.
    if (m_created) return false;
    setParent(parent);
    setGeometry(rect);
    m_id = id;
    m_tipText = QStringLiteral("Control ToolTips");
    m_tipActive = true;
    m_created = true;
    return true;
}

// ---- curves ----------------------------------------------------------------

int CCurveCtrl::AddCurve(const QString& name, QColor colour, Qt::PenStyle style, int width)
{
    // Names are the key for GetCurve() and RemoveCurve(), so an empty or already used one is
    // refused with -1.
    if (name.isEmpty() || GetCurve(name)) return -1;
    m_curves.push_back(std::make_unique<CCurve>(name, colour, style, width));
    m_zoomStep = 0;
    update();
    return CurveCount() - 1;
}

bool CCurveCtrl::AddCurveData(const QString& name, const std::vector<float>& xs, const std::vector<float>& ys)
{
    const int index = AddCurve(name, QColor(0, 0, 0), Qt::SolidLine, 1);
    if (index < 0 || xs.size() != ys.size() || !AllFinite(xs) || !AllFinite(ys)) return false;
    CCurve& c = *m_curves[static_cast<std::size_t>(index)];
    // Assign() gets copies, so the loop below can still read the caller's vectors.
    c.Assign(xs, ys);
    // Each value widens the ranges by itself because the Y margin depends on the value. Ranges of
    // curves already present are kept and only grow.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        TakeInX(xs[i]);
        ExtendYRange(ys[i], true);
        ExtendYRange(ys[i], false);
    }
    ViewAllData();
    return true;
}

bool CCurveCtrl::AddData(const QString& name, float x, float y)
{
    CCurve* c = GetCurve(name);
    if (!c || !std::isfinite(x) || !std::isfinite(y)) return false;
    c->Insert(x, y);
    TakeInX(x);
    ExtendYRange(y, true);
    ExtendYRange(y, false);
    ViewAllData();
    return true;
}

// The control keeps ownership; the pointer is good until that curve is removed.
CCurve* CCurveCtrl::GetCurve(int index) const
{
    if (index < 0 || index >= CurveCount()) return nullptr;
    return m_curves[static_cast<std::size_t>(index)].get();
}

CCurve* CCurveCtrl::GetCurve(const QString& name) const
{
    for (const auto& c : m_curves)
        if (c->Name() == name) return c.get();
    return nullptr;
}

int CCurveCtrl::IndexOf(const CCurve* curve) const
{
    for (std::size_t i = 0; i < m_curves.size(); ++i)
        if (m_curves[i].get() == curve) return static_cast<int>(i);
    return -1;
}

bool CCurveCtrl::RemoveCurve(int index)
{
    if (!GetCurve(index)) return false;
    RemoveCurveAt(index);
    return true;
}

bool CCurveCtrl::RemoveCurve(const QString& name)
{
    // An unknown name passes through as null, then as index -1, which the index version refuses.
    return RemoveCurve(IndexOf(GetCurve(name)));
}

// Expects a valid index. The data ranges stay as they were until Restore() works them out again.
void CCurveCtrl::RemoveCurveAt(int index)
{
    // The drag must end before the curve is destroyed, or m_dragCurve would point to freed memory.
    if (m_curves[static_cast<std::size_t>(index)].get() == m_dragCurve) EndDrag();
    m_curves.erase(m_curves.begin() + index);
    // Edit mode acts on selected curves only, so it ends with the last of them.
    if (SelectedCount() == 0) m_edit = false;
    update();
}

void CCurveCtrl::RemoveAllCurves()
{
    EndDrag();
    m_curves.clear();
    m_edit = false;
    update();
}

int CCurveCtrl::SelectedCount() const
{
    return static_cast<int>(
        std::count_if(m_curves.begin(), m_curves.end(), [](const auto& c) { return c->IsSelected(); }));
}

// ---- settings --------------------------------------------------------------

void CCurveCtrl::SetTitle(const QString& text)
{
    m_title = text;
    update();
}

void CCurveCtrl::SetXLabel(const QString& text)
{
    m_xLabel = text;
    update();
}

void CCurveCtrl::SetYLabel(const QString& text)
{
    m_yLabel = text;
    update();
}

void CCurveCtrl::SetMargins(const CurveMargins& m)
{
    m_margins = m;
    update();
}

void CCurveCtrl::SetCrossLine(bool on)
{
    m_crossLine = on;
    update();
}

void CCurveCtrl::SetGridLineStyle(Qt::PenStyle style)
{
    m_gridStyle = style;
    update();
}

bool CCurveCtrl::SetEditMode(bool on)
{
    // Refusing also switches an edit mode that is already on off.
    if (on && SelectedCount() == 0) {
        m_edit = false;
        return false;
    }
    m_edit = on;
    update();
    return true;
}

// ---- ranges and the view -----------------------------------------------------

void CCurveCtrl::TakeInX(float x)
{
    m_dataXMin = std::min(m_dataXMin, x);
    m_dataXMax = std::max(m_dataXMax, x);
}

// Moves one end of the Y range outwards, never inwards. With v 10 and a margin of 1, a yMax of 8
// becomes 11, while a yMax of 12 stays.
void CCurveCtrl::ExtendYRange(float v, bool upper)
{
    const float m = YRangeMargin(v);
    if (upper && m_range.yMax < v + m) m_range.yMax = v + m;
    if (!upper && m_range.yMin > v - m) m_range.yMin = v - m;
}

// Resets X only; the Y range has no separate view.
void CCurveCtrl::ViewAllData()
{
    m_range.viewXMin = m_dataXMin;
    m_range.viewXMax = m_dataXMax;
    update();
}

// Works the ranges out from the points alone, so unlike the insertions it can also shrink them. It
// also shows all data and sets the zoom back to step 0.
void CCurveCtrl::Restore()
{
    m_dataXMin = kEmptyMin;
    m_dataXMax = kEmptyMax;
    float yMin = kEmptyMin, yMax = kEmptyMax;
    for (const auto& c : m_curves) {
        for (int i = 0; i < c->PointCount(); ++i) {
            TakeInX(c->X(i));
            yMin = std::min(yMin, c->Y(i));
            yMax = std::max(yMax, c->Y(i));
        }
    }
    m_range.yMin = kEmptyMin;
    m_range.yMax = kEmptyMax;
    // Without any point the ends are still swapped, and the Y range stays empty.
    if (yMax >= yMin) {
        ExtendYRange(yMax, true);
        ExtendYRange(yMin, false);
    }
    ViewAllData();
    m_zoomStep = 0;
}

// Moves by a tenth of the visible width: a view of 0 to 50 goes to 5 to 55.
bool CCurveCtrl::Shift(bool right)
{
    const float d = (m_range.viewXMax - m_range.viewXMin) / 10.0f;
    return ShiftBy(right ? d : -d);
}

bool CCurveCtrl::ShiftPage(bool right)
{
    const float d = m_range.viewXMax - m_range.viewXMin;
    return ShiftBy(right ? d : -d);
}

bool CCurveCtrl::ShiftBy(float d)
{
    const float lo = m_range.viewXMin + d, hi = m_range.viewXMax + d;
    // The view keeps some of the data: not wholly right of it, not wholly left of it.
    if (d > 0 && !(lo < m_dataXMax)) return false;
    // The same test for the other side. With data and view both 0 to 100, a page to the right
    // would start at 100, which is not below the last X, and is refused; a tenth starts at 10 and
    // passes.
    if (d < 0 && !(hi > m_dataXMin)) return false;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    m_range.viewXMin = lo;
    m_range.viewXMax = hi;
    update();
    return true;
}

// Each step moves the right end by a quarter of the data's width and leaves the left end alone.
// With data from 0 to 100, step 1 ends the view at 75, step 3 at 25 and step -3 at 175. A step 4
// would bring the end down to the first X and leave no width, hence the limit.
bool CCurveCtrl::Zoom(bool in)
{
    const int step = m_zoomStep + (in ? 1 : -1);
    if (step < -3 || step > 3) return false;
    // Computed from the data range and not from the current view, so zooming in and out again
    // gives the same end without accumulated rounding.
    const float hi = m_dataXMax - (m_dataXMax - m_dataXMin) * 0.25f * static_cast<float>(step);
    if (!std::isfinite(hi)) return false; // data wider than the largest float
    m_zoomStep = step;
    m_range.viewXMax = hi;
    update();
    return true;
}

// ---- edits of a curve's values ---------------------------------------------

bool CCurveCtrl::EditValues(int index, bool x, float param, float (*f)(float value, float param))
{
    CCurve* c = GetCurve(index);
    if (!c || !std::isfinite(param)) return false;
    // Works on a copy, so a result that overflows leaves the curve untouched.
    std::vector<float> v = x ? c->m_x : c->m_y;
    for (float& e : v)
        e = f(e, param);
    if (!AllFinite(v)) return false; // beyond the largest float
    if (x)
        c->ReplaceX(std::move(v));
    else
        c->ReplaceY(std::move(v));
    // Changed values can lie inside the old range, which only a full recalculation narrows. The
    // zoom and any shift are lost with it.
    Restore();
    return true;
}

bool CCurveCtrl::MoveCurveX(int index, float d)
{
    return EditValues(index, true, d, [](float x, float d) { return x + d; });
}

bool CCurveCtrl::MirrorCurveX(int index, float x0)
{
    // Mirroring at 5 takes 2 to 8 and 3 to 7. The order turns round, which is why ReplaceX()
    // sorts.
    return EditValues(index, true, x0, [](float x, float x0) { return 2 * x0 - x; });
}

bool CCurveCtrl::MirrorCurveY(int index, float y0)
{
    return EditValues(index, false, y0, [](float y, float y0) { return 2 * y0 - y; });
}

// ---- screen points -----------------------------------------------------------

PlotRc CCurveCtrl::PlotRect() const
{
    return CurvePlotRect(rect(), m_margins);
}

// Recomputes screen points only where needed: for every curve when the plot rectangle or the range
// differs from the last layout, otherwise just for curves whose points have changed.
void CCurveCtrl::Layout()
{
    const PlotRc plot = PlotRect();
    const bool moved = plot.left != m_laidPlot.left || plot.top != m_laidPlot.top ||
                       plot.right != m_laidPlot.right || plot.bottom != m_laidPlot.bottom ||
                       !(m_range == m_laidRange);
    for (const auto& c : m_curves)
        if (moved || c->ScreenStale()) c->MapToScreen(m_range, plot);
    m_laidPlot = plot;
    m_laidRange = m_range;
}

QPoint CCurveCtrl::ScreenPoint(int curve, int point) const
{
    const CCurve* c = GetCurve(curve);
    if (!c || point < 0 || point >= c->PointCount()) return kNoScreenPoint;
    // Computed directly from the data, so the answer is right even when the stored screen points
    // are out of date.
    return DataToScreen(c->X(point), c->Y(point), m_range, PlotRect());
}

// ---- mouse -------------------------------------------------------------------

CCurveCtrl::Hit CCurveCtrl::FirstHit(QPoint mouse)
{
    // The hit test reads stored screen points, so they must be brought up to date first.
    Layout();
    for (const auto& c : m_curves) {
        const CurveHit h = c->HitTest(mouse);
        // Where curves overlap, the one added first wins.
        if (h.hit) return {c.get(), h.index};
    }
    return {};
}

// Compares addresses without reading through the pointer, so it may be asked about a curve that an
// owner has just deleted.
bool CCurveCtrl::Has(const CCurve* curve) const
{
    return IndexOf(curve) >= 0;
}

// True from the owner is a veto. Without a set owner the parent widget is asked if it implements
// the interface; with neither, the answer is false and the edit stands.
bool CCurveCtrl::Notify(CurveEvent code, CCurve* curve, int point, float x, float y)
{
    CurveCtrlOwner* owner = m_owner ? m_owner : dynamic_cast<CurveCtrlOwner*>(parentWidget());
    if (!owner) return false;
    return owner->OnCurveNotify({this, m_id, code, curve, point, x, y});
}

void CCurveCtrl::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) LeftDown(pos, e->modifiers());
    // A right click while dragging would delete the dragged point or its curve.
    if (e->button() == Qt::RightButton && m_edit && !m_dragCurve) RightDown(pos);
}

// The second press of a double click counts for nothing, so a double click
// toggles a curve once.
void CCurveCtrl::mouseDoubleClickEvent(QMouseEvent*) {}

void CCurveCtrl::LeftDown(QPoint pos, Qt::KeyboardModifiers mods)
{
    m_tipActive = false;
    QToolTip::hideText();
    const Hit hit = FirstHit(pos);
    float x = 0, y = 0;
    bool onData = false;
    // A hit with an index is on a point and takes that point's exact values. A hit without one is
    // on the line between points, and the mouse position is converted instead.
    if (hit.curve && hit.point >= 0) {
        x = hit.curve->X(hit.point);
        y = hit.curve->Y(hit.point);
        onData = true;
    } else if (hit.curve) {
        onData = ScreenToData(pos, m_range, PlotRect(), &x, &y);
    }
    const bool add = mods & (Qt::ControlModifier | Qt::ShiftModifier);
    if (!m_edit) {
        // Clearing comes before the toggle below, so a plain click on a selected curve leaves it
        // selected, alone. With Ctrl or Shift nothing is cleared and the same click deselects it.
        if (!add)
            for (const auto& c : m_curves)
                c->Select(false);
        if (hit.curve) {
            const bool now = !hit.curve->IsSelected();
            hit.curve->Select(now);
            const CurveEvent code = now ? CurveEvent::CurveSelected : CurveEvent::CurveDeselected;
            // The owner may remove the curve inside the call, so Has() comes before any use of it.
            // A veto turns back this curve only, not the others cleared above.
            if (Notify(code, hit.curve, hit.point, x, y) && Has(hit.curve)) hit.curve->Select(!now);
        } else if (!add) {
            Notify(CurveEvent::NothingHit, nullptr, -1, 0, 0);
        }
    } else if (hit.curve && hit.curve->IsSelected()) {
        if (hit.point >= 0) {
            m_dragCurve = hit.curve;
            m_dragPoint = hit.point;
            // The starting position is kept so that a veto at release can put the point back.
            m_dragX = x;
            m_dragY = y;
            setCursor(Qt::SizeVerCursor);
        } else if (onData) {
            // The point goes in before the owner is asked, so the owner sees the curve with it and
            // gets its real index. A veto takes it out again.
            const int i = hit.curve->Insert(x, y);
            if (Notify(CurveEvent::PointInserted, hit.curve, i, x, y) && Has(hit.curve))
                hit.curve->RemoveAt(i);
        }
    }
    update();
}

void CCurveCtrl::RightDown(QPoint pos)
{
    const Hit hit = FirstHit(pos);
    if (!hit.curve || hit.point < 0 || !hit.curve->IsSelected()) return;
    CCurve* c = hit.curve;
    // Here the owner is asked first, while the point still exists, and the deletion follows only
    // without a veto.
    if (!Notify(CurveEvent::PointDeleting, c, hit.point, c->X(hit.point), c->Y(hit.point)) && Has(c)) {
        c->RemoveAt(hit.point);
        // A curve that has lost its last point is removed as well, which can also end edit mode.
        if (c->PointCount() == 0) RemoveCurveAt(IndexOf(c));
    }
    update();
}

void CCurveCtrl::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    m_mouse = pos;
    m_mouseIn = true;
    if (m_dragCurve && m_edit) {
        setCursor(Qt::SizeVerCursor);
        float x = 0, y = 0;
        // Only Y follows the mouse. X stays at its starting value, so the ascending order holds
        // without sorting. When the position can't be converted, the point keeps its last place.
        if (ScreenToData(pos, m_range, PlotRect(), &x, &y)) m_dragCurve->SetPoint(m_dragPoint, m_dragX, y);
    } else {
        const Hit hit = FirstHit(pos);
        if (hit.curve && hit.point >= 0 && hit.curve->IsSelected()) {
            if (m_edit)
                setCursor(Qt::SizeVerCursor);
            else
                unsetCursor();
            // A point 3 of curve "A" at 1.5 and 2 reads "A[3]: 1.5,2.0". asprintf takes %s as
            // UTF-8, hence qUtf8Printable.
            m_tipText = QString::asprintf("%s[%d]: %.1f,%.1f", qUtf8Printable(hit.curve->Name()), hit.point,
                                          static_cast<double>(hit.curve->X(hit.point)),
                                          static_cast<double>(hit.curve->Y(hit.point)));
            m_tipActive = true;
            // A tip already up follows the point under the mouse.
            if (QToolTip::isVisible()) QToolTip::showText(mapToGlobal(pos), m_tipText, this);
        } else {
            unsetCursor();
        }
    }
    update();
}

void CCurveCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_dragCurve) return;
    CCurve* c = m_dragCurve;
    // Held in locals because the owner may remove the curve during Notify(), and EndDrag() then
    // clears the members.
    const int i = m_dragPoint;
    const bool veto = Notify(CurveEvent::PointMoved, c, i, c->X(i), c->Y(i));
    if (!Has(c)) {
        // The owner removed the curve, which ended the drag.
    } else if (veto) {
        c->SetPoint(i, m_dragX, m_dragY);
    } else {
        // The range grows only on release, so the scale stands still under the mouse during the
        // drag.
        ExtendYRange(c->Y(i), true);
        ExtendYRange(c->Y(i), false);
    }
    EndDrag();
    update();
}

// Only forgets the drag; the point stays where it is, and putting it back is left to the caller.
// Calling it without a drag does no harm.
void CCurveCtrl::EndDrag()
{
    m_dragCurve = nullptr;
    m_dragPoint = -1;
    unsetCursor();
}

void CCurveCtrl::leaveEvent(QEvent*)
{
    m_mouseIn = false;
    update();
}

bool CCurveCtrl::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        // A left press switches tips off, and they return once the mouse is over a point of a
        // selected curve.
        if (m_tipActive)
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), m_tipText, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

} // namespace vdui
