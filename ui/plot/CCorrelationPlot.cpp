/*
 * Draws the correlation picture from a CorrelationData. The font is measured first,
 * LayoutCorrelation turns data and text sizes into pixel positions, and these are drawn in order:
 * frame, ticks and grid, texts, curves. The widget passes itself as the data and paints into an
 * image it keeps while its size is unchanged, then copies that to the window.
 */
#include "CCorrelationPlot.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace vdui
{

namespace
{

QColor TextColour(int colour)
{
    switch (colour) {
    case 0:
        return kCorrColourAA;
    case 1:
        return kCorrColourBB;
    case 2:
        return kCorrColourAB;
    default:
        return Qt::black;
    }
}

} // namespace

void PaintCorrelation(QImage& image, const CorrelationData& d, const QFont& font)
{
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    const QFontMetrics fm(font);
    CorrelationMetrics m;
    m.wideWidth = fm.horizontalAdvance(QStringLiteral("00000"));
    m.wideHeight = fm.height();
    m.digitWidth = fm.horizontalAdvance(QStringLiteral("0"));
    m.digitHeight = fm.height();
    m.xHeight = fm.height();
    const CorrelationPicture pic = LayoutCorrelation(d, image.size(), m);

    // Width 0 is Qt's cosmetic pen, one pixel wide under any scaling.
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(Qt::NoBrush);
    if (pic.width > 0 && pic.height > 0) p.drawRect(pic.left, pic.top, pic.width, pic.height);
    const QPen grid(kCorrGridColour, 0);
    for (const CorrTick& t : pic.ticks) {
        p.setPen(QPen(Qt::black, 0));
        p.drawLine(t.from, t.to);
        if (t.grid) {
            p.setPen(grid);
            p.drawLine(t.to, t.gridTo);
        }
    }
    // Texts on an opaque white ground, as the readouts overwrite the grid.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    for (const CorrText& t : pic.texts) {
        p.setPen(TextColour(t.colour));
        const int w = fm.horizontalAdvance(t.text);
        switch (t.align) {
        case CorrText::RightBaseline:
            // drawText starts at the left end of the baseline, so a text 30 pixels wide that ends
            // at x 100 starts at 70.
            p.drawText(t.at.x() - w, t.at.y(), t.text);
            break;
        case CorrText::CentreTop:
            // The given y is the top of the text; adding the ascent brings it down to the
            // baseline.
            p.drawText(t.at.x() - w / 2, t.at.y() + fm.ascent(), t.text);
            break;
        case CorrText::CentreBaseline:
            p.drawText(t.at.x() - w / 2, t.at.y(), t.text);
            break;
        }
    }
    p.setBackgroundMode(Qt::TransparentMode);
    // Without a plot area the texts are already drawn, and only the curves are left out.
    if (pic.width <= 0 || pic.height <= 0) return;
    // An outline drawn by drawRect covers one pixel more than its width: left 10 and width 100
    // reach pixel 110. The extra 1 lets curves touch that line.
    p.setClipRect(pic.left, pic.top, pic.width + 1, pic.height + 1);
    const QColor colours[3] = {kCorrColourAA, kCorrColourBB, kCorrColourAB};
    for (int c = 0; c < 3; ++c) {
        p.setPen(QPen(colours[c], 0));
        for (const auto& run : pic.curves[c])
            p.drawPolyline(run.data(), static_cast<int>(run.size()));
    }
}

CCorrelationPlot::CCorrelationPlot(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CorrelationPlot"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    // The paint covers every pixel: nothing is erased first, so nothing flickers.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CCorrelationPlot::paintEvent(QPaintEvent* event)
{
    const QRect client = contentsRect();
    if (m_image.size() != client.size()) m_image = QImage(client.size(), QImage::Format_RGB32);
    if (!m_image.isNull()) PaintCorrelation(m_image, *this, font());
    QPainter p(this);
    if (!m_image.isNull()) p.drawImage(client.topLeft(), m_image); // the one copy
    // QFrame opens its own painter on this widget, and only one may be active at a time.
    p.end();
    QFrame::paintEvent(event); // the frame around it
}

} // namespace vdui
