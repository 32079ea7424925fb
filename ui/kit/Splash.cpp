/*
 * Draws the start-up picture once into a pixmap and copies that to the window at each paint.
 * ShowNow centres and shows the window, and Refresh then paints without waiting for the event
 * loop, which matters while start-up work occupies the thread. The window can be dragged with the
 * left button, and it ignores close requests until AllowClose has been called.
 */
#include "Splash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace vdui
{

CSplashWnd::CSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CSplashWnd"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    SetBitmapResource(210);
}

void CSplashWnd::SetBitmapResource(int)
{
    // The program's one picture, drawn rather than stored.
    QPixmap pm(420, 220);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, pm.height());
    g.setColorAt(0, QColor(20, 40, 110));
    g.setColorAt(1, QColor(5, 10, 40));
    p.fillRect(pm.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 50, pm.width(), 50), Qt::AlignCenter, QStringLiteral("Valdorix 470"));
    f.setPixelSize(15);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 105, pm.width(), 30), Qt::AlignCenter,
               QStringLiteral("Time-Correlated Photon Counting System"));
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(QRect(0, 170, pm.width(), 30), Qt::AlignCenter, QStringLiteral("Starting..."));
    // The painter must let go of the pixmap before it is copied into m_bitmap.
    p.end();
    m_bitmap = pm;
    setFixedSize(m_bitmap.size());
}

void CSplashWnd::ShowNow()
{
    // Centring relies on the fixed size that SetBitmapResource has set.
    if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    show();
    Refresh();
}

void CSplashWnd::Refresh()
{
    if (!isVisible()) return;
    // repaint() draws at once where update() would only queue an event; sync() then pushes the
    // result to the window system.
    repaint();
    QGuiApplication::sync();
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_bitmap);
}

void CSplashWnd::closeEvent(QCloseEvent* event)
{
    if (m_bCloseAllowed)
        event->accept();
    else
        event->ignore();
}

void CSplashWnd::mousePressEvent(QMouseEvent* event)
{
    // Pressing at (510, 330) with the frame at (500, 300) stores (10, 30); moving to (530, 340)
    // then puts the frame at (520, 310).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - m_dragOffset);
}

} // namespace vdui
