// The histogram plot's painter: axes, grid, traces and legend of the data model, onto
// any painter (screen or paper); the numbers come from PlotGeometry.
#include "HistogramPainter.h"
#include "PlotGeometry.h"
#include "vdcore/histogram.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cstdlib>

using vdui::PlotRc;

namespace
{
// Pens of whole pixels: without a scaling transform a cosmetic pen draws the
// same pixels and takes the rasteriser's fast path.
QPen PixelPen(const QColor& c, int width)
{
    QPen pen(c, width);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QLine* LineBuffer()
{
    static std::array<QLine, vdui::kTracePointCapacity> lines;
    return lines.data();
}

// Thin trace lines straight into a 32-bit image: the screen's curves are
// thousands of near-vertical segments, which the general line drawer fills a
// pixel at a time through its span functions.
class ImageLines
{
  public:
    // Ready when the painter draws one-pixel lines into a 32-bit image, moved
    // by a plain translation and clipped by at most one rectangle.
    ImageLines(QPainter& dc, int penWidth)
    {
        QPaintDevice* d = dc.device();
        if (penWidth != 1 || !d || d->devType() != QInternal::Image) return;
        auto* img = static_cast<QImage*>(d);
        const QImage::Format f = img->format();
        if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
            f != QImage::Format_ARGB32_Premultiplied)
            return;
        if (img->devicePixelRatio() != 1.0) return;
        const QTransform t = dc.transform();
        if (t.type() > QTransform::TxTranslate) return;
        m_dx = qRound(t.dx());
        m_dy = qRound(t.dy());
        QRect clip = img->rect();
        if (dc.hasClipping()) {
            const QRegion r = dc.clipRegion();
            if (r.rectCount() != 1) return;
            clip &= r.boundingRect().translated(m_dx, m_dy);
        }
        m_img = img;
        m_clip = clip;
        m_bits = reinterpret_cast<QRgb*>(img->bits());
        m_stride = static_cast<int>(img->bytesPerLine() / 4);
    }
    bool Ready() const { return m_img != nullptr; }

    // A polyline in the painter's coordinates.
    void Polyline(const QPoint* p, int count, QRgb colour)
    {
        if (count == 1) Line(p[0], p[0], colour);
        for (int i = 1; i < count; ++i)
            Line(p[i - 1], p[i], colour);
    }

  private:
    void Line(QPoint a, QPoint b, QRgb colour)
    {
        int x0 = a.x() + m_dx, y0 = a.y() + m_dy;
        const int x1 = b.x() + m_dx, y1 = b.y() + m_dy;
        const int l = m_clip.left(), r = m_clip.right(), t = m_clip.top(), btm = m_clip.bottom();
        if (x0 == x1) {
            if (x0 < l || x0 > r) return;
            const int ya = std::max(std::min(y0, y1), t), yb = std::min(std::max(y0, y1), btm);
            QRgb* px = m_bits + static_cast<qsizetype>(ya) * m_stride + x0;
            for (int y = ya; y <= yb; ++y, px += m_stride)
                *px = colour;
            return;
        }
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        const bool inside = std::min(x0, x1) >= l && std::max(x0, x1) <= r && std::min(y0, y1) >= t &&
                            std::max(y0, y1) <= btm;
        if (inside && -dy >= dx) {
            // Steep and unclipped, the common case: one pixel a row.
            const int rows = -dy;
            const qsizetype step = sy * static_cast<qsizetype>(m_stride);
            QRgb* px = m_bits + static_cast<qsizetype>(y0) * m_stride + x0;
            int e = rows / 2;
            for (int i = 0; i <= rows; ++i) {
                *px = colour;
                px += step;
                e -= dx;
                if (e < 0) {
                    e += rows;
                    px += sx;
                }
            }
            return;
        }
        for (;;) {
            if (x0 >= l && x0 <= r && y0 >= t && y0 <= btm)
                m_bits[static_cast<qsizetype>(y0) * m_stride + x0] = colour;
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    QImage* m_img = nullptr;
    QRgb* m_bits = nullptr;
    int m_stride = 0;
    int m_dx = 0, m_dy = 0;
    QRect m_clip;
};

PlotRc ToRc(const QRect& r)
{
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// The point list every trace is built in: allocated once, reused by every drawing.
PlotPoint* PointBuffer()
{
    static std::array<PlotPoint, vdui::kTracePointCapacity> points;
    return points.data();
}
QPoint* QPointBuffer()
{
    static std::array<QPoint, vdui::kTracePointCapacity> points;
    return points.data();
}

// Text right-aligned at x with its baseline at y.
void TextRightBaseline(QPainter& dc, int x, int y, const QString& text)
{
    dc.drawText(QPoint(x - dc.fontMetrics().horizontalAdvance(text), y), text);
}
// Text centred at x with its top at y.
void TextCentreTop(QPainter& dc, int x, int y, const QString& text)
{
    const QFontMetrics fm = dc.fontMetrics();
    dc.drawText(QPoint(x - fm.horizontalAdvance(text) / 2, y + fm.ascent()), text);
}
} // namespace

namespace vdui
{

void DrawHistogram(CHistogram& h, QPainter& dc, const QRect& frame, const QRect& plot, int penWidth, int printMode,
                   int legend)
{
    DrawHistogram(h, dc, frame, plot, penWidth, printMode, legend, h.m_pPlotCache);
    h.m_bAxisRefit = 0;
}

void DrawHistogram(CHistogram& h, QPainter& dc, const QRect& frame, const QRect& plot, int penWidth, int printMode,
                   int legend, PlotTraceCache* traceCache)
{
    const PlotRc F = ToRc(frame);
    const PlotRc P = ToRc(plot);
    const vdui::PlotFrame f = vdui::FrameGeometry(F, P);
    vdui::PlotAxes axes;
    axes.tMin = h.m_nTimeAxisFrom;
    axes.tMax = h.m_nTimeAxisTo;
    axes.cMin = h.m_nCountAxisFrom;
    axes.cMax = h.m_nCountAxisTo;
    axes.log = h.m_bDispLog != 0;
    const vdui::PlotScales s = vdui::ComputeScales(axes, f.W, f.H);
    if (f.W <= 0 || f.H <= 0) return;

    const QPen axisPen = PixelPen(QColor(0, 0, 0), penWidth);
    const QPen gridPen = PixelPen(QColor(0xB4, 0xB4, 0xB4), penWidth);
    const QPen minorPen = PixelPen(QColor(0xE6, 0xE6, 0xE6), penWidth);
    const bool grid = h.m_Reg.bGrid != 0;

    dc.save();
    const QTransform base = dc.transform();
    dc.setRenderHint(QPainter::Antialiasing, false);
    dc.setBackgroundMode(Qt::TransparentMode);
    // A timer redraw of the plot area alone keeps the texts already on screen;
    // the lines inside the plot area are drawn again so its pixels stay those
    // of a full drawing.
    const bool plotOnly = !h.m_bAxisRefit && dc.hasClipping() && dc.clipBoundingRect().toAlignedRect() == plot;

    dc.translate(F.left, F.top);
    const int x0 = f.x0, y0 = f.y0, W = f.W, H = f.H, tick = f.tick;
    // Grid lines stop one pixel short of the box so its edges stay black.
    dc.setPen(axisPen);
    const QPoint box[5] = {{x0, y0}, {x0, y0 + H}, {x0 + W, y0 + H}, {x0 + W, y0}, {x0, y0}};
    dc.drawPolyline(box, 5);

    const vdui::TimeUnit unit = vdui::TimeAxisUnit(std::max(axes.tMin, axes.tMax));
    for (const vdui::AxisTick& t : vdui::TimeTicks(axes, s, f)) {
        dc.setPen(axisPen);
        dc.drawLine(t.pos, y0 + H, t.pos, y0 + H - tick);
        if (grid && t.grid) {
            dc.setPen(gridPen);
            dc.drawLine(t.pos, y0 + H - tick - 1, t.pos, y0 + 1);
        }
        if (!plotOnly) {
            dc.setPen(axisPen);
            TextCentreTop(dc, t.pos, y0 + H + tick, QString::fromStdString(t.label));
        }
    }
    dc.setPen(axisPen);
    if (!plotOnly) {
        TextCentreTop(dc, x0 + W / 2, y0 + H + (F.bottom - P.bottom) / 2,
                      QStringLiteral("time/") + QString::fromUtf8(unit.unit));
        if (printMode) {
            const QFontMetrics fm = dc.fontMetrics();
            const int w = fm.horizontalAdvance(QStringLiteral("65535"));
            const int h = fm.height();
            const int step = 4 * h / 5;
            const int c = y0 + H / 2;
            const char* letters = "counts";
            for (int i = 0; i < 6; ++i)
                TextCentreTop(dc, x0 - 7 * w / 5 - tick, c + (i - 3) * step, QString(QChar(letters[i])));
        }
    }

    // A count-axis tick: its mark, its grid line and its label, right-aligned at labelRight.
    const auto countTick = [&](const vdui::AxisTick& t, int labelRight) {
        dc.setPen(axisPen);
        dc.drawLine(x0, t.pos, x0 + tick, t.pos);
        if (grid && t.grid) {
            dc.setPen(gridPen);
            dc.drawLine(x0 + tick + 1, t.pos, x0 + W - 1, t.pos);
        }
        if (!plotOnly) {
            dc.setPen(axisPen);
            TextRightBaseline(dc, labelRight, t.pos, QString::fromStdString(t.label));
        }
    };
    if (!axes.log) {
        for (const vdui::AxisTick& t : vdui::LinearCountTicks(axes, s, f))
            countTick(t, x0 - tick - tick / 3);
    } else {
        // Minor lines first, so that the decade lines lie over them.
        const std::vector<int> minor = vdui::LogMinorTicks(s, f);
        for (int y : minor) {
            if (y <= y0 || y >= y0 + H) continue;
            if (grid) {
                dc.setPen(minorPen);
                dc.drawLine(x0 + tick - 2, y, x0 + W - 1, y);
            }
            dc.setPen(axisPen);
            dc.drawLine(x0, y, x0 + tick - 3, y);
        }
        for (const vdui::AxisTick& t : vdui::LogCountTicks(s, f))
            countTick(t, x0 - tick);
    }
    dc.setPen(axisPen);
    dc.drawPolyline(box, 5); // the box's edges over the grid's ends

    // Traces, in plot coordinates.
    dc.setTransform(base);
    dc.translate(P.left + 1, P.top + 1);
    // Every trace point lies in the box; a clip there lets the rasteriser
    // skip its per-pixel bounds checks.
    const QRect traceBox(0, 0, W + 1, H + 1);
    dc.setClipRect(traceBox, dc.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    PlotPoint* points = PointBuffer();
    QPoint* qpoints = QPointBuffer();
    for (int n = 0; n < kDisplayTraces; ++n) {
        PlotTraceCache* cache = traceCache ? &traceCache[n] : nullptr;
        if (cache) cache->nFirstIndex = -1;
        if (!h.m_DispCurves[n].bShow) continue;
        const int c = h.m_DispCurves[n].nMapTo;
        vdui::TraceInput in;
        if (c >= 0 && c < kCurveSlots) {
            in.bins = h.m_pBins[c];
            in.nBins = h.m_Curves[c].nBins;
            in.resolutionPs = h.m_Curves[c].dResolution;
        }
        const int count = vdui::WalkTrace(in, axes, s, h.m_nDrawMode, points, cache);
        if (count <= 0) continue;
        for (int i = 0; i < count; ++i)
            qpoints[i] = QPoint(points[i].x, points[i].y);
        const TraceColor col = h.m_TraceColor[n];
        dc.setPen(PixelPen(QColor(col.r, col.g, col.b), penWidth));
        if (!printMode) {
            ImageLines direct(dc, penWidth);
            if (direct.Ready())
                direct.Polyline(qpoints, count, qRgb(col.r, col.g, col.b));
            else
                dc.drawPolyline(qpoints, count);
        } else {
            // Paper: single segments between consecutive points.
            QLine* lines = LineBuffer();
            for (int i = 1; i < count; ++i)
                lines[i - 1] = QLine(qpoints[i - 1], qpoints[i]);
            dc.drawLines(lines, count - 1);
        }
    }

    if (printMode && legend) {
        const QFontMetrics fm = dc.fontMetrics();
        int shown = 0, maxw = 0;
        for (const DisplayCurve& d : h.m_DispCurves) {
            if (!d.bShow) continue;
            ++shown;
            maxw = std::max(maxw, fm.horizontalAdvance(QString::number(d.nMapTo)));
        }
        if (shown > 0) {
            const int c = fm.horizontalAdvance(QStringLiteral("5")) / 2;
            const int lh = fm.height() + 5;
            const int sl = W / 35;
            const int right = W - W / 100;
            const int L = right - (maxw + 3 * c + sl);
            dc.fillRect(QRect(QPoint(L, lh - lh / 2), QPoint(right - 1, lh * shown + lh - lh / 2 - 1)),
                        Qt::white);
            int y = lh;
            for (int n = 0; n < kDisplayTraces; ++n) {
                if (!h.m_DispCurves[n].bShow) continue;
                const TraceColor col = h.m_TraceColor[n];
                dc.setPen(PixelPen(QColor(col.r, col.g, col.b), penWidth));
                dc.drawLine(L + maxw + 2 * c, y, L + maxw + 2 * c + sl, y);
                dc.setPen(axisPen);
                TextRightBaseline(dc, L + c + maxw, y + fm.height() / 3,
                                  QString::number(h.m_DispCurves[n].nMapTo));
                y += lh;
            }
        }
    }
    dc.restore();
}

} // namespace vdui
