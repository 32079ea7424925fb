#pragma once
// The start-up picture. It lives on the GUI thread and is repainted between
// the start-up steps; it is an ordinary window, so a message box shown during
// start-up is never hidden behind it.
#include <QPixmap>
#include <QWidget>

namespace vdui
{

class CSplashWnd : public QWidget
{
    Q_OBJECT
  public:
    CSplashWnd();
    void SetBitmapResource(int id);
    // Shows it centred on the screen and paints it at once.
    void ShowNow();
    // Paints again now (between start-up steps).
    void Refresh();
    void AllowClose() { m_bCloseAllowed = true; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QPixmap m_bitmap;
    bool m_bCloseAllowed = false;
    QPoint m_dragOffset;
};

} // namespace vdui
