#pragma once
// The correlation plot of the TTTR correlator: AA, BB and AB over a logarithmic lag axis
// with a small table of G(0) readouts, or before the first run a help text. It holds no
// logic of its own: the dialog writes the public fields and repaints; every paint draws
// the whole picture into an image and copies it once, and nothing is erased before.
#include "CorrelationGeometry.h"

#include <QFrame>
#include <QImage>

#include <QFont>

namespace vdui
{

// Paints the whole picture of `d` onto the image (the bench and the control share it).
void PaintCorrelation(QImage& image, const CorrelationData& d, const QFont& font);

class CCorrelationPlot : public QFrame, public CorrelationData
{
    Q_OBJECT
  public:
    explicit CCorrelationPlot(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage m_image; // the off-screen picture, kept between paints
};

} // namespace vdui
