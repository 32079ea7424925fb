// The curve control's picture: background, frame, grid, texts, Y labels, curves,
// and the cross line with the cursor's coordinates, onto any painter.
#include "CCurveCtrl.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace vdui
{

namespace
{

QFont LabelFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    return f;
}

// A line of whole pixels from a to b, both included.
void PixelLine(QPainter& dc, QPoint a, QPoint b, const QColor& c)
{
    // QRect built from two corner points takes in both, so the line from (2, 5) to (6, 5) fills
    // five pixels. Filling ignores the current pen, and normalized lets the ends come in either
    // order.
    dc.fillRect(QRect(a, b).normalized(), c);
}

// Wide lines get round caps and joins so that sharp bends show no notches; lines of width 0 or 1
// keep square ends.
QPen CurvePen(const CCurve& c)
{
    QPen pen(c.Colour(), c.PenWidth(), c.PenStyle());
    pen.setCapStyle(c.PenWidth() > 1 ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(c.PenWidth() > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    return pen;
}

} // namespace

void CCurveCtrl::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    // A null cursor suppresses both the cross line and the coordinates, so they vanish on the next
    // paint after the mouse leaves.
    Render(dc, rect(), m_mouseIn ? &m_mouse : nullptr);
}

// Layers go on back to front: the curves cover the grid and the cross line covers the curves. The
// painter's state is saved first and restored at the end, so the clip, pen, brush and font set
// here do not reach the caller.
void CCurveCtrl::Render(QPainter& dc, const QRect& area, const QPoint* cursor)
{
    dc.save();
    // Intersecting narrows a clip the caller has already set instead of replacing it.
    dc.setClipRect(area, Qt::IntersectClip);
    dc.setRenderHint(QPainter::Antialiasing, false);
    dc.fillRect(area, m_background);

    // An etched edge along the left and top of the area grown by one pixel.
    const QRect grown = area.adjusted(-1, -1, 0, 0);
    const QColor shadow(160, 160, 160), light(255, 255, 255);
    PixelLine(dc, grown.topLeft(), grown.bottomLeft(), shadow);
    PixelLine(dc, grown.topLeft(), grown.topRight(), shadow);
    PixelLine(dc, grown.topLeft() + QPoint(1, 1), grown.bottomLeft() + QPoint(1, 0), light);
    PixelLine(dc, grown.topLeft() + QPoint(1, 1), grown.topRight() + QPoint(0, 1), light);

    // The frame one pixel outside the plot.
    const PlotRc plot = CurvePlotRect(area, m_margins);
    // right and bottom are exclusive: with l = 50 and r = 250 the plot owns columns 50 to 249, and
    // the frame stands in columns 49 and 250.
    const int l = plot.left, t = plot.top, r = plot.right, b = plot.bottom;
    dc.fillRect(QRect(QPoint(l, t), QPoint(r - 1, b - 1)), m_background);
    PixelLine(dc, {l - 1, t - 1}, {r, t - 1}, m_axisColour);
    PixelLine(dc, {l - 1, b}, {r, b}, m_axisColour);
    PixelLine(dc, {l - 1, t - 1}, {l - 1, b}, m_axisColour);
    PixelLine(dc, {r, t - 1}, {r, b}, m_axisColour);

    // The grid: nine lines each way at the tenths.
    dc.setPen(QPen(m_gridColour, 1, m_gridStyle));
    for (int i = 1; i <= 9; ++i) {
        // Multiplying before dividing keeps the rounding from adding up: for a height of 205 the
        // ninth line lies at 184, while 205 / 10 * 9 would give 180.
        const int y = t + (b - t) * i / 10, x = l + (r - l) * i / 10;
        dc.drawLine(QPoint(l, y), QPoint(r - 1, y));
        dc.drawLine(QPoint(x, t), QPoint(x, b - 1));
    }

    // Title, axis labels and the Y labels.
    dc.setFont(LabelFont());
    dc.setPen(m_axisColour);
    // Measured on this painter after the font is set, so th suits a printer's resolution as well
    // as the screen's.
    const QFontMetrics fm = dc.fontMetrics();
    const int th = fm.height();
    dc.drawText(QRect(l, area.top(), r - l, t - area.top()), Qt::AlignHCenter | Qt::AlignVCenter, m_title);
    dc.drawText(QRect(l, b + 15 + th, r - l, th), Qt::AlignHCenter | Qt::AlignTop, m_xLabel);
    if (!m_yLabel.isEmpty()) {
        QFont turned = LabelFont();
        turned.setWeight(QFont::Thin);
        dc.save();
        dc.setFont(turned);
        dc.translate(l - 60, t + (b + th - t) / 2);
        dc.rotate(-90); // reads upwards
        // After the turn local x runs up and local y runs right. Lowering the baseline by the
        // ascent therefore puts the top of the letters at column l - 60 and the text to the right
        // of it.
        dc.drawText(QPoint(0, dc.fontMetrics().ascent()), m_yLabel);
        dc.restore();
    }
    // Without a curve the range may still hold its huge initial limits, which would give
    // meaningless labels.
    if (!m_curves.empty())
        for (const YTickLabel& label : YTickLabels(m_range, plot, th))
            dc.drawText(QRect(area.left(), label.y - th / 2, l - 2 - area.left(), th),
                        Qt::AlignRight | Qt::AlignVCenter, label.text);

    // The curves, each from its screen points: the window's own, or those of this area.
    const bool own = area == rect();
    // Only the window's own rectangle uses and refreshes the stored screen points. Any other area
    // maps the data into a local vector, so printing leaves the window's layout untouched.
    if (own) Layout();
    std::vector<QPoint> mapped;
    for (const auto& c : m_curves) {
        if (!c->IsVisible() || c->PointCount() == 0) continue;
        const std::vector<QPoint>* screen = &c->m_screen;
        if (!own) {
            // The buffer is shared by all curves of this call. m_x sets its length and m_y is read
            // with the same index, so both must be equally long.
            mapped.resize(c->m_x.size());
            for (std::size_t i = 0; i < mapped.size(); ++i)
                mapped[i] = DataToScreen(c->m_x[i], c->m_y[i], m_range, plot);
            screen = &mapped;
        }
        const bool thin = c->PenWidth() <= 1 && c->PenStyle() == Qt::SolidLine;
        // m_trace is refilled for each curve and must be drawn before the next one. info.first and
        // info.end index the full list of screen points, not the trace.
        const CurveTraceInfo info = CurveTrace(c->m_x, c->m_y, *screen, m_range, plot, &m_trace, thin);
        const QPen pen = CurvePen(*c);
        dc.setPen(pen);
        dc.setBrush(c->Colour());
        if (info.shape == TraceShape::Square) {
            // Rounded up, so a pen of width 1 gives 1 and the square never shrinks to nothing.
            const int h = (c->PenWidth() + 1) / 2;
            const QPoint p = (*screen)[static_cast<std::size_t>(info.first)];
            dc.drawRect(QRect(p.x() - h, p.y() - h, 2 * h, 2 * h));
            continue;
        }
        if (info.shape != TraceShape::Line) continue;
        dc.drawPolyline(m_trace.data(), static_cast<int>(m_trace.size()));
        if (c->IsSelected()) {
            const int radius = c->PenWidth() + 1;
            // Starting from kNoScreenPoint also skips leading points that carry this value. Only
            // neighbouring duplicates are dropped, which is enough for dense data.
            QPoint last = kNoScreenPoint;
            for (int i = info.first; i < info.end; ++i) {
                const QPoint p = (*screen)[static_cast<std::size_t>(i)];
                if (p == last) continue; // the same circle again
                dc.drawEllipse(p, radius, radius);
                last = p;
            }
        }
    }

    // The cross line and the cursor's data position.
    float x = 0, y = 0;
    if (cursor && !m_curves.empty() && ScreenToData(*cursor, m_range, plot, &x, &y)) {
        if (m_crossLine) {
            PixelLine(dc, {cursor->x(), t}, {cursor->x(), b - 1}, m_axisColour);
            PixelLine(dc, {l, cursor->y()}, {r - 1, cursor->y()}, m_axisColour);
        }
        // The loop above leaves the last curve's pen set, and the text would take its colour.
        dc.setPen(m_axisColour);
        // Digits are cut, not rounded: 2.97 becomes 29.7, then 29, and prints as 2.9, where the
        // format alone would give 3.0.
        const QString text =
            QString::asprintf("%.1f, %.1f", std::trunc(x * 10.0) / 10.0, std::trunc(y * 10.0) / 10.0);
        dc.drawText(QRect(l, t - 2 - th, r - l, th), Qt::AlignRight | Qt::AlignBottom, text);
    }
    dc.restore();
}

} // namespace vdui
