#pragma once
// A trace's colour swatch: the control's rectangle shrunk by 4 pixels on every side,
// filled with the colour.
#include <QColor>
#include <QFrame>

namespace vdui
{

class Swatch : public QFrame
{
  public:
    explicit Swatch(QWidget* parent = nullptr);
    void SetColour(const QColor& colour);
    const QColor& Colour() const { return m_colour; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor m_colour;
};

} // namespace vdui
