#pragma once
// One named curve of the curve control: its points in ascending order of X, its
// pen, whether it is shown and selected, and where its points lie on the screen.
// The control owns its curves and changes their points, so that its ranges and
// the screen points always follow the data.
#include "CurveGeometry.h"

#include <QColor>
#include <QPoint>
#include <QString>

#include <vector>

namespace vdui
{

class CCurveCtrl;

class CCurve
{
  public:
    CCurve(QString name, QColor colour, Qt::PenStyle style, int width);

    const QString& Name() const { return m_name; }
    QColor Colour() const { return m_colour; }
    Qt::PenStyle PenStyle() const { return m_penStyle; }
    int PenWidth() const { return m_penWidth; }

    // Selected curves show their points, give tooltips and can be edited.
    bool IsSelected() const { return m_selected; }
    void Select(bool on) { m_selected = on; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool on) { m_visible = on; }

    int PointCount() const { return static_cast<int>(m_x.size()); }
    float X(int i) const { return m_x[static_cast<std::size_t>(i)]; }
    float Y(int i) const { return m_y[static_cast<std::size_t>(i)]; }
    const std::vector<float>& Xs() const { return m_x; }
    const std::vector<float>& Ys() const { return m_y; }

  private:
    friend class CCurveCtrl;

    // Every change of the values goes through these, which mark the screen points
    // as no longer those of the data.
    // Inserts in X order, before any point with the same X; returns the index.
    int Insert(float x, float y);
    void RemoveAt(int i);
    void SetPoint(int i, float x, float y);
    // Replaces the points; equal X values end up as Insert would leave them.
    void Assign(std::vector<float> xs, std::vector<float> ys);
    // Replaces the X values (then sorted, equal X in their order) or the Y values.
    void ReplaceX(std::vector<float> xs);
    void ReplaceY(std::vector<float> ys);
    // The window positions of the points for a range and plot rectangle.
    void MapToScreen(const CurveRange& r, const PlotRc& plot);
    bool ScreenStale() const { return m_screenStale; }
    CurveHit HitTest(QPoint mouse) const { return HitTestPoints(m_screen, mouse); }
    void SortByX();

    QString m_name;
    QColor m_colour;
    Qt::PenStyle m_penStyle;
    int m_penWidth;
    bool m_selected = false;
    bool m_visible = true;
    std::vector<float> m_x, m_y;
    std::vector<QPoint> m_screen;
    bool m_screenStale = true;
};

} // namespace vdui
