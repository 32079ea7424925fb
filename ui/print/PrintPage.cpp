/*
 * Paints one page of the printout onto any painter and draws the logo that goes with it. The page
 * grid comes from the painter's own device, so a printer, a preview and an image get the same
 * layout at their own resolution. The logo, header and file data go on every page painted. Page 1
 * then gets the plot and the comment, and later pages get the curve blocks placed on them.
 */
#include "PrintPage.h"

#include "HistogramPainter.h"
#include "PrintLayout.h"
#include "vdcore/histogram.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <new>

namespace vdui
{

QImage PrintLogo(int side)
{
    // At least one pixel a side, as a painter can't draw on an empty image.
    QImage img(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on the drawing is in a 100 x 100 square, whatever the pixel size.
    p.scale(img.width() / 100.0, img.height() / 100.0);
    // A rounded square in deep blue with a rising edge and a decay in white: a photon
    // pulse and the histogram it leaves.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3f, 0x8f));
    p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
    QPainterPath decay;
    decay.moveTo(12, 84);
    decay.lineTo(30, 84);
    decay.lineTo(34, 18);
    // The curve starts at the peak and falls by a factor e every 12 units: y is 18 at x = 34,
    // about 59.7 at x = 46 and about 83.3 at x = 88, just above the baseline at 84.
    for (int x = 35; x <= 88; ++x)
        decay.lineTo(x, 84 - 66 * std::exp(-(x - 34) / 12.0));
    p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(decay);
    p.setPen(QPen(QColor(0xff, 0xc0, 0x30), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 90), QPointF(88, 90));
    return img;
}

void PrintDocumentPage(QPainter& dc, const PrintInput& in, int page)
{
    if (!in.histogram || !dc.device()) return;
    CHistogram& h = *in.histogram;
    const PageGrid g = MakePageGrid(*dc.device());
    // A page with too few pixels for the grid has units of 0 and stays unpainted. Returning before
    // save() keeps save and restore paired.
    if (g.unitX <= 0 || g.unitY <= 0) return;
    dc.save();
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(PrintFontTenths(g) / 10.0);
    dc.setFont(font);
    dc.setPen(Qt::black);

    const QRect logo = AreaRect(g, PrintArea::Logo);
    // The smaller side of the area keeps the logo square.
    const int side = std::min(logo.width(), logo.height());
    dc.drawImage(QRect(logo.topLeft(), QSize(side, side)), PrintLogo(side));

    dc.drawText(AreaRect(g, PrintArea::Header), Qt::AlignRight | Qt::AlignTop, PrintHeaderText());
    dc.drawText(AreaRect(g, PrintArea::FileData), Qt::AlignLeft | Qt::AlignTop,
                FileDataText(in.switches, in.documentTitle, FieldString(h.m_szFileTime), in.now));

    if (page <= 1) {
        if (in.switches.comment)
            dc.drawText(AreaRect(g, PrintArea::Comment), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                        FieldString(h.m_szComment));
        // Paper points go into a cache of the page's own: the screen's cache, which the data
        // cursor reads, keeps screen coordinates.
        std::unique_ptr<PlotTraceCache[]> paperCache(new (std::nothrow) PlotTraceCache[kDisplayTraces]);
        DrawHistogram(h, dc, AreaRect(g, PrintArea::Plot), PlotInnerRect(g), 2, 1, in.switches.legend,
                      paperCache.get());
    } else if (in.switches.curveDetails) {
        // Half of the truncated offset, in whole pixels: at 10 pixels a unit, 43 gives 21.
        const int half = PrintLineOffset(g) / 2;
        for (const CurvePlacement& c : PlaceCurveBlocks(h)) {
            if (c.page != page) continue;
            // Position 1 is Block1 and position 4 is Block4, which needs the four values to stay
            // consecutive in PrintArea.
            const QRect r =
                AreaRect(g, static_cast<PrintArea>(static_cast<int>(PrintArea::Block1) + c.position - 1));
            const TraceColor col = h.m_TraceColor[c.trace];
            dc.setPen(QColor(col.r, col.g, col.b));
            dc.drawText(r.translated(0, half), Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("____________________"));
            dc.setPen(Qt::black);
            dc.drawText(r, Qt::AlignLeft | Qt::AlignTop,
                        CurveBlockTitle(c.trace, c.block) + PrintCurveInfo(h.m_Curves[c.block]));
        }
    }
    dc.restore();
}

} // namespace vdui
