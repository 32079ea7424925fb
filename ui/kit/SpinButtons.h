#pragma once
// A pair of arrow buttons beside an edit that only report a step (+1 up,
// -1 down); the dialog owning them decides what the step does.
#include <QWidget>

class QToolButton;

namespace vdui
{

class SpinButtons : public QWidget
{
    Q_OBJECT
  public:
    explicit SpinButtons(QWidget* parent = nullptr);
    QToolButton* Up() const { return m_up; }
    QToolButton* Down() const { return m_down; }

  signals:
    void Step(int delta);

  private:
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace vdui
