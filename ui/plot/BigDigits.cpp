#include "BigDigits.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace vdui
{

DigitFont BigDigitFont(int w, int h)
{
    DigitFont f;
    f.width = std::max(1, (w / 10) * 98 / 100 - w / 50);
    f.height = std::max(1, h * 110 / 100 - h / 100);
    if (f.height / f.width > 4) f.height = 4 * f.width;
    if (f.height / f.width < 3) f.width = std::max(1, f.height / 3);
    return f;
}

QImage PaintBigDigits(const QSize& client, const QString& text, bool enabled)
{
    if (client.width() <= 0 || client.height() <= 0) return {};
    QImage image(client, QImage::Format_RGB32);
    image.fill(QColor(0xE9, 0xE9, 0xE9));
    const DigitFont want = BigDigitFont(client.width(), client.height());

    // The cell height is the font's ascent plus descent; the pixel size sets the em, so
    // scale it once by what the first try measured.
    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::Normal);
    font.setPixelSize(want.height);
    const qreal cell = QFontMetricsF(font).height();
    if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(want.height * want.height / cell)));
    const QFontMetricsF metrics(font);
    // The character width comes from a horizontal scale of the average character.
    const qreal average = metrics.averageCharWidth();
    const qreal sx = average > 0 ? want.width / average : 1.0;

    QPainter dc(&image);
    dc.setRenderHint(QPainter::TextAntialiasing);
    dc.setFont(font);
    dc.setPen(enabled ? QColor(0, 0, 0) : QColor(0x9B, 0x9B, 0x9B));
    const qreal baseline = 5 * metrics.height() / 14 + client.height() / 2;
    dc.translate(client.width() / 2, baseline);
    dc.scale(sx, 1.0);
    dc.drawText(QPointF(-metrics.horizontalAdvance(text) / 2, 0), text);
    return image;
}

} // namespace vdui
