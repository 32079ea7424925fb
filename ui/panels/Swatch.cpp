/*
 * Paints one colour inside a boxed frame and asks for a repaint when SetColour brings a different
 * one.
 */
#include "Swatch.h"

#include <QPainter>

namespace vdui
{

Swatch::Swatch(QWidget* parent) : QFrame(parent), m_colour(palette().color(QPalette::Button))
{
    setMinimumSize(24, 18);
    setFrameShape(QFrame::Box);
}

void Swatch::SetColour(const QColor& colour)
{
    if (colour == m_colour) return;
    m_colour = colour;
    update();
}

void Swatch::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter dc(this);
    // At the minimum 24 by 18 this fills 16 by 10.
    dc.fillRect(rect().adjusted(4, 4, -4, -4), m_colour);
}

} // namespace vdui
