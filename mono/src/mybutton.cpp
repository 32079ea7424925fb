/*
 * Draws an arrow over a standard tool button and repeats its click while the mouse is held. A
 * press starts the module timer, which emits clicked() every 200 ms; the release stops it and
 * leaves the ordinary click to the base class.
 */
#include "mybutton.h"

#include "services.h"

#include <QPainter>
#include <QPolygon>

namespace mono
{

TMyButton::TMyButton(bool up, QColor arrow, QWidget* parent) : QToolButton(parent), up_(up), arrow_(arrow)
{
    timer_ = new ModuleTimer(this);
    timer_->setInterval(200);
    timer_->setEnabled(false);
    timer_->setHandler([this] { emit clicked(); });
}

void TMyButton::mousePressEvent(QMouseEvent* e)
{
    QToolButton::mousePressEvent(e);
    timer_->setEnabled(true);
}

void TMyButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Stopped before the base class emits its click, so a click handler that pumps messages cannot
    // set off another repeat.
    timer_->setEnabled(false);
    QToolButton::mouseReleaseEvent(e);
}

void TMyButton::paintEvent(QPaintEvent* e)
{
    QToolButton::paintEvent(e);
    const int d = std::min(width(), height()) / 6;
    int cx = width() / 2, cy = height() / 2;
    // The arrow sits one pixel up and left until the button is pressed in.
    if (!isDown()) {
        --cx;
        --cy;
    }
    QPolygon tri;
    if (up_)
        tri << QPoint(cx, cy - d) << QPoint(cx - 2 * d, cy + d) << QPoint(cx + 2 * d, cy + d);
    else
        tri << QPoint(cx, cy + d) << QPoint(cx - 2 * d, cy - d) << QPoint(cx + 2 * d, cy - d);
    QPainter p(this);
    p.setPen(arrow_);
    p.setBrush(arrow_);
    p.drawPolygon(tri);
}

} // namespace mono
