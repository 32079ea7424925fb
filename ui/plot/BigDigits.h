#pragma once
// The large digits of one readout: the font that fills the window, and the painting into a
// memory image of the window's client size.
#include <QImage>
#include <QSize>
#include <QString>

namespace vdui
{

// Character width and cell height in pixels for a client of w x h pixels: width
// (w/10)*98/100 - w/50, height h*110/100 - h/100; a height above four widths comes down to
// four widths, then a width above a third of the height narrows to it. Both at least 1, so
// that a client of a few pixels never divides by a zero width.
struct DigitFont {
    int width = 1;
    int height = 1;
};
DigitFont BigDigitFont(int w, int h);

// The readout in an image of the client size: grey 0xE9E9E9, the text centred on its
// baseline in black, or in grey 0x9B9B9B when the readout is disabled. A null image for
// an empty size.
QImage PaintBigDigits(const QSize& client, const QString& text, bool enabled);

} // namespace vdui
