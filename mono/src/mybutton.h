/*
 * Joins an arrow direction and colour, both fixed at construction, to a module timer that the
 * press and release handlers switch on and off.
 */
#pragma once
// Arrow button that repeats its click while held.
#include <QColor>
#include <QToolButton>

namespace mono
{

class ModuleTimer;

class TMyButton : public QToolButton
{
    Q_OBJECT
  public:
    explicit TMyButton(bool up, QColor arrow, QWidget* parent = nullptr);
    QColor ArrowColor() const { return arrow_; }
    bool up() const { return up_; }
    ModuleTimer* repeatTimer() const { return timer_; }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    bool up_;
    QColor arrow_;
    // Child of the button, so Qt deletes it.
    ModuleTimer* timer_;
};

} // namespace mono
